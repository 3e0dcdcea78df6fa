// The RERIvoz program: test-folder silence-ratio. One per-speaker test
// (MFCCTest.h) for every speaker folder of the test folder against the
// models listed in "..//GMM_Train//Proc_Train", then the accuracy line
// counted from this run's lines of "Results.txt".
#pragma once

namespace speakerkit {

// The whole program: argument check, lists, one test per speaker, the
// accuracy line. Prints the fatal line and returns its status where the
// steps fail. Returns the exit status.
int RunIdentification(int argc, char** argv);

}  // namespace speakerkit
