#include "base/finite_values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/bits.h"

using namespace speakerkit;

namespace {

// Every kind of value that is not a finite number, by its bits: both
// infinities, quiet and signalling NaNs of either sign, with the smallest
// and the largest payloads.
const uint32_t kBad[] = {0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u,
                         0x7f800001u, 0xff800001u, 0x7fffffffu, 0xffffffffu};

// Finite values at the edges of the exponent (largest, smallest normal,
// subnormals, zeros of both signs): none of them may be taken for a bad one.
const float kEdges[] = {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, FloatFromBits(1u), FloatFromBits(0x807fffffu),
                        0.0f,    -0.0f,    1.0f,    -3.5e37f};

std::vector<float> FiniteValues(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = kEdges[i % (sizeof kEdges / sizeof kEdges[0])];
  return v;
}

// Lengths around the scan's chunks of 1024 values (short arrays, whole
// chunks, a chunk and a tail) and bad values at the first and last index,
// at chunk boundaries and in the tail after the last whole chunk; with a
// second bad value later, the first one is named.
TEST(FiniteValues, NamesTheFirstBadValueWhereverItLies) {
  for (size_t n : {0u, 1u, 7u, 1023u, 1024u, 1025u, 2048u, 3000u, 13312u}) {
    const std::vector<float> finite = FiniteValues(n);
    EXPECT_EQ(FirstNonFinite(finite.data(), n), n) << "n " << n;
    std::vector<size_t> places = {0, n / 2, n - 1, 1023, 1024, 1025, 2047, 2048, n - 1 - n % 1024};
    for (size_t at : places) {
      if (at >= n) continue;
      for (uint32_t bad : kBad) {
        std::vector<float> v = finite;
        v[at] = FloatFromBits(bad);
        EXPECT_EQ(FirstNonFinite(v.data(), n), at) << "n " << n << " at " << at << " bits " << std::hex << bad;
        if (at + 1100 < n) {
          v[at + 1100] = FloatFromBits(kBad[0]);
          EXPECT_EQ(FirstNonFinite(v.data(), n), at) << "n " << n << " at " << at << " with a later one";
        }
      }
    }
  }
}

// The scan reads values[0, n) only: a bad value right behind the end is not
// seen, wherever the end lies in a chunk; and an array that does not start
// on a vector boundary is scanned the same.
TEST(FiniteValues, ReadsOnlyTheValuesGivenFromAnyAlignment) {
  std::vector<float> v = FiniteValues(4200);
  for (size_t offset : {0u, 1u, 3u}) {
    for (size_t n : {5u, 1024u, 2047u, 4096u}) {
      std::vector<float> w(v.begin(), v.begin() + static_cast<long>(offset + n + 1));
      w[offset + n] = FloatFromBits(kBad[2]);
      EXPECT_EQ(FirstNonFinite(w.data() + offset, n), n) << "offset " << offset << " n " << n;
      EXPECT_EQ(FirstNonFinite(w.data() + offset, n + 1), n) << "offset " << offset << " n " << n;
    }
  }
}

}  // namespace
