// End-to-end runs of redarazeruva for the measurement files beside the
// designed ones: Pitch_Track.tsv per speaker and Pitch_Summary.tsv.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/corpus.h"
#include "tests/common/child_process.h"
#include "tests/common/run_capture.h"
#include "tests/common/signals.h"
#include "tests/common/temp_dir_test.h"
#include "tests/common/tree.h"
#include "tests/common/wav_bytes.h"

using namespace speakerkit;

namespace {

const char kTrackHeader[] = "utterance\tframe\ttime_s\tvoicing\traw_hz\tvoiced\tpitch_hz\tconfidence";
const char kSummaryHeader[] =
    "speaker\tutterances\tframes\tvoiced_frames\tdesign_mean_hz\tvoiced_mean_hz\tvoiced_median_hz\tp5_hz\tp95_hz\t"
    "octave_moves";

std::vector<std::string> Split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(sep, pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + sep.size();
  }
  return out;
}

// A tab-separated file: its header line and rows of fields.
struct Table {
  std::string header;
  std::vector<std::vector<std::string>> rows;
};

Table ReadTable(const std::string& path) {
  const std::string text = ReadFile(path);
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << path;
  std::vector<std::string> lines = Split(text, "\n");
  Table t;
  if (lines.empty()) return t;
  t.header = lines[0];
  const size_t columns = Split(t.header, "\t").size();
  for (size_t i = 1; i < lines.size(); ++i) {
    t.rows.push_back(Split(lines[i], "\t"));
    EXPECT_EQ(t.rows.back().size(), columns) << path << " line " << i + 1;
  }
  return t;
}

// Speakers in run order, from the progress lines.
std::vector<std::string> RunOrder(const std::string& out) {
  std::vector<std::string> order;
  for (const std::string& line : Split(out, "\n"))
    if (line.rfind("Pitch Extraction for ", 0) == 0) order.push_back(line.substr(21));
  return order;
}

class TrackRun : public TempDirTest {
 protected:
  void Folder(const std::string& rel) const { ASSERT_EQ(mkdir(Path(rel).c_str(), 0777), 0) << rel; }
  void Wav(const std::string& rel, const std::vector<int>& v, int rate, int bits) const {
    WriteWav(Path(rel), 1, rate, bits, v);
  }
  RunResult Run(const std::string& corpus, const std::string& out) const {
    return RunProgram(ProgramArgs("redarazeruva", {corpus, out}), dir_);
  }
};

// The designed files of a small corpus hold exactly these stored bytes and
// the console its designed lines: the measurement files change nothing in
// them.
TEST_F(TrackRun, DesignedFilesKeepTheirBytes) {
  struct Expected {
    const char* speaker;
    const char* raw;
    const char* pitch;
    const char* mean;
  };
  const Expected expected[] = {
      {"a",
       "0.000000\t0.000000\r\n"
       "0.000000\t0.000000\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.922211\t5.336539\r\n"
       "0.000000\t5.896154\r\n"
       "0.541077\t5.991465\r\n"
       "0.966919\t6.016782\r\n"
       "0.966919\t6.016782\r\n"
       "0.966919\t6.016782\r\n",
       "2.000000\r\n"
       "2.000000\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "103.896126\r\n"
       "181.818101\r\n"
       "200.000109\r\n"
       "205.128092\r\n"
       "205.128092\r\n"
       "205.128092\r\n",
       "119.114437\r\n"},
      {"b",
       "0.000000\t0.000000\r\n"
       "0.000000\t0.000000\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n"
       "0.902954\t5.055371\r\n",
       "2.000000\r\n"
       "2.000000\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n"
       "78.431343\r\n",
       "71.785139\r\n"},
  };
  Folder("c");
  Folder("c/a");
  Folder("c/b");
  Wav("c/a/a1.wav", HarmonicTone(3200, 16000, 16, [](int i) { return i < 2000 ? 200.0 : 400.0; }), 16000, 16);
  Wav("c/b/b1.wav", HarmonicTone(2000, 8000, 8, 150.0), 8000, 8);
  const RunResult r = Run("c", "o");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> order = RunOrder(r.out);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(r.out,
            "Counting number of speakers and recording their names\n2\nCreating Directories for Pitch Extraction\n"
            "Pitch Extraction for " +
                order[0] + "\nPitch Extraction for " + order[1] + "\nPitch Extraction is Done for all Speakers\n");
  std::string means;
  for (const std::string& s : order) {
    for (const Expected& e : expected) {
      if (s != e.speaker) continue;
      EXPECT_EQ(ReadFile(Path("o/" + s + "/Raw_Pitch.txt")), e.raw) << s;
      EXPECT_EQ(ReadFile(Path("o/" + s + "/Pitch.txt")), e.pitch) << s;
      means += e.mean;
    }
  }
  EXPECT_EQ(ReadFile(Path("o/Pitch_Mean.txt")), means);
}

// Two speakers at 16 and 8 kHz, several utterances: the track has one row
// per line of Raw_Pitch.txt in the same order, with the frame numbers, times
// and values of those lines; the summary one row per speaker in run order
// that agrees with the track and repeats Pitch_Mean.txt (octave moves: voiced
// frames an octave or more from their YIN value). A genuine octave jump held
// for half a second stays in the track (Pitch.txt folds it).
TEST_F(TrackRun, FilesFollowRawPitchLineForLine) {
  Folder("c");
  Folder("c/hi");
  Folder("c/lo");
  Folder("c/none");
  Wav("c/hi/jump.wav", HarmonicTone(24000, 16000, 16, [](int i) { return i < 8000 || i >= 16000 ? 180.0 : 360.0; }),
      16000, 16);
  Wav("c/hi/glide.wav", HarmonicTone(12000, 16000, 16, [](int i) { return 150.0 + i * 0.01; }), 16000, 16);
  Wav("c/hi/short.wav", HarmonicTone(300, 16000, 16, 200.0), 16000, 16);  // shorter than a frame
  Wav("c/lo/a.wav", HarmonicTone(6000, 8000, 8, 120.0), 8000, 8);
  Wav("c/none/tiny.wav", HarmonicTone(100, 8000, 16, 120.0), 8000, 16);
  const RunResult r = Run("c", "o");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> order = RunOrder(r.out);
  ASSERT_EQ(order.size(), 3u);
  const std::vector<std::string> means = Split(ReadFile(Path("o/Pitch_Mean.txt")), "\r\n");
  const Table summary = ReadTable(Path("o/Pitch_Summary.tsv"));
  EXPECT_EQ(summary.header, kSummaryHeader);
  ASSERT_EQ(summary.rows.size(), order.size());
  const std::map<std::string, int> rates = {{"hi", 16000}, {"lo", 8000}, {"none", 8000}};
  const std::map<std::string, int> files = {{"hi", 3}, {"lo", 1}, {"none", 1}};
  for (size_t s = 0; s < order.size(); ++s) {
    SCOPED_TRACE(order[s]);
    const std::vector<std::string>& row = summary.rows[s];
    EXPECT_EQ(row[0], order[s]);
    EXPECT_EQ(row[4], means[s]);
    const Table track = ReadTable(Path("o/" + order[s] + "/Pitch_Track.tsv"));
    EXPECT_EQ(track.header, kTrackHeader);
    const std::vector<std::string> raw = Split(ReadFile(Path("o/" + order[s] + "/Raw_Pitch.txt")), "\r\n");
    ASSERT_EQ(track.rows.size(), raw.size());
    EXPECT_EQ(row[2], std::to_string(raw.size()));
    const double fs = rates.at(order[s]);
    const int length = static_cast<int>(fs * 0.025), shift = static_cast<int>(fs * 0.01);
    int voiced = 0, moves = 0, frame = 0;
    std::vector<std::string> utterances;
    std::vector<double> pitches;
    for (size_t i = 0; i < raw.size(); ++i) {
      const std::vector<std::string>& t = track.rows[i];
      if (utterances.empty() || utterances.back() != t[0]) {
        utterances.push_back(t[0]);
        frame = 0;
      }
      ASSERT_EQ(t[1], std::to_string(frame)) << "row " << i;
      EXPECT_NEAR(std::atof(t[2].c_str()), ((frame - 2) * shift + length / 2.0) / fs, 1e-6) << "row " << i;
      const std::vector<std::string> fields = Split(raw[i], "\t");
      EXPECT_EQ(t[3], fields[0]) << "row " << i;
      const double log_pitch = std::atof(fields[1].c_str());
      const double raw_hz = std::atof(t[4].c_str());
      EXPECT_NEAR(raw_hz, log_pitch > 0 ? std::exp(log_pitch) : 0.0, 1e-5 * raw_hz + 1e-6) << "row " << i;
      ASSERT_TRUE(t[5] == "0" || t[5] == "1") << "row " << i;
      const double pitch = std::atof(t[6].c_str());
      const double confidence = std::atof(t[7].c_str());
      EXPECT_TRUE(confidence >= 0.0 && confidence <= 1.0) << "row " << i << ": " << t[7];
      if (t[5] == "0") {
        EXPECT_EQ(t[6], "0.000000") << "row " << i;
      } else {
        ++voiced;
        pitches.push_back(pitch);
        EXPECT_TRUE(pitch >= 50.0 && pitch <= 600.0) << "row " << i << ": " << pitch;
        moves += !(raw_hz > 0.0) || std::fabs(std::log2(pitch / raw_hz)) > 0.5;
      }
      ++frame;
    }
    EXPECT_EQ(row[1], std::to_string(files.at(order[s])));  // utterances read, with or without frames
    EXPECT_EQ(row[3], std::to_string(voiced));
    EXPECT_EQ(row[9], std::to_string(moves));
    if (pitches.empty()) {
      EXPECT_EQ(row[6], "nan");
      continue;
    }
    std::sort(pitches.begin(), pitches.end());
    const size_t n = pitches.size();
    EXPECT_NEAR(std::atof(row[6].c_str()), (pitches[(n - 1) / 2] + pitches[n / 2]) / 2, 1e-5);
  }

  // The held jump: frames whose whole window lies in 0.5..1.0 s read about
  // 360 Hz in the track; Pitch.txt folds them to about 180 Hz.
  const Table hi = ReadTable(Path("o/hi/Pitch_Track.tsv"));
  const std::vector<std::string> hi_pitch = Split(ReadFile(Path("o/hi/Pitch.txt")), "\r\n");
  int held = 0, folded_by_design = 0;
  for (size_t i = 0; i < hi.rows.size(); ++i) {
    const std::vector<std::string>& t = hi.rows[i];
    const double time = std::atof(t[2].c_str());
    if (t[0] != "jump.wav" || time < 0.52 || time > 0.98) continue;
    ASSERT_EQ(t[5], "1") << "row " << i;
    EXPECT_NEAR(std::atof(t[6].c_str()) / 360.0, 1.0, 0.06) << "row " << i;
    ++held;
    folded_by_design += std::fabs(std::atof(hi_pitch[i].c_str()) / 180.0 - 1.0) < 0.06;
  }
  EXPECT_GT(held, 40);
  EXPECT_GT(folded_by_design, 40);
}

// The estimate on line l describes analysis frame l - 2: on tones whose f0
// steps from 150 to 237 Hz at eight instants 1.25 ms apart, the change in the
// track falls within half a frame shift of the step's time.
TEST_F(TrackRun, TimesAreThoseOfTheAnalysisFrames) {
  Folder("c");
  Folder("c/s");
  std::vector<double> steps;
  for (int k = 0; k < 8; ++k) {
    const int step = 8000 + 20 * k;
    steps.push_back(step / 16000.0);
    Wav("c/s/u" + std::to_string(k) + ".wav",
        HarmonicTone(16000, 16000, 16, [step](int i) { return i < step ? 150.0 : 237.0; }), 16000, 16);
  }
  ASSERT_EQ(Run("c", "o").status, 0);
  const Table track = ReadTable(Path("o/s/Pitch_Track.tsv"));
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("step at " + std::to_string(steps[k]) + " s");
    double last_low = -1.0, first_high = 1e9;
    for (const std::vector<std::string>& t : track.rows) {
      if (t[0] != "u" + std::to_string(k) + ".wav" || t[5] != "1") continue;
      const double time = std::atof(t[2].c_str()), hz = std::atof(t[6].c_str());
      if (std::fabs(hz / 150.0 - 1.0) < 0.1) last_low = std::max(last_low, time);
      if (std::fabs(hz / 237.0 - 1.0) < 0.1) first_high = std::min(first_high, time);
    }
    ASSERT_LT(last_low, first_high);
    EXPECT_NEAR((last_low + first_high) / 2.0, steps[k], 0.0055);
  }
}

// The same voiced sounds with and without pauses, hiss and a silent
// utterance: the voiced median and the voiced frame count stay, while the
// designed mean is pulled far off by the pauses.
TEST_F(TrackRun, PausesAndUnvoicedSoundsDoNotMoveTheVoicedMedian) {
  const std::vector<int> tone = HarmonicTone(8000, 8000, 16, [](int i) { return 170.0 + 20.0 * std::sin(i / 1500.0); });
  std::vector<int> gappy;
  uint32_t lcg = 7;
  for (int part = 0; part < 4; ++part) {
    for (int i = 0; i < 2400; ++i) gappy.push_back(0);  // 0.3 s of silence
    for (int i = 0; i < 1200; ++i) {                    // 0.15 s of hiss
      lcg = lcg * 1664525u + 1013904223u;
      gappy.push_back(static_cast<int>(lcg >> 20) - 2048);
    }
    gappy.insert(gappy.end(), tone.begin() + part * 2000, tone.begin() + (part + 1) * 2000);
  }
  Folder("c");
  Folder("c/plain");
  Folder("c/gappy");
  Wav("c/plain/a.wav", tone, 8000, 16);
  Wav("c/gappy/a.wav", gappy, 8000, 16);
  Wav("c/gappy/b.wav", std::vector<int>(8000, 0), 8000, 16);
  const RunResult r = Run("c", "o");
  ASSERT_EQ(r.status, 0) << r.out;
  const Table summary = ReadTable(Path("o/Pitch_Summary.tsv"));
  ASSERT_EQ(summary.rows.size(), 2u);
  std::map<std::string, std::vector<std::string>> by;
  for (const auto& row : summary.rows) by[row[0]] = row;
  const double plain = std::atof(by["plain"][6].c_str()), gappy_median = std::atof(by["gappy"][6].c_str());
  EXPECT_NEAR(plain, 170.0, 170.0 * 0.1);
  EXPECT_NEAR(gappy_median / plain, 1.0, 0.01);
  // The four pieces win or lose a frame or two at their edges, nothing more:
  // no frame of the pauses and the hiss is voiced.
  const int plain_voiced = std::atoi(by["plain"][3].c_str()), gappy_voiced = std::atoi(by["gappy"][3].c_str());
  EXPECT_GT(gappy_voiced, plain_voiced - 4 * 6);
  EXPECT_LE(gappy_voiced, plain_voiced + 4 * 2);
  EXPECT_GT(std::atof(by["gappy"][4].c_str()), 2.0 * plain);  // the designed mean takes every frame
}

// Utterances measured side by side, and the long ones in pieces: on one
// thread and on several the run prints the same lines and leaves the same
// files, byte for byte, also when it ends early at a defective file while
// later ones are being measured.
TEST_F(TrackRun, OneThreadAndManyGiveTheSameBytes) {
  Folder("c");
  for (const char* speaker : {"s1", "s2", "s3", "s4"}) Folder(std::string("c/") + speaker);
  for (int u = 0; u < 6; ++u) {
    const std::string name = "/u" + std::to_string(u) + ".wav";
    Wav("c/s1" + name, HarmonicTone(4000 + 1500 * u, 16000, 16, [u](int i) { return 110.0 + 20 * u + i * 0.002; }),
        16000, 16);
    Wav("c/s2" + name, HarmonicTone(3000 + 900 * u, 8000, 16, 200.0 + 15 * u), 8000, 16);
    Wav("c/s4" + name, HarmonicTone(3000, 8000, 8, 150.0 + 10 * u), 8000, 8);
  }
  Wav("c/s3/short.wav", HarmonicTone(100, 16000, 16, 150.0), 16000, 16);
  // Utterances of several pieces of the track's frame analysis (odd frame
  // counts: the last frame analysed alone), and a speaker whose Pitch.txt
  // lines are formatted in several pieces (more than 2048 lines).
  Wav("c/s1/long.wav", HarmonicTone(16000 * 3 + 5000, 16000, 16, [](int i) { return 90.0 + i * 0.004; }), 16000, 16);
  Wav("c/s2/long.wav", HarmonicTone(8000 * 22 + 3100, 8000, 16, [](int i) { return 300.0 - (i % 24000) * 0.006; }),
      8000, 16);
  WriteFile(Path("c/stray"), "not a speaker");
  const auto run = [&](const char* threads, const std::string& out) {
    setenv("OMP_NUM_THREADS", threads, 1);
    const RunResult r = Run("c", out);
    unsetenv("OMP_NUM_THREADS");
    return r;
  };
  const auto same_files = [&](const std::string& a, const std::string& b) {
    const std::set<std::string> files = TreeBelow(Path(a));
    ASSERT_EQ(files, TreeBelow(Path(b)));
    ASSERT_GT(files.size(), 5u);
    for (const std::string& f : files) EXPECT_EQ(ReadFile(Path(a + "/" + f)), ReadFile(Path(b + "/" + f))) << f;
  };
  const RunResult one = run("1", "o1"), many = run("8", "o8");
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_EQ(many.status, one.status);
  EXPECT_EQ(many.out, one.out);
  same_files("o1", "o8");
  // The Pitch.txt formatted in pieces, line for line the raw value moved by
  // at most an octave.
  const std::vector<std::string> raw = Split(ReadFile(Path("o8/s2/Raw_Pitch.txt")), "\r\n");
  const std::vector<std::string> hz = Split(ReadFile(Path("o8/s2/Pitch.txt")), "\r\n");
  ASSERT_GT(raw.size(), 2048u);
  ASSERT_EQ(hz.size(), raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const double ratio = std::atof(hz[i].c_str()) / std::exp(std::atof(Split(raw[i], "\t").at(1).c_str()));
    ASSERT_TRUE(std::fabs(ratio - 1.0) < 1e-4 || std::fabs(ratio - 0.5) < 1e-4 || std::fabs(ratio - 2.0) < 1e-4)
        << "line " << i << ": " << hz[i] << " for " << raw[i];
  }

  // A defective file in the second speaker listed.
  const std::string second = RunOrder(one.out).at(1);
  WriteFile(Path("c/" + second + "/u3.wav"),
            "RIFX" + PcmWav(1, 8000, 16, HarmonicTone(3000, 8000, 16, 200.0)).substr(4));
  const RunResult one_bad = run("1", "b1"), many_bad = run("8", "b8");
  EXPECT_EQ(one_bad.status, 255);
  EXPECT_EQ(many_bad.status, one_bad.status);
  EXPECT_EQ(many_bad.out, one_bad.out);
  same_files("b1", "b8");
}

// Each speaker is corrected by the worker that measures its last utterance,
// while the writer may still wait for an earlier speaker. The first and third
// speakers' utterances are FIFOs: with two threads, one worker holds the
// first speaker's, the other measures the second speaker, corrects it and
// only then opens the third's, so once both FIFOs are open the second
// speaker's correction is done. What the first speaker's FIFO then gives
// (a defective file that ends the run, a file too short for a frame, an
// ordinary utterance) must lead to the console lines, status and files of a
// one-thread run over the same bytes.
TEST_F(TrackRun, LaterSpeakersCorrectedAheadChangeNoOutcome) {
  Folder("c");
  for (const char* speaker : {"s1", "s2", "s3"}) Folder(std::string("c/") + speaker);
  const std::string tone = PcmWav(1, 16000, 16, HarmonicTone(6000, 16000, 16, 170.0));
  for (const char* speaker : {"s1", "s2", "s3"}) WriteFile(Path(std::string("c/") + speaker + "/u.wav"), tone);
  const std::vector<std::string> order = RunOrder(Run("c", "order").out);
  ASSERT_EQ(order.size(), 3u);
  const std::string first = Path("c/" + order[0] + "/u.wav"), third = Path("c/" + order[2] + "/u.wav");
  WriteFile(Path("c/" + order[1] + "/u.wav"), PcmWav(1, 16000, 16, HarmonicTone(5000, 16000, 16, 240.0)));

  struct Case {
    const char* name;
    std::string bytes;  // of the first speaker's utterance
    int status;
  };
  const Case cases[] = {
      {"defective", "RIFX" + tone.substr(4), 255},
      {"no frames", PcmWav(1, 16000, 16, HarmonicTone(100, 16000, 16, 170.0)), 0},
      {"ordinary", PcmWav(1, 16000, 16, HarmonicTone(4000, 16000, 16, 120.0)), 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string one_out = "one" + std::to_string(n), many_out = "many" + std::to_string(n++);
    WriteFile(first, c.bytes);
    WriteFile(third, tone);
    setenv("OMP_NUM_THREADS", "1", 1);
    const RunResult one = Run("c", one_out);
    EXPECT_EQ(one.status, c.status) << one.out;

    ASSERT_EQ(unlink(first.c_str()), 0);
    ASSERT_EQ(unlink(third.c_str()), 0);
    const std::vector<std::string> fifos = {first, third};
    for (const std::string& f : fifos) ASSERT_EQ(mkfifo(f.c_str(), 0666), 0) << f;
    setenv("OMP_NUM_THREADS", "2", 1);
    Child child = Start(ProgramArgs("redarazeruva", {"c", many_out}), dir_, false);
    unsetenv("OMP_NUM_THREADS");
    int fd[2] = {-1, -1};
    std::set<int> open;
    while (open.size() < fifos.size()) {
      int w = -1;
      const int i = WaitForReader(fifos, open, child.pid, &w);
      if (i < 0) break;
      fd[i] = w;
      open.insert(i);
    }
    if (fd[0] >= 0) Feed(fd[0], c.bytes);
    if (fd[1] >= 0) Feed(fd[1], tone);
    const RunResult many = Finish(child);
    ASSERT_EQ(open.size(), fifos.size()) << many.out;
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    const std::set<std::string> files = TreeBelow(Path(one_out));
    EXPECT_EQ(TreeBelow(Path(many_out)), files);
    for (const std::string& f : files) {
      EXPECT_EQ(ReadFile(Path(many_out + "/" + f)), ReadFile(Path(one_out + "/" + f))) << f;
    }
    for (const std::string& f : fifos) unlink(f.c_str());
  }
}

// The correction takes the log pitch of Raw_Pitch.txt as it reads back. Both
// utterances of the speaker are FIFOs, fed in the order the run takes them;
// once the first one's lines are in Raw_Pitch.txt the test rewrites them
// (log pitch 5 on every line) before it feeds the second. On one thread and
// on two, Pitch.txt then starts with exp(5) (or an octave from it) and both
// runs leave the same bytes: a correction made ahead from the lines as
// written is not used for a file that no longer holds them.
TEST_F(TrackRun, CorrectionFollowsRawPitchAsReadBack) {
  Folder("c");
  Folder("c/s");
  for (const char* name : {"c/s/a.wav", "c/s/b.wav"}) ASSERT_EQ(mkfifo(Path(name).c_str(), 0666), 0);
  std::vector<std::string> fifos;
  for (const std::string& u : ListUtterances(Path("c/s"))) fifos.push_back(Path("c/s/" + u));
  ASSERT_EQ(fifos.size(), 2u);
  const std::string first = PcmWav(1, 16000, 16, HarmonicTone(8000, 16000, 16, 200.0));
  const std::string second = PcmWav(1, 16000, 16, HarmonicTone(6000, 16000, 16, 180.0));
  const size_t first_lines = (8000 - 400) / 160 + 1;
  std::string altered;
  for (size_t l = 0; l < first_lines; ++l) altered += "0.500000\t5.000000\r\n";

  std::map<std::string, std::string> pitch;
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const std::string out = std::string("o") + threads;
    const std::string raw = Path(out + "/s/Raw_Pitch.txt");
    setenv("OMP_NUM_THREADS", threads, 1);
    Child child = Start(ProgramArgs("redarazeruva", {"c", out}), dir_, false);
    unsetenv("OMP_NUM_THREADS");
    int fd = -1;
    bool fed = WaitForReader({fifos[0]}, {}, child.pid, &fd) == 0;
    if (fed) Feed(fd, first);
    // The first utterance's lines written (the 60 s only guard against a hang).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fed && Split(ReadFile(raw), "\r\n").size() < first_lines && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fed) WriteFile(raw, altered);
    fed = fed && WaitForReader({fifos[1]}, {}, child.pid, &fd) == 0;
    if (fed) Feed(fd, second);
    const RunResult r = Finish(child);
    ASSERT_TRUE(fed) << r.out;
    ASSERT_EQ(r.status, 0) << r.out;
    pitch[threads] = ReadFile(Path(out + "/s/Pitch.txt"));
    const std::vector<std::string> lines = Split(pitch[threads], "\r\n");
    ASSERT_EQ(lines.size(), first_lines + (6000 - 400) / 160 + 1);
    const double hz = std::atof(lines[0].c_str()), e5 = std::exp(5.0);
    EXPECT_TRUE(std::fabs(hz - e5) < 1e-3 || std::fabs(hz - e5 / 2) < 1e-3 || std::fabs(hz - e5 * 2) < 1e-3) << hz;
    EXPECT_EQ(ReadFile(raw).substr(0, altered.size()), altered);
  }
  EXPECT_EQ(pitch["1"], pitch["2"]);
}

}  // namespace
