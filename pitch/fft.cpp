#include "pitch/fft.h"

#include <cmath>
#include <utility>

Fft::Fft(size_t n) : n_(n), cos_(n / 2), sin_(n / 2) {
  const double pi = std::acos(-1.0);
  for (size_t k = 0; k < n / 2; ++k) {
    cos_[k] = std::cos(2.0 * pi * static_cast<double>(k) / static_cast<double>(n));
    sin_[k] = std::sin(2.0 * pi * static_cast<double>(k) / static_cast<double>(n));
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
// growing span; the twiddle of butterfly j in a span of len is
// exp(-+2 pi i j / len) = table entry j * n / len.
void Fft::Transform(double* re, double* im, bool inverse) const {
  for (size_t p = 0; p < swap_with_.size(); p += 2) {
    std::swap(re[swap_with_[p]], re[swap_with_[p + 1]]);
    std::swap(im[swap_with_[p]], im[swap_with_[p + 1]]);
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t i = 0; i < n_; i += 2) {
    const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
    re[i] = ar + br;
    im[i] = ai + bi;
    re[i + 1] = ar - br;
    im[i + 1] = ai - bi;
  }
  for (size_t len = 4; len <= n_; len *= 2) {
    const size_t half = len / 2, step = n_ / len;
    for (size_t i = 0; i < n_; i += len) {
      double* ur = re + i;
      double* ui = im + i;
      double* vr = re + i + half;
      double* vi = im + i + half;
      for (size_t j = 0; j < half; ++j) {
        const double wr = cos_[j * step], wi = sign * sin_[j * step];
        const double tr = vr[j] * wr - vi[j] * wi;
        const double ti = vr[j] * wi + vi[j] * wr;
        vr[j] = ur[j] - tr;
        vi[j] = ui[j] - ti;
        ur[j] += tr;
        ui[j] += ti;
      }
    }
  }
}
