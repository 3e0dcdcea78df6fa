// Verification scores: the mean per-frame log-likelihood ratio of a speaker
// model against the background model it was adapted from. The background
// model is scored once per utterance and its best states per frame are kept;
// every speaker model is then scored on those states only (MAP-adapted
// models share the background model's priors and variances, so a frame's
// likelihood under them sits on the same few states).
#pragma once

#include <cstddef>
#include <vector>

#include "gmm/log_density.h"

// States of the background model kept per frame by default.
constexpr int kDefaultTopStates = 5;

struct BackgroundFrames {
  size_t rows = 0;
  int top = 0;               // states kept per frame
  std::vector<int> states;   // rows x top, best first (ties: lower state first)
  std::vector<double> ln_ubm;  // per frame: ln p_ubm(x) over the kept states
};

// The best top states of every frame (top <= 0 or above the model's size:
// every state, which makes the scores exact).
BackgroundFrames ScoreBackground(const LogStateTables& ubm, const float* frames, size_t rows,
                                 int top);

// Mean over the frames of ln p_model(x) - ln p_ubm(x), both over the kept
// states; NaN when there are no frames.
double MeanLlr(const LogStateTables& model, const BackgroundFrames& background,
               const float* frames);
