// Held-out target scores of MAP enrolment and the bar each model's trials
// are measured against.
//
// T-norm divides out the test utterance's level, not the model's: a voice
// that stands far from the cohort scores high against its own model, and so
// does a close voice that was never enrolled, while a voice near the middle
// of the cohort scores low even against itself. So the trainer measures each
// model's own level on speech it was not adapted on: the speaker's
// utterances go into kHeldOutFolds folds (utterance i in fold i % folds, the
// trainer giving them in name order; fewer folds when there are fewer
// utterances); for every fold
// the background means are adapted to the other folds' frames (with their
// augmented copies, not the fold's), and each utterance of the fold and
// each of its augmented copies is scored against that model exactly as
// RERIvoz-verify scores a trial (the ratio on the background model's
// kDefaultTopStates best states, T-norm against the cohort). The copies
// carry the noise, band limits, reverberation and competing speech of the
// training recipe, so their scores measure how far the model's own speech
// falls under degradation, which differs from voice to voice. The mean z of
// all these scores is the model's held-out target level,
//
//   bar = kBarBase + kBarSlope * (max(z, 0) - kBarPivot),
//
// and a trial's reported score is kBarBase * t / bar for its T-norm score
// t: a model at the pivot level keeps t, a higher one needs a higher t to
// reach the same score, a lower one less. A model without held-out scores
// (one utterance, or trained before they were kept) keeps t.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
// there are fewer than two utterances; "" or the problem in *problem.
std::vector<HeldOutScore> HeldOutScores(const GaussianMixture& ubm, double relevance,
                                        const std::vector<const GaussianMixture*>& cohort,
                                        const std::vector<std::string>& names,
                                        const std::vector<std::vector<float>>& frames,
                                        const std::vector<std::vector<float>>& copies,
                                        const std::vector<size_t>& copy_of, const std::vector<std::string>& copy_names,
                                        std::string* problem);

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
