// Diagonal mixture densities in the log domain, for the background-model
// work (MAP adaptation, log-likelihood ratios): ln(prior * density) of every
// state with no floor, so that frames far from every state still rank and
// weigh the states correctly. The exponent is the one of diag_density.h.
#pragma once

#include <cstddef>
#include <vector>

class GaussianMixture;

namespace speakerkit {

struct LogStateTables {
  int states = 0;
  int dim = 0;
  std::vector<float> mean;     // states x dim
  std::vector<double> var;     // states x dim, widened to double
  std::vector<double> offset;  // states: ln(prior) - ln(norm)
};

// The tables of a model's diagonal (the covariances' diagonals are used).
LogStateTables BuildLogTables(const GaussianMixture& model);

// out[k] = ln(prior_k) + ln(density_k(x)) for the states of the tables; x
// holds tables.dim values.
void StateLogScores(const LogStateTables& tables, const float* x, double* out);
// The same for the states listed in which[0..count).
void StateLogScoresOf(const LogStateTables& tables, const float* x, const int* which, int count, double* out);

// ln(sum of exp(v[i])) over n values, added in the order given around the
// largest; -inf for n == 0 (the largest itself when it is not finite).
double LogSumExp(const double* v, int n);

}  // namespace speakerkit
