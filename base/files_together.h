// Several files replaced together or not at all: each is written whole under
// a temporary name in its own folder, and only when every one is written are
// they renamed into place, one after another. A file that cannot be written
// (a full disk, a folder in the way) leaves every earlier file as it was;
// should a rename fail after others were made, those are put back (the
// earlier file from a link kept to it, or removed where there was none).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// Writes each (path, bytes). Returns ok or the kCannotWrite failure of the
// first file that failed ("cannot write PATH: ..."); nothing of this call is
// left behind then.
Status WriteFilesTogether(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace speakerkit
