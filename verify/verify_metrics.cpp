/*
 * Turns two lists of trial scores, targets and non-targets, into error rates. One sweep over the
 * thresholds yields a list of miss and false-alarm rates, and both summary figures are read from
 * that list. They return NaN when either list is empty, since one of the rates would then have no
 * meaning.
 */
#include "verify/verify_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace speakerkit {

std::vector<DetPoint> DetPoints(const std::vector<double>& targets, const std::vector<double>& non_targets) {
  std::vector<double> tar(targets), non(non_targets);
  std::sort(tar.begin(), tar.end());
  std::sort(non.begin(), non.end());
  std::vector<double> all(tar);
  all.insert(all.end(), non.begin(), non.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  const double nt = static_cast<double>(tar.size()), nn = static_cast<double>(non.size());
  std::vector<DetPoint> points;
  points.reserve(all.size() + 1);
  // Both counts only move forward because the thresholds ascend, so after sorting the sweep is
  // linear.
  size_t below_t = 0, below_n = 0;  // scores below the current threshold
  for (size_t i = 0; i <= all.size(); i++) {
    // The extra infinite threshold rejects every finite score, closing the curve at P_miss 1 and
    // P_fa 0.
    const double threshold = i < all.size() ? all[i] : std::numeric_limits<double>::infinity();
    while (below_t < tar.size() && tar[below_t] < threshold) ++below_t;
    while (below_n < non.size() && non[below_n] < threshold) ++below_n;
    points.push_back({threshold, nt > 0 ? below_t / nt : 0.0, nn > 0 ? (nn - below_n) / nn : 0.0});
  }
  return points;
}

double EqualErrorRate(const std::vector<double>& targets, const std::vector<double>& non_targets) {
  if (targets.empty() || non_targets.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::vector<DetPoint> p = DetPoints(targets, non_targets);
  // P_miss rises and P_fa falls along the points: the first point with
  // P_miss >= P_fa ends the segment that crosses the diagonal.
  for (size_t i = 0; i < p.size(); i++) {
    const double gap1 = p[i].p_fa - p[i].p_miss;
    if (gap1 > 0.0) continue;
    if (i == 0 || gap1 == 0.0) return p[i].p_miss;
    const double gap0 = p[i - 1].p_fa - p[i - 1].p_miss;
    // Fraction of the segment at which the gap reaches zero. Targets {1, 3, 4} against non-targets
    // {0, 2} give gaps 1/6 and -1/3 at thresholds 2 and 3, so s = 1/3 and the rate is 0.5 - 0.5/3
    // = 1/3.
    const double s = gap0 / (gap0 - gap1);
    return p[i - 1].p_fa + s * (p[i].p_fa - p[i - 1].p_fa);
  }
  return p.back().p_miss;
}

double MinDetectionCost(const std::vector<double>& targets, const std::vector<double>& non_targets, double p_target,
                        double c_miss, double c_fa) {
  if (targets.empty() || non_targets.empty()) return std::numeric_limits<double>::quiet_NaN();
  // Cost of the better of rejecting all or accepting all; it must be non-zero, as it divides the
  // result.
  const double norm = std::min(c_miss * p_target, c_fa * (1.0 - p_target));
  double best = std::numeric_limits<double>::infinity();
  for (const DetPoint& q : DetPoints(targets, non_targets)) {
    best = std::min(best, c_miss * q.p_miss * p_target + c_fa * q.p_fa * (1.0 - p_target));
  }
  return best / norm;
}

}  // namespace speakerkit
