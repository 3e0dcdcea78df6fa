// The measurement files of redarazeruva, written beside the designed files:
// Pitch_Track.tsv per speaker (one row per line of Raw_Pitch.txt, the track
// of pitch/track_estimator.h beside the YIN values) and Pitch_Summary.tsv
// (per speaker, figures over the track's voiced frames).
#pragma once

#include <string>
#include <vector>

#include "pitch/track_estimator.h"

namespace speakerkit {

// One utterance's per-frame values, line for line as in Raw_Pitch.txt.
struct UtterancePitch {
  std::string name;  // entry name in the speaker folder
  double fs = 0.0;   // sample rate in Hz
  std::vector<double> voicing;
  std::vector<double> log_pitch;  // natural log of Hz; 0 where no estimate
  std::vector<TrackFrame> track;  // one per line
};

// exp of a Raw_Pitch.txt log pitch, 0 for the 0 of a line without estimate.
double RawHz(double log_pitch);

// The header line of Pitch_Track.tsv.
extern const char kTrackHeader[];

// The rows of Pitch_Track.tsv for one utterance, one per line.
std::string TrackRows(const UtterancePitch& utterance);

// The whole Pitch_Track.tsv text of a speaker: header line, then the rows of
// every utterance.
std::string FormatTrack(const std::vector<UtterancePitch>& utterances);

// The lines of one utterance in Raw_Pitch.txt: voicing "%f\t", log pitch
// "%f\r\n".
std::string RawPitchLines(const std::vector<double>& voicing, const std::vector<double>& log_pitch);

// A voiced frame of the track that lies more than half an octave from the
// YIN value of its line (or has none): where the track and the raw frames
// disagree by an octave or more.
bool IsOctaveMove(const TrackFrame& frame);

// One row of Pitch_Summary.tsv.
struct PitchSummary {
  std::string speaker;
  int utterances = 0;
  long frames = 0;
  long voiced_frames = 0;
  double design_mean_hz = 0.0;  // the speaker's Pitch_Mean.txt value
  double voiced_mean_hz = 0.0;  // the figures below are NaN without voiced frames
  double voiced_median_hz = 0.0;
  double p5_hz = 0.0;
  double p95_hz = 0.0;
  long octave_moves = 0;  // voiced frames that are IsOctaveMove
};

PitchSummary SummariseSpeaker(const std::string& speaker, const std::vector<UtterancePitch>& utterances,
                              double design_mean_hz);

// The whole Pitch_Summary.tsv text: header line, then one row per speaker.
std::string FormatSummary(const std::vector<PitchSummary>& rows);

// The q-quantile (0..1) of sorted values, linear between order statistics
// (the median is the middle value or the mean of the two middle ones).
double Quantile(const std::vector<double>& sorted, double q);

}  // namespace speakerkit
