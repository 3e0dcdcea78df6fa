#include "base/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/atomic_file.h"  // Printable

namespace speakerkit {

FolderLock::~FolderLock() { Release(); }

void FolderLock::Release() {
  if (fd_ < 0) return;
  // The file goes while the lock is held: a run that opened it meanwhile
  // finds, once it has the lock, that its file is no longer the folder's
  // and starts again on a new one (Take).
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

Status FolderLock::Take(const std::string& folder) {
  if (fd_ >= 0) return Status::Ok();
  const std::string path = folder + "/" + kFolderLockName;
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      return Status::Fail(FailureCode::kCannotWrite,
                          "Cannot open the lock file " + Printable(path) + ": " + std::strerror(errno));
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) {
        return Status::Fail(FailureCode::kBusy, "Another run is working in " + Printable(folder) +
                                                    ": wait for it to end, or run in another folder");
      }
      return Status::Fail(FailureCode::kCannotWrite, "Cannot lock " + Printable(path) + ": " + std::strerror(err));
    }
    // Held; but the file may have been removed by the run that held it
    // before, after this run opened it: then the lock guards nothing.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return Status::Ok();
    }
    close(fd);
  }
}

}  // namespace speakerkit
