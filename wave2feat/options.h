// The command line of wave2feat: the ten options, each given once, their
// values checked, and the usage text.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace speakerkit {

namespace wave2feat {

// Window limits in samples: the front end needs a shift of at least 2 within
// the window; the largest window is also the largest FFT asked for.
constexpr int kMaxWindow = 65536;
constexpr int kMinWindow = 2;

struct Options {
  double wlen = 0.0;    // window length in seconds
  int nfilt = 0;        // mel filters
  double lowerf = 0.0;  // lowest filter edge, Hz
  double upperf = 0.0;  // highest filter edge, Hz
  int nfft = 0;         // requested FFT length (a power of two)
  double srate = 0.0;   // sample rate the caller expects, Hz
  int ncep = 0;         // cepstral values per frame
  std::string in;       // WAVE file
  std::string out;      // feature file
};

// Parses the arguments after the program name. Ok when every option is given
// exactly once with a valid value (opt filled); otherwise kUsage for a word
// out of place (an unknown, repeated, missing or valueless option) or
// kBadValue for a refused value, the message naming the problem.
Status ParseOptions(int argc, const char* const* argv, Options* opt);

// The usage text, one string per line: the problem, a "Usage:" line and an
// example.
std::vector<std::string> UsageLines(const std::string& problem);

// The usage text without a problem line: the "Usage:" line, what it does and
// an example (printed for -h and --help).
std::vector<std::string> HelpLines();

// True when an option name of the arguments after the program name is -h or
// --help.
bool WantsHelp(int argc, const char* const* argv);

// A number as the messages print it ("%g").
std::string FormatNumber(double v);

}  // namespace wave2feat

}  // namespace speakerkit
