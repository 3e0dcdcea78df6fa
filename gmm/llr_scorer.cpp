// Verification scores over the lane kernel (gmm/llr_scorer.h).
#include "gmm/llr_scorer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/parallel.h"
#include "gmm/diag_density.h"
#include "gmm/diag_kernel_lanes.h"
#include "gmm/exp_reduction.h"
#include "gmm/gmr.h"

namespace {

// Frames per piece handed to a thread.
const size_t kFramePiece = 128;

// LlrExp's constants: x = k ln2 + r with k = round(x / ln2) (by adding and
// removing 1.5 * 2^52, which rounds to the nearest integer in every lane
// width alike), |r| <= 0.35; k ln2_hi is exact (ln2_hi has 32 significant
// bits, |k| <= 1010).
constexpr double kExpLow = -700.0;
constexpr double kRoundMagic = 0x1.8p52;
using exp_reduction::kInverseFactorial;
using exp_reduction::kLn2Hi;
using exp_reduction::kLn2Lo;
using exp_reduction::kLog2e;

// Added to the bits of t = c log2e + 1.5 * 2^52 (whose low bits hold k),
// then shifted into the exponent field: the bits of 2^k.
constexpr long long kFieldOffset = 1023LL - 0x4338000000000000LL;

#ifdef DIAG_KERNEL_X86
#define DIAG_EACH_FILE "gmm/llr_exp_lanes.inc"
#include "gmm/diag_kernel_each.inc"
#undef DIAG_EACH_FILE
#endif

// out[i] = LlrExp(x[i]) for i < n, in lanes on the path's instruction set.
void ExpBatch(DiagKernelPath path, const double* x, size_t n, double* out) {
  size_t i = 0;
#ifdef DIAG_KERNEL_X86
  switch (ResolveDiagKernelPath(path)) {
    case DiagKernelPath::kAvx512:
      i = avx512::ExpLanes<diag_lanes::Avx512>(x, n, out);
      break;
    case DiagKernelPath::kAvxFma:
      i = fma::ExpLanes<diag_lanes::Avx>(x, n, out);
      break;
    case DiagKernelPath::kAvx:
      i = avx::ExpLanes<diag_lanes::Avx>(x, n, out);
      break;
    case DiagKernelPath::kSse2:
      i = sse2::ExpLanes<diag_lanes::Sse2>(x, n, out);
      break;
    default:
      break;
  }
#endif
  for (; i < n; i++) out[i] = LlrExp(x[i]);
}

// The largest of v[0..n) as std::max_element finds it (the first largest).
double Largest(const double* v, size_t n) { return *std::max_element(v, v + n); }

// ln(sum of LlrExp(v[i] - top)) + top over n values in the order given, top
// the largest, with the exponentials already in ex[i]; top itself when it is
// not finite.
double LogSumOf(const double* ex, size_t n, double top) {
  if (!std::isfinite(top)) return top;
  double sum = 0.0;
  for (size_t i = 0; i < n; i++) sum += ex[i];
  return top + std::log(sum);
}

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

double LlrExp(double x) {
  const double c = kExpLow > x ? kExpLow : x;
  const double t = c * kLog2e + kRoundMagic;
  const double k = t - kRoundMagic;
  const double r = (c - k * kLn2Hi) - k * kLn2Lo;
  double p = kInverseFactorial[0];
  for (int i = 1; i < 14; i++) p = p * r + kInverseFactorial[i];
  uint64_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  const uint64_t scale_bits = (bits + static_cast<uint64_t>(kFieldOffset)) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  return p * scale;
}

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
      problem_ = "model " + std::to_string(m + 1) + " does not have the background model's " + std::to_string(states_) +
                 " states of dimension " + std::to_string(dim_);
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

std::vector<double> LlrScorer::Score(const float* frames, size_t rows, int dim, const LlrOptions& options) const {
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
    std::vector<double> score(k_count), kept_score(kept), across(kept * lanes_);
    // Every model's kept terms less its largest, model after model, and
    // their exponentials.
    std::vector<double> shifted(models_ * kept), ex(models_ * kept), largest(models_);
    std::vector<int> order(k_count);
    const auto better = [&score](int a, int b) { return score[a] > score[b] || (score[a] == score[b] && a < b); };
    for (size_t r = r0; r < r1; r++) {
      const float* x = frames + r * d;
      const double* er = e.data() + (r - r0) * k_count;
      for (size_t k = 0; k < k_count; k++) score[k] = ubm_offset_[k] + er[k];
      std::iota(order.begin(), order.end(), 0);
      // better is a total order (ties by state), so either sort gives the
      // same order; a full sort is the faster one when every state is kept.
      if (kept == k_count) {
        std::sort(order.begin(), order.end(), better);
      } else {
        std::partial_sort(order.begin(), order.begin() + top, order.end(), better);
      }
      for (size_t c = 0; c < kept; c++) kept_score[c] = score[order[c]];
      const double ubm_top = Largest(kept_score.data(), kept);
      for (size_t c = 0; c < kept; c++) shifted[c] = kept_score[c] - ubm_top;
      ExpBatch(options.kernel, shifted.data(), kept, ex.data());
      const double ln_ubm = LogSumOf(ex.data(), kept, ubm_top);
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
        double* terms = shifted.data() + m * kept;
        for (size_t c = 0; c < kept; c++) {
          terms[c] = offset_[static_cast<size_t>(order[c]) * lanes_ + m] + across[c * lanes_ + m];
        }
        largest[m] = Largest(terms, kept);
        for (size_t c = 0; c < kept; c++) terms[c] -= largest[m];
      }
      ExpBatch(options.kernel, shifted.data(), models_ * kept, ex.data());
      for (size_t m = 0; m < models_; m++) out[m] = LogSumOf(ex.data() + m * kept, kept, largest[m]) - ln_ubm;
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
                             const std::vector<const GaussianMixture*>& models, const LlrOptions& options) {
  return LlrScorer(ubm, models).Score(frames, rows, dim, options);
}
