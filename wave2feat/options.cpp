/*
 * Turns the command line into a checked Options struct and builds the texts printed for help and
 * for a refused command line. Each option is declared with a small reader that stores its value;
 * the shared command line parser applies these and reports words out of place, and range checks
 * across options follow. Every problem comes back as a text, with the empty text meaning success.
 * The caller asks WantsHelp first, because -h and --help are not among the declared options.
 */
#include "wave2feat/options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/atomic_file.h"
#include "base/command_line.h"
#include "base/decimal_number.h"
#include "audio/frames.h"
#include "base/whole_number.h"

namespace speakerkit {

namespace wave2feat {
namespace {

// Size of the array of kept texts: the index given to each declaration must stay below this and
// match the index its range message quotes.
constexpr int kNumOptions = 10;

std::string Quoted(const std::string& s) { return "'" + Printable(s) + "'"; }

// Decimal digits with an optional sign, within int (a negative value is
// refused later as not positive, with its own message).
bool ParseWhole(const std::string& text, int* v) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t sign = (negative || (!text.empty() && text[0] == '+')) ? 1 : 0;
  // A negative magnitude may be one larger, so -2147483648 parses while 2147483648 is refused. The
  // negation is done in 64 bits because that magnitude does not fit a positive int.
  const uint64_t max = static_cast<uint64_t>(INT_MAX) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  if (!ParseWholeNumber(text.substr(sign), max, &magnitude)) return false;
  *v = static_cast<int>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
  return true;
}

}  // namespace

std::string FormatNumber(double v) {
  char buf[64];
  // %g keeps six significant digits, so 3500.000000 prints as 3500 and 1234567 as 1.23457e+06.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string ParseOptions(int argc, const char* const* argv, Options* opt) {
  // Filled locally and copied out only after the last check, so *opt is untouched when a problem
  // is returned.
  Options o;
  std::string value[kNumOptions];  // as given, for the range messages
  // Option k: its text kept in value[k], then read by read.
  const auto keep = [&value](const char* name, int k, const std::function<bool(const std::string&)>& read,
                             const std::string& refused) {
    // The reader is captured by copy because the returned declaration runs it after this call has
    // ended; value is captured by reference and has to outlive the parsing.
    return CustomOption(
        name, "",
        [&value, k, read](const std::string& v) {
          value[k] = v;
          return read(v);
        },
        refused, "");
  };
  const auto real = [&keep](const char* name, int k, double* target) {
    // The range checks below refuse when a comparison is true, which a NaN never makes it, so they
    // depend on only finite numbers getting through here.
    return keep(
        name, k, [target](const std::string& v) { return ParseFiniteDouble(v, target); },
        "bad value for {name}: '{printable-value}' is not a number");
  };
  const auto whole = [&keep](const char* name, int k, int* target) {
    return keep(
        name, k, [target](const std::string& v) { return ParseWhole(v, target); },
        "bad value for {name}: '{printable-value}' is not a whole number");
  };
  const auto text = [&keep](const char* name, int k, std::string* target) {
    return keep(
        name, k,
        [target](const std::string& v) {
          *target = v;
          // Any text is accepted at this stage; empty paths are refused after parsing.
          return true;
        },
        "");
  };
  const std::vector<OptionDecl> options = {
      keep(
          "-mswav", 0, [](const std::string& v) { return v == "yes"; },
          "bad value for -mswav: '{printable-value}' (only RIFF/WAVE input is read: yes)"),
      real("-wlen", 1, &o.wlen),
      whole("-nfilt", 2, &o.nfilt),
      real("-lowerf", 3, &o.lowerf),
      real("-upperf", 4, &o.upperf),
      whole("-nfft", 5, &o.nfft),
      real("-srate", 6, &o.srate),
      whole("-ncep", 7, &o.ncep),
      text("-i", 8, &o.in),
      text("-o", 9, &o.out),
  };
  CommandLineShape shape;
  shape.words = OptionWords::kEvery;
  shape.unknown = "unknown option '{printable-name}'";
  shape.missing_value = "option {name} has no value";
  shape.given_twice = "option {name} given twice";
  shape.missing_option = "missing option {name}";
  const ParsedCommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc), options, shape);
  if (!line.status.IsOk()) return line.status.message;

  // From here the order matters: -srate is known to be positive before its half limits -upperf,
  // and -nfilt before it limits -ncep.
  if (o.wlen <= 0) return "bad value for -wlen: " + Quoted(value[1]) + " is not positive";
  if (o.nfilt <= 0) return "bad value for -nfilt: " + Quoted(value[2]) + " is not positive";
  if (o.lowerf < 0) return "bad value for -lowerf: " + Quoted(value[3]) + " is negative";
  if (o.srate <= 0) return "bad value for -srate: " + Quoted(value[6]) + " is not positive";
  if (o.upperf <= o.lowerf)
    return "bad value for -upperf: " + Quoted(value[4]) + " is not above -lowerf " + FormatNumber(o.lowerf);
  if (o.upperf > o.srate / 2)
    return "bad value for -upperf: " + Quoted(value[4]) + " is above half the sample rate (" +
           FormatNumber(o.srate / 2) + ")";
  // A power of two shares no bit with the number below it: 256 & 255 is 0, but 300 & 299 is 296.
  // Zero would pass that test too, so it is excluded first.
  if (o.nfft <= 0 || o.nfft > kMaxWindow || (o.nfft & (o.nfft - 1)) != 0)
    return "bad value for -nfft: " + Quoted(value[5]) + " is not a power of two from 1 to " +
           std::to_string(kMaxWindow);
  if (o.ncep <= 0) return "bad value for -ncep: " + Quoted(value[7]) + " is not positive";
  if (o.ncep > o.nfilt)
    return "bad value for -ncep: " + Quoted(value[7]) + " is more than the " + std::to_string(o.nfilt) + " filters";
  if (o.in.empty()) return "bad value for -i: the path is empty";
  if (o.out.empty()) return "bad value for -o: the path is empty";

  // The hop is the step between window starts and a divisor in the block size, so it must be at
  // least one sample; 16000 Hz gives 160.
  if (HopSamples(o.srate) < 1) return "bad value for -srate: " + Quoted(value[6]) + " gives a hop of 0 samples";
  // The length goes through float before it is multiplied, and the cap at 1e6 keeps a huge value
  // within float's range. With 0.0232 s at 16000 Hz, w is about 371.2.
  const double w = static_cast<double>(static_cast<float>(std::min(o.wlen, 1e6))) * o.srate;
  if (w < kMinWindow)
    return "bad value for -wlen: " + Quoted(value[1]) + " holds fewer than " + std::to_string(kMinWindow) +
           " samples at " + FormatNumber(o.srate) + " Hz";
  // w may have a fraction, so the limit is one above kMaxWindow: 65536.5 still passes and 65537
  // does not.
  if (w >= kMaxWindow + 1)
    return "bad value for -wlen: " + Quoted(value[1]) + " holds more than " + std::to_string(kMaxWindow) +
           " samples at " + FormatNumber(o.srate) + " Hz";
  *opt = o;
  return "";
}

std::vector<std::string> HelpLines() {
  return {
      "Usage: wave2feat -mswav yes -wlen W -nfilt N -lowerf F -upperf F -nfft N -srate R -ncep C -i IN -o OUT",
      "  one frame of C cepstra per whole window of W seconds, every R/100 samples; options in any order",
      "Example: ./wave2feat -mswav yes -wlen 0.023200 -nfilt 31 -lowerf 200.000000 -upperf 3500.000000 "
      "-nfft 256 -srate 16000.000000 -ncep 26 -i x.wav -o x.mfc",
  };
}

std::vector<std::string> UsageLines(const std::string& problem) {
  std::vector<std::string> lines = HelpLines();
  lines.insert(lines.begin(), "wave2feat: " + problem);
  return lines;
}

bool WantsHelp(int argc, const char* const* argv) {
  // Names sit at even positions and values at odd ones, so in "-i -h" the -h is taken as a path
  // and not as a request for help.
  for (int i = 0; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "-h" || name == "--help") return true;
  }
  return false;
}

}  // namespace wave2feat

}  // namespace speakerkit
