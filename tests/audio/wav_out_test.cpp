/*
 * Checks the files WAV_OUT writes, byte for byte, against images built by the shared WAV helpers.
 * Samples collect in a growing buffer, and save_wave_file converts them to the sample width,
 * writes the file and empties the buffer, so one writer can save several times. The tests cover
 * growth, conversion, header fields, a round trip through WAV_IN, and empty or failing saves.
 * Those last two run in a child process so that printed text and exit status can be checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/wav_in.h"
#include "audio/wav_out.h"
#include "tests/common/run_capture.h"
#include "tests/common/temp_dir_test.h"
#include "tests/common/wav_bytes.h"

using namespace speakerkit;

namespace {

class WavOutTest : public TempDirTest {
 protected:
};

TEST_F(WavOutTest, GrowsFrom1024ByDoublingKeepingOrder) {
  WAV_OUT w(16000.0, 16, 1);
  EXPECT_EQ(w.get_out_capacity(), 0);
  std::vector<int> values;
  for (int i = 0; i < 1025; ++i) {
    // Values stay within -1000 to 999, so nothing is clamped. As 37 and 2000 share no factor, all
    // 1025 values differ, and a sample lost or moved while the buffer grows shows up in the file.
    const int v = (i * 37) % 2000 - 1000;
    values.push_back(v);
    EXPECT_EQ(w.write_current_output(v), 0);
    if (i == 0 || i == 1023) {
      EXPECT_EQ(w.get_out_capacity(), 1024);
    }
  }
  EXPECT_EQ(w.get_out_capacity(), 2048);
  EXPECT_EQ(w.get_out_count(), 1025);
  std::string path = Path("grow.wav");
  EXPECT_EQ(w.save_wave_file(&path[0]), 0);
  // Saving resets the count but keeps the allocated buffer for the next recording.
  EXPECT_EQ(w.get_out_count(), 0);
  EXPECT_EQ(w.get_out_capacity(), 2048);
  EXPECT_EQ(ReadFile(path), CanonicalWav(1, 16000, 16, Pcm16(values)));
}

TEST_F(WavOutTest, ClampsAndTruncatesTowardZero) {
  // The small values tell truncation from its neighbours: -12.9 must give -12, where rounding down
  // would give -13, and 0.7 must give 0, where rounding to nearest would give 1. For 8 bits the
  // range is 0 to 255, with no offset added.
  struct {
    int bits;
    std::vector<double> in;
    std::string data;
  } cases[] = {
      {16,
       {40000, -40000, 32767.9, -32768.5, 12.9, -12.9, 0.7, -0.7},
       Pcm16({32767, -32768, 32767, -32768, 12, -12, 0, 0})},
      {8, {300, -5, 255.7, 127.9, 128, -0.5, 0.99}, Pcm8({255, 0, 255, 127, 128, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    WAV_OUT w(8000.0, c.bits, 1);
    for (double v : c.in) w.write_current_output(v);
    std::string path = Path("clamp.wav");
    ASSERT_EQ(w.save_wave_file(&path[0]), 0);
    EXPECT_EQ(ReadFile(path), CanonicalWav(1, 8000, c.bits, c.data));
  }
}

// The 44-byte header, field by field, for mono and stereo writers.
TEST_F(WavOutTest, HeaderFields) {
  struct {
    double rate;
    int bits, channels, count;
    int32_t rate_field, byte_rate, block_align;
  } cases[] = {
      {16000.0, 16, 1, 3, 16000, 32000, 2}, {8000.0, 16, 2, 4, 8000, 32000, 4},   {11025.0, 8, 1, 5, 11025, 11025, 1},
      {22050.0, 8, 2, 6, 22050, 44100, 2},  {16000.9, 16, 1, 1, 16000, 32000, 2},  // fractional rate truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    WAV_OUT w(c.rate, c.bits, c.channels);
    for (int i = 0; i < c.count; ++i) w.write_current_output(100);
    std::string path = Path("h.wav");
    ASSERT_EQ(w.save_wave_file(&path[0]), 0);
    // The count is of single samples, not of stereo pairs: 4 samples of 16 bits make 8 data bytes.
    // The RIFF size is 36 more, which is the 44-byte header less its first 8 bytes. Five 8-bit
    // samples give an odd 5 bytes, and the size check below allows no padding byte.
    const int d = c.count * c.bits / 8;
    const std::string expected_header = "RIFF" + Le32(d + 36) + "WAVE" + "fmt " + Le32(16) + Le16(1) +
                                        Le16(c.channels) + Le32(c.rate_field) + Le32(c.byte_rate) +
                                        Le16(c.block_align) + Le16(c.bits) + "data" + Le32(d);
    const std::string file = ReadFile(path);
    ASSERT_EQ(file.size(), 44u + static_cast<size_t>(d));
    EXPECT_EQ(file.substr(0, 44), expected_header);
  }
}

// Every sample a reader returns, fed to a writer built from that reader,
// saves the same canonical file again.
TEST_F(WavOutTest, ReadWriteRoundTrip) {
  const std::string inputs[] = {
      CanonicalWav(1, 16000, 16, Pcm16({0, 1, -1, 32767, -32768, 4321, -1234})),
      CanonicalWav(2, 44100, 16, Pcm16({10, -10, 20, -20})),
      CanonicalWav(1, 8000, 8, Pcm8({0, 1, 127, 128, 129, 254, 255})),
  };
  for (const std::string& bytes : inputs) {
    std::string in_path = Path("in.wav"), out_path = Path("out.wav");
    WriteFile(in_path, bytes);
    WAV_IN in(&in_path[0]);
    // The writer takes rate, bits and channels from the reader. The bytes can match because the
    // reader returns samples unscaled, in the same range the writer clamps to.
    WAV_OUT out(&in);
    for (int64_t i = 0; i < in.get_num_samples(); ++i) out.write_current_output(in.read_current_input());
    ASSERT_EQ(out.save_wave_file(&out_path[0]), 0);
    EXPECT_EQ(ReadFile(out_path), bytes);
  }
}

// An empty save warns and writes a header-only file; a second save without
// new samples warns again; the process goes on.
TEST_F(WavOutTest, EmptySaveWarnsAndWritesHeaderOnly) {
  std::string a = Path("a.wav"), b = Path("b.wav"), c = Path("c.wav");
  RunResult r = RunInChild([&] {
    WAV_OUT w(16000.0, 16, 1);
    std::printf("%d\n", w.save_wave_file(&a[0]));
    w.write_current_output(1);
    w.write_current_output(2);
    std::printf("%d\n", w.save_wave_file(&b[0]));
    std::printf("%d\n", w.save_wave_file(&c[0]));
  });
  EXPECT_EQ(r.status, 0);
  // The warning is printed inside the save, so it precedes that save's 0. The second 0 has no
  // warning before it, since two samples were waiting.
  EXPECT_EQ(r.out,
            "warning, no new data written to output\n0\n0\n"
            "warning, no new data written to output\n0\n");
  EXPECT_EQ(ReadFile(a), CanonicalWav(1, 16000, 16, ""));
  EXPECT_EQ(ReadFile(b), CanonicalWav(1, 16000, 16, Pcm16({1, 2})));
  EXPECT_EQ(ReadFile(c), CanonicalWav(1, 16000, 16, ""));
}

TEST_F(WavOutTest, SaveFailuresExit255) {
  std::string ok = Path("x.wav"), unwritable = Path("no/such/folder.wav");
  struct {
    int bits;
    std::string* path;
    const char* out;
  } cases[] = {
      {24, &ok, "bunk bits_per_sample\n"},
      {16, &unwritable, "cant open wav file\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunInChild([&] {
      WAV_OUT w(16000.0, c.bits, 1);
      // One sample is written first, because an empty save would add its warning to the expected
      // output.
      w.write_current_output(5);
      w.save_wave_file(&(*c.path)[0]);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
