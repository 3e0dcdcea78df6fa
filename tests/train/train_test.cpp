// RERIvoz-train end to end: a small synthetic corpus is trained, then
// identified by RERIvoz with the models it wrote; and the trainer's refusals
// with their exit statuses.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/hash.h"
#include "tests/common/run_capture.h"
#include "tests/common/tree.h"
#include "tests/common/wav_bytes.h"

namespace {

constexpr int kRate = 8000;

// Three easily told apart "voices": a low hum (harmonics 1-8 of 110 Hz), a
// high buzz (harmonics 3-10 of 290 Hz), both with a slow vibrato of 4% and a
// little noise, and a hiss (differenced white noise). The variant number
// moves the vibrato phase and the noise, so no two utterances are the same
// while training still covers the range a test utterance uses. Every
// utterance has about 0.2 s of silence at both ends, which the marking drops;
// the sound starts off the 80-sample hop grid, so which frame at the onset is
// kept depends on the window length.
enum class Voice { kLowHum, kHighBuzz, kHiss, kSilent };

std::vector<int> Utterance(Voice voice, int variant, double seconds) {
  const int silence = kRate / 5 + 40;
  const int n = static_cast<int>(seconds * kRate);
  std::vector<int> s(static_cast<size_t>(silence + n + kRate / 5), 0);
  uint32_t lcg = 12345u + static_cast<uint32_t>(variant) * 7919u;
  double previous_noise = 0.0;
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    lcg = lcg * 1664525u + 1013904223u;
    const double noise = static_cast<double>(lcg >> 8) / (1u << 24) - 0.5;
    double x = 0.0;
    switch (voice) {
      case Voice::kLowHum:
        phase += 2 * M_PI * 110.0 * (1.0 + 0.04 * std::sin(2 * M_PI * 3.0 * t + variant)) / kRate;
        for (int h = 1; h <= 8; ++h) x += std::sin(h * phase) / h;
        x = x * 6000.0 + noise * 600.0;
        break;
      case Voice::kHighBuzz:
        phase += 2 * M_PI * 290.0 * (1.0 + 0.04 * std::sin(2 * M_PI * 4.0 * t + variant)) / kRate;
        for (int h = 3; h <= 10; ++h) x += std::sin(h * phase + h);
        x = x * 2500.0 + noise * 600.0;
        break;
      case Voice::kHiss:
        x = (noise - previous_noise) * 12000.0;  // first difference: energy high up
        break;
      case Voice::kSilent:
        break;
    }
    previous_noise = noise;
    s[static_cast<size_t>(silence + i)] = static_cast<int16_t>(std::lround(x));
  }
  return s;
}

class TrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    work_ = root_ + "/GMM_Train";
    ASSERT_EQ(0, mkdir(work_.c_str(), 0777));
    ASSERT_EQ(0, symlink(BinPath("wave2feat").c_str(), (work_ + "/wave2feat").c_str()));
  }
  void TearDown() override { RemoveTree(root_); }

  // root/<set>/<speaker>/<file> holding the given utterance.
  void AddUtterance(const std::string& set, const std::string& speaker, const std::string& file,
                    const std::vector<int>& samples) {
    mkdir((root_ + "/" + set).c_str(), 0777);
    mkdir((root_ + "/" + set + "/" + speaker).c_str(), 0777);
    WriteWav(root_ + "/" + set + "/" + speaker + "/" + file, 1, kRate, 16, samples);
  }
  void AddSpeaker(const std::string& set, const std::string& speaker, Voice voice, int first_variant, int count,
                  double seconds) {
    for (int k = 0; k < count; ++k) {
      AddUtterance(set, speaker, "u" + std::to_string(k) + ".wav", Utterance(voice, first_variant + k, seconds));
    }
  }
  RunResult Train(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinPath("RERIvoz-train")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, work_);
  }
  std::string Model(const std::string& speaker) const {
    return work_ + "/Proc_Train/" + speaker + "/" + speaker + "_GMM.txt";
  }

  std::string root_, work_;
};

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (c == '\n');
  return n;
}

TEST_F(TrainTest, TrainedModelsIdentifyHeldOutUtterances) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 3, 0.8);
  AddSpeaker("train", "buzz", Voice::kHighBuzz, 0, 3, 0.8);
  AddSpeaker("train", "hiss", Voice::kHiss, 0, 3, 0.8);
  AddSpeaker("test", "hum", Voice::kLowHum, 5, 1, 0.6);
  AddSpeaker("test", "buzz", Voice::kHighBuzz, 5, 1, 0.6);
  AddSpeaker("test", "hiss", Voice::kHiss, 5, 1, 0.6);

  RunResult t = Train({"../train", "0.01", "4", "--copies", "0"});
  ASSERT_EQ(0, t.status) << t.out;
  EXPECT_NE(std::string::npos, t.out.find("Trained 3 speakers")) << t.out;
  EXPECT_EQ(std::string::npos, t.out.find("MyDoEm, Iteration")) << t.out;

  for (const char* speaker : {"hum", "buzz", "hiss"}) {
    SCOPED_TRACE(speaker);
    const std::string model = ReadFile(Model(speaker));
    ASSERT_EQ(0u, model.rfind("26  4\n", 0)) << model.substr(0, 40);
    EXPECT_EQ(2u + 4u + 4u * 26u, CountLines(model));
    // The progress line counts the gathered frames: the sounding part of
    // three utterances (80 frames each, give or take the edges), the
    // silence dropped.
    const std::string features = ReadFile(work_ + "/Proc_Train/" + speaker + "/" + speaker + "_train.txt");
    const size_t frames = CountLines(features);
    EXPECT_GT(frames, 3u * 70u);
    EXPECT_LT(frames, 3u * 90u);
    EXPECT_NE(std::string::npos,
              t.out.find("Speaker " + std::string(speaker) + ": " + std::to_string(frames) + " frames"))
        << t.out;
  }

  RunResult id = RunProgram({BinPath("RERIvoz"), "../test", "0.01"}, work_);
  ASSERT_EQ(0, id.status) << id.out;
  EXPECT_NE(std::string::npos, id.out.find("Accuracy for GMM with 3 speakers is 100%")) << id.out;
}

// The training frames of an utterance are exactly the frames the test side
// keeps for it: same marking, extractor settings and text format.
TEST_F(TrainTest, TrainingFeaturesMatchTestFeatures) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  AddSpeaker("test", "hum", Voice::kLowHum, 0, 2, 0.5);
  ASSERT_EQ(0, Train({"../train", "0.02", "2", "--copies", "0"}).status);
  ASSERT_EQ(0, RunProgram({BinPath("RERIvoz"), "../test", "0.02"}, work_).status);
  const std::string trained = ReadFile(work_ + "/Proc_Train/hum/hum_train.txt");
  EXPECT_FALSE(trained.empty());
  EXPECT_EQ(ReadFile(work_ + "/Proc_Test/hum/hum_test.txt"), trained);
}

// An existing speaker folder is left alone (its model stays), a speaker with
// fewer kept frames than states gets no model and no folder, the others are
// still trained, and the run ends with 255.
TEST_F(TrainTest, FailedSpeakersAreReportedAndTheOthersTrained) {
  AddSpeaker("train", "buzz", Voice::kHighBuzz, 0, 2, 0.5);
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  AddSpeaker("train", "quiet", Voice::kSilent, 0, 2, 0.5);
  AddSpeaker("train", "short", Voice::kHiss, 0, 1, 0.01);  // about 3 frames with sound
  ASSERT_EQ(0, mkdir((work_ + "/Proc_Train").c_str(), 0777));
  ASSERT_EQ(0, mkdir((work_ + "/Proc_Train/hum").c_str(), 0777));
  WriteFile(Model("hum"), "earlier model\n");

  RunResult r = Train({"../train", "0.01", "4"});
  EXPECT_EQ(255, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Creating directory hum failed! Speaker with same name already exists!\n"))
      << r.out;
  EXPECT_EQ("earlier model\n", ReadFile(Model("hum")));
  for (const char* speaker : {"quiet", "short"}) {
    SCOPED_TRACE(speaker);
    EXPECT_NE(std::string::npos, r.out.find(std::string("Speaker ") + speaker + ": only ")) << r.out;
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train/" + speaker));
  }
  EXPECT_NE(std::string::npos, r.out.find("Speaker quiet: only 0 usable frames for 4 states")) << r.out;
  EXPECT_TRUE(FileExists(Model("buzz")));
  EXPECT_NE(std::string::npos, r.out.find("Trained 1 speakers")) << r.out;
}

// Bytes in whole 4 KiB pages and entries of a folder, without the files
// whose names end in one of the tails given.
struct FolderUse {
  long pages = 0;
  int entries = 0;
};

FolderUse UseWithout(const std::string& folder, const std::vector<std::string>& tails) {
  FolderUse use;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return use;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    bool left_out = name == "." || name == "..";
    for (const std::string& t : tails) {
      left_out = left_out || (name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0);
    }
    struct stat st;
    if (left_out || stat((folder + "/" + name).c_str(), &st) != 0) continue;
    use.pages += (st.st_size + 4095) / 4096;
    ++use.entries;
  }
  closedir(dir);
  return use;
}

// A feature or model file that cannot be created, or that is cut short by a
// full disk, is reported with its path, the speaker's folder goes (so a
// later run can train it), and the speaker counts as failed. The working
// folder is a tmpfs sized from a first run on the ordinary disk: every file
// before the one in question fits, that one does not. Mounting needs root.
TEST_F(TrainTest, FileThatDoesNotReachTheDiskFailsTheSpeaker) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  ASSERT_EQ(0, Train({"../train", "0.01", "4", "--copies", "0"}).status);
  const std::string trained = work_ + "/Proc_Train/hum";
  const FolderUse marks = UseWithout(trained, {"_train.txt", "_GMM.txt"});
  const FolderUse all_but_model = UseWithout(trained, {"_GMM.txt"});
  ASSERT_GT(marks.entries, 0);
  RemoveTree(work_ + "/Proc_Train");
  ASSERT_EQ(0, unlink((work_ + "/wave2feat").c_str()));

  // Inodes beside the speaker's files: the root, wave2feat, the run's lock
  // file, Proc_Train, Proc_Train.part and the speaker's folder.
  const int folders = 6;
  const struct {
    const char* what;
    std::string options;
    std::string path;
  } cases[] = {
      {"no file left for the model", "size=1m,nr_inodes=" + std::to_string(all_but_model.entries + folders),
       "cannot write Proc_Train.part//hum//hum_GMM.txt"},
      {"model cut short", "size=" + std::to_string((all_but_model.pages + 1) * 4) + "k",
       "cannot write Proc_Train.part//hum//hum_GMM.txt"},
      {"no file left for the features", "size=1m,nr_inodes=" + std::to_string(marks.entries + folders),
       "Open file Proc_Train.part//hum//hum_train.txt failed!"},
      {"features cut short", "size=" + std::to_string((marks.pages + 1) * 4) + "k",
       "Open file Proc_Train.part//hum//hum_train.txt failed!"},
      {"no file left for the first marks", "size=1m,nr_inodes=" + std::to_string(folders),
       "Open file Proc_Train.part//hum//u"},  // u0 or u1, in listing order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (geteuid() != 0 || mount("tmpfs", work_.c_str(), "tmpfs", 0, (c.options + ",mode=0777").c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    ASSERT_EQ(0, symlink(BinPath("wave2feat").c_str(), (work_ + "/wave2feat").c_str()));
    const RunResult r = Train({"../train", "0.01", "4", "--copies", "0"});
    EXPECT_EQ(255, r.status) << r.out;
    // The failure line names the file (it starts with c.path), then the summary.
    const size_t end = r.out.find('\n');
    ASSERT_NE(std::string::npos, end) << r.out;
    EXPECT_EQ(0u, r.out.rfind(c.path, 0)) << r.out;
    EXPECT_EQ("Trained 0 speakers with 4 states into Proc_Train; 1 without a model: hum\n", r.out.substr(end + 1));
    EXPECT_EQ((std::set<std::string>{"Proc_Train", "wave2feat"}), TreeBelow(work_));
    umount(work_.c_str());
  }
}

TEST_F(TrainTest, HelpShowsTheUsage) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const RunResult r = Train({flag});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.rfind("Usage: RERIvoz-train [-j N] train-folder silence-ratio [states] [options]\n", 0))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Example: ")) << r.out;
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train"));
  }
}

// Entries of folder whose names contain "aug" (the copies and their files).
std::vector<std::string> CopyFiles(const std::string& folder) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      if (std::string(e->d_name).find("aug") != std::string::npos) found.push_back(e->d_name);
    }
    closedir(dir);
  }
  return found;
}

// Multi-condition training: the same corpus, options and seed give the same
// model bytes, another seed other bytes; the copies are gone after training
// unless kept, and kept ones are marked and extracted like the originals;
// --copies 0 gives the model bytes of the trainer without augmentation
// (pinned: those of the trainer before augmentation existed).
TEST_F(TrainTest, AugmentedTrainingIsReproducibleAndCleansUp) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  AddSpeaker("train", "buzz", Voice::kHighBuzz, 0, 2, 0.5);
  AddSpeaker("train", "hiss", Voice::kHiss, 0, 2, 0.5);
  const auto train_in = [this](const std::string& folder, const std::vector<std::string>& options) {
    const std::string work = root_ + "/" + folder + "/GMM_Train";
    mkdir((root_ + "/" + folder).c_str(), 0777);
    mkdir(work.c_str(), 0777);
    symlink(BinPath("wave2feat").c_str(), (work + "/wave2feat").c_str());
    std::vector<std::string> argv = {BinPath("RERIvoz-train"), "../../train", "0.01", "4"};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult r = RunProgram(argv, work);
    EXPECT_EQ(0, r.status) << r.out;
    return work + "/Proc_Train";
  };
  const std::string a = train_in("a", {});
  const std::string b = train_in("b", {"--seed", "1", "--copies", "3"});
  const std::string c = train_in("c", {"--seed", "2"});
  const std::string kept = train_in("kept", {"--keep-copies"});
  const std::string off = train_in("off", {"--copies", "0"});
  for (const char* speaker : {"hum", "buzz", "hiss"}) {
    SCOPED_TRACE(speaker);
    const std::string model = std::string("/") + speaker + "/" + speaker + "_GMM.txt";
    EXPECT_FALSE(ReadFile(a + model).empty());
    EXPECT_EQ(ReadFile(a + model), ReadFile(b + model));
    EXPECT_EQ(ReadFile(a + model), ReadFile(kept + model));
    EXPECT_NE(ReadFile(a + model), ReadFile(c + model));
    EXPECT_NE(ReadFile(a + model), ReadFile(off + model));
    EXPECT_EQ(std::vector<std::string>{}, CopyFiles(a + "/" + speaker));
    EXPECT_EQ(std::vector<std::string>{}, CopyFiles(off + "/" + speaker));
    // Two utterances, three copies each, every copy with its marks and features.
    EXPECT_EQ(18u, CopyFiles(kept + "/" + speaker).size());
    EXPECT_TRUE(FileExists(kept + "/" + speaker + "/u0.aug3.mrk"));
    EXPECT_TRUE(FileExists(kept + "/" + speaker + "/u1.aug1.mfc"));
  }
  // RERIvoz-augment makes the very copies the trainer trained on.
  const RunResult tool = RunProgram({BinPath("RERIvoz-augment"), "copies", root_ + "/train", root_ + "/copies"});
  ASSERT_EQ(0, tool.status) << tool.out;
  for (const char* copy : {"hum/u0.aug1.wav", "buzz/u1.aug3.wav", "hiss/u0.aug2.wav"}) {
    SCOPED_TRACE(copy);
    const std::string made = ReadFile(root_ + "/copies/" + copy);
    EXPECT_GT(made.size(), 44u);
    EXPECT_EQ(made, ReadFile(kept + "/" + copy));
  }
  EXPECT_EQ(13774184132067393480ull, Fnv(ReadFile(off + "/hum/hum_GMM.txt") + ReadFile(off + "/buzz/buzz_GMM.txt") +
                                         ReadFile(off + "/hiss/hiss_GMM.txt")));
}

TEST_F(TrainTest, WrongCommandLinesShowTheUsage) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 1, 0.3);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"../train"},
      {"../train", "0.01", "4", "extra"},
      {"../train", "quiet"},
      {"../train", "-0.1"},
      {"../train", "1"},
      {"../train", "0.01", "0"},
      {"../train", "0.01", "4x"},
      {"../train", "0.01", "100000"},
      {"../train", "0.01", "--copies"},
      {"../train", "0.01", "--copies", "-1"},
      {"../train", "0.01", "--seed", "x"},
      {"../train", "0.01", "--snr", "20:5"},
      {"../train", "0.01", "--colours", "green"},
      {"../train", "0.01", "--reverb", "2"},
      {"../train", "0.01", "--no-such-option"},
  };
  for (const auto& args : cases) {
    RunResult r = Train(args);
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args.back());
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Usage: RERIvoz-train [-j N] train-folder silence-ratio")) << r.out;
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train"));
  }
}

// Whole numbers are digits only; the message names the value and the
// usage follows, status 2 as for any other bad value.
TEST_F(TrainTest, WholeNumbersAreDigitsOnly) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 1, 0.3);
  const std::vector<std::vector<std::string>> cases = {
      {"../train", "0.01", "1e2"},
      {"../train", "0.01", "0x3"},
      {"../train", "0.01", " 3"},
      {"../train", "0.01", "+3"},
      {"-j", "1e2", "../train", "0.01"},
      {"-j", " 3", "../train", "0.01"},
      {"-j0x3", "../train", "0.01"},
      {"../train", "0.01", "--copies", "1e2"},
      {"../train", "0.01", "--copies", "0x3"},
      {"../train", "0.01", "--copies", " 3"},
  };
  for (const auto& args : cases) {
    const std::string value = args[0] == "-j0x3" ? "0x3" : args[0] == "-j" ? args[1] : args.back();
    SCOPED_TRACE(value);
    const RunResult r = Train(args);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.out.find("'" + value + "'")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Usage: RERIvoz-train")) << r.out;
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train"));
  }
}

// Decimal values are plain finite decimals, as RERIvoz-verify reads them:
// no blanks, no hexadecimal.
TEST_F(TrainTest, DecimalsArePlain) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 1, 0.3);
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"../train", " 0.01"}, "Bad silence ratio ' 0.01': a number from 0 up to (not including) 1"},
      {{"../train", "0x0.01"}, "Bad silence ratio '0x0.01': a number from 0 up to (not including) 1"},
      {{"../train", "0.01", "--ubm-model", "m", "--relevance", "0x10"}, "Bad relevance factor '0x10': a number >= 0"},
      {{"../train", "0.01", "--ubm-model", "m", "--relevance", " 5"}, "Bad relevance factor ' 5': a number >= 0"},
      {{"../train", "0.01", "--noise", "0x0.8"}, "Bad value '0x0.8' for --noise: a share from 0 to 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const RunResult r = Train(c.args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << r.out;
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train"));
  }
}

TEST_F(TrainTest, MissingCorpusOrExtractorEndsWith255) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 1, 0.3);
  RunResult r = Train({"../no-such-folder", "0.01"});
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.out.find("../no-such-folder")) << r.out;

  // No ./wave2feat, and a trainer with no wave2feat beside it.
  ASSERT_EQ(0, unlink((work_ + "/wave2feat").c_str()));
  const std::string alone = CopyProgramInto("RERIvoz-train", root_ + "/alone");
  ASSERT_FALSE(alone.empty());
  r = RunProgram({alone, "../train", "0.01"}, work_);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Feature extractor ./wave2feat not found in the working folder nor beside this program in " + root_ +
                "/alone (copy or link wave2feat here)\n",
            r.out);
  EXPECT_FALSE(FileExists(work_ + "/Proc_Train"));
}

// A speaker folder of FLAC and MP3 files only: the trainer names the cause
// before the speaker's designed failure line; the other speakers train.
TEST_F(TrainTest, SpeakerWithAudioButNoWaveIsToldToConvert) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  mkdir((root_ + "/train/flacky").c_str(), 0777);
  for (const char* f : {"u0.flac", "u1.flac", "u2.mp3"}) WriteFile(root_ + "/train/flacky/" + f, "fLaC");
  const RunResult r = Train({"../train", "0.01", "4", "--copies", "0"});
  EXPECT_EQ(255, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Speaker flacky has 3 audio files but none in WAVE form (.wav): convert them with "
                       "scripts/prepare_corpus\nSpeaker flacky: only 0 usable frames for 4 states, no model\n"))
      << r.out;
  EXPECT_TRUE(FileExists(Model("hum")));

  // A background voice of FLAC files: the same line, before the one that
  // leaves the voice out.
  RemoveTree(work_ + "/Proc_Train");
  AddSpeaker("bg", "a", Voice::kLowHum, 0, 2, 0.5);
  AddSpeaker("bg", "b", Voice::kHighBuzz, 0, 2, 0.5);
  mkdir((root_ + "/bg/flac").c_str(), 0777);
  WriteFile(root_ + "/bg/flac/u0.flac", "fLaC");
  const RunResult ubm = Train({"../train", "0.01", "4", "--ubm", "../bg", "--copies", "0"});
  EXPECT_NE(std::string::npos,
            ubm.out.find("Speaker flac has 1 audio file but none in WAVE form (.wav): convert them with "
                         "scripts/prepare_corpus\nBackground voice flac: no utterances, left out of the background "
                         "model and the cohort\n"))
      << ubm.out;
}

// A working folder without ./wave2feat: the trainer starts the wave2feat
// beside its own executable, and the model is the one trained with the
// extractor linked in. A ./wave2feat, when there is one, is started first.
TEST_F(TrainTest, ExtractorBesideTheTrainerServesAWorkingFolderWithoutOne) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  ASSERT_EQ(0, Train({"../train", "0.01", "4", "--copies", "0"}).status);
  const std::string linked = ReadFile(Model("hum"));
  ASSERT_FALSE(linked.empty());
  RemoveTree(work_ + "/Proc_Train");

  ASSERT_EQ(0, unlink((work_ + "/wave2feat").c_str()));
  RunResult r = Train({"../train", "0.01", "4", "--copies", "0"});
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ(linked, ReadFile(Model("hum")));
  RemoveTree(work_ + "/Proc_Train");

  WriteFile(work_ + "/wave2feat",
            "#!/bin/sh\necho ran >> '" + root_ + "/started'\nexec '" + BinPath("wave2feat") + "' \"$@\"\n");
  ASSERT_EQ(0, chmod((work_ + "/wave2feat").c_str(), 0755));
  r = Train({"../train", "0.01", "4", "--copies", "0"});
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ("ran\nran\n", ReadFile(root_ + "/started"));  // both utterances
  EXPECT_EQ(linked, ReadFile(Model("hum")));
}

// The console output with the wall time of each progress line ("..., 0.12 s")
// taken out: the one figure that differs from run to run.
std::string WithoutTimes(const std::string& out) {
  std::string result;
  size_t p = 0, q;
  while ((q = out.find('\n', p)) != std::string::npos) {
    std::string line = out.substr(p, q - p);
    const size_t comma = line.rfind(", ");
    if (line.rfind("Speaker ", 0) == 0 && line.size() > 2 && line.compare(line.size() - 2, 2, " s") == 0 &&
        comma != std::string::npos)
      line = line.substr(0, comma) + ", <time> s";
    result += line + "\n";
    p = q + 1;
  }
  return result + out.substr(p);
}

// Every file below folder with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& rel : TreeBelow(folder)) {
    struct stat st;
    if (stat((folder + "/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[rel] = ReadFile(folder + "/" + rel);
  }
  return files;
}

// Speakers trained side by side (-j N, by default OMP_NUM_THREADS or every
// processor) print their lines in speaker order and write the same files as
// one after the other: console output (wall times aside), exit status and
// every file below Proc_Train (features, marks, models) are the same bytes,
// failing speakers included.
TEST_F(TrainTest, SameOutputAndFilesOnAnyNumberOfJobs) {
  const Voice voices[] = {Voice::kLowHum, Voice::kHighBuzz, Voice::kHiss};
  for (int s = 0; s < 7; ++s) AddSpeaker("train", "s" + std::to_string(s), voices[s % 3], 3 * s, 2, 0.5);
  AddSpeaker("train", "quiet", Voice::kSilent, 0, 2, 0.5);
  AddSpeaker("train", "kept", Voice::kLowHum, 0, 1, 0.5);
  const std::vector<std::vector<std::string>> commands = {{"-j", "1", "../train", "0.01", "4"},
                                                          {"../train", "0.01", "4", "-j3"},
                                                          {"-j", "16", "../train", "0.01", "4"},
                                                          {"../train", "0.01", "4"}};
  std::string first_out;
  std::map<std::string, std::string> first_files;
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RemoveTree(work_ + "/Proc_Train");
    ASSERT_EQ(0, mkdir((work_ + "/Proc_Train").c_str(), 0777));
    ASSERT_EQ(0, mkdir((work_ + "/Proc_Train/kept").c_str(), 0777));
    const RunResult r = Train(args);
    EXPECT_EQ(255, r.status) << r.out;
    const std::string out = WithoutTimes(r.out);
    const std::map<std::string, std::string> files = Files(work_ + "/Proc_Train");
    if (first_out.empty()) {
      first_out = out;
      first_files = files;
      EXPECT_NE(std::string::npos, out.find("Trained 7 speakers")) << out;
      EXPECT_TRUE(files.count("s6/s6_GMM.txt"));
      continue;
    }
    EXPECT_EQ(first_out, out);
    EXPECT_TRUE(files == first_files);
  }
}

// A speaker that ends the run on a fatal path (here its feature files are
// never written) ends it the same way on several jobs: the lines of the
// speakers before it, its own lines, its exit status, and nothing after.
TEST_F(TrainTest, AFatalSpeakerEndsTheRunAsWithOneJob) {
  for (const char* name : {"a1", "a2", "bad", "c1", "c2", "c3"}) AddSpeaker("train", name, Voice::kLowHum, 0, 1, 0.4);
  ASSERT_EQ(0, unlink((work_ + "/wave2feat").c_str()));
  WriteFile(work_ + "/wave2feat",
            "#!/bin/sh\ncase \"$*\" in *//bad//*) exit 1 ;; esac\nexec '" + BinPath("wave2feat") + "' \"$@\"\n");
  ASSERT_EQ(0, chmod((work_ + "/wave2feat").c_str(), 0755));
  std::string first_out;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    RemoveTree(work_ + "/Proc_Train");
    const RunResult r = Train({"-j", jobs, "../train", "0.01", "2"});
    EXPECT_EQ(255, r.status) << r.out;
    const std::string out = WithoutTimes(r.out);
    EXPECT_NE(std::string::npos, out.find("Open file Proc_Train.part//bad//")) << out;
    EXPECT_EQ(std::string::npos, out.find("Trained ")) << out;
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train/bad"));
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train.part/bad"));
    if (first_out.empty()) {
      first_out = out;
    } else {
      EXPECT_EQ(first_out, out);
    }
  }
}

// A stopped run leaves every speaker whole or absent. The extractor is a
// script that, while KIT_HOLD_READY is set, says "held" on that FIFO and
// then waits on the FIFO KIT_HOLD_GO, which nobody opens: the test signals
// the trainer once every worker is held. The test process adopts the
// orphans (a child subreaper), so it sees every worker and extractor end.
TEST_F(TrainTest, AStoppedRunLeavesNoSpeakerHalfMade) {
  AddSpeaker("train", "a", Voice::kLowHum, 0, 2, 0.4);
  AddSpeaker("train", "b", Voice::kHighBuzz, 0, 2, 0.4);
  ASSERT_EQ(0, unlink((work_ + "/wave2feat").c_str()));
  WriteFile(work_ + "/wave2feat",
            "#!/bin/sh\nif [ -n \"$KIT_HOLD_READY\" ]; then\n"
            "  exec 3>\"$KIT_HOLD_READY\"; echo held >&3; exec 4<\"$KIT_HOLD_GO\"\nfi\nexec '" +
                BinPath("wave2feat") + "' \"$@\"\n");
  ASSERT_EQ(0, chmod((work_ + "/wave2feat").c_str(), 0755));
  const std::string ready = root_ + "/ready", go = root_ + "/go";
  ASSERT_EQ(0, mkfifo(ready.c_str(), 0600));
  ASSERT_EQ(0, mkfifo(go.c_str(), 0600));
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));

  const struct {
    int signal_number;
    const char* jobs;
    int held;  // workers held at once
  } cases[] = {{SIGINT, "1", 1}, {SIGTERM, "2", 2}, {SIGHUP, "2", 2}, {SIGKILL, "2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal_number));
    RemoveTree(work_ + "/Proc_Train");
    ASSERT_EQ(0, mkdir((work_ + "/Proc_Train").c_str(), 0777));
    ASSERT_EQ(0, mkdir((work_ + "/Proc_Train/done").c_str(), 0777));
    WriteFile(Model("done"), "earlier model\n");
    const std::string console = root_ + "/console.txt";
    const pid_t trainer = fork();
    ASSERT_GE(trainer, 0);
    if (trainer == 0) {
      const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      setenv("KIT_HOLD_READY", ready.c_str(), 1);
      setenv("KIT_HOLD_GO", go.c_str(), 1);
      ExecFromChild({BinPath("RERIvoz-train"), "-j", c.jobs, "../train", "0.01", "2", "--copies", "0"}, work_);
    }
    const int from = open(ready.c_str(), O_RDONLY);  // waits for the first extractor
    ASSERT_GE(from, 0);
    std::string said;
    char buf[64];
    ssize_t got;
    while (CountLines(said) < static_cast<size_t>(c.held) && (got = read(from, buf, sizeof buf)) > 0) {
      said.append(buf, static_cast<size_t>(got));
    }
    ASSERT_EQ(static_cast<size_t>(c.held), CountLines(said));
    ASSERT_EQ(0, kill(trainer, c.signal_number));
    int wstatus = 0;
    ASSERT_EQ(trainer, waitpid(trainer, &wstatus, 0));
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == c.signal_number) << wstatus;
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    close(from);
    // Only the speaker that was there; nothing of a or b anywhere.
    EXPECT_EQ((std::set<std::string>{"done", "done/done_GMM.txt"}), TreeBelow(work_ + "/Proc_Train"));
    EXPECT_EQ(std::set<std::string>{}, TreeBelow(work_ + "/Proc_Train.part"));
    if (c.signal_number != SIGKILL) {
      EXPECT_NE(std::string::npos, ReadFile(console).find("Stopped by signal ")) << ReadFile(console);
    }
    // A rerun trains both.
    const RunResult again = Train({"../train", "0.01", "2", "--copies", "0"});
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_TRUE(FileExists(Model("a")) && FileExists(Model("b")));
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train.part"));
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// What a run killed meanwhile left in Proc_Train.part is cleared, and the
// speaker trained as if it were not there.
TEST_F(TrainTest, LeftoversOfAKilledRunAreCleared) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  ASSERT_EQ(0, mkdir((work_ + "/Proc_Train.part").c_str(), 0777));
  ASSERT_EQ(0, mkdir((work_ + "/Proc_Train.part/hum").c_str(), 0777));
  WriteFile(work_ + "/Proc_Train.part/hum/u0.mrk", "half");
  WriteFile(work_ + "/Proc_Train.part/hum/hum_train.txt", "1 2 3");
  const RunResult r = Train({"../train", "0.01", "4", "--copies", "0"});
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(FileExists(Model("hum")));
  EXPECT_FALSE(FileExists(work_ + "/Proc_Train.part"));
}

// The background model and its cohort
// ------------------------------------

// A model file of one state and 26 dimensions: prior, then every mean and
// variance the same but for the variance of dimension 3 and the first mean,
// given as text.
std::string OneStateModel(const std::string& prior, const std::string& mean1, const std::string& variance3) {
  std::string s = "26  1\n" + prior + "  \n" + mean1 + "  ";
  for (int i = 1; i < 26; ++i) s += "0  ";
  s += "\n";
  for (int l = 0; l < 26; ++l) {
    for (int r = 0; r < 26; ++r) s += (r != l ? "0" : l == 2 ? variance3 : "1") + std::string("  ");
    s += "\n";
  }
  return s;
}

// Every model reader of the trainer and of RERIvoz-verify refuses a model
// whose values make every score NaN (a variance at or below 0, a prior
// below 0, a value that is not a finite number), naming the file, the state
// and the field; the trainer does it before it makes any folder, as it
// does for a background folder that is missing.
TEST_F(TrainTest, ModelsWithUnusableValuesAreRefusedByEveryReader) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  AddSpeaker("test", "hum", Voice::kLowHum, 5, 1, 0.5);
  const struct {
    const char* what;
    std::string model;
    std::string reason;  // after "Model file <path>"
  } cases[] = {
      {"zero variance", OneStateModel("1", "0", "0"), ": state 1 of 1: variance 3 is 0, a variance must be above 0"},
      {"negative variance", OneStateModel("1", "0", "-2"),
       ": state 1 of 1: variance 3 is -2, a variance must be above 0"},
      {"negative prior", OneStateModel("-1", "0", "1"), ": state 1 of 1: prior is -1, a prior must not be below 0"},
      {"nan mean", OneStateModel("1", "nan", "1"), " is malformed: word 4 ('nan') is not a number"},
      {"variance beyond a float", OneStateModel("1", "0", "1e39"),
       " is malformed: word 84 ('1e39') is out of the range of a float"},
      {"two dimensions", "2 1\n1\n0 0\n1 0 0 1\n", ""},
  };
  const std::string verify_work = root_ + "/verify";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(root_ + "/m.txt", c.model);
    const RunResult r = Train({"../train", "0.01", "--ubm-model", "../m.txt", "--copies", "0"});
    EXPECT_EQ(255, r.status);
    const std::string reason = c.reason.empty() ? "its dimension is 2, not 26" : "Model file ../m.txt" + c.reason;
    EXPECT_EQ("Cannot read background model ../m.txt: " + reason + "\n", r.out);
    EXPECT_EQ((std::set<std::string>{"wave2feat"}), TreeBelow(work_));

    // RERIvoz-verify on such a background model; and on such a speaker's
    // model beside a usable background model.
    RemoveTree(verify_work);
    for (const char* dir : {"", "/UBM", "/Proc_Train", "/Proc_Train/hum"}) mkdir((verify_work + dir).c_str(), 0777);
    WriteFile(verify_work + "/UBM/UBM_GMM.txt", c.model);
    WriteFile(verify_work + "/Proc_Train/hum/hum_GMM.txt", OneStateModel("1", "0", "1"));
    ASSERT_EQ(0, symlink(BinPath("wave2feat").c_str(), (verify_work + "/wave2feat").c_str()));
    const RunResult v = RunProgram({BinPath("RERIvoz-verify"), "../test", "0.01"}, verify_work);
    EXPECT_EQ(255, v.status);
    if (!c.reason.empty()) {
      EXPECT_EQ("Cannot read background model UBM/UBM_GMM.txt: Model file UBM/UBM_GMM.txt" + c.reason + "\n", v.out);
      WriteFile(verify_work + "/UBM/UBM_GMM.txt", OneStateModel("1", "0", "1"));
      WriteFile(verify_work + "/Proc_Train/hum/hum_GMM.txt", c.model);
      const RunResult m = RunProgram({BinPath("RERIvoz-verify"), "../test", "0.01"}, verify_work);
      EXPECT_EQ(255, m.status) << m.out;
      EXPECT_EQ(0u, m.out.rfind("Model Proc_Train//hum//hum_GMM.txt is not a MAP model", 0)) << m.out;
      EXPECT_FALSE(FileExists(verify_work + "/Trials.tsv"));
      WriteFile(verify_work + "/Proc_Train/hum/hum_GMM.txt", OneStateModel("1", "0", "1"));
      mkdir((verify_work + "/UBM/Cohort").c_str(), 0777);
      WriteFile(verify_work + "/UBM/Cohort/x_GMM.txt", c.model);
      const RunResult k = RunProgram({BinPath("RERIvoz-verify"), "../test", "0.01"}, verify_work);
      EXPECT_EQ(255, k.status) << k.out;
      EXPECT_EQ(
          "Cohort model UBM/Cohort//x_GMM.txt is not a MAP model of UBM/UBM_GMM.txt: Model file "
          "UBM/Cohort//x_GMM.txt" +
              c.reason + "\n",
          k.out);
      EXPECT_FALSE(FileExists(verify_work + "/Trials.tsv"));
    }
  }

  // A cohort model beside the background model is read and checked before
  // it is copied: nothing of it reaches this working folder.
  const std::string source = root_ + "/source";
  for (const char* dir : {"", "/UBM", "/UBM/Cohort"}) mkdir((source + dir).c_str(), 0777);
  WriteFile(source + "/UBM/UBM_GMM.txt", OneStateModel("1", "0", "1"));
  WriteFile(source + "/UBM/Cohort/a_GMM.txt", OneStateModel("1", "0.5", "1"));
  WriteFile(source + "/UBM/Cohort/b_GMM.txt", OneStateModel("1", "0", "0"));
  const RunResult cohort = Train({"../train", "0.01", "--ubm-model", "../source/UBM/UBM_GMM.txt", "--copies", "0"});
  EXPECT_EQ(255, cohort.status);
  EXPECT_NE(std::string::npos,
            cohort.out.find("Cohort model ../source/UBM/Cohort/b_GMM.txt is not a MAP model of "
                            "../source/UBM/UBM_GMM.txt: Model file ../source/UBM/Cohort/b_GMM.txt: state 1 of 1: "
                            "variance 3 is 0, a variance must be above 0\n"))
      << cohort.out;
  EXPECT_FALSE(FileExists(work_ + "/UBM"));
  EXPECT_FALSE(FileExists(work_ + "/UBM.part"));
  RemoveTree(work_ + "/Proc_Train");

  // A background folder that is not there is named as missing, before any
  // folder is made.
  const RunResult missing = Train({"../train", "0.01", "--ubm", "../nowhere", "--copies", "0"});
  EXPECT_EQ(255, missing.status);
  EXPECT_EQ("Cannot read background folder ../nowhere: No such file or directory\n", missing.out);
  EXPECT_EQ((std::set<std::string>{"wave2feat"}), TreeBelow(work_));
}

// A cohort in UBM without the background model beside it (a run killed
// between the renames that put them in place) is not taken as the cohort
// of another background model.
TEST_F(TrainTest, ACohortWithoutItsBackgroundModelIsNotTaken) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  for (const char* dir : {"/source", "/source/UBM", "/GMM_Train/UBM", "/GMM_Train/UBM/Cohort"}) {
    ASSERT_EQ(0, mkdir((root_ + dir).c_str(), 0777)) << dir;
  }
  WriteFile(root_ + "/source/UBM/UBM_GMM.txt", OneStateModel("1", "0", "1"));
  WriteFile(work_ + "/UBM/Cohort/left_GMM.txt", OneStateModel("1", "0.5", "1"));
  const RunResult r = Train({"../train", "0.01", "--ubm-model", "../source/UBM/UBM_GMM.txt", "--copies", "0"});
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Cohort folder UBM/Cohort exists already: remove the folder UBM first\n", r.out);
  EXPECT_FALSE(FileExists(work_ + "/UBM/UBM_GMM.txt"));
}

// A speaker whose saved model does not read back as a usable model is a
// failed speaker: here the extractor's output holds a value near the
// largest float in a kept frame, so the fitted variances overflow and the
// model file holds "inf" or "nan".
TEST_F(TrainTest, ASpeakerWhoseModelDoesNotReadBackFails) {
  AddSpeaker("train", "buzz", Voice::kHighBuzz, 0, 2, 0.5);
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 2, 0.5);
  ASSERT_EQ(0, unlink((work_ + "/wave2feat").c_str()));
  // Float 1000 of the features (frame 38, in the sound) is set to 0x7f7fffff.
  WriteFile(work_ + "/wave2feat", "#!/bin/sh\n'" + BinPath("wave2feat") +
                                      "' \"$@\" || exit $?\n"
                                      "while [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                                      "printf '\\377\\377\\177\\177' | dd of=\"$out\" bs=1 seek=4004 conv=notrunc "
                                      "status=none\n");
  ASSERT_EQ(0, chmod((work_ + "/wave2feat").c_str(), 0755));
  const RunResult r = Train({"../train", "0.01", "4", "--copies", "0"});
  EXPECT_EQ(255, r.status) << r.out;
  for (const char* speaker : {"buzz", "hum"}) {
    SCOPED_TRACE(speaker);
    const std::string line = std::string("Speaker ") + speaker +
                             ": its model does not read back as a usable model (Model file Proc_Train.part//" +
                             speaker + "//" + speaker + "_GMM.txt ";
    const size_t at = r.out.find(line);
    ASSERT_NE(std::string::npos, at) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("), no model\n", at)) << r.out;
    EXPECT_FALSE(FileExists(work_ + "/Proc_Train/" + speaker));
  }
  EXPECT_NE(std::string::npos, r.out.find("Trained 0 speakers with 4 states into Proc_Train; 2 without a model: "))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("average log-likelihood nan")) << r.out;
}

// The Cohort folder's files and their bytes.
std::map<std::string, std::string> CohortFiles(const std::string& work) { return Files(work + "/UBM/Cohort"); }

// Background voices without frames (no utterances, only a broken file,
// only silence) are left out of the background model and the cohort with a
// line each, and the count says how many voices were used: the model, the
// cohort and the speaker's model are those of a background without them.
// Files of several sample rates are named in a line, and the run goes on.
TEST_F(TrainTest, BackgroundVoicesWithoutFramesAreLeftOut) {
  AddSpeaker("train", "t", Voice::kLowHum, 10, 2, 0.5);
  for (const char* set : {"bg", "bg_used"}) {
    AddSpeaker(set, "a", Voice::kLowHum, 0, 2, 0.5);
    AddSpeaker(set, "b", Voice::kHighBuzz, 0, 2, 0.5);
    AddSpeaker(set, "c", Voice::kHiss, 0, 2, 0.5);
  }
  AddSpeaker("bg", "quiet", Voice::kSilent, 0, 2, 0.5);
  ASSERT_EQ(0, mkdir((root_ + "/bg/empty").c_str(), 0777));
  ASSERT_EQ(0, mkdir((root_ + "/bg/broken").c_str(), 0777));
  WriteFile(root_ + "/bg/broken/u0.wav", "RIFF....WAVE");
  const auto work_in = [&](const std::string& name) {
    const std::string work = root_ + "/" + name;
    mkdir(work.c_str(), 0777);
    symlink(BinPath("wave2feat").c_str(), (work + "/wave2feat").c_str());
    return work;
  };
  const std::string used = work_in("used");
  const RunResult base =
      RunProgram({BinPath("RERIvoz-train"), "../train", "0.01", "4", "--ubm", "../bg_used", "--copies", "0"}, used);
  ASSERT_EQ(0, base.status) << base.out;
  EXPECT_EQ(std::string::npos, base.out.find("sample rates")) << base.out;
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    RemoveTree(work_ + "/UBM");
    RemoveTree(work_ + "/Proc_Train");
    const RunResult r = Train({"-j", jobs, "../train", "0.01", "4", "--ubm", "../bg", "--copies", "0"});
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("Skipping ../bg//broken//u0.wav: cant read wav\n"
                         "Background voice broken: no usable utterances, left out of the background model and the "
                         "cohort\n"
                         "Background voice empty: no utterances, left out of the background model and the cohort\n"
                         "Background voice quiet: no speech frames (every frame marked as silence), left out of the "
                         "background model and the cohort\n"
                         "Background voices: 3 speakers, "))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Cohort: 3 models -> UBM/Cohort\n")) << r.out;
    EXPECT_EQ(ReadFile(used + "/UBM/UBM_GMM.txt"), ReadFile(work_ + "/UBM/UBM_GMM.txt"));
    EXPECT_EQ(CohortFiles(used), CohortFiles(work_));
    EXPECT_EQ(ReadFile(used + "/Proc_Train/t/t_GMM.txt"), ReadFile(Model("t")));
    EXPECT_FALSE(FileExists(work_ + "/UBM.part"));
  }

  AddUtterance("bg_used", "d", "u0.wav", Utterance(Voice::kHighBuzz, 7, 0.5));
  WriteWav(root_ + "/bg_used/d/u1.wav", 1, 2 * kRate, 16, Utterance(Voice::kHighBuzz, 8, 0.25));
  const std::string mixed = work_in("mixed");
  const RunResult r =
      RunProgram({BinPath("RERIvoz-train"), "../train", "0.01", "4", "--ubm", "../bg_used", "--copies", "0"}, mixed);
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Background voices: files of 2 sample rates (7 at 8000 Hz, 1 at 16000 Hz): the background model "
                       "mixes their features; one rate, the test's, fits it best\nBackground voices: 4 speakers, "))
      << r.out;
}

// Every utterance, of the speakers and of the background, is read once: its
// marks, its pitch and its copies come from that one read. With an extractor
// that removes each utterance once it has read it, every file the run
// writes is as with the plain extractor (a second read would find nothing:
// no copies, no pitch).
TEST_F(TrainTest, EachUtteranceIsReadOnceForMarksPitchAndCopies) {
  const std::vector<std::string> files = {"/Proc_Train/t1/t1_GMM.txt", "/Proc_Train/t2/t2_GMM.txt",
                                          "/UBM/UBM_GMM.txt",          "/UBM/Held_Out/t1.tsv",
                                          "/UBM/Pitch/t1.tsv",         "/UBM/Pitch/t2.tsv"};
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> written;
  for (const bool removing : {false, true}) {
    SCOPED_TRACE(removing);
    const std::string run = removing ? "removing" : "plain";
    ASSERT_EQ(0, mkdir((root_ + "/" + run).c_str(), 0777));
    AddSpeaker(run + "/train", "t1", Voice::kLowHum, 10, 2, 0.5);
    AddSpeaker(run + "/train", "t2", Voice::kHighBuzz, 10, 2, 0.5);
    AddSpeaker(run + "/bg", "a", Voice::kLowHum, 0, 2, 0.5);
    AddSpeaker(run + "/bg", "b", Voice::kHighBuzz, 0, 2, 0.5);
    AddSpeaker(run + "/bg", "c", Voice::kHiss, 0, 2, 0.5);
    const std::string work = root_ + "/" + run + "/GMM_Train";
    ASSERT_EQ(0, mkdir(work.c_str(), 0777));
    if (removing) {
      WriteExtractorRemovingItsInput(work + "/wave2feat");
    } else {
      ASSERT_EQ(0, symlink(BinPath("wave2feat").c_str(), (work + "/wave2feat").c_str()));
    }
    const RunResult r = RunProgram(
        {BinPath("RERIvoz-train"), "../train", "0.01", "4", "--ubm", "../bg", "--copies", "2", "--babble", "0"}, work);
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_EQ(!removing, FileExists(root_ + "/" + run + "/train/t1/u0.wav"));
    EXPECT_EQ(!removing, FileExists(root_ + "/" + run + "/bg/a/u1.wav"));
    std::string all;
    for (const std::string& file : files) {
      const std::string bytes = ReadFile(work + file);
      EXPECT_FALSE(bytes.empty()) << file;
      all += bytes;
    }
    written.emplace_back(all, CohortFiles(work));
  }
  EXPECT_EQ(written[0], written[1]);
}

// The background model's EM runs its fixed number of iterations (20) as its
// normal course: the run tells the count on the background model's line and
// writes no limit line, which reads as a warning.
TEST_F(TrainTest, BackgroundEmEndsAfterItsIterationsWithoutTheLimitLine) {
  AddSpeaker("train", "t", Voice::kLowHum, 10, 2, 0.5);
  AddSpeaker("bg", "a", Voice::kLowHum, 0, 3, 1.0);
  AddSpeaker("bg", "b", Voice::kHighBuzz, 0, 3, 1.0);
  AddSpeaker("bg", "c", Voice::kHiss, 0, 3, 1.0);
  const RunResult r = Train({"../train", "0.01", "16", "--ubm", "../bg", "--copies", "0"});
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("EM stops here")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Background model: 16 states, ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(" frames, 20 iterations, EM ")) << r.out;
}

// The extractor as a script that holds while KIT_HOLD_READY is set and its
// input path holds KIT_HOLD_MATCH: it says "held" on the FIFO KIT_HOLD_READY
// and waits on the FIFO KIT_HOLD_GO, which nobody opens.
void InstallHoldingExtractor(const std::string& work) {
  unlink((work + "/wave2feat").c_str());
  WriteFile(work + "/wave2feat",
            "#!/bin/sh\ncase \"$*\" in *\"$KIT_HOLD_MATCH\"*)\n  if [ -n \"$KIT_HOLD_READY\" ]; then\n"
            "    exec 3>\"$KIT_HOLD_READY\"; echo held >&3; exec 4<\"$KIT_HOLD_GO\"\n  fi;;\nesac\nexec '" +
                BinPath("wave2feat") + "' \"$@\"\n");
  chmod((work + "/wave2feat").c_str(), 0755);
}

// Waits for every process the test adopted to end: true when all did within
// 20 s; else the ones held on the FIFO go are let go (it is opened, so
// their wait ends), all of them are waited for and the result is false.
bool AllAdoptedEnded(const std::string& go) {
  for (int round = 0; round < 2000; ++round) {
    pid_t pid;
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (pid < 0 && errno == ECHILD) return true;
    usleep(10000);
  }
  const int fd = open(go.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  return false;
}

// A stopped --ubm run leaves the background model, its frames and its
// cohort whole or absent, with every worker and extractor ended (the test
// process adopts the orphans and waits for all of them), and the rerun
// finishes the work: the same command when it was stopped among the
// background voices, --ubm-model UBM/UBM_GMM.txt (what the refusal of --ubm
// says) when it was stopped among the speakers, with the whole cohort. A
// second run in the working folder meanwhile is refused before it writes
// anything.
TEST_F(TrainTest, AStoppedBackgroundRunLeavesNothingHalfMade) {
  AddSpeaker("train", "s", Voice::kLowHum, 10, 2, 0.4);
  AddSpeaker("train", "t", Voice::kHighBuzz, 10, 2, 0.4);
  AddSpeaker("bg", "a", Voice::kLowHum, 0, 2, 0.4);
  AddSpeaker("bg", "b", Voice::kHighBuzz, 0, 2, 0.4);
  AddSpeaker("bg", "c", Voice::kHiss, 0, 2, 0.4);
  InstallHoldingExtractor(work_);
  const std::string ready = root_ + "/ready", go = root_ + "/go";
  ASSERT_EQ(0, mkfifo(ready.c_str(), 0600));
  ASSERT_EQ(0, mkfifo(go.c_str(), 0600));
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  const std::vector<std::string> command = {"../train", "0.01", "4", "--ubm", "../bg", "--copies", "1"};

  const struct {
    int signal_number;
    const char* jobs;
    int held;           // extractors held at once
    const char* match;  // which extractors hold
  } cases[] = {{SIGINT, "1", 1, "../bg/"},
               {SIGTERM, "2", 2, "../bg/"},
               {SIGKILL, "2", 2, "../bg/"},
               {SIGTERM, "2", 2, "../train/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " " + c.match);
    for (const char* dir : {"/UBM", "/UBM.part", "/Proc_Train", "/Proc_Train.part"}) RemoveTree(work_ + dir);
    const std::string console = root_ + "/console.txt";
    const pid_t trainer = fork();
    ASSERT_GE(trainer, 0);
    if (trainer == 0) {
      const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      setenv("KIT_HOLD_READY", ready.c_str(), 1);
      setenv("KIT_HOLD_GO", go.c_str(), 1);
      setenv("KIT_HOLD_MATCH", c.match, 1);
      std::vector<std::string> argv = {BinPath("RERIvoz-train"), "-j", c.jobs};
      argv.insert(argv.end(), command.begin(), command.end());
      ExecFromChild(argv, work_);
    }
    const int from = open(ready.c_str(), O_RDONLY);  // waits for the first extractor
    ASSERT_GE(from, 0);
    std::string said;
    char buf[64];
    ssize_t got;
    while (CountLines(said) < static_cast<size_t>(c.held) && (got = read(from, buf, sizeof buf)) > 0) {
      said.append(buf, static_cast<size_t>(got));
    }
    ASSERT_EQ(static_cast<size_t>(c.held), CountLines(said));
    if (c.signal_number == SIGINT) {
      const std::set<std::string> before = TreeBelow(work_);
      const RunResult second = Train(command);
      EXPECT_EQ(255, second.status);
      EXPECT_EQ("Another run is working in " + work_ + ": wait for it to end, or run in another folder\n", second.out);
      EXPECT_EQ(before, TreeBelow(work_));
    }
    ASSERT_EQ(0, kill(trainer, c.signal_number));
    int wstatus = 0;
    ASSERT_EQ(trainer, waitpid(trainer, &wstatus, 0));
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == c.signal_number) << wstatus;
    EXPECT_TRUE(AllAdoptedEnded(go)) << "workers or extractors were left running";
    close(from);
    const std::string said_by_run = ReadFile(console);
    const bool among_speakers = std::string(c.match) == "../train/";
    if (c.signal_number != SIGKILL) {
      const std::string stopped = std::string("Stopped by signal ") + std::to_string(c.signal_number) + " (" +
                                  strsignal(c.signal_number) + "): ";
      EXPECT_NE(std::string::npos,
                said_by_run.find(stopped + (among_speakers ? "the speakers not trained have no folder in Proc_Train\n"
                                                           : "the background model and its cohort were not finished; "
                                                             "nothing this run made of them is in UBM\n")))
          << said_by_run;
      EXPECT_FALSE(FileExists(work_ + "/UBM.part"));
    }
    if (!among_speakers) {
      EXPECT_EQ(std::set<std::string>{}, TreeBelow(work_ + "/UBM"));
      const RunResult again = Train(command);
      ASSERT_EQ(0, again.status) << again.out;
    } else {
      EXPECT_EQ((std::set<std::string>{"Cohort", "Cohort/a_GMM.txt", "Cohort/b_GMM.txt", "Cohort/c_GMM.txt", "Held_Out",
                                       "Pitch", "UBM_GMM.txt"}),
                TreeBelow(work_ + "/UBM"));
      const RunResult refused = Train(command);
      EXPECT_EQ(255, refused.status);
      EXPECT_NE(std::string::npos, refused.out.find("--ubm-model UBM/UBM_GMM.txt")) << refused.out;
      const RunResult again = Train({"../train", "0.01", "--ubm-model", "UBM/UBM_GMM.txt", "--copies", "1"});
      ASSERT_EQ(0, again.status) << again.out;
    }
    EXPECT_TRUE(FileExists(Model("s")) && FileExists(Model("t")));
    EXPECT_EQ(3u, CohortFiles(work_).size());
    EXPECT_TRUE(FileExists(work_ + "/UBM/Held_Out/s.tsv"));
    EXPECT_FALSE(FileExists(work_ + "/UBM.part"));
    EXPECT_FALSE(FileExists(work_ + "/.speakerkit.lock"));  // a run that ends removes its lock file
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
