/*
 * Parses digit strings under a caller's limit, checked before each step so that the arithmetic
 * cannot wrap.
 */
#include "base/whole_number.h"

namespace speakerkit {

bool ParseWholeNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // With max 255 and v 25, digit 5 passes, as (255 - 5) / 10 is 25; digit 6 gives 24 and is
    // refused.
    if (digit > max || v > (max - digit) / 10) return false;  // v * 10 + digit > max
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool ParseWholeInt(const std::string& text, int lo, int hi, int* value) {
  uint64_t v = 0;
  if (lo < 0 || hi < lo || !ParseWholeNumber(text, static_cast<uint64_t>(hi), &v)) return false;
  if (v < static_cast<uint64_t>(lo)) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace speakerkit
