/*
 * Carries out the calibrate command from its words to its exit code. RunCalibrate lets
 * CalibrateOptions fill its defaults, refuses a bad command line through Refused, then reads the
 * trials table, fits the map and writes it. Only after the write has succeeded does it print the
 * fitted formula and its cost on the same trials. The option list also feeds Usage, so parser and
 * help share one source.
 */
#include "verify/calibrate.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/command_line.h"
#include "base/console.h"
#include "base/whole_file.h"
#include "verify/calibration.h"
#include "verify/trials_table.h"

namespace speakerkit {

namespace {

// The options of RERIvoz-calibrate, reading into *out_path and *prior.
std::vector<OptionDecl> CalibrateOptions(bool* help, std::string* out_path, double* prior) {
  // The declarations keep the pointers they are given, so the caller's variables must outlive the
  // parse.
  std::vector<OptionDecl> options = {
      FlagOption("--help", help, ""),
      FlagOption("-h", help, ""),
      CustomOption(
          "--out", "FILE",
          [out_path](const std::string& v) {
            // Returning false turns the value down before *out_path is touched, so the default
            // name stays.
            if (v.empty()) return false;
            *out_path = v;
            return true;
          },
          "--out needs a file name", std::string("where the calibration goes (default ") + kCalibrationFile + ")"),
      DecimalOption("--prior", "P", DecimalRange{0.0, 1.0, true, true}, prior,
                    "Bad prior '{printable-value}': a decimal number strictly between 0 and 1",
                    "target prior of the fit, strictly between 0 and 1 (default 0.5)"),
  };
  // Set by position: the two help flags must stay the first two entries of the list.
  options[0].stops = options[1].stops = true;
  return options;
}

// The locals only give CalibrateOptions something to point at; no value is read from them.
void Usage() {
  bool help = false;
  std::string out_path;
  double prior = 0.0;
  PrintLine("Usage: RERIvoz-calibrate TRIALS [--out FILE] [--prior P]");
  PrintLine("Fits llr = scale * score + offset (natural log) by logistic regression on the target and non-target");
  PrintLine("rows of a development Trials.tsv of RERIvoz-verify, with a floor under the scores where one fits");
  PrintLine("better (llr = scale * max(score, floor) + offset), and writes scale, offset, prior and floor to FILE;");
  PrintLine("RERIvoz-verify ... --calibration FILE then adds the calibrated_llr column to its Trials.tsv.");
  for (const std::string& line : OptionUsageLines(CalibrateOptions(&help, &out_path, &prior), 13)) PrintLine(line);
  PrintLine("Example: RERIvoz-calibrate dev/GMM_Train/Trials.tsv --out cal.tsv");
}

int Refused(const std::string& line) {
  PrintLine(line);
  Usage();
  return 2;
}

// Compares device and inode, so another spelling of the path, a symbolic link or a hard link still
// counts as the same file. False when either path cannot be examined, as for an output that does
// not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// format must take exactly one double; text beyond 63 characters is cut off.
std::string Fixed(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

int RunCalibrate(int argc, char** argv) {
  // Both defaults are set before the parse, which overwrites them only for options that are given.
  std::string out_path = kCalibrationFile;
  double prior = kDefaultCalibrationPrior;
  bool help = false;
  CommandLineShape shape;
  shape.words = OptionWords::kDashed;
  shape.unknown = "Unknown option {printable-name}";
  shape.missing_value = "{name} needs a value";
  shape.max_positional = 1;
  shape.too_many = "Unexpected argument {printable-name}: one trials table is read";
  const ParsedCommandLine line =
      ParseCommandLine(ArgumentWords(argc, argv), CalibrateOptions(&help, &out_path, &prior), shape);
  if (!line.status.IsOk()) return Refused(line.status.message);
  if (help) {
    Usage();
    return 0;
  }
  if (line.positional.empty()) return Refused("No trials table given");
  const std::string trials_path = line.positional[0];
  // Tested before the write because the output replaces whatever stands at its path: with
  // dev/T.tsv as table, --out ./dev/T.tsv is refused.
  if (SameFile(trials_path, out_path)) {
    return Refused("The calibration " + Printable(out_path) + " would overwrite the trials table it is fitted on");
  }

  std::string text;
  if (!ReadWholeFile(trials_path, &text)) {
    PrintLine("Cannot read " + Printable(trials_path));
    return 255;
  }
  TrialsTableScores scores;
  if (const Status read = ReadTrialScores(text, &scores); !read.IsOk()) {
    PrintLine(Printable(trials_path) + " " + read.message);
    return 255;
  }
  Calibration c;
  // The prior is already limited to the open range 0 to 1 by its option, so a failure here means a
  // list without finite scores.
  if (!FitCalibration(scores.targets, scores.non_targets, prior, &c)) {
    PrintLine(Printable(trials_path) + " needs target and non-target trials with scores (" +
              std::to_string(scores.targets.size()) + " target, " + std::to_string(scores.non_targets.size()) +
              " non-target)");
    return 255;
  }
  // Ratios from the fitted map, floor included, for the Cllr below.
  std::vector<double> tar, non;
  for (double s : scores.targets) tar.push_back(c.Llr(s));
  for (double s : scores.non_targets) non.push_back(c.Llr(s));
  if (const Status written = WriteFileAtomically(out_path, {CalibrationText(c)}); !written.IsOk()) {
    PrintLine(Printable(written.message));
    return 255;
  }
  // The sign is printed apart from the size of the offset: scale 2, floor 0.5 and offset -1.5 read
  // as llr = 2 * max(score, 0.5) - 1.5.
  PrintLine("Calibration from " + std::to_string(scores.targets.size()) + " target and " +
            std::to_string(scores.non_targets.size()) + " non-target trials: llr = " + Fixed("%.6g", c.scale) +
            (std::isfinite(c.floor) ? " * max(score, " + Fixed("%.6g", c.floor) + ") " : " * score ") +
            (c.offset < 0 ? "- " : "+ ") + Fixed("%.6g", std::fabs(c.offset)) + " (target prior " +
            Fixed("%g", c.prior) + ")");
  // minCllr takes the raw scores because it finds its own monotone map from their order; the gap
  // between the figures shows what the fitted map loses against it.
  PrintLine("Cllr on these trials " + Fixed("%.4f", Cllr(tar, non)) + " bits, minCllr " +
            Fixed("%.4f", MinCllr(scores.targets, scores.non_targets)));
  PrintLine("Wrote " + Printable(out_path));
  return 0;
}

}  // namespace speakerkit
