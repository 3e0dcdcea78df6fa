#include "base/number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace speakerkit {

namespace {

// White space as the C library and the classic locale classify it.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

char* FormatFixed6(char* out, double v) {
  // A float value below 2^53 / 10^6 times 10^6 is exact in double (at most
  // 24 + 14 significant bits), so rounding that product to an integer in the
  // current (nearest, ties to even) mode rounds the exact decimal value the
  // way printf does.
  const double a = std::fabs(v);
  if (a < 9007199254.0 && static_cast<double>(static_cast<float>(v)) == v) {
    const uint64_t scaled = static_cast<uint64_t>(std::nearbyint(a * 1e6));
    char* p = out;
    if (std::signbit(v)) *p++ = '-';
    p = std::to_chars(p, out + kNumberTextMax, scaled / 1000000).ptr;
    *p++ = '.';
    uint64_t fraction = scaled % 1000000;
    for (int i = 5; i >= 0; i--) {
      p[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    return p + 6;
  }
  return std::to_chars(out, out + kNumberTextMax, v, std::chars_format::fixed, 6).ptr;
}

char* FormatGeneral6(char* out, double v) {
  return std::to_chars(out, out + kNumberTextMax, v, std::chars_format::general, 6).ptr;
}

namespace {

// The six-decimal text "%f" writes for a value below 10^5 in magnitude,
// [-]d{1,5}.dddddd ending at white space, a NUL or end: its value is
// N / 10^6 with N < 10^11, read as the double quotient rounded to float. That
// is the float nearest N / 10^6, as strtof gives: the quotient lies within
// 2^-53 x (its value) of N / 10^6, while N / 10^6 lies farther from every
// midpoint m between neighbouring floats. Such an m below 2^17 is an odd
// multiple of 2^j, j <= -8, and the value below 2^(j+25); m x 10^6 is an
// odd multiple of 5^6 x 2^(j+6), not a whole number, so |N - m x 10^6| >=
// 2^(j+6) and |N / 10^6 - m| >= 2^(j+6) / 10^6 > 2^(j-14) > 2^(j+25-53).
// Returns the end of the number, or nullptr when the text is not of that
// form.
const char* ParseFixedSix(const char* p, const char* end, float* value) {
  const char* q = p;
  const bool negative = q < end && *q == '-';
  if (negative) ++q;
  const char* const digits = q;
  uint64_t n = 0;
  while (q < end && q - digits < 6 && IsDigit(*q)) n = n * 10 + static_cast<uint64_t>(*q++ - '0');
  const ptrdiff_t whole = q - digits;
  if (whole < 1 || whole > 5 || end - q < 7 || *q != '.') return nullptr;
  for (int i = 1; i <= 6; ++i) {
    if (!IsDigit(q[i])) return nullptr;
    n = n * 10 + static_cast<uint64_t>(q[i] - '0');
  }
  const char* const stop = q + 7;
  if (stop < end && !IsSpace(*stop) && *stop != '\0') return nullptr;
  const double x = static_cast<double>(n) / 1e6;
  *value = static_cast<float>(negative ? -x : x);
  return stop;
}

}  // namespace

const char* ParseFloatAsStrtof(const char* p, const char* end, float* value) {
  if (p >= end) return p;
  if (const char* stop = ParseFixedSix(p, end, value)) return stop;
  float v = 0.0f;
  const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
  // from_chars reads the decimal forms strtof reads (without a leading '+'
  // or white space, which do not occur here since the first character is
  // not white space and a '+' makes it fail); a finite value ending at white
  // space, a NUL or the end is therefore what strtof reads.
  if (r.ec == std::errc() && std::isfinite(v) && (r.ptr == end || IsSpace(*r.ptr) || *r.ptr == '\0')) {
    *value = v;
    return r.ptr;
  }
  // Anything else: strtof itself on the token (a number never extends past
  // white space or a NUL, so the token gives the same result).
  const char* stop = p;
  while (stop < end && !IsSpace(*stop) && *stop != '\0') ++stop;
  const std::string token(p, stop);
  char* next = nullptr;
  const float w = std::strtof(token.c_str(), &next);
  if (next == token.c_str()) return p;
  *value = w;
  return p + (next - token.c_str());
}

namespace {

// The plain decimal token at s: [-]digits[.digits][(e|E)[+|-]digits] with at
// least one mantissa digit, followed by white space or the end. Returns its
// end, or nullptr.
const char* PlainNumberEnd(const char* s, const char* end, bool integer) {
  const char* q = s;
  if (q < end && *q == '-') ++q;
  const char* digits = q;
  while (q < end && IsDigit(*q)) ++q;
  size_t mantissa = static_cast<size_t>(q - digits);
  if (!integer) {
    if (q < end && *q == '.') {
      ++q;
      const char* fraction = q;
      while (q < end && IsDigit(*q)) ++q;
      mantissa += static_cast<size_t>(q - fraction);
    }
    if (mantissa > 0 && q < end && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q < end && (*q == '+' || *q == '-')) ++q;
      const char* exponent = q;
      while (q < end && IsDigit(*q)) ++q;
      if (q == exponent) return nullptr;
    }
  }
  if (mantissa == 0) return nullptr;
  if (q < end && !IsSpace(*q)) return nullptr;
  return q;
}

}  // namespace

bool ScanPlainFloat(const char** p, const char* end, float* value) {
  const char* s = *p;
  while (s < end && IsSpace(*s)) ++s;
  const char* stop = PlainNumberEnd(s, end, false);
  if (stop == nullptr) return false;
  float v = 0.0f;
  const std::from_chars_result r = std::from_chars(s, stop, v, std::chars_format::general);
  // Only normal values and exact zeros: the stream's own handling of
  // overflow and underflow is left to the stream.
  if (r.ec != std::errc() || r.ptr != stop || !std::isfinite(v)) return false;
  if (v == 0.0f) {
    for (const char* c = s; c < stop && *c != 'e' && *c != 'E'; ++c)
      if (*c >= '1' && *c <= '9') return false;
  } else if (std::fabs(v) < FLT_MIN) {
    return false;
  }
  *value = v;
  *p = stop;
  return true;
}

bool ScanPlainInt(const char** p, const char* end, int* value) {
  const char* s = *p;
  while (s < end && IsSpace(*s)) ++s;
  const char* stop = PlainNumberEnd(s, end, true);
  if (stop == nullptr) return false;
  int v = 0;
  const std::from_chars_result r = std::from_chars(s, stop, v);
  if (r.ec != std::errc() || r.ptr != stop) return false;
  *value = v;
  *p = stop;
  return true;
}

}  // namespace speakerkit
