// Reading back the trials table RERIvoz-verify writes (Trials.tsv): its
// header and the score of every row, split into target trials (the model's
// name is the test speaker's) and non-target trials.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// The table's first line, and the column a run with a calibration adds.
constexpr const char* kTrialsHeader = "model\ttest_speaker\tutterance\tllr\tscore\taccept";
constexpr const char* kCalibratedColumn = "\tcalibrated_llr";

struct TrialsTableScores {
  std::vector<double> targets, non_targets;  // "nan" scores as -inf
  std::vector<std::string> models;           // the models named, sorted, once each
};

// The scores of a trials table's text (with or without the calibrated_llr
// column): ok, or kBadContent ("does not start with the header of
// Trials.tsv", "line N is not a trial").
Status ReadTrialScores(const std::string& text, TrialsTableScores* out);

}  // namespace speakerkit
