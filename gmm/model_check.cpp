/*
 * Tells in one line why a model file cannot be used. ReadCheckedModel lets the model's own loader
 * read the file; when that refuses, WhyModelFileRefused goes back to the path and the text to look
 * for the first defect, and when it succeeds, CheckModelValues tests the loaded numbers. The
 * helpers report a defect as a string, empty for none, which the public functions turn into a
 * Status. Words, states and dimensions are counted from 1 in the messages.
 */
#include "gmm/model_check.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_file.h"  // Printable
#include "base/whole_file.h"
#include "gmm/gmr.h"

namespace speakerkit {

namespace {

std::string Shown(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string Shown(size_t n) { return std::to_string(n); }

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A word of the file as a message shows it: control characters as '?', a
// long word cut.
std::string ShownWord(const std::string& word) {
  constexpr size_t kLongest = 24;
  return "'" + Printable(word.size() > kLongest ? word.substr(0, kLongest) + "..." : word) + "'";
}

// "" when word is a number the reader takes (decimal digits, a point and
// an exponent: no "nan", "inf" or hexadecimal), else what is wrong with it.
std::string NumberProblem(const std::string& word) {
  // The character test comes first because strtof by itself would also take "nan", "inf" and
  // hexadecimal. A word such as "1e" passes it and is caught below, where strtof stops before the
  // end of the word.
  if (word.find_first_not_of("0123456789+-.eE") != std::string::npos) return "is not a number";
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(word.c_str(), &end);
  if (end == word.c_str() || *end != '\0') return "is not a number";
  // ERANGE can also be set by a value too small for a float, so only an infinite result counts:
  // "1e40" is refused, "1e-50" is not.
  if (errno == ERANGE && std::isinf(v)) return "is out of the range of a float";
  return "";
}

// The first defect of a model file's text, "" when none is found.
std::string FirstDefect(const std::string& text) {
  size_t at = 0, words = 0;
  long long d = 0, k = 0;
  double needed = 0.0;
  for (;;) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at >= text.size()) break;
    const size_t start = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    const std::string word = text.substr(start, at - start);
    ++words;
    if (words <= 2) {
      char* end = nullptr;
      // A word with any other character, such as "12.0" or "-3", leaves end null and is refused.
      // Too many digits make strtoll return its largest value, which the upper limit of an int
      // then refuses.
      const long long v =
          word.find_first_not_of("+0123456789") == std::string::npos ? std::strtoll(word.c_str(), &end, 10) : 0;
      if (end == nullptr || *end != '\0' || v <= 0 || v > 2147483647LL) {
        return "its header (dimension, states) must be two whole numbers above 0, word " + Shown(words) + " is " +
               ShownWord(word);
      }
      (words == 1 ? d : k) = v;
      if (words == 2) {
        // One prior, d means and d x d covariances per state: 2 dimensions and 3 states need 3 *
        // (1 + 2 + 4) = 21 numbers. The product is taken in double because two header values near
        // the int limit would overflow a long long.
        needed = static_cast<double>(k) * (1.0 + static_cast<double>(d) + static_cast<double>(d) * d);
      }
      continue;
    }
    // With 21 numbers needed, word 24 is the first one past them. It ends the loop unexamined, and
    // the count is then high enough to pass the length test below.
    if (static_cast<double>(words - 2) > needed) break;  // the reader stops before the rest
    const std::string problem = NumberProblem(word);
    if (!problem.empty()) return "word " + Shown(words) + " (" + ShownWord(word) + ") " + problem;
  }
  if (words == 0) return "it is empty";
  if (words < 2) return "it ends inside its header (dimension, states)";
  if (static_cast<double>(words - 2) < needed) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "it ends after %zu of the %.0f numbers its header (%lld dimensions, %lld states) promises", words - 2,
                  needed, d, k);
    return buf;
  }
  return "";
}

std::string StatePrefix(const std::string& name, int k, int states) {
  return name + ": state " + std::to_string(k + 1) + " of " + std::to_string(states) + ": ";
}

// CheckModelValues's line, or "".
std::string ValueDefect(const GaussianMixture& model, const std::string& name) {
  const int states = model.nbStates;
  const int dim = model.dim;
  // The shape is settled before any value is read, since the loops below index the priors, the
  // means and the covariances by states and dim.
  if (states <= 0 || dim <= 0 || model.priors == nullptr || model.sigma == nullptr ||
      model.mu.RowSize() != static_cast<unsigned int>(states) ||
      model.mu.ColumnSize() != static_cast<unsigned int>(dim)) {
    return name + " holds no model";
  }
  for (int k = 0; k < states; ++k) {
    const double prior = model.priors[k];
    if (!std::isfinite(prior))
      return StatePrefix(name, k, states) + "prior is " + Shown(prior) + ", not a finite number";
    if (prior < 0.0) return StatePrefix(name, k, states) + "prior is " + Shown(prior) + ", a prior must not be below 0";
    const float* mean = model.mu.Array() + static_cast<size_t>(k) * static_cast<size_t>(dim);
    for (int i = 0; i < dim; ++i) {
      if (!std::isfinite(mean[i])) {
        return StatePrefix(name, k, states) + "mean " + std::to_string(i + 1) + " is " + Shown(mean[i]) +
               ", not a finite number";
      }
    }
    const Matrix& c = model.sigma[k];
    // Each state's covariance has a size of its own, so it is tested before the flat row-major
    // index below relies on dim.
    if (c.RowSize() != static_cast<unsigned int>(dim) || c.ColumnSize() != static_cast<unsigned int>(dim)) {
      return StatePrefix(name, k, states) + "its covariance is not " + std::to_string(dim) + " x " +
             std::to_string(dim);
    }
    const float* cov = c.Array();
    for (int r = 0; r < dim; ++r) {
      for (int col = 0; col < dim; ++col) {
        const double v = cov[static_cast<size_t>(r) * static_cast<size_t>(dim) + static_cast<size_t>(col)];
        // Only finite values are judged by sign here, so a variance of -inf is reported below as
        // not finite. Off the diagonal any finite value passes, negative ones included.
        if (r == col && std::isfinite(v) && v <= 0.0) {
          return StatePrefix(name, k, states) + "variance " + std::to_string(r + 1) + " is " + Shown(v) +
                 ", a variance must be above 0";
        }
        if (std::isfinite(v)) continue;
        if (r == col) {
          return StatePrefix(name, k, states) + "variance " + std::to_string(r + 1) + " is " + Shown(v) +
                 ", not a finite number";
        }
        return StatePrefix(name, k, states) + "covariance (" + std::to_string(r + 1) + ", " + std::to_string(col + 1) +
               ") is " + Shown(v) + ", not a finite number";
      }
    }
  }
  return "";
}

}  // namespace

Status CheckModelValues(const GaussianMixture& model, const std::string& name) {
  const std::string defect = ValueDefect(model, name);
  return defect.empty() ? Status::Ok() : Status::Fail(FailureCode::kBadContent, defect);
}

Status WhyModelFileRefused(const std::string& path) {
  const std::string shown = "Model file " + Printable(path);
  struct stat st;
  // Looking at the path before reading gives a missing file and a folder each a line of their own.
  if (stat(path.c_str(), &st) != 0)
    return Status::Fail(FailureCode::kCannotRead, shown + " cannot be opened: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Status::Fail(FailureCode::kBadContent, shown + " is a folder");
  std::string text;
  if (!ReadWholeFile(path, &text))
    return Status::Fail(FailureCode::kCannotRead, shown + " cannot be read: " + std::strerror(errno));
  const std::string defect = FirstDefect(text);
  // This fails even when FirstDefect finds nothing, because the loader has already refused the
  // file; the line then simply ends at "is malformed".
  return Status::Fail(FailureCode::kBadContent, shown + " is malformed" + (defect.empty() ? "" : ": " + defect));
}

Status ReadCheckedModel(const std::string& path, GaussianMixture* model) {
  std::string notice;
  // The loader's notice is dropped: on a refusal the file is examined again from its path, and
  // that result becomes the message.
  if (model->TryLoadParams(path.c_str(), &notice) != 1) return WhyModelFileRefused(path);
  return CheckModelValues(*model, "Model file " + Printable(path));
}

}  // namespace speakerkit
