// The lock one run of a program holds on its working folder, so that a
// second run started there at the same time is refused instead of mixing
// its files with the first one's. It is an advisory lock (flock) on the file
// kFolderLockName in the folder, removed again when the holder lets go, so
// the folder keeps only what the run made; the kernel drops the lock when
// the process ends, however it ends, so a file left behind by a killed run
// blocks no later run. The descriptor is not inherited by child processes.
#pragma once

#include <string>

#include "base/status.h"

namespace speakerkit {

constexpr const char* kFolderLockName = ".speakerkit.lock";

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Release().
  ~FolderLock();

  // Takes the lock on folder (which must exist): ok when held, else kBusy
  // ("Another run is working in FOLDER: wait for it to end, or run in
  // another folder") or kCannotWrite (why the lock file cannot be opened or
  // locked), in one line.
  Status Take(const std::string& folder);
  bool Held() const { return fd_ >= 0; }
  // Removes the lock file (while still holding the lock) and lets go.
  void Release();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace speakerkit
