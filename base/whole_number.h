// Whole numbers of the command lines: decimal digits and nothing else. A
// sign, blanks, an exponent ("1e2"), a base prefix ("0x3"), a point or an
// empty text are refused, and so is a value above the caller's limit; the
// message naming the refused text is the caller's.
#pragma once

#include <cstdint>
#include <string>

namespace speakerkit {

// The value of text in *value when text is one or more decimal digits whose
// value is at most max; otherwise false and *value untouched.
bool ParseWholeNumber(const std::string& text, uint64_t max, uint64_t* value);

// The same for an int from lo to hi (0 <= lo <= hi).
bool ParseWholeInt(const std::string& text, int lo, int hi, int* value);

}  // namespace speakerkit
