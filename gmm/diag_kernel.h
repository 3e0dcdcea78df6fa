// Batch scoring of frames against one diagonal-covariance mixture, over flat
// arrays. The result for every frame is bit for bit what
// GaussianMixture::MyGetProb returns: per state the variances are multiplied
// in double in order, sum += d * d / v in double in order with d = x - mu in
// single precision, e = exp(-0.5 * sum), r = e / sqrt(6.28318^D * prod),
// r < 1e-40 gives the float 1e-40, t = prior * p in single precision, and the
// t are added in double in state order.
//
// Speed comes from running several frames side by side (one vector lane per
// frame, each lane keeping the order above), never from reordering. exp is
// the C library's, called once per lane; it is skipped only where the density
// is certain to be floored anyway.
#pragma once

#include <cstddef>
#include <vector>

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
};

// Builds the tables from flat arrays: mean (states x dim), the diagonal
// variances (states x dim, single precision) and the priors (states).
void BuildDiagTables(const float* mean, const float* var, const float* prior, int states,
                     int dim, DiagStateTables* out);

// Likelihoods of rows frames (row-major, frames[r * dim + i]) into
// out[0..rows). A dim that differs from the tables' gives 0.0 for every
// frame, as does a model without states. Allocates nothing for dim <= 64.
void DiagProbBatch(const DiagStateTables& tables, const float* frames, size_t rows, int dim,
                   double* out);

// Per-state densities of rows frames: out[r * states + k] is bit for bit
// GaussianMixture::MyPdfState of frame r and state k. A dim that differs from
// the tables' gives 0.0f everywhere; a model without states writes nothing.
void DiagStateDensities(const DiagStateTables& tables, const float* frames, size_t rows, int dim,
                        float* out);

// Weighted sums of the diagonal EM maximisation over rows of stride floats
// (x[j * stride + k]) with weights w[j * states + i], added in row order in
// single precision into acc[i * stride + k] (acc is not cleared first):
//   WeightedRowSums:    acc = acc + x * w
//   WeightedSquareSums: acc = w * ((x - mean) * (x - mean)) + acc, with
//                       mean[i * stride + k]
// Every column of the stride is processed. The vector path needs stride a
// multiple of 8 and acc 32-byte aligned; otherwise the plain loop runs.
void WeightedRowSums(const float* x, size_t rows, int stride, const float* w, int states,
                     float* acc);
void WeightedSquareSums(const float* x, size_t rows, int stride, const float* w, int states,
                        const float* mean, float* acc);

// The code paths of DiagProbBatch, for tests and benchmarks. kAuto picks the
// widest path the processor supports.
enum class DiagKernelPath { kAuto, kScalar, kSse2, kAvx };
bool DiagKernelPathAvailable(DiagKernelPath path);
// Runs one given path (an unavailable one falls back to kScalar).
void DiagProbBatchPath(DiagKernelPath path, const DiagStateTables& tables, const float* frames,
                       size_t rows, int dim, double* out);
void DiagStateDensitiesPath(DiagKernelPath path, const DiagStateTables& tables,
                            const float* frames, size_t rows, int dim, float* out);
// For the weighted sums kSse2 runs the plain loop.
void WeightedRowSumsPath(DiagKernelPath path, const float* x, size_t rows, int stride,
                         const float* w, int states, float* acc);
void WeightedSquareSumsPath(DiagKernelPath path, const float* x, size_t rows, int stride,
                            const float* w, int states, const float* mean, float* acc);
// Name of the path kAuto selects on this machine ("avx", "sse2", "scalar").
const char* DiagKernelAutoName();
