#include "pitch/pitch_track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "audio/atomic_file.h"
#include "audio/frames.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Six digits after the point, as "%f" prints them: the value times 10^6
// rounded half to even (exact for the voicing values, multiples of 2^-15)
// then written digit by digit, much faster than printf for the track's
// quarter of a million numbers per ten minutes; "nan" for a figure without
// frames; printf beyond 10^9.
void AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (!(std::fabs(v) < 1e9)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    out += buf;
    return;
  }
  long long units = std::llrint(v * 1e6);  // the default rounding: half to even
  if (units < 0 || (units == 0 && std::signbit(v))) out += '-';
  if (units < 0) units = -units;
  char digits[32];
  int n = 0;
  for (int i = 0; i < 6; ++i, units /= 10) digits[n++] = static_cast<char>('0' + units % 10);
  digits[n++] = '.';
  do {
    digits[n++] = static_cast<char>('0' + units % 10);
    units /= 10;
  } while (units > 0);
  while (n > 0) out += digits[--n];
}

// "%f" itself, for the few figures of the summary ("nan" without frames), so
// design_mean_hz reads exactly as the line of Pitch_Mean.txt.
void AppendPrintf(std::string& out, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  out += std::isnan(v) ? "nan" : buf;
}

// The continuity cost of a step of d octaves.
double StepCost(double d) { return kContinuityCost * std::min(std::fabs(d), kStepCapOctaves); }

// The anchor cost of a stretch's first or last frame: the step from the
// reference band.
double AnchorCost(double log2_pitch, double reference_log2) {
  return StepCost(std::max(0.0, std::fabs(log2_pitch - reference_log2) - kReferenceBandOctaves));
}

// Step 1 for the frames [begin, end) of one stretch: the least-cost shifts.
void StretchPath(const std::vector<double>& x, size_t begin, size_t end, double reference_log2,
                 std::vector<int>& shifts) {
  // cost[s]: least cost of a path up to the current frame ending in shift
  // s - 1; from[t][s]: the shift index of frame t - 1 on that path.
  std::vector<std::array<int, 3>> from(end - begin, std::array<int, 3>{1, 1, 1});
  std::array<double, 3> cost{};
  for (int s = 0; s < 3; ++s)
    cost[s] = kMoveCost * std::abs(s - 1) + AnchorCost(x[begin] + (s - 1), reference_log2);
  for (size_t t = begin + 1; t < end; ++t) {
    std::array<double, 3> next{};
    for (int s = 0; s < 3; ++s) {
      const double y = x[t] + (s - 1);
      // Ties go to the unmoved predecessor, then to the lower shift.
      int best = 1;
      double best_cost = std::numeric_limits<double>::infinity();
      for (int p : {1, 0, 2}) {
        const double c = cost[p] + StepCost(y - (x[t - 1] + (p - 1)));
        if (c < best_cost) {
          best_cost = c;
          best = p;
        }
      }
      from[t - begin][s] = best;
      next[s] = best_cost + kMoveCost * std::abs(s - 1);
    }
    cost = next;
  }
  for (int s = 0; s < 3; ++s) cost[s] += AnchorCost(x[end - 1] + (s - 1), reference_log2);
  int s = 1;
  for (int p : {0, 2})
    if (cost[p] < cost[s]) s = p;
  for (size_t t = end; t-- > begin;) {
    shifts[t] = s - 1;
    s = from[t - begin][s];
  }
}

double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return Quantile(v, 0.5);
}

// Step 2 for one stretch whose step-1 shifts are set.
void PlaceStretch(const std::vector<double>& x, size_t begin, size_t end, double reference_log2,
                  std::vector<int>& shifts) {
  std::vector<double> all, segment;
  bool anchored = false;
  for (size_t t = begin; t < end; ++t) {
    const double y = x[t] + shifts[t];
    if (t > begin && std::fabs(y - (x[t - 1] + shifts[t - 1])) > 0.5) {
      anchored = anchored || std::fabs(MedianOf(segment) - reference_log2) <= kReferenceBandOctaves;
      segment.clear();
    }
    segment.push_back(y);
    all.push_back(y);
  }
  anchored = anchored || std::fabs(MedianOf(segment) - reference_log2) <= kReferenceBandOctaves;
  if (anchored) return;
  const double octaves = std::round(reference_log2 - MedianOf(all));
  const int move = octaves > 0 ? 1 : (octaves < 0 ? -1 : 0);
  for (size_t t = begin; t < end; ++t) shifts[t] = std::max(-1, std::min(1, shifts[t] + move));
}

}  // namespace

bool IsVoicedFrame(double voicing, double log_pitch) {
  if (!(log_pitch > 0.0)) return false;  // the 0 / 0 line of a frame without estimate
  const double hz = std::exp(log_pitch);
  return hz >= kVoicedMinHz && hz <= kVoicedMaxHz && voicing >= kVoicedMinVoicing;
}

double FrameTime(int line, double fs) {
  const double start = static_cast<double>(line - kEstimateDelayFrames) * FrameShift(fs);
  return (start + FrameLength(fs) / 2.0) / fs;
}

std::vector<int> OctaveShifts(const std::vector<double>& log2_pitch, const std::vector<int>& gap,
                              double reference_log2) {
  const size_t n = log2_pitch.size();
  std::vector<int> shifts(n, 0);
  size_t begin = 0;
  for (size_t t = 1; t <= n; ++t) {
    if (t < n && gap[t] <= kStretchMaxGap) continue;
    StretchPath(log2_pitch, begin, t, reference_log2, shifts);
    PlaceStretch(log2_pitch, begin, t, reference_log2, shifts);
    begin = t;
  }
  return shifts;
}

SpeakerTrack CorrectSpeaker(const std::vector<UtterancePitch>& utterances) {
  SpeakerTrack track;
  std::vector<double> voiced_log2;
  for (const UtterancePitch& u : utterances) {
    for (size_t l = 0; l < u.log_pitch.size(); ++l) {
      const bool v = IsVoicedFrame(u.voicing[l], u.log_pitch[l]);
      track.voiced.push_back(v ? 1 : 0);
      if (v) voiced_log2.push_back(u.log_pitch[l] / std::log(2.0));
    }
  }
  track.shift.assign(track.voiced.size(), 0);
  track.pitch_hz.assign(track.voiced.size(), 0.0);
  if (voiced_log2.empty()) return track;
  std::sort(voiced_log2.begin(), voiced_log2.end());
  track.reference_log2 = Quantile(voiced_log2, 0.5);

  size_t line0 = 0;  // first line of the utterance in the speaker's lines
  for (const UtterancePitch& u : utterances) {
    std::vector<size_t> lines;
    std::vector<double> x;
    std::vector<int> gap;
    for (size_t l = 0; l < u.log_pitch.size(); ++l) {
      if (!track.voiced[line0 + l]) continue;
      gap.push_back(lines.empty() ? 0 : static_cast<int>(l - (lines.back() - line0)));
      lines.push_back(line0 + l);
      x.push_back(u.log_pitch[l] / std::log(2.0));
    }
    const std::vector<int> shifts = OctaveShifts(x, gap, track.reference_log2);
    for (size_t i = 0; i < lines.size(); ++i) {
      track.shift[lines[i]] = shifts[i];
      track.pitch_hz[lines[i]] = std::exp2(x[i] + shifts[i]);
    }
    line0 += u.log_pitch.size();
  }
  return track;
}

std::string FormatTrack(const std::vector<UtterancePitch>& utterances, const SpeakerTrack& track) {
  std::string out = "utterance\tframe\ttime_s\tvoicing\traw_hz\tvoiced\tpitch_hz\n";
  size_t line = 0;
  for (const UtterancePitch& u : utterances) {
    const std::string name = Printable(u.name);
    for (size_t l = 0; l < u.log_pitch.size(); ++l, ++line) {
      out += name;
      out += '\t';
      out += std::to_string(l);
      out += '\t';
      AppendNumber(out, FrameTime(static_cast<int>(l), u.fs));
      out += '\t';
      AppendNumber(out, u.voicing[l]);
      out += '\t';
      AppendNumber(out, u.log_pitch[l] > 0.0 ? std::exp(u.log_pitch[l]) : 0.0);
      out += track.voiced[line] ? "\t1\t" : "\t0\t";
      AppendNumber(out, track.pitch_hz[line]);
      out += '\n';
    }
  }
  return out;
}

PitchSummary SummariseSpeaker(const std::string& speaker, const std::vector<UtterancePitch>& utterances,
                              const SpeakerTrack& track, double design_mean_hz) {
  PitchSummary s;
  s.speaker = speaker;
  s.utterances = static_cast<int>(utterances.size());
  s.frames = static_cast<long>(track.voiced.size());
  s.design_mean_hz = design_mean_hz;
  std::vector<double> hz;
  for (size_t i = 0; i < track.voiced.size(); ++i) {
    if (!track.voiced[i]) continue;
    hz.push_back(track.pitch_hz[i]);
    if (track.shift[i] != 0) ++s.octave_moves;
  }
  s.voiced_frames = static_cast<long>(hz.size());
  std::sort(hz.begin(), hz.end());
  double sum = 0.0;
  for (double v : hz) sum += v;
  s.voiced_mean_hz = hz.empty() ? kNaN : sum / hz.size();
  s.voiced_median_hz = Quantile(hz, 0.5);
  s.p5_hz = Quantile(hz, 0.05);
  s.p95_hz = Quantile(hz, 0.95);
  return s;
}

std::string FormatSummary(const std::vector<PitchSummary>& rows) {
  std::string out =
      "speaker\tutterances\tframes\tvoiced_frames\tdesign_mean_hz\tvoiced_mean_hz\tvoiced_median_hz\tp5_hz\tp95_"
      "hz\toctave_moves\n";
  for (const PitchSummary& r : rows) {
    out += Printable(r.speaker);
    out += '\t' + std::to_string(r.utterances) + '\t' + std::to_string(r.frames) + '\t' +
           std::to_string(r.voiced_frames) + '\t';
    for (double v : {r.design_mean_hz, r.voiced_mean_hz, r.voiced_median_hz, r.p5_hz, r.p95_hz}) {
      AppendPrintf(out, v);
      out += '\t';
    }
    out += std::to_string(r.octave_moves) + '\n';
  }
  return out;
}

double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return kNaN;
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(pos));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (pos - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}
