/*
 * Scores an utterance in two steps: ScoreBackground picks each frame's best background states and
 * sums over them, then MeanLlr sums a speaker model over those same states and averages the
 * differences. Both must be given the same frames, as the kept states and sums are stored by frame
 * index.
 */
#include "speakerid/llr_scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

BackgroundFrames ScoreBackground(const LogStateTables& ubm, const float* frames, size_t rows,
                                 int top) {
  BackgroundFrames bg;
  bg.rows = rows;
  bg.top = (top <= 0 || top > ubm.states) ? ubm.states : top;
  bg.states.resize(rows * static_cast<size_t>(bg.top));
  bg.ln_ubm.resize(rows);
  std::vector<double> score(static_cast<size_t>(ubm.states));
  std::vector<int> order(static_cast<size_t>(ubm.states));
  std::vector<double> kept(static_cast<size_t>(bg.top));
  const auto better = [&score](int a, int b) {
    // The lower index settles ties, as partial_sort is not stable and could otherwise keep either
    // of two equal states.
    return score[a] > score[b] || (score[a] == score[b] && a < b);
  };
  for (size_t t = 0; t < rows; t++) {
    StateLogScores(ubm, frames + t * static_cast<size_t>(ubm.dim), score.data());
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + bg.top, order.end(), better);
    int* out = bg.states.data() + t * static_cast<size_t>(bg.top);
    for (int c = 0; c < bg.top; c++) {
      out[c] = order[c];
      kept[c] = score[order[c]];
    }
    bg.ln_ubm[t] = LogSumExp(kept.data(), bg.top);
  }
  return bg;
}

double MeanLlr(const LogStateTables& model, const BackgroundFrames& bg, const float* frames) {
  if (bg.rows == 0) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> score(static_cast<size_t>(bg.top));
  double sum = 0.0;
  for (size_t t = 0; t < bg.rows; t++) {
    StateLogScoresOf(model, frames + t * static_cast<size_t>(model.dim),
                     bg.states.data() + t * static_cast<size_t>(bg.top), bg.top, score.data());
    // Both terms cover the same states, so a model equal to the background scores about 0.
    sum += LogSumExp(score.data(), bg.top) - bg.ln_ubm[t];
  }
  return sum / static_cast<double>(bg.rows);
}
