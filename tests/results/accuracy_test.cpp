// The accuracy of a run from its Results.txt lines, as RERIvoz and the
// merge of a sharded run print it.
#include "results/accuracy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CountHits, PairsOfTokens) {
  struct Case {
    const char* text;
    int n;
    int hits;
  };
  const std::vector<Case> cases = {
      {"a\ta\r\nb\tc\r\nc\tc\r\n", 3, 2},
      {"a\ta\r\nb\tb\r\n", 1, 1},  // only the first n pairs count
      {"a\ta\r\n", 2, 1},          // missing pair is no hit
      {"", 2, 0},                  // two missing tokens are not equal
      {"a\ta\r\nb", 2, 1},         // half a pair is no hit
      {"", 0, 0},
      {"  x \n\n x\t", 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CountHits(c.text, c.n), c.hits) << c.text;
}

TEST(AccuracyLine, StreamFormatOfThePercentage) {
  struct Case {
    const char* text;
    int n;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"a\ta\r\nb\tc\r\nc\tc\r\n", 3, "Accuracy for GMM with 3 speakers is 66.6667%"},
      {"a\ta\r\n", 1, "Accuracy for GMM with 1 speakers is 100%"},
      {"a\tb\r\n", 1, "Accuracy for GMM with 1 speakers is 0%"},
      {"", 0, "Accuracy for GMM with 0 speakers is nan%"},
  };
  for (const Case& c : cases) EXPECT_EQ(AccuracyLine(c.text, c.n), c.line) << c.text;
}

}  // namespace
