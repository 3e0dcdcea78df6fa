/*
 * Builds the list of model and utterance index pairs to score, either the full cross product or
 * the pairs named in a text. ParseTrials first maps names to indices, then resolves each line
 * through those maps and stops at the first bad one. The indices refer to the vectors passed in,
 * so those must keep their order while the trials are in use.
 */
#include "verify/trials.h"

#include <map>
#include <sstream>
#include <utility>

namespace speakerkit {

namespace {

// Bytes of a word shown in a message; a longer word is cut there.
constexpr size_t kShownWord = 64;

// A word of the file as a message shows it.
std::string Shown(const std::string& word) {
  if (word.size() <= kShownWord) return word;
  return word.substr(0, kShownWord) + "... (" + std::to_string(word.size()) + " bytes)";
}

}  // namespace

std::vector<Trial> AllTrials(size_t models, size_t utterances) {
  std::vector<Trial> trials;
  trials.reserve(models * utterances);
  // Two models and two utterances give the pairs {0,0}, {1,0}, {0,1}, {1,1}, model index first.
  for (size_t u = 0; u < utterances; u++)
    for (size_t m = 0; m < models; m++) trials.push_back({m, u});
  return trials;
}

Status ParseTrials(const std::string& text, const std::string& name, const std::vector<std::string>& models,
                   const std::vector<TestUtterance>& utterances, std::vector<Trial>* trials) {
  std::map<std::string, size_t> model_index, utterance_index;
  for (size_t i = 0; i < models.size(); i++) model_index.emplace(models[i], i);
  for (size_t i = 0; i < utterances.size(); i++) {
    // The key has the form of a line's second word, so the lookup needs no splitting at the slash.
    utterance_index.emplace(utterances[i].speaker + "/" + utterances[i].name, i);
  }
  const auto bad = [](std::string line) { return Status::Fail(FailureCode::kBadValue, std::move(line)); };
  std::map<std::pair<size_t, size_t>, size_t> seen;  // trial -> its line
  std::istringstream lines(text);
  std::string line;
  // Earlier contents are dropped; after a failure the vector holds the pairs before the bad line.
  trials->clear();
  for (size_t number = 1; std::getline(lines, line); number++) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string model, utterance, extra;
    // A line of blanks is skipped here but still counted, so reported numbers match the file.
    if (!(words >> model)) continue;
    const std::string at = "Trials file " + name + " line " + std::to_string(number) + ": ";
    // Both a missing second word and a third word are refused.
    if (!(words >> utterance) || (words >> extra)) {
      return bad(at + "expected 'model speaker/utterance.wav'");
    }
    const auto m = model_index.find(model);
    if (m == model_index.end()) return bad(at + "no model " + Shown(model) + " in Proc_Train");
    const auto u = utterance_index.find(utterance);
    if (u == utterance_index.end()) return bad(at + "no test utterance " + Shown(utterance));
    const auto first = seen.emplace(std::make_pair(m->second, u->second), number);
    if (!first.second) {
      return bad(at + "repeats line " + std::to_string(first.first->second) + " (" + Shown(model) + " " +
                 Shown(utterance) + ")");
    }
    trials->push_back({m->second, u->second});
  }
  return Status::Ok();
}

}  // namespace speakerkit
