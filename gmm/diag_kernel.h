// Batch scoring of frames against one diagonal-covariance mixture, over flat
// arrays. The result for every frame is bit for bit what
// GaussianMixture::MyGetProb returns: per state the variances are multiplied
// in double in order, sum += d * d / v in double in order with d = x - mu in
// single precision, e = exp(-0.5 * sum), r = e / sqrt(6.28318^D * prod),
// r < 1e-40 gives the float 1e-40, t = prior * p in single precision, and the
// t are added in double in state order. Every path (DiagKernelPath) gives
// these bits; why they do: gmm/diag_kernel.cpp.
#pragma once

#include <cstddef>
#include <vector>

namespace speakerkit {

// Per-state constants of one model, flat and contiguous.
struct DiagStateTables {
  int states = 0;
  int dim = 0;
  std::vector<float> mean;   // states x dim
  std::vector<double> var;   // states x dim, variances widened to double
  std::vector<float> prior;  // states
  std::vector<double> norm;  // states: sqrt(6.28318^dim * prod of variances)
  // states: an exponent -0.5 * sum below this value certainly gives a
  // density below 1e-40 (so exp need not be called); -infinity disables.
  std::vector<double> skip;
  // states: prior * (float 1e-40) in single precision, widened: the term a
  // floored density adds (a subnormal product, formed once here rather than
  // for every frame).
  std::vector<double> floor_term;
  // states x dim: RN(1 / v) in double, for states whose quotients may take
  // the reciprocal route (reciprocal_ok); 0 elsewhere.
  std::vector<double> recip;
  // states: 1 when every variance of the state is a positive normal float
  // and every mean lies within +-kQuotientInputBound.
  std::vector<unsigned char> reciprocal_ok;
};

// Frame values and means within +-kQuotientInputBound (and variances that are
// positive normal floats) keep every step of the reciprocal route exact; see
// QuotientByReciprocal.
constexpr float kQuotientInputBound = 0x1p100f;

// a / v for a = dd * dd (dd a float difference widened to double, so a is
// exact and 0 <= a <= 2^202) and v a positive normal float, given
// reciprocal = RN(1 / v):
//   q = RN(a * reciprocal); r = fma(-q, v, a); return fma(r, reciprocal, q).
// Equal bit for bit to a / v under those conditions (the proof is in
// diag_kernel.cpp; tests/gmm/diag_kernel_test.cpp checks every float
// significand of v).
double QuotientByReciprocal(double a, double v, double reciprocal);

// Builds the tables from flat arrays: mean (states x dim), the diagonal
// variances (states x dim, single precision) and the priors (states).
void BuildDiagTables(const float* mean, const float* var, const float* prior, int states, int dim,
                     DiagStateTables* out);

// Likelihoods of rows frames (row-major, frames[r * dim + i]) into
// out[0..rows). A dim that differs from the tables' gives 0.0 for every
// frame, as does a model without states. Allocates only work arrays of a
// few doubles per state (and the transposed block for dim > 64).
void DiagProbBatch(const DiagStateTables& tables, const float* frames, size_t rows, int dim, double* out);

// Per-state densities of rows frames: out[r * states + k] is bit for bit
// GaussianMixture::MyPdfState of frame r and state k. A dim that differs from
// the tables' gives 0.0f everywhere; a model without states writes nothing.
void DiagStateDensities(const DiagStateTables& tables, const float* frames, size_t rows, int dim, float* out);

// The code paths of the kernel and the EM sums (gmm/em_sums.h). kAuto picks
// the widest path the processor supports (checked at run time): AVX-512
// (F, DQ, BW, VL; 16 frames per block) or AVX2 + FMA (8 frames), both with
// the reciprocal route; AVX (8 frames) and SSE2 (4 frames) dividing. Every
// path gives the scalar reference's bits.
enum class DiagKernelPath { kAuto, kScalar, kSse2, kAvx, kAvxFma, kAvx512 };
bool DiagKernelPathAvailable(DiagKernelPath path);
// The path a request runs: kAuto's choice, the path itself when available,
// otherwise kScalar.
DiagKernelPath ResolveDiagKernelPath(DiagKernelPath path);
// Name of the path a request runs ("avx512", "avx2+fma", "avx", "sse2",
// "scalar").
const char* DiagKernelPathName(DiagKernelPath path);
// Runs one given path (an unavailable one falls back to kScalar).
void DiagProbBatchPath(DiagKernelPath path, const DiagStateTables& tables, const float* frames, size_t rows, int dim,
                       double* out);
void DiagStateDensitiesPath(DiagKernelPath path, const DiagStateTables& tables, const float* frames, size_t rows,
                            int dim, float* out);
// The frames of a path's blocks, transposed once for a caller that scores
// the same frames many times (the EM trainer's iterations): the rows in
// blocks of DiagBlockRows(path) frames (the float lanes of the path's
// vectors: 16, 8, 8, 4 or 1 on kAvx512, kAvxFma, kAvx, kSse2 and scalar),
// value i of frame b * lanes + lane at out[b * lanes * dim + i * lanes +
// lane]. The rows past the last whole block are left out; out holds
// rows * dim floats.
size_t DiagBlockRows(DiagKernelPath path);
void DiagTransposeBlocks(DiagKernelPath path, const float* frames, size_t rows, int dim, float* out);
// DiagStateDensitiesPath, and each frame's likelihood in single precision as
// the EM trainer sums it: likelihood[r] = prior[k] * p + likelihood[r] over
// the states k in order, from 0. Returns false when some density came out as
// zero (+0 or -0; a dim that differs from the tables' gives zero densities
// and likelihoods); a model without states gives likelihoods of 0. blocks,
// when not null, holds the frames as DiagTransposeBlocks of the same path
// lays them out (the blocks read from there, the rows past the last whole
// block from frames).
bool DiagDensitiesAndLikelihoodsPath(DiagKernelPath path, const DiagStateTables& tables, const float* frames,
                                     const float* blocks, size_t rows, int dim, float* out, float* likelihood);
// The exponents -0.5 * sum of every frame and state, out[r * states + k], as
// the given path computes them before the exponential (for tests).
void DiagExponentsPath(DiagKernelPath path, const DiagStateTables& tables, const float* frames, size_t rows, int dim,
                       double* out);
// Name of the path kAuto selects on this machine.
const char* DiagKernelAutoName();

}  // namespace speakerkit
