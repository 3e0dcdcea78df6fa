/*
 * Checks the storage, selection, arithmetic and printing of Matrix against small results worked by
 * hand. Several tests walk a table of cases, and Rows turns a matrix into nested vectors so that
 * one comparison covers shape and contents. Out-parameters often start with a wrong shape and old
 * values, which shows that a call sets both. Where a method returns a reference, its address is
 * compared with the target to prove that no copy came back.
 */
#include "linalg/Matrix.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "tests/common/matrix_builders.h"

namespace {

using Floats = std::vector<float>;
using Grid = std::vector<std::vector<float>>;

// One zero dimension collapses both: a 0x5 or 5x0 request reports 0x0 with a null array, and so
// does resizing a filled matrix to 3x0.
TEST(MatrixStorage, ZeroSizedShapesAreEmpty) {
  for (auto shape : {std::make_pair(0u, 5u), std::make_pair(5u, 0u), std::make_pair(0u, 0u)}) {
    Matrix m(shape.first, shape.second, true);
    EXPECT_EQ(m.RowSize(), 0u);
    EXPECT_EQ(m.ColumnSize(), 0u);
    EXPECT_EQ(m.Array(), nullptr);
  }
  Matrix m = Mat({{1, 2}, {3, 4}});
  m.Resize(3, 0, true);
  EXPECT_EQ(m.RowSize(), 0u);
  EXPECT_EQ(m.ColumnSize(), 0u);
  EXPECT_EQ(m.Array(), nullptr);
}

TEST(MatrixStorage, ResizeKeepsRowAndColumnPositions) {
  struct Case {
    Grid start;
    unsigned int rows, columns;
    bool keep;
    Grid expected;
  };
  // Elements keep their row and column, not their place in the flat array. The 3 at (1,0) has flat
  // index 2 in a 2x2 matrix but 4 once there are four columns, so copying the block as it lies
  // would misplace it. New cells are 0.
  const Case cases[] = {
      {{{1, 2}, {3, 4}}, 3, 4, true, {{1, 2, 0, 0}, {3, 4, 0, 0}, {0, 0, 0, 0}}},
      {{{1, 2, 0, 0}, {3, 4, 0, 0}, {0, 0, 0, 0}}, 1, 1, true, {{1}}},
      {{{1, 2, 3}, {4, 5, 6}}, 3, 2, true, {{1, 2}, {4, 5}, {0, 0}}},
      {{{1, 2}, {3, 4}}, 2, 2, false, {{1, 2}, {3, 4}}},  // same shape: untouched
      {{{1, 2}, {3, 4}}, 2, 2, true, {{1, 2}, {3, 4}}},
      {{}, 2, 1, true, {{0}, {0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    // An empty grid has no first row to measure, so its column count is given as 0 without
    // touching start[0].
    Matrix m(static_cast<unsigned int>(c.start.size()),
             c.start.empty() ? 0 : static_cast<unsigned int>(c.start[0].size()), false);
    for (unsigned int i = 0; i < c.start.size(); i++)
      for (unsigned int j = 0; j < c.start[i].size(); j++) m(i, j) = c.start[i][j];
    m.Resize(c.rows, c.columns, c.keep);
    EXPECT_EQ(m.RowSize(), c.rows);
    EXPECT_EQ(m.ColumnSize(), c.columns);
    EXPECT_EQ(Rows(m), c.expected);
  }
}

// The products do not fit 32 bits: 65536 x 65536 is 2^32, which would wrap to 0 and pass as a tiny
// request. The failed Resize must also leave the old 1x2 shape and values in place.
TEST(MatrixStorage, ElementCountBeyond32BitsIsAnAllocationFailure) {
  EXPECT_THROW(Matrix(65536, 65536, false), std::bad_alloc);
  EXPECT_THROW(Matrix(4294967295u, 2, true), std::bad_alloc);
  Matrix m = Mat({{1, 2}});
  EXPECT_THROW(m.Resize(100000, 100000, true), std::bad_alloc);
  EXPECT_EQ(Rows(m), (Grid{{1, 2}}));
}

TEST(MatrixStorage, CopiesAreDeep) {
  Matrix a = Mat({{1, 2}, {3, 4}});
  Matrix copy(a);
  Matrix assigned = Mat({{7}});
  assigned = a;
  a(0, 0) = 100;
  EXPECT_EQ(Rows(copy), (Grid{{1, 2}, {3, 4}}));
  EXPECT_EQ(Rows(assigned), (Grid{{1, 2}, {3, 4}}));
  // Both names refer to one object, so the assignment reads from its own target; releasing the
  // array before copying would lose the values.
  Matrix& self = assigned;
  assigned = self;
  EXPECT_EQ(Rows(assigned), (Grid{{1, 2}, {3, 4}}));
  assigned = Matrix();
  EXPECT_EQ(assigned.RowSize(), 0u);
  EXPECT_EQ(assigned.Array(), nullptr);
  EXPECT_EQ(Rows(Matrix(2, 1, true)), (Grid{{0}, {0}}));
  EXPECT_EQ(Rows(a.Zero()), (Grid{{0, 0}, {0, 0}}));
  a.Release();
  EXPECT_EQ(a.RowSize() + a.ColumnSize(), 0u);
}

TEST(MatrixRows, GetSetSumAndTranspose) {
  const Matrix m = Mat({{1, 2, 3}, {4, 5, 6}});
  // Five old elements against a row of three: GetRow has to shrink the vector as well as fill it.
  Vector row = Vec({9, 9, 9, 9, 9});
  EXPECT_EQ(Elems(m.GetRow(1, row)), (Floats{4, 5, 6}));
  EXPECT_EQ(Elems(m.GetRow(0)), (Floats{1, 2, 3}));
  EXPECT_EQ(Elems(m.GetRow(2)), (Floats{0, 0, 0}));  // beyond the last row
  EXPECT_EQ(Elems(Matrix().GetRow(0)), Floats{});

  struct SetCase {
    bool row;
    Vector v;
    unsigned int index;
    Grid expected;
  };
  // A source longer than the row or column is cut, a shorter one leaves the remaining elements as
  // they were, and an index past the last row or column changes nothing.
  const SetCase sets[] = {
      {true, Vec({7, 8, 9, 10, 11}), 1, {{1, 2, 3}, {7, 8, 9}}},
      {true, Vec({7}), 0, {{7, 2, 3}, {4, 5, 6}}},
      {true, Vec({7, 8, 9}), 2, {{1, 2, 3}, {4, 5, 6}}},
      {false, Vec({7, 8, 9}), 2, {{1, 2, 7}, {4, 5, 8}}},
      {false, Vec({7}), 0, {{7, 2, 3}, {4, 5, 6}}},
      {false, Vec({7, 8}), 3, {{1, 2, 3}, {4, 5, 6}}},
  };
  for (const SetCase& c : sets) {
    SCOPED_TRACE("set case " + std::to_string(&c - sets));
    Matrix target = m;
    Matrix& returned = c.row ? target.SetRow(c.v, c.index) : target.SetColumn(c.v, c.index);
    EXPECT_EQ(&returned, &target);
    EXPECT_EQ(Rows(target), c.expected);
  }

  Vector sums(1, false);
  EXPECT_EQ(Elems(Mat({{1, 2}, {3, 4}, {5, 6}}).SumRow(sums)), (Floats{9, 12}));

  Matrix t = Mat({{9}});
  EXPECT_EQ(Rows(m.Transpose(t)), (Grid{{1, 4}, {2, 5}, {3, 6}}));
  EXPECT_EQ(Rows(m.Transpose()), Rows(t));
  // Source and target are the same 3x2 matrix and the shape changes to 2x3, so the source values
  // must outlive the resizing of the target.
  t.Transpose(t);
  EXPECT_EQ(Rows(t), Rows(m));
}

TEST(MatrixRows, ColumnAndMatrixSpaceSelections) {
  const Matrix m23 = Mat({{1, 2, 3}, {4, 5, 6}});
  Matrix out = Mat({{9, 9, 9, 9}});
  // Index 5 has no column in a 2x3 matrix, so a column of zeros takes its place and the result
  // still has one column per index.
  EXPECT_EQ(Rows(m23.GetColumnSpace(Vec({1, 5}), out)), (Grid{{2, 0}, {5, 0}}));
  // Indices are rounded and lose their sign: -2.4 picks column 2, 0.5 picks column 1 and 0 picks
  // column 0, which reverses the columns.
  EXPECT_EQ(Rows(m23.GetColumnSpace(Vec({-2.4f, 0.5f, 0}), out)), (Grid{{3, 2, 1}, {6, 5, 4}}));
  m23.GetColumnSpace(Vector(), out);
  EXPECT_EQ(out.RowSize() + out.ColumnSize(), 0u);

  const Matrix m22 = Mat({{1, 2}, {3, 4}});
  struct Case {
    Vector rows, cols;
    Grid expected;
  };
  // Rows and columns follow the index order and may repeat. In the second case 0.6 rounds to 1, so
  // column 1 appears twice, while column 9 and row 2 lie outside and give zeros. With no row
  // indices the result is empty even though a column was named.
  const Case cases[] = {
      {Vec({1}), Vec({0, 1}), {{3, 4}}},
      {Vec({1, 0, 2}), Vec({1, 0.6f, 9}), {{4, 4, 0}, {2, 2, 0}, {0, 0, 0}}},
      {Vec({-0.6f}), Vec({-0.4f}), {{3}}},
      {Vector(), Vec({0}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    EXPECT_EQ(Rows(m22.GetMatrixSpace(c.rows, c.cols, out)), c.expected);
  }
  Matrix self = m22;
  self.GetMatrixSpace(Vec({1, 0}), Vec({1}), self);
  EXPECT_EQ(Rows(self), (Grid{{4}, {2}}));
}

// Element-wise forms take the left operand's shape and combine over the
// common block; the named and the operator forms agree.
TEST(MatrixArithmetic, CommonBlockRules) {
  const Matrix a = Mat({{1, 2, 3}, {4, 5, 6}});
  const Matrix b = Mat({{10, 20}, {30, 40}});
  const Matrix c = Mat({{100}, {200}, {300}});
  struct Case {
    const Matrix* left;
    const Matrix* right;
    Grid sum, difference;
  };
  // Cells of the left operand without a partner on the right pass through unchanged. For a + b the
  // third column stays 3 and 6; for c + a just the first column overlaps, giving 100 + 1 and 200 +
  // 4, and 300 stays.
  const Case cases[] = {
      {&a, &b, {{11, 22, 3}, {34, 45, 6}}, {{-9, -18, 3}, {-26, -35, 6}}},
      {&b, &a, {{11, 22}, {34, 45}}, {{9, 18}, {26, 35}}},
      {&b, &c, {{110, 20}, {230, 40}}, {{-90, 20}, {-170, 40}}},
      {&c, &a, {{101}, {204}, {300}}, {{99}, {196}, {300}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("case " + std::to_string(&k - cases));
    Matrix out = Mat({{5}});
    EXPECT_EQ(&k.left->Add(*k.right, out), &out);
    EXPECT_EQ(Rows(out), k.sum);
    EXPECT_EQ(Rows(*k.left + *k.right), k.sum);
    EXPECT_EQ(Rows(k.left->Sub(*k.right, out)), k.difference);
    EXPECT_EQ(Rows(*k.left - *k.right), k.difference);
    Matrix target = *k.left;
    EXPECT_EQ(&(target += *k.right), &target);
    EXPECT_EQ(Rows(target), k.sum);
  }
}

TEST(MatrixArithmetic, ProductsOverTheCommonInnerLength) {
  const Matrix a = Mat({{1, 2, 3}, {4, 5, 6}});
  const Matrix b = Mat({{1, 10}, {100, 1000}});
  Matrix out;
  // The inner length is the smaller of 3 columns and 2 rows, so the first cell is 1 x 1 + 2 x 100
  // = 201.
  EXPECT_EQ(Rows(a.Mult(b, out)), (Grid{{201, 2010}, {504, 5040}}));  // column 2 of a unused
  EXPECT_EQ(Rows(a * b), Rows(out));
  EXPECT_EQ(Rows(b * a), (Grid{{41, 52, 63}, {4100, 5200, 6300}}));
  EXPECT_EQ(Rows(a * Mat({{1}, {1}, {1}})), (Grid{{6}, {15}}));
  EXPECT_EQ(Rows(Matrix() * a).size(), 0u);
  // Single-precision accumulation in ascending k: 1 + 1e8 is lost.
  EXPECT_EQ(Rows(Mat({{1, 1e8f, -1e8f}}) * Mat({{1}, {1}, {1}})), (Grid{{0}}));

  // The vector is both operand and result. Storing the first sum, 3, straight into v would turn
  // the second from 4 + 5 = 9 into 4 x 3 + 5 = 17.
  Vector v = Vec({1, 1});
  EXPECT_EQ(Elems(a.Mult(v, v)), (Floats{3, 9}));
  EXPECT_EQ(Elems(b * Vec({1, 2, 3})), (Floats{21, 2100}));
  // An empty operand leaves nothing to add up, but the result still has one element per matrix
  // row.
  EXPECT_EQ(Elems(a * Vector()), (Floats{0, 0}));
}

TEST(MatrixArithmetic, ScalingAndTrueDivision) {
  // The volatile read makes the program do the division at run time in place of a constant worked
  // out beforehand.
  const volatile float three = 3.0f;
  const float third = 1.0f / three;
  // Matrix division must divide each element, unlike Vector, which multiplies by the rounded
  // reciprocal. This guard confirms that 10 tells the two apart; otherwise the checks below could
  // pass for either method.
  ASSERT_NE(10.0f * third, 10.0f / three);
  const Matrix m = Mat({{10, 1}, {-4, 0}});
  Matrix out;
  EXPECT_EQ(Rows(m.Div(3.0f, out)), (Grid{{10.0f / three, 1.0f / three}, {-4.0f / three, 0}}));
  EXPECT_EQ(Rows(m / 3.0f), Rows(out));
  EXPECT_EQ(Rows(m.Mult(0.5f, out)), (Grid{{5, 0.5f}, {-2, 0}}));
  EXPECT_EQ(Rows(m * 2.0f), (Grid{{20, 2}, {-8, 0}}));
  Matrix target = m;
  EXPECT_EQ(&(target *= -1.0f), &target);
  // Float comparison treats 0 and -0 as equal, so the sign of the last element is not checked.
  EXPECT_EQ(Rows(target), (Grid{{-10, -1}, {4, -0.0f}}));
}

TEST(MatrixPrint, WritesHeaderAndRowsWithTrailingBlanks) {
  struct Case {
    Matrix m;
    std::string text;
  };
  // Values show up to six significant digits, so 1234567 prints as 1.23457e+06. A blank follows
  // every number, the last in a row included, and an empty matrix prints its header alone.
  const Case cases[] = {
      {Mat({{1, 0.5f}, {2, 1e-7f}}), "Matrix 2x2\n1 0.5 \n2 1e-07 \n"},
      {Matrix(), "Matrix 0x0\n"},
      {Mat({{1234567, -0.000123456f, 100000, 1.0f / 3}}), "Matrix 1x4\n1.23457e+06 -0.000123456 100000 0.333333 \n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    c.m.Print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
  }
}

}  // namespace
