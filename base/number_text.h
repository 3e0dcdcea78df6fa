// Numbers as text, fast and exact: the same characters as the C library's
// printf conversions and the same values as its strtof and as stream
// extraction, for the text files of the model module and the identification
// test (model files, data files, test feature files). Each fast route covers
// the plain forms those files hold and hands everything else to the
// reference route, so the result never differs.
#pragma once

#include <cstddef>

namespace speakerkit {

// Characters FormatFixed6 and FormatGeneral6 may write (no terminator).
constexpr size_t kNumberTextMax = 320;

// snprintf(buf, size, "%f", v): fixed notation, six digits after the point.
// Writes at most kNumberTextMax characters at out and returns their end.
char* FormatFixed6(char* out, double v);

// snprintf(buf, size, "%g", v) with precision 6, as the model module's
// streams write floats. Writes at most kNumberTextMax characters.
char* FormatGeneral6(char* out, double v);

// strtof at p (p < end, no white space skipped): returns the end of the
// number read into *value, or p when strtof would read none. The text from p
// to end need not be terminated; a number running up to end is read as if
// end were followed by a terminator.
const char* ParseFloatAsStrtof(const char* p, const char* end, float* value);

// The next number of a text read the way a classic-locale stream extracts a
// float (or an int): white space skipped, then a plain decimal number ending
// at white space or at end. Returns false, leaving *p alone, whenever the
// next token is anything else (no token, a sign '+', letters, an exponent
// without digits, a value out of range, ...): the caller then takes the
// stream route for the rest. On true *p points after the number.
bool ScanPlainFloat(const char** p, const char* end, float* value);
bool ScanPlainInt(const char** p, const char* end, int* value);

}  // namespace speakerkit
