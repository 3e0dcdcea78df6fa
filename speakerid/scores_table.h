// Scores.tsv: every score of an identification run, beside Results.txt.
// Tab-separated, the header line "test_speaker model score rank", then one
// row per test speaker and model: the mean log-likelihood per frame exactly
// as the ranking compared it (a float written with nine significant digits,
// which reads back to the same float; "nan", "inf" and "-inf" as such) and
// the model's rank for that speaker (1: the model written to Results.txt).
// Rows of a test speaker come in rank order, test speakers in test order.
// Names are written as table fields (base/table_field.h: a backslash, tab,
// line feed or carriage return as \\, \t, \n or \r), so every row stays
// one line of four fields.
#pragma once

#include <string>
#include <vector>

#include "speakerid/scoring.h"

namespace speakerkit {

struct ScoreRow {
  std::string test_speaker;
  std::string model;
  float score = 0.0f;
  int rank = 0;
};

// Appends the rows of one test speaker from its ranked score list (ascending,
// as RankScores leaves it: the last record is rank 1).
void AddScoreRows(const std::string& test_speaker, const std::vector<MyScore>& ranked, std::vector<ScoreRow>* rows);

// The whole file: header and rows.
std::string FormatScoresTable(const std::vector<ScoreRow>& rows);

}  // namespace speakerkit
