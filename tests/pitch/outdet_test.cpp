// Octave-outlier labels: clusters with known outliers, degenerate
// parameters, the tie rules, and a direct evaluation of the densities.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pitch/OutDet.h"

using namespace speakerkit;

namespace {

const double kLn2 = std::log(2.0);

struct Moments {
  double mean;
  double variance;
};

Moments Of(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  const double mean = s / v.size();
  double q = 0.0;
  for (double x : v) q += (x - mean) * (x - mean);
  return {mean, q / v.size()};
}

std::vector<int> Labels(const std::vector<double>& v, Moments m) {
  int* raw = OutDet(v.data(), static_cast<int>(v.size()), m.mean, m.variance);
  std::vector<int> out(raw, raw + v.size());
  delete[] raw;
  return out;
}

// n values spread deterministically within +-spread around centre.
std::vector<double> Cluster(int n, double centre, double spread) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(centre + spread * std::sin(1.7 * i + 0.3));
  return v;
}

TEST(OutDet, LabelsOctaveOutliersOfACluster) {
  const double c = std::log(200.0);
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<int> expected;
  };
  std::vector<Case> cases;
  {
    Case k{"all close to the mean", Cluster(40, c, 0.05), std::vector<int>(40, 1)};
    cases.push_back(k);
  }
  {
    Case k{"a few one octave up and down", Cluster(60, c, 0.04), std::vector<int>(60, 1)};
    for (double x : {c + kLn2 + 0.01, c + kLn2 - 0.02, c + kLn2}) {
      k.values.push_back(x);
      k.expected.push_back(2);
    }
    for (double x : {c - kLn2, c - kLn2 + 0.03}) {
      k.values.push_back(x);
      k.expected.push_back(3);
    }
    // Interleave the outliers with the cluster: labels follow input order.
    std::swap(k.values[5], k.values[60]);
    std::swap(k.expected[5], k.expected[60]);
    cases.push_back(k);
  }
  {
    // A fit that collapses: the upper values are exactly one octave above the
    // lower ones, so the variance goes to 0; the labels still come out.
    Case k{"exact octave copies", {5.0, 5.0 + kLn2, 5.0, 5.0, 5.0 + kLn2, 5.0}, {1, 2, 1, 1, 2, 1}};
    cases.push_back(k);
  }
  {
    // One value whose three densities all underflow at the starting
    // parameters: its shares still sum to 1, so the cluster keeps finite
    // parameters and the value is taken as one octave up.
    Case k{"one value far from the cluster", Cluster(100, c, 0.01), std::vector<int>(100, 1)};
    const Moments m = Of(k.values);
    k.values.push_back(c + 2.0);
    k.expected.push_back(2);
    EXPECT_EQ(Labels(k.values, m), k.expected) << k.name << " (cluster moments)";
    cases.push_back(k);
  }
  for (const Case& k : cases) EXPECT_EQ(Labels(k.values, Of(k.values)), k.expected) << k.name;
}

TEST(OutDet, DegenerateParametersLabelEverythingCorrect) {
  const std::vector<double> v{5.0, 5.0 + kLn2, 5.0 - kLn2, 5.2};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Moments bad[] = {{5.0, 0.0}, {5.0, -1.0}, {5.0, nan}, {5.0, inf}, {nan, 0.1}, {inf, 0.1}};
  for (const Moments& m : bad) {
    EXPECT_EQ(Labels(v, m), std::vector<int>(4, 1)) << "mean " << m.mean << " variance " << m.variance;
  }
  // All values equal: the variance the caller computes is 0.
  const std::vector<double> same(5, 4.7);
  EXPECT_EQ(Labels(same, Of(same)), std::vector<int>(5, 1));
  int* none = OutDet(nullptr, 0, 0.0, 0.0);
  EXPECT_NE(none, nullptr);
  delete[] none;
}

TEST(OutDet, TieRules) {
  struct Case {
    double p, q, r;
    int label;
  };
  const Case cases[] = {
      {0.5, 0.2, 0.1, 1}, {0.2, 0.5, 0.1, 2},    {0.2, 0.1, 0.5, 3},  // clear winners
      {0.4, 0.4, 0.1, 1}, {0.4, 0.1, 0.4, 1},    {0.3, 0.3, 0.3, 1},  // p equal to the largest other
      {0.1, 0.4, 0.4, 3},                                             // q == r above p
      {0.0, 0.0, 0.0, 1}, {-3.0, -1.0, -1.0, 3},                      // exponents work the same way
  };
  for (const Case& c : cases) EXPECT_EQ(OctaveLabel(c.p, c.q, c.r), c.label) << c.p << " " << c.q << " " << c.r;
}

// The densities and updates written out directly (with the normal density
// and its constant factor), value by value, on data where nothing
// underflows; labels must agree value for value. Two kinds of data: values
// that are all different, with some near the midpoints between the centres,
// where a wrong mean or variance update flips them; and values as the pitch
// estimator gives them, the log of the rate over a whole number of samples,
// each taken many times in no order, so that equal values must get equal
// treatment wherever they stand.
TEST(OutDet, AgreesWithDirectDensities) {
  struct Case {
    const char* name;
    std::vector<double> values;
  };
  std::vector<Case> cases(2);
  cases[0].name = "all different";
  cases[0].values = Cluster(50, 5.0, 0.15);
  for (int i = 0; i < 12; ++i) cases[0].values.push_back(5.0 + kLn2 * (0.3 + 0.05 * i) * (i % 2 ? 1 : -1));
  for (int i = 0; i < 6; ++i) cases[0].values.push_back(5.0 + kLn2 + 0.1 * std::sin(i));
  cases[1].name = "whole periods, repeated";
  for (int i = 0; i < 400; ++i) {
    int period = 90 + (i * 37) % 21;
    if (i % 13 == 5) period /= 2;
    if (i % 17 == 3) period *= 2;
    cases[1].values.push_back(static_cast<float>(std::log(16000.0 / period)));
  }
  auto density = [](double d, double var) {
    return std::exp(-d * d / (2 * var)) / std::sqrt(2 * 3.14159265358979323846 * var);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<double>& v = k.values;
    const Moments m = Of(v);
    const int n = static_cast<int>(v.size());
    double mu = m.mean, var = m.variance;
    std::vector<int> expected(n);
    for (int it = 0; it < 201; ++it) {
      double s1 = 0, s2 = 0;
      std::vector<double> a(n), b(n), c(n);
      for (int j = 0; j < n; ++j) {
        const double d = v[j] - mu;
        const double p = density(d, var), q = density(d - kLn2, var), r = density(d + kLn2, var);
        a[j] = p / (p + q + r);
        b[j] = q / (p + q + r);
        c[j] = r / (p + q + r);
        expected[j] = (r > p && r >= q) ? 3 : (q > p && q >= r) ? 2 : 1;
        s1 += a[j] * v[j] + b[j] * (v[j] - kLn2) + c[j] * (v[j] + kLn2);
      }
      mu = s1 / n;
      for (int j = 0; j < n; ++j) {
        s2 += a[j] * (v[j] - mu) * (v[j] - mu) + b[j] * (v[j] - kLn2 - mu) * (v[j] - kLn2 - mu) +
              c[j] * (v[j] + kLn2 - mu) * (v[j] + kLn2 - mu);
      }
      var = s2 / n;
    }
    const std::vector<int> got = Labels(v, m);
    EXPECT_EQ(got, expected);
    int ones = 0, others = 0;
    for (int l : got) (l == 1 ? ones : others)++;
    EXPECT_GT(ones, 0);
    EXPECT_GT(others, 0);
  }
}

}  // namespace
