#include "pitch/track_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/frames.h"
#include "base/parallel.h"
#include "pitch/fft.h"
#include "pitch/yin_frames.h"

namespace speakerkit {

namespace {

// The settings below were chosen on the synthetic material of
// bench/pitch_accuracy with its first noise seed (bench/pitch_truth.py); the
// figures of docs/pitch.md come from other seeds.
//
// Correlation window: the part of the signal around the frame centre that
// is compared with the signal one candidate period earlier and later, in
// periods of the floor (at least kMinWindowSeconds). It is tapered (raised
// cosine): with hard edges the comparison weighs the glottal pulses that
// happen to lie near the window's ends fully or not at all, and while the
// pitch moves the estimate then jumps with the pulses' place from frame to
// frame (about a cent on the phrases of the bench).
constexpr double kWindowFloorPeriods = 1.0;
constexpr double kMinWindowSeconds = 0.010;
// Candidates per frame: the strongest peaks of the correlation function.
constexpr int kMaxCandidates = 8;
constexpr double kMinCandidateStrength = 0.1;
// Refinement between samples: taps of the interpolation on each side, steps
// of the search, candidates refined per frame.
constexpr int kSincTaps = 8;
constexpr int kRefineSteps = 10;
constexpr int kRefinedCandidates = 3;
// A candidate's periodicity: the mean of its strength and of the strength
// at its multiples, up to kMultiples times its lag as far as the lags
// searched reach; the peak at a multiple is looked for within
// kMultipleSpread of it (a moving pitch spreads the multiples). A low voice
// through a telephone channel (its first harmonics gone) with a moving
// pitch repeats its period less well than its harmonic on a narrow formant
// repeats the harmonic's; by strength alone whole utterances read 4 to 8
// times the voice. The harmonic's period does not repeat at its own
// multiples, the voice's does. Three multiples, not two or four (the first
// seed): two call more voiced frames unvoiced (voicing error 5.77 against
// 5.57 %), four put reverberant frames an octave up (gross error 2.96
// against 0.49 % in reverberation).
constexpr int kMultiples = 3;
constexpr double kMultipleSpread = 0.03;

// Path costs (the path maximises the sum of its frames' scores minus its
// transition costs).
// A voiced candidate scores its periodicity (the mean strength at its lag
// and its multiples, see kMultiples) plus kShortLagBonus per octave its lag
// lies below that of the most periodic candidate: at equal periodicity the
// shorter period wins, so a period is never taken for its multiple.
constexpr double kShortLagBonus = 0.04;
// Half periods. A signal periodic at 2L but not at L (a voice whose odd
// harmonics are weak: its first one missing or far down, its third one
// between formants) correlates at L by the energy of its even harmonics
// less that of its odd ones, over all of it: its strength s(L) falls below
// s(2L) by twice the odd harmonics' share, while 1 - s(2L) is the share of
// noise and of the voice's own irregularity. A true period L has
// s(2L) <= s(L) but for the noise of the estimates. With the first
// harmonic removed the odd share can be a few per cent, the short-lag bonus
// and the mean over multiples (whose terms fall with the lag) then make
// the half period win whole words. So a candidate whose strength at twice
// its lag exceeds its own by more than half the noise share (an odd-to-
// noise ratio (s(2L) - s(L)) / (1 - s(2L) + kNoiseFloor) of kOddToNoiseLow)
// loses up to kHalfPeriodPenalty, in full from twice that ratio; only where
// the signal is clearly periodic at 2L (s(2L) >= kHalfPeriodGate): in
// babble a competing voice makes s(2L) exceed s(L) by chance. The strength
// at 2L is refined between samples as the candidate's own is (parabolas
// misjudge the narrow peaks of a high voice at 8 kHz by 0.1: a 450 Hz
// voice lost its period to its double), so it is known for the refined
// candidates only. Chosen on the first seed of bench/pitch_accuracy (gross
// error 1.59 % without the rule; with a loss of 0.15 and a noise share of
// 0.02 1.70, 1.54 and 1.53 % for gates of 0.8, 0.9 and 0.95, a loss of 0.3
// 1.65 % at 0.9); a noise share of 0.02 left glottal pulses of 250 Hz
// without their first harmonic, whose odd harmonics hold under a per cent
// (the tests), at the half period, 0.01 not. From s(2L) of 0.95 on, the
// rule read the synthesised voice of the demo's speaker fiona (about 180
// Hz, alternate cycles a little unlike: s(2L) of 0.975-0.99 above s(L) of
// 0.95-0.97) an octave low on 73 of its 1812 voiced frames, where praat,
// YIN and the track without the rule follow the voice; from 0.99 on none.
constexpr double kHalfPeriodPenalty = 0.15;
constexpr double kOddToNoiseLow = 0.5;
constexpr double kNoiseFloor = 0.01;
constexpr double kHalfPeriodGate = 0.99;
// Short voiced stretches. In a stretch of a few frames between unvoiced
// ones the windows compared at the multiples of a long lag reach past the
// stretch (into the fricative before it, the silence after), so the mean
// over multiples favours the half period, whose multiples are shorter, and
// the stretch's frames are too noisy for the gate above (s(2L) of 0.73 to
// 0.96 in stretches of 40 to 90 ms). A voiced stretch of at most
// kShortStretchFrames frames read at one pitch (neighbours within
// kSmoothSpanOctaves) is read at twice its lag, where every frame has a
// candidate there (within kMultipleSpread), when its chosen candidates
// repeat better at twice their lag than at their lag on balance (the sum
// of s(2L) - s(L) over its frames above 0) and clearly on one frame at
// least: s(2L) at least kShortStretchGate, above s(L) by
// kShortStretchMargin or more and an odd-to-noise ratio above
// kOddToNoiseLow. Single frames decide nothing: at a stretch's last frame,
// its window half in the silence, a true period may repeat better at 2L
// by chance. The margin spares voices whose alternate cycles differ a
// little, which repeat at 2L by 0.01 to 0.04 better than at L (the demo's
// speaker fiona and its competing talker xnora: a stretch of each was
// read an octave below praat's and YIN's pitch with the ratio alone);
// the half periods lead by 0.06 to 0.08 in the tests' stretches of 40 ms
// and by 0.11 to 0.16 in the pulse family's short stretches. Chosen on the
// first seed of the pulse family of bench/pitch_accuracy (its short
// stretches: 0.20 % gross error without the rule, 0.00 % with it).
constexpr size_t kShortStretchFrames = 10;
constexpr double kShortStretchGate = 0.9;
constexpr double kShortStretchMargin = 0.05;
// Common periods. Two voices whose pitches stand as small whole numbers
// (2 to 3, 3 to 4) repeat together at their common period, which is a
// multiple of each, and their sum repeats better there than at either
// voice's own period: with a second voice 3 to 10 dB down a tracker that
// weighs periodicity alone reads a third or a quarter of the louder voice
// (in the babble of the bench, for words: 1/2, 1/3 and 1/4 of voices of
// 140 to 450 Hz at 0 and 5 dB). One voice whose period is the longer lag
// would repeat at the shorter one by the energy of the harmonics that
// share it (every third, say) less the rest, which for a voice is far
// less than a second voice leaves. So where the most periodic candidate
// outscores a candidate whose lag divides its own (a whole ratio from 2 to
// kCommonPeriodMaxRatio, within kCommonPeriodTolerance) and which is not a
// half period (its odd-to-noise ratio, see HalfPeriodPenalty, at most
// kOddToNoiseLow), the best-scoring such candidate gets what it lacks plus
// kCommonPeriodMargin, at most kCommonPeriodBonus per octave between them.
// Where the shorter one already wins (every clean voice: it repeats at its
// multiples as well as at its period, and kShortLagBonus decides) nothing
// changes, and a frame's best score rises by the margin at most, so the
// voicing of quiet phrase ends stays as it was (a bonus in full, not only
// what was lacking, voiced 45 quiet frames of the demo's speaker bella at
// phrase ends that praat calls unvoiced). Only the best of the divisors is
// lifted, so they keep their order. A frame across a step from 250 to
// 150 Hz repeats best at 50 Hz, and its 250 Hz part, five times that and
// weaker, takes the frame from its 150 Hz part, whose peak the window's
// mix puts 1.5 to 2 % off three times 50 Hz (the step tone of
// bench/pitch_accuracy at 8 kHz: one frame at each step down; a tolerance
// of 2.5 % kept them, but read a voice of 100 Hz through the telephone
// band at 300 Hz, its first harmonic in the band, 3.0 to 3.1 times the
// common period). Ratios above 6 are left out: through a telephone channel
// the harmonic of a low voice on a narrow formant (the seventh or eighth
// of a voice of 60 to 70 Hz) repeats at its own period, and a bonus for
// any ratio took it for whole words. Chosen on the first
// seed of bench/pitch_accuracy (gross error 1.59 % without the rule,
// 22.5 % in babble), the bonus in full first: 0.04, 0.06, 0.07, 0.08 and
// 0.10 per octave gave 0.95, 0.93, 0.91, 0.92 and 0.95 % (babble 12.3,
// 11.9, 11.5, 11.6 and 11.7 %), from 0.07 on the noisy telephone
// categories lost (babble through the channel 2.36 % and more against
// 2.12 %); ratios up to 5, 6 and 8 0.99, 0.93 and 0.92 % (up to 8: the
// 68 Hz voice in pink noise through the channel read at its eighth
// harmonic, 470 Hz, for 5 frames); telling a half period by s(2L) > s(L)
// instead of the odd-to-noise ratio 1.02 % (at 0.08): in a sum of two
// voices s(2L) and s(L) differ by chance. Then what was lacking plus a
// margin of 0.01, 0.03 and 0.05: 1.12, 1.04 and 1.02 % (babble 14.9, 13.6
// and 13.4 %; 0.09 per octave at most: 1.07 and 1.06 % with 0.03 and
// 0.05); from 0.05 on bella's quiet phrase ends are voiced again (11
// frames). The best divisor alone, with a tolerance of 1.5 and 2.5 %:
// 1.04 and 1.02 % (babble 13.6 and 13.4 %, through the channel 2.12 %);
// 1.5 % is kept for the telephone voice above (the pulse family of the
// bench, held out otherwise, at 8 kHz: 38 of its 144 voiced frames).
// The demo's voices change their voicing or move by more than 5 % on 13
// frames, all towards praat (fiona: 3 frames voiced at praat's pitch;
// gregor, the croaky voice: 7 frames from an octave below the voice onto
// it, 3 voiced at praat's pitch); the other six keep their tracks byte for
// byte.
constexpr double kCommonPeriodBonus = 0.06;
constexpr double kCommonPeriodMaxRatio = 6.0;
constexpr double kCommonPeriodTolerance = 0.015;
constexpr double kCommonPeriodMargin = 0.03;
// The most a parabola through the samples misjudges a peak's strength (the
// narrow peaks of a high voice at 8 kHz: 0.1); peaks whose parabola lies
// further below kHalfPeriodGate are not refined.
constexpr double kParabolaError = 0.2;
// The unvoiced state scores kVoicingThreshold, more in near-silence: up to
// kSilenceBonus more (growing with the square of the fall) as the frame's
// level falls to kSilenceDb below the loudest frame of the utterance. 40 dB,
// not the 25 the first seed favours by a hair: recorded and synthesised
// speech ends its phrases far quieter than the bench material (an espeak-ng
// creaky voice of the demo lost most of its quiet vowels at 25 dB).
constexpr double kVoicingThreshold = 0.45;
constexpr double kSilenceBonus = 0.5;
constexpr double kSilenceDb = 40.0;
// Transition costs: per octave between the pitches of neighbouring voiced
// frames, and per change between voiced and unvoiced.
constexpr double kOctaveJumpCost = 0.5;
constexpr double kVoicingChangeCost = 0.25;
// A run of voiced frames more than kFarOctaves above the voice of the
// utterance (the median pitch of its voiced frames) whose median strength
// is below kFarStrength is unvoiced: a formant ringing between the
// irregular pulses of a rough voice repeats for a few periods of the
// formant, weakly (an espeak-ng croaky voice of 95 Hz read as 380 to 600 Hz
// for a tenth of a second at a time, strengths 0.5 to 0.6). A high voice
// that really goes there (recorded speech has a few: the three trackers of
// the bench agree on them) repeats strongly.
constexpr double kFarOctaves = 1.5;
constexpr double kFarStrength = 0.7;
// Smoothing of the chosen pitch over time (SmoothVoicedRuns). The span
// that joins neighbours is wide enough for the frame-to-frame scatter of a
// creaky voice (its periods vary by several per cent) and far below an
// octave, so jumps stay sharp. kSmoothFrames on each side for a smooth
// voice (a quadratic through 7 frames, see kQuadraticWeights), a reach
// that grows with the scatter for a rough one.
constexpr int kSmoothFrames = 3;
// The least-squares quadratic through frames l - 3 .. l + 3, at l: the
// weights of frames l, l +- 1, l +- 2, l +- 3, over 21. It keeps the bend of
// a melody that a mean would flatten (a third of a cent on the phrases of
// the bench) and still halves the scatter from noise.
constexpr double kQuadraticWeights[kSmoothFrames + 1] = {7.0, 6.0, 3.0, -2.0};
constexpr double kQuadraticSum = 21.0;
constexpr double kSmoothSpanOctaves = 0.3;
// A voice is rough where the median second difference of its log pitch
// over kRoughFrames on each side exceeds kRoughCents. Its scatter is then
// measured as the RMS residual of the least-squares quadratic through the
// same frames (the median over the frames around), and the reach of its
// mean is that scatter over kRoughCentsPerFrame, from kMinRoughFrames to
// kMaxRoughFrames on each side: a wider mean where the periods scatter
// more, a narrower one where the melody's bends weigh more than the
// scatter. The second difference alone does not tell them apart: the
// errors of a creaky voice of 62 Hz (periods of 16 ms, longer than the
// frame step) are shared by neighbouring frames, so its frames scatter
// about as much from one to the next as those of a voice of 110 to 450 Hz
// with half its jitter (median second differences of 25 and 22 cents on
// the first seed), while around the contour they scatter twice as much
// (residuals of 29 and 14 cents). On the first seed the best reach was 9
// to 12 frames for the creaky voice, 4 to 6 for the voices of 110 to
// 175 Hz with jitter and 4 for the higher ones; the rule gives about 10
// and 4 to 5, and 3 for the low voices of the noisy telephone categories,
// which scatter less but bend twice as much (a reach in periods of the
// voice, 6 periods, gave them 11 to 12.5 cents in white and pink noise
// instead of 6 to 7).
constexpr size_t kRoughFrames = 6;
constexpr double kRoughCents = 8.0;
constexpr double kRoughCentsPerFrame = 3.0;
constexpr long kMinRoughFrames = 3;
constexpr long kMaxRoughFrames = 10;
// The room's decay time (DecayTime, UndoRoomLag): decays from frames
// within kDecayStartDb of the loudest, falling kDecayDepthDb within
// kDecayFrames (so that the part measured, 5 to 25 dB down, stays clear of
// the noise floor), at least kMinDecays of them; the lag is undone where
// the decay time is kMinRoomSeconds or more (the decays of dry speech
// measure 0.03 to 0.08 s, the length of the frames' own window; the rooms
// of the bench, 0.3 to 0.6 s, read 0.28 to 0.59 s where enough decays are
// found), the slope taken over kSlopeFrames on each side (seed 1: 2, 3, 5
// and 8 frames gave 5.05, 5.00, 4.94 and 4.98 cents of fine error
// overall). A room of 0.6 s needs most of a pause to fall 30 dB: 60
// frames rather than 40 gave 4.85 against 4.90 cents.
constexpr double kDecayStartDb = 30.0;
constexpr double kDecayDepthDb = 30.0;
constexpr size_t kDecayFrames = 60;
// Two decays at least: a phrase with one pause gives two (its pause and its
// end), and a room of 0.5 or 0.6 s in such phrases was otherwise not found
// (the lag kept, 27 to 29 cents high on the third seed; the first seed has
// every room's three decays, the decays of dry speech measure 0.05 s at
// most either way).
constexpr int kMinDecays = 2;
// A room's decay is straight in dB: the times from 5 to 15 and from 15 to
// 25 dB down differ by at most kDecayBend of the longer (or
// kDecayBendFrames). A voice that falls onto a fricative and, after it,
// into a pause bends, and the creaky voice of the bench, whose words end
// in fricatives, read as a room of 0.16 to 0.24 s without this (seed 2).
constexpr double kDecayBend = 0.7;
constexpr double kDecayBendFrames = 1.0;
constexpr double kMinRoomSeconds = 0.15;
constexpr size_t kSlopeFrames = 5;

struct Candidate {
  double lag = 0.0;            // period in samples, refined between samples
  double strength = 0.0;       // normalised correlation at that lag
  double periodicity = 0.0;    // mean correlation at the lag and its multiples
  double doubled = 0.0;        // correlation at twice the lag (0 beyond the lags searched)
  double score = 0.0;          // periodicity with the short-lag bonus
  bool doubled_known = false;  // doubled measured (refined candidates within the lags searched)
};

struct Frame {
  std::vector<Candidate> candidates;
  double level_db = -std::numeric_limits<double>::infinity();  // window energy in dB
};

// The vertex of the parabola through the strengths a, b, c at three
// neighbouring lags: its offset from the middle lag (within half a lag)
// and its height.
struct Vertex {
  double offset = 0.0, height = 0.0;
};
Vertex ParabolaVertex(double a, double b, double c) {
  const double den = a - 2.0 * b + c;
  const double d = den < 0.0 ? std::max(-0.5, std::min(0.5, 0.5 * (a - c) / den)) : 0.0;
  return {d, b - 0.25 * (a - c) * d};
}

// What a candidate loses for being half a period (kHalfPeriodPenalty):
// nothing where the strength at twice its lag is unknown or below
// kHalfPeriodGate, else growing from 0 to kHalfPeriodPenalty as the
// odd-to-noise ratio (doubled - strength) / (1 - doubled + kNoiseFloor)
// goes from kOddToNoiseLow to twice that.
// The odd-to-noise ratio of a candidate (HalfPeriodPenalty): how much
// better the signal repeats at twice its lag than at its lag, against the
// share of noise at twice its lag.
double OddToNoise(const Candidate& k) { return (k.doubled - k.strength) / (1.0 - k.doubled + kNoiseFloor); }

double HalfPeriodPenalty(const Candidate& k) {
  if (!(k.doubled >= kHalfPeriodGate)) return 0.0;
  return kHalfPeriodPenalty * std::min(1.0, std::max(0.0, OddToNoise(k) / kOddToNoiseLow - 1.0));
}

// The bonus of a candidate k whose lag divides the common period of two
// voices (kCommonPeriodBonus): common is the lag of the frame's most
// periodic candidate and beaten the score k must beat (that candidate's
// score without the bonus); k.score is k's score without the bonus.
double CommonPeriodBonus(const Candidate& k, double common, double beaten) {
  const double ratio = common / k.lag;
  const double whole = std::round(ratio);
  if (whole < 2.0 || whole > kCommonPeriodMaxRatio || std::fabs(ratio / whole - 1.0) > kCommonPeriodTolerance) {
    return 0.0;
  }
  if (!k.doubled_known || OddToNoise(k) > kOddToNoiseLow) return 0.0;
  const double lacking = beaten - k.score;
  if (!(lacking > 0.0)) return 0.0;
  return std::min(kCommonPeriodBonus * std::log2(ratio), lacking + kCommonPeriodMargin);
}

// Keeps the kMaxCandidates best-scoring candidates of a frame (their
// periodicity set).
void ScoreCandidates(Frame& frame) {
  std::vector<Candidate>& c = frame.candidates;
  if (c.empty()) return;
  const auto strongest = std::max_element(
      c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.periodicity < b.periodicity; });
  const double reference = strongest->lag;
  const double beaten = strongest->periodicity - HalfPeriodPenalty(*strongest);
  // The bonus goes to the best-scoring candidate that earns one, so that
  // it keeps its place among the divisors.
  Candidate* lifted = nullptr;
  double bonus = 0.0;
  for (Candidate& k : c) {
    k.score = k.periodicity + kShortLagBonus * std::log2(reference / k.lag) - HalfPeriodPenalty(k);
  }
  for (Candidate& k : c) {
    const double b = CommonPeriodBonus(k, reference, beaten);
    if (b > 0.0 && (lifted == nullptr || k.score > lifted->score)) {
      lifted = &k;
      bonus = b;
    }
  }
  if (lifted != nullptr) lifted->score += bonus;
  std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (c.size() > static_cast<size_t>(kMaxCandidates)) c.resize(kMaxCandidates);
}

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
    // The taper w[j] = (1 - cos(theta (j + 1/2))) / 2, theta = 2 pi / window,
    // and exp(i theta t) over the span for the tapered energies (Energy).
    const double pi = 3.14159265358979323846;
    const double theta = 2.0 * pi / window_;
    taper_.resize(static_cast<size_t>(window_));
    for (int j = 0; j < window_; ++j) taper_[j] = 0.5 - 0.5 * std::cos(theta * (j + 0.5));
    half_turn_re_ = std::cos(0.5 * theta);
    half_turn_im_ = std::sin(0.5 * theta);
    // Lags up to max_lag_ + kSincTaps take part in the refinement.
    span_ = window_ + 2 * (max_lag_ + kSincTaps + 1);
    size_t n = 2;
    while (n < static_cast<size_t>(span_)) n *= 2;
    fft_ = Fft(n);
    re_.resize(n);
    im_.resize(n);
    turn_re_.resize(static_cast<size_t>(span_) + 1);
    turn_im_.resize(static_cast<size_t>(span_) + 1);
    for (int t = 0; t <= span_; ++t) {
      turn_re_[t] = std::cos(theta * t);
      turn_im_[t] = std::sin(theta * t);
    }
    for (Slot& slot : slots_) {
      slot.prefix.resize(static_cast<size_t>(span_) + 1);
      slot.turned_re.resize(static_cast<size_t>(span_) + 1);
      slot.turned_im.resize(static_cast<size_t>(span_) + 1);
      slot.re.resize(n);
      slot.im.resize(n);
    }
    const size_t lags = static_cast<size_t>(max_lag_ + kSincTaps) + 2;
    strength_.resize(lags);
    ahead_.resize(lags);
    behind_.resize(lags);
    energy_ahead_.resize(lags);
    energy_behind_.resize(lags);
  }

  // The candidates of the frames centred on samples first and second (two
  // frames share the inverse transform: the correlation of the first comes
  // back as its real part, that of the second as its imaginary part).
  void AnalysePair(long first, long second, Frame* a, Frame* b) {
    const size_t n = fft_.Size();
    Spectrum(first, &slots_[0]);
    Spectrum(second, &slots_[1]);
    for (size_t k = 0; k < n; ++k) {
      re_[k] = slots_[0].re[k] - slots_[1].im[k];
      im_[k] = slots_[0].im[k] + slots_[1].re[k];
    }
    fft_.Inverse(re_.data(), im_.data());
    *a = Candidates(slots_[0], re_);
    *b = Candidates(slots_[1], im_);
  }

 private:
  // One frame between its transform and its candidates.
  struct Slot {
    std::vector<double> prefix;                // running energy of the span
    std::vector<double> turned_re, turned_im;  // running energy times exp(i theta t)
    std::vector<double> re, im;                // the correlation's spectrum
  };

  // The span around centre, less its mean, and the spectrum of its
  // correlation with the window at its middle.
  void Spectrum(long centre, Slot* slot) {
    const size_t n = fft_.Size();
    const long start = centre - window_ / 2 - (max_lag_ + kSincTaps + 1);
    // re: the span, zero before and after the utterance. Its sum is a whole
    // number far below 2^53: summed as integers it is the sum of the values
    // as doubles, in any order.
    double* re = slot->re.data();
    double* im = slot->im.data();
    const long lo = std::min<long>(span_, std::max(0L, -start));
    const long hi = std::max(lo, std::min<long>(span_, static_cast<long>(count_) - start));
    int64_t sum = 0;
    std::fill(re, re + lo, 0.0);
    for (long j = lo; j < hi; ++j) {
      sum += samples_[start + j];
      re[j] = samples_[start + j];
    }
    std::fill(re + hi, re + n, 0.0);
    const double mean = static_cast<double>(sum) / span_;
    std::vector<double>& prefix = slot->prefix;
    std::vector<double>& turned_re = slot->turned_re;
    std::vector<double>& turned_im = slot->turned_im;
    prefix[0] = turned_re[0] = turned_im[0] = 0.0;
    for (int j = 0; j < span_; ++j) {
      re[j] -= mean;
      const double x = re[j] * re[j];
      prefix[j + 1] = prefix[j] + x;
      turned_re[j + 1] = turned_re[j] + x * turn_re_[j];
      turned_im[j + 1] = turned_im[j] + x * turn_im_[j];
    }
    // re: the whole span; im: the tapered window alone. One transform gives
    // both spectra; the product S(k) conj(W(k)) transforms back to
    // r(m) = sum_j taper[j] w[j] s[j + m], m taken modulo n.
    const int w0 = max_lag_ + kSincTaps + 1;
    std::fill(im, im + w0, 0.0);
    for (int j = 0; j < window_; ++j) im[w0 + j] = re[w0 + j] * taper_[j];
    std::fill(im + w0 + window_, im + n, 0.0);
    fft_.Forward(re, im);
    fft_.CorrelationSpectrum(re, im);
  }

  // The candidates of a frame from its correlation (unscaled, as the
  // inverse transform gives it).
  Frame Candidates(const Slot& slot, const std::vector<double>& corr) {
    const size_t n = fft_.Size();
    const int w0 = max_lag_ + kSincTaps + 1;
    const double scale = 1.0 / static_cast<double>(n);
    const double e0 = Energy(slot, w0);
    Frame frame;
    frame.level_db = 10.0 * std::log10(e0 / window_ + 1e-9);
    if (e0 <= 0.0) return frame;
    e0_ = e0;
    for (int lag = 0; lag <= max_lag_ + kSincTaps + 1; ++lag) {
      ahead_[lag] = corr[static_cast<size_t>(lag)] * scale;
      behind_[lag] = corr[lag == 0 ? 0 : n - static_cast<size_t>(lag)] * scale;
      energy_ahead_[lag] = Energy(slot, w0 + lag);
      energy_behind_[lag] = Energy(slot, w0 - lag);
    }
    for (int lag = min_lag_ - 1; lag <= max_lag_ + 1; ++lag) strength_[lag] = StrengthAt(lag);
    for (int lag = min_lag_; lag <= max_lag_; ++lag) {
      const double a = strength_[lag - 1], b = strength_[lag], c = strength_[lag + 1];
      if (!(b > kMinCandidateStrength && b >= a && b > c)) continue;
      // Parabola through the three points: its vertex, a start for the
      // search between the samples.
      const Vertex v = ParabolaVertex(a, b, c);
      frame.candidates.push_back({lag + v.offset, std::min(1.0, v.height), 0.0, 0.0});
    }
    for (Candidate& k : frame.candidates) k.periodicity = Periodicity(k);
    // The best few by their parabolas are refined: the path hardly ever
    // takes another. Only they learn their strength at twice their lag
    // (HalfPeriodPenalty), from the refined peak there.
    ScoreCandidates(frame);
    const size_t refined = std::min(frame.candidates.size(), static_cast<size_t>(kRefinedCandidates));
    for (size_t i = 0; i < refined; ++i) {
      frame.candidates[i] = Refine(frame.candidates[i].lag);
      frame.candidates[i].periodicity = Periodicity(frame.candidates[i]);
      frame.candidates[i].doubled = RefinedPeakNear(2.0 * frame.candidates[i].lag);
      frame.candidates[i].doubled_known = 2.0 * frame.candidates[i].lag <= max_lag_ + 0.5;
    }
    ScoreCandidates(frame);
    return frame;
  }

  // The peak of the strength near lag x: the integer lag of greatest
  // strength within kMultipleSpread of x (the nearest one where none lies
  // within), refined by its parabola; 0 outside the lags searched.
  double PeakNear(double x) const {
    const int lo = std::max(min_lag_, static_cast<int>(std::ceil(x * (1.0 - kMultipleSpread))));
    const int hi = std::min(max_lag_, static_cast<int>(std::floor(x * (1.0 + kMultipleSpread))));
    int best = -1;
    for (int lag = lo; lag <= hi; ++lag) {
      if (best < 0 || strength_[lag] > strength_[best]) best = lag;
    }
    if (best < 0) {
      const int near = static_cast<int>(std::lround(x));
      if (near < min_lag_ || near > max_lag_) return 0.0;
      best = near;
    }
    return std::max(0.0,
                    std::min(1.0, ParabolaVertex(strength_[best - 1], strength_[best], strength_[best + 1]).height));
  }

  // The strength at the peak near lag x (within kMultipleSpread, as
  // PeakNear), refined between samples as a candidate is, where it may
  // reach kHalfPeriodGate (its parabola within kParabolaError of it; else
  // the parabola's height); 0 outside the lags searched.
  double RefinedPeakNear(double x) const {
    const double coarse = PeakNear(x);
    if (coarse < kHalfPeriodGate - kParabolaError) return coarse;
    const int lo = std::max(min_lag_, static_cast<int>(std::ceil(x * (1.0 - kMultipleSpread))));
    const int hi = std::min(max_lag_, static_cast<int>(std::floor(x * (1.0 + kMultipleSpread))));
    int best = -1;
    for (int lag = lo; lag <= hi; ++lag) {
      if (best < 0 || strength_[lag] > strength_[best]) best = lag;
    }
    if (best < 0) return 0.0;
    const Vertex v = ParabolaVertex(strength_[best - 1], strength_[best], strength_[best + 1]);
    return std::max(0.0, Refine(best + v.offset).strength);
  }

  // The mean strength at a candidate's lag and at its multiples up to
  // kMultiples of them, as far as the lags searched reach: a period repeats
  // at its multiples, a strong harmonic or a formant ringing between the
  // pulses of a low voice (a period of the harmonic, not of the voice) does
  // not, as the harmonics around it fall out of step.
  double Periodicity(const Candidate& k) const {
    double sum = k.strength;
    int count = 1;
    for (int j = 2; j <= kMultiples && j * k.lag <= max_lag_ + 0.5; ++j, ++count) sum += PeakNear(j * k.lag);
    return sum / count;
  }

  // The tapered energy sum_j taper[j] s[o + j]^2 of the window that starts
  // at offset o of the span, from running sums: the cosine part of the
  // taper is the real part of exp(i theta (j + 1/2)), and
  // sum_j x[o + j] exp(i theta (j + 1/2)) = exp(i theta (1/2 - o)) times the
  // turned sum of x from o to o + window.
  double Energy(const Slot& slot, int o) const {
    const double plain = slot.prefix[o + window_] - slot.prefix[o];
    const double tr = slot.turned_re[o + window_] - slot.turned_re[o];
    const double ti = slot.turned_im[o + window_] - slot.turned_im[o];
    const double c = half_turn_re_ * turn_re_[o] + half_turn_im_ * turn_im_[o];
    const double s = half_turn_im_ * turn_re_[o] - half_turn_re_ * turn_im_[o];
    return std::max(0.0, 0.5 * plain - 0.5 * (c * tr - s * ti));
  }

  // The strength at an integer lag.
  double StrengthAt(int lag) const {
    const double norm = std::sqrt(e0_ * energy_ahead_[lag]) + std::sqrt(e0_ * energy_behind_[lag]);
    return norm > 0.0 ? (ahead_[lag] + behind_[lag]) / norm : 0.0;
  }

  // The strength at a lag between samples: the correlations interpolated
  // band-limited (a windowed sinc over kSincTaps lags on each side), the
  // energies linearly.
  double StrengthBetween(double lag) const {
    const int base = static_cast<int>(std::floor(lag));
    const double frac = lag - base;
    if (frac == 0.0) return StrengthAt(base);
    const double pi = 3.14159265358979323846;
    const double sine = std::sin(pi * frac);
    double ahead = 0.0, behind = 0.0;
    for (int m = base - kSincTaps + 1; m <= base + kSincTaps; ++m) {
      const double x = lag - m;  // within (-kSincTaps, kSincTaps)
      const double taper = 1.0 - (x / kSincTaps) * (x / kSincTaps);
      // sin(pi (lag - m)) = sin(pi frac) (-1)^(base - m)
      const double weight = ((base - m) % 2 == 0 ? sine : -sine) / (pi * x) * taper * taper;
      const int mm = std::abs(m);
      // Negative lags of the forward correlation are the backward one's.
      ahead += weight * (m >= 0 ? ahead_[mm] : behind_[mm]);
      behind += weight * (m >= 0 ? behind_[mm] : ahead_[mm]);
    }
    const double ea = energy_ahead_[base] + frac * (energy_ahead_[base + 1] - energy_ahead_[base]);
    const double eb = energy_behind_[base] + frac * (energy_behind_[base + 1] - energy_behind_[base]);
    const double norm = std::sqrt(e0_ * ea) + std::sqrt(e0_ * eb);
    return norm > 0.0 ? (ahead + behind) / norm : 0.0;
  }

  // The peak near start: a golden-section search within half a sample.
  Candidate Refine(double start) const {
    const double g = 0.6180339887498949;
    double lo = start - 0.5, hi = start + 0.5;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = StrengthBetween(x1), f2 = StrengthBetween(x2);
    for (int i = 0; i < kRefineSteps; ++i) {
      if (f1 < f2) {
        lo = x1;
        x1 = x2;
        f1 = f2;
        x2 = lo + g * (hi - lo);
        f2 = StrengthBetween(x2);
      } else {
        hi = x2;
        x2 = x1;
        f2 = f1;
        x1 = hi - g * (hi - lo);
        f1 = StrengthBetween(x1);
      }
    }
    const double lag = f1 > f2 ? x1 : x2;
    return {lag, std::min(1.0, std::max(f1, f2)), 0.0, 0.0};
  }

  const int16_t* samples_;
  size_t count_;
  int min_lag_ = 0, max_lag_ = 0, window_ = 0, span_ = 0;
  Fft fft_{2};
  double e0_ = 0.0;
  std::vector<double> re_, im_, strength_;
  std::vector<double> taper_, turn_re_, turn_im_;   // the window's taper; exp(i theta t)
  double half_turn_re_ = 1.0, half_turn_im_ = 0.0;  // exp(i theta / 2)
  Slot slots_[2];
  // Per lag: the correlation with the signal ahead and behind, and the
  // energies of the windows compared.
  std::vector<double> ahead_, behind_, energy_ahead_, energy_behind_;
};

// 0 for a frame as loud as the loudest of the utterance, rising to 1 at
// kSilenceDb below it.
double Quietness(const Frame& f, double loudest) {
  return std::min(1.0, std::max(0.0, (loudest - f.level_db) / kSilenceDb));
}

// The confidence of an unvoiced frame: its best candidate's strength,
// fading towards silence, where a few quantisation steps can look periodic.
double UnvoicedConfidence(const Frame& f, double loudest) {
  double best = 0.0;
  for (const Candidate& c : f.candidates) best = std::max(best, c.strength);
  return std::max(0.0, std::min(1.0, best)) * (1.0 - Quietness(f, loudest));
}

// The log pitch in cents of every voiced frame (0 where unvoiced).
std::vector<double> VoicedCents(const std::vector<TrackFrame>& frames) {
  std::vector<double> cents(frames.size(), 0.0);
  for (size_t l = 0; l < frames.size(); ++l) {
    if (frames[l].voiced) cents[l] = 1200.0 * std::log2(frames[l].pitch_hz);
  }
  return cents;
}

// Frames a and b, neighbours, lie in one run: both voiced and within
// kSmoothSpanOctaves of each other (cents from VoicedCents).
bool InOneRun(const std::vector<TrackFrame>& frames, const std::vector<double>& cents, size_t a, size_t b) {
  return frames[a].voiced && frames[b].voiced && std::fabs(cents[a] - cents[b]) <= 1200.0 * kSmoothSpanOctaves;
}

// The median of the non-negative values within kRoughFrames of frame l
// (negative values mark frames without one); -1 where there is none.
double MedianAround(const std::vector<double>& values, size_t l, std::vector<double>& scratch) {
  scratch.clear();
  for (size_t a = l >= kRoughFrames ? l - kRoughFrames : 0; a < values.size() && a <= l + kRoughFrames; ++a) {
    if (values[a] >= 0.0) scratch.push_back(values[a]);
  }
  if (scratch.empty()) return -1.0;
  std::nth_element(scratch.begin(), scratch.begin() + scratch.size() / 2, scratch.end());
  return scratch[scratch.size() / 2];
}

// The scatter of the log pitch (cents) around the contour at every frame
// whose kRoughFrames on each side are joined (joined(a, a + 1)), else -1:
// the RMS residual of the least-squares quadratic through them, from the
// polynomials 1, d and d^2 - N (N + 1) / 3, orthogonal over d = -N .. N.
template <typename Joined>
std::vector<double> ScatterAroundContour(const std::vector<double>& cents, const Joined& joined) {
  const size_t n = cents.size();
  std::vector<double> scatter(n, -1.0);
  const int span = static_cast<int>(kRoughFrames);
  const double centre = span * (span + 1) / 3.0;
  double sum_dd = 0.0, sum_qq = 0.0;
  for (int d = -span; d <= span; ++d) {
    sum_dd += d * d;
    sum_qq += (d * d - centre) * (d * d - centre);
  }
  for (size_t l = kRoughFrames; l + kRoughFrames < n; ++l) {
    bool whole = true;
    for (size_t a = l - kRoughFrames; a < l + kRoughFrames && whole; ++a) whole = joined(a, a + 1);
    if (!whole) continue;
    double sy = 0.0, syy = 0.0, sdy = 0.0, sqy = 0.0;
    for (int d = -span; d <= span; ++d) {
      const double y = cents[l + d] - cents[l];
      sy += y;
      syy += y * y;
      sdy += d * y;
      sqy += (d * d - centre) * y;
    }
    const double fit = sy * sy / (2 * span + 1) + sdy * sdy / sum_dd + sqy * sqy / sum_qq;
    scatter[l] = std::sqrt(std::max(0.0, syy - fit) / (2 * span + 1));
  }
  return scatter;
}

// The weighted least-squares line through cents[l - before .. l + after]
// (weights limit + 1 - |d|), at l; with before == after, the weighted mean.
double WeightedLineAt(const std::vector<double>& cents, size_t l, int before, int after, int limit) {
  double sw = 0.0, st = 0.0, sc = 0.0, stt = 0.0, stc = 0.0;
  for (int d = -before; d <= after; ++d) {
    const double w = limit + 1 - std::abs(d);
    const double c = cents[static_cast<size_t>(static_cast<long>(l) + d)];
    sw += w;
    st += w * d;
    sc += w * c;
    stt += w * d * d;
    stc += w * d * c;
  }
  const double den = sw * stt - st * st;
  return before == after || !(den > 0.0) ? sc / sw : (sc * stt - st * stc) / den;
}

// Smooths the pitch of the voiced frames over time, taking only neighbours
// on both sides that are voiced, contiguous and within kSmoothSpanOctaves
// of each other, so that jumps and the ends of voiced runs stay sharp.
// Where the voice is rough (the median second difference of the log pitch
// over the frames around exceeds kRoughCents: the scatter comes from
// irregular periods rather than from the melody) the log pitch becomes a
// mean with weights falling linearly, over a reach that grows with the
// scatter around the contour (kRoughCentsPerFrame); near the end of a run,
// where one side reaches less far, the weighted least-squares line through
// the frames joined, taken at the frame (a mean of the one side would lag a
// glide, the same reach on both sides left the end frames unsmoothed).
// Elsewhere the value at the frame of the quadratic through kSmoothFrames
// on each side, or the frame's own value where fewer neighbours are joined.
// A linear glide keeps its values either way.
void SmoothVoicedRuns(std::vector<TrackFrame>& frames) {
  const size_t n = frames.size();
  const std::vector<double> cents = VoicedCents(frames);
  std::vector<double> bend(n, -1.0);
  const auto joined = [&](size_t a, size_t b) { return InOneRun(frames, cents, a, b); };
  for (size_t l = 1; l + 1 < n; ++l) {
    if (joined(l - 1, l) && joined(l, l + 1)) bend[l] = std::fabs(cents[l - 1] - 2.0 * cents[l] + cents[l + 1]);
  }
  const std::vector<double> scatter = ScatterAroundContour(cents, joined);
  std::vector<double> out(n, 0.0), scratch;
  for (size_t l = 0; l < n; ++l) {
    if (!frames[l].voiced) continue;
    if (!(MedianAround(bend, l, scratch) > kRoughCents)) {
      // The same reach on both sides keeps a glide unbiased.
      int reach = 0;
      for (int d = 1; d <= kSmoothFrames; ++d) {
        if (l < static_cast<size_t>(d) || l + d >= n) break;
        if (!joined(l - d, l - d + 1) || !joined(l + d - 1, l + d)) break;
        reach = d;
      }
      if (reach < kSmoothFrames) {
        out[l] = cents[l];
        continue;
      }
      double sum = kQuadraticWeights[0] * cents[l];
      for (int d = 1; d <= reach; ++d) sum += kQuadraticWeights[d] * (cents[l - d] + cents[l + d]);
      out[l] = sum / kQuadraticSum;
      continue;
    }
    // A rough voice: the reach its scatter asks for (kRoughFrames where no
    // frame around has a scatter, in a short run).
    const double spread = MedianAround(scatter, l, scratch);
    const long wanted = spread < 0.0 ? static_cast<long>(kRoughFrames) : std::lround(spread / kRoughCentsPerFrame);
    const int limit = static_cast<int>(std::max(kMinRoughFrames, std::min(kMaxRoughFrames, wanted)));
    int before = 0, after = 0;
    while (before < limit && l >= static_cast<size_t>(before) + 1 && joined(l - before - 1, l - before)) ++before;
    while (after < limit && l + after + 1 < n && joined(l + after, l + after + 1)) ++after;
    out[l] = WeightedLineAt(cents, l, before, after, limit);
  }
  for (size_t l = 0; l < n; ++l) {
    if (frames[l].voiced) frames[l].pitch_hz = std::exp2(out[l] / 1200.0);
  }
}

// Unvoices the runs of voiced frames far above the utterance's voice and
// weak (kFarOctaves, kFarStrength); a run is contiguous voiced frames
// within kSmoothSpanOctaves of their neighbours. The confidence of such a
// frame becomes that of an unvoiced one.
void UnvoiceFarWeakRuns(std::vector<TrackFrame>& frames, const std::vector<Frame>& analysed, double loudest) {
  std::vector<double> pitches;
  for (const TrackFrame& t : frames) {
    if (t.voiced) pitches.push_back(t.pitch_hz);
  }
  if (pitches.empty()) return;
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  const double far_hz = pitches[pitches.size() / 2] * std::exp2(kFarOctaves);
  const size_t n = frames.size();
  std::vector<double> pitch, strength;
  for (size_t a = 0; a < n;) {
    if (!frames[a].voiced) {
      ++a;
      continue;
    }
    size_t b = a + 1;
    while (b < n && frames[b].voiced &&
           std::fabs(std::log2(frames[b].pitch_hz / frames[b - 1].pitch_hz)) <= kSmoothSpanOctaves) {
      ++b;
    }
    pitch.clear();
    strength.clear();
    for (size_t l = a; l < b; ++l) {
      pitch.push_back(frames[l].pitch_hz);
      strength.push_back(frames[l].confidence);
    }
    std::nth_element(pitch.begin(), pitch.begin() + pitch.size() / 2, pitch.end());
    std::nth_element(strength.begin(), strength.begin() + strength.size() / 2, strength.end());
    if (pitch[pitch.size() / 2] > far_hz && strength[strength.size() / 2] < kFarStrength) {
      for (size_t l = a; l < b; ++l) {
        frames[l].voiced = false;
        frames[l].pitch_hz = 0.0;
        frames[l].confidence = UnvoicedConfidence(analysed[l], loudest);
      }
    }
    a = b;
  }
}

// The decay time (RT60, seconds) of the room an utterance was recorded in,
// from the free decays of its level: from a frame within kDecayStartDb of
// the loudest that is louder than the frames on either side, the level
// falling at least kDecayDepthDb within kDecayFrames (without rising above
// the start) along a straight line (kDecayBend): three times the time from
// 5 to 25 dB below the start (the fall of 60 dB). Speech falls no faster
// than the room lets it, often slower, so the decay time is the lower
// quartile of the utterance's decays; 0 with fewer than kMinDecays.
double DecayTime(const std::vector<Frame>& analysed, double loudest, double hop_s) {
  std::vector<double> times;
  const size_t n = analysed.size();
  // Where, in frames between l - 1 and l, the level falls through level.
  const auto crossing = [&analysed](size_t l, double level) {
    const double u = analysed[l - 1].level_db, v = analysed[l].level_db;
    return static_cast<double>(l - 1) + (u - level) / (u - v);
  };
  for (size_t s = 1; s + 1 < n; ++s) {
    const double top = analysed[s].level_db;
    if (top < loudest - kDecayStartDb || top < analysed[s - 1].level_db || !(top > analysed[s + 1].level_db)) continue;
    double t5 = -1.0, t15 = -1.0, t25 = -1.0;
    for (size_t l = s + 1; l < n && l <= s + kDecayFrames; ++l) {
      const double v = analysed[l].level_db;
      if (v > top) break;
      if (t5 < 0.0 && v <= top - 5.0) t5 = crossing(l, top - 5.0);
      if (t15 < 0.0 && v <= top - 15.0) t15 = crossing(l, top - 15.0);
      if (t25 < 0.0 && v <= top - 25.0) t25 = crossing(l, top - 25.0);
      if (v <= top - kDecayDepthDb) {
        const double a = t15 - t5, b = t25 - t15;
        if (std::fabs(a - b) <= std::max(kDecayBendFrames, kDecayBend * std::max(a, b))) {
          times.push_back(3.0 * (t25 - t5) * hop_s);
        }
        break;
      }
    }
  }
  if (times.size() < static_cast<size_t>(kMinDecays)) return 0.0;
  const size_t q = (times.size() - 1 + 2) / 4;
  std::nth_element(times.begin(), times.begin() + q, times.end());
  return times[q];
}

// In a room the signal of a moment carries the voice of the moments
// before, weighted by the energy of the room's response, which falls by
// 60 dB per decay time: the correlations, and the pitch read from them,
// are those of the dry voice passed through a first-order lag whose time
// constant is the decay time over 6 ln 10 (a falling contour reads high,
// by 8 to 23 cents on average in the reverberant phrases of the bench).
// The lag is undone on the log pitch of every voiced frame: plus the time
// constant (lag_frames, in frames) times the slope of the log pitch (least
// squares over kSlopeFrames on each side, within a run as the smoothing
// joins it, fewer near its ends).
void UndoRoomLag(std::vector<TrackFrame>& frames, double lag_frames) {
  if (!(lag_frames > 0.0)) return;
  const size_t n = frames.size();
  const std::vector<double> cents = VoicedCents(frames);
  std::vector<double> out(n, 0.0);
  const auto joined = [&](size_t a, size_t b) { return InOneRun(frames, cents, a, b); };
  for (size_t l = 0; l < n; ++l) {
    if (!frames[l].voiced) continue;
    size_t lo = l, hi = l;
    while (lo > 0 && l - lo < kSlopeFrames && joined(lo - 1, lo)) --lo;
    while (hi + 1 < n && hi - l < kSlopeFrames && joined(hi, hi + 1)) ++hi;
    double slope = 0.0;
    if (hi > lo) {
      const double count = static_cast<double>(hi - lo + 1);
      double mean_t = 0.0, mean_c = 0.0;
      for (size_t a = lo; a <= hi; ++a) {
        mean_t += static_cast<double>(a) / count;
        mean_c += cents[a] / count;
      }
      double num = 0.0, den = 0.0;
      for (size_t a = lo; a <= hi; ++a) {
        num += (static_cast<double>(a) - mean_t) * (cents[a] - mean_c);
        den += (static_cast<double>(a) - mean_t) * (static_cast<double>(a) - mean_t);
      }
      slope = num / den;
    }
    out[l] = cents[l] + lag_frames * slope;
  }
  for (size_t l = 0; l < n; ++l) {
    if (frames[l].voiced) frames[l].pitch_hz = std::exp2(out[l] / 1200.0);
  }
}

// The best path through the frames' states by dynamic programming: per
// frame the index of the chosen candidate, or the number of its candidates
// for "unvoiced".
std::vector<int> ChoosePath(const std::vector<Frame>& analysed, double loudest) {
  const size_t frames = analysed.size();
  std::vector<std::vector<int>> from(frames);
  std::vector<double> total, next;
  for (size_t l = 0; l < frames; ++l) {
    const Frame& f = analysed[l];
    const size_t states = f.candidates.size() + 1;
    const double quiet = Quietness(f, loudest);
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
  std::vector<int> path(frames, 0);
  if (frames == 0) return path;
  int state = static_cast<int>(std::max_element(total.begin(), total.end()) - total.begin());
  for (size_t l = frames; l-- > 0;) {
    path[l] = state;
    state = from[l][static_cast<size_t>(state)];
  }
  return path;
}

// A voiced stretch of the path (see kShortStretchFrames) read at half its
// period takes the candidates at twice the lag (path: per frame the chosen
// candidate, or the number of candidates for unvoiced).
void DoubleShortHalfPeriodStretches(const std::vector<Frame>& analysed, std::vector<int>& path) {
  const size_t n = analysed.size();
  const auto voiced = [&](size_t l) { return static_cast<size_t>(path[l]) < analysed[l].candidates.size(); };
  for (size_t a = 0; a < n;) {
    if (!voiced(a)) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b < n && voiced(b)) ++b;
    const size_t first = a;
    a = b;
    if (b - first > kShortStretchFrames) continue;
    bool one_run = true, clear = false;
    double balance = 0.0;
    for (size_t l = first; l < b; ++l) {
      const Candidate& c = analysed[l].candidates[static_cast<size_t>(path[l])];
      if (l > first) {
        const double last = analysed[l - 1].candidates[static_cast<size_t>(path[l - 1])].lag;
        one_run = one_run && std::fabs(std::log2(c.lag / last)) <= kSmoothSpanOctaves;
      }
      if (!c.doubled_known) continue;
      balance += c.doubled - c.strength;
      clear = clear || (c.doubled >= kShortStretchGate && c.doubled - c.strength >= kShortStretchMargin &&
                        OddToNoise(c) > kOddToNoiseLow);
    }
    if (!one_run || !clear || !(balance > 0.0)) continue;
    std::vector<int> doubled(b - first, -1);
    for (size_t l = first; l < b; ++l) {
      const std::vector<Candidate>& c = analysed[l].candidates;
      const double target = 2.0 * c[static_cast<size_t>(path[l])].lag;
      for (size_t k = 0; k < c.size(); ++k) {
        if (std::fabs(c[k].lag / target - 1.0) > kMultipleSpread) continue;
        int& d = doubled[l - first];
        if (d < 0 || c[k].score > c[static_cast<size_t>(d)].score) d = static_cast<int>(k);
      }
    }
    if (std::find(doubled.begin(), doubled.end(), -1) != doubled.end()) continue;
    std::copy(doubled.begin(), doubled.end(), path.begin() + static_cast<long>(first));
  }
}

}  // namespace

Status CheckTrackOptions(const TrackOptions& options) {
  const double lo = options.floor_hz, hi = options.ceiling_hz;
  const auto bad = [](const char* why) { return Status::Fail(FailureCode::kBadValue, why); };
  if (!(lo >= kMinFloorHz && lo <= kMaxCeilingHz)) return bad("the floor must lie from 20 to 4000 Hz");
  if (!(hi >= kMinFloorHz && hi <= kMaxCeilingHz)) return bad("the ceiling must lie from 20 to 4000 Hz");
  if (!(hi > lo)) return bad("the ceiling must lie above the floor");
  return Status::Ok();
}

double FrameTime(int line, double fs) {
  const double start = static_cast<double>(line - kYinSmoothWindow) * FrameShift(fs);
  return (start + FrameLength(fs) / 2.0) / fs;
}

std::vector<TrackFrame> EstimateTrack(const int16_t* samples, size_t count, double fs, const TrackOptions& options,
                                      const std::vector<double>& raw_hz) {
  return EstimateTrack(samples, count, fs, options, raw_hz, 1);
}

std::vector<TrackFrame> EstimateTrack(const int16_t* samples, size_t count, double fs, const TrackOptions& options,
                                      const std::vector<double>& raw_hz, int threads, size_t piece_frames) {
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
  }
  // Frames in pairs (the last one, when alone, with a copy of itself). A
  // frame's analysis depends on its samples and the frame it is paired with
  // only, so pieces of whole pairs can run on any thread in any order; each
  // piece has the analyser's scratch space to itself.
  const size_t piece = threads > 1 ? std::max<size_t>(2, piece_frames + piece_frames % 2) : frames + frames % 2;
  ParallelFor((frames + piece - 1) / piece, threads, [&](size_t p) {
    FrameAnalyser own = analyser;
    for (size_t l = p * piece; l < std::min(frames, (p + 1) * piece); l += 2) {
      const size_t m = std::min(l + 1, frames - 1);
      Frame second;
      own.AnalysePair(std::lround(out[l].time_s * fs), std::lround(out[m].time_s * fs), &analysed[l], &second);
      if (m != l) analysed[m] = std::move(second);
    }
  });
  for (const Frame& f : analysed) loudest = std::max(loudest, f.level_db);

  std::vector<int> path = ChoosePath(analysed, loudest);
  DoubleShortHalfPeriodStretches(analysed, path);
  for (size_t l = frames; l-- > 0;) {
    const Frame& f = analysed[l];
    TrackFrame& t = out[l];
    const int state = path[l];
    if (static_cast<size_t>(state) < f.candidates.size()) {
      const Candidate& c = f.candidates[static_cast<size_t>(state)];
      t.voiced = true;
      t.pitch_hz = fs / c.lag;
      t.confidence = std::max(0.0, std::min(1.0, c.strength));
    } else {
      t.confidence = UnvoicedConfidence(f, loudest);
    }
  }
  UnvoiceFarWeakRuns(out, analysed, loudest);
  SmoothVoicedRuns(out);
  // The room's lag, where the utterance sounds reverberant.
  const double hop_s = FrameShift(fs) / fs;
  const double rt60 = DecayTime(analysed, loudest, hop_s);
  if (rt60 >= kMinRoomSeconds) UndoRoomLag(out, rt60 / (6.0 * std::log(10.0)) / hop_s);
  // Refinement between samples and smoothing can carry a frame a little past
  // the range searched; a user's range bounds every value of the track, so
  // such a frame keeps its voicing at the nearest bound.
  for (TrackFrame& t : out) {
    if (t.voiced) t.pitch_hz = std::min(ceiling, std::max(floor, t.pitch_hz));
  }
  return out;
}

}  // namespace speakerkit
