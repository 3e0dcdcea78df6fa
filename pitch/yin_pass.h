// The YIN pass of redarazeruva: per frame the cumulative-mean normalised
// difference function in Q15 fixed point, its first dip under the
// threshold, and the smoothing over neighbouring frames with a narrowed
// search, giving for every frame the same period and best difference as
// sphinxbase's estimator fed the same frames one after another
// (YinReadFrames of pitch/yin_frames.h, which tests/pitch/yin_pass_test.cpp
// compares it with). The arithmetic: pitch/yin_pass.cpp.
#pragma once

#include <cstdint>

#include "pitch/yin_frames.h"  // kYinThreshold, kYinSearchRange, kYinSmoothWindow

namespace speakerkit {

// Which code computes the difference sums (all give the same numbers).
enum class YinPath {
  kBest,    // the widest the processor runs
  kScalar,  // one lag at a time
  kAvx2,    // 8 lags side by side
  kAvx512,  // 16 lags side by side
};

// Whether this processor runs the path (kBest and kScalar always).
bool YinPathSupported(YinPath path);

// The estimator's settings as its fixed-point arithmetic holds them.
struct YinSettings {
  float threshold = kYinThreshold;
  float search_range = kYinSearchRange;
  int smooth_window = kYinSmoothWindow;  // frames on each side, at least 0
};

// For lines [first_line, end_line) of an utterance framed as
// YinReadFrames frames it (frame l starts at sample l * frame_shift,
// frame_length at least 2 samples, every frame inside the samples): what
// YinReadFrames gives for line l, stored at index l - first_line of
// periods, bestdiffs and delivered (the first two left unchanged where
// nothing is delivered). Lines depend only on their own frames and the
// 2 * smooth_window frames before them, so ranges can be computed apart and
// in any order.
void YinPassLines(const int16_t* samples, int frame_length, int frame_shift, int first_line, int end_line,
                  const YinSettings& settings, uint16_t* periods, uint16_t* bestdiffs, int* delivered,
                  YinPath path = YinPath::kBest);

}  // namespace speakerkit
