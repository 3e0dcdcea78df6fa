/*
 * Maps failure codes to exit statuses and ends the process on a failed Status.
 */
#include "base/status.h"

#include <cstdlib>

#include "base/console.h"

namespace speakerkit {

int ExitStatusFor(FailureCode code) {
  switch (code) {
    case FailureCode::kNone:
      return 0;
    case FailureCode::kUsage:
    case FailureCode::kBadValue:
      return 2;
    default:
      return 255;
  }
}

void ExitOnFailure(const Status& status) {
  if (status.IsOk()) return;
  PrintLine(status.message);
  // Taken from the status, not recomputed, so a number given to Fail holds.
  std::exit(status.exit_status);
}

}  // namespace speakerkit
