// How the identification programs' steps report a fatal condition without
// ending the process: an Outcome carries the designed console line and exit
// status; the program-level wrappers print it and exit (ExitOnFailure).
#pragma once

#include <string>
#include <utility>

#include "base/console.h"  // PrintLine

namespace speakerkit {

struct Outcome {
  bool ok = true;
  int status = 0;       // exit status the program ends with when !ok
  std::string message;  // the one line it prints first

  static Outcome Success() { return Outcome(); }
  static Outcome Failure(std::string line, int exit_status) { return Outcome{false, exit_status, std::move(line)}; }
};

// Prints the outcome's line and ends the process with its status when it
// failed; returns otherwise.
void ExitOnFailure(const Outcome& outcome);

}  // namespace speakerkit
