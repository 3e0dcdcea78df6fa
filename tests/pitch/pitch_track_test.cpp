// The text of the measurement files and the summary figures over the track.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pitch/pitch_track.h"

using namespace speakerkit;

namespace {

// A track frame of line l as the estimator would give it.
TrackFrame Frame(const UtterancePitch& u, size_t l, bool voiced, double pitch_hz, double confidence) {
  TrackFrame t;
  t.time_s = FrameTime(static_cast<int>(l), u.fs);
  t.raw_hz = RawHz(u.log_pitch[l]);
  t.voiced = voiced;
  t.pitch_hz = voiced ? pitch_hz : 0.0;
  t.confidence = confidence;
  return t;
}

// Unvoiced frames and pauses enter none of the figures; a voiced frame an
// octave from its YIN value counts as an octave move.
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
  for (size_t l = 0; l < u.log_pitch.size(); ++l) {
    const bool voiced = l >= 2 && l < 52;
    // Two voiced frames where YIN read the octave above.
    if (l == 10 || l == 11) u.log_pitch[l] += std::log(2.0);
    u.track.push_back(Frame(u, l, voiced, 100.0 + (l - 2.0), voiced ? 0.95 : 0.2));
  }
  const PitchSummary s = SummariseSpeaker("s", {u}, 1234.5);
  EXPECT_EQ(s.frames, 132);
  EXPECT_EQ(s.voiced_frames, 50);
  EXPECT_EQ(s.octave_moves, 2);
  EXPECT_DOUBLE_EQ(s.voiced_median_hz, 124.5);
  EXPECT_NEAR(s.voiced_mean_hz, 124.5, 1e-9);
  EXPECT_NEAR(s.p5_hz, 100.0 + 0.05 * 49, 1e-9);
  EXPECT_NEAR(s.p95_hz, 100.0 + 0.95 * 49, 1e-9);
  EXPECT_EQ(FormatSummary({s}),
            "speaker\tutterances\tframes\tvoiced_frames\tdesign_mean_hz\tvoiced_mean_hz\tvoiced_median_hz\tp5_hz\t"
            "p95_hz\toctave_moves\ns\t1\t132\t50\t1234.500000\t124.500000\t124.500000\t102.450000\t146.550000\t2\n");
  // A speaker without voiced frames: the voiced figures are "nan".
  const PitchSummary none = SummariseSpeaker("t", {}, 0.0);
  EXPECT_EQ(FormatSummary({none}).substr(FormatSummary({}).size()), "t\t0\t0\t0\t0.000000\tnan\tnan\tnan\tnan\t0\n");
  // The name's tab cannot split a track row.
  const std::string text = FormatTrack({u});
  const size_t row = text.find('\n') + 1;
  EXPECT_EQ(text.substr(0, row), "utterance\tframe\ttime_s\tvoicing\traw_hz\tvoiced\tpitch_hz\tconfidence\n");
  EXPECT_EQ(text.substr(row, text.find('\n', row) - row),
            "u?1.wav\t0\t-0.007500\t0.000000\t0.000000\t0\t0.000000\t0.200000");
}

// The track's numbers read as "%f" prints them: every voicing value the
// estimator can give (multiples of 2^-15, ties at 2^-7 steps included), times
// around 0, random pitches and confidences.
TEST(TrackText, NumbersReadAsPrintf) {
  UtterancePitch u;
  u.name = "u.wav";
  u.fs = 8000;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> hz(60.0, 8000.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int d = 0; d <= 32768; ++d) {
    u.voicing.push_back(1.0 - d / 32768.0);
    u.log_pitch.push_back(std::log(hz(rng)));
    u.track.push_back(Frame(u, u.track.size(), d % 3 != 0, hz(rng), unit(rng)));
  }
  const std::string text = FormatTrack({u});
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  char want[64];
  for (size_t l = 0; std::getline(in, line); ++l) {
    std::istringstream row(line);
    std::string name, frame, time, voicing, raw, voiced, pitch, confidence;
    for (std::string* field : {&name, &frame, &time, &voicing, &raw, &voiced, &pitch, &confidence}) {
      std::getline(row, *field, '\t');
    }
    std::snprintf(want, sizeof want, "%f", FrameTime(static_cast<int>(l), u.fs));
    ASSERT_EQ(time, want) << l;
    std::snprintf(want, sizeof want, "%f", u.voicing[l]);
    ASSERT_EQ(voicing, want) << l;
    std::snprintf(want, sizeof want, "%f", std::exp(u.log_pitch[l]));
    ASSERT_EQ(raw, want) << l;
    ASSERT_EQ(voiced, u.track[l].voiced ? "1" : "0") << l;
    std::snprintf(want, sizeof want, "%f", u.track[l].pitch_hz);
    ASSERT_EQ(pitch, want) << l;
    std::snprintf(want, sizeof want, "%f", u.track[l].confidence);
    ASSERT_EQ(confidence, want) << l;
  }
}

}  // namespace
