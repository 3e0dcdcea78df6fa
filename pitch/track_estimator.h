// The pitch track of Pitch_Track.tsv: an estimator over the samples of one
// utterance, independent of the files and of the YIN estimator whose values
// it only passes through. Per frame it gathers several period candidates
// with a strength each (normalised cross-correlation computed through an
// FFT, refined between samples), then chooses one path through them over
// time, with "unvoiced" as one more state, by dynamic programming with costs
// for octave moves and for voicing changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// The pitch range the track searches. Defaults: 50 Hz (creaky low voices
// reach 60 Hz) to 600 Hz (high voices reach 500 Hz).
constexpr double kDefaultFloorHz = 50.0;
constexpr double kDefaultCeilingHz = 600.0;

struct TrackOptions {
  double floor_hz = kDefaultFloorHz;
  double ceiling_hz = kDefaultCeilingHz;
};

// The range options accept.
constexpr double kMinFloorHz = 20.0;
constexpr double kMaxCeilingHz = 4000.0;

// Ok when the options can be used, else kBadValue with the reason as a
// phrase: floor and ceiling from kMinFloorHz to kMaxCeilingHz, the ceiling
// above the floor. An utterance whose rate is below four times the ceiling is tracked
// up to a quarter of its rate.
Status CheckTrackOptions(const TrackOptions& options);

// Time in seconds from the utterance start of the centre of the analysis
// frame that line l of Raw_Pitch.txt describes: the YIN estimator's
// smoothing window delays its estimates by its length, so line l describes
// frame l - kYinSmoothWindow (lines before the delay continue the same grid
// below 0; they carry no YIN estimate).
double FrameTime(int line, double fs);

// One frame of the track.
struct TrackFrame {
  double time_s = 0.0;      // centre of the analysis frame, from the utterance start
  double raw_hz = 0.0;      // the YIN value of the same line, passed through (0: none)
  bool voiced = false;      // the track's voicing decision
  double pitch_hz = 0.0;    // the track's pitch where voiced, else 0
  double confidence = 0.0;  // 0..1: how periodic the chosen candidate is; where
                            // unvoiced, the frame's best candidate, fading to 0
                            // as the frame nears silence
};

// The track of count samples at rate fs, one frame per entry of raw_hz (the
// lines of the utterance in Raw_Pitch.txt, exp of the log pitch, 0 where the
// YIN estimator gave none). Frame l describes the time FrameTime(l, fs).
// The options must pass CheckTrackOptions. Every voiced pitch lies within
// the range searched: floor to ceiling (the ceiling at most a quarter of fs,
// the floor at most half the ceiling).
std::vector<TrackFrame> EstimateTrack(const int16_t* samples, size_t count, double fs, const TrackOptions& options,
                                      const std::vector<double>& raw_hz);

// Frames per piece of the frame analysis when threads share an utterance
// (1.28 s of frames; an even number, as frames are analysed in pairs).
constexpr size_t kTrackPieceFrames = 128;

// The same track with its frame analysis cut into pieces of piece_frames
// frames (rounded up to an even number) that up to threads threads share
// (base/parallel.h); the path through the frames and the smoothing are one
// step after them. The track does not depend on threads or piece_frames.
std::vector<TrackFrame> EstimateTrack(const int16_t* samples, size_t count, double fs, const TrackOptions& options,
                                      const std::vector<double>& raw_hz, int threads,
                                      size_t piece_frames = kTrackPieceFrames);

}  // namespace speakerkit
