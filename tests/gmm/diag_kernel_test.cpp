// The batch kernel against a plain reference of the density arithmetic and
// against GaussianMixture::MyGetProb, bit for bit, on every code path the
// machine offers.
#include "gmm/diag_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gmm/gmr.h"
#include "tests/common/bits.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

struct Model {
  int states = 0;
  int dim = 0;
  std::vector<float> mean, var, prior;
};

// MyPdfState written out directly from its definition.
float ReferenceDensity(const Model& m, int k, const float* x) {
  double prod = 1.0;
  double sum = 0.0;
  for (int i = 0; i < m.dim; i++) {
    const double v = m.var[k * m.dim + i];
    prod = prod * v;
    const float d = x[i] - m.mean[k * m.dim + i];
    sum = sum + static_cast<double>(d) * static_cast<double>(d) / v;
  }
  const double e = std::exp(-0.5 * sum);
  const double r = e / std::sqrt(std::pow(6.28318, static_cast<double>(m.dim)) * prod);
  return r < 1e-40 ? 1e-40f : static_cast<float>(r);
}

// MyGetProb written out directly from its definition.
double Reference(const Model& m, const float* x) {
  double acc = 0.0;
  for (int k = 0; k < m.states; k++) {
    double prod = 1.0;
    double sum = 0.0;
    for (int i = 0; i < m.dim; i++) {
      const double v = m.var[k * m.dim + i];
      prod = prod * v;
      const float d = x[i] - m.mean[k * m.dim + i];
      sum = sum + static_cast<double>(d) * static_cast<double>(d) / v;
    }
    const double e = std::exp(-0.5 * sum);
    const double r = e / std::sqrt(std::pow(6.28318, static_cast<double>(m.dim)) * prod);
    const float p = r < 1e-40 ? 1e-40f : static_cast<float>(r);
    const float t = m.prior[k] * p;
    acc = acc + static_cast<double>(t);
  }
  return acc;
}

Model RandomModel(std::mt19937& rng, int states, int dim) {
  std::uniform_real_distribution<float> mean(-3.0f, 3.0f), var(0.01001f, 4.0f), prior(0.0f, 1.0f);
  Model m;
  m.states = states;
  m.dim = dim;
  for (int j = 0; j < states * dim; j++) {
    m.mean.push_back(mean(rng));
    m.var.push_back(var(rng));
  }
  for (int k = 0; k < states; k++) m.prior.push_back(prior(rng) / static_cast<float>(states));
  return m;
}

// Frames drawn around random states (most densities well above the floor),
// with every fifth frame pushed far away (every state floored).
std::vector<float> RandomFrames(std::mt19937& rng, const Model& m, size_t rows) {
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, m.states - 1);
  std::vector<float> x(rows * m.dim);
  for (size_t r = 0; r < rows; r++) {
    const int k = pick(rng);
    const float shift = (r % 5 == 4) ? 100.0f : 0.0f;
    for (int i = 0; i < m.dim; i++) {
      x[r * m.dim + i] = m.mean[k * m.dim + i] + std::sqrt(m.var[k * m.dim + i]) * noise(rng) + shift;
    }
  }
  return x;
}

DiagStateTables Tables(const Model& m) {
  DiagStateTables t;
  BuildDiagTables(m.mean.data(), m.var.data(), m.prior.data(), m.states, m.dim, &t);
  return t;
}

// Every path, every frame: the same bits as the reference.
void ExpectSame(const Model& m, const std::vector<float>& frames, size_t rows) {
  const DiagStateTables t = Tables(m);
  for (DiagKernelPath path : KernelPaths()) {
    std::vector<double> out(rows + 1, -7.0);
    DiagProbBatchPath(path, t, frames.data(), rows, m.dim, out.data());
    for (size_t r = 0; r < rows; r++) {
      const double want = Reference(m, frames.data() + r * m.dim);
      ASSERT_EQ(Bits(want), Bits(out[r])) << "path " << static_cast<int>(path) << " K=" << m.states << " D=" << m.dim
                                          << " row " << r << " of " << rows << ": " << want << " vs " << out[r];
    }
    EXPECT_EQ(out[rows], -7.0) << "wrote past the last row";

    const size_t cells = rows * static_cast<size_t>(m.states);
    std::vector<float> dens(cells + 1, -7.0f);
    DiagStateDensitiesPath(path, t, frames.data(), rows, m.dim, dens.data());
    for (size_t c = 0; c < cells; c++) {
      const size_t r = c / m.states;
      const int k = static_cast<int>(c % m.states);
      const float want = ReferenceDensity(m, k, frames.data() + r * m.dim);
      ASSERT_EQ(Bits(want), Bits(dens[c]))
          << "densities, path " << static_cast<int>(path) << " K=" << m.states << " D=" << m.dim << " row " << r
          << " state " << k << ": " << want << " vs " << dens[c];
    }
    EXPECT_EQ(dens[cells], -7.0f) << "densities: wrote past the last row";

    // The same densities with the trainer's single-precision likelihood of
    // every row (prior * p + l in state order), the blocks transposed by the
    // kernel and given transposed.
    std::vector<float> blocks(rows * m.dim + 1, -7.0f);
    DiagTransposeBlocks(path, frames.data(), rows, m.dim, blocks.data());
    EXPECT_EQ(blocks[rows * m.dim], -7.0f) << "transposed blocks: wrote past the rows";
    for (const float* given : {static_cast<const float*>(nullptr), static_cast<const float*>(blocks.data())}) {
      std::vector<float> with(cells + 1, -7.0f), likelihood(rows + 1, -7.0f);
      EXPECT_TRUE(
          DiagDensitiesAndLikelihoodsPath(path, t, frames.data(), given, rows, m.dim, with.data(), likelihood.data()));
      for (size_t c = 0; c <= cells; c++) ASSERT_EQ(Bits(dens[c]), Bits(with[c])) << "with likelihoods, cell " << c;
      for (size_t r = 0; r < rows; r++) {
        float want = 0.0f;
        for (int k = 0; k < m.states; k++) want = m.prior[k] * dens[r * m.states + k] + want;
        ASSERT_EQ(Bits(want), Bits(likelihood[r]))
            << "likelihood, path " << DiagKernelPathName(path) << " K=" << m.states << " D=" << m.dim << " row " << r
            << (given ? ", blocks given" : "");
      }
      EXPECT_EQ(likelihood[rows], -7.0f) << "likelihoods: wrote past the last row";
    }
  }
}

TEST(DiagKernel, MatchesReferenceAcrossShapes) {
  std::mt19937 rng(20240611);
  // Row counts around the lane widths (4 and 8); dimensions below and above
  // the stack block (64).
  const int shapes[][2] = {{1, 1}, {3, 2}, {16, 13}, {17, 26}, {32, 26}, {5, 64}, {4, 65}, {2, 90}};
  for (const auto& shape : shapes) {
    const Model m = RandomModel(rng, shape[0], shape[1]);
    for (size_t rows :
         {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9}, size_t{15}, size_t{17}, size_t{31}}) {
      ExpectSame(m, RandomFrames(rng, m, rows), rows);
    }
  }
}

TEST(DiagKernel, MatchesReferenceOnLargeRandomSet) {
  std::mt19937 rng(77);
  for (int states : {16, 64}) {
    const Model m = RandomModel(rng, states, 26);
    const size_t rows = 4099;
    ExpectSame(m, RandomFrames(rng, m, rows), rows);
  }
}

TEST(DiagKernel, FarFramesGetTheFloorInEveryState) {
  std::mt19937 rng(5);
  const Model m = RandomModel(rng, 8, 26);
  std::vector<float> frames = RandomFrames(rng, m, 11);
  for (float& v : frames) v += 1000.0f;
  ExpectSame(m, frames, 11);
  double want = 0.0;
  for (int k = 0; k < m.states; k++) want += static_cast<double>(m.prior[k] * 1e-40f);
  std::vector<double> out(11);
  DiagProbBatch(Tables(m), frames.data(), 11, m.dim, out.data());
  for (double v : out) EXPECT_EQ(Bits(want), Bits(v));
}

// The checks of the partial sums pause after blocks where they stop few
// states and resume after blocks where they stop many: runs of 16-frame
// blocks near the states (checks paused), far from every state (scored
// whole while paused, then stopped early), one half of a block far, and
// near again, on every path, as the reference.
TEST(DiagKernel, RunsOfNearAndFarBlocks) {
  std::mt19937 rng(77);
  const Model m = RandomModel(rng, 32, 26);
  // Per block of 16 frames: 0 near (every fifth frame far), 1 far, 2 the
  // high half far.
  const int runs[] = {0, 0, 0, 1, 1, 1, 0, 2, 0, 1, 0, 0, 2, 2, 0};
  const size_t block = 16;
  const size_t rows = block * (sizeof runs / sizeof runs[0]) + 5;
  std::vector<float> frames = RandomFrames(rng, m, rows);
  for (size_t r = 0; r + 5 < rows; r++) {
    const int kind = runs[r / block];
    const bool far = kind == 1 || (kind == 2 && r % block >= 8);
    if (!far) continue;
    for (int i = 0; i < m.dim; i++) frames[r * m.dim + i] += 60.0f;
  }
  ExpectSame(m, frames, rows);
}

// Densities just either side of the floor, where the exp shortcut must not
// change the outcome: one dimension, unit variance, so r = exp(-x^2/2) /
// sqrt(6.28318) crosses 1e-40 near |x| = 13.48.
TEST(DiagKernel, DensitiesAroundTheFloorThreshold) {
  Model m;
  m.states = 1;
  m.dim = 1;
  m.mean = {0.0f};
  m.var = {1.0f};
  m.prior = {1.0f};
  std::vector<float> frames;
  for (float x = 13.40f; x < 13.56f; x = std::nextafter(x, 14.0f) + 1e-5f) frames.push_back(x);
  ExpectSame(m, frames, frames.size());
}

// Two states of 26 unit variances, means 0 and (a second state a little
// off) 0.25.
Model TwoUnitStates() {
  Model m;
  m.states = 2;
  m.dim = 26;
  m.mean.assign(52, 0.0f);
  m.var.assign(52, 1.0f);
  for (int i = 26; i < 52; i++) m.mean[i] = 0.25f;
  m.prior = {0.75f, 0.25f};
  return m;
}

// The same crossing with 26 dimensions and the far value in one dimension,
// placed before, at and after the points where the lane loop may stop early
// on floored states: the exponent reaches the floor bound (-68.8 here) in
// the dimension of the far value.
TEST(DiagKernel, FloorCrossingInEachPartOfTheDimensionLoop) {
  const Model m = TwoUnitStates();
  std::vector<float> frames;
  for (int place : {0, 7, 8, 15, 16, 24, 25}) {
    for (float x = 11.60f; x < 11.95f; x += 0.0071f) {
      std::vector<float> frame(26, 0.01f);
      frame[static_cast<size_t>(place)] = x;
      frames.insert(frames.end(), frame.begin(), frame.end());
    }
  }
  ExpectSame(m, frames, frames.size() / 26);
}

// Blocks whose lanes floor early in one half only (far frames in some
// lanes, frames crossing the floor late in the others), for every half of
// the 4-, 8- and 16-frame blocks: the far half stops, the other goes on.
TEST(DiagKernel, HalfOfABlockFlooredEarly) {
  const Model m = TwoUnitStates();
  std::vector<float> frames;
  for (unsigned far : {0x00ffu, 0xff00u, 0x0f0fu, 0xf0f0u, 0x000fu, 0xfff0u, 0x7ffeu}) {
    for (int place : {9, 17, 25}) {
      for (int lane = 0; lane < 16; lane++) {
        std::vector<float> frame(26, 0.01f);
        if ((far >> lane) & 1) {
          frame[0] = 30.0f;
        } else {
          frame[static_cast<size_t>(place)] = 11.60f + 0.023f * static_cast<float>(lane);
        }
        frames.insert(frames.end(), frame.begin(), frame.end());
      }
    }
  }
  ExpectSame(m, frames, frames.size() / 26);
}

// Densities on a fine grid of exponents, from the top of the density down
// through the floor, where the lane exponential must give the C library's
// floats (its rare unsettled lanes taking exp itself): a million frames of
// one dimension against three states of different variances.
TEST(DiagKernel, DensitiesOnAFineGridOfExponents) {
  Model m;
  m.states = 3;
  m.dim = 1;
  m.mean = {0.0f, 0.5f, -1.0f};
  m.var = {1.0f, 0.37f, 2.9f};
  m.prior = {0.5f, 0.3f, 0.2f};
  std::vector<float> frames;
  for (int i = 0; i < 1000000; i++) frames.push_back(static_cast<float>(i) * 1.7e-5f);
  ExpectSame(m, frames, frames.size());
}

// Degenerate tables: zero variance (NaN density), huge and tiny variance
// products, a length mismatch and a model without states.
TEST(DiagKernel, DegenerateModels) {
  std::mt19937 rng(9);
  Model m = RandomModel(rng, 4, 26);
  m.var[3] = 0.0f;  // state 0: a zero variance
  for (int i = 0; i < 26; i++) {
    m.var[26 + i] = 1e30f;   // state 1: product overflows to infinity
    m.var[52 + i] = 1e-30f;  // state 2: product underflows to zero
  }
  std::vector<float> frames = RandomFrames(rng, m, 12);
  frames[3] = m.mean[3];  // 0 / 0 in state 0 for row 0
  const DiagStateTables t = Tables(m);
  for (DiagKernelPath path : KernelPaths()) {
    std::vector<double> out(12);
    DiagProbBatchPath(path, t, frames.data(), 12, 26, out.data());
    for (size_t r = 0; r < 12; r++) {
      const double want = Reference(m, frames.data() + r * 26);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(out[r])) << r;
      } else {
        EXPECT_EQ(Bits(want), Bits(out[r])) << r;
      }
    }
  }
  std::vector<double> out(12, 5.0);
  DiagProbBatch(t, frames.data(), 12, 25, out.data());
  for (double v : out) EXPECT_EQ(v, 0.0);
  DiagStateTables empty;
  BuildDiagTables(nullptr, nullptr, nullptr, 0, 26, &empty);
  out.assign(12, 5.0);
  DiagProbBatch(empty, frames.data(), 12, 26, out.data());
  for (double v : out) EXPECT_EQ(v, 0.0);

  // The trainer's likelihoods of the same rows: NaN where a density is
  // (0 / 0), the float sum elsewhere; a wrong dimension gives zero
  // densities, reported as such; no states, likelihoods of 0.
  for (DiagKernelPath path : KernelPaths()) {
    std::vector<float> dens(12 * 4), likelihood(12, 5.0f);
    EXPECT_TRUE(
        DiagDensitiesAndLikelihoodsPath(path, t, frames.data(), nullptr, 12, 26, dens.data(), likelihood.data()));
    for (size_t r = 0; r < 12; r++) {
      float want = 0.0f;
      for (int k = 0; k < 4; k++) want = m.prior[k] * ReferenceDensity(m, k, frames.data() + r * 26) + want;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(likelihood[r])) << r;
      } else {
        EXPECT_EQ(Bits(want), Bits(likelihood[r])) << DiagKernelPathName(path) << " row " << r;
      }
    }
    likelihood.assign(12, 5.0f);
    EXPECT_FALSE(
        DiagDensitiesAndLikelihoodsPath(path, t, frames.data(), nullptr, 12, 25, dens.data(), likelihood.data()));
    for (size_t c = 0; c < dens.size(); c++) EXPECT_EQ(Bits(dens[c]), Bits(0.0f)) << c;
    for (float v : likelihood) EXPECT_EQ(Bits(v), Bits(0.0f));
    likelihood.assign(12, 5.0f);
    EXPECT_TRUE(
        DiagDensitiesAndLikelihoodsPath(path, empty, frames.data(), nullptr, 12, 26, dens.data(), likelihood.data()));
    for (float v : likelihood) EXPECT_EQ(Bits(v), Bits(0.0f));
  }
}

TEST(DiagKernel, EqualsMyGetProb) {
  std::mt19937 rng(31);
  const Model m = RandomModel(rng, 32, 26);
  GaussianMixture g;
  g.nbStates = m.states;
  g.dim = m.dim;
  g.mu.Resize(m.states, m.dim, false);
  g.sigma = new Matrix[m.states];
  g.priors = new float[m.states];
  for (int k = 0; k < m.states; k++) {
    g.priors[k] = m.prior[k];
    g.sigma[k].Resize(m.dim, m.dim, false);
    g.sigma[k].Zero();
    for (int i = 0; i < m.dim; i++) {
      g.mu(k, i) = m.mean[k * m.dim + i];
      g.sigma[k](i, i) = m.var[k * m.dim + i];
      if (i > 0) g.sigma[k](i, i - 1) = 0.5f;  // ignored off-diagonal entry
    }
  }
  const size_t rows = 203;
  const std::vector<float> frames = RandomFrames(rng, m, rows);
  std::vector<double> out(rows);
  DiagProbBatch(Tables(m), frames.data(), rows, m.dim, out.data());
  DiagScorer scorer(g);
  std::vector<double> batch(rows);
  scorer.ProbBatch(frames.data(), rows, m.dim, batch.data());
  for (size_t r = 0; r < rows; r++) {
    Vector v(m.dim);
    for (int i = 0; i < m.dim; i++) v(i) = frames[r * m.dim + i];
    const double want = g.MyGetProb(v);
    ASSERT_EQ(Bits(want), Bits(out[r])) << r;
    ASSERT_EQ(Bits(want), Bits(batch[r])) << r;
  }
}

}  // namespace

namespace {

double NextUp(double v) { return std::nextafter(v, INFINITY); }
double NextDown(double v) { return std::nextafter(v, -INFINITY); }

// The reciprocal route against the true division for one divisor and a set
// of dividends; adds the differences to *bad (the first few are reported).
void CountQuotientMismatches(double v, const std::vector<double>& dividends, long* bad) {
  const double y = 1.0 / v;
  for (double a : dividends) {
    const double want = a / v;
    const double got = QuotientByReciprocal(a, v, y);
    if (Bits(want) != Bits(got) && (*bad)++ < 5) {
      ADD_FAILURE() << std::hexfloat << a << " / " << v << ": " << want << " vs " << got;
    }
  }
}

// Every significand a float divisor can have (2^23 of them: v = w, w from
// 2^23 to 2^24 - 1), each against the dividends whose quotients come
// closest to a rounding midpoint (where a wrong last step would show), and
// a few plain ones. With w = w_odd * 2^s, a midpoint numerator N (odd, 54
// bits) with N * w = c * 2^s (mod 2^25) for a small odd c gives the double
// a = (N * w - c * 2^s) / 2^25 (at most 53 bits), whose quotient a / w lies
// c * 2^s / (2^25 * w) from the midpoint N / 2^25: the least distance step
// 5 of the proof in diag_kernel.cpp allows. Scaling by powers of two does
// not change the steps inside the range, so this covers every divisor
// significand at every exponent of the range.
TEST(QuotientByReciprocal, EveryFloatSignificandAtItsHardestDividends) {
  std::mt19937_64 rng(2025);
  long bad = 0;
  std::vector<double> dividends;
  for (uint64_t w = 1u << 23; w < (1u << 24); w++) {
    const int s = __builtin_ctzll(w);
    const uint64_t odd = w >> s;
    uint64_t inverse = odd;  // odd * inverse = 1 (mod 2^64) after the Newton steps
    for (int i = 0; i < 5; i++) inverse *= 2 - odd * inverse;
    const int free_bits = 25 - s;
    const uint64_t low_mask = (uint64_t{1} << free_bits) - 1;
    dividends.clear();
    for (int64_t c : {1, -1, 3, -3}) {
      const uint64_t low = (inverse * static_cast<uint64_t>(c)) & low_mask;  // odd
      // N in [2^53, 2^54): random high bits above the fixed low ones.
      const uint64_t high = (rng() >> (11 + free_bits)) << free_bits;
      const uint64_t n = (uint64_t{1} << 53) | high | low;
      const unsigned __int128 product = static_cast<unsigned __int128>(n) * w;
      const __int128 numerator = static_cast<__int128>(product) - static_cast<__int128>(c) * (int64_t{1} << s);
      if (numerator % (int64_t{1} << 25) != 0) {
        ADD_FAILURE() << "construction failed for w = " << w;
        continue;
      }
      dividends.push_back(static_cast<double>(static_cast<uint64_t>(numerator >> 25)));
    }
    dividends.push_back(0x1p52);
    dividends.push_back(0x1p53 - 1.0);
    dividends.push_back(static_cast<double>(w));
    dividends.push_back(static_cast<double>((rng() >> 11) | (uint64_t{1} << 52)));
    CountQuotientMismatches(static_cast<double>(w), dividends, &bad);
  }
  EXPECT_EQ(bad, 0);
}

// The ends of the range: divisors from the smallest normal float to the
// largest, dividends from 0 and the square of the smallest float up to
// 2^202, on a sample of significands.
TEST(QuotientByReciprocal, EndsOfTheRange) {
  std::mt19937 rng(17);
  std::vector<float> significands = {1.0f, std::nextafter(2.0f, 1.0f), 1.5f, 1.0f + 0x1p-23f};
  for (int i = 0; i < 200; i++) significands.push_back(1.0f + static_cast<float>(rng() >> 9) * 0x1p-23f);
  const float tiny_diff = std::numeric_limits<float>::denorm_min();
  const double tiny = static_cast<double>(tiny_diff) * static_cast<double>(tiny_diff);  // 2^-298
  long bad = 0;
  for (float s : significands) {
    for (int e : {-126, -60, 0, 60, 127}) {
      const double v = std::ldexp(static_cast<double>(s), e);
      ASSERT_EQ(static_cast<double>(static_cast<float>(v)), v);
      std::vector<double> dividends = {0.0, tiny, NextUp(tiny), 0x1p202, NextDown(0x1p202), 1.0};
      for (int i = 0; i < 20; i++) {
        const float d =
            std::ldexp(1.0f + static_cast<float>(rng() >> 9) * 0x1p-23f, static_cast<int>(rng() % 250) - 149);
        dividends.push_back(static_cast<double>(d) * static_cast<double>(d));
      }
      CountQuotientMismatches(v, dividends, &bad);
    }
  }
  EXPECT_EQ(bad, 0);
}

double ReferenceExponent(const Model& m, int k, const float* x) {
  double sum = 0.0;
  for (int i = 0; i < m.dim; i++) {
    const float d = x[i] - m.mean[k * m.dim + i];
    sum = sum + static_cast<double>(d) * static_cast<double>(d) / static_cast<double>(m.var[k * m.dim + i]);
  }
  return -0.5 * sum;
}

// Exponents of every path against the division, including states and
// frames at and just beyond the edges of the reciprocal route's range (which
// must divide there): variances at the smallest and largest normal floats,
// subnormal, zero, negative, infinite and NaN variances, means and frame
// values at +-2^100 and one step beyond, infinite and NaN frame values, zero
// and subnormal differences.
TEST(DiagKernel, ExponentsAtTheEdgesOfTheReciprocalRange) {
  std::mt19937 rng(404);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float bound = kQuotientInputBound;
  const float beyond = std::nextafter(bound, inf);
  const float sub = std::numeric_limits<float>::denorm_min();
  Model m = RandomModel(rng, 12, 5);
  const float special_var[] = {FLT_MIN, FLT_MAX, std::nextafter(FLT_MIN, 0.0f), 0.0f, -1.0f, inf, nan};
  for (int k = 0; k < 7; k++) m.var[k * 5 + 2] = special_var[k];
  m.mean[7 * 5 + 1] = bound;
  m.mean[8 * 5 + 1] = -beyond;
  m.mean[9 * 5 + 3] = sub;
  m.mean[10 * 5 + 0] = 0.0f;
  m.var[11 * 5 + 4] = 3.0f;
  const size_t rows = 40;
  std::vector<float> frames = RandomFrames(rng, m, rows);
  // Blocks of 8 rows: 0 ordinary; 1 holds +-bound and a zero difference;
  // 2 one value beyond the bound; 3 an infinity and a NaN; 4 subnormals.
  frames[8 * 5 + 0] = bound;
  frames[9 * 5 + 1] = -bound;
  frames[10 * 5 + 0] = 0.0f;
  frames[16 * 5 + 4] = beyond;
  frames[24 * 5 + 2] = inf;
  frames[27 * 5 + 3] = nan;
  for (size_t r = 32; r < 40; r++) frames[r * 5 + 3] = sub * static_cast<float>(r - 31);
  const DiagStateTables t = Tables(m);
  for (DiagKernelPath path : KernelPaths()) {
    std::vector<double> out(rows * m.states);
    DiagExponentsPath(path, t, frames.data(), rows, m.dim, out.data());
    for (size_t r = 0; r < rows; r++) {
      for (int k = 0; k < m.states; k++) {
        const double want = ReferenceExponent(m, k, frames.data() + r * m.dim);
        const double got = out[r * m.states + k];
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << "path " << static_cast<int>(path) << " row " << r << " state " << k;
        } else {
          EXPECT_EQ(Bits(want), Bits(got))
              << "path " << static_cast<int>(path) << " row " << r << " state " << k << ": " << want << " vs " << got;
        }
      }
    }
  }
  // The route's domain as the tables record it.
  const bool in_range[12] = {true, true, false, false, false, false, false, true, false, true, true, true};
  for (int k = 0; k < m.states; k++) EXPECT_EQ(t.reciprocal_ok[k] != 0, in_range[k]) << "state " << k;
}

// Random frames and models with variances spread over many binades: every
// exponent bit for bit on every path.
TEST(DiagKernel, ExponentsOnWideRandomData) {
  std::mt19937 rng(8080);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 4; round++) {
    Model m = RandomModel(rng, 24, 26);
    for (float& v : m.var) v = std::ldexp(1.0f + unit(rng), static_cast<int>(rng() % 60) - 30);
    for (float& v : m.mean) v = std::ldexp(unit(rng) - 0.5f, static_cast<int>(rng() % 40) - 20);
    const size_t rows = 203;
    std::vector<float> frames = RandomFrames(rng, m, rows);
    for (float& v : frames) v = std::ldexp(v, static_cast<int>(rng() % 20) - 10);
    const DiagStateTables t = Tables(m);
    for (DiagKernelPath path : KernelPaths()) {
      std::vector<double> out(rows * m.states);
      DiagExponentsPath(path, t, frames.data(), rows, m.dim, out.data());
      for (size_t c = 0; c < out.size(); c++) {
        const double want =
            ReferenceExponent(m, static_cast<int>(c % m.states), frames.data() + (c / m.states) * m.dim);
        ASSERT_EQ(Bits(want), Bits(out[c])) << "path " << static_cast<int>(path) << " cell " << c;
      }
    }
  }
}

}  // namespace
