/*
 * Fits the map from scores to log-likelihood ratios, measures how good ratios are, and converts
 * the map to and from its file text. FitCalibration runs FitLine on the plain scores and again on
 * scores raised to candidate floors; FitLine in turn descends on the value and derivatives from
 * Evaluate. The three cost figures work on lists alone and need no fit. CalibrationText and
 * ParseCalibration must agree on row names and order. Nothing is remembered between calls.
 */
#include "verify/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

#include "base/decimal_number.h"

namespace speakerkit {

namespace {

// Marks a figure that has no value; a 0 would read as a perfect cost.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// log(1 + e^x) without overflow, and its limits at the infinities.
double Softplus(double x) {
  if (x == std::numeric_limits<double>::infinity()) return x;
  // Uses log(1 + e^x) = x + log(1 + e^-x), so the exponential stays at most 1: x = 1000 gives
  // 1000, where e^1000 would overflow.
  if (x > 0.0) return x + std::log1p(std::exp(-x));
  return std::log1p(std::exp(x));
}

// The form e / (1 + e) alone would be infinity over infinity, a NaN, at x = 1000; the first branch
// avoids that.
double Sigmoid(double x) {
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  const double e = std::exp(x);
  return e / (1.0 + e);
}

// One infinite or NaN score would spoil every sum in Evaluate, and no step of FitLine could then
// compare as lower.
std::vector<double> Finite(const std::vector<double>& v) {
  std::vector<double> out;
  for (double x : v) {
    if (std::isfinite(x)) out.push_back(x);
  }
  return out;
}

// The objective of FitCalibration at (a, b), and its gradient and Hessian.
struct Objective {
  // First derivatives by a and b, then the second ones; the Hessian is symmetric, so hab is held
  // once.
  double value = 0.0, ga = 0.0, gb = 0.0, haa = 0.0, hab = 0.0, hbb = 0.0;
};

// Needs both lists non-empty and prior strictly between 0 and 1, for the divisions and the
// logarithm; FitCalibration checks this first.
Objective Evaluate(const std::vector<double>& tar, const std::vector<double>& non, double prior, double a, double b) {
  // The prior's log odds are added to z apart from b, so the fitted offset gives a ratio and not
  // posterior odds. At prior 0.5 the term is 0.
  const double lp = std::log(prior / (1.0 - prior));
  Objective o;
  // Each trial's term: w (y log(1 + e^-z) + (1 - y) log(1 + e^z)), z = a s +
  // b + logit P, with the label y a little short of 1 for a target and above
  // 0 for a non-target: (Nt + 1) / (Nt + 2) and 1 / (Nn + 2), the shares of
  // a uniform prior on each kind. Without them, scores that separate the
  // kinds have no best scale (the cost falls on as it grows), and a map
  // fitted on them calls a few errors of other trials certain.
  const auto add = [&](const std::vector<double>& scores, double weight, double label) {
    for (double s : scores) {
      const double z = a * s + b + lp;
      o.value += weight * (label * Softplus(-z) + (1.0 - label) * Softplus(z));
      const double d = weight * (Sigmoid(z) - label);  // d/dz of the term
      // Sigmoid(-z) rather than 1 - Sigmoid(z): at z = 40 the subtraction rounds to 0, while the
      // direct form keeps about 4e-18.
      const double h = weight * Sigmoid(z) * Sigmoid(-z);
      o.ga += d * s;
      o.gb += d;
      o.haa += h * s * s;
      o.hab += h * s;
      o.hbb += h;
    }
  };
  const double nt = static_cast<double>(tar.size()), nn = static_cast<double>(non.size());
  // Dividing by the count gives the targets a total weight of prior however many there are. With
  // 10 targets, 1000 non-targets and prior 0.5, each target weighs 0.05 and each non-target
  // 0.0005, with labels 11/12 and 1/1002.
  add(tar, prior / nt, (nt + 1.0) / (nt + 2.0));
  add(non, (1.0 - prior) / nn, 1.0 / (nn + 2.0));
  return o;
}

// The line minimising the objective on tar and non: (scale, offset, value).
struct LineFit {
  double a = 1.0, b = 0.0, value = 0.0;
};

// Descends from scale 1 and offset 0. The objective is convex, so going steadily downhill leads
// towards its least value, which is returned for comparing fits.
LineFit FitLine(const std::vector<double>& tar, const std::vector<double>& non, double prior) {
  double a = 1.0, b = 0.0;
  Objective o = Evaluate(tar, non, prior, a, b);
  for (int iteration = 0; iteration < 100; ++iteration) {
    // The Newton step, or the gradient step where the Hessian is singular.
    const double det = o.haa * o.hbb - o.hab * o.hab;
    // The fallback serves, for example, a list where all scores are equal: scale and offset then
    // act as one and the determinant is 0.
    double da = -o.ga, db = -o.gb;
    if (det > 1e-300) {
      da = -(o.hbb * o.ga - o.hab * o.gb) / det;
      db = -(o.haa * o.gb - o.hab * o.ga) / det;
    }
    bool improved = false;
    // Tries the full step, then a half, a quarter and so on, taking the first that lowers the
    // value. When none does, a and b stay as they are and the fit ends.
    for (double step = 1.0; step > 1e-10; step *= 0.5) {
      const Objective next = Evaluate(tar, non, prior, a + step * da, b + step * db);
      if (next.value < o.value) {
        a += step * da;
        b += step * db;
        const double gain = o.value - next.value;
        o = next;
        // A step with a negligible gain is still kept, but it is the last one.
        improved = gain > 1e-15 * std::max(1.0, o.value);
        break;
      }
    }
    if (!improved) break;
  }
  return {a, b, o.value};
}

// The same raising that Calibration::Llr applies, so the fit sees the scores as they will be used.
std::vector<double> RaisedTo(const std::vector<double>& v, double floor) {
  std::vector<double> out(v);
  for (double& x : out) x = std::max(x, floor);
  return out;
}

}  // namespace

// *out is written only on success.
bool FitCalibration(const std::vector<double>& targets, const std::vector<double>& non_targets, double prior,
                    Calibration* out) {
  const std::vector<double> tar = Finite(targets), non = Finite(non_targets);
  // The negated range test also turns away a NaN prior.
  if (tar.empty() || non.empty() || !(prior > 0.0 && prior < 1.0)) return false;
  const LineFit line = FitLine(tar, non, prior);
  LineFit best = line;
  double best_floor = -std::numeric_limits<double>::infinity();
  std::vector<double> sorted(tar);
  std::sort(sorted.begin(), sorted.end());
  // Taken over both kinds, since a floor at the lowest target score can still raise non-targets
  // below it.
  const double lowest = std::min(sorted.front(), *std::min_element(non.begin(), non.end()));
  for (int k = 0; k <= 25; ++k) {
    // The index is cut to a whole number: with 11 targets, k = 0 to 4 give the lowest score and k
    // = 25 gives index 5, the median. No floor goes higher, so the upper half of the targets keeps
    // its scores.
    const double floor = sorted[static_cast<size_t>(0.02 * k * static_cast<double>(sorted.size() - 1))];
    if (floor <= lowest) continue;  // raises nothing: the plain line
    const LineFit fit = FitLine(RaisedTo(tar, floor), RaisedTo(non, floor), prior);
    // The values compare directly, since raising scores changes neither counts, weights nor
    // labels. On a tie the lower floor, tried earlier, stays.
    if (fit.value < best.value) {
      best = fit;
      best_floor = floor;
    }
  }
  // A plain line of value 0.200 gives way only to a floor whose fit is below 0.198. When no floor
  // won, best is the line already and this changes nothing.
  if (!(best.value < line.value - kFloorGain * line.value)) {
    best = line;
    best_floor = -std::numeric_limits<double>::infinity();
  }
  out->scale = best.a;
  out->offset = best.b;
  out->prior = prior;
  out->floor = best_floor;
  return true;
}

// Dividing by log(2) turns natural units into bits: ratios that are all 0 cost log(2) each, which
// comes to 1.
double Cllr(const std::vector<double>& target_llrs, const std::vector<double>& non_target_llrs) {
  if (target_llrs.empty() || non_target_llrs.empty()) return kNaN;
  double t = 0.0, n = 0.0;
  for (double l : target_llrs) t += Softplus(-l);
  for (double l : non_target_llrs) n += Softplus(l);
  t /= static_cast<double>(target_llrs.size());
  n /= static_cast<double>(non_target_llrs.size());
  return 0.5 * (t + n) / std::log(2.0);
}

double MinCllr(const std::vector<double>& targets, const std::vector<double>& non_targets) {
  if (targets.empty() || non_targets.empty()) return kNaN;
  std::vector<std::pair<double, int>> trials;  // (score, 1 for a target)
  for (double s : targets) trials.push_back({s, 1});
  for (double s : non_targets) trials.push_back({s, 0});
  std::sort(trials.begin(), trials.end());
  // Blocks of tied scores first, then pool-adjacent-violators on the blocks'
  // target shares: each block holds (targets, trials).
  struct Block {
    double targets, count;
  };
  std::vector<Block> blocks;
  for (size_t i = 0; i < trials.size();) {
    size_t j = i;
    Block b{0.0, 0.0};
    while (j < trials.size() && trials[j].first == trials[i].first) {
      b.targets += trials[j].second;
      b.count += 1.0;
      ++j;
    }
    // A block whose target share is not above the one before joins it, repeatedly, so shares rise
    // strictly along the list. A target at score 1 and a non-target at score 2 give shares 1 and
    // 0, which merge into one block of share 0.5.
    while (!blocks.empty() && blocks.back().targets / blocks.back().count >= b.targets / b.count) {
      b.targets += blocks.back().targets;
      b.count += blocks.back().count;
      blocks.pop_back();
    }
    blocks.push_back(b);
    i = j;
  }
  const double nt = static_cast<double>(targets.size()), nn = static_cast<double>(non_targets.size());
  // Taken off each block's log odds, so a block with the overall mix says nothing: with 10 targets
  // and 30 non-targets, a share of 0.25 gives llr 0.
  const double prior_log_odds = std::log(nt / nn);
  double t = 0.0, n = 0.0;
  for (const Block& b : blocks) {
    const double p = b.targets / b.count;
    // llr = logit(p) - log(nt / nn); a block of one kind gives an infinite
    // ratio, whose cost is 0 for the trials of that kind.
    const double non_in_block = b.count - b.targets;
    const double llr = p <= 0.0   ? -std::numeric_limits<double>::infinity()
                       : p >= 1.0 ? std::numeric_limits<double>::infinity()
                                  : std::log(p / (1.0 - p)) - prior_log_odds;
    // The guards keep 0 times infinity, a NaN, out of the sums: a block of targets only has an
    // infinite llr and no non-targets to charge for it.
    if (b.targets > 0.0) t += b.targets * Softplus(-llr);
    if (non_in_block > 0.0) n += non_in_block * Softplus(llr);
  }
  return 0.5 * (t / nt + n / nn) / std::log(2.0);
}

double ActualDetectionCost(const std::vector<double>& target_llrs, const std::vector<double>& non_target_llrs,
                           double p_target) {
  if (target_llrs.empty() || non_target_llrs.empty()) return kNaN;
  // For p_target 0.01 this is log(99), about 4.6. p_target must lie strictly between 0 and 1.
  const double threshold = std::log((1.0 - p_target) / p_target);
  double misses = 0.0, false_alarms = 0.0;
  // Written as a negation so that a NaN ratio counts as a miss, in keeping with the next loop,
  // where it is not an acceptance.
  for (double l : target_llrs) misses += !(l >= threshold);
  for (double l : non_target_llrs) false_alarms += l >= threshold;
  const double p_miss = misses / static_cast<double>(target_llrs.size());
  const double p_fa = false_alarms / static_cast<double>(non_target_llrs.size());
  // Divided by the cheaper of accepting all and rejecting all, so the better of those two blind
  // choices costs 1.
  return (p_miss * p_target + p_fa * (1.0 - p_target)) / std::min(p_target, 1.0 - p_target);
}

// The floor row is left out for minus infinity because the reader takes finite numbers only and
// supplies that value itself.
std::string CalibrationText(const Calibration& c) {
  return "parameter\tvalue\nscale\t" + RoundTripText(c.scale) + "\noffset\t" + RoundTripText(c.offset) + "\nprior\t" +
         RoundTripText(c.prior) + "\n" + (std::isfinite(c.floor) ? "floor\t" + RoundTripText(c.floor) + "\n" : "");
}

// *out is written only after every check has passed, so a failure leaves the caller's calibration
// as it was.
Status ParseCalibration(const std::string& text, Calibration* out) {
  const auto bad = [](std::string line) { return Status::Fail(FailureCode::kBadContent, std::move(line)); };
  static const char* const kRows[] = {"scale", "offset", "prior"};
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != "parameter\tvalue") {
    return bad("line 1: not the header \"parameter<TAB>value\" of a calibration file");
  }
  double values[3] = {0.0, 0.0, 0.0};
  for (int row = 0; row < 3; ++row) {
    const std::string where = "line " + std::to_string(row + 2) + ": ";
    if (!std::getline(lines, line)) {
      return bad(where + "missing, the row " + kRows[row] + " expected");
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(0, tab) != kRows[row]) {
      return bad(where + "not the row " + kRows[row]);
    }
    if (!ParseFiniteDouble(line.substr(tab + 1), &values[row])) {
      return bad(where + "the " + kRows[row] + " is not a finite decimal number");
    }
  }
  double floor = -std::numeric_limits<double>::infinity();
  // The text may end after the prior. An empty fifth line is refused too, having no tab.
  if (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(0, tab) != "floor") {
      return bad("line 5: a row after the prior that is not the row floor");
    }
    if (!ParseFiniteDouble(line.substr(tab + 1), &floor))
      return bad("line 5: the floor is not a finite decimal number");
    if (std::getline(lines, line)) return bad("line 6: a row after the floor");
  }
  // Ranges are checked once all rows have parsed, so a malformed prior is reported ahead of a
  // negative scale.
  if (!(values[0] > 0.0)) {
    return bad("line 2: the scale must be above 0 (a higher score must mean a higher likelihood ratio)");
  }
  if (!(values[2] > 0.0 && values[2] < 1.0)) {
    return bad("line 4: the prior must lie strictly between 0 and 1");
  }
  out->scale = values[0];
  out->offset = values[1];
  out->prior = values[2];
  out->floor = floor;
  return Status::Ok();
}

// problem is meant to be the message of ParseCalibration; both strings go in unchanged, so name
// must come in the form to be shown.
std::string NotACalibrationLine(const std::string& name, const std::string& problem) {
  return "Calibration file " + name + " " + problem + " (RERIvoz-calibrate writes one)";
}

}  // namespace speakerkit
