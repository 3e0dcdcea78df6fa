// Frame geometry of the toolkit, one home for every program that frames an
// utterance.
//
// Identification frames (RERIvoz's marks, RERIvoz-train, wave2feat): a
// window of trunc(windowSec * R) samples, windowSec held in single
// precision and widened, every trunc(R / kFrameRate + 0.5) samples from the
// first sample.
// Pitch frames (redarazeruva): 25 ms every 10 ms, trunc(R * ms / 1000).
// Both count whole windows only: no frame reaches past the samples.
#pragma once

#include <cstdint>

namespace speakerkit {

// Analysis frames per second of the identification frames.
constexpr int kFrameRate = 100;

// Pitch frame length and shift in milliseconds.
constexpr double kFrameMs = 25.0;
constexpr double kFrameShiftMs = 10.0;

// Window length in samples: the seconds held in single precision, widened,
// times the rate, truncated toward zero. 0 when the result is not a
// positive int (or the seconds do not fit a float).
int WindowSamples(double wlen_sec, double rate);
// Hop in samples: R / frame_rate + 0.5 truncated toward zero; 0 when it is
// not a positive int or frame_rate is not positive.
int HopSamples(double rate, int frame_rate = kFrameRate);

// Pitch frame length and shift in samples for a sample rate: fs * 25 / 1000
// and fs * 10 / 1000 in double, truncated toward zero.
int FrameLength(double fs);
int FrameShift(double fs);

// Number of whole windows: (n - L) / H + 1, or 0 when n < L (or L, H < 1).
int64_t FrameCount(int64_t n, int window_len, int hop);

}  // namespace speakerkit
