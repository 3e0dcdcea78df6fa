/*
 * Scores one utterance against speaker and cohort models in a single pass, then shifts and scales
 * the speaker ratios by the cohort's statistics.
 */
#include "verify/score_norm.h"

#include <cmath>
#include <cstddef>

#include "audio/feature_file.h"

namespace speakerkit {

void CohortStatistics(const double* ratios, size_t n, double* mean, double* sd) {
  *mean = 0.0;
  *sd = 1.0;
  if (n == 0) return;
  double sum = 0.0;
  for (size_t k = 0; k < n; k++) sum += ratios[k];
  *mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (size_t k = 0; k < n; k++) squares += (ratios[k] - *mean) * (ratios[k] - *mean);
  // Ratios 1, 3, 5 have mean 3 and squares 8, so the deviation is sqrt(8 / 2) = 2; a speaker ratio
  // of 7 then scores (7 - 3) / 2 = 2.
  const double deviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
  // Equal ratios or a single one leave *sd at 1, which avoids a division by zero.
  if (deviation > 0.0) *sd = deviation;
}

void ScoreTrials(const LlrScorer& scorer, size_t models, const float* frames, size_t rows, const LlrOptions& options,
                 std::vector<double>* llr, std::vector<double>* score) {
  const std::vector<double> ratios = scorer.Score(frames, rows, kNumCep, options);
  double mean = 0.0, sd = 1.0;
  // The cohort's ratios follow the speakers'. models must not exceed the number of ratios, because
  // the difference is unsigned.
  CohortStatistics(ratios.data() + models, ratios.size() - models, &mean, &sd);
  llr->assign(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(models));
  score->resize(models);
  for (size_t m = 0; m < models; m++) (*score)[m] = ((*llr)[m] - mean) / sd;
}

}  // namespace speakerkit
