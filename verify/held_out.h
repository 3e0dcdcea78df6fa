// Held-out target scores of MAP enrolment and the bar each model's trials
// are measured against: each utterance (and augmented copy) of a speaker
// scored against a model adapted on the other folds of its utterances, the
// mean T-norm z of those scores the model's level, and
//   bar = kBarBase + kBarSlope * (max(z, 0) - kBarPivot),
// a trial's reported score kBarBase * t / bar for its T-norm score t (a
// model without held-out scores keeps t). Why: verify/held_out.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"

class GaussianMixture;

namespace speakerkit {

constexpr int kHeldOutFolds = 4;
constexpr double kBarBase = 3.0;
constexpr double kBarSlope = 0.3;
constexpr double kBarPivot = 4.0;

// One held-out utterance's trial against its own speaker's fold model.
struct HeldOutScore {
  std::string utterance;
  double llr = 0.0;
  double score = 0.0;  // T-norm score
};

// The held-out scores of one speaker: names[i] the i-th utterance with
// frames[i] its kept frames (kNumCep values each), copies[j] the frames of
// an augmented copy of utterance copy_of[j], named copy_names[j]. cohort
// the cohort models (none: the scores are the ratios). One row per
// utterance in the order given, then one per copy, utterance by utterance
// in that order (each utterance's copies in the order given). Empty when
// there are fewer than two utterances. Ok with the rows in *rows, or the
// model module's failure (*rows empty).
Status HeldOutScores(const GaussianMixture& ubm, double relevance, const std::vector<const GaussianMixture*>& cohort,
                     const std::vector<std::string>& names, const std::vector<std::vector<float>>& frames,
                     const std::vector<std::vector<float>>& copies, const std::vector<size_t>& copy_of,
                     const std::vector<std::string>& copy_names, std::vector<HeldOutScore>* rows);

// The table of work::HeldOutPath: header "utterance llr score", one row per
// held-out utterance or copy (tab-separated, the name a table field of
// base/table_field.h, %.6f, "nan" for a score without frames). A table of utterance rows only (a speaker trained
// without copies) reads the same way.
std::string HeldOutTable(const std::vector<HeldOutScore>& rows);
// The mean score of such a table's rows with a number (NaN when none has);
// false when text is not such a table.
bool ReadHeldOutMean(const std::string& text, double* mean);

// kBarBase + kBarSlope * (max(z, 0) - kBarPivot); kBarBase for a NaN z.
double ModelBar(double held_out_mean);
// kBarBase * t / bar.
double CalibratedScore(double tnorm_score, double bar);

}  // namespace speakerkit
