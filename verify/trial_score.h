// The trials of one test utterance as RERIvoz-verify scores them, and what
// they are scored against: the background model of a working folder, the
// MAP models of its Proc_Train, the cohort of UBM/Cohort and each model's
// levels (its bar from UBM/Held_Out, its pitch from UBM/Pitch).
//
//   score = CalibratedScore(T-norm score, bar) - PitchPenalty(pitch, model's pitch)
//
// (verify/score_norm.h, verify/held_out.h, verify/pitch_term.h). The
// program and the Python module both load and score through these
// functions, so that a trial gets the same bits from either.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "gmm/llr_scorer.h"
#include "verify/pitch_term.h"

class GaussianMixture;

namespace speakerkit {

// Every model the utterances are scored against: the speakers' models (names
// in name order), then the cohort's, each copied into the scorer as it is
// read, so that only one model file's mixture (covariance matrices of
// dim x dim per state) is held at a time however many models there are.
struct ScoredModels {
  std::vector<std::string> names;     // the speakers' models
  std::vector<std::string> cohort;    // the cohort's model files
  std::unique_ptr<LlrScorer> scorer;  // names' models, then the cohort's
};

// What each model's trials are measured against: the bar from its held-out
// target scores and its pitch (NaN: none).
struct ModelLevels {
  std::vector<double> bar, pitch;
  size_t calibrated = 0, pitched = 0;  // models with a held-out mean, with a pitch
};

// The models of the working folder folder ("" for the current one; the
// lines then name the files as the working folder's layout does,
// speakerid/work_layout.h): every model file checked for its size, the
// background model (states and dimension checked), every Proc_Train folder
// holding its model file and the cohort, and the levels of their tables
// (with a cohort only: the held-out scores are T-norm scores; the pitch only
// when pitch is set). A failure carries its line and status 255.
Status LoadVerificationModels(const std::string& folder, bool pitch, GaussianMixture* ubm, ScoredModels* models,
                              ModelLevels* levels);

// Whether the trials need the utterance's pitch: some model has one.
inline bool NeedsPitch(const ModelLevels& levels) { return levels.pitched > 0; }

// One utterance's trials against every speaker model of models: rows kept
// frames of kNumCep values scored with options (gmm/llr_scorer.h), pitch
// the summary of its voiced frames (SummarisePitch; none needed unless
// NeedsPitch). *llr gets each model's ratio, *score its score.
void ScoreUtteranceTrials(const ScoredModels& models, const ModelLevels& levels, const float* frames, size_t rows,
                          const LlrOptions& options, const VoicedPitch& pitch, std::vector<double>* llr,
                          std::vector<double>* score);

}  // namespace speakerkit
