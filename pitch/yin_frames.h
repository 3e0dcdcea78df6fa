// The calls into sphinxbase's YIN estimator for one utterance: the library
// path that tests/pitch/yin_pass_test.cpp and bench/yin_bench.cpp compare
// the YIN pass of pitch/yin_pass.h with. They live in a C source because the
// installed yin.h cannot be included from C++ (its extern "C" block lacks
// the opening brace).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
namespace speakerkit {
// Settings of the sphinxbase YIN estimator in redarazeruva.
constexpr float kYinThreshold = 0.1f;
constexpr float kYinSearchRange = 0.2f;
constexpr int kYinSmoothWindow = 2;
}  // namespace speakerkit

extern "C" {
#endif

// Creates an estimator for frames of frame_length samples (threshold 0.1,
// search range 0.2, smoothing window 2 as given), starts it, and feeds the
// frame_count frames starting every frame_shift samples. For frame l,
// delivered[l] is 1 when yin_read gave an estimate (period in samples,
// best normalised difference in Q15 stored in periods[l], bestdiffs[l]),
// else 0 with both left unchanged. The estimator is freed without being
// flushed. The frames must lie inside the samples.
void YinReadFrames(const int16_t* samples, int frame_length, int frame_shift, int frame_count, float threshold,
                   float search_range, int smooth_window, uint16_t* periods, uint16_t* bestdiffs, int* delivered);

#ifdef __cplusplus
}
#endif
