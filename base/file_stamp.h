// What tells a file unchanged between two looks at it: device, inode, type,
// size and modification time (to the nanosecond). A result formed from a
// file's content is reused while the file keeps its stamp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <string>

namespace speakerkit {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t type = 0;  // the S_IFMT bits
  off_t size = 0;
  struct timespec modified = {};

  // A regular file: only such a file may be read ahead of its turn (a FIFO
  // or a device gives its bytes once, or blocks the reader).
  bool Regular() const { return S_ISREG(type); }
};

inline FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.type = st.st_mode & S_IFMT;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  return s;
}

// The stamp of the file at path; false when it cannot be looked at.
inline bool StampFile(const std::string& path, FileStamp* stamp) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *stamp = StampOf(st);
  return true;
}

inline bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.type == b.type && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

}  // namespace speakerkit
