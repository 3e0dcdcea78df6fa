#include "verify/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace speakerkit;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// n scores at the quantiles of a normal distribution (no random draw).
std::vector<double> NormalQuantiles(double mean, double sd, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    const double p = (i + 0.5) / n;
    // Inverse of the normal distribution by bisection on erfc.
    double lo = -10.0, hi = 10.0;
    for (int k = 0; k < 100; ++k) {
      const double mid = 0.5 * (lo + hi);
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
    }
    v.push_back(mean + sd * 0.5 * (lo + hi));
  }
  return v;
}

// Scores of two normal classes with one spread: the true log-likelihood ratio
// is linear, scale (mt - mn) / sd^2 and offset -(mt^2 - mn^2) / (2 sd^2),
// whatever the prior of the fit.
TEST(Calibration, RecoversTheScaleAndOffsetOfTwoNormalClasses) {
  const struct {
    double mt, mn, sd, prior;
  } cases[] = {{2.0, -1.0, 1.0, 0.5}, {5.0, 3.0, 0.5, 0.5}, {2.0, -1.0, 1.0, 0.01}, {1.0, 0.0, 2.0, 0.9}};
  for (const auto& c : cases) {
    Calibration cal;
    ASSERT_TRUE(FitCalibration(NormalQuantiles(c.mt, c.sd, 4000), NormalQuantiles(c.mn, c.sd, 8000), c.prior, &cal));
    const double scale = (c.mt - c.mn) / (c.sd * c.sd);
    const double offset = -(c.mt * c.mt - c.mn * c.mn) / (2.0 * c.sd * c.sd);
    // The labels short of 0 and 1 pull a fit a little toward uncertainty,
    // most at a skewed prior, where the ratios of one kind sit near the
    // labels' floor.
    const double tolerance = c.prior == 0.5 ? 0.02 : 0.1;
    EXPECT_NEAR(cal.scale, scale, tolerance * scale) << c.mt << " " << c.mn << " prior " << c.prior;
    EXPECT_NEAR(cal.offset, offset, tolerance * std::fabs(offset) + 0.02)
        << c.mt << " " << c.mn << " prior " << c.prior;
    EXPECT_EQ(cal.prior, c.prior);
  }
}

// Target scores of which a tenth lie far below the rest (utterances drowned
// by other talkers): a plain line pays for those in proportion to their
// distance and flattens, so that the bulk of the targets gets weak ratios;
// the fitted floor caps them, and on a second set of the same kind its
// Cllr comes near the best monotone map's. Classes of one spread (above)
// keep the plain line.
TEST(Calibration, AFloorUnderFarTargetOutliersKeepsTheRatiosSteep) {
  std::vector<double> dev_t = NormalQuantiles(3.0, 0.6, 450), eval_t = NormalQuantiles(3.0, 0.6, 440);
  for (const double s : NormalQuantiles(-6.0, 2.0, 50)) dev_t.push_back(s);
  for (const double s : NormalQuantiles(-5.0, 2.0, 60)) eval_t.push_back(s);
  const std::vector<double> dev_n = NormalQuantiles(-2.0, 2.5, 5000), eval_n = NormalQuantiles(-2.2, 2.5, 4000);
  Calibration cal;
  ASSERT_TRUE(FitCalibration(dev_t, dev_n, 0.5, &cal));
  ASSERT_TRUE(std::isfinite(cal.floor));
  EXPECT_GT(cal.floor, -6.0);
  EXPECT_LT(cal.floor, 3.0);
  const auto cllr_of = [](const Calibration& c, const std::vector<double>& t, const std::vector<double>& n) {
    std::vector<double> lt, ln;
    for (double x : t) lt.push_back(c.Llr(x));
    for (double x : n) ln.push_back(c.Llr(x));
    return Cllr(lt, ln);
  };
  const double min_cllr = MinCllr(eval_t, eval_n);
  EXPECT_LT(cllr_of(cal, eval_t, eval_n), 1.25 * min_cllr) << cllr_of(cal, eval_t, eval_n) << " " << min_cllr;
  EXPECT_EQ(cal.Llr(-20.0), cal.Llr(cal.floor));
  EXPECT_EQ(cal.Llr(cal.floor + 1.0), cal.scale * (cal.floor + 1.0) + cal.offset);
  Calibration even;
  ASSERT_TRUE(FitCalibration(NormalQuantiles(2.0, 1.0, 4000), NormalQuantiles(-1.0, 1.0, 8000), 0.5, &even));
  EXPECT_EQ(even.floor, -kInf);
}

TEST(Calibration, NoFitWithoutBothKindsOfTrialsOrWithABadPrior) {
  Calibration cal;
  EXPECT_FALSE(speakerkit::FitCalibration({}, {1.0}, 0.5, &cal));
  EXPECT_FALSE(speakerkit::FitCalibration({1.0}, {-kInf}, 0.5, &cal));  // scores that are not finite are left out
  EXPECT_FALSE(speakerkit::FitCalibration({1.0}, {0.0}, 0.0, &cal));
  EXPECT_FALSE(FitCalibration({1.0}, {0.0}, 1.0, &cal));
  EXPECT_TRUE(FitCalibration({1.0, 2.0}, {0.0, 1.5, -kInf}, 0.5, &cal));
  EXPECT_GT(cal.scale, 0.0);
}

// Scores that separate the kinds: the fit stays finite and modest (a plain
// logistic fit has no optimum there and stops wherever its steps end, with
// ratios in the hundreds), and the ratios stay ordered.
TEST(Calibration, SeparatedScoresGiveAFiniteMap) {
  std::vector<double> tar, non;
  for (int i = 0; i < 40; ++i) tar.push_back(3.0 + 0.05 * i);
  for (int i = 0; i < 400; ++i) non.push_back(-3.0 + 0.01 * i);
  Calibration cal;
  ASSERT_TRUE(FitCalibration(tar, non, 0.5, &cal));
  EXPECT_GT(cal.scale, 0.0);
  EXPECT_LT(cal.scale, 10.0);
  EXPECT_LT(std::fabs(cal.Llr(1.5)), 10.0);  // between the kinds: not certain
  EXPECT_GT(cal.Llr(3.0), 0.0);
  EXPECT_LT(cal.Llr(1.0), 0.0);
}

// Worked by hand: ratios of 3 and 1/3 cost log2(1 + 1/3) each; the scores
// 0n 1t 2n 3t pool into the shares 0, 1/2, 1/2, 1 (ratios 0, 1, 1, inf),
// costing (1/2)(1 + 0) on each side; separated scores cost nothing.
TEST(Calibration, CllrAndMinCllrOnHandWorkedTrials) {
  EXPECT_NEAR(speakerkit::Cllr({std::log(3.0)}, {std::log(1.0 / 3.0)}), std::log2(4.0 / 3.0), 1e-12);
  EXPECT_NEAR(Cllr({0.0, 0.0}, {0.0}), 1.0, 1e-12);
  EXPECT_NEAR(Cllr({kInf}, {-kInf}), 0.0, 1e-12);
  EXPECT_NEAR(MinCllr({1.0, 3.0}, {0.0, 2.0}), 0.5, 1e-12);
  EXPECT_NEAR(speakerkit::MinCllr({2.0}, {1.0}), 0.0, 1e-12);
  // Tied scores are one block: a target and a non-target at one score, share 1/2.
  EXPECT_NEAR(speakerkit::MinCllr({1.0}, {1.0}), 1.0, 1e-12);
  // Reversed scores: the best monotone map says "no information".
  EXPECT_NEAR(speakerkit::MinCllr({0.0}, {1.0}), 1.0, 1e-12);
  EXPECT_TRUE(std::isnan(Cllr({}, {1.0})));
  EXPECT_TRUE(std::isnan(MinCllr({1.0}, {})));
  // A calibrated fit never does better than the best monotone map.
  const std::vector<double> t = NormalQuantiles(1.5, 1.0, 500), n = NormalQuantiles(0.0, 1.0, 500);
  Calibration cal;
  ASSERT_TRUE(FitCalibration(t, n, 0.5, &cal));
  std::vector<double> lt, ln;
  for (double s : t) lt.push_back(cal.Llr(s));
  for (double s : n) ln.push_back(cal.Llr(s));
  EXPECT_GE(Cllr(lt, ln), MinCllr(t, n));
  EXPECT_LT(Cllr(lt, ln), 1.02 * MinCllr(t, n));
}

TEST(Calibration, ActualDetectionCostAtTheBayesThreshold) {
  // p = 0.01: accept at llr >= log 99 = 4.595.
  EXPECT_NEAR(ActualDetectionCost({5.0, 4.0}, {-1.0, 4.6, 0.0, 0.0}, 0.01), (0.5 * 0.01 + 0.25 * 0.99) / 0.01, 1e-12);
  EXPECT_NEAR(ActualDetectionCost({1.0}, {-1.0}, 0.5), 0.0, 1e-12);
}

TEST(Calibration, FileRoundTripAndRefusals) {
  const Calibration c{1.0 / 3.0, -2.0e-7, 0.01};
  Calibration back;
  const Status parsed = ParseCalibration(CalibrationText(c), &back);
  ASSERT_TRUE(parsed.IsOk()) << parsed.message;
  EXPECT_EQ(back.scale, c.scale);
  EXPECT_EQ(back.offset, c.offset);
  EXPECT_EQ(back.prior, c.prior);
  EXPECT_EQ(back.floor, -kInf);
  Calibration floored = c;
  floored.floor = -0.1;
  const Status floored_parsed = ParseCalibration(CalibrationText(floored), &back);
  ASSERT_TRUE(floored_parsed.IsOk()) << floored_parsed.message;
  EXPECT_EQ(back.floor, floored.floor);
  EXPECT_EQ(CalibrationText(floored), CalibrationText(c) + "floor\t-0.1\n");
  const struct {
    std::string text, problem;
  } bad[] = {
      {"", "line 1: not the header"},
      {"parameter\tvalue\nscale\t1\n", "line 3: missing, the row offset expected"},
      {"parameter\tvalue\nscale\t0x10\noffset\t0\nprior\t0.5\n", "line 2: the scale is not a finite decimal number"},
      {"parameter\tvalue\nscale\tinf\noffset\t0\nprior\t0.5\n", "line 2: the scale is not a finite decimal number"},
      {"parameter\tvalue\nscale\t1\noffset\t1e999\nprior\t0.5\n", "line 3: the offset is not a finite"},
      {"parameter\tvalue\nscale\t-1\noffset\t0\nprior\t0.5\n", "line 2: the scale must be above 0"},
      {"parameter\tvalue\nscale\t1\noffset\t0\nprior\t1\n", "line 4: the prior must lie strictly between 0 and 1"},
      {"parameter\tvalue\noffset\t0\nscale\t1\nprior\t0.5\n", "line 2: not the row scale"},
      {"parameter\tvalue\nscale\t1\noffset\t0\nprior\t0.5\nextra\t1\n", "line 5: a row after the prior"},
      {"parameter\tvalue\nscale\t1\noffset\t0\nprior\t0.5\nfloor\tnan\n", "line 5: the floor is not a finite"},
      {"parameter\tvalue\nscale\t1\noffset\t0\nprior\t0.5\nfloor\t1\nfloor\t1\n", "line 6: a row after the floor"},
  };
  for (const auto& b : bad) {
    const Status refused = ParseCalibration(b.text, &back);
    EXPECT_FALSE(refused.IsOk()) << b.text;
    const std::string why = refused.message;
    EXPECT_EQ(why.rfind(b.problem, 0), 0u) << why;
  }
}

}  // namespace
