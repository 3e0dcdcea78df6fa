// The measurement track of redarazeruva, computed beside the designed files
// from the same per-frame values: a voicing decision per frame, an
// octave-consistent corrected pitch for the voiced frames, the time of the
// analysis frame each estimate describes, and a per-speaker summary over the
// voiced frames only.
#pragma once

#include <string>
#include <vector>

#include "pitch/PitchDriver.h"

// Voicing rule: a frame is voiced when the estimator reported an estimate
// (a line other than the 0 / 0 placeholder), its pitch lies within
// [kVoicedMinHz, kVoicedMaxHz] and its voicing value (1 - best normalised
// difference) is at least kVoicedMinVoicing. The range holds every speaking
// voice and its octave errors (which the correction folds back); pauses and
// noise give periods of a few samples (thousands of Hz) or low voicing.
constexpr double kVoicedMinHz = 60.0;
constexpr double kVoicedMaxHz = 1000.0;
constexpr double kVoicedMinVoicing = 0.75;

// Octave correction, per utterance, in octaves (log2 units). Voiced frames
// at most kStretchMaxGap lines apart form a stretch (a short unvoiced sound
// does not break it). The speaker's reference is the median log pitch of all
// the speaker's voiced frames.
// 1. In every stretch a least-cost path chooses a shift of -1, 0 or +1
//    octave per frame. Costs: kMoveCost per moved frame; a step cost
//    between neighbouring frames of the stretch, kContinuityCost times their
//    octave distance after the shifts, at most kStepCapOctaves (so a frame
//    with an error that no octave mends, such as a third of the pitch, pulls
//    its neighbours no more than an octave error does); and the same step
//    cost from the reference band (kReferenceBandOctaves around the
//    reference) to the stretch's first and to its last frame. A run of n
//    frames one octave off is thus folded back when n * kMoveCost is below
//    kContinuityCost (n < 25, under a quarter second): short octave errors
//    go, an octave jump held for 0.25 s or longer stays.
// 2. The path splits the stretch into segments at its steps of more than
//    half an octave. When no segment's median lies within
//    kReferenceBandOctaves of the reference, the whole stretch lies an octave
//    off: it is moved by the octave (-1 or +1) that brings its median nearest
//    the reference, each frame's total shift kept within -1..+1.
constexpr double kMoveCost = 0.04;
constexpr double kContinuityCost = 1.0;
constexpr double kStepCapOctaves = 0.5;
constexpr double kReferenceBandOctaves = 0.5;
constexpr int kStretchMaxGap = 15;

// The estimator's smoothing window delays its estimates by its length: line
// l of an utterance describes analysis frame l - kEstimateDelayFrames.
constexpr int kEstimateDelayFrames = kYinSmoothWindow;

// One utterance's per-frame values, line for line as in Raw_Pitch.txt.
struct UtterancePitch {
  std::string name;  // entry name in the speaker folder
  double fs = 0.0;   // sample rate in Hz
  std::vector<double> voicing;
  std::vector<double> log_pitch;  // natural log of Hz; 0 where no estimate
};

// The voicing decision for one line of Raw_Pitch.txt.
bool IsVoicedFrame(double voicing, double log_pitch);

// Time in seconds from the utterance start of the centre of the analysis
// frame that line l describes (lines before the delay continue the same grid
// below 0; they carry no estimate).
double FrameTime(int line, double fs);

// Per line of the speaker's Raw_Pitch.txt (all utterances in order).
struct SpeakerTrack {
  std::vector<char> voiced;
  std::vector<int> shift;         // octaves added to the raw pitch; 0 if unvoiced
  std::vector<double> pitch_hz;   // corrected pitch where voiced, else 0
  double reference_log2 = 0.0;    // median log2 pitch of the voiced frames (0: none)
};

// Octave shift per voiced frame of one utterance (steps 1 and 2 above; ties
// go to the smaller move).
// log2_pitch holds the raw log2 pitch of the voiced frames in time order,
// gap the number of lines from the previous voiced frame (ignored for the
// first).
std::vector<int> OctaveShifts(const std::vector<double>& log2_pitch, const std::vector<int>& gap,
                              double reference_log2);

// Voicing, reference and correction for all of a speaker's utterances.
SpeakerTrack CorrectSpeaker(const std::vector<UtterancePitch>& utterances);

// The whole Pitch_Track.tsv text: header line, then one row per line.
std::string FormatTrack(const std::vector<UtterancePitch>& utterances, const SpeakerTrack& track);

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
  long octave_moves = 0;
};

PitchSummary SummariseSpeaker(const std::string& speaker, const std::vector<UtterancePitch>& utterances,
                              const SpeakerTrack& track, double design_mean_hz);

// The whole Pitch_Summary.tsv text: header line, then one row per speaker.
std::string FormatSummary(const std::vector<PitchSummary>& rows);

// The q-quantile (0..1) of sorted values, linear between order statistics
// (the median is the middle value or the mean of the two middle ones).
double Quantile(const std::vector<double>& sorted, double q);
