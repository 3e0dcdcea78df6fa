// EM with full covariance matrices: time-split initialisation
// (initEM_TimeSplit) and the loop doEM.
#include <cmath>
#include <string>
#include <vector>

#include "gmm/em_shared.h"
#include "gmm/gmr.h"

namespace speakerkit {

using em_shared::CheckTrainingInput;
using em_shared::kConvergence;
using em_shared::kInitialPrevious;
using em_shared::kRegulariser;
using em_shared::NullProbability;
using em_shared::PastLimit;

}  // namespace speakerkit

using speakerkit::CheckTrainingInput;
using speakerkit::EmOptions;
using speakerkit::FailureCode;
using speakerkit::kConvergence;
using speakerkit::kInitialPrevious;
using speakerkit::kRegulariser;
using speakerkit::ModelLine;
using speakerkit::NullProbability;
using speakerkit::PastLimit;
using speakerkit::Status;

void GaussianMixture::initEM_TimeSplit(int K, Matrix data) { ExitOnModelFailure(TryInitEM_TimeSplit(K, data)); }

// Each row goes to one of K equal slots of the time axis by its value in column 0, and each slot's
// rows give one state its mean and covariance. Every check runs before AllocateStates, so a
// failure leaves the model untouched.
Status GaussianMixture::TryInitEM_TimeSplit(int K, Matrix& data) {
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  if (N == 0) return ModelLine(FailureCode::kBadData, "initEM_TimeSplit: the data matrix has no rows");
  if (K <= 0)
    return ModelLine(FailureCode::kBadData,
                     "initEM_TimeSplit: the number of states must be positive, got " + std::to_string(K));
  if (static_cast<unsigned int>(K) > N) {
    return ModelLine(FailureCode::kBadData, "initEM_TimeSplit: " + std::to_string(K) + " states but only " +
                                                std::to_string(N) + " data rows, a state would receive no data row");
  }

  float tmax = 0.0f;
  for (unsigned int j = 0; j < N; j++)
    if (data(j, 0) > tmax) tmax = data(j, 0);

  std::vector<Vector> sums(static_cast<size_t>(K), Vector(D, true));
  std::vector<std::vector<unsigned int>> members(static_cast<size_t>(K));
  Vector row;
  // The added 1 keeps the divisor at 1 or more and the largest time below the upper edge. With K =
  // 4 and times 0 to 99, a is 100: time 50 gives c = 2 and state 2, time 99 gives about 3.96 and
  // state 3.
  const float a = tmax + 1.0f;
  for (unsigned int j = 0; j < N; j++) {
    const float b = data(j, 0) / a;
    const float c = static_cast<float>(K) * b;
    // Written as a negation so that NaN fails too, before the cast to int, which is undefined for
    // it. Values of c between -1 and 0 pass and truncate to state 0.
    if (!(c > -1.0f)) {
      return ModelLine(FailureCode::kBadData,
                       "initEM_TimeSplit: row " + std::to_string(j) + " has a time value outside the time axis");
    }
    int s = static_cast<int>(c);
    // Rounding of tmax + 1 can put the largest time on the upper edge.
    if (s >= K) s = K - 1;
    data.GetRow(j, row);
    sums[static_cast<size_t>(s)] += row;
    members[static_cast<size_t>(s)].push_back(j);
  }
  // A gap in the times can leave a slot empty even when N is at least K, and the divisions by
  // rows.size() below would then be by zero.
  for (int s = 0; s < K; s++) {
    if (members[static_cast<size_t>(s)].empty())
      return ModelLine(FailureCode::kBadData, "initEM_TimeSplit: state " + std::to_string(s) + " receives no data row");
  }

  AllocateStates(K, D);

  Matrix identity(D, D, false);
  identity.Identity();
  const Matrix regulariser = identity * kRegulariser;
  Vector mean;
  for (int s = 0; s < K; s++) {
    const unsigned int us = static_cast<unsigned int>(s);
    const std::vector<unsigned int>& rows = members[static_cast<size_t>(s)];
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
    const float reciprocal = 1.0f / static_cast<float>(rows.size());
    cov *= reciprocal;
    // A state with a single row has zero covariance at this point; the added diagonal of 1e-5
    // keeps the matrix invertible.
    cov += regulariser;
    priors[s] = 1.0f / static_cast<float>(K);
  }
  return Status::Ok();
}

int GaussianMixture::doEM(Matrix data) {
  int iteration = 0;
  ExitOnModelFailure(TryDoEM(data, em, &iteration));
  return iteration;
}

// The convergence test sits between the two steps, so a converged run returns without a further
// update and keeps the parameters that gave the last average.
Status GaussianMixture::TryDoEM(Matrix& data, const EmOptions& options, int* iteration) {
  const Status checked = CheckTrainingInput("doEM", nbStates, dim, data);
  if (!checked.IsOk()) return checked;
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

  *iteration = 0;
  // Makes the first ratio almost 0: an average of -50 gives 5e-9, far from 1, so the first
  // iteration goes on to the maximisation.
  float previous = kInitialPrevious;
  Vector E, m, scaled, mean;
  Matrix v(D, 1, false), vt(1, D, false), outer, weighted, C, divided;
  while (true) {
    ++*iteration;
    // Tested before any work of the iteration: with a limit of 200, iteration 201 returns here
    // with the model left by the 200th maximisation.
    if (PastLimit(*iteration, options.max_iterations, options.limit_line)) return Status::Ok();
    // Expectation.
    float total = 0.0f;
    for (unsigned int j = 0; j < N; j++) {
      L[j] = 0.0f;
      for (unsigned int i = 0; i < K; i++) {
        const float pji = pdfState(rows[j], static_cast<int>(i));
        p(j, i) = pji;
        if (pji == 0.0f) return NullProbability(pji);
        L[j] = priors[i] * pji + L[j];
      }
      total = static_cast<float>(static_cast<double>(total) + std::log(static_cast<double>(L[j])));
    }
    for (unsigned int i = 0; i < K; i++)
      for (unsigned int j = 0; j < N; j++) h(j, i) = (p(j, i) * priors[i]) / L[j];

    const float average = total / nf;
    // The floats next to 1 are about 6e-8 or more away, so in single precision the threshold of
    // 1e-8 is met only when the ratio rounds to exactly 1. A NaN ratio compares false and does not
    // stop the loop.
    if (kConvergence > std::fabs(average / previous - 1.0f)) return Status::Ok();
    previous = average;
    h.SumRow(E);

    // Maximisation.
    for (unsigned int i = 0; i < K; i++) {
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
      for (unsigned int j = 0; j < N; j++) {
        for (unsigned int k = 0; k < D; k++) {
          // Uses the mean just re-estimated, not the one the densities were computed with.
          const float value = rows[j](k) - mu(i, k);
          v(k, 0) = value;
          vt(0, k) = value;
        }
        v.Mult(vt, outer);
        outer.Mult(h(j, i), weighted);
        C += weighted;
      }
      C.Div(E(i), divided);
      // C is rebuilt from zero for each state, so the regulariser does not pile up over the
      // iterations.
      divided.Add(regulariser, sigma[i]);
    }
  }
}
