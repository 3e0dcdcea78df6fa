#include "linalg/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/common/matrix_builders.h"

namespace {

using Grid = std::vector<std::vector<float>>;

// Products in ascending order with a double accumulator: a reference that
// shares no code with the library.
std::vector<std::vector<double>> ProductDouble(const Matrix& a, const Matrix& b) {
  std::vector<std::vector<double>> p(a.RowSize(), std::vector<double>(b.ColumnSize(), 0.0));
  for (unsigned int i = 0; i < a.RowSize(); i++)
    for (unsigned int j = 0; j < b.ColumnSize(); j++)
      for (unsigned int k = 0; k < a.ColumnSize(); k++)
        p[i][j] += double(a.Array()[i * a.ColumnSize() + k]) * b.Array()[k * b.ColumnSize() + j];
  return p;
}

void ExpectNearIdentity(const std::vector<std::vector<double>>& p, double tolerance) {
  for (size_t i = 0; i < p.size(); i++)
    for (size_t j = 0; j < p[i].size(); j++) EXPECT_NEAR(p[i][j], i == j ? 1.0 : 0.0, tolerance) << i << "," << j;
}

const float kNearestMicro = 1e-6f;  // 9.99999997e-07, just below 10^-6
const float kNextMicro = std::nextafter(1e-6f, 1.0f);

TEST(MatrixInverse, SquareCases) {
  const volatile float three = 3.0f;
  const float third = 1.0f / three;
  const float after_swap = 1.0f - 1e-7f;  // second pivot of the exchanged 2 x 2
  struct Case {
    const char* name;
    Matrix m;
    int ok;
    float det;
    Grid inverse;  // empty: contents not checked
  };
  const Case cases[] = {
      {"empty", Matrix(), 1, 1.0f, {}},
      {"1x1", Mat({{2}}), 1, 2.0f, {{0.5f}}},
      {"diagonal", Mat({{4, 0}, {0, 2}}), 1, 8.0f, {{0.25f, 0}, {0, 0.5f}}},
      // Rows are scaled by the rounded reciprocal 1/3, not divided by 3.
      {"reciprocal", Mat({{3, 10}, {0, 1}}), 1, 3.0f, {{third, -(10.0f * third)}, {0, 1}}},
      {"reciprocal on result rows", Mat({{1, 0}, {10, 3}}), 1, 3.0f, {{1, 0}, {-(10.0f * third), third}}},
      {"exact 2x2", Mat({{2, 1}, {1, 3}}), 1, 5.0f, {{0.6f, -0.2f}, {-0.2f, 0.4f}}},
      // A row exchange leaves the sign of the pivot product alone.
      {"exchange", Mat({{0, 1}, {1, 0}}), 1, 1.0f, {{0, 1}, {1, 0}}},
      {"tiny pivot exchanged", Mat({{1e-7f, 1}, {1, 1}}), 1, after_swap, {}},
      // 0.5 is a usable pivot: no exchange, so the product is the determinant.
      {"no exchange on usable pivot", Mat({{0.5f, 1}, {1, 1}}), 1, -0.5f, {{-2, 2}, {2, -1}}},
      {"singular", Mat({{1, 2}, {2, 4}}), 0, 0.0f, {}},
      // The search stops at the first non-zero entry below, which is too small.
      {"first non-zero too small", Mat({{0, 1, 0}, {1e-7f, 0, 1}, {1, 0, 0}}), 0, 0.0f, {}},
      {"zero column", Mat({{0, 1}, {0, 1}}), 0, 0.0f, {}},
      {"last pivot zero", Mat({{1, 0}, {0, 0}}), 0, 0.0f, {}},
      {"threshold", Mat({{kNearestMicro, 0}, {0, 1}}), 0, 0.0f, {}},
      {"negative threshold", Mat({{-kNearestMicro, 0}, {0, 1}}), 0, 0.0f, {}},
      {"above threshold", Mat({{kNextMicro, 0}, {0, 1}}), 1, kNextMicro, {{1.0f / kNextMicro, 0}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix before = c.m;
    Matrix out = Mat({{9, 9, 9}});
    float det = -123.0f;
    Matrix::bInverseOk = 1 - c.ok;  // the call must set the flag either way
    EXPECT_EQ(&c.m.Inverse(out, &det), &out);
    EXPECT_EQ(Matrix::IsInverseOk(), c.ok);
    EXPECT_EQ(det, c.det);
    EXPECT_EQ(Rows(c.m), Rows(before));
    if (c.ok) {
      EXPECT_EQ(out.RowSize(), c.m.RowSize());
      EXPECT_EQ(out.ColumnSize(), c.m.RowSize());
      if (!c.inverse.empty()) {
        EXPECT_EQ(Rows(out), c.inverse);
      }
      ExpectNearIdentity(ProductDouble(c.m, out), 1e-5);
      // Same result without a pivot product and in place.
      Matrix self = c.m;
      self.Inverse(self);
      EXPECT_EQ(Rows(self), Rows(out));
      EXPECT_EQ(Matrix::IsInverseOk(), 1);
    }
  }
}

TEST(MatrixInverse, NonSquareGivesNormalEquationPseudoInverse) {
  struct Case {
    const char* name;
    Matrix a;
    int ok;
  };
  const Case cases[] = {
      {"3x2", Mat({{1, 0}, {0, 1}, {1, 1}}), 1},
      {"3x2 uneven", Mat({{1, 2}, {3, 4}, {5, 7}}), 1},
      {"2x3", Mat({{1, 0, 2}, {0, 1, 1}}), 1},
      {"3x2 dependent columns", Mat({{1, 2}, {2, 4}, {3, 6}}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix& a = c.a;
    Matrix out;
    float det = -1.0f;
    a.Inverse(out, &det);
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(Matrix::IsInverseOk(), c.ok);
    EXPECT_EQ(out.RowSize(), a.ColumnSize());
    EXPECT_EQ(out.ColumnSize(), a.RowSize());
    if (!c.ok) continue;
    const Matrix at = a.Transpose();
    Matrix normal_inverse;
    if (a.RowSize() > a.ColumnSize()) {
      (at * a).Inverse(normal_inverse);
      EXPECT_EQ(Rows(out), Rows(normal_inverse * at));
      ExpectNearIdentity(ProductDouble(out, a), 1e-5);  // left inverse
    } else {
      (a * at).Inverse(normal_inverse);
      EXPECT_EQ(Rows(out), Rows(at * normal_inverse));
      ExpectNearIdentity(ProductDouble(a, out), 1e-5);  // right inverse
    }
  }
  // (A^T A)^-1 A^T of the first case, worked by hand.
  Matrix out;
  Mat({{1, 0}, {0, 1}, {1, 1}}).Inverse(out);
  const Grid expected = {{2.0 / 3, -1.0 / 3, 1.0 / 3}, {-1.0 / 3, 2.0 / 3, 1.0 / 3}};
  for (unsigned int i = 0; i < 2; i++)
    for (unsigned int j = 0; j < 3; j++) EXPECT_NEAR(out(i, j), expected[i][j], 1e-6);
}

TEST(MatrixInverse, IdentityAndSwapRow) {
  Matrix m = Mat({{5, 5, 5}, {5, 5, 5}});
  EXPECT_EQ(&m.Identity(), &m);
  EXPECT_EQ(Rows(m), (Grid{{1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(Rows(Mat({{5, 5}, {5, 5}, {5, 5}}).Identity()), (Grid{{1, 0}, {0, 1}, {0, 0}}));

  const Matrix start = Mat({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  struct Case {
    unsigned int r1, r2;
    Grid expected;
  };
  const Case cases[] = {
      {0, 5, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {3, 0, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {1, 1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {0, 2, {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}}},
  };
  for (const Case& c : cases) {
    Matrix s = start;
    EXPECT_EQ(&s.SwapRow(c.r1, c.r2), &s);
    EXPECT_EQ(Rows(s), c.expected) << c.r1 << " " << c.r2;
  }
}

}  // namespace
