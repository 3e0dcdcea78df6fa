/*
 * Turns a failed outcome into its printed line and std::exit, which leaves the callers' local
 * objects undestroyed.
 */
#include "base/outcome.h"

#include <cstdio>
#include <cstdlib>

namespace speakerkit {

void ExitOnFailure(const Outcome& outcome) {
  if (outcome.ok) return;
  PrintLine(outcome.message);
  std::exit(outcome.status);
}

}  // namespace speakerkit
