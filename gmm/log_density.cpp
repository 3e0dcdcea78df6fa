/*
 * Scores frames against a diagonal mixture in the log domain. BuildLogTables does the work that
 * does not depend on the frame once per model, the two scoring functions then add one frame's
 * exponent to the stored offsets, and LogSumExp joins such scores into a single log total.
 */
#include "gmm/log_density.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gmm/diag_density.h"
#include "gmm/gmr.h"

namespace speakerkit {

LogStateTables BuildLogTables(const GaussianMixture& model) {
  LogStateTables t;
  t.states = model.nbStates;
  t.dim = model.dim;
  const size_t k_count = static_cast<size_t>(std::max(t.states, 0));
  const size_t d = static_cast<size_t>(std::max(t.dim, 0));
  t.mean.resize(k_count * d);
  t.var.resize(k_count * d);
  t.offset.resize(k_count);
  for (size_t k = 0; k < k_count; k++) {
    for (size_t i = 0; i < d; i++) {
      const unsigned int ui = static_cast<unsigned int>(i);
      t.mean[k * d + i] = model.mu.Array()[k * d + i];
      t.var[k * d + i] = model.sigma[k](ui, ui);
    }
    const double norm = diag_density::Norm(t.var.data() + k * d, t.dim);
    t.offset[k] = std::log(static_cast<double>(model.priors[k])) - std::log(norm);
  }
  return t;
}

void StateLogScores(const LogStateTables& t, const float* x, double* out) {
  const size_t d = static_cast<size_t>(t.dim);
  for (int k = 0; k < t.states; k++) {
    const size_t at = static_cast<size_t>(k) * d;
    out[k] = t.offset[k] + diag_density::Exponent(x, t.mean.data() + at, t.var.data() + at, t.dim);
  }
}

// out follows the order of the list, not the state numbers: which = {7, 2} puts state 7's score in
// out[0].
void StateLogScoresOf(const LogStateTables& t, const float* x, const int* which, int count, double* out) {
  const size_t d = static_cast<size_t>(t.dim);
  for (int c = 0; c < count; c++) {
    const size_t at = static_cast<size_t>(which[c]) * d;
    out[c] = t.offset[which[c]] + diag_density::Exponent(x, t.mean.data() + at, t.var.data() + at, t.dim);
  }
}

double LogSumExp(const double* v, int n) {
  if (n <= 0) return -std::numeric_limits<double>::infinity();
  const double top = *std::max_element(v, v + n);
  if (!std::isfinite(top)) return top;
  double sum = 0.0;
  // Taking the largest out makes its term exp(0) = 1, so the sum cannot underflow to 0: for
  // {-1000, -1000} exp(-1000) is 0 in double, while this gives -1000 + ln 2, about -999.307.
  for (int i = 0; i < n; i++) sum += std::exp(v[i] - top);
  return top + std::log(sum);
}

}  // namespace speakerkit
