// Verification scores over the lane kernel (gmm/llr_scorer.h).
#include "gmm/llr_scorer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/parallel.h"
#include "gmm/diag_density.h"
#include "gmm/gmr.h"
#include "gmm/log_density.h"

namespace {

// Frames per piece handed to a thread.
const size_t kFramePiece = 128;

// The model's diagonal variances, means and priors as flat arrays (the
// covariances' diagonals).
void Flatten(const GaussianMixture& g, std::vector<float>* mean, std::vector<float>* var) {
  const size_t k_count = static_cast<size_t>(g.nbStates), d = static_cast<size_t>(g.dim);
  mean->assign(g.mu.Array(), g.mu.Array() + k_count * d);
  var->resize(k_count * d);
  for (size_t k = 0; k < k_count; k++)
    for (size_t i = 0; i < d; i++) {
      const unsigned int ui = static_cast<unsigned int>(i);
      (*var)[k * d + i] = g.sigma[k](ui, ui);
    }
}

// ln(prior) - ln(norm) of a state with variances var[0..dim).
double Offset(float prior, const double* var, int dim) {
  return std::log(static_cast<double>(prior)) - std::log(diag_density::Norm(var, dim));
}

bool Usable(const GaussianMixture& g) {
  return g.nbStates > 0 && g.dim > 0 && g.sigma != nullptr && g.priors != nullptr &&
         g.mu.RowSize() == static_cast<unsigned int>(g.nbStates) &&
         g.mu.ColumnSize() == static_cast<unsigned int>(g.dim);
}

}  // namespace

LlrScorer::LlrScorer(const GaussianMixture& ubm, const std::vector<const GaussianMixture*>& models) {
  if (!Usable(ubm)) {
    problem_ = "the background model has no usable states";
    return;
  }
  states_ = ubm.nbStates;
  dim_ = ubm.dim;
  models_ = models.size();
  lanes_ = (models_ + kDiagAcrossLanes - 1) / kDiagAcrossLanes * kDiagAcrossLanes;
  const size_t k_count = static_cast<size_t>(states_), d = static_cast<size_t>(dim_);
  std::vector<float> mean, var;
  Flatten(ubm, &mean, &var);
  BuildDiagTables(mean.data(), var.data(), ubm.priors, states_, dim_, &ubm_);
  ubm_offset_.resize(k_count);
  for (size_t k = 0; k < k_count; k++) ubm_offset_[k] = Offset(ubm.priors[k], ubm_.var.data() + k * d, dim_);

  // Spare lanes: mean 0, variance 1, offset 0 (scored and dropped).
  mean_.assign(k_count * d * lanes_, 0.0f);
  var_.assign(k_count * d * lanes_, 1.0);
  recip_.assign(k_count * d * lanes_, 1.0);
  recip_ok_.assign(k_count, 1);
  offset_.assign(k_count * lanes_, 0.0);
  std::vector<double> wide(d);
  for (size_t m = 0; m < models_; m++) {
    const GaussianMixture& g = *models[m];
    if (!Usable(g) || g.nbStates != states_ || g.dim != dim_) {
      problem_ = "model " + std::to_string(m + 1) + " does not have the background model's " +
                 std::to_string(states_) + " states of dimension " + std::to_string(dim_);
      return;
    }
    Flatten(g, &mean, &var);
    for (size_t k = 0; k < k_count; k++) {
      for (size_t i = 0; i < d; i++) {
        const size_t at = (k * d + i) * lanes_ + m;
        const float v = var[k * d + i], mu = mean[k * d + i];
        mean_[at] = mu;
        var_[at] = v;
        wide[i] = v;
        const bool ok = v >= FLT_MIN && v <= FLT_MAX && std::fabs(mu) <= kQuotientInputBound;
        if (!ok) recip_ok_[k] = 0;
        recip_[at] = ok ? 1.0 / var_[at] : 1.0;
      }
      offset_[k * lanes_ + m] = Offset(g.priors[k], wide.data(), dim_);
    }
  }
}

std::vector<double> LlrScorer::Score(const float* frames, size_t rows, int dim,
                                     const LlrOptions& options) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> result(models_, nan);
  if (rows == 0 || dim != dim_ || !problem_.empty() || models_ == 0) return result;
  const size_t k_count = static_cast<size_t>(states_), d = static_cast<size_t>(dim_);
  const int top = (options.top <= 0 || options.top > states_) ? states_ : options.top;
  const size_t kept = static_cast<size_t>(top);
  std::vector<double> llr(rows * models_);  // per frame and model
  const size_t pieces = (rows + kFramePiece - 1) / kFramePiece;
  ParallelFor(pieces, options.threads, [&](size_t piece) {
    const size_t r0 = piece * kFramePiece;
    const size_t r1 = std::min(rows, r0 + kFramePiece);
    std::vector<double> e((r1 - r0) * k_count);
    DiagExponentsPath(options.kernel, ubm_, frames + r0 * d, r1 - r0, dim_, e.data());
    std::vector<double> score(k_count), kept_score(kept), across(kept * lanes_), terms(kept);
    std::vector<int> order(k_count);
    const auto better = [&score](int a, int b) {
      return score[a] > score[b] || (score[a] == score[b] && a < b);
    };
    for (size_t r = r0; r < r1; r++) {
      const float* x = frames + r * d;
      const double* er = e.data() + (r - r0) * k_count;
      for (size_t k = 0; k < k_count; k++) score[k] = ubm_offset_[k] + er[k];
      std::iota(order.begin(), order.end(), 0);
      std::partial_sort(order.begin(), order.begin() + top, order.end(), better);
      for (size_t c = 0; c < kept; c++) kept_score[c] = score[order[c]];
      const double ln_ubm = LogSumExp(kept_score.data(), top);
      bool in_range = true;
      for (size_t i = 0; i < d; i++) in_range = in_range && std::fabs(x[i]) <= kQuotientInputBound;
      for (size_t c = 0; c < kept; c++) {
        const size_t k = static_cast<size_t>(order[c]);
        const size_t at = k * d * lanes_;
        DiagExponentsAcrossPath(options.kernel, x, dim_, mean_.data() + at, var_.data() + at,
                                in_range && recip_ok_[k] ? recip_.data() + at : nullptr, lanes_,
                                across.data() + c * lanes_);
      }
      double* out = llr.data() + r * models_;
      for (size_t m = 0; m < models_; m++) {
        for (size_t c = 0; c < kept; c++) {
          terms[c] = offset_[static_cast<size_t>(order[c]) * lanes_ + m] + across[c * lanes_ + m];
        }
        out[m] = LogSumExp(terms.data(), top) - ln_ubm;
      }
    }
  });
  for (size_t m = 0; m < models_; m++) {
    double sum = 0.0;
    for (size_t r = 0; r < rows; r++) sum += llr[r * models_ + m];
    result[m] = sum / static_cast<double>(rows);
  }
  return result;
}

std::vector<double> ScoreLlr(const float* frames, size_t rows, int dim, const GaussianMixture& ubm,
                             const std::vector<const GaussianMixture*>& models,
                             const LlrOptions& options) {
  return LlrScorer(ubm, models).Score(frames, rows, dim, options);
}
