/*
 * Turns durations and sample rates into whole-sample frame sizes, then counts the frames that fit.
 */
#include "audio/frames.h"

#include <cfloat>
#include <climits>

namespace speakerkit {

int WindowSamples(double wlen_sec, double rate) {
  if (!(wlen_sec > 0) || !(rate > 0) || !(wlen_sec <= FLT_MAX)) return 0;
  // Single precision can lose a sample: 0.01 s at 16000 Hz gives 159.
  const double x = static_cast<double>(static_cast<float>(wlen_sec)) * rate;
  if (!(x >= 1) || x >= static_cast<double>(INT_MAX)) return 0;
  return static_cast<int>(x);
}

int HopSamples(double rate, int frame_rate) {
  if (frame_rate <= 0) return 0;
  const double h = rate / frame_rate + 0.5;
  if (!(h >= 1) || h >= static_cast<double>(INT_MAX)) return 0;
  return static_cast<int>(h);
}

int FrameLength(double fs) { return static_cast<int>(fs * kFrameMs / 1000.0); }
int FrameShift(double fs) { return static_cast<int>(fs * kFrameShiftMs / 1000.0); }

int64_t FrameCount(int64_t n, int window_len, int hop) {
  if (window_len < 1 || hop < 1 || n < window_len) return 0;
  // With n = 1000, window 400 and hop 160: 600 / 160 + 1 = 4 frames.
  return (n - window_len) / hop + 1;
}

}  // namespace speakerkit
