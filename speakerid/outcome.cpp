/*
 * Prints flushed lines to standard output and ends the process on a failed outcome.
 */
#include "speakerid/outcome.h"

#include <cstdio>
#include <cstdlib>

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ExitOnFailure(const Outcome& outcome) {
  if (outcome.ok) return;
  PrintLine(outcome.message);
  std::exit(outcome.status);
}
