// The programs end to end on hostile corpora: names that a shell would
// interpret, symbolic links, unreadable folders, defective WAVE files; and
// faults while writing (a folder made read-only mid-run, a full disk). Each
// run must give the right result or the documented message and status,
// must not crash, and must create nothing outside its output folders.
//
// Permission tests need a user that can be denied: as root the programs run
// in a child that has dropped to the user "nobody" (uid/gid 65534). The
// full-disk tests mount a small tmpfs, which needs root; they skip otherwise.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/child_process.h"
#include "tests/common/hostile_names.h"
#include "tests/common/run_capture.h"
#include "tests/common/tree.h"
#include "tests/common/wav_bytes.h"
#include "tests/common/signals.h"

namespace {

constexpr int kRate = 8000;

// --- files -------------------------------------------------------------------

void MakeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << strerror(errno); }

// Paths that appeared since before and lie outside every allowed prefix.
std::vector<std::string> StrayPaths(const std::set<std::string>& before, const std::set<std::string>& after,
                                    const std::vector<std::string>& allowed) {
  std::vector<std::string> stray;
  for (const std::string& p : after) {
    if (before.count(p)) continue;
    bool ok = false;
    for (const std::string& a : allowed) ok = ok || p == a || p.compare(0, a.size() + 1, a + "/") == 0;
    if (!ok) stray.push_back(p);
  }
  return stray;
}

bool AnyPwned(const std::set<std::string>& tree) {
  for (const std::string& p : tree) {
    const std::string base = p.substr(p.rfind('/') + 1);
    if (base == "pwned" || base == "pwned2") return true;
  }
  return false;
}

int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

void ChownTree(const std::string& path, uid_t uid) {
  lchown(path.c_str(), uid, uid);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (DIR* d = opendir(path.c_str())) {
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& n : names) ChownTree(path + "/" + n, uid);
  }
}

void CopyProgram(const std::string& program, const std::string& to) {
  WriteFile(to, ReadFile(BinPath(program)));
  chmod(to.c_str(), 0755);
}

// Lines of the pitch program for one utterance of n samples at kRate:
// 25 ms frames every 10 ms.
int PitchFrames(int n) {
  const int F = kRate * 25 / 1000, H = kRate * 10 / 1000;
  return n < F ? 0 : (n - F) / H + 1;
}

std::vector<std::string> SpeakerOrder(const std::string& out, const std::string& prefix) {
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) names.push_back(line.substr(prefix.size()));
  }
  return names;
}

// --- fixture -------------------------------------------------------------------

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    root_ = MakeTempDir();
    ASSERT_FALSE(root_.empty());
    chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    RemoveTree(root_);
  }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }

  // Corpus folder rel with one folder per speaker name; speaker i holds the
  // utterances files[i] (file name -> bytes).
  void MakeCorpus(const std::string& rel, const std::vector<std::string>& speakers,
                  const std::vector<std::map<std::string, std::string>>& files) {
    MakeDir(P(rel));
    for (size_t i = 0; i < speakers.size(); ++i) {
      MakeDir(P(rel + "/" + speakers[i]));
      for (const auto& f : files[i]) WriteFile(P(rel + "/" + speakers[i] + "/" + f.first), f.second);
    }
  }

  // The working folder of the identification side: GMM_Train holding
  // ./wave2feat.
  void MakeWorkspace() {
    MakeDir(P("GMM_Train"));
    CopyProgram("wave2feat", P("GMM_Train/wave2feat"));
  }

  // The working folder with models (2 states) trained on the voices of the
  // speakers.
  void MakeTrainedWorkspace(const std::vector<std::string>& speakers) {
    MakeWorkspace();
    std::vector<std::map<std::string, std::string>> files;
    for (size_t i = 0; i < speakers.size(); ++i) {
      files.push_back({{"t1.wav", hostile::VoiceWav(static_cast<int>(i), 1, 1.5, kRate)},
                       {"t2.wav", hostile::VoiceWav(static_cast<int>(i), 2, 1.5, kRate)}});
    }
    MakeCorpus("train", speakers, files);
    const RunResult r = Exec({BinPath("RERIvoz-train"), "../train", "0.01", "2"}, P("GMM_Train"));
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // Mounts a tmpfs of the given size at path (made when missing); false
  // when this process may not mount.
  bool MountSmallDisk(const std::string& path, const std::string& size) {
    mkdir(path.c_str(), 0755);
    if (geteuid() != 0) return false;
    const std::string opts = "size=" + size + ",mode=0777";
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) return false;
    mounts_.push_back(path);
    return true;
  }

  std::string root_;
  std::vector<std::string> mounts_;
};

// --- hostile names ---------------------------------------------------------------

TEST_F(Hostile, PitchProgramTakesEveryNameLiterally) {
  std::vector<std::string> speakers = kHostileSpeakerNames;
  speakers.push_back("blank and\nnewline");
  std::vector<std::map<std::string, std::string>> files;
  for (size_t i = 0; i < speakers.size(); ++i) {
    files.push_back({{kHostileUtteranceNames[i % kHostileUtteranceNames.size()],
                      hostile::VoiceWav(static_cast<int>(i), 0, 0.5, kRate)}});
  }
  const std::string corpus = kHostileFolderNames[0];
  const std::string out = kHostileFolderNames[1];
  MakeCorpus(corpus, speakers, files);
  const auto before = TreeBelow(root_);

  const RunResult r = Exec({BinPath("redarazeruva"), corpus, out}, root_);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Pitch Extraction is Done for all Speakers"), std::string::npos) << r.out;
  const int frames = PitchFrames(static_cast<int>(0.5 * kRate));
  for (const std::string& s : speakers) {
    EXPECT_EQ(CountLines(ReadFile(P(out + "/" + s + "/Raw_Pitch.txt"))), frames) << s;
    EXPECT_EQ(CountLines(ReadFile(P(out + "/" + s + "/Pitch.txt"))), frames) << s;
  }
  EXPECT_EQ(CountLines(ReadFile(P(out + "/Pitch_Mean.txt"))), static_cast<int>(speakers.size()));
  const auto after = TreeBelow(root_);
  EXPECT_EQ(StrayPaths(before, after, {out}), std::vector<std::string>());
  EXPECT_FALSE(AnyPwned(after));
}

TEST_F(Hostile, TrainerExtractorAndTestTakeEveryNameLiterally) {
  MakeWorkspace();
  std::vector<std::map<std::string, std::string>> train, test;
  for (size_t i = 0; i < kHostileSpeakerNames.size(); ++i) {
    const int v = static_cast<int>(i);
    train.push_back({{kHostileUtteranceNames[0], hostile::VoiceWav(v, 1, 1.5, kRate)},
                     {kHostileUtteranceNames[1], hostile::VoiceWav(v, 2, 1.5, kRate)}});
    test.push_back({{kHostileUtteranceNames[2], hostile::VoiceWav(v, 3, 1.0, kRate)}});
  }
  const std::string train_dir = kHostileFolderNames[2];
  const std::string test_dir = kHostileFolderNames[3];
  MakeCorpus(train_dir, kHostileSpeakerNames, train);
  MakeCorpus(test_dir, kHostileSpeakerNames, test);
  const auto before = TreeBelow(root_);

  const RunResult t = Exec({BinPath("RERIvoz-train"), "../" + train_dir, "0.01", "2"}, P("GMM_Train"));
  ASSERT_EQ(t.status, 0) << t.out;
  for (const std::string& s : kHostileSpeakerNames) {
    EXPECT_TRUE(FileExists(P("GMM_Train/Proc_Train/" + s + "/" + s + "_GMM.txt"))) << s;
  }
  const RunResult r = Exec({BinPath("RERIvoz"), "../" + test_dir, "0.01"}, P("GMM_Train"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string accuracy =
      "Accuracy for GMM with " + std::to_string(kHostileSpeakerNames.size()) + " speakers is 100%";
  EXPECT_NE(r.out.find(accuracy), std::string::npos) << r.out;
  const std::string results = ReadFile(P("GMM_Train/Results.txt"));
  for (const std::string& s : kHostileSpeakerNames) {
    EXPECT_NE(results.find(s + "\t" + s + "\r\n"), std::string::npos) << s;
  }

  // The extractor on its own, with paths that look like options.
  const std::string wav = "-i -o $(x).wav";
  WriteFile(P("GMM_Train/" + wav), hostile::VoiceWav(0, 0, 0.5, kRate));
  const RunResult w = Exec({"./wave2feat", "-mswav",     "yes",     "-wlen",       "0.023200", "-nfilt", "31",
                            "-lowerf",     "200.000000", "-upperf", "3500.000000", "-nfft",    "256",    "-srate",
                            "8000.000000", "-ncep",      "26",      "-i",          wav,        "-o",     "-o `x`.mfc"},
                           P("GMM_Train"));
  EXPECT_EQ(w.status, 0) << w.out;
  EXPECT_GT(ReadFile(P("GMM_Train/-o `x`.mfc")).size(), 4u);
  // A name of the longest length a folder entry may have (255 bytes): the
  // feature file of the same length is still made.
  const std::string long_name = std::string(252, 'n') + "wav", long_feature = std::string(252, 'n') + "mfc";
  WriteFile(P("GMM_Train/" + long_name), hostile::VoiceWav(1, 0, 0.5, kRate));
  const RunResult l = Exec({"./wave2feat", "-mswav",     "yes",     "-wlen",       "0.023200", "-nfilt", "31",
                            "-lowerf",     "200.000000", "-upperf", "3500.000000", "-nfft",    "256",    "-srate",
                            "8000.000000", "-ncep",      "26",      "-i",          long_name,  "-o",     long_feature},
                           P("GMM_Train"));
  EXPECT_GT(ReadFile(P("GMM_Train/" + long_feature)).size(), 4u) << l.out;

  const auto after = TreeBelow(root_);
  EXPECT_EQ(
      StrayPaths(before, after,
                 {"GMM_Train/Proc_Train", "GMM_Train/Proc_Test", "GMM_Train/Results.txt", "GMM_Train/Scores.tsv",
                  "GMM_Train/" + wav, "GMM_Train/-o `x`.mfc", "GMM_Train/" + long_name, "GMM_Train/" + long_feature}),
      std::vector<std::string>());
  EXPECT_FALSE(AnyPwned(after));
}

// --- symbolic links ---------------------------------------------------------------

TEST_F(Hostile, LinksAreReadButNeverWrittenThrough) {
  // "elsewhere" holds a speaker folder and a WAV outside the corpus.
  MakeCorpus("elsewhere", {"real"}, {{{"u.wav", hostile::VoiceWav(1, 0, 0.5, kRate)}}});
  WriteFile(P("elsewhere/lone.wav"), hostile::VoiceWav(2, 0, 0.5, kRate));
  MakeCorpus("corpus", {"plain"}, {{{"own.wav", hostile::VoiceWav(0, 0, 0.5, kRate)}}});
  ASSERT_EQ(symlink("../elsewhere/real", P("corpus/linked").c_str()), 0);
  ASSERT_EQ(symlink("../../elsewhere/lone.wav", P("corpus/plain/link.wav").c_str()), 0);
  const std::string elsewhere = ReadFile(P("elsewhere/real/u.wav"));
  const auto before = TreeBelow(root_);

  const RunResult r = Exec({BinPath("redarazeruva"), "corpus", "out"}, root_);
  ASSERT_EQ(r.status, 0) << r.out;
  const int frames = PitchFrames(static_cast<int>(0.5 * kRate));
  EXPECT_EQ(CountLines(ReadFile(P("out/plain/Raw_Pitch.txt"))), 2 * frames);  // own file and the linked one
  EXPECT_EQ(CountLines(ReadFile(P("out/linked/Raw_Pitch.txt"))), frames);     // the linked folder's file
  const auto after = TreeBelow(root_);
  EXPECT_EQ(StrayPaths(before, after, {"out"}), std::vector<std::string>());
  EXPECT_EQ(ReadFile(P("elsewhere/real/u.wav")), elsewhere);
}

// --- defective WAVE files -----------------------------------------------------------

struct Defect {
  const char* name;
  std::string bytes;    // file contents; empty name of a link target for the dangling link
  bool dangling;        // a link to a file that does not exist
  const char* message;  // the reader's message
};

std::vector<Defect> Defects() {
  std::string truncated = WavHeader(1, kRate, 16, 16000) + std::string(100, '\x01');
  std::string huge = WavHeader(1, kRate, 16, 0xFFFFFFFFu) + std::string(64, '\x01');
  return {
      {"empty file", "", false, "cant read wav"},
      {"truncated data chunk", truncated, false, "cant read wbuff"},
      {"data size 0xFFFFFFFF", huge, false, "cant alloc"},
      {"dangling link", "", true, "cant open wav file"},
  };
}

void PlaceDefect(const Defect& d, const std::string& path) {
  if (d.dangling) {
    ASSERT_EQ(symlink("nowhere.wav", path.c_str()), 0);
  } else {
    WriteFile(path, d.bytes);
  }
}

TEST_F(Hostile, DefectiveWavesEndWithTheReaderMessage) {
  MakeTrainedWorkspace({"spk"});  // RERIvoz tests against trained models only
  int n = 0;
  for (const Defect& d : Defects()) {
    SCOPED_TRACE(d.name);
    const std::string c = "c" + std::to_string(n++);
    MakeCorpus(c, {"spk"}, {{{"good.wav", hostile::VoiceWav(0, 0, 1.0, kRate)}}});
    PlaceDefect(d, P(c + "/spk/bad.wav"));
    const std::string line = std::string(d.message) + "\n";

    const RunResult pitch = Exec({BinPath("redarazeruva"), c, c + "-out"}, root_);
    EXPECT_EQ(pitch.status, 255) << pitch.out;
    EXPECT_NE(pitch.out.find(line), std::string::npos) << pitch.out;

    RemoveTree(P("GMM_Train/Proc_Test"));
    const RunResult test = Exec({BinPath("RERIvoz"), "../" + c, "0.01"}, P("GMM_Train"));
    EXPECT_EQ(test.status, 255) << test.out;
    EXPECT_NE(test.out.find(line), std::string::npos) << test.out;

    // The trainer leaves the file out with a notice and trains on the rest.
    RemoveTree(P("GMM_Train/Proc_Train"));
    const RunResult train = Exec({BinPath("RERIvoz-train"), "../" + c, "0.01", "2"}, P("GMM_Train"));
    EXPECT_EQ(train.status, 0) << train.out;
    EXPECT_NE(train.out.find("bad.wav: " + std::string(d.message)), std::string::npos) << train.out;
    EXPECT_TRUE(FileExists(P("GMM_Train/Proc_Train/spk/spk_GMM.txt")));

    // The extractor names the problem, fails, and leaves no file behind.
    const auto before = TreeBelow(root_);
    const RunResult w = Exec({"./wave2feat",
                              "-mswav",
                              "yes",
                              "-wlen",
                              "0.023200",
                              "-nfilt",
                              "31",
                              "-lowerf",
                              "200.000000",
                              "-upperf",
                              "3500.000000",
                              "-nfft",
                              "256",
                              "-srate",
                              "8000.000000",
                              "-ncep",
                              "26",
                              "-i",
                              "../" + c + "/spk/bad.wav",
                              "-o",
                              "bad.mfc"},
                             P("GMM_Train"));
    EXPECT_NE(w.status, 0) << w.out;
    EXPECT_LT(w.status, 128) << w.out;
    EXPECT_FALSE(w.out.empty());
    EXPECT_EQ(TreeBelow(root_), before);
  }
}

// --- permissions and faults while writing (need a user that can be denied) ----------

class HostileAsUser : public Hostile {
 protected:
  void SetUp() override {
    Hostile::SetUp();
    if (geteuid() == 0 && !CanDropPrivileges()) {
      GTEST_SKIP() << "running as root without the right to switch to the user nobody: permissions cannot be denied";
    }
    if (geteuid() == 0) {
      // As "nobody", the runs need the tree to be theirs and the programs
      // reachable: copies below the test folder.
      MakeDir(P("bin"));
      for (const char* p : {"redarazeruva", "RERIvoz", "RERIvoz-train", "wave2feat"}) {
        CopyProgram(p, P(std::string("bin/") + p));
      }
    }
  }
  std::string Bin(const std::string& program) const { return geteuid() == 0 ? P("bin/" + program) : BinPath(program); }
  // Hands the tree to the user the programs run as.
  void HandOver() {
    if (geteuid() == 0) ChownTree(root_, kNobody);
  }
};

TEST_F(HostileAsUser, UnreadableSpeakerFolderInThePitchProgram) {
  MakeCorpus("corpus", {"a", "b"},
             {{{"u.wav", hostile::VoiceWav(0, 5, 1.0, kRate)}}, {{"u.wav", hostile::VoiceWav(1, 5, 1.0, kRate)}}});
  HandOver();
  ASSERT_EQ(chmod(P("corpus/b").c_str(), 0), 0);
  // The speaker has no utterance that can be read, so its raw file is never
  // made and reading it back fails.
  const RunResult pitch = Exec({Bin("redarazeruva"), "corpus", "out"}, root_, true);
  chmod(P("corpus/b").c_str(), 0755);
  EXPECT_EQ(pitch.status, 255) << pitch.out;
  EXPECT_NE(pitch.out.find("Open fileout//b//Raw_Pitch.txt failed!"), std::string::npos) << pitch.out;
}

TEST_F(HostileAsUser, UnreadableSpeakerFolderInTrainerAndTest) {
  MakeWorkspace();
  MakeCorpus("corpus", {"a", "b"},
             {{{"u.wav", hostile::VoiceWav(0, 5, 1.0, kRate)}}, {{"u.wav", hostile::VoiceWav(1, 5, 1.0, kRate)}}});
  HandOver();
  ASSERT_EQ(chmod(P("corpus/b").c_str(), 0), 0);

  // Trainer: no frames for b, a model for a, status 255.
  const RunResult train = Exec({Bin("RERIvoz-train"), "../corpus", "0.01", "2"}, P("GMM_Train"), true);
  EXPECT_EQ(train.status, 255) << train.out;
  EXPECT_NE(train.out.find("Speaker b: only 0 usable frames"), std::string::npos) << train.out;
  EXPECT_TRUE(FileExists(P("GMM_Train/Proc_Train/a/a_GMM.txt")));

  // Test: the speaker has no usable frames; the run goes on to the end.
  const RunResult test = Exec({Bin("RERIvoz"), "../corpus", "0.01"}, P("GMM_Train"), true);
  chmod(P("corpus/b").c_str(), 0755);
  EXPECT_EQ(test.status, 0) << test.out;
  EXPECT_NE(test.out.find("Speaker b has no usable frames"), std::string::npos) << test.out;
  EXPECT_NE(test.out.find("Accuracy for GMM with 2 speakers is 50%"), std::string::npos) << test.out;
  EXPECT_NE(ReadFile(P("GMM_Train/Results.txt")).find("a\ta\r\n"), std::string::npos);
}

// The programs read their utterances from FIFOs, so the test knows when a
// speaker is finished: the next speaker's utterance is being opened. It then
// makes the output folders read-only and lets the run go on.
TEST_F(HostileAsUser, PitchOutputFolderMadeReadOnlyMidRun) {
  MakeDir(P("corpus"));
  const std::vector<std::string> speakers = {"a", "b"};
  std::vector<std::string> fifos;
  for (const std::string& s : speakers) {
    MakeDir(P("corpus/" + s));
    fifos.push_back(P("corpus/" + s + "/u.wav"));
    ASSERT_EQ(mkfifo(fifos.back().c_str(), 0666), 0);
  }
  HandOver();
  const std::string wav = hostile::VoiceWav(0, 0, 1.0, kRate);

  // One thread: the next speaker's utterance is opened after the first
  // speaker's files are written (on several, it is measured ahead).
  setenv("OMP_NUM_THREADS", "1", 1);
  Child c = Start({Bin("redarazeruva"), "corpus", "out"}, root_, true);
  unsetenv("OMP_NUM_THREADS");
  int fd = -1;
  const int first = WaitForReader(fifos, {}, c.pid, &fd);
  ASSERT_GE(first, 0) << Finish(c).out;
  Feed(fd, wav);
  const int second = WaitForReader(fifos, {first}, c.pid, &fd);
  ASSERT_GE(second, 0) << Finish(c).out;
  chmod(P("out/" + speakers[second]).c_str(), 0555);
  chmod(P("out").c_str(), 0555);
  Feed(fd, wav);
  const RunResult r = Finish(c);
  chmod(P("out").c_str(), 0755);
  chmod(P("out/" + speakers[second]).c_str(), 0755);

  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("Open fileout//" + speakers[second] + "//Raw_Pitch.txt failed!"), std::string::npos) << r.out;
  // The finished speaker's files are whole.
  const int frames = PitchFrames(kRate);
  const std::string done = "out/" + speakers[first];
  const std::string raw = ReadFile(P(done + "/Raw_Pitch.txt")), pitch = ReadFile(P(done + "/Pitch.txt"));
  const std::string mean = ReadFile(P("out/Pitch_Mean.txt"));
  EXPECT_EQ(CountLines(raw), frames);
  EXPECT_EQ(CountLines(pitch), frames);
  EXPECT_EQ(CountLines(mean), 1);

  // A rerun refuses the existing output folder and changes nothing.
  const RunResult again = Exec({Bin("redarazeruva"), "corpus", "out"}, root_, true);
  EXPECT_EQ(again.status, 255);
  EXPECT_NE(again.out.find("Creating directory out failed! Path already exists!"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFile(P(done + "/Raw_Pitch.txt")), raw);
  EXPECT_EQ(ReadFile(P("out/Pitch_Mean.txt")), mean);
}

// One model file is a FIFO: every speaker's test opens it once, after its
// own frames are gathered. When the first speaker opens it, "Proc_Test" is
// made read-only; the second speaker then cannot write its frame marks.
TEST_F(HostileAsUser, TestWorkingFolderMadeReadOnlyMidRun) {
  const std::vector<std::string> speakers = {"a", "b"};
  MakeTrainedWorkspace(speakers);
  MakeCorpus("corpus", speakers,
             {{{"u.wav", hostile::VoiceWav(0, 7, 1.0, kRate)}}, {{"u.wav", hostile::VoiceWav(1, 7, 1.0, kRate)}}});
  const std::string model = P("GMM_Train/Proc_Train/b/b_GMM.txt");
  const std::string model_text = ReadFile(model);
  ASSERT_EQ(unlink(model.c_str()), 0);
  ASSERT_EQ(mkfifo(model.c_str(), 0666), 0);
  HandOver();

  // One thread: the second speaker is prepared after the first is scored
  // (on several, it is prepared while the first waits for its model).
  setenv("OMP_NUM_THREADS", "1", 1);
  Child c = Start({Bin("RERIvoz"), "../corpus", "0.01"}, P("GMM_Train"), true);
  unsetenv("OMP_NUM_THREADS");
  int fd = -1;
  ASSERT_EQ(WaitForReader({model}, {}, c.pid, &fd), 0) << Finish(c).out;
  const std::string proc = P("GMM_Train/Proc_Test");
  chmod(proc.c_str(), 0555);
  Feed(fd, model_text);
  const RunResult r = Finish(c);
  chmod(proc.c_str(), 0755);

  EXPECT_EQ(r.status, 255) << r.out;
  const std::vector<std::string> tested = SpeakerOrder(r.out, "Testing ");
  ASSERT_EQ(tested.size(), 1u) << r.out;
  const std::string first = tested[0].substr(0, 1), second = first == "a" ? "b" : "a";
  EXPECT_NE(r.out.find("Speaker " + second + ", file ../corpus//" + second + "//u.wav:\nOpen file Proc_Test//" +
                       second + "//u.mrk failed!\n"),
            std::string::npos)
      << r.out;
  // The first speaker's results are whole.
  const std::string results = ReadFile(P("GMM_Train/Results.txt"));
  EXPECT_EQ(CountLines(results), 1) << results;
  EXPECT_EQ(results.compare(0, first.size() + 1, first + "\t"), 0) << results;
  const std::string kept = ReadFile(P("GMM_Train/Proc_Test/" + first + "/" + first + "_test.txt"));
  EXPECT_GT(CountLines(kept), 0);

  // A rerun refuses the speaker folder that exists and changes nothing.
  const RunResult again = Exec({Bin("RERIvoz"), "../corpus", "0.01"}, P("GMM_Train"), true);
  EXPECT_EQ(again.status, 255);
  EXPECT_NE(again.out.find("failed! Speaker with same name already exists!"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFile(P("GMM_Train/Results.txt")), results);
  EXPECT_EQ(ReadFile(P("GMM_Train/Proc_Test/" + first + "/" + first + "_test.txt")), kept);
}

// --- a full disk -------------------------------------------------------------------

// 10 s utterances give 998 lines per file (about 20 kB raw, 12 kB pitch,
// 48 kB track). Each row fills the disk at another file: a later speaker's
// raw file, or the corrected pitch of the only speaker.
TEST_F(Hostile, PitchOutputOnAFullDisk) {
  struct Row {
    const char* what;
    const char* size;
    int speakers;
  };
  const Row rows[] = {{"second speaker's Raw_Pitch.txt", "96k", 2}, {"first speaker's Pitch.txt", "28k", 1}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string c = "corpus" + std::to_string(n), disk = "disk" + std::to_string(n++);
    std::vector<std::string> names = {"a", "b"};
    names.resize(static_cast<size_t>(row.speakers));
    std::vector<std::map<std::string, std::string>> files;
    for (int i = 0; i < row.speakers; ++i) files.push_back({{"u.wav", hostile::VoiceWav(3 * i, 0, 10.0, kRate)}});
    MakeCorpus(c, names, files);
    if (!MountSmallDisk(P(disk), row.size)) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";

    const RunResult r = Exec({BinPath("redarazeruva"), c, disk + "/out"}, root_);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Pitch Extraction is Done"), std::string::npos) << r.out;
    // Every speaker with a mean line has whole result files.
    const std::vector<std::string> order = SpeakerOrder(r.out, "Pitch Extraction for ");
    const int means = CountLines(ReadFile(P(disk + "/out/Pitch_Mean.txt")));
    ASSERT_LE(means, static_cast<int>(order.size()));
    for (int i = 0; i < means; ++i) {
      EXPECT_EQ(CountLines(ReadFile(P(disk + "/out/" + order[i] + "/Raw_Pitch.txt"))), PitchFrames(10 * kRate));
      EXPECT_EQ(CountLines(ReadFile(P(disk + "/out/" + order[i] + "/Pitch.txt"))), PitchFrames(10 * kRate));
    }
    const RunResult again = Exec({BinPath("redarazeruva"), c, disk + "/out"}, root_);
    EXPECT_EQ(again.status, 255);
    EXPECT_NE(again.out.find("Path already exists!"), std::string::npos) << again.out;
  }
}

// The measurement files on a full disk: a disk that holds the designed
// files (and the track) of a 10 s speaker but not its Pitch_Track.tsv (or
// then not Pitch_Summary.tsv) ends the run with the open-failure message for
// that file and status 255; the designed files stay whole, the file that did
// not fit is absent (no partial file either), the track that fit is whole.
TEST_F(Hostile, PitchMeasurementFilesOnAFullDisk) {
  MakeCorpus("corpus", {"a"}, {{{"u.wav", hostile::VoiceWav(0, 0, 10.0, kRate)}}});
  const RunResult full = Exec({BinPath("redarazeruva"), "corpus", "ref"}, root_);
  ASSERT_EQ(full.status, 0) << full.out;
  const long page = sysconf(_SC_PAGESIZE);
  auto pages = [&](const std::string& rel) {
    return (static_cast<long>(ReadFile(P("ref/" + rel)).size()) + page - 1) / page * page;
  };
  const long designed = pages("a/Raw_Pitch.txt") + pages("a/Pitch.txt") + pages("Pitch_Mean.txt");
  struct Row {
    const char* file;
    long bytes;  // disk size
  };
  const Row rows[] = {{"a//Pitch_Track.tsv", designed + pages("a/Pitch_Track.tsv") / 2},
                      {"Pitch_Summary.tsv", designed + pages("a/Pitch_Track.tsv")}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string disk = "mdisk" + std::to_string(n++);
    if (!MountSmallDisk(P(disk), std::to_string(row.bytes)))
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const RunResult r = Exec({BinPath("redarazeruva"), "corpus", disk + "/out"}, root_);
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_EQ(SpeakerOrder(r.out, "Open file").back(), disk + "/out//" + row.file + " failed!") << r.out;
    for (const char* f : {"a/Raw_Pitch.txt", "a/Pitch.txt", "Pitch_Mean.txt"}) {
      EXPECT_EQ(ReadFile(P(disk + "/out/" + f)), ReadFile(P(std::string("ref/") + f))) << f;
    }
    const std::string track = ReadFile(P(disk + "/out/a/Pitch_Track.tsv"));
    if (n == 1) {
      EXPECT_FALSE(FileExists(P(disk + "/out/a/Pitch_Track.tsv")));
    } else {
      EXPECT_EQ(track, ReadFile(P("ref/a/Pitch_Track.tsv")));
    }
    EXPECT_FALSE(FileExists(P(disk + "/out/Pitch_Summary.tsv")));
    for (const std::string& f : TreeBelow(P(disk + "/out"))) EXPECT_EQ(f.find(".partial-"), std::string::npos) << f;
  }
}

// "Proc_Test" is a small tmpfs: the first speaker's files fit, the second
// speaker's do not (with speakers prepared side by side, the first one's
// may not either). The speaker that failed leaves no folder behind.
TEST_F(Hostile, TestWorkingFolderOnAFullDisk) {
  MakeTrainedWorkspace({"a", "b"});
  MakeCorpus("corpus", {"a", "b"},
             {{{"u.wav", hostile::VoiceWav(0, 4, 10.0, kRate)}}, {{"u.wav", hostile::VoiceWav(1, 4, 10.0, kRate)}}});
  if (!MountSmallDisk(P("GMM_Train/Proc_Test"), "600k")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";

  const RunResult r = Exec({BinPath("RERIvoz"), "../corpus", "0.01"}, P("GMM_Train"));
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Accuracy for GMM"), std::string::npos) << r.out;
  // The speakers scored so far have their results lines, and their kept
  // frames are whole lines of 26 values.
  const std::vector<std::string> tested = SpeakerOrder(r.out, "Testing ");
  const std::string results = ReadFile(P("GMM_Train/Results.txt"));
  EXPECT_EQ(CountLines(results), static_cast<int>(tested.size()));
  std::set<std::string> folders;
  for (std::string s : tested) {
    s = s.substr(0, s.size() - 3);  // "..."
    folders.insert(s);
    const std::string kept = ReadFile(P("GMM_Train/Proc_Test/" + s + "/" + s + "_test.txt"));
    EXPECT_GT(CountLines(kept), 0);
    EXPECT_EQ(kept.substr(kept.size() - 3), " \r\n");
  }
  EXPECT_EQ(Listing(P("GMM_Train/Proc_Test")), folders);
  if (tested.empty()) return;  // nothing of that run is left to refuse
  const RunResult again = Exec({BinPath("RERIvoz"), "../corpus", "0.01"}, P("GMM_Train"));
  EXPECT_EQ(again.status, 255);
  EXPECT_NE(again.out.find("Speaker with same name already exists!"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFile(P("GMM_Train/Results.txt")), results);
}

// The working folder is a 300 kB tmpfs: two speakers of 10 s do not both
// fit. A speaker reported as trained must have a whole model file (4 states
// of dimension 26: 2 + 4 + 4 * 26 lines), nothing half-made is left; the run
// ends with status 255.
TEST_F(Hostile, TrainerOnAFullDisk) {
  MakeCorpus("train", {"a", "b"},
             {{{"u.wav", hostile::VoiceWav(0, 0, 10.0, kRate)}}, {{"u.wav", hostile::VoiceWav(1, 0, 10.0, kRate)}}});
  if (!MountSmallDisk(P("GMM_Train"), "300k")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  ASSERT_EQ(symlink(BinPath("wave2feat").c_str(), P("GMM_Train/wave2feat").c_str()), 0);

  const RunResult r = Exec({BinPath("RERIvoz-train"), "../train", "0.01", "4"}, P("GMM_Train"));
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("failed"), std::string::npos) << r.out;
  for (const std::string& s : {std::string("a"), std::string("b")}) {
    if (r.out.find("Speaker " + s + ": ") == std::string::npos || r.out.find(" frames, ") == std::string::npos)
      continue;
    const size_t at = r.out.find("Speaker " + s + ": ");
    if (r.out.compare(at, 12 + s.size(), "Speaker " + s + ": only") == 0) continue;
    EXPECT_EQ(CountLines(ReadFile(P("GMM_Train/Proc_Train/" + s + "/" + s + "_GMM.txt"))), 2 + 4 + 4 * 26)
        << s << " reported as trained:\n"
        << r.out;
  }
  EXPECT_FALSE(FileExists(P("GMM_Train/Proc_Train.part")));
}

// Speakers are moved into Proc_Train whole by a rename, which a file system
// boundary refuses: a Proc_Train on another disk is refused before any
// speaker is trained.
TEST_F(Hostile, TrainerRefusesProcTrainOnAnotherFileSystem) {
  MakeWorkspace();
  MakeCorpus("train", {"a"}, {{{"u.wav", hostile::VoiceWav(0, 0, 1.0, kRate)}}});
  if (!MountSmallDisk(P("GMM_Train/Proc_Train"), "1m")) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const RunResult r = Exec({BinPath("RERIvoz-train"), "../train", "0.01", "4"}, P("GMM_Train"));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.find("Proc_Train is on another file system than the working folder"), 0u) << r.out;
  EXPECT_TRUE(Listing(P("GMM_Train/Proc_Train")).empty());
  EXPECT_FALSE(FileExists(P("GMM_Train/Proc_Train.part")));
}

}  // namespace
