#include "base/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/temp_dir_test.h"

using namespace speakerkit;

namespace {

class FolderLockTest : public TempDirTest {};

// The exit status of a child process that tries to take the lock on folder:
// 0 when it got it, 1 when it was refused.
int TryInChild(const std::string& folder) {
  const pid_t pid = fork();
  if (pid == 0) {
    FolderLock lock;
    _exit(lock.Take(folder).IsOk() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FolderLockTest, ASecondRunIsRefusedWhileTheFirstHoldsTheLockAndAdmittedAfter) {
  {
    FolderLock lock;
    ASSERT_TRUE(lock.Take(dir_).IsOk());
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(TryInChild(dir_), 1);
    FolderLock second;
    const Status refused = second.Take(dir_);
    EXPECT_EQ(refused.code, FailureCode::kBusy);
    const std::string problem = refused.message;
    EXPECT_NE(problem.find("Another run is working in " + dir_), std::string::npos) << problem;
    EXPECT_FALSE(second.Held());
  }
  // Released with its holder, which removes its file.
  EXPECT_FALSE(FileExists(dir_ + "/" + kFolderLockName));
  EXPECT_EQ(TryInChild(dir_), 0);
  // A file left behind by a run that was killed blocks nobody.
  WriteFile(dir_ + "/" + kFolderLockName, "");
  EXPECT_EQ(TryInChild(dir_), 0);
}

TEST_F(FolderLockTest, AMissingFolderIsAProblemNamingTheLockFile) {
  FolderLock lock;
  const Status refused = lock.Take(dir_ + "/missing");
  EXPECT_EQ(refused.code, FailureCode::kCannotWrite);
  const std::string problem = refused.message;
  EXPECT_NE(problem.find("Cannot open the lock file " + dir_ + "/missing/" + kFolderLockName), std::string::npos)
      << problem;
}

}  // namespace
