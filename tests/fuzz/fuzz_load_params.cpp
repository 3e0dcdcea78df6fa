// loadParams on an arbitrary model parameter file, then the scorers on the
// loaded model: no crash, no unbounded allocation, and a loaded model keeps
// its invariants (K x D means, K covariance matrices of D x D).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gmm/gmr.h"
#include "tests/fuzz/fuzz_util.h"

using namespace speakerkit;

// Equal bit for bit, or both not a number.
static bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz::WriteScratch(data, size);
  GaussianMixture model;
  if (model.loadParams(path) != 1) {
    if (model.nbStates != 0 || model.dim != 0) std::abort();
    return 0;
  }
  const int K = model.nbStates, D = model.dim;
  if (K <= 0 || D <= 0) std::abort();
  if (model.mu.RowSize() != static_cast<unsigned>(K) || model.mu.ColumnSize() != static_cast<unsigned>(D)) std::abort();
  for (int k = 0; k < K; ++k) {
    if (model.sigma[k].RowSize() != static_cast<unsigned>(D) || model.sigma[k].ColumnSize() != static_cast<unsigned>(D))
      std::abort();
  }
  // Score two frames (zeros and the first mean) both ways; the batch scorer
  // must agree with MyGetProb bit for bit, NaN included.
  std::vector<float> frames(2 * static_cast<size_t>(D), 0.0f);
  for (int i = 0; i < D; ++i) frames[static_cast<size_t>(D + i)] = model.mu(0, static_cast<unsigned>(i));
  const DiagScorer scorer(model);
  double batch[2];
  scorer.ProbBatch(frames.data(), 2, D, batch);
  for (int r = 0; r < 2; ++r) {
    Vector v(static_cast<unsigned>(D));
    for (int i = 0; i < D; ++i) v(static_cast<unsigned>(i)) = frames[static_cast<size_t>(r * D + i)];
    const double p = model.MyGetProb(v);
    const double q = scorer.Prob(frames.data() + r * D, D);
    if (!Same(p, q) || !Same(p, batch[r])) std::abort();
  }
  return 0;
}
