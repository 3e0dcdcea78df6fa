// Why the trainer measures each model's own level. T-norm divides out the
// test utterance's level, not the model's: a voice that stands far from the
// cohort scores high against its own model, and so does a close voice that was never enrolled, while a voice near the
// middle of the cohort scores low even against itself. So the trainer measures each model's own level on speech it was
// not adapted on: the speaker's utterances go into kHeldOutFolds folds (utterance i in fold i % folds, the trainer
// giving them in name order; fewer folds when there are fewer utterances); for every fold the background means are
// adapted to the other folds' frames (with their augmented copies, not the fold's), and each utterance of the fold and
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

#include "verify/held_out.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "audio/feature_file.h"
#include "base/decimal_number.h"
#include "base/table_field.h"
#include "gmm/gmr.h"
#include "gmm/llr_scorer.h"
#include "gmm/map_adapt.h"
#include "verify/score_norm.h"
#include "verify/verification.h"

namespace speakerkit {

Status HeldOutScores(const GaussianMixture& ubm, double relevance, const std::vector<const GaussianMixture*>& cohort,
                     const std::vector<std::string>& names, const std::vector<std::vector<float>>& frames,
                     const std::vector<std::vector<float>>& copies, const std::vector<size_t>& copy_of,
                     const std::vector<std::string>& copy_names, std::vector<HeldOutScore>* out) {
  out->clear();
  std::vector<HeldOutScore> rows;
  const size_t n = names.size();
  if (n < 2 || frames.size() != n || copies.size() != copy_of.size() || copy_names.size() != copies.size()) {
    return Status::Ok();
  }
  const size_t folds = std::min(n, static_cast<size_t>(kHeldOutFolds));
  // The sums of every fold once (its utterances, then their copies), so
  // that each fold model adds up the others'.
  std::vector<MapStatistics> of_fold(folds);
  for (size_t i = 0; i < n; i++) {
    const Status s = AccumulateMapStatistics(ubm, frames[i].data(), frames[i].size() / kNumCep, &of_fold[i % folds]);
    if (!s.IsOk()) return s;
  }
  for (size_t j = 0; j < copies.size(); j++) {
    if (copy_of[j] >= n) continue;
    const Status s =
        AccumulateMapStatistics(ubm, copies[j].data(), copies[j].size() / kNumCep, &of_fold[copy_of[j] % folds]);
    if (!s.IsOk()) return s;
  }
  // The copies' rows after the originals', utterance by utterance (in the
  // order of the originals), each utterance's copies in the order given.
  std::vector<size_t> copy_row(copies.size());
  for (size_t j = 0; j < copies.size(); j++) copy_row[j] = j;
  std::stable_sort(copy_row.begin(), copy_row.end(), [&](size_t a, size_t b) { return copy_of[a] < copy_of[b]; });
  rows.resize(n);
  std::vector<size_t> row_of_copy(copies.size());
  for (const size_t j : copy_row) {
    if (copy_of[j] >= n) continue;
    row_of_copy[j] = rows.size();
    rows.push_back({copy_names[j], 0.0, 0.0});
  }
  for (size_t f = 0; f < folds; f++) {
    MapStatistics others;
    for (size_t g = 0; g < folds; g++) {
      if (g != f) AddMapStatistics(of_fold[g], &others);
    }
    GaussianMixture model;
    const Status adapted = MapFromStatistics(ubm, others, relevance, &model);
    if (!adapted.IsOk()) return adapted;
    std::vector<const GaussianMixture*> scored = {&model};
    scored.insert(scored.end(), cohort.begin(), cohort.end());
    const LlrScorer scorer(ubm, scored);
    if (!scorer.Problem().empty()) return Status::Fail(FailureCode::kBadData, scorer.Problem());
    LlrOptions options;
    options.top = kDefaultTopStates;
    for (size_t i = f; i < n; i += folds) {
      std::vector<double> llr, score;
      ScoreTrials(scorer, 1, frames[i].data(), frames[i].size() / kNumCep, options, &llr, &score);
      rows[i] = {names[i], llr[0], score[0]};
    }
    // The fold's copies are speech of its utterances the fold model has not
    // seen either, under the degradations of the copies.
    for (size_t j = 0; j < copies.size(); j++) {
      if (copy_of[j] >= n || copy_of[j] % folds != f) continue;
      std::vector<double> llr, score;
      ScoreTrials(scorer, 1, copies[j].data(), copies[j].size() / kNumCep, options, &llr, &score);
      rows[row_of_copy[j]].llr = llr[0];
      rows[row_of_copy[j]].score = score[0];
    }
  }
  *out = std::move(rows);
  return Status::Ok();
}

std::string HeldOutTable(const std::vector<HeldOutScore>& rows) {
  std::string table = "utterance\tllr\tscore\n";
  for (const HeldOutScore& r : rows)
    table += TableField(r.utterance) + "\t" + TableNumber(r.llr) + "\t" + TableNumber(r.score) + "\n";
  return table;
}

bool ReadHeldOutMean(const std::string& text, double* mean) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != "utterance\tllr\tscore") return false;
  double sum = 0.0;
  long count = 0;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    double llr = 0.0, score = 0.0;
    if (f.size() != 3 || f[0].empty() || !ParseTableNumber(f[1], &llr) || !ParseTableNumber(f[2], &score)) return false;
    if (std::isnan(score)) continue;
    sum += score;
    ++count;
  }
  *mean = count > 0 ? sum / static_cast<double>(count) : std::numeric_limits<double>::quiet_NaN();
  return true;
}

double ModelBar(double held_out_mean) {
  if (std::isnan(held_out_mean)) return kBarBase;
  return kBarBase + kBarSlope * (std::max(held_out_mean, 0.0) - kBarPivot);
}

double CalibratedScore(double tnorm_score, double bar) { return kBarBase * tnorm_score / bar; }

}  // namespace speakerkit
