// The two EM trainers: initialisation, variance floor, convergence against
// double-precision EM, and the conditions that end the process.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/common/run_capture.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// Data whose column 0 runs over the given times and whose column 1 is
// pseudo-random.
Matrix TimedData(const std::vector<float>& times, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Matrix data(static_cast<unsigned int>(times.size()), 2, false);
  for (unsigned int r = 0; r < times.size(); r++) {
    data(r, 0) = times[r];
    // The generator belongs to the caller and advances here, so successive calls give different
    // columns but each run repeats the same data.
    data(r, 1) = u(rng);
  }
  return data;
}

// Both ends are included: Range(0, 99) returns 100 values.
std::vector<float> Range(int first, int last) {
  std::vector<float> t;
  for (int i = first; i <= last; i++) t.push_back(static_cast<float>(i));
  return t;
}

// The expected bins follow a width of (tmax + 1) / K on the time values. For K = 7 and tmax = 100
// that is 101 / 7 = 14.43, so the bins end at 14, 28, 43, 57, 72, 86 and 100 and hold 15 or 14
// rows.
TEST(GmmTimeSplit, StatesTakeEqualSharesOfTheTimeAxis) {
  const struct {
    int k;
    int tmax;
    std::vector<std::pair<int, int>> bins;  // first and last row of each state
  } cases[] = {
      {4, 99, {{0, 24}, {25, 49}, {50, 74}, {75, 99}}},
      {3, 5, {{0, 1}, {2, 3}, {4, 5}}},
      {7, 100, {{0, 14}, {15, 28}, {29, 43}, {44, 57}, {58, 72}, {73, 86}, {87, 100}}},
  };
  std::mt19937 rng(23);
  for (const auto& c : cases) {
    SCOPED_TRACE("K = " + std::to_string(c.k));
    // Times start at 0 and rise by 1, so a row's index equals its time and the bins can be given
    // as row ranges.
    Matrix data = TimedData(Range(0, c.tmax), rng);
    GaussianMixture g;
    g.initEM_TimeSplit(c.k, data);
    ASSERT_EQ(g.nbStates, c.k);
    ASSERT_EQ(g.dim, 2);
    for (int s = 0; s < c.k; s++) {
      // Brute-force mean and biased covariance of the bin's rows.
      const int lo = c.bins[s].first, hi = c.bins[s].second, n = hi - lo + 1;
      double mean[2] = {0, 0}, cov[2][2] = {{0, 0}, {0, 0}};
      for (int r = lo; r <= hi; r++)
        for (int i = 0; i < 2; i++) mean[i] += data(r, i) / static_cast<double>(n);
      // The covariance needs the finished mean, hence a second pass over the rows.
      for (int r = lo; r <= hi; r++)
        for (int i = 0; i < 2; i++)
          for (int j = 0; j < 2; j++)
            cov[i][j] += (data(r, i) - mean[i]) * (data(r, j) - mean[j]) / static_cast<double>(n);
      // Every state gets the prior 1 / K, even where the bins differ in size, as for K = 7.
      EXPECT_EQ(g.priors[s], 1.0f / static_cast<float>(c.k));
      for (int i = 0; i < 2; i++) {
        EXPECT_NEAR(g.mu(s, i), mean[i], 1e-4) << "state " << s;
        for (int j = 0; j < 2; j++)
          EXPECT_NEAR(g.sigma[s](i, j), cov[i][j] + (i == j ? 1e-5 : 0.0), 1e-4 * (1 + cov[i][i])) << "state " << s;
      }
      // Exact equality: symmetry must not depend on rounding.
      EXPECT_EQ(g.sigma[s](0, 1), g.sigma[s](1, 0));
    }
  }
}

TEST(GmmTimeSplit, ZeroDataGivesTheRegulariserOnly) {
  GaussianMixture g;
  // All times are 0, so the single state receives all five rows. Their covariance is zero, and
  // what remains is the 1e-5 added to the diagonal, without which the matrix would be singular.
  g.initEM_TimeSplit(1, Matrix(5, 3, true));
  for (unsigned int i = 0; i < 3; i++) {
    EXPECT_EQ(g.mu(0, i), 0.0f);
    for (unsigned int j = 0; j < 3; j++) EXPECT_EQ(g.sigma[0](i, j), i == j ? 1e-5f : 0.0f);
  }
}

// The means sit on rows s * (N / K) with an integer quotient: N = 10 and K = 4 give a step of 2
// and rows 0, 2, 4, 6. With N = 3 the step is 0, so all four states start on row 0, which is
// accepted and not reported as an error.
TEST(GmmMyInit, MeansOnEquallySpacedRows) {
  const struct {
    unsigned int n;
    std::vector<unsigned int> rows;
  } cases[] = {{100, {0, 25, 50, 75}}, {10, {0, 2, 4, 6}}, {3, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.n));
    Matrix data(c.n, 2, false);
    for (unsigned int r = 0; r < c.n; r++) {
      data(r, 0) = static_cast<float>(r);
      data(r, 1) = static_cast<float>(r * r % 7);
    }
    GaussianMixture g;
    EXPECT_EQ(g.MyInitEM(4, data), 0);
    ASSERT_EQ(g.nbStates, 4);
    for (unsigned int s = 0; s < 4; s++) {
      EXPECT_EQ(g.priors[s], 0.25f);
      EXPECT_EQ(g.mu(s, 0), data(c.rows[s], 0));
      EXPECT_EQ(g.mu(s, 1), data(c.rows[s], 1));
      EXPECT_EQ(Rows(g.sigma[s]), Rows(Mat({{1, 0}, {0, 1}})));
    }
    if (c.n < 4) {
      // Identical states stay identical through training.
      g.MyDoEM(data);
      // Equal states give each row the same density and so share it equally; their updates use the
      // same numbers, which is why exact comparison is possible.
      for (unsigned int s = 1; s < 4; s++) {
        EXPECT_EQ(g.priors[s], g.priors[0]);
        EXPECT_EQ(Rows(g.mu).at(s), Rows(g.mu).at(0));
        EXPECT_EQ(Rows(g.sigma[s]), Rows(g.sigma[0]));
      }
    }
  }
}

TEST(GmmMyDoEM, VarianceFloor) {
  // The smallest float above 0.01f. It also lies above the double 0.01, so it is the first value
  // the floor leaves alone.
  const float just_above = std::nextafter(0.01f, 1.0f);
  const struct {
    float estimate, stored;
  } cases[] = {
      {0.004f, 0.01001f},
      {0.0f, 0.01001f},
      {0.01f, 0.01001f},  // 0.01f lies below the double 0.01
      {just_above, just_above + 1e-5f},
      {0.5f, 0.50001f},
      {3.0f, 3.0f + 1e-5f},
  };
  // An estimate below 0.01 becomes 0.01001, any other gains 1e-5. The floored value includes that
  // 1e-5 too, so the stored variance does not drop when an estimate crosses the threshold.
  for (const auto& c : cases) EXPECT_EQ(GaussianMixture::FloorVariance(c.estimate), c.stored) << c.estimate;

  // In training: column 0 has variance 0.5, column 1 none.
  GaussianMixture g;
  // With one state every row has weight 1, so training yields the plain mean and variance. Column
  // 0 gives (1 + 0 + 0 + 1) / 4 = 0.5, stored as 0.50001; the constant column 1 gives 0 and is
  // floored.
  Matrix data = Mat({{-1, 3}, {0, 3}, {0, 3}, {1, 3}});
  g.MyInitEM(1, data);
  g.MyDoEM(data);
  EXPECT_EQ(Rows(g.mu), Rows(Mat({{0, 3}})));
  EXPECT_EQ(Rows(g.sigma[0]), Rows(Mat({{0.50001f, 0}, {0, 0.01001f}})));
}

// Double-precision EM from the same start, run to a fixed point.
struct DoubleModel {
  // w holds the K priors and m the means, state after state, so mean i of state k is m[k * d + i].
  int k = 0, d = 0;
  std::vector<double> w, m, s;  // S: K blocks of D x D
};

// Copies the model as it is at the moment of the call. It has to run after initialisation and
// before training, or the reference would not share the trainer's start.
DoubleModel ToDouble(const GaussianMixture& g) {
  DoubleModel d;
  d.k = g.nbStates;
  d.d = g.dim;
  for (int k = 0; k < d.k; k++) {
    d.w.push_back(g.priors[k]);
    for (int i = 0; i < d.d; i++) d.m.push_back(g.mu.Array()[k * d.d + i]);
    for (int i = 0; i < d.d * d.d; i++) d.s.push_back(g.sigma[k].Array()[i]);
  }
  return d;
}

// Runs a fixed 500 iterations with no convergence test, so the result can serve as the fixed
// point. The data must have exactly d columns, because rows are addressed as j * D in the flat
// array. The flag diagonal selects the covariance rule of MyDoEM; without it the rule is that of
// doEM.
void DoubleEM(DoubleModel& d, const Matrix& data, bool diagonal) {
  const int N = static_cast<int>(data.RowSize()), K = d.k, D = d.d;
  // h[j * K + k] is the share of state k in row j. All of it is computed from the old parameters
  // before any state is updated.
  std::vector<double> h(N * K);
  for (int it = 0; it < 500; it++) {
    for (int j = 0; j < N; j++) {
      std::vector<double> x(data.Array() + j * D, data.Array() + (j + 1) * D);
      double L = 0;
      for (int k = 0; k < K; k++) {
        std::vector<double> S(d.s.begin() + k * D * D, d.s.begin() + (k + 1) * D * D);
        std::vector<double> m(d.m.begin() + k * D, d.m.begin() + (k + 1) * D);
        // The inner assignment stores prior times density, and its value is summed into L, which
        // the next loop uses to make the shares of the row add up to 1.
        L += (h[j * K + k] = d.w[k] * DoubleGaussian(S, m, x));
      }
      for (int k = 0; k < K; k++) h[j * K + k] /= L;
    }
    for (int k = 0; k < K; k++) {
      double E = 0;
      std::vector<double> m(D, 0.0), S(D * D, 0.0);
      // E is the effective number of rows of the state. It must be complete before the means, and
      // the means before S, since each divides by or subtracts the one before.
      for (int j = 0; j < N; j++) E += h[j * K + k];
      for (int j = 0; j < N; j++)
        for (int i = 0; i < D; i++) m[i] += h[j * K + k] * data.Array()[j * D + i] / E;
      for (int j = 0; j < N; j++)
        for (int a = 0; a < D; a++)
          for (int b = 0; b < D; b++)
            S[a * D + b] += h[j * K + k] * (data.Array()[j * D + a] - m[a]) * (data.Array()[j * D + b] - m[b]) / E;
      // The shares of each row sum to 1, so the E of all states sum to N and the new priors to 1.
      d.w[k] = E / N;
      for (int i = 0; i < D; i++) d.m[k * D + i] = m[i];
      for (int a = 0; a < D; a++)
        for (int b = 0; b < D; b++) {
          double v = S[a * D + b];
          if (diagonal) {
            // Same rule as FloorVariance, in double: 0.004 becomes 0.01001 and 0.5 becomes
            // 0.50001, while off-diagonal entries are dropped.
            v = (a != b) ? 0.0 : (v < 0.01 ? 0.01001 : v + 1e-5);
          } else if (a == b) {
            // Full covariances have no floor, only the 1e-5 on the diagonal; the off-diagonal
            // entries stay as estimated.
            v += 1e-5;
          }
          d.s[k * D * D + a * D + b] = v;
        }
    }
  }
}

// States are compared by index without searching for a matching order. This works only because
// both models were trained from the same start.
void ExpectClose(const GaussianMixture& g, const DoubleModel& d) {
  for (int k = 0; k < d.k; k++) {
    EXPECT_NEAR(g.priors[k], d.w[k], 1e-4) << "state " << k;
    for (int i = 0; i < d.d; i++) EXPECT_NEAR(g.mu.Array()[k * d.d + i], d.m[k * d.d + i], 1e-3);
    for (int i = 0; i < d.d * d.d; i++) {
      const double ref = d.s[k * d.d * d.d + i];
      // The bound grows with the entry: 1e-3 near zero, but about 3.3 for a variance of 3300, as a
      // time column can have.
      EXPECT_NEAR(g.sigma[k].Array()[i], ref, 1e-3 * (1.0 + std::fabs(ref))) << "state " << k;
    }
  }
}

TEST(GmmMyDoEM, ConvergesToTheDoublePrecisionFixedPoint) {
  std::mt19937 rng(31);
  Matrix data = TwoClusters(150, 3, rng);
  GaussianMixture g;
  g.MyInitEM(2, data);
  // Taken here because MyDoEM overwrites g.
  DoubleModel d = ToDouble(g);
  const int iterations = g.MyDoEM(data);
  // The exact number of passes is left open, since the stopping point depends on float rounding;
  // only the range is checked.
  EXPECT_GE(iterations, 2);
  EXPECT_LE(iterations, 100);
  DoubleEM(d, data, true);
  ExpectClose(g, d);
  for (int k = 0; k < 2; k++)
    for (unsigned int i = 0; i < 3; i++)
      for (unsigned int j = 0; j < 3; j++) {
        // MyDoEM keeps diagonal covariances, so these entries must be exactly zero and not merely
        // small.
        if (i != j) {
          EXPECT_EQ(g.sigma[k](i, j), 0.0f);
        }
      }
}

TEST(GmmDoEM, ConvergesToTheDoublePrecisionFixedPoint) {
  // Column 0 is time; the two halves differ in level and in correlation.
  std::mt19937 rng(37);
  std::normal_distribution<float> z(0.0f, 1.0f);
  Matrix data(200, 3, false);
  for (unsigned int r = 0; r < 200; r++) {
    // The draw a is shared by columns 1 and 2 and creates their correlation: the covariance is
    // about 0.8 in the first half and -0.5 in the second. A trainer that ignored off-diagonal
    // entries would miss this.
    const float a = z(rng);
    data(r, 0) = static_cast<float>(r);
    data(r, 1) = (r < 100 ? 0.0f : 5.0f) + a;
    data(r, 2) = (r < 100 ? 0.8f : -0.5f) * a + 0.3f * z(rng);
  }
  GaussianMixture g;
  // Times run from 0 to 199, so two states split at 100, exactly where the data changes.
  g.initEM_TimeSplit(2, data);
  DoubleModel d = ToDouble(g);
  const int iterations = g.doEM(data);
  EXPECT_GE(iterations, 2);
  EXPECT_LE(iterations, 100);
  DoubleEM(d, data, false);
  ExpectClose(g, d);
  for (int k = 0; k < 2; k++) EXPECT_EQ(g.sigma[k](1, 2), g.sigma[k](2, 1));
}

TEST(GmmTrainers, UnusableInputIsReported) {
  Matrix none;
  Matrix data = Mat({{0, 1}, {1, 2}, {2, 3}});
  // Three rows for three states pass the count check, but the times 0, 0 and 10 give bins 11 / 3 =
  // 3.67 wide, and none falls into the middle bin from 3.67 to 7.33.
  Matrix gap = Mat({{0, 1}, {0, 2}, {10, 3}});
  Matrix negative = Mat({{0, 1}, {-50, 2}, {10, 3}});
  Matrix wide = Mat({{1, 2, 3}});
  const EmOptions options;
  int iteration = 0;
  const struct {
    const char* what;
    // The Try calls return their failure as a Status, so these cases run in the test's own process
    // and compare the message text.
    std::function<Status(GaussianMixture&)> run;
    std::string text;
  } cases[] = {
      {"time split, no rows", [&](GaussianMixture& g) { return g.TryInitEM_TimeSplit(2, none); },
       "initEM_TimeSplit: the data matrix has no rows\n"},
      {"time split, K = 0", [&](GaussianMixture& g) { return g.TryInitEM_TimeSplit(0, data); },
       "initEM_TimeSplit: the number of states must be positive, got 0\n"},
      {"time split, K > N", [&](GaussianMixture& g) { return g.TryInitEM_TimeSplit(4, data); },
       "initEM_TimeSplit: 4 states but only 3 data rows, a state would receive no data row\n"},
      {"time split, empty bin", [&](GaussianMixture& g) { return g.TryInitEM_TimeSplit(3, gap); },
       "initEM_TimeSplit: state 1 receives no data row\n"},
      {"time split, negative time", [&](GaussianMixture& g) { return g.TryInitEM_TimeSplit(2, negative); },
       "initEM_TimeSplit: row 1 has a time value outside the time axis\n"},
      {"MyInitEM, no rows", [&](GaussianMixture& g) { return g.TryMyInitEM(2, none); },
       "MyInitEM: the data matrix has no rows\n"},
      {"MyInitEM, K < 0", [&](GaussianMixture& g) { return g.TryMyInitEM(-1, data); },
       "MyInitEM: the number of states must be positive, got -1\n"},
      {"doEM, empty model", [&](GaussianMixture& g) { return g.TryDoEM(data, options, &iteration); },
       "doEM: the model has no states (initialise it first)\n"},
      {"MyDoEM, empty model", [&](GaussianMixture& g) { return g.TryMyDoEM(data, options, &iteration); },
       "MyDoEM: the model has no states (initialise it first)\n"},
      {"doEM, no rows",
       [&](GaussianMixture& g) {
         // The model must be initialised, or the empty-model error would come instead of the one
         // about the data. EXPECT is used because ASSERT cannot appear in a lambda that returns a
         // value.
         EXPECT_TRUE(g.TryInitEM_TimeSplit(1, data).IsOk());
         return g.TryDoEM(none, options, &iteration);
       },
       "doEM: the data matrix has no rows\n"},
      {"MyDoEM, wrong width",
       [&](GaussianMixture& g) {
         EXPECT_TRUE(g.TryMyInitEM(1, data).IsOk());
         return g.TryMyDoEM(wide, options, &iteration);
       },
       "MyDoEM: the data has 3 columns but the model has dimension 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new model per case: the empty-model cases rely on it having no states, and no case sees
    // what an earlier one initialised.
    GaussianMixture g;
    EXPECT_EQ(c.run(g).message, c.text);
  }
}

// The designed calls print the core's message and end the process.
TEST(GmmTrainers, DesignedCallsEndTheProcessOnUnusableInput) {
  const Matrix data = Mat({{0, 1}, {1, 2}, {2, 3}});
  const struct {
    const char* what;
    std::function<void(GaussianMixture&)> run;
    std::string out;
  } cases[] = {
      {"initEM_TimeSplit", [&](GaussianMixture& g) { g.initEM_TimeSplit(0, data); },
       "initEM_TimeSplit: the number of states must be positive, got 0\n"},
      {"MyInitEM", [&](GaussianMixture& g) { g.MyInitEM(-1, data); },
       "MyInitEM: the number of states must be positive, got -1\n"},
      {"doEM", [&](GaussianMixture& g) { g.doEM(data); }, "doEM: the model has no states (initialise it first)\n"},
      {"MyDoEM", [&](GaussianMixture& g) { g.MyDoEM(data); },
       "MyDoEM: the model has no states (initialise it first)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The call ends its process, so it runs in a child; the test then reads the exit status and
    // the printed text.
    RunResult r = RunInChild([&] {
      GaussianMixture g;
      c.run(g);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(GmmDoEM, ZeroDensityIsReported) {
  GaussianMixture g;
  // A variance of 0 makes the 1 x 1 covariance singular. It is set directly, because the
  // initialisers add 1e-5 or start from the identity and would never leave it at zero.
  SetModel(g, 1, 1, {1.0f}, {0.0f}, {0.0f});
  Matrix data = Mat({{1}, {2}});
  int iteration = 0;
  // Capturing must start before the call: the inversion notice goes to stdout, while the error
  // itself comes back in the status.
  testing::internal::CaptureStdout();
  const Status status = g.TryDoEM(data, EmOptions(), &iteration);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail invert sigma matrix0\n");
  EXPECT_EQ(status.message, "0\nError: Null probability. Abort.");
  // The counter includes the pass that failed, so an abort in the first pass reports 1 and not 0.
  EXPECT_EQ(iteration, 1);

  RunResult r = RunInChild([&] { g.doEM(Mat({{1}, {2}})); });
  EXPECT_EQ(r.status, 255);
  // The direct call prints the same notice followed by the status message, with no newline at the
  // end.
  EXPECT_EQ(r.out, "fail invert sigma matrix0\n0\nError: Null probability. Abort.");
}

}  // namespace
