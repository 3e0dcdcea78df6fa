// Unit tests of the identification steps that do not end the process:
// frame marks, mark/feature pairing, test-file parsing, ranking and the
// extractor's argument vector.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gmm/gmr.h"
#include "base/parallel.h"

#include "speakerid/MFCCTest.h"
#include "base/held_console.h"
#include "speakerid/scoring.h"
#include "tests/common/run_capture.h"
#include "tests/common/wav_bytes.h"
#include "tests/speakerid/fixtures.h"
#include "tests/common/bits.h"

using namespace speakerkit;

namespace {

struct MarkCase {
  const char* what;
  int rate;
  int bits;
  float ratio;
  std::vector<double> samples;
  std::vector<unsigned char> marks;
};

std::vector<double> Fill(size_t n, double v) { return std::vector<double>(n, v); }
std::vector<double> With(std::vector<double> s, size_t i, double v) {
  s[i] = v;
  return s;
}

TEST(FrameMarks, SilenceClipAndFrameCount) {
  // 16 kHz: L = 371, H = 160; 8 kHz: L = 185, H = 80; 22050 Hz: L = 511,
  // H = 221 (220.5 rounded half up).
  const std::vector<MarkCase> cases = {
      {"zeros are silent", 16000, 16, 0.01f, Fill(371, 0), {1}},
      {"one 32767 sample clips", 16000, 16, 0.01f, With(Fill(371, 1000), 200, 32767), {1}},
      {"32440 does not clip, 32441 does", 16000, 16, 0.01f, With(With(Fill(531, 1000), 10, 32440), 500, 32441), {0, 1}},
      {"all -32768 kept: negative peaks never clip", 16000, 16, 0.01f, Fill(371, -32768), {0}},
      {"mean equal to threshold is kept", 16000, 16, 0.5f, Fill(371, 16384), {0}},
      {"mean just below threshold is silent", 16000, 16, 0.5f, Fill(371, 16383), {1}},
      {"ratio 0: nothing silent", 16000, 16, 0.0f, Fill(371, 0), {0}},
      {"N = L - 1: no frame", 16000, 16, 0.01f, Fill(370, 1000), {}},
      {"N = L: one frame", 16000, 16, 0.01f, Fill(371, 1000), {0}},
      {"N = L + H - 1: one frame", 16000, 16, 0.01f, Fill(371 + 159, 1000), {0}},
      {"N = L + H: two frames", 16000, 16, 0.01f, Fill(371 + 160, 1000), {0, 0}},
      {"8 kHz N = L + H", 8000, 16, 0.01f, Fill(185 + 80, 1000), {0, 0}},
      {"8 kHz N = L + H - 1", 8000, 16, 0.01f, Fill(185 + 79, 1000), {0}},
      {"22050 Hz hop rounds up", 22050, 16, 0.01f, Fill(511 + 220, 1000), {0}},
      {"22050 Hz two frames", 22050, 16, 0.01f, Fill(511 + 221, 1000), {0, 0}},
      {"frames start every H samples", 16000, 16, 0.01f, With(Fill(371 + 320, 1000), 165, 32767), {1, 1, 0}},
      // 8 bits: unsigned, judged around the midpoint 128 (FS 128, clip 126.72).
      {"8-bit midpoint 128 is silent", 8000, 8, 0.01f, Fill(185, 128), {1}},
      {"8-bit 254 (+126) kept", 8000, 8, 0.01f, Fill(185, 254), {0}},
      {"8-bit 255 (+127) clips", 8000, 8, 0.01f, With(Fill(185, 254), 3, 255), {1}},
      {"8-bit 0 (-128) kept: negative peaks never clip", 8000, 8, 0.01f, Fill(185, 0), {0}},
      {"8-bit mean 1 below threshold 1.28", 8000, 8, 0.01f, Fill(185, 129), {1}},
      {"8-bit mean 2 above threshold 1.28", 8000, 8, 0.01f, Fill(185, 126), {0}},
      {"8-bit two frames, the second clipped", 8000, 8, 0.01f, With(Fill(185 + 80, 100), 200, 255), {0, 1}},
      {"rate below 50 Hz: hop 0, no frames", 40, 16, 0.01f, Fill(100, 1000), {}},
  };
  for (const MarkCase& c : cases) {
    EXPECT_EQ(ComputeFrameMarks(c.samples.data(), static_cast<int64_t>(c.samples.size()), c.rate, c.bits, c.ratio,
                                kFrameRate, kWindowSec),
              c.marks)
        << c.what;
  }
}

TEST(FrameMarks, MixedFramesAgreeWithDirectComputation) {
  // A deterministic ramp of loud and quiet stretches, checked against the
  // definition frame by frame.
  std::vector<double> s(16000);
  uint32_t state = 12345;
  for (size_t i = 0; i < s.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const double amp = (i / 800) % 3 == 0 ? 200.0 : 3000.0;
    s[i] = std::floor(amp * (static_cast<double>(state >> 16) / 32768.0 - 1.0));
    if (i % 5000 == 4999) s[i] = 32700;
  }
  const std::vector<unsigned char> got = ComputeFrameMarks(s.data(), 16000, 16000, 16, 0.01f, 100, kWindowSec);
  ASSERT_EQ(got.size(), static_cast<size_t>((16000 - 371) / 160 + 1));
  for (size_t f = 0; f < got.size(); ++f) {
    double sum = 0;
    bool clip = false;
    for (size_t j = f * 160; j < f * 160 + 371; ++j) {
      sum += std::fabs(s[j]);
      clip = clip || s[j] > 32440.32;
    }
    const unsigned char want = (sum / 371 < 0.01f * 32768.0 || clip) ? 1 : 0;
    ASSERT_EQ(got[f], want) << "frame " << f;
  }
}

struct PairCase {
  const char* what;
  std::vector<unsigned char> marks;
  std::string features;
  std::vector<float> kept;
  bool whole;
};

TEST(PairMarksAndFeatures, KeepsMarkedZeroWholeFrames) {
  using fixtures::Features;
  const std::vector<float> four = {1, 2, 3, 4, 5, 6, 7, 8};  // four frames of dim 2
  const std::vector<PairCase> cases = {
      {"G > S: frames past the marks dropped", {0, 1}, Features(four), {1, 2}, true},
      {"G < S: surplus marks ignored", {1, 0, 0, 0, 0, 0}, Features({1, 2, 3, 4}), {3, 4}, true},
      {"C not a multiple of dim", {0, 0, 0}, Features({1, 2, 3, 4, 5}), {1, 2, 3, 4}, true},
      {"values past C unused", {0, 0, 0, 0}, Features(four, 3), {1, 2}, true},
      {"short file: whole frames present used", {0, 0, 0, 0}, Features({1, 2, 3, 4, 5}, 8), {1, 2, 3, 4}, false},
      {"short file, partial value bytes", {0, 0}, Features({1, 2, 3}, 4).substr(0, 4 + 10), {1, 2}, false},
      {"header only partly there", {0}, std::string("\0\0", 2), {}, false},
      {"empty file", {0}, std::string(), {}, false},
      {"no marks: nothing kept", {}, Features(four), {}, true},
      {"all marked", {1, 1, 1, 1}, Features(four), {}, true},
      {"count needs all four header bytes", {0}, Features({9, 9}, 0x01000002), {9, 9}, false},
  };
  for (const PairCase& c : cases) {
    std::vector<float> out;
    const bool whole =
        PairMarksAndFeatures(c.marks.data(), c.marks.size(), reinterpret_cast<const unsigned char*>(c.features.data()),
                             c.features.size(), 2, &out);
    EXPECT_EQ(out, c.kept) << c.what;
    EXPECT_EQ(whole, c.whole) << c.what;
  }
}

TEST(PairMarksAndFeatures, ByteOrderOfCountAndValues) {
  // Count 26 big-endian; value -1.5 is 0xBFC00000, stored least significant
  // byte first.
  std::string bytes("\x00\x00\x00\x1a", 4);
  for (int i = 0; i < 26; ++i) bytes += std::string("\x00\x00\xc0\xbf", 4);
  const std::vector<unsigned char> marks = {0};
  std::vector<float> out;
  EXPECT_TRUE(PairMarksAndFeatures(marks.data(), 1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                   kNumCep, &out));
  EXPECT_EQ(out, std::vector<float>(26, -1.5f));
}

TEST(ParseTestFeatures, ReadsNumbersLikeScanf) {
  struct Case {
    std::string text;
    std::vector<float> values;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"-1.500000 2.000000 \r\n3.250000 \r\n", {-1.5f, 2.0f, 3.25f}},
      {"", {}},
      {" \r\n\t", {}},
      {"1 2 word 3", {1, 2}},
      {"0.1 -inf inf", {0.1f, -inf, inf}},
      {std::string("4 5\0 6", 6), {4, 5}},
      {"7", {7}},
  };
  for (const Case& c : cases) {
    std::vector<float> out;
    EXPECT_EQ(ParseTestFeatures(c.text.data(), c.text.size(), &out), c.values.size()) << c.text;
    EXPECT_EQ(out, c.values) << c.text;
  }
  std::vector<float> out;
  EXPECT_EQ(ParseTestFeatures("nan -nan", 8, &out), 2u);
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

TEST(RankScores, BestIsLastNanLowestStable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> scores;  // for models a, b, c, ... in list order
    std::string order;          // names after ranking, lowest first
  };
  const std::vector<Case> cases = {
      {"higher wins", {-41.2f, -38.9f}, "ab"},
      {"higher first", {-38.9f, -41.2f}, "ba"},
      {"ties keep model order", {-5.0f, -5.0f, -5.0f}, "abc"},
      {"all -inf: last model", {-inf, -inf, -inf}, "abc"},
      {"all NaN: last model", {nan, nan, nan}, "abc"},
      {"NaN below numbers", {nan, -3.0f, nan}, "acb"},
      {"NaN below -inf", {-inf, nan}, "ba"},
      {"mixed", {1.0f, nan, 1.0f, -inf, 2.0f}, "bdace"},
      {"one model", {nan}, "a"},
  };
  for (const Case& c : cases) {
    std::vector<MyScore> list;
    for (size_t i = 0; i < c.scores.size(); ++i)
      list.emplace_back(std::string(1, static_cast<char>('a' + i)), c.scores[i]);
    RankScores(&list);
    std::string order;
    for (const MyScore& s : list) order += s.name;
    EXPECT_EQ(order, c.order) << c.what;
  }
}

TEST(ExtractorArgs, FixedOptionTexts) {
  const std::vector<std::string> want = {"./wave2feat",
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
                                         "22050.000000",
                                         "-ncep",
                                         "26",
                                         "-i",
                                         "a b//$(x);`y`.wav",
                                         "-o",
                                         "o//'q\".mfc"};
  EXPECT_EQ(ExtractorArgs("a b//$(x);`y`.wav", "o//'q\".mfc", 22050.0, 26), want);
}

// The extractor each search takes, in a working folder with and without a
// ./wave2feat that can be run and a program folder with and without one (a
// file that cannot be run counts as none). The fix is a shell command that
// links the program folder's wave2feat in, whatever its path holds.
TEST(ExtractorChoice, WorkingFolderFirstThenTheProgramFolder) {
  const std::string root = MakeTempDir();
  const std::string with = root + "/it's $(bin)", without = root + "/empty", work = root + "/work";
  for (const std::string& d : {with, without, work}) ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
  WriteFile(with + "/wave2feat", "#!/bin/sh\n");
  ASSERT_EQ(chmod((with + "/wave2feat").c_str(), 0755), 0);
  WriteFile(without + "/wave2feat", "#!/bin/sh\n");  // not executable
  // path and fix of both searches, chosen in the working folder (a child, so
  // that this process keeps its own).
  const auto choose = [&](const std::string& program_folder) {
    return RunInChild([&]() {
      if (chdir(work.c_str()) != 0) _exit(3);
      for (ExtractorSearch s : {ExtractorSearch::kWorkingFolder, ExtractorSearch::kWorkingFolderThenProgramFolder}) {
        const Extractor e = ChooseExtractor(s, program_folder);
        std::printf("%s|%s\n", e.path.c_str(), e.fix.c_str());
      }
    });
  };
  const std::string fix =
      "link the extractor into the working folder: ln -s '" + root + "/it'\\''s $(bin)/wave2feat' .";
  EXPECT_EQ(choose(with).out, "./wave2feat|" + fix + "\n" + with + "/wave2feat|\n");
  EXPECT_EQ(choose(without).out, "./wave2feat|\n./wave2feat|\n");
  EXPECT_EQ(choose("").out, "./wave2feat|\n./wave2feat|\n");
  // Something named ./wave2feat that can be run is taken; one that cannot
  // (a dangling link) is to be replaced, so the fix forces the link.
  std::string replace = fix;
  replace.replace(replace.find("ln -s"), 5, "ln -sf");
  WriteFile(work + "/wave2feat", "#!/bin/sh\n");
  ASSERT_EQ(chmod((work + "/wave2feat").c_str(), 0755), 0);
  EXPECT_EQ(choose(with).out, "./wave2feat|" + replace + "\n./wave2feat|\n");
  ASSERT_EQ(unlink((work + "/wave2feat").c_str()), 0);
  ASSERT_EQ(symlink((root + "/moved/wave2feat").c_str(), (work + "/wave2feat").c_str()), 0);
  EXPECT_EQ(choose(with).out, "./wave2feat|" + replace + "\n" + with + "/wave2feat|\n");

  // Either fix, run by a shell in the working folder, makes the link.
  for (const std::string& f : {replace, fix}) {
    const std::string command = f.substr(f.find("ln -s"));
    ASSERT_EQ(RunProgram({"/bin/sh", "-c", command}, work).status, 0) << command;
    char target[4096] = {};
    ASSERT_GT(readlink((work + "/wave2feat").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), with + "/wave2feat");
    ASSERT_EQ(unlink((work + "/wave2feat").c_str()), 0);
  }
  RemoveTree(root);
}

// The extractor gets one BLAS thread unless the user chose a number; a
// thread count given by the caller replaces every OMP_NUM_THREADS entry
// (getenv would find the first of two), and 0 keeps the user's.
TEST(ExtractorEnvironment, OneBlasThreadUnlessSet) {
  struct Case {
    std::vector<std::string> env;
    int threads;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{}, 0, {"OPENBLAS_NUM_THREADS=1"}},
      {{"PATH=/bin", "OMP_NUM_THREADS=8"}, 0, {"PATH=/bin", "OMP_NUM_THREADS=8", "OPENBLAS_NUM_THREADS=1"}},
      {{"OPENBLAS_NUM_THREADS=4", "HOME=/h"}, 0, {"OPENBLAS_NUM_THREADS=4", "HOME=/h"}},
      {{"OPENBLAS_NUM_THREADS="}, 0, {"OPENBLAS_NUM_THREADS="}},
      {{"OPENBLAS_NUM_THREADSX=2"}, 0, {"OPENBLAS_NUM_THREADSX=2", "OPENBLAS_NUM_THREADS=1"}},
      {{}, 1, {"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1"}},
      {{"OMP_NUM_THREADS=8", "PATH=/bin", "OMP_NUM_THREADS=2"},
       15,
       {"PATH=/bin", "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=15"}},
      {{"OMP_NUM_THREADSX=3", "OMP_NUM_THREADS="},
       2,
       {"OMP_NUM_THREADSX=3", "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=2"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> env;
    for (const std::string& e : c.env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    EXPECT_EQ(speakerkit::ExtractorEnvironment(env.data(), c.threads), c.want) << c.env.size() << " " << c.threads;
  }
  EXPECT_EQ(ExtractorEnvironment(nullptr), std::vector<std::string>{"OPENBLAS_NUM_THREADS=1"});
}

TEST(PreProcessUtterance, StereoFileIsFatalBeforeAnyFileIsWritten) {
  const std::string dir = MakeTempDir();
  WriteWav(dir + "/s.wav", 2, 16000, 16, std::vector<int>(800, 1000));
  const Status o = PreProcessUtterance(dir + "/s.wav", dir + "/", "s.wav", 0.01f, 26, 100, kWindowSec);
  EXPECT_FALSE(o.IsOk());
  EXPECT_EQ(o.exit_status, 255);
  EXPECT_EQ(o.message, "Only support 1 channel wave right now.");
  const Status missing = PreProcessUtterance(dir + "/none.wav", dir + "/", "none.wav", 0.01f, 26, 100, kWindowSec);
  EXPECT_FALSE(missing.IsOk());
  EXPECT_EQ(missing.exit_status, 255);  // as WAV_IN ends the process
  EXPECT_EQ(missing.message, "cant open wav file");
  EXPECT_FALSE(FileExists(dir + "/none.mrk"));
  EXPECT_FALSE(FileExists(dir + "/s.mrk"));
  // Where such files are left out, each is named with why, and nothing is
  // made of it.
  for (const auto& [name, why] : {std::make_pair("s.wav", "2 channels, only mono files are used"),
                                  std::make_pair("none.wav", "cant open wav file")}) {
    std::string unusable = "stale";
    const Status left_out = PreProcessUtterance(dir + "/" + name, dir + "/", name, 0.01f, 26, 100, kWindowSec,
                                                Extractor(), SampleUse(), &unusable);
    EXPECT_TRUE(left_out.IsOk()) << name;
    EXPECT_EQ(unusable, why);
  }
  EXPECT_FALSE(FileExists(dir + "/none.mrk"));
  EXPECT_FALSE(FileExists(dir + "/s.mrk"));
  RemoveTree(dir);
}

// The mark file written from the file read a block at a time is the marks
// of the whole file's samples, for block ends inside and between frames, a
// gap between windows (hop longer than the window), 8 and 16 bits, on one
// thread (utterances side by side) and on every thread.
TEST(PreProcessUtterance, MarkFileIsTheMarksOfTheWholeFile) {
  struct Case {
    const char* what;
    int rate;
    int bits;
    float window_sec;
    int frames;
  };
  const Case cases[] = {
      {"one frame", 8000, 16, kWindowSec, 1},
      {"one block less a frame", 8000, 16, kWindowSec, 1023},
      {"one block", 8000, 16, kWindowSec, 1024},
      {"one block and a frame", 16000, 16, kWindowSec, 1025},
      {"several blocks", 8000, 16, kWindowSec, 3000},
      {"8 bits, several blocks", 8000, 8, kWindowSec, 2500},
      {"beyond a block per thread", 8000, 16, kWindowSec, 1024 * DefaultThreadCount() + 700},
      {"hop longer than the window", 16000, 16, 0.005f, 2100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int window = static_cast<int>(static_cast<double>(c.window_sec) * c.rate);
    const int hop = c.rate / 100;
    // Loud and quiet stretches, clipped peaks, and a tail shorter than a hop.
    std::vector<int> values(static_cast<size_t>((c.frames - 1) * hop + window + hop / 2));
    uint32_t state = 777u + static_cast<uint32_t>(c.frames);
    for (size_t i = 0; i < values.size(); ++i) {
      state = state * 1103515245u + 12345u;
      const int full = c.bits == 8 ? 127 : 32767;
      const double amp = (i / 700) % 3 == 0 ? 0.004 : 0.3;
      int v = static_cast<int>(amp * full * (static_cast<double>(state >> 16) / 32768.0 - 1.0));
      if (i % 4099 == 17) v = full;
      values[i] = c.bits == 8 ? v + 128 : v;
    }
    const std::string dir = MakeTempDir();
    WriteWav(dir + "/u.wav", 1, c.rate, c.bits, values);
    std::vector<double> samples;
    for (int v : values) samples.push_back(v);
    const std::vector<unsigned char> want = ComputeFrameMarks(samples.data(), static_cast<int64_t>(samples.size()),
                                                              c.rate, c.bits, 0.01f, 100, c.window_sec);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.frames));
    if (c.frames > 100) {  // both kinds of frame in every longer file
      ASSERT_NE(std::count(want.begin(), want.end(), 0), 0);
      ASSERT_NE(std::count(want.begin(), want.end(), 1), 0);
    }
    // Alone, side by side, and read whole once with the samples handed on
    // (which are the file's values, 8-bit ones unchanged).
    for (const int mode : {0, 1, 2}) {
      SCOPED_TRACE(mode == 0 ? "alone" : mode == 1 ? "side by side" : "samples handed on");
      std::remove((dir + "/u.mrk").c_str());
      HeldConsole console;  // the extractor's complaint, if any, stays here
      std::vector<int> heard;
      std::string unusable = "untouched";
      int uses = 0;
      const SampleUse use = [&](size_t utterance, const HeardUtterance& h) {
        ++uses;
        EXPECT_EQ(utterance, 0u);
        EXPECT_EQ(h.rate, c.rate);
        EXPECT_EQ(h.bits, c.bits);
        heard.assign(h.samples, h.samples + h.count);
      };
      const Status o =
          mode == 1 ? PreProcessUtterances(dir, {"u.wav"}, dir + "/", 0.01f, 26, 100, c.window_sec, 2, &console)
                    : PreProcessUtterance(dir + "/u.wav", dir + "/", "u.wav", 0.01f, 26, 100, c.window_sec, Extractor(),
                                          mode == 2 ? use : SampleUse(), mode == 2 ? &unusable : nullptr);
      ASSERT_TRUE(o.IsOk()) << o.message;
      const std::string got = ReadFile(dir + "/u.mrk");
      EXPECT_EQ(std::vector<unsigned char>(got.begin(), got.end()), want);
      EXPECT_EQ(uses, mode == 2 ? 1 : 0);
      EXPECT_EQ(heard, mode == 2 ? values : std::vector<int>());
      EXPECT_EQ(unusable, mode == 2 ? "" : "untouched");
    }
    RemoveTree(dir);
  }
}

// A mark file that cannot be written whole (a full disk: the name links to
// /dev/full; or it cannot be opened: a folder of that name) is the run's
// failure, before the extractor is started, and leaves no mark file.
TEST(PreProcessUtterance, MarkFileNotWrittenWholeIsFatal) {
  struct Case {
    const char* what;
    bool full_disk;
  };
  const Case cases[] = {{"full disk", true}, {"cannot be opened", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeTempDir();
    WriteWav(dir + "/u.wav", 1, 16000, 16, std::vector<int>(371 + 160 * 99, 1000));  // 100 frames
    if (c.full_disk) {
      ASSERT_EQ(symlink("/dev/full", (dir + "/u.mrk").c_str()), 0);
    } else {
      ASSERT_EQ(mkdir((dir + "/u.mrk").c_str(), 0777), 0);
    }
    const Status o = PreProcessUtterance(dir + "/u.wav", dir + "/", "u.wav", 0.01f, 26, 100, kWindowSec);
    EXPECT_FALSE(o.IsOk());
    EXPECT_EQ(o.exit_status, 255);
    EXPECT_EQ(o.message, "Open file " + dir + "/u.mrk failed!");
    struct stat st;
    EXPECT_EQ(lstat((dir + "/u.mrk").c_str(), &st) == 0, !c.full_disk);  // the folder is not ours to remove
    EXPECT_FALSE(FileExists(dir + "/u.mfc"));
    RemoveTree(dir);
  }
}

}  // namespace

namespace {

// Seven random diagonal models of 2 to 8 states and one that did not load
// (empty), with their names, and rows random frames, from a seed.
struct ScoringCase {
  std::vector<std::shared_ptr<const DiagScorer>> scorers;
  std::vector<std::string> names;
  std::vector<float> frames;
  ScoringCase(unsigned seed, unsigned int rows);
};

ScoringCase::ScoringCase(unsigned seed, unsigned int rows) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> value(0.0f, 2.0f);
  std::uniform_real_distribution<float> var(0.3f, 3.0f);
  for (int m = 0; m < 7; ++m) {
    GaussianMixture g;
    const int K = 2 + m;
    g.nbStates = K;
    g.dim = kNumCep;
    g.priors = new float[K];
    g.sigma = new Matrix[K];
    g.mu.Resize(K, kNumCep, false);
    for (int k = 0; k < K; ++k) {
      g.priors[k] = 1.0f / static_cast<float>(K);
      g.sigma[k].Resize(kNumCep, kNumCep, false);
      g.sigma[k].Zero();
      for (int i = 0; i < kNumCep; ++i) {
        g.mu(k, i) = value(rng);
        g.sigma[k](i, i) = var(rng);
      }
    }
    scorers.push_back(std::make_shared<const DiagScorer>(g));
    names.push_back("m" + std::to_string(m));
  }
  scorers.push_back(std::make_shared<const DiagScorer>(GaussianMixture()));
  names.push_back("empty");
  frames.resize(static_cast<size_t>(rows) * kNumCep);
  for (float& v : frames) v = value(rng);
}

}  // namespace

// Model scores on any number of threads (OMP_NUM_THREADS), bit for bit the
// plain loop: all frames of a model, ln per frame, the sum in frame order in
// long double. Enough frames to cross a window of the parallel scorer, a
// model that did not load (empty), and no frames at all. ScoreFiniteFrames
// gives the same scores for frames that are all finite.
TEST(ScoreFrames, SameScoresOnAnyNumberOfThreads) {
  const unsigned int rows = 33000;
  const ScoringCase setup(515, rows);
  const auto& scorers = setup.scorers;
  const auto& names = setup.names;
  const std::vector<float>& frames = setup.frames;

  std::vector<uint32_t> want;
  std::vector<double> probs(rows);
  for (const auto& s : scorers) {
    s->ProbBatch(frames.data(), rows, kNumCep, probs.data());
    long double sum = 0.0L;
    for (unsigned int r = 0; r < rows; ++r) sum += std::log(probs[r]);
    want.push_back(Bits(static_cast<float>(sum / static_cast<long double>(rows))));
  }
  for (const char* threads : {"1", "2", "5", "16"}) {
    setenv("OMP_NUM_THREADS", threads, 1);
    const std::vector<MyScore> got = ScoreFrames(frames.data(), rows, kNumCep, scorers, names.data());
    const std::vector<MyScore> none = ScoreFrames(frames.data(), 0, kNumCep, scorers, names.data());
    std::vector<MyScore> checked, checked_none;
    size_t first_bad = 12345;
    const bool finite = ScoreFiniteFrames(frames.data(), rows, kNumCep, scorers, names.data(), &checked, &first_bad);
    const bool finite_none =
        ScoreFiniteFrames(frames.data(), 0, kNumCep, scorers, names.data(), &checked_none, &first_bad);
    unsetenv("OMP_NUM_THREADS");
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(finite && finite_none);
    EXPECT_EQ(first_bad, 12345u);
    ASSERT_EQ(checked.size(), want.size());
    ASSERT_EQ(checked_none.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].name, names[k]);
      EXPECT_EQ(Bits(got[k].score), want[k]) << "threads " << threads << " model " << k;
      EXPECT_TRUE(std::isnan(none[k].score));
      EXPECT_EQ(checked[k].name, names[k]);
      EXPECT_EQ(Bits(checked[k].score), want[k]) << "threads " << threads << " model " << k;
      EXPECT_TRUE(std::isnan(checked_none[k].score));
    }
  }
}

// Frames holding infinities or NaNs: ScoreFiniteFrames names the first such
// frame on any number of threads, wherever it lies (the first frame, the
// last frame of a piece or of a window of the scorer, a later window, the
// last frame) and whatever comes after it, and leaves the scores alone.
TEST(ScoreFiniteFrames, NamesTheFirstFrameThatIsNotFinite) {
  const unsigned int rows = 70000;  // three windows of 32768 frames
  const ScoringCase setup(516, rows);
  const auto& scorers = setup.scorers;
  const auto& names = setup.names;
  const std::vector<float>& clean = setup.frames;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Bad {
    size_t frame;
    int column;
    float value;
  };
  const struct {
    std::vector<Bad> bad;
    size_t first;
  } cases[] = {
      {{{0, 0, nan}}, 0},
      {{{511, 25, inf}}, 511},
      {{{512, 3, -inf}}, 512},
      {{{32767, 25, -nan}}, 32767},
      {{{40000, 7, nan}, {32768, 0, inf}}, 32768},              // two windows: the earlier one's frame
      {{{1000, 1, inf}, {600, 2, nan}, {69999, 0, nan}}, 600},  // two pieces of one window
      {{{69999, 25, inf}}, 69999},
  };
  for (const auto& c : cases) {
    std::vector<float> frames = clean;
    for (const Bad& b : c.bad) frames[b.frame * kNumCep + static_cast<size_t>(b.column)] = b.value;
    for (const char* threads : {"1", "3", "16"}) {
      setenv("OMP_NUM_THREADS", threads, 1);
      std::vector<MyScore> scores = {MyScore("untouched", 1.5f)};
      size_t first_bad = 0;
      const bool finite = ScoreFiniteFrames(frames.data(), rows, kNumCep, scorers, names.data(), &scores, &first_bad);
      unsetenv("OMP_NUM_THREADS");
      EXPECT_FALSE(finite);
      EXPECT_EQ(first_bad, c.first) << "threads " << threads;
      ASSERT_EQ(scores.size(), 1u);
      EXPECT_EQ(scores[0].name, "untouched");
    }
  }
}

namespace {

// The reading in one pass with the C library, as the feature text is
// defined to be read: white space skipped, strtof, stop at NUL or at text
// that is not a number.
std::vector<float> StrtofReference(const std::string& text) {
  std::vector<float> out;
  const char* p = text.c_str();
  const char* const end = p + text.size();
  for (;;) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p >= end || *p == '\0') break;
    char* next = nullptr;
    const float v = std::strtof(p, &next);
    if (next == p) break;
    out.push_back(v);
    p = next;
  }
  return out;
}

}  // namespace

// Long feature texts are read in pieces side by side: the same values as
// the one-pass reading, with the stop (a word, a NUL) placed in the first,
// a middle and the last piece, right after a line feed and at the end, on
// one thread and on several.
TEST(ParseTestFeatures, LongTextsReadInPiecesAsInOnePass) {
  std::mt19937 rng(77);
  std::normal_distribution<float> value(0.0f, 10.0f);
  std::string text;
  while (text.size() < 400000) {
    for (int i = 0; i < kNumCep; ++i) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(value(rng)));
      text += buf;
    }
    text += "\r\n";
  }
  std::vector<std::string> texts = {text, text.substr(0, text.size() - 2)};
  for (size_t at : {size_t{100}, size_t{65536}, size_t{65537}, size_t{200000}, text.size() - 40}) {
    const size_t lf = text.find('\n', at);
    for (const std::string& stop : {std::string("word"), std::string(1, '\0'), std::string("1e+")}) {
      std::string t = text;
      t.insert(std::min(lf + 1, t.size()), stop + " ");
      texts.push_back(t);
      t = text;
      t.insert(at, stop);
      texts.push_back(t);
    }
  }
  for (const std::string& t : texts) {
    const std::vector<float> want = StrtofReference(t);
    // Threads from the environment, or given (which the environment does
    // not override).
    const struct {
      const char* env;
      int threads;
    } runs[] = {{"1", 0}, {"6", 0}, {"6", 1}, {nullptr, 3}};
    for (const auto& r : runs) {
      if (r.env != nullptr) setenv("OMP_NUM_THREADS", r.env, 1);
      std::vector<float> got;
      const size_t n = ParseTestFeatures(t.data(), t.size(), &got, r.threads);
      unsetenv("OMP_NUM_THREADS");
      ASSERT_EQ(n, want.size()) << (r.env ? r.env : "-") << " " << r.threads;
      ASSERT_TRUE(got == want) << (r.env ? r.env : "-") << " " << r.threads;
    }
  }
}

// The kept frames of long utterances are formatted in pieces side by side:
// the text is "%f " per value (snprintf) and CR LF per frame, frames in
// order, the dropped ones left out, on one thread and on several.
TEST(WriteKeptFrames, LongUtterancesAsWithSnprintf) {
  const std::string dir = MakeTempDir() + "/";
  std::mt19937 rng(78);
  std::normal_distribution<float> value(0.0f, 10.0f);
  const size_t frames = 1500;
  std::vector<float> values(frames * kNumCep);
  for (float& v : values) v = value(rng);
  values[3] = 1e-40f;
  values[7] = -0.0f;
  std::string marks(frames, '\0');
  for (size_t f = 0; f < frames; f += 7) marks[f] = 1;
  WriteFile(dir + "a.mrk", marks);
  WriteFile(dir + "a.mfc", fixtures::Features(values));
  std::string want;
  for (size_t f = 0; f < frames; ++f) {
    if (marks[f] != 0) continue;
    for (int i = 0; i < kNumCep; ++i) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(values[f * kNumCep + i]));
      want += buf;
    }
    want += "\r\n";
  }
  const struct {
    const char* env;
    int threads;  // given; 0: from the environment
  } runs[] = {{"1", 0}, {"5", 0}, {"5", 1}, {nullptr, 4}};
  for (const auto& r : runs) {
    if (r.env != nullptr) setenv("OMP_NUM_THREADS", r.env, 1);
    long written = 0;
    const Status o = WriteKeptFrames(dir, dir + "out.txt", &written, nullptr, r.threads);
    unsetenv("OMP_NUM_THREADS");
    ASSERT_TRUE(o.IsOk()) << o.message;
    EXPECT_EQ(written, static_cast<long>(frames - (frames + 6) / 7));
    EXPECT_TRUE(ReadFile(dir + "out.txt") == want) << (r.env ? r.env : "-") << " " << r.threads;
  }
  RemoveTree(dir);
}

namespace {

// A file replaced whole (new inode), as the trainer writes model files.
void Replace(const std::string& path, const std::string& bytes) {
  WriteFile(path + ".new", bytes);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string ConstantFrameText(float v, int frames) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%f ", static_cast<double>(v));
  std::string line;
  for (int i = 0; i < kNumCep; ++i) line += buf;
  std::string text;
  for (int f = 0; f < frames; ++f) text += line + "\r\n";
  return text;
}

}  // namespace

// Model files and test frames read ahead of their turn are taken at the
// turn only while the file is unchanged: a model replaced after the early
// read is read again, an unchanged one is the early read's scorer, a
// malformed one prints its notice at the turn, a FIFO is never opened
// ahead; test frames rewritten after the early read are read again. Each
// misuse gives a different best model (frames at 9: the new "a" at 9 wins;
// the early "a" at 1 or the early frames at 1 would make "b" at 5 win).
TEST(ReadAhead, TakenAtTheTurnOnlyWhileTheFileIsUnchanged) {
  const std::string dir = MakeTempDir();
  const RunResult r = RunInChild([&]() {
    alarm(30);  // a read that blocks fails the test instead of hanging it
    if (chdir(dir.c_str()) != 0) _exit(3);
    const std::vector<std::string> names = {"a", "b", "bad", "fifo"};
    mkdir("Proc_Train", 0755);
    for (const std::string& n : names) mkdir(("Proc_Train/" + n).c_str(), 0755);
    const auto model = [](float mean) {
      return fixtures::Model(std::vector<float>(kNumCep, mean), std::vector<float>(kNumCep, 1.0f));
    };
    WriteFile("Proc_Train/a/a_GMM.txt", model(1.0f));
    WriteFile("Proc_Train/b/b_GMM.txt", model(5.0f));
    WriteFile("Proc_Train/bad/bad_GMM.txt", "2 26\nnot a model\n");
    if (mkfifo("Proc_Train/fifo/fifo_GMM.txt", 0644) != 0) _exit(4);
    mkdir("Proc_Test", 0755);
    mkdir("Proc_Test/s", 0755);
    WriteFile("Proc_Test/s/s_test.txt", ConstantFrameText(1.0f, 4));

    EarlyModels early = ReadModelsEarly(4, names.data(), 4);
    FeaturesAhead ahead = ReadFeaturesAhead("Proc_Test", "s");
    std::printf("read ahead, frames %d x %d\n", ahead.ready ? static_cast<int>(ahead.frames.RowSize()) : -1,
                static_cast<int>(ahead.frames.ColumnSize()));
    const std::shared_ptr<const DiagScorer> early_a = early.scorers[0];  // kept alive: no address reused
    const std::shared_ptr<const DiagScorer> early_b = early.scorers[1];
    std::fflush(stdout);
    Replace("Proc_Train/a/a_GMM.txt", model(9.0f));
    Replace("Proc_Test/s/s_test.txt", ConstantFrameText(9.0f, 4));

    const auto scorers = LoadScorers(3, names.data(), kNumCep, &early);
    std::printf("a taken %d, b taken %d, early emptied %d\n", scorers[0] == early_a, scorers[1] == early_b,
                early.reads.empty() ? 1 : 0);
    std::fflush(stdout);
    const Status o = ScoreSpeaker("Proc_Test", 3, names.data(), "s", nullptr, nullptr, &ahead);
    std::printf("ok %d\n", o.IsOk() ? 1 : 0);
  });
  const std::string results = ReadFile(dir + "/Results.txt");
  RemoveTree(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "read ahead, frames 4 x 26\n"
            "Model file Proc_Train//bad//bad_GMM.txt is malformed\n"
            "a taken 0, b taken 1, early emptied 1\n"
            "Model file Proc_Train//bad//bad_GMM.txt is malformed\n"
            "Testing s...\n"
            "Speaker s has no trained model: it counts as a miss\n"
            "ok 1\n");
  EXPECT_EQ(results, "s\ta\r\n");
}
