#include "pitch/OutDet.h"

#include <cmath>
#include <vector>

namespace {

const double kLn2 = std::log(2.0);

bool UsableParameters(double mean, double variance) {
  return std::isfinite(mean) && std::isfinite(variance) && variance > 0.0;
}

}  // namespace

int OctaveLabel(double p, double q, double r) {
  int label = kOctaveOk;
  if (p >= q && p >= r) label = kOctaveOk;
  if (q > p && q >= r) label = kOctaveHigh;
  if (r > p && r >= q) label = kOctaveLow;
  return label;
}

int* OutDet(const double* values, int n, double mean, double variance) {
  if (n <= 0) return new int[0];
  int* labels = new int[n];
  for (int j = 0; j < n; ++j) labels[j] = kOctaveOk;
  if (!UsableParameters(mean, variance)) return labels;

  // Per value: the exponents of the three densities relative to the largest
  // of them (the common factor 1/sqrt(2 pi v) cancels in every ratio), and
  // the three shares. Working from the squared distances keeps the largest
  // relative exponent exactly 0, so each share sum lies in [1, 3] and no
  // value, however far from the mean, yields 0/0.
  std::vector<double> ep(n), eq(n), er(n), a(n), b(n), c(n);
  double mu = mean;
  double v = variance;
  for (int it = 0; it < kOutDetIterations; ++it) {
    // Expectation.
    for (int j = 0; j < n; ++j) {
      const double d = values[j] - mu;
      const double sp = d * d;
      const double sq = (d - kLn2) * (d - kLn2);
      const double sr = (d + kLn2) * (d + kLn2);
      double smin = sp;
      if (sq < smin) smin = sq;
      if (sr < smin) smin = sr;
      ep[j] = -(sp - smin) / (2.0 * v);
      eq[j] = -(sq - smin) / (2.0 * v);
      er[j] = -(sr - smin) / (2.0 * v);
      const double p = std::exp(ep[j]);
      const double q = std::exp(eq[j]);
      const double r = std::exp(er[j]);
      const double s = p + q + r;
      a[j] = p / s;
      b[j] = q / s;
      c[j] = r / s;
    }
    // Maximisation of the mean, then of the variance with the new mean.
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
      const double x = values[j];
      sum += a[j] * x + b[j] * (x - kLn2) + c[j] * (x + kLn2);
    }
    const double new_mu = sum / n;
    double sq_sum = 0.0;
    for (int j = 0; j < n; ++j) {
      const double x = values[j];
      const double dp = x - new_mu;
      const double dq = x - kLn2 - new_mu;
      const double dr = x + kLn2 - new_mu;
      sq_sum += a[j] * dp * dp + b[j] * dq * dq + c[j] * dr * dr;
    }
    const double new_v = sq_sum / n;
    // A fit that collapses (every value explained exactly, so the variance
    // reaches 0) or overflows keeps its last usable parameters; the
    // remaining rounds then repeat the same expectation step.
    if (UsableParameters(new_mu, new_v)) {
      mu = new_mu;
      v = new_v;
    }
  }
  // The last round's expectation step ran with the parameters of the round
  // before (or the last usable ones); its exponents decide the labels.
  for (int j = 0; j < n; ++j) labels[j] = OctaveLabel(ep[j], eq[j], er[j]);
  return labels;
}
