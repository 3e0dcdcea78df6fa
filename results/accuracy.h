// The accuracy of an identification run, counted from the lines the run
// appended to Results.txt ("speaker<TAB>best model" per test speaker). Its
// own library, so that the merge of a sharded run (shardtool) counts it
// with the very rule of RERIvoz without linking the identification steps.
#pragma once

#include <string>

// Hits among the first numSpeakers pairs of whitespace-separated tokens of
// text (speaker name, best model name). A pair with a missing token is never
// a hit.
int CountHits(const std::string& text, int numSpeakers);

// The accuracy line RERIvoz prints for the results lines text appended by a
// run over numSpeakers test speakers: "Accuracy for GMM with N speakers is
// A%", A = hits / N x 100 in the stream's default format (%g, 6 digits);
// "nan" for N = 0. No line end. shardtool prints it for a sharded run.
std::string AccuracyLine(const std::string& text, int numSpeakers);
