// Synthetic speech-like test signals and their WAVE bytes, for the hostile
// input tests and the long-utterance memory measurement.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/wav_bytes.h"

namespace hostile {

// Samples first..first+count of a steady "voice" (0: low hum, 1: high
// buzz, 2: hiss, 3: mid-range odd harmonics) at the given rate. The variant
// shifts the pitch a little; a slow tremolo keeps frames from being alike.
inline std::vector<int> VoiceSamples(int voice, int variant, int64_t first, int64_t count, int rate) {
  std::vector<int> s(static_cast<size_t>(count));
  uint32_t lcg = 12345u + static_cast<uint32_t>(variant) * 7919u + static_cast<uint32_t>(first);
  double previous = 0.0;
  const double shift = 1.0 + 0.02 * variant;
  for (int64_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(first + i) / rate;
    const double tremolo = 0.75 + 0.25 * std::sin(2 * M_PI * 3.0 * t);
    double x = 0.0;
    switch (voice % 4) {
      case 0:
        for (int h = 1; h <= 8; ++h) x += std::sin(2 * M_PI * 110.0 * shift * h * t) / h;
        x *= 6000.0;
        break;
      case 1:
        for (int h = 3; h <= 10; ++h) x += std::sin(2 * M_PI * 290.0 * shift * h * t + h);
        x *= 2500.0;
        break;
      case 2: {
        lcg = lcg * 1664525u + 1013904223u;
        const double white = static_cast<double>(lcg >> 8) / (1u << 24) - 0.5;
        x = (white - previous) * 12000.0;
        previous = white;
        break;
      }
      default:
        for (int h = 1; h <= 9; h += 2) x += std::sin(2 * M_PI * 180.0 * shift * h * t) / (h * 0.5);
        x *= 4000.0;
        break;
    }
    x *= tremolo;
    if (x > 30000.0) x = 30000.0;
    if (x < -30000.0) x = -30000.0;
    s[static_cast<size_t>(i)] = static_cast<int>(x);
  }
  return s;
}

inline std::string VoiceWav(int voice, int variant, double seconds, int rate) {
  return PcmWav(1, rate, 16, VoiceSamples(voice, variant, 0, static_cast<int64_t>(seconds * rate), rate));
}

}  // namespace hostile
