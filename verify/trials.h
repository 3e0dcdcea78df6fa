// Trial lists of RERIvoz-verify: which test utterances are scored against
// which models. Without a list every utterance of every test speaker is one
// trial against every model; a list file names the pairs, one
// "model speaker/utterance.wav" per line (blank-separated; empty lines are
// skipped).
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace speakerkit {

struct TestUtterance {
  std::string speaker;
  std::string name;  // file name in the speaker's folder
};

struct Trial {
  size_t model;      // index into the model names
  size_t utterance;  // index into the test utterances
};

// Every utterance against every model, utterance by utterance.
std::vector<Trial> AllTrials(size_t models, size_t utterances);

// The trials listed in the text of a trials file (name is used in the
// messages). Returns ok or kBadValue with the first bad line: not two
// words, a model that is not among models, an utterance that is not among
// utterances, or a line that repeats an earlier one (a word of more than 64
// bytes cut there in the message, its length given).
Status ParseTrials(const std::string& text, const std::string& name, const std::vector<std::string>& models,
                   const std::vector<TestUtterance>& utterances, std::vector<Trial>* trials);

}  // namespace speakerkit
