// The lock one run of a program holds on its working folder, so that a
// second run started there at the same time is refused instead of mixing
// its files with the first one's. It is an advisory lock (flock) on the file
// kFolderLockName in the folder: the kernel drops it when the process ends,
// however it ends, so a lock file left behind never blocks a later run. The
// descriptor is not inherited by child processes.
#pragma once

#include <string>

constexpr const char* kFolderLockName = ".speakerkit.lock";

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock on folder (which must exist): "" when held, else the
  // problem in one line ("Another run is working in FOLDER: wait for it to
  // end, or run in another folder", or why the lock file cannot be opened).
  std::string Take(const std::string& folder);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
