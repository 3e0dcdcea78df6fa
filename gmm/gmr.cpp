// Gaussian mixture models: model files, densities, EM trainers, regression.
//
// The densities fix their mixed single/double precision step by step; the
// identification scores depend on every rounding, so the order of the
// operations below is part of the behaviour.
#include "gmm/gmr.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#ifndef GMR_MAX_ITERATIONS
#define GMR_MAX_ITERATIONS 200
#endif
#ifndef GMR_ITERATION_LINES
#define GMR_ITERATION_LINES 1
#endif

namespace {

// Normalising base of the densities over all dimensions (not 2 pi).
const double kBase = 6.28318;
// The regression density uses the same constant rounded to single precision.
const float kRegressionBase = 6.28318f;
const double kExponentFactor = -0.5;
// Compared with the density while it is still double. Anything smaller is replaced by kFloorValue,
// which is positive, so a far outlier neither trips the zero test of the trainers nor sends log to
// minus infinity.
const double kFloorThreshold = 1e-40;
// 1e-40 rounded to single precision: the subnormal 71362 * 2^-149.
const float kFloorValue = 1e-40f;

// Keeps a covariance estimate away from singular: a state whose rows all coincide has the estimate
// 0 and ends up with 1e-5 on the diagonal.
const float kRegulariser = 1e-5f;
// Single-precision numbers next to 1 are about 6e-8 or more away from it, so |ratio - 1| is below
// this limit just when the ratio of the two averages rounds to exactly 1.
const float kConvergence = 1e-8f;
// Makes the first comparison fail for ordinary data: an average of -50 gives the ratio 5e-9, which
// lies about 1 away from 1, far above kConvergence.
const float kInitialPrevious = -1e10f;
const double kVarianceFloor = 0.01;
// The floor 0.01 plus kRegulariser, so a floored variance equals what an estimate sitting right at
// the floor would get from FloorVariance.
const float kFlooredVariance = 0.01001f;

const int kMaxIterations = GMR_MAX_ITERATIONS;
const bool kIterationLines = GMR_ITERATION_LINES != 0;

// Prints one line and ends the process with status 255.
[[noreturn]] void Fatal(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  std::exit(255);
}

// A state density that came out as zero ends training.
[[noreturn]] void NullProbability(float value) {
  std::printf("%g\n", static_cast<double>(value));
  std::printf("Error: Null probability. Abort.");
  std::fflush(stdout);
  std::exit(255);
}

// Writes the line and returns; ending the loop and handing back the iteration number is left to
// the trainer.
void LimitReached() {
  std::printf("EM stops here. Max number of iterations has been reached.\n");
  std::fflush(stdout);
}

// Output stream in the classic "C" locale with the default float format
// (%g, six significant digits).
void PrepareStream(std::ios& stream) { stream.imbue(std::locale::classic()); }

// Opening a directory as an input stream can succeed on Linux and fail later at the first read, so
// the loaders ask here first. A missing file gives false and is then caught by the open. The
// callers rule out a null name beforehand.
bool IsDirectory(const char* fileName) {
  struct stat info;
  return stat(fileName, &info) == 0 && S_ISDIR(info.st_mode);
}

// 6.28318^D in double.
double BasePower(int dimension) { return std::pow(kBase, static_cast<double>(dimension)); }

// Diagonal density of frame x (D floats) for one state given its mean, its
// variances (widened to double) and norm = sqrt(6.28318^D * prod(var)).
// This is the arithmetic of MyPdfState with the per-state part hoisted.
inline float DiagDensity(const float* x, const float* mean, const double* var, double norm,
                         int dimension) {
  double sum = 0.0;
  for (int i = 0; i < dimension; i++) {
    // The difference is rounded to single precision before it is widened; square, division and sum
    // then run in double. Subtracting in double would change the scores.
    const float d = x[i] - mean[i];
    const double dd = d;
    sum = sum + dd * dd / var[i];
  }
  const double e = std::exp(kExponentFactor * sum);
  const double r = e / norm;
  // With one dimension, variance 1 and a distance of 20, sum is 400 and e is exp(-200), about
  // 1e-87, so the floor value is returned. A NaN fails this comparison and is passed on.
  if (r < kFloorThreshold) return kFloorValue;
  return static_cast<float>(r);
}

// Per-state diagonal tables of a model (means, widened variances, norms).
struct DiagTables {
  // Means and variances lie state after state, element i of state k at k * D + i, with one norm
  // per state.
  std::vector<float> mean;
  std::vector<double> var;
  std::vector<double> norm;

  // Reads the diagonals of sigma and ignores the other entries. sigma must point to at least
  // states matrices.
  void Build(const Matrix& mu, Matrix* sigma, int states, int dimension) {
    const size_t d = static_cast<size_t>(dimension);
    mean.assign(static_cast<size_t>(states) * d, 0.0f);
    var.assign(static_cast<size_t>(states) * d, 0.0);
    norm.assign(static_cast<size_t>(states), 0.0);
    const double n = BasePower(dimension);
    const float* m = mu.Array();
    for (int k = 0; k < states; k++) {
      // Multiplied in double from the first dimension to the last, like the product in MyPdfState,
      // so both reach the same norm. Two dimensions with variances 4 and 1 give sqrt(6.28318^2 *
      // 4) = 12.56636.
      double prod = 1.0;
      for (size_t i = 0; i < d; i++) {
        const double v = sigma[k](static_cast<unsigned int>(i), static_cast<unsigned int>(i));
        prod = prod * v;
        var[k * d + i] = v;
        // Out-of-range means read the shared spare cell, as Matrix access does.
        mean[k * d + i] = (static_cast<unsigned int>(k) < mu.RowSize() && i < mu.ColumnSize())
                              ? m[k * mu.ColumnSize() + i]
                              : Vector::undef;
      }
      norm[k] = std::sqrt(n * prod);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Model record and files

GaussianMixture::GaussianMixture() : nbStates(0), dim(0), sigma(NULL), priors(NULL) {}

// The model owns both arrays. An empty model holds null pointers, for which delete[] does nothing.
GaussianMixture::~GaussianMixture() {
  delete[] sigma;
  delete[] priors;
}

// Drops the previous model. The new priors hold no defined value yet and the covariances have not
// been sized, so the caller must fill both for each state before the model is used. K must be
// positive, which both callers check beforehand.
void GaussianMixture::AllocateStates(int K, unsigned int D) {
  delete[] sigma;
  delete[] priors;
  nbStates = K;
  dim = static_cast<int>(D);
  priors = new float[static_cast<size_t>(K)];
  sigma = new Matrix[static_cast<size_t>(K)];
  mu.Resize(static_cast<unsigned int>(K), D, false);
  mu.Zero();
}

// Returns 1 on success and 0 otherwise. A file that cannot be opened leaves the current model
// untouched, whereas a malformed one empties it. The expected order is D, K, then K priors, K rows
// of D means and K matrices of D by D values.
int GaussianMixture::loadParams(const char* fileName) {
  if (fileName == NULL || IsDirectory(fileName)) return 0;
  std::ifstream file(fileName);
  if (!file.is_open()) return 0;
  // The whole text is taken into memory so that the counts in its header can be held against the
  // bytes that follow them.
  std::ostringstream whole;
  whole << file.rdbuf();
  const std::string content = whole.str();
  file.close();

  std::istringstream in(content);
  PrepareStream(in);

  bool ok = true;
  int d = 0, k = 0;
  std::vector<float> newPriors;
  Matrix newMu;
  Matrix* newSigma = NULL;

  if (!(in >> d >> k) || d <= 0 || k <= 0) {
    ok = false;
  } else {
    // Every number takes at least one character and one separator before
    // it, so the counts cannot promise more than half the remaining bytes.
    const std::streamoff pos = in.tellg();
    // tellg gives -1 when reading k ran into the end of the text. Zero remaining bytes then reject
    // the file, since at least three numbers are needed.
    const double remaining =
        pos < 0 ? 0.0 : static_cast<double>(content.size()) - static_cast<double>(pos);
    const double dd = static_cast<double>(d);
    // One prior, D means and D * D covariance values per state: D = 2 and K = 3 need 3 * (1 + 2 +
    // 4) = 21 numbers, so at least 42 bytes. Computing in double avoids integer overflow, and
    // testing before the allocations stops a bogus header from requesting huge arrays. The other
    // two limits keep element counts within 32 bits.
    const double needed = static_cast<double>(k) * (1.0 + dd + dd * dd);
    if (2.0 * needed > remaining || static_cast<double>(k) * dd > 4294967295.0 ||
        dd * dd > 4294967295.0) {
      ok = false;
    }
  }
  if (ok) {
    const unsigned int K = static_cast<unsigned int>(k), D = static_cast<unsigned int>(d);
    newPriors.assign(K, 0.0f);
    // ok is part of the loop conditions, so reading stops at the first value that does not parse
    // and the later sections are skipped.
    for (unsigned int i = 0; ok && i < K; i++) ok = static_cast<bool>(in >> newPriors[i]);
    newMu.Resize(K, D, false);
    newMu.Zero();
    for (unsigned int r = 0; ok && r < K; r++)
      for (unsigned int c = 0; ok && c < D; c++) ok = static_cast<bool>(in >> newMu(r, c));
    if (ok) {
      // Allocated after priors and means were read; on an earlier failure the pointer is still
      // null and the delete[] below has no effect.
      newSigma = new Matrix[K];
      for (unsigned int s = 0; ok && s < K; s++) {
        newSigma[s].Resize(D, D, false);
        newSigma[s].Zero();
        for (unsigned int r = 0; ok && r < D; r++)
          for (unsigned int c = 0; ok && c < D; c++) ok = static_cast<bool>(in >> newSigma[s](r, c));
      }
    }
  }

  // The old model is given up here, after the parse has ended, in the good case as well as in the
  // malformed one.
  delete[] sigma;
  delete[] priors;
  sigma = NULL;
  priors = NULL;
  if (!ok) {
    delete[] newSigma;
    // Zero states make the model inert: the densities return 0 and the trainers refuse to start.
    nbStates = 0;
    dim = 0;
    mu.Release();
    std::printf("Model file %s is malformed\n", fileName);
    std::fflush(stdout);
    return 0;
  }
  nbStates = k;
  dim = d;
  mu = newMu;
  sigma = newSigma;
  priors = new float[static_cast<size_t>(k)];
  for (int i = 0; i < k; i++) priors[i] = newPriors[static_cast<size_t>(i)];
  return 1;
}

// Numbers go out with six significant digits, so a model read back is slightly rounded:
// 0.123456789 returns as 0.123457. A file that cannot be opened is passed over without a message.
void GaussianMixture::saveParams(const char* fileName) {
  std::ofstream out(fileName);
  if (!out.is_open()) return;
  PrepareStream(out);
  out << dim << "  " << nbStates << "\n";
  for (int k = 0; k < nbStates; k++) out << priors[k] << "  ";
  out << "\n";
  for (int k = 0; k < nbStates; k++) {
    for (int i = 0; i < dim; i++) out << mu(k, i) << "  ";
    out << "\n";
  }
  for (int k = 0; k < nbStates; k++) {
    for (int l = 0; l < dim; l++) {
      // The row index runs fastest, so a matrix is written column by column, while loadParams
      // fills it row by row. For a symmetric covariance the two orders agree.
      for (int r = 0; r < dim; r++) out << sigma[k](r, l) << "  ";
      out << "\n";
    }
  }
}

void GaussianMixture::debug() {
  std::cout << "Nb state : " << nbStates << std::endl;
  std::cout << "Dimensions : " << dim << std::endl;
  std::cout << "Priors : ";
  for (int k = 0; k < nbStates; k++) std::cout << priors[k] << " ";
  std::cout << std::endl;
  std::cout << "Means :";
  mu.Print();
  std::cout << "Covariance Matrices :";
  for (int k = 0; k < nbStates; k++) sigma[k].Print();
}

// Reads the file twice, first for the shape and then for the values. The first line fixes the
// column count: after "0 1 2", a line "5 6" fills two of three cells and "7 8 9 10" loses its last
// number. A file that cannot be opened ends the process.
Matrix GaussianMixture::loadDataFile(const char* fileName) {
  std::ifstream file;
  if (fileName != NULL && !IsDirectory(fileName)) file.open(fileName);
  if (!file.is_open()) {
    std::printf("\nError opening file %s\n", fileName == NULL ? "" : fileName);
    std::fflush(stdout);
    std::exit(255);
  }
  // Counting pass: every line, including a last one without a line feed.
  std::string line;
  unsigned int rows = 0, columns = 0;
  while (std::getline(file, line)) {
    if (rows == 0) {
      std::istringstream first(line);
      PrepareStream(first);
      float value;
      while (first >> value) columns++;
    }
    // Blank lines count as rows too, because the second pass walks the lines by the same index.
    rows++;
  }
  Matrix result(rows, columns, true);
  if (result.RowSize() == 0) return result;

  // The counting loop ended on a failed getline; without clearing that state the seek would fail
  // and no value would be read.
  file.clear();
  file.seekg(0);
  for (unsigned int r = 0; r < rows && std::getline(file, line); r++) {
    std::istringstream in(line);
    PrepareStream(in);
    for (unsigned int c = 0; c < columns; c++) {
      float value;
      // Text that is not a number ends the row, and its remaining cells stay as they were
      // constructed.
      if (!(in >> value)) break;
      result(r, c) = value;
    }
  }
  return result;
}

int GaussianMixture::saveDataFile(const char* fileName, Matrix data) {
  std::ofstream out(fileName);
  if (!out.is_open()) return 1;
  PrepareStream(out);
  // Each value is followed by a blank, also the last one of a row; loadDataFile skips it when it
  // parses the line.
  for (unsigned int r = 0; r < data.RowSize(); r++) {
    for (unsigned int c = 0; c < data.ColumnSize(); c++) out << data(r, c) << " ";
    out << "\n";
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Densities and likelihood

float GaussianMixture::pdfState(Vector v, int state) {
  if (state < 0 || state >= nbStates) return 0.0f;
  Matrix inverse;
  float det = 0.0f;
  sigma[state].Inverse(inverse, &det);
  // The outcome of the inversion is kept by the Matrix class and not by the object, so it has to
  // be asked for before anything else is inverted.
  if (!Matrix::IsInverseOk()) {
    std::printf("fail invert sigma matrix%d\n", state);
    std::fflush(stdout);
    // This zero is not replaced by the floor value. doEM takes it as a null probability and ends
    // the process.
    return 0.0f;
  }
  Vector mean;
  mu.GetRow(static_cast<unsigned int>(state), mean);
  Vector diff;
  v.Sub(mean, diff);
  Vector product;
  inverse.Mult(diff, product);
  // The squared distance, diff times inverse times diff, is formed in single precision and widened
  // just for the exponential.
  const float q = diff.Dot(product);
  const double e = std::exp(kExponentFactor * static_cast<double>(q));
  const double n = BasePower(dim);
  // Rounding can leave a nearly singular matrix with a small negative determinant; without fabs
  // the root would be NaN.
  const double s = std::sqrt(static_cast<double>(std::fabs(det)) * n);
  const double r = e / s;
  if (r < kFloorThreshold) return kFloorValue;
  return static_cast<float>(r);
}

// Uses the diagonal of the covariance and ignores the rest. DiagDensity together with DiagTables
// repeats these operations one by one, so a change of order or precision here must be made there
// as well.
float GaussianMixture::MyPdfState(Vector v, int state) {
  if (state < 0 || state >= nbStates) return 0.0f;
  double prod = 1.0;
  double sum = 0.0;
  for (int i = 0; i < dim; i++) {
    const unsigned int u = static_cast<unsigned int>(i);
    const double var = sigma[state](u, u);
    prod = prod * var;
    const float d = v(u) - mu(static_cast<unsigned int>(state), u);
    const double dd = d;
    sum = sum + dd * dd / var;
  }
  const double e = std::exp(kExponentFactor * sum);
  const double r = e / std::sqrt(BasePower(dim) * prod);
  if (r < kFloorThreshold) return kFloorValue;
  return static_cast<float>(r);
}

double GaussianMixture::MyGetProb(Vector v) {
  if (static_cast<long long>(v.Size()) != static_cast<long long>(dim)) return 0.0;
  double acc = 0.0;
  for (int k = 0; k < nbStates; k++) {
    const float p = MyPdfState(v, k);
    // The weighted density is rounded to single before it enters the double sum. DiagScorer::Prob
    // keeps the same rounding, and dropping it in one place would make the two scores differ.
    const float t = priors[k] * p;
    acc = acc + static_cast<double>(t);
  }
  return acc;
}

// ---------------------------------------------------------------------------
// Allocation-free diagonal scoring

DiagScorer::DiagScorer(const GaussianMixture& model) {
  // A model without states or arrays leaves the scorer with just its dimension, clamped at 0.
  if (model.nbStates <= 0 || model.dim < 0 || model.sigma == NULL || model.priors == NULL) {
    dim_ = model.dim > 0 ? model.dim : 0;
    return;
  }
  dim_ = model.dim;
  states_ = model.nbStates;
  DiagTables tables;
  tables.Build(model.mu, model.sigma, states_, dim_);
  // The scorer takes over the freshly built tables and copies the priors below, so later changes
  // to the model do not reach it.
  mean_.swap(tables.mean);
  var_.swap(tables.var);
  norm_.swap(tables.norm);
  prior_.assign(model.priors, model.priors + states_);
  // The variances were widened from floats, so narrowing them back is exact.
  std::vector<float> var(var_.begin(), var_.end());
  BuildDiagTables(mean_.data(), var.data(), prior_.data(), states_, dim_, &tables_);
}

double DiagScorer::Prob(const float* x, int len) const {
  // A frame of the wrong length scores 0, as in MyGetProb.
  if (len != dim_) return 0.0;
  const size_t d = static_cast<size_t>(dim_);
  double acc = 0.0;
  for (int k = 0; k < states_; k++) {
    const size_t base = static_cast<size_t>(k) * d;
    const float p = DiagDensity(x, mean_.data() + base, var_.data() + base, norm_[k], dim_);
    const float t = prior_[k] * p;
    acc = acc + static_cast<double>(t);
  }
  return acc;
}

// Several frames side by side in vector lanes (gmm/diag_kernel.h), each with
// exactly the arithmetic of Prob.
void DiagScorer::ProbBatch(const float* frames, size_t rows, int len, double* out) const {
  // The outputs are still written here, so the caller never reads stale values after a mismatch.
  if (len != dim_ || states_ <= 0) {
    for (size_t r = 0; r < rows; r++) out[r] = 0.0;
    return;
  }
  DiagProbBatch(tables_, frames, rows, len, out);
}

// ---------------------------------------------------------------------------
// EM with time-split initialisation (full covariances)

void GaussianMixture::initEM_TimeSplit(int K, Matrix data) {
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  if (N == 0) Fatal("initEM_TimeSplit: the data matrix has no rows");
  if (K <= 0) Fatal("initEM_TimeSplit: the number of states must be positive, got " + std::to_string(K));
  // The cast is valid because K was found positive just above.
  if (static_cast<unsigned int>(K) > N) {
    Fatal("initEM_TimeSplit: " + std::to_string(K) + " states but only " + std::to_string(N) +
          " data rows, a state would receive no data row");
  }

  // Column 0 is the time axis. The maximum starts at 0, so it stays there if no time is positive.
  float tmax = 0.0f;
  for (unsigned int j = 0; j < N; j++)
    if (data(j, 0) > tmax) tmax = data(j, 0);

  std::vector<Vector> sums(static_cast<size_t>(K), Vector(D, true));
  std::vector<std::vector<unsigned int>> members(static_cast<size_t>(K));
  Vector row;
  // The added 1 keeps the quotient below 1, apart from rounding. With K = 4 and times 0 to 9, a is
  // 10: time 5 gives 4 * 0.5 = 2, state 2, and time 9 gives 3.6, state 3.
  const float a = tmax + 1.0f;
  for (unsigned int j = 0; j < N; j++) {
    const float b = data(j, 0) / a;
    const float c = static_cast<float>(K) * b;
    // Written as a negation so that NaN is refused as well, before the cast to int. Values between
    // -1 and 0 pass and truncate to state 0.
    if (!(c > -1.0f)) {
      Fatal("initEM_TimeSplit: row " + std::to_string(j) + " has a time value outside the time axis");
    }
    int s = static_cast<int>(c);
    // Rounding of tmax + 1 can put the largest time on the upper edge.
    if (s >= K) s = K - 1;
    data.GetRow(j, row);
    sums[static_cast<size_t>(s)] += row;
    members[static_cast<size_t>(s)].push_back(j);
  }
  // Each state needs a row, because the means and covariances below divide by the row count.
  for (int s = 0; s < K; s++) {
    if (members[static_cast<size_t>(s)].empty())
      Fatal("initEM_TimeSplit: state " + std::to_string(s) + " receives no data row");
  }

  AllocateStates(K, D);

  Matrix identity(D, D, false);
  identity.Identity();
  const Matrix regulariser = identity * kRegulariser;
  Vector mean;
  for (int s = 0; s < K; s++) {
    const unsigned int us = static_cast<unsigned int>(s);
    const std::vector<unsigned int>& rows = members[static_cast<size_t>(s)];
    // The mean has to be stored first, since the covariance loop reads it back from mu.
    sums[static_cast<size_t>(s)].Div(static_cast<float>(rows.size()), mean);
    mu.SetRow(mean, us);
    Matrix& cov = sigma[s];
    cov.Resize(D, D, false);
    cov.Zero();
    for (unsigned int r : rows) {
      for (unsigned int k = 0; k < D; k++) {
        for (unsigned int l = 0; l < D; l++) {
          cov(k, l) = (data(r, l) - mu(us, l)) * (data(r, k) - mu(us, k)) + cov(k, l);
        }
      }
    }
    // Divides by the row count, not the count less one: two rows with values 1 and 3 have mean 2
    // and squares summing to 2, so the variance is 1 plus the regulariser.
    const float reciprocal = 1.0f / static_cast<float>(rows.size());
    cov *= reciprocal;
    cov += regulariser;
    // The priors start equal whatever the number of rows in each state; doEM estimates them anew.
    priors[s] = 1.0f / static_cast<float>(K);
  }
}

namespace {

// Checks shared by both EM loops.
void CheckTrainingInput(const char* who, int states, int dimension, const Matrix& data) {
  if (data.RowSize() == 0) Fatal(std::string(who) + ": the data matrix has no rows");
  if (states <= 0) Fatal(std::string(who) + ": the model has no states (initialise it first)");
  // Both sides are widened because an unsigned count compared directly with a negative dimension
  // would convert the latter to a large positive number.
  if (static_cast<long long>(data.ColumnSize()) != static_cast<long long>(dimension)) {
    Fatal(std::string(who) + ": the data has " + std::to_string(data.ColumnSize()) +
          " columns but the model has dimension " + std::to_string(dimension));
  }
}

}  // namespace

// Returns the iteration in which it stopped, or the limit plus 1 when it did not converge. Each
// round computes densities, then responsibilities, tests for convergence and finally replaces the
// priors, means and covariances.
int GaussianMixture::doEM(Matrix data) {
  CheckTrainingInput("doEM", nbStates, dim, data);
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  const unsigned int K = static_cast<unsigned int>(nbStates);
  const float nf = static_cast<float>(N);

  Matrix p(N, K, true), h(N, K, true);
  std::vector<float> L(N, 0.0f);
  std::vector<Vector> rows(N);
  for (unsigned int j = 0; j < N; j++) data.GetRow(j, rows[j]);

  Matrix identity(D, D, false);
  identity.Identity();
  const Matrix regulariser = identity * kRegulariser;

  int iteration = 0;
  float previous = kInitialPrevious;
  Vector E, m, scaled, mean;
  Matrix v(D, 1, false), vt(1, D, false), outer, weighted, C, divided;
  while (true) {
    iteration++;
    if (iteration > kMaxIterations) {
      LimitReached();
      return iteration;
    }
    // Expectation.
    float total = 0.0f;
    for (unsigned int j = 0; j < N; j++) {
      // The likelihood of the row under the whole mixture, summed over the states in rising order
      // and in single precision.
      L[j] = 0.0f;
      for (unsigned int i = 0; i < K; i++) {
        const float pji = pdfState(rows[j], static_cast<int>(i));
        p(j, i) = pji;
        if (pji == 0.0f) NullProbability(pji);
        L[j] = priors[i] * pji + L[j];
      }
      // The logarithm is added in double, but the running total is rounded back to single after
      // each row, so the row order affects the result.
      total = static_cast<float>(static_cast<double>(total) + std::log(static_cast<double>(L[j])));
    }
    // Shares each row out among the states. Priors 0.5 and 0.5 with densities 0.2 and 0.6 give L =
    // 0.4 and the responsibilities 0.25 and 0.75. This must run before the priors are replaced
    // below.
    for (unsigned int i = 0; i < K; i++)
      for (unsigned int j = 0; j < N; j++) h(j, i) = (p(j, i) * priors[i]) / L[j];

    const float average = total / nf;
    // Tested before the model is changed, so the model returned is the one that produced this
    // average. A NaN ratio compares as false and the loop goes on until the limit.
    if (kConvergence > std::fabs(average / previous - 1.0f)) return iteration;
    previous = average;
    h.SumRow(E);

    // Maximisation.
    for (unsigned int i = 0; i < K; i++) {
      // E(i) acts as the number of rows belonging to state i, so its share of N becomes the prior.
      priors[i] = E(i) / nf;
      m.Resize(D, false);
      m.Zero();
      for (unsigned int j = 0; j < N; j++) {
        rows[j].Mult(h(j, i), scaled);
        m += scaled;
      }
      m.Div(E(i), mean);
      mu.SetRow(mean, i);

      C.Resize(D, D, false);
      C.Zero();
      // mu already holds the new mean of this state, so the deviations are taken around it and not
      // around the mean used in the expectation step.
      for (unsigned int j = 0; j < N; j++) {
        for (unsigned int k = 0; k < D; k++) {
          const float value = rows[j](k) - mu(i, k);
          v(k, 0) = value;
          vt(0, k) = value;
        }
        // A column times a row yields the D by D products of all pairs of deviations, which are
        // then weighted by the responsibility.
        v.Mult(vt, outer);
        outer.Mult(h(j, i), weighted);
        C += weighted;
      }
      C.Div(E(i), divided);
      divided.Add(regulariser, sigma[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// Diagonal EM with the variance floor

int GaussianMixture::MyInitEM(int K, Matrix data) {
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  if (N == 0) Fatal("MyInitEM: the data matrix has no rows");
  if (K <= 0) Fatal("MyInitEM: the number of states must be positive, got " + std::to_string(K));

  AllocateStates(K, D);

  // Starting means are rows spaced evenly through the data: 100 rows and 3 states take rows 0, 33
  // and 66. The index stays below N. With more states than rows the step is 0 and each state
  // starts from row 0.
  const unsigned int step = N / static_cast<unsigned int>(K);
  Vector row;
  for (int i = 0; i < K; i++) {
    const unsigned int ui = static_cast<unsigned int>(i);
    priors[i] = 1.0f / static_cast<float>(K);
    data.GetRow(step * ui, row);
    mu.SetRow(row, ui);
    sigma[i].Resize(D, D, false);
    // Unit variances are the starting point whatever the scale of the data. MyDoEM rewrites just
    // the diagonal, so the zeros beside it remain.
    sigma[i].Identity();
  }
  return 0;
}

// 0.004 becomes 0.01001 and 0.5 becomes about 0.50001. The comparison is made in double, where the
// single-precision 0.01 lies slightly below the threshold and is therefore floored too. NaN is not
// caught and passes through.
float GaussianMixture::FloorVariance(float estimate) {
  if (static_cast<double>(estimate) < kVarianceFloor) return kFlooredVariance;
  return estimate + kRegulariser;
}

namespace {

// One "MyDoEm, Iteration: N" line when the build asks for it; true when the
// iteration limit has been passed (the limit line is then written).
bool StartIteration(int iteration) {
  // The progress line comes before the limit test, so a run that hits a limit of 200 also reports
  // iteration 201.
  if (kIterationLines) {
    std::printf("MyDoEm, Iteration: %d\n", iteration);
    std::fflush(stdout);
  }
  if (iteration > kMaxIterations) {
    LimitReached();
    return true;
  }
  return false;
}

// MyDoEM through the Matrix and Vector element access, for models whose
// arrays do not have the shapes of K states of dimension D (every access
// then behaves as the element access of the linear algebra types does).
int MyDoEMByElements(GaussianMixture& g, Matrix& data) {
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  const unsigned int K = static_cast<unsigned int>(g.nbStates);
  const float nf = static_cast<float>(N);

  Matrix p(N, K, true), h(N, K, true);
  std::vector<float> L(N, 0.0f);
  std::vector<float> c(D, 0.0f);
  std::vector<Vector> rows(N);
  for (unsigned int j = 0; j < N; j++) data.GetRow(j, rows[j]);
  const float* x = data.Array();

  int iteration = 0;
  float previous = kInitialPrevious;
  DiagTables tables;
  Vector E, m, scaled, mean;
  while (true) {
    iteration++;
    if (StartIteration(iteration)) return iteration;
    // Rebuilt in each iteration because the maximisation below changes the means and variances the
    // tables were made from.
    tables.Build(g.mu, g.sigma, g.nbStates, g.dim);
    float total = 0.0f;
    for (unsigned int j = 0; j < N; j++) {
      L[j] = 0.0f;
      for (unsigned int i = 0; i < K; i++) {
        const size_t base = static_cast<size_t>(i) * D;
        // The frame is read from the flat data array, where row j starts at j * D.
        const float pji = DiagDensity(x + static_cast<size_t>(j) * D, tables.mean.data() + base,
                                      tables.var.data() + base, tables.norm[i], g.dim);
        p(j, i) = pji;
        if (pji == 0.0f) NullProbability(pji);
        L[j] = g.priors[i] * pji + L[j];
      }
      total = static_cast<float>(static_cast<double>(total) + std::log(static_cast<double>(L[j])));
    }
    for (unsigned int i = 0; i < K; i++)
      for (unsigned int j = 0; j < N; j++) h(j, i) = (p(j, i) * g.priors[i]) / L[j];

    const float average = total / nf;
    if (kConvergence > std::fabs(average / previous - 1.0f)) return iteration;
    previous = average;
    h.SumRow(E);

    for (unsigned int i = 0; i < K; i++) {
      g.priors[i] = E(i) / nf;
      m.Resize(D, false);
      m.Zero();
      for (unsigned int j = 0; j < N; j++) {
        rows[j].Mult(h(j, i), scaled);
        m += scaled;
      }
      m.Div(E(i), mean);
      // Stored before the variance loop, which subtracts the new mean through g.mu.
      g.mu.SetRow(mean, i);

      for (unsigned int k = 0; k < D; k++) c[k] = 0.0f;
      for (unsigned int j = 0; j < N; j++) {
        const float hji = h(j, i);
        for (unsigned int k = 0; k < D; k++) {
          const float d = data(j, k) - g.mu(i, k);
          c[k] = hji * (d * d) + c[k];
        }
      }
      for (unsigned int k = 0; k < D; k++) {
        c[k] = c[k] / E(i);
        // Touches the diagonal alone, so whatever else the covariance holds survives training.
        g.sigma[i](k, k) = GaussianMixture::FloorVariance(c[k]);
      }
    }
  }
}

// Float array of n elements starting on a 32-byte boundary (for the vector
// loads of the weighted sums); the elements start at 0.
class AlignedFloats {
 public:
  // Eight spare floats cover the largest shift, which is 7. An address 16 bytes past a boundary
  // moves the start by 16 bytes, or 4 floats. The storage is zero-filled, which leaves the padding
  // columns of the rows at zero.
  explicit AlignedFloats(size_t n) : storage_(n + 8, 0.0f) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + ((32 - address % 32) % 32) / sizeof(float);
  }
  float* data() { return data_; }

 private:
  std::vector<float> storage_;
  // Points into this object's own storage_, so it is valid just as long as that vector is neither
  // copied from nor resized.
  float* data_;
};

}  // namespace

// The same steps as MyDoEMByElements, over flat arrays allocated once: the
// densities of all rows come from the lane kernel (per state, bit for bit
// MyPdfState), the responsibilities overwrite them, and the weighted sums of
// the maximisation run over rows padded to a multiple of 8 floats. Every
// single- and double-precision operation and its order is unchanged.
int GaussianMixture::MyDoEM(Matrix data) {
  CheckTrainingInput("MyDoEM", nbStates, dim, data);
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  const unsigned int K = static_cast<unsigned int>(nbStates);
  // mu must match exactly, since it is addressed below as one flat array with D floats per state.
  // The covariances are reached element by element and may be larger than D by D.
  bool shaped = sigma != NULL && priors != NULL && mu.RowSize() == K && mu.ColumnSize() == D;
  for (unsigned int i = 0; shaped && i < K; i++)
    shaped = sigma[i].RowSize() >= D && sigma[i].ColumnSize() >= D;
  if (!shaped) return MyDoEMByElements(*this, data);

  const float nf = static_cast<float>(N);
  const size_t n = N, d = D, k_count = K;
  // Rounds D up to the next multiple of 8: 5 becomes 8, 8 stays 8 and 9 becomes 16.
  const size_t stride = (d + 7) / 8 * 8;
  const float* x = data.Array();

  // Rows padded with zero columns, for the weighted sums.
  AlignedFloats padded(n * stride);
  float* xp = padded.data();
  for (size_t j = 0; j < n; j++)
    for (size_t k = 0; k < d; k++) xp[j * stride + k] = x[j * d + k];

  std::vector<float> ph(n * k_count);  // densities p(j,i), then responsibilities h(j,i)
  std::vector<float> L(n), E(k_count);
  // Working copies packed at D floats per state, the layout handed to BuildDiagTables; the padded
  // arrays below serve the weighted sums.
  std::vector<float> mean(k_count * d), var(k_count * d);
  AlignedFloats sums(k_count * stride), centre(k_count * stride);
  float* acc = sums.data();
  float* mp = centre.data();  // the new means, padded like the rows
  float* muArray = mu.Array();
  for (size_t i = 0; i < k_count; i++) {
    for (size_t k = 0; k < d; k++) {
      mean[i * d + k] = muArray[i * d + k];
      var[i * d + k] = sigma[i](static_cast<unsigned int>(k), static_cast<unsigned int>(k));
    }
  }

  int iteration = 0;
  float previous = kInitialPrevious;
  DiagStateTables tables;
  while (true) {
    iteration++;
    if (StartIteration(iteration)) return iteration;

    // Expectation.
    BuildDiagTables(mean.data(), var.data(), priors, nbStates, dim, &tables);
    // Fills one row of K densities per frame. The tables must be built from the current means and
    // variances first.
    DiagStateDensities(tables, x, n, dim, ph.data());
    float total = 0.0f;
    for (size_t j = 0; j < n; j++) {
      const float* pj = ph.data() + j * k_count;
      float l = 0.0f;
      for (size_t i = 0; i < k_count; i++) {
        if (pj[i] == 0.0f) NullProbability(pj[i]);
        l = priors[i] * pj[i] + l;
      }
      L[j] = l;
      total = static_cast<float>(static_cast<double>(total) + std::log(static_cast<double>(l)));
    }
    // Overwrites the densities in place, which is possible because L is already complete and the
    // densities are not needed again in this iteration.
    for (size_t j = 0; j < n; j++) {
      float* hj = ph.data() + j * k_count;
      const float l = L[j];
      for (size_t i = 0; i < k_count; i++) hj[i] = (hj[i] * priors[i]) / l;
    }

    const float average = total / nf;
    // Returns before priors, mu and sigma are touched, so the caller gets the model that this
    // average belongs to.
    if (kConvergence > std::fabs(average / previous - 1.0f)) return iteration;
    previous = average;
    // Column sums of h in row order (Matrix::SumRow).
    for (size_t i = 0; i < k_count; i++) E[i] = 0.0f;
    for (size_t j = 0; j < n; j++) {
      const float* hj = ph.data() + j * k_count;
      for (size_t i = 0; i < k_count; i++) E[i] += hj[i];
    }

    // Maximisation: priors, then the means (sum of row * h in row order,
    // times the single-precision reciprocal of E as Vector::Div does).
    for (size_t i = 0; i < k_count; i++) priors[i] = E[i] / nf;
    std::fill(acc, acc + k_count * stride, 0.0f);
    // Leaves the sum for state i and column k at acc[i * stride + k]. The array is cleared before
    // each of the two sums because it serves both.
    WeightedRowSums(xp, n, static_cast<int>(stride), ph.data(), nbStates, acc);
    for (size_t i = 0; i < k_count; i++) {
      // The means multiply by this reciprocal while the variances further down divide by E[i]. The
      // two round differently, so exchanging one form for the other would alter the trained model.
      const float reciprocal = 1.0f / E[i];
      for (size_t k = 0; k < stride; k++) {
        const float m = acc[i * stride + k] * reciprocal;
        // The padding means are set to zero, matching the zero padding of the rows.
        mp[i * stride + k] = k < d ? m : 0.0f;
        if (k < d) {
          // A mean is kept in three places: packed for the next tables, padded for the variance
          // sums and in mu for the caller. They must be updated together.
          mean[i * d + k] = m;
          muArray[i * d + k] = m;
        }
      }
    }
    // Variances around the new means, divided by E and floored.
    std::fill(acc, acc + k_count * stride, 0.0f);
    // Needs the padded means of this iteration, so it cannot move ahead of the loop above.
    WeightedSquareSums(xp, n, static_cast<int>(stride), ph.data(), nbStates, mp, acc);
    for (size_t i = 0; i < k_count; i++) {
      for (size_t k = 0; k < d; k++) {
        const float c = acc[i * stride + k] / E[i];
        const float v = FloorVariance(c);
        // var feeds the tables of the next iteration and sigma is what the caller sees, so both
        // take the floored value.
        var[i * d + k] = v;
        sigma[i](static_cast<unsigned int>(k), static_cast<unsigned int>(k)) = v;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Gaussian mixture regression

float GaussianMixture::pdfState(Vector v, Vector components, int state) {
  // The frame v holds just the chosen components, in their order, and the mean and covariance are
  // cut down to match. Unlike the other densities this one has no floor value, so a very distant
  // sample can give 0.
  if (state < 0 || state >= nbStates) return 0.0f;
  Vector row, mean;
  mu.GetRow(static_cast<unsigned int>(state), row);
  row.GetSubVector(components, mean);
  Matrix S, inverse;
  sigma[state].GetMatrixSpace(components, components, S);
  float det = 0.0f;
  S.Inverse(inverse, &det);
  // Here a failed inversion ends the process, whereas the density over all dimensions returns 0.
  if (!Matrix::IsInverseOk()) Fatal("Error in the inversion of sigma");
  Vector d, product;
  v.Sub(mean, d);
  inverse.Mult(d, product);
  const float q = d.Dot(product);
  // Halved in single precision before widening, unlike the other densities, which scale in double.
  const float scaledQ = -0.5f * q;
  const double e = std::exp(static_cast<double>(scaledQ));
  // The exponent is the number of chosen components, not the dimension of the model.
  const double base = std::pow(static_cast<double>(kRegressionBase),
                               static_cast<double>(components.Size()));
  const double s = std::sqrt(static_cast<double>(std::fabs(det)) * base);
  return static_cast<float>(e / s);
}

Matrix GaussianMixture::doRegression(Matrix in, Matrix* SigmaOut, Vector inComponents,
                                     Vector outComponents) {
  const unsigned int N = in.RowSize();
  const unsigned int K = nbStates > 0 ? static_cast<unsigned int>(nbStates) : 0u;
  const unsigned int nO = outComponents.Size();
  Matrix Y(N, nO, true);
  Matrix H(N, K, true);

  // Posterior weights of the states for every sample.
  Vector x, hrow, normalised;
  for (unsigned int i = 0; i < N; i++) {
    in.GetRow(i, x);
    float sum = 0.0f;
    for (unsigned int k = 0; k < K; k++) {
      // Prior times input density, not yet normalised. Values 0.1 and 0.3 sum to 0.4 and become
      // the weights 0.25 and 0.75 after the division below.
      const float h = pdfState(x, inComponents, static_cast<int>(k)) * priors[k];
      H(i, k) = h;
      sum += h;
    }
    H.GetRow(i, hrow);
    hrow.Div(sum, normalised);
    H.SetRow(normalised, i);
  }

  // Per-state conditioning terms.
  Matrix muIn, muOut;
  // These terms depend on the model and not on the sample, so they are prepared once, ahead of the
  // sample loop.
  mu.GetColumnSpace(inComponents, muIn);
  mu.GetColumnSpace(outComponents, muOut);
  std::vector<Matrix> A(K), B(K);
  Matrix sII, sOI, sIO, sOO, inverse, product;
  for (unsigned int k = 0; k < K; k++) {
    sigma[k].GetMatrixSpace(inComponents, inComponents, sII);
    sigma[k].GetMatrixSpace(outComponents, inComponents, sOI);
    sigma[k].GetMatrixSpace(inComponents, outComponents, sIO);
    sigma[k].GetMatrixSpace(outComponents, outComponents, sOO);
    // The same input blocks were inverted by pdfState for each sample above, where a failure ends
    // the process, so with at least one sample the outcome is not tested again.
    sII.Inverse(inverse);
    // A is the gain from input to output and B the covariance left once the input is known. With
    // scalar blocks sII = 4, sOI = sIO = 2 and sOO = 3, A is 0.5 and B is 3 - 0.5 * 2 = 2.
    sOI.Mult(inverse, A[k]);
    A[k].Mult(sIO, product);
    sOO.Sub(product, B[k]);
  }

  // Blended predictions and covariances.
  Vector y, muOutRow, muInRow, diff, shift, m, weighted;
  Matrix scaledB, sumB;
  for (unsigned int i = 0; i < N; i++) {
    y.Resize(nO, false);
    y.Zero();
    Matrix V(nO, nO, true);
    in.GetRow(i, x);
    for (unsigned int k = 0; k < K; k++) {
      muOut.GetRow(k, muOutRow);
      muIn.GetRow(k, muInRow);
      x.Sub(muInRow, diff);
      A[k].Mult(diff, shift);
      // The output mean of the state, shifted by the gain times the input's distance from its
      // input mean. With a gain of 0.5, an input 2 above the mean raises the output by 1.
      muOutRow.Add(shift, m);
      const float hik = H(i, k);
      m.Mult(hik, weighted);
      y += weighted;
      // Covariances are blended with squared weights: 0.25 and 0.75 count as 0.0625 and 0.5625.
      B[k].Mult(hik * hik, scaledB);
      V.Add(scaledB, sumB);
      V = sumB;
    }
    // A caller that passes an array must provide one matrix per input row; null skips the
    // covariances.
    if (SigmaOut != NULL) SigmaOut[i] = V;
    Y.SetRow(y, i);
  }
  return Y;
}

Matrix GaussianMixture::HermitteSplineFit(Matrix& inData, int nbSteps, Matrix& outData) {
  // A count of zero or less hands back outData unchanged.
  if (nbSteps <= 0) return outData;
  const unsigned int R = inData.RowSize();
  const unsigned int C = inData.ColumnSize();
  const unsigned int S = static_cast<unsigned int>(nbSteps);
  outData.Resize(S, C, true);
  // Also guards the subtraction R - 1 below, which would wrap around for an empty matrix.
  if (R == 0 || C == 0) return outData;
  // Spreads the output rows evenly over the input rows. With 5 input and 9 output rows, row 3
  // falls at t = 4 * 3 / 8 = 1.5, so c is 1 and u is 0.5.
  for (unsigned int i = 0; i < S; i++) {
    // A single output row is taken at the start of the trajectory.
    const float t = S == 1 ? 0.0f
                           : static_cast<float>(R - 1) *
                                 (static_cast<float>(i) / static_cast<float>(S - 1));
    const int c = static_cast<int>(std::floor(static_cast<double>(t)));
    const int c1 = c + 1;
    const float u = (t - static_cast<float>(c)) / static_cast<float>(c1 - c);
    const float u2 = u * u;
    const float u3 = u2 * u;
    // Cubic Hermite weights for the two end values and the two slopes. At u = 0.5 they are 0.5,
    // 0.5, 0.125 and -0.125; at u = 0 just h00 is non-zero, so the curve passes through the input
    // points.
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const float h01 = -2.0f * u3 + 3.0f * u2;
    const float h10 = u3 - 2.0f * u2 + u;
    const float h11 = u3 - u2;
    // Column 0 is replaced by the output index and not interpolated, which is why the spline
    // starts at column 1.
    outData(i, 0) = static_cast<float>(i);
    const unsigned int uc = static_cast<unsigned int>(c), uc1 = static_cast<unsigned int>(c1);
    for (unsigned int j = 1; j < C; j++) {
      // Before the first row there is no neighbour, so the point itself stands in and the slope
      // there becomes half of the one-sided difference.
      const float p0 = c > 0 ? inData(uc - 1, j) : inData(uc, j);
      const float p1 = inData(uc, j);
      const float p2 = inData(uc1, j);
      const float p3 = uc1 < R - 1 ? inData(uc1 + 1, j) : inData(uc1, j);
      // Slopes are half the distance between the neighbours on either side. For the values 0, 2,
      // 6, 8 and u = 0.5 both slopes are 3 and cancel, giving 1 + 3 = 4.
      const float m0 = 0.5f * (p2 - p0);
      const float m1 = 0.5f * (p3 - p1);
      outData(i, j) = p1 * h00 + p2 * h01 + m0 * h10 + m1 * h11;
    }
  }
  return outData;
}

// The first file gets the leading input column followed by the outputs, the second the covariance
// of the same sample flattened row by row. outSigma, when given, needs one matrix per row of
// outData.
int GaussianMixture::saveRegressionResult(const char* fileName1, const char* fileName2,
                                          Matrix inData, Matrix outData, Matrix* outSigma) {
  std::ofstream out1(fileName1);
  std::ofstream out2(fileName2);
  PrepareStream(out1);
  PrepareStream(out2);
  const unsigned int nO = outData.ColumnSize();
  for (unsigned int i = 0; i < outData.RowSize(); i++) {
    out1 << inData(i, 0) << " ";
    for (unsigned int j = 0; j < nO; j++) out1 << outData(i, j) << " ";
    out1 << "\n";
    if (outSigma != NULL) {
      for (unsigned int r = 0; r < nO; r++)
        for (unsigned int c = 0; c < nO; c++) out2 << outSigma[i](r, c) << " ";
    }
    // Written even without covariances, so line i of both files refers to the same sample.
    out2 << "\n";
  }
  return 1;
}
