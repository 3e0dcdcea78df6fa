// Trials files of RERIvoz-verify on arbitrary text: the parser never reads
// outside the text, and either refuses with a line naming the file, or
// gives trials that name listed models and utterances, each pair once.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "verify/trials.h"

using namespace speakerkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> models = {"a", "bob", "carol"};
  const std::vector<TestUtterance> utterances = {{"a", "1.wav"}, {"bob", "x.wav"}, {"dan", "t1.wav"}};
  std::vector<Trial> trials;
  const std::string problem = ParseTrials(text, "F", models, utterances, &trials).message;
  if (!problem.empty()) {
    if (problem.compare(0, 14, "Trials file F ") != 0) std::abort();
    return 0;
  }
  std::set<std::pair<size_t, size_t>> seen;
  for (const Trial& t : trials) {
    if (t.model >= models.size() || t.utterance >= utterances.size()) std::abort();
    if (!seen.insert({t.model, t.utterance}).second) std::abort();
  }
  return 0;
}
