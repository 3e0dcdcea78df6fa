// Builders shared by the mixture-model tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "gmm/gmr.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tests/common/bits.h"
#include "tests/common/matrix_builders.h"

// The kernel paths this machine runs (kAuto and kScalar everywhere).
inline std::vector<speakerkit::DiagKernelPath> KernelPaths() {
  std::vector<speakerkit::DiagKernelPath> paths;
  for (speakerkit::DiagKernelPath p :
       {speakerkit::DiagKernelPath::kAuto, speakerkit::DiagKernelPath::kScalar, speakerkit::DiagKernelPath::kSse2,
        speakerkit::DiagKernelPath::kAvx, speakerkit::DiagKernelPath::kAvxFma, speakerkit::DiagKernelPath::kAvx512}) {
    if (speakerkit::DiagKernelPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

inline Vector Vec(const std::vector<float>& values) {
  Vector v(static_cast<unsigned int>(values.size()), false);
  for (unsigned int i = 0; i < values.size(); i++) v(i) = values[i];
  return v;
}

// Replaces the model's contents: priors[K], means K*D row-major, covs K*D*D
// (each state's matrix row-major).
inline void SetModel(GaussianMixture& g, int K, int D, const std::vector<float>& priors,
                     const std::vector<float>& means, const std::vector<float>& covs) {
  delete[] g.sigma;
  delete[] g.priors;
  g.nbStates = K;
  g.dim = D;
  g.priors = new float[K];
  g.sigma = new Matrix[K];
  g.mu = Matrix(K, D, true);
  for (int k = 0; k < K; k++) {
    g.priors[k] = priors[k];
    g.sigma[k] = Matrix(D, D, true);
    for (int i = 0; i < D; i++) {
      g.mu(k, i) = means[k * D + i];
      for (int j = 0; j < D; j++) g.sigma[k](i, j) = covs[(k * D + i) * D + j];
    }
  }
}

// A random diagonal model: priors summing to about 1, means in [-3, 3],
// variances in [0.05, 4]; off-diagonal entries 0.
inline void RandomDiagModel(GaussianMixture& g, int K, int D, std::mt19937& rng) {
  std::uniform_real_distribution<float> mean(-3.0f, 3.0f), var(0.05f, 4.0f), w(0.1f, 1.0f);
  std::vector<float> priors(K), means(K * D), covs(K * D * D, 0.0f);
  float total = 0.0f;
  for (int k = 0; k < K; k++) total += (priors[k] = w(rng));
  for (int k = 0; k < K; k++) priors[k] /= total;
  for (auto& m : means) m = mean(rng);
  for (int k = 0; k < K; k++)
    for (int i = 0; i < D; i++) covs[(k * D + i) * D + i] = var(rng);
  SetModel(g, K, D, priors, means, covs);
}

inline bool ModelIsEmpty(const GaussianMixture& g) {
  return g.nbStates == 0 && g.dim == 0 && g.priors == nullptr && g.sigma == nullptr && g.mu.RowSize() == 0 &&
         g.mu.ColumnSize() == 0;
}

// Full-covariance Gaussian density in double precision (Cholesky), with the
// base 6.28318 of the model densities. S is n x n row-major.
inline double DoubleGaussian(const std::vector<double>& S, const std::vector<double>& mean,
                             const std::vector<double>& x) {
  const size_t n = mean.size();
  std::vector<double> L(n * n, 0.0);
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j <= i; j++) {
      double s = S[i * n + j];
      for (size_t k = 0; k < j; k++) s -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = (i == j) ? std::sqrt(s) : s / L[j * n + j];
    }
  std::vector<double> z(n);
  double logdet = 0.0, q = 0.0;
  for (size_t i = 0; i < n; i++) {
    double s = x[i] - mean[i];
    for (size_t k = 0; k < i; k++) s -= L[i * n + k] * z[k];
    z[i] = s / L[i * n + i];
    q += z[i] * z[i];
    logdet += 2.0 * std::log(L[i * n + i]);
  }
  return std::exp(-0.5 * q - 0.5 * logdet - 0.5 * n * std::log(6.28318));
}

// Two clusters of n rows each in D dimensions (cluster 1 shifted by 6 in
// every dimension), cluster 0 first; column scales differ per dimension.
inline Matrix TwoClusters(unsigned int n, unsigned int D, std::mt19937& rng) {
  std::normal_distribution<float> z(0.0f, 1.0f);
  Matrix data(2 * n, D, false);
  for (unsigned int r = 0; r < 2 * n; r++)
    for (unsigned int c = 0; c < D; c++)
      data(r, c) = (r < n ? 0.0f : 6.0f) + (0.5f + 0.5f * static_cast<float>(c)) * z(rng);
  return data;
}
