// End-to-end runs of the built redarazeruva on corpora made here.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/child_process.h"
#include "tests/common/run_capture.h"
#include "tests/common/tree.h"
#include "tests/common/temp_dir_test.h"
#include "tests/common/wav_bytes.h"
#include "tests/common/signals.h"

namespace {

std::vector<std::string> Lines(const std::string& text, char sep = '\n') {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line, sep)) out.push_back(line);
  return out;
}

struct RawLine {
  double voicing;
  double log_pitch;
};

// Parses a result file whose every line must end in CR LF.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "line without CR LF at byte " << pos;
    if (end == std::string::npos) break;
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

std::vector<RawLine> ReadRaw(const std::string& path) {
  std::vector<RawLine> out;
  for (const std::string& line : CrLfLines(ReadFile(path))) {
    RawLine r{};
    char tail = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf\t%lf%c", &r.voicing, &r.log_pitch, &tail), 2) << line;
    EXPECT_NE(line.find('\t'), std::string::npos) << line;
    out.push_back(r);
  }
  return out;
}

std::vector<double> ReadValues(const std::string& path) {
  std::vector<double> out;
  for (const std::string& line : CrLfLines(ReadFile(path))) out.push_back(std::atof(line.c_str()));
  return out;
}

class PitchRun : public TempDirTest {
 protected:
  void Folder(const std::string& rel) const { ASSERT_EQ(mkdir(Path(rel).c_str(), 0777), 0) << rel; }
  void Wav(const std::string& rel, const std::vector<int>& v, int rate, int bits, int channels = 1) const {
    WriteWav(Path(rel), channels, rate, bits, v);
  }
  RunResult Run(const std::vector<std::string>& args) const {
    return RunProgram(ProgramArgs("redarazeruva", args), dir_);
  }
};

TEST_F(PitchRun, UsageWithFewerThanTwoArguments) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"corpus"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Not Enough! Please Input 2 Parameters\n");
  }
  EXPECT_FALSE(FileExists(Path("corpus")));
}

// --help or -h alone, or among the options after the two folders: the
// designed line of a short call, then the usage, status 0, nothing made. Two
// arguments stay the designed call whatever they are.
TEST_F(PitchRun, HelpGivesTheDesignedLineThenTheUsage) {
  const std::vector<std::vector<std::string>> calls = {
      {"--help"}, {"-h"}, {"corpus", "out", "--help"}, {"corpus", "out", "--floor", "75", "-h"}};
  for (const std::vector<std::string>& args : calls) {
    SCOPED_TRACE(args.back());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Not Enough! Please Input 2 Parameters\n"
                          "Usage: redarazeruva CORPUS_FOLDER OUTPUT_FOLDER [--floor HZ] [--ceiling HZ]\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("  --floor HZ, --ceiling HZ  the pitch range of the track (default 50 and 600 Hz; from 20 "
                         "to 4000 Hz)\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(FileExists(Path("out")));
    EXPECT_FALSE(FileExists(Path("corpus")));
  }
  // A corpus folder named -h, as the designed call takes it: counted, and
  // the output folder made.
  Folder("-h");
  const RunResult r = Run({"-h", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("Counting number of speakers and recording their names\n0\n", 0), 0u) << r.out;
  EXPECT_TRUE(FileExists(Path("out")));
}

// Three speakers and a stray file: a 16 kHz 16-bit tone with a planted
// octave jump, an 8 kHz 8-bit tone with a frame-sized and a too-short file
// and names that are not utterances, and a speaker with no usable frames.
TEST_F(PitchRun, CorpusEndToEnd) {
  Folder("c");
  Folder("c/alice");
  Folder("c/bob");
  Folder("c/carol");
  WriteFile(Path("c/list.txt"), "not a speaker\n");
  // 200 Hz for 0.75 s, then 400 Hz: YIN reports the jump, the octave
  // correction takes it back.
  Wav("c/alice/a1.wav", HarmonicTone(16000, 16000, 16, [](int i) { return i < 12000 ? 200.0 : 400.0; }), 16000, 16);
  Wav("c/bob/b1.wav", HarmonicTone(8000, 8000, 8, 150.0), 8000, 8);
  Wav("c/bob/b2wav", HarmonicTone(200, 8000, 8, 150.0), 8000, 8);   // N = F: one frame
  Wav("c/bob/b3.wav", HarmonicTone(199, 8000, 8, 150.0), 8000, 8);  // N < F: none
  WriteFile(Path("c/bob/B4.WAV"), "garbage that would stop the run if read");
  WriteFile(Path("c/bob/notes.txt"), "garbage");
  Wav("c/carol/short.wav", HarmonicTone(300, 16000, 16, 200.0), 16000, 16);

  const RunResult r = Run({"c", "out"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> out = Lines(r.out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[0], "Counting number of speakers and recording their names");
  EXPECT_EQ(out[1], "4");
  EXPECT_EQ(out[2], "Creating Directories for Pitch Extraction");
  EXPECT_EQ(out.back(), "Pitch Extraction is Done for all Speakers");
  std::vector<std::string> order;  // speakers in the order they were processed
  for (const std::string& line : out) {
    if (line.rfind("Pitch Extraction for ", 0) == 0) order.push_back(line.substr(21));
  }
  std::vector<std::string> middle(out.begin() + 3, out.end() - 1);
  std::vector<std::string> expected{
      "Pitch Extraction for alice", "Pitch Extraction for bob", "Pitch Extraction for carol",
      "No pitch frames for speaker carol: mean pitch written as 0.000000", "Skipping list.txt: not a speaker folder"};
  std::sort(middle.begin(), middle.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(middle, expected);
  EXPECT_FALSE(FileExists(Path("out/list.txt")));

  // alice: 98 frames, the first two without an estimate.
  const std::vector<RawLine> alice = ReadRaw(Path("out/alice/Raw_Pitch.txt"));
  ASSERT_EQ(alice.size(), 98u);
  EXPECT_EQ(ReadFile(Path("out/alice/Raw_Pitch.txt")).substr(0, 40), "0.000000\t0.000000\r\n0.000000\t0.000000\r\n0.");
  const std::vector<double> alice_hz = ReadValues(Path("out/alice/Pitch.txt"));
  ASSERT_EQ(alice_hz.size(), alice.size());
  int low = 0, high = 0;
  double sum = 0.0;
  for (size_t l = 0; l < alice.size(); ++l) {
    sum += alice_hz[l];
    // Every corrected value is the raw one moved by at most one octave.
    const double ratio = alice_hz[l] / std::exp(alice[l].log_pitch);
    EXPECT_TRUE(std::fabs(ratio - 1.0) < 1e-5 || std::fabs(ratio - 0.5) < 1e-5 || std::fabs(ratio - 2.0) < 1e-5)
        << "frame " << l << ": " << alice_hz[l];
    if (alice[l].voicing < 0.5) continue;
    if (std::fabs(alice[l].log_pitch - std::log(200.0)) < 0.05) ++low;
    if (std::fabs(alice[l].log_pitch - std::log(400.0)) < 0.05) {
      ++high;
      EXPECT_NEAR(std::log(alice_hz[l]), std::log(200.0), 0.05) << "frame " << l << " not corrected";
    }
    if (l < 70) {
      EXPECT_NEAR(alice[l].log_pitch, std::log(200.0), 0.05) << "frame " << l;
    }
  }
  EXPECT_GT(low, 60);
  EXPECT_GT(high, 15);

  // bob: 98 + 1 frames at 8 kHz from 8-bit samples; .WAV and .txt ignored.
  const std::vector<RawLine> bob = ReadRaw(Path("out/bob/Raw_Pitch.txt"));
  ASSERT_EQ(bob.size(), 99u);
  int voiced = 0;
  for (const RawLine& f : bob) {
    if (f.voicing < 0.5) continue;
    ++voiced;
    EXPECT_NEAR(f.log_pitch, std::log(150.0), 0.05);
  }
  EXPECT_GT(voiced, 80);
  EXPECT_EQ(ReadValues(Path("out/bob/Pitch.txt")).size(), 99u);

  // carol: an empty raw file, no pitch file.
  EXPECT_TRUE(FileExists(Path("out/carol/Raw_Pitch.txt")));
  EXPECT_EQ(ReadFile(Path("out/carol/Raw_Pitch.txt")), "");
  EXPECT_FALSE(FileExists(Path("out/carol/Pitch.txt")));

  // One mean line per speaker, in processing order; alice's is the mean of
  // her pitch file.
  const std::vector<std::string> means = CrLfLines(ReadFile(Path("out/Pitch_Mean.txt")));
  ASSERT_EQ(means.size(), 3u);
  ASSERT_EQ(order.size(), 3u);
  for (size_t s = 0; s < order.size(); ++s) {
    const double m = std::atof(means[s].c_str());
    if (order[s] == "alice") {
      EXPECT_NEAR(m, sum / alice_hz.size(), 1e-3);
    } else if (order[s] == "bob") {
      EXPECT_NEAR(m, 150.0, 10.0);
    } else {
      EXPECT_EQ(means[s], "0.000000");
    }
  }

  // A second run into the same output folder stops at once.
  const RunResult again = Run({"c", "out"});
  EXPECT_EQ(again.status, 255);
  EXPECT_EQ(Lines(again.out).back(), "Creating directory out failed! Path already exists!");
  EXPECT_EQ(CrLfLines(ReadFile(Path("out/Pitch_Mean.txt"))).size(), 3u);
}

// Bad pitch-range options: one line naming the problem, status 2, before
// anything is printed or created; a corpus folder that cannot be listed:
// the designed first line, then one naming it, status 255, nothing created.
// Good options run to the end.
TEST_F(PitchRun, BadOptionsAndMissingCorpusCreateNothing) {
  Folder("c");
  Folder("c/s");
  Wav("c/s/a.wav", HarmonicTone(8000, 16000, 16, 180.0), 16000, 16);
  WriteFile(Path("file"), "x");
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the last line printed
    int status;
  };
  const std::string range = "redarazeruva: bad pitch range --floor ";
  const std::vector<Case> cases = {
      {{"c", "out", "--floor", "abc"}, "redarazeruva: --floor needs a number of Hz such as 75 or 62.5, not \"abc\"", 2},
      {{"c", "out", "--ceiling", "-600"},
       "redarazeruva: --ceiling needs a number of Hz such as 75 or 62.5, not \"-600\"",
       2},
      {{"c", "out", "--floor", "1e2"}, "redarazeruva: --floor needs a number of Hz such as 75 or 62.5, not \"1e2\"", 2},
      {{"c", "out", "--floor", ""}, "redarazeruva: --floor needs a number of Hz such as 75 or 62.5, not \"\"", 2},
      {{"c", "out", "--floor"}, "redarazeruva: --floor needs a value in Hz", 2},
      {{"c", "out", "--pitch", "3"}, "redarazeruva: unknown option --pitch (options: --floor HZ, --ceiling HZ)", 2},
      {{"c", "out", "--floor", "10"}, range + "10 --ceiling 600: the floor must lie from 20 to 4000 Hz", 2},
      {{"c", "out", "--ceiling", "5000"}, range + "50 --ceiling 5000: the ceiling must lie from 20 to 4000 Hz", 2},
      {{"c", "out", "--floor", "300", "--ceiling", "200.5"},
       range + "300 --ceiling 200.5: the ceiling must lie above the floor",
       2},
      // A repeated option: its last value counts.
      {{"c", "out", "--floor", "75", "--floor", "10"},
       range + "10 --ceiling 600: the floor must lie from 20 to 4000 Hz",
       2},
      // The word after an option is its value, whatever it looks like.
      {{"c", "out", "--floor", "--ceiling", "400"},
       "redarazeruva: --floor needs a number of Hz such as 75 or 62.5, not \"--ceiling\"",
       2},
      {{"c", "out", "--floor", "75", "--ceiling"}, "redarazeruva: --ceiling needs a value in Hz", 2},
      // Every word in an option's place is one, a plain word or "-" too.
      {{"c", "out", "extra"}, "redarazeruva: unknown option extra (options: --floor HZ, --ceiling HZ)", 2},
      {{"c", "out", "-", "75"}, "redarazeruva: unknown option - (options: --floor HZ, --ceiling HZ)", 2},
      // Digits too many for a double: not a finite number of Hz, refused by the range.
      {{"c", "out", "--ceiling", std::string(400, '9')},
       range + "50 --ceiling inf: the ceiling must lie from 20 to 4000 Hz",
       2},
      {{"c", "out", "--floor", "7.5.0"},
       "redarazeruva: --floor needs a number of Hz such as 75 or 62.5, not \"7.5.0\"",
       2},
      {{"nosuchdir", "out"}, "Cannot read the corpus folder nosuchdir: No such file or directory", 255},
      {{"file", "out"}, "Cannot read the corpus folder file: Not a directory", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(lines.size(), c.status == 2 ? 1u : 2u) << r.out;
    EXPECT_FALSE(FileExists(Path("out")));
  }
  const RunResult ok = Run({"c", "out", "--floor", "75", "--ceiling", "400"});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(Lines(ok.out).back(), "Pitch Extraction is Done for all Speakers");
}

// Runs that end early: the last line printed and the status.
TEST_F(PitchRun, FailuresEndTheRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, bytes ("" for a folder)
    std::string out_folder;
    std::string last_line;
    int status;
  };
  const std::string tone = PcmWav(1, 16000, 16, HarmonicTone(1600, 16000, 16, 200.0));
  const std::string stereo = PcmWav(2, 16000, 16, HarmonicTone(3200, 16000, 16, 200.0));
  const std::vector<Case> cases = {
      {"parent missing", {{"c", ""}}, "no/out", "Creating directory no/out failed! Path not found!", 255},
      {"stereo", {{"c", ""}, {"c/s", ""}, {"c/s/x.wav", stereo}}, "out", "Only support 1 channel wave right now.", 255},
      {"no utterances",
       {{"c", ""}, {"c/s", ""}, {"c/s/x.txt", tone}},
       "out",
       "Open fileout//s//Raw_Pitch.txt failed!",
       255},
      {"bad wave", {{"c", ""}, {"c/s", ""}, {"c/s/x.wav", "RIFX" + tone.substr(4)}}, "out", "bad RIFF format", 255},
      {"rate too low",
       {{"c", ""}, {"c/s", ""}, {"c/s/x.wav", PcmWav(1, 99, 16, std::vector<int>(100, 0))}},
       "out",
       "Sample rate 99 Hz of c//s//x.wav is too low: at least 100 Hz is needed for a 10 ms frame shift",
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(dir_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    for (const auto& f : c.files) {
      if (f.second.empty())
        Folder(f.first);
      else
        WriteFile(Path(f.first), f.second);
    }
    const RunResult r = Run({"c", c.out_folder});
    EXPECT_EQ(r.status, c.status);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(Lines(r.out).back(), c.last_line);
  }
}

// An utterance that cannot be read is named (speaker and file) before the
// reader's message, and the speaker's folder of the run is removed: the
// folders left are those of speakers measured whole.
TEST_F(PitchRun, AnUnreadableUtteranceIsNamedAndItsSpeakerLeavesNoFolder) {
  const std::string tone = PcmWav(1, 16000, 16, HarmonicTone(1600, 16000, 16, 200.0));
  const std::string stereo = PcmWav(2, 16000, 16, HarmonicTone(3200, 16000, 16, 200.0));
  for (const auto& [bytes, message] : {std::make_pair(stereo, std::string("Only support 1 channel wave right now.")),
                                       std::make_pair("RIFX" + tone.substr(4), std::string("bad RIFF format"))}) {
    SCOPED_TRACE(message);
    RemoveTree(dir_);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    Folder("c");
    Folder("c/a");
    Folder("c/b");
    WriteFile(Path("c/a/x.wav"), tone);
    WriteFile(Path("c/b/w.wav"), tone);
    WriteFile(Path("c/b/x.wav"), bytes);
    const RunResult r = Run({"c", "out"});
    EXPECT_EQ(r.status, 255);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[lines.size() - 2], "Speaker b, file c//b//x.wav:");
    EXPECT_EQ(lines.back(), message);
    // Speaker a, when listed before b, keeps its whole files.
    const bool a_first = r.out.find("Pitch Extraction for a\n") != std::string::npos;
    EXPECT_EQ(FileExists(Path("out/a/Raw_Pitch.txt")), a_first);
    EXPECT_FALSE(FileExists(Path("out/b")));
  }
}

// Our frames against sphinxbase's own pitch tool on the same file. The tool
// flushes the estimator at the end and writes each estimate at the time of
// its frame, so our line l + 2 (the smoothing window) is its line l.
TEST_F(PitchRun, PeriodsAgreeWithSphinxPitch) {
  const char* tool = "/usr/bin/sphinx_pitch";
  struct stat st;
  if (stat(tool, &st) != 0) GTEST_SKIP() << tool << " not installed (Debian package sphinxbase-utils)";
  Folder("c");
  Folder("c/s");
  Wav("c/s/x.wav", HarmonicTone(16000, 16000, 16, [](int i) { return 120.0 + i * 0.01; }), 16000, 16);
  ASSERT_EQ(Run({"c", "out"}).status, 0);
  const RunResult tool_run = RunProgram({tool, "-i", "c/s/x.wav", "-mswav", "yes", "-o", "tool.txt"}, dir_);
  ASSERT_EQ(tool_run.status, 0) << tool_run.err;
  const std::vector<RawLine> ours = ReadRaw(Path("out/s/Raw_Pitch.txt"));
  std::vector<std::string> theirs = Lines(ReadFile(Path("tool.txt")));
  ASSERT_EQ(ours.size(), 98u);
  ASSERT_GE(theirs.size(), ours.size() - 2);
  for (size_t l = 2; l < ours.size(); ++l) {
    double t = 0.0, voicing = 0.0, hz = 0.0;
    ASSERT_EQ(std::sscanf(theirs[l - 2].c_str(), "%lf %lf %lf", &t, &voicing, &hz), 3) << theirs[l - 2];
    EXPECT_NEAR(std::exp(ours[l].log_pitch), hz, 0.006) << "frame " << l;
    EXPECT_NEAR(ours[l].voicing, voicing, 0.006) << "frame " << l;
  }
}

// The run holds its one utterance, a FIFO, open while the test looks at its
// environment and threads: unless OPENBLAS_NUM_THREADS is set, the program
// has started itself once more with OPENBLAS_NUM_THREADS=1 before any library
// initialised, so it has no more threads than a run whose user asked for one
// BLAS thread (a pool of OpenBLAS threads would add one per processor); a
// number the user chose stays.
TEST_F(PitchRun, OneBlasThreadUnlessChosen) {
  Folder("c");
  Folder("c/s");
  const std::string fifo = Path("c/s/u.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // OpenBLAS also takes its number from OMP_NUM_THREADS; with one utterance
  // the run itself measures on the main thread whatever that says.
  std::vector<std::pair<std::string, const char*>> saved;
  for (const char* name : {"OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"}) saved.emplace_back(name, std::getenv(name));
  std::vector<std::string> kept;
  for (const auto& v : saved) kept.push_back(v.second != nullptr ? v.second : "");
  unsetenv("OMP_NUM_THREADS");
  struct Case {
    const char* value;  // of OPENBLAS_NUM_THREADS for the run, nullptr: unset
    const char* entry;  // the one OPENBLAS_NUM_THREADS entry the program then has
  };
  const Case cases[] = {{nullptr, "OPENBLAS_NUM_THREADS=1"},
                        {"1", "OPENBLAS_NUM_THREADS=1"},
                        {"3", "OPENBLAS_NUM_THREADS=3"},
                        {"", "OPENBLAS_NUM_THREADS="}};
  std::vector<size_t> threads;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    if (c.value == nullptr)
      unsetenv("OPENBLAS_NUM_THREADS");
    else
      setenv("OPENBLAS_NUM_THREADS", c.value, 1);
    Child child = Start(ProgramArgs("redarazeruva", {"c", "out" + std::to_string(n++)}), dir_, false);
    int fd = -1;
    const bool reading = WaitForReader({fifo}, {}, child.pid, &fd) == 0;
    const std::string proc = "/proc/" + std::to_string(child.pid);
    std::vector<std::string> entries;
    for (const std::string& e : Lines(ReadFile(proc + "/environ"), '\0'))
      if (e.rfind("OPENBLAS_NUM_THREADS", 0) == 0) entries.push_back(e);
    threads.push_back(Listing(proc + "/task").size());
    if (reading) Feed(fd, PcmWav(1, 16000, 16, HarmonicTone(3200, 16000, 16, 180.0)));
    const RunResult r = Finish(child);
    ASSERT_TRUE(reading) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(entries, std::vector<std::string>{c.entry});
  }
  EXPECT_EQ(threads[0], threads[1]);
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i].second != nullptr)
      setenv(saved[i].first.c_str(), kept[i].c_str(), 1);
    else
      unsetenv(saved[i].first.c_str());
  }
}

}  // namespace
