#include "gmm/map_adapt.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmm/gmr.h"
#include "gmm/log_density.h"

GmmStatus MapAdaptMeans(const GaussianMixture& ubm, const float* frames, size_t rows, double relevance,
                        GaussianMixture* out) {
  if (ubm.nbStates <= 0 || ubm.dim <= 0) return GmmStatus::Line("MAP: the background model is empty");
  if (!(relevance >= 0.0) || !std::isfinite(relevance)) {
    return GmmStatus::Line("MAP: the relevance factor must be a finite number >= 0");
  }
  const int K = ubm.nbStates;
  const size_t d = static_cast<size_t>(ubm.dim);
  const LogStateTables tables = BuildLogTables(ubm);
  std::vector<double> n(K, 0.0), sums(static_cast<size_t>(K) * d, 0.0), score(K);
  for (size_t t = 0; t < rows; t++) {
    const float* x = frames + t * d;
    StateLogScores(tables, x, score.data());
    const double total = LogSumExp(score.data(), K);
    for (int k = 0; k < K; k++) {
      const double g = std::exp(score[k] - total);
      if (g == 0.0) continue;
      n[k] += g;
      double* s = sums.data() + static_cast<size_t>(k) * d;
      for (size_t i = 0; i < d; i++) s[i] += g * x[i];
    }
  }
  // K states of the background model's dimension, then its priors and
  // variances.
  Matrix means = ubm.mu;
  const GmmStatus shaped = out->TryMyInitEM(K, means);
  if (!shaped.IsOk()) return shaped;
  for (int k = 0; k < K; k++) {
    const unsigned int uk = static_cast<unsigned int>(k);
    out->priors[k] = ubm.priors[k];
    out->sigma[k] = ubm.sigma[k];
    if (n[k] == 0.0) continue;
    const double denom = n[k] + relevance;
    for (size_t i = 0; i < d; i++) {
      const unsigned int ui = static_cast<unsigned int>(i);
      const double adapted = (sums[k * d + i] + relevance * ubm.mu.Array()[k * d + i]) / denom;
      out->mu(uk, ui) = static_cast<float>(adapted);
    }
  }
  return GmmStatus::Ok();
}
