/*
 * Text must first match a strict decimal grammar and only then goes to strtod, which alone would
 * also take leading blanks, hex, inf and nan. The way back tries ever longer texts until one reads
 * back as the same double.
 */
#include "base/decimal_number.h"

#include <errno.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace speakerkit {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text has the form of a plain decimal number.
bool PlainDecimal(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-"
  // fail.
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < n && IsDigit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

}  // namespace

bool ParseFiniteDouble(const std::string& text, double* value) {
  if (!PlainDecimal(text)) return false;
  char* end = nullptr;
  // strtod leaves errno alone on success, so an old ERANGE would refuse a good number.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // ERANGE: beyond the largest double, or below the smallest normal one.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

std::string RoundTripText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[40];
  // 0.1 stops at one digit; 17 are enough for every finite double.
  for (int digits = 1; digits <= 17; digits++) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

}  // namespace speakerkit
