// scripts/plot_pitch on an output folder whose name starts with a dash and
// holds glob characters, a blank and a line end, for a speaker whose name
// holds a backslash: one picture per speaker, status 0.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/common/run_capture.h"
#include "tests/common/signals.h"
#include "tests/common/wav_bytes.h"

namespace {

TEST(PlotPitchTest, OddFolderAndSpeakerNames) {
  if (RunProgram({"/bin/sh", "-c", "command -v gnuplot"}).status != 0) GTEST_SKIP() << "gnuplot is missing";
  const std::string dir = MakeTempDir();
  const std::string out = "-o [x] *\ny", speaker = "sp\\1";
  mkdir((dir + "/corpus").c_str(), 0777);
  mkdir((dir + "/corpus/" + speaker).c_str(), 0777);
  WriteWav(dir + "/corpus/" + speaker + "/u.wav", 1, 8000, 16, HarmonicTone(8000, 8000, 16, 140.0));
  ASSERT_EQ(0, RunProgram({BinPath("redarazeruva"), "corpus", "./" + out}, dir).status);
  const RunResult r = RunProgram({"/bin/bash", std::string(KIT_SOURCE_DIR) + "/scripts/plot_pitch", out}, dir);
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("\x89PNG", ReadFile(dir + "/" + out + "/" + speaker + "/Pitch_Track.png").substr(0, 4)) << r.out;
  RemoveTree(dir);
}

}  // namespace
