// The voicing rule and the octave correction of the measurement track.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pitch/pitch_track.h"

namespace {

// A stretch of log2 pitch values, frame after frame (gap 1).
struct Stretch {
  std::vector<double> x;
  void Add(int frames, double hz) {
    for (int i = 0; i < frames; ++i) x.push_back(std::log2(hz) + 0.01 * std::sin(0.3 * x.size()));
  }
  void Glide(int frames, double from_hz, double to_hz) {
    for (int i = 0; i < frames; ++i) x.push_back(std::log2(from_hz) + std::log2(to_hz / from_hz) * i / (frames - 1));
  }
};

std::vector<int> Shifts(const Stretch& s, double reference_hz) {
  return OctaveShifts(s.x, std::vector<int>(s.x.size(), 1), std::log2(reference_hz));
}

// Octave errors of a few frames are folded back wherever they sit in a
// stretch; octave jumps held for 300 ms (30 frames) stay, up or down, also
// when the stretch ends on the new octave; a glide over more than an octave
// is left alone.
TEST(OctaveShifts, FoldsShortErrorsKeepsHeldJumps) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> parts;  // frames, Hz
    std::vector<int> expected;                  // shift per part
    double reference_hz;                        // the speaker's median
  };
  const std::vector<Case> cases = {
      {"five frames an octave high", {{40, 200}, {5, 400}, {40, 200}}, {0, -1, 0}, 200},
      {"five frames an octave low", {{40, 200}, {5, 100}, {40, 200}}, {0, 1, 0}, 200},
      {"five frames high at the onset", {{5, 400}, {60, 200}}, {-1, 0}, 200},
      {"twelve frames low at the end", {{60, 200}, {12, 100}}, {0, 1}, 200},
      {"held jump up and back", {{40, 150}, {30, 300}, {40, 150}}, {0, 0, 0}, 150},
      {"held jump down and back", {{40, 300}, {30, 150}, {40, 300}}, {0, 0, 0}, 300},
      {"jump held to the end", {{35, 150}, {45, 300}}, {0, 0}, 150},
      {"a third of the pitch does not drag its neighbours", {{30, 300}, {4, 100}, {30, 300}}, {0, 0, 0}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stretch s;
    for (const auto& p : c.parts) s.Add(p.first, p.second);
    const std::vector<int> shifts = Shifts(s, c.reference_hz);
    size_t t = 0;
    for (size_t p = 0; p < c.parts.size(); ++p) {
      for (int i = 0; i < c.parts[p].first; ++i, ++t) ASSERT_EQ(shifts[t], c.expected[p]) << "part " << p << " frame " << i;
    }
  }
  Stretch glide;
  glide.Glide(120, 95, 220);
  glide.Glide(100, 220, 100);
  for (int v : Shifts(glide, 140)) ASSERT_EQ(v, 0);
}

// A whole stretch an octave from the speaker's reference is moved back as a
// whole; one that holds a segment near the reference is not.
TEST(OctaveShifts, WholeStretchOffTheReferenceMovesBack) {
  Stretch low;
  low.Add(90, 131);
  for (int v : Shifts(low, 262)) ASSERT_EQ(v, 1);
  Stretch high;
  high.Add(90, 500);
  for (int v : Shifts(high, 250)) ASSERT_EQ(v, -1);
  // The same low stretch after a pause within an utterance: a new stretch.
  Stretch two;
  two.Add(40, 262);
  two.Add(60, 131);
  std::vector<int> gap(two.x.size(), 1);
  gap[40] = kStretchMaxGap + 1;
  const std::vector<int> shifts = OctaveShifts(two.x, gap, std::log2(262.0));
  for (size_t t = 0; t < shifts.size(); ++t) ASSERT_EQ(shifts[t], t < 40 ? 0 : 1) << t;
}

TEST(VoicingRule, EstimateRangeAndVoicing) {
  struct Case {
    double voicing, hz;
    bool voiced;
  };
  const Case cases[] = {
      {0.0, 0.0, false},                                    // no estimate: the 0 / 0 line
      {0.95, 200.0, true},        {kVoicedMinVoicing, 200.0, true},
      {kVoicedMinVoicing - 1e-6, 200.0, false},             // below the threshold
      {0.95, kVoicedMinHz * 0.99, false}, {0.95, kVoicedMaxHz * 1.01, false},
      {0.95, 8000.0, false},                                // a period of 1 sample at 8 kHz (pauses)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsVoicedFrame(c.voicing, c.hz > 0 ? std::log(c.hz) : 0.0), c.voiced) << c.voicing << " " << c.hz;
  }
}

// Unvoiced frames and pauses enter neither the reference nor the figures.
TEST(SpeakerSummary, FiguresComeFromVoicedFramesOnly) {
  UtterancePitch u;
  u.name = "u\t1.wav";
  u.fs = 16000;
  for (int i = 0; i < 2; ++i) {  // no estimate yet
    u.voicing.push_back(0.0);
    u.log_pitch.push_back(0.0);
  }
  for (int i = 0; i < 50; ++i) {
    u.voicing.push_back(0.95);
    u.log_pitch.push_back(std::log(100.0 + i));  // 100..149 Hz
  }
  for (int i = 0; i < 80; ++i) {  // pause and hiss: thousands of Hz or low voicing
    u.voicing.push_back(i % 2 ? 0.3 : 0.9);
    u.log_pitch.push_back(std::log(i % 2 ? 180.0 : 4000.0));
  }
  const SpeakerTrack track = CorrectSpeaker({u});
  const PitchSummary s = SummariseSpeaker("s", {u}, track, 1234.5);
  EXPECT_EQ(s.frames, 132);
  EXPECT_EQ(s.voiced_frames, 50);
  EXPECT_EQ(s.octave_moves, 0);
  EXPECT_DOUBLE_EQ(s.voiced_median_hz, 124.5);
  EXPECT_NEAR(s.voiced_mean_hz, 124.5, 1e-9);
  EXPECT_NEAR(s.p5_hz, 100.0 + 0.05 * 49, 1e-9);
  EXPECT_NEAR(s.p95_hz, 100.0 + 0.95 * 49, 1e-9);
  EXPECT_EQ(FormatSummary({s}),
            "speaker\tutterances\tframes\tvoiced_frames\tdesign_mean_hz\tvoiced_mean_hz\tvoiced_median_hz\tp5_hz\t"
            "p95_hz\toctave_moves\ns\t1\t132\t50\t1234.500000\t124.500000\t124.500000\t102.450000\t146.550000\t0\n");
  // A speaker without voiced frames: the voiced figures are "nan".
  const PitchSummary none = SummariseSpeaker("t", {}, CorrectSpeaker({}), 0.0);
  EXPECT_EQ(FormatSummary({none}).substr(FormatSummary({}).size()), "t\t0\t0\t0\t0.000000\tnan\tnan\tnan\tnan\t0\n");
  // The name's tab cannot split a track row.
  const std::string text = FormatTrack({u}, track);
  const size_t row = text.find('\n') + 1;
  EXPECT_EQ(text.substr(row, text.find('\n', row) - row), "u?1.wav\t0\t-0.007500\t0.000000\t0.000000\t0\t0.000000");
}

// The track's numbers read as "%f" prints them: every voicing value the
// estimator can give (multiples of 2^-15, ties at 2^-7 steps included), times
// around 0, random pitches.
TEST(TrackText, NumbersReadAsPrintf) {
  UtterancePitch u;
  u.name = "u.wav";
  u.fs = 8000;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> hz(60.0, 8000.0);
  for (int d = 0; d <= 32768; ++d) {
    u.voicing.push_back(1.0 - d / 32768.0);
    u.log_pitch.push_back(std::log(hz(rng)));
  }
  const std::string text = FormatTrack({u}, CorrectSpeaker({u}));
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  char want[64];
  for (size_t l = 0; std::getline(in, line); ++l) {
    std::istringstream row(line);
    std::string name, frame, time, voicing, raw;
    std::getline(row, name, '\t');
    std::getline(row, frame, '\t');
    std::getline(row, time, '\t');
    std::getline(row, voicing, '\t');
    std::getline(row, raw, '\t');
    std::snprintf(want, sizeof want, "%f", FrameTime(static_cast<int>(l), u.fs));
    ASSERT_EQ(time, want) << l;
    std::snprintf(want, sizeof want, "%f", u.voicing[l]);
    ASSERT_EQ(voicing, want) << l;
    std::snprintf(want, sizeof want, "%f", std::exp(u.log_pitch[l]));
    ASSERT_EQ(raw, want) << l;
  }
}

}  // namespace
