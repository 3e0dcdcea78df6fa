// State densities, mixture likelihood and the allocation-free scorer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// The diagonal density written out from its definition: d in single
// precision, the sum and the variance product in double, base 6.28318,
// floor at 1e-40 to the float 1e-40.
float ReferenceDiag(const GaussianMixture& g, const float* x, int k) {
  double prod = 1.0, sum = 0.0;
  for (int i = 0; i < g.dim; i++) {
    // Both arrays are read row by row, so i * dim + i picks the diagonal entry of the D x D
    // covariance. Off-diagonal entries never enter the result.
    const double v = g.sigma[k].Array()[i * g.dim + i];
    prod = prod * v;
    // The difference must be rounded to float before it is widened. Subtracting in double would
    // change the last bits, and the tests below compare bit for bit.
    const float d = x[i] - g.mu.Array()[k * g.dim + i];
    sum = sum + static_cast<double>(d) * static_cast<double>(d) / v;
  }
  const double r = std::exp(-0.5 * sum) / std::sqrt(std::pow(6.28318, g.dim) * prod);
  // A NaN fails the comparison and passes through unfloored.
  return r < 1e-40 ? 1e-40f : static_cast<float>(r);
}

double ReferenceProb(const GaussianMixture& g, const float* x) {
  double acc = 0.0;
  for (int k = 0; k < g.nbStates; k++) {
    // The product is rounded to float before it joins the double sum. Widening earlier, or adding
    // the states in another order, could change the bits.
    const float t = g.priors[k] * ReferenceDiag(g, x, k);
    acc += t;
  }
  return acc;
}

TEST(GmmDensity, UnitVarianceAtTheMeanUsesTheFixedBase) {
  GaussianMixture g;
  SetModel(g, 1, 1, {1.0f}, {0.0f}, {1.0f});
  // This is 1 / sqrt(6.28318). With the exact 2 * pi the value is about 0.39894228, several float
  // steps lower, which the EXPECT_NE below makes sure of.
  const float expected = 0.39894244f;
  EXPECT_EQ(g.MyPdfState(Vec({0.0f}), 0), expected);
  EXPECT_EQ(g.pdfState(Vec({0.0f}), 0), expected);
  EXPECT_NE(expected, static_cast<float>(1.0 / std::sqrt(2.0 * M_PI)));
  EXPECT_EQ(g.MyGetProb(Vec({0.0f})), static_cast<double>(expected));
}

TEST(GmmDensity, FarFramesGetTheSubnormalFloor) {
  GaussianMixture g;
  SetModel(g, 2, 2, {0.5f, 0.5f}, {0, 0, 1, 1}, {1, 0.3f, 0.3f, 1, 2, 0, 0, 2});
  // The exponents are about -5495 in state 0 and -2450 in state 1, so exp gives 0 in double and
  // both states fall to the floor.
  const Vector far = Vec({100.0f, 0.0f});
  for (int k = 0; k < 2; k++) {
    // Subnormal floats count in steps of 2^-149, and 1e-40 is about 71362.4 of them, hence this
    // bit pattern.
    EXPECT_EQ(Bits(g.MyPdfState(far, k)), 71362u);
    EXPECT_EQ(Bits(g.pdfState(far, k)), 71362u);
  }
  // priors * floor underflows to a smaller subnormal, never to 0 here.
  EXPECT_EQ(g.MyGetProb(far), 2.0 * static_cast<double>(0.5f * 1e-40f));
}

TEST(GmmDensity, SingularCovarianceIsReported) {
  GaussianMixture g;
  // State 0 has the identity and state 1 an all-zero covariance. The state index ends the expected
  // message.
  SetModel(g, 2, 2, {0.5f, 0.5f}, {0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 0});
  testing::internal::CaptureStdout();
  EXPECT_EQ(g.pdfState(Vec({0.0f, 0.0f}), 1), 0.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail invert sigma matrix1\n");
}

TEST(GmmDensity, DiagonalDensityIgnoresOffDiagonalEntries) {
  GaussianMixture full, diag;
  SetModel(full, 1, 3, {1}, {1, 2, 3}, {2, 0.7f, -0.4f, 0.7f, 1, 0.2f, -0.4f, 0.2f, 3});
  SetModel(diag, 1, 3, {1}, {1, 2, 3}, {2, 0, 0, 0, 1, 0, 0, 0, 3});
  for (const Vector& x : {Vec({0, 0, 0}), Vec({1.5f, 2.5f, -1}), Vec({1, 2, 3})})
    EXPECT_EQ(Bits(full.MyPdfState(x, 0)), Bits(diag.MyPdfState(x, 0)));
}

TEST(GmmDensity, MatchesDoublePrecisionComputation) {
  // Random full and diagonal states against a double-precision density;
  // on diagonal states the two single-precision densities agree to rounding.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 40; trial++) {
    // Both choices hang on the trial's parity: even trials give diagonal states of 1, 3 or 5
    // dimensions, odd trials full ones of 2, 4 or 6.
    const int D = 1 + trial % 6;
    const bool diagonal = trial % 2 == 0;
    std::vector<float> A(D * D), cov(D * D, 0.0f), mean(D);
    for (auto& a : A) a = u(rng);
    for (int i = 0; i < D; i++)
      for (int j = 0; j < D; j++) {
        if (diagonal && i != j) continue;
        // The covariance is A * A^T plus 0.5 on the diagonal. That keeps it symmetric and positive
        // definite, so it can be inverted.
        float s = (i == j) ? 0.5f : 0.0f;
        for (int k = 0; k < D; k++) s += A[i * D + k] * A[j * D + k];
        cov[i * D + j] = s;
      }
    for (auto& m : mean) m = 2.0f * u(rng);
    GaussianMixture g;
    SetModel(g, 1, D, {1.0f}, mean, cov);
    // The reference widens the floats already stored in the model, so both sides start from the
    // same rounded parameters.
    std::vector<double> S(cov.begin(), cov.end()), md(mean.begin(), mean.end());
    std::vector<float> x(D);
    for (auto& v : x) v = 2.0f * u(rng);
    const double expected = DoubleGaussian(S, md, std::vector<double>(x.begin(), x.end()));
    // The tolerance scales with the expected density, since a fixed one would mean nothing for
    // very small values.
    EXPECT_NEAR(g.pdfState(Vec(x), 0), expected, 1e-4 * expected) << "trial " << trial;
    if (diagonal) {
      EXPECT_NEAR(g.MyPdfState(Vec(x), 0), expected, 1e-5 * expected) << "trial " << trial;
    }
  }
}

TEST(GmmDensity, MyGetProbFollowsTheMixedPrecisionFormula) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  for (int trial = 0; trial < 30; trial++) {
    // As 7 and 26 share no factor, the 30 trials reach every dimension from 1 to 26 (1, 8, 15, 22,
    // 3, ...).
    const int K = 1 + trial % 5, D = 1 + (trial * 7) % 26;
    GaussianMixture g;
    RandomDiagModel(g, K, D, rng);
    for (int f = 0; f < 10; f++) {
      std::vector<float> x(D);
      // The tenth frame is stretched to as much as 120 per coordinate, to bring in densities far
      // out in the tails.
      for (auto& v : x) v = u(rng) * (f == 9 ? 30.0f : 1.0f);
      const Vector vx = Vec(x);
      EXPECT_EQ(Bits(g.MyGetProb(vx)), Bits(ReferenceProb(g, x.data())));
      for (int k = 0; k < K; k++) EXPECT_EQ(Bits(g.MyPdfState(vx, k)), Bits(ReferenceDiag(g, x.data(), k)));
    }
  }
}

TEST(GmmDensity, EdgeModelsAndWrongLengthsScoreZero) {
  GaussianMixture empty;
  EXPECT_EQ(empty.MyGetProb(Vector()), 0.0);
  EXPECT_EQ(DiagScorer(empty).Prob(nullptr, 0), 0.0);

  GaussianMixture g;
  SetModel(g, 1, 2, {1.0f}, {0, 0}, {1, 0, 0, 1});
  // Three values back the longest length passed below, so a scorer that did read them would stay
  // inside the array.
  const float x[3] = {0, 0, 0};
  EXPECT_EQ(g.MyGetProb(Vec({0, 0, 0})), 0.0);
  EXPECT_EQ(g.MyGetProb(Vec({0})), 0.0);
  EXPECT_EQ(g.MyGetProb(Vec({0, 0})), static_cast<double>(g.MyPdfState(Vec({0, 0}), 0)));
  const DiagScorer scorer(g);
  EXPECT_EQ(scorer.Prob(x, 3), 0.0);
  EXPECT_EQ(scorer.Prob(x, 1), 0.0);
  // The -1 shows that a wrong dimension makes ProbBatch write 0 and not just return early.
  double out[2] = {-1, -1};
  scorer.ProbBatch(x, 1, 3, out);
  EXPECT_EQ(out[0], 0.0);
}

TEST(GmmScorer, BitIdenticalToMyGetProb) {
  // Random models (26 dimensions among them) and frames near, between and
  // far from the means, some of them floored in every state.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int trial = 0; trial < 24; trial++) {
    // The state count differs in each of the 24 trials, as 5 and 32 share no factor.
    const int K = 1 + (trial * 5) % 32, D = (trial % 3 == 0) ? 26 : 1 + trial % 13;
    GaussianMixture g;
    RandomDiagModel(g, K, D, rng);
    const DiagScorer scorer(g);
    ASSERT_EQ(scorer.Dim(), D);
    ASSERT_EQ(scorer.States(), K);
    const size_t rows = 12;
    std::vector<float> frames(rows * D);
    for (size_t r = 0; r < rows; r++) {
      // Rows 0 to 3 lie within 1 of the origin, rows 4 to 7 within 6 and rows 8 to 11 within 200.
      const float scale = r < 4 ? 1.0f : r < 8 ? 6.0f : 200.0f;
      for (int i = 0; i < D; i++) frames[r * D + i] = scale * u(rng);
    }
    std::vector<double> batch(rows, -1.0);
    scorer.ProbBatch(frames.data(), rows, D, batch.data());
    for (size_t r = 0; r < rows; r++) {
      std::vector<float> x(frames.begin() + r * D, frames.begin() + (r + 1) * D);
      const double plain = g.MyGetProb(Vec(x));
      EXPECT_EQ(Bits(scorer.Prob(x.data(), D)), Bits(plain)) << "trial " << trial << " row " << r;
      EXPECT_EQ(Bits(batch[r]), Bits(plain)) << "trial " << trial << " row " << r;
    }
  }
}

TEST(GmmScorer, IsASnapshotOfTheModel) {
  GaussianMixture g;
  SetModel(g, 1, 1, {1.0f}, {0.0f}, {1.0f});
  const DiagScorer scorer(g);
  // The mean moves after the scorer is built. A scorer that still read the model would give about
  // 1.5e-6 at x = 0, not the density at the old mean.
  g.mu(0, 0) = 5.0f;
  const float x = 0.0f;
  EXPECT_EQ(scorer.Prob(&x, 1), static_cast<double>(0.39894244f));
}

}  // namespace
