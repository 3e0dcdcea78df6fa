// scripts/report --verify and the Tippett plot: drawn from the first run's
// calibrated_llr column, with the shares of misleading ratios printed;
// a plain table, or a calibrated one that is not the first run, draws none.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/run_capture.h"

namespace {

const char kPlainHeader[] = "model\ttest_speaker\tutterance\tllr\tscore\taccept\n";
const char kCalibratedHeader[] = "model\ttest_speaker\tutterance\tllr\tscore\taccept\tcalibrated_llr\n";

// Two models, four target and four non-target trials; the calibrated
// ratios (the last column, when there is one) have one target at or below
// 0 of the three with a ratio and one non-target above 0 of four.
std::string Rows(bool calibrated, const std::string& non_target_llrs = "-3 -1 0.7 -2") {
  const std::vector<std::string> target = {"2.5", "1", "0", "nan"};
  std::vector<std::string> non;
  for (size_t at = 0; at <= non_target_llrs.size();) {
    const size_t end = std::min(non_target_llrs.find(' ', at), non_target_llrs.size());
    non.push_back(non_target_llrs.substr(at, end - at));
    at = end + 1;
  }
  std::string rows;
  for (int i = 0; i < 4; ++i) {
    const std::string utt = "\tu" + std::to_string(i + 1) + ".wav\t";
    const std::string model = i < 2 ? "ann" : "bob";
    const std::string other = i < 2 ? "bob" : "ann";
    rows += model + "\t" + model + utt + "1\t" + std::to_string(3 - i) + "\t1" + (calibrated ? "\t" + target[i] : "") +
            "\n";
    rows +=
        model + "\t" + other + utt + "-1\t" + std::to_string(-1 - i) + "\t0" + (calibrated ? "\t" + non[i] : "") + "\n";
  }
  return rows;
}

class ReportVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunProgram({"/bin/sh", "-c", "command -v gnuplot"}).status != 0) GTEST_SKIP() << "gnuplot is missing";
    top_ = MakeTempDir();
    ASSERT_FALSE(top_.empty());
    ASSERT_EQ(0, RunProgram({"/bin/mkdir", "-p", top_ + "/first", top_ + "/second"}).status);
  }
  void TearDown() override {
    if (!top_.empty()) RemoveTree(top_);
  }

  RunResult Report(const std::vector<std::string>& folders) {
    std::vector<std::string> argv = {"/usr/bin/env", "RERIVOZ_VERIFY=" + BinPath("RERIvoz-verify"), "/bin/bash",
                                     std::string(KIT_SOURCE_DIR) + "/scripts/report", "--verify"};
    for (const std::string& f : folders) argv.push_back(top_ + "/" + f);
    return RunProgram(argv);
  }

  std::string top_;
};

TEST_F(ReportVerify, TippettPlotOnlyForTheFirstRunsCalibratedRatios) {
  struct Case {
    const char* name;
    std::string first, second;  // the two runs' tables ("": only the first run)
    std::string line;           // the Tippett line expected, "" for none
    bool drawn;
  };
  const std::string plain = kPlainHeader + Rows(false), calibrated = kCalibratedHeader + Rows(true);
  const std::string figures = "(33.3% of 3 target trials at or below 0, 25.0% of 4 non-target trials above 0)";
  const std::vector<Case> cases = {
      {"plain", plain, "", "", false},
      {"calibrated", calibrated, "", "Tippett.png " + figures + "\n", true},
      {"calibrated second run", plain, calibrated, "", false},
      {"calibrated first run", calibrated, plain, "Tippett.png " + figures + "\n", true},
      {"no non-target ratio", kCalibratedHeader + Rows(true, "nan nan nan nan"), "",
       "Tippett plot: not drawn (3 target and 0 non-target trials with a calibrated LLR)\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(top_ + "/first/Tippett.png");
    WriteFile(top_ + "/first/Trials.tsv", c.first);
    std::vector<std::string> folders = {"first"};
    if (!c.second.empty()) {
      WriteFile(top_ + "/second/Trials.tsv", c.second);
      folders.push_back("second");
    }
    const RunResult r = Report(folders);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("\x89PNG", ReadFile(top_ + "/first/DET.png").substr(0, 4));
    if (c.line.empty()) {
      EXPECT_EQ(std::string::npos, r.out.find("Tippett")) << r.out;
    } else {
      EXPECT_NE(std::string::npos, r.out.find(c.line)) << r.out;
    }
    EXPECT_EQ(c.drawn, FileExists(top_ + "/first/Tippett.png"));
    if (c.drawn) {
      EXPECT_EQ("\x89PNG", ReadFile(top_ + "/first/Tippett.png").substr(0, 4));
    }
    EXPECT_FALSE(FileExists(top_ + "/second/Tippett.png"));
  }
}

}  // namespace
