// The wave2feat program: parse the command line, read the WAVE file, compute
// the frames and write the feature file (audio/feature_file.h).
#pragma once

namespace speakerkit {

namespace wave2feat {

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the input could not be turned into a feature file
constexpr int kExitUsage = 2;    // bad command line

// The whole program: parse, read, compute, write. Prints the messages (one
// line each, standard output) and returns the exit status. -h or --help in
// an option name's place prints the usage text and returns kExitOk.
int Run(int argc, const char* const* argv);

}  // namespace wave2feat

}  // namespace speakerkit
