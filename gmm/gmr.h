// Gaussian mixture models over single-precision vectors: the model record
// and its text files, state densities and mixture likelihood, two EM
// trainers, and Gaussian mixture regression.
//
// Build settings (compile definitions, one library per setting):
//   GMR_MAX_ITERATIONS   iteration limit of doEM / MyDoEM (200 or 300)
//   GMR_ITERATION_LINES  1: MyDoEM prints "MyDoEm, Iteration: N" each round
// Fatal paths print their message on standard output and exit with 255.
#pragma once

#include <cstddef>
#include <vector>

#include "gmm/diag_kernel.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

class GaussianMixture {
 public:
  int nbStates;   // K
  int dim;        // D
  Matrix mu;      // K x D, row k the mean of state k
  Matrix* sigma;  // owned array of K covariance matrices, D x D each
  float* priors;  // owned array of K mixing weights

  GaussianMixture();
  ~GaussianMixture();
  GaussianMixture(const GaussianMixture&) = delete;
  GaussianMixture& operator=(const GaussianMixture&) = delete;

  // Model parameter file. Returns 0 when the file cannot be opened (model
  // unchanged). A malformed file prints one line naming it, leaves the model
  // empty and returns 0; otherwise 1.
  int loadParams(const char* fileName);
  // Writes the model parameter file (%g, 6 digits, "  " after every value).
  void saveParams(const char* fileName);
  void debug();

  // Data matrix text files: one row per line, "%g " per value.
  Matrix loadDataFile(const char* fileName);
  int saveDataFile(const char* fileName, Matrix data);

  // Densities. pdfState: full covariance (via Inverse); MyPdfState: the
  // diagonal only. Both floor results below 1e-40 to the float 1e-40.
  float pdfState(Vector v, int state);
  float MyPdfState(Vector v, int state);
  // Prior-weighted sum of the diagonal state densities, in double. A vector
  // whose length is not dim scores 0.0.
  double MyGetProb(Vector v);

  // Full-covariance EM; column 0 of data is a time index.
  void initEM_TimeSplit(int nbStates, Matrix data);
  int doEM(Matrix data);  // iteration in which it stopped
  // Diagonal EM with the variance floor.
  int MyInitEM(int nbStates, Matrix data);
  int MyDoEM(Matrix data);
  // Variance stored by MyDoEM for an estimate: 0.01001 below 0.01 (compared
  // in double), otherwise estimate + 1e-5 in single precision.
  static float FloorVariance(float estimate);

  // Regression.
  float pdfState(Vector v, Vector components, int state);
  Matrix doRegression(Matrix in, Matrix* SigmaOut, Vector inComponents, Vector outComponents);
  Matrix HermitteSplineFit(Matrix& inData, int nbSteps, Matrix& outData);
  int saveRegressionResult(const char* fileName1, const char* fileName2, Matrix inData,
                           Matrix outData, Matrix* outSigma);

 private:
  // Replaces the state arrays with K fresh ones of D dimensions: zero means,
  // empty covariance matrices, unset priors.
  void AllocateStates(int K, unsigned int D);
};

// Allocation-free diagonal scoring of frames against one model, built once
// after loading. Prob() returns exactly what GaussianMixture::MyGetProb
// returns for the same vector (bit for bit); the model is copied into flat
// arrays, so later changes to the model are not seen.
class DiagScorer {
 public:
  DiagScorer() = default;
  explicit DiagScorer(const GaussianMixture& model);

  int Dim() const { return dim_; }
  int States() const { return states_; }

  // Likelihood of one frame of len floats; 0.0 when len != Dim().
  double Prob(const float* x, int len) const;
  // Likelihoods of rows consecutive frames of len floats each (row-major,
  // frames[r * len + i]) into out[0..rows).
  void ProbBatch(const float* frames, size_t rows, int len, double* out) const;

 private:
  int dim_ = 0;
  int states_ = 0;
  // Implementation-defined flat per-state tables (means, variances, priors,
  // normalisers); see gmr.cpp.
  std::vector<float> mean_;
  std::vector<double> var_;
  std::vector<float> prior_;
  std::vector<double> norm_;
  DiagStateTables tables_;  // the same model for the batch kernel (ProbBatch)
};
