// Synthetic utterances for the pitch tests: harmonic tones as raw PCM sample
// values (see tests/common/wav_bytes.h for the file bytes).
#pragma once

#include <cmath>
#include <vector>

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
