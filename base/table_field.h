// Fields of the tab-separated tables. A name (of a speaker, model or
// utterance) is written as it is, except that a backslash, tab, line feed or
// carriage return in it is written as \\, \t, \n or \r, so that every row
// stays one line with its number of fields, and two names never give the
// same field.
#pragma once

#include <string>

namespace speakerkit {

std::string TableField(const std::string& name);

// A number field of the verification tables (Trials.tsv, OpenSet.tsv, the
// held-out and pitch tables): %.6f, "nan" for NaN; and read back (false for
// anything but "nan" or a plain decimal number of base/decimal_number.h).
std::string TableNumber(double v);
bool ParseTableNumber(const std::string& text, double* value);

}  // namespace speakerkit
