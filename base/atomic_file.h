// Files that appear whole or not at all: written under a temporary name in
// their own folder and renamed into place, so a reader never sees a partial
// file and a failed write leaves the previous file (or nothing) behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace speakerkit {

// s with every control character replaced by '?', so that a file name with a
// newline cannot split a message line.
std::string Printable(const std::string& s);

// A file written in pieces under a fresh temporary name in its folder and
// renamed to its path at the end; on failure, or when never committed,
// nothing is left behind. Every method returns "" or the problem ("cannot
// write PATH: ..."); after a problem the later calls do nothing and repeat it.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::string Open(const std::string& path);
  std::string Write(std::string_view bytes);
  // Closes the temporary file and renames it to the path.
  std::string Commit();

 private:
  std::string Fail(int err);  // closes and removes the temporary; the problem

  std::string path_;
  std::string tmp_;
  std::string problem_;
  int fd_ = -1;
};

// Writes the pieces, in order, with an AtomicFile. Returns "" or the problem.
std::string WriteFileAtomically(const std::string& path, const std::vector<std::string_view>& pieces);

}  // namespace speakerkit
