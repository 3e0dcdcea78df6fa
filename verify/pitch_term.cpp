#include "verify/pitch_term.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "pitch/utterance_pitch.h"
#include "base/table_field.h"  // ParseTableNumber

namespace speakerkit {

bool AppendVoicedPitch(const std::string& path, std::vector<double>* log2_hz) {
  UtteranceSamples u;
  if (!ReadUtteranceSamples(path, &u).empty()) return false;
  AppendVoicedPitch(u.samples.data(), u.samples.size(), u.fs, log2_hz);
  return true;
}

void AppendVoicedPitch(const int16_t* samples, size_t count, double fs, std::vector<double>* log2_hz) {
  const UtterancePitch pitch = MeasurePitch(samples, count, fs, TrackOptions{});
  for (const TrackFrame& t : pitch.track) {
    if (t.voiced && t.pitch_hz > 0.0) log2_hz->push_back(std::log2(t.pitch_hz));
  }
}

VoicedPitch SummarisePitch(std::vector<double> log2_hz) {
  VoicedPitch s;
  s.voiced = static_cast<long>(log2_hz.size());
  if (log2_hz.empty()) {
    s.median = s.spread = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  std::sort(log2_hz.begin(), log2_hz.end());
  s.median = Quantile(log2_hz, 0.5);
  s.spread = Quantile(log2_hz, 0.75) - Quantile(log2_hz, 0.25);
  return s;
}

std::string PitchTable(const VoicedPitch& speaker) {
  return "voiced_frames\tmedian_log2_hz\n" + std::to_string(speaker.voiced) + "\t" + TableNumber(speaker.median) + "\n";
}

bool ReadPitchTable(const std::string& text, double* median) {
  std::istringstream lines(text);
  std::string header, row, extra;
  if (!std::getline(lines, header) || header != "voiced_frames\tmedian_log2_hz") return false;
  if (!std::getline(lines, row) || std::getline(lines, extra)) return false;
  const size_t tab = row.find('\t');
  if (tab == std::string::npos || tab == 0) return false;
  const std::string count = row.substr(0, tab), value = row.substr(tab + 1);
  if (count.find_first_not_of("0123456789") != std::string::npos) return false;
  return ParseTableNumber(value, median);
}

double PitchPenalty(const VoicedPitch& utterance, double speaker_median) {
  if (utterance.voiced == 0 || std::isnan(utterance.median) || std::isnan(speaker_median)) return 0.0;
  if (!(utterance.spread <= kPitchSpreadMax)) return 0.0;
  return kPitchWeight * std::fabs(utterance.median - speaker_median);
}

}  // namespace speakerkit
