// End-to-end runs of the built RERIvoz in a fresh working folder
// <tmp>/GMM_Train holding Proc_Train (models), ./wave2feat and a synthetic
// test corpus built byte by byte.
//
// Most runs use a small stand-in extractor script: it records its argument
// vector (NUL-separated) in args.log and copies a prepared feature file
// (feat/<speaker>.mfc, else fixture.mfc) to the -o path, so the frames and
// their values are known exactly. The last tests use the real wave2feat.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "speakerid/MFCCTest.h"
#include "speakerid/identification.h"
#include "speakerid/scoring.h"
#include "tests/common/hostile_names.h"
#include "tests/common/run_capture.h"
#include "tests/common/signals.h"
#include "tests/common/tree.h"
#include "tests/common/wav_bytes.h"
#include "tests/speakerid/fixtures.h"

using namespace speakerkit;

namespace {

const char kFakeExtractor[] =
    "#!/bin/sh\n"
    "printf '%s\\0' \"$@\" >> args.log\n"
    "in=; out=\n"
    "while [ $# -gt 0 ]; do\n"
    "  case \"$1\" in\n"
    "    -i) in=$2; shift ;;\n"
    "    -o) out=$2; shift ;;\n"
    "  esac\n"
    "  shift\n"
    "done\n"
    "spk=$(basename \"$(dirname \"$in\")\")\n"
    "if [ -f \"feat/$spk.mfc\" ]; then cp \"feat/$spk.mfc\" \"$out\"; else cp fixture.mfc \"$out\"; fi\n";

// 16 kHz, 16 bits: 851 samples are four frames of 371 every 160.
constexpr int kRate = 16000;
constexpr int kSamples = 851;

std::vector<float> ConstantFrames(int frames, float v) { return std::vector<float>(frames * kNumCep, v); }

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t p = 0, q;
  while ((q = text.find("\r\n", p)) != std::string::npos) {
    lines.push_back(text.substr(p, q - p));
    p = q + 2;
  }
  if (p < text.size()) lines.push_back(text.substr(p));
  return lines;
}

std::vector<std::string> SplitLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t p = 0, q;
  while ((q = text.find('\n', p)) != std::string::npos) {
    lines.push_back(text.substr(p, q - p));
    p = q + 1;
  }
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Entries of a folder (no dot entries), in listing order; folders only when
// dirs_only.
std::vector<std::string> List(const std::string& dir, bool dirs_only = false) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == ".." || (dirs_only && e->d_type != DT_DIR)) continue;
      names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

class Rerivoz : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    work_ = root_ + "/GMM_Train";
    MakeDir(work_);
    MakeDir(work_ + "/Proc_Train");
    MakeDir(work_ + "/feat");
    MakeDir(work_ + "/corpus");
  }
  void TearDown() override {
    if (!root_.empty()) RemoveTree(root_);
  }

  static void MakeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path; }

  void FakeExtractor(const std::vector<float>& default_frames) {
    WriteFile(work_ + "/wave2feat", kFakeExtractor);
    ASSERT_EQ(chmod((work_ + "/wave2feat").c_str(), 0755), 0);
    WriteFile(work_ + "/fixture.mfc", fixtures::Features(default_frames));
  }
  void SpeakerFeatures(const std::string& speaker, const std::string& bytes) {
    WriteFile(work_ + "/feat/" + speaker + ".mfc", bytes);
  }
  void Model(const std::string& name, const std::vector<float>& mean, const std::vector<float>& var) {
    MakeDir(work_ + "/Proc_Train/" + name);
    WriteFile(work_ + "/Proc_Train/" + name + "/" + name + "_GMM.txt", fixtures::Model(mean, var));
  }
  void ConstantModel(const std::string& name, float mean) {
    Model(name, std::vector<float>(kNumCep, mean), std::vector<float>(kNumCep, 1.0f));
  }
  // An utterance of four kept frames (constant 1000) unless samples given.
  void Utterance(const std::string& speaker, const std::string& file, std::vector<int> samples = {},
                 const std::string& corpus = "corpus") {
    if (samples.empty()) samples.assign(kSamples, 1000);
    const std::string dir = work_ + "/" + corpus + "/" + speaker;
    mkdir(dir.c_str(), 0777);
    WriteWav(dir + "/" + file, 1, kRate, 16, samples);
  }
  RunResult Run(const std::vector<std::string>& args) { return RunProgram(ProgramArgs("RERIvoz", args), work_); }
  std::string Read(const std::string& rel) { return ReadFile(work_ + "/" + rel); }

  // Three test speakers, two identified correctly: carl sounds like carol.
  void ThreeSpeakers() {
    FakeExtractor(ConstantFrames(4, 0.0f));
    ConstantModel("alice", 1.0f);
    ConstantModel("bob", 5.0f);
    ConstantModel("carol", 9.0f);
    const std::vector<std::pair<std::string, float>> test = {{"alice", 1.2f}, {"bob", 4.6f}, {"carl", 8.9f}};
    for (const auto& s : test) {
      Utterance(s.first, "u1.wav");
      SpeakerFeatures(s.first, fixtures::Features(ConstantFrames(4, s.second)));
    }
  }

  std::string root_, work_;
};

TEST_F(Rerivoz, UsageMessageWithFewerThanTwoArguments) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"corpus"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Not Enough! Testing requires 2 Parameters as Input\n");
    EXPECT_FALSE(FileExists(work_ + "/Proc_Test"));
  }
}

TEST_F(Rerivoz, ResultsLinesAndAccuracy) {
  ThreeSpeakers();
  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Sorted(SplitLf(r.out)), Sorted({"Testing alice...", "Testing bob...", "Testing carl...",
                                            "Speaker carl has no trained model: it counts as a miss",
                                            "Accuracy for GMM with 3 speakers is 66.6667%"}));
  EXPECT_EQ(SplitLf(r.out).back(), "Accuracy for GMM with 3 speakers is 66.6667%");
  // The speaker without a model of its own is named under its heading.
  EXPECT_NE(r.out.find("Testing carl...\nSpeaker carl has no trained model: it counts as a miss\n"), std::string::npos);
  const std::string results = Read("Results.txt");
  EXPECT_EQ(results.substr(results.size() - 2), "\r\n");
  EXPECT_EQ(Sorted(SplitCrLf(results)), Sorted({"alice\talice", "bob\tbob", "carl\tcarol"}));

  // The extractor got exactly this argument vector for alice's utterance.
  const std::string log = Read("args.log");
  std::string want;
  for (const char* a : {"-mswav",  "yes",
                        "-wlen",   "0.023200",
                        "-nfilt",  "31",
                        "-lowerf", "200.000000",
                        "-upperf", "3500.000000",
                        "-nfft",   "256",
                        "-srate",  "16000.000000",
                        "-ncep",   "26",
                        "-i",      "corpus//alice//u1.wav",
                        "-o",      "Proc_Test//alice//u1.mfc"})
    want += std::string(a) + '\0';
  EXPECT_NE(log.find(want), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\0'), 3 * 20);
}

TEST_F(Rerivoz, ProcTestLayoutMarksAndTestFeatureFile) {
  FakeExtractor({});
  ConstantModel("m", 0.0f);
  // Frames [0,371) [160,531) [320,691) [480,851): zeros up to 480, then
  // 1000, the last sample 32767: silent, silent, kept, clipped.
  std::vector<int> s(kSamples, 0);
  for (int i = 480; i < kSamples; ++i) s[i] = 1000;
  s[850] = 32767;
  Utterance("spk", "u.wav", s);
  Utterance("spk", "x.WAV");
  WriteFile(work_ + "/corpus/spk/notes.txt", "not audio");
  std::vector<float> feats;
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < kNumCep; ++i) feats.push_back((f - 2) * 10.0f - 1.5f + 0.125f * i);
  SpeakerFeatures("spk", fixtures::Features(feats));

  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Sorted(List(work_ + "/Proc_Test/spk")), Sorted({"spk_test.txt", "u.mfc", "u.mrk"}));
  EXPECT_EQ(Read("Proc_Test/spk/u.mrk"), std::string("\1\1\0\1", 4));
  EXPECT_EQ(Read("Proc_Test/spk/u.mfc"), fixtures::Features(feats));
  const std::string line = Read("Proc_Test/spk/spk_test.txt");
  EXPECT_EQ(line.substr(0, 30), "-1.500000 -1.375000 -1.250000 ");
  EXPECT_EQ(line.substr(line.size() - 12), " 1.625000 \r\n");
  EXPECT_EQ(line.size(), 12u * 10 + 14 * 9 + 2);  // 12 negative values, 14 others, CR LF
  EXPECT_EQ(Read("Results.txt"), "spk\tm\r\n");
  EXPECT_EQ(SplitLf(r.out).back(), "Accuracy for GMM with 1 speakers is 0%");
}

TEST_F(Rerivoz, ShortFeatureFileUsesWholeFramesAndSaysSo) {
  FakeExtractor({});
  ConstantModel("spk", 2.0f);
  Utterance("spk", "u.wav");
  // Header promises four frames; the bytes hold two and a half.
  SpeakerFeatures("spk", fixtures::Features(ConstantFrames(4, 2.0f), 4 * kNumCep).substr(0, 4 + 4 * 65));
  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SplitLf(r.out),
            (std::vector<std::string>{"Feature file Proc_Test//spk//u.mfc holds fewer values than its header says; "
                                      "using the whole frames it holds",
                                      "Testing spk...", "Accuracy for GMM with 1 speakers is 100%"}));
  EXPECT_EQ(SplitCrLf(Read("Proc_Test/spk/spk_test.txt")).size(), 2u);
}

TEST_F(Rerivoz, SecondRunRefusesExistingSpeakerFolder) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  ConstantModel("alice", 1.0f);
  Utterance("alice", "u1.wav");
  ASSERT_EQ(Run({"corpus", "0.01"}).status, 0);
  const RunResult r = Run({"corpus", "0.01"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            "Creating directory alice failed! Speaker with same name already exists!\n"
            "To test again, remove Proc_Test first (Results.txt keeps every run's lines: remove it too for a fresh "
            "one)\n");
  EXPECT_EQ(Read("Results.txt"), "alice\talice\r\n");
}

TEST_F(Rerivoz, StaleResultsDoNotDecideThisRun) {
  ThreeSpeakers();
  // Earlier lines that would all be hits, then a token without a line end
  // that this run's first line is glued to.
  const std::string stale = "zed\tzed\r\nyo\tyo\r\nab\tab\r\nq";
  WriteFile(work_ + "/Results.txt", stale);
  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SplitLf(r.out).back(), "Accuracy for GMM with 3 speakers is 66.6667%");
  const std::string results = Read("Results.txt");
  EXPECT_EQ(results.substr(0, stale.size()), stale);
  EXPECT_EQ(Sorted(SplitCrLf(results.substr(stale.size()))), Sorted({"alice\talice", "bob\tbob", "carl\tcarol"}));
}

// Scores.tsv: one row per test speaker and model, ranks 1..M in rank order,
// the scores as compared (mean ln likelihood per frame), rank 1 the model of
// the speaker's Results.txt line.
TEST_F(Rerivoz, ScoresTableHoldsEveryScoreAndMatchesResults) {
  ThreeSpeakers();
  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = SplitLf(Read("Scores.tsv"));
  ASSERT_EQ(1u + 3u * 3u, lines.size()) << Read("Scores.tsv");
  EXPECT_EQ("test_speaker\tmodel\tscore\trank", lines[0]);
  std::map<std::string, std::vector<int>> ranks;  // speaker: ranks in file order
  std::map<std::string, std::vector<float>> ordered;
  std::map<std::string, float> score;
  std::set<std::string> picks;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string speaker, model, value;
    int rank = 0;
    ASSERT_TRUE(std::getline(in, speaker, '\t') && std::getline(in, model, '\t') && std::getline(in, value, '\t') &&
                (in >> rank))
        << lines[i];
    ranks[speaker].push_back(rank);
    ordered[speaker].push_back(std::strtof(value.c_str(), nullptr));
    score[speaker + "/" + model] = ordered[speaker].back();
    if (rank == 1) picks.insert(speaker + "\t" + model);
  }
  for (const char* speaker : {"alice", "bob", "carl"}) {
    SCOPED_TRACE(speaker);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ranks[speaker]);
    EXPECT_TRUE(std::is_sorted(ordered[speaker].rbegin(), ordered[speaker].rend()));
  }
  const std::vector<std::string> results = SplitCrLf(Read("Results.txt"));
  EXPECT_EQ(picks, std::set<std::string>(results.begin(), results.end()));
  // Unit variances: -13 (x - m)^2 - 13 ln 6.28318 per frame.
  EXPECT_NEAR(-13.0 * 0.04 - 13.0 * std::log(6.28318), score["alice/alice"], 1e-4);
  EXPECT_NEAR(-13.0 * 0.01 - 13.0 * std::log(6.28318), score["carl/carol"], 1e-4);
}

// The table is this run's: a stale one is replaced, and a run that ends
// early leaves none behind.
TEST_F(Rerivoz, StaleScoresTableIsReplaced) {
  ThreeSpeakers();
  WriteFile(work_ + "/Scores.tsv", "test_speaker\tmodel\tscore\trank\nzed\tzed\t0\t1\n");
  ASSERT_EQ(Run({"corpus", "0.01"}).status, 0);
  const std::string table = Read("Scores.tsv");
  EXPECT_EQ(10u, SplitLf(table).size());
  EXPECT_EQ(std::string::npos, table.find("zed"));
  const RunResult again = Run({"corpus", "0.01"});  // Proc_Test/alice exists: fatal
  EXPECT_EQ(again.status, 255);
  EXPECT_FALSE(FileExists(work_ + "/Scores.tsv"));
}

// A table that cannot be put in place (a folder of that name, which is
// never removed) ends the run as a Results.txt that cannot be written does.
TEST_F(Rerivoz, ScoresTableThatCannotBeWrittenIsFatal) {
  ThreeSpeakers();
  MakeDir(work_ + "/Scores.tsv");
  WriteFile(work_ + "/Scores.tsv/keep", "x");
  const RunResult r = Run({"corpus", "0.01"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(SplitLf(r.out).back(), "Open fileScores.tsv failed!");
  EXPECT_EQ("x", Read("Scores.tsv/keep"));
}

// A run whose models are listed in one folder and read from another, or that
// lists none, stops before anything is made or any extractor started, with a
// line that says where to run it.
TEST_F(Rerivoz, ModelsListedElsewhereOrNoneStopTheRunBeforeAnythingIsMade) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  ConstantModel("alice", 1.0f);
  ConstantModel("bob", 5.0f);
  Utterance("alice", "u1.wav");
  // A working folder beside GMM_Train with a model set of its own: the
  // listing still reaches ../GMM_Train/Proc_Train.
  const std::string sub = root_ + "/GMM_Sub";
  MakeDir(sub);
  MakeDir(sub + "/Proc_Train");
  MakeDir(sub + "/Proc_Train/alice");
  WriteFile(sub + "/Proc_Train/alice/alice_GMM.txt", ReadFile(work_ + "/Proc_Train/alice/alice_GMM.txt"));
  ASSERT_EQ(symlink((work_ + "/wave2feat").c_str(), (sub + "/wave2feat").c_str()), 0);
  ASSERT_EQ(symlink((work_ + "/corpus").c_str(), (sub + "/corpus").c_str()), 0);
  ASSERT_EQ(symlink((work_ + "/corpus").c_str(), (root_ + "/corpus").c_str()), 0);
  const std::string where =
      "run RERIvoz in the working folder GMM_Train, the folder that holds the trained models' Proc_Train\n";
  const struct {
    std::string dir;
    std::string out;
  } cases[] = {
      {sub,
       "The models are listed in ..//GMM_Train//Proc_Train but read from Proc_Train, which is not the same "
       "folder: " +
           where},
      {root_, "No speaker models listed in ..//GMM_Train//Proc_Train: " + where},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> before = List(c.dir);
    const RunResult r = RunProgram(ProgramArgs("RERIvoz", {"corpus", "0.01"}), c.dir);
    EXPECT_EQ(r.status, 2) << c.dir;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Sorted(List(c.dir)), Sorted(before)) << c.dir;
  }
  RemoveTree(work_ + "/Proc_Train/alice");
  RemoveTree(work_ + "/Proc_Train/bob");
  const RunResult empty = Run({"corpus", "0.01"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "No speaker models listed in ..//GMM_Train//Proc_Train: " + where);
  EXPECT_FALSE(FileExists(work_ + "/Proc_Test"));
  EXPECT_FALSE(FileExists(work_ + "/args.log"));
}

// --help and -h give the designed line and the usage, status 0; a third
// argument or a silence ratio that is not a number as a whole is refused
// with status 2 before anything is made.
TEST_F(Rerivoz, HelpWrongArgumentsAndTyposInTheSilenceRatio) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  ConstantModel("alice", 1.0f);
  Utterance("alice", "u1.wav");
  for (const std::string help : {"--help", "-h"}) {
    const RunResult r = Run({help});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = SplitLf(r.out);
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "Not Enough! Testing requires 2 Parameters as Input");
    EXPECT_EQ(lines[1], "Usage: RERIvoz TEST_FOLDER SILENCE_RATIO");
  }
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } refused[] = {
      {{"corpus", "0.O1"}, "Silence ratio 0.O1 is not a number"},
      {{"corpus", ""}, "Silence ratio  is not a number"},
      {{"corpus", "abc"}, "Silence ratio abc is not a number"},
      {{"corpus", "0.01x"}, "Silence ratio 0.01x is not a number"},
      {{"corpus", "nan"}, "Silence ratio nan is not a number"},
      {{"corpus", "0.01", "--threshhold"}, "Unexpected argument --threshhold: RERIvoz takes two"},
  };
  for (const auto& c : refused) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.first_line;
    const std::vector<std::string> lines = SplitLf(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(lines[1], "Usage: RERIvoz TEST_FOLDER SILENCE_RATIO");
  }
  EXPECT_FALSE(FileExists(work_ + "/Proc_Test"));
  EXPECT_FALSE(FileExists(work_ + "/Results.txt"));
  // Every plain number is taken as before.
  for (const std::string ratio : {"0.01", "1e-2", " 0.01", "-1", "0"}) {
    RemoveTree(work_ + "/Proc_Test");
    const RunResult r = Run({"corpus", ratio});
    EXPECT_EQ(r.status, 0) << ratio << ": " << r.out;
  }
}

TEST_F(Rerivoz, EmptyTestFolderWithoutResultsFileIsFatal) {
  FakeExtractor({});
  ConstantModel("alice", 1.0f);
  const RunResult r = Run({"corpus", "0.01"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Open fileResults.txt failed!\n");
  EXPECT_TRUE(FileExists(work_ + "/Proc_Test"));
}

// A test folder that cannot be listed is named, with status 255, before
// anything is made: no Proc_Test, no Scores.tsv, Results.txt untouched.
TEST_F(Rerivoz, UnreadableTestFolderIsNamedAndNothingIsMade) {
  FakeExtractor({});
  ConstantModel("alice", 1.0f);
  WriteFile(work_ + "/Results.txt", "earlier\tline\r\n");
  WriteFile(work_ + "/afile", "x");
  const struct {
    const char* folder;
    const char* line;
  } cases[] = {
      {"missing", "Cannot read test folder missing: No such file or directory\n"},
      {"afile", "Cannot read test folder afile: Not a directory\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = Run({c.folder, "0.01"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.line);
    EXPECT_FALSE(FileExists(work_ + "/Proc_Test"));
    EXPECT_FALSE(FileExists(work_ + "/Scores.tsv"));
    EXPECT_EQ(Read("Results.txt"), "earlier\tline\r\n");
  }
}

// Frame marks that do not reach the disk whole end the run with the mark
// file's line; the speaker is neither scored nor left half-prepared. The
// file size limit of the run stands for a full disk: the marks of 600
// frames do not fit in 512 bytes.
TEST_F(Rerivoz, FrameMarksThatDoNotFitEndTheRun) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  ConstantModel("alice", 1.0f);
  Utterance("alice", "u1.wav", std::vector<int>(371 + 160 * 599, 1000));
  const std::vector<std::string> argv = ProgramArgs("RERIvoz", {"corpus", "0.01"});
  const std::string work = work_;
  const RunResult r = RunInChild([&]() {
    const rlimit limit = {512, 512};
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    ExecFromChild(argv, work);
  });
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_EQ(r.out, "Speaker alice, file corpus//alice//u1.wav:\nOpen file Proc_Test//alice//u1.mrk failed!\n");
  EXPECT_FALSE(FileExists(work_ + "/Proc_Test/alice"));
  EXPECT_FALSE(FileExists(work_ + "/Results.txt"));
}

// RERIvoz starts ./wave2feat alone. When it cannot, a wave2feat beside
// RERIvoz is named with the command that links it in, and that command
// mends the run; a RERIvoz with none beside it says what it could not start.
TEST_F(Rerivoz, MissingExtractorIsNamedThenFeatureFileIsFatal) {
  ConstantModel("alice", 1.0f);
  Utterance("alice", "u1.wav");
  char beside[PATH_MAX];
  ASSERT_NE(realpath(BinPath("wave2feat").c_str(), beside), nullptr);
  const std::string fix = std::string("ln -s ") + beside + " .";
  RunResult r = Run({"corpus", "0.01"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Cannot start ./wave2feat: No such file or directory; link the extractor into the working folder: " +
                       fix + "\nOpen file Proc_Test//alice//u1.mfc failed!\n");
  EXPECT_FALSE(FileExists(work_ + "/wave2feat"));

  const std::string alone = CopyProgramInto("RERIvoz", root_ + "/alone");
  ASSERT_FALSE(alone.empty());
  r = RunProgram({alone, "corpus", "0.01"}, work_);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            "Cannot start ./wave2feat: No such file or directory\n"
            "Open file Proc_Test//alice//u1.mfc failed!\n");

  ASSERT_EQ(RunProgram({"/bin/sh", "-c", fix}, work_).status, 0);
  r = Run({"corpus", "0.01"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(FileExists(work_ + "/Proc_Test/alice/alice_test.txt")) << r.out;
}

// A test speaker whose folder holds FLAC files only: the line naming the
// cause comes before the speaker's "no usable frames"; the run goes on.
TEST_F(Rerivoz, SpeakerWithAudioButNoWaveIsToldToConvert) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  ConstantModel("alice", 1.0f);
  Utterance("alice", "u1.wav");
  MakeDir(work_ + "/corpus/flacky");
  WriteFile(work_ + "/corpus/flacky/u1.flac", "fLaC");
  WriteFile(work_ + "/corpus/flacky/u2.flac", "fLaC");
  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Speaker flacky has 2 audio files but none in WAVE form (.wav): convert them with "
                       "scripts/prepare_corpus\nSpeaker flacky has no usable frames\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Rerivoz, SilentSpeakerAndWrongDimensionModel) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  ConstantModel("alice", 1.0f);
  Model("odd", std::vector<float>(13, 1.0f), std::vector<float>(13, 1.0f));
  MakeDir(work_ + "/Proc_Train/empty");
  Utterance("alice", "u1.wav");
  Utterance("quiet", "u1.wav", std::vector<int>(kSamples, 0));
  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = SplitLf(r.out);
  const auto has = [&](const std::string& l) { return std::count(lines.begin(), lines.end(), l); };
  EXPECT_EQ(has("Speaker quiet has no usable frames"), 1);
  EXPECT_EQ(has("Model file Proc_Train//odd//odd_GMM.txt has dimension 13, not 26: its score is -inf"), 1);
  EXPECT_EQ(has("Model file Proc_Train//empty//empty_GMM.txt cannot be read: its score is -inf"), 1);
  EXPECT_EQ(Read("Proc_Test/quiet/quiet_test.txt"), "");
  // quiet scores NaN everywhere: the last model in listing order wins.
  const std::string last_model = List(work_ + "/Proc_Train", true).back();
  EXPECT_EQ(Sorted(SplitCrLf(Read("Results.txt"))), Sorted({"alice\talice", "quiet\t" + last_model}));
  EXPECT_EQ(lines.back(), "Accuracy for GMM with 2 speakers is 50%");
}

// Model files are read for every test speaker: a model replaced while the
// second speaker's features are extracted decides that speaker, and a
// malformed model is reported for each speaker. On one thread, where the
// extraction of the second speaker comes after the scoring of the first
// (on several, the next speakers are extracted while one is scored).
TEST_F(Rerivoz, ModelFilesAreReadForEverySpeaker) {
  setenv("OMP_NUM_THREADS", "1", 1);
  FakeExtractor(ConstantFrames(4, 1.0f));
  WriteFile(
      work_ + "/wave2feat",
      std::string(kFakeExtractor) +
          "n=$(cat calls 2>/dev/null || echo 0); n=$((n + 1)); echo $n > calls\n"
          "if [ $n -eq 2 ]; then cp far.txt Proc_Train/a/new && mv Proc_Train/a/new Proc_Train/a/a_GMM.txt; fi\n");
  WriteFile(work_ + "/far.txt", fixtures::Model(std::vector<float>(kNumCep, 9.0f), std::vector<float>(kNumCep, 1.0f)));
  ConstantModel("a", 1.0f);
  ConstantModel("b", 1.5f);
  MakeDir(work_ + "/Proc_Train/bad");
  WriteFile(work_ + "/Proc_Train/bad/bad_GMM.txt", "2 26\nnot a model\n");
  Utterance("s1", "u1.wav");
  Utterance("s2", "u1.wav");
  const RunResult r = Run({"corpus", "0.01"});
  unsetenv("OMP_NUM_THREADS");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = SplitLf(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Model file Proc_Train//bad//bad_GMM.txt is malformed"), 2) << r.out;
  const auto first = std::find(lines.begin(), lines.end(), "Testing s1...");
  const auto second = std::find(lines.begin(), lines.end(), "Testing s2...");
  ASSERT_TRUE(first != lines.end() && second != lines.end()) << r.out;
  const std::string early = first < second ? "s1" : "s2", late = first < second ? "s2" : "s1";
  EXPECT_EQ(Sorted(SplitCrLf(Read("Results.txt"))), Sorted({early + "\ta", late + "\tb"}));
}

class RerivozReal : public Rerivoz {
 protected:
  void SetUp() override {
    Rerivoz::SetUp();
    ASSERT_EQ(symlink(BinPath("wave2feat").c_str(), (work_ + "/wave2feat").c_str()), 0);
  }
  // A one-state diagonal model from the real features of samples.
  void TrainModel(const std::string& name, const std::vector<int>& samples) {
    const std::string wav = root_ + "/train.wav", mfc = root_ + "/train.mfc";
    WriteWav(wav, 1, kRate, 16, samples);
    std::vector<std::string> argv = ExtractorArgs(wav, mfc, kRate, kNumCep);
    argv[0] = BinPath("wave2feat");
    ASSERT_EQ(RunProgram(argv).status, 0);
    const std::string bytes = ReadFile(mfc);
    const std::vector<unsigned char> marks(10000, 0);
    std::vector<float> v;
    ASSERT_TRUE(PairMarksAndFeatures(marks.data(), marks.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), kNumCep, &v));
    const size_t frames = v.size() / kNumCep;
    ASSERT_GT(frames, 10u);
    std::vector<float> mean(kNumCep), var(kNumCep);
    for (int i = 0; i < kNumCep; ++i) {
      double m = 0, q = 0;
      for (size_t f = 0; f < frames; ++f) m += v[f * kNumCep + i];
      m /= frames;
      for (size_t f = 0; f < frames; ++f) q += (v[f * kNumCep + i] - m) * (v[f * kNumCep + i] - m);
      mean[i] = static_cast<float>(m);
      var[i] = static_cast<float>(q / frames + 0.01);
    }
    Model(name, mean, var);
  }
};

// Names that a command processor would interpret must reach the extractor
// untouched and must not make anything run.
// The last names of each list carry the most shell syntax.
struct HostileNames {
  std::string corpus = kHostileFolderNames.back();
  std::string speaker = kHostileSpeakerNames.back();
  std::string utt = kHostileUtteranceNames.back();
};

void ExpectOnlyTheseNewFiles(const std::string& root, const std::set<std::string>& before, const HostileNames& h,
                             bool args_log) {
  const std::string stem = "GMM_Train/Proc_Test/" + h.speaker + "/";
  const std::string base = h.utt.substr(0, h.utt.size() - 3);
  std::set<std::string> want = before;
  for (const std::string& p : {std::string("GMM_Train/Proc_Test"), "GMM_Train/Proc_Test/" + h.speaker,
                               stem + base + "mrk", stem + base + "mfc", stem + h.speaker + "_test.txt",
                               std::string("GMM_Train/Results.txt"), std::string("GMM_Train/Scores.tsv")})
    want.insert(p);
  if (args_log) want.insert("GMM_Train/args.log");
  EXPECT_EQ(TreeBelow(root), want);
}

TEST_F(Rerivoz, HostileNamesRunCorrectlyAndCreateNoStrayFile) {
  const HostileNames h;
  FakeExtractor(ConstantFrames(4, 1.0f));
  MakeDir(work_ + "/" + h.corpus);
  Utterance(h.speaker, h.utt, {}, h.corpus);
  ConstantModel(h.speaker, 1.0f);
  ConstantModel("other", 7.0f);
  const std::set<std::string> before = TreeBelow(root_);

  const RunResult r = Run({h.corpus, "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SplitLf(r.out).back(), "Accuracy for GMM with 1 speakers is 100%");
  EXPECT_EQ(Read("Results.txt"), h.speaker + "\t" + h.speaker + "\r\n");
  ExpectOnlyTheseNewFiles(root_, before, h, true);
  const std::string log = Read("args.log");
  EXPECT_NE(log.find(std::string("-i") + '\0' + h.corpus + "//" + h.speaker + "//" + h.utt + '\0'), std::string::npos);
}

TEST_F(RerivozReal, TonesAreIdentifiedFromTrainedModels) {
  const std::vector<std::pair<std::string, double>> speakers = {{"alto", 220}, {"mid", 700}, {"high", 1800}};
  for (const auto& s : speakers) {
    TrainModel(s.first, ToneWithOctave(s.second, 1));
    Utterance(s.first, "t.wav", ToneWithOctave(s.second, 2));
  }
  const RunResult r = Run({"corpus", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SplitLf(r.out).back(), "Accuracy for GMM with 3 speakers is 100%");
  EXPECT_EQ(Sorted(SplitCrLf(Read("Results.txt"))), Sorted({"alto\talto", "mid\tmid", "high\thigh"}));
  // One mark byte per extractor frame: 16000 samples give (16000 - 371) / 160 + 1.
  EXPECT_EQ(Read("Proc_Test/alto/t.mrk").size(), 98u);
  EXPECT_EQ(SplitCrLf(Read("Proc_Test/alto/alto_test.txt")).size(), 98u);
}

// 8-bit corpora are marked around the midpoint of their samples: an 8-bit
// copy of a 16-bit corpus (the high byte of every sample, offset by 128)
// keeps nearly the same frames and identifies every speaker as the 16-bit
// one does.
TEST_F(RerivozReal, EightBitCopyIdentifiesAsTheSixteenBitCorpus) {
  const std::vector<std::pair<std::string, double>> speakers = {{"alto", 220}, {"mid", 700}, {"high", 1800}};
  MakeDir(work_ + "/corpus8");
  for (const auto& s : speakers) {
    TrainModel(s.first, ToneWithOctave(s.second, 1));
    const std::vector<int> samples = ToneWithOctave(s.second, 2);
    Utterance(s.first, "t.wav", samples);
    std::vector<int> eight(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) eight[i] = (samples[i] >> 8) + 128;
    MakeDir(work_ + "/corpus8/" + s.first);
    WriteWav(work_ + "/corpus8/" + s.first + "/t.wav", 1, kRate, 8, eight);
  }
  std::vector<std::string> lines, marks;
  for (const char* corpus : {"corpus", "corpus8"}) {
    SCOPED_TRACE(corpus);
    const RunResult r = Run({corpus, "0.01"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("no usable frames"), std::string::npos) << r.out;
    lines.push_back(SplitLf(r.out).back());
    marks.push_back(Read("Proc_Test/alto/t.mrk"));
    RemoveTree(work_ + "/Proc_Test");
    unlink((work_ + "/Results.txt").c_str());
  }
  EXPECT_EQ(lines[0], "Accuracy for GMM with 3 speakers is 100%");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(marks[1], marks[0]);
}

TEST_F(RerivozReal, HostileNamesWithTheRealExtractor) {
  const HostileNames h;
  MakeDir(work_ + "/" + h.corpus);
  Utterance(h.speaker, h.utt, ToneWithOctave(500, 3), h.corpus);
  TrainModel(h.speaker, ToneWithOctave(500, 4));
  TrainModel("other", ToneWithOctave(1500, 4));
  RemoveTree(root_ + "/train.wav");
  RemoveTree(root_ + "/train.mfc");
  const std::set<std::string> before = TreeBelow(root_);
  const RunResult r = Run({h.corpus, "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Read("Results.txt"), h.speaker + "\t" + h.speaker + "\r\n");
  ExpectOnlyTheseNewFiles(root_, before, h, false);
}

}  // namespace

namespace {

// Every file below folder, by path relative to it, with its bytes.
void Collect(const std::string& folder, const std::string& rel, std::vector<std::pair<std::string, std::string>>* out) {
  for (const std::string& name : Sorted(List(folder + "/" + rel))) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (stat((folder + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Collect(folder, path, out);
    } else {
      out->emplace_back(path, ReadFile(folder + "/" + path));
    }
  }
}

// Sets (or with nullptr removes) OMP_NUM_THREADS for the programs started
// from here on.
void SetThreads(const char* value) {
  if (value == nullptr) {
    unsetenv("OMP_NUM_THREADS");
  } else {
    setenv("OMP_NUM_THREADS", value, 1);
  }
}

}  // namespace

// The models of a test speaker are scored side by side (OMP_NUM_THREADS
// threads, else every processor): the console output, Results.txt and every
// file below Proc_Test are the same bytes on one thread, on three and on all
// processors. Enough frames per speaker for several pieces of work per
// model, a malformed model file and one of another dimension (their notices
// keep their places).
TEST_F(RerivozReal, SameBytesOnAnyNumberOfThreads) {
  const std::vector<std::pair<std::string, double>> speakers = {{"alto", 220}, {"mid", 700}, {"high", 1800}};
  for (const auto& s : speakers) {
    TrainModel(s.first, ToneWithOctave(s.second, 1));
    for (int u = 0; u < 12; ++u) Utterance(s.first, "t" + std::to_string(u) + ".wav", ToneWithOctave(s.second, 2 + u));
  }
  for (int m = 0; m < 9; ++m) TrainModel("other" + std::to_string(m), ToneWithOctave(300.0 + 150.0 * m, 50 + m));
  MakeDir(work_ + "/Proc_Train/broken");
  WriteFile(work_ + "/Proc_Train/broken/broken_GMM.txt", "26 2\n0.5 0.5\n1 2 x\n");
  Model("narrow", {0.0f, 1.0f}, {1.0f, 1.0f});

  const char* const settings[] = {"1", "3", nullptr};
  std::vector<std::pair<std::string, std::string>> first;
  std::string first_out;
  for (const char* threads : settings) {
    SCOPED_TRACE(threads == nullptr ? "every processor" : threads);
    SetThreads(threads);
    const RunResult r = Run({"corpus", "0.01"});
    SetThreads(nullptr);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::pair<std::string, std::string>> files;
    Collect(work_, "Proc_Test", &files);
    files.emplace_back("Results.txt", Read("Results.txt"));
    if (threads == settings[0]) {
      first_out = r.out;
      first = files;
      EXPECT_EQ(SplitLf(r.out).back(), "Accuracy for GMM with 3 speakers is 100%");
      EXPECT_NE(r.out.find("Model file Proc_Train//broken//broken_GMM.txt is malformed"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("has dimension 2, not 26"), std::string::npos) << r.out;
      EXPECT_GT(SplitCrLf(Read("Proc_Test/alto/alto_test.txt")).size(), 1024u);
    } else {
      EXPECT_EQ(r.out, first_out);
      ASSERT_EQ(files.size(), first.size());
      for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].first, first[i].first);
        EXPECT_TRUE(files[i].second == first[i].second) << files[i].first << " differs";
      }
    }
    RemoveTree(work_ + "/Proc_Test");
    unlink((work_ + "/Results.txt").c_str());
  }
}

// Runs RERIvoz (run) once per OMP_NUM_THREADS value in threads: every run
// ends with status 255 and the line last, and gives the console (both
// streams), Results.txt and every file below work/Proc_Test of the first;
// check_first looks at the first run before its files are removed.
void ExpectAStopAsOnOneThread(const std::string& work, const std::vector<const char*>& threads, const std::string& last,
                              const std::function<RunResult()>& run,
                              const std::function<void(const RunResult&)>& check_first) {
  RunResult first;
  std::vector<std::pair<std::string, std::string>> first_files;
  for (const char* t : threads) {
    SCOPED_TRACE(t);
    SetThreads(t);
    const RunResult r = run();
    SetThreads(nullptr);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(SplitLf(r.out).back(), last) << r.out;
    std::vector<std::pair<std::string, std::string>> files;
    Collect(work, "Proc_Test", &files);
    files.emplace_back("Results.txt", ReadFile(work + "/Results.txt"));
    if (t == threads.front()) {
      first = r;
      first_files = files;
      check_first(r);
    } else {
      EXPECT_EQ(r.out, first.out);
      EXPECT_EQ(r.err, first.err);
      EXPECT_TRUE(files == first_files);
    }
    RemoveTree(work + "/Proc_Test");
    unlink((work + "/Results.txt").c_str());
  }
}

// A speaker's utterances are preprocessed side by side: what the extractor
// prints (on both streams), the files and the outcome are those of one
// utterance after another, also when an utterance in the middle stops the
// run: the line before the failure names the speaker and the file, and the
// speaker's folder is gone again.
TEST_F(Rerivoz, UtterancesSideBySideAsOneAfterAnother) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  WriteFile(work_ + "/wave2feat", std::string(kFakeExtractor) + "echo \"out $out\"; echo \"err $out\" >&2\n");
  ConstantModel("m", 1.0f);
  for (int u = 0; u < 10; ++u) {
    Utterance("a", "u" + std::to_string(u) + ".wav");
    if (u == 4 || u == 7) {
      WriteWav(work_ + "/corpus/b/u" + std::to_string(u) + ".wav", 2, kRate, 16, std::vector<int>(2 * kSamples, 1000));
    } else {
      Utterance("b", "u" + std::to_string(u) + ".wav");
    }
  }
  // The first stereo utterance in b's listing (never the last there) stops
  // the run after the utterances before it were extracted.
  const std::vector<std::string> listed = List(work_ + "/corpus/b");
  const size_t before = static_cast<size_t>(
      std::find_if(listed.begin(), listed.end(), [](const std::string& n) { return n == "u4.wav" || n == "u7.wav"; }) -
      listed.begin());

  ExpectAStopAsOnOneThread(
      work_, {"1", "3", "16"}, "Only support 1 channel wave right now.",
      [&]() {
        return Run({"corpus", "0.01"});
      },
      [&](const RunResult& r) {
        EXPECT_FALSE(FileExists(work_ + "/Proc_Test/b"));
        if (before > 0) {
          EXPECT_NE(r.out.find("out Proc_Test//b//"), std::string::npos) << r.out;
        }
        const std::vector<std::string> lines = SplitLf(r.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "Speaker b, file corpus//b//" + listed[before] + ":");
      });
}

// The next test speakers are prepared while the current one is scored: the
// console, Results.txt and the files are those of one speaker after
// another, also when a speaker in the middle ends the run (the speakers
// after it leave no folder).
TEST_F(Rerivoz, SpeakersPreparedAheadAsOneAfterAnother) {
  FakeExtractor(ConstantFrames(4, 1.0f));
  WriteFile(work_ + "/wave2feat", std::string(kFakeExtractor) + "echo \"out $out\"; echo \"err $out\" >&2\n");
  ConstantModel("m", 1.0f);
  ConstantModel("n", 3.0f);
  for (int s = 0; s < 8; ++s) {
    const std::string name = "s" + std::to_string(s);
    Utterance(name, "u1.wav");
    if (s == 4 || s == 6) {
      WriteWav(work_ + "/corpus/" + name + "/u2.wav", 2, kRate, 16, std::vector<int>(2 * kSamples, 1000));
    } else {
      Utterance(name, "u2.wav");
    }
  }
  // The first of s4 and s6 in the listing ends the run; the speakers before
  // it have their folders, it and the speakers after it none.
  const std::vector<std::string> listed = List(work_ + "/corpus", true);
  const size_t stop = static_cast<size_t>(
      std::find_if(listed.begin(), listed.end(), [](const std::string& n) { return n == "s4" || n == "s6"; }) -
      listed.begin());
  std::set<std::string> folders(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(stop));

  ExpectAStopAsOnOneThread(
      work_, {"1", "4", "16"}, "Only support 1 channel wave right now.",
      [&]() {
        return Run({"corpus", "0.01"});
      },
      [&](const RunResult& r) {
        EXPECT_EQ(Listing(work_ + "/Proc_Test"), folders);
        EXPECT_NE(
            r.out.find("\nSpeaker " + listed[stop] + ", file corpus//" + listed[stop] + "//u2.wav:\nOnly support"),
            std::string::npos)
            << r.out;
        EXPECT_EQ(SplitCrLf(Read("Results.txt")).size(), stop);
      });
}
