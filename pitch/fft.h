// A plain radix-2 fast Fourier transform for the pitch track's correlation
// functions: complex data as separate real and imaginary arrays, sizes a
// power of two, tables made once per size.
#pragma once

#include <cstddef>
#include <vector>

namespace speakerkit {

class Fft {
 public:
  // n must be a power of two, at least 2.
  explicit Fft(size_t n);

  size_t Size() const { return n_; }

  // In place: X[k] = sum_j x[j] exp(-2 pi i j k / n) (forward) or with
  // exp(+...) and no scaling (inverse).
  void Forward(double* re, double* im) const { Transform(re, im, false); }
  void Inverse(double* re, double* im) const { Transform(re, im, true); }

 private:
  void Transform(double* re, double* im, bool inverse) const;

  size_t n_;
  std::vector<size_t> swap_with_;  // bit-reversed index pairs (i < j), flattened
  std::vector<double> cos_;        // cos(pi j / h) at h + j, for h = 1, 2, 4, ... < n
  std::vector<double> sin_;        // sin(pi j / h) likewise
};

}  // namespace speakerkit
