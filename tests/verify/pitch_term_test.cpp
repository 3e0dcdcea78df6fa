// The pitch term of verification scores: the voiced pitch of a WAVE file
// (a harmonic voice read at its f0, whatever the file's width), its median
// and quartile spread, the speaker's table read back, and the penalty taken
// only where the utterance's pitch is one talker's.
#include "verify/pitch_term.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/run_capture.h"
#include "tests/common/temp_dir_test.h"
#include "tests/common/wav_bytes.h"

using namespace speakerkit;

namespace {

constexpr int kRate = 8000;

// One second of a voice at f0 Hz (its first five harmonics), amplitude
// `peak`, 16-bit values or shifted to the unsigned 8-bit range.
std::vector<int> Voice(double f0, double peak, bool eight_bits) {
  std::vector<int> v(kRate);
  for (int i = 0; i < kRate; i++) {
    double x = 0.0;
    for (int h = 1; h <= 5; h++) x += std::sin(2.0 * M_PI * f0 * h * i / kRate) / h;
    v[i] = static_cast<int>(std::lround(peak * x / 2.0)) + (eight_bits ? 128 : 0);
  }
  return v;
}

class PitchTermTest : public TempDirTest {};

TEST_F(PitchTermTest, VoicedPitchOfAFileIsItsVoicesF0) {
  struct Case {
    const char* what;
    double f0;
    int bits;
  };
  const Case cases[] = {{"low voice, 16 bits", 95.0, 16}, {"high voice, 16 bits", 230.0, 16}, {"8 bits", 140.0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("v.wav");
    WriteWav(path, 1, kRate, c.bits, Voice(c.f0, c.bits == 16 ? 8000.0 : 60.0, c.bits == 8));
    std::vector<double> log2_hz = {0.0};  // appended to, not replaced
    ASSERT_TRUE(AppendVoicedPitch(path, &log2_hz));
    ASSERT_GT(log2_hz.size(), 50u);
    log2_hz.erase(log2_hz.begin());
    const VoicedPitch s = SummarisePitch(log2_hz);
    EXPECT_NEAR(s.median, std::log2(c.f0), 0.02);
    EXPECT_LT(s.spread, 0.05);
  }
  // Files that cannot be tracked: two channels, not a WAVE file, none.
  WriteWav(Path("stereo.wav"), 2, kRate, 16, std::vector<int>(2 * kRate, 0));
  WriteFile(Path("text.wav"), "not a wave file");
  for (const char* name : {"stereo.wav", "text.wav", "missing.wav"}) {
    std::vector<double> log2_hz;
    EXPECT_FALSE(AppendVoicedPitch(Path(name), &log2_hz)) << name;
    EXPECT_TRUE(log2_hz.empty()) << name;
  }
}

// Samples read already (as the file's reader gives them) give the file's
// pitch exactly, 8-bit values unchanged; at a rate the file cannot be
// measured at, nothing.
TEST_F(PitchTermTest, SamplesReadAlreadyGiveTheFilesPitch) {
  struct Case {
    const char* what;
    int rate;
    int bits;
  };
  const Case cases[] = {{"16 bits", kRate, 16}, {"8 bits", kRate, 8}, {"rate below 100 Hz", 80, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> values = Voice(140.0, c.bits == 16 ? 8000.0 : 60.0, c.bits == 8);
    WriteWav(Path("v.wav"), 1, c.rate, c.bits, values);
    std::vector<double> of_file, of_read;
    const bool measured = AppendVoicedPitch(Path("v.wav"), &of_file);
    EXPECT_EQ(measured, c.rate >= 100);
    const std::vector<int16_t> samples(values.begin(), values.end());
    AppendVoicedPitchOfRead(samples.data(), static_cast<int64_t>(samples.size()), c.rate, &of_read);
    EXPECT_EQ(of_read, of_file);
    EXPECT_EQ(of_read.empty(), !measured);
  }
}

// The utterances' table gives every number back exactly (NaN too), and is
// refused for any other list of names.
TEST(PitchTermSummary, UtteranceTableReadsBackExactlyForItsNamesOnly) {
  const std::vector<std::string> names = {"a1.wav", "tab\there.wav", "none.wav"};
  const std::vector<VoicedPitch> pitch = {
      {41, 7.123456789012345, 0.1000000000000001}, {3, 8.0 / 3.0, 1e-300}, SummarisePitch({})};
  const std::string table = UtterancePitchTable(names, pitch);
  std::vector<VoicedPitch> back;
  ASSERT_TRUE(ReadUtterancePitchTable(table, names, &back));
  ASSERT_EQ(back.size(), pitch.size());
  for (size_t i = 0; i < pitch.size(); i++) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(back[i].voiced, pitch[i].voiced);
    // Bit for bit, NaN included.
    EXPECT_EQ(std::memcmp(&back[i].median, &pitch[i].median, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&back[i].spread, &pitch[i].spread, sizeof(double)), 0);
  }
  const std::vector<std::vector<std::string>> others = {
      {"a1.wav", "tab\there.wav"}, {"a1.wav", "none.wav", "tab\there.wav"}, {"a1.wav", "tab", "none.wav"}, {}};
  for (const std::vector<std::string>& other : others) {
    EXPECT_FALSE(ReadUtterancePitchTable(table, other, &back)) << other.size();
  }
  for (const std::string& bad : {std::string(), table.substr(table.find('\n') + 1), table + table.substr(0, 20),
                                 table.substr(0, table.size() - 4) + "x\n"}) {
    EXPECT_FALSE(ReadUtterancePitchTable(bad, names, &back)) << bad;
  }
}

TEST(PitchTermSummary, MedianSpreadTableAndPenalty) {
  const VoicedPitch odd = SummarisePitch({8.0, 7.0, 7.5, 9.0, 7.25});  // sorted 7, 7.25, 7.5, 8, 9
  EXPECT_EQ(odd.voiced, 5);
  EXPECT_DOUBLE_EQ(odd.median, 7.5);
  EXPECT_DOUBLE_EQ(odd.spread, 0.75);
  const VoicedPitch none = SummarisePitch({});
  EXPECT_EQ(none.voiced, 0);
  EXPECT_TRUE(std::isnan(none.median));

  // The speaker's table back to its median; others refused.
  double median = 0.0;
  ASSERT_TRUE(speakerkit::ReadPitchTable(speakerkit::PitchTable(SummarisePitch({7.0, 7.2, 7.4})), &median));
  EXPECT_NEAR(median, 7.2, 1e-6);
  ASSERT_TRUE(ReadPitchTable(PitchTable(none), &median));
  EXPECT_TRUE(std::isnan(median));
  for (const char* bad : {"", "voiced_frames\tmedian_log2_hz\n", "voiced_frames\tmedian_log2_hz\n3\t7.2\n1\t7\n",
                          "voiced_frames\tmedian_log2_hz\n-3\t7.2\n", "voiced_frames\tmedian_log2_hz\n3\tinf\n",
                          "frames\tmedian\n3\t7.2\n"}) {
    EXPECT_FALSE(ReadPitchTable(bad, &median)) << bad;
  }

  // An utterance half an octave above the speaker: the full term where its
  // pitch is one talker's, nothing where its frames spread wide or where
  // either side has no pitch.
  struct Case {
    const char* what;
    VoicedPitch utterance;
    double speaker;
    double penalty;
  };
  const Case cases[] = {
      {"one talker", {40, 8.0, 0.1}, 7.5, kPitchWeight * 0.5},
      {"at the spread limit", {40, 7.0, kPitchSpreadMax}, 7.5, kPitchWeight * 0.5},
      {"spread wide", {40, 8.0, kPitchSpreadMax + 0.01}, 7.5, 0.0},
      {"no voiced frames", none, 7.5, 0.0},
      {"speaker without pitch", {40, 8.0, 0.1}, NAN, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(PitchPenalty(c.utterance, c.speaker), c.penalty) << c.what;
}

}  // namespace
