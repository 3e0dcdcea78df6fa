// The model module's failures: Status values whose message holds the exact
// bytes its exiting operations write to standard output (line ends
// included) before they end the process with status 255.
#pragma once

#include <string>

#include "base/status.h"

namespace speakerkit {

// A failure whose message is the one line given (the line end is added).
inline Status ModelLine(FailureCode code, const std::string& line) { return Status::Fail(code, line + "\n"); }

// The failure as a run's one console line (ExitOnFailure): the message
// without its last line end, the code kept.
Status ModelFailureLine(const Status& status);

// The exiting operations' edge: on failure the message goes to standard
// output as it is, flushed, and the process ends with status 255; success
// returns.
void ExitOnModelFailure(const Status& status);

}  // namespace speakerkit
