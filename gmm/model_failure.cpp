/*
 * Hands a failure on as a Status without its closing line end, or prints it and ends the process.
 */
#include "gmm/model_failure.h"

#include <cstdio>
#include <cstdlib>

namespace speakerkit {

Status ModelFailureLine(const Status& status) {
  std::string line = status.message;
  // One line end goes; earlier ones stay.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return Status::Fail(status.code, line);
}

void ExitOnModelFailure(const Status& status) {
  if (status.IsOk()) return;
  std::fputs(status.message.c_str(), stdout);
  std::fflush(stdout);
  std::exit(255);
}

}  // namespace speakerkit
