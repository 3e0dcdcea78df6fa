// Equal error rate and minimum detection cost on hand-made score lists whose
// operating points are worked out in the comments.
#include "verify/verify_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace speakerkit;

namespace {

struct Case {
  const char* what;
  std::vector<double> targets, non_targets;
  double eer;
  double dcf_half;  // normalised minDCF at P_target 0.5
  double dcf_001;   // at P_target 0.01
};

TEST(VerifyMetricsTest, EqualErrorRateAndMinimumCostOfKnownLists) {
  const Case cases[] = {
      // Every target above every non-target: a threshold between errs never.
      {"separated", {3, 4}, {1, 2}, 0.0, 0.0, 0.0},
      // Thresholds 0, 1, 1.5, 2, 3, +inf give (P_miss, P_fa) = (0, 1),
      // (0, 1/2), (1/3, 1/2), (1/3, 0), (2/3, 0), (1, 0). The diagonal is
      // crossed on the segment from (1/3, 1/2) to (1/3, 0), at 1/3. Cost at
      // P_target 0.5: best (1/3 + 0) / 2 = 1/6, normalised by 1/2: 1/3; at
      // 0.01: 0.01 / 3 at threshold 2, normalised by 0.01: 1/3.
      {"interpolated", {1, 2, 3}, {0, 1.5}, 1.0 / 3, 1.0 / 3, 1.0 / 3},
      // Thresholds 1, 2, 3, 4, +inf: (0, 1), (0, 1/2), (1/2, 1/2), (1/2, 0),
      // (1, 0): the point (1/2, 1/2) lies on the diagonal. Cost at 0.5: 1/4
      // (normalised 1/2); at 0.01 the point (1/2, 0): 0.005 / 0.01 = 1/2.
      {"on a point", {2, 4}, {1, 3}, 0.5, 0.5, 0.5},
      // Equal scores: thresholds 1 (0, 1) and +inf (1, 0); the straight line
      // between them crosses at 1/2; accepting nothing costs 0.01 at 0.01.
      {"tied", {1}, {1}, 0.5, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(EqualErrorRate(c.targets, c.non_targets), c.eer, 1e-12);
    EXPECT_NEAR(MinDetectionCost(c.targets, c.non_targets, 0.5), c.dcf_half, 1e-12);
    EXPECT_NEAR(MinDetectionCost(c.targets, c.non_targets, 0.01), c.dcf_001, 1e-12);
  }
}

TEST(VerifyMetricsTest, OperatingPointsRunFromAcceptingAllToAcceptingNone) {
  const std::vector<DetPoint> p = DetPoints({1, 2, 3}, {0, 1.5});
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p.front().p_miss, 0.0);
  EXPECT_EQ(p.front().p_fa, 1.0);
  EXPECT_EQ(p.back().p_miss, 1.0);
  EXPECT_EQ(p.back().p_fa, 0.0);
  EXPECT_TRUE(std::isinf(p.back().threshold));
  for (size_t i = 1; i < p.size(); i++) {
    EXPECT_GE(p[i].p_miss, p[i - 1].p_miss);
    EXPECT_LE(p[i].p_fa, p[i - 1].p_fa);
  }
}

TEST(VerifyMetricsTest, NoFigureWithoutBothKindsOfTrial) {
  EXPECT_TRUE(std::isnan(EqualErrorRate({}, {1.0})));
  EXPECT_TRUE(std::isnan(EqualErrorRate({1.0}, {})));
  EXPECT_TRUE(std::isnan(MinDetectionCost({}, {1.0}, 0.01)));
}

}  // namespace
