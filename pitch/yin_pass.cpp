// The arithmetic, per frame of L samples x[0..L) with n = L / 2 lags:
// every lag t in [1, n) sums (x[j] - x[j + t])^2 over j in [0, n) in 32-bit
// block floating point: before each term, a sum above 2^s (s one less than
// the count of leading zero bits of n) is halved and the lag's shift grows
// by one, and the term (the square in 32 bits, shifted right by the lag's
// shift as a signed value) is added. A running total over the lags, kept
// below 2^s by halving with a shift of its own, gives the normaliser
// (t << s) / total, and the lag's value is sum x normaliser shifted down to
// Q15; lag 0 holds 32768. The sums of different lags are independent, so
// they run side by side in vector lanes; the order within a lag is that of
// j.
#include "pitch/yin_pass.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace speakerkit {

namespace {

// The difference sums of one frame: for lag t in [1, n), sums[t] and
// shifts[t] (the block floating-point sum and its shift). x holds the frame
// as 32-bit values, zero beyond it, readable up to 2 * n + kPad.
constexpr int kPad = 64;

// The square of a difference as 32 bits hold it (the largest differences of
// 16-bit samples wrap), shifted right as a signed value.
inline uint32_t Term(int32_t diff, uint32_t shift) {
  const int32_t square = static_cast<int32_t>(static_cast<uint32_t>(diff) * static_cast<uint32_t>(diff));
  return static_cast<uint32_t>(square >> shift);
}

void SumsScalar(const int32_t* x, int n, uint32_t limit, uint32_t* sums, uint32_t* shifts) {
  for (int t = 1; t < n; ++t) {
    uint32_t sum = 0;
    uint32_t shift = 0;
    for (int j = 0; j < n; ++j) {
      if (sum > limit) {
        sum >>= 1;
        ++shift;
      }
      sum += Term(x[j] - x[j + t], shift);
    }
    sums[t] = sum;
    shifts[t] = shift;
  }
}

// Lags [t0, t0 + 8 * G) side by side, 8 to a vector.
template <int G>
__attribute__((target("avx2"))) inline void BlockAvx2(const int32_t* x, int n, int t0, uint32_t limit, uint32_t* sums,
                                                      uint32_t* shifts) {
  __m256i sum[G] = {}, shift[G] = {};
  // sum > limit as unsigned values: max(sum, limit + 1) == sum.
  const __m256i above = _mm256_set1_epi32(static_cast<int>(limit + 1));
  for (int j = 0; j < n; ++j) {
    const __m256i a = _mm256_set1_epi32(x[j]);
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + t0 + 8 * g + j));
      const __m256i d = _mm256_sub_epi32(a, b);
      const __m256i square = _mm256_mullo_epi32(d, d);
      const __m256i over = _mm256_cmpeq_epi32(_mm256_max_epu32(sum[g], above), sum[g]);
      sum[g] = _mm256_blendv_epi8(sum[g], _mm256_srli_epi32(sum[g], 1), over);
      shift[g] = _mm256_sub_epi32(shift[g], over);
      sum[g] = _mm256_add_epi32(sum[g], _mm256_srav_epi32(square, shift[g]));
    }
  }
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + t0 + 8 * g), sum[g]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(shifts + t0 + 8 * g), shift[g]);
  }
}

// Blocks of up to kAvx2Groups vectors (their sums and shifts in the 16
// registers), the lags left in one block of as many as they need. The
// arrays reach kPad entries past n, so the last block's lanes beyond the
// lags write there.
constexpr int kAvx2Groups = 5;

template <int G>
__attribute__((target("avx2"))) void TailAvx2(const int32_t* x, int n, int t0, int groups, uint32_t limit,
                                              uint32_t* sums, uint32_t* shifts) {
  if constexpr (G > 1) {
    if (groups < G) return TailAvx2<G - 1>(x, n, t0, groups, limit, sums, shifts);
  }
  BlockAvx2<G>(x, n, t0, limit, sums, shifts);
}

__attribute__((target("avx2"))) void SumsAvx2(const int32_t* x, int n, uint32_t limit, uint32_t* sums,
                                              uint32_t* shifts) {
  int t0 = 1;
  for (; t0 + 8 * kAvx2Groups <= n; t0 += 8 * kAvx2Groups) BlockAvx2<kAvx2Groups>(x, n, t0, limit, sums, shifts);
  if (t0 < n) TailAvx2<kAvx2Groups>(x, n, t0, (n - t0 + 7) / 8, limit, sums, shifts);
}

#define YIN_TARGET_AVX512 "avx512f,avx512bw,avx512vl,avx2"
constexpr __mmask16 kAllLanes = 0xFFFF;

template <int G>
__attribute__((target(YIN_TARGET_AVX512))) inline void BlockAvx512(const int32_t* x, int n, int t0, uint32_t limit,
                                                                   uint32_t* sums, uint32_t* shifts) {
  __m512i sum[G] = {}, shift[G] = {};
  const __m512i lim = _mm512_set1_epi32(static_cast<int>(limit));
  const __m512i one = _mm512_set1_epi32(1);
  for (int j = 0; j < n; ++j) {
    const __m512i a = _mm512_set1_epi32(x[j]);
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
      const __m512i b = _mm512_loadu_si512(x + t0 + 16 * g + j);
      const __m512i d = _mm512_sub_epi32(a, b);
      const __m512i square = _mm512_mullo_epi32(d, d);
      const __mmask16 over = _mm512_cmpgt_epu32_mask(sum[g], lim);
      sum[g] = _mm512_mask_srli_epi32(sum[g], over, sum[g], 1);
      shift[g] = _mm512_mask_add_epi32(shift[g], over, shift[g], one);
      // (The zero-masked form: the plain one's header trips
      // -Wmaybe-uninitialized; every lane is kept.)
      sum[g] = _mm512_add_epi32(sum[g], _mm512_maskz_srav_epi32(kAllLanes, square, shift[g]));
    }
  }
#pragma GCC unroll 16
  for (int g = 0; g < G; ++g) {
    _mm512_storeu_si512(sums + t0 + 16 * g, sum[g]);
    _mm512_storeu_si512(shifts + t0 + 16 * g, shift[g]);
  }
}

// Up to 12 vectors of lags in one pass over the samples (the sums of 192
// lags and their shifts stay in registers); the lags left after the whole
// blocks go in one block of as many vectors as they need, so no pass runs
// on only a few chains of dependent steps.
constexpr int kWideGroups = 13;

template <int G>
__attribute__((target(YIN_TARGET_AVX512))) void TailAvx512(const int32_t* x, int n, int t0, int groups, uint32_t limit,
                                                           uint32_t* sums, uint32_t* shifts) {
  if constexpr (G > 1) {
    if (groups < G) return TailAvx512<G - 1>(x, n, t0, groups, limit, sums, shifts);
  }
  BlockAvx512<G>(x, n, t0, limit, sums, shifts);
}

__attribute__((target(YIN_TARGET_AVX512))) void SumsAvx512(const int32_t* x, int n, uint32_t limit, uint32_t* sums,
                                                           uint32_t* shifts) {
  int t0 = 1;
  for (; t0 + 16 * kWideGroups <= n; t0 += 16 * kWideGroups) BlockAvx512<kWideGroups>(x, n, t0, limit, sums, shifts);
  if (t0 < n) TailAvx512<kWideGroups>(x, n, t0, (n - t0 + 15) / 16, limit, sums, shifts);
}

using SumsFunction = void (*)(const int32_t*, int, uint32_t, uint32_t*, uint32_t*);

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
bool HasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && HasAvx2();
}

SumsFunction SumsFor(YinPath path) {
  switch (path) {
    case YinPath::kScalar:
      return SumsScalar;
    case YinPath::kAvx2:
      return SumsAvx2;
    case YinPath::kAvx512:
      return SumsAvx512;
    case YinPath::kBest:
      break;
  }
  return HasAvx512() ? SumsAvx512 : HasAvx2() ? SumsAvx2 : SumsScalar;
}

// The normalised difference of every lag from the sums, in Q15: the running
// total over the lags and its shift carry from one lag to the next.
void Normalise(const uint32_t* sums, const uint32_t* shifts, int n, int scale, int32_t* cmn) {
  const uint32_t limit = 1u << scale;
  uint32_t total = 0;
  uint32_t total_shift = 0;
  cmn[0] = 32768;
  for (int t = 1; t < n; ++t) {
    const uint32_t sum = sums[t];
    const uint32_t shift = shifts[t];
    // Shift counts as the processor takes them (modulo the width).
    if (shift > total_shift) {
      total += sum << ((shift - total_shift) & 31);
    } else {
      total += sum >> ((total_shift - shift) & 31);
    }
    while (total > limit) {
      total >>= 1;
      ++total_shift;
    }
    if (total == 0) total = 1;
    const uint32_t norm = (static_cast<uint32_t>(t) << scale) / total;
    const int down = (scale - 15 + static_cast<int>(total_shift) - static_cast<int>(shift)) & 63;
    cmn[t] = static_cast<int32_t>((static_cast<int64_t>(sum) * static_cast<int64_t>(norm)) >> down);
  }
}

// The first lag in [start, end) below the threshold, else the first
// smallest (0 when none is below INT_MAX).
int FirstDip(const int32_t* cmn, int32_t threshold, int start, int end) {
  int32_t best = INT_MAX;
  int at = 0;
  for (int i = start; i < end; ++i) {
    const int32_t v = cmn[i];
    if (v < threshold) return i;
    if (v < best) {
      best = v;
      at = i;
    }
  }
  return at;
}

// One less than the count of leading zero bits of n (n > 0): the largest s
// with n << s below 2^31.
int Scale(int n) { return __builtin_clz(static_cast<unsigned>(n)) - 1; }

}  // namespace

bool YinPathSupported(YinPath path) {
  switch (path) {
    case YinPath::kAvx2:
      return HasAvx2();
    case YinPath::kAvx512:
      return HasAvx512();
    default:
      return true;
  }
}

void YinPassLines(const int16_t* samples, int frame_length, int frame_shift, int first_line, int end_line,
                  const YinSettings& settings, uint16_t* periods, uint16_t* bestdiffs, int* delivered, YinPath path) {
  if (end_line <= first_line) return;
  const int n = frame_length / 2;
  const int scale = Scale(n);
  const uint32_t limit = 1u << scale;
  // The settings in Q15 as the estimator holds them (single-precision
  // product, truncated).
  const int32_t threshold = static_cast<uint16_t>(settings.threshold * 32768);
  const int range = static_cast<uint16_t>(settings.search_range * 32768);
  const int half = settings.smooth_window;
  const int width = 2 * half + 1;
  const SumsFunction sums_of = SumsFor(path);

  // The last width frames: their normalised differences and dips, frame i
  // in slot i % width.
  const size_t row = static_cast<size_t>(n);
  std::vector<int32_t> cmn(row * static_cast<size_t>(width));
  std::vector<int> dip(static_cast<size_t>(width));
  std::vector<int32_t> x(static_cast<size_t>(2 * n + kPad), 0);
  std::vector<uint32_t> sums(row + kPad), shifts(row + kPad);
  const int copied = std::min(frame_length, 2 * n + kPad);

  const int first_frame = std::max(0, first_line - 2 * half);
  for (int i = first_frame; i < end_line; ++i) {
    const int16_t* frame = samples + static_cast<size_t>(i) * static_cast<size_t>(frame_shift);
    for (int j = 0; j < copied; ++j) x[j] = frame[j];
    const int slot = i % width;
    int32_t* own = cmn.data() + row * static_cast<size_t>(slot);
    sums_of(x.data(), n, limit, sums.data(), shifts.data());
    Normalise(sums.data(), shifts.data(), n, scale, own);
    dip[slot] = FirstDip(own, threshold, 0, n);

    const int l = i;
    if (l < first_line) continue;
    const size_t out = static_cast<size_t>(l - first_line);
    if (half == 0) {
      periods[out] = static_cast<uint16_t>(dip[slot]);
      bestdiffs[out] = static_cast<uint16_t>(own[dip[slot]]);
      delivered[out] = 1;
      continue;
    }
    if (l < half) {
      delivered[out] = 0;
      continue;
    }
    // The frame described, half frames back, against every frame of the
    // window (oldest first): the smallest value at a frame's own dip.
    const int current = (l - half) % width;
    const int32_t* mid = cmn.data() + row * static_cast<size_t>(current);
    int best = dip[current];
    int32_t best_diff = mid[best];
    for (int f = std::max(0, l - 2 * half); f <= l; ++f) {
      const int s = f % width;
      const int32_t v = cmn[row * static_cast<size_t>(s) + static_cast<size_t>(dip[s])];
      if (v < best_diff) {
        best_diff = v;
        best = dip[s];
      }
    }
    delivered[out] = 1;
    if (best == dip[current]) {
      periods[out] = static_cast<uint16_t>(best);
      bestdiffs[out] = static_cast<uint16_t>(best_diff);
      continue;
    }
    // Another frame's period is better: search the described frame again
    // within the range around it.
    int spread = best * range / 32768;
    if (spread == 0) spread = 1;
    const int low = std::max(0, best - spread);
    const int high = std::min(n, best + spread);
    const int found = FirstDip(mid, threshold, low, high);
    const int32_t found_diff = mid[found];
    periods[out] = static_cast<uint16_t>(std::min(found, 32768));
    bestdiffs[out] = static_cast<uint16_t>(std::min<int32_t>(found_diff, 32768));
  }
}

}  // namespace speakerkit
