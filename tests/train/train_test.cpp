// RERIvoz-train end to end: a small synthetic corpus is trained, then
// identified by RERIvoz with the models it wrote; and the trainer's refusals
// with their exit statuses.
#include <dirent.h>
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

  // Inodes beside the speaker's files: the root, wave2feat, Proc_Train,
  // Proc_Train.part and the speaker's folder.
  const int folders = 5;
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

TEST_F(TrainTest, MissingCorpusOrExtractorEndsWith255) {
  AddSpeaker("train", "hum", Voice::kLowHum, 0, 1, 0.3);
  RunResult r = Train({"../no-such-folder", "0.01"});
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.out.find("../no-such-folder")) << r.out;

  ASSERT_EQ(0, unlink((work_ + "/wave2feat").c_str()));
  r = Train({"../train", "0.01"});
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.out.find("./wave2feat")) << r.out;
  EXPECT_FALSE(FileExists(work_ + "/Proc_Train"));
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

}  // namespace
