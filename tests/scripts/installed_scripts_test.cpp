// cmake --install into a fresh prefix, then each installed script once with
// a PATH that holds the prefix's bin folder and no build folder: the scripts
// find the installed programs (and speakerkit-report its verification part)
// beside themselves. A small corpus of tones: trained and tested with the
// installed programs, reported on as a whole and per utterance (the working
// folder without its ./wave2feat: the one beside RERIvoz serves), a
// verification table reported on under a label, the pitch drawn and, with
// GNU parallel, measured in shards.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/run_capture.h"
#include "tests/common/signals.h"
#include "tests/common/wav_bytes.h"

namespace {

const char* const kInstalledScripts[] = {"speakerkit-report", "speakerkit-report-verify", "speakerkit-plot-pitch",
                                         "speakerkit-shard"};

bool HaveTool(const std::string& tool) { return RunProgram({"/bin/sh", "-c", "command -v " + tool}).status == 0; }

class InstalledScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    prefix_ = root_ + "/prefix";
    const RunResult install =
        RunProgram({"/usr/bin/env", "cmake", "--install", KIT_BUILD_DIR, "--prefix", prefix_}, root_);
    ASSERT_EQ(0, install.status) << install.out << install.err;
  }
  void TearDown() override { RemoveTree(root_); }

  // An installed script or program in folder cwd, found on a PATH of the
  // prefix's bin and the system folders, with no RERIVOZ* variable set.
  RunResult Installed(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "RERIVOZ",
                                     "-u",
                                     "RERIVOZ_VERIFY",
                                     "PATH=" + prefix_ + "/bin:/usr/local/bin:/usr/bin:/bin",
                                     "TMPDIR=" + root_,
                                     "/bin/bash",
                                     "-c",
                                     "exec \"$@\"",
                                     "installed"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, cwd);
  }

  std::string root_, prefix_;
};

TEST_F(InstalledScripts, EachScriptRunsWithTheInstalledPrograms) {
  for (const char* script : kInstalledScripts) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(FileExists(prefix_ + "/bin/" + script));
    const RunResult help = Installed({script, "--help"}, root_);
    EXPECT_EQ(0, help.status) << help.out << help.err;
    EXPECT_NE(std::string::npos, help.out.find("--help")) << help.out;
  }

  // Two voices of tones, two utterances each for training and for the test.
  const std::vector<double> f0 = {140.0, 260.0};
  const std::vector<std::string> names = {"ann", "bob"};
  for (const char* part : {"train", "test"}) mkdir((root_ + "/" + part).c_str(), 0777);
  for (size_t s = 0; s < names.size(); ++s) {
    for (const std::string part : {"train", "test"}) {
      const std::string dir = root_ + "/" + part + "/" + names[s];
      mkdir(dir.c_str(), 0777);
      for (uint32_t u = 1; u <= 2; ++u) {
        const uint32_t seed = static_cast<uint32_t>(10 * s) + u + (part == "test" ? 100u : 0u);
        WriteWav(dir + "/u" + std::to_string(u) + ".wav", 1, 16000, 16, ToneWithOctave(f0[s] + 7.0 * u, seed));
      }
    }
  }
  const std::string gmm = root_ + "/GMM_Train";
  mkdir(gmm.c_str(), 0777);
  ASSERT_EQ(0, symlink((prefix_ + "/bin/wave2feat").c_str(), (gmm + "/wave2feat").c_str()));
  const RunResult train = Installed({"RERIvoz-train", "../train", "0.01", "4", "--copies", "0"}, gmm);
  ASSERT_EQ(0, train.status) << train.out << train.err;
  const RunResult test = Installed({"RERIvoz", "../test", "0.01"}, gmm);
  ASSERT_EQ(0, test.status) << test.out << test.err;

  const bool gnuplot = HaveTool("gnuplot");
  const RunResult report = Installed({"speakerkit-report", "GMM_Train"}, root_);
  EXPECT_EQ(0, report.status) << report.out << report.err;
  EXPECT_NE(std::string::npos, report.out.find("Accuracy: ")) << report.out;
  if (gnuplot) {
    EXPECT_EQ("\x89PNG", ReadFile(gmm + "/Confusion.png").substr(0, 4));
  }

  ASSERT_EQ(0, unlink((gmm + "/wave2feat").c_str()));
  const RunResult per_utterance = Installed({"speakerkit-report", "--per-utterance", "GMM_Train", "test"}, root_);
  EXPECT_EQ(0, per_utterance.status) << per_utterance.out << per_utterance.err;
  EXPECT_NE(std::string::npos, per_utterance.out.find("Accuracy per utterance: ")) << per_utterance.out;
  EXPECT_NE(std::string::npos, per_utterance.out.find(" of 4 trials)")) << per_utterance.out;

  // A verification table of two models, reported under a label of its own.
  const std::string verify = root_ + "/runs/clean/GMM_Train";
  ASSERT_EQ(0, RunProgram({"/bin/mkdir", "-p", verify}).status);
  WriteFile(verify + "/Trials.tsv",
            "model\ttest_speaker\tutterance\tllr\tscore\taccept\n"
            "ann\tann\tu1.wav\t1\t3.5\t1\nann\tbob\tu1.wav\t-1\t-2.5\t0\n"
            "bob\tbob\tu1.wav\t1\t2\t1\nbob\tann\tu1.wav\t-1\t-3\t0\n");
  for (const std::vector<std::string>& call :
       {std::vector<std::string>{"speakerkit-report", "--verify", "--label", "quiet room", verify, verify},
        std::vector<std::string>{"speakerkit-report-verify", "--label", "quiet room", verify, verify}}) {
    SCOPED_TRACE(call[0]);
    const RunResult v = Installed(call, root_);
    EXPECT_EQ(0, v.status) << v.out << v.err;
    // The labelled run, then the same folder named by its parent.
    EXPECT_NE(std::string::npos, v.out.find("== quiet room\nEER for GMM-UBM with 2 models is 0.00%")) << v.out;
    EXPECT_NE(std::string::npos, v.out.find("== clean\nEER")) << v.out;
    if (gnuplot) {
      EXPECT_EQ("\x89PNG", ReadFile(verify + "/DET.png").substr(0, 4));
    }
  }

  const RunResult pitch = Installed({"redarazeruva", "train", "pitch"}, root_);
  ASSERT_EQ(0, pitch.status) << pitch.out << pitch.err;
  if (gnuplot) {
    const RunResult plot = Installed({"speakerkit-plot-pitch", "pitch"}, root_);
    EXPECT_EQ(0, plot.status) << plot.out << plot.err;
    EXPECT_EQ("\x89PNG", ReadFile(root_ + "/pitch/ann/Pitch_Track.png").substr(0, 4));
  }
  if (HaveTool("parallel")) {
    const RunResult shard = Installed({"speakerkit-shard", "pitch", "train", "pitch2", "--shards", "2"}, root_);
    EXPECT_EQ(0, shard.status) << shard.out << shard.err;
    EXPECT_EQ(ReadFile(root_ + "/pitch/Pitch_Mean.txt"), ReadFile(root_ + "/pitch2/Pitch_Mean.txt"));
  }
}

}  // namespace
