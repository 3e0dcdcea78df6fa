#include "pitch/pitch_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/atomic_file.h"
#include "audio/frames.h"

namespace speakerkit {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Six digits after the point, as "%f" prints them: the value times 10^6
// rounded half to even (exact for the voicing values, multiples of 2^-15)
// then written digit by digit, much faster than printf for the track's
// quarter of a million numbers per ten minutes; "nan" for a figure without
// frames.
void AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  // printf beyond 10^9, and where v * 10^6 lies so near a half that its
  // rounding in double could differ from printf's exact decimal rounding.
  const double scaled = v * 1e6;
  if (!(std::fabs(v) < 1e9) || std::fabs(scaled - std::floor(scaled) - 0.5) < 1e-3) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    out += buf;
    return;
  }
  long long units = std::llrint(scaled);  // the default rounding: half to even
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

}  // namespace

double RawHz(double log_pitch) { return log_pitch > 0.0 ? std::exp(log_pitch) : 0.0; }

bool IsOctaveMove(const TrackFrame& frame) {
  if (!frame.voiced) return false;
  return !(frame.raw_hz > 0.0) || std::fabs(std::log2(frame.pitch_hz / frame.raw_hz)) > 0.5;
}

const char kTrackHeader[] = "utterance\tframe\ttime_s\tvoicing\traw_hz\tvoiced\tpitch_hz\tconfidence\n";

std::string TrackRows(const UtterancePitch& u) {
  std::string out;
  const std::string name = Printable(u.name);
  for (size_t l = 0; l < u.log_pitch.size(); ++l) {
    const TrackFrame& t = u.track[l];
    out += name;
    out += '\t';
    out += std::to_string(l);
    out += '\t';
    AppendNumber(out, t.time_s);
    out += '\t';
    AppendNumber(out, u.voicing[l]);
    out += '\t';
    AppendNumber(out, t.raw_hz);
    out += t.voiced ? "\t1\t" : "\t0\t";
    AppendNumber(out, t.voiced ? t.pitch_hz : 0.0);
    out += '\t';
    AppendNumber(out, t.confidence);
    out += '\n';
  }
  return out;
}

std::string FormatTrack(const std::vector<UtterancePitch>& utterances) {
  std::string out = kTrackHeader;
  for (const UtterancePitch& u : utterances) out += TrackRows(u);
  return out;
}

std::string RawPitchLines(const std::vector<double>& voicing, const std::vector<double>& log_pitch) {
  std::string out;
  char buf[128];
  for (size_t l = 0; l < voicing.size(); ++l) {
    std::snprintf(buf, sizeof buf, "%f\t%f\r\n", voicing[l], log_pitch[l]);
    out += buf;
  }
  return out;
}

PitchSummary SummariseSpeaker(const std::string& speaker, const std::vector<UtterancePitch>& utterances,
                              double design_mean_hz) {
  PitchSummary s;
  s.speaker = speaker;
  s.utterances = static_cast<int>(utterances.size());
  s.design_mean_hz = design_mean_hz;
  std::vector<double> hz;
  for (const UtterancePitch& u : utterances) {
    s.frames += static_cast<long>(u.track.size());
    for (const TrackFrame& t : u.track) {
      if (!t.voiced) continue;
      hz.push_back(t.pitch_hz);
      if (IsOctaveMove(t)) ++s.octave_moves;
    }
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

}  // namespace speakerkit
