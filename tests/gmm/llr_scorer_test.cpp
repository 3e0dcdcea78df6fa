// Verification scores (gmm/llr_scorer.h) against the ratio written out
// plainly, the same bits on every kernel path and thread count; and the
// mismatched models it refuses.
#include "gmm/llr_scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "gmm/diag_density.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// ln(prior_k * density_k(x)) without floor, for every state, in the plain
// order of operations.
std::vector<double> StateScores(const GaussianMixture& g, const float* x) {
  std::vector<double> out(static_cast<size_t>(g.nbStates));
  for (int k = 0; k < g.nbStates; k++) {
    std::vector<float> mean(g.dim);
    std::vector<double> var(g.dim);
    for (int i = 0; i < g.dim; i++) {
      mean[i] = g.mu.Array()[k * g.dim + i];
      var[i] = g.sigma[k].Array()[i * g.dim + i];
    }
    const double offset = std::log(static_cast<double>(g.priors[k])) - std::log(diag_density::Norm(var.data(), g.dim));
    out[k] = offset + diag_density::Exponent(x, mean.data(), var.data(), g.dim);
  }
  return out;
}

double LogSum(const std::vector<double>& v) {
  const double top = *std::max_element(v.begin(), v.end());
  double sum = 0.0;
  for (double s : v) sum += LlrExp(s - top);
  return top + std::log(sum);
}

// The mean ratio over the background's best `top` states per frame.
std::vector<double> PlainLlr(const std::vector<float>& frames, int dim, const GaussianMixture& ubm,
                             const std::vector<const GaussianMixture*>& models, int top) {
  const size_t rows = frames.size() / static_cast<size_t>(dim);
  std::vector<double> sum(models.size(), 0.0);
  for (size_t r = 0; r < rows; r++) {
    const float* x = frames.data() + r * dim;
    const std::vector<double> s = StateScores(ubm, x);
    std::vector<int> order(s.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&s](int a, int b) { return s[a] > s[b]; });
    order.resize(static_cast<size_t>(top));
    std::vector<double> kept;
    for (int k : order) kept.push_back(s[k]);
    const double ln_ubm = LogSum(kept);
    for (size_t m = 0; m < models.size(); m++) {
      const std::vector<double> sm = StateScores(*models[m], x);
      std::vector<double> terms;
      for (int k : order) terms.push_back(sm[k]);
      sum[m] += LogSum(terms) - ln_ubm;
    }
  }
  for (double& v : sum) v /= static_cast<double>(rows);
  return sum;
}

// Speaker models as MAP adaptation makes them: the background's priors and
// variances, the means moved.
std::vector<GaussianMixture*> Adapted(const GaussianMixture& ubm, int count, std::mt19937& rng) {
  std::normal_distribution<float> shift(0.0f, 0.7f);
  std::vector<GaussianMixture*> out;
  for (int m = 0; m < count; m++) {
    auto* g = new GaussianMixture;
    std::vector<float> priors(ubm.priors, ubm.priors + ubm.nbStates), means, covs;
    for (int k = 0; k < ubm.nbStates; k++) {
      for (int i = 0; i < ubm.dim; i++) means.push_back(ubm.mu.Array()[k * ubm.dim + i] + shift(rng));
      covs.insert(covs.end(), ubm.sigma[k].Array(), ubm.sigma[k].Array() + ubm.dim * ubm.dim);
    }
    SetModel(*g, ubm.nbStates, ubm.dim, priors, means, covs);
    out.push_back(g);
  }
  return out;
}

// Within this of the plain ratio (each term of a speaker model's exponent is
// RN(d * d * RN(1 / var)) rather than RN(d * d / var), and the logarithms of
// the frames' sums are taken of their products): far below any change of a
// kept state, which moves a ratio by more than 1e-6.
double Tolerance(double want) { return 1e-11 * (1.0 + std::fabs(want)); }

TEST(LlrScorer, FollowsThePlainRatioWithTheSameBitsOnEveryPathAndThreadCount) {
  const struct {
    int states, dim, models;
    size_t rows;
    bool twins;  // background states 0 and 1 alike, the models not
  } cases[] = {
      {12, 5, 3, 300, false},   // frames over several pieces
      {7, 26, 17, 41, false},   // models over three groups of lanes
      {4, 1, 1, 9, false},      // one dimension
      {6, 3, 9, 50, true},      // equal background scores: the lower state ranks first
      {300, 2, 2, 140, false},  // products of the sums renormalised inside a piece
  };
  std::mt19937 rng(2024);
  for (const auto& c : cases) {
    GaussianMixture ubm;
    RandomDiagModel(ubm, c.states, c.dim, rng);
    if (c.twins) {
      std::vector<float> priors(ubm.priors, ubm.priors + c.states),
          means(ubm.mu.Array(), ubm.mu.Array() + c.states * c.dim), covs;
      for (int k = 0; k < c.states; k++)
        covs.insert(covs.end(), ubm.sigma[k].Array(), ubm.sigma[k].Array() + c.dim * c.dim);
      priors[1] = priors[0];
      std::copy(means.begin(), means.begin() + c.dim, means.begin() + c.dim);
      std::copy(covs.begin(), covs.begin() + c.dim * c.dim, covs.begin() + c.dim * c.dim);
      SetModel(ubm, c.states, c.dim, priors, means, covs);
    }
    std::vector<GaussianMixture*> owned = Adapted(ubm, c.models, rng);
    std::vector<const GaussianMixture*> models(owned.begin(), owned.end());
    std::normal_distribution<float> z(0.0f, 2.0f);
    std::vector<float> frames(c.rows * static_cast<size_t>(c.dim));
    for (float& v : frames) v = z(rng);
    frames[0] = 60.0f;                      // far from every state
    if (c.rows > 2) frames[c.dim] = 1e31f;  // outside the lane kernel's reciprocal range
    const LlrScorer scorer(ubm, models);
    ASSERT_TRUE(scorer.Ready().IsOk()) << scorer.Ready().message;
    for (int top : {1, 3, c.states}) {
      SCOPED_TRACE(testing::Message() << "K=" << c.states << " D=" << c.dim << " top " << top);
      const std::vector<double> want = PlainLlr(frames, c.dim, ubm, models, top);
      const std::vector<double> first =
          scorer.Score(frames.data(), c.rows, c.dim, LlrOptions{top, 1, DiagKernelPath::kScalar});
      ASSERT_EQ(first.size(), want.size());
      for (size_t m = 0; m < want.size(); m++) EXPECT_NEAR(first[m], want[m], Tolerance(want[m])) << m;
      for (DiagKernelPath path : KernelPaths()) {
        for (int threads : {1, 4}) {
          SCOPED_TRACE(testing::Message() << DiagKernelPathName(path) << " " << threads);
          const std::vector<double> got = scorer.Score(frames.data(), c.rows, c.dim, LlrOptions{top, threads, path});
          for (size_t m = 0; m < want.size(); m++) EXPECT_EQ(Bits(first[m]), Bits(got[m])) << m;
        }
      }
      // A model's score does not depend on the models beside it, nor on the
      // order the models were set in.
      const speakerkit::LlrScorer last(ubm, {models.back()});
      EXPECT_EQ(Bits(last.Score(frames.data(), c.rows, c.dim, LlrOptions{top})[0]), Bits(first.back()));
      LlrScorer one_by_one(ubm, models.size());
      for (size_t m = models.size(); m-- > 0;) ASSERT_TRUE(one_by_one.SetModel(m, *models[m]).IsOk());
      const std::vector<double> set = one_by_one.Score(frames.data(), c.rows, c.dim, LlrOptions{top});
      for (size_t m = 0; m < want.size(); m++) EXPECT_EQ(Bits(set[m]), Bits(first[m])) << m;
    }
    // top <= 0 keeps every state.
    EXPECT_EQ(Bits(scorer.Score(frames.data(), c.rows, c.dim, LlrOptions{0})[0]),
              Bits(scorer.Score(frames.data(), c.rows, c.dim, LlrOptions{c.states})[0]));
    for (GaussianMixture* g : owned) delete g;
  }
}

// A model whose every term is -infinity (infinite variances: ln(norm) is
// infinite) has the ratio -infinity; the models beside it in its lanes keep
// the scores they have alone, on every path; a frame with a NaN makes every
// ratio NaN.
TEST(LlrScorer, NonFiniteTermsStayInTheirOwnLanes) {
  std::mt19937 rng(9);
  GaussianMixture ubm;
  RandomDiagModel(ubm, 5, 3, rng);
  std::vector<GaussianMixture*> owned = Adapted(ubm, 3, rng);
  std::vector<float> covs;
  for (int k = 0; k < 5; k++) covs.insert(covs.end(), ubm.sigma[k].Array(), ubm.sigma[k].Array() + 9);
  for (int k = 0; k < 5; k++)
    for (int i = 0; i < 3; i++) covs[k * 9 + i * 4] = std::numeric_limits<float>::infinity();
  SetModel(*owned[1], 5, 3, std::vector<float>(ubm.priors, ubm.priors + 5),
           std::vector<float>(owned[1]->mu.Array(), owned[1]->mu.Array() + 15), covs);
  const std::vector<const GaussianMixture*> models(owned.begin(), owned.end());
  std::normal_distribution<float> z(0.0f, 2.0f);
  std::vector<float> frames(40 * 3);
  for (float& v : frames) v = z(rng);
  const LlrScorer scorer(ubm, models);
  for (int top : {1, 5}) {
    for (DiagKernelPath path : KernelPaths()) {
      SCOPED_TRACE(testing::Message() << "top " << top << " " << DiagKernelPathName(path));
      const std::vector<double> got = scorer.Score(frames.data(), 40, 3, LlrOptions{top, 1, path});
      EXPECT_EQ(got[1], -std::numeric_limits<double>::infinity());
      for (size_t m : {size_t{0}, size_t{2}}) {
        const LlrScorer alone(ubm, {models[m]});
        EXPECT_EQ(Bits(got[m]), Bits(alone.Score(frames.data(), 40, 3, LlrOptions{top, 1, path})[0])) << m;
      }
      std::vector<float> with_nan = frames;
      with_nan[7] = std::numeric_limits<float>::quiet_NaN();
      for (double v : scorer.Score(with_nan.data(), 40, 3, LlrOptions{top, 1, path})) EXPECT_TRUE(std::isnan(v));
    }
  }
  for (GaussianMixture* g : owned) delete g;
}

// The sums' exponential against the C library's over its whole range and at
// its ends; below the range, at infinity and NaN.
TEST(LlrScorer, ExponentialWithin1e14OfTheCLibrarys) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-700.0, 0.0);
  std::vector<double> xs = {0.0,           -0.0, -700.0, -1e-300, -0.3465735902799727, -0.34657359027997264,
                            -745.0 + 45.0, -1.0, -2.0,   -0.5};
  for (int i = 0; i < 200000; i++) xs.push_back(i < 100000 ? u(rng) : u(rng) / 700.0);
  double worst = 0.0;
  for (double x : xs) worst = std::max(worst, std::fabs(speakerkit::LlrExp(x) - std::exp(x)) / std::exp(x));
  EXPECT_LT(worst, 1e-14);
  EXPECT_EQ(speakerkit::LlrExp(-1000.0), speakerkit::LlrExp(-700.0));
  EXPECT_EQ(speakerkit::LlrExp(-std::numeric_limits<double>::infinity()), speakerkit::LlrExp(-700.0));
  EXPECT_GT(speakerkit::LlrExp(-700.0), 0.0);
  EXPECT_LT(LlrExp(-700.0), 1e-303);
  EXPECT_TRUE(std::isnan(LlrExp(std::numeric_limits<double>::quiet_NaN())));
}

TEST(LlrScorer, RefusesModelsThatDoNotFitTheBackground) {
  std::mt19937 rng(5);
  GaussianMixture ubm, fewer, wider;
  RandomDiagModel(ubm, 6, 4, rng);
  RandomDiagModel(fewer, 5, 4, rng);
  RandomDiagModel(wider, 6, 5, rng);
  const std::vector<float> frames(8, 0.5f);
  for (const GaussianMixture* odd : {&fewer, &wider}) {
    const speakerkit::LlrScorer scorer(ubm, {&ubm, odd});
    EXPECT_EQ(scorer.Ready().message, "model 2 does not have the background model's 6 states of dimension 4");
    EXPECT_EQ(scorer.Ready().code, speakerkit::FailureCode::kBadData);
    LlrScorer set(ubm, 2);
    EXPECT_TRUE(set.SetModel(0, ubm).IsOk());
    EXPECT_FALSE(set.SetModel(1, *odd).IsOk());
    EXPECT_EQ(set.Ready().message, scorer.Ready().message);
    EXPECT_FALSE(set.SetModel(2, ubm).IsOk());  // no room
    const std::vector<double> got = scorer.Score(frames.data(), 2, 4, LlrOptions{});
    ASSERT_EQ(got.size(), 2u);
    for (double v : got) EXPECT_TRUE(std::isnan(v));
  }
  // No frames, or frames of another width: NaN.
  const LlrScorer scorer(ubm, {&ubm});
  EXPECT_TRUE(std::isnan(scorer.Score(frames.data(), 0, 4, LlrOptions{})[0]));
  EXPECT_TRUE(std::isnan(scorer.Score(frames.data(), 2, 3, LlrOptions{})[0]));
  // The background model against itself: ratio 0, also for frames far from
  // every state (its scores are the background's own, bit for bit).
  EXPECT_EQ(scorer.Score(frames.data(), 2, 4, LlrOptions{})[0], 0.0);
  const std::vector<float> far = {1e31f, -60.0f, 0.5f, 3e20f, 200.0f, 0.0f, -1e10f, 7.0f};
  for (DiagKernelPath path : KernelPaths()) EXPECT_EQ(scorer.Score(far.data(), 2, 4, LlrOptions{5, 1, path})[0], 0.0);
}

}  // namespace
