/*
 * Checks the reading of decimal text into doubles and the writing of doubles as text. One table
 * gives the reader accepted and refused forms; the other test passes the writer's output back
 * through the reader, so the two must agree on every finite value listed.
 */
#include "base/decimal_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace speakerkit;

namespace {

TEST(DecimalNumber, PlainDecimalsWithinTheRangeOfADouble) {
  // Zero is accepted with any exponent shown here, as in 0e-999, but 1e-310, which is not zero and
  // lies below the smallest normal double, is refused like the overflowing 1e400. The last row
  // gives its length so that the null stays part of the text.
  struct {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"2.6", true, 2.6},
      {"-1", true, -1.0},
      {"+3", true, 3.0},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"1e-7", true, 1e-7},
      {"-1E+308", true, -1e308},
      {"1e150", true, 1e150},
      {"0e-999", true, 0.0},
      {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
      {"", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"e5", false, 0},
      {"0x10", false, 0},
      {"0x1p3", false, 0},
      {"inf", false, 0},
      {"-infinity", false, 0},
      {"nan", false, 0},
      {"1e400", false, 0},
      {"1e-310", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1,5", false, 0},
      {"--1", false, 0},
      {"1.2.3", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a success that stores nothing fails as well.
    double v = 12345.0;
    EXPECT_EQ(ParseFiniteDouble(c.text, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : 12345.0) << '"' << c.text << '"';  // untouched when refused
  }
}

TEST(DecimalNumber, RoundTripTextReadsBackAsTheSameDoubleAndIsShortest) {
  const double values[] = {2.6,
                           3.2,
                           -1e308,
                           1e150,
                           1e-7,
                           0.1 + 0.2,
                           1.0 / 3.0,
                           -0.0,
                           123456789012345678.0,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           2.5};
  for (const double v : values) {
    const std::string text = RoundTripText(v);
    double back = 0.0;
    ASSERT_TRUE(ParseFiniteDouble(text, &back)) << text;
    EXPECT_EQ(back, v) << text;
    // -0.0 equals 0.0, so only the sign bit shows a lost minus.
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << text;
  }
  EXPECT_EQ(speakerkit::RoundTripText(2.6), "2.6");
  EXPECT_EQ(speakerkit::RoundTripText(1e-7), "1e-07");
  EXPECT_EQ(speakerkit::RoundTripText(0.1 + 0.2), "0.30000000000000004");
  // These have a text but no way back: the reader refuses nan and infinities, so they stay out of
  // the table.
  EXPECT_EQ(RoundTripText(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(RoundTripText(-std::numeric_limits<double>::infinity()), "-inf");
}

}  // namespace
