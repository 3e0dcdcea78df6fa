#include "base/finite_values.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace speakerkit {

namespace {

// Values per chunk: a fixed trip count lets the optimiser replace the whole
// loop by vector code, and 4 KiB keeps the branch per chunk rare.
constexpr size_t kChunk = 1024;

// All ones when one of the kChunk values is infinite or not a number (its
// exponent bits all ones), else 0. Inlined into each processor's variant
// below, where the optimiser vectorises it for that processor.
__attribute__((always_inline)) inline uint32_t ChunkBadMask(const float* values) {
  uint32_t bad = 0;
  for (size_t i = 0; i < kChunk; ++i) {
    uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    bad |= 0u - static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  return bad;
}

// Index of the first full chunk of values[0, n) that holds a bad value, or
// of the first value after the last full chunk when none does.
size_t SkipFiniteChunks(const float* values, size_t n) {
  size_t i = 0;
  while (i + kChunk <= n && ChunkBadMask(values + i) == 0) i += kChunk;
  return i;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same on 256-bit (AVX2) and 512-bit (AVX-512) vectors, three to five
// times as fast as on the 128-bit vectors every x86-64 processor has.
__attribute__((target("avx2"))) size_t SkipFiniteChunksAvx2(const float* values, size_t n) {
  size_t i = 0;
  while (i + kChunk <= n && ChunkBadMask(values + i) == 0) i += kChunk;
  return i;
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx2"))) size_t SkipFiniteChunksAvx512(const float* values, size_t n) {
  size_t i = 0;
  while (i + kChunk <= n && ChunkBadMask(values + i) == 0) i += kChunk;
  return i;
}

// The widest variant this processor runs, chosen once.
size_t SkipFiniteChunksHere(const float* values, size_t n) {
  using Skip = size_t (*)(const float*, size_t);
  static const Skip kSkip =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
          ? SkipFiniteChunksAvx512
      : __builtin_cpu_supports("avx2") ? SkipFiniteChunksAvx2
                                       : SkipFiniteChunks;
  return kSkip(values, n);
}
#else
size_t SkipFiniteChunksHere(const float* values, size_t n) { return SkipFiniteChunks(values, n); }
#endif

}  // namespace

size_t FirstNonFinite(const float* values, size_t n) {
  for (size_t i = SkipFiniteChunksHere(values, n); i < n; ++i)
    if (!std::isfinite(values[i])) return i;
  return n;
}

}  // namespace speakerkit
