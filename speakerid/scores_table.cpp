/*
 * Turns ranked score lists into rows and rows into text; AddScoreRows appends, so successive
 * speakers build one table in call order.
 */
#include "speakerid/scores_table.h"

#include <cmath>
#include <cstdio>

#include "base/table_field.h"

namespace speakerkit {

void AddScoreRows(const std::string& test_speaker, const std::vector<MyScore>& ranked, std::vector<ScoreRow>* rows) {
  int rank = 0;
  // Ascending scores -3, -2 walked backwards give -2 rank 1 and -3 rank 2.
  for (auto it = ranked.rbegin(); it != ranked.rend(); ++it) {
    rows->push_back({test_speaker, it->name, it->score, ++rank});
  }
}

std::string FormatScoresTable(const std::vector<ScoreRow>& rows) {
  std::string text = "test_speaker\tmodel\tscore\trank\n";
  for (const ScoreRow& r : rows) {
    char score[64];
    // printf may write a NaN with a sign or payload; the fixed word avoids that.
    if (std::isnan(r.score)) {
      std::snprintf(score, sizeof score, "nan");
    } else {
      std::snprintf(score, sizeof score, "%.9g", static_cast<double>(r.score));
    }
    text +=
        TableField(r.test_speaker) + "\t" + TableField(r.model) + "\t" + score + "\t" + std::to_string(r.rank) + "\n";
  }
  return text;
}

}  // namespace speakerkit
