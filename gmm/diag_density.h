// The diagonal-covariance state density, in the one order of operations every
// scorer and trainer of the module keeps (the identification scores depend on
// each rounding): with d = x - mean in single precision widened to double,
// sum = sum + d * d / var over the dimensions in order, exponent = -0.5 * sum,
// density = exp(exponent) / norm with norm = sqrt(6.28318^D * prod(var))
// (the variances multiplied in double in order), and a density below 1e-40
// gives the float 1e-40. The lane kernel (gmm/diag_kernel.cpp) runs several
// frames side by side with exactly these steps per lane.
#pragma once

#include <cmath>

namespace speakerkit {

namespace diag_density {

// Normalising base over all dimensions (not 2 pi).
constexpr double kBase = 6.28318;
constexpr double kExponentFactor = -0.5;
constexpr double kFloorThreshold = 1e-40;
// 1e-40 rounded to single precision: the subnormal 71362 * 2^-149.
constexpr float kFloorValue = 1e-40f;

// 6.28318^D in double.
inline double BasePower(int dim) { return std::pow(kBase, static_cast<double>(dim)); }

// sqrt(6.28318^D * prod(var)) over the dim variances; var(i) gives variance
// i widened to double.
inline double NormFromProduct(int dim, double prod) { return std::sqrt(BasePower(dim) * prod); }

template <class Var>
inline double NormOf(int dim, Var var) {
  double prod = 1.0;
  for (int i = 0; i < dim; i++) prod = prod * var(i);
  return NormFromProduct(dim, prod);
}

// -0.5 * sum of d * d / var of a frame around a mean: x(i) and mean(i) give
// floats, var(i) the variance widened to double.
template <class X, class Mean, class Var>
inline double ExponentOf(int dim, X x, Mean mean, Var var) {
  double sum = 0.0;
  for (int i = 0; i < dim; i++) {
    const float d = x(i) - mean(i);
    const double dd = d;
    sum = sum + dd * dd / var(i);
  }
  return kExponentFactor * sum;
}

// The same over flat arrays of dim values.
inline double Norm(const double* var, int dim) {
  return NormOf(dim, [var](int i) { return var[i]; });
}
inline double Exponent(const float* x, const float* mean, const double* var, int dim) {
  return ExponentOf(
      dim, [x](int i) { return x[i]; }, [mean](int i) { return mean[i]; }, [var](int i) { return var[i]; });
}

// exp(exponent) / norm, floored.
inline float FromExponent(double exponent, double norm) {
  const double e = std::exp(exponent);
  const double r = e / norm;
  if (r < kFloorThreshold) return kFloorValue;
  return static_cast<float>(r);
}

// The density in one pass over element accessors (as ExponentOf), the
// variances multiplied for the norm as they are read.
template <class X, class Mean, class Var>
inline float DensityOf(int dim, X x, Mean mean, Var var) {
  double prod = 1.0;
  const auto multiplied = [&](int i) {
    const double v = var(i);
    prod = prod * v;
    return v;
  };
  const double exponent = ExponentOf(dim, x, mean, multiplied);
  return FromExponent(exponent, NormFromProduct(dim, prod));
}

// The density of frame x for one state (flat arrays, norm precomputed).
inline float Density(const float* x, const float* mean, const double* var, double norm, int dim) {
  return FromExponent(Exponent(x, mean, var, dim), norm);
}

}  // namespace diag_density

}  // namespace speakerkit
