// Iteration limit and per-iteration line of one build setting of the model
// module. Compiled once per setting with VARIANT_SUITE (test suite name),
// EXPECTED_LIMIT and EXPECTED_LINES (1 when MyDoEM prints a line per round).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "tests/common/run_capture.h"
#include "tests/gmm/gmm_helpers.h"

namespace {

const char kLimitLine[] = "EM stops here. Max number of iterations has been reached.\n";

std::string IterationLines(int count) {
  std::string lines;
  if (!EXPECTED_LINES) return lines;
  for (int i = 1; i <= count; i++) lines += "MyDoEm, Iteration: " + std::to_string(i) + "\n";
  return lines;
}

// Runs a trainer in a child; its return value comes back on stderr.
RunResult Train(bool diagonal, const Matrix& data) {
  return RunInChild([&] {
    GaussianMixture g;
    int result;
    if (diagonal) {
      g.MyInitEM(2, data);
      result = g.MyDoEM(data);
    } else {
      g.initEM_TimeSplit(2, data);
      result = g.doEM(data);
    }
    std::fprintf(stderr, "%d", result);
  });
}

Matrix ClusterData() {
  std::mt19937 rng(41);
  Matrix data = TwoClusters(60, 2, rng);
  for (unsigned int r = 0; r < data.RowSize(); r++) data(r, 0) = static_cast<float>(r);
  return data;
}

TEST(VARIANT_SUITE, ConvergingRunsReportTheirIteration) {
  const Matrix data = ClusterData();
  RunResult diag = Train(true, data);
  ASSERT_EQ(diag.status, 0);
  const int n = std::atoi(diag.err.c_str());
  EXPECT_GE(n, 2);
  EXPECT_LT(n, EXPECTED_LIMIT);
  EXPECT_EQ(diag.out, IterationLines(n));

  RunResult full = Train(false, data);
  ASSERT_EQ(full.status, 0);
  EXPECT_GE(std::atoi(full.err.c_str()), 2);
  EXPECT_EQ(full.out, "");
}

TEST(VARIANT_SUITE, RunsThatNeverConvergeStopAtTheLimit) {
  // A not-a-number in the data makes every average not-a-number, which
  // never passes the convergence test.
  Matrix data = ClusterData();
  data(7, 1) = std::numeric_limits<float>::quiet_NaN();
  RunResult diag = Train(true, data);
  ASSERT_EQ(diag.status, 0);
  EXPECT_EQ(diag.err, std::to_string(EXPECTED_LIMIT + 1));
  EXPECT_EQ(diag.out, IterationLines(EXPECTED_LIMIT + 1) + kLimitLine);

  RunResult full = Train(false, data);
  ASSERT_EQ(full.status, 0);
  EXPECT_EQ(full.err, std::to_string(EXPECTED_LIMIT + 1));
  EXPECT_EQ(full.out, kLimitLine);
}

}  // namespace
