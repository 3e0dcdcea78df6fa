/*
 * Output is queued as pieces tagged with their stream, and showing it replays them in the order
 * they came, across both streams.
 */
#include "base/held_console.h"

#include <cstdio>

#include "base/console.h"

namespace speakerkit {

void HeldConsole::Line(const std::string& line) { chunks_.emplace_back(false, line + "\n"); }

void HeldConsole::Out(const std::string& bytes) {
  if (!bytes.empty()) chunks_.emplace_back(false, bytes);
}

void HeldConsole::Err(const std::string& bytes) {
  if (!bytes.empty()) chunks_.emplace_back(true, bytes);
}

void HeldConsole::Show() {
  for (const auto& chunk : chunks_) {
    FILE* stream = chunk.first ? stderr : stdout;
    std::fwrite(chunk.second.data(), 1, chunk.second.size(), stream);
    // Flushed piece by piece: stdout may be buffered while stderr is not, which would swap their
    // order.
    std::fflush(stream);
  }
  chunks_.clear();
}

void SayLine(HeldConsole* console, const std::string& line) {
  if (console != nullptr) {
    console->Line(line);
  } else {
    PrintLine(line);
  }
}

}  // namespace speakerkit
