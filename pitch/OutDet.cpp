#include "pitch/OutDet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace speakerkit {

namespace {

const double kLn2 = std::log(2.0);

bool UsableParameters(double mean, double variance) {
  return std::isfinite(mean) && std::isfinite(variance) && variance > 0.0;
}

uint64_t Bits(double x) {
  uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The values without repeats (in increasing order of their bit patterns)
// and, per input value, the index of its copy among them. A pitch value of
// the estimator is the rate over a whole number of samples, so one speaker's
// thousands of values take a few hundred distinct ones; every step of the
// fit treats equal values alike, bit for bit.
struct Distinct {
  std::vector<double> values;
  std::vector<uint32_t> index;  // per input value
};

Distinct DistinctValues(const double* values, int n) {
  std::vector<uint32_t> order(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) order[j] = static_cast<uint32_t>(j);
  std::sort(order.begin(), order.end(), [values](uint32_t a, uint32_t b) {
    const uint64_t x = Bits(values[a]), y = Bits(values[b]);
    return x < y || (x == y && a < b);
  });
  Distinct d;
  d.index.resize(static_cast<size_t>(n));
  for (size_t k = 0; k < order.size(); ++k) {
    const double x = values[order[k]];
    if (k == 0 || Bits(x) != Bits(d.values.back())) d.values.push_back(x);
    d.index[order[k]] = static_cast<uint32_t>(d.values.size() - 1);
  }
  return d;
}

}  // namespace

int OctaveLabel(double p, double q, double r) {
  int label = kOctaveOk;
  if (p >= q && p >= r) label = kOctaveOk;
  if (q > p && q >= r) label = kOctaveHigh;
  if (r > p && r >= q) label = kOctaveLow;
  return label;
}

}  // namespace speakerkit

using speakerkit::Distinct;
using speakerkit::DistinctValues;
using speakerkit::kLn2;
using speakerkit::kOctaveOk;
using speakerkit::kOutDetIterations;
using speakerkit::OctaveLabel;
using speakerkit::UsableParameters;

int* OutDet(const double* values, int n, double mean, double variance) {
  if (n <= 0) return new int[0];
  int* labels = new int[n];
  for (int j = 0; j < n; ++j) labels[j] = kOctaveOk;
  if (!UsableParameters(mean, variance)) return labels;

  // Per distinct value: the exponents of the three densities relative to the
  // largest of them (the common factor 1/sqrt(2 pi v) cancels in every
  // ratio), the three shares, and its term of the sum being formed. Working
  // from the squared distances keeps the largest relative exponent exactly
  // 0, so each share sum lies in [1, 3] and no value, however far from the
  // mean, yields 0/0. The sums run over every value in input order, each
  // value adding the term of its distinct copy.
  const Distinct distinct = DistinctValues(values, n);
  const std::vector<double>& x = distinct.values;
  const std::vector<uint32_t>& index = distinct.index;
  const size_t m = x.size();
  std::vector<double> ep(m), eq(m), er(m), a(m), b(m), c(m), term(m);
  double mu = mean;
  double v = variance;
  for (int it = 0; it < kOutDetIterations; ++it) {
    // Expectation.
    for (size_t k = 0; k < m; ++k) {
      const double d = x[k] - mu;
      const double sp = d * d;
      const double sq = (d - kLn2) * (d - kLn2);
      const double sr = (d + kLn2) * (d + kLn2);
      double smin = sp;
      if (sq < smin) smin = sq;
      if (sr < smin) smin = sr;
      ep[k] = -(sp - smin) / (2.0 * v);
      eq[k] = -(sq - smin) / (2.0 * v);
      er[k] = -(sr - smin) / (2.0 * v);
      const double p = std::exp(ep[k]);
      const double q = std::exp(eq[k]);
      const double r = std::exp(er[k]);
      const double s = p + q + r;
      a[k] = p / s;
      b[k] = q / s;
      c[k] = r / s;
      term[k] = a[k] * x[k] + b[k] * (x[k] - kLn2) + c[k] * (x[k] + kLn2);
    }
    // Maximisation of the mean, then of the variance with the new mean.
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += term[index[j]];
    const double new_mu = sum / n;
    for (size_t k = 0; k < m; ++k) {
      const double dp = x[k] - new_mu;
      const double dq = x[k] - kLn2 - new_mu;
      const double dr = x[k] + kLn2 - new_mu;
      term[k] = a[k] * dp * dp + b[k] * dq * dq + c[k] * dr * dr;
    }
    double sq_sum = 0.0;
    for (int j = 0; j < n; ++j) sq_sum += term[index[j]];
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
  for (int j = 0; j < n; ++j) {
    const uint32_t k = index[j];
    labels[j] = OctaveLabel(ep[k], eq[k], er[k]);
  }
  return labels;
}
