// The EM sums (gmm/em_sums.h) on every kernel path against the plain loops,
// bit for bit.
#include "gmm/em_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/common/bits.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

// The weighted sums of the maximisation against plain loops in row order:
// strides that take each vector width (multiples of 4, 8 and 16; one, two
// and four vectors of a width hold their rows in registers) and others, row
// counts around the blocks of four, eight and sixteen rows, accumulators
// that start non-zero,
// and the weights of a slice of states (rows of w_stride weights, the sums
// over `states` of them from column `first`), as the threaded trainer uses.
TEST(EmSums, WeightedSumsMatchThePlainLoops) {
  std::mt19937 rng(123);
  std::uniform_real_distribution<float> value(-5.0f, 5.0f), weight(0.0f, 1.0f);
  struct Slice {
    int states;
    size_t w_stride;
    size_t first;
  };
  for (int stride : {4, 8, 16, 32, 48, 64, 26, 3}) {
    for (Slice slice : {Slice{1, 1, 0}, Slice{5, 5, 0}, Slice{3, 7, 2}}) {
      const int states = slice.states;
      for (size_t rows : {size_t{1}, size_t{4}, size_t{7}, size_t{8}, size_t{16}, size_t{17}, size_t{203}}) {
        std::vector<float> x(rows * stride), w(rows * slice.w_stride), mean(states * stride);
        for (float& v : x) v = value(rng);
        for (float& v : w) v = weight(rng);
        for (float& v : mean) v = value(rng);
        std::vector<float> start(states * stride);
        for (float& v : start) v = value(rng);
        std::vector<float> want_rows = start, want_squares = start;
        for (size_t j = 0; j < rows; j++)
          for (int i = 0; i < states; i++)
            for (int k = 0; k < stride; k++) {
              const float xv = x[j * stride + k], wv = w[j * slice.w_stride + slice.first + i];
              float& a = want_rows[i * stride + k];
              a = a + xv * wv;
              const float d = xv - mean[i * stride + k];
              float& b = want_squares[i * stride + k];
              b = wv * (d * d) + b;
            }
        for (DiagKernelPath path : KernelPaths()) {
          for (int square = 0; square < 2; square++) {
            // One float past the sums, which must stay untouched.
            std::vector<float> acc = start;
            acc.push_back(-7.0f);
            const float* ws = w.data() + slice.first;
            if (square) {
              WeightedSquareSumsPath(path, x.data(), rows, stride, ws, slice.w_stride, states, mean.data(), acc.data());
            } else {
              WeightedRowSumsPath(path, x.data(), rows, stride, ws, slice.w_stride, states, acc.data());
            }
            const std::vector<float>& want = square ? want_squares : want_rows;
            for (int c = 0; c < states * stride; c++) {
              ASSERT_EQ(Bits(want[c]), Bits(acc[c]))
                  << (square ? "squares" : "rows") << " path " << DiagKernelPathName(path) << " stride " << stride
                  << " states " << states << " rows " << rows << " cell " << c;
            }
            EXPECT_EQ(acc[states * stride], -7.0f);
          }
        }
      }
    }
  }
}

// The responsibilities' element steps against the plain expressions, bit
// for bit, on lengths around the vector width and on values of every class
// (subnormal products, zeros, a zero and an infinite divisor, NaN).
TEST(EmSums, ScaleDivideAndAccumulateRowMatchThePlainLoops) {
  std::mt19937 rng(99);
  std::vector<float> specials = {0.0f,
                                 -0.0f,
                                 1e-40f,
                                 1e-45f,
                                 3e38f,
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 1.0f,
                                 0.5f};
  for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}, size_t{31}, size_t{64}}) {
    for (float l : {0.75f, 1e-40f, 0.0f, std::numeric_limits<float>::infinity(), 3e-39f}) {
      std::vector<float> h(n), w(n), acc(n);
      for (size_t i = 0; i < n; i++) {
        h[i] = (i % 3 == 0) ? specials[rng() % specials.size()]
                            : std::ldexp(static_cast<float>(rng() % 1000), -static_cast<int>(rng() % 140));
        w[i] = (i % 5 == 0) ? specials[rng() % specials.size()] : static_cast<float>(rng() % 1000) / 999.0f;
        acc[i] = static_cast<float>(rng() % 100) * 0.37f;
      }
      std::vector<float> want_h = h, want_acc = acc;
      for (size_t i = 0; i < n; i++) {
        want_h[i] = (want_h[i] * w[i]) / l;
        want_acc[i] = want_acc[i] + h[i];
      }
      for (DiagKernelPath path : KernelPaths()) {
        std::vector<float> got_acc = acc, got_h = h;
        AccumulateRowPath(path, got_acc.data(), h.data(), n);
        ScaleDividePath(path, got_h.data(), 1, n, w.data(), &l, n);
        const char* name = DiagKernelPathName(path);
        for (size_t i = 0; i < n; i++) {
          if (std::isnan(want_h[i])) {
            EXPECT_TRUE(std::isnan(got_h[i]));
          } else {
            EXPECT_EQ(Bits(want_h[i]), Bits(got_h[i])) << name << " " << n << " " << l << " " << i;
          }
          if (std::isnan(want_acc[i])) {
            EXPECT_TRUE(std::isnan(got_acc[i]));
          } else {
            EXPECT_EQ(Bits(want_acc[i]), Bits(got_acc[i])) << name << " " << n << " " << i;
          }
        }
      }
    }
  }
}

// The responsibilities of several rows at once: each row divided by its own
// likelihood, the columns past n of every row untouched; with sums given,
// also the column sums of the new rows in row order (from non-zero starts,
// the element past n untouched), the same rows either way.
TEST(EmSums, ScaleDivideTakesEachRowsLikelihood) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  const struct { size_t rows, h_stride, n; } cases[] = {{3, 16, 16}, {5, 40, 33}, {9, 8, 3}, {70, 1024, 1024}};
  for (const auto& c : cases) {
    std::vector<float> h(c.rows * c.h_stride), w(c.n), l(c.rows);
    for (float& v : h) v = value(rng);
    for (float& v : w) v = value(rng);
    for (float& v : l) v = value(rng) + 0.01f;
    std::vector<float> want = h;
    std::vector<float> want_sums(c.n + 1, 0.25f);
    for (size_t j = 0; j < c.rows; j++) {
      for (size_t i = 0; i < c.n; i++) {
        want[j * c.h_stride + i] = (want[j * c.h_stride + i] * w[i]) / l[j];
        want_sums[i] = want_sums[i] + want[j * c.h_stride + i];
      }
    }
    for (DiagKernelPath path : KernelPaths()) {
      for (bool with_sums : {false, true}) {
        std::vector<float> got = h;
        std::vector<float> sums(c.n + 1, 0.25f);
        ScaleDividePath(path, got.data(), c.rows, c.h_stride, w.data(), l.data(), c.n,
                        with_sums ? sums.data() : nullptr);
        for (size_t cell = 0; cell < got.size(); cell++) {
          ASSERT_EQ(Bits(want[cell]), Bits(got[cell]))
              << DiagKernelPathName(path) << " rows " << c.rows << " cell " << cell << " sums " << with_sums;
        }
        if (!with_sums) continue;
        for (size_t i = 0; i <= c.n; i++) {
          ASSERT_EQ(Bits(want_sums[i]), Bits(sums[i]))
              << DiagKernelPathName(path) << " rows " << c.rows << " column " << i;
        }
      }
    }
  }
}

// Column sums of a slice of the responsibilities (n columns of rows of
// h_stride) in row order, against the plain loop.
TEST(EmSums, ColumnSumsMatchThePlainLoop) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  const struct {
    size_t rows, h_stride, first, n;
  } cases[] = {{1, 5, 0, 5}, {9, 40, 3, 17}, {130, 256, 16, 16}, {64, 33, 1, 31}};
  for (const auto& c : cases) {
    std::vector<float> h(c.rows * c.h_stride);
    for (float& v : h) v = value(rng) * 1e3f;
    std::vector<float> want(c.n + 1, 0.5f);
    for (size_t j = 0; j < c.rows; j++)
      for (size_t i = 0; i < c.n; i++) want[i] = want[i] + h[j * c.h_stride + c.first + i];
    for (DiagKernelPath path : KernelPaths()) {
      std::vector<float> got(c.n + 1, 0.5f);
      ColumnSumsPath(path, h.data() + c.first, c.rows, c.h_stride, c.n, got.data());
      for (size_t i = 0; i <= c.n; i++) {
        ASSERT_EQ(Bits(want[i]), Bits(got[i])) << DiagKernelPathName(path) << " rows " << c.rows << " column " << i;
      }
    }
  }
}

}  // namespace
