// The extractor against its caller: the identification program's own
// argument vector is accepted, and the feature file holds exactly one frame
// per mark byte the program writes, at any rate and length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "speakerid/MFCCTest.h"
#include "speakerid/identification.h"
#include "speakerid/scoring.h"
#include "tests/common/run_capture.h"
#include "tests/common/wav_bytes.h"
#include "audio/feature_file.h"
#include "audio/frames.h"
#include "wave2feat/front_end.h"
#include "wave2feat/options.h"
#include "wave2feat/run.h"

using namespace speakerkit;

namespace {

// Frame marks computed in this process from the same samples set the frame count the extractor's
// file must match. The lengths straddle the first window: at 8000 Hz the window is 185 samples, so
// -1 gives 184 samples and no frame, while 0 gives exactly one.
TEST(Wave2FeatCaller, OneFramePerMarkByte) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  for (int rate : {8000, 11025, 12500, 16000, 22050, 44100}) {
    for (int extra : {-1, 0, 1, 79, 1000}) {
      const int64_t n = WindowSamples(0.0232, rate) + extra;
      std::vector<int> pcm(static_cast<size_t>(n));
      std::vector<double> samples(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        pcm[static_cast<size_t>(i)] = static_cast<int>(8000 * std::sin(0.01 * static_cast<double>(i * i % 9973)));
        samples[static_cast<size_t>(i)] = pcm[static_cast<size_t>(i)];
      }
      WriteFile(dir + "/x.wav", CanonicalWav(1, rate, 16, Pcm16(pcm)));
      const size_t marks = ComputeFrameMarks(samples.data(), n, rate, 16, 0.01f, 100, 0.0232f).size();

      std::vector<std::string> argv = ExtractorArgs("x.wav", "x.mfc", rate, 26);
      // The caller's argument vector names a program relative to the working directory, here the
      // temporary folder, so only that entry is replaced; the rest is passed on untouched.
      argv[0] = std::string(KIT_BIN_DIR) + "/wave2feat";
      const RunResult r = RunProgram(argv, dir);
      ASSERT_EQ(r.status, 0) << rate << " " << n << ": " << r.out;
      const std::string bytes = ReadFile(dir + "/x.mfc");
      // A 4-byte header, then 26 four-byte floats per frame; with no marks only the header
      // remains.
      ASSERT_EQ(bytes.size(), 4 + 4 * 26 * marks) << rate << " " << n;
      uint32_t count = 0;
      // The header is big-endian and counts values, not frames, hence 26 per mark.
      for (int k = 0; k < 4; ++k) count = (count << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(k)]);
      EXPECT_EQ(count, 26 * marks) << rate << " " << n;
    }
  }
  RemoveTree(dir);
}

}  // namespace
