// scripts/shard end to end: every mode with 1, 2 and 5 shards against a
// plain single run of the program on the same synthesised corpus (every file
// written and the console compared byte for byte), the scheduler steps run as
// the Slurm templates run them with tables beside the designed files,
// failing shards that leave the real folders untouched, and shardtool's
// merges on shards that list their speakers in another order than the corpus.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/run_capture.h"
#include "tests/common/wav_bytes.h"

namespace {

constexpr int kRate = 8000;

// Speaker i: a harmonic voice at its own pitch and spectral tilt with a slow
// vibrato and a little noise, after 0.1 s of silence. variant changes the
// vibrato phase and the noise.
std::vector<int> Voice(int speaker, int variant) {
  const int silence = kRate / 10, n = kRate * 7 / 10;
  std::vector<int> s(static_cast<size_t>(silence + n), 0);
  uint32_t lcg = 977u * static_cast<uint32_t>(speaker) + 31u * static_cast<uint32_t>(variant) + 5u;
  const double f0 = 100.0 * std::pow(1.3, speaker), tilt = 0.4 + 0.35 * (speaker % 3);
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    lcg = lcg * 1664525u + 1013904223u;
    const double noise = static_cast<double>(lcg >> 8) / (1u << 24) - 0.5;
    phase += 2 * M_PI * f0 * (1.0 + 0.03 * std::sin(2 * M_PI * 3.0 * i / kRate + variant)) / kRate;
    double x = 0.0;
    for (int h = 1; h * f0 < 3600.0; ++h) x += std::sin(h * phase + speaker * h) / std::pow(h, tilt);
    s[static_cast<size_t>(silence + i)] = static_cast<int>(std::lround(x * 4000.0 + noise * 800.0));
  }
  return s;
}

// Every file below root (links followed) with its bytes, by relative path.
void ListTree(const std::string& root, const std::string& rel, std::map<std::string, std::string>* out) {
  DIR* dir = opendir((root + rel).c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  for (const std::string& n : names) {
    const std::string path = root + rel + "/" + n;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      (*out)[rel + "/" + n + "/"] = "";
      ListTree(root, rel + "/" + n, out);
    } else {
      (*out)[rel + "/" + n] = ReadFile(path);
    }
  }
}

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> t;
  ListTree(root, "", &t);
  return t;
}

// The tree of a working folder without the links the test put there.
std::map<std::string, std::string> Outputs(const std::string& work) {
  std::map<std::string, std::string> t = Tree(work);
  for (auto it = t.begin(); it != t.end();) {
    const bool ours = it->first == "/wave2feat" || it->first.rfind("/Proc_Train/", 0) == 0;
    it = ours ? t.erase(it) : std::next(it);
  }
  return t;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
  }
  return names;
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      names.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return names;
}

// A program started in its own process group (as a shell starts a command),
// standard output and error into files, PATH led by path_first when given.
struct Started {
  pid_t pid = -1;
  std::string out_file, err_file;
  int Wait() const {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
};

Started Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& logs,
              const std::string& path_first = "") {
  Started s;
  s.out_file = logs + ".out";
  s.err_file = logs + ".err";
  fflush(stdout);
  fflush(stderr);
  s.pid = fork();
  if (s.pid == 0) {
    setpgid(0, 0);
    if (!path_first.empty()) setenv("PATH", (path_first + ":" + getenv("PATH")).c_str(), 1);
    const int out = open(s.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(s.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    ExecFromChild(argv, cwd);
  }
  setpgid(s.pid, s.pid);
  return s;
}

// The reading end of a FIFO that stub programs write to: lines as they come,
// and the end of the file once every writer is gone. A stub that never comes
// would leave the test waiting: after a minute the wait gives up (a failure,
// not a measure of speed).
class Signals {
 public:
  explicit Signals(const std::string& path) {
    mkfifo(path.c_str(), 0600);
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~Signals() { close(fd_); }
  // Waits for n more lines; false when the writers went away or after a minute.
  bool Lines(int n) {
    while (Count('\n') < n) {
      if (!More()) return false;
    }
    got_.clear();
    return true;
  }
  // Waits until every writer has closed the FIFO (false after a minute).
  bool End() {
    while (More()) {
    }
    return ended_;
  }

 private:
  int Count(char c) const { return static_cast<int>(std::count(got_.begin(), got_.end(), c)); }
  bool More() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char buf[256];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) got_.append(buf, static_cast<size_t>(n));
    ended_ = n == 0;
    return n > 0;
  }
  int fd_ = -1;
  std::string got_;
  bool ended_ = false;
};

// Lets every stub held on the FIFO path go on (none: nothing happens).
void Release(const std::string& path) {
  // The holder may die between the open and the write (its process group was
  // killed): the write then fails with EPIPE instead of ending the test.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) {
    const std::string lines(64, '\n');
    (void)!write(fd, lines.data(), lines.size());
    close(fd);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

void WriteScript(const std::string& path, const std::string& text) {
  WriteFile(path, "#!/bin/bash\n" + text);
  chmod(path.c_str(), 0755);
}

class ShardTest : public ::testing::Test {
 protected:
  // The folder the test's files go to: the temporary folder, or in the
  // file-system test a tmpfs (see below).
  virtual std::string Base() { return MakeTempDir(); }

  // Seven speakers, a hidden one among them, and a file beside the speaker
  // folders (no speaker for RERIvoz and the trainer, skipped by redarazeruva).
  void SetUp() override {
    root_ = Base();
    if (root_.empty()) GTEST_SKIP() << "no folder for the test files (a tmpfs at /dev/shm for the tmpfs test)";
    const std::vector<std::string> speakers = {"anna", "ben", "-cleo", "dan", ".eve", "finn", "gus"};
    for (const std::string set : {"train", "test"}) {
      mkdir((root_ + "/" + set).c_str(), 0777);
      for (size_t i = 0; i < speakers.size(); ++i) {
        const std::string dir = root_ + "/" + set + "/" + speakers[i];
        mkdir(dir.c_str(), 0777);
        const int files = set == "train" ? 3 : 1;
        for (int v = 0; v < files; ++v) {
          WriteWav(dir + "/u" + std::to_string(v) + ".wav", 1, kRate, 16,
                   Voice(static_cast<int>(i), set == "train" ? v : 10 + v));
        }
      }
      WriteFile(root_ + "/" + set + "/notes.txt", "not a speaker\n");
    }
    bin_ = BinPath("RERIvoz");
    bin_ = bin_.substr(0, bin_.rfind('/'));
  }
  void TearDown() override { RemoveTree(root_); }

  // root/name/GMM_Train with ./wave2feat and a stale line in Results.txt
  // (earlier lines are kept and not counted).
  std::string MakeWork(const std::string& name) {
    const std::string top = root_ + "/" + name;
    mkdir(top.c_str(), 0777);
    const std::string work = top + "/GMM_Train";
    mkdir(work.c_str(), 0777);
    EXPECT_EQ(0, symlink(BinPath("wave2feat").c_str(), (work + "/wave2feat").c_str()));
    WriteFile(work + "/Results.txt", "old\told\r\n");
    return work;
  }

  RunResult Shard(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {"/bin/bash", std::string(KIT_SOURCE_DIR) + "/scripts/shard"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--bin");
    argv.push_back(bin_);
    return RunProgram(argv, cwd);
  }

  // Every mode with 1, 2 and 5 shards against one run: every file, and the
  // console of the identification test.
  void EveryModeMatchesOneRun() {
    // The single runs.
    const std::string one = MakeWork("one");
    const RunResult train = RunProgram({BinPath("RERIvoz-train"), "../../train", "0.01", "4"}, one);
    ASSERT_EQ(0, train.status) << train.out;
    const RunResult test = RunProgram({BinPath("RERIvoz"), "../../test", "0.01"}, one);
    ASSERT_EQ(0, test.status) << test.out;
    ASSERT_EQ(0, RunProgram({BinPath("redarazeruva"), "train", "one/pitch"}, root_).status);
    const auto models = Tree(one + "/Proc_Train");
    const auto tested = Outputs(one);
    const auto pitch = Tree(root_ + "/one/pitch");
    ASSERT_NE(models.end(), models.find("/gus/gus_GMM.txt"));
    ASSERT_NE(tested.end(), tested.find("/Proc_Test/.eve/"));
    ASSERT_NE(pitch.end(), pitch.find("/Pitch_Mean.txt"));

    for (const int shards : {1, 2, 5}) {
      SCOPED_TRACE("shards " + std::to_string(shards));
      const std::string n = std::to_string(shards);
      const std::string work = MakeWork("s" + n);
      const RunResult t = Shard({"train", "../../train", "0.01", "4", "--shards", n}, work);
      ASSERT_EQ(0, t.status) << t.out << t.err;
      EXPECT_EQ(models, Tree(work + "/Proc_Train"));

      const RunResult r = Shard({"rerivoz", "../../test", "0.01", "--shards", n}, work);
      ASSERT_EQ(0, r.status) << r.out << r.err;
      EXPECT_EQ(test.out, r.out);  // the Testing lines in order, then the accuracy line
      EXPECT_EQ(LastLine(test.out), LastLine(r.out));
      EXPECT_EQ(tested, Outputs(work));

      const RunResult p = Shard({"pitch", "train", "s" + n + "/pitch", "--shards", n}, root_);
      ASSERT_EQ(0, p.status) << p.out << p.err;
      EXPECT_EQ(pitch, Tree(root_ + "/s" + n + "/pitch"));

      // Nothing of the shards is left behind.
      for (const std::string& e : Entries(work)) EXPECT_NE(0u, e.rfind(".shard", 0)) << e;
      for (const std::string& e : Entries(root_ + "/s" + n)) EXPECT_NE(0u, e.rfind(".shard", 0)) << e;
    }
  }

  std::string root_, bin_;
};

// A tmpfs lists a folder's newest entry first, where ext4 (the usual
// temporary folder) orders entries by a hash of their names: the shards must
// give one run's bytes and console on both.
class ShardOnTmpfsTest : public ShardTest {
 protected:
  std::string Base() override {
    struct stat st;
    if (stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode) || access("/dev/shm", W_OK) != 0) return "";
    char path[] = "/dev/shm/kittest.XXXXXX";
    return mkdtemp(path) != nullptr ? path : "";
  }
};

TEST_F(ShardTest, EveryModeMatchesOneRun) { EveryModeMatchesOneRun(); }
TEST_F(ShardOnTmpfsTest, EveryModeMatchesOneRun) { EveryModeMatchesOneRun(); }

// The scheduler steps as the Slurm templates run them (one job-array task per
// shard, then the merge), with a table beside Results.txt and one beside
// Pitch_Mean.txt written by every shard: header once, rows in single-run
// speaker order.
TEST_F(ShardTest, SlurmStepsMergeTablesInSpeakerOrder) {
  const std::string one = MakeWork("one");
  ASSERT_EQ(0, RunProgram({BinPath("RERIvoz-train"), "../../train", "0.01", "4"}, one).status);
  const RunResult single = RunProgram({BinPath("RERIvoz"), "../../test", "0.01"}, one);
  ASSERT_EQ(0, single.status);

  const std::string work = MakeWork("slurm");
  ASSERT_EQ(0, symlink((one + "/Proc_Train").c_str(), (work + "/Proc_Train").c_str()));
  const std::string slurm = std::string(KIT_SOURCE_DIR) + "/scripts/slurm/";
  struct Case {
    std::vector<std::string> args;
    std::string cwd, top, table, header;
  };
  const std::vector<Case> cases = {
      {{"rerivoz", "../../test", "0.01"}, work, "GMM_Train", "Scores.tsv", "test_speaker\tmodel\tscore\trank\n"},
      {{"pitch", "train", "slurm/pitch"}, root_, "out", "Pitch_Summary.tsv", "speaker\tframes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"split"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--shards", "3"});
    const RunResult split = Shard(args, c.cwd);
    ASSERT_EQ(0, split.status) << split.out << split.err;
    const std::string dir = LastLine(split.out);
    for (int k = 1; k <= 3; ++k) {
      const std::string task = "SLURM_ARRAY_TASK_ID=" + std::to_string(k);
      const RunResult r = RunProgram({"/usr/bin/env", task, "/bin/bash", slurm + "shard-array.sbatch", dir}, c.cwd);
      ASSERT_EQ(0, r.status) << r.out << r.err;
      // Rows for each speaker of the shard, in the order the shard ran them.
      std::string table = c.header;
      for (const std::string& name : SplitNul(ReadFile(dir + "/" + std::to_string(k) + "/listed"))) {
        table += name + "\tfirst\n" + name + "\tsecond\n";
      }
      WriteFile(dir + "/" + std::to_string(k) + "/" + c.top + "/" + c.table, table);
    }
    const RunResult merged = RunProgram({"/bin/bash", slurm + "shard-merge.sbatch", dir}, c.cwd);
    ASSERT_EQ(0, merged.status) << merged.out << merged.err;
    EXPECT_FALSE(FileExists(dir));

    std::string expected = c.header;
    if (c.args[0] == "rerivoz") {
      EXPECT_EQ(LastLine(single.out), LastLine(merged.out));
      EXPECT_EQ(ReadFile(one + "/Results.txt"), ReadFile(work + "/Results.txt"));
      // Single-run order: the order of the results lines after the stale one.
      const std::string results = ReadFile(one + "/Results.txt");
      size_t at = results.find("\r\n") + 2;
      while (at < results.size()) {
        const std::string name = results.substr(at, results.find('\t', at) - at);
        expected += name + "\tfirst\n" + name + "\tsecond\n";
        at = results.find("\r\n", at) + 2;
      }
      EXPECT_EQ(expected, ReadFile(work + "/Scores.tsv"));
    } else {
      // Single-run order: the order of the "Pitch Extraction for" lines.
      const RunResult p = RunProgram({BinPath("redarazeruva"), "train", "one/pitch"}, root_);
      ASSERT_EQ(0, p.status);
      const std::string key = "Pitch Extraction for ";
      for (size_t at = p.out.find(key); at != std::string::npos; at = p.out.find(key, at + 1)) {
        const size_t from = at + key.size();
        const std::string name = p.out.substr(from, p.out.find('\n', from) - from);
        expected += name + "\tfirst\n" + name + "\tsecond\n";
      }
      EXPECT_EQ(expected, ReadFile(root_ + "/slurm/pitch/Pitch_Summary.tsv"));
      EXPECT_EQ(ReadFile(root_ + "/one/pitch/Pitch_Mean.txt"), ReadFile(root_ + "/slurm/pitch/Pitch_Mean.txt"));
    }
  }
}

// A shard that fails ends the command with its own last message and status;
// the real folders stay as they were and no shards' folder is left.
TEST_F(ShardTest, FailingShardMergesNothing) {
  // A stereo file in one test speaker: RERIvoz stops with its message, 255.
  WriteWav(root_ + "/test/dan/zz.wav", 2, kRate, 16, std::vector<int>(2 * kRate, 100));
  const std::string one = MakeWork("one");
  const RunResult t = Shard({"train", "../../train", "0.01", "4", "--shards", "2"}, one);
  ASSERT_EQ(0, t.status) << t.out << t.err;
  const RunResult single = RunProgram({BinPath("RERIvoz"), "../../test", "0.01"}, one);
  ASSERT_EQ(255, single.status);

  const std::string work = MakeWork("bad");
  ASSERT_EQ(0, symlink((one + "/Proc_Train").c_str(), (work + "/Proc_Train").c_str()));
  const auto before = Tree(work);
  for (const char* hosts : {"", ":"}) {  // local cores; a hosts file naming this machine
    SCOPED_TRACE(*hosts ? "hosts" : "local");
    std::vector<std::string> args = {"rerivoz", "../../test", "0.01", "--shards", "5"};
    if (*hosts) {
      WriteFile(root_ + "/hosts", std::string(hosts) + "\n");
      args.insert(args.end(), {"--hosts", root_ + "/hosts"});
    }
    const RunResult r = Shard(args, work);
    EXPECT_EQ(255, r.status) << r.out << r.err;
    EXPECT_EQ(LastLine(single.out), LastLine(r.out));
    EXPECT_NE(std::string::npos, r.err.find("failed with status 255; nothing merged")) << r.err;
    EXPECT_EQ(before, Tree(work));
    for (const std::string& e : Entries(work)) EXPECT_NE(0u, e.rfind(".shard", 0)) << e;
  }

  // A training speaker with too little sound: the trainer's own message and
  // 255; no Proc_Train appears.
  mkdir((root_ + "/train/quiet").c_str(), 0777);
  WriteWav(root_ + "/train/quiet/u.wav", 1, kRate, 16, std::vector<int>(kRate / 2, 0));
  const std::string fresh = MakeWork("fresh");
  const RunResult q = Shard({"train", "../../train", "0.01", "4", "--shards", "3"}, fresh);
  EXPECT_EQ(255, q.status) << q.out << q.err;
  EXPECT_NE(std::string::npos, q.out.find("Speaker quiet: only 0 usable frames for 4 states, no model")) << q.out;
  EXPECT_NE(std::string::npos, q.err.find("messages, ../corpus//<speaker> is ../../train//<speaker>")) << q.err;
  EXPECT_FALSE(FileExists(fresh + "/Proc_Train"));
  for (const std::string& e : Entries(fresh)) EXPECT_NE(0u, e.rfind(".shard", 0)) << e;
}

// Paths with glob characters, a backslash, blanks and line ends (one ending
// the output folder's name) are taken whole by every mode; the trainer's
// arguments in its own order (-j first); one summary line for the whole
// training, the text of one run's.
TEST_F(ShardTest, PathsAreTakenWhole) {
  const std::string one = MakeWork("one");
  const RunResult train = RunProgram({BinPath("RERIvoz-train"), "../../train", "0.01", "4", "--copies", "0"}, one);
  ASSERT_EQ(0, train.status) << train.out;
  const RunResult test = RunProgram({BinPath("RERIvoz"), "../../test", "0.01"}, one);
  ASSERT_EQ(0, test.status) << test.out;
  ASSERT_EQ(0, RunProgram({BinPath("redarazeruva"), "train", "one/pitch"}, root_).status);

  const std::string odd = "odd [x] \\ *y\nz";
  const std::string work = MakeWork(odd);
  const RunResult t = Shard({"train", "-j", "1", "../../train", "0.01", "4", "--copies", "0", "--shards", "2"}, work);
  ASSERT_EQ(0, t.status) << t.out << t.err;
  EXPECT_EQ(Tree(one + "/Proc_Train"), Tree(work + "/Proc_Train"));
  EXPECT_EQ(LastLine(train.out), LastLine(t.out));
  EXPECT_EQ(t.out.find("Trained "), t.out.rfind("Trained ")) << t.out;

  const RunResult r = Shard({"rerivoz", "../../test", "0.01", "--shards", "2"}, work);
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(test.out, r.out);
  EXPECT_EQ(Outputs(one), Outputs(work));

  const std::string out = odd + "/p [q]*\\\n";
  const RunResult p = Shard({"pitch", "train", out, "--shards", "2"}, root_);
  ASSERT_EQ(0, p.status) << p.out << p.err;
  EXPECT_EQ(Tree(root_ + "/one/pitch"), Tree(root_ + "/" + out));
  EXPECT_TRUE(FileExists(root_ + "/" + out + "/Pitch_Mean.txt"));
}

// Speaker names with a tab or a line end: a sharded pitch run writes what
// one run writes (the summary shows such a name with '?').
TEST_F(ShardTest, PitchOfSpeakersNamedWithTabsAndLineEnds) {
  const std::string corpus = root_ + "/names";
  mkdir(corpus.c_str(), 0777);
  const std::vector<std::string> names = {"tab\tname", "line\nname", "plain", "end\n"};
  for (size_t i = 0; i < names.size(); ++i) {
    mkdir((corpus + "/" + names[i]).c_str(), 0777);
    WriteWav(corpus + "/" + names[i] + "/u.wav", 1, kRate, 16, Voice(static_cast<int>(i), 0));
  }
  ASSERT_EQ(0, RunProgram({BinPath("redarazeruva"), "names", "one"}, root_).status);
  for (const char* shards : {"2", "4"}) {
    SCOPED_TRACE(shards);
    const std::string out = std::string("sharded") + shards;
    const RunResult p = Shard({"pitch", "names", out, "--shards", shards}, root_);
    ASSERT_EQ(0, p.status) << p.out << p.err;
    EXPECT_EQ(Tree(root_ + "/one"), Tree(root_ + "/" + out));
  }
}

// A sharded run, its shards run as a scheduler runs them: split, then
// run-one for every shard; the shards' folder.
std::string SplitAndRun(const std::vector<std::string>& split, const std::string& cwd, const std::string& bin) {
  const std::string script = std::string(KIT_SOURCE_DIR) + "/scripts/shard";
  std::vector<std::string> argv = {"/bin/bash", script, "split"};
  argv.insert(argv.end(), split.begin(), split.end());
  argv.insert(argv.end(), {"--shards", "3", "--bin", bin});
  const RunResult r = RunProgram(argv, cwd);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string work = LastLine(r.out);
  for (const char* k : {"1", "2", "3"}) {
    const RunResult one = RunProgram({"/bin/bash", script, "run-one", work, k}, cwd);
    EXPECT_EQ(0, one.status) << one.out << one.err;
  }
  return work;
}

// A merge happens once: a second one (the shards' folder kept) refuses and
// changes nothing.
TEST_F(ShardTest, SecondMergeRefuses) {
  const std::string models = MakeWork("models");
  ASSERT_EQ(0, RunProgram({BinPath("RERIvoz-train"), "../../train", "0.01", "4", "--copies", "0"}, models).status);
  const std::string script = std::string(KIT_SOURCE_DIR) + "/scripts/shard";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"rerivoz", "../../test", "0.01"}, {"train", "../../train", "0.01", "4", "--copies", "0"}}) {
    SCOPED_TRACE(args[0]);
    const std::string work = MakeWork("twice-" + args[0]);
    if (args[0] == "rerivoz") symlink((models + "/Proc_Train").c_str(), (work + "/Proc_Train").c_str());
    const std::string dir = SplitAndRun(args, work, bin_);
    const RunResult first = RunProgram({"/bin/bash", script, "merge", dir, "--keep-work"}, work);
    ASSERT_EQ(0, first.status) << first.out << first.err;
    const auto merged = Tree(work);
    const RunResult second = RunProgram({"/bin/bash", script, "merge", dir, "--keep-work"}, work);
    EXPECT_EQ(1, second.status) << second.out << second.err;
    EXPECT_NE(std::string::npos, second.err.find("merged already")) << second.err;
    EXPECT_EQ("", second.out);
    EXPECT_EQ(merged, Tree(work));
  }
}

// Ctrl-C while the merge moves the results into place (held at the third
// speaker by a stub mv on PATH): the merge is finished first. A kill there
// instead: the next merge finishes it. Either way the files are those of one
// run and the accuracy line is printed.
TEST_F(ShardTest, InterruptedMergeIsFinished) {
  const std::string one = MakeWork("one");
  ASSERT_EQ(0, RunProgram({BinPath("RERIvoz-train"), "../../train", "0.01", "4", "--copies", "0"}, one).status);
  const RunResult single = RunProgram({BinPath("RERIvoz"), "../../test", "0.01"}, one);
  ASSERT_EQ(0, single.status);
  const std::string script = std::string(KIT_SOURCE_DIR) + "/scripts/shard";
  const std::string stubs = root_ + "/stubs", count = root_ + "/mv-count";
  const std::string held = root_ + "/held", release = root_ + "/release";
  mkdir(stubs.c_str(), 0777);
  mkfifo(release.c_str(), 0600);
  WriteScript(stubs + "/mv", "n=$(( $(cat " + count + " 2>/dev/null || echo 0) + 1 )); echo $n >" + count +
                                 "\nif [ $n = 4 ]; then exec 4<>" + release + "; echo held >" + held +
                                 "; read -r _ <&4; fi\nexec /bin/mv \"$@\"\n");
  for (const int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(sig == SIGINT ? "Ctrl-C" : "kill");
    const std::string work = MakeWork(std::string("merge") + std::to_string(sig));
    ASSERT_EQ(0, symlink((one + "/Proc_Train").c_str(), (work + "/Proc_Train").c_str()));
    const std::string dir = SplitAndRun({"rerivoz", "../../test", "0.01"}, work, bin_);
    unlink(count.c_str());
    Signals at(held);
    const Started merge = Start({"/bin/bash", script, "merge", dir}, work, root_ + "/merge", stubs);
    const bool reached = at.Lines(1);
    EXPECT_TRUE(reached) << "the merge never reached its third move";
    kill(-merge.pid, reached ? sig : SIGKILL);  // to the whole process group, as a terminal sends Ctrl-C
    Release(release);
    const int status = merge.Wait();
    if (!reached) continue;
    std::string out = ReadFile(merge.out_file), err = ReadFile(merge.err_file);
    if (sig == SIGINT) {
      EXPECT_EQ(0, status) << err;
      EXPECT_NE(std::string::npos, err.find("the merge was finished first")) << err;
    } else {
      EXPECT_EQ(128 + SIGKILL, status);
      const RunResult again = RunProgram({"/bin/bash", script, "merge", dir}, work);
      EXPECT_EQ(0, again.status) << again.err;
      EXPECT_NE(std::string::npos, again.err.find("finishing the merge")) << again.err;
      out = again.out;
    }
    EXPECT_EQ(LastLine(single.out) + "\n", out);
    EXPECT_EQ(Outputs(one), Outputs(work));
    EXPECT_FALSE(FileExists(dir));
  }
}

// SIGTERM, SIGINT or SIGHUP to scripts/shard alone while its shards run (each
// shard's program a stub that says it has started and then waits): the
// shards' programs end at once, the command ends with 128 + the signal, and
// nothing is merged or left behind.
TEST_F(ShardTest, SignalToTheScriptStopsTheShards) {
  const std::string stubs = root_ + "/stubs", alive = root_ + "/alive", release = root_ + "/release";
  mkdir(stubs.c_str(), 0777);
  mkfifo(release.c_str(), 0600);
  ASSERT_EQ(0, symlink(BinPath("shardtool").c_str(), (stubs + "/shardtool").c_str()));
  WriteScript(stubs + "/RERIvoz", "exec 3>" + alive + "\necho started >&3\nread -r _ <" + release + "\n");
  const std::string script = std::string(KIT_SOURCE_DIR) + "/scripts/shard";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string work = MakeWork("signal" + std::to_string(sig));
    const auto before = Tree(work);
    Signals shards(alive);
    const Started run =
        Start({"/bin/bash", script, "rerivoz", "../../test", "0.01", "--shards", "2", "--jobs", "2", "--bin", stubs},
              work, root_ + "/run");
    ASSERT_TRUE(shards.Lines(2)) << ReadFile(run.err_file);
    kill(run.pid, sig);
    const bool stopped = shards.End();
    EXPECT_TRUE(stopped) << "the shards' programs go on";
    if (!stopped) Release(release);
    EXPECT_EQ(128 + sig, run.Wait());
    EXPECT_EQ(before, Tree(work));
    EXPECT_NE(std::string::npos, ReadFile(run.err_file).find("nothing merged")) << ReadFile(run.err_file);
  }
}

// A test corpus on a tmpfs (which lists a folder's newest entry first) and
// the working folder on the usual temporary folder: the sharded
// identification's console is that of one run.
TEST_F(ShardTest, ConsoleInCorpusOrderFromATmpfsCorpus) {
  char path[] = "/dev/shm/kittest.XXXXXX";
  if (access("/dev/shm", W_OK) != 0 || mkdtemp(path) == nullptr) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const std::string corpus = std::string(path) + "/test";
  mkdir(corpus.c_str(), 0777);
  for (int i = 0; i < 9; ++i) {
    const std::string dir = corpus + "/s" + std::to_string(i);
    mkdir(dir.c_str(), 0777);
    WriteWav(dir + "/u.wav", 1, kRate, 16, Voice(i % 7, 10));
  }
  const std::string one = MakeWork("one");
  ASSERT_EQ(0, RunProgram({BinPath("RERIvoz-train"), "../../train", "0.01", "4", "--copies", "0"}, one).status);
  const RunResult single = RunProgram({BinPath("RERIvoz"), corpus, "0.01"}, one);
  EXPECT_EQ(0, single.status);
  const std::string work = MakeWork("sharded");
  ASSERT_EQ(0, symlink((one + "/Proc_Train").c_str(), (work + "/Proc_Train").c_str()));
  const RunResult r = Shard({"rerivoz", corpus, "0.01", "--shards", "2"}, work);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(single.out, r.out);
  RemoveTree(path);
}

// On a terminal (script(1) gives the run one) standard error shows one line
// per finished shard; elsewhere nothing of it, and the console is the same.
TEST_F(ShardTest, ProgressOnATerminalOnly) {
  const std::string shard = std::string(KIT_SOURCE_DIR) + "/scripts/shard";
  const std::string command = "/bin/bash " + shard + " pitch train tty --shards 3 --jobs 1 --bin " + bin_ + " 2>&1";
  const RunResult tty = RunProgram({"/usr/bin/script", "-qec", command, "/dev/null"}, root_);
  ASSERT_EQ(0, tty.status) << tty.out;
  for (const char* line :
       {"shard: 1 of 3 shards done, about ", "shard: 2 of 3 shards done, about ", "shard: 3 of 3 shards done\r\n"}) {
    EXPECT_NE(std::string::npos, tty.out.find(line)) << tty.out;
  }
  const RunResult plain = Shard({"pitch", "train", "plain", "--shards", "3", "--jobs", "1"}, root_);
  ASSERT_EQ(0, plain.status);
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(Tree(root_ + "/tty"), Tree(root_ + "/plain"));
}

// shardtool's merges on hand-made shard folders whose own listing order
// differs from the corpus order (as on a file system that orders a new
// folder's entries its own way): each shard's lines belong to the speakers
// in the order that shard listed them, and come out in corpus order, as do
// the parts of RERIvoz's console; files that do not fit their shard's
// speakers stop the merge.
TEST(ShardToolTest, MergesFollowTheCorpusOrder) {
  const std::string work = MakeTempDir();
  const auto names = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& n : list) text += n + std::string(1, '\0');
    return text;
  };
  WriteFile(work + "/order", names({"cy", "al", "bo", "dee"}));
  mkdir((work + "/1").c_str(), 0777);
  mkdir((work + "/2").c_str(), 0777);
  WriteFile(work + "/1/listed", names({"al", "cy"}));  // the corpus lists cy first
  WriteFile(work + "/2/listed", names({"dee", "bo"}));
  WriteFile(work + "/1/Results.txt", "al\tbo\r\ncy\tcy\r\n");
  WriteFile(work + "/2/Results.txt", "dee\tdee\r\nbo\tbo\r\n");
  WriteFile(work + "/1/t.tsv", "speaker\tv\nal\t1\nal\t2\ncy\t3\n");
  WriteFile(work + "/2/t.tsv", "speaker\tv\ndee\t4\nbo\t5\n");
  const std::string tool = BinPath("shardtool");

  RunResult r = RunProgram({tool, "merge-lines", work + "/lines", work, "Results.txt"});
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ("cy\tcy\r\nal\tbo\r\nbo\tbo\r\ndee\tdee\r\n", ReadFile(work + "/lines"));
  r = RunProgram({tool, "accuracy", work + "/lines", "4"});
  EXPECT_EQ("Accuracy for GMM with 4 speakers is 75%\n", r.out);
  r = RunProgram({tool, "merge-tsv", work + "/t.tsv", work, "t.tsv"});
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ("speaker\tv\ncy\t3\nal\t1\nal\t2\nbo\t5\ndee\t4\n", ReadFile(work + "/t.tsv"));
  // A shard that listed al before cy prints al's part after cy's; its own
  // accuracy line is left out.
  WriteFile(work + "/1/console.txt",
            "Testing al...\nSpeaker al has no usable frames\nTesting cy...\nAccuracy for GMM with 2 speakers is 50%\n");
  r = RunProgram({tool, "console", work, "1"});
  EXPECT_EQ("Testing cy...\nTesting al...\nSpeaker al has no usable frames\n", r.out);
  // A console that stopped before a speaker's part stays as it is.
  WriteFile(work + "/1/console.txt", "Testing al...\ncant read wav\n");
  EXPECT_EQ("Testing al...\n", RunProgram({tool, "console", work, "1"}).out);

  struct Bad {
    const char* what;
    std::string file, text, message;
  };
  const std::vector<Bad> bad = {
      {"merge-lines", "Results.txt", "dee\tdee\r\n", "holds 1 lines for 2 speakers"},
      {"merge-tsv", "t.tsv", "name\tv\ndee\t4\nbo\t5\n", "has another header than shard 1"},
      {"merge-tsv", "t.tsv", "speaker\tv\nbo\t5\ndee\t4\n", "line 3 is not a row of a speaker of the shard"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.message);
    WriteFile(work + "/2/" + b.file, b.text);
    r = RunProgram({tool, b.what, work + "/out", work, b.file});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find(b.message)) << r.out;
    EXPECT_FALSE(FileExists(work + "/out"));
  }
  RemoveTree(work);
}

}  // namespace
