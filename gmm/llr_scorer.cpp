// Verification scores (gmm/llr_scorer.h): the background model's scores
// with the frames side by side in vector lanes, the speaker models' with the
// models side by side (gmm/llr_lanes.inc).
//
// The log-domain densities are ln(prior_k) - ln(norm_k) + exponent_k (the
// norm of gmm/diag_density.h, no floor), and each likelihood is summed over
// the kept states:
//   ln p(x) = m + ln(sum over the kept states, in order, of LlrExp(s_k - m)),
// m the largest kept score s_k; keeping every state keeps them in state
// order.
//
// The exponents, of the background model and of the speaker models alike:
// sum = sum + (d * d) * w over the dimensions in order, with d = x - mean in
// single precision widened to double and w = -0.5 * RN(1 / var), so each
// term is within about an ulp of -0.5 * d * d / var (gmm/diag_density.h),
// and a model equal to the background model has its scores bit for bit.
// The ratio of a frame, m_model - m_ubm + ln(sum_model) - ln(sum_ubm), is
// gathered over the frames as the sum of m_model - m_ubm and the products of
// the sums (kept as a significand and a power of two, one logarithm per 128
// frames). The frames go in fixed pieces of 128 and the pieces' results are
// added in order, so the scores are the same bits on any thread count and
// kernel path.
//
// Speed: the background model's exponents of all states come with the
// frames side by side in vector lanes; the speaker models are scored only on
// the kept states, the models side by side in vector lanes (their means and
// weights stored state by state, dimension-major), so that a trial list of
// many models against one utterance costs about one background scoring plus
// top / states of the rest.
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
#include "gmm/exp_reduction.h"
#include "gmm/gmr.h"
#include "gmm/llr_lanes.h"

namespace speakerkit {

namespace {

// Frames per piece handed to a thread; the pieces, and so the order of
// every sum, do not depend on the thread count.
const size_t kFramePiece = 128;
constexpr double kLn2 = 0.693147180559945309417;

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

// A model set as the lane loops read it: per state, dimension and model
// (models fastest, `lanes` of them) the mean and w = -0.5 / var; per state
// and model ln(prior) - ln(norm). The background model is one model, lanes 1.
struct ModelLanes {
  int dim;
  int states;
  size_t lanes;
  const float* mean;
  const double* weight;
  const double* offset;
};

// Models per lane group of the stored tables: every path's vector width
// (8, 4, 2 or 1 doubles) divides it.
constexpr size_t kModelLanes = 8;

namespace scalar {
#define DIAG_ROWS
#include "gmm/llr_lanes.inc"
#undef DIAG_ROWS
}  // namespace scalar

#ifdef DIAG_KERNEL_X86
#define DIAG_EACH_FILE "gmm/llr_lanes.inc"
#include "gmm/diag_kernel_each.inc"
#undef DIAG_EACH_FILE
#endif

// Calls run(loops) with the Loops (gmm/llr_lanes.inc) of the path's
// instruction set; the scalar ones for kScalar and elsewhere.
template <class Run>
void OnPath(DiagKernelPath path, Run run) {
  switch (path) {
#ifdef DIAG_KERNEL_X86
    case DiagKernelPath::kAvx512:
      run(avx512::Loops<diag_lanes::Avx512>{});
      return;
    case DiagKernelPath::kAvxFma:
      run(fma::Loops<diag_lanes::Avx>{});
      return;
    case DiagKernelPath::kAvx:
      run(avx::Loops<diag_lanes::Avx>{});
      return;
    case DiagKernelPath::kSse2:
      run(sse2::Loops<diag_lanes::Sse2>{});
      return;
#endif
    default:
      run(scalar::Loops<llr_lanes::ScalarLanes>{});
      return;
  }
}

// out[i] = LlrExp(x[i]) for i < n, in lanes on the path's instruction set.
void ExpBatch(DiagKernelPath path, const double* x, size_t n, double* out) {
  size_t i = 0;
  OnPath(path, [&](auto loops) { i = decltype(loops)::Exp(x, n, out); });
  for (; i < n; i++) out[i] = LlrExp(x[i]);
}

// -0.5 times RN(1 / var): the scaling by a power of two is exact (the
// reciprocal of a float is a normal double).
double Weight(double var) { return diag_density::kExponentFactor * (1.0 / var); }

// The kept states of one frame from its scores s[0..k_count), best first:
// the greater score first, of equal scores the lower state first (the order
// a full sort by that rule gives).
void SelectBest(const double* s, size_t k_count, size_t kept, int* out) {
  size_t n = 0;
  for (size_t k = 0; k < k_count; k++) {
    const double v = s[k];
    size_t j;
    if (n < kept) {
      j = n++;
    } else if (v > s[out[kept - 1]]) {
      j = kept - 1;
    } else {
      continue;
    }
    while (j > 0 && v > s[out[j - 1]]) {
      out[j] = out[j - 1];
      j--;
    }
    out[j] = static_cast<int>(k);
  }
}

// Frames between two renormalisations of the products of the likelihood
// sums: each sum lies in [1, kept + 1), so the product of this many stays
// below 2^1000.
size_t RenormFrames(size_t kept) {
  size_t bits = 1;
  while (bits < 60 && (size_t{1} << bits) < kept + 1) bits++;
  return std::max<size_t>(1, 1000 / bits);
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

double LlrExp(double x) { return scalar::ExpD<llr_lanes::ScalarLanes>(x); }

LlrScorer::LlrScorer(const GaussianMixture& ubm, size_t models) {
  if (!Usable(ubm)) {
    ready_ = Status::Fail(FailureCode::kBadData, "the background model has no usable states");
    return;
  }
  states_ = ubm.nbStates;
  dim_ = ubm.dim;
  models_ = models;
  lanes_ = (models_ + kModelLanes - 1) / kModelLanes * kModelLanes;
  const size_t k_count = static_cast<size_t>(states_), d = static_cast<size_t>(dim_);
  std::vector<float> var;
  std::vector<double> wide(d);
  Flatten(ubm, &ubm_mean_, &var);
  ubm_weight_.resize(k_count * d);
  ubm_offset_.resize(k_count);
  for (size_t k = 0; k < k_count; k++) {
    for (size_t i = 0; i < d; i++) {
      wide[i] = var[k * d + i];
      ubm_weight_[k * d + i] = Weight(wide[i]);
    }
    ubm_offset_[k] = Offset(ubm.priors[k], wide.data(), dim_);
  }
  // Spare lanes, and models not set yet: mean 0, variance 1, offset 0
  // (scored and dropped).
  mean_.assign(k_count * d * lanes_, 0.0f);
  weight_.assign(k_count * d * lanes_, diag_density::kExponentFactor);
  offset_.assign(k_count * lanes_, 0.0);
}

LlrScorer::LlrScorer(const GaussianMixture& ubm, const std::vector<const GaussianMixture*>& models)
    : LlrScorer(ubm, models.size()) {
  for (size_t m = 0; m < models.size() && ready_.IsOk(); m++) SetModel(m, *models[m]);
}

Status LlrScorer::SetModel(size_t m, const GaussianMixture& g) {
  if (!ready_.IsOk()) return ready_;
  if (m >= models_)
    return Status::Fail(FailureCode::kBadData, "model " + std::to_string(m + 1) + " is beyond the scorer's " +
                                                   std::to_string(models_) + " models");
  if (!Usable(g) || g.nbStates != states_ || g.dim != dim_) {
    ready_ = Status::Fail(FailureCode::kBadData,
                          "model " + std::to_string(m + 1) + " does not have the background model's " +
                              std::to_string(states_) + " states of dimension " + std::to_string(dim_));
    return ready_;
  }
  const size_t k_count = static_cast<size_t>(states_), d = static_cast<size_t>(dim_);
  std::vector<float> mean, var;
  std::vector<double> wide(d);
  Flatten(g, &mean, &var);
  for (size_t k = 0; k < k_count; k++) {
    for (size_t i = 0; i < d; i++) {
      const size_t at = (k * d + i) * lanes_ + m;
      mean_[at] = mean[k * d + i];
      wide[i] = var[k * d + i];
      weight_[at] = Weight(wide[i]);
    }
    offset_[k * lanes_ + m] = Offset(g.priors[k], wide.data(), dim_);
  }
  return Status::Ok();
}

std::vector<double> LlrScorer::Score(const float* frames, size_t rows, int dim, const LlrOptions& options) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> result(models_, nan);
  if (rows == 0 || dim != dim_ || !ready_.IsOk() || models_ == 0) return result;
  const size_t k_count = static_cast<size_t>(states_), d = static_cast<size_t>(dim_);
  const int top = (options.top <= 0 || options.top > states_) ? states_ : options.top;
  const size_t kept = static_cast<size_t>(top);
  const bool every_state = kept == k_count;
  const DiagKernelPath path = ResolveDiagKernelPath(options.kernel);
  const ModelLanes view{dim_, states_, lanes_, mean_.data(), weight_.data(), offset_.data()};
  const ModelLanes background{dim_, states_, 1, ubm_mean_.data(), ubm_weight_.data(), ubm_offset_.data()};
  const size_t renorm = RenormFrames(kept);
  std::vector<int> identity(k_count);
  std::iota(identity.begin(), identity.end(), 0);
  const size_t pieces = (rows + kFramePiece - 1) / kFramePiece;
  std::vector<double> partial(pieces * models_);
  ParallelFor(pieces, options.threads, [&](size_t piece) {
    const size_t r0 = piece * kFramePiece;
    const size_t n = std::min(rows, r0 + kFramePiece) - r0;
    // The background model: every state's score, the kept states of each
    // frame (every state in order on the exact path), their largest and
    // the exponentials of the kept scores less it.
    std::vector<double> score(n * k_count);
    std::vector<float> xt(d * 8 * scalar::kBackgroundGroups);  // a block of the widest path (8 doubles)
    OnPath(path,
           [&](auto loops) { decltype(loops)::Background(background, frames + r0 * d, n, xt.data(), score.data()); });
    std::vector<int> chosen(every_state ? 0 : n * kept);
    std::vector<double> shifted(n * kept), ex(n * kept), ubm_top(n);
    for (size_t r = 0; r < n; r++) {
      const double* s = score.data() + r * k_count;
      const int* states = identity.data();
      if (!every_state) {
        SelectBest(s, k_count, kept, chosen.data() + r * kept);
        states = chosen.data() + r * kept;
      }
      double largest = s[states[0]];
      for (size_t c = 1; c < kept; c++) largest = std::max(largest, s[states[c]]);
      for (size_t c = 0; c < kept; c++) shifted[r * kept + c] = s[states[c]] - largest;
      ubm_top[r] = largest;
    }
    ExpBatch(path, shifted.data(), n * kept, ex.data());

    // Per model the sum over the frames of (largest kept term - the
    // background's), and the product of the likelihood sums as a
    // significand and a power of two; the background's product beside.
    std::vector<double> a_acc(lanes_, 0.0), p_acc(lanes_, 1.0), terms(kept * lanes_);
    std::vector<long long> e_acc(lanes_, 0);
    double p_ubm = 1.0;
    long long e_ubm = 0;
    for (size_t r = 0; r < n; r++) {
      double sum = 0.0;
      for (size_t c = 0; c < kept; c++) sum += ex[r * kept + c];
      p_ubm *= std::isfinite(ubm_top[r]) ? sum : 1.0;
      const int* states = every_state ? identity.data() : chosen.data() + r * kept;
      OnPath(path, [&](auto loops) {
        decltype(loops)::Models(view, frames + (r0 + r) * d, states, kept, ubm_top[r], terms.data(), a_acc.data(),
                                p_acc.data());
      });
      if ((r + 1) % renorm == 0 || r + 1 == n) {
        int e = 0;
        p_ubm = std::frexp(p_ubm, &e);
        e_ubm += e;
        for (size_t m = 0; m < models_; m++) {
          p_acc[m] = std::frexp(p_acc[m], &e);
          e_acc[m] += e;
        }
      }
    }
    const double ln_ubm = std::log(p_ubm);
    for (size_t m = 0; m < models_; m++) {
      const double powers = static_cast<double>(e_acc[m] - e_ubm) * kLn2;
      partial[piece * models_ + m] = a_acc[m] + ((std::log(p_acc[m]) - ln_ubm) + powers);
    }
  });
  for (size_t m = 0; m < models_; m++) {
    double sum = 0.0;
    for (size_t p = 0; p < pieces; p++) sum += partial[p * models_ + m];
    result[m] = sum / static_cast<double>(rows);
  }
  return result;
}

std::vector<double> ScoreLlr(const float* frames, size_t rows, int dim, const GaussianMixture& ubm,
                             const std::vector<const GaussianMixture*>& models, const LlrOptions& options) {
  return LlrScorer(ubm, models).Score(frames, rows, dim, options);
}

}  // namespace speakerkit
