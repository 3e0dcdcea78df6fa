#include "pitch/fft.h"

#include <immintrin.h>

#include <cmath>
#include <utility>

namespace speakerkit {
namespace {

// The butterflies of one span of 2 half values: u the span's first half, v
// its second, butterfly j with the twiddle (cw[j], sw[j]). Each one is
//   t = v w, v = u - t, u = u + t
// with t's parts vr wr - vi wi and vr wi + vi wr, every product rounded
// before the sum (the build contracts no multiply-add), in this order on
// every path.
inline void SpanScalar(double* ur, double* ui, size_t half, const double* cw, const double* sw) {
  double* vr = ur + half;
  double* vi = ui + half;
  for (size_t j = 0; j < half; ++j) {
    const double wr = cw[j], wi = sw[j];
    const double tr = vr[j] * wr - vi[j] * wi;
    const double ti = vr[j] * wi + vi[j] * wr;
    vr[j] = ur[j] - tr;
    vi[j] = ui[j] - ti;
    ur[j] += tr;
    ui[j] += ti;
  }
}

// The first stage: spans of 2, the butterflies without a twiddle.
inline void PairsScalar(double* re, double* im, size_t n) {
  for (size_t i = 0; i < n; i += 2) {
    const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
    re[i] = ar + br;
    im[i] = ai + bi;
    re[i + 1] = ar - br;
    im[i + 1] = ai - bi;
  }
}

// One stage of spans of 2 half (half at least 4), 4 butterflies of a span
// side by side.
__attribute__((target("avx2"))) inline void SpansAvx2(double* re, double* im, size_t n, size_t half, const double* cw,
                                                      const double* sw) {
  for (size_t i = 0; i < n; i += 2 * half) {
    double* ur = re + i;
    double* ui = im + i;
    double* vr = ur + half;
    double* vi = ui + half;
    for (size_t j = 0; j < half; j += 4) {
      const __m256d wr = _mm256_loadu_pd(cw + j), wi = _mm256_loadu_pd(sw + j);
      const __m256d xr = _mm256_loadu_pd(vr + j), xi = _mm256_loadu_pd(vi + j);
      const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(xr, wr), _mm256_mul_pd(xi, wi));
      const __m256d ti = _mm256_add_pd(_mm256_mul_pd(xr, wi), _mm256_mul_pd(xi, wr));
      const __m256d ar = _mm256_loadu_pd(ur + j), ai = _mm256_loadu_pd(ui + j);
      _mm256_storeu_pd(vr + j, _mm256_sub_pd(ar, tr));
      _mm256_storeu_pd(vi + j, _mm256_sub_pd(ai, ti));
      _mm256_storeu_pd(ur + j, _mm256_add_pd(ar, tr));
      _mm256_storeu_pd(ui + j, _mm256_add_pd(ai, ti));
    }
  }
}

// One stage of spans of 2 half (half at least 8), 8 butterflies side by
// side.
__attribute__((target("avx512f"))) inline void SpansAvx512(double* re, double* im, size_t n, size_t half,
                                                           const double* cw, const double* sw) {
  for (size_t i = 0; i < n; i += 2 * half) {
    double* ur = re + i;
    double* ui = im + i;
    double* vr = ur + half;
    double* vi = ui + half;
    for (size_t j = 0; j < half; j += 8) {
      const __m512d wr = _mm512_loadu_pd(cw + j), wi = _mm512_loadu_pd(sw + j);
      const __m512d xr = _mm512_loadu_pd(vr + j), xi = _mm512_loadu_pd(vi + j);
      const __m512d tr = _mm512_sub_pd(_mm512_mul_pd(xr, wr), _mm512_mul_pd(xi, wi));
      const __m512d ti = _mm512_add_pd(_mm512_mul_pd(xr, wi), _mm512_mul_pd(xi, wr));
      const __m512d ar = _mm512_loadu_pd(ur + j), ai = _mm512_loadu_pd(ui + j);
      _mm512_storeu_pd(vr + j, _mm512_sub_pd(ar, tr));
      _mm512_storeu_pd(vi + j, _mm512_sub_pd(ai, ti));
      _mm512_storeu_pd(ur + j, _mm512_add_pd(ar, tr));
      _mm512_storeu_pd(ui + j, _mm512_add_pd(ai, ti));
    }
  }
}

// The stages of spans of 2 and 4 (n at least 8) over 8 values at a time:
// the values regrouped in registers so that each operation takes 4
// butterflies, the operations those of PairsScalar and SpanScalar.
__attribute__((target("avx2"))) inline void FirstStagesAvx2(double* re, double* im, size_t n, const double* cw,
                                                            const double* sw) {
  // The twiddles of spans of 4 (entries 2 and 3), for two spans.
  const __m256d wr = _mm256_setr_pd(cw[0], cw[1], cw[0], cw[1]);
  const __m256d wi = _mm256_setr_pd(sw[0], sw[1], sw[0], sw[1]);
  for (size_t i = 0; i < n; i += 8) {
    const __m256d a = _mm256_loadu_pd(re + i), b = _mm256_loadu_pd(re + i + 4);
    const __m256d c = _mm256_loadu_pd(im + i), d = _mm256_loadu_pd(im + i + 4);
    // Spans of 2: values 0, 2, 4, 6 against 1, 3, 5, 7 (as a0 b0 a2 b2).
    const __m256d pr = _mm256_unpacklo_pd(a, b), qr = _mm256_unpackhi_pd(a, b);
    const __m256d pi = _mm256_unpacklo_pd(c, d), qi = _mm256_unpackhi_pd(c, d);
    const __m256d sr = _mm256_add_pd(pr, qr), dr = _mm256_sub_pd(pr, qr);
    const __m256d si = _mm256_add_pd(pi, qi), di = _mm256_sub_pd(pi, qi);
    // Back in order (values 0..3 and 4..7), then spans of 4: values 0, 1, 4,
    // 5 against 2, 3, 6, 7.
    const __m256d a1 = _mm256_unpacklo_pd(sr, dr), b1 = _mm256_unpackhi_pd(sr, dr);
    const __m256d c1 = _mm256_unpacklo_pd(si, di), d1 = _mm256_unpackhi_pd(si, di);
    const __m256d ur = _mm256_permute2f128_pd(a1, b1, 0x20), vr = _mm256_permute2f128_pd(a1, b1, 0x31);
    const __m256d ui = _mm256_permute2f128_pd(c1, d1, 0x20), vi = _mm256_permute2f128_pd(c1, d1, 0x31);
    const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(vr, wr), _mm256_mul_pd(vi, wi));
    const __m256d ti = _mm256_add_pd(_mm256_mul_pd(vr, wi), _mm256_mul_pd(vi, wr));
    const __m256d ur2 = _mm256_add_pd(ur, tr), vr2 = _mm256_sub_pd(ur, tr);
    const __m256d ui2 = _mm256_add_pd(ui, ti), vi2 = _mm256_sub_pd(ui, ti);
    _mm256_storeu_pd(re + i, _mm256_permute2f128_pd(ur2, vr2, 0x20));
    _mm256_storeu_pd(re + i + 4, _mm256_permute2f128_pd(ur2, vr2, 0x31));
    _mm256_storeu_pd(im + i, _mm256_permute2f128_pd(ui2, vi2, 0x20));
    _mm256_storeu_pd(im + i + 4, _mm256_permute2f128_pd(ui2, vi2, 0x31));
  }
}

// The stages after the bit-reversed reordering, with the twiddles' cosines
// and sines (sin for the inverse, -sin for the forward transform).
void StagesScalar(double* re, double* im, size_t n, const double* cos_table, const double* sin_table) {
  PairsScalar(re, im, n);
  for (size_t half = 2; half < n; half *= 2) {
    for (size_t i = 0; i < n; i += 2 * half) SpanScalar(re + i, im + i, half, cos_table + half, sin_table + half);
  }
}

__attribute__((target("avx2"))) void StagesAvx2(double* re, double* im, size_t n, const double* cos_table,
                                                const double* sin_table) {
  if (n < 8) return StagesScalar(re, im, n, cos_table, sin_table);
  FirstStagesAvx2(re, im, n, cos_table + 2, sin_table + 2);
  for (size_t half = 4; half < n; half *= 2) SpansAvx2(re, im, n, half, cos_table + half, sin_table + half);
}

__attribute__((target("avx512f"))) void StagesAvx512(double* re, double* im, size_t n, const double* cos_table,
                                                     const double* sin_table) {
  if (n < 16) return StagesAvx2(re, im, n, cos_table, sin_table);
  FirstStagesAvx2(re, im, n, cos_table + 2, sin_table + 2);
  SpansAvx2(re, im, n, 4, cos_table + 4, sin_table + 4);
  for (size_t half = 8; half < n; half *= 2) SpansAvx512(re, im, n, half, cos_table + half, sin_table + half);
}

// CorrelationSpectrum at bin k and its mirror m = n - k (m = k at 0 and
// n / 2, where the mirror's value is the one kept).
inline void CorrelationBin(double* re, double* im, size_t k, size_t m) {
  const double zr = re[k], zi = im[k], cr = re[m], ci = -im[m];
  const double sr = 0.5 * (zr + cr), si = 0.5 * (zi + ci);
  const double wr = 0.5 * (zi - ci), wi = -0.5 * (zr - cr);
  const double pr = sr * wr + si * wi, pi = si * wr - sr * wi;
  re[k] = pr;
  im[k] = pi;
  re[m] = pr;
  im[m] = -pi;
}

// The bins from 1 to n / 2 - 1 (every bin and its mirror apart from the
// others), four at a time with the mirrors' four reversed, the operations
// of CorrelationBin in its order; the rest one at a time.
__attribute__((target("avx2"))) void CorrelationBinsAvx2(double* re, double* im, size_t n) {
  const __m256d half = _mm256_set1_pd(0.5), minus_half = _mm256_set1_pd(-0.5), sign = _mm256_set1_pd(-0.0);
  size_t k = 1;
  for (; k + 4 <= n / 2; k += 4) {
    const size_t m = n - k - 3;  // the mirrors of k + 3 .. k, in increasing order
    const __m256d zr = _mm256_loadu_pd(re + k), zi = _mm256_loadu_pd(im + k);
    const __m256d cr = _mm256_permute4x64_pd(_mm256_loadu_pd(re + m), 0x1B);
    const __m256d ci = _mm256_xor_pd(_mm256_permute4x64_pd(_mm256_loadu_pd(im + m), 0x1B), sign);
    const __m256d sr = _mm256_mul_pd(half, _mm256_add_pd(zr, cr)), si = _mm256_mul_pd(half, _mm256_add_pd(zi, ci));
    const __m256d wr = _mm256_mul_pd(half, _mm256_sub_pd(zi, ci));
    const __m256d wi = _mm256_mul_pd(minus_half, _mm256_sub_pd(zr, cr));
    const __m256d pr = _mm256_add_pd(_mm256_mul_pd(sr, wr), _mm256_mul_pd(si, wi));
    const __m256d pi = _mm256_sub_pd(_mm256_mul_pd(si, wr), _mm256_mul_pd(sr, wi));
    _mm256_storeu_pd(re + k, pr);
    _mm256_storeu_pd(im + k, pi);
    _mm256_storeu_pd(re + m, _mm256_permute4x64_pd(pr, 0x1B));
    _mm256_storeu_pd(im + m, _mm256_permute4x64_pd(_mm256_xor_pd(pi, sign), 0x1B));
  }
  for (; k < n / 2; ++k) CorrelationBin(re, im, k, n - k);
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
bool HasAvx512() { return __builtin_cpu_supports("avx512f") && HasAvx2(); }

}  // namespace

bool FftPathSupported(FftPath path) {
  switch (path) {
    case FftPath::kAvx2:
      return HasAvx2();
    case FftPath::kAvx512:
      return HasAvx512();
    default:
      return true;
  }
}

Fft::Fft(size_t n, FftPath path) : n_(n), path_(path), cos_(n), sin_(n), neg_sin_(n) {
  if (path_ == FftPath::kBest) path_ = HasAvx512() ? FftPath::kAvx512 : HasAvx2() ? FftPath::kAvx2 : FftPath::kScalar;
  const double pi = std::acos(-1.0);
  // The twiddles of the butterflies of half-span h at [h, 2h).
  for (size_t h = 1; h < n; h *= 2) {
    for (size_t j = 0; j < h; ++j) {
      cos_[h + j] = std::cos(pi * static_cast<double>(j) / static_cast<double>(h));
      sin_[h + j] = std::sin(pi * static_cast<double>(j) / static_cast<double>(h));
      neg_sin_[h + j] = -sin_[h + j];
    }
  }
  int bits = 0;
  while ((size_t{1} << bits) < n) ++bits;
  for (size_t i = 0; i < n; ++i) {
    size_t j = 0;
    for (int b = 0; b < bits; ++b) j |= ((i >> b) & 1u) << (bits - 1 - b);
    if (i < j) {
      swap_with_.push_back(i);
      swap_with_.push_back(j);
    }
  }
}

// Iterative decimation in time: bit-reversed order, then butterflies of
// growing span; the twiddle of butterfly j in a span of 2h is
// exp(-+pi i j / h), table entry h + j.
void Fft::Transform(double* re, double* im, bool inverse) const {
  for (size_t p = 0; p < swap_with_.size(); p += 2) {
    std::swap(re[swap_with_[p]], re[swap_with_[p + 1]]);
    std::swap(im[swap_with_[p]], im[swap_with_[p + 1]]);
  }
  const double* sines = inverse ? sin_.data() : neg_sin_.data();
  switch (path_) {
    case FftPath::kAvx512:
      StagesAvx512(re, im, n_, cos_.data(), sines);
      break;
    case FftPath::kAvx2:
      StagesAvx2(re, im, n_, cos_.data(), sines);
      break;
    default:
      StagesScalar(re, im, n_, cos_.data(), sines);
      break;
  }
}

void Fft::CorrelationSpectrum(double* re, double* im) const {
  CorrelationBin(re, im, 0, 0);
  if (path_ == FftPath::kScalar) {
    for (size_t k = 1; k < n_ / 2; ++k) CorrelationBin(re, im, k, n_ - k);
  } else {
    CorrelationBinsAvx2(re, im, n_);
  }
  CorrelationBin(re, im, n_ / 2, n_ / 2);
}

}  // namespace speakerkit
