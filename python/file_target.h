// Where the module writes a file: the path itself, or the file a symbolic
// link (or a chain of them) at the path leads to, so that a link stays a link
// and its target gets the new file. Only a regular file or a name not yet
// taken is written; a folder, a device, a FIFO or a socket is refused before
// anything is made.
#pragma once

#include <functional>
#include <string>

namespace speakerkit {

// Writes a file for path: write(temporary) fills a new file under a fresh
// name in the folder of path's target, which is then renamed onto the target.
// The new file has the permissions the umask leaves of 0666, as the
// programs' files. write returns "" or what went wrong. Returns "" or the
// problem, the path shown as shown ("cannot write <shown>: ..."); a failed
// write leaves the target as it was and no temporary file.
std::string WriteThroughTemporary(const std::string& path, const std::string& shown,
                                  const std::function<std::string(const std::string&)>& write);

}  // namespace speakerkit
