// Vector lane types of the diagonal kernel and the EM sums, one struct per
// instruction set: a float vector F of kFloats lanes, and a double vector D
// of kDoubles = kFloats / 2 lanes (the low and high halves of an F widened).
// Every operation is the IEEE operation in each lane, so a loop written once
// over these structs gives in every lane exactly the scalar sequence of
// operations, whatever the width. Each function carries its instruction set
// as a target attribute; the loops that use them are compiled with the same
// attribute (diag_kernel.cpp, em_sums.cpp). Internal to the model module.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define DIAG_KERNEL_X86 1
#include <immintrin.h>

// The instruction sets of the paths, as target attribute strings.
#define DIAG_TARGET_SSE2 "sse2"
#define DIAG_TARGET_AVX "avx"
#define DIAG_TARGET_FMA "avx2,fma"
#define DIAG_TARGET_AVX512 "avx512f,avx512dq,avx512bw,avx512vl,avx2,fma"

#define DIAG_SSE2 __attribute__((target(DIAG_TARGET_SSE2), always_inline))
#define DIAG_AVX __attribute__((target(DIAG_TARGET_AVX), always_inline))
#define DIAG_FMA __attribute__((target(DIAG_TARGET_FMA), always_inline))
#define DIAG_AVX512 __attribute__((target(DIAG_TARGET_AVX512), always_inline))

namespace speakerkit {

namespace diag_lanes {

// SSE2 (every x86-64): 4 floats, 2 doubles. No fused multiply-add.
struct Sse2 {
  using F = __m128;
  using D = __m128d;
  static constexpr int kFloats = 4;
  static constexpr int kDoubles = 2;
  DIAG_SSE2 static inline F LoadF(const float* p) { return _mm_loadu_ps(p); }
  DIAG_SSE2 static inline void StoreF(float* p, F a) { _mm_storeu_ps(p, a); }
  DIAG_SSE2 static inline F SetF(float a) { return _mm_set1_ps(a); }
  DIAG_SSE2 static inline F AddF(F a, F b) { return _mm_add_ps(a, b); }
  DIAG_SSE2 static inline F SubF(F a, F b) { return _mm_sub_ps(a, b); }
  DIAG_SSE2 static inline F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  DIAG_SSE2 static inline F DivF(F a, F b) { return _mm_div_ps(a, b); }
  // True when every lane's magnitude is at most bound (a NaN is not).
  DIAG_SSE2 static inline bool AllWithin(F a, float bound) {
    const F magnitude = _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(bound))) == 0xf;
  }
  DIAG_SSE2 static inline D Low(F a) { return _mm_cvtps_pd(a); }
  DIAG_SSE2 static inline void WideDifferences(const float* p, float m, D* lo, D* hi) {
    const F diff = SubF(LoadF(p), SetF(m));
    *lo = Low(diff);
    *hi = _mm_cvtps_pd(_mm_movehl_ps(diff, diff));
  }
  template <bool kHigh>
  DIAG_SSE2 static inline D WideDifference(const float* p, float m) {
    const F diff = SubF(LoadF(p), SetF(m));
    return kHigh ? _mm_cvtps_pd(_mm_movehl_ps(diff, diff)) : Low(diff);
  }
  DIAG_SSE2 static inline D High(F a) { return _mm_cvtps_pd(_mm_movehl_ps(a, a)); }
  DIAG_SSE2 static inline D LoadD(const double* p) { return _mm_loadu_pd(p); }
  DIAG_SSE2 static inline void StoreD(double* p, D a) { _mm_storeu_pd(p, a); }
  DIAG_SSE2 static inline D SetD(double a) { return _mm_set1_pd(a); }
  DIAG_SSE2 static inline D ZeroD() { return _mm_setzero_pd(); }
  DIAG_SSE2 static inline D AddD(D a, D b) { return _mm_add_pd(a, b); }
  DIAG_SSE2 static inline D MulD(D a, D b) { return _mm_mul_pd(a, b); }
  DIAG_SSE2 static inline D DivD(D a, D b) { return _mm_div_pd(a, b); }
  DIAG_SSE2 static inline D SubD(D a, D b) { return _mm_sub_pd(a, b); }
  // a where a > b, else b (also where either is NaN).
  DIAG_SSE2 static inline D MaxD(D a, D b) { return _mm_max_pd(a, b); }
  // The double whose bits are (the bits of a + offset) << 52 in each lane.
  DIAG_SSE2 static inline D ExponentField(D a, long long offset) {
    return _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(a), _mm_set1_epi64x(offset)), 52));
  }
  // Bit l set where lane l of a is below b (ordered).
  DIAG_SSE2 static inline unsigned Below(D a, D b) {
    return static_cast<unsigned>(_mm_movemask_pd(_mm_cmplt_pd(a, b)));
  }
};

// AVX: 8 floats, 4 doubles; the fused multiply-adds need AVX2 + FMA.
struct Avx {
  using F = __m256;
  using D = __m256d;
  static constexpr int kFloats = 8;
  static constexpr int kDoubles = 4;
  DIAG_AVX static inline F LoadF(const float* p) { return _mm256_loadu_ps(p); }
  DIAG_AVX static inline void StoreF(float* p, F a) { _mm256_storeu_ps(p, a); }
  DIAG_AVX static inline F SetF(float a) { return _mm256_set1_ps(a); }
  DIAG_AVX static inline F AddF(F a, F b) { return _mm256_add_ps(a, b); }
  DIAG_AVX static inline F SubF(F a, F b) { return _mm256_sub_ps(a, b); }
  DIAG_AVX static inline F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  DIAG_AVX static inline F DivF(F a, F b) { return _mm256_div_ps(a, b); }
  DIAG_AVX static inline bool AllWithin(F a, float bound) {
    const F magnitude = _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(bound), _CMP_LE_OQ)) == 0xff;
  }
  DIAG_AVX static inline D Low(F a) { return _mm256_cvtps_pd(_mm256_castps256_ps128(a)); }
  // The float differences p[l] - m of the kFloats values at p, widened: the
  // low half into *lo, the high half into *hi.
  DIAG_AVX static inline void WideDifferences(const float* p, float m, D* lo, D* hi) {
    const F diff = SubF(LoadF(p), SetF(m));
    *lo = Low(diff);
    *hi = High(diff);
  }
  // One of them (kHigh: the high half).
  template <bool kHigh>
  DIAG_AVX static inline D WideDifference(const float* p, float m) {
    const F diff = SubF(LoadF(p), SetF(m));
    return kHigh ? High(diff) : Low(diff);
  }
  DIAG_AVX static inline D High(F a) { return _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)); }
  DIAG_AVX static inline D LoadD(const double* p) { return _mm256_loadu_pd(p); }
  DIAG_AVX static inline void StoreD(double* p, D a) { _mm256_storeu_pd(p, a); }
  DIAG_AVX static inline D SetD(double a) { return _mm256_set1_pd(a); }
  DIAG_AVX static inline D ZeroD() { return _mm256_setzero_pd(); }
  DIAG_AVX static inline D AddD(D a, D b) { return _mm256_add_pd(a, b); }
  DIAG_AVX static inline D MulD(D a, D b) { return _mm256_mul_pd(a, b); }
  DIAG_AVX static inline D DivD(D a, D b) { return _mm256_div_pd(a, b); }
  DIAG_AVX static inline D SubD(D a, D b) { return _mm256_sub_pd(a, b); }
  DIAG_AVX static inline D MaxD(D a, D b) { return _mm256_max_pd(a, b); }
  // (Two halves: 256-bit integer operations need AVX2.)
  DIAG_AVX static inline D ExponentField(D a, long long offset) {
    const __m128i add = _mm_set1_epi64x(offset);
    const __m128i lo = _mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(_mm256_castpd256_pd128(a)), add), 52);
    const __m128i hi = _mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(_mm256_extractf128_pd(a, 1)), add), 52);
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_castsi128_pd(lo)), _mm_castsi128_pd(hi), 1);
  }
  DIAG_AVX static inline unsigned Below(D a, D b) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)));
  }
  // fma(a, b, c) and fma(-a, b, c), one rounding each.
  DIAG_FMA static inline D FmaddD(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
  DIAG_FMA static inline D FnmaddD(D a, D b, D c) { return _mm256_fnmadd_pd(a, b, c); }
};

// AVX-512 (F, DQ, BW, VL): 16 floats, 8 doubles.
struct Avx512 {
  using F = __m512;
  using D = __m512d;
  static constexpr int kFloats = 16;
  static constexpr int kDoubles = 8;
  DIAG_AVX512 static inline F LoadF(const float* p) { return _mm512_loadu_ps(p); }
  DIAG_AVX512 static inline void StoreF(float* p, F a) { _mm512_storeu_ps(p, a); }
  DIAG_AVX512 static inline F SetF(float a) { return _mm512_set1_ps(a); }
  DIAG_AVX512 static inline F AddF(F a, F b) { return _mm512_add_ps(a, b); }
  DIAG_AVX512 static inline F SubF(F a, F b) { return _mm512_sub_ps(a, b); }
  DIAG_AVX512 static inline F MulF(F a, F b) { return _mm512_mul_ps(a, b); }
  DIAG_AVX512 static inline F DivF(F a, F b) { return _mm512_div_ps(a, b); }
  DIAG_AVX512 static inline bool AllWithin(F a, float bound) {
    return _mm512_cmp_ps_mask(_mm512_abs_ps(a), _mm512_set1_ps(bound), _CMP_LE_OQ) == 0xffff;
  }
  // (The zero-masked forms with every lane selected: the unmasked ones trip
  // GCC 12's maybe-uninitialized warning inside its headers.)
  DIAG_AVX512 static inline D Low(F a) { return _mm512_maskz_cvtps_pd(0xff, _mm512_maskz_extractf32x8_ps(0xff, a, 0)); }
  DIAG_AVX512 static inline D High(F a) {
    return _mm512_maskz_cvtps_pd(0xff, _mm512_maskz_extractf32x8_ps(0xff, a, 1));
  }
  // Each half subtracted in a 256-bit vector of its own: no extraction of
  // the high half.
  DIAG_AVX512 static inline void WideDifferences(const float* p, float m, D* lo, D* hi) {
    const __m256 mv = _mm256_set1_ps(m);
    *lo = _mm512_maskz_cvtps_pd(0xff, _mm256_sub_ps(_mm256_loadu_ps(p), mv));
    *hi = _mm512_maskz_cvtps_pd(0xff, _mm256_sub_ps(_mm256_loadu_ps(p + 8), mv));
  }
  template <bool kHigh>
  DIAG_AVX512 static inline D WideDifference(const float* p, float m) {
    return _mm512_maskz_cvtps_pd(0xff, _mm256_sub_ps(_mm256_loadu_ps(p + (kHigh ? 8 : 0)), _mm256_set1_ps(m)));
  }
  DIAG_AVX512 static inline D LoadD(const double* p) { return _mm512_loadu_pd(p); }
  DIAG_AVX512 static inline void StoreD(double* p, D a) { _mm512_storeu_pd(p, a); }
  DIAG_AVX512 static inline D SetD(double a) { return _mm512_set1_pd(a); }
  DIAG_AVX512 static inline D ZeroD() { return _mm512_setzero_pd(); }
  DIAG_AVX512 static inline D AddD(D a, D b) { return _mm512_add_pd(a, b); }
  DIAG_AVX512 static inline D MulD(D a, D b) { return _mm512_mul_pd(a, b); }
  DIAG_AVX512 static inline D DivD(D a, D b) { return _mm512_div_pd(a, b); }
  DIAG_AVX512 static inline D SubD(D a, D b) { return _mm512_sub_pd(a, b); }
  DIAG_AVX512 static inline D MaxD(D a, D b) { return _mm512_maskz_max_pd(0xff, a, b); }
  DIAG_AVX512 static inline D ExponentField(D a, long long offset) {
    return _mm512_castsi512_pd(
        _mm512_maskz_slli_epi64(0xff, _mm512_add_epi64(_mm512_castpd_si512(a), _mm512_set1_epi64(offset)), 52));
  }
  DIAG_AVX512 static inline unsigned Below(D a, D b) {
    return static_cast<unsigned>(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ));
  }
  DIAG_AVX512 static inline D FmaddD(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
  DIAG_AVX512 static inline D FnmaddD(D a, D b, D c) { return _mm512_fnmadd_pd(a, b, c); }
};

}  // namespace diag_lanes

#endif  // x86

}  // namespace speakerkit
