// Gaussian mixture regression: the density over a subset of the
// dimensions, the conditional prediction doRegression, the Hermite spline
// resampling and the result files.
#include <cmath>
#include <fstream>
#include <vector>

#include "gmm/gmr.h"
#include "gmm/stream_format.h"

namespace speakerkit {

namespace {

// The normalising base of the densities rounded to single precision.
const float kRegressionBase = 6.28318f;

}  // namespace

}  // namespace speakerkit

using speakerkit::ExitOnModelFailure;
using speakerkit::FailureCode;
using speakerkit::kRegressionBase;
using speakerkit::ModelLine;
using speakerkit::PrepareStream;
using speakerkit::Status;

// The density of v under one state over the dimensions listed in components, whose mean entries
// and covariance block are cut out first. v holds just those dimensions, in the list's order. A
// state out of range has density 0; a singular block ends the process.
float GaussianMixture::pdfState(Vector v, Vector components, int state) {
  if (state < 0 || state >= nbStates) return 0.0f;
  Vector row, mean;
  mu.GetRow(static_cast<unsigned int>(state), row);
  row.GetSubVector(components, mean);
  Matrix S, inverse;
  sigma[state].GetMatrixSpace(components, components, S);
  float det = 0.0f;
  S.Inverse(inverse, &det);
  // The flag is shared by all matrices, so it must be read before another Inverse call overwrites
  // it.
  if (!Matrix::IsInverseOk()) ExitOnModelFailure(ModelLine(FailureCode::kNumerical, "Error in the inversion of sigma"));
  Vector d, product;
  v.Sub(mean, d);
  inverse.Mult(d, product);
  // The result is exp(-q/2) / sqrt(|det| * base^n). In one dimension with variance 4 and d = 2, q
  // is 1 and the density about 0.6065 / 5.013 = 0.121.
  const float q = d.Dot(product);
  const float scaled_q = -0.5f * q;
  const double e = std::exp(static_cast<double>(scaled_q));
  const double base = std::pow(static_cast<double>(kRegressionBase), static_cast<double>(components.Size()));
  const double s = std::sqrt(static_cast<double>(std::fabs(det)) * base);
  return static_cast<float>(e / s);
}

// Each row of in holds the inputs in the order of inComponents; the same row of the result holds
// the prediction for outComponents. SigmaOut, when not null, must point to at least one matrix per
// row of in.
Matrix GaussianMixture::doRegression(Matrix in, Matrix* SigmaOut, Vector inComponents, Vector outComponents) {
  const unsigned int N = in.RowSize();
  const unsigned int K = nbStates > 0 ? static_cast<unsigned int>(nbStates) : 0u;
  const unsigned int n_o = outComponents.Size();
  Matrix Y(N, n_o, true);
  Matrix H(N, K, true);

  // Posterior weights of the states for every sample.
  Vector x, hrow, normalised;
  for (unsigned int i = 0; i < N; i++) {
    in.GetRow(i, x);
    float sum = 0.0f;
    for (unsigned int k = 0; k < K; k++) {
      const float h = pdfState(x, inComponents, static_cast<int>(k)) * priors[k];
      H(i, k) = h;
      sum += h;
    }
    H.GetRow(i, hrow);
    // Products 0.3 and 0.1 become weights 0.75 and 0.25.
    hrow.Div(sum, normalised);
    H.SetRow(normalised, i);
  }

  // Per-state conditioning terms.
  Matrix mu_in, mu_out;
  mu.GetColumnSpace(inComponents, mu_in);
  mu.GetColumnSpace(outComponents, mu_out);
  std::vector<Matrix> A(K), B(K);
  Matrix s_ii, s_oi, s_io, s_oo, inverse, product;
  // A is s_oi times the inverse of s_ii, and B is s_oo - A s_io. Both depend on the model alone,
  // so one pass serves every sample.
  for (unsigned int k = 0; k < K; k++) {
    sigma[k].GetMatrixSpace(inComponents, inComponents, s_ii);
    sigma[k].GetMatrixSpace(outComponents, inComponents, s_oi);
    sigma[k].GetMatrixSpace(inComponents, outComponents, s_io);
    sigma[k].GetMatrixSpace(outComponents, outComponents, s_oo);
    // If there is any sample, pdfState has already inverted this same block and would have ended
    // the process had it been singular.
    s_ii.Inverse(inverse);
    s_oi.Mult(inverse, A[k]);
    A[k].Mult(s_io, product);
    s_oo.Sub(product, B[k]);
  }

  // Blended predictions and covariances.
  Vector y, mu_out_row, mu_in_row, diff, shift, m, weighted;
  Matrix scaled_b, sum_b;
  for (unsigned int i = 0; i < N; i++) {
    y.Resize(n_o, false);
    y.Zero();
    Matrix V(n_o, n_o, true);
    in.GetRow(i, x);
    for (unsigned int k = 0; k < K; k++) {
      mu_out.GetRow(k, mu_out_row);
      mu_in.GetRow(k, mu_in_row);
      x.Sub(mu_in_row, diff);
      A[k].Mult(diff, shift);
      mu_out_row.Add(shift, m);
      const float hik = H(i, k);
      m.Mult(hik, weighted);
      y += weighted;
      // The covariance takes the squared weight, the mean the plain one: weights 0.8 and 0.2 scale
      // B by 0.64 and 0.04.
      B[k].Mult(hik * hik, scaled_b);
      // Add must write to an object other than its operands, hence the detour through sum_b.
      V.Add(scaled_b, sum_b);
      V = sum_b;
    }
    if (SigmaOut != NULL) SigmaOut[i] = V;
    Y.SetRow(y, i);
  }
  return Y;
}

// Resamples the rows of inData to nbSteps evenly spaced ones, first and last included. outData
// must be another matrix, as it is resized before inData is read; with nbSteps at or below 0 it
// stays untouched.
Matrix GaussianMixture::HermitteSplineFit(Matrix& inData, int nbSteps, Matrix& outData) {
  if (nbSteps <= 0) return outData;
  const unsigned int R = inData.RowSize();
  const unsigned int C = inData.ColumnSize();
  const unsigned int S = static_cast<unsigned int>(nbSteps);
  outData.Resize(S, C, true);
  if (R == 0 || C == 0) return outData;
  for (unsigned int i = 0; i < S; i++) {
    // A single output row is taken at the start of the trajectory.
    const float t = S == 1 ? 0.0f : static_cast<float>(R - 1) * (static_cast<float>(i) / static_cast<float>(S - 1));
    // With R = 5, S = 9 and i = 3, t is 1.5, so c = 1 and u = 0.5; the weights are h00 = h01 =
    // 0.5, h10 = 0.125 and h11 = -0.125.
    const int c = static_cast<int>(std::floor(static_cast<double>(t)));
    const int c1 = c + 1;
    const float u = (t - static_cast<float>(c)) / static_cast<float>(c1 - c);
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const float h01 = -2.0f * u3 + 3.0f * u2;
    const float h10 = u3 - 2.0f * u2 + u;
    const float h11 = u3 - u2;
    // Column 0 is not interpolated: it receives the output row's number.
    outData(i, 0) = static_cast<float>(i);
    const unsigned int uc = static_cast<unsigned int>(c), uc1 = static_cast<unsigned int>(c1);
    for (unsigned int j = 1; j < C; j++) {
      // At the first row p0 repeats p1, so the slope m0 becomes half the one-sided difference.
      const float p0 = c > 0 ? inData(uc - 1, j) : inData(uc, j);
      const float p1 = inData(uc, j);
      const float p2 = inData(uc1, j);
      const float p3 = uc1 < R - 1 ? inData(uc1 + 1, j) : inData(uc1, j);
      const float m0 = 0.5f * (p2 - p0);
      const float m1 = 0.5f * (p3 - p1);
      outData(i, j) = p1 * h00 + p2 * h01 + m0 * h10 + m1 * h11;
    }
  }
  return outData;
}

// The first file gets column 0 of inData and the prediction, the second the row's covariance
// flattened row by row. out_sigma, when not null, needs a matrix for each row of outData.
int GaussianMixture::saveRegressionResult(const char* fileName1, const char* fileName2, Matrix inData, Matrix outData,
                                          Matrix* out_sigma) {
  std::ofstream out1(fileName1);
  std::ofstream out2(fileName2);
  PrepareStream(out1);
  PrepareStream(out2);
  const unsigned int n_o = outData.ColumnSize();
  for (unsigned int i = 0; i < outData.RowSize(); i++) {
    out1 << inData(i, 0) << " ";
    for (unsigned int j = 0; j < n_o; j++) out1 << outData(i, j) << " ";
    out1 << "\n";
    if (out_sigma != NULL) {
      for (unsigned int r = 0; r < n_o; r++)
        for (unsigned int c = 0; c < n_o; c++) out2 << out_sigma[i](r, c) << " ";
    }
    // Written without covariances too, so the line counts of both files match.
    out2 << "\n";
  }
  return 1;
}
