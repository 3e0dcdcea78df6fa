#include "pitch/fft.h"

#include <cmath>
#include <utility>

namespace speakerkit {

Fft::Fft(size_t n) : n_(n), cos_(n), sin_(n) {
  const double pi = std::acos(-1.0);
  // The twiddles of the butterflies of half-span h at [h, 2h).
  for (size_t h = 1; h < n; h *= 2) {
    for (size_t j = 0; j < h; ++j) {
      cos_[h + j] = std::cos(pi * static_cast<double>(j) / static_cast<double>(h));
      sin_[h + j] = std::sin(pi * static_cast<double>(j) / static_cast<double>(h));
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
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t i = 0; i < n_; i += 2) {
    const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
    re[i] = ar + br;
    im[i] = ai + bi;
    re[i + 1] = ar - br;
    im[i + 1] = ai - bi;
  }
  for (size_t len = 4; len <= n_; len *= 2) {
    const size_t half = len / 2;
    const double* cw = cos_.data() + half;
    const double* sw = sin_.data() + half;
    for (size_t i = 0; i < n_; i += len) {
      double* ur = re + i;
      double* ui = im + i;
      double* vr = re + i + half;
      double* vi = im + i + half;
      for (size_t j = 0; j < half; ++j) {
        const double wr = cw[j], wi = sign * sw[j];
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

}  // namespace speakerkit
