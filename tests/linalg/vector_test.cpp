/*
 * Checks the storage, out-of-range access, arithmetic and index conversion of Vector, mostly with
 * values worked by hand. Elems turns a vector into a std::vector so that size and contents are
 * compared together. Exact float equality is intended: several cases fix the order and precision
 * of the arithmetic, not just its approximate result. The static cell Vector::undef is shared
 * state that outlives a test, so the test that writes to it sets it before and after.
 */
#include "linalg/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "linalg/Matrix.h"
#include "tests/common/matrix_builders.h"

namespace {

using Floats = std::vector<float>;

TEST(VectorStorage, ResizeKeepsLeadingElementsOrReleases) {
  struct Case {
    unsigned int size;
    bool keep;
    Floats expected;
  };
  const Case cases[] = {
      {6, true, {1, 2, 3, 0, 0, 0}}, {2, true, {1, 2}}, {0, true, {}}, {0, false, {}},
      {3, false, {1, 2, 3}},  // same size: untouched whatever the flag
      {3, true, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Vector v = Vec({1, 2, 3});
    v.Resize(c.size, c.keep);
    SCOPED_TRACE("size " + std::to_string(c.size) + (c.keep ? " keep" : " no keep"));
    EXPECT_EQ(v.Size(), c.size);
    EXPECT_EQ(Elems(v), c.expected);
    // The array pointer is null exactly when the size is 0, whichever way the flag is set.
    EXPECT_EQ(v.Array() == NULL, c.size == 0);
  }
}

TEST(VectorStorage, SameSizeResizeKeepsTheArray) {
  Vector v(4, false);
  for (unsigned int i = 0; i < 4; i++) v(i) = 0.25f * i;
  // Comparing addresses catches a reallocation that comparing values would miss; pointers taken
  // earlier must stay usable after a resize to the same size.
  const float* before = v.Array();
  v.Resize(4, false);
  v.Resize(4, true);
  EXPECT_EQ(v.Array(), before);
  EXPECT_EQ(Elems(v), (Floats{0, 0.25f, 0.5f, 0.75f}));
}

TEST(VectorStorage, CopiesAreDeep) {
  Vector a = Vec({1, 2, 3});
  Vector copy(a);
  Vector assigned = Vec({9});
  assigned = a;
  a(0) = 100;
  EXPECT_EQ(Elems(copy), (Floats{1, 2, 3}));
  EXPECT_EQ(Elems(assigned), (Floats{1, 2, 3}));
  EXPECT_NE(copy.Array(), a.Array());

  // Assignment from itself must keep the values, so the old array cannot be dropped before it has
  // been read.
  Vector& self = assigned;
  assigned = self;
  EXPECT_EQ(Elems(assigned), (Floats{1, 2, 3}));

  assigned = Vector();
  EXPECT_EQ(assigned.Size(), 0u);
  EXPECT_EQ(assigned.Array(), nullptr);

  Vector z(3, true);
  EXPECT_EQ(Elems(z), (Floats{0, 0, 0}));
  a.Zero();
  EXPECT_EQ(Elems(a), (Floats{0, 0, 0}));
  a.Release();
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(a.Array(), nullptr);
}

// The spare cell is one process-wide float behind every out-of-range
// reference of every vector and matrix.
TEST(VectorStorage, OutOfRangeReferencesShareOneCell) {
  // The cell is static and may hold a value from earlier code, so it gets a known start before the
  // first read.
  Vector::undef = 0.0f;
  Vector a = Vec({1, 2, 3});
  Vector b(2, true);
  Vector empty;
  Matrix m(2, 2, true);
  EXPECT_EQ(a(3), 0.0f);
  // The write past the end of b lands in the shared cell. Out-of-range reads through a, empty and
  // m then all give 7, while the two real elements of b stay 0.
  b(5) = 7.0f;
  EXPECT_EQ(a(9), 7.0f);
  EXPECT_EQ(empty(0), 7.0f);
  EXPECT_EQ(m(2, 0), 7.0f);
  EXPECT_EQ(m(0, 2), 7.0f);
  EXPECT_EQ(&a(3), &Vector::undef);
  EXPECT_EQ(&m(0, 2), &Vector::undef);
  EXPECT_EQ(Elems(b), (Floats{0, 0}));
  // Puts the cell back to 0 so that the 7 does not leak into later out-of-range reads in the same
  // process.
  Vector::undef = 0.0f;
}

// Element-wise forms take the left operand's size and combine over the
// common length; the named and the operator forms agree.
TEST(VectorArithmetic, CommonLengthRules) {
  enum Op { kAdd, kSub, kPlusAssign };
  struct Case {
    Op op;
    Floats left, right, expected;
  };
  // The left size decides the result size: {1, 2, 3} minus {10} gives -9 and passes 2 and 3
  // through, while extra elements on the right are ignored.
  const Case cases[] = {
      {kAdd, {1, 2, 3}, {10, 20}, {11, 22, 3}},
      {kAdd, {1, 2}, {10, 20, 30}, {11, 22}},
      {kAdd, {}, {1}, {}},
      {kSub, {1, 2}, {10, 20, 30}, {-9, -18}},
      {kSub, {1, 2, 3}, {10}, {-9, 2, 3}},
      {kPlusAssign, {1, 2, 3}, {10, 20}, {11, 22, 3}},
      {kPlusAssign, {1, 2}, {10, 20, 30}, {11, 22}},
  };
  auto make = [](const Floats& f) {
    Vector v(static_cast<unsigned int>(f.size()), false);
    for (unsigned int i = 0; i < f.size(); i++) v(i) = f[i];
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    const Vector left = make(c.left), right = make(c.right);
    if (c.op == kPlusAssign) {
      Vector target = left;
      Vector& returned = (target += right);
      EXPECT_EQ(&returned, &target);
      EXPECT_EQ(Elems(target), c.expected);
      continue;
    }
    Vector out = Vec({5, 5, 5, 5, 5, 5, 5});  // stale contents and size
    Vector& returned = c.op == kAdd ? left.Add(right, out) : left.Sub(right, out);
    EXPECT_EQ(&returned, &out);
    EXPECT_EQ(Elems(out), c.expected);
    EXPECT_EQ(Elems(c.op == kAdd ? left + right : left - right), c.expected);
  }
}

TEST(VectorArithmetic, DotAccumulatesInSinglePrecisionAscending) {
  // The common length is 2, so the sum is 1 x 4 + 2 x 5 = 14 and the 3 has no partner.
  EXPECT_EQ(Vec({1, 2, 3}).Dot(Vec({4, 5})), 14.0f);
  EXPECT_EQ(Vec({4, 5}) * Vec({1, 2, 3}), 14.0f);
  EXPECT_EQ(Vector().Dot(Vec({1})), 0.0f);
  // 1 + 1e8 is lost in single precision; descending order or a double
  // accumulator would give 1.
  EXPECT_EQ(Vec({1, 1e8f, -1e8f}).Dot(Vec({1, 1, 1})), 0.0f);
}

TEST(VectorArithmetic, ScalingAndDivisionByRoundedReciprocal) {
  const volatile float three = 3.0f;
  const float third = 1.0f / three;
  // 10 x fl(1/3) and 10 / 3 differ in the last bit: the test can tell them apart.
  ASSERT_NE(10.0f * third, 10.0f / three);

  const Vector v = Vec({10, 1, -4});
  Vector out(1, false);
  v.Div(3.0f, out);
  EXPECT_EQ(Elems(out), (Floats{10.0f * third, 1.0f * third, -4.0f * third}));
  EXPECT_EQ(Elems(v / 3.0f), Elems(out));
  // The reciprocal of 4 is exactly 0.25, so here multiplying by it and dividing give the same
  // values.
  EXPECT_EQ(Elems(v / 4.0f), (Floats{2.5f, 0.25f, -1.0f}));
  EXPECT_EQ(Elems(v * 0.5f), (Floats{5, 0.5f, -2}));
  EXPECT_EQ(Elems(v.Mult(2.0f, out)), (Floats{20, 2, -8}));

  // The reciprocal of 0 is infinity: 1 x infinity stays infinite, but 0 x infinity is NaN.
  const Vector by_zero = Vec({1, 0}) / 0.0f;
  // A wrong size stops the test here, since an out-of-range read below would quietly return the
  // shared cell.
  ASSERT_EQ(by_zero.Size(), 2u);
  Vector copy = by_zero;
  EXPECT_EQ(copy(0), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(copy(1)));
}

// Operands that are also the out-parameter still give the plain result.
TEST(VectorArithmetic, OutParameterAliasingAnOperand) {
  Vector a = Vec({1, 2, 3});
  Vector b = Vec({10, 20});
  // The left operand b is also the result, so its size of 2 stands and the third element of a is
  // ignored.
  b.Add(a, b);
  EXPECT_EQ(Elems(b), (Floats{11, 22}));
  a.Sub(b, a);
  EXPECT_EQ(Elems(a), (Floats{-10, -20, 3}));
  a.Mult(2.0f, a);
  EXPECT_EQ(Elems(a), (Floats{-20, -40, 6}));
  Vector ids = Vec({2, 0});
  a.GetSubVector(ids, ids);
  EXPECT_EQ(Elems(ids), (Floats{6, -20}));
  // The result shrinks a from three elements to one while a is still the source, so element 1, the
  // -40, must be read before the old array goes.
  a.GetSubVector(Vec({1}), a);
  EXPECT_EQ(Elems(a), (Floats{-40}));
}

TEST(VectorIndex, ConversionRoundsHalfUpAndTakesMagnitude) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    bool ok;
    unsigned int k;
  };
  // The accepted values match the floor of x + 0.5 with the sign dropped: 2.49 gives 2, 2.5 gives
  // 3, and -0.6 gives floor(-0.1) = -1, so 1. Magnitudes from 2^32 up, infinities and NaN have no
  // index and are refused.
  const Case cases[] = {
      {0.0f, true, 0},
      {0.5f, true, 1},
      {2.49f, true, 2},
      {2.5f, true, 3},
      {-0.4f, true, 0},
      {-0.6f, true, 1},
      {-2.0f, true, 2},
      {-1.2f, true, 1},
      {0.49999997f, true, 1},              // x + 0.5 rounds to 1 in single precision
      {4294967040.0f, true, 4294967040u},  // largest float below 2^32
      {4294967296.0f, false, 0},
      {-4294967296.0f, false, 0},
      {inf, false, 0},
      {-inf, false, 0},
      {std::numeric_limits<float>::quiet_NaN(), false, 0},
  };
  for (const Case& c : cases) {
    unsigned int k = 12345;
    SCOPED_TRACE(c.x);
    EXPECT_EQ(Vector::IndexOf(c.x, &k), c.ok);
    // The index is compared only after a successful conversion; what a refused one leaves in k is
    // not tested.
    if (c.ok) {
      EXPECT_EQ(k, c.k);
    }
  }
}

TEST(VectorIndex, GetSubVectorSelectsOrGivesZero) {
  const Vector v = Vec({1.5f, 2.5f, 3.5f});
  struct Case {
    Vector ids;
    Floats expected;
  };
  // In the first case 0.6 and -1.2 both select element 1, while 7 and 2.5, which rounds to 3, lie
  // past the end and give 0. NaN and 1e10 cannot become an index and also give 0.
  const Case cases[] = {
      {Vec({2, 0.6f, -1.2f, 7, 2.5f}), {3.5f, 2.5f, 2.5f, 0, 0}},
      {Vec({std::numeric_limits<float>::quiet_NaN(), 1e10f, 0}), {0, 0, 1.5f}},
      {Vector(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    // The output starts empty, with 2 elements or with 9, so it has to grow in some runs and
    // shrink in others. The -1 filling exposes any slot that was left unwritten.
    for (unsigned int stale : {0u, 2u, 9u}) {
      Vector out(stale, false);
      for (unsigned int i = 0; i < stale; i++) out(i) = -1;
      EXPECT_EQ(&v.GetSubVector(c.ids, out), &out);
      EXPECT_EQ(Elems(out), c.expected);
    }
  }
  Vector out;
  // The result takes its size from the index list, so an empty source still gives two zeros.
  Vector().GetSubVector(Vec({0, 1}), out);
  EXPECT_EQ(Elems(out), (Floats{0, 0}));
}

}  // namespace
