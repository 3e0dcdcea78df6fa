// Finding values that are not finite numbers (infinities and NaNs) in an
// array of floats, fast enough to run beside the work on the array.
#pragma once

#include <cstddef>

namespace speakerkit {

// Index of the first of values[0, n) that is infinite or not a number, n
// when every value is finite. Scans fixed-size chunks without a branch per
// value (the compiler runs them on vector registers) and looks value by
// value only into the chunk that holds a bad one.
size_t FirstNonFinite(const float* values, size_t n);

}  // namespace speakerkit
