// Verification scores: the mean per-frame log-likelihood ratio of speaker
// models against the background model they were adapted from,
//   llr(model) = mean over frames of ln p_model(x) - ln p_ubm(x),
// each likelihood summed over the background model's best `top` states of
// the frame (ranked by background score, ties: the lower state first); top
// <= 0 or at least the states keeps every state: the exact ratio. The scores
// are the same bits on any thread count and kernel path, and a model equal
// to the background model has the background model's frame scores bit for
// bit. How they are computed and why: gmm/llr_scorer.cpp.
//
// Use: build an LlrScorer once from the background model and the models (each
// with the background model's states and dimension, e.g. MAP-adapted), then
// Score() every utterance's frames:
//   LlrScorer scorer(ubm, {&model_a, &model_b});
//   if (!scorer.Ready().IsOk()) ...;
//   std::vector<double> llr = scorer.Score(frames, rows, dim, LlrOptions{});
// or in one call: ScoreLlr(frames, rows, dim, ubm, models, options).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"
#include "gmm/diag_kernel.h"

class GaussianMixture;

namespace speakerkit {

struct LlrOptions {
  // Background states kept per frame; <= 0 or at least the states: every
  // state (the exact ratio).
  int top = 5;
  // Threads over pieces of frames (the scores do not depend on it).
  int threads = 1;
  // Kernel path (the scores do not depend on it; for tests and benchmarks).
  DiagKernelPath kernel = DiagKernelPath::kAuto;
};

class LlrScorer {
 public:
  // Copies the models' diagonals, priors and means (later changes are not
  // seen). Every model must have the background model's states and
  // dimension; otherwise Ready() says which does not.
  LlrScorer(const GaussianMixture& ubm, const std::vector<const GaussianMixture*>& models);
  // The same filled one model at a time, so that a caller never holds more
  // than one model file's GaussianMixture (whose covariances take dim x dim
  // floats per state) at once: room for models models, each set with
  // SetModel before Score (a model not set scores as a model of zero means
  // and unit variances).
  LlrScorer(const GaussianMixture& ubm, size_t models);
  // Copies model m (m < Models()). kBadData, kept as Ready(), when it does
  // not have the background model's states and dimension; kBadData (not
  // kept) when m is not below Models(); Ready()'s failure once it failed.
  Status SetModel(size_t m, const GaussianMixture& model);

  // Ok when the models fit together, else kBadData with one line naming
  // the problem.
  const Status& Ready() const { return ready_; }
  size_t Models() const { return models_; }

  // The mean log-likelihood ratio of every model (in the order given) over
  // rows frames of dim floats (row-major). NaN for every model when there
  // are no frames, dim differs from the models' or Ready() failed.
  std::vector<double> Score(const float* frames, size_t rows, int dim, const LlrOptions& options) const;

 private:
  int states_ = 0;
  int dim_ = 0;
  size_t models_ = 0;
  size_t lanes_ = 0;                // models rounded up to a multiple of 8
  std::vector<float> ubm_mean_;     // background: states x dim
  std::vector<double> ubm_weight_;  // background: states x dim, -0.5 * RN(1 / var)
  std::vector<double> ubm_offset_;  // background: states, ln(prior) - ln(norm)
  std::vector<float> mean_;         // states x dim x lanes
  std::vector<double> weight_;      // states x dim x lanes: -0.5 * RN(1 / var)
  std::vector<double> offset_;      // states x lanes: ln(prior) - ln(norm)
  Status ready_;
};

// The exponential of the likelihood sums: within 1e-14 of exp(x) relatively
// for -700 <= x <= 0, LlrExp(-700) (about 1e-304) below -700, NaN for NaN
// (Cody-Waite reduction, degree-13 Taylor polynomial in plain multiplies and
// additions, so that the vector lanes of every kernel path give these bits).
double LlrExp(double x);

// LlrScorer(ubm, models).Score(frames, rows, dim, options).
std::vector<double> ScoreLlr(const float* frames, size_t rows, int dim, const GaussianMixture& ubm,
                             const std::vector<const GaussianMixture*>& models, const LlrOptions& options);

}  // namespace speakerkit
