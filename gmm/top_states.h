// The number of background states a verification score keeps per frame
// (LlrOptions::top) as users give it: RERIvoz-verify's --top and the top of
// the module's llr_scores take the same numbers and refuse the others with
// the same words.
#pragma once

#include <string>

namespace speakerkit {

// The largest number taken (a background model has far fewer states; more
// than it has keeps every state).
constexpr int kMaxTopStates = 1 << 20;

// Whether top is a number of states to keep: 0 (every state) up to
// kMaxTopStates.
constexpr bool IsTopStates(long long top) { return top >= 0 && top <= kMaxTopStates; }

// The message of a refused number: text as given, what the option or
// argument that carried it ("--top", "top").
inline std::string TopStatesProblem(const std::string& text, const std::string& what) {
  return "Bad number of states '" + text + "' for " + what + ": a whole number from 0 (every state) to " +
         std::to_string(kMaxTopStates);
}

}  // namespace speakerkit
