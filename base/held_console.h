// Console output of a step that runs ahead of its turn (the next test
// speakers prepared while the current one is scored): what it would print,
// held in order and shown when its turn comes, so the console reads as if
// the steps ran one after another.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace speakerkit {

class HeldConsole {
 public:
  void Line(const std::string& line);  // a line on standard output
  void Out(const std::string& bytes);  // bytes on standard output
  void Err(const std::string& bytes);  // bytes on standard error
  // Prints everything held, in order, each stream flushed; then holds nothing.
  void Show();

 private:
  std::vector<std::pair<bool, std::string>> chunks_;  // (standard error, bytes)
};

// A line shown now (console null: PrintLine) or held in console.
void SayLine(HeldConsole* console, const std::string& line);

}  // namespace speakerkit
