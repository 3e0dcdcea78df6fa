// The batch kernel against a plain reference of the density arithmetic and
// against GaussianMixture::MyGetProb, bit for bit, on every code path the
// machine offers.
#include "gmm/diag_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gmm/gmr.h"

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
      x[r * m.dim + i] =
          m.mean[k * m.dim + i] + std::sqrt(m.var[k * m.dim + i]) * noise(rng) + shift;
    }
  }
  return x;
}

DiagStateTables Tables(const Model& m) {
  DiagStateTables t;
  BuildDiagTables(m.mean.data(), m.var.data(), m.prior.data(), m.states, m.dim, &t);
  return t;
}

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

uint32_t FloatBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

std::vector<DiagKernelPath> Paths() {
  std::vector<DiagKernelPath> paths;
  for (DiagKernelPath p : {DiagKernelPath::kAuto, DiagKernelPath::kScalar, DiagKernelPath::kSse2,
                           DiagKernelPath::kAvx}) {
    if (DiagKernelPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

// Every path, every frame: the same bits as the reference.
void ExpectSame(const Model& m, const std::vector<float>& frames, size_t rows) {
  const DiagStateTables t = Tables(m);
  for (DiagKernelPath path : Paths()) {
    std::vector<double> out(rows + 1, -7.0);
    DiagProbBatchPath(path, t, frames.data(), rows, m.dim, out.data());
    for (size_t r = 0; r < rows; r++) {
      const double want = Reference(m, frames.data() + r * m.dim);
      ASSERT_EQ(Bits(want), Bits(out[r]))
          << "path " << static_cast<int>(path) << " K=" << m.states << " D=" << m.dim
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
      ASSERT_EQ(FloatBits(want), FloatBits(dens[c]))
          << "densities, path " << static_cast<int>(path) << " K=" << m.states << " D=" << m.dim
          << " row " << r << " state " << k << ": " << want << " vs " << dens[c];
    }
    EXPECT_EQ(dens[cells], -7.0f) << "densities: wrote past the last row";
  }
}

TEST(DiagKernel, MatchesReferenceAcrossShapes) {
  std::mt19937 rng(20240611);
  // Row counts around the lane widths (4 and 8); dimensions below and above
  // the stack block (64).
  const int shapes[][2] = {{1, 1}, {3, 2}, {16, 13}, {17, 26}, {32, 26}, {5, 64}, {4, 65}, {2, 90}};
  for (const auto& shape : shapes) {
    const Model m = RandomModel(rng, shape[0], shape[1]);
    for (size_t rows : {size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{9},
                        size_t{15}, size_t{17}, size_t{31}}) {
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
  for (DiagKernelPath path : Paths()) {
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

// The weighted sums of the maximisation against plain loops in row order,
// for strides that take the vector path (multiples of 8) and others, row
// counts around the block of four, and accumulators that start non-zero.
TEST(DiagKernel, WeightedSumsMatchThePlainLoops) {
  std::mt19937 rng(123);
  std::uniform_real_distribution<float> value(-5.0f, 5.0f), weight(0.0f, 1.0f);
  for (int stride : {8, 32, 26, 3}) {
    for (int states : {1, 5}) {
      for (size_t rows : {size_t{1}, size_t{4}, size_t{7}, size_t{203}}) {
        std::vector<float> x(rows * stride), w(rows * states), mean(states * stride);
        for (float& v : x) v = value(rng);
        for (float& v : w) v = weight(rng);
        for (float& v : mean) v = value(rng);
        // 32-byte aligned accumulators with non-zero starting values.
        std::vector<float> start(states * stride + 8);
        for (float& v : start) v = value(rng);
        std::vector<float> want_rows(start.begin(), start.begin() + states * stride);
        std::vector<float> want_squares = want_rows;
        for (size_t j = 0; j < rows; j++)
          for (int i = 0; i < states; i++)
            for (int k = 0; k < stride; k++) {
              const float xv = x[j * stride + k], wv = w[j * states + i];
              float& a = want_rows[i * stride + k];
              a = a + xv * wv;
              const float d = xv - mean[i * stride + k];
              float& b = want_squares[i * stride + k];
              b = wv * (d * d) + b;
            }
        for (DiagKernelPath path : Paths()) {
          alignas(32) float acc[5 * 32 + 1];
          for (int square = 0; square < 2; square++) {
            std::copy(start.begin(), start.begin() + states * stride, acc);
            acc[states * stride] = -7.0f;
            if (square) {
              WeightedSquareSumsPath(path, x.data(), rows, stride, w.data(), states, mean.data(),
                                     acc);
            } else {
              WeightedRowSumsPath(path, x.data(), rows, stride, w.data(), states, acc);
            }
            const std::vector<float>& want = square ? want_squares : want_rows;
            for (int c = 0; c < states * stride; c++) {
              ASSERT_EQ(FloatBits(want[c]), FloatBits(acc[c]))
                  << (square ? "squares" : "rows") << " path " << static_cast<int>(path)
                  << " stride " << stride << " states " << states << " rows " << rows
                  << " cell " << c;
            }
            EXPECT_EQ(acc[states * stride], -7.0f);
          }
        }
      }
    }
  }
}

}  // namespace
