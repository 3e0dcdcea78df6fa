#include "verify/calibrate.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/console.h"
#include "base/whole_file.h"
#include "verify/calibration.h"
#include "verify/trials_table.h"

namespace {

const char* const kUsage[] = {
    "Usage: RERIvoz-calibrate TRIALS [--out FILE] [--prior P]",
    "Fits llr = scale * score + offset (natural log) by logistic regression on the target and non-target",
    "rows of a development Trials.tsv of RERIvoz-verify, and writes scale, offset and prior to FILE;",
    "RERIvoz-verify ... --calibration FILE then adds the calibrated_llr column to its Trials.tsv.",
    "  --out FILE   where the calibration goes (default Calibration.tsv)",
    "  --prior P    target prior of the fit, strictly between 0 and 1 (default 0.5)",
    "Example: RERIvoz-calibrate dev/GMM_Train/Trials.tsv --out cal.tsv",
    nullptr};

void Usage() {
  for (const char* const* line = kUsage; *line != nullptr; ++line) PrintLine(*line);
}

int Refused(const std::string& line) {
  PrintLine(line);
  Usage();
  return 2;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Fixed(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

int RunCalibrate(int argc, char** argv) {
  std::string trials_path, out_path = kCalibrationFile;
  double prior = kDefaultCalibrationPrior;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      Usage();
      return 0;
    }
    if (word == "--out" || word == "--prior") {
      if (i + 1 >= argc) return Refused(word + " needs a value");
      const std::string value = argv[++i];
      if (word == "--out") {
        if (value.empty()) return Refused("--out needs a file name");
        out_path = value;
      } else {
        std::string problem;
        Calibration probe;
        // A prior is read as the calibration file reads it.
        if (!ParseCalibration("parameter\tvalue\nscale\t1\noffset\t0\nprior\t" + value + "\n", &probe, &problem)) {
          return Refused("Bad prior '" + Printable(value) + "': a decimal number strictly between 0 and 1");
        }
        prior = probe.prior;
      }
    } else if (!word.empty() && word[0] == '-') {
      return Refused("Unknown option " + Printable(word));
    } else if (trials_path.empty()) {
      trials_path = word;
    } else {
      return Refused("Unexpected argument " + Printable(word) + ": one trials table is read");
    }
  }
  if (trials_path.empty()) return Refused("No trials table given");
  if (SameFile(trials_path, out_path)) {
    return Refused("The calibration " + Printable(out_path) + " would overwrite the trials table it is fitted on");
  }

  std::string text;
  if (!ReadWholeFile(trials_path, &text)) {
    PrintLine("Cannot read " + Printable(trials_path));
    return 255;
  }
  TrialScores scores;
  std::string problem;
  if (!ReadTrialScores(text, &scores, &problem)) {
    PrintLine(Printable(trials_path) + " " + problem);
    return 255;
  }
  Calibration c;
  if (!FitCalibration(scores.targets, scores.non_targets, prior, &c)) {
    PrintLine(Printable(trials_path) + " needs target and non-target trials with scores (" +
              std::to_string(scores.targets.size()) + " target, " + std::to_string(scores.non_targets.size()) +
              " non-target)");
    return 255;
  }
  std::vector<double> tar, non;
  for (double s : scores.targets) tar.push_back(c.Llr(s));
  for (double s : scores.non_targets) non.push_back(c.Llr(s));
  if (const std::string written = WriteFileAtomically(out_path, {CalibrationText(c)}); !written.empty()) {
    PrintLine(Printable(written));
    return 255;
  }
  PrintLine("Calibration from " + std::to_string(scores.targets.size()) + " target and " +
            std::to_string(scores.non_targets.size()) + " non-target trials: llr = " + Fixed("%.6g", c.scale) +
            " * score " + (c.offset < 0 ? "- " : "+ ") + Fixed("%.6g", std::fabs(c.offset)) + " (target prior " +
            Fixed("%g", c.prior) + ")");
  PrintLine("Cllr on these trials " + Fixed("%.4f", Cllr(tar, non)) + " bits, minCllr " +
            Fixed("%.4f", MinCllr(scores.targets, scores.non_targets)));
  PrintLine("Wrote " + Printable(out_path));
  return 0;
}
