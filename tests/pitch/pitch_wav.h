// Synthetic utterances for the pitch tests: harmonic tones written as PCM
// RIFF/WAVE bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

inline std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}
inline std::string Le16(uint32_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }

// A canonical 44-byte-header file around raw interleaved sample values
// (16 bits: signed; 8 bits: 0..255).
inline std::string WavBytes(const std::vector<int>& values, int rate, int bits, int channels = 1) {
  std::string data;
  for (int v : values) data += bits == 16 ? Le16(static_cast<uint16_t>(v)) : std::string(1, static_cast<char>(v));
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  std::string s = "RIFF" + Le32(static_cast<uint32_t>(36 + data.size())) + "WAVE" + "fmt " + Le32(16) + Le16(1) +
                  Le16(static_cast<uint32_t>(channels)) + Le32(static_cast<uint32_t>(rate)) +
                  Le32(static_cast<uint32_t>(rate) * block) + Le16(block) + Le16(static_cast<uint32_t>(bits));
  return s + "data" + Le32(static_cast<uint32_t>(data.size())) + data;
}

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
