#include "pitch/fft.h"

#include <immintrin.h>

#include <cmath>
#include <utility>

namespace {

// The half butterflies of one span of 2 half: u the span's first half, v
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

// The stages of spans from 4 on, with the twiddles' cosines and sines (sin
// for the inverse, -sin for the forward transform). The vector paths take
// a register's width of butterflies side by side in every span at least
// twice that wide, and the narrower spans one at a time.
void StagesScalar(double* re, double* im, size_t n, const double* cos_table, const double* sin_table) {
  for (size_t len = 4; len <= n; len *= 2) {
    const size_t half = len / 2;
    for (size_t i = 0; i < n; i += len) SpanScalar(re + i, im + i, half, cos_table + half, sin_table + half);
  }
}

__attribute__((target("avx2"))) void StagesAvx2(double* re, double* im, size_t n, const double* cos_table,
                                                const double* sin_table) {
  for (size_t len = 4; len <= n; len *= 2) {
    const size_t half = len / 2;
    const double* cw = cos_table + half;
    const double* sw = sin_table + half;
    if (half < 4) {
      for (size_t i = 0; i < n; i += len) SpanScalar(re + i, im + i, half, cw, sw);
      continue;
    }
    for (size_t i = 0; i < n; i += len) {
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
}

__attribute__((target("avx512f"))) void StagesAvx512(double* re, double* im, size_t n, const double* cos_table,
                                                     const double* sin_table) {
  for (size_t len = 4; len <= n; len *= 2) {
    const size_t half = len / 2;
    const double* cw = cos_table + half;
    const double* sw = sin_table + half;
    if (half < 8) {
      for (size_t i = 0; i < n; i += len) SpanScalar(re + i, im + i, half, cw, sw);
      continue;
    }
    for (size_t i = 0; i < n; i += len) {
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
  for (size_t i = 0; i < n_; i += 2) {
    const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
    re[i] = ar + br;
    im[i] = ai + bi;
    re[i + 1] = ar - br;
    im[i + 1] = ai - bi;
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
