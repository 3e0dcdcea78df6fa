// MAP adaptation of the means: the relevance factor moves each state's mean
// between the mean of the frames it explains (relevance 0) and the
// background model's mean (a huge relevance); priors and variances stay the
// background model's.
#include "gmm/map_adapt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gmm/gmr.h"
#include "tests/gmm/gmm_helpers.h"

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

}  // namespace
