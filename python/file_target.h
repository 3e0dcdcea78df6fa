// Where the module writes a file: the path itself, or the file a symbolic
// link (or a chain of them) at the path leads to, so that a link stays a link
// and its target gets the new file. Only a regular file or a name not yet
// taken is written; a folder, a device, a FIFO or a socket is refused before
// anything is made.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"

namespace speakerkit {

// Writes a file for path: write(temporary) fills a new file under a fresh
// name in the folder of path's target, which is then renamed onto the target.
// The new file has the permissions the umask leaves of 0666, as the
// programs' files. write fails with what went wrong. The failure is
// kCannotWrite, "cannot write <shown>: " and the reason; a failed write
// leaves the target as it was and no temporary file.
Status WriteThroughTemporary(const std::string& path, const std::string& shown,
                             const std::function<Status(const std::string&)>& write);

}  // namespace speakerkit
