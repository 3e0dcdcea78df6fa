// Outcome of the model module's non-exiting cores: empty text is success,
// otherwise the exact bytes the exiting wrapper writes to standard output
// before it ends the process with status 255.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace speakerkit {

struct GmmStatus {
  std::string text;  // the failure message, with its line end when it has one

  bool IsOk() const { return text.empty(); }
  static GmmStatus Ok() { return GmmStatus(); }
  // A one-line message (the line end is added).
  static GmmStatus Line(const std::string& message) { return GmmStatus{message + "\n"}; }
};

// The wrappers' edge: on failure the text goes to standard output, flushed,
// and the process ends with status 255; success returns.
inline void ExitOnFailure(const GmmStatus& status) {
  if (status.IsOk()) return;
  std::fputs(status.text.c_str(), stdout);
  std::fflush(stdout);
  std::exit(255);
}

}  // namespace speakerkit
