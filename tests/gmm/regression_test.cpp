// Gaussian mixture regression, Hermite resampling and the result files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/common/run_capture.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// n x n inverse by Gauss-Jordan in double (the test matrices are well
// conditioned).
std::vector<double> InverseD(std::vector<double> a, size_t n) {
  // The input becomes the identity while inv, which starts as the identity, receives the same row
  // operations. a is taken by value, so the caller's matrix survives.
  std::vector<double> inv(n * n, 0.0);
  for (size_t i = 0; i < n; i++) inv[i * n + i] = 1.0;
  for (size_t c = 0; c < n; c++) {
    // The pivot is copied first because the loop below overwrites a[c * n + c] at j = c. No rows
    // are swapped, so a zero pivot would divide by zero; the positive definite blocks passed in
    // here never produce one.
    const double p = a[c * n + c];
    for (size_t j = 0; j < n; j++) {
      a[c * n + j] /= p;
      inv[c * n + j] /= p;
    }
    for (size_t r = 0; r < n; r++) {
      if (r == c) continue;
      // Saved for the same reason as the pivot: the update sets a[r * n + c] to zero at j = c
      // while later columns still need the factor.
      const double f = a[r * n + c];
      for (size_t j = 0; j < n; j++) {
        a[r * n + j] -= f * a[c * n + j];
        inv[r * n + j] -= f * inv[c * n + j];
      }
    }
  }
  return inv;
}

TEST(GmmRegressionDensity, UnitVarianceAtTheMean) {
  GaussianMixture g;
  SetModel(g, 1, 2, {1.0f}, {0.5f, 0.0f}, {3, 0, 0, 1});
  // The second argument selects dimension 1, with mean 0 and variance 1, so the mean 0.5 and
  // variance 3 of dimension 0 must not enter the density.
  const float p = g.pdfState(Vec({0.0f}), Vec({1.0f}), 0);
  // The comparison is exact, so the constant has to be the float 6.28318f and not a closer 2 pi,
  // which would shift the result by several units in the last place.
  EXPECT_EQ(p, static_cast<float>(1.0 / std::sqrt(static_cast<double>(6.28318f))));
}

TEST(GmmRegression, ConditionalMeanAndVarianceOfTheExample) {
  GaussianMixture g;
  // Conditioning by hand for input 2: the mean is 0 + 0.5 * 2 = 1 and the variance is 1 - 0.5 *
  // 0.5 = 0.75. With a single state the weight should be 1, but float rounding leaves it just
  // below.
  SetModel(g, 1, 2, {1.0f}, {0, 0}, {1, 0.5f, 0.5f, 1});
  Matrix V[1];
  Matrix Y = g.doRegression(Mat({{2}}), V, Vec({0}), Vec({1}));
  const float h = g.pdfState(Vec({2}), Vec({0}), 0) * 1.0f;
  // Multiplying by the rounded reciprocal is what loses the last bit; h / h would give exactly 1.
  // The next check pins that premise before the results are compared bit for bit.
  const float w = h * (1.0f / h);
  EXPECT_EQ(w, 0.99999994f);
  ASSERT_EQ(Rows(Y), Rows(Mat({{0.99999994f}})));
  // The covariance is scaled by the square of the state weight, while the mean above is scaled by
  // the weight itself.
  EXPECT_EQ(Rows(V[0]), Rows(Mat({{0.75f * (w * w)}})));
}

TEST(GmmRegression, MatchesDoublePrecisionConditioning) {
  // Three states over four dimensions; inputs (0, 2), outputs (3, 1).
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int K = 3, D = 4;
  std::vector<float> priors = {0.2f, 0.5f, 0.3f}, means(K * D), covs(K * D * D);
  for (auto& m : means) m = 2.0f * u(rng);
  for (int k = 0; k < K; k++) {
    std::vector<float> A(D * D);
    for (auto& a : A) a = u(rng);
    for (int i = 0; i < D; i++)
      for (int j = 0; j < D; j++) {
        // Each covariance is A * transpose(A) plus 0.3 on the diagonal, which makes it symmetric
        // with eigenvalues of at least 0.3, so every input block can be inverted.
        float s = (i == j) ? 0.3f : 0.0f;
        for (int l = 0; l < D; l++) s += A[i * D + l] * A[j * D + l];
        covs[(k * D + i) * D + j] = s;
      }
  }
  GaussianMixture g;
  SetModel(g, K, D, priors, means, covs);
  // The outputs are listed in descending order on purpose of the check: column 0 of Y must belong
  // to dimension 3 and column 1 to dimension 1. These lists must agree with the Vec arguments of
  // the call below.
  const std::vector<int> I = {0, 2}, O = {3, 1};
  const unsigned int N = 6;
  Matrix X(N, 2, false);
  for (unsigned int r = 0; r < N; r++) {
    X(r, 0) = 1.5f * u(rng);
    X(r, 1) = 1.5f * u(rng);
  }
  // doRegression fills one output covariance per sample, so the array needs as many matrices as X
  // has rows.
  std::vector<Matrix> V(N);
  Matrix Y = g.doRegression(X, V.data(), Vec({0, 2}), Vec({3, 1}));
  ASSERT_EQ(Y.RowSize(), N);
  ASSERT_EQ(Y.ColumnSize(), 2u);

  auto S = [&](int k, int a, int b) { return static_cast<double>(covs[(k * D + a) * D + b]); };
  for (unsigned int r = 0; r < N; r++) {
    const std::vector<double> x = {X(r, 0), X(r, 1)};
    std::vector<double> beta(K), y(2, 0.0), cov(4, 0.0);
    double total = 0.0;
    std::vector<std::vector<double>> gain(K);
    for (int k = 0; k < K; k++) {
      const std::vector<double> s_ii = {S(k, 0, 0), S(k, 0, 2), S(k, 2, 0), S(k, 2, 2)};
      const std::vector<double> m_i = {means[k * D + 0], means[k * D + 2]};
      // The assignment runs first: beta[k] receives prior times input density, then that value is
      // added to total.
      total += beta[k] = priors[k] * DoubleGaussian(s_ii, m_i, x);
      const std::vector<double> inv = InverseD(s_ii, 2);
      gain[k].resize(4);  // A_k = S_OI * inv(S_II), 2 x 2
      for (int o = 0; o < 2; o++)
        for (int i = 0; i < 2; i++)
          gain[k][o * 2 + i] = S(k, O[o], I[0]) * inv[0 * 2 + i] + S(k, O[o], I[1]) * inv[1 * 2 + i];
    }
    // A second pass over the states is needed because the weights can be normalised only once
    // total includes every state.
    for (int k = 0; k < K; k++) {
      const double b = beta[k] / total;
      for (int o = 0; o < 2; o++) {
        double m = means[k * D + O[o]];
        // Conditional mean of the state: its output mean plus gain times the distance of the input
        // from its input mean.
        for (int i = 0; i < 2; i++) m += gain[k][o * 2 + i] * (x[i] - means[k * D + I[i]]);
        y[o] += b * m;
        for (int p = 0; p < 2; p++) {
          // Conditional covariance of the state: S_OO - A_k * S_IO. It does not depend on the
          // input x.
          double c = S(k, O[o], O[p]);
          for (int i = 0; i < 2; i++) c -= gain[k][o * 2 + i] * S(k, I[i], O[p]);
          // The weight enters squared and no term for the spread between state means is added. Two
          // states with weight 0.5 and c = 1 therefore give 0.25 + 0.25 = 0.5.
          cov[o * 2 + p] += b * b * c;
        }
      }
    }
    for (unsigned int o = 0; o < 2; o++) {
      // The tolerance is absolute near zero and relative for large values: 1e-4 at y = 0, 2e-4 at
      // y = 1.
      EXPECT_NEAR(Y(r, o), y[o], 1e-4 * (1 + std::fabs(y[o]))) << "sample " << r;
      for (unsigned int p = 0; p < 2; p++)
        EXPECT_NEAR(V[r](o, p), cov[o * 2 + p], 1e-4 * (1 + std::fabs(cov[o * 2 + p])));
    }
  }
}

TEST(GmmRegression, DimensionsBeyondTheModel) {
  GaussianMixture g;
  SetModel(g, 1, 2, {1.0f}, {1, 2}, {1, 0.5f, 0.5f, 1});
  // An output beyond the model is predicted as 0 with zero covariance.
  Matrix V[1];
  Matrix Y = g.doRegression(Mat({{1}}), V, Vec({0}), Vec({1, 5}));
  // The input equals its mean of 1, so the prediction is the output mean 2. The tolerance leaves
  // room for a weight that rounds to just below 1.
  EXPECT_NEAR(Y(0, 0), 2.0f, 1e-6);
  EXPECT_EQ(Y(0, 1), 0.0f);
  EXPECT_EQ(V[0](0, 1), 0.0f);
  EXPECT_EQ(V[0](1, 0), 0.0f);
  EXPECT_EQ(V[0](1, 1), 0.0f);

  // An input beyond it makes the input covariance singular.
  RunResult r = RunInChild([&] {
    Matrix W[1];
    // Dimension 4 does not exist in this two-dimensional model. The call ends its process, so it
    // runs in a child and the test itself can go on.
    g.doRegression(Mat({{1, 1}}), W, Vec({0, 4}), Vec({1}));
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Error in the inversion of sigma\n");
}

TEST(GmmHermite, ThreeRowsToFive) {
  GaussianMixture g;
  Matrix in = Mat({{9, 1, -4}, {9, 3, 0}, {9, 2, 8}});
  Matrix out;
  // The result is delivered twice, through the out argument and as the return value, and both must
  // agree.
  Matrix copy = g.HermitteSplineFit(in, 5, out);
  EXPECT_EQ(Rows(copy), Rows(out));
  ASSERT_EQ(out.RowSize(), 5u);
  ASSERT_EQ(out.ColumnSize(), 3u);
  // Column 0 is replaced by the output row index; the 9s of the input do not come through.
  for (unsigned int i = 0; i < 5; i++) EXPECT_EQ(out(i, 0), static_cast<float>(i));
  EXPECT_EQ(out(0, 1), 1.0f);
  EXPECT_EQ(out(0, 2), -4.0f);
  // Output row i sits at input position 2 * i / 4, so rows 0, 2 and 4 fall on the input rows and
  // must reproduce them exactly.
  EXPECT_EQ(out(2, 1), 3.0f);
  EXPECT_EQ(out(4, 1), 2.0f);
  EXPECT_EQ(out(4, 2), 8.0f);
}

TEST(GmmHermite, MatchesTheCubicAndReproducesLinesInside) {
  GaussianMixture g;
  const unsigned int R = 6, S = 11;
  std::mt19937 rng(47);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  Matrix in(R, 3, false);
  for (unsigned int r = 0; r < R; r++) {
    in(r, 0) = 0.0f;
    in(r, 1) = 2.0f * static_cast<float>(r) + 1.0f;  // a straight line
    in(r, 2) = u(rng);
  }
  Matrix out;
  g.HermitteSplineFit(in, static_cast<int>(S), out);
  ASSERT_EQ(out.RowSize(), S);
  for (unsigned int i = 0; i < S; i++) {
    // Position of output row i on the input rows, 5 * i / 10 here: even i land on an input row (v
    // = 0), odd i halfway between two (v = 0.5).
    const double t = (R - 1) * static_cast<double>(i) / (S - 1);
    const int c = static_cast<int>(std::floor(t));
    const double v = t - c, v2 = v * v, v3 = v2 * v;
    for (unsigned int j = 1; j < 3; j++) {
      // The clamp matters for the last output row, where c = 5 and P(c + 1) would read past the
      // end. There v = 0, so only p1 counts.
      auto P = [&](int r) { return static_cast<double>(in(static_cast<unsigned int>(std::min<int>(r, R - 1)), j)); };
      // At either end the missing neighbour is replaced by the end point itself.
      const double p0 = c > 0 ? P(c - 1) : P(c), p1 = P(c), p2 = P(c + 1);
      const double p3 = c + 1 < static_cast<int>(R) - 1 ? P(c + 2) : P(c + 1);
      // Cubic Hermite form whose tangents are half the difference of the two neighbours, (p2 - p0)
      // / 2 and (p3 - p1) / 2.
      const double q = p1 * (2 * v3 - 3 * v2 + 1) + p2 * (-2 * v3 + 3 * v2) + 0.5 * (p2 - p0) * (v3 - 2 * v2 + v) +
                       0.5 * (p3 - p1) * (v3 - v2);
      EXPECT_NEAR(out(i, j), q, 1e-4) << "row " << i << " column " << j;
    }
    // Between input rows 1 and 4 both tangents equal the slope 2 of the line, so the cubic reduces
    // to the line.
    if (t >= 1.0 && t <= R - 2.0) {
      EXPECT_NEAR(out(i, 1), 2.0 * t + 1.0, 1e-5) << "inner row " << i;
    }
  }
  // The first and the last interval bend: the end tangent is half the slope.
  EXPECT_EQ(out(1, 1), 1.875f);
  EXPECT_EQ(out(S - 2, 1), 10.125f);
}

TEST(GmmHermite, CountsThatProduceNoInterpolation) {
  GaussianMixture g;
  Matrix in = Mat({{0, 1, 2}, {1, 3, 4}});
  for (int steps : {0, -3}) {
    // With a count of zero or less, out must keep its earlier contents, and the returned matrix
    // shows them too.
    Matrix out = Mat({{7, 7}});
    Matrix copy = g.HermitteSplineFit(in, steps, out);
    EXPECT_EQ(Rows(out), Rows(Mat({{7, 7}})));
    EXPECT_EQ(Rows(copy), Rows(out));
  }
  Matrix one;
  // A single row would make the divisor S - 1 zero; the expected result is the first input row.
  g.HermitteSplineFit(in, 1, one);
  EXPECT_EQ(Rows(one), Rows(Mat({{0, 1, 2}})));
  Matrix empty, from_empty = Mat({{1}});
  // An empty input with a positive count does replace out, which loses the row it held.
  g.HermitteSplineFit(empty, 4, from_empty);
  EXPECT_EQ(from_empty.RowSize(), 0u);
}

TEST(GmmRegression, ResultFiles) {
  const std::string dir = MakeTempDir();
  GaussianMixture g;
  Matrix V[2] = {Mat({{1, 0.5f}, {0.5f, 2}}), Mat({{3, 0}, {0, 1e-7f}})};
  EXPECT_EQ(g.saveRegressionResult((dir + "/y.txt").c_str(), (dir + "/v.txt").c_str(), Mat({{0.5f, 9}, {1.5f, 9}}),
                                   Mat({{1, 2}, {3, 4}}), V),
            1);
  // Only the first input column is written, so the 9s are absent, followed by the outputs. Each
  // value, also the last, is followed by a space.
  EXPECT_EQ(ReadFile(dir + "/y.txt"), "0.5 1 2 \n1.5 3 4 \n");
  // One line per sample, with the covariance flattened row by row.
  EXPECT_EQ(ReadFile(dir + "/v.txt"), "1 0.5 0.5 2 \n3 0 0 1e-07 \n");
  // The directory "no" was never created, so neither file can be opened, and the call still
  // returns 1.
  EXPECT_EQ(g.saveRegressionResult((dir + "/no/y.txt").c_str(), (dir + "/no/v.txt").c_str(), Mat({{0}}), Mat({{1}}), V),
            1);
  // The checks above are EXPECTs, which do not leave the test, so the directory is removed even
  // after a mismatch.
  RemoveTree(dir);
}

}  // namespace
