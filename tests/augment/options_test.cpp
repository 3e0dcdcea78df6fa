// The whole numbers of the augmentation options are decimal digits only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "augment/augment.h"

using namespace speakerkit;

namespace {

// Reads "prog OPTION VALUE" as the programs do: the words taken, or -1 with
// the refusal in *problem.
int ReadOption(const char* option, const char* value, AugmentSettings* s, std::string* problem) {
  // The strings own the characters that argv points into, so words must not change while argv is
  // in use. For an empty value, &w[0] is the terminating null, which passes it on as an empty C
  // string.
  std::vector<std::string> words = {"prog", option, value};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  int used = 0;
  // Reading starts at index 1, after the program name. The count in used is returned only for an
  // OK status, so -1 cannot be mistaken for a number of words.
  const Status read = ParseAugmentOption(3, argv.data(), 1, s, &used);
  *problem = read.message;
  return read.IsOk() ? used : -1;
}

TEST(AugmentOptions, WholeNumbersAreDigitsOnly) {
  struct Case {
    const char* option;
    const char* value;
    bool ok;
    uint64_t got;  // copies or seed
  };
  // The rows sit on both sides of each limit: 100 copies are read and 101 refused, and the largest
  // 64-bit seed is read while one more is refused instead of wrapping to 0.
  const Case cases[] = {
      {"--copies", "0", true, 0},
      {"--copies", "100", true, 100},
      {"--copies", "007", true, 7},
      {"--copies", "101", false, 0},
      {"--copies", "1e2", false, 0},
      {"--copies", "0x3", false, 0},
      {"--copies", " 3", false, 0},
      {"--copies", "+3", false, 0},
      {"--copies", "3.0", false, 0},
      {"--copies", "", false, 0},
      {"--seed", "18446744073709551615", true, UINT64_MAX},
      {"--seed", "18446744073709551616", false, 0},
      {"--seed", "-1", false, 0},
      {"--seed", " 1", false, 0},
      {"--seed", "0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    AugmentSettings s;
    std::string problem;
    const int used = ReadOption(c.option, c.value, &s, &problem);
    if (!c.ok) {
      EXPECT_EQ(used, -1);
      // Position 0 means the message starts with this text; what follows it is left open.
      EXPECT_EQ(problem.find(std::string("Bad value '") + c.value + "' for " + c.option + ": a whole number"), 0u)
          << problem;
      continue;
    }
    EXPECT_EQ(used, 2) << problem;
    // The cast lets one column hold either number, up to the UINT64_MAX of the seed row.
    EXPECT_EQ(std::string(c.option) == "--copies" ? static_cast<uint64_t>(s.copies) : s.seed, c.got);
  }
}

// The decimal values are plain finite decimals: no blanks, no hexadecimal.
TEST(AugmentOptions, DecimalsArePlain) {
  // Only acceptance is checked, not the values stored. A pair may not fall, so 20:10 and 3:2 are
  // refused.
  const struct {
    const char* option;
    const char* value;
    bool ok;
  } cases[] = {
      {"--noise", "0.5", true},
      {"--noise", ".5", true},
      {"--noise", "5e-1", true},
      {"--noise", " 0.5", false},
      {"--noise", "0x0.8", false},
      {"--noise", "0x1p-1", false},
      {"--snr", "-30:60", true},
      {"--snr", " 5:20", false},
      {"--snr", "0x5:20", false},
      {"--babble-at", "-10:60", true},
      {"--babble-at", "20:10", false},
      {"--babble-at", "-11:5", false},
      {"--babble-talkers", "1:10", true},
      {"--babble-talkers", "0:3", false},
      {"--babble-talkers", "1.5:3", false},
      {"--babble-talkers", "3:2", false},
      {"--babble-talkers", "2:11", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
    AugmentSettings s;
    std::string problem;
    EXPECT_EQ(ReadOption(c.option, c.value, &s, &problem), c.ok ? 2 : -1) << problem;
  }
}

}  // namespace
