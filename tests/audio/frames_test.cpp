// The frame geometry every program frames with.
#include <cstdint>

#include <gtest/gtest.h>

#include "audio/frames.h"

using namespace speakerkit;

namespace {

TEST(Frames, PitchFramesAre25MsEvery10Ms) {
  struct Case {
    double fs;
    int length, shift;
  };
  // The product is truncated, not rounded: 25 ms at 11025 Hz is 275.625 samples and gives 275, and
  // 10 ms at 22050 Hz is 220.5 and gives 220.
  const Case cases[] = {{8000, 200, 80}, {16000, 400, 160}, {11025, 275, 110}, {22050, 551, 220}, {100, 2, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FrameLength(c.fs), c.length) << c.fs;
    EXPECT_EQ(FrameShift(c.fs), c.shift) << c.fs;
  }
}

// Unlike FrameShift above, this rounds to the nearest sample. Leaving out the second argument
// means 100 hops a second, and a zero or negative frame rate gives 0.
TEST(Frames, HopFollowsTheFrameRateAndRefusesWhatIsNotAHop) {
  EXPECT_EQ(speakerkit::HopSamples(16000), 160);
  EXPECT_EQ(speakerkit::HopSamples(16000, 50), 320);
  EXPECT_EQ(speakerkit::HopSamples(11025), 110);  // 110.25 + 0.5 truncated
  EXPECT_EQ(speakerkit::HopSamples(11075), 111);  // 110.75 + 0.5 truncated
  EXPECT_EQ(speakerkit::HopSamples(16000, 0), 0);
  EXPECT_EQ(speakerkit::HopSamples(16000, -100), 0);
  EXPECT_EQ(HopSamples(49), 0);  // 0.49 + 0.5 truncates to 0
  EXPECT_EQ(HopSamples(50), 1);
}

TEST(Frames, WindowIsTheSingleSecondsTimesTheRate) {
  // The product is 185.6, and the part sample is dropped.
  EXPECT_EQ(speakerkit::WindowSamples(0.0232, 8000), 185);
  EXPECT_EQ(speakerkit::WindowSamples(0.0232f, 16000), 371);
  EXPECT_EQ(speakerkit::WindowSamples(0.0, 16000), 0);
  EXPECT_EQ(speakerkit::WindowSamples(-1.0, 16000), 0);
  EXPECT_EQ(WindowSamples(1e300, 16000), 0);  // does not fit a float
  EXPECT_EQ(WindowSamples(1e6, 16000), 0);    // more samples than an int holds
}

TEST(Frames, CountsWholeWindowsOnly) {
  struct Case {
    int64_t n;
    int length, hop;
    int64_t frames;
  };
  // After the first window, each full hop adds a frame: 531 samples leave 160 beyond the first
  // 371, enough for one hop, while 530 leave 159.
  const Case cases[] = {
      {371, 371, 160, 1}, {370, 371, 160, 0}, {530, 371, 160, 1}, {531, 371, 160, 2},
      {0, 371, 160, 0},   {1000, 0, 160, 0},  {1000, 371, 0, 0},  {int64_t{1} << 40, 1, 1, int64_t{1} << 40},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameCount(c.n, c.length, c.hop), c.frames) << c.n << " " << c.length;
}

}  // namespace
