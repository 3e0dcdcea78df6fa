/*
 * Reduces the voiced frames of speech to a median and quartile spread of log2 pitch, and turns the
 * gap between two medians into a score penalty. Samples go through AppendVoicedPitch, which may be
 * called repeatedly on one vector to pool utterances, and then SummarisePitch. The summaries pass
 * between processes or runs as text: each table writer has a strict reader that must change with
 * it. NaN stands for no pitch all the way through, and PitchPenalty turns it into no penalty.
 */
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
#include "base/decimal_number.h"
#include "base/table_field.h"  // ParseTableNumber

namespace speakerkit {

bool AppendVoicedPitch(const std::string& path, std::vector<double>* log2_hz) {
  UtteranceSamples u;
  if (!ReadUtteranceSamples(path, &u).IsOk()) return false;
  AppendVoicedPitch(u.samples.data(), u.samples.size(), u.fs, log2_hz);
  return true;
}

void AppendVoicedPitch(const int16_t* samples, size_t count, double fs, std::vector<double>* log2_hz) {
  const UtterancePitch pitch = MeasurePitch(samples, count, fs, TrackOptions{});
  for (const TrackFrame& t : pitch.track) {
    // In log2, equal ratios are equal distances: 110 Hz and 220 Hz lie exactly 1.0 apart. The test
    // above zero keeps infinities and NaN out of the sort and quantiles.
    if (t.voiced && t.pitch_hz > 0.0) log2_hz->push_back(std::log2(t.pitch_hz));
  }
}

void AppendVoicedPitchOfRead(const int16_t* samples, int64_t samples_in_file, double fs, std::vector<double>* log2_hz) {
  // The overload called below expects a measurable rate, so this check has to come first.
  if (!MeasurableRate(fs)) return;
  AppendVoicedPitch(samples, MeasuredSampleCount(samples_in_file), fs, log2_hz);
}

VoicedPitch SummarisePitch(std::vector<double> log2_hz) {
  VoicedPitch s;
  s.voiced = static_cast<long>(log2_hz.size());
  if (log2_hz.empty()) {
    // Zero would read as a real median of 1 Hz, so an empty input gives NaN instead.
    s.median = s.spread = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  // Sorting works on the by-value copy, so the caller's vector keeps its order.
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
  // Exactly one row may follow the header. The newline that ends the row starts no further line
  // for getline, but an additional empty line does and is refused.
  if (!std::getline(lines, row) || std::getline(lines, extra)) return false;
  const size_t tab = row.find('\t');
  if (tab == std::string::npos || tab == 0) return false;
  const std::string count = row.substr(0, tab), value = row.substr(tab + 1);
  if (count.find_first_not_of("0123456789") != std::string::npos) return false;
  return ParseTableNumber(value, median);
}

namespace {

constexpr const char* kUtterancePitchHeader = "utterance\tvoiced_frames\tmedian_log2_hz\tspread_log2_hz";

// Takes "nan" before the finite parser sees it, so that an utterance without voiced frames reads
// back as it was written.
bool ParseExact(const std::string& text, double* v) {
  if (text == "nan") {
    *v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return ParseFiniteDouble(text, v);
}

}  // namespace

std::string UtterancePitchTable(const std::vector<std::string>& names, const std::vector<VoicedPitch>& pitch) {
  std::string table = std::string(kUtterancePitchHeader) + "\n";
  for (size_t i = 0; i < names.size(); ++i) {
    table += TableField(names[i]) + "\t" + std::to_string(pitch[i].voiced) + "\t" + RoundTripText(pitch[i].median) +
             "\t" + RoundTripText(pitch[i].spread) + "\n";
  }
  return table;
}

bool ReadUtterancePitchTable(const std::string& text, const std::vector<std::string>& names,
                             std::vector<VoicedPitch>* pitch) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kUtterancePitchHeader) return false;
  // Sized before parsing, so after a false return *pitch can hold a mixture of read rows and
  // defaults.
  pitch->assign(names.size(), VoicedPitch());
  for (size_t i = 0; i < names.size(); ++i) {
    if (!std::getline(lines, line)) return false;
    std::vector<std::string> fields;
    // Splits at every tab and keeps empty fields, so "a\t\tb" gives three fields and a stray tab
    // shows up in the count check.
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // The expected name is escaped and compared with the raw field, so nothing needs unescaping;
    // rows must come in the order of names.
    if (fields.size() != 4 || fields[0] != TableField(names[i])) return false;
    if (fields[1].empty() || fields[1].find_first_not_of("0123456789") != std::string::npos) return false;
    VoicedPitch& p = (*pitch)[i];
    p.voiced = std::strtol(fields[1].c_str(), nullptr, 10);
    if (!ParseExact(fields[2], &p.median) || !ParseExact(fields[3], &p.spread)) return false;
  }
  // A line left over after the last name means the table belongs to another list.
  return !std::getline(lines, line);
}

double PitchPenalty(const VoicedPitch& utterance, double speaker_median) {
  if (utterance.voiced == 0 || std::isnan(utterance.median) || std::isnan(speaker_median)) return 0.0;
  // Written as a negation so that a NaN spread also gives no penalty; a spread of exactly 0.4
  // still counts.
  if (!(utterance.spread <= kPitchSpreadMax)) return 0.0;
  // Medians of 7.0 and 6.75 are a quarter octave apart and cost 10 * 0.25 = 2.5, whichever is
  // higher.
  return kPitchWeight * std::fabs(utterance.median - speaker_median);
}

}  // namespace speakerkit
