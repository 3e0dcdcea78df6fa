// The YIN pass of pitch/yin_pass.h against sphinxbase's estimator called
// directly (YinReadFrames): the same period, best difference and delivery
// on every frame of a table of signals, at several rates and lengths, on
// every path the processor runs, whole and in pieces.
#include "pitch/yin_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/frames.h"
#include "pitch/utterance_pitch.h"
#include "pitch/yin_frames.h"
#include "tests/common/temp_dir_test.h"

using namespace speakerkit;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<int16_t> Clip(const std::vector<double>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, x[i]))));
  }
  return out;
}

std::vector<int16_t> Square(int fs, size_t n, double hz) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = std::fmod(i * hz / fs, 1.0) < 0.5 ? 32767 : -32768;
  return x;
}

// Every value of a 16-bit sample, uniformly.
std::vector<int16_t> FullNoise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> x(n);
  for (auto& v : x) v = static_cast<int16_t>(static_cast<uint16_t>(rng() >> 16));
  return x;
}

std::vector<int16_t> Gaussian(size_t n, double sigma, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, sigma);
  std::vector<double> x(n);
  for (auto& v : x) v = g(rng);
  return Clip(x);
}

// A voice: harmonics of a gliding, jittered f0 shaped by two formants,
// syllables of 0.2 s with pauses and bursts of noise between them, at a
// peak level; levels above full scale clip.
std::vector<int16_t> Voice(int fs, size_t n, double f0, double peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> x(n, 0.0);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / fs;
    const double syllable = std::fmod(t, 0.3);
    if (syllable < 0.2) {
      const double f = f0 * (1.0 + 0.15 * std::sin(2 * kPi * 0.7 * t)) * (1.0 + 0.01 * g(rng));
      double v = 0.0;
      for (int k = 1; k * f < 0.45 * fs; ++k) {
        const double h = k * f;
        const double shape =
            0.1 + 1.0 / (1.0 + std::pow((h - 650.0) / 110.0, 2)) + 0.5 / (1.0 + std::pow((h - 1900.0) / 190.0, 2));
        v += shape / k * std::sin(k * phase);
      }
      x[i] = peak * 0.4 * v * std::sin(kPi * syllable / 0.2);
      phase += 2 * kPi * f / fs;
    } else if (syllable < 0.24) {
      x[i] = 0.05 * peak * g(rng);
    } else {
      x[i] = 3.0 * g(rng);
    }
  }
  return Clip(x);
}

struct Signal {
  std::string name;
  int fs;
  std::vector<int16_t> samples;
};

// The signals of the table at rate fs, n samples each (odd counts too).
std::vector<Signal> Signals(int fs) {
  const size_t n = static_cast<size_t>(fs) * 3 + 7;
  std::vector<Signal> s;
  s.push_back({"silence", fs, std::vector<int16_t>(n, 0)});
  s.push_back({"full_positive", fs, std::vector<int16_t>(n, 32767)});
  s.push_back({"dither", fs, Gaussian(n, 0.7, 1)});
  s.push_back({"square_100", fs, Square(fs, n, 100.0)});
  s.push_back({"square_233", fs, Square(fs, n, 233.3)});
  s.push_back({"square_61", fs, Square(fs, n, 61.0)});
  s.push_back({"full_noise", fs, FullNoise(n, 2)});
  s.push_back({"noise_1000", fs, Gaussian(n, 1000.0, 3)});
  s.push_back({"voice_low", fs, Voice(fs, n, 95.0, 9000.0, 4)});
  s.push_back({"voice_high", fs, Voice(fs, n, 260.0, 6000.0, 5)});
  s.push_back({"voice_clipped", fs, Voice(fs, n, 140.0, 90000.0, 6)});
  s.push_back({"voice_quiet", fs, Voice(fs, n, 180.0, 40.0, 7)});
  // A click every 7 ms between the extremes.
  std::vector<int16_t> clicks(n, -32768);
  const size_t every = std::max<size_t>(1, static_cast<size_t>(fs * 0.007));
  for (size_t i = 0; i < n; i += every) clicks[i] = 32767;
  s.push_back({"clicks", fs, clicks});
  return s;
}

struct Lines {
  std::vector<uint16_t> periods, bestdiffs;
  std::vector<int> delivered;
  explicit Lines(size_t k) : periods(k, 0), bestdiffs(k, 0), delivered(k, 0) {}
};

Lines Library(const std::vector<int16_t>& x, int f, int h, int k, const YinSettings& s) {
  Lines out(static_cast<size_t>(k));
  YinReadFrames(x.data(), f, h, k, s.threshold, s.search_range, s.smooth_window, out.periods.data(),
                out.bestdiffs.data(), out.delivered.data());
  return out;
}

// Ours over lines [0, k) in the pieces that start at the given lines.
Lines Ours(const std::vector<int16_t>& x, int f, int h, int k, const YinSettings& s, YinPath path,
           std::vector<int> starts = {0}) {
  Lines out(static_cast<size_t>(k));
  starts.push_back(k);
  for (size_t p = 0; p + 1 < starts.size(); ++p) {
    const int a = std::min(starts[p], k), b = std::min(starts[p + 1], k);
    YinPassLines(x.data(), f, h, a, b, s, out.periods.data() + a, out.bestdiffs.data() + a, out.delivered.data() + a,
                 path);
  }
  return out;
}

// The first line on which two runs differ, as text ("" when none).
std::string FirstDifference(const Lines& want, const Lines& got) {
  for (size_t l = 0; l < want.periods.size(); ++l) {
    if (want.delivered[l] != got.delivered[l] ||
        (want.delivered[l] && (want.periods[l] != got.periods[l] || want.bestdiffs[l] != got.bestdiffs[l]))) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "line %zu: library %d %u %u, ours %d %u %u", l, want.delivered[l], want.periods[l],
                    want.bestdiffs[l], got.delivered[l], got.periods[l], got.bestdiffs[l]);
      return buf;
    }
  }
  return "";
}

std::vector<YinPath> Paths() {
  std::vector<YinPath> paths;
  for (YinPath p : {YinPath::kBest, YinPath::kScalar, YinPath::kAvx2, YinPath::kAvx512}) {
    if (YinPathSupported(p)) paths.push_back(p);
  }
  return paths;
}

const char* PathName(YinPath p) {
  switch (p) {
    case YinPath::kScalar:
      return "scalar";
    case YinPath::kAvx2:
      return "avx2";
    case YinPath::kAvx512:
      return "avx512";
    default:
      return "best";
  }
}

// Every signal of the table at the rate, every path, the designed settings.
void ExpectSameAtRate(int fs) {
  const int f = FrameLength(fs), h = FrameShift(fs);
  for (const Signal& sig : Signals(fs)) {
    const int k = static_cast<int>(FrameCount(static_cast<int64_t>(sig.samples.size()), f, h));
    const Lines want = Library(sig.samples, f, h, k, YinSettings());
    int voiced = 0;
    for (int l = 0; l < k; ++l) voiced += want.delivered[l] && want.bestdiffs[l] < 3277;
    for (YinPath p : Paths()) {
      EXPECT_EQ(FirstDifference(want, Ours(sig.samples, f, h, k, YinSettings(), p)), "")
          << sig.name << " at " << fs << " Hz, " << PathName(p) << " (" << voiced << " of " << k
          << " frames under the threshold)";
    }
  }
}

TEST(YinPass, SameAsLibraryAt8kHz) { ExpectSameAtRate(8000); }
TEST(YinPass, SameAsLibraryAt16kHz) { ExpectSameAtRate(16000); }

// Odd frame lengths and shifts, lag counts that are not a multiple of a
// vector, down to a frame of 2 samples (no lag but 0).
TEST(YinPass, SameAsLibraryAtOtherRates) {
  for (int fs : {100, 180, 1000, 11025, 22050, 44100}) ExpectSameAtRate(fs);
}

// Other settings: no smoothing, windows of 1 and 4 frames each side, other
// thresholds and search ranges (the paths the designed settings rarely
// take).
TEST(YinPass, SameAsLibraryWithOtherSettings) {
  const int fs = 16000, f = FrameLength(fs), h = FrameShift(fs);
  const YinSettings table[] = {{0.1f, 0.2f, 0}, {0.1f, 0.2f, 1},   {0.1f, 0.2f, 4},
                               {0.3f, 0.5f, 2}, {0.02f, 0.05f, 2}, {0.5f, 0.01f, 3}};
  for (const Signal& sig : Signals(fs)) {
    const int k = static_cast<int>(FrameCount(static_cast<int64_t>(sig.samples.size()), f, h));
    for (const YinSettings& s : table) {
      const Lines want = Library(sig.samples, f, h, k, s);
      EXPECT_EQ(FirstDifference(want, Ours(sig.samples, f, h, k, s, YinPath::kBest)), "")
          << sig.name << " threshold " << s.threshold << " range " << s.search_range << " window " << s.smooth_window;
    }
  }
}

// Pieces that start anywhere (inside the window's first frames, one line
// long, empty) give the lines of the whole.
TEST(YinPass, PiecesGiveTheWhole) {
  const int fs = 8000, f = FrameLength(fs), h = FrameShift(fs);
  const std::vector<int16_t> x = Voice(fs, static_cast<size_t>(fs) * 2 + 3, 120.0, 8000.0, 9);
  const int k = static_cast<int>(FrameCount(static_cast<int64_t>(x.size()), f, h));
  for (int window : {0, 2, 3}) {
    YinSettings s;
    s.smooth_window = window;
    const Lines want = Library(x, f, h, k, s);
    EXPECT_EQ(FirstDifference(want, Ours(x, f, h, k, s, YinPath::kBest, {0, 1, 3, 4, 5, 9, 9, 10, 57, 100, 101})), "")
        << "window " << window;
  }
}

// Recorded-like speech: espeak-ng voices at both rates, and their samples
// at full scale (clipping).
class YinPassSpeech : public TempDirTest {};

TEST_F(YinPassSpeech, SameAsLibraryOnEspeakSpeech) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "espeak-ng is not installed (scripts/bootstrap test installs it)";
  }
  for (const char* voice : {"en+m3", "en+f4"}) {
    const std::string wav = Path(std::string(voice) + ".wav");
    const std::string command = std::string("espeak-ng -v ") + voice + " -w '" + wav +
                                "' 'The north wind and the sun were disputing which was the stronger.'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    UtteranceSamples u;
    ASSERT_EQ(ReadUtteranceSamples(wav, &u).message, "");
    // espeak-ng speaks at 22050 Hz: resampled by linear interpolation to
    // 16 and 8 kHz and taken as it is, at its level and 8 times louder
    // (clipping).
    for (double fs : {16000.0, 8000.0, u.fs}) {
      for (int gain : {1, 8}) {
        std::vector<int16_t> x;
        for (double pos = 0.0; pos + 1.0 < u.samples.size(); pos += u.fs / fs) {
          const size_t i = static_cast<size_t>(pos);
          const double v = u.samples[i] + (pos - i) * (u.samples[i + 1] - u.samples[i]);
          x.push_back(static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, gain * v)))));
        }
        const int f = FrameLength(fs), h = FrameShift(fs);
        const int k = static_cast<int>(FrameCount(static_cast<int64_t>(x.size()), f, h));
        const Lines want = Library(x, f, h, k, YinSettings());
        for (YinPath p : Paths()) {
          EXPECT_EQ(FirstDifference(want, Ours(x, f, h, k, YinSettings(), p)), "")
              << voice << " at " << fs << " Hz, gain " << gain << ", " << PathName(p);
        }
      }
    }
  }
}

}  // namespace
