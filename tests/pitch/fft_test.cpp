// The pitch track's FFT: every path transforms and correlates as the
// definitions say, and the vector paths give the very bits of the scalar one
// (the track's values must not depend on the processor).
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pitch/fft.h"

using namespace speakerkit;

namespace {

std::vector<FftPath> Paths() {
  std::vector<FftPath> paths;
  for (FftPath p : {FftPath::kBest, FftPath::kScalar, FftPath::kAvx2, FftPath::kAvx512}) {
    if (FftPathSupported(p)) paths.push_back(p);
  }
  return paths;
}

int PathNumber(FftPath p) { return static_cast<int>(p); }

struct Signal {
  std::vector<double> re, im;
};

// Gaussian values of very different sizes (so that rounding differs from
// one order of operations to another), a few exact zeros among them.
Signal Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  Signal s{std::vector<double>(n), std::vector<double>(n)};
  for (size_t i = 0; i < n; ++i) {
    s.re[i] = i % 7 == 3 ? 0.0 : g(rng) * std::pow(10.0, g(rng));
    s.im[i] = i % 5 == 1 ? 0.0 : g(rng) * 30000.0;
  }
  return s;
}

TEST(Fft, EveryPathTransformsAsDefined) {
  for (size_t n : {2u, 4u, 8u, 16u, 64u, 256u}) {
    const Signal x = Random(n, static_cast<uint32_t>(n));
    for (bool inverse : {false, true}) {
      // The sums of the definition in long double.
      std::vector<long double> want_re(n), want_im(n);
      const long double sign = inverse ? 1.0L : -1.0L;
      long double scale = 0.0L;
      for (size_t k = 0; k < n; ++k) {
        for (size_t j = 0; j < n; ++j) {
          const long double a = 2.0L * 3.14159265358979323846264338L * static_cast<long double>((j * k) % n) / n;
          const long double c = std::cos(a), s = sign * std::sin(a);
          want_re[k] += x.re[j] * c - x.im[j] * s;
          want_im[k] += x.re[j] * s + x.im[j] * c;
        }
        scale += std::fabs(x.re[k]) + std::fabs(x.im[k]);
      }
      for (FftPath p : Paths()) {
        Signal y = x;
        const Fft fft(n, p);
        if (inverse) {
          fft.Inverse(y.re.data(), y.im.data());
        } else {
          fft.Forward(y.re.data(), y.im.data());
        }
        for (size_t k = 0; k < n; ++k) {
          EXPECT_NEAR(y.re[k], static_cast<double>(want_re[k]), 1e-12 * static_cast<double>(scale))
              << "n " << n << " k " << k << " inverse " << inverse << " path " << PathNumber(p);
          EXPECT_NEAR(y.im[k], static_cast<double>(want_im[k]), 1e-12 * static_cast<double>(scale))
              << "n " << n << " k " << k << " inverse " << inverse << " path " << PathNumber(p);
        }
      }
    }
  }
}

// Back from the correlation spectrum of s + i w (both real) comes their
// circular correlation r(m) = sum_j w[j] s[j + m], times n, as real values.
TEST(Fft, CorrelationSpectrumGivesTheCorrelation) {
  for (size_t n : {2u, 4u, 8u, 32u, 1024u}) {
    const Signal x = Random(n, static_cast<uint32_t>(3 * n));
    for (FftPath p : Paths()) {
      Signal y = x;
      const Fft fft(n, p);
      fft.Forward(y.re.data(), y.im.data());
      fft.CorrelationSpectrum(y.re.data(), y.im.data());
      fft.Inverse(y.re.data(), y.im.data());
      // The rounding of the transforms grows with the sizes of s and w.
      double ss = 0.0, ww = 0.0;
      for (size_t j = 0; j < n; ++j) {
        ss += x.re[j] * x.re[j];
        ww += x.im[j] * x.im[j];
      }
      const double scale = std::sqrt(ss * ww);
      for (size_t m = 0; m < n; ++m) {
        long double want = 0.0L;
        for (size_t j = 0; j < n; ++j) want += static_cast<long double>(x.im[j]) * x.re[(j + m) % n];
        EXPECT_NEAR(y.re[m] / n, static_cast<double>(want), 1e-12 * n * scale) << "n " << n << " m " << m;
        EXPECT_NEAR(y.im[m] / n, 0.0, 1e-12 * n * scale) << "n " << n << " m " << m;
      }
    }
  }
}

TEST(Fft, VectorPathsGiveTheScalarBits) {
  for (size_t n = 2; n <= 8192; n *= 2) {
    const Signal x = Random(n, static_cast<uint32_t>(n + 1));
    for (bool inverse : {false, true}) {
      // The inverse runs on the correlation spectrum of the input.
      Signal want = x;
      const Fft scalar(n, FftPath::kScalar);
      if (inverse) {
        scalar.CorrelationSpectrum(want.re.data(), want.im.data());
        scalar.Inverse(want.re.data(), want.im.data());
      } else {
        scalar.Forward(want.re.data(), want.im.data());
      }
      for (FftPath p : Paths()) {
        Signal y = x;
        const Fft fft(n, p);
        if (inverse) {
          fft.CorrelationSpectrum(y.re.data(), y.im.data());
          fft.Inverse(y.re.data(), y.im.data());
        } else {
          fft.Forward(y.re.data(), y.im.data());
        }
        EXPECT_EQ(std::memcmp(y.re.data(), want.re.data(), n * sizeof(double)), 0)
            << "n " << n << " inverse " << inverse << " path " << PathNumber(p);
        EXPECT_EQ(std::memcmp(y.im.data(), want.im.data(), n * sizeof(double)), 0)
            << "n " << n << " inverse " << inverse << " path " << PathNumber(p);
      }
    }
  }
}

}  // namespace
