// The pitch term of verification scores: how far an utterance's pitch lies
// from the enrolled speaker's, in octaves, taken off the trial's score.
//
// Cepstral models of two close voices can score each other's speech almost
// as high as their own, while the voices' pitches stay apart. The pitch is
// the track of Pitch_Track.tsv (pitch/pitch_driver.h, default range), one
// utterance at a time: the median of log2 Hz over its voiced frames. The
// speaker's pitch is that median over the voiced frames of all its original
// training utterances, kept beside the background model; an utterance's
// pitch counts only when its voiced frames agree with one talker (the
// spread between their first and third quartiles at most kPitchSpreadMax
// octaves: competing voices, or a track that jumps between octaves, widen
// it). Then
//
//   score = calibrated score - kPitchWeight * |median_utterance - median_speaker|,
//
// and without a pitch on either side the calibrated score stays.
#pragma once

#include <string>
#include <vector>

constexpr double kPitchWeight = 10.0;
constexpr double kPitchSpreadMax = 0.4;

// The voiced frames of one utterance or speaker, in log2 Hz.
struct VoicedPitch {
  long voiced = 0;      // voiced frames
  double median = 0.0;  // NaN without voiced frames
  double spread = 0.0;  // third minus first quartile; NaN without voiced frames
  // Median confidence of the voiced frames (how periodic the track found
  // them, 0..1; clean speech of a steady voice is near 1, noise and
  // reverberation lower it); NaN when not measured.
  double confidence = 0.0;
};

// Appends log2 of the track's pitch of every voiced frame of the mono WAVE
// file at path to *log2_hz, and the frame's confidence to *confidence when
// given; false when it cannot be read as one.
bool AppendVoicedPitch(const std::string& path, std::vector<double>* log2_hz,
                       std::vector<double>* confidence = nullptr);
// Median and quartile spread (pitch/pitch_track.h's Quantile), and the
// median of the frames' confidences when given (NaN without).
VoicedPitch SummarisePitch(std::vector<double> log2_hz, std::vector<double> confidence = {});

// The table of work::PitchPath: header "voiced_frames median_log2_hz
// median_confidence", one row ("nan" without voiced frames).
std::string PitchTable(const VoicedPitch& speaker);
// The speaker's median of such a table (NaN when it has none); false when
// text is not such a table. A table without the confidence column (made by
// an earlier build) reads the same way.
bool ReadPitchTable(const std::string& text, double* median);
// The speaker's median confidence of such a table (NaN when it has none or
// the table has no such column).
bool ReadPitchConfidence(const std::string& text, double* confidence);

// kPitchWeight times the octaves between the utterance's median and the
// speaker's, 0 when either has none or the utterance's spread is above
// kPitchSpreadMax.
double PitchPenalty(const VoicedPitch& utterance, double speaker_median);
