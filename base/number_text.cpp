#include "base/number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

const char* ParseFloatAsStrtof(const char* p, const char* end, float* value) {
  if (p >= end) return p;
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
