// scripts/plot_pitch on an output folder whose name starts with a dash and
// holds glob characters, a blank and a line end, for a speaker whose name
// holds a backslash: one picture per speaker, status 0; and what it draws.
#include <sys/stat.h>

#include <cstdlib>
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

// What plot_pitch hands to gnuplot, on a measurement folder written by hand
// whose track lists the utterances out of name order: a gnuplot stand-in
// keeps the script and the data files it names.
TEST(PlotPitchTest, UtterancesInNameOrderAndTheOctaveMovesTheSummaryCounts) {
  const std::string dir = MakeTempDir();
  const std::string out = dir + "/out", capture = dir + "/capture", tools = dir + "/tools";
  for (const std::string& d : {out, out + "/sp", capture, tools}) mkdir(d.c_str(), 0777);
  WriteFile(tools + "/gnuplot", "#!/bin/sh\ncat >'" + capture +
                                    "/script.gp'\n"
                                    "png=$(sed -n \"s/^set output '\\(.*\\)'$/\\1/p\" '" +
                                    capture +
                                    "/script.gp')\n"
                                    "for f in moves noyin utts; do cp \"${png%/*}/$f\" '" +
                                    capture + "/' 2>/dev/null; done\nprintf '\\211PNG' >\"$png\"\n");
  ASSERT_EQ(0, chmod((tools + "/gnuplot").c_str(), 0755));
  // c.wav first; in a.wav a voiced frame without a YIN value and one 0.54
  // octave from it (290 Hz against 200), both octave moves of the summary.
  WriteFile(out + "/sp/Pitch_Track.tsv",
            "utterance\tframe\ttime_s\tvoicing\traw_hz\tvoiced\tpitch_hz\tconfidence\n"
            "c.wav\t0\t0.0025\t0.9\t200\t1\t200\t0.9\nc.wav\t1\t0.0125\t0.9\t200\t1\t201\t0.9\n"
            "a.wav\t0\t0.0025\t0\t0\t1\t199\t0.8\na.wav\t1\t0.0125\t0.9\t290\t1\t200\t0.9\n"
            "b.wav\t0\t0.0025\t0.9\t205\t1\t202\t0.9\nb.wav\t1\t0.0125\t0.9\t205\t0\t0\t0.2\n");
  WriteFile(out + "/Pitch_Summary.tsv",
            "speaker\tutterances\tframes\tvoiced_frames\tdesign_mean_hz\tvoiced_mean_hz\tvoiced_median_hz\tp5_hz\t"
            "p95_hz\toctave_moves\nsp\t3\t6\t5\t333.3\t200.4\t200\t199\t202\t2\n");
  const RunResult r = RunProgram({"/usr/bin/env", "PATH=" + tools + ":" + std::string(getenv("PATH")), "/bin/bash",
                                  std::string(KIT_SOURCE_DIR) + "/scripts/plot_pitch", out});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("\x89PNG", ReadFile(out + "/sp/Pitch_Track.png"));
  // The utterance starts, one after the other in name order.
  const std::string utts = ReadFile(capture + "/utts");
  const size_t a = utts.find("\ta.wav\n"), b = utts.find("\tb.wav\n"), c = utts.find("\tc.wav\n");
  ASSERT_NE(std::string::npos, a) << utts;
  ASSERT_NE(std::string::npos, b) << utts;
  ASSERT_NE(std::string::npos, c) << utts;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(0.0, std::stod(utts.substr(0, utts.find('\t')))) << utts;
  // Both octave moves are drawn, each with its own mark.
  EXPECT_NE(std::string::npos, ReadFile(capture + "/moves").find("\t290\t200\n")) << ReadFile(capture + "/moves");
  EXPECT_NE(std::string::npos, ReadFile(capture + "/noyin").find("\t199\n")) << ReadFile(capture + "/noyin");
  // The title names the designed mean for what it is.
  const std::string script = ReadFile(capture + "/script.gp");
  EXPECT_NE(std::string::npos, script.find("Pitch_Mean.txt 333.3 Hz: the designed mean")) << script;
  RemoveTree(dir);
}

}  // namespace
