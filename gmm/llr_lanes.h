// Lane types of the verification scores (gmm/llr_scorer.cpp) beyond those of
// gmm/diag_kernel_lanes.h: ScalarLanes, one double per "vector", so that the
// lane loops of gmm/llr_lanes.inc also give the scalar path (the reference
// every other path matches bit for bit); and LlrHalf<L>, the float
// difference x - mean of L::kDoubles models at once in a float vector of half
// the width, widened to one double vector (the difference is rounded to
// single precision as in gmm/diag_density.h, then widened exactly).
// Internal to the model module.
#pragma once

#include <cstdint>
#include <cstring>

#include "gmm/diag_kernel_lanes.h"

namespace speakerkit {

namespace llr_lanes {

struct ScalarLanes {
  using D = double;
  static constexpr int kDoubles = 1;
  static inline D LoadD(const double* p) { return *p; }
  static inline void StoreD(double* p, D a) { *p = a; }
  static inline D SetD(double a) { return a; }
  static inline D ZeroD() { return 0.0; }
  static inline D AddD(D a, D b) { return a + b; }
  static inline D SubD(D a, D b) { return a - b; }
  static inline D MulD(D a, D b) { return a * b; }
  // a where a > b, else b (also where either is NaN), as the vector forms.
  static inline D MaxD(D a, D b) { return a > b ? a : b; }
  static inline D ExponentField(D a, long long offset) {
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    bits = (bits + static_cast<uint64_t>(offset)) << 52;
    double out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }
  static inline unsigned Below(D a, D b) { return a < b ? 1u : 0u; }
};

template <class L>
struct LlrHalf;

template <>
struct LlrHalf<ScalarLanes> {
  using H = float;
  static inline H Set(float a) { return a; }
  static inline double Diff(H x, const float* mean) {
    const float d = x - *mean;
    return d;
  }
};

#ifdef DIAG_KERNEL_X86

template <>
struct LlrHalf<diag_lanes::Sse2> {
  using H = __m128;
  DIAG_SSE2 static inline H Set(float a) { return _mm_set1_ps(a); }
  DIAG_SSE2 static inline __m128d Diff(H x, const float* mean) {
    const __m128 m = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mean)));
    return _mm_cvtps_pd(_mm_sub_ps(x, m));
  }
};

template <>
struct LlrHalf<diag_lanes::Avx> {
  using H = __m128;
  DIAG_AVX static inline H Set(float a) { return _mm_set1_ps(a); }
  DIAG_AVX static inline __m256d Diff(H x, const float* mean) {
    return _mm256_cvtps_pd(_mm_sub_ps(x, _mm_loadu_ps(mean)));
  }
};

template <>
struct LlrHalf<diag_lanes::Avx512> {
  using H = __m256;
  DIAG_AVX512 static inline H Set(float a) { return _mm256_set1_ps(a); }
  DIAG_AVX512 static inline __m512d Diff(H x, const float* mean) {
    return _mm512_maskz_cvtps_pd(0xff, _mm256_sub_ps(x, _mm256_loadu_ps(mean)));
  }
};

#endif  // x86

}  // namespace llr_lanes

}  // namespace speakerkit
