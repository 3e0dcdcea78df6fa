// The pitch term of verification scores: how far an utterance's pitch lies
// from the enrolled speaker's, in octaves, taken off the trial's score:
//
//   score = calibrated score - kPitchWeight * |median_utterance - median_speaker|,
//
// the medians of log2 Hz over the voiced frames of the track of
// Pitch_Track.tsv (pitch/utterance_pitch.h, default range): the speaker's
// over all its original training utterances, the utterance's only when its
// voiced frames' quartile spread is at most kPitchSpreadMax octaves.
// Without a pitch on either side the calibrated score stays. Why:
// verify/pitch_term.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace speakerkit {

constexpr double kPitchWeight = 10.0;
constexpr double kPitchSpreadMax = 0.4;

// The voiced frames of one utterance or speaker, in log2 Hz.
struct VoicedPitch {
  long voiced = 0;      // voiced frames
  double median = 0.0;  // NaN without voiced frames
  double spread = 0.0;  // third minus first quartile; NaN without voiced frames
};

// Appends log2 of the track's pitch of every voiced frame of the mono WAVE
// file at path to *log2_hz; false when it cannot be read as one.
bool AppendVoicedPitch(const std::string& path, std::vector<double>* log2_hz);
// The same for count samples at rate fs (at least 100 Hz) as the file's
// reader gives them (8-bit values 0..255 unchanged).
void AppendVoicedPitch(const int16_t* samples, size_t count, double fs, std::vector<double>* log2_hz);
// The same for an utterance already read whole: samples_in_file samples
// (the whole data chunk, as the file's reader gives them) at rate fs. What
// the file would give: nothing appended at a rate below 100 Hz.
void AppendVoicedPitchOfRead(const int16_t* samples, int64_t samples_in_file, double fs, std::vector<double>* log2_hz);
// Median and quartile spread (pitch/pitch_track.h's Quantile).
VoicedPitch SummarisePitch(std::vector<double> log2_hz);

// The table of work::PitchPath: header "voiced_frames median_log2_hz", one
// row ("nan" without voiced frames).
std::string PitchTable(const VoicedPitch& speaker);
// The speaker's median of such a table (NaN when it has none); false when
// text is not such a table.
bool ReadPitchTable(const std::string& text, double* median);

// The pitch of each of a speaker's utterances (names[i] has pitch[i]):
// header "utterance voiced_frames median_log2_hz spread_log2_hz", one row per
// utterance in order, the numbers as the shortest text that reads back
// exactly ("nan" without voiced frames).
std::string UtterancePitchTable(const std::vector<std::string>& names, const std::vector<VoicedPitch>& pitch);
// The pitch of each utterance of names from such a table into *pitch; false
// when text is not the table of those names.
bool ReadUtterancePitchTable(const std::string& text, const std::vector<std::string>& names,
                             std::vector<VoicedPitch>* pitch);

// kPitchWeight times the octaves between the utterance's median and the
// speaker's, 0 when either has none or the utterance's spread is above
// kPitchSpreadMax.
double PitchPenalty(const VoicedPitch& utterance, double speaker_median);

}  // namespace speakerkit
