// The fast number text routes against the C library and stream routes they
// stand in for: same characters written, same values and positions read, on
// random bit patterns (every class of float: subnormal, normal, huge,
// negative, infinite, NaN) and on the edge cases of each route.
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/bits.h"

using namespace speakerkit;

namespace {

std::string Printf(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string Fixed(double v) {
  char buf[kNumberTextMax];
  return std::string(buf, FormatFixed6(buf, v));
}

std::string General(double v) {
  char buf[kNumberTextMax];
  return std::string(buf, FormatGeneral6(buf, v));
}

// Floats of every class: random bit patterns, the edges of the fast fixed
// route (2^53 / 10^6), values whose six-decimal rounding is an exact tie
// (odd multiples of 2^-7), the identification floor 1e-40f, zeros, extremes.
std::vector<float> EdgeAndRandomFloats() {
  std::vector<float> v = {0.0f,
                          -0.0f,
                          1e-40f,
                          -1e-40f,
                          FLT_MIN,
                          -FLT_MIN,
                          FLT_MAX,
                          -FLT_MAX,
                          std::numeric_limits<float>::denorm_min(),
                          9007199254.0f,
                          std::nextafter(9007199254.0f, 0.0f),
                          std::nextafter(9007199254.0f, 1e10f),
                          0.5f,
                          1.5f,
                          2.5f,
                          0.0000005f,
                          0.0000015f,
                          999999.9999995f,
                          -0.0000004f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN()};
  for (int k = 1; k < 4000; k += 2) {
    v.push_back(static_cast<float>(k) / 128.0f);
    v.push_back(-static_cast<float>(k) / 128.0f);
    v.push_back(static_cast<float>(k) * 1024.0f + 0.5f);
  }
  std::mt19937 rng(42);
  for (int i = 0; i < 200000; i++) v.push_back(FloatFromBits(static_cast<uint32_t>(rng())));
  std::normal_distribution<float> cepstrum(0.0f, 8.0f);
  for (int i = 0; i < 50000; i++) v.push_back(cepstrum(rng));
  return v;
}

TEST(NumberText, FixedAndGeneralWriteWhatPrintfWrites) {
  for (float f : EdgeAndRandomFloats()) {
    const double d = f;
    ASSERT_EQ(Printf("%f", d), Fixed(d)) << std::hexfloat << d;
    ASSERT_EQ(Printf("%g", d), General(d)) << std::hexfloat << d;
  }
  // Doubles that are not floats take the general route of FormatFixed6.
  for (double d : {0.1, -2.0 / 3.0, 1e300, -1e-300, 123456.7890125}) {
    EXPECT_EQ(Printf("%f", d), Fixed(d));
    EXPECT_EQ(Printf("%g", d), General(d));
  }
}

// Texts of numbers: what the writers produce (%f, %g, %.9g) and forms they
// never produce but a hand-edited file may hold.
std::vector<std::string> NumberTexts() {
  std::vector<std::string> t = {"+1.5",
                                "-1.5",
                                "1e",
                                "1e+",
                                "1e-",
                                ".",
                                "-",
                                "+",
                                "-.5",
                                ".5",
                                "5.",
                                "00012",
                                "inf",
                                "-inf",
                                "INFINITY",
                                "nan",
                                "-nan",
                                "nan(123)",
                                "0x1p-3",
                                "0X1.8P1",
                                "1e-40",
                                "1e-45",
                                "1.4e-45",
                                "7e-46",
                                "1e-46",
                                "1e-50",
                                "-1e-50",
                                "1e39",
                                "-1e39",
                                "3.4028235e38",
                                "3.40282356e38",
                                "3.4028236e38",
                                "1.5abc",
                                "1.5e3x",
                                "1,5",
                                "12.5.3",
                                "e5",
                                "0e0",
                                "-0",
                                "0.000000",
                                "-0.000000",
                                "1e0010",
                                "0.000000000000000000000000000000000000000000000000001",
                                "12345678901234567890123456789012345678901234567890",
                                "1.00000005960464477539062500000000000000000000001",
                                "2147483648",
                                "-2147483649",
                                "2147483647",
                                "26",
                                "-7",
                                "0"};
  for (float f : EdgeAndRandomFloats()) {
    if (t.size() > 40000) break;
    t.push_back(Printf("%f", f));
    t.push_back(Printf("%g", f));
    t.push_back(Printf("%.9g", f));
  }
  // The six-decimal form at and beyond the edges of its quick reading (five
  // whole digits), and the six-decimal texts nearest the midpoints between
  // neighbouring floats of every exponent from 2^-20 to 2^17.
  for (const char* edge : {"99999.999999", "-99999.999999", "100000.000000", "099999.500000", "00001.500000",
                           "0.000001", "-0.000001", "0.0000005", "1.00000", "1.000000e2", "1.000000.5", "-.500000",
                           "1.00000x", "65535.996094", "65535.998047", "131071.992188"})
    t.push_back(edge);
  std::mt19937 rng(2024);
  for (int e = -20; e <= 17; ++e) {
    std::uniform_real_distribution<float> in(std::ldexp(1.0f, e), std::ldexp(1.0f, e + 1));
    for (int i = 0; i < 400; ++i) {
      const float f = in(rng);
      const double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 1e30f))) / 2;
      t.push_back(Printf("%f", mid));
      t.push_back(Printf("%f", -mid));
    }
  }
  return t;
}

TEST(NumberText, ParseFloatAsStrtofReadsWhatStrtofReads) {
  for (const std::string& text : NumberTexts()) {
    for (const std::string& tail :
         {std::string(), std::string(" "), std::string("\r\n"), std::string("x"), std::string(1, '\0')}) {
      const std::string buf = text + tail;
      char* next = nullptr;
      const float want = std::strtof(buf.c_str(), &next);
      float got = -7.0f;
      const char* end = ParseFloatAsStrtof(buf.data(), buf.data() + buf.size(), &got);
      ASSERT_EQ(next - buf.c_str(), end - buf.data()) << "'" << buf << "'";
      if (next != buf.c_str()) {
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << buf;
        } else {
          EXPECT_EQ(Bits(want), Bits(got)) << "'" << buf << "'";
        }
      }
    }
  }
  // A number running to the end of an unterminated piece of text, and an
  // embedded NUL, which ends the number as strtof's terminator would.
  const std::string s(
      "12.75\0"
      "5",
      7);
  float v = 0.0f;
  EXPECT_EQ(speakerkit::ParseFloatAsStrtof(s.data(), s.data() + 5, &v), s.data() + 5);
  EXPECT_EQ(v, 12.75f);
  EXPECT_EQ(ParseFloatAsStrtof(s.data(), s.data() + s.size(), &v), s.data() + 5);
}

// Whenever the plain scanner accepts a token, a classic-locale stream reads
// the same value and stops at the same place; and it accepts everything the
// writers produce for normal values and zeros.
TEST(NumberText, ScanPlainAgreesWithTheStreamWheneverItAccepts) {
  int accepted = 0;
  for (const std::string& text : NumberTexts()) {
    for (const char* lead : {"", "  ", "\n\t"}) {
      const std::string buf = std::string(lead) + text + "  7";
      std::istringstream in(buf);
      in.imbue(std::locale::classic());
      float want = -7.0f;
      const bool stream_ok = static_cast<bool>(in >> want);
      const std::streamoff stream_pos = stream_ok ? static_cast<std::streamoff>(in.tellg()) : -1;
      const char* p = buf.data();
      float got = -7.0f;
      if (ScanPlainFloat(&p, buf.data() + buf.size(), &got)) {
        accepted++;
        ASSERT_TRUE(stream_ok) << "'" << buf << "'";
        EXPECT_EQ(Bits(want), Bits(got)) << "'" << buf << "'";
        EXPECT_EQ(stream_pos, p - buf.data()) << "'" << buf << "'";
      }
      std::istringstream ints(buf);
      ints.imbue(std::locale::classic());
      int want_int = -7;
      const bool int_ok = static_cast<bool>(ints >> want_int);
      const std::streamoff int_pos = int_ok ? static_cast<std::streamoff>(ints.tellg()) : -1;
      p = buf.data();
      int got_int = -7;
      if (ScanPlainInt(&p, buf.data() + buf.size(), &got_int)) {
        ASSERT_TRUE(int_ok) << "'" << buf << "'";
        EXPECT_EQ(want_int, got_int) << "'" << buf << "'";
        EXPECT_EQ(int_pos, p - buf.data()) << "'" << buf << "'";
      }
    }
  }
  EXPECT_GT(accepted, 10000);
  for (float f : EdgeAndRandomFloats()) {
    if (!std::isfinite(f) || (f != 0.0f && std::fabs(f) < FLT_MIN)) continue;
    for (const char* format : {"%f", "%g"}) {
      const std::string text = Printf(format, f);
      const std::string buf = text + "  ";
      const char* p = buf.data();
      float got = 0.0f;
      // %f of a value below 5e-7 prints 0.000000, which reads as zero.
      const float want = std::strtof(text.c_str(), nullptr);
      if (want != 0.0f && std::fabs(want) < FLT_MIN) continue;
      ASSERT_TRUE(ScanPlainFloat(&p, buf.data() + buf.size(), &got)) << text;
      ASSERT_EQ(Bits(want), Bits(got)) << text;
    }
  }
  const char* none = "   ";
  float v = 1.0f;
  EXPECT_FALSE(ScanPlainFloat(&none, none + 3, &v));
  EXPECT_EQ(v, 1.0f);
}

}  // namespace
