// The synthetic test signals of every test folder, as raw PCM sample values
// (tests/common/wav_bytes.h makes the file bytes): speech-like voices, a
// harmonic tone with a moving fundamental, a tone with its octave, and two
// tones over noise. Each is deterministic (seeded).
#pragma once

#include <cmath>
#include <cstddef>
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

// n samples of a tone with four harmonics (amplitudes 1, 1/2, 1/3, 1/4) whose
// fundamental is f0(i) Hz at sample i, phase kept continuous across changes.
// 16 bits: peak near 0.3 of full scale; 8 bits: around the midpoint 128.
template <typename F0>
std::vector<int> HarmonicTone(int n, int rate, int bits, F0 f0) {
  std::vector<int> v(static_cast<size_t>(n));
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int k = 1; k <= 4; ++k) s += std::sin(k * phase) / k;
    v[i] = bits == 16 ? static_cast<int>(std::lround(6000.0 * s)) : static_cast<int>(std::lround(128.0 + 40.0 * s));
    phase += 2.0 * 3.14159265358979323846 * f0(i) / rate;
  }
  return v;
}

inline std::vector<int> HarmonicTone(int n, int rate, int bits, double f0) {
  return HarmonicTone(n, rate, bits, [f0](int) { return f0; });
}

// One second of a tone with its octave plus seeded noise, 16 kHz.
inline std::vector<int> ToneWithOctave(double hz, uint32_t seed) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<int> s(16000);
  for (size_t i = 0; i < s.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 16000.0;
    const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 600.0;
    s[i] = static_cast<int>(
        std::lround(6000.0 * std::sin(2 * kPi * hz * t) + 3000.0 * std::sin(4 * kPi * hz * t) + noise));
  }
  return s;
}

// n samples of two tones (440 and 1230 Hz) plus seeded noise at the rate.
inline std::vector<int> TwoTonesAndNoise(int n, double rate, uint32_t seed = 1) {
  std::vector<int> v(static_cast<size_t>(n));
  uint32_t s = seed;
  for (int i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(s >> 16) - 32768.0) / 32768.0;
    const double x =
        9000 * std::sin(2 * M_PI * 440 * i / rate) + 4000 * std::sin(2 * M_PI * 1230 * i / rate) + 2000 * noise;
    v[static_cast<size_t>(i)] = static_cast<int>(x);
  }
  return v;
}
