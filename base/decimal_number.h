// Decimal numbers of the command lines and tables: an optional sign, digits
// with at most one point among or after them (at least one digit), and an
// optional exponent (e or E, an optional sign, digits). Nothing else: no
// blanks, no base prefix ("0x10"), no "inf" or "nan", no value too large or
// too small for a double; the message naming the refused text is the
// caller's. And the text that gives a double back exactly.
#pragma once

#include <string>

namespace speakerkit {

// The value of text in *value when text is such a number within the range
// of a double (0, or a magnitude from the smallest normal double,
// 2.2250738585072014e-308, to the largest); otherwise false and *value
// untouched.
bool ParseFiniteDouble(const std::string& text, double* value);

// The shortest %g text of v (1 to 17 significant digits) that
// ParseFiniteDouble (and strtod) read back as v; "nan", "inf", "-inf" for
// those.
std::string RoundTripText(double v);

}  // namespace speakerkit
