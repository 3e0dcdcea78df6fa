// File helpers of the identification processing folders: checked closes
// and the removal of a folder a run made.
#pragma once

#include <cstdio>
#include <string>

namespace speakerkit {

// Closes a file we wrote; false when a write did not reach the disk (full
// disk, lost permission) or the close failed, so truncated features or
// results are never scored or counted as a success.
bool CloseChecked(FILE* f);

// Removes the plain entries of a folder this run created, then the folder.
void RemoveOwnFolder(const std::string& folder);

}  // namespace speakerkit
