// Byte-level fixtures for the identification tests: extractor feature files
// and model parameter files, built inline (WAVE files: tests/common/wav_bytes.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

inline void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string* s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Extractor feature file: the count big-endian, then the values as
// little-endian floats. count < 0 means values.size().
inline std::string Features(const std::vector<float>& values, long count = -1) {
  const uint32_t c = static_cast<uint32_t>(count < 0 ? static_cast<long>(values.size()) : count);
  std::string s;
  s.push_back(static_cast<char>(c >> 24));
  s.push_back(static_cast<char>((c >> 16) & 0xFF));
  s.push_back(static_cast<char>((c >> 8) & 0xFF));
  s.push_back(static_cast<char>(c & 0xFF));
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Put32(&s, bits);
  }
  return s;
}

// One-state model parameter file with diagonal covariance: D, K, the prior,
// the mean row, then the covariance columns, "  " after every value.
inline std::string Model(const std::vector<float>& mean, const std::vector<float>& var) {
  auto num = [](float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return std::string(buf);
  };
  const size_t d = mean.size();
  std::string s = std::to_string(d) + "  1\n1  \n";
  for (float m : mean) s += num(m) + "  ";
  s += "\n";
  for (size_t l = 0; l < d; ++l) {
    for (size_t r = 0; r < d; ++r) s += num(r == l ? var[l] : 0.0f) + "  ";
    s += "\n";
  }
  return s;
}

}  // namespace fixtures
