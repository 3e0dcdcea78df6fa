/*
 * Escapes names and formats numbers for one table field each, and reads such numbers back.
 */
#include "base/table_field.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/decimal_number.h"

namespace speakerkit {

std::string TableField(const std::string& name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      // Doubled so that a real tab and a backslash followed by t in a name stay different fields.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TableNumber(double v) {
  // printf may put a sign before a NaN; ParseTableNumber takes only this one spelling.
  if (std::isnan(v)) return "nan";
  // %.6f of the largest double takes 309 digits before the point.
  char text[400];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

bool ParseTableNumber(const std::string& text, double* value) {
  if (text == "nan") {
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return ParseFiniteDouble(text, value);
}

}  // namespace speakerkit
