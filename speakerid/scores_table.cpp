/*
 * Builds a score table as text in two steps. Rows are gathered speaker by speaker from ascending
 * ranked lists, then formatted together, with names escaped so that none can split a row.
 */
#include "speakerid/scores_table.h"

#include <cmath>
#include <cstdio>

void AddScoreRows(const std::string& test_speaker, const std::vector<MyScore>& ranked, std::vector<ScoreRow>* rows) {
  int rank = 0;
  // Walks back from the best: scores -3, -2, -1 give -1 rank 1 and -3 rank 3.
  for (auto it = ranked.rbegin(); it != ranked.rend(); ++it) {
    rows->push_back({test_speaker, it->name, it->score, ++rank});
  }
}

namespace {

// A name as one TSV field: backslash, tab, line feed and carriage return
// written as \\, \t, \n and \r.
std::string Field(const std::string& name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string FormatScoresTable(const std::vector<ScoreRow>& rows) {
  std::string text = "test_speaker\tmodel\tscore\trank\n";
  for (const ScoreRow& r : rows) {
    char score[64];
    // NaN is written apart because printf may print its sign, as "-nan".
    if (std::isnan(r.score)) {
      std::snprintf(score, sizeof score, "nan");
    } else {
      std::snprintf(score, sizeof score, "%.9g", static_cast<double>(r.score));
    }
    text += Field(r.test_speaker) + "\t" + Field(r.model) + "\t" + score + "\t" + std::to_string(r.rank) + "\n";
  }
  return text;
}
