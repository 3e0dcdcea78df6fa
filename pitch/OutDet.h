// Octave-error detection for one speaker's log-pitch values.
//
// A three-part model (correct, one octave too high, one octave too low, all
// around one common mean with one common variance, equal fixed weights) is
// fitted by 201 expectation-maximisation rounds; each value is then labelled
// by the part whose density is largest.
#pragma once

namespace speakerkit {

// Labels returned by OutDet.
constexpr int kOctaveOk = 1;    // fits the common mean
constexpr int kOctaveHigh = 2;  // one octave above: the caller subtracts ln 2
constexpr int kOctaveLow = 3;   // one octave below: the caller adds ln 2

// Number of expectation-maximisation rounds; labels come from the
// expectation step of the last round.
constexpr int kOutDetIterations = 201;

}  // namespace speakerkit

// Returns a new array of n labels (caller releases it with delete[]), one per
// value in input order. values are natural logarithms; mean and variance are
// the starting parameters. A variance that is zero, negative or not finite,
// or a mean that is not finite, gives label 1 for every value. n <= 0 gives
// an empty array.
int* OutDet(const double* values, int n, double mean, double variance);

namespace speakerkit {

// The label rule applied to the three densities of one value (correct, high,
// low): tests in this order, a later one that holds wins:
//   p >= q and p >= r -> 1;  q > p and q >= r -> 2;  r > p and r >= q -> 3.
// So p equal to the largest other gives 1 and q == r > p gives 3. Any
// monotone rescaling of the three (such as their exponents) gives the same
// label. Returns 1 when none holds (a NaN among them).
int OctaveLabel(double p, double q, double r);

}  // namespace speakerkit
