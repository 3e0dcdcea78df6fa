// Diagonal mixture scoring, several frames side by side. See diag_kernel.h
// for the arithmetic every path keeps.
//
// Layout: a block of frames is transposed into xt[i * lanes + lane], so that
// dimension i of all frames of the block is one vector load; each state's
// mean and variance entries are broadcast. Every lane does exactly the
// scalar sequence of operations of its own frame, so the lanes' results
// equal the scalar ones bit for bit (IEEE add, multiply, divide and the
// float-to-double conversion are correctly rounded in every lane width).
#include "gmm/diag_kernel.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#define DIAG_KERNEL_X86 1
#include <immintrin.h>
#endif

namespace {

const double kBase = 6.28318;
const double kExponentFactor = -0.5;
const double kFloorThreshold = 1e-40;
const float kFloorValue = 1e-40f;
// Transposed blocks of up to this many dimensions live on the stack.
const int kStackDim = 64;

// Density of one state from its exponent x = -0.5 * sum.
inline float Density(double x, double norm, double skip) {
  if (x < skip) return kFloorValue;
  const double e = std::exp(x);
  const double r = e / norm;
  if (r < kFloorThreshold) return kFloorValue;
  return static_cast<float>(r);
}

// One frame, plain loop: the reference order.
double ScalarFrame(const DiagStateTables& t, const float* x) {
  const size_t d = static_cast<size_t>(t.dim);
  double acc = 0.0;
  for (int k = 0; k < t.states; k++) {
    const float* m = t.mean.data() + static_cast<size_t>(k) * d;
    const double* v = t.var.data() + static_cast<size_t>(k) * d;
    double sum = 0.0;
    for (size_t i = 0; i < d; i++) {
      const float diff = x[i] - m[i];
      const double dd = diff;
      sum = sum + dd * dd / v[i];
    }
    const float p = Density(kExponentFactor * sum, t.norm[k], t.skip[k]);
    const float prod = t.prior[k] * p;
    acc = acc + static_cast<double>(prod);
  }
  return acc;
}

void ScalarRows(const DiagStateTables& t, const float* frames, size_t rows, double* out) {
  const size_t d = static_cast<size_t>(t.dim);
  for (size_t r = 0; r < rows; r++) out[r] = ScalarFrame(t, frames + r * d);
}

// Copies lanes frames starting at frames into xt[i * lanes + lane].
inline void Transpose(const float* frames, int dim, int lanes, float* xt) {
  const size_t d = static_cast<size_t>(dim);
  for (int lane = 0; lane < lanes; lane++) {
    const float* x = frames + static_cast<size_t>(lane) * d;
    for (int i = 0; i < dim; i++) xt[static_cast<size_t>(i) * lanes + lane] = x[i];
  }
}

// Turns one state's lane exponents into densities and adds prior * density
// to each lane's accumulator.
inline void AddState(const DiagStateTables& t, int k, const double* x, int lanes, double* acc) {
  const double norm = t.norm[k];
  const double skip = t.skip[k];
  const float prior = t.prior[k];
  for (int lane = 0; lane < lanes; lane++) {
    const float p = Density(x[lane], norm, skip);
    const float prod = prior * p;
    acc[lane] = acc[lane] + static_cast<double>(prod);
  }
}

#ifdef DIAG_KERNEL_X86

// SSE2 (every x86-64): 4 frames per block, two 2-lane double sums.
void Sse2Rows(const DiagStateTables& t, const float* frames, size_t rows, float* xt,
              double* out) {
  const int dim = t.dim;
  const size_t d = static_cast<size_t>(dim);
  const __m128d factor = _mm_set1_pd(kExponentFactor);
  size_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    Transpose(frames + r * d, dim, 4, xt);
    alignas(16) double acc[4] = {0.0, 0.0, 0.0, 0.0};
    alignas(16) double x[4];
    for (int k = 0; k < t.states; k++) {
      const float* m = t.mean.data() + static_cast<size_t>(k) * d;
      const double* v = t.var.data() + static_cast<size_t>(k) * d;
      __m128d s0 = _mm_setzero_pd();
      __m128d s1 = _mm_setzero_pd();
      for (int i = 0; i < dim; i++) {
        const __m128 diff = _mm_sub_ps(_mm_loadu_ps(xt + 4 * i), _mm_set1_ps(m[i]));
        const __m128d vi = _mm_set1_pd(v[i]);
        const __m128d lo = _mm_cvtps_pd(diff);
        const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(diff, diff));
        s0 = _mm_add_pd(s0, _mm_div_pd(_mm_mul_pd(lo, lo), vi));
        s1 = _mm_add_pd(s1, _mm_div_pd(_mm_mul_pd(hi, hi), vi));
      }
      _mm_store_pd(x, _mm_mul_pd(factor, s0));
      _mm_store_pd(x + 2, _mm_mul_pd(factor, s1));
      AddState(t, k, x, 4, acc);
    }
    std::memcpy(out + r, acc, sizeof(acc));
  }
  ScalarRows(t, frames + r * d, rows - r, out + r);
}

// AVX: 8 frames per block, two 4-lane double sums.
__attribute__((target("avx"))) void AvxRows(const DiagStateTables& t, const float* frames,
                                            size_t rows, float* xt, double* out) {
  const int dim = t.dim;
  const size_t d = static_cast<size_t>(dim);
  const __m256d factor = _mm256_set1_pd(kExponentFactor);
  size_t r = 0;
  for (; r + 8 <= rows; r += 8) {
    Transpose(frames + r * d, dim, 8, xt);
    alignas(32) double acc[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    alignas(32) double x[8];
    for (int k = 0; k < t.states; k++) {
      const float* m = t.mean.data() + static_cast<size_t>(k) * d;
      const double* v = t.var.data() + static_cast<size_t>(k) * d;
      __m256d s0 = _mm256_setzero_pd();
      __m256d s1 = _mm256_setzero_pd();
      for (int i = 0; i < dim; i++) {
        const __m128 mi = _mm_set1_ps(m[i]);
        const __m256d vi = _mm256_set1_pd(v[i]);
        const __m256d d0 = _mm256_cvtps_pd(_mm_sub_ps(_mm_loadu_ps(xt + 8 * i), mi));
        const __m256d d1 = _mm256_cvtps_pd(_mm_sub_ps(_mm_loadu_ps(xt + 8 * i + 4), mi));
        s0 = _mm256_add_pd(s0, _mm256_div_pd(_mm256_mul_pd(d0, d0), vi));
        s1 = _mm256_add_pd(s1, _mm256_div_pd(_mm256_mul_pd(d1, d1), vi));
      }
      _mm256_store_pd(x, _mm256_mul_pd(factor, s0));
      _mm256_store_pd(x + 4, _mm256_mul_pd(factor, s1));
      AddState(t, k, x, 8, acc);
    }
    std::memcpy(out + r, acc, sizeof(acc));
  }
  ScalarRows(t, frames + r * d, rows - r, out + r);
}

bool HaveAvx() {
  static const bool have = __builtin_cpu_supports("avx") != 0;
  return have;
}

#endif  // DIAG_KERNEL_X86

DiagKernelPath Resolve(DiagKernelPath path) {
  if (path == DiagKernelPath::kAuto) {
#ifdef DIAG_KERNEL_X86
    return HaveAvx() ? DiagKernelPath::kAvx : DiagKernelPath::kSse2;
#else
    return DiagKernelPath::kScalar;
#endif
  }
  return DiagKernelPathAvailable(path) ? path : DiagKernelPath::kScalar;
}

}  // namespace

void BuildDiagTables(const float* mean, const float* var, const float* prior, int states,
                     int dim, DiagStateTables* out) {
  if (states < 0) states = 0;
  if (dim < 0) dim = 0;
  const size_t d = static_cast<size_t>(dim);
  const size_t k_count = static_cast<size_t>(states);
  out->states = states;
  out->dim = dim;
  out->mean.assign(mean, mean + k_count * d);
  out->var.resize(k_count * d);
  out->prior.assign(prior, prior + k_count);
  out->norm.resize(k_count);
  out->skip.resize(k_count);
  const double n = std::pow(kBase, static_cast<double>(dim));
  for (size_t k = 0; k < k_count; k++) {
    double prod = 1.0;
    for (size_t i = 0; i < d; i++) {
      const double v = var[k * d + i];
      prod = prod * v;
      out->var[k * d + i] = v;
    }
    const double norm = std::sqrt(n * prod);
    out->norm[k] = norm;
    // Below log(1e-40 * norm) - 1 the exact density is under 1e-40 / e; the
    // margin covers the rounding of log, exp and the division many times
    // over. Only offered where exp's result there is a normal number and
    // e / norm cannot be infinity over infinity.
    double skip = -std::numeric_limits<double>::infinity();
    if (std::isfinite(norm) && norm > 1e-264) skip = std::log(kFloorThreshold * norm) - 1.0;
    out->skip[k] = skip;
  }
}

bool DiagKernelPathAvailable(DiagKernelPath path) {
  switch (path) {
    case DiagKernelPath::kAuto:
    case DiagKernelPath::kScalar:
      return true;
#ifdef DIAG_KERNEL_X86
    case DiagKernelPath::kSse2:
      return true;
    case DiagKernelPath::kAvx:
      return HaveAvx();
#else
    default:
      return false;
#endif
  }
  return false;
}

const char* DiagKernelAutoName() {
  switch (Resolve(DiagKernelPath::kAuto)) {
    case DiagKernelPath::kAvx:
      return "avx";
    case DiagKernelPath::kSse2:
      return "sse2";
    default:
      return "scalar";
  }
}

void DiagProbBatchPath(DiagKernelPath path, const DiagStateTables& t, const float* frames,
                       size_t rows, int dim, double* out) {
  if (rows == 0) return;
  if (dim != t.dim || t.states <= 0) {
    for (size_t r = 0; r < rows; r++) out[r] = 0.0;
    return;
  }
  path = Resolve(path);
#ifdef DIAG_KERNEL_X86
  if (path != DiagKernelPath::kScalar) {
    alignas(32) float stack[8 * kStackDim];
    std::vector<float> heap;
    float* xt = stack;
    if (dim > kStackDim) {
      heap.resize(static_cast<size_t>(dim) * 8);
      xt = heap.data();
    }
    if (path == DiagKernelPath::kAvx) {
      AvxRows(t, frames, rows, xt, out);
    } else {
      Sse2Rows(t, frames, rows, xt, out);
    }
    return;
  }
#endif
  ScalarRows(t, frames, rows, out);
}

void DiagProbBatch(const DiagStateTables& t, const float* frames, size_t rows, int dim,
                   double* out) {
  DiagProbBatchPath(DiagKernelPath::kAuto, t, frames, rows, dim, out);
}
