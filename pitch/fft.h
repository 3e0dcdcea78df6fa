// A plain radix-2 fast Fourier transform for the pitch track's correlation
// functions: complex data as separate real and imaginary arrays, sizes a
// power of two, tables made once per size.
#pragma once

#include <cstddef>
#include <vector>

namespace speakerkit {

// Which code runs the butterflies. Every path computes each butterfly with
// the same operations in the same order, so all give the same bits; the
// vector paths take several butterflies of a span side by side.
enum class FftPath {
  kBest,    // the widest the processor runs
  kScalar,  // one butterfly at a time
  kAvx2,    // 4 butterflies side by side (AVX registers)
  kAvx512,  // 8 butterflies side by side
};

// Whether this processor runs the path (kBest and kScalar always).
bool FftPathSupported(FftPath path);

class Fft {
 public:
  // n must be a power of two, at least 2; path one that FftPathSupported
  // accepts.
  explicit Fft(size_t n, FftPath path = FftPath::kBest);

  size_t Size() const { return n_; }

  // In place: X[k] = sum_j x[j] exp(-2 pi i j k / n) (forward) or with
  // exp(+...) and no scaling (inverse).
  void Forward(double* re, double* im) const { Transform(re, im, false); }
  void Inverse(double* re, double* im) const { Transform(re, im, true); }

  // From Z, the forward transform of s + i w (s and w real), the spectrum
  // of their correlation sum_j w[j] s[j + m] (m modulo n), in place:
  // P(k) = S(k) conj(W(k)) with S(k) = (Z(k) + conj Z(n-k)) / 2 and
  // W(k) = (Z(k) - conj Z(n-k)) / 2i, and P(n-k) = conj P(k).
  void CorrelationSpectrum(double* re, double* im) const;

 private:
  void Transform(double* re, double* im, bool inverse) const;

  size_t n_;
  FftPath path_;
  std::vector<size_t> swap_with_;  // bit-reversed index pairs (i < j), flattened
  std::vector<double> cos_;        // cos(pi j / h) at h + j, for h = 1, 2, 4, ... < n
  std::vector<double> sin_;        // sin(pi j / h) likewise (the inverse's twiddles)
  std::vector<double> neg_sin_;    // -sin(pi j / h) (the forward's)
};

}  // namespace speakerkit
