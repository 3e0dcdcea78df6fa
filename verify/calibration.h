// Calibration of verification scores into log-likelihood ratios: a linear
// map llr = scale * max(score, floor) + offset (natural log), fitted by
// prior-weighted logistic regression on the target and non-target scores of
// development trials, and the figures that say how well ratios are calibrated: Cllr
// (the cost of the ratios over every operating point, in bits; 0 is
// perfect, 1 is what a system that always says 1 costs), minCllr (the Cllr
// of the best monotone map of the same scores, from pool-adjacent-violators)
// and the actual detection cost of the Bayes decision at a target prior.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// The target prior of the fit when the command line gives none.
constexpr double kDefaultCalibrationPrior = 0.5;
// The calibration file RERIvoz-calibrate writes when no --out is given.
constexpr const char* kCalibrationFile = "Calibration.tsv";

struct Calibration {
  double scale = 1.0;
  double offset = 0.0;
  double prior = kDefaultCalibrationPrior;  // the target prior it was fitted at
  // Scores below the floor count as the floor: below it a lower score is no
  // more evidence against the target. -infinity: no floor (a plain line).
  double floor = -std::numeric_limits<double>::infinity();
  double Llr(double score) const { return scale * (score < floor ? floor : score) + offset; }
};

// The calibration minimising the prior-weighted cross-entropy
//   P/Nt sum_t CE(yt, llr_t + logit P) + (1-P)/Nn sum_n CE(yn, llr_n + logit P),
//   CE(y, z) = y log(1 + e^-z) + (1 - y) log(1 + e^z),
// over scale and offset (Newton steps with a halving line search), with the
// labels yt = (Nt + 1) / (Nt + 2) and yn = 1 / (Nn + 2) rather than 1 and 0,
// so that scores that separate targets from non-targets still give a finite
// scale. Scores that are not finite are left out. False when either list
// has no finite score or prior is not strictly between 0 and 1.
//
// The floor is fitted too: each of the targets' score quantiles 0, 0.02, ...,
// 0.5 is tried as the floor (every score below it raised to it before the
// fit), and the floor is kept when its fit lowers the objective by more than
// kFloorGain of the plain line's. Where a few target scores lie far below
// the rest (speech drowned by other talkers, a pitch term of the wrong
// voice) they cost a line in proportion to their distance, and the line
// flattens until the high target scores too get weak ratios; a floor caps
// what they cost.
constexpr double kFloorGain = 0.01;
bool FitCalibration(const std::vector<double>& targets, const std::vector<double>& non_targets, double prior,
                    Calibration* out);

// Cllr of natural-log ratios, in bits: the mean of log2(1 + e^-llr) over the
// targets and of log2(1 + e^llr) over the non-targets, averaged. NaN when
// either list is empty.
double Cllr(const std::vector<double>& target_llrs, const std::vector<double>& non_target_llrs);
// The least Cllr any non-decreasing map of the scores reaches: the
// pool-adjacent-violators fit of the target share, turned into ratios
// against the share of targets among all trials. Tied scores are one block.
// NaN when either list is empty.
double MinCllr(const std::vector<double>& targets, const std::vector<double>& non_targets);
// The normalised detection cost of accepting every trial whose llr is at
// least log((1 - p_target) / p_target) (the Bayes threshold for costs of 1).
// NaN when either list is empty.
double ActualDetectionCost(const std::vector<double>& target_llrs, const std::vector<double>& non_target_llrs,
                           double p_target);

// The calibration file: a header line "parameter<TAB>value", then the rows
// scale, offset and prior, and a row floor when there is one, each value
// written so that it reads back as the same double.
std::string CalibrationText(const Calibration& c);
// Reads such a text: ok, or kBadContent ("line N: ...") for anything else:
// other rows, a missing row, a value that is not a plain finite decimal
// number, a prior outside (0, 1), a scale that is not positive. A file
// without the floor row has no floor.
Status ParseCalibration(const std::string& text, Calibration* out);
// The line that says why the calibration file shown as name is not one:
// "Calibration file NAME <problem of ParseCalibration> (RERIvoz-calibrate
// writes one)".
std::string NotACalibrationLine(const std::string& name, const std::string& problem);

}  // namespace speakerkit
