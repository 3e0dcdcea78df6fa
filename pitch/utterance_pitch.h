// The pitch of one utterance as redarazeruva measures it: its samples read
// from a WAVE file, the YIN frames of Raw_Pitch.txt and the track of
// Pitch_Track.tsv beside them. The verification's pitch term and the Python
// module measure utterances with the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/frames.h"  // FrameLength, FrameShift, FrameCount of the pitch frames
#include "pitch/pitch_track.h"
#include "pitch/track_estimator.h"
#include "base/status.h"

namespace speakerkit {

// Per-frame values of one utterance. Frames for which the estimator has no
// estimate yet (the first ones, while its smoothing window fills) stay 0.
struct FramePitch {
  std::vector<double> voicing;    // 1 - best difference, in [0, 1]
  std::vector<double> log_pitch;  // ln(fs / period); ln(fs) for a period of 0
};

// Runs the YIN pass (pitch/yin_pass.h: the numbers of sphinxbase's
// estimator) over the frames of n samples at rate fs. The frame length must
// be at least 2 samples and the shift at least 1.
FramePitch EstimateFramePitch(const int16_t* samples, int n, double fs);

// An utterance as the pitch run reads it: its samples as 16-bit values
// (8-bit values 0..255 unchanged), its rate, the sample count of its header
// and whether the file holds samples beyond that count.
struct UtteranceSamples {
  std::vector<int16_t> samples;
  double fs = 0.0;
  int header_count = 0;
  bool more = false;
};

// Whether samples at rate fs can be measured: at least 100 Hz, a frame
// shift of at least one sample.
bool MeasurableRate(double fs);
// The samples measured of a file whose data chunk holds n: the header's
// count taken as a 32-bit number, none when that is negative.
size_t MeasuredSampleCount(int64_t n);

// Reads the mono WAVE file at path whole (rate at least 100 Hz): ok, or the
// failure whose line names why it cannot be measured.
Status ReadUtteranceSamples(const std::string& path, UtteranceSamples* out);

// The per-frame values of one utterance of count samples (at most INT_MAX)
// at rate fs (at least 100 Hz): the YIN frames of Raw_Pitch.txt and the track
// of Pitch_Track.tsv beside them, line for line; the name is left empty. The
// options must pass CheckTrackOptions. The YIN pass and the track's frame
// analysis run in pieces on DefaultThreadCount() threads (base/parallel.h);
// the values do not depend on them.
UtterancePitch MeasurePitch(const int16_t* samples, size_t count, double fs, const TrackOptions& options);

}  // namespace speakerkit
