// Iteration limit and per-iteration line of the trainers for each program's
// options (RERIvoz: the model's defaults, redarazeruva: kPitchEmOptions,
// RERIvoz-train: kTrainerEmOptions) and for options passed to the cores.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gmm/em_options.h"
#include "pitch/redarazeruva_model.h"
#include "train/train.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

const char kLimitLine[] = "EM stops here. Max number of iterations has been reached.\n";

struct Setting {
  const char* who;
  EmOptions options;
  int limit;               // expected iteration limit
  bool lines;              // expected "MyDoEm, Iteration: N" lines
  bool limit_line = true;  // expected limit line when the limit is passed
};

const Setting kSettings[] = {
    {"RERIvoz (model defaults)", EmOptions(), 200, true},
    {"redarazeruva", kPitchEmOptions, 300, false},
    {"RERIvoz-train", kTrainerEmOptions, 200, false},
    {"limit 3 with lines", EmOptions{3, true}, 3, true},
    {"limit 3 without the limit line", EmOptions{3, true, false}, 3, true, false},
};

std::string IterationLines(bool lines, int count) {
  std::string text;
  if (!lines) return text;
  for (int i = 1; i <= count; i++) text += "MyDoEm, Iteration: " + std::to_string(i) + "\n";
  return text;
}

struct Trained {
  int iteration;
  std::string out;
};

// One trainer on a model made with the options, through the designed call
// (which reads the model's options); standard output captured.
Trained Train(bool diagonal, const EmOptions& options, Matrix data) {
  GaussianMixture g(options);
  testing::internal::CaptureStdout();
  int iteration;
  if (diagonal) {
    g.MyInitEM(2, data);
    iteration = g.MyDoEM(data);
  } else {
    g.initEM_TimeSplit(2, data);
    iteration = g.doEM(data);
  }
  return {iteration, testing::internal::GetCapturedStdout()};
}

Matrix ClusterData() {
  std::mt19937 rng(41);
  Matrix data = TwoClusters(60, 2, rng);
  for (unsigned int r = 0; r < data.RowSize(); r++) data(r, 0) = static_cast<float>(r);
  return data;
}

TEST(EmOptions, ConvergingRunsReportTheirIteration) {
  const Matrix data = ClusterData();
  for (const Setting& s : kSettings) {
    if (s.limit < 20) continue;  // this data needs more rounds than that
    SCOPED_TRACE(s.who);
    const Trained diag = Train(true, s.options, data);
    EXPECT_GE(diag.iteration, 2);
    EXPECT_LT(diag.iteration, s.limit);
    EXPECT_EQ(diag.out, IterationLines(s.lines, diag.iteration));

    const Trained full = Train(false, s.options, data);
    EXPECT_GE(full.iteration, 2);
    EXPECT_EQ(full.out, "");
  }
}

TEST(EmOptions, RunsThatNeverConvergeStopAtTheLimit) {
  // A not-a-number in the data makes every average not-a-number, which
  // never passes the convergence test.
  Matrix data = ClusterData();
  data(7, 1) = std::numeric_limits<float>::quiet_NaN();
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.who);
    const Trained diag = Train(true, s.options, data);
    EXPECT_EQ(diag.iteration, s.limit + 1);
    const std::string limit_line = s.limit_line ? kLimitLine : "";
    EXPECT_EQ(diag.out, IterationLines(s.lines, s.limit + 1) + limit_line);

    const Trained full = Train(false, s.options, data);
    EXPECT_EQ(full.iteration, s.limit + 1);
    EXPECT_EQ(full.out, limit_line);
  }
}

// The cores take the options as given, whatever the model's own are.
TEST(EmOptions, CoresUseTheOptionsPassed) {
  Matrix data = ClusterData();
  data(7, 1) = std::numeric_limits<float>::quiet_NaN();
  GaussianMixture g;  // own options: limit 200 with lines
  ASSERT_TRUE(g.TryMyInitEM(2, data).IsOk());
  int iteration = 0;
  testing::internal::CaptureStdout();
  const Status status = g.TryMyDoEM(data, EmOptions{4, false}, &iteration);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kLimitLine);
  EXPECT_TRUE(status.IsOk()) << status.message;
  EXPECT_EQ(iteration, 5);
}

}  // namespace
