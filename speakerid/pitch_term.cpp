/*
 * Turns voiced pitch into a penalty for a verification score. AppendVoicedPitch gathers values,
 * over one file or several, and SummarisePitch reduces them to a median and quartile spread.
 * PitchTable stores such a summary as text, and the two readers take one value each back through
 * ReadPitchRow. PitchPenalty compares an utterance's summary with a speaker's median; NaN marks a
 * missing value, and a missing median on either side gives no penalty.
 */
#include "speakerid/pitch_term.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "pitch/pitch_driver.h"
#include "speakerid/held_out.h"  // ParseTableNumber

bool AppendVoicedPitch(const std::string& path, std::vector<double>* log2_hz, std::vector<double>* confidence) {
  UtteranceSamples u;
  if (!ReadUtteranceSamples(path, &u).empty()) return false;
  const UtterancePitch pitch = MeasurePitch(u.samples.data(), u.samples.size(), u.fs, TrackOptions{});
  for (const TrackFrame& t : pitch.track) {
    // The negated comparison also skips a NaN pitch; zero or NaN would otherwise put an infinity
    // or NaN among values that are sorted later.
    if (!t.voiced || !(t.pitch_hz > 0.0)) continue;
    log2_hz->push_back(std::log2(t.pitch_hz));
    if (confidence != nullptr) confidence->push_back(t.confidence);
  }
  return true;
}

VoicedPitch SummarisePitch(std::vector<double> log2_hz, std::vector<double> confidence) {
  VoicedPitch s;
  s.voiced = static_cast<long>(log2_hz.size());
  s.confidence = std::numeric_limits<double>::quiet_NaN();
  if (!confidence.empty()) {
    // Sorting breaks the pairing with log2_hz, which is harmless as each list is summarised alone.
    std::sort(confidence.begin(), confidence.end());
    s.confidence = Quantile(confidence, 0.5);
  }
  if (log2_hz.empty()) {
    s.median = s.spread = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  std::sort(log2_hz.begin(), log2_hz.end());
  s.median = Quantile(log2_hz, 0.5);
  s.spread = Quantile(log2_hz, 0.75) - Quantile(log2_hz, 0.25);
  return s;
}

namespace {

constexpr const char* kPitchHeader = "voiced_frames\tmedian_log2_hz\tmedian_confidence";
constexpr const char* kPitchHeaderWithoutConfidence = "voiced_frames\tmedian_log2_hz";

// The median and confidence of a pitch table (confidence NaN for a table
// without its column); false when text is not such a table.
bool ReadPitchRow(const std::string& text, double* median, double* confidence) {
  std::istringstream lines(text);
  std::string header, row, extra;
  if (!std::getline(lines, header)) return false;
  const bool with_confidence = header == kPitchHeader;
  if (!with_confidence && header != kPitchHeaderWithoutConfidence) return false;
  if (!std::getline(lines, row) || std::getline(lines, extra)) return false;
  std::vector<std::string> f;
  std::istringstream fields(row);
  for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
  // getline yields no empty field after a final tab, so "5\t7.1\t" would otherwise pass as a
  // complete two-column row.
  if (!row.empty() && row.back() == '\t') return false;
  if (f.size() != (with_confidence ? 3u : 2u)) return false;
  if (f[0].empty() || f[0].find_first_not_of("0123456789") != std::string::npos) return false;
  if (!ParseTableNumber(f[1], median)) return false;
  *confidence = std::numeric_limits<double>::quiet_NaN();
  return !with_confidence || ParseTableNumber(f[2], confidence);
}

}  // namespace

std::string PitchTable(const VoicedPitch& speaker) {
  return std::string(kPitchHeader) + "\n" + std::to_string(speaker.voiced) + "\t" + TableNumber(speaker.median) +
         "\t" + TableNumber(speaker.confidence) + "\n";
}

bool ReadPitchTable(const std::string& text, double* median) {
  double confidence = 0.0;
  return ReadPitchRow(text, median, &confidence);
}

bool ReadPitchConfidence(const std::string& text, double* confidence) {
  double median = 0.0;
  return ReadPitchRow(text, &median, confidence);
}

double PitchPenalty(const VoicedPitch& utterance, double speaker_median) {
  if (utterance.voiced == 0 || std::isnan(utterance.median) || std::isnan(speaker_median)) return 0.0;
  // Negated so that a NaN spread gives no penalty either.
  if (!(utterance.spread <= kPitchSpreadMax)) return 0.0;
  // Medians of 7.0 and 6.8 lie 0.2 octaves apart and cost 2.0, whichever is higher.
  return kPitchWeight * std::fabs(utterance.median - speaker_median);
}
