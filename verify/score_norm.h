// Score normalisation of verification trials (T-norm): a trial's ratio
// minus the mean, divided by the standard deviation, of the same
// utterance's ratios against the cohort models (background voices adapted
// like the speakers), so that one threshold fits every utterance whatever
// its channel and length.
#pragma once

#include <cstddef>
#include <vector>

#include "gmm/llr_scorer.h"

namespace speakerkit {

// Mean and standard deviation (divided by n - 1) of n ratios; (0, 1) for
// n == 0, and a deviation of 1 where it is not positive.
void CohortStatistics(const double* ratios, size_t n, double* mean, double* sd);

// One utterance scored as a trial against each of the scorer's first
// `models` models, the scorer's other models being the cohort: *llr gets
// the ratios of those models, *score their T-norm scores (the ratios
// themselves when there is no cohort).
void ScoreTrials(const LlrScorer& scorer, size_t models, const float* frames, size_t rows, const LlrOptions& options,
                 std::vector<double>* llr, std::vector<double>* score);

}  // namespace speakerkit
