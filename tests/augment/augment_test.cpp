// Augmented copies: the drawn signal-to-noise ratio is the one in the
// written file, the same seed gives the same bytes (pinned, so another
// platform or compiler that drifts is caught), recipes stay in their ranges,
// and the own exponential, logarithm and sine agree with the C library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "augment/augment.h"
#include "augment/augment_corpus.h"
#include "tests/common/hash.h"
#include "tests/common/run_capture.h"

using namespace speakerkit;

namespace {

constexpr double kRate = 8000.0;

// A vowel-like test utterance: 0.2 s silence, 1 s of harmonics of 140 Hz
// with a syllable envelope, 0.2 s silence.
std::vector<double> Speech(double f0 = 140.0) {
  std::vector<double> x(static_cast<size_t>(1.4 * kRate), 0.0);
  for (size_t i = 0; i < static_cast<size_t>(kRate); ++i) {
    const double t = i / kRate;
    const double env = 0.5 - 0.5 * std::cos(2 * M_PI * 4.0 * t);
    double v = 0.0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    x[static_cast<size_t>(0.2 * kRate) + i] = 6000.0 * env * v;
  }
  return x;
}

// Copies written to disk and read back: what was added to the speech has the
// drawn level, whatever else the recipe does to the speech.
TEST(AugmentTest, WrittenCopyHasTheDrawnSignalToNoiseRatio) {
  const std::string dir = MakeTempDir();
  const std::vector<double> speech = Speech();
  const std::vector<std::vector<double>> none;
  struct Case {
    NoiseColour colour;
    double snr;
    bool channel, reverb;
  };
  const Case cases[] = {
      {NoiseColour::kWhite, 5.0, false, false},  {NoiseColour::kWhite, 20.0, true, false},
      {NoiseColour::kPink, 11.3, false, true},   {NoiseColour::kPink, 5.0, true, true},
      {NoiseColour::kBrown, 17.9, false, false}, {NoiseColour::kBrown, 5.0, true, true},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ColourName(c.colour)) + " " + std::to_string(c.snr));
    Recipe r;
    r.seed = 1000 + k;
    r.noise = true;
    r.colour = c.colour;
    r.snr_db = c.snr;
    r.channel = c.channel;
    r.high_pass_hz = 250;
    r.low_pass_hz = 3300;
    r.reverb = c.reverb;
    r.decay_sec = 0.5;
    std::vector<double> speech_part;
    const std::vector<double> copy = ApplyRecipe(speech, kRate, r, none, &speech_part);
    const std::string path = dir + "/c" + std::to_string(k++) + ".wav";
    ASSERT_EQ("", SaveCentred(path, copy, kRate, 16).message);
    std::vector<double> back;
    double rate = 0;
    int bits = 0;
    ASSERT_EQ("", LoadCentred(path, &back, &rate, &bits).message);
    ASSERT_EQ(copy.size(), back.size());
    EXPECT_EQ(kRate, rate);
    EXPECT_EQ(16, bits);
    std::vector<double> added(back.size());
    for (size_t i = 0; i < back.size(); ++i) added[i] = back[i] - speech_part[i];
    EXPECT_NEAR(c.snr, SnrDb(speech_part, added), 0.5);
  }
  RemoveTree(dir);
}

// Competing speech sits at its drawn level below the speech, and a copy
// that would clip is scaled down as a whole (ratios kept).
TEST(AugmentTest, CompetingSpeechLevelAndPeakLimit) {
  const std::vector<double> speech = Speech();
  const std::vector<std::vector<double>> talkers = {Speech(97.0), Speech(210.0), Speech(160.0)};
  Recipe r;
  r.seed = 7;
  r.babble = true;
  r.babble_db = 12.5;
  r.talkers = {0, 1, 2};
  std::vector<double> part;
  std::vector<double> copy = ApplyRecipe(speech, kRate, r, talkers, &part);
  std::vector<double> added(copy.size());
  for (size_t i = 0; i < copy.size(); ++i) added[i] = copy[i] - part[i];
  EXPECT_NEAR(12.5, SnrDb(part, added), 0.01);

  std::vector<double> loud = speech;
  for (double& v : loud) v *= 4.0;  // peaks near 60000: far beyond full scale
  r.babble = false;
  r.noise = true;
  r.snr_db = 10.0;
  copy = ApplyRecipe(loud, kRate, r, {}, &part);
  double peak = 0.0;
  for (double v : copy) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(0.9 * 32768.0, peak, 1e-6);
  for (size_t i = 0; i < copy.size(); ++i) added[i] = copy[i] - part[i];
  EXPECT_NEAR(10.0, SnrDb(part, added), 0.01);
}

// The same seed and recipe give the same bytes; the pinned digest is the
// file this code writes on the platform it was developed on, so arithmetic
// that differs elsewhere shows up here.
TEST(AugmentTest, SameSeedSameBytesOnEveryPlatform) {
  const std::string dir = MakeTempDir();
  AugmentSettings s;
  s.noise_share = s.channel_share = s.reverb_share = s.babble_share = 1.0;
  const std::vector<std::vector<size_t>> groups = {{0}, {1}, {2}};
  const std::vector<std::vector<double>> voices = {Speech(97.0), Speech(210.0), Speech(160.0)};
  std::string first;
  for (int run = 0; run < 2; ++run) {
    const Recipe r = DrawRecipe(s, 42, groups);
    std::vector<std::vector<double>> talkers;
    for (size_t t : r.talkers) talkers.push_back(voices[t]);
    const std::string path = dir + "/copy" + std::to_string(run) + ".wav";
    ASSERT_EQ("", SaveCentred(path, ApplyRecipe(Speech(), kRate, r, talkers), kRate, 16).message);
    if (run == 0)
      first = ReadFile(path);
    else
      EXPECT_EQ(first, ReadFile(path));
  }
  EXPECT_EQ(44u + 2u * static_cast<size_t>(1.4 * kRate), first.size());
  EXPECT_EQ(0xd9dfffa22b28788bull, Fnv(first)) << std::hex << Fnv(first);
  RemoveTree(dir);
}

// Long utterances are made a block at a time: any block size gives the
// same copy and speech part, every treatment included (talkers shorter and
// longer than a block loop across the blocks, the channel filters carry
// their state).
TEST(AugmentTest, CopiesAreTheSameInAnyBlockSize) {
  std::vector<double> speech;
  for (int k = 0; k < 14; ++k) {
    const std::vector<double> part = Speech(120.0 + 15.0 * k);
    speech.insert(speech.end(), part.begin(), part.end());
  }
  ASSERT_GT(speech.size(), 3 * kCopyBlock / 2);
  const std::vector<double> short_talker = Speech(230.0);
  std::vector<double> long_talker = speech;
  long_talker.insert(long_talker.end(), short_talker.begin(), short_talker.end());
  const std::vector<std::vector<double>> talkers = {short_talker, long_talker};
  struct Case {
    const char* what;
    bool reverb, channel, babble, noise;
    NoiseColour colour;
  };
  const Case cases[] = {
      {"everything, pink noise", true, true, true, true, NoiseColour::kPink},
      {"competing speech through the channel", false, true, true, false, NoiseColour::kWhite},
      {"brown noise alone", false, false, false, true, NoiseColour::kBrown},
      {"white noise, reverberation", true, false, false, true, NoiseColour::kWhite},
      {"unchanged", false, false, false, false, NoiseColour::kWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recipe r;
    r.seed = 77;
    r.reverb = c.reverb;
    r.decay_sec = 0.3;
    r.direct_to_reverb_db = 3.0;
    r.channel = c.channel;
    r.high_pass_hz = 250.0;
    r.low_pass_hz = 3300.0;
    r.babble = c.babble;
    r.babble_db = 12.0;
    r.talkers = {0, 1};
    r.noise = c.noise;
    r.colour = c.colour;
    r.snr_db = 8.0;
    std::vector<double> whole_part;
    const std::vector<double> whole = ApplyRecipe(speech, kRate, r, talkers, &whole_part, speech.size());
    ASSERT_EQ(speech.size(), whole.size());
    for (size_t block : {kCopyBlock, size_t{1000}, size_t{1}}) {
      SCOPED_TRACE(block);
      std::vector<double> part;
      EXPECT_TRUE(ApplyRecipe(speech, kRate, r, talkers, &part, block) == whole);
      EXPECT_TRUE(part == whole_part);
    }
  }
}

// What the trainer reads and writes for long utterances: samples in 16
// bits are the centred samples of LoadCentred, for 8-bit files too, and the
// copy written a block at a time is the file SaveCentred writes for the
// whole copy.
TEST(AugmentTest, SixteenBitSamplesGiveTheSameFiles) {
  const std::string dir = MakeTempDir();
  std::vector<double> speech;
  for (int k = 0; k < 7; ++k) {
    const std::vector<double> part = Speech(130.0 + 10.0 * k);
    speech.insert(speech.end(), part.begin(), part.end());
  }
  for (int bits : {16, 8}) {
    SCOPED_TRACE(bits);
    const std::string original = dir + "/u" + std::to_string(bits) + ".wav";
    ASSERT_EQ("", SaveCentred(original, speech, kRate, bits).message);
    std::vector<double> wide;
    std::vector<int16_t> narrow;
    double rate = 0.0, rate16 = 0.0;
    int bits_read = 0, bits16 = 0;
    ASSERT_EQ("", LoadCentred(original, &wide, &rate, &bits_read).message);
    ASSERT_EQ("", LoadCentred16(original, &narrow, &rate16, &bits16).message);
    EXPECT_EQ(rate, rate16);
    EXPECT_EQ(bits, bits16);
    ASSERT_EQ(wide.size(), narrow.size());
    EXPECT_TRUE(std::vector<double>(narrow.begin(), narrow.end()) == wide);

    Recipe r;
    r.seed = 5;
    r.reverb = r.channel = r.babble = r.noise = true;
    r.decay_sec = 0.25;
    r.high_pass_hz = 200.0;
    r.low_pass_hz = 3400.0;
    r.babble_db = 10.0;
    r.talkers = {0};
    r.colour = NoiseColour::kPink;
    r.snr_db = 6.0;
    std::vector<double> talker = Speech(250.0);
    for (double& v : talker) v = std::round(v);  // as read from a file
    const std::string whole = dir + "/whole.wav", streamed = dir + "/streamed.wav";
    ASSERT_EQ("", SaveCentred(whole, ApplyRecipe(wide, rate, r, {talker}), rate, bits).message);
    ASSERT_EQ(
        "",
        SaveRecipeCopy(streamed, narrow, rate, bits, r, {std::vector<int16_t>(talker.begin(), talker.end())}).message);
    EXPECT_TRUE(ReadFile(whole) == ReadFile(streamed));
  }
  // A file that cannot be written is named, and nothing is left.
  Recipe r;
  EXPECT_NE(
      std::string::npos,
      SaveRecipeCopy(dir + "/no/such/folder.wav", {1, 2, 3}, kRate, 16, r, {}).message.find("no/such/folder.wav"));
  RemoveTree(dir);
}

// Past one block, reverberation is overlap-add of blocks: the convolution
// with the room, cut to the length and scaled back to the level, as one
// transform of the whole would give it up to rounding.
TEST(AugmentTest, ReverberationInBlocksIsTheConvolution) {
  const size_t n = 2 * kReverbBlock + 12345;
  std::vector<double> x(n);
  uint32_t lcg = 7;
  for (double& v : x) {
    lcg = lcg * 1664525u + 1013904223u;
    v = static_cast<double>(lcg >> 8) / (1u << 24) - 0.5;
  }
  AugmentRng rng(3);
  const std::vector<double> h = RoomResponse(kRate, 0.01, 2.0, &rng);
  ASSERT_GT(h.size(), 10u);
  std::vector<double> direct(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (size_t k = 0; k < h.size() && k <= i; ++k) sum += h[k] * x[i - k];
    direct[i] = sum;
  }
  const double scale = Rms(x) / Rms(direct);
  std::vector<double> y = x;
  ReverberateInPlace(&y, h);
  double worst = 0.0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(y[i] - direct[i] * scale));
  EXPECT_LT(worst, 1e-9);
}

TEST(AugmentTest, RecipesStayInTheirRanges) {
  AugmentSettings s;
  const std::vector<std::vector<size_t>> groups = {{0, 1}, {2}, {3, 4, 5}, {6}, {7}, {8}};
  int noise = 0, channel = 0, reverb = 0, babble = 0;
  std::set<int> colours;
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    const Recipe r = DrawRecipe(s, CopySeed(s.seed, "spk", "u.wav", i), groups);
    noise += r.noise;
    channel += r.channel;
    reverb += r.reverb;
    babble += r.babble;
    colours.insert(static_cast<int>(r.colour));
    ASSERT_GE(r.snr_db, 5.0);
    ASSERT_LT(r.snr_db, 20.0);
    ASSERT_GE(r.high_pass_hz, 100.0);
    ASSERT_LT(r.high_pass_hz, 400.0);
    ASSERT_GE(r.low_pass_hz, 3000.0);
    ASSERT_LT(r.low_pass_hz, 3800.0);
    ASSERT_GE(r.decay_sec, 0.2);
    ASSERT_LT(r.decay_sec, 0.8);
    ASSERT_GE(r.babble_db, 10.0);
    ASSERT_LT(r.babble_db, 20.0);
    ASSERT_GE(r.talkers.size(), 3u);
    ASSERT_LE(r.talkers.size(), 5u);
    std::set<size_t> speakers;  // one utterance per speaker
    for (size_t t : r.talkers) speakers.insert(t <= 1 ? 0 : t == 2 ? 1 : t <= 5 ? 2 : t);
    ASSERT_EQ(r.talkers.size(), speakers.size());
  }
  EXPECT_EQ(n, noise);
  EXPECT_NEAR(0.5, channel / double(n), 0.05);
  EXPECT_NEAR(0.3, reverb / double(n), 0.05);
  EXPECT_NEAR(0.3, babble / double(n), 0.05);
  EXPECT_EQ(3u, colours.size());
  // Without other speakers there is no competing speech.
  s.babble_share = 1.0;
  EXPECT_FALSE(DrawRecipe(s, 5, {}).babble);
}

// The competing speech's talker count and level come from the command line's
// ranges, and every count of the range is drawn.
TEST(AugmentTest, CompetingSpeechOptionsSetTheDrawnRanges) {
  std::vector<std::string> words = {"prog", "--babble", "1", "--babble-at", "0:6", "--babble-talkers", "1:2"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  AugmentSettings s;
  for (int i = 1; i < static_cast<int>(argv.size()); i += 2) {
    int used = 0;
    const Status read = ParseAugmentOption(static_cast<int>(argv.size()), argv.data(), i, &s, &used);
    ASSERT_EQ(2, read.IsOk() ? used : -1) << read.message;
  }
  const std::vector<std::vector<size_t>> groups = {{0}, {1}, {2}, {3}, {4}, {5}};
  std::set<size_t> counts;
  for (int i = 0; i < 500; ++i) {
    const Recipe r = DrawRecipe(s, CopySeed(s.seed, "spk", "u.wav", i), groups);
    ASSERT_TRUE(r.babble);
    ASSERT_GE(r.babble_db, 0.0);
    ASSERT_LT(r.babble_db, 6.0);
    counts.insert(r.talkers.size());
  }
  EXPECT_EQ((std::set<size_t>{1, 2}), counts);
  EXPECT_NE(std::string::npos, DescribeSettings(s).find("(1-2 talkers, 0.0-6.0 dB below)")) << DescribeSettings(s);
  EXPECT_EQ(std::string::npos, DescribeSettings(AugmentSettings()).find("talkers"));
}

TEST(AugmentTest, OwnMathAgreesWithTheLibrary) {
  for (double x : {-700.0, -20.5, -1.0, -1e-9, 0.0, 0.3, 1.0, 2.302585, 50.0, 700.0})
    EXPECT_NEAR(1.0, AugExp(x) / std::exp(x), 1e-14) << x;
  for (double x : {1e-300, 1e-5, 0.5, 0.7071, 1.0, 1.5, 10.0, 12345.678, 1e300})
    EXPECT_NEAR(std::log(x), AugLog(x), 1e-15 * std::fmax(1.0, std::fabs(std::log(x)))) << x;
  for (double x : {-7.0, -3.14159, -1.0, 0.0, 0.5, 1.5707963, 2.0, 3.0, 6.0, 100.0}) {
    EXPECT_NEAR(std::sin(x), AugSin(x), 1e-14) << x;
    EXPECT_NEAR(std::cos(x), AugCos(x), 1e-14) << x;
  }
}

TEST(AugmentTest, CopyNamesNeverTakeAnOriginalsPlace) {
  const std::set<std::string> taken = {"s1.wav", "s1.aug1.wav", "_s1.aug1.wav", "xwav"};
  EXPECT_EQ("__s1.aug1.wav", speakerkit::CopyName("s1.wav", 1, taken));
  EXPECT_EQ("s1.aug2.wav", CopyName("s1.wav", 2, taken));
  EXPECT_EQ("xaug3.wav", CopyName("xwav", 3, taken));
}

}  // namespace
