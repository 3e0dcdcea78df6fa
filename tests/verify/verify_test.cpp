// RERIvoz-verify end to end: trials files it refuses before writing
// anything, and on a small synthetic corpus the background model trained
// the same on one thread and several (and its models again when adapted
// from the saved model), an enrolled voice accepted as itself and an
// unknown one rejected, and each model's trials measured against the bar of
// its held-out target scores, less the pitch term.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/folder_lock.h"
#include "verify/held_out.h"
#include "verify/pitch_term.h"
#include "verify/verification.h"
#include "tests/common/run_capture.h"
#include "tests/common/signals.h"
#include "tests/common/temp_dir_test.h"
#include "tests/common/tree.h"
#include "tests/speakerid/fixtures.h"

using namespace speakerkit;

namespace {

constexpr int kRate = 8000;
constexpr int kDim = 26;

class VerifyTest : public TempDirTest {
 protected:
  // A working folder in dir_/GMM_Train.
  std::string Work() const { return Path("GMM_Train"); }
  void MakeDirs(const std::vector<std::string>& rel) {
    for (const std::string& r : rel) ASSERT_EQ(mkdir(Path(r).c_str(), 0777), 0) << r;
  }
  // Utterances of a hostile::VoiceSamples voice, 1.5 s each.
  void Speaker(const std::string& folder, int voice, const std::vector<int>& variants) {
    MakeDirs({folder});
    for (size_t i = 0; i < variants.size(); i++) {
      WriteFile(Path(folder + "/u" + std::to_string(i + 1) + ".wav"),
                hostile::VoiceWav(voice, variants[i], 1.5, kRate));
    }
  }
  RunResult Run(const std::string& work, const std::string& program, const std::vector<std::string>& args) {
    return RunProgram(ProgramArgs(program, args), work);
  }
  // A working folder of one-state models (background, alice, bob) and no
  // cohort, with the extractor, and the test folder "test" of speakers
  // alice and carol, one utterance each: a whole run in a few milliseconds.
  void SmallWork(const std::vector<std::string>& models = {"alice", "bob"}) {
    const std::string model = fixtures::Model(std::vector<float>(kDim, 0.0f), std::vector<float>(kDim, 1.0f));
    MakeDirs({"GMM_Train", "GMM_Train/UBM", "GMM_Train/Proc_Train", "test", "test/alice", "test/carol"});
    WriteFile(Path("GMM_Train/UBM/UBM_GMM.txt"), model);
    for (const std::string& name : models) {
      MakeDirs({"GMM_Train/Proc_Train/" + name});
      WriteFile(Path("GMM_Train/Proc_Train/" + name + "/" + name + "_GMM.txt"), model);
    }
    WriteFile(Path("test/alice/a1.wav"), hostile::VoiceWav(0, 0, 0.5, kRate));
    WriteFile(Path("test/carol/c1.wav"), hostile::VoiceWav(1, 0, 0.5, kRate));
    ASSERT_EQ(symlink(BinPath("wave2feat").c_str(), Path("GMM_Train/wave2feat").c_str()), 0);
  }
  RunResult Verify(const std::vector<std::string>& args) {
    RemoveTree(Path("GMM_Train/Proc_Verify"));
    return Run(Work(), "RERIvoz-verify", args);
  }
  std::string Table(const char* name) const { return ReadFile(Path(std::string("GMM_Train/") + name)); }
};

TEST_F(VerifyTest, BadTrialsFilesEndWithStatusTwoBeforeAnyTable) {
  // Models of one state are enough: the list is checked before any scoring.
  const std::string model = fixtures::Model(std::vector<float>(kDim, 0.0f), std::vector<float>(kDim, 1.0f));
  MakeDirs({"GMM_Train", "GMM_Train/UBM", "GMM_Train/Proc_Train", "GMM_Train/Proc_Train/alice",
            "GMM_Train/Proc_Train/bob", "test", "test/alice", "test/carol"});
  WriteFile(Path("GMM_Train/UBM/UBM_GMM.txt"), model);
  WriteFile(Path("GMM_Train/Proc_Train/alice/alice_GMM.txt"), model);
  WriteFile(Path("GMM_Train/Proc_Train/bob/bob_GMM.txt"), model);
  WriteFile(Path("test/alice/a1.wav"), hostile::VoiceWav(0, 0, 0.5, kRate));
  WriteFile(Path("test/carol/c1.wav"), hostile::VoiceWav(1, 0, 0.5, kRate));
  struct Case {
    const char* what;
    const char* list;  // nullptr: no file
    std::string message;
  };
  const std::string file = Path("trials.txt");
  const std::string long_word = std::string(200, 'z') + " alice/a1.wav\n";
  const Case cases[] = {
      {"missing model", "alice alice/a1.wav\nzed carol/c1.wav\n",
       "Trials file " + file + " line 2: no model zed in Proc_Train"},
      {"unknown utterance", "bob alice/a9.wav\n", "Trials file " + file + " line 1: no test utterance alice/a9.wav"},
      {"duplicate line", "alice alice/a1.wav\r\n\nbob carol/c1.wav\nalice  alice/a1.wav\n",
       "Trials file " + file + " line 4: repeats line 1 (alice alice/a1.wav)"},
      {"one word", "alice\n", "Trials file " + file + " line 1: expected 'model speaker/utterance.wav'"},
      {"three words", "alice alice/a1.wav 1\n",
       "Trials file " + file + " line 1: expected 'model speaker/utterance.wav'"},
      {"no file", nullptr, "Cannot read trials file " + file + ": No such file or directory"},
      {"empty file", "", "Trials file " + file + " lists no trials"},
      {"blank file", "  \n\n \t\r\n", "Trials file " + file + " lists no trials"},
      {"over-long word", long_word.c_str(),
       "Trials file " + file + " line 1: no model " + std::string(64, 'z') + "... (200 bytes) in Proc_Train"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(file.c_str());
    if (c.list != nullptr) WriteFile(file, c.list);
    const RunResult r = Run(Work(), "RERIvoz-verify", {"../test", "0.01", "--trials", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.message + "\n");
    for (const char* made : {"Trials.tsv", "OpenSet.tsv", "Verify_Settings.tsv", "Proc_Verify"}) {
      EXPECT_FALSE(FileExists(Path(std::string("GMM_Train/") + made))) << made;
    }
  }
}

TEST_F(VerifyTest, TrainerRefusesBadBackgroundOptionsBeforeAnything) {
  MakeDirs({"GMM_Train", "train", "train/alice"});
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--relevance", "8"}, "Option --relevance needs --ubm or --ubm-model"},
      {{"--ubm"}, "Option --ubm needs a value"},
      {{"--ubm", "../train", "--relevance", "-1"}, "Bad relevance factor '-1': a number >= 0"},
      {{"--ubm-model", "m.txt", "--relevance", "nan"}, "Bad relevance factor 'nan': a number >= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    std::vector<std::string> args = {"../train", "0.01"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const RunResult r = Run(Work(), "RERIvoz-train", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line);
    EXPECT_FALSE(FileExists(Path("GMM_Train/UBM")));
    EXPECT_FALSE(FileExists(Path("GMM_Train/Proc_Train")));
  }
}

TEST_F(VerifyTest, EnrolledVoiceAcceptedUnknownRejectedSameBackgroundOnAnyThreadCount) {
  // Background voices: the hiss, the unknown speaker's kind of voice, and
  // the enrolled kinds pitched well away from the enrolled speakers (12
  // variants of 2%), so that the cohort spans the voices without being them.
  Speaker("background", 0, {});
  Speaker("background/b1", 2, {0, 1});
  Speaker("background/b2", 3, {1, 3});
  Speaker("background/b3", 0, {12, 13});
  Speaker("background/b4", 1, {12, 13});
  Speaker("train", 0, {});
  Speaker("train/alice", 0, {0, 2});
  Speaker("train/bob", 1, {0, 2});
  Speaker("test", 0, {});
  Speaker("test/alice", 0, {1});
  Speaker("test/bob", 1, {1});
  Speaker("test/carol", 3, {2});  // enrolled nowhere
  std::vector<std::string> ubm_bytes;
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string work = Path(std::string("w") + jobs + "/GMM_Train");
    MakeDirs({std::string("w") + jobs, std::string("w") + jobs + "/GMM_Train"});
    ASSERT_EQ(symlink(BinPath("wave2feat").c_str(), (work + "/wave2feat").c_str()), 0);
    const RunResult r = Run(work, "RERIvoz-train",
                            {"-j", jobs, "../../train", "0.01", "8", "--ubm", "../../background", "--copies", "0"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Cohort: 4 models -> UBM/Cohort\n"), std::string::npos) << r.out;
    ubm_bytes.push_back(ReadFile(work + "/UBM/UBM_GMM.txt") + ReadFile(work + "/UBM/Cohort/b2_GMM.txt") +
                        ReadFile(work + "/Proc_Train/alice/alice_GMM.txt") +
                        ReadFile(work + "/UBM/Held_Out/alice.tsv") + ReadFile(work + "/UBM/Pitch/alice.tsv"));
    ASSERT_FALSE(ubm_bytes.back().empty());
  }
  EXPECT_EQ(ubm_bytes[0], ubm_bytes[1]);

  // Adapting from that background model in a fresh working folder gives the
  // same models and takes the cohort beside it.
  {
    const std::string work = Path("w4/GMM_Train");
    MakeDirs({"w4", "w4/GMM_Train"});
    ASSERT_EQ(symlink(BinPath("wave2feat").c_str(), (work + "/wave2feat").c_str()), 0);
    const RunResult r =
        Run(work, "RERIvoz-train",
            {"../../train", "0.01", "--ubm-model", "../../w1/GMM_Train/UBM/UBM_GMM.txt", "--copies", "0"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(work + "/UBM/UBM_GMM.txt") + ReadFile(work + "/UBM/Cohort/b2_GMM.txt") +
                  ReadFile(work + "/Proc_Train/alice/alice_GMM.txt") + ReadFile(work + "/UBM/Held_Out/alice.tsv") +
                  ReadFile(work + "/UBM/Pitch/alice.tsv"),
              ubm_bytes[0]);
    // Retrained without the background model (their folders removed first),
    // the speakers' models are new: the tables made for the adapted ones go.
    RemoveTree(work + "/Proc_Train");
    const RunResult again = Run(work, "RERIvoz-train", {"../../train", "0.01", "8", "--copies", "0"});
    ASSERT_EQ(again.status, 0) << again.out;
    for (const char* table : {"/UBM/Held_Out/alice.tsv", "/UBM/Pitch/alice.tsv", "/UBM/Held_Out/bob.tsv"})
      EXPECT_NE(access((work + table).c_str(), F_OK), 0) << table;
    EXPECT_FALSE(ReadFile(work + "/UBM/UBM_GMM.txt").empty());
  }

  const std::string work = Path("w1/GMM_Train");
  const RunResult r = Run(work, "RERIvoz-verify", {"../../test", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("EER for GMM-UBM with 2 models is 0.00% (2 target, 4 non-target trials)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Open-set identification: 100.00% of 3 utterances (2 of 2 enrolled named right, "
                       "1 of 1 unknown rejected)\n"),
            std::string::npos)
      << r.out;
  const std::string open_set = ReadFile(work + "/OpenSet.tsv");
  EXPECT_EQ(open_set.substr(0, open_set.find('\n') + 1), "test_speaker\tutterance\tdecision\tscore\n");
  EXPECT_NE(open_set.find("\nalice\tu1.wav\talice\t"), std::string::npos) << open_set;
  EXPECT_NE(open_set.find("\nbob\tu1.wav\tbob\t"), std::string::npos) << open_set;
  EXPECT_NE(open_set.find("\ncarol\tu1.wav\tunknown\t"), std::string::npos) << open_set;
  const std::string trials = ReadFile(work + "/Trials.tsv");
  EXPECT_EQ(trials.substr(0, trials.find('\n') + 1), "model\ttest_speaker\tutterance\tllr\tscore\taccept\n");

  // Each enrolled speaker's two utterances, each scored against a model of
  // the other: the table of both.
  const std::string held_out = ReadFile(work + "/UBM/Held_Out/alice.tsv");
  EXPECT_EQ(held_out.substr(0, held_out.find('\n') + 1), "utterance\tllr\tscore\n");
  EXPECT_NE(held_out.find("\nu1.wav\t"), std::string::npos) << held_out;
  EXPECT_NE(held_out.find("\nu2.wav\t"), std::string::npos) << held_out;
  std::vector<double> bars, pitches;
  for (const char* model : {"alice", "bob"}) {
    double mean = 0.0, median = 0.0;
    ASSERT_TRUE(ReadHeldOutMean(ReadFile(work + "/UBM/Held_Out/" + model + ".tsv"), &mean)) << model;
    ASSERT_TRUE(ReadPitchTable(ReadFile(work + "/UBM/Pitch/" + model + ".tsv"), &median)) << model;
    EXPECT_FALSE(std::isnan(median)) << model;
    bars.push_back(ModelBar(mean));
    pitches.push_back(median);
  }
  // With --no-pitch the same trials keep the bar and lose the pitch term,
  // and the run says nothing of pitch tables.
  RemoveTree(work + "/Proc_Verify");
  const RunResult no_pitch = Run(work, "RERIvoz-verify", {"../../test", "0.01", "--no-pitch"});
  ASSERT_EQ(no_pitch.status, 0) << no_pitch.out;
  EXPECT_EQ(no_pitch.out.find("Pitch"), std::string::npos) << no_pitch.out;
  std::istringstream unpitched(ReadFile(work + "/Trials.tsv"));
  // Scores without the term have a default threshold of their own; one given
  // on the command line is kept.
  const auto settings_threshold = [&] {
    std::istringstream settings(ReadFile(work + "/Verify_Settings.tsv"));
    std::string header, row;
    std::getline(settings, header);
    std::getline(settings, row);
    return std::strtod(row.c_str(), nullptr);
  };
  EXPECT_EQ(settings_threshold(), kDefaultThresholdWithoutPitch);
  RemoveTree(work + "/Proc_Verify");
  const RunResult given = Run(work, "RERIvoz-verify", {"../../test", "0.01", "--no-pitch", "--threshold", "2.6"});
  ASSERT_EQ(given.status, 0) << given.out;
  EXPECT_EQ(settings_threshold(), 2.6);

  // Without the tables the same trials keep their T-norm scores (and the
  // run says so): the scores are kBarBase * t / bar of the model's bar less
  // the pitch term of the utterance against the model.
  RemoveTree(work + "/Proc_Verify");
  ASSERT_EQ(std::rename((work + "/UBM/Held_Out").c_str(), Path("Held_Out").c_str()), 0);
  ASSERT_EQ(std::rename((work + "/UBM/Pitch").c_str(), Path("Pitch").c_str()), 0);
  const RunResult plain = Run(work, "RERIvoz-verify", {"../../test", "0.01"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_NE(plain.out.find("Held-out scores: 2 of 2 models have none in UBM/Held_Out, their scores are not "
                           "calibrated\nPitch: 2 of 2 models have none in UBM/Pitch, their scores have no pitch "
                           "term\n"),
            std::string::npos)
      << plain.out;
  std::istringstream with(trials), without(ReadFile(work + "/Trials.tsv"));
  std::string a, b, c;
  std::getline(with, a);
  std::getline(without, b);
  std::getline(unpitched, c);
  int rows = 0;
  while (std::getline(with, a) && std::getline(without, b) && std::getline(unpitched, c)) {
    SCOPED_TRACE(a);
    const auto fields = [](const std::string& row) {
      std::vector<std::string> f;
      std::istringstream in(row);
      for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
      return f;
    };
    const std::vector<std::string> fa = fields(a), fb = fields(b);
    ASSERT_EQ(fa.size(), 6u);
    ASSERT_EQ(fb.size(), 6u);
    ASSERT_EQ(fa[0] + fa[1] + fa[2], fb[0] + fb[1] + fb[2]);
    const size_t m = fa[0] == "alice" ? 0 : 1;
    std::vector<double> log2_hz;
    ASSERT_TRUE(AppendVoicedPitch(Path("test/" + fa[1] + "/" + fa[2]), &log2_hz));
    const double expected = CalibratedScore(std::strtod(fb[4].c_str(), nullptr), bars[m]) -
                            PitchPenalty(SummarisePitch(log2_hz), pitches[m]);
    EXPECT_NEAR(std::strtod(fa[4].c_str(), nullptr), expected, 2e-6);
    const std::vector<std::string> fc = fields(c);
    ASSERT_EQ(fc.size(), 6u);
    EXPECT_EQ(fc[0] + fc[1] + fc[2] + fc[3], fa[0] + fa[1] + fa[2] + fa[3]);
    EXPECT_NEAR(std::strtod(fc[4].c_str(), nullptr), CalibratedScore(std::strtod(fb[4].c_str(), nullptr), bars[m]),
                2e-6);
    EXPECT_EQ(fc[5], std::strtod(fc[4].c_str(), nullptr) >= kDefaultThresholdWithoutPitch ? "1" : "0");
    ++rows;
  }
  EXPECT_EQ(rows, 6);

  // A table that is there but cannot be read ends the run with its line.
  struct Bad {
    const char* dir;
    const char* file;
    const char* line;
  };
  for (const Bad& bad : {Bad{"/UBM/Held_Out", "/alice.tsv",
                             "Held-out scores UBM/Held_Out//alice.tsv cannot be read as a held-out table\n"},
                         Bad{"/UBM/Pitch", "/bob.tsv", "Pitch UBM/Pitch//bob.tsv cannot be read as a pitch table\n"}}) {
    SCOPED_TRACE(bad.file);
    MakeDirs({std::string("w1/GMM_Train") + bad.dir});
    WriteFile(work + bad.dir + bad.file, "utterance\tllr\n");
    RemoveTree(work + "/Proc_Verify");
    const RunResult refused = Run(work, "RERIvoz-verify", {"../../test", "0.01"});
    EXPECT_EQ(refused.status, 255) << refused.out;
    EXPECT_NE(refused.out.find(bad.line), std::string::npos) << refused.out;
    RemoveTree(work + bad.dir);
  }
}

// Thresholds are plain decimal numbers; Verify_Settings.tsv gives back the
// very double the run compared with, whatever its size.
TEST_F(VerifyTest, ThresholdsArePlainDecimalsWrittenSoTheyReadBack) {
  SmallWork();
  const struct {
    const char* given;
    const char* written;
  } taken[] = {{"2.6", "2.600000"},
               {"-1", "-1.000000"},
               {"-1e308", "-1e+308"},
               {"1e150", "1e+150"},
               {"1e-7", "1e-07"},
               {"0.1234567", "0.1234567"},
               {"123456789012345678", "1.2345678901234568e+17"}};
  for (const auto& c : taken) {
    SCOPED_TRACE(c.given);
    const RunResult r = Verify({"../test", "0.01", "--threshold", c.given});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Table("Verify_Settings.tsv"),
              std::string("threshold\ttop_states\tcohort_models\n") + c.written + "\t1\t0\n");
  }
  for (const char* refused : {"0x10", "inf", "nan", "-infinity", "1e400", " 2", "2.6 "}) {
    SCOPED_TRACE(refused);
    const RunResult r = Verify({"../test", "0.01", "--threshold", refused});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("Bad threshold '") + refused + "'");
  }
  const RunResult hex = Verify({"../test", "0x0.1"});
  EXPECT_EQ(hex.status, 2);
  EXPECT_EQ(hex.out.substr(0, hex.out.find('\n')),
            "Bad silence ratio '0x0.1': a number from 0 up to (not including) 1");
}

// --det refuses to write its operating points over the table it reads,
// under any name of that file.
// --calibration adds the column calibrated_llr (scale * score + offset) to
// Trials.tsv and two lines of figures; everything else stays as without it.
// A calibration file that cannot be used ends the run with status 2 before
// anything is written.
TEST_F(VerifyTest, ACalibrationAddsItsColumnAndFiguresAndNothingElse) {
  SmallWork();
  const RunResult plain = Verify({"../test", "0.01"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::string trials = Table("Trials.tsv"), open_set = Table("OpenSet.tsv"),
                    settings = Table("Verify_Settings.tsv");
  WriteFile(Path("cal.tsv"), "parameter\tvalue\nscale\t2\noffset\t-0.5\nprior\t0.5\n");
  const RunResult r = Verify({"../test", "0.01", "--calibration", "../cal.tsv"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Every row: the row without a calibration, then 2 * score - 0.5.
  std::istringstream before(trials), after(Table("Trials.tsv"));
  std::string a, b;
  ASSERT_TRUE(std::getline(before, a) && std::getline(after, b));
  EXPECT_EQ(b, a + "\tcalibrated_llr");
  size_t rows = 0;
  while (std::getline(before, a)) {
    ASSERT_TRUE(std::getline(after, b));
    ASSERT_EQ(b.compare(0, a.size() + 1, a + "\t"), 0) << b;
    const std::string score = a.substr(0, a.rfind('\t')).substr(a.substr(0, a.rfind('\t')).rfind('\t') + 1);
    char want[64];
    std::snprintf(want, sizeof want, "%.6f", 2.0 * std::stod(score) - 0.5);
    EXPECT_EQ(b.substr(a.size() + 1), want) << b;
    ++rows;
  }
  EXPECT_EQ(rows, 4u);
  EXPECT_FALSE(std::getline(after, b));
  EXPECT_EQ(Table("OpenSet.tsv"), open_set);
  EXPECT_EQ(Table("Verify_Settings.tsv"), settings);
  // The console: the lines without a calibration, with two more before the
  // open-set line.
  const size_t open_at = plain.out.find("Open-set identification");
  ASSERT_NE(open_at, std::string::npos);
  const std::string head = plain.out.substr(0, open_at), tail = plain.out.substr(open_at);
  ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  const std::string added = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  EXPECT_EQ(added.rfind("Cllr is ", 0), 0u) << added;
  EXPECT_NE(added.find(" bits (minCllr "), std::string::npos) << added;
  EXPECT_NE(added.find("\nactDCF(P_target=0.01) is "), std::string::npos) << added;
  // The calibrated table reads back for --det and RERIvoz-calibrate.
  EXPECT_EQ(Run(Work(), "RERIvoz-verify", {"--det", "Trials.tsv", "../det.tsv"}).status, 0);
  EXPECT_EQ(Run(Work(), "RERIvoz-calibrate", {"Trials.tsv", "--out", "../refit.tsv"}).status, 0);

  const std::string calibrated = Table("Trials.tsv");
  const struct {
    std::string text, first_line;
  } bad[] = {
      {"parameter\tvalue\nscale\t0\noffset\t0\nprior\t0.5\n",
       "Calibration file ../bad.tsv line 2: the scale must be above 0 (a higher score must mean a higher likelihood "
       "ratio) (RERIvoz-calibrate writes one)"},
      {"model\ttest_speaker\n",
       "Calibration file ../bad.tsv line 1: not the header \"parameter<TAB>value\" of a "
       "calibration file (RERIvoz-calibrate writes one)"},
  };
  for (const auto& c : bad) {
    WriteFile(Path("bad.tsv"), c.text);
    const RunResult refused = Verify({"../test", "0.01", "--calibration", "../bad.tsv"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out.substr(0, refused.out.find('\n')), c.first_line);
    EXPECT_EQ(Table("Trials.tsv"), calibrated);
    EXPECT_FALSE(FileExists(Path("GMM_Train/Proc_Verify")));
  }
  const RunResult missing = Verify({"../test", "0.01", "--calibration", "../none.tsv"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out.substr(0, missing.out.find('\n')), "Cannot read calibration file ../none.tsv");
}

TEST_F(VerifyTest, DetRefusesAnOutputThatIsTheTrialsTable) {
  const std::string trials =
      "model\ttest_speaker\tutterance\tllr\tscore\taccept\na\ta\tu.wav\t1.0\t3.000000\t1\n"
      "a\tb\tv.wav\t0.5\t1.000000\t0\n";
  WriteFile(Path("Trials.tsv"), trials);
  ASSERT_EQ(symlink("Trials.tsv", Path("link.tsv").c_str()), 0);
  ASSERT_EQ(link(Path("Trials.tsv").c_str(), Path("hard.tsv").c_str()), 0);
  for (const std::string out : {"Trials.tsv", "./Trials.tsv", "link.tsv", "hard.tsv"}) {
    SCOPED_TRACE(out);
    const RunResult r = Run(dir_, "RERIvoz-verify", {"--det", "Trials.tsv", out});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Output " + out + " is the trials table Trials.tsv: give another file for the operating points\n");
    EXPECT_EQ(ReadFile(Path("Trials.tsv")), trials);
  }
  const RunResult r = Run(dir_, "RERIvoz-verify", {"--det", "link.tsv", "Det.tsv"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "EER for GMM-UBM with 1 models is 0.00% (1 target, 1 non-target trials)");
  EXPECT_EQ(ReadFile(Path("Det.tsv")).substr(0, 22), "threshold\tp_miss\tp_fa\n");
  EXPECT_EQ(ReadFile(Path("Trials.tsv")), trials);
}

// A run holds the working folder's lock: a second run there at the same
// time is refused before it reads or writes anything.
TEST_F(VerifyTest, ASecondRunAtTheSameTimeIsRefused) {
  SmallWork();
  char here[4096];
  ASSERT_NE(realpath(Work().c_str(), here), nullptr);
  {
    FolderLock first;
    ASSERT_TRUE(first.Take(Work()).IsOk());
    const RunResult r = Verify({"../test", "0.01"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out,
              std::string("Another run is working in ") + here + ": wait for it to end, or run in another folder\n");
    for (const char* made : {"Trials.tsv", "OpenSet.tsv", "Verify_Settings.tsv", "Proc_Verify"}) {
      EXPECT_FALSE(FileExists(Path(std::string("GMM_Train/") + made))) << made;
    }
  }
  const RunResult after = Verify({"../test", "0.01"});
  EXPECT_EQ(after.status, 0) << after.out;
}

// The three tables come from one run: when one cannot be written, the
// earlier three stay as they were.
TEST_F(VerifyTest, TheTablesAreReplacedTogetherOrNotAtAll) {
  SmallWork();
  ASSERT_EQ(Verify({"../test", "0.01"}).status, 0);
  const std::string trials = Table("Trials.tsv"), settings = Table("Verify_Settings.tsv");
  ASSERT_EQ(std::remove(Path("GMM_Train/OpenSet.tsv").c_str()), 0);
  MakeDirs({"GMM_Train/OpenSet.tsv"});
  const RunResult r = Verify({"../test", "0.01", "--threshold", "-5"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("cannot write OpenSet.tsv: a folder of that name is in the way\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("EER"), std::string::npos) << r.out;
  EXPECT_EQ(Table("Trials.tsv"), trials);
  EXPECT_EQ(Table("Verify_Settings.tsv"), settings);
  EXPECT_EQ((std::set<std::string>{"OpenSet.tsv", "Proc_Train", "Proc_Verify", "Trials.tsv", "UBM",
                                   "Verify_Settings.tsv", "wave2feat"}),
            Listing(Work()));
}

// A test speaker with MP3 files only has no trials; the run says why and
// goes on with the others.
TEST_F(VerifyTest, TestSpeakerWithAudioButNoWaveIsToldToConvert) {
  SmallWork();
  MakeDirs({"test/dave"});
  WriteFile(Path("test/dave/d1.mp3"), "ID3");
  const RunResult r = Verify({"../test", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Speaker dave has 1 audio file but none in WAVE form (.wav): convert them with "
                       "scripts/prepare_corpus\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Table("Trials.tsv").find("dave"), std::string::npos);
}

// A working folder without ./wave2feat: the wave2feat beside the program
// writes the same features, so the tables are those of a run with the link;
// a copy of the program with no wave2feat beside it refuses before any
// folder is made.
TEST_F(VerifyTest, ExtractorBesideTheProgramServesAWorkingFolderWithoutOne) {
  SmallWork();
  ASSERT_EQ(Verify({"../test", "0.01"}).status, 0);
  const std::string linked = Table("Trials.tsv");
  ASSERT_FALSE(linked.empty());
  ASSERT_EQ(unlink(Path("GMM_Train/wave2feat").c_str()), 0);
  RunResult r = Verify({"../test", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Table("Trials.tsv"), linked);

  RemoveTree(Path("GMM_Train/Proc_Verify"));
  const std::string alone = CopyProgramInto("RERIvoz-verify", Path("alone"));
  ASSERT_FALSE(alone.empty());
  r = RunProgram({alone, "../test", "0.01"}, Work());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Feature extractor ./wave2feat not found in the working folder nor beside this program in " +
                       Path("alone") + " (copy or link wave2feat here)\n");
  EXPECT_FALSE(FileExists(Path("GMM_Train/Proc_Verify")));
}

// The pitch term comes from the samples the frame marks were made from: an
// extractor that removes each test utterance once it has read it leaves
// every trial's score as it is with the plain extractor (a second read of
// the file would find nothing, and the term would be lost).
TEST_F(VerifyTest, TheTestUtteranceIsReadOnceForMarksAndPitch) {
  SmallWork();
  const std::string model = fixtures::Model(std::vector<float>(kDim, 0.0f), std::vector<float>(kDim, 1.0f));
  MakeDirs({"GMM_Train/UBM/Cohort", "GMM_Train/UBM/Pitch"});
  WriteFile(Path("GMM_Train/UBM/Cohort/c_GMM.txt"), model);
  // Far below both test voices: a large term on every trial of alice.
  WriteFile(Path("GMM_Train/UBM/Pitch/alice.tsv"), "voiced_frames\tmedian_log2_hz\n100\t5.000000\n");
  const auto trials_of_run = [&](bool removing) {
    WriteFile(Path("test/alice/a1.wav"), hostile::VoiceWav(0, 0, 0.5, kRate));
    WriteFile(Path("test/carol/c1.wav"), hostile::VoiceWav(1, 0, 0.5, kRate));
    const std::string extractor = Path("GMM_Train/wave2feat");
    std::remove(extractor.c_str());
    if (removing) {
      WriteExtractorRemovingItsInput(extractor);
    } else {
      EXPECT_EQ(symlink(BinPath("wave2feat").c_str(), extractor.c_str()), 0);
    }
    const RunResult r = Verify({"../test", "0.01"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FileExists(Path("test/alice/a1.wav")), !removing);
    return std::make_pair(r.out, Table("Trials.tsv"));
  };
  const auto plain = trials_of_run(false);
  EXPECT_NE(plain.first.find("Pitch: 1 of 2 models have none"), std::string::npos) << plain.first;
  // The term is there: alice's score is far below bob's on the same frames.
  std::istringstream rows(plain.second);
  std::string row;
  std::vector<double> alice, bob;
  while (std::getline(rows, row)) {
    const double score = std::strtod(row.substr(row.rfind('\t', row.rfind('\t') - 1) + 1).c_str(), nullptr);
    if (row.rfind("alice\t", 0) == 0) alice.push_back(score);
    if (row.rfind("bob\t", 0) == 0) bob.push_back(score);
  }
  ASSERT_EQ(alice.size(), 2u);
  ASSERT_EQ(bob.size(), 2u);
  for (size_t i = 0; i < 2; i++) EXPECT_LT(alice[i], bob[i] - 5.0) << plain.second;
  EXPECT_EQ(trials_of_run(true), plain);
}

// An enrolled speaker named unknown: the bare word is a rejection, counted
// as one; the model's own name in the decision column is "\\unknown".
TEST_F(VerifyTest, AModelNamedUnknownIsNotARejection) {
  SmallWork({"alice", "unknown"});
  MakeDirs({"test/unknown"});
  WriteFile(Path("test/unknown/u1.wav"), hostile::VoiceWav(2, 0, 0.5, kRate));
  WriteFile(Path("trials.txt"), "unknown unknown/u1.wav\nalice alice/a1.wav\n");
  const struct {
    const char* threshold;
    std::string open_set;
    std::string line;
  } cases[] = {
      {"1e300", "alice\ta1.wav\tunknown\t", "0.00% of 2 utterances (0 of 2 enrolled named right, 0 of 0"},
      {"-1e300", "alice\ta1.wav\talice\t", "100.00% of 2 utterances (2 of 2 enrolled named right, 0 of 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    const RunResult r = Verify({"../test", "0.01", "--trials", Path("trials.txt"), "--threshold", c.threshold});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Open-set identification: " + c.line + " unknown rejected)\n"), std::string::npos) << r.out;
    const std::string open_set = Table("OpenSet.tsv");
    EXPECT_NE(open_set.find("\n" + c.open_set), std::string::npos) << open_set;
    EXPECT_NE(open_set.find(c.threshold[0] == '-' ? "\nunknown\tu1.wav\t\\unknown\t" : "\nunknown\tu1.wav\tunknown\t"),
              std::string::npos)
        << open_set;
  }
}

// Names with tabs, line ends and backslashes are table fields: every row of
// Trials.tsv has its six fields, and --det reads the table back.
TEST_F(VerifyTest, NamesWithControlCharactersStayOneFieldAndReadBack) {
  SmallWork({"alice", "bo\tb", "back\\slash"});
  MakeDirs({"test/da\tve"});
  WriteFile(Path("test/da\tve/x\n1.wav"), hostile::VoiceWav(2, 0, 0.5, kRate));
  WriteFile(Path("test/alice/a\r2.wav"), hostile::VoiceWav(0, 1, 0.5, kRate));
  const RunResult r = Verify({"../test", "0.01"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string trials = Table("Trials.tsv");
  std::istringstream rows(trials);
  std::vector<std::string> names;
  for (std::string row; std::getline(rows, row);) {
    size_t tabs = 0;
    for (char ch : row) tabs += ch == '\t';
    EXPECT_EQ(tabs, 5u) << row;
    names.push_back(row.substr(0, row.find("\t", row.find("\t", row.find('\t') + 1) + 1)));
  }
  EXPECT_EQ(names.size(), 1u + 4 * 3);
  for (const char* row : {"alice\talice\ta\\r2.wav", "bo\\tb\tda\\tve\tx\\n1.wav", "back\\\\slash\tcarol\tc1.wav"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), row), names.end()) << row;
  }
  EXPECT_NE(Table("OpenSet.tsv").find("\nda\\tve\tx\\n1.wav\t"), std::string::npos) << Table("OpenSet.tsv");
  const RunResult det = Run(Work(), "RERIvoz-verify", {"--det", "Trials.tsv", "Det.tsv"});
  EXPECT_EQ(det.status, 0) << det.out;
  EXPECT_EQ(det.out.substr(0, det.out.find('\n')),
            r.out.substr(r.out.find("EER"), r.out.find('\n', r.out.find("EER")) - r.out.find("EER")));
}

// A model file without end or of absurd size is refused with a line naming
// it, before it is read.
TEST_F(VerifyTest, ModelFilesBeyondTheSizeOfAModelAreRefused) {
  SmallWork();
  MakeDirs({"GMM_Train/UBM/Cohort"});
  const std::string ubm = Path("GMM_Train/UBM/UBM_GMM.txt"), bob = Path("GMM_Train/Proc_Train/bob/bob_GMM.txt"),
                    cohort = Path("GMM_Train/UBM/Cohort/v_GMM.txt");
  const std::string model = ReadFile(ubm);
  const struct {
    std::string path;
    const char* kind;  // "zero": a link to /dev/zero, "fifo", "huge": a sparse file of 2^30 + 1 bytes
    std::string line;
  } cases[] = {
      {ubm, "zero", "Model file UBM/UBM_GMM.txt is not a regular file"},
      {bob, "fifo", "Model file Proc_Train//bob//bob_GMM.txt is not a regular file"},
      {cohort, "zero", "Model file UBM/Cohort//v_GMM.txt is not a regular file"},
      {bob, "huge",
       "Model file Proc_Train//bob//bob_GMM.txt is 1073741825 bytes, more than a model file holds "
       "(1073741824 at most)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(std::remove(c.path.c_str()) == 0 || c.path == cohort);
    const std::string kind = c.kind;
    if (kind == "zero") {
      ASSERT_EQ(symlink("/dev/zero", c.path.c_str()), 0);
    } else if (kind == "fifo") {
      ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0);
    }
    if (kind == "huge") {
      WriteFile(c.path, model);
      ASSERT_EQ(truncate(c.path.c_str(), (off_t{1} << 30) + 1), 0);
    }
    const RunResult r = Verify({"../test", "0.01"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_FALSE(FileExists(Path("GMM_Train/Proc_Verify")));
    ASSERT_EQ(std::remove(c.path.c_str()), 0);
    if (c.path != cohort) WriteFile(c.path, model);
  }
  EXPECT_EQ(Verify({"../test", "0.01"}).status, 0);
  // The same for the tables beside the models (read with a cohort only).
  WriteFile(cohort, model);
  MakeDirs({"GMM_Train/UBM/Held_Out", "GMM_Train/UBM/Pitch"});
  for (const auto& [table, line] :
       {std::make_pair("GMM_Train/UBM/Held_Out/alice.tsv",
                       "Held-out scores UBM/Held_Out//alice.tsv cannot be read as a held-out table\n"),
        std::make_pair("GMM_Train/UBM/Pitch/bob.tsv", "Pitch UBM/Pitch//bob.tsv cannot be read as a pitch table\n")}) {
    ASSERT_EQ(symlink("/dev/zero", Path(table).c_str()), 0);
    const RunResult r = Verify({"../test", "0.01"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, line);
    ASSERT_EQ(std::remove(Path(table).c_str()), 0);
  }
}

// A test utterance that cannot be read ends the run with a line naming the
// speaker and the file, then the reader's own message.
TEST_F(VerifyTest, ABrokenTestUtteranceIsNamedBeforeTheReadersMessage) {
  SmallWork();
  const std::vector<int> samples(800, 1000);
  const struct {
    const char* kind;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"truncated", WavHeader(1, kRate, 16, 16000) + Pcm16(samples), "cant read wbuff"},
      {"empty", "", "cant read wav"},
      {"24-bit", CanonicalWav(1, kRate, 24, std::string(2400, '\1')), "bad wav nBitsPerSample"},
      {"float", FmtBlock(1, kRate, 32, 3) + Chunk("data", 3200, std::string(3200, '\0')), "bad wav wFormatTag"},
      {"stereo", PcmWav(2, kRate, 16, samples), "Only support 1 channel wave right now."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    WriteFile(Path("test/carol/c1.wav"), c.bytes);
    const RunResult r = Verify({"../test", "0.01"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string("Speaker carol, file ../test//carol//c1.wav:\n") + c.message + "\n");
    EXPECT_FALSE(FileExists(Path("GMM_Train/Trials.tsv")));
  }
}

// A stopped run stops its extractors at once, leaves no folder of its own
// in Proc_Verify and no table, says so and ends by the signal; a rerun
// then runs whole.
TEST_F(VerifyTest, AStoppedRunStopsItsExtractorsAndLeavesNothingHalfMade) {
  SmallWork();
  // An extractor that says it runs (its process id) on one FIFO, then waits
  // on another that nobody opens.
  const std::string extractor = Path("GMM_Train/wave2feat");
  ASSERT_EQ(std::remove(extractor.c_str()), 0);
  WriteFile(extractor,
            "#!/bin/sh\nif [ -n \"$KIT_HOLD_READY\" ]; then\n"
            "  exec 3>\"$KIT_HOLD_READY\"; echo $$ >&3; exec 4<\"$KIT_HOLD_GO\"\nfi\nexec '" +
                BinPath("wave2feat") + "' \"$@\"\n");
  ASSERT_EQ(chmod(extractor.c_str(), 0755), 0);
  const std::string ready = Path("ready"), go = Path("go");
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct {
    int signal_number;
    const char* jobs;
    size_t held;  // extractors held at once
  } cases[] = {{SIGINT, "1", 1}, {SIGTERM, "2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    RemoveTree(Path("GMM_Train/Proc_Verify"));  // what a failed case left would refuse this one
    const std::string console = Path("console.txt");
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      setenv("KIT_HOLD_READY", ready.c_str(), 1);
      setenv("KIT_HOLD_GO", go.c_str(), 1);
      ExecFromChild(ProgramArgs("RERIvoz-verify", {"../test", "0.01", "-j", c.jobs}), Work());
    }
    const int from = open(ready.c_str(), O_RDONLY);  // waits for the first extractor
    ASSERT_GE(from, 0);
    std::string said;
    char buf[64];
    ssize_t got;
    while (std::count(said.begin(), said.end(), '\n') < static_cast<long>(c.held) &&
           (got = read(from, buf, sizeof buf)) > 0) {
      said.append(buf, static_cast<size_t>(got));
    }
    std::vector<pid_t> extractors;
    std::istringstream pids(said);
    for (long pid; pids >> pid;) extractors.push_back(static_cast<pid_t>(pid));
    ASSERT_EQ(extractors.size(), c.held) << said;
    ASSERT_EQ(kill(run, c.signal_number), 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(run, &wstatus, 0), run);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == c.signal_number) << wstatus;
    // Every process of the run ends soon (this test is their subreaper);
    // one still there after ten seconds is an extractor left running.
    std::set<pid_t> ended;
    for (int waited = 0; waited < 1000; waited++) {
      const pid_t pid = waitpid(-1, nullptr, WNOHANG);
      if (pid < 0) break;
      if (pid > 0) {
        ended.insert(pid);
      } else {
        usleep(10000);
      }
    }
    for (const pid_t pid : extractors) {
      // Reaped here, or by its worker before the worker ended: gone either way.
      const bool gone = ended.count(pid) == 1 || (kill(pid, 0) != 0 && errno == ESRCH);
      EXPECT_TRUE(gone) << "extractor " << pid << " still running";
      if (!gone) kill(pid, SIGKILL);
    }
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    close(from);
    EXPECT_EQ(ReadFile(console), std::string("Stopped by signal ") + std::to_string(c.signal_number) + " (" +
                                     strsignal(c.signal_number) +
                                     "): no tables written, and no folder of this run left in Proc_Verify\n");
    EXPECT_EQ((std::set<std::string>{".speakerkit.lock", "Proc_Train", "UBM", "wave2feat"}), Listing(Work()));
  }
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  const RunResult again = Run(Work(), "RERIvoz-verify", {"../test", "0.01"});
  EXPECT_EQ(again.status, 0) << again.out;
}

}  // namespace
