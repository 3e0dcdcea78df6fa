#include "base/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "base/atomic_file.h"  // Printable

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor drops the lock
}

std::string FolderLock::Take(const std::string& folder) {
  if (fd_ >= 0) return "";
  const std::string path = folder + "/" + kFolderLockName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return "Cannot open the lock file " + Printable(path) + ": " + std::strerror(errno);
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      return "Another run is working in " + Printable(folder) + ": wait for it to end, or run in another folder";
    }
    return "Cannot lock " + Printable(path) + ": " + std::strerror(err);
  }
  fd_ = fd;
  return "";
}
