// The pitch track over samples: hard voiced sounds tracked at their true
// f0, confidence that tells a vowel from noise, the accepted pitch ranges.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/frames.h"
#include "pitch/track_estimator.h"

using namespace speakerkit;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Two formants: centres and bandwidths in Hz.
struct Formants {
  double f1 = 600.0, b1 = 120.0, f2 = 1800.0, b2 = 200.0;
};

// A vowel-like sound: harmonics of f0(t) up to 0.45 fs, amplitudes shaped by
// two formants and falling as 1/k; first scales the first harmonic (0
// removes it); white noise at snr_db (none when NaN), seeded. With
// telephone, only the harmonics from 300 to 3400 Hz (a telephone channel)
// and the noise after it.
std::vector<int16_t> Vowel(double fs, double seconds, const std::function<double(double)>& f0, double first,
                           double snr_db, uint32_t seed = 1, bool telephone = false, Formants formants = {}) {
  const size_t n = static_cast<size_t>(fs * seconds);
  std::vector<double> x(n, 0.0);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double f = f0(i / fs);
    for (int k = 1; k * f < 0.45 * fs; ++k) {
      const double h = k * f;
      if (telephone && (h < 300.0 || h > 3400.0)) continue;
      const double shape = 0.1 + 1.0 / (1.0 + std::pow((h - formants.f1) / formants.b1, 2)) +
                           0.6 / (1.0 + std::pow((h - formants.f2) / formants.b2, 2));
      x[i] += (k == 1 ? first : 1.0) * shape / k * std::sin(k * phase);
    }
    phase += 2.0 * kPi * f / fs;
  }
  double peak = 0.0, power = 0.0;
  for (double v : x) {
    peak = std::max(peak, std::fabs(v));
    power += v * v;
  }
  const double gain = 8000.0 / peak;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double sigma = std::isnan(snr_db) ? 0.0 : gain * std::sqrt(power / n) / std::pow(10.0, snr_db / 20.0);
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, gain * x[i] + sigma * noise(rng)))));
  }
  return out;
}

// The track of the samples, one frame per line of the designed frames.
std::vector<TrackFrame> Track(const std::vector<int16_t>& x, double fs) {
  const int64_t lines = FrameCount(static_cast<int64_t>(x.size()), FrameLength(fs), FrameShift(fs));
  return EstimateTrack(x.data(), x.size(), fs, TrackOptions(), std::vector<double>(static_cast<size_t>(lines), 0.0));
}

const double kClean = std::nan("");

struct Case {
  const char* what;
  double fs;
  std::function<double(double)> f0;  // true f0 at a time
  double first;                      // first-harmonic scale
  double snr_db;
  bool telephone = false;  // through a 300-3400 Hz channel
  Formants formants = {};
};

// Every frame at least 40 ms from the ends and from an f0 change is voiced
// and within 3 % of the true f0: no octave error in a missing-fundamental
// stretch, no frame lost to 10 dB of white noise, held octave jumps (up and
// down) kept, and a low voice through a telephone channel in white noise
// tracked at its f0 although its first harmonic in band is the fifth (a
// moving pitch, a narrow formant at 600 Hz: the harmonic on the formant
// repeated better than the voice's period, and the whole stretch read
// about 600 Hz while a candidate's multiples did not count).
TEST(EstimateTrack, TracksTheTrueF0) {
  const auto steady = [](double hz) { return [hz](double) { return hz; }; };
  const auto jump = [](double a, double b) { return [a, b](double t) { return t >= 0.5 && t < 1.0 ? b : a; }; };
  const auto moving = [](double hz) {
    return [hz](double t) { return hz * (1.0 + 0.08 * std::sin(2.0 * kPi * 4.0 * t)); };
  };
  const Formants narrow{600.0, 50.0, 2400.0, 100.0};
  const Case cases[] = {
      {"missing fundamental 16 kHz", 16000, steady(120.0), 0.0, kClean},
      {"missing fundamental 8 kHz, 15 dB", 8000, steady(180.0), 0.0, 15.0},
      {"white noise 10 dB 16 kHz", 16000, steady(150.0), 1.0, 10.0},
      {"white noise 10 dB 8 kHz", 8000, steady(240.0), 1.0, 10.0},
      {"octave jump up held 0.5 s", 16000, jump(140.0, 280.0), 1.0, kClean},
      {"octave jump down held 0.5 s", 8000, jump(260.0, 130.0), 1.0, kClean},
      {"68 Hz moving by 8 %, telephone channel, 10 dB", 8000, moving(68.0), 1.0, 10.0, true, narrow},
      {"75 Hz moving by 8 %, telephone channel, 10 dB", 8000, moving(75.0), 1.0, 10.0, true, narrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TrackFrame> track =
        Track(Vowel(c.fs, 1.5, c.f0, c.first, c.snr_db, 1, c.telephone, c.formants), c.fs);
    int checked = 0, wrong = 0;
    for (const TrackFrame& t : track) {
      const bool near_change = std::fabs(t.time_s - 0.5) < 0.04 || std::fabs(t.time_s - 1.0) < 0.04;
      if (t.time_s < 0.04 || t.time_s > 1.46 || near_change) continue;
      ++checked;
      const double truth = c.f0(t.time_s);
      if (!t.voiced || std::fabs(t.pitch_hz / truth - 1.0) > 0.03) {
        ++wrong;
        ADD_FAILURE() << "at " << t.time_s << " s: voiced " << t.voiced << ", " << t.pitch_hz << " Hz for " << truth;
        if (wrong > 5) break;
      }
    }
    EXPECT_GT(checked, 120);
  }
}

// A spoken melody bends the pitch all the time: f0 wobbling by 5 % three
// times a second is tracked within 0.7 cents on average and 1.5 at every
// frame away from the ends (a window with hard edges, whose estimate moved
// with the pulses passing its ends, and a mean over neighbouring frames,
// which flattened the bends, gave 1 to 1.6 cents on average and up to 4).
TEST(EstimateTrack, FollowsABendingPitch) {
  struct Bend {
    double fs, hz;
  };
  for (const Bend& b : {Bend{16000, 110.0}, Bend{16000, 220.0}, Bend{8000, 140.0}, Bend{8000, 300.0}}) {
    SCOPED_TRACE(std::to_string(b.fs) + " Hz, voice of " + std::to_string(b.hz) + " Hz");
    const auto f0 = [&b](double t) { return b.hz * (1.0 + 0.05 * std::sin(2.0 * kPi * 3.0 * t)); };
    double sum = 0.0, worst = 0.0;
    int checked = 0;
    for (const TrackFrame& t : Track(Vowel(b.fs, 1.2, f0, 1.0, kClean), b.fs)) {
      if (t.time_s < 0.06 || t.time_s > 1.14) continue;
      ASSERT_TRUE(t.voiced) << "at " << t.time_s << " s";
      const double cents = std::fabs(1200.0 * std::log2(t.pitch_hz / f0(t.time_s)));
      sum += cents;
      worst = std::max(worst, cents);
      ++checked;
    }
    ASSERT_GT(checked, 100);
    EXPECT_LT(sum / checked, 0.7);
    EXPECT_LT(worst, 1.5);
  }
}

// In a room the pitch read lags the voice: the signal carries the voice
// of the moment before, weighted by the room's decaying response. Four
// vowels whose pitch falls from 230 to 170 Hz, with pauses between them,
// in a room of 0.5 s (direct sound and an exponentially decaying noise
// tail, seeded): the track reads them within 8 cents on average, signed
// (3 to 5 cents; without undoing the room's lag about 40 cents high, the
// pitch of 36 ms before), and the dry vowels within a cent. The same with
// two vowels growing louder to their ends, which give the only two free
// decays of the utterance: within 15 cents (8 to 12; a room measured from
// three decays at least was not found at 8 kHz, 34 cents high).
TEST(EstimateTrack, UndoesTheLagOfARoom) {
  struct Room {
    double fs;
    int words;
    double within_cents;  // signed mean in the room
  };
  for (const Room& r : {Room{8000.0, 4, 8.0}, Room{16000.0, 4, 8.0}, Room{8000.0, 2, 15.0}, Room{16000.0, 2, 15.0}}) {
    const double fs = r.fs;
    SCOPED_TRACE(std::to_string(r.words) + " vowels at " + std::to_string(fs) + " Hz");
    const double word = 0.45, pause = 0.35, step = word + pause;
    const auto f0 = [&](double t) {
      const double into = std::fmod(t, step);
      return into < word ? 230.0 * std::pow(170.0 / 230.0, into / word) : 0.0;
    };
    std::vector<int16_t> dry;
    for (int w = 0; w < r.words; ++w) {
      const std::vector<int16_t> vowel = Vowel(
          fs, word, [&](double t) { return f0(t); }, 1.0, kClean, w + 1);
      for (size_t i = 0; i < vowel.size(); ++i) {
        const double growing = r.words == 2 ? 0.3 + 0.7 * i / vowel.size() : 1.0;
        dry.push_back(static_cast<int16_t>(std::lround(growing * vowel[i])));
      }
      dry.resize(dry.size() + static_cast<size_t>(pause * fs), 0);
    }
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double rt60 = 0.5;
    std::vector<double> response(static_cast<size_t>(rt60 * fs), 0.0);
    response[0] = 1.0;
    for (size_t i = static_cast<size_t>(0.003 * fs); i < response.size(); ++i) {
      response[i] = 0.25 * normal(rng) * std::exp(-6.9 * (i / fs) / rt60);
    }
    std::vector<double> wet(dry.size(), 0.0);
    double peak = 0.0;
    for (size_t i = 0; i < dry.size(); ++i) {
      if (dry[i] == 0) continue;
      for (size_t k = 0; k < response.size() && i + k < wet.size(); ++k) wet[i + k] += dry[i] * response[k];
    }
    for (double v : wet) peak = std::max(peak, std::fabs(v));
    std::vector<int16_t> room(wet.size());
    for (size_t i = 0; i < wet.size(); ++i) room[i] = static_cast<int16_t>(std::lround(9000.0 * wet[i] / peak));
    for (const bool reverberant : {false, true}) {
      SCOPED_TRACE(reverberant ? "in the room" : "dry");
      double signed_sum = 0.0;
      int checked = 0;
      for (const TrackFrame& t : Track(reverberant ? room : dry, fs)) {
        const double into = std::fmod(t.time_s, step);
        if (into < 0.06 || into > word - 0.06) continue;
        ASSERT_TRUE(t.voiced) << "at " << t.time_s << " s";
        signed_sum += 1200.0 * std::log2(t.pitch_hz / f0(t.time_s));
        ++checked;
      }
      ASSERT_GT(checked, 25 * r.words);
      EXPECT_LT(std::fabs(signed_sum / checked), reverberant ? r.within_cents : 1.0);
    }
  }
}

// A creaky voice holding a steady 64 Hz: each period played 4 % faster or
// slower and 25 % louder or softer at random, as six vowels of 1.5 s
// (seeds 1 to 6) at 8 and 16 kHz. A frame holds one or two periods; their
// scatter is shared by neighbouring frames, so the track's mean has to
// reach over about ten frames on each side to read the steady pitch: 21
// cents off on average (16 to 26 per vowel), where a mean over six frames
// gave 25.5 (19 to 32).
TEST(EstimateTrack, ReadsTheSteadyPitchOfACreakyVoice) {
  double sum = 0.0;
  int checked = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    for (double fs : {8000.0, 16000.0}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " at " + std::to_string(fs) + " Hz");
      const double seconds = 1.5, hz = 64.0;
      std::mt19937 rng(seed);
      std::normal_distribution<double> normal(0.0, 1.0);
      // Per period: its frequency factor and its gain.
      std::vector<double> factors, gains;
      for (double t = 0.0; t < seconds; t += 1.0 / hz) {
        factors.push_back(std::max(0.8, std::min(1.2, 1.0 + 0.04 * normal(rng))));
        gains.push_back(std::max(0.2, std::min(2.0, 1.0 + 0.25 * normal(rng))));
      }
      const auto period = [&](double t) { return std::min(factors.size() - 1, static_cast<size_t>(t * hz)); };
      std::vector<int16_t> x = Vowel(
          fs, seconds, [&](double t) { return hz * factors[period(t)]; }, 1.0, kClean, seed);
      for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int16_t>(std::lround(0.5 * x[i] * gains[period(i / fs)]));
      for (const TrackFrame& t : Track(x, fs)) {
        if (t.time_s < 0.03 || t.time_s > seconds - 0.03) continue;
        ASSERT_TRUE(t.voiced) << "at " << t.time_s << " s";
        sum += std::fabs(1200.0 * std::log2(t.pitch_hz / hz));
        ++checked;
      }
    }
  }
  ASSERT_GT(checked, 12 * 140);
  EXPECT_LT(sum / checked, 23.5);
}

// A low voice that turns croaky for a while: glottal pulses (a 550 Hz
// formant ringing after each) at 95 Hz, regular for 0.6 s, then 0.4 s with
// 10 % jitter and 40 % shimmer, then regular again. In the croaky stretch
// the ringing repeats better than the irregular periods, so frames of it
// read 550 Hz; they are never voiced above twice the voice.
TEST(EstimateTrack, FormantRingingOfACroakyVoiceIsNotItsPitch) {
  for (double fs : {8000.0, 16000.0}) {
    SCOPED_TRACE(fs);
    const size_t n = static_cast<size_t>(1.6 * fs);
    std::vector<double> x(n, 0.0);
    std::mt19937 rng(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double period = 1.0 / 95.0, decay = 1.0 / (kPi * 80.0);
    for (double t = 0.0; t < 1.6;) {
      const bool croaky = t >= 0.6 && t < 1.0;
      const double amplitude = croaky ? std::max(0.2, 1.0 + 0.4 * normal(rng)) : 1.0;
      const size_t first = static_cast<size_t>(t * fs);
      for (size_t i = first; i < n && i < first + static_cast<size_t>(0.03 * fs); ++i) {
        const double since = (i - first) / fs;
        x[i] += amplitude * std::exp(-since / decay) * std::sin(2.0 * kPi * 550.0 * since);
      }
      t += period * (croaky ? std::max(0.7, 1.0 + 0.1 * normal(rng)) : 1.0);
    }
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(std::lround(6000.0 * x[i]));
    int voiced_regular = 0;
    for (const TrackFrame& t : Track(samples, fs)) {
      if (!t.voiced || t.time_s < 0.05 || t.time_s > 1.55) continue;
      EXPECT_LT(t.pitch_hz, 190.0) << "at " << t.time_s << " s";
      voiced_regular += (t.time_s < 0.55 || t.time_s > 1.05) && std::fabs(t.pitch_hz / 95.0 - 1.0) < 0.03;
    }
    EXPECT_GT(voiced_regular, 90);
  }
}

// A voice from glottal pulses: the flow of one cycle rising as half a
// cosine over 40 % of the period and falling as a quarter cosine over 16 %,
// differentiated (the lips), through three resonators at 500, 1500 and
// 2500 Hz (bandwidths 60, 90 and 150 Hz). Drawn as the sum of its
// harmonics up to 0.45 fs, so that first scales the first one alone (0
// removes it); the pitch f0(t) may move; f1 moves the first formant.
// Peak 8000.
std::vector<int16_t> PulseVoice(double fs, double seconds, const std::function<double(double)>& f0, double first,
                                double f1 = 500.0) {
  // The pulse's harmonics: the DFT of one cycle of the differentiated flow.
  const int points = 4096, harmonics = 200;
  std::vector<double> flow(points);
  for (int j = 0; j < points; ++j) {
    const double u = static_cast<double>(j) / points;
    flow[j] = u < 0.4 ? 0.5 - 0.5 * std::cos(kPi * u / 0.4) : u < 0.56 ? std::cos(0.5 * kPi * (u - 0.4) / 0.16) : 0.0;
  }
  std::vector<std::complex<double>> pulse(harmonics + 1);
  for (int k = 1; k <= harmonics; ++k) {
    std::complex<double> sum = 0.0;
    for (int j = 0; j < points; ++j) {
      const double d = flow[j] - flow[(j + points - 1) % points];
      sum += d * std::polar(1.0, -2.0 * kPi * k * j / points);
    }
    pulse[k] = sum;
  }
  const double centres[3] = {f1, 1500.0, 2500.0}, widths[3] = {60.0, 90.0, 150.0};
  const auto formants = [&](double hz) {
    std::complex<double> h = 1.0;
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * hz / fs);
    for (int m = 0; m < 3; ++m) {
      const double r = std::exp(-kPi * widths[m] / fs);
      h *= (1.0 - r) / (1.0 - 2.0 * r * std::cos(2.0 * kPi * centres[m] / fs) * z + r * r * z * z);
    }
    return h;
  };
  const size_t n = static_cast<size_t>(fs * seconds);
  std::vector<double> x(n, 0.0);
  double phase = 0.0, peak = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double f = f0(i / fs);
    for (int k = 1; k <= harmonics && k * f < 0.45 * fs; ++k) {
      const std::complex<double> a = (k == 1 ? first : 1.0) * pulse[k] * formants(k * f);
      x[i] += std::abs(a) * std::sin(k * phase + std::arg(a));
    }
    phase = std::fmod(phase + 2.0 * kPi * f / fs, 2.0 * kPi);
    peak = std::max(peak, std::fabs(x[i]));
  }
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::lround(8000.0 * x[i] / peak));
  return out;
}

// Frames of the track from from_s to to_s (frame centres) that are
// unvoiced or more than 3 % from f0: a line each, at most max_lines.
std::vector<std::string> OffFrames(const std::vector<TrackFrame>& track, const std::function<double(double)>& f0,
                                   double from_s, double to_s, int* checked, size_t max_lines = 6) {
  std::vector<std::string> off;
  for (const TrackFrame& t : track) {
    if (t.time_s < from_s || t.time_s > to_s) continue;
    ++*checked;
    const double truth = f0(t.time_s);
    if ((!t.voiced || std::fabs(t.pitch_hz / truth - 1.0) > 0.03) && off.size() < max_lines) {
      off.push_back("at " + std::to_string(t.time_s) +
                    " s: " + (t.voiced ? std::to_string(t.pitch_hz) + " Hz" : "unvoiced") + " for " +
                    std::to_string(truth) + " Hz");
    }
  }
  return off;
}

// A voice whose first harmonic is missing or far down, with a pitch that
// moves by 4 % three times a second: glottal pulses whose first formant
// lies on the second harmonic and whose third harmonic falls between the
// formants, so that the odd harmonics hold about a per cent of the energy.
// The signal then correlates almost as well at half the period as at the
// period; every frame from 40 ms after the start to 40 ms before the end
// must be voiced at the voice's f0 (3 %), at 8 and 16 kHz.
void ExpectTrackedAtF0(double first) {
  for (const double fs : {8000.0, 16000.0}) {
    for (const double hz : {120.0, 200.0, 250.0}) {
      SCOPED_TRACE(std::to_string(hz) + " Hz at " + std::to_string(fs) + " Hz");
      const auto f0 = [hz](double t) { return hz * (1.0 + 0.04 * std::sin(2.0 * kPi * 3.0 * t)); };
      int checked = 0;
      const std::vector<int16_t> x = PulseVoice(fs, 1.0, f0, first, 2.0 * hz);
      for (const std::string& line : OffFrames(Track(x, fs), f0, 0.04, 0.96, &checked)) ADD_FAILURE() << line;
      EXPECT_GT(checked, 85);
    }
  }
}

// The half period won whole stretches while a candidate scored its strength
// and that at its multiples alone.
TEST(EstimateTrack, MissingFirstHarmonicIsNotAnOctaveUp) { ExpectTrackedAtF0(0.0); }

TEST(EstimateTrack, FirstHarmonic30DbDownIsNotAnOctaveUp) { ExpectTrackedAtF0(std::pow(10.0, -30.0 / 20.0)); }

// A short voiced stretch (the glottal pulses of PulseVoice with their first
// harmonic, the pitch falling by 4 %) between 0.2 s of fricative noise
// (white noise, first difference, about as loud) and 0.2 s of digital
// silence: every frame whose window lies within the stretch is voiced at its
// pitch, at 8 and 16 kHz. With the first formant on the second harmonic the
// signal repeats almost as well at half the period, and in a stretch of
// 40 ms the windows compared at the period's multiples reach past it, so the
// mean over multiples favoured the half period (the 240 Hz voice read
// 480 Hz; the 250 Hz voice of 50 ms likewise while a candidate's strength at
// twice its lag did not count).
TEST(EstimateTrack, ShortVoicedStretchGetsItsPitch) {
  struct Stretch {
    double fs, hz, seconds, f1;
  };
  std::vector<Stretch> stretches;
  for (const double fs : {8000.0, 16000.0}) {
    for (const double hz : {100.0, 150.0, 200.0, 250.0, 280.0}) stretches.push_back({fs, hz, 0.05, 500.0});
  }
  const Stretch forty_ms[] = {
      {8000, 240.0, 0.04, 500.0}, {16000, 240.0, 0.04, 500.0}, {8000, 180.0, 0.04, 360.0}, {16000, 300.0, 0.04, 600.0}};
  stretches.insert(stretches.end(), std::begin(forty_ms), std::end(forty_ms));
  for (const Stretch& st : stretches) {
    const double fs = st.fs, hz = st.hz, length = st.seconds;
    SCOPED_TRACE(std::to_string(hz) + " Hz for " + std::to_string(length) + " s at " + std::to_string(fs) + " Hz");
    const double start = 0.2;
    const auto f0 = [&](double t) { return hz * (1.02 - 0.04 * (t - start) / length); };
    std::vector<int16_t> x(static_cast<size_t>(start * fs));
    std::mt19937 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    double last = 0.0;
    for (int16_t& v : x) {
      const double w = normal(rng);
      v = static_cast<int16_t>(std::lround(2000.0 * (w - last)));
      last = w;
    }
    const std::vector<int16_t> voice = PulseVoice(
        fs, length, [&](double t) { return f0(start + t); }, 1.0, st.f1);
    x.insert(x.end(), voice.begin(), voice.end());
    x.resize(x.size() + static_cast<size_t>(0.2 * fs), 0);
    int checked = 0;
    const double half = 0.0125;
    for (const std::string& line : OffFrames(Track(x, fs), f0, start + half, start + length - half + 1e-9, &checked)) {
      ADD_FAILURE() << line;
    }
    EXPECT_GE(checked, length >= 0.05 ? 2 : 1);
  }
}

// A voice beside a quieter one whose pitch stands to it as 2 to 3 or 3 to
// 4 (the louder moving by 3 % twice a second, the quieter with it and by
// 2 % more at 1.3 Hz), white noise at 20 dB: the sum repeats at their
// common period, a third or a quarter of the louder voice's pitch, better
// than at the louder voice's own period (the track read the common period
// on every frame; in the bench's babble for words). Every frame from 40 ms
// after the start to 40 ms before the end is voiced at the louder voice's
// pitch (3 %).
TEST(EstimateTrack, TwoVoicesAreNotReadAtTheirCommonPeriod) {
  struct Pair {
    const char* what;
    double fs, hz, ratio, quieter_db;
  };
  const Pair pairs[] = {
      {"240 Hz beside 160 Hz 3 dB down, 8 kHz", 8000, 240.0, 2.0 / 3.0, -3.0},
      {"180 Hz beside 120 Hz 6 dB down, 16 kHz", 16000, 180.0, 2.0 / 3.0, -6.0},
      {"300 Hz beside 200 Hz 6 dB down, 8 kHz", 8000, 300.0, 2.0 / 3.0, -6.0},
      {"180 Hz beside 135 Hz 3 dB down, 16 kHz", 16000, 180.0, 3.0 / 4.0, -3.0},
  };
  const Formants other{450.0, 90.0, 1200.0, 150.0};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    const auto f0 = [&](double t) { return p.hz * (1.0 + 0.03 * std::sin(2.0 * kPi * 2.0 * t)); };
    const auto quieter = [&](double t) { return p.ratio * f0(t) * (1.0 + 0.02 * std::sin(2.0 * kPi * 1.3 * t)); };
    const std::vector<int16_t> a = Vowel(p.fs, 1.0, f0, 1.0, 20.0, 3);
    const std::vector<int16_t> b = Vowel(p.fs, 1.0, quieter, 1.0, kClean, 1, false, other);
    const double gain = std::pow(10.0, p.quieter_db / 20.0);
    std::vector<int16_t> x(a.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(std::lround(a[i] + gain * b[i]));
    int checked = 0;
    for (const std::string& line : OffFrames(Track(x, p.fs), f0, 0.04, 0.96, &checked)) ADD_FAILURE() << line;
    EXPECT_GT(checked, 85);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? std::nan("") : v[v.size() / 2];
}

// Confidence is high on a clean vowel and low on white noise, which the
// track calls unvoiced.
TEST(EstimateTrack, ConfidenceTellsAVowelFromNoise) {
  for (double fs : {8000.0, 16000.0}) {
    SCOPED_TRACE(fs);
    std::vector<double> vowel, noise;
    for (const TrackFrame& t : Track(Vowel(
                                         fs, 1.0, [](double) { return 200.0; }, 1.0, kClean),
                                     fs)) {
      if (t.time_s > 0.04 && t.time_s < 0.96) vowel.push_back(t.confidence);
    }
    int voiced_noise = 0;
    for (const TrackFrame& t : Track(Vowel(
                                         fs, 1.0, [](double) { return 200.0; }, 1.0, -60.0, 7),
                                     fs)) {
      if (t.time_s > 0.04 && t.time_s < 0.96) noise.push_back(t.confidence);
      voiced_noise += t.voiced;
    }
    EXPECT_GT(Median(vowel), 0.95);
    EXPECT_LT(Median(noise), 0.5);
    EXPECT_EQ(voiced_noise, 0);
    for (double v : vowel) ASSERT_TRUE(v >= 0.0 && v <= 1.0);
    for (double v : noise) ASSERT_TRUE(v >= 0.0 && v <= 1.0);
  }
}

// A voice gliding across the floor or the ceiling is never tracked outside
// the range: the frames beyond it are unvoiced or held at the bound.
TEST(EstimateTrack, StaysWithinTheRange) {
  struct Glide {
    const char* what;
    double fs, from_hz, to_hz, floor_hz, ceiling_hz;
  };
  const Glide glides[] = {
      {"up across a 400 Hz ceiling, 16 kHz", 16000, 360, 440, 75, 400},
      {"up across a 400 Hz ceiling, 8 kHz", 8000, 370, 430, 75, 400},
      {"down across an 80 Hz floor, 16 kHz", 16000, 95, 70, 80, 600},
  };
  for (const Glide& g : glides) {
    SCOPED_TRACE(g.what);
    const auto f0 = [&g](double t) { return g.from_hz * std::pow(g.to_hz / g.from_hz, t / 1.5); };
    const std::vector<int16_t> x = Vowel(g.fs, 1.5, f0, 1.0, kClean);
    const int64_t lines = FrameCount(static_cast<int64_t>(x.size()), FrameLength(g.fs), FrameShift(g.fs));
    const std::vector<TrackFrame> track =
        EstimateTrack(x.data(), x.size(), g.fs, TrackOptions{g.floor_hz, g.ceiling_hz},
                      std::vector<double>(static_cast<size_t>(lines), 0.0));
    int voiced_inside = 0;
    for (const TrackFrame& t : track) {
      if (!t.voiced) continue;
      EXPECT_GE(t.pitch_hz, g.floor_hz) << "at " << t.time_s << " s";
      EXPECT_LE(t.pitch_hz, g.ceiling_hz) << "at " << t.time_s << " s";
      const double truth = f0(t.time_s);
      voiced_inside +=
          truth > g.floor_hz * 1.03 && truth < g.ceiling_hz / 1.03 && std::fabs(t.pitch_hz / truth - 1.0) < 0.03;
    }
    EXPECT_GT(voiced_inside, 30);
  }
}

// The frame analysis cut into pieces on several threads gives the track of
// one piece on one thread, bit for bit in every field of every frame:
// pieces of one pair, of an odd number of frames (rounded up, so the
// frames keep their partners), of more frames than the utterance has; on
// silence, noise, voices at 8 and 16 kHz, a narrowed range, odd frame
// counts and utterances of one to three frames.
TEST(EstimateTrack, PiecesOnThreadsGiveTheWholeTrack) {
  struct Sound {
    const char* what;
    double fs;
    std::vector<int16_t> x;
    TrackOptions options;
  };
  const auto glide = [](double t) { return 120.0 * std::pow(2.0, t); };
  std::vector<Sound> sounds;
  sounds.push_back({"silence", 16000, std::vector<int16_t>(16000 * 2, 0), TrackOptions()});
  sounds.push_back({"noise", 8000, Vowel(8000, 1.55, glide, 1.0, -60.0, 3), TrackOptions()});
  sounds.push_back({"glide in noise, 16 kHz", 16000, Vowel(16000, 2.015, glide, 1.0, 10.0, 4), TrackOptions()});
  sounds.push_back({"glide, 8 kHz, 75-300 Hz", 8000, Vowel(8000, 1.333, glide, 0.0, kClean), TrackOptions{75, 300}});
  for (int frames : {1, 2, 3}) {
    const size_t n = static_cast<size_t>(FrameLength(16000) + (frames - 1) * FrameShift(16000));
    std::vector<int16_t> x = Vowel(16000, 0.2, glide, 1.0, kClean);
    x.resize(n);
    sounds.push_back({"one to three frames", 16000, x, TrackOptions()});
  }
  for (const Sound& s : sounds) {
    const int64_t lines = FrameCount(static_cast<int64_t>(s.x.size()), FrameLength(s.fs), FrameShift(s.fs));
    const std::vector<double> raw(static_cast<size_t>(lines), 150.0);
    const std::vector<TrackFrame> whole = EstimateTrack(s.x.data(), s.x.size(), s.fs, s.options, raw);
    ASSERT_EQ(whole.size(), raw.size());
    for (size_t piece : {size_t{2}, size_t{5}, size_t{64}, size_t{100000}}) {
      for (int threads : {1, 4}) {
        const std::vector<TrackFrame> cut = EstimateTrack(s.x.data(), s.x.size(), s.fs, s.options, raw, threads, piece);
        ASSERT_EQ(cut.size(), whole.size());
        for (size_t l = 0; l < whole.size(); ++l) {
          const TrackFrame &a = whole[l], &b = cut[l];
          const bool same = a.voiced == b.voiced && std::memcmp(&a.time_s, &b.time_s, sizeof(double)) == 0 &&
                            std::memcmp(&a.raw_hz, &b.raw_hz, sizeof(double)) == 0 &&
                            std::memcmp(&a.pitch_hz, &b.pitch_hz, sizeof(double)) == 0 &&
                            std::memcmp(&a.confidence, &b.confidence, sizeof(double)) == 0;
          ASSERT_TRUE(same) << s.what << " (" << whole.size() << " frames), pieces of " << piece << " on " << threads
                            << " threads, frame " << l << ": " << b.pitch_hz << " for " << a.pitch_hz << ", "
                            << b.confidence << " for " << a.confidence;
        }
      }
    }
  }
}

// The ranges the options accept.
TEST(CheckTrackOptions, Ranges) {
  struct Range {
    double floor_hz, ceiling_hz;
    bool ok;
  };
  const Range ranges[] = {{50, 600, true},       {75, 600, true},   {20, 4000, true},  {19.9, 600, false},
                          {60, 4001, false},     {300, 300, false}, {400, 300, false}, {std::nan(""), 600, false},
                          {60, HUGE_VAL, false}, {0, 600, false}};
  for (const Range& r : ranges) {
    EXPECT_EQ(CheckTrackOptions(TrackOptions{r.floor_hz, r.ceiling_hz}).IsOk(), r.ok)
        << r.floor_hz << " " << r.ceiling_hz;
  }
}

}  // namespace
