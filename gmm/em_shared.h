// What the two EM trainers (em_full.cpp, em_diag.cpp) share: their
// constants, the input checks, the limit line and the zero-density failure.
// Internal to the model module.
#pragma once

#include <cstdio>
#include <string>

#include "gmm/model_failure.h"
#include "linalg/Matrix.h"

namespace speakerkit {

namespace em_shared {

// Added to every estimated variance (and to the diagonal of every full
// covariance estimate).
constexpr float kRegulariser = 1e-5f;
// The loop stops once |average / previous - 1| is below this.
constexpr float kConvergence = 1e-8f;
// "previous average" before the first iteration.
constexpr float kInitialPrevious = -1e10f;

// Checks shared by both EM loops: rows present, states present, data width
// equal to the model's dimension. who names the trainer in the message.
inline Status CheckTrainingInput(const char* who, int states, int dimension, const Matrix& data) {
  if (data.RowSize() == 0) return ModelLine(FailureCode::kBadData, std::string(who) + ": the data matrix has no rows");
  if (states <= 0) {
    return ModelLine(FailureCode::kBadData, std::string(who) + ": the model has no states (initialise it first)");
  }
  if (static_cast<long long>(data.ColumnSize()) != static_cast<long long>(dimension)) {
    return ModelLine(FailureCode::kBadData, std::string(who) + ": the data has " + std::to_string(data.ColumnSize()) +
                                                " columns but the model has dimension " + std::to_string(dimension));
  }
  return Status::Ok();
}

// A state density that came out as zero ends training: its value ("%g") on
// one line, then the abort message without a line end.
inline Status NullProbability(float value) {
  char number[64];
  std::snprintf(number, sizeof number, "%g\n", static_cast<double>(value));
  return Status::Fail(FailureCode::kNumerical, std::string(number) + "Error: Null probability. Abort.");
}

// True (after writing the limit line, when asked to) when iteration has
// passed the limit.
inline bool PastLimit(int iteration, int max_iterations, bool limit_line) {
  if (iteration <= max_iterations) return false;
  if (!limit_line) return true;
  std::printf("EM stops here. Max number of iterations has been reached.\n");
  std::fflush(stdout);
  return true;
}

}  // namespace em_shared

}  // namespace speakerkit
