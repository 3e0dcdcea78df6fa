// scripts/report on a small scores table: accuracy, rank-N accuracies, the
// wrong picks, trials of one speaker counted together, and the picture.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/run_capture.h"

namespace {

TEST(ReportTest, AccuracyRanksAndWrongPicksFromTheScoresTable) {
  const std::string dir = MakeTempDir();
  // Three trials: ann@1 right, ann@2 taken for bob (ann second), bob@1
  // taken for cy (bob third).
  WriteFile(dir + "/Scores.tsv",
            "test_speaker\tmodel\tscore\trank\n"
            "ann@1\tann\t-20.5\t1\nann@1\tbob\t-30\t2\nann@1\tcy\t-40\t3\n"
            "ann@2\tbob\t-21\t1\nann@2\tann\t-22\t2\nann@2\tcy\t-50\t3\n"
            "bob@1\tcy\t-10\t1\nbob@1\tann\t-11\t2\nbob@1\tbob\t-12\t3\n");
  const RunResult r = RunProgram({"/bin/bash", std::string(KIT_SOURCE_DIR) + "/scripts/report", dir});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Accuracy: 33.3333% (1 of 3 tests)\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Rank-2 accuracy: 66.6667% (2 of 3)\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Rank-3 accuracy: 100% (3 of 3)\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Wrong picks: 2\n")) << r.out;
  const size_t ann = r.out.find("ann@2"), bob = r.out.find("bob@1");
  ASSERT_NE(std::string::npos, ann) << r.out;
  ASSERT_NE(std::string::npos, bob) << r.out;
  EXPECT_LT(ann, bob);  // wrong picks in name order
  EXPECT_NE(std::string::npos, r.out.find("-21", ann));
  if (r.out.find("gnuplot is missing") == std::string::npos) {
    EXPECT_EQ("\x89PNG", ReadFile(dir + "/Confusion.png").substr(0, 4));
  }
  // A table without the header is refused.
  WriteFile(dir + "/Scores.tsv", "ann\tann\t1\t1\n");
  EXPECT_NE(0, RunProgram({"/bin/bash", std::string(KIT_SOURCE_DIR) + "/scripts/report", dir}).status);
  RemoveTree(dir);
}

// A scores table without trials gets one clear line and status 1, no
// picture; names with quotes and backslashes, and a folder and picture path
// with glob characters, blanks, quotes and a line end, are taken whole.
TEST(ReportTest, EmptyTablesAndOddNames) {
  const std::string top = MakeTempDir();
  const std::string dir = top + "/o'dd [x] \\ *y\n\"z";
  mkdir(dir.c_str(), 0777);
  const std::string report = std::string(KIT_SOURCE_DIR) + "/scripts/report";
  struct Empty {
    std::string table, message;
  };
  for (const Empty& e : std::vector<Empty>{{"", "Scores.tsv is empty"},
                                           {"test_speaker\tmodel\tscore\trank\n", "holds the header but no trials"}}) {
    SCOPED_TRACE(e.message);
    WriteFile(dir + "/Scores.tsv", e.table);
    const RunResult r = RunProgram({"/bin/bash", report, dir});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find(e.message)) << r.out;
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(FileExists(dir + "/Confusion.png"));
  }
  WriteFile(dir + "/Scores.tsv",
            "test_speaker\tmodel\tscore\trank\n"
            "O'Neil\tsay \"hi\"\t-1\t1\nO'Neil\tO'Neil\t-2\t2\n"
            "say \"hi\"\tsay \"hi\"\t-1\t1\nsay \"hi\"\tO'Neil\t-3\t2\n");
  const std::string png = dir + "/pic [1] *\n.png";
  const RunResult r = RunProgram({"/bin/bash", report, "--png", png, dir});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("  O'Neil               O'Neil         say \"hi\"")) << r.out;
  if (r.out.find("gnuplot is missing") == std::string::npos) {
    EXPECT_EQ("\x89PNG", ReadFile(png).substr(0, 4));
    EXPECT_EQ("", r.err);
  }
  RemoveTree(top);
}

}  // namespace
