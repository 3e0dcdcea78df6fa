/*
 * Parses a trials table back into target and non-target scores and the set of model names. The
 * header line decides how many columns every later row must have, and one bad row rejects the
 * whole table.
 */
#include "verify/trials_table.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "speakerid/work_layout.h"
#include "base/table_field.h"  // ParseTableNumber

namespace speakerkit {

Status ReadTrialScores(const std::string& text, TrialsTableScores* out) {
  std::istringstream lines(text);
  std::string line;
  const std::string plain = kTrialsHeader, calibrated = plain + kCalibratedColumn;
  if (!std::getline(lines, line) || (line != plain && line != calibrated)) {
    return Status::Fail(FailureCode::kBadContent,
                        std::string("does not start with the header of ") + work::kTrialsFile);
  }
  const size_t columns = line == plain ? 6 : 7;
  // Filled locally and moved out at the end, so a failure leaves *out untouched.
  TrialsTableScores scores;
  for (size_t number = 2; std::getline(lines, line); number++) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    double score = 0.0;
    if (f.size() != columns || !ParseTableNumber(f[4], &score)) {
      return Status::Fail(FailureCode::kBadContent, "line " + std::to_string(number) + " is not a trial");
    }
    // A NaN has no place in an ordering; minus infinity puts the trial below every finite
    // threshold.
    if (f[4] == "nan") score = -std::numeric_limits<double>::infinity();
    (f[0] == f[1] ? scores.targets : scores.non_targets).push_back(score);
    scores.models.push_back(f[0]);
  }
  std::sort(scores.models.begin(), scores.models.end());
  // unique drops only neighbouring repeats, hence the sort before it.
  scores.models.erase(std::unique(scores.models.begin(), scores.models.end()), scores.models.end());
  *out = std::move(scores);
  return Status::Ok();
}

}  // namespace speakerkit
