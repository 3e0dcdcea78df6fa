// The RERIvoz program: test-folder silence-ratio. One per-speaker test
// (MFCCTest.h) for every speaker folder of the test folder against the
// models listed in "..//GMM_Train//Proc_Train", then the accuracy line
// counted from this run's lines of "Results.txt".
#pragma once

#include <string>

// The whole program: argument check, lists, one test per speaker, the
// accuracy line. Prints the fatal line and returns its status where the
// steps fail. Returns the exit status.
int RunIdentification(int argc, char** argv);

// Hits among the first numSpeakers pairs of whitespace-separated tokens of
// text (speaker name, best model name). A pair with a missing token is never
// a hit.
int CountHits(const std::string& text, int numSpeakers);

// The accuracy line RERIvoz prints for the results lines text appended by a
// run over numSpeakers test speakers: "Accuracy for GMM with N speakers is
// A%", A = hits / N x 100 in the stream's default format (%g, 6 digits);
// "nan" for N = 0. No line end. shardtool prints it for a sharded run.
std::string AccuracyLine(const std::string& text, int numSpeakers);
