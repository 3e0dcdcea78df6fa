#include "base/whole_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace speakerkit {

namespace {

// Appends the rest of f to *bytes in blocks; one read of the remaining size
// when f is a regular file, so large files are not copied while growing.
template <class Bytes>
bool AppendRest(FILE* f, Bytes* bytes) {
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
    const long at = std::ftell(f);
    if (at >= 0 && st.st_size > at) bytes->reserve(bytes->size() + static_cast<size_t>(st.st_size - at));
  }
  char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + got);
  return std::ferror(f) == 0;
}

template <class Bytes>
bool ReadWhole(const std::string& path, Bytes* bytes) {
  bytes->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = AppendRest(f, bytes);
  const int read_errno = errno;
  std::fclose(f);
  if (!ok) errno = read_errno;
  return ok;
}

}  // namespace

bool ReadRest(FILE* f, std::string* bytes) { return AppendRest(f, bytes); }

bool ReadWholeFile(const std::string& path, std::string* bytes) { return ReadWhole(path, bytes); }

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) { return ReadWhole(path, bytes); }

}  // namespace speakerkit
