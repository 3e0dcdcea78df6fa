// The extractor: option parsing, framing arithmetic, the front end's window
// locality, and runs of the built program on WAVE files made byte by byte.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav_in.h"
#include "tests/common/run_capture.h"
#include "tests/common/temp_dir_test.h"
#include "tests/common/signals.h"
#include "tests/common/tree.h"
#include "tests/common/wav_bytes.h"
#include "audio/feature_file.h"
#include "audio/frames.h"
#include "wave2feat/front_end.h"
#include "wave2feat/options.h"
#include "speakerid/extractor.h"
#include "wave2feat/run.h"

using namespace speakerkit;

namespace {

using wave2feat::FrontEnd;
using wave2feat::Options;

std::string Program() { return BinPath("wave2feat"); }

// The identification program's call, with the rate and paths filled in and
// the built program in place of "./wave2feat".
std::vector<std::string> Args(double rate, const std::string& in, const std::string& out) {
  std::vector<std::string> argv = ExtractorArgs(in, out, rate, kNumCep);
  argv[0] = Program();
  return argv;
}

// Holds the same settings as the line built by Args, so a test can compute in this process what
// the program should write. The 256-point FFT is a minimum: at 16000 Hz the 371-sample window
// raises it to 512.
Options CallerOptions(double rate) {
  Options o;
  o.wlen = 0.0232;
  o.nfilt = 31;
  o.lowerf = 200;
  o.upperf = 3500;
  o.nfft = 256;
  o.srate = rate;
  o.ncep = 26;
  o.in = "in.wav";
  o.out = "out.mfc";
  return o;
}

// Each value is narrowed without a check, so the input must already lie within -32768 to 32767.
std::vector<int16_t> ToInt16(const std::vector<int>& v) { return std::vector<int16_t>(v.begin(), v.end()); }

// Needs at least four bytes. The step through unsigned char stops a byte such as 0x80 from being
// sign-extended and setting all the higher bits.
uint32_t BigEndian32(const std::string& b) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[3]));
}

// The values of a feature file read independently of the writer.
std::vector<float> FeatureValues(const std::string& b) {
  std::vector<float> v;
  // Starts after the 4-byte count; a trailing piece of fewer than four bytes is dropped, so
  // callers check the file size separately.
  for (size_t p = 4; p + 4 <= b.size(); p += 4) {
    uint32_t u = 0;
    // The values are little-endian, unlike the header: going from byte 3 down to byte 0 puts the
    // last byte in the highest position whatever the host's byte order.
    for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(b[p + static_cast<size_t>(k)]);
    float f;
    std::memcpy(&f, &u, 4);
    v.push_back(f);
  }
  return v;
}

// Compares bit patterns rather than numbers, so 0.0 and -0.0 differ and a NaN equals an identical
// NaN. The empty case is settled first because data() of an empty vector may be null, which memcmp
// must not be given.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), 4 * a.size()) == 0);
}

int64_t FrameCountOf(const FrontEnd& fe, int64_t n) { return FrameCount(n, fe.WindowLength(), fe.Hop()); }

int CountLines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

TEST(Wave2FeatFraming, WindowHopFramesAndFft) {
  struct {
    double rate;
    int window, hop, fft;
  } rates[] = {{8000, 185, 80, 256}, {16000, 371, 160, 512}, {44100, 1023, 441, 1024}, {11025, 255, 110, 256}};
  for (const auto& c : rates) {
    EXPECT_EQ(WindowSamples(0.0232, c.rate), c.window) << c.rate;
    EXPECT_EQ(HopSamples(c.rate), c.hop) << c.rate;
    EXPECT_EQ(wave2feat::FftLength(256, c.window), c.fft) << c.rate;
  }
  EXPECT_EQ(wave2feat::FftLength(512, 185), 512);  // a longer request stays
  // Once one window fits, the count is 1 + (n - 371) / 160 in whole numbers. 159 samples past the
  // first window add nothing, the 160th completes a second frame, and 1600 give 1 + 10 = 11.
  struct {
    int64_t n;
    int64_t frames;
  } counts[] = {{0, 0}, {370, 0}, {371, 1}, {371 + 159, 1}, {371 + 160, 2}, {371 + 1600, 11}};
  for (const auto& c : counts) EXPECT_EQ(FrameCount(c.n, 371, 160), c.frames) << c.n;

  // 0.0232 s held in single precision: 289 samples at 12500 Hz (290 in
  // double precision), as the identification program frames them.
  EXPECT_EQ(WindowSamples(0.0232, 12500), 289);
}

TEST(Wave2FeatOptions, AcceptsTheCallersLineInAnyOrder) {
  const std::vector<std::string> a = Args(16000, "dir with blank/x'y.wav", "o.mfc");
  std::vector<const char*> argv;
  // ParseOptions takes the arguments without the program name, so the copy starts at 1. The
  // pointers refer into the strings of a, which must stay alive and unchanged while argv is used.
  for (size_t i = 1; i < a.size(); ++i) argv.push_back(a[i].c_str());
  Options o;
  ASSERT_EQ(wave2feat::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o), "");
  EXPECT_EQ(o.wlen, 0.0232);
  EXPECT_EQ(o.nfilt, 31);
  EXPECT_EQ(o.lowerf, 200);
  EXPECT_EQ(o.upperf, 3500);
  EXPECT_EQ(o.nfft, 256);
  EXPECT_EQ(o.srate, 16000);
  EXPECT_EQ(o.ncep, 26);
  EXPECT_EQ(o.in, "dir with blank/x'y.wav");
  EXPECT_EQ(o.out, "o.mfc");

  // Option/value pairs reversed.
  std::vector<const char*> reversed;
  // Walks back two entries at a time but pushes the name before its value, so only the order of
  // the pairs changes. For 20 entries the first step takes 18 and 19, the last 0 and 1.
  for (size_t i = argv.size(); i >= 2; i -= 2) {
    reversed.push_back(argv[i - 2]);
    reversed.push_back(argv[i - 1]);
  }
  Options r;
  ASSERT_EQ(wave2feat::ParseOptions(static_cast<int>(reversed.size()), reversed.data(), &r), "");
  EXPECT_EQ(r.in, o.in);
  EXPECT_EQ(r.out, o.out);
  EXPECT_EQ(r.srate, o.srate);
}

TEST(Wave2FeatOptions, RejectsBadLinesNamingTheProblem) {
  // A complete line that is valid at 8000 Hz, so each case below fails only through the one thing
  // it alters.
  const std::vector<std::string> base = {"-mswav", "yes",     "-wlen", "0.023200", "-nfilt", "31",     "-lowerf",
                                         "200",    "-upperf", "3500",  "-nfft",    "256",    "-srate", "8000",
                                         "-ncep",  "26",      "-i",    "a.wav",    "-o",     "a.mfc"};
  // Replace the value of one option (or the whole line) and expect the
  // problem text to contain `names`.
  struct {
    const char* option;
    const char* value;
    const char* names;
  } cases[] = {
      {"-mswav", "no", "-mswav"},
      {"-wlen", "abc", "-wlen"},
      {"-wlen", "0.02x", "-wlen"},
      {"-wlen", "", "-wlen"},
      {"-wlen", "-0.02", "-wlen"},
      {"-wlen", "nan", "-wlen"},
      {"-wlen", "0x1p-5", "-wlen"},
      {"-wlen", "0.0001", "-wlen"},
      {"-wlen", "10", "-wlen"},
      {"-nfilt", "3.5", "-nfilt"},
      {"-nfilt", "0", "-nfilt"},
      {"-nfilt", "99999999999", "-nfilt"},
      {"-lowerf", "-1", "-lowerf"},
      {"-upperf", "200", "-upperf"},
      {"-upperf", "4000.5", "-upperf"},
      {"-nfft", "300", "-nfft"},
      {"-nfft", "0", "-nfft"},
      {"-nfft", "-256", "-nfft"},
      {"-srate", "0", "-srate"},
      {"-srate", " 8000", "-srate"},
      {"-srate", "inf", "-srate"},
      {"-ncep", "32", "-ncep"},
      {"-ncep", "0", "-ncep"},
      {"-i", "", "-i"},
      {"-o", "", "-o"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one bad value from carrying over into the next. The
    // replacement goes to the entry right after the option's name.
    std::vector<std::string> a = base;
    *(std::find(a.begin(), a.end(), c.option) + 1) = c.value;
    std::vector<const char*> argv;
    for (const auto& s : a) argv.push_back(s.c_str());
    Options o;
    const std::string problem = wave2feat::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o);
    EXPECT_NE(problem.find(c.names), std::string::npos) << c.option << " '" << c.value << "': " << problem;
  }
  // Appends to the otherwise complete line, so an extra -wlen is a repeat and -x is the only name
  // not known.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // Faults in the shape of the line rather than in a value. The empty line must report -mswav, the
  // first option of the base line, and dropping the last string leaves -o with nothing after it.
  struct {
    std::vector<std::string> line;
    const char* names;
  } lines[] = {
      {{}, "missing option -mswav"},
      {with({"-x", "1"}), "unknown option '-x'"},
      {with({"-wlen", "0.0232"}), "option -wlen given twice"},
      {{base.begin(), base.end() - 1}, "option -o has no value"},
  };
  for (const auto& c : lines) {
    std::vector<const char*> argv;
    for (const auto& s : c.line) argv.push_back(s.c_str());
    Options o;
    const std::string problem = wave2feat::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o);
    EXPECT_NE(problem.find(c.names), std::string::npos) << problem;
  }
  std::vector<std::string> missing = base;
  // Erases from -ncep up to but not including -i, which removes the name together with its value
  // and keeps the remaining pairs aligned.
  missing.erase(std::find(missing.begin(), missing.end(), "-ncep"), std::find(missing.begin(), missing.end(), "-i"));
  std::vector<const char*> argv;
  for (const auto& s : missing) argv.push_back(s.c_str());
  Options o;
  EXPECT_EQ(wave2feat::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o), "missing option -ncep");
}

// Frame i comes from samples [iH, iH + L) and nothing else: not from the
// sample just before it (pre-emphasis), not from earlier windows.
TEST(Wave2FeatFrontEnd, EachFrameDependsOnlyOnItsWindow) {
  for (double rate : {8000.0, 16000.0}) {
    FrontEnd fe;
    ASSERT_EQ(fe.Init(CallerOptions(rate), rate), "");
    const int L = fe.WindowLength(), H = fe.Hop(), C = fe.NumCep();
    const int frames = 12;
    // Gives exactly 12 frames with samples left over: at 8000 Hz, 185 + 11 * 80 + 40 = 1105, and 1
    // + 920 / 80 is 12 in whole numbers. The 40 spare samples must not make a thirteenth frame.
    const int n = L + (frames - 1) * H + H / 2;  // a partial hop at the end
    const std::vector<int16_t> x = ToInt16(TwoTonesAndNoise(n, rate));
    std::vector<float> all;
    ASSERT_EQ(fe.Compute(x.data(), n, &all), "");
    ASSERT_EQ(all.size(), static_cast<size_t>(frames * C));

    // The first frame has no samples before it and the last is followed only by the partial hop; 1
    // and 5 have neighbours on both sides that overlap their windows.
    for (int i : {0, 1, 5, frames - 1}) {
      const float* frame = all.data() + i * C;
      // Alone, from exactly its window.
      std::vector<float> alone;
      // Starts the input at the frame's first sample, so anything carried in from the sample
      // before it would show up as a difference in bits.
      ASSERT_EQ(fe.Compute(x.data() + i * H, L, &alone), "");
      EXPECT_EQ(std::memcmp(alone.data(), frame, sizeof(float) * C), 0) << rate << " frame " << i;
      // Every sample outside its window replaced.
      std::vector<int16_t> y = ToInt16(TwoTonesAndNoise(n, rate, 99));
      std::copy(x.begin() + i * H, x.begin() + i * H + L, y.begin() + i * H);
      std::vector<float> other;
      ASSERT_EQ(fe.Compute(y.data(), n, &other), "");
      EXPECT_EQ(std::memcmp(other.data() + i * C, frame, sizeof(float) * C), 0) << rate << " frame " << i;
      // One sample inside the window changed: the frame changes.
      std::vector<int16_t> z = x;
      // Guards against the two checks above passing for output that ignores its input. The sample
      // is in the middle of window i; it may also lie in neighbouring windows, so only frame i is
      // compared.
      z[static_cast<size_t>(i * H + L / 2)] += 5000;
      std::vector<float> inside;
      ASSERT_EQ(fe.Compute(z.data(), n, &inside), "");
      EXPECT_NE(std::memcmp(inside.data() + i * C, frame, sizeof(float) * C), 0) << rate << " frame " << i;
    }
  }
}

// 8-bit samples are unsigned with silence at 128 and become (v - 128) * 256: 0 gives -32768, 129
// gives 256 and 255 gives 32512. 16-bit samples pass through unchanged, both extremes included.
TEST(Wave2FeatFrontEnd, AnalysisSamplesOf8And16BitFiles) {
  WavData w8;
  w8.bits_per_sample = 8;
  w8.samples = {0, 1, 127, 128, 129, 255};
  EXPECT_EQ(wave2feat::AnalysisSamples(w8), (std::vector<int16_t>{-32768, -32512, -256, 0, 256, 32512}));
  WavData w16;
  w16.bits_per_sample = 16;
  w16.samples = {-32768, -1, 0, 32767};
  EXPECT_EQ(wave2feat::AnalysisSamples(w16), (std::vector<int16_t>{-32768, -1, 0, 32767}));
}

// The block reader checks files exactly as WavLoad does (message for
// message, from a regular file and from a pipe) and hands back the same
// samples in pieces of any size.
TEST(Wave2FeatReader, AgreesWithTheWholeFileLoader) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string d16 = Chunk("data", 6, Pcm16({7, -9, 300}));
  const std::vector<int> long16 = TwoTonesAndNoise(5000, 8000);
  std::vector<int> long8(3001);
  // 37 is odd, so the steps modulo 256 run through every byte value before repeating, and 3001
  // samples make the data length odd.
  for (size_t i = 0; i < long8.size(); ++i) long8[i] = static_cast<int>((i * 37) % 256);
  // After the plain files come chunks whose stated size disagrees with their content (5 bytes for
  // 16-bit data, 100 stated for 4 present, negative sizes, 5000 for an empty chunk), then
  // unsupported formats, wrong tags, a header cut at 35 bytes and an empty file. No outcome is
  // written down here; WavLoad's result on the same bytes is the expectation.
  const std::string files[] = {
      PcmWav(1, 8000, 16, long16),
      PcmWav(1, 8000, 8, long8),
      PcmWav(2, 16000, 16, {1, -2, 3, -4}),
      FmtBlock(1, 8000, 16, 1, 18) + Chunk("LIST", 4, "INFO") + Chunk("data", 5, Pcm16({300, -300}) + "x"),
      FmtBlock(1, 8000, 16) + Chunk("junk", 2, "zz") + Chunk("data", 100, Pcm16({1, 2})),  // short data
      FmtBlock(1, 8000, 16) + Chunk("data", 0, ""),
      FmtBlock(1, 8000, 16) + Chunk("data", -2, Pcm16({1})),
      FmtBlock(1, 8000, 16) + Chunk("LIST", -1000, "") + d16,
      FmtBlock(1, 8000, 16) + Chunk("LIST", 5000, "") + d16,
      FmtBlock(1, 8000, 16) + Chunk("junk", -8, "") + d16,
      FmtBlock(1, 8000, 16, 1, -100) + d16,
      FmtBlock(1, 8000, 24) + d16,
      FmtBlock(1, 8000, 24, 3) + d16,
      FmtBlock(1, 8000, 16, 1, 16, "fmu ") + d16,
      CanonicalWav(1, 8000, 16, Pcm16({1})).replace(8, 4, "AVI "),
      CanonicalWav(1, 8000, 16, Pcm16({1})).replace(0, 12, "riff....wave"),
      FmtBlock(1, 8000, 16).substr(0, 35),
      "",
  };
  const std::string path = dir + "/x.wav", fifo = dir + "/fifo.wav";
  // A named pipe cannot seek, so the reader has to get past unwanted chunks without jumping over
  // them.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int index = 0;
  for (const std::string& bytes : files) {
    SCOPED_TRACE(index++);
    WriteFile(path, bytes);
    WavData whole;
    const Status want = WavLoad(path.c_str(), &whole);
    for (bool via_pipe : {false, true}) {
      SCOPED_TRACE(via_pipe ? "pipe" : "regular file");
      // Opening a pipe blocks until its other end is opened too, so the writing side needs its own
      // thread while this one calls Open.
      std::thread writer;
      if (via_pipe)
        writer = std::thread([&] {
          if (FILE* f = std::fopen(fifo.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
          }
        });
      WavReader reader;
      const Status got = reader.Open((via_pipe ? fifo : path).c_str());
      // Joined before any check can leave the loop body, since destroying a thread that is still
      // joinable ends the process. The largest file is about 10 KB, which fits in a usual Linux
      // pipe buffer, so the writer can finish even if the samples have not been read yet.
      if (writer.joinable()) writer.join();
      EXPECT_EQ(got.IsOk() ? "ok" : got.message, want.IsOk() ? "ok" : want.message);
      // With a failure on either side there are no samples to compare; the line above has already
      // checked that both agree on the outcome.
      if (!got.IsOk() || !want.IsOk()) continue;
      EXPECT_EQ(reader.SampleRateHz(), whole.sample_rate_hz);
      EXPECT_EQ(reader.BitsPerSample(), whole.bits_per_sample);
      EXPECT_EQ(reader.NumChannels(), whole.num_channels);
      ASSERT_EQ(reader.NumSamples(), static_cast<int64_t>(whole.samples.size()));
      // Uneven pieces, one passed over, then one past the end.
      const int bytes_per = reader.BitsPerSample() / 8;
      std::vector<double> samples;
      // The piece sizes run 1, 4, 13, 40 and so on, each cut to what is left, so reads begin at
      // uneven positions. A file without samples skips the loop.
      for (int64_t piece = 1; reader.SamplesLeft() > 0; piece = piece * 3 + 1) {
        const int64_t n = std::min(piece, reader.SamplesLeft());
        if (piece == 4) {
          ASSERT_TRUE(reader.Skip(n).IsOk());
          // The skipped samples are filled in from the loader's copy, so the final comparison
          // stays aligned and shows whether the next Read resumed at the right place.
          samples.insert(samples.end(), whole.samples.begin() + static_cast<ptrdiff_t>(samples.size()),
                         whole.samples.begin() + static_cast<ptrdiff_t>(samples.size() + static_cast<size_t>(n)));
          continue;
        }
        std::vector<unsigned char> b(static_cast<size_t>(n * bytes_per));
        ASSERT_TRUE(reader.Read(b.data(), n).IsOk());
        // Read hands back raw file bytes. An 8-bit sample stays 0 to 255; a 16-bit one is put
        // together low byte first and the cast restores its sign, so FE FF becomes 65534 and then
        // -2.
        for (int64_t i = 0; i < n; ++i)
          samples.push_back(bytes_per == 1 ? b[static_cast<size_t>(i)]
                                           : static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
      }
      EXPECT_EQ(samples, whole.samples);
      // Room for one sample of either width. With none left, both Read and Skip must refuse rather
      // than report success with nothing done.
      unsigned char extra[2];
      EXPECT_EQ(reader.Read(extra, 1).message, "cant read wbuff");
      EXPECT_EQ(reader.Skip(1).message, "cant read wbuff");
    }
  }
  WavReader missing;
  EXPECT_EQ(missing.Open((dir + "/missing.wav").c_str()).message, "cant open wav file");
  RemoveTree(dir);
}

// A file that loses its samples after it was opened gives the reader's
// message, not features of whatever the buffer held.
TEST(Wave2FeatFrontEnd, FileCutShortWhileStreamingIsAReadFailure) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/x.wav";
  WriteWav(path, 1, 8000, 16, TwoTonesAndNoise(100000, 8000));
  FrontEnd fe;
  ASSERT_EQ(fe.Init(CallerOptions(8000), 8000), "");
  WavReader in;
  ASSERT_TRUE(in.Open(path.c_str()).IsOk());
  // Cuts the file after Open has taken its length: 44 header bytes and 50000 of the 100000 samples
  // remain, so the stream runs out halfway.
  ASSERT_EQ(truncate(path.c_str(), 44 + 2 * 50000), 0);
  size_t values = 0;
  bool read_failed = false;
  // Frames finished before the failure may already have reached the callback, so a caller that
  // writes as it goes must discard its output when the returned text is not empty.
  EXPECT_EQ(fe.ComputeStream(
                &in, [&](const float*, size_t n) { values += n; }, &read_failed),
            "cant read wbuff");
  EXPECT_TRUE(read_failed);
  // 50000 samples hold 49815 / 80 + 1 = 623 frames, or 16198 values. Fewer must have been handed
  // on, so no frame was made up from samples that were never read.
  EXPECT_LT(values, static_cast<size_t>(26 * ((50000 - 185) / 80 + 1)));
  RemoveTree(dir);
}

TEST(Wave2FeatFrontEnd, SettingsTheFiltersCannotTakeAreRefused) {
  Options o = CallerOptions(8000);
  // 200 filters between 200 and 3500 Hz are about 16 Hz apart on average, while the bins of a
  // 256-point FFT at 8000 Hz are 31.25 Hz apart. With 4096 points the bins are about 2 Hz apart.
  o.nfilt = 200;  // narrower than one bin of a 256-point FFT
  o.ncep = 26;
  FrontEnd fe;
  EXPECT_NE(fe.Init(o, 8000).find("filters"), std::string::npos);
  o.nfft = 4096;  // fine bins: accepted
  // The same object is set up again after its refused Init, so a failure must not leave it
  // unusable.
  EXPECT_EQ(fe.Init(o, 8000), "");
}

// Runs of the built program in a fresh folder.
class Wave2FeatRun : public TempDirTest {
 protected:
  // Places the file in the test's own folder and makes mono the default. It hides the shared
  // function of the same name, so the body needs the leading :: to reach that one.
  void WriteWav(const std::string& name, int rate, int bits, const std::vector<int>& v, int channels = 1) {
    ::WriteWav(Path(name), channels, rate, bits, v);
  }
};

TEST_F(Wave2FeatRun, FrameCountsAndByteLayoutAt8And16kHz) {
  // Each rate gets one exact window, one sample too few, and both sides of the second frame. One
  // second at 16000 Hz gives 1 + 15629 / 160 = 98. An input shorter than a window is still a
  // success and yields a file with a zero count.
  struct {
    int rate;
    int samples;
    uint32_t frames;
  } cases[] = {
      {8000, 185, 1},        {8000, 185 + 79, 1},
      {8000, 185 + 80, 2},   {8000, 184, 0},
      {16000, 371, 1},       {16000, 371 + 159, 1},
      {16000, 371 + 160, 2}, {16000, 370, 0},
      {16000, 16000, 98},    {8000, 185 + 80 * 300 + 79, 301},
  };
  for (const auto& c : cases) {
    WriteWav("in.wav", c.rate, 16, TwoTonesAndNoise(c.samples, c.rate));
    const RunResult r = RunProgram(Args(c.rate, "in.wav", "out.mfc"), dir_);
    ASSERT_EQ(r.status, 0) << c.rate << " " << c.samples << ": " << r.out;
    EXPECT_EQ(r.out, "");  // silent on success: the caller's console stays as it is
    EXPECT_EQ(r.err, "");
    const std::string bytes = ReadFile(Path("out.mfc"));
    // Must stop the test here if it fails, because BigEndian32 reads four bytes without checking
    // the length.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(BigEndian32(bytes), c.frames * 26) << c.rate << " " << c.samples;
    EXPECT_EQ(bytes.size(), 4 + 4 * 26 * static_cast<size_t>(c.frames)) << c.rate << " " << c.samples;
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"in.wav", "out.mfc"}));  // no temporary left

    // The values are the front end's, little-endian, frame after frame.
    FrontEnd fe;
    // Uses the settings of the program's command line, so any difference in the values comes from
    // the program's own route through reading and writing.
    ASSERT_EQ(fe.Init(CallerOptions(c.rate), c.rate), "");
    std::vector<float> want;
    const std::vector<int16_t> x = ToInt16(TwoTonesAndNoise(c.samples, c.rate));
    ASSERT_EQ(fe.Compute(x.data(), static_cast<int64_t>(x.size()), &want), "");
    const std::vector<float> got = FeatureValues(bytes);
    EXPECT_TRUE(SameBits(got, want)) << c.rate << " " << c.samples;
  }
  // Header bytes spelled out for 2 frames of 26 values: 52 = 0x34.
  WriteWav("in.wav", 8000, 16, TwoTonesAndNoise(185 + 80, 8000));
  ASSERT_EQ(RunProgram(Args(8000, "in.wav", "out.mfc"), dir_).status, 0);
  // The explicit length is needed: without it the string would end at the first zero byte and come
  // out empty.
  EXPECT_EQ(ReadFile(Path("out.mfc")).substr(0, 4), std::string("\0\0\0\x34", 4));
}

// Files of many blocks, including 8-bit input and windows shorter than the
// hop (samples between windows passed over), give the bytes of the
// whole-file route: load everything, compute every frame, write once; on
// one thread and on several (runs of frames side by side, uneven pieces).
TEST_F(Wave2FeatRun, LongFilesMatchTheWholeFileRoute) {
  // The 0.005 s window at 8000 Hz is 40 samples against a hop of 80, so 40 samples are passed over
  // between frames. In the 16000 Hz case 112000 / 160 is exactly 700, so the last frame ends on
  // the file's last sample.
  struct {
    int rate, bits;
    const char* wlen;
    int samples;
  } cases[] = {
      {8000, 16, "0.023200", 8000 * 21 + 37},
      {8000, 8, "0.023200", 8000 * 9 + 5},
      {8000, 16, "0.005000", 8000 * 12 + 41},
      {16000, 16, "0.023200", 16000 * 7 + 371},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bits, " + c.wlen + " s");
    std::vector<int> v = TwoTonesAndNoise(c.samples, c.rate, 7);
    // Scales to the unsigned 8-bit range around 128 and clamps, so that no value wraps when
    // written as a byte.
    if (c.bits == 8)
      for (int& x : v) x = std::min(255, std::max(0, 128 + x / 256));
    WriteWav("long.wav", c.rate, c.bits, v);
    std::vector<std::string> argv = Args(c.rate, "long.wav", "long.mfc");
    *(std::find(argv.begin(), argv.end(), "-wlen") + 1) = c.wlen;

    Options o = CallerOptions(c.rate);
    // The number comes from the same text the program receives, so both sides work with the same
    // window length.
    o.wlen = std::atof(c.wlen);
    FrontEnd fe;
    ASSERT_EQ(fe.Init(o, c.rate), "");
    // With a hop of 80 the bound is 65536 / 80 = 819 frames; the shortest 8000 Hz case, 72005
    // samples, has 898. Shortening the inputs could leave the block boundaries untested, and this
    // check would then stop the test.
    ASSERT_GT(FrameCountOf(fe, c.samples), 2 * 32768 / fe.Hop());  // at least three blocks
    WavData wav;
    ASSERT_TRUE(WavLoad(Path("long.wav").c_str(), &wav).IsOk());
    std::vector<float> values;
    ASSERT_EQ(fe.ComputeFile(wav, &values), "");
    ASSERT_EQ(WriteFeatureFile(Path("whole.mfc"), values).message, "");
    const std::string want = ReadFile(Path("whole.mfc"));
    const char* was = std::getenv("OMP_NUM_THREADS");
    // The text is copied because setenv may invalidate what getenv returned. After this, was
    // serves only to tell whether the variable was set at all.
    const std::string before = was != nullptr ? was : "";
    for (const char* threads : {"1", "3", "16"}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      // The program inherits the setting through the environment. It is put back right after the
      // run and before the first assertion, so a failing case cannot leak its thread count into
      // later tests.
      setenv("OMP_NUM_THREADS", threads, 1);
      const RunResult r = RunProgram(argv, dir_);
      if (was != nullptr) {
        setenv("OMP_NUM_THREADS", before.c_str(), 1);
      } else {
        unsetenv("OMP_NUM_THREADS");
      }
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string got = ReadFile(Path("long.mfc"));
      EXPECT_EQ(got.size(), want.size());
      // Compared as a plain condition so that a mismatch does not print two large binary files.
      EXPECT_TRUE(got == want);
    }
  }
}

TEST_F(Wave2FeatRun, DeterministicAnd8BitEqualsScaled16Bit) {
  std::vector<int> u8(4000), s16(4000);
  const std::vector<int> sig = TwoTonesAndNoise(4000, 8000);
  for (size_t i = 0; i < u8.size(); ++i) {
    // The 16-bit signal is derived from the clamped 8-bit one, not from sig, so both files carry
    // exactly the same values. For sig = -300 the division gives -1, the byte is 127 and the
    // 16-bit sample is -256.
    u8[i] = std::min(255, std::max(0, 128 + sig[i] / 256));
    s16[i] = (u8[i] - 128) * 256;
  }
  WriteWav("a8.wav", 8000, 8, u8);
  WriteWav("a16.wav", 8000, 16, s16);
  ASSERT_EQ(RunProgram(Args(8000, "a8.wav", "a8.mfc"), dir_).status, 0);
  ASSERT_EQ(RunProgram(Args(8000, "a16.wav", "a16.mfc"), dir_).status, 0);
  const std::string first = ReadFile(Path("a8.mfc"));
  // 1 + (4000 - 185) / 80 = 48 frames of 26 values.
  EXPECT_EQ(BigEndian32(first), 48u * 26);
  EXPECT_EQ(first, ReadFile(Path("a16.mfc")));
  ASSERT_EQ(RunProgram(Args(8000, "a8.wav", "a8.mfc"), dir_).status, 0);  // replaces the earlier file
  EXPECT_EQ(ReadFile(Path("a8.mfc")), first);
}

TEST_F(Wave2FeatRun, AwkwardPathsWork) {
  // Holds quotes, a command substitution, backquotes, a semicolon and a line break, each of which
  // a shell would act on. It contains no slash, so it is still a single folder name.
  const std::string sub = "a dir 'with' \"quotes\" $(touch x) `y`; z\nline";
  ASSERT_EQ(mkdir(Path(sub).c_str(), 0777), 0);
  const std::string in = sub + "/in 'x'.wav";
  const std::string out = sub + "/out \"y\" $HOME.mfc";
  WriteWav(in, 16000, 16, TwoTonesAndNoise(2000, 16000));
  const RunResult r = RunProgram(Args(16000, in, out), dir_);
  ASSERT_EQ(r.status, 0) << r.out;
  // 1 + (2000 - 371) / 160 = 11 frames.
  EXPECT_EQ(BigEndian32(ReadFile(Path(out))), 11u * 26);
  EXPECT_EQ(Listing(Path(sub)), (std::set<std::string>{"in 'x'.wav", "out \"y\" $HOME.mfc"}));
  // Had the command in the folder's name been run, a file x would show up here; the listing above
  // likewise shows that $HOME stayed literal.
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{sub}));
}

TEST_F(Wave2FeatRun, UsageErrorsExit2) {
  WriteWav("in.wav", 8000, 16, TwoTonesAndNoise(1000, 8000));
  // The cases index into this vector, with the program at 0, names at odd places and values at
  // even ones: 6 is the value of -nfilt, 10 of -upperf and 12 of -nfft. Changing the order of the
  // caller's options would break them.
  std::vector<std::string> good = Args(8000, "in.wav", "out.mfc");
  struct {
    std::vector<std::string> argv;
    const char* names;
  } cases[] = {
      {{Program()}, "missing option -mswav"},
      {{good.begin(), good.end() - 2}, "missing option -o"},
      {[&] {
         auto a = good;
         a.push_back("-ncep");
         return a;
       }(),
       "-ncep"},
      {[&] {
         auto a = good;
         a[10] = "3500x";
         return a;
       }(),
       "-upperf"},
      {[&] {
         auto a = good;
         a[12] = "255";
         return a;
       }(),
       "-nfft"},
      {[&] {
         auto a = good;
         // The filter count the front end refuses at this rate and FFT length also counts as a
         // usage error, with status 2 rather than 1.
         a[6] = "200";
         return a;
       }(),
       "filters"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunProgram(c.argv, dir_);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.rfind("wave2feat: ", 0), 0u) << r.out;
    // Only the first line is searched, because the usage text that follows names options itself
    // and would make the check pass for the wrong problem.
    EXPECT_NE(r.out.substr(0, r.out.find('\n')).find(c.names), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nUsage: wave2feat -mswav yes -wlen W"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nExample: ./wave2feat "), std::string::npos) << r.out;
    // The input exists and is valid, so the refusal comes from the command line alone, and no
    // output file may appear.
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"in.wav"}));
  }
}

TEST_F(Wave2FeatRun, HelpPrintsTheUsageWithStatus0) {
  WriteWav("in.wav", 8000, 16, TwoTonesAndNoise(1000, 8000));
  std::vector<std::string> good = Args(8000, "in.wav", "out.mfc");
  const std::vector<std::vector<std::string>> lines = {
      {Program(), "--help"},
      {Program(), "-h"},
      [&] {
        auto a = good;
        // Position 3 is where the name -wlen stood, right after the pair -mswav yes, so -h is read
        // as an option and not as a value.
        a.insert(a.begin() + 3, "-h");
        return a;
      }(),  // in an option name's place
  };
  for (const auto& argv : lines) {
    const RunResult r = RunProgram(argv, dir_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Usage: wave2feat -mswav yes -wlen W", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nExample: ./wave2feat "), std::string::npos) << r.out;
    // Help is exactly three lines with the usage first, with no problem line before it as in a
    // usage error.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"in.wav"}));
  }
}

TEST_F(Wave2FeatRun, FailuresExit1WithOneLineAndLeaveNoFile) {
  WriteWav("mono.wav", 8000, 16, TwoTonesAndNoise(1000, 8000));
  WriteWav("stereo.wav", 8000, 16, TwoTonesAndNoise(2000, 8000), 2);
  WriteFile(Path("junk.wav"), "not a wave file");
  // Most cases aim at this file, so a failed run has earlier output it could damage; its content
  // must survive unchanged.
  WriteFile(Path("old.mfc"), "earlier content");
  ASSERT_EQ(mkdir(Path("folder.mfc").c_str(), 0777), 0);
  // Taken after all inputs, the old output and the folder exist, so anything extra after a run was
  // left by the program.
  const std::set<std::string> before = Listing(dir_);
  // The rate case gives 16000 Hz for a file recorded at 8000 and expects the message to state the
  // file's own rate. The last two fail on the output side, with a folder that does not exist and
  // with a folder standing where the file should go.
  struct {
    std::vector<std::string> argv;
    const char* names;
  } cases[] = {
      {Args(8000, "missing.wav", "old.mfc"), "missing.wav"},
      {Args(8000, "junk.wav", "old.mfc"), "junk.wav"},
      {Args(8000, "stereo.wav", "old.mfc"), "2 channels"},
      {Args(16000, "mono.wav", "old.mfc"), "8000 Hz"},
      {Args(8000, "mono.wav", "no such folder/x.mfc"), "no such folder/x.mfc"},
      {Args(8000, "mono.wav", "folder.mfc"), "folder.mfc"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunProgram(c.argv, dir_);
    EXPECT_EQ(r.status, 1) << r.out;
    // Failures of this kind print one line without the usage text, which is kept for errors in the
    // command line itself.
    EXPECT_EQ(CountLines(r.out), 1) << r.out;
    EXPECT_NE(r.out.find(c.names), std::string::npos) << r.out;
    EXPECT_EQ(Listing(dir_), before) << r.out;  // no temporary, no new file
    EXPECT_EQ(ReadFile(Path("old.mfc")), "earlier content");
    // Also looks inside the folder, since a file left there would not show in the listing of the
    // parent.
    EXPECT_EQ(Listing(Path("folder.mfc")), std::set<std::string>{});
  }
}

}  // namespace
