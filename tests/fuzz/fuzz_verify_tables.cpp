// The held-out and pitch tables RERIvoz-verify reads beside the background
// model, and their number fields, on arbitrary text: the readers never read
// outside the text; a number they take is finite or NaN and prints back to
// text that reads as the same number; a pitch table they take gives a
// median that is a number or NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/table_field.h"
#include "verify/held_out.h"
#include "verify/pitch_term.h"

using namespace speakerkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  double value = 0.0;
  if (ParseTableNumber(text, &value)) {
    if (std::isinf(value)) std::abort();
    const std::string printed = TableNumber(value);
    double again = 0.0;
    if (!ParseTableNumber(printed, &again)) std::abort();
    if (TableNumber(again) != printed) std::abort();
  }
  double mean = 0.0;
  ReadHeldOutMean(text, &mean);
  double median = 0.0;
  if (ReadPitchTable(text, &median) && std::isinf(median)) std::abort();
  return 0;
}
