// MAP adaptation of a background model's means to one speaker's frames:
// with the state posteriors g_tk of every frame x_t under the background
// model, n_k = sum_t g_tk and m_k = sum_t g_tk x_t / n_k, the adapted mean
// is (n_k m_k + r mu_k) / (n_k + r) for the relevance factor r. Priors and
// variances stay those of the background model. The sums run over the
// frames in order in double, so the result depends on nothing but the
// inputs.
#pragma once

#include <cstddef>
#include <vector>

#include "gmm/model_failure.h"

class GaussianMixture;

namespace speakerkit {

// MAP relevance factor when the command line gives none.
constexpr double kDefaultRelevance = 16.0;

// Writes the adapted model into *out (which takes the background model's
// states, priors and variances). rows frames of ubm.dim values, row after
// row. A state no frame reaches (n_k == 0) keeps the background mean, so a
// relevance of 0 gives each reached state the mean of its frames.
Status MapAdaptMeans(const GaussianMixture& ubm, const float* frames, size_t rows, double relevance,
                     GaussianMixture* out);

// The sums MAP adapts from, so that sets of frames can be gathered apart
// and added up (held-out folds): n_k per state and sum_t g_tk x_t per state
// and dimension. Empty vectors count as zeros.
struct MapStatistics {
  std::vector<double> n;     // states
  std::vector<double> sums;  // states x dim, state-major
};

// Adds the posteriors and weighted frames of rows frames to *stats.
Status AccumulateMapStatistics(const GaussianMixture& ubm, const float* frames, size_t rows, MapStatistics* stats);
// Adds every sum of from into *into.
void AddMapStatistics(const MapStatistics& from, MapStatistics* into);
// The adapted model of those sums (as MapAdaptMeans from the same frames).
Status MapFromStatistics(const GaussianMixture& ubm, const MapStatistics& stats, double relevance,
                         GaussianMixture* out);

}  // namespace speakerkit
