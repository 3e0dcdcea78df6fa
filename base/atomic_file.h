// Files that appear whole or not at all: written under a temporary name in
// their own folder and renamed into place, so a reader never sees a partial
// file and a failed write leaves the previous file (or nothing) behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// s with every control character replaced by '?', so that a file name with a
// newline cannot split a message line.
std::string Printable(const std::string& s);

// A file written in pieces under a fresh temporary name in its folder and
// renamed to its path at the end; on failure, or when never committed,
// nothing is left behind. Every method returns ok or the kCannotWrite failure
// ("cannot write PATH: ..."); after one the later calls do nothing and repeat
// it.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Status Open(const std::string& path);
  Status Write(std::string_view bytes);
  // Closes the temporary file and renames it to the path.
  Status Commit();

 private:
  Status Fail(int err);                 // closes and removes the temporary; the failure
  Status Refused(std::string message);  // the failure, kept for the later calls

  std::string path_;
  std::string tmp_;
  Status failure_;
  int fd_ = -1;
};

// Writes the pieces, in order, with an AtomicFile: ok or its failure.
Status WriteFileAtomically(const std::string& path, const std::vector<std::string_view>& pieces);

}  // namespace speakerkit
