// Score normalisation of verification trials (T-norm): a trial's ratio
// minus the mean, divided by the standard deviation, of the same
// utterance's ratios against the cohort models (background voices adapted
// like the speakers), so that one threshold fits every utterance whatever
// its channel and length.
#pragma once

#include <cstddef>

// Mean and standard deviation (divided by n - 1) of n ratios; (0, 1) for
// n == 0, and a deviation of 1 where it is not positive.
void CohortStatistics(const double* ratios, size_t n, double* mean, double* sd);
