// MAP adaptation of the means: the relevance factor moves each state's mean
// between the mean of the frames it explains (relevance 0) and the
// background model's mean (a huge relevance); priors and variances stay the
// background model's. The sums of parts of the frames add up to those of
// the whole.
#include "gmm/map_adapt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gmm/gmr.h"
#include "tests/gmm/gmm_helpers.h"

using namespace speakerkit;

namespace {

constexpr int kDim = 2;

// Two states far apart (means (0, 0) and (10, 10), unit variances), so
// that every frame below belongs to one of them for all practical purposes.
void TwoStateBackground(GaussianMixture& ubm) {
  SetModel(ubm, 2, kDim, {0.4f, 0.6f}, {0.0f, 0.0f, 10.0f, 10.0f}, {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f});
}

// Frames near each state: around (1, -1) for state 0 and (12, 9) for 1.
std::vector<float> SpeakerFrames() {
  return {0.5f,  -1.5f, 1.5f,  -0.5f, 1.0f, -1.0f,  // mean (1, -1)
          11.0f, 9.0f,  13.0f, 9.0f};               // mean (12, 9)
}

TEST(MapAdaptTest, RelevanceMovesTheMeansFromTheFramesToTheBackground) {
  GaussianMixture ubm;
  TwoStateBackground(ubm);
  const std::vector<float> frames = SpeakerFrames();
  const size_t rows = frames.size() / kDim;
  struct Case {
    double relevance;
    std::vector<float> means;  // expected, state by state
    double tolerance;
  };
  // n_0 = 3 and n_1 = 2 frames: relevance 2 weighs the frames 3/5 and 2/4.
  const Case cases[] = {
      {0.0, {1.0f, -1.0f, 12.0f, 9.0f}, 1e-5},
      {2.0, {0.6f, -0.6f, 11.0f, 9.5f}, 1e-5},
      {1e12, {0.0f, 0.0f, 10.0f, 10.0f}, 1e-9 * 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relevance);
    GaussianMixture adapted;
    ASSERT_TRUE(MapAdaptMeans(ubm, frames.data(), rows, c.relevance, &adapted).IsOk());
    ASSERT_EQ(adapted.nbStates, 2);
    ASSERT_EQ(adapted.dim, kDim);
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(adapted.priors[k], ubm.priors[k]);
      for (unsigned int i = 0; i < kDim; i++) {
        EXPECT_NEAR(adapted.mu(static_cast<unsigned int>(k), i), c.means[k * kDim + i], c.tolerance);
        for (unsigned int j = 0; j < kDim; j++) EXPECT_EQ(adapted.sigma[k](i, j), ubm.sigma[k](i, j));
      }
    }
  }
}

TEST(MapAdaptTest, RefusesAnEmptyBackgroundAndABadRelevance) {
  GaussianMixture ubm;
  TwoStateBackground(ubm);
  const std::vector<float> frames = SpeakerFrames();
  GaussianMixture adapted;
  for (double relevance : {-1.0, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
    EXPECT_FALSE(MapAdaptMeans(ubm, frames.data(), 5, relevance, &adapted).IsOk()) << relevance;
  }
  GaussianMixture empty;
  EXPECT_FALSE(MapAdaptMeans(empty, frames.data(), 5, 16.0, &adapted).IsOk());
}

TEST(MapAdaptTest, SumsOfPartsAddUpToTheWholeFrames) {
  GaussianMixture ubm;
  TwoStateBackground(ubm);
  const std::vector<float> frames = SpeakerFrames();
  const size_t rows = frames.size() / kDim;
  GaussianMixture whole;
  ASSERT_TRUE(MapAdaptMeans(ubm, frames.data(), rows, 2.0, &whole).IsOk());
  // Gathered one after the other into one set of sums: the same bits; in
  // two sets added up (the second state's frames split): the same means to
  // rounding; and no frames at all keep the background means.
  MapStatistics one, first, second;
  ASSERT_TRUE(speakerkit::AccumulateMapStatistics(ubm, frames.data(), 4, &one).IsOk());
  ASSERT_TRUE(speakerkit::AccumulateMapStatistics(ubm, frames.data() + 4 * kDim, rows - 4, &one).IsOk());
  ASSERT_TRUE(AccumulateMapStatistics(ubm, frames.data(), 4, &first).IsOk());
  ASSERT_TRUE(AccumulateMapStatistics(ubm, frames.data() + 4 * kDim, rows - 4, &second).IsOk());
  MapStatistics added;
  AddMapStatistics(first, &added);
  AddMapStatistics(second, &added);
  GaussianMixture sequential, summed, none;
  ASSERT_TRUE(speakerkit::MapFromStatistics(ubm, one, 2.0, &sequential).IsOk());
  ASSERT_TRUE(MapFromStatistics(ubm, added, 2.0, &summed).IsOk());
  ASSERT_TRUE(MapFromStatistics(ubm, MapStatistics{}, 0.0, &none).IsOk());
  for (unsigned int k = 0; k < 2; k++) {
    for (unsigned int i = 0; i < kDim; i++) {
      EXPECT_EQ(sequential.mu(k, i), whole.mu(k, i));
      EXPECT_NEAR(summed.mu(k, i), whole.mu(k, i), 1e-5);
      EXPECT_EQ(none.mu(k, i), ubm.mu(k, i));
    }
  }
  // Sums of another model's shape are refused.
  MapStatistics wrong;
  wrong.n.assign(3, 1.0);
  EXPECT_FALSE(MapFromStatistics(ubm, wrong, 2.0, &summed).IsOk());
  EXPECT_FALSE(AccumulateMapStatistics(ubm, frames.data(), rows, &wrong).IsOk());
}

}  // namespace
