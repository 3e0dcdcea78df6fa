/*
 * Takes two passes over the ratios, the mean first, then the squared deviations from it.
 */
#include "speakerid/score_norm.h"

#include <cmath>

void CohortStatistics(const double* ratios, size_t n, double* mean, double* sd) {
  *mean = 0.0;
  *sd = 1.0;
  if (n == 0) return;
  double sum = 0.0;
  for (size_t k = 0; k < n; k++) sum += ratios[k];
  *mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (size_t k = 0; k < n; k++) squares += (ratios[k] - *mean) * (ratios[k] - *mean);
  // A single ratio skips the division by n - 1 = 0 and leaves sd at 1.
  const double deviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
  if (deviation > 0.0) *sd = deviation;
}
