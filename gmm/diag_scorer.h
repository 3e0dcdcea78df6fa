// Allocation-free diagonal scoring of frames against one model, built once
// after loading. Prob() returns exactly what GaussianMixture::MyGetProb
// returns for the same vector (bit for bit); the model is copied into flat
// arrays, so later changes to the model are not seen.
#pragma once

#include <cstddef>
#include <vector>

#include "gmm/diag_kernel.h"

class GaussianMixture;

namespace speakerkit {

class DiagScorer {
 public:
  DiagScorer() = default;
  explicit DiagScorer(const GaussianMixture& model);

  int Dim() const { return tables_.dim; }
  int States() const { return tables_.states; }

  // Likelihood of one frame of len floats; 0.0 when len != Dim().
  double Prob(const float* x, int len) const;
  // Likelihoods of rows consecutive frames of len floats each (row-major,
  // frames[r * len + i]) into out[0..rows).
  void ProbBatch(const float* frames, size_t rows, int len, double* out) const;

 private:
  DiagStateTables tables_;  // flat per-state means, variances, priors, norms
};

}  // namespace speakerkit
