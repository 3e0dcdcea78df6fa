// Detection figures of a list of trial scores: target trials (the test
// speaker is the model's speaker) and non-target trials. A trial is accepted
// when its score is at least the threshold. At a threshold t
//   P_miss(t) = targets below t / targets,
//   P_fa(t)   = non-targets at or above t / non-targets.
// The operating points are those of every threshold between neighbouring
// distinct scores (and below and above all of them).
#pragma once

#include <vector>

namespace speakerkit {

struct DetPoint {
  double threshold;  // accept scores >= threshold
  double p_miss;
  double p_fa;
};

// Every operating point, from the lowest threshold (P_miss 0, P_fa 1) to the
// highest (P_miss 1, P_fa 0). The threshold of a point between two scores is
// the higher one; the last point's is +inf.
std::vector<DetPoint> DetPoints(const std::vector<double>& targets, const std::vector<double>& non_targets);

// Equal error rate: where the curve through the operating points (straight
// lines between neighbours in the P_fa, P_miss plane) crosses
// P_miss = P_fa. NaN when either list is empty.
double EqualErrorRate(const std::vector<double>& targets, const std::vector<double>& non_targets);

// Normalised minimum detection cost over the operating points:
//   min_t (C_miss P_miss(t) P_tar + C_fa P_fa(t) (1 - P_tar)) / min(C_miss P_tar, C_fa (1 - P_tar))
// NaN when either list is empty.
double MinDetectionCost(const std::vector<double>& targets, const std::vector<double>& non_targets, double p_target,
                        double c_miss = 1.0, double c_fa = 1.0);

}  // namespace speakerkit
