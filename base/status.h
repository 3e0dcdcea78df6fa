// How our steps report a failure without ending the process: a Status is
// either ok or one failure, with a code naming its kind and the message the
// program prints. Callers tell failures apart by the code, never by the
// message. The exit status a program ends with follows from the code
// (ExitStatusFor), except where a status is given with the failure.
#pragma once

#include <string>
#include <utility>

namespace speakerkit {

enum class FailureCode {
  kNone,            // no failure
  kUsage,           // a command line the program does not take
  kBadValue,        // a value the user gave (an option, a listed entry) is refused
  kCannotOpen,      // a file cannot be opened at all
  kCannotRead,      // a file or folder cannot be opened, listed or read
  kCannotWrite,     // a file or folder cannot be created, written, moved or removed
  kBadContent,      // a file's content is malformed or does not fit the run
  kBadData,         // data handed to a computation does not fit it
  kTooLittleData,   // too few frames, speakers or trials for the step
  kNumerical,       // a computation broke down (a zero probability)
  kMissingProgram,  // a program the run needs is not there
  kChanged,         // an input changed while it was read
  kBusy,            // another run holds the working folder
  kItemOnly,        // stops the current item (one speaker); the run goes on
  kReported,        // the lines were printed already; the run ends
};

// Exit status of a program that ends on a failure of this code: 0 for
// kNone, 2 for kUsage and kBadValue, 255 for every other code.
int ExitStatusFor(FailureCode code);

struct Status {
  FailureCode code = FailureCode::kNone;
  std::string message;  // the line printed (it may hold line ends); empty when ok
  int exit_status = 0;  // ExitStatusFor(code) unless given
  // The entry of a list (a file name) a step over several entries names as
  // the one that failed; empty when the failure is about no one entry.
  std::string item;

  bool IsOk() const { return code == FailureCode::kNone; }

  static Status Ok() { return Status(); }
  static Status Fail(FailureCode code, std::string message) {
    return Status{code, std::move(message), ExitStatusFor(code), ""};
  }
  // A failure whose exit status is not the code's (a designed status).
  static Status Fail(FailureCode code, std::string message, int exit_status) {
    return Status{code, std::move(message), exit_status, ""};
  }
};

// Prints the message as one console line and ends the process with the exit
// status when the status failed; returns otherwise.
void ExitOnFailure(const Status& status);

}  // namespace speakerkit
