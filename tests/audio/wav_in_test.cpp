/*
 * Checks that WavParse and WavLoad turn WAV bytes into samples or a fixed message, and that WAV_IN
 * reports trouble by printing a line and ending the process. One table of hand-built files drives
 * both the in-memory and the on-disk test, so a new row is checked by both. A further test cuts
 * and corrupts a valid file. The WAV_IN tests write files to a temporary folder and run the reader
 * in a child process, because its failures would otherwise end the test run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/wav_in.h"
#include "tests/common/run_capture.h"
#include "tests/common/temp_dir_test.h"
#include "tests/common/wav_bytes.h"

using namespace speakerkit;

namespace {

// Parses from an exactly sized heap copy, so that any read past the end is
// caught by the address sanitizer.
Status Parse(const std::string& bytes, WavData* out) {
  std::vector<unsigned char> copy(bytes.begin(), bytes.end());
  // An empty file goes in as a null pointer with length 0, which the parser has to answer with a
  // message.
  return WavParse(copy.empty() ? nullptr : copy.data(), copy.size(), out);
}

// Each chunk's declared size matches its two-byte body, so skipping one lands exactly on the next
// header; only the number of headers is under test.
std::string Junk(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Chunk("junk", 2, "zz");
  return s;
}

// One input file and its expected outcome. When message is set, the samples, rate, bits and
// channels are not looked at, so failing rows leave them empty or zero.
struct ParseCase {
  const char* name;
  std::string bytes;
  const char* message;          // nullptr: parses
  std::vector<double> samples;  // expected on success
  double rate;
  int bits;
  int channels;
};

// Most rows sit at a limit or fix the order of two checks. Ten chunk headers may be read while
// looking for data, so nine junk chunks pass and ten fail. A chunk size of -8 steps back over the
// 8-byte header just read, so the same header returns until that limit stops the loop. A file with
// format tag 3 and 24 bits must report the tag, since that is checked first.
std::vector<ParseCase> ParseCases() {
  const std::string d16 = Chunk("data", 4, Pcm16({7, -9}));
  // Sizes are taken as signed. A format chunk's content starts at byte 20, so a size of -100 leads
  // to byte -80 and fails as a seek, while 5000 leads past the end and fails only at the next
  // chunk read. A 16-bit data size of 5 holds two samples and drops the odd byte; a size of 1
  // parses with no samples, but 0 is an error. The 35-byte row is one short of the 36 bytes that
  // the RIFF header and a 16-byte format chunk take.
  return {
      {"canonical mono 16 bit",
       CanonicalWav(1, 16000, 16, Pcm16({0, 1, -1, 32767, -32768, 1234})),
       nullptr,
       {0, 1, -1, 32767, -32768, 1234},
       16000,
       16,
       1},
      {"8 bit unsigned, unscaled",
       CanonicalWav(1, 8000, 8, Pcm8({0x00, 0x7f, 0x80, 0xff})),
       nullptr,
       {0, 127, 128, 255},
       8000,
       8,
       1},
      {"stereo interleaved",
       CanonicalWav(2, 44100, 16, Pcm16({1, -2, 3, -4, 5, -6})),
       nullptr,
       {1, -2, 3, -4, 5, -6},
       44100,
       16,
       2},
      {"format chunk of 18", FmtBlock(1, 16000, 16, 1, 18) + d16, nullptr, {7, -9}, 16000, 16, 1},
      {"fourth format id byte ignored", FmtBlock(1, 16000, 16, 1, 16, "fmtX") + d16, nullptr, {7, -9}, 16000, 16, 1},
      {"LIST and fact chunks before data",
       FmtBlock(1, 16000, 16) + Chunk("LIST", 6, "INFOab") + Chunk("fact", 4, "abcd") + d16,
       nullptr,
       {7, -9},
       16000,
       16,
       1},
      {"data as 10th chunk header", FmtBlock(1, 16000, 16) + Junk(9) + d16, nullptr, {7, -9}, 16000, 16, 1},
      {"data as 11th chunk header", FmtBlock(1, 16000, 16) + Junk(10) + d16, "too many chunks", {}, 0, 0, 0},
      {"chunk size -8 rereads itself",
       FmtBlock(1, 16000, 16) + Chunk("junk", -8, "") + d16,
       "too many chunks",
       {},
       0,
       0,
       0},
      {"odd 16 bit data size",
       FmtBlock(1, 16000, 16) + Chunk("data", 5, Pcm16({300, -300}) + "x"),
       nullptr,
       {300, -300},
       16000,
       16,
       1},
      {"one data byte at 16 bits", FmtBlock(1, 16000, 16) + Chunk("data", 1, "x"), nullptr, {}, 16000, 16, 1},
      {"data size beyond the file",
       FmtBlock(1, 16000, 16) + Chunk("data", 100, Pcm16({1, 2})),
       "cant read wbuff",
       {},
       0,
       0,
       0},
      {"data size INT32_MAX",
       FmtBlock(1, 16000, 16) + Chunk("data", 0x7fffffff, Pcm16({1, 2})),
       "cant read wbuff",
       {},
       0,
       0,
       0},
      {"data size 0", FmtBlock(1, 16000, 16) + Chunk("data", 0, ""), "cant read wbuff", {}, 0, 0, 0},
      {"negative data size", FmtBlock(1, 16000, 16) + Chunk("data", -2, Pcm16({1, 2})), "cant alloc", {}, 0, 0, 0},
      {"format tag 3",
       CanonicalWav(1, 16000, 16, Pcm16({1})).replace(20, 2, Le16(3)),
       "bad wav wFormatTag",
       {},
       0,
       0,
       0},
      {"tag checked before bits", FmtBlock(1, 16000, 24, 3) + d16, "bad wav wFormatTag", {}, 0, 0, 0},
      {"24 bits", FmtBlock(1, 16000, 24) + d16, "bad wav nBitsPerSample", {}, 0, 0, 0},
      {"35 bytes", FmtBlock(1, 16000, 16).substr(0, 35), "cant read wav", {}, 0, 0, 0},
      {"empty file", "", "cant read wav", {}, 0, 0, 0},
      {"not RIFF", "RIFX" + CanonicalWav(1, 16000, 16, Pcm16({1})).substr(4), "bad RIFF format", {}, 0, 0, 0},
      {"RIFF checked before WAVE",
       CanonicalWav(1, 16000, 16, Pcm16({1})).replace(0, 12, "riff....wave"),
       "bad RIFF format",
       {},
       0,
       0,
       0},
      {"not WAVE", CanonicalWav(1, 16000, 16, Pcm16({1})).replace(8, 4, "AVI "), "bad WAVE format", {}, 0, 0, 0},
      {"not fmt", FmtBlock(1, 16000, 16, 1, 16, "fmu ") + d16, "bad fmt format", {}, 0, 0, 0},
      {"format size seeks before the start", FmtBlock(1, 16000, 16, 1, -100) + d16, "cant seek", {}, 0, 0, 0},
      {"format size seeks past the end",
       FmtBlock(1, 16000, 16).replace(16, 4, Le32(5000)) + d16,
       "cant read chunk",
       {},
       0,
       0,
       0},
      {"chunk skip before the start",
       FmtBlock(1, 16000, 16) + Chunk("LIST", -1000, "") + d16,
       "cant seek",
       {},
       0,
       0,
       0},
      {"no data chunk", FmtBlock(1, 16000, 16) + Chunk("LIST", 2, "ab"), "cant read chunk", {}, 0, 0, 0},
      {"truncated chunk header", FmtBlock(1, 16000, 16) + "data", "cant read chunk", {}, 0, 0, 0},
  };
}

TEST(WavParse, CasesGiveSamplesOrMessage) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.name);
    WavData got;
    const Status parsed = Parse(c.bytes, &got);
    if (c.message != nullptr) {
      // A failed assertion leaves the whole test, so the rows after it are not tried.
      ASSERT_FALSE(parsed.IsOk());
      EXPECT_EQ(parsed.message, c.message);
      continue;
    }
    ASSERT_TRUE(parsed.IsOk()) << parsed.message;
    EXPECT_EQ(got.samples, c.samples);
    EXPECT_EQ(got.sample_rate_hz, c.rate);
    EXPECT_EQ(got.bits_per_sample, c.bits);
    EXPECT_EQ(got.num_channels, c.channels);
  }
}

// WavLoad gives the same result as parsing the bytes in memory.
TEST(WavLoad, MatchesParseForEveryCase) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  // Every row overwrites this one file, so WriteFile must replace the old content completely:
  // leftover bytes from a longer row could change the result.
  const std::string path = dir + "/case.wav";
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.bytes);
    WavData from_file, from_memory;
    const Status a = WavLoad(path.c_str(), &from_file);
    const Status b = Parse(c.bytes, &from_memory);
    EXPECT_EQ(a.IsOk() ? "ok" : a.message, b.IsOk() ? "ok" : b.message);
    if (a.IsOk() && b.IsOk()) {
      EXPECT_EQ(from_file.samples, from_memory.samples);
    }
  }
  // The null output is acceptable here because a failed open is expected to be reported before any
  // result is stored.
  EXPECT_EQ(WavLoad((dir + "/missing.wav").c_str(), nullptr).message, "cant open wav file");
  RemoveTree(dir);
}

// Every prefix and every single-byte corruption of a valid file parses or
// gives a message; the sanitizer build catches any read out of bounds.
TEST(WavParse, DamagedFilesNeverReadOutside) {
  const std::string good =
      FmtBlock(2, 22050, 16, 1, 18) + Chunk("LIST", 4, "INFO") + Chunk("data", 8, Pcm16({1, 2, 3, 4}));
  for (size_t n = 0; n <= good.size(); ++n) {
    WavData out;
    const Status parsed = Parse(good.substr(0, n), &out);
    // The data chunk comes last and its declared size is exact, so any shorter prefix loses
    // something the parser needs. Only the full length is left unchecked here.
    if (n < good.size()) {
      EXPECT_FALSE(parsed.IsOk()) << "prefix " << n;
    }
  }
  for (size_t i = 0; i < good.size(); ++i) {
    for (int v : {0x00, 0x7f, 0x80, 0xff}) {
      std::string bad = good;
      bad[i] = static_cast<char>(v);
      WavData out;
      const Status parsed = Parse(bad, &out);
      if (parsed.IsOk()) {
        // A sample takes at least one byte, so more samples than file bytes would mean that a
        // corrupted size had been believed.
        EXPECT_LE(out.samples.size(), bad.size());
      }
    }
  }
}

class WavInProcess : public TempDirTest {
 protected:
  // Returns the full path as a string the caller can keep and modify, because WAV_IN is handed a
  // pointer to its first character.
  std::string Put(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ + "/" + name, bytes);
    return dir_ + "/" + name;
  }
};

TEST_F(WavInProcess, ReadsAllSamplesThenStopsAtTheEnd) {
  std::string path = Put("a.wav", CanonicalWav(1, 16000, 16, Pcm16({5, -6, 7})));
  RunResult r = RunInChild([&] {
    WAV_IN in(&path[0]);
    std::printf("%g %d %d %lld\n", in.get_sample_rate_hz(), in.get_bits_per_sample(), in.get_num_channels(),
                static_cast<long long>(in.get_num_samples()));
    for (int64_t i = 0; i < in.get_num_samples(); ++i) std::printf("%g ", in.read_current_input());
    std::printf("more=%d\n", in.more_data_available());
    // Pushes the buffered lines out before the read that ends the process, so they come first in
    // the captured text.
    std::fflush(stdout);
    in.read_current_input();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "16000 16 1 3\n5 -6 7 more=0\nattempt to read past end of input buffer!\n");
}

TEST_F(WavInProcess, FailuresPrintOneLineAndExit255) {
  struct {
    std::string bytes;
    const char* out;
  } cases[] = {
      {FmtBlock(1, 16000, 16) + Chunk("data", 0, ""), "cant read wbuff\n"},
      {FmtBlock(1, 16000, 24) + Chunk("data", 2, "ab"), "bad wav nBitsPerSample\n"},
      {"RIFF", "cant read wav\n"},
  };
  for (const auto& c : cases) {
    std::string path = Put("bad.wav", c.bytes);
    RunResult r = RunInChild([&] { WAV_IN in(&path[0]); });
    // Failing to load gives 255, while a bad read on a constructed reader gives 1, so a caller can
    // tell the two apart.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
  }
  std::string missing = dir_ + "/missing.wav";
  RunResult r = RunInChild([&] { WAV_IN in(&missing[0]); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "cant open wav file\n");
}

// A 16-bit file with a single data byte loads with no samples; reading from
// it is the "not loaded" failure, status 1.
TEST_F(WavInProcess, ReadingAnEmptyReaderExits1) {
  std::string path = Put("one.wav", FmtBlock(1, 16000, 16) + Chunk("data", 1, "x"));
  RunResult r = RunInChild([&] {
    WAV_IN in(&path[0]);
    std::printf("n=%lld more=%d\n", static_cast<long long>(in.get_num_samples()), in.more_data_available());
    std::fflush(stdout);
    // With no samples this read is also past the end; the expected text shows that the "not
    // loaded" check comes first.
    in.read_current_input();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "n=0 more=0\ninput file not ready (or not loaded)!!!\n");
}

}  // namespace
