// MyDoEM against the diagonal EM written out plainly (MyPdfState per row
// and state, Vector sums for the means), bit for bit in every parameter and
// in the returned iteration, on seeded random data of several shapes, on
// every kernel path and thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "gmm/gmr.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// The loop as the trainer defines it, with the given iteration limit.
int ReferenceMyDoEM(GaussianMixture& g, Matrix& data, int limit) {
  const unsigned int N = data.RowSize(), D = data.ColumnSize();
  const unsigned int K = static_cast<unsigned int>(g.nbStates);
  const float nf = static_cast<float>(N);
  std::vector<Vector> rows(N);
  for (unsigned int j = 0; j < N; j++) data.GetRow(j, rows[j]);
  std::vector<float> p(N * K), h(N * K), L(N);
  float previous = -1e10f;
  for (int iteration = 1;; iteration++) {
    if (iteration > limit) return iteration;
    float total = 0.0f;
    for (unsigned int j = 0; j < N; j++) {
      L[j] = 0.0f;
      for (unsigned int i = 0; i < K; i++) {
        p[j * K + i] = g.MyPdfState(rows[j], static_cast<int>(i));
        if (p[j * K + i] == 0.0f) ADD_FAILURE() << "zero density";
        L[j] = g.priors[i] * p[j * K + i] + L[j];
      }
      total = static_cast<float>(static_cast<double>(total) + std::log(static_cast<double>(L[j])));
    }
    for (unsigned int j = 0; j < N; j++)
      for (unsigned int i = 0; i < K; i++) h[j * K + i] = (p[j * K + i] * g.priors[i]) / L[j];
    const float average = total / nf;
    if (1e-8f > std::fabs(average / previous - 1.0f)) return iteration;
    previous = average;
    std::vector<float> E(K, 0.0f);
    for (unsigned int i = 0; i < K; i++)
      for (unsigned int j = 0; j < N; j++) E[i] += h[j * K + i];
    for (unsigned int i = 0; i < K; i++) {
      g.priors[i] = E[i] / nf;
      Vector m(D, true);
      for (unsigned int j = 0; j < N; j++) m += rows[j] * h[j * K + i];
      const Vector mean = m / E[i];
      for (unsigned int k = 0; k < D; k++) g.mu(i, k) = mean.Array()[k];
      std::vector<float> c(D, 0.0f);
      for (unsigned int j = 0; j < N; j++)
        for (unsigned int k = 0; k < D; k++) {
          const float d = data(j, k) - g.mu(i, k);
          c[k] = h[j * K + i] * (d * d) + c[k];
        }
      for (unsigned int k = 0; k < D; k++) {
        const float v = c[k] / E[i];
        g.sigma[i](k, k) = static_cast<double>(v) < 0.01 ? 0.01001f : v + 1e-5f;
      }
    }
  }
}

void CopyModel(const GaussianMixture& from, GaussianMixture& to) {
  std::vector<float> priors(from.priors, from.priors + from.nbStates), covs;
  std::vector<float> means(from.mu.Array(), from.mu.Array() + from.mu.RowSize() * from.mu.ColumnSize());
  for (int k = 0; k < from.nbStates; k++)
    covs.insert(covs.end(), from.sigma[k].Array(), from.sigma[k].Array() + from.dim * from.dim);
  SetModel(to, from.nbStates, from.dim, priors, means, covs);
}

void ExpectSameModel(const GaussianMixture& a, const GaussianMixture& b) {
  ASSERT_EQ(a.nbStates, b.nbStates);
  ASSERT_EQ(a.mu.RowSize(), b.mu.RowSize());
  ASSERT_EQ(a.mu.ColumnSize(), b.mu.ColumnSize());
  const unsigned int cells = a.mu.RowSize() * a.mu.ColumnSize();
  for (unsigned int c = 0; c < cells; c++) ASSERT_EQ(Bits(a.mu.Array()[c]), Bits(b.mu.Array()[c])) << "mean " << c;
  for (int k = 0; k < a.nbStates; k++) {
    ASSERT_EQ(Bits(a.priors[k]), Bits(b.priors[k])) << "prior " << k;
    for (int c = 0; c < a.dim * a.dim; c++)
      ASSERT_EQ(Bits(a.sigma[k].Array()[c]), Bits(b.sigma[k].Array()[c])) << "state " << k << " covariance cell " << c;
  }
}

// Rows around K hidden centres with per-dimension scales; every outlier-th
// row is pushed far out, so that its density is floored in most states.
Matrix RandomData(std::mt19937& rng, unsigned int N, unsigned int D, int centres, int outlier) {
  std::normal_distribution<float> z(0.0f, 1.0f);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f), scale(0.05f, 2.0f);
  std::vector<float> c(static_cast<size_t>(centres) * D), s(static_cast<size_t>(centres) * D);
  for (auto& v : c) v = u(rng);
  for (auto& v : s) v = scale(rng);
  std::uniform_int_distribution<int> pick(0, centres - 1);
  Matrix data(N, D, false);
  for (unsigned int r = 0; r < N; r++) {
    const int k = pick(rng);
    const float far = (outlier > 0 && r % static_cast<unsigned int>(outlier) == 3) ? 40.0f : 0.0f;
    for (unsigned int i = 0; i < D; i++) data(r, i) = c[k * D + i] + s[k * D + i] * z(rng) + far;
  }
  return data;
}

TEST(GmmMyDoEMReference, BitIdenticalToThePlainLoop) {
  const struct {
    unsigned int n, d;
    int k, centres, outlier;
    bool full_start;  // start from a random model with off-diagonal entries
  } cases[] = {
      {203, 26, 16, 6, 0, false},    // the identification shape, rows not a lane multiple
      {700, 26, 8, 8, 17, false},    // far rows: floored densities
      {61, 3, 4, 2, 0, false},       // dimension below one vector
      {100, 9, 5, 3, 0, true},       // dimension just above one vector, full start matrices
      {37, 1, 3, 3, 0, false},       // one dimension
      {3, 4, 5, 2, 0, false},        // fewer rows than states: identical states
      {160, 2, 6, 1, 0, false},      // one cluster for six states: slow convergence
      {1300, 16, 21, 9, 11, false},  // several pieces of rows and of states
      {700, 26, 40, 12, 5, false},   // slices of 16-state lines, the last one short; a short last piece of rows
  };
  std::mt19937 rng(4242);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.n << " D=" << c.d << " K=" << c.k);
    Matrix data = RandomData(rng, c.n, c.d, c.centres, c.outlier);
    GaussianMixture start(EmOptions{200, false}), ref;
    if (c.full_start) {
      RandomDiagModel(start, c.k, static_cast<int>(c.d), rng);
      std::uniform_real_distribution<float> off(-0.3f, 0.3f);
      for (int k = 0; k < c.k; k++)
        for (unsigned int i = 0; i + 1 < c.d; i++) start.sigma[k](i, i + 1) = off(rng);
    } else {
      start.MyInitEM(c.k, data);
    }
    CopyModel(start, ref);
    Matrix ref_data = data;
    const int want = ReferenceMyDoEM(ref, ref_data, 200);
    {
      GaussianMixture fast(EmOptions{200, false});
      CopyModel(start, fast);
      EXPECT_EQ(want, fast.MyDoEM(data));  // the designed call: the model's options
      ExpectSameModel(ref, fast);
    }
    // Every kernel path, on one thread and on several (pieces of rows and of
    // states that do not divide the counts).
    for (DiagKernelPath path : KernelPaths()) {
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(testing::Message() << DiagKernelPathName(path) << ", " << threads << " threads");
        GaussianMixture fast;
        CopyModel(start, fast);
        EmOptions options{200, false};
        options.threads = threads;
        options.kernel = path;
        int got = 0;
        ASSERT_TRUE(fast.TryMyDoEM(data, options, &got).IsOk());
        EXPECT_EQ(want, got);
        ExpectSameModel(ref, fast);
      }
    }
  }
}

// A model whose arrays do not hold K states of dimension D (here a mean
// matrix with a spare row) is refused before anything changes.
TEST(GmmMyDoEMReference, OddlyShapedModelIsRefused) {
  std::mt19937 rng(99);
  Matrix data = RandomData(rng, 50, 4, 2, 0);
  GaussianMixture fast, before;
  fast.MyInitEM(3, data);
  CopyModel(fast, before);
  for (GaussianMixture* g : {&fast, &before}) {
    g->mu.Resize(4, 4, true);
    for (unsigned int i = 0; i < 4; i++) g->mu(3, i) = 7.0f;
  }
  int iteration = -1;
  EXPECT_EQ(fast.TryMyDoEM(data, EmOptions(), &iteration).message,
            "MyDoEM: the model's arrays do not hold 3 states of dimension 4\n");
  ExpectSameModel(before, fast);
}

}  // namespace
