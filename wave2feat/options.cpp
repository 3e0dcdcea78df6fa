#include "wave2feat/options.h"

#include <errno.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
#include "audio/frames.h"
#include "base/whole_number.h"

namespace wave2feat {
namespace {

const char* const kOptionNames[] = {"-mswav", "-wlen",  "-nfilt", "-lowerf", "-upperf",
                                    "-nfft",  "-srate", "-ncep",  "-i",      "-o"};
constexpr int kNumOptions = sizeof(kOptionNames) / sizeof(kOptionNames[0]);

std::string Quoted(const std::string& s) { return "'" + Printable(s) + "'"; }

// A number in the C locale's decimal or exponent notation, nothing else.
bool ParseReal(const std::string& text, double* v) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(d)) return false;
  *v = d;
  return true;
}

// Decimal digits with an optional sign, within int (a negative value is
// refused later as not positive, with its own message).
bool ParseWhole(const std::string& text, int* v) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t sign = (negative || (!text.empty() && text[0] == '+')) ? 1 : 0;
  const uint64_t max = static_cast<uint64_t>(INT_MAX) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  if (!ParseWholeNumber(text.substr(sign), max, &magnitude)) return false;
  *v = static_cast<int>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
  return true;
}

std::string NotReal(const char* name, const std::string& text) {
  return std::string("bad value for ") + name + ": " + Quoted(text) + " is not a number";
}

std::string NotWhole(const char* name, const std::string& text) {
  return std::string("bad value for ") + name + ": " + Quoted(text) + " is not a whole number";
}

}  // namespace

std::string FormatNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string ParseOptions(int argc, const char* const* argv, Options* opt) {
  std::string value[kNumOptions];
  bool seen[kNumOptions] = {};
  for (int i = 0; i < argc; i += 2) {
    const std::string name = argv[i];
    int k = 0;
    while (k < kNumOptions && name != kOptionNames[k]) ++k;
    if (k == kNumOptions) return "unknown option " + Quoted(name);
    if (seen[k]) return "option " + name + " given twice";
    if (i + 1 >= argc) return "option " + name + " has no value";
    seen[k] = true;
    value[k] = argv[i + 1];
  }
  for (int k = 0; k < kNumOptions; ++k)
    if (!seen[k]) return std::string("missing option ") + kOptionNames[k];

  Options o;
  if (value[0] != "yes") return "bad value for -mswav: " + Quoted(value[0]) + " (only RIFF/WAVE input is read: yes)";
  if (!ParseReal(value[1], &o.wlen)) return NotReal("-wlen", value[1]);
  if (!ParseWhole(value[2], &o.nfilt)) return NotWhole("-nfilt", value[2]);
  if (!ParseReal(value[3], &o.lowerf)) return NotReal("-lowerf", value[3]);
  if (!ParseReal(value[4], &o.upperf)) return NotReal("-upperf", value[4]);
  if (!ParseWhole(value[5], &o.nfft)) return NotWhole("-nfft", value[5]);
  if (!ParseReal(value[6], &o.srate)) return NotReal("-srate", value[6]);
  if (!ParseWhole(value[7], &o.ncep)) return NotWhole("-ncep", value[7]);
  o.in = value[8];
  o.out = value[9];

  if (o.wlen <= 0) return "bad value for -wlen: " + Quoted(value[1]) + " is not positive";
  if (o.nfilt <= 0) return "bad value for -nfilt: " + Quoted(value[2]) + " is not positive";
  if (o.lowerf < 0) return "bad value for -lowerf: " + Quoted(value[3]) + " is negative";
  if (o.srate <= 0) return "bad value for -srate: " + Quoted(value[6]) + " is not positive";
  if (o.upperf <= o.lowerf)
    return "bad value for -upperf: " + Quoted(value[4]) + " is not above -lowerf " + FormatNumber(o.lowerf);
  if (o.upperf > o.srate / 2)
    return "bad value for -upperf: " + Quoted(value[4]) + " is above half the sample rate (" +
           FormatNumber(o.srate / 2) + ")";
  if (o.nfft <= 0 || o.nfft > kMaxWindow || (o.nfft & (o.nfft - 1)) != 0)
    return "bad value for -nfft: " + Quoted(value[5]) + " is not a power of two from 1 to " +
           std::to_string(kMaxWindow);
  if (o.ncep <= 0) return "bad value for -ncep: " + Quoted(value[7]) + " is not positive";
  if (o.ncep > o.nfilt)
    return "bad value for -ncep: " + Quoted(value[7]) + " is more than the " + std::to_string(o.nfilt) + " filters";
  if (o.in.empty()) return "bad value for -i: the path is empty";
  if (o.out.empty()) return "bad value for -o: the path is empty";

  if (HopSamples(o.srate) < 1) return "bad value for -srate: " + Quoted(value[6]) + " gives a hop of 0 samples";
  const double w = static_cast<double>(static_cast<float>(std::min(o.wlen, 1e6))) * o.srate;
  if (w < kMinWindow)
    return "bad value for -wlen: " + Quoted(value[1]) + " holds fewer than " + std::to_string(kMinWindow) +
           " samples at " + FormatNumber(o.srate) + " Hz";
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
  for (int i = 0; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "-h" || name == "--help") return true;
  }
  return false;
}

}  // namespace wave2feat
