/*
 * Checks two parsers of unsigned decimal text against tables of accepted and refused input. Each
 * row gives the text, its limits and the expected result. The output variable starts with a marker
 * value, which must survive a refusal.
 */
#include "base/whole_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace speakerkit;

namespace {

TEST(WholeNumber, DigitsOnlyWithinTheLimit) {
  struct {
    // A std::string, since a char pointer would lose the NUL in the two-byte case "3\0" and the
    // text would pass as "3".
    std::string text;
    uint64_t max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 10, true, 0},
      {"3", 10, true, 3},
      {"007", 10, true, 7},
      {"10", 10, true, 10},
      {"11", 10, false, 0},
      {"7", 5, false, 0},  // a single digit above a limit below it
      {"100", 100, true, 100},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"99999999999999999999999", UINT64_MAX, false, 0},
      {"", 10, false, 0},
      {"+3", 10, false, 0},
      {"-3", 10, false, 0},
      {" 3", 10, false, 0},
      {"3 ", 10, false, 0},
      {"1e2", 1000, false, 0},
      {"0x3", 10, false, 0},
      {"3.0", 10, false, 0},
      {std::string("3\0", 2), 10, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t v = 12345;
    EXPECT_EQ(ParseWholeNumber(c.text, c.max, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 12345u) << '"' << c.text << '"';  // untouched when refused
  }
}

// Both bounds are inclusive: with 1 to 1024 the ends pass, while 0 and 1025 are refused.
// 2147483648 is one past the largest int and must not wrap.
TEST(WholeNumber, IntBetweenBounds) {
  struct {
    const char* text;
    int lo, hi;
    bool ok;
    int value;
  } cases[] = {
      {"1", 1, 1024, true, 1},
      {"1024", 1, 1024, true, 1024},
      {"0", 1, 1024, false, 0},
      {"1025", 1, 1024, false, 0},
      {"2147483647", 0, 2147483647, true, 2147483647},
      {"2147483648", 0, 2147483647, false, 0},
      {"1e2", 0, 100, false, 0},
      {" 3", 0, 100, false, 0},
  };
  for (const auto& c : cases) {
    // -7 lies outside the bounds of every row, so a stray write shows.
    int v = -7;
    EXPECT_EQ(ParseWholeInt(c.text, c.lo, c.hi, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -7) << c.text;
  }
}

}  // namespace
