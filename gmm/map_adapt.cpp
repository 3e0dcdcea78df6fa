/*
 * Moves the means of a background mixture towards a speaker's frames. AccumulateMapStatistics
 * shares each frame out over the states by posterior and adds to the caller's sums,
 * AddMapStatistics merges sums gathered apart, and MapFromStatistics turns sums into a model;
 * MapAdaptMeans runs the first and the last in a row. The sums record nothing of their background
 * model but their sizes, so gathering and adapting must use the same one.
 */
#include "gmm/map_adapt.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmm/gmr.h"
#include "gmm/log_density.h"

namespace speakerkit {

namespace {

Status CheckBackground(const GaussianMixture& ubm) {
  if (ubm.nbStates <= 0 || ubm.dim <= 0) return ModelLine(FailureCode::kBadData, "MAP: the background model is empty");
  return Status::Ok();
}

// Zero sums of the background model's shape where *stats has none yet.
void Shape(const GaussianMixture& ubm, MapStatistics* stats) {
  const size_t states = static_cast<size_t>(ubm.nbStates);
  if (stats->n.empty()) stats->n.assign(states, 0.0);
  if (stats->sums.empty()) stats->sums.assign(states * static_cast<size_t>(ubm.dim), 0.0);
}

}  // namespace

Status AccumulateMapStatistics(const GaussianMixture& ubm, const float* frames, size_t rows, MapStatistics* stats) {
  const Status checked = CheckBackground(ubm);
  if (!checked.IsOk()) return checked;
  Shape(ubm, stats);
  const int K = ubm.nbStates;
  const size_t d = static_cast<size_t>(ubm.dim);
  // Shape fills only empty vectors, so sums brought along from a model of another shape are
  // stopped here, before the loops index them by K and d.
  if (stats->n.size() != static_cast<size_t>(K) || stats->sums.size() != static_cast<size_t>(K) * d) {
    return ModelLine(FailureCode::kBadData, "MAP: the sums do not have the background model's shape");
  }
  const LogStateTables tables = BuildLogTables(ubm);
  std::vector<double> score(K);
  for (size_t t = 0; t < rows; t++) {
    const float* x = frames + t * d;
    StateLogScores(tables, x, score.data());
    const double total = LogSumExp(score.data(), K);
    for (int k = 0; k < K; k++) {
      const double g = std::exp(score[k] - total);
      // The posterior underflows to exactly 0 for a state some 745 or more below the total. Such a
      // state keeps n at exactly 0, which MapFromStatistics tests for.
      if (g == 0.0) continue;
      stats->n[k] += g;
      double* s = stats->sums.data() + static_cast<size_t>(k) * d;
      for (size_t i = 0; i < d; i++) s[i] += g * x[i];
    }
  }
  return Status::Ok();
}

void AddMapStatistics(const MapStatistics& from, MapStatistics* into) {
  if (into->n.empty()) into->n.assign(from.n.size(), 0.0);
  if (into->sums.empty()) into->sums.assign(from.sums.size(), 0.0);
  for (size_t k = 0; k < from.n.size() && k < into->n.size(); k++) into->n[k] += from.n[k];
  for (size_t i = 0; i < from.sums.size() && i < into->sums.size(); i++) into->sums[i] += from.sums[i];
}

Status MapFromStatistics(const GaussianMixture& ubm, const MapStatistics& stats, double relevance,
                         GaussianMixture* out) {
  const Status checked = CheckBackground(ubm);
  if (!checked.IsOk()) return checked;
  // Written as a negated >= so that NaN, which fails every comparison, is refused too.
  if (!(relevance >= 0.0) || !std::isfinite(relevance)) {
    return ModelLine(FailureCode::kBadData, "MAP: the relevance factor must be a finite number >= 0");
  }
  const int K = ubm.nbStates;
  const size_t d = static_cast<size_t>(ubm.dim);
  MapStatistics shaped = stats;
  Shape(ubm, &shaped);
  if (shaped.n.size() != static_cast<size_t>(K) || shaped.sums.size() != static_cast<size_t>(K) * d) {
    return ModelLine(FailureCode::kBadData, "MAP: the sums do not have the background model's shape");
  }
  // K states of the background model's dimension, then its priors and
  // variances.
  Matrix means = ubm.mu;
  const Status made = out->TryMyInitEM(K, means);
  if (!made.IsOk()) return made;
  for (int k = 0; k < K; k++) {
    const unsigned int uk = static_cast<unsigned int>(k);
    out->priors[k] = ubm.priors[k];
    out->sigma[k] = ubm.sigma[k];
    // With a relevance of 0 the division below would be 0 / 0 for a state without frames.
    if (shaped.n[k] == 0.0) continue;
    const double denom = shaped.n[k] + relevance;
    for (size_t i = 0; i < d; i++) {
      const unsigned int ui = static_cast<unsigned int>(i);
      // For n = 4, a sum of 8 (frame mean 2), a background mean of 1 and relevance 16 this is (8 +
      // 16) / 20 = 1.2, a fifth of the way from 1 to 2. More frames bring it closer to the frame
      // mean.
      const double adapted = (shaped.sums[k * d + i] + relevance * ubm.mu.Array()[k * d + i]) / denom;
      out->mu(uk, ui) = static_cast<float>(adapted);
    }
  }
  return Status::Ok();
}

Status MapAdaptMeans(const GaussianMixture& ubm, const float* frames, size_t rows, double relevance,
                     GaussianMixture* out) {
  const Status checked = CheckBackground(ubm);
  if (!checked.IsOk()) return checked;
  // MapFromStatistics makes the same test, but only after the pass over the frames; here a bad
  // value costs no work.
  if (!(relevance >= 0.0) || !std::isfinite(relevance)) {
    return ModelLine(FailureCode::kBadData, "MAP: the relevance factor must be a finite number >= 0");
  }
  MapStatistics stats;
  const Status gathered = AccumulateMapStatistics(ubm, frames, rows, &stats);
  if (!gathered.IsOk()) return gathered;
  return MapFromStatistics(ubm, stats, relevance, out);
}

}  // namespace speakerkit
