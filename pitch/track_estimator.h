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

// The pitch range the track searches. Defaults: 50 Hz (creaky low voices
// reach 60 Hz) to 600 Hz (high voices reach 500 Hz).
constexpr double kDefaultFloorHz = 50.0;
constexpr double kDefaultCeilingHz = 600.0;

struct TrackOptions {
  double floor_hz = kDefaultFloorHz;
  double ceiling_hz = kDefaultCeilingHz;
};

// Empty when the options can be used at sample rate fs, else the reason as
// one line (floor below 20 Hz, ceiling not above the floor, ceiling beyond
// a third of the rate...). fs <= 0 checks the range alone.
std::string CheckTrackOptions(const TrackOptions& options, double fs);

// One frame of the track.
struct TrackFrame {
  double time_s = 0.0;      // centre of the analysis frame, from the utterance start
  double raw_hz = 0.0;      // the YIN value of the same line, passed through (0: none)
  bool voiced = false;      // the track's voicing decision
  double pitch_hz = 0.0;    // the track's pitch where voiced, else 0
  double confidence = 0.0;  // 0..1: how periodic the chosen candidate is (0 where unvoiced)
};

// The track of count samples at rate fs, one frame per entry of raw_hz (the
// lines of the utterance in Raw_Pitch.txt, exp of the log pitch, 0 where the
// YIN estimator gave none). Frame l describes the time FrameTime(l, fs) of
// pitch/pitch_track.h. The options must pass CheckTrackOptions.
std::vector<TrackFrame> EstimateTrack(const int16_t* samples, size_t count, double fs,
                                      const TrackOptions& options, const std::vector<double>& raw_hz);
