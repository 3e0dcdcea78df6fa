// Vowel-frame selection on hand-made frames of 8 samples (frame shift 8).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pitch/VE_ZCR.h"
#include "tests/common/run_capture.h"

using namespace speakerkit;

namespace {

constexpr int kLen = 8;

// Frame shapes with known zero-crossing counts around their mean.
std::vector<int> Alternating(int a) { return {a, -a, a, -a, a, -a, a, -a}; }  // 7
std::vector<int> Slow(int a) { return {a, a, a, a, -a, -a, -a, -a}; }         // 1
std::vector<int> Middle(int a) { return {a, a, -a, -a, a, a, -a, -a}; }       // 3
std::vector<int> ViaZero(int a) { return {a, 0, -a, 0, a, 0, -a, 0}; }        // 0: 0 is no crossing
std::vector<int> Flat(int a) { return std::vector<int>(kLen, a); }

std::vector<int16_t> Join(const std::vector<std::vector<int>>& frames) {
  std::vector<int16_t> s;
  for (const auto& f : frames) s.insert(s.end(), f.begin(), f.end());
  return s;
}

std::vector<int> Pick(const std::vector<int16_t>& s, int frames, int vowels, uint32_t bits = 16) {
  int* r = VowelExt_ZCR(s.data(), bits, kLen, kLen, frames, static_cast<int>(s.size()), vowels);
  std::vector<int> out(r, r + vowels);
  delete[] r;
  return out;
}

TEST(VowelExtZcr, FewestCrossingsAmongTheLoudest) {
  // 10 frames: the loud set is 4 frames (2, 5, 7, 9), ordered by crossings.
  std::vector<std::vector<int>> f(10, Slow(100));
  f[2] = Alternating(1000);
  f[5] = Slow(900);
  f[7] = Middle(800);
  f[9] = ViaZero(1100);
  const std::vector<int16_t> s = Join(f);
  EXPECT_EQ(Pick(s, 10, 4), (std::vector<int>{9, 5, 7, 2}));
  EXPECT_EQ(Pick(s, 10, 2), (std::vector<int>{9, 5}));
  EXPECT_EQ(Pick(s, 10, 0), std::vector<int>{});
}

TEST(VowelExtZcr, TiesKeepTheLaterThenTheLouderFrame) {
  // 3 frames, 1 loud: frames 0 and 2 have equal energy, the later one wins.
  EXPECT_EQ(Pick(Join({Alternating(500), Slow(100), Slow(500)}), 3, 1), std::vector<int>{2});
  // 5 frames, 2 loud with equal crossings: the louder first.
  EXPECT_EQ(Pick(Join({Slow(100), Slow(900), Slow(100), Slow(1000), Slow(100)}), 5, 2), (std::vector<int>{3, 1}));
}

TEST(VowelExtZcr, ClippedFramesDropOut) {
  struct Case {
    const char* name;
    uint32_t bits;
    int top;       // value of the loudest frame, all samples
    int expected;  // the one loud frame of 3
  };
  const Case cases[] = {
      {"8 bits, above 0.99 * 256", 8, 254, 2},
      {"8 bits, below 0.99 * 256", 8, 253, 0},
      {"16 bits, full scale never clips", 16, 32767, 0},
  };
  for (const Case& c : cases) {
    // Frame 2 holds a large negative sample, which never clips.
    const std::vector<int16_t> s = Join({Flat(c.top), Flat(100), {-250, 200, -200, 200, -200, 200, -200, 200}});
    EXPECT_EQ(Pick(s, 3, 1, c.bits), std::vector<int>{c.expected}) << c.name;
  }
}

TEST(VowelExtZcr, RejectsWhatItCannotServe) {
  const std::string too_short = "The utterrance is too short that no vowel frame can be extracted";
  const std::vector<int16_t> ten = Join(std::vector<std::vector<int>>(10, Middle(300)));
  const std::vector<int16_t> zeros(80, 0);
  struct Case {
    const char* name;
    const std::vector<int16_t>* s;
    int len, shift, frames, count, vowels;
    std::string message;
    FailureCode code;
  };
  const FailureCode short_code = FailureCode::kTooLittleData, bad = FailureCode::kBadData;
  const Case cases[] = {
      {"two frames", &ten, kLen, kLen, 2, 80, 0, too_short, short_code},
      {"no frames", &ten, kLen, kLen, 0, 80, 0, too_short, short_code},
      {"all samples zero", &zeros, kLen, kLen, 10, 80, 1, too_short, short_code},
      {"more vowels than loud frames", &ten, kLen, kLen, 10, 80, 5,
       "VowelExt_ZCR: vowel count 5 exceeds the 4 loud frames examined", bad},
      {"frames past the samples", &ten, kLen, kLen, 10, 79, 1,
       "VowelExt_ZCR: frame count 10 with frame length 8 and shift 8 reaches past the 79 samples", bad},
      {"empty frames", &ten, 0, kLen, 10, 80, 1, "VowelExt_ZCR: frame length 0 is below 1", bad},
      {"negative vowel count", &ten, kLen, kLen, 10, 80, -1, "VowelExt_ZCR: vowel count -1 is negative", bad},
  };
  for (const Case& c : cases) {
    std::vector<int> vowels = {7};
    const Status picked = VowelFrames(c.s->data(), 16, c.len, c.shift, c.frames, c.count, c.vowels, &vowels);
    EXPECT_EQ(picked.message, c.message) << c.name;
    EXPECT_EQ(picked.code, c.code) << c.name;
    EXPECT_TRUE(vowels.empty()) << c.name;
  }
  // The designed entry point prints the line and ends the process (exit(-1)).
  const RunResult r = RunInChild([&] {
    int* p = VowelExt_ZCR(zeros.data(), 16, kLen, kLen, 10, 80, 1);
    delete[] p;
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, too_short + "\n");
}

}  // namespace
