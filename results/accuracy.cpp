/*
 * Scores a run by reading its result text as a flat stream of whitespace-separated tokens, pairing
 * them up and turning the number of equal pairs into a percentage line.
 */
#include "results/accuracy.h"

#include <cctype>
#include <limits>
#include <sstream>
#include <vector>

int CountHits(const std::string& text, int num_speakers) {
  std::vector<std::string> tokens;
  // A count of zero or less asks for no tokens, so the loop below never runs and the hits are 0.
  const size_t wanted = num_speakers > 0 ? 2 * static_cast<size_t>(num_speakers) : 0;
  size_t p = 0;
  while (tokens.size() < wanted) {
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= text.size()) break;
    const size_t start = p;
    while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    tokens.push_back(text.substr(start, p - start));
  }
  int hits = 0;
  // The bound drops an unpaired last token: "a a b c d" for 3 speakers gives the pairs a/a and
  // b/c, hence 1 hit.
  for (size_t k = 0; 2 * k + 1 < tokens.size(); ++k) {
    if (tokens[2 * k] == tokens[2 * k + 1]) ++hits;
  }
  return hits;
}

std::string AccuracyLine(const std::string& text, int num_speakers) {
  const int hits = CountHits(text, num_speakers);
  // The divisor is the requested count, not the pairs found, so absent results lower the figure: 2
  // hits of 3 print as 66.6667.
  const double accuracy = num_speakers > 0 ? static_cast<double>(hits) / static_cast<double>(num_speakers) * 100.0
                                           : std::numeric_limits<double>::quiet_NaN();
  std::ostringstream line;
  line << "Accuracy for GMM with " << num_speakers << " speakers is " << accuracy << "%";
  return line.str();
}
