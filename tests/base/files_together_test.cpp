/*
 * Checks that several files are written as a group: all are replaced, or all keep their old bytes
 * when one cannot be written. The tests lay down old files, write new ones through Together, then
 * compare the contents and the folder listing, so a leftover working file would show too.
 */
#include "base/files_together.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "tests/common/temp_dir_test.h"
#include "tests/common/tree.h"

using namespace speakerkit;

namespace {

class FilesTogetherTest : public TempDirTest {
 protected:
  // Earlier versions of the three files.
  void WriteOld() {
    WriteFile(Path("a.tsv"), "old a\n");
    WriteFile(Path("b.tsv"), "old b\n");
    WriteFile(Path("c.tsv"), "old c\n");
  }
  // Gives the message, empty on success. The file that fails is the middle one, so there is a
  // neighbour on either side to check.
  std::string Together(const std::string& b_bytes) {
    return WriteFilesTogether({{Path("a.tsv"), "new a\n"}, {Path("b.tsv"), b_bytes}, {Path("c.tsv"), "new c\n"}})
        .message;
  }
  // Leaves out b.tsv, which one test turns into a folder.
  void ExpectOld() {
    EXPECT_EQ(ReadFile(Path("a.tsv")), "old a\n");
    EXPECT_EQ(ReadFile(Path("c.tsv")), "old c\n");
  }
};

TEST_F(FilesTogetherTest, EveryFileReplacedAndNothingElseLeft) {
  WriteOld();
  ASSERT_EQ(Together("new b\n"), "");
  EXPECT_EQ(ReadFile(Path("a.tsv")) + ReadFile(Path("b.tsv")) + ReadFile(Path("c.tsv")), "new a\nnew b\nnew c\n");
  EXPECT_EQ((std::set<std::string>{"a.tsv", "b.tsv", "c.tsv"}), TreeBelow(dir_));
  // And made where there were none.
  RemoveTree(dir_);
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(Together("new b\n"), "");
  EXPECT_EQ((std::set<std::string>{"a.tsv", "b.tsv", "c.tsv"}), TreeBelow(dir_));
}

TEST_F(FilesTogetherTest, AFolderInTheWayOfOneLeavesEveryFileAsItWas) {
  WriteOld();
  ASSERT_EQ(unlink(Path("b.tsv").c_str()), 0);
  ASSERT_EQ(mkdir(Path("b.tsv").c_str(), 0777), 0);
  EXPECT_EQ(Together("new b\n"), "cannot write " + Path("b.tsv") + ": a folder of that name is in the way");
  ExpectOld();
  EXPECT_EQ((std::set<std::string>{"a.tsv", "b.tsv", "c.tsv"}), TreeBelow(dir_));
}

TEST_F(FilesTogetherTest, AFileThatDoesNotFitLeavesEveryFileAsItWas) {
  WriteOld();
  // A file size limit in a child stands in for a full disk: the second file
  // does not fit, the others would.
  const RunResult r = RunInChild([&] {
    // By default this signal ends the process; ignored, it lets the write fail with an error that
    // can be reported.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is in bytes: "new a\n" needs 6 and fits, the 200 of the second file do not.
    const struct rlimit limit = {64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::fputs(Together(std::string(200, 'b')).c_str(), stdout);
  });
  EXPECT_EQ(r.out, "cannot write " + Path("b.tsv") + ": File too large");
  ExpectOld();
  EXPECT_EQ(ReadFile(Path("b.tsv")), "old b\n");
  EXPECT_EQ((std::set<std::string>{"a.tsv", "b.tsv", "c.tsv"}), TreeBelow(dir_));
}

}  // namespace
