#include "verify/trials_table.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "speakerid/work_layout.h"
#include "base/table_field.h"  // ParseTableNumber

namespace speakerkit {

bool ReadTrialScores(const std::string& text, TrialsTableScores* out, std::string* problem) {
  std::istringstream lines(text);
  std::string line;
  const std::string plain = kTrialsHeader, calibrated = plain + kCalibratedColumn;
  if (!std::getline(lines, line) || (line != plain && line != calibrated)) {
    *problem = std::string("does not start with the header of ") + work::kTrialsFile;
    return false;
  }
  const size_t columns = line == plain ? 6 : 7;
  TrialsTableScores scores;
  for (size_t number = 2; std::getline(lines, line); number++) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    double score = 0.0;
    if (f.size() != columns || !ParseTableNumber(f[4], &score)) {
      *problem = "line " + std::to_string(number) + " is not a trial";
      return false;
    }
    if (f[4] == "nan") score = -std::numeric_limits<double>::infinity();
    (f[0] == f[1] ? scores.targets : scores.non_targets).push_back(score);
    scores.models.push_back(f[0]);
  }
  std::sort(scores.models.begin(), scores.models.end());
  scores.models.erase(std::unique(scores.models.begin(), scores.models.end()), scores.models.end());
  *out = std::move(scores);
  return true;
}

}  // namespace speakerkit
