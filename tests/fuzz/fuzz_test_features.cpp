// The reading of a test feature file by the scoring step, on arbitrary
// text (binary bytes, NULs, huge exponents, "nan", hex floats): no crash,
// the count matches the values appended, and every value came from at
// least one byte of text.
#include <cstdlib>
#include <vector>

#include "speakerid/MFCCTest.h"
#include "speakerid/identification.h"
#include "speakerid/scoring.h"

using namespace speakerkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<float> values;
  const size_t n = ParseTestFeatures(reinterpret_cast<const char*>(data), size, &values);
  if (n != values.size() || n > size) std::abort();
  return 0;
}
