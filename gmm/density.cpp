// State densities and the mixture likelihood: the full-covariance pdfState,
// the diagonal MyPdfState and MyGetProb, and the allocation-free DiagScorer.
// The diagonal ones all evaluate gmm/diag_density.h.
#include <cmath>
#include <cstdio>
#include <vector>

#include "gmm/diag_density.h"
#include "gmm/gmr.h"

float GaussianMixture::pdfState(Vector v, int state) {
  if (state < 0 || state >= nbStates) return 0.0f;
  Matrix inverse;
  float det = 0.0f;
  sigma[state].Inverse(inverse, &det);
  if (!Matrix::IsInverseOk()) {
    std::printf("fail invert sigma matrix%d\n", state);
    std::fflush(stdout);
    return 0.0f;
  }
  Vector mean;
  mu.GetRow(static_cast<unsigned int>(state), mean);
  Vector diff;
  v.Sub(mean, diff);
  Vector product;
  inverse.Mult(diff, product);
  const float q = diff.Dot(product);
  const double e = std::exp(speakerkit::diag_density::kExponentFactor * static_cast<double>(q));
  const double n = speakerkit::diag_density::BasePower(dim);
  const double s = std::sqrt(static_cast<double>(std::fabs(det)) * n);
  const double r = e / s;
  if (r < speakerkit::diag_density::kFloorThreshold) return speakerkit::diag_density::kFloorValue;
  return static_cast<float>(r);
}

// The frame, the state's mean and its variances read through the element
// access of Vector and Matrix (a short vector or a small matrix reads their
// spare cell), in the one diagonal density.
float GaussianMixture::MyPdfState(Vector v, int state) {
  if (state < 0 || state >= nbStates) return 0.0f;
  Matrix& s = sigma[state];
  const unsigned int k = static_cast<unsigned int>(state);
  const auto x = [&](int i) -> float { return v(static_cast<unsigned int>(i)); };
  const auto mean = [&](int i) -> float { return mu(k, static_cast<unsigned int>(i)); };
  const auto var = [&](int i) -> double {
    const unsigned int u = static_cast<unsigned int>(i);
    return s(u, u);
  };
  return speakerkit::diag_density::DensityOf(dim, x, mean, var);
}

double GaussianMixture::MyGetProb(Vector v) {
  if (static_cast<long long>(v.Size()) != static_cast<long long>(dim)) return 0.0;
  double acc = 0.0;
  for (int k = 0; k < nbStates; k++) {
    const float p = MyPdfState(v, k);
    const float t = priors[k] * p;
    acc = acc + static_cast<double>(t);
  }
  return acc;
}

namespace speakerkit {

// ---------------------------------------------------------------------------
// Allocation-free diagonal scoring

DiagScorer::DiagScorer(const GaussianMixture& model) {
  if (model.nbStates <= 0 || model.dim < 0 || model.sigma == NULL || model.priors == NULL) {
    tables_.dim = model.dim > 0 ? model.dim : 0;
    return;
  }
  const int states = model.nbStates, dim = model.dim;
  const size_t d = static_cast<size_t>(dim);
  std::vector<float> mean(static_cast<size_t>(states) * d), var(static_cast<size_t>(states) * d);
  const float* m = model.mu.Array();
  for (int k = 0; k < states; k++) {
    for (size_t i = 0; i < d; i++) {
      const unsigned int ui = static_cast<unsigned int>(i);
      var[k * d + i] = model.sigma[k](ui, ui);
      // Out-of-range means read the shared spare cell, as Matrix access does.
      mean[k * d + i] = (static_cast<unsigned int>(k) < model.mu.RowSize() && i < model.mu.ColumnSize())
                            ? m[k * model.mu.ColumnSize() + i]
                            : Vector::undef;
    }
  }
  BuildDiagTables(mean.data(), var.data(), model.priors, states, dim, &tables_);
}

double DiagScorer::Prob(const float* x, int len) const {
  if (len != tables_.dim) return 0.0;
  const size_t d = static_cast<size_t>(tables_.dim);
  double acc = 0.0;
  for (int k = 0; k < tables_.states; k++) {
    const size_t base = static_cast<size_t>(k) * d;
    const float p = speakerkit::diag_density::Density(x, tables_.mean.data() + base, tables_.var.data() + base,
                                                      tables_.norm[k], tables_.dim);
    const float t = tables_.prior[k] * p;
    acc = acc + static_cast<double>(t);
  }
  return acc;
}

// Several frames side by side in vector lanes (gmm/diag_kernel.h), each with
// exactly the arithmetic of Prob.
void DiagScorer::ProbBatch(const float* frames, size_t rows, int len, double* out) const {
  if (len != tables_.dim || tables_.states <= 0) {
    for (size_t r = 0; r < rows; r++) out[r] = 0.0;
    return;
  }
  DiagProbBatch(tables_, frames, rows, len, out);
}

}  // namespace speakerkit
