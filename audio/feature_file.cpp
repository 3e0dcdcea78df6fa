/*
 * Converts between float arrays and the bytes of a feature file. Writing joins a big-endian count
 * to little-endian values and hands both to WriteFileAtomically; reading works on bytes the caller
 * already holds.
 */
#include "audio/feature_file.h"

#include <cstring>

#include "base/atomic_file.h"

namespace speakerkit {

std::string FeatureHeader(uint32_t count) {
  // A count of 1000 (0x3E8) becomes the bytes 00 00 03 E8.
  const char header[4] = {static_cast<char>(count >> 24), static_cast<char>((count >> 16) & 0xff),
                          static_cast<char>((count >> 8) & 0xff), static_cast<char>(count & 0xff)};
  return std::string(header, 4);
}

std::string_view FeatureBytes(const float* values, size_t count, std::string* scratch) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The floats in memory already are the little-endian file bytes.
  (void)scratch;
  // The view borrows the caller's array, so values must outlive it; on other machines it borrows
  // scratch instead.
  return std::string_view(reinterpret_cast<const char*>(values), 4 * count);
#else
  scratch->assign(4 * count, '\0');
  for (size_t i = 0; i < count; ++i) {
    uint32_t u;
    std::memcpy(&u, &values[i], 4);
    for (int b = 0; b < 4; ++b) (*scratch)[4 * i + static_cast<size_t>(b)] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  return *scratch;
#endif
}

Status WriteFeatureFile(const std::string& path, const std::vector<float>& values) {
  const std::string head = FeatureHeader(static_cast<uint32_t>(values.size()));
  std::string scratch;
  return WriteFileAtomically(path, {head, FeatureBytes(values.data(), values.size(), &scratch)});
}

bool ReadFeatureHeader(const unsigned char* bytes, size_t size, uint64_t* promised, uint64_t* present) {
  // Trailing bytes short of a whole value are ignored: 14 bytes give (14 - 4) / 4 = 2 present.
  if (bytes == nullptr || size < 4) return false;
  *promised = (uint64_t{bytes[0]} << 24) | (uint64_t{bytes[1]} << 16) | (uint64_t{bytes[2]} << 8) | uint64_t{bytes[3]};
  *present = (size - 4) / 4;
  return true;
}

float FeatureValue(const unsigned char* values, uint64_t i) {
  // There is no range check here; i must stay below the present count from ReadFeatureHeader.
  const unsigned char* p = values + 4 * i;
  const uint32_t bits = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace speakerkit
