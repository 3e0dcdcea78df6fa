// Diagonal mixture scoring, several frames side by side. See diag_kernel.h
// for the arithmetic every path keeps.
//
// Layout: a block of frames is transposed into xt[i * lanes + lane], so that
// dimension i of all frames of the block is one vector load; each state's
// mean and variance entries are broadcast. Every lane does exactly the
// scalar sequence of operations of its own frame, so the lanes' results
// equal the scalar ones bit for bit (IEEE add, multiply, divide and the
// float-to-double conversion are correctly rounded in every lane width).
//
// The AVX2 + FMA path replaces the division by the reciprocal route of
// QuotientByReciprocal, which gives the same bits (proof below), for the
// states and blocks of frames inside its range, and divides elsewhere.
#include "gmm/diag_kernel.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gmm/diag_density.h"
#include "gmm/diag_kernel_lanes.h"
#include "gmm/exp_reduction.h"

namespace speakerkit {

namespace {

using diag_density::kExponentFactor;
using diag_density::kFloorThreshold;
using diag_density::kFloorValue;
// Transposed blocks of up to this many dimensions live on the stack.
const int kStackDim = 64;

// Density of one state from its exponent x = -0.5 * sum (gmm/diag_density.h),
// floored at once where the exponent is below the state's skip bound.
inline float Density(double x, double norm, double skip) {
  if (x < skip) return kFloorValue;
  return diag_density::FromExponent(x, norm);
}

// Exponent -0.5 * sum of one frame in one state, in the reference order.
inline double Exponent(const DiagStateTables& t, int k, const float* x) {
  const size_t d = static_cast<size_t>(t.dim);
  return diag_density::Exponent(x, t.mean.data() + static_cast<size_t>(k) * d,
                                t.var.data() + static_cast<size_t>(k) * d, t.dim);
}

// One frame, plain loop: the reference order.
double ScalarFrame(const DiagStateTables& t, const float* x) {
  double acc = 0.0;
  for (int k = 0; k < t.states; k++) {
    const float p = Density(Exponent(t, k, x), t.norm[k], t.skip[k]);
    const float prod = t.prior[k] * p;
    acc = acc + static_cast<double>(prod);
  }
  return acc;
}

void ScalarRows(const DiagStateTables& t, const float* frames, size_t rows, double* out) {
  const size_t d = static_cast<size_t>(t.dim);
  for (size_t r = 0; r < rows; r++) out[r] = ScalarFrame(t, frames + r * d);
}

// Per-state densities of frames from..rows, plain loop.
void ScalarDensities(const DiagStateTables& t, const float* frames, size_t from, size_t rows, float* out) {
  const size_t d = static_cast<size_t>(t.dim);
  const size_t states = static_cast<size_t>(t.states);
  for (size_t r = from; r < rows; r++) {
    for (int k = 0; k < t.states; k++) {
      out[r * states + static_cast<size_t>(k)] = Density(Exponent(t, k, frames + r * d), t.norm[k], t.skip[k]);
    }
  }
}

// Copies lanes frames starting at frames into xt[i * lanes + lane].
inline void Transpose(const float* frames, int dim, int lanes, float* xt) {
  const size_t d = static_cast<size_t>(dim);
  for (int lane = 0; lane < lanes; lane++) {
    const float* x = frames + static_cast<size_t>(lane) * d;
    for (int i = 0; i < dim; i++) xt[static_cast<size_t>(i) * lanes + lane] = x[i];
  }
}

// The transposed block of lanes frames starting at row r: from blocks (the
// layout of DiagTransposeBlocks, r a multiple of lanes) when given, else
// transposed into scratch.
inline const float* BlockAt(const float* frames, const float* blocks, size_t r, int dim, int lanes, float* scratch) {
  const size_t d = static_cast<size_t>(dim);
  if (blocks != nullptr) return blocks + r * d;
  Transpose(frames + r * d, dim, lanes, scratch);
  return scratch;
}

#ifdef DIAG_KERNEL_X86

// r[i] element j becomes r[j] element i (eight vectors of eight floats),
// by interleaving shuffles.
__attribute__((target("avx2,fma"), always_inline)) inline void Transpose8x8(__m256 (&r)[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
  r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The densities of eight states (p[s]: state s, lane j the frame j) as
// eight rows of eight floats, row j at out + j * stride.
__attribute__((target("avx2,fma"), always_inline)) inline void StoreRows8(__m256 (&p)[8], float* out, size_t stride) {
  Transpose8x8(p);
  for (size_t j = 0; j < 8; j++) _mm256_storeu_ps(out + j * stride, p[j]);
}

// Transpose() of 8 frames (AVX2) and of 16 (AVX-512) in registers: the
// frames' values in tiles of 8 or 16 dimensions, each tile transposed by
// interleaving shuffles (the rows past dim neither read nor written).
// Returns whether every value lies within +-kQuotientInputBound (as
// InRange; a NaN does not).
__attribute__((target("avx2,fma"))) inline bool Transpose8(const float* frames, int dim, float* xt) {
  const size_t d = static_cast<size_t>(dim);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 bound = _mm256_set1_ps(kQuotientInputBound);
  __m256 outside = _mm256_setzero_ps();
  for (int i0 = 0; i0 < dim; i0 += 8) {
    const int n = dim - i0 < 8 ? dim - i0 : 8;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256 r[8];
    for (int lane = 0; lane < 8; lane++) {
      r[lane] = _mm256_maskload_ps(frames + lane * d + i0, mask);
      outside = _mm256_or_ps(outside, _mm256_cmp_ps(_mm256_and_ps(r[lane], magnitude), bound, _CMP_NLE_UQ));
    }
    Transpose8x8(r);
    for (int j = 0; j < n; j++) _mm256_storeu_ps(xt + static_cast<size_t>(i0 + j) * 8, r[j]);
  }
  return _mm256_movemask_ps(outside) == 0;
}

__attribute__((target(DIAG_TARGET_AVX512))) inline bool Transpose16(const float* frames, int dim, float* xt) {
  const size_t d = static_cast<size_t>(dim);
  const __m512 bound = _mm512_set1_ps(kQuotientInputBound);
  __mmask16 outside = 0;
  for (int i0 = 0; i0 < dim; i0 += 16) {
    const int n = dim - i0 < 16 ? dim - i0 : 16;
    const __mmask16 mask = static_cast<__mmask16>((1u << n) - 1);
    __m512 r[16], t[16];
    for (int lane = 0; lane < 16; lane++) {
      r[lane] = _mm512_maskz_loadu_ps(mask, frames + lane * d + i0);
      outside = static_cast<__mmask16>(outside | _mm512_cmp_ps_mask(_mm512_abs_ps(r[lane]), bound, _CMP_NLE_UQ));
    }
    for (int i = 0; i < 16; i += 2) {
      t[i] = _mm512_maskz_unpacklo_ps(0xffff, r[i], r[i + 1]);
      t[i + 1] = _mm512_maskz_unpackhi_ps(0xffff, r[i], r[i + 1]);
    }
    for (int i = 0; i < 16; i += 4) {
      r[i] = _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(0xff, _mm512_castps_pd(t[i]), _mm512_castps_pd(t[i + 2])));
      r[i + 1] = _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(0xff, _mm512_castps_pd(t[i]), _mm512_castps_pd(t[i + 2])));
      r[i + 2] =
          _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(0xff, _mm512_castps_pd(t[i + 1]), _mm512_castps_pd(t[i + 3])));
      r[i + 3] =
          _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(0xff, _mm512_castps_pd(t[i + 1]), _mm512_castps_pd(t[i + 3])));
    }
    // (The zero-masked forms with every lane selected, as in
    // gmm/diag_kernel_lanes.h.) r[4 q + j] holds dimensions j, j + 4, j + 8, j + 12 of frames 4 q to
    // 4 q + 3, one 128-bit quarter each; two shuffles of quarters follow.
    for (int h = 0; h < 16; h += 8) {
      for (int j = 0; j < 4; j++) {
        t[h + j] = _mm512_maskz_shuffle_f32x4(0xffff, r[h + j], r[h + 4 + j], 0x88);
        t[h + 4 + j] = _mm512_maskz_shuffle_f32x4(0xffff, r[h + j], r[h + 4 + j], 0xdd);
      }
    }
    for (int j = 0; j < 8; j++) {
      r[j] = _mm512_maskz_shuffle_f32x4(0xffff, t[j], t[8 + j], 0x88);
      r[8 + j] = _mm512_maskz_shuffle_f32x4(0xffff, t[j], t[8 + j], 0xdd);
    }
    for (int j = 0; j < n; j++) _mm512_storeu_ps(xt + static_cast<size_t>(i0 + j) * 16, r[j]);
  }
  return outside == 0;
}

// Densities from exponents in vector lanes, with the exponential formed in
// the lanes where that provably gives Density()'s float; the other lanes
// take Density() (the C library's exp).
//
// For -700 <= x <= 0: x = k ln2 + r with k = round(x / ln2), |r| <= 0.35
// (k ln2_hi is exact: ln2_hi has 32 significant bits and |k| < 1024; the
// subtraction from x is exact by Sterbenz), e^r by the Taylor polynomial of
// degree 13 (truncation below 5e-18) in Horner form with fused
// multiply-adds (rounding below 26 * 2^-53 * e^0.35 / e^-0.35 < 6e-15
// relative), times 2^k (exact: the result is a normal double). So e' lies
// within 1e-14 of e^x relatively, the C library's exp within one unit in
// the last place (2.3e-16), and r' = e' / norm within 1.1e-14 < 2^-46 of
// r = RN(exp(x) / norm). Where every value within 2^-40 of r' (64 times that
// distance) rounds to the same float f, r rounds to f; rounding is
// monotonic, so that holds where the two ends r' (1 -+ 2^-40), rounded to
// double, round to the same float. Where all of them lie below 1e-40, or
// all at or above it, the floor decision is r's too. Lanes failing either
// test (about one in 2^16), outside [-700, 0] or NaN take Density().
//
// SettledDensities4: the densities of four lanes from their exponents x and
// norms, where the steps above settle them; settled gets a bit per settled
// lane (the others' densities are not valid).
__attribute__((target("avx2,fma"))) inline __m128 SettledDensities4(__m256d x, __m256d norm, int* settled) {
  const __m256d log2e = _mm256_set1_pd(exp_reduction::kLog2e);
  const __m256d ln2_hi = _mm256_set1_pd(exp_reduction::kLn2Hi);
  const __m256d ln2_lo = _mm256_set1_pd(exp_reduction::kLn2Lo);
  const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, log2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_fnmadd_pd(k, ln2_hi, x);
  r = _mm256_fnmadd_pd(k, ln2_lo, r);
  __m256d poly = _mm256_set1_pd(exp_reduction::kInverseFactorial[0]);
#pragma GCC unroll 13
  for (int i = 1; i < 14; i++) poly = _mm256_fmadd_pd(poly, r, _mm256_set1_pd(exp_reduction::kInverseFactorial[i]));
  const __m128i ki = _mm256_cvtpd_epi32(k);
  const __m256i bits = _mm256_slli_epi64(_mm256_add_epi64(_mm256_cvtepi32_epi64(ki), _mm256_set1_epi64x(1023)), 52);
  const __m256d e = _mm256_mul_pd(poly, _mm256_castsi256_pd(bits));
  const __m256d q = _mm256_div_pd(e, norm);
  const __m256d lo = _mm256_mul_pd(q, _mm256_set1_pd(1.0 - 0x1p-40));
  const __m256d hi = _mm256_mul_pd(q, _mm256_set1_pd(1.0 + 0x1p-40));
  // Rounding is monotonic: where both ends round to one float, so does
  // everything between them.
  const __m128 f_lo = _mm256_cvtpd_ps(lo);
  const __m128 f_hi = _mm256_cvtpd_ps(hi);
  const __m128 same = _mm_cmpeq_ps(f_lo, f_hi);
  const __m256d threshold = _mm256_set1_pd(kFloorThreshold);
  const __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-700.0), _CMP_GE_OQ),
                                         _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LE_OQ));
  const __m256d floor_sure = _mm256_and_pd(in_range, _mm256_cmp_pd(hi, threshold, _CMP_LT_OQ));
  const __m256d value_sure = _mm256_and_pd(_mm256_and_pd(in_range, _mm256_cmp_pd(lo, threshold, _CMP_GE_OQ)),
                                           _mm256_cmp_pd(hi, _mm256_set1_pd(3.0e38), _CMP_LT_OQ));
  *settled = _mm256_movemask_pd(floor_sure) | (_mm256_movemask_pd(value_sure) & _mm_movemask_ps(same));
  const __m128 floor_mask = _mm256_cvtpd_ps(floor_sure);  // all-ones bits survive as NaN, zero as zero
  return _mm_blendv_ps(f_lo, _mm_set1_ps(kFloorValue), floor_mask);
}

// SettledDensities4 on eight lanes at once (AVX-512): the same operations
// lane by lane, so every settled lane is the same float as there.
__attribute__((target(DIAG_TARGET_AVX512))) inline __m256 SettledDensities8(__m512d x, __m512d norm,
                                                                            unsigned* settled) {
  const __m512d log2e = _mm512_set1_pd(exp_reduction::kLog2e);
  const __m512d ln2_hi = _mm512_set1_pd(exp_reduction::kLn2Hi);
  const __m512d ln2_lo = _mm512_set1_pd(exp_reduction::kLn2Lo);
  const __m512d k =
      _mm512_maskz_roundscale_pd(0xff, _mm512_mul_pd(x, log2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m512d r = _mm512_fnmadd_pd(k, ln2_hi, x);
  r = _mm512_fnmadd_pd(k, ln2_lo, r);
  __m512d poly = _mm512_set1_pd(exp_reduction::kInverseFactorial[0]);
#pragma GCC unroll 13
  for (int i = 1; i < 14; i++) poly = _mm512_fmadd_pd(poly, r, _mm512_set1_pd(exp_reduction::kInverseFactorial[i]));
  const __m256i ki = _mm512_maskz_cvtpd_epi32(0xff, k);
  const __m512i bits = _mm512_maskz_slli_epi64(
      0xff, _mm512_add_epi64(_mm512_maskz_cvtepi32_epi64(0xff, ki), _mm512_set1_epi64(1023)), 52);
  const __m512d e = _mm512_mul_pd(poly, _mm512_castsi512_pd(bits));
  const __m512d q = _mm512_div_pd(e, norm);
  const __m512d lo = _mm512_mul_pd(q, _mm512_set1_pd(1.0 - 0x1p-40));
  const __m512d hi = _mm512_mul_pd(q, _mm512_set1_pd(1.0 + 0x1p-40));
  const __m256 f_lo = _mm512_maskz_cvtpd_ps(0xff, lo);
  const __m256 f_hi = _mm512_maskz_cvtpd_ps(0xff, hi);
  const __m512d threshold = _mm512_set1_pd(kFloorThreshold);
  const __mmask8 in_range = _mm512_cmp_pd_mask(x, _mm512_set1_pd(-700.0), _CMP_GE_OQ) &
                            _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LE_OQ);
  const __mmask8 floor_sure = in_range & _mm512_cmp_pd_mask(hi, threshold, _CMP_LT_OQ);
  const __mmask8 value_sure = in_range & _mm512_cmp_pd_mask(lo, threshold, _CMP_GE_OQ) &
                              _mm256_cmp_ps_mask(f_lo, f_hi, _CMP_EQ_OQ) &
                              _mm512_cmp_pd_mask(hi, _mm512_set1_pd(3.0e38), _CMP_LT_OQ);
  *settled = static_cast<unsigned>(floor_sure | value_sure);
  return _mm256_mask_blend_ps(floor_sure, f_lo, _mm256_set1_ps(kFloorValue));
}

#endif  // DIAG_KERNEL_X86

#ifdef DIAG_KERNEL_X86

// The packed route of the fused multiply-add paths' blocks of 8 frames. As
// the block's states are scored (FmaRows in gmm/diag_kernel_rows.inc), the
// exponents of the lanes that are not floored (the live ones: not below the
// state's skip bound) are packed into a stream per 8 frames, in state and
// lane order, each beside its state's norm (PackLanes), and floored[k]
// keeps the floored lanes of state k (all eight when the state's loop
// stopped early). The sinks then turn each stream into densities in full
// vectors whatever the states (Values4, Values8; the lanes the vector steps
// do not settle by Density()) and take, state by state in order, each
// lane's packed density or the floor. A stream of states * 8 doubles has 8
// doubles of room after it.

// The number of set bits of each byte value.
struct BitCounts {
  unsigned char of[256];
  constexpr BitCounts() : of() {
    for (int m = 0; m < 256; m++) of[m] = static_cast<unsigned char>((m & 1) + of[m >> 1]);
  }
};
constexpr BitCounts kBitCounts;

// Lane moves of four doubles for the AVX2 path, which has no compress or
// expand instruction: for each mask of lanes, the 32-bit element indices
// (for vpermps) that gather the masked lanes to the front in lane order
// (compress) and that put the front elements back to the masked lanes
// (expand), and the mask as a blend mask.
struct LaneMoves4 {
  alignas(32) int compress[16][8];
  alignas(32) int expand[16][8];
  alignas(32) long long lanes[16][4];
  constexpr LaneMoves4() : compress(), expand(), lanes() {
    for (int m = 0; m < 16; m++) {
      int j = 0;
      for (int i = 0; i < 4; i++) {
        if (((m >> i) & 1) == 0) continue;
        compress[m][2 * j] = 2 * i;
        compress[m][2 * j + 1] = 2 * i + 1;
        expand[m][2 * i] = 2 * j;
        expand[m][2 * i + 1] = 2 * j + 1;
        lanes[m][i] = -1;
        j++;
      }
    }
  }
};
constexpr LaneMoves4 kLaneMoves4;

__attribute__((target("avx2,fma"))) inline __m256d Compress4(__m256d x, unsigned mask) {
  const __m256i moves = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneMoves4.compress[mask]));
  return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x), moves));
}

// The front elements of packed moved to the lanes of mask, fill elsewhere.
__attribute__((target("avx2,fma"))) inline __m256d Expand4(__m256d fill, unsigned mask, __m256d packed) {
  const __m256i moves = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneMoves4.expand[mask]));
  const __m256d moved = _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(packed), moves));
  return _mm256_blendv_pd(fill, moved, _mm256_load_pd(reinterpret_cast<const double*>(kLaneMoves4.lanes[mask])));
}

// Packs the live lanes of x (four frames of one state) at stream + *n, with
// the state's norm beside each in norms; returns the live lanes.
__attribute__((target("avx2,fma"))) inline unsigned PackLanes(__m256d x, double skip, double norm, double* stream,
                                                              double* norms, size_t* n) {
  const unsigned live =
      ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(x, _mm256_set1_pd(skip), _CMP_LT_OQ))) & 0xfu;
  _mm256_storeu_pd(stream + *n, Compress4(x, live));
  _mm256_storeu_pd(norms + *n, _mm256_set1_pd(norm));
  *n += kBitCounts.of[live];
  return live;
}

__attribute__((target("avx2,fma"))) inline void Values4(double* e, size_t n, const double* norms) {
  for (size_t j = 0; j < n; j += 4) {
    const __m256d x = _mm256_loadu_pd(e + j);
    int settled;
    const __m128 p = SettledDensities4(x, _mm256_loadu_pd(norms + j), &settled);
    const __m256d value = _mm256_cvtps_pd(p);
    const int valid = n - j >= 4 ? 0xf : (1 << (n - j)) - 1;
    if ((settled & valid) == valid) {
      _mm256_storeu_pd(e + j, value);
      continue;
    }
    alignas(32) double xs[4];
    _mm256_store_pd(xs, x);
    _mm256_storeu_pd(e + j, value);
    for (int lane = 0; lane < 4; lane++) {
      const size_t at = j + static_cast<size_t>(lane);
      if (((valid & ~settled) >> lane) & 1)
        e[at] = static_cast<double>(diag_density::FromExponent(xs[lane], norms[at]));
    }
  }
}

// PackLanes of eight frames (AVX-512).
__attribute__((target(DIAG_TARGET_AVX512))) inline unsigned PackLanes(__m512d x, double skip, double norm,
                                                                      double* stream, double* norms, size_t* n) {
  const __mmask8 live = static_cast<__mmask8>(~_mm512_cmp_pd_mask(x, _mm512_set1_pd(skip), _CMP_LT_OQ));
  _mm512_storeu_pd(stream + *n, _mm512_maskz_compress_pd(live, x));
  _mm512_storeu_pd(norms + *n, _mm512_set1_pd(norm));
  *n += kBitCounts.of[live];
  return live;
}

__attribute__((target(DIAG_TARGET_AVX512))) inline void Values8(double* e, size_t n, const double* norms) {
  for (size_t j = 0; j < n; j += 8) {
    const __m512d x = _mm512_loadu_pd(e + j);
    unsigned settled;
    const __m256 p = SettledDensities8(x, _mm512_loadu_pd(norms + j), &settled);
    const __m512d value = _mm512_maskz_cvtps_pd(0xff, p);
    const unsigned valid = n - j >= 8 ? 0xffu : (1u << (n - j)) - 1;
    if ((settled & valid) == valid) {
      _mm512_storeu_pd(e + j, value);
      continue;
    }
    alignas(64) double xs[8];
    _mm512_store_pd(xs, x);
    _mm512_storeu_pd(e + j, value);
    for (int lane = 0; lane < 8; lane++) {
      const size_t at = j + static_cast<size_t>(lane);
      if (((valid & ~settled) >> lane) & 1)
        e[at] = static_cast<double>(diag_density::FromExponent(xs[lane], norms[at]));
    }
  }
}

#endif  // DIAG_KERNEL_X86

// Turns one state's lane exponents into densities and adds prior * density
// to each lane's accumulator; the finished block goes to out[r..r+lanes).
// On the fused multiply-add paths a block of 8 frames takes the packed route
// (above): the densities of the live lanes, then every lane adds, state by
// state in order, the term prior * p of its packed density or of the floor
// (the float product, formed exactly in double and rounded once). Each
// lane's sum runs in state order over the reference's terms, so the bits
// are the reference's; the exponentials are spent on the live lanes only,
// in full vectors.
struct MixtureSink {
  static constexpr bool kFlooredOnly = true;
  static constexpr bool kPacked = true;
  double* out;
  alignas(64) double acc[16];

  void Begin(size_t) {
    for (double& a : acc) a = 0.0;
  }
  void State(const DiagStateTables& t, int k, const double* x, int lanes) {
    const double norm = t.norm[k];
    const double skip = t.skip[k];
    const float prior = t.prior[k];
    for (int lane = 0; lane < lanes; lane++) {
      const float p = Density(x[lane], norm, skip);
      const float prod = prior * p;
      acc[lane] = acc[lane] + static_cast<double>(prod);
    }
  }
#ifdef DIAG_KERNEL_X86
  // A whole 8-frame block from its packed stream of n exponents (turned
  // into densities in place), norms and floored lanes.
  __attribute__((target("avx2,fma"))) void Block(const DiagStateTables& t, size_t r, double* stream, size_t n,
                                                 const double* norms, const unsigned char* floored) {
    const size_t states = static_cast<size_t>(t.states);
    Values4(stream, n, norms);
    const __m256d floor = _mm256_set1_pd(static_cast<double>(kFloorValue));
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    size_t m = 0;
    for (size_t k = 0; k < states; k++) {
      const unsigned live = ~floored[k] & 0xffu;
      const unsigned m0 = live & 0xfu;
      const unsigned m1 = live >> 4;
      const __m256d prior = _mm256_set1_pd(static_cast<double>(t.prior[k]));
      const __m256d d0 = Expand4(floor, m0, _mm256_loadu_pd(stream + m));
      m += kBitCounts.of[m0];
      const __m256d d1 = Expand4(floor, m1, _mm256_loadu_pd(stream + m));
      m += kBitCounts.of[m1];
      s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(prior, d0))));
      s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(prior, d1))));
    }
    _mm256_storeu_pd(out + r, s0);
    _mm256_storeu_pd(out + r + 4, s1);
  }
  // Block on the AVX-512 path (eight lanes at a time).
  __attribute__((target(DIAG_TARGET_AVX512))) void WideBlock(const DiagStateTables& t, size_t r, double* stream,
                                                             size_t n, const double* norms,
                                                             const unsigned char* floored) {
    const size_t states = static_cast<size_t>(t.states);
    Values8(stream, n, norms);
    const __m512d floor = _mm512_set1_pd(static_cast<double>(kFloorValue));
    __m512d s = _mm512_setzero_pd();
    size_t m = 0;
    for (size_t k = 0; k < states; k++) {
      const __mmask8 live = static_cast<__mmask8>(~floored[k]);
      const __m512d d = _mm512_mask_expand_pd(floor, live, _mm512_loadu_pd(stream + m));
      m += kBitCounts.of[live];
      const __m512d product = _mm512_mul_pd(_mm512_set1_pd(static_cast<double>(t.prior[k])), d);
      s = _mm512_add_pd(s, _mm512_maskz_cvtps_pd(0xff, _mm512_maskz_cvtpd_ps(0xff, product)));
    }
    _mm512_storeu_pd(out + r, s);
  }
#endif
  void End(size_t r, int lanes) { std::memcpy(out + r, acc, sizeof(double) * lanes); }
  void Tail(const DiagStateTables& t, const float* frames, size_t r, size_t rows) {
    ScalarRows(t, frames + r * static_cast<size_t>(t.dim), rows - r, out + r);
  }
};

// Per-state densities of each lane into out[(r + lane) * states + k]. With
// kLikelihood also each lane's likelihood in single precision,
// l = prior * p + l over the states in order from 0, into likelihood[r +
// lane], and whether any density came out as zero; the densities of a block
// are still in registers there, so the sum costs no second pass over them.
template <bool kLikelihood>
struct DensitySink {
  static constexpr bool kFlooredOnly = true;
  static constexpr bool kPacked = true;
  float* out;
  float* likelihood = nullptr;
  bool zero = false;
  size_t r = 0;
  float l[16];  // the block's likelihoods on the dividing paths

  void Begin(size_t row) {
    r = row;
    if (kLikelihood) {
      for (float& v : l) v = 0.0f;
    }
  }
  void State(const DiagStateTables& t, int k, const double* x, int lanes) {
    const double norm = t.norm[k];
    const double skip = t.skip[k];
    const size_t states = static_cast<size_t>(t.states);
    float* o = out + r * states + static_cast<size_t>(k);
    for (int lane = 0; lane < lanes; lane++) {
      const float p = Density(x[lane], norm, skip);
      o[static_cast<size_t>(lane) * states] = p;
      if (kLikelihood) {
        zero = zero || p == 0.0f;
        l[lane] = t.prior[k] * p + l[lane];
      }
    }
  }
#ifdef DIAG_KERNEL_X86
  // A whole 8-frame block on the packed route, as MixtureSink::Block: state
  // by state each lane's packed density or the floor. The densities of
  // eight states at a time are transposed in registers and stored as eight
  // rows of eight floats (StoreRows8), the rest of the states lane by lane.
  __attribute__((target("avx2,fma"), always_inline)) inline __m256 Step(const DiagStateTables& t, size_t k,
                                                                        const double* e, const unsigned char* floored,
                                                                        size_t* m, __m128* l0, __m128* l1,
                                                                        __m128* zeros) {
    const __m256d floor = _mm256_set1_pd(static_cast<double>(kFloorValue));
    const unsigned live = ~floored[k] & 0xffu;
    const unsigned m0 = live & 0xfu;
    const unsigned m1 = live >> 4;
    const __m256d d0 = Expand4(floor, m0, _mm256_loadu_pd(e + *m));
    *m += kBitCounts.of[m0];
    const __m256d d1 = Expand4(floor, m1, _mm256_loadu_pd(e + *m));
    *m += kBitCounts.of[m1];
    const __m128 p0 = _mm256_cvtpd_ps(d0);
    const __m128 p1 = _mm256_cvtpd_ps(d1);
    if (kLikelihood) {
      // prior * p exact in double, rounded once: the float product,
      // without the slow subnormal results a float multiply has on some
      // processors (a density near the floor times a small prior).
      const __m256d prior = _mm256_set1_pd(t.prior[k]);
      *l0 = _mm_add_ps(_mm256_cvtpd_ps(_mm256_mul_pd(prior, d0)), *l0);
      *l1 = _mm_add_ps(_mm256_cvtpd_ps(_mm256_mul_pd(prior, d1)), *l1);
      *zeros = _mm_or_ps(*zeros, _mm_or_ps(_mm_cmpeq_ps(p0, _mm_setzero_ps()), _mm_cmpeq_ps(p1, _mm_setzero_ps())));
    }
    return _mm256_insertf128_ps(_mm256_castps128_ps256(p0), p1, 1);
  }
  __attribute__((target("avx2,fma"))) void Block(const DiagStateTables& t, size_t row, double* e, size_t n,
                                                 const double* norms, const unsigned char* floored) {
    const size_t states = static_cast<size_t>(t.states);
    Values4(e, n, norms);
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps();
    __m128 zeros = _mm_setzero_ps();
    float* const o = out + row * states;
    size_t m = 0;
    size_t k = 0;
    for (; k + 8 <= states; k += 8) {
      __m256 p[8];
#pragma GCC unroll 8
      for (size_t s = 0; s < 8; s++) p[s] = Step(t, k + s, e, floored, &m, &l0, &l1, &zeros);
      StoreRows8(p, o + k, states);
    }
    for (; k < states; k++) {
      alignas(32) float p[8];
      _mm256_store_ps(p, Step(t, k, e, floored, &m, &l0, &l1, &zeros));
      for (size_t lane = 0; lane < 8; lane++) o[lane * states + k] = p[lane];
    }
    if (kLikelihood) {
      _mm_storeu_ps(likelihood + row, l0);
      _mm_storeu_ps(likelihood + row + 4, l1);
      zero = zero || _mm_movemask_ps(zeros) != 0;
    }
  }
  // Block on the AVX-512 path (eight lanes at a time).
  __attribute__((target(DIAG_TARGET_AVX512), always_inline)) inline __m256 WideStep(const DiagStateTables& t, size_t k,
                                                                                    const double* e,
                                                                                    const unsigned char* floored,
                                                                                    size_t* m, __m256* l,
                                                                                    __mmask8* zeros) {
    const __m512d floor = _mm512_set1_pd(static_cast<double>(kFloorValue));
    const __mmask8 live = static_cast<__mmask8>(~floored[k]);
    const __m512d d = _mm512_mask_expand_pd(floor, live, _mm512_loadu_pd(e + *m));
    *m += kBitCounts.of[live];
    const __m256 pk = _mm512_maskz_cvtpd_ps(0xff, d);
    if (kLikelihood) {
      const __m512d product = _mm512_mul_pd(_mm512_set1_pd(t.prior[k]), d);
      *l = _mm256_add_ps(_mm512_maskz_cvtpd_ps(0xff, product), *l);
      *zeros = static_cast<__mmask8>(*zeros | _mm256_cmp_ps_mask(pk, _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
    return pk;
  }
  __attribute__((target(DIAG_TARGET_AVX512))) void WideBlock(const DiagStateTables& t, size_t row, double* e, size_t n,
                                                             const double* norms, const unsigned char* floored) {
    const size_t states = static_cast<size_t>(t.states);
    Values8(e, n, norms);
    __m256 l = _mm256_setzero_ps();
    __mmask8 zeros = 0;
    float* const o = out + row * states;
    size_t m = 0;
    size_t k = 0;
    for (; k + 8 <= states; k += 8) {
      __m256 p[8];
#pragma GCC unroll 8
      for (size_t s = 0; s < 8; s++) p[s] = WideStep(t, k + s, e, floored, &m, &l, &zeros);
      StoreRows8(p, o + k, states);
    }
    for (; k < states; k++) {
      alignas(32) float p[8];
      _mm256_store_ps(p, WideStep(t, k, e, floored, &m, &l, &zeros));
      for (size_t lane = 0; lane < 8; lane++) o[lane * states + k] = p[lane];
    }
    if (kLikelihood) {
      _mm256_storeu_ps(likelihood + row, l);
      zero = zero || zeros != 0;
    }
  }
#endif
  void End(size_t row, int lanes) {
    if (kLikelihood) std::memcpy(likelihood + row, l, sizeof(float) * static_cast<size_t>(lanes));
  }
  void Tail(const DiagStateTables& t, const float* frames, size_t from, size_t rows) {
    ScalarDensities(t, frames, from, rows, out);
    if (kLikelihood) {
      const size_t states = static_cast<size_t>(t.states);
      for (size_t row = from; row < rows; row++) {
        float sum = 0.0f;
        for (size_t k = 0; k < states; k++) {
          const float p = out[row * states + k];
          zero = zero || p == 0.0f;
          sum = t.prior[k] * p + sum;
        }
        likelihood[row] = sum;
      }
    }
  }
};

// The exponents themselves, out[(r + lane) * states + k] (for tests).
struct ExponentSink {
  static constexpr bool kFlooredOnly = false;
  static constexpr bool kPacked = false;
  double* out;
  size_t r = 0;

  void Begin(size_t row) { r = row; }
  void State(const DiagStateTables& t, int k, const double* x, int lanes) {
    const size_t states = static_cast<size_t>(t.states);
    double* o = out + r * states + static_cast<size_t>(k);
    for (int lane = 0; lane < lanes; lane++) o[static_cast<size_t>(lane) * states] = x[lane];
  }
  void Block(const DiagStateTables& t, size_t row, const double* e, const unsigned char*) {
    const size_t states = static_cast<size_t>(t.states);
    for (size_t k = 0; k < states; k++)
      for (size_t lane = 0; lane < 8; lane++) out[(row + lane) * states + k] = e[8 * k + lane];
  }
  void WideBlock(const DiagStateTables& t, size_t row, const double* e, const unsigned char* floored) {
    Block(t, row, e, floored);
  }
  void End(size_t, int) {}
  void Tail(const DiagStateTables& t, const float* frames, size_t from, size_t rows) {
    const size_t d = static_cast<size_t>(t.dim);
    const size_t states = static_cast<size_t>(t.states);
    for (size_t row = from; row < rows; row++)
      for (int k = 0; k < t.states; k++) out[row * states + static_cast<size_t>(k)] = Exponent(t, k, frames + row * d);
  }
};

#ifdef DIAG_KERNEL_X86

// The lane loops, one copy per instruction set (gmm/diag_kernel_rows.inc).
#define DIAG_EACH_FILE "gmm/diag_kernel_rows.inc"
#include "gmm/diag_kernel_each.inc"
#undef DIAG_EACH_FILE

#endif  // DIAG_KERNEL_X86

}  // namespace

void BuildDiagTables(const float* mean, const float* var, const float* prior, int states, int dim,
                     DiagStateTables* out) {
  if (states < 0) states = 0;
  if (dim < 0) dim = 0;
  const size_t d = static_cast<size_t>(dim);
  const size_t k_count = static_cast<size_t>(states);
  out->states = states;
  out->dim = dim;
  out->mean.assign(mean, mean + k_count * d);
  out->var.resize(k_count * d);
  out->prior.assign(prior, prior + k_count);
  out->norm.resize(k_count);
  out->skip.resize(k_count);
  out->floor_term.resize(k_count);
  out->recip.assign(k_count * d, 0.0);
  out->reciprocal_ok.assign(k_count, 0);
  for (size_t k = 0; k < k_count; k++) {
    for (size_t i = 0; i < d; i++) out->var[k * d + i] = var[k * d + i];
    const double norm = diag_density::Norm(out->var.data() + k * d, dim);
    out->norm[k] = norm;
    const float floor_prod = out->prior[k] * kFloorValue;
    out->floor_term[k] = static_cast<double>(floor_prod);
    // Below log(1e-40 * norm) - 1 the exact density is under 1e-40 / e; the
    // margin covers the rounding of log, exp and the division many times
    // over. Only offered where exp's result there is a normal number and
    // e / norm cannot be infinity over infinity.
    double skip = -std::numeric_limits<double>::infinity();
    if (std::isfinite(norm) && norm > 1e-264) skip = std::log(kFloorThreshold * norm) - 1.0;
    out->skip[k] = skip;
    bool ok = true;
    for (size_t i = 0; i < d; i++) {
      const float v = var[k * d + i];
      ok = ok && v >= FLT_MIN && v <= FLT_MAX && std::fabs(mean[k * d + i]) <= kQuotientInputBound;
    }
    out->reciprocal_ok[k] = ok ? 1 : 0;
    if (ok) {
      for (size_t i = 0; i < d; i++) out->recip[k * d + i] = 1.0 / out->var[k * d + i];
    }
  }
}

// Why QuotientByReciprocal equals a / v. Let a > 0 (a = 0 gives +0 on both
// sides: q = +0, r = fma(-0, v, +0) = +0, fma(+0, y, +0) = +0) and write
// a = A * 2^i, v = V * 2^j with A, V in [1, 2). In the stated range
// (2^-298 <= a <= 2^202, since a nonzero float difference is at least 2^-149
// and at most 2^101; 2^-126 <= v < 2^128) every intermediate below (1 / v,
// a * y, a / v, and r, a multiple of 2^(i - 76) >= 2^-374) is a normal double
// or exactly representable, so each step is the same step on A and V scaled
// by a power of two, and it suffices to argue on A and V.
//  1. y = RN(1 / V) lies in [1/2, 1] and |y - 1/V| <= 2^-54.
//  2. A * y lies in [1/2, 2), |A * y - A/V| <= A * 2^-54 < 2^-53, and the
//     rounding to q adds at most 2^-53: |q - A/V| < 2^-52, and q >= 1/2 is a
//     multiple of 2^-53.
//  3. A is a multiple of 2^-52 and q * V of 2^-76 (V is a float: a multiple
//     of 2^-23), so r = A - q * V is a multiple of 2^-76 with
//     |r| = V * |A/V - q| < 2^-51: at most 25 significant bits, so
//     fma(-q, V, A) yields r exactly.
//  4. q + r * y = A/V + r * (y - 1/V), and |r * (y - 1/V)| < 2^-51 * 2^-54
//     = 2^-105.
//  5. A/V lies in (1/2, 2), where the rounding boundaries (midpoints between
//     neighbouring doubles) are multiples M of 2^-54. A - M * V is then a
//     multiple of 2^-77, and it is never 0: M = m * 2^e with m odd and
//     m >= 2^53 (a midpoint has 54 significant bits), V = w * 2^f with w
//     odd, so M * V = m * w * 2^(e + f) needs at least 54 significant bits,
//     which the double A does not have. Hence |A/V - M| >= 2^-77 / V > 2^-78
//     for every midpoint M.
//  6. 2^-105 < 2^-78, so q + r * y lies strictly between the same two
//     midpoints as A/V, and fma(r, y, q) = RN(q + r * y) = RN(A/V).
// Steps 3 and 5 use that v has at most 24 significant bits; nothing uses
// the size of a's significand. Outside the range (subnormal, zero, negative
// or non-finite variances, values beyond +-2^100, NaN) the kernel divides.
double QuotientByReciprocal(double a, double v, double reciprocal) {
  const double q = a * reciprocal;
  const double r = std::fma(-q, v, a);
  return std::fma(r, reciprocal, q);
}

namespace {

#ifdef DIAG_KERNEL_X86
bool HaveAvx() {
  static const bool kHave = __builtin_cpu_supports("avx") != 0;
  return kHave;
}

bool HaveFma() {
  static const bool kHave = HaveAvx() && __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  return kHave;
}

bool HaveAvx512() {
  static const bool kHave = HaveFma() && __builtin_cpu_supports("avx512f") != 0 &&
                            __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                            __builtin_cpu_supports("avx512vl") != 0;
  return kHave;
}
#endif

}  // namespace

bool DiagKernelPathAvailable(DiagKernelPath path) {
  switch (path) {
    case DiagKernelPath::kAuto:
    case DiagKernelPath::kScalar:
      return true;
#ifdef DIAG_KERNEL_X86
    case DiagKernelPath::kSse2:
      return true;
    case DiagKernelPath::kAvx:
      return HaveAvx();
    case DiagKernelPath::kAvxFma:
      return HaveFma();
    case DiagKernelPath::kAvx512:
      return HaveAvx512();
#else
    default:
      return false;
#endif
  }
  return false;
}

DiagKernelPath ResolveDiagKernelPath(DiagKernelPath path) {
  if (path == DiagKernelPath::kAuto) {
#ifdef DIAG_KERNEL_X86
    if (HaveAvx512()) return DiagKernelPath::kAvx512;
    if (HaveFma()) return DiagKernelPath::kAvxFma;
    return HaveAvx() ? DiagKernelPath::kAvx : DiagKernelPath::kSse2;
#else
    return DiagKernelPath::kScalar;
#endif
  }
  return DiagKernelPathAvailable(path) ? path : DiagKernelPath::kScalar;
}

const char* DiagKernelPathName(DiagKernelPath path) {
  switch (ResolveDiagKernelPath(path)) {
    case DiagKernelPath::kAvx512:
      return "avx512";
    case DiagKernelPath::kAvxFma:
      return "avx2+fma";
    case DiagKernelPath::kAvx:
      return "avx";
    case DiagKernelPath::kSse2:
      return "sse2";
    default:
      return "scalar";
  }
}

const char* DiagKernelAutoName() { return DiagKernelPathName(DiagKernelPath::kAuto); }

size_t DiagBlockRows(DiagKernelPath path) {
  switch (ResolveDiagKernelPath(path)) {
    case DiagKernelPath::kAvx512:
      return 16;
    case DiagKernelPath::kAvxFma:
    case DiagKernelPath::kAvx:
      return 8;
    case DiagKernelPath::kSse2:
      return 4;
    default:
      return 1;
  }
}

void DiagTransposeBlocks(DiagKernelPath path, const float* frames, size_t rows, int dim, float* out) {
  const size_t lanes = DiagBlockRows(path);
  const size_t d = static_cast<size_t>(dim);
  for (size_t r = 0; r + lanes <= rows; r += lanes) {
    Transpose(frames + r * d, dim, static_cast<int>(lanes), out + r * d);
  }
}

namespace {

// Runs the lane loop of the resolved path with the given sink; scalar runs
// the sink's plain tail over every row.
template <class Sink>
void RunLanes(DiagKernelPath path, const DiagStateTables& t, const float* frames, const float* blocks, size_t rows,
              Sink& sink) {
  path = ResolveDiagKernelPath(path);
#ifdef DIAG_KERNEL_X86
  if (path != DiagKernelPath::kScalar) {
    constexpr int kWidest = diag_lanes::Avx512::kFloats;
    alignas(64) float stack[kWidest * kStackDim];
    std::vector<float> heap;
    float* xt = stack;
    if (t.dim > kStackDim) {
      heap.resize(static_cast<size_t>(t.dim) * kWidest);
      xt = heap.data();
    }
    if (path == DiagKernelPath::kAvx512 || path == DiagKernelPath::kAvxFma) {
      // Per 8 frames: the exponents (or the packed stream) and the norms
      // beside it, states * 8 doubles and 8 of room.
      const size_t group = static_cast<size_t>(t.states) * 8 + 8;
      std::vector<double> e(group * (kWidest / 8));
      std::vector<double> norms(group * (kWidest / 8));
      std::vector<unsigned char> floored(static_cast<size_t>(t.states) * (kWidest / 8));
      if (path == DiagKernelPath::kAvx512) {
        avx512::FmaRows<diag_lanes::Avx512>(t, frames, blocks, rows, xt, e.data(), norms.data(), floored.data(), sink);
      } else {
        fma::FmaRows<diag_lanes::Avx>(t, frames, blocks, rows, xt, e.data(), norms.data(), floored.data(), sink);
      }
    } else if (path == DiagKernelPath::kAvx) {
      avx::DivRows<diag_lanes::Avx>(t, frames, blocks, rows, xt, sink);
    } else {
      sse2::DivRows<diag_lanes::Sse2>(t, frames, blocks, rows, xt, sink);
    }
    return;
  }
#endif
  sink.Tail(t, frames, 0, rows);
}

}  // namespace

void DiagProbBatchPath(DiagKernelPath path, const DiagStateTables& t, const float* frames, size_t rows, int dim,
                       double* out) {
  if (rows == 0) return;
  if (dim != t.dim || t.states <= 0) {
    for (size_t r = 0; r < rows; r++) out[r] = 0.0;
    return;
  }
  MixtureSink sink;
  sink.out = out;
  RunLanes(path, t, frames, nullptr, rows, sink);
}

void DiagProbBatch(const DiagStateTables& t, const float* frames, size_t rows, int dim, double* out) {
  DiagProbBatchPath(DiagKernelPath::kAuto, t, frames, rows, dim, out);
}

void DiagStateDensitiesPath(DiagKernelPath path, const DiagStateTables& t, const float* frames, size_t rows, int dim,
                            float* out) {
  if (rows == 0 || t.states <= 0) return;
  if (dim != t.dim) {
    for (size_t r = 0; r < rows * static_cast<size_t>(t.states); r++) out[r] = 0.0f;
    return;
  }
  DensitySink<false> sink;
  sink.out = out;
  RunLanes(path, t, frames, nullptr, rows, sink);
}

bool DiagDensitiesAndLikelihoodsPath(DiagKernelPath path, const DiagStateTables& t, const float* frames,
                                     const float* blocks, size_t rows, int dim, float* out, float* likelihood) {
  if (rows == 0) return true;
  if (dim != t.dim || t.states <= 0) {
    for (size_t r = 0; r < rows; r++) likelihood[r] = 0.0f;
    if (t.states <= 0) return true;
    for (size_t r = 0; r < rows * static_cast<size_t>(t.states); r++) out[r] = 0.0f;
    return false;
  }
  DensitySink<true> sink;
  sink.out = out;
  sink.likelihood = likelihood;
  RunLanes(path, t, frames, blocks, rows, sink);
  return !sink.zero;
}

void DiagStateDensities(const DiagStateTables& t, const float* frames, size_t rows, int dim, float* out) {
  DiagStateDensitiesPath(DiagKernelPath::kAuto, t, frames, rows, dim, out);
}

void DiagExponentsPath(DiagKernelPath path, const DiagStateTables& t, const float* frames, size_t rows, int dim,
                       double* out) {
  if (rows == 0 || t.states <= 0 || dim != t.dim) return;
  ExponentSink sink;
  sink.out = out;
  RunLanes(path, t, frames, nullptr, rows, sink);
}

}  // namespace speakerkit
