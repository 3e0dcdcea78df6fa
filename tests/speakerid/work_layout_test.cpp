#include "speakerid/work_layout.h"

#include <gtest/gtest.h>

#include <string>

using namespace speakerkit;

namespace {

// The paths of the working folder, byte for byte as the programs and the
// earlier runs' folders name them.
TEST(WorkLayout, PathsJoinedWithDoubleSlashes) {
  // Double slashes come only from joining: names that are constants in themselves, such as
  // UBM/UBM_GMM.txt, keep single ones, and a space in a speaker name passes through unchanged.
  struct {
    std::string got, want;
  } cases[] = {
      {work::ModelPath("alice"), "Proc_Train//alice//alice_GMM.txt"},
      {work::TrainFramesPath("alice"), "Proc_Train//alice//alice_train.txt"},
      {work::TestFramesPath(work::kTestDir, "bob"), "Proc_Test//bob//bob_test.txt"},
      {work::SpeakerDir(work::kTestDir, "a b"), "Proc_Test//a b"},
      {work::SpeakerPrefix(work::kTrainDir, "c"), "Proc_Train//c//"},
      {work::CohortModelPath("v1"), "UBM/Cohort//v1_GMM.txt"},
      {work::kModelListDir, "..//GMM_Train//Proc_Train"},
      {work::kResultsFile, "Results.txt"},
      {work::kScoresFile, "Scores.tsv"},
      {work::kBackgroundModelFile, "UBM/UBM_GMM.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WorkLayout, MarkAndFeatureNamesOfAnUtterance) {
  struct {
    const char* utterance;
    const char* mark;
    const char* feature;
  } cases[] = {{"a.wav", "a.mrk", "a.mfc"}, {"xwav", "xmrk", "xmfc"}, {"wav", "mrk", "mfc"}, {".wav", ".mrk", ".mfc"}};
  for (const auto& c : cases) {
    EXPECT_EQ(speakerkit::work::MarkName(c.utterance), c.mark);
    EXPECT_EQ(speakerkit::work::FeatureName(c.utterance), c.feature);
    EXPECT_TRUE(work::IsMarkName(c.mark));
    EXPECT_FALSE(speakerkit::work::IsMarkName(c.feature));
  }
  EXPECT_FALSE(work::IsMarkName("mr"));
  EXPECT_FALSE(work::IsMarkName("a.MRK"));
}

}  // namespace
