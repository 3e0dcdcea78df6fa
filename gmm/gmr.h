// Gaussian mixture models over single-precision vectors: the model record
// and its text files, state densities and mixture likelihood, two EM
// trainers, and Gaussian mixture regression.
//
// Where the work is done:
//   model_file.cpp   the record, model parameter files, data matrix files
//   density.cpp      state densities, MyGetProb, DiagScorer (diag_scorer.h)
//   diag_density.h   the one diagonal density every scorer and trainer uses
//   em_full.cpp      initEM_TimeSplit and doEM (full covariances)
//   em_diag.cpp      MyInitEM and MyDoEM (diagonal covariances)
//   regression.cpp   doRegression, HermitteSplineFit, saveRegressionResult
//   diag_kernel.*    the batch lane kernel of the diagonal scorer and MyDoEM
//                    (lane loops in diag_kernel_rows.inc over diag_kernel_lanes.h)
//   em_sums.*        the maximisation's sums of MyDoEM over the same lanes
//   llr_scorer.*     verification scores: log-likelihood ratios against a
//                    background model
//
// The trainers' iteration limit and per-iteration line are the model's `em`
// options, set by the program that makes the model. The Try... cores report
// a failure as a Status (gmm/model_failure.h); the designed operations beside them print its
// message on standard output and exit with 255.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gmm/diag_kernel.h"
#include "gmm/diag_scorer.h"
#include "gmm/em_options.h"
#include "gmm/model_failure.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

class GaussianMixture {
 public:
  int nbStates;              // K
  int dim;                   // D
  Matrix mu;                 // K x D, row k the mean of state k
  Matrix* sigma;             // owned array of K covariance matrices, D x D each
  float* priors;             // owned array of K mixing weights
  speakerkit::EmOptions em;  // settings of doEM and MyDoEM (default: limit 200, lines on)

  GaussianMixture();
  explicit GaussianMixture(const speakerkit::EmOptions& options);
  ~GaussianMixture();
  GaussianMixture(const GaussianMixture&) = delete;
  GaussianMixture& operator=(const GaussianMixture&) = delete;

  // Model parameter file. Returns 0 when the file cannot be opened (model
  // unchanged). A malformed file prints one line naming it, leaves the model
  // empty and returns 0; otherwise 1.
  int loadParams(const char* fileName);
  // loadParams without the console: the same result and model, and for a
  // malformed file the line loadParams prints in *notice (else empty). Safe
  // to run on several models in parallel.
  int TryLoadParams(const char* file_name, std::string* notice);
  // Writes the model parameter file (%g, 6 digits, "  " after every value).
  // TrySaveParams: false when the file could not be opened or not every byte
  // reached it (what was written stays; the caller removes it).
  void saveParams(const char* fileName);
  bool TrySaveParams(const char* file_name);
  void debug();

  // Data matrix text files: one row per line, "%g " per value. A file that
  // cannot be opened: TryLoadDataFile reports "\nError opening file NAME\n"
  // and leaves *data alone; loadDataFile prints it and exits with 255.
  Matrix loadDataFile(const char* fileName);
  static speakerkit::Status TryLoadDataFile(const char* file_name, Matrix* data);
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
  int doEM(Matrix data);  // iteration in which it stopped; uses em
  // Diagonal EM with the variance floor.
  int MyInitEM(int nbStates, Matrix data);
  int MyDoEM(Matrix data);  // uses em
  // Variance stored by MyDoEM for an estimate: 0.01001 below 0.01 (compared
  // in double), otherwise estimate + 1e-5 in single precision.
  static float FloorVariance(float estimate);

  // The trainers' cores (data is not changed). A failed check leaves the
  // model as it was; a zero state density mid-run ("0\nError: Null
  // probability. Abort.") leaves it part-way through the iteration. The
  // number of the stopping iteration goes to *iteration. TryMyDoEM refuses
  // a model whose arrays do not hold K states of dimension D.
  speakerkit::Status TryInitEM_TimeSplit(int num_states, Matrix& data);
  speakerkit::Status TryDoEM(Matrix& data, const speakerkit::EmOptions& options, int* iteration);
  speakerkit::Status TryMyInitEM(int num_states, Matrix& data);
  speakerkit::Status TryMyDoEM(Matrix& data, const speakerkit::EmOptions& options, int* iteration);

  // Regression.
  float pdfState(Vector v, Vector components, int state);
  Matrix doRegression(Matrix in, Matrix* SigmaOut, Vector inComponents, Vector outComponents);
  Matrix HermitteSplineFit(Matrix& inData, int nbSteps, Matrix& outData);
  int saveRegressionResult(const char* fileName1, const char* fileName2, Matrix inData, Matrix outData,
                           Matrix* out_sigma);

 private:
  // Replaces the state arrays with K fresh ones of D dimensions: zero means,
  // empty covariance matrices, unset priors.
  void AllocateStates(int K, unsigned int D);
};

namespace speakerkit {

// The data matrix of text, the whole of a data file, exactly as
// GaussianMixture::TryLoadDataFile reads that file: for a text just written,
// without reading it back.
void LoadDataText(const std::string& text, Matrix* data);

}  // namespace speakerkit
