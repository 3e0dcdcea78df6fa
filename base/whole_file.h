// Reading a file whole, in binary: the bytes as they are on disk.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace speakerkit {

// The rest of f, from its current position to its end, appended to *bytes.
// False when a read failed (the bytes read before it are kept).
bool ReadRest(FILE* f, std::string* bytes);

// The whole content of the file at path in *bytes (emptied first). False
// when the file cannot be opened or a read fails; errno then tells why.
bool ReadWholeFile(const std::string& path, std::string* bytes);
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes);

}  // namespace speakerkit
