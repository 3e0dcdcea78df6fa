// Held-out target scores of MAP enrolment: every utterance is scored against
// a model adapted on the other folds' utterances and their copies, never on
// its own fold's; the tables they are kept in read back to the mean score.
#include "base/table_field.h"
#include "verify/held_out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/feature_file.h"
#include "gmm/gmr.h"
#include "gmm/llr_scorer.h"
#include "gmm/map_adapt.h"
#include "verify/score_norm.h"
#include "verify/verification.h"  // kDefaultTopStates
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

constexpr int kStates = 6;

// Frames around centre (kNumCep values each), seeded.
std::vector<float> Frames(size_t rows, float centre, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> x(rows * kNumCep);
  for (size_t i = 0; i < x.size(); i++) x[i] = centre * static_cast<float>(1 + i % 3) + noise(rng);
  return x;
}

// A diagonal background model of kStates states spread along the axes.
void Background(GaussianMixture* ubm) {
  std::vector<float> priors(kStates, 1.0f / kStates), means(kStates * kNumCep), covs(kStates * kNumCep * kNumCep, 0.0f);
  for (int k = 0; k < kStates; k++) {
    for (int i = 0; i < kNumCep; i++) {
      means[k * kNumCep + i] = static_cast<float>((k - kStates / 2) * (1 + (i + k) % 3));
      covs[(k * kNumCep + i) * kNumCep + i] = 2.0f;
    }
  }
  SetModel(*ubm, kStates, kNumCep, priors, means, covs);
}

TEST(HeldOutTest, EachUtteranceAndCopyScoredAgainstAModelAdaptedWithoutItsFold) {
  GaussianMixture ubm;
  Background(&ubm);
  GaussianMixture c1, c2;
  const std::vector<float> f1 = Frames(40, -1.0f, 1), f2 = Frames(40, 1.5f, 2);
  ASSERT_TRUE(MapAdaptMeans(ubm, f1.data(), 40, 16.0, &c1).IsOk());
  ASSERT_TRUE(MapAdaptMeans(ubm, f2.data(), 40, 16.0, &c2).IsOk());
  const std::vector<const GaussianMixture*> cohort = {&c1, &c2};
  // Utterances far apart from each other, so that a model adapted on an
  // utterance scores it clearly higher than one adapted without it. Three
  // utterances: one left out at a time; five: four folds, the first and the
  // last together.
  for (size_t n : {1u, 3u, 5u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> names, copy_names;
    std::vector<std::vector<float>> frames, copies;
    std::vector<size_t> copy_of;
    for (size_t i = 0; i < n; i++) {
      names.push_back("u" + std::to_string(i) + ".wav");
      frames.push_back(Frames(30 + 5 * i, static_cast<float>(i) - 2.0f, 10 + static_cast<unsigned>(i)));
    }
    // Two copies each, a little off the original, given last utterance
    // first: their rows come utterance by utterance after the originals'.
    for (size_t i = n; i-- > 0;) {
      for (unsigned c = 0; c < 2; c++) {
        copies.push_back(Frames(20, static_cast<float>(i) - 1.8f, 100 + 10 * static_cast<unsigned>(i) + c));
        copy_of.push_back(i);
        copy_names.push_back("u" + std::to_string(i) + "_c" + std::to_string(c) + ".wav");
      }
    }
    std::vector<HeldOutScore> got;
    EXPECT_EQ(HeldOutScores(ubm, 16.0, cohort, names, frames, copies, copy_of, copy_names, &got).message, "");
    if (n < 2) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), n + copies.size());
    const size_t folds = n < 4 ? n : 4;
    for (size_t i = 0; i < n; i++) {
      SCOPED_TRACE(i);
      std::vector<float> rest;
      for (size_t j = 0; j < n; j++) {
        if (j % folds != i % folds) rest.insert(rest.end(), frames[j].begin(), frames[j].end());
      }
      for (size_t j = 0; j < copies.size(); j++) {
        if (copy_of[j] % folds != i % folds) rest.insert(rest.end(), copies[j].begin(), copies[j].end());
      }
      GaussianMixture model;
      ASSERT_TRUE(MapAdaptMeans(ubm, rest.data(), rest.size() / kNumCep, 16.0, &model).IsOk());
      const LlrScorer scorer(ubm, {&model, &c1, &c2});
      LlrOptions options;
      options.top = kDefaultTopStates;
      std::vector<double> llr, score;
      ScoreTrials(scorer, 1, frames[i].data(), frames[i].size() / kNumCep, options, &llr, &score);
      EXPECT_EQ(got[i].utterance, names[i]);
      EXPECT_NEAR(got[i].llr, llr[0], 1e-9);
      EXPECT_NEAR(got[i].score, score[0], 1e-9);
      // Its copies, against the same model.
      for (unsigned c = 0; c < 2; c++) {
        const size_t j = 2 * (n - 1 - i) + c;  // in the list given
        const HeldOutScore& row = got[n + 2 * i + c];
        std::vector<double> copy_llr, copy_score;
        ScoreTrials(scorer, 1, copies[j].data(), copies[j].size() / kNumCep, options, &copy_llr, &copy_score);
        EXPECT_EQ(row.utterance, copy_names[j]);
        EXPECT_NEAR(row.llr, copy_llr[0], 1e-9);
        EXPECT_NEAR(row.score, copy_score[0], 1e-9);
      }
      // The same utterance scored by a model that saw it scores higher.
      std::vector<float> all = rest;
      all.insert(all.end(), frames[i].begin(), frames[i].end());
      GaussianMixture seen;
      ASSERT_TRUE(MapAdaptMeans(ubm, all.data(), all.size() / kNumCep, 16.0, &seen).IsOk());
      const LlrScorer seen_scorer(ubm, {&seen, &c1, &c2});
      ScoreTrials(seen_scorer, 1, frames[i].data(), frames[i].size() / kNumCep, options, &llr, &score);
      EXPECT_GT(llr[0], got[i].llr);
    }
  }
}

TEST(HeldOutTest, TablesReadBackToTheMeanOfTheirScores) {
  const std::string written = HeldOutTable({{"a.wav", 1.5, 6.0}, {"b.wav", NAN, NAN}, {"c.wav", 0.25, 2.0}});
  EXPECT_EQ(written, "utterance\tllr\tscore\na.wav\t1.500000\t6.000000\nb.wav\tnan\tnan\nc.wav\t0.250000\t2.000000\n");
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    double mean;  // NaN: none
  };
  const Case cases[] = {
      {"written table (the row without frames left out)", written, true, 4.0},
      {"header only", "utterance\tllr\tscore\n", true, NAN},
      {"CR line ends", "utterance\tllr\tscore\r\na.wav\t1\t2\r\n", false, NAN},
      {"another header", "model\tllr\tscore\na.wav\t1\t2\n", false, NAN},
      {"missing field", "utterance\tllr\tscore\na.wav\t1\n", false, NAN},
      {"not a number", "utterance\tllr\tscore\na.wav\t1\tx\n", false, NAN},
      {"infinite", "utterance\tllr\tscore\na.wav\t1\tinf\n", false, NAN},
      {"empty", "", false, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double mean = -1.0;
    EXPECT_EQ(ReadHeldOutMean(c.text, &mean), c.ok);
    if (!c.ok) continue;
    if (std::isnan(c.mean)) {
      EXPECT_TRUE(std::isnan(mean));
    } else {
      EXPECT_DOUBLE_EQ(mean, c.mean);
    }
  }
}

// Utterance names with tabs, line ends and backslashes stay one field of one
// row, so the table reads back.
TEST(HeldOutTest, NamesWithControlCharactersReadBack) {
  const std::string written = HeldOutTable({{"u\t1.wav", 1.0, 2.0}, {"v\n2\r.wav", 1.0, 4.0}, {"w\\.wav", 0.0, 6.0}});
  EXPECT_EQ(written,
            "utterance\tllr\tscore\nu\\t1.wav\t1.000000\t2.000000\nv\\n2\\r.wav\t1.000000\t4.000000\n"
            "w\\\\.wav\t0.000000\t6.000000\n");
  double mean = 0.0;
  ASSERT_TRUE(ReadHeldOutMean(written, &mean));
  EXPECT_EQ(mean, 4.0);
}

TEST(HeldOutTest, TableNumbersReadBackWholeAtEveryMagnitude) {
  for (double v : {0.0, -2.5, 1234.5678905, 1e55, -1e100, 1.7976931348623157e308}) {
    SCOPED_TRACE(v);
    const std::string text = TableNumber(v);
    double back = 0.0;
    ASSERT_TRUE(ParseTableNumber(text, &back)) << text;
    EXPECT_EQ(TableNumber(back), text);
    if (std::fabs(v) >= 1.0) {
      EXPECT_NEAR(back / v, 1.0, 1e-9);
    }
  }
}

TEST(HeldOutTest, BarRisesWithTheModelsLevelAndLeavesThePivotAlone) {
  // One trial's T-norm score 4.5 against models of different held-out
  // levels: it reaches the bar (a calibrated score of kBarBase) of a model
  // at or below the pivot, and of one a little above it, not of one far
  // above it.
  struct Case {
    double level;
    bool accepted;
  };
  const Case cases[] = {{NAN, true}, {-3.0, true}, {kBarPivot, true}, {8.0, true}, {10.0, false}, {20.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const double score = CalibratedScore(4.5, ModelBar(c.level));
    EXPECT_EQ(score >= kBarBase, c.accepted) << score;
    EXPECT_GT(speakerkit::ModelBar(c.level), 0.0);
  }
  EXPECT_DOUBLE_EQ(CalibratedScore(4.5, ModelBar(kBarPivot)), 4.5);
  EXPECT_DOUBLE_EQ(CalibratedScore(4.5, ModelBar(NAN)), 4.5);
}

}  // namespace
