// Runs of the built RERIvoz-calibrate on trials tables made here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/run_capture.h"
#include "tests/common/temp_dir_test.h"
#include "verify/calibration.h"

using namespace speakerkit;

namespace {

// Runs the calibrate program on small trials tables and checks its exit status, its printed text
// and the file it leaves. A test first writes its tables into the fixture's directory, then calls
// Run, which hands that directory to the program, so arguments and results can go by bare file
// names. Successful output is read back through ParseCalibration, which ties the program's file
// format to the library's parser.
class CalibrateTest : public TempDirTest {
 protected:
  RunResult Run(const std::vector<std::string>& args) {
    return RunProgram(ProgramArgs("RERIvoz-calibrate", args), dir_);
  }
  // A trials table: targets (model = test speaker) score around 4, the
  // others around 0, with some overlap.
  void Trials(const std::string& name) {
    std::string t = "model\ttest_speaker\tutterance\tllr\tscore\taccept\n";
    // The overlap is what keeps the kinds inseparable by one threshold: targets 0.8 and 2.9 lie
    // below the non-target 3.3.
    const double target[] = {3.1, 4.0, 4.4, 5.2, 0.8, 2.9};
    const double other[] = {-1.0, 0.2, 0.5, -0.3, 1.1, 3.3, 0.0, -2.0};
    // The llr is 1 in both loops, so a fit on that column instead of score would find nothing to
    // tell the kinds apart.
    for (double s : target) t += "a\ta\ta/u.wav\t1.000000\t" + std::to_string(s) + "\t1\n";
    for (double s : other) t += "a\tb\tb/u.wav\t1.000000\t" + std::to_string(s) + "\t0\n";
    // Model and test speaker are both b, so this row is a target despite its nan score.
    t += "b\tb\tb/v.wav\tnan\tnan\t0\n";  // a trial without frames
    WriteFile(Path(name), t);
  }
};

TEST_F(CalibrateTest, WritesAFileThatReadsBackAndSaysWhatItFitted) {
  Trials("Trials.tsv");
  const RunResult r = Run({"Trials.tsv", "--prior", "0.25"});
  ASSERT_EQ(r.status, 0) << r.out;
  Calibration c;
  const Status parsed = ParseCalibration(ReadFile(Path("Calibration.tsv")), &c);
  ASSERT_TRUE(parsed.IsOk()) << parsed.message;
  EXPECT_GT(c.scale, 0.0);
  EXPECT_EQ(c.prior, 0.25);
  // Six scored targets plus the nan row make 7. Searching backwards from position 0 can match only
  // at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("Calibration from 7 target and 8 non-target trials: llr = ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nCllr on these trials "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nWrote Calibration.tsv\n"), std::string::npos) << r.out;
  // --out elsewhere.
  ASSERT_EQ(Run({"Trials.tsv", "--out", "cal.tsv"}).status, 0);
  EXPECT_TRUE(FileExists(Path("cal.tsv")));
}

// Wrong command lines get the usage and status 2, tables that cannot be
// used status 255; neither writes a calibration.
TEST_F(CalibrateTest, RefusalsWriteNothing) {
  // The option cases need a usable table, so that the refusal can come only from the command line.
  Trials("Trials.tsv");
  WriteFile(Path("one_kind.tsv"), "model\ttest_speaker\tutterance\tllr\tscore\taccept\na\ta\tu\t1\t2.5\t1\n");
  WriteFile(Path("bad.tsv"), "model\ttest_speaker\tutterance\tllr\tscore\taccept\na\ta\tu\t1\tx\t1\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string first_line;
  } cases[] = {
      {{}, 2, "No trials table given"},
      {{"Trials.tsv", "--prior", "1"}, 2, "Bad prior '1': a decimal number strictly between 0 and 1"},
      {{"Trials.tsv", "--prior", "0x1p-2"}, 2, "Bad prior '0x1p-2': a decimal number strictly between 0 and 1"},
      {{"Trials.tsv", "--prior"}, 2, "--prior needs a value"},
      {{"Trials.tsv", "--bogus"}, 2, "Unknown option --bogus"},
      {{"Trials.tsv", "other.tsv"}, 2, "Unexpected argument other.tsv: one trials table is read"},
      {{"Trials.tsv", "--out", "Trials.tsv"},
       2,
       "The calibration Trials.tsv would overwrite the trials table it is fitted on"},
      {{"missing.tsv"}, 255, "Cannot read missing.tsv"},
      {{"one_kind.tsv"}, 255, "one_kind.tsv needs target and non-target trials with scores (1 target, 0 non-target)"},
      {{"bad.tsv"}, 255, "bad.tsv line 2 is not a trial"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.first_line;
    // Without a newline, find gives npos and substr keeps the whole output.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line);
    if (c.status == 2) {
      EXPECT_NE(r.out.find("Usage: RERIvoz-calibrate TRIALS"), std::string::npos) << r.out;
    }
  }
  // One check after the loop is enough, since nothing here deletes a file that an earlier case
  // wrote.
  EXPECT_FALSE(FileExists(Path("Calibration.tsv")));
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: RERIvoz-calibrate TRIALS [--out FILE] [--prior P]\n", 0), 0u);
}

}  // namespace
