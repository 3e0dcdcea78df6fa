#include "pitch/track_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/frames.h"
#include "pitch/fft.h"
#include "pitch/yin_frames.h"

namespace {

// Correlation window: the part of the signal around the frame centre that
// is compared with the signal one candidate period earlier and later, in
// periods of the floor (at least kMinWindowSeconds).
constexpr double kWindowFloorPeriods = 1.0;
constexpr double kMinWindowSeconds = 0.010;
// Candidates per frame: the strongest peaks of the correlation function.
constexpr int kMaxCandidates = 8;
constexpr double kMinCandidateStrength = 0.1;

// Path costs (the path maximises the sum of its frames' scores minus its
// transition costs).
// A voiced candidate scores its strength plus kShortLagBonus per octave its
// lag lies below the strongest candidate's: at equal strength the shorter
// period wins, so a period is never taken for its multiple.
constexpr double kShortLagBonus = 0.04;
// The unvoiced state scores kVoicingThreshold, more in near-silence: up to
// kSilenceBonus more as the frame's level falls kSilenceDb below the
// loudest frame of the utterance.
constexpr double kVoicingThreshold = 0.45;
constexpr double kSilenceBonus = 0.5;
constexpr double kSilenceDb = 35.0;
// Transition costs: per octave between the pitches of neighbouring voiced
// frames, and per change between voiced and unvoiced.
constexpr double kOctaveJumpCost = 0.35;
constexpr double kVoicingChangeCost = 0.25;

struct Candidate {
  double lag = 0.0;       // period in samples, refined between samples
  double strength = 0.0;  // normalised correlation at that lag
  double score = 0.0;     // strength with the short-lag bonus
};

struct Frame {
  std::vector<Candidate> candidates;
  double level_db = -std::numeric_limits<double>::infinity();  // window energy in dB
};

// The frame analysis of one utterance: for every frame centre, the
// normalised cross-correlation between a window around the centre and the
// signal shifted by each lag, forwards and backwards, through one FFT.
class FrameAnalyser {
 public:
  FrameAnalyser(const int16_t* samples, size_t count, double fs, double floor_hz, double ceiling_hz)
      : samples_(samples), count_(count) {
    min_lag_ = std::max(2, static_cast<int>(std::floor(fs / ceiling_hz)));
    max_lag_ = std::max(min_lag_ + 2, static_cast<int>(std::ceil(fs / floor_hz)));
    window_ = std::max(static_cast<int>(std::lround(fs * kMinWindowSeconds)),
                       static_cast<int>(std::lround(kWindowFloorPeriods * fs / floor_hz)));
    window_ += window_ % 2;
    span_ = window_ + 2 * (max_lag_ + 1);
    size_t n = 2;
    while (n < static_cast<size_t>(span_)) n *= 2;
    fft_ = Fft(n);
    seg_.resize(n);
    re_.resize(n);
    im_.resize(n);
    prefix_.resize(static_cast<size_t>(span_) + 1);
    strength_.resize(static_cast<size_t>(max_lag_) + 2);
  }

  // The candidates of the frame centred on sample centre.
  Frame Analyse(long centre) {
    const size_t n = fft_.size();
    const long start = centre - window_ / 2 - (max_lag_ + 1);
    double mean = 0.0;
    for (int j = 0; j < span_; ++j) {
      const long i = start + j;
      seg_[j] = (i >= 0 && static_cast<size_t>(i) < count_) ? samples_[i] : 0.0;
      mean += seg_[j];
    }
    mean /= span_;
    prefix_[0] = 0.0;
    for (int j = 0; j < span_; ++j) {
      seg_[j] -= mean;
      prefix_[j + 1] = prefix_[j] + seg_[j] * seg_[j];
    }
    // re: the whole span; im: the window alone. One transform gives both
    // spectra; the product S(k) conj(W(k)) transforms back to
    // r(m) = sum_j w[j] s[j + m], m taken modulo n.
    const int w0 = max_lag_ + 1;
    for (size_t j = 0; j < n; ++j) {
      re_[j] = j < static_cast<size_t>(span_) ? seg_[j] : 0.0;
      im_[j] = (j >= static_cast<size_t>(w0) && j < static_cast<size_t>(w0 + window_)) ? seg_[j] : 0.0;
    }
    fft_.Forward(re_.data(), im_.data());
    // S(k) = (Z(k) + conj Z(n-k)) / 2, W(k) = (Z(k) - conj Z(n-k)) / 2i.
    for (size_t k = 0; k <= n / 2; ++k) {
      const size_t m = (n - k) % n;
      const double zr = re_[k], zi = im_[k], cr = re_[m], ci = -im_[m];
      const double sr = 0.5 * (zr + cr), si = 0.5 * (zi + ci);
      const double wr = 0.5 * (zi - ci), wi = -0.5 * (zr - cr);
      // P = S conj(W); real correlation, so P(n-k) = conj P(k).
      const double pr = sr * wr + si * wi, pi = si * wr - sr * wi;
      re_[k] = pr;
      im_[k] = pi;
      re_[m] = pr;
      im_[m] = -pi;
    }
    fft_.Inverse(re_.data(), im_.data());
    const double scale = 1.0 / static_cast<double>(n);
    const double e0 = prefix_[w0 + window_] - prefix_[w0];
    Frame frame;
    frame.level_db = 10.0 * std::log10(e0 / window_ + 1e-9);
    if (e0 <= 0.0) return frame;
    for (int lag = 1; lag <= max_lag_ + 1; ++lag) {
      const double ahead = re_[static_cast<size_t>(lag)] * scale;
      const double behind = re_[n - static_cast<size_t>(lag)] * scale;
      const double ea = prefix_[w0 + lag + window_] - prefix_[w0 + lag];
      const double eb = prefix_[w0 - lag + window_] - prefix_[w0 - lag];
      const double norm = std::sqrt(e0 * ea) + std::sqrt(e0 * eb);
      strength_[lag] = norm > 0.0 ? (ahead + behind) / norm : 0.0;
    }
    for (int lag = min_lag_; lag <= max_lag_; ++lag) {
      const double a = strength_[lag - 1], b = strength_[lag], c = strength_[lag + 1];
      if (!(b > kMinCandidateStrength && b >= a && b > c)) continue;
      // Parabola through the three points: its vertex.
      const double den = a - 2.0 * b + c;
      const double d = den < 0.0 ? 0.5 * (a - c) / den : 0.0;
      frame.candidates.push_back({lag + d, std::min(1.0, b - 0.25 * (a - c) * d), 0.0});
    }
    return frame;
  }

 private:
  const int16_t* samples_;
  size_t count_;
  int min_lag_ = 0, max_lag_ = 0, window_ = 0, span_ = 0;
  Fft fft_{2};
  std::vector<double> seg_, re_, im_, prefix_, strength_;
};

// Keeps the kMaxCandidates best-scoring candidates of a frame.
void ScoreCandidates(Frame& frame) {
  std::vector<Candidate>& c = frame.candidates;
  if (c.empty()) return;
  const auto strongest = std::max_element(
      c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.strength < b.strength; });
  const double reference = strongest->lag;
  for (Candidate& k : c) k.score = k.strength + kShortLagBonus * std::log2(reference / k.lag);
  std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (c.size() > static_cast<size_t>(kMaxCandidates)) c.resize(kMaxCandidates);
}

}  // namespace

std::string CheckTrackOptions(const TrackOptions& options) {
  const double lo = options.floor_hz, hi = options.ceiling_hz;
  if (!(lo >= kMinFloorHz && lo <= kMaxCeilingHz)) return "the floor must lie from 20 to 4000 Hz";
  if (!(hi >= kMinFloorHz && hi <= kMaxCeilingHz)) return "the ceiling must lie from 20 to 4000 Hz";
  if (!(hi > lo)) return "the ceiling must lie above the floor";
  return std::string();
}

double FrameTime(int line, double fs) {
  const double start = static_cast<double>(line - kYinSmoothWindow) * FrameShift(fs);
  return (start + FrameLength(fs) / 2.0) / fs;
}

std::vector<TrackFrame> EstimateTrack(const int16_t* samples, size_t count, double fs,
                                      const TrackOptions& options, const std::vector<double>& raw_hz) {
  const size_t frames = raw_hz.size();
  std::vector<TrackFrame> out(frames);
  if (frames == 0) return out;
  // The ceiling stays below a quarter of the rate (periods of 4 samples or more).
  const double ceiling = std::min(options.ceiling_hz, fs / 4.0);
  const double floor = std::min(options.floor_hz, ceiling / 2.0);
  FrameAnalyser analyser(samples, count, fs, floor, ceiling);

  std::vector<Frame> analysed(frames);
  double loudest = -std::numeric_limits<double>::infinity();
  for (size_t l = 0; l < frames; ++l) {
    out[l].time_s = FrameTime(static_cast<int>(l), fs);
    out[l].raw_hz = raw_hz[l];
    analysed[l] = analyser.Analyse(std::lround(out[l].time_s * fs));
    ScoreCandidates(analysed[l]);
    loudest = std::max(loudest, analysed[l].level_db);
  }

  // Dynamic programming over the states of every frame: its candidates,
  // then "unvoiced" as the last state.
  std::vector<std::vector<int>> from(frames);
  std::vector<double> total, next;
  for (size_t l = 0; l < frames; ++l) {
    const Frame& f = analysed[l];
    const size_t states = f.candidates.size() + 1;
    const double quiet = std::min(1.0, std::max(0.0, (loudest - f.level_db) / kSilenceDb));
    const double unvoiced_score = kVoicingThreshold + kSilenceBonus * quiet * quiet;
    next.assign(states, 0.0);
    from[l].assign(states, -1);
    for (size_t s = 0; s < states; ++s) {
      const bool voiced = s + 1 < states;
      const double local = voiced ? f.candidates[s].score : unvoiced_score;
      if (l == 0) {
        next[s] = local;
        continue;
      }
      const Frame& p = analysed[l - 1];
      double best = -std::numeric_limits<double>::infinity();
      int best_from = -1;
      for (size_t q = 0; q < total.size(); ++q) {
        const bool was_voiced = q + 1 < total.size();
        double cost = 0.0;
        if (voiced && was_voiced) {
          cost = kOctaveJumpCost * std::fabs(std::log2(f.candidates[s].lag / p.candidates[q].lag));
        } else if (voiced != was_voiced) {
          cost = kVoicingChangeCost;
        }
        if (total[q] - cost > best) {
          best = total[q] - cost;
          best_from = static_cast<int>(q);
        }
      }
      next[s] = best + local;
      from[l][s] = best_from;
    }
    total.swap(next);
  }
  int state = static_cast<int>(std::max_element(total.begin(), total.end()) - total.begin());
  for (size_t l = frames; l-- > 0;) {
    const Frame& f = analysed[l];
    TrackFrame& t = out[l];
    if (static_cast<size_t>(state) < f.candidates.size()) {
      const Candidate& c = f.candidates[static_cast<size_t>(state)];
      t.voiced = true;
      t.pitch_hz = fs / c.lag;
      t.confidence = std::max(0.0, std::min(1.0, c.strength));
    } else {
      double best = 0.0;
      for (const Candidate& c : f.candidates) best = std::max(best, c.strength);
      t.confidence = std::min(1.0, best);
    }
    state = from[l][static_cast<size_t>(state)];
  }
  return out;
}
