#include "speakerid/test_features.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/feature_file.h"
#include "base/number_text.h"
#include "base/parallel.h"
#include "linalg/Matrix.h"
#include "audio/corpus.h"
#include "base/whole_file.h"
#include "base/held_console.h"
#include "audio/proc_files.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

// Frames of the test feature text formatted as one piece of work.
constexpr size_t kFramesPerPiece = 256;

}  // namespace

bool PairMarksAndFeatures(const unsigned char* marks, size_t num_marks, const unsigned char* features,
                          size_t num_feature_bytes, int dim, std::vector<float>* out) {
  uint64_t promised = 0, present = 0;
  if (!ReadFeatureHeader(features, num_feature_bytes, &promised, &present)) return false;
  if (dim > 0) {
    const uint64_t frames = std::min(promised, present) / static_cast<uint64_t>(dim);
    // Room for every frame at once: growing the vector value by value would
    // copy it and touch fresh memory again and again.
    if (marks != nullptr)
      out->reserve(out->size() + std::min<uint64_t>(frames, num_marks) * static_cast<uint64_t>(dim));
    const unsigned char* values = features + 4;
    for (uint64_t f = 0; f < frames; ++f) {
      if (f >= num_marks || marks == nullptr || marks[f] != 0) continue;
      const uint64_t first = f * static_cast<uint64_t>(dim);
      for (int i = 0; i < dim; ++i) out->push_back(FeatureValue(values, first + static_cast<uint64_t>(i)));
    }
  }
  return promised <= present;
}

Status WriteKeptFrames(const std::string& out_prefix, const std::string& feature_path, long* written,
                       HeldConsole* console, int threads, std::string* all_text) {
  *written = 0;
  if (all_text != nullptr) all_text->clear();
  const std::string failed = "Open file " + feature_path + " failed!";
  FILE* out = std::fopen(feature_path.c_str(), "wb");
  if (out == nullptr) return Status::Fail(FailureCode::kCannotWrite, failed);
  Status outcome;
  {
    std::vector<unsigned char> marks, features;
    std::vector<float> kept;
    std::vector<std::string> text;
    for (const std::string& name : ListEntries(out_prefix)) {
      if (!work::IsMarkName(name)) continue;
      const std::string mark_path = out_prefix + name;
      if (!ReadWholeFile(mark_path, &marks)) {
        outcome = Status::Fail(FailureCode::kCannotRead, "Open file " + mark_path + " failed!");
        break;
      }
      const std::string feat_path = out_prefix + work::FeatureName(name);
      if (!ReadWholeFile(feat_path, &features)) {
        outcome = Status::Fail(FailureCode::kCannotRead, "Open file " + feat_path + " failed!");
        break;
      }
      kept.clear();
      const bool whole =
          PairMarksAndFeatures(marks.data(), marks.size(), features.data(), features.size(), kNumCep, &kept);
      if (!whole) {
        SayLine(console, "Feature file " + feat_path +
                             " holds fewer values than its header says; using the whole frames it holds");
      }
      // "%f " per value, CR LF per frame; pieces of frames formatted side
      // by side, written in order.
      const size_t frames = kept.size() / kNumCep;
      const size_t pieces = (frames + kFramesPerPiece - 1) / kFramesPerPiece;
      text.resize(pieces);
      ParallelFor(pieces, threads > 0 ? threads : DefaultThreadCount(), [&](size_t piece) {
        // The piece's text grows in a string of this thread's own and is
        // put in place once: the string objects of neighbouring pieces share
        // cache lines, and every append writes the string's length.
        std::string t;
        t.swap(text[piece]);
        t.clear();
        char buf[kNumberTextMax];
        const size_t last = std::min(frames, (piece + 1) * kFramesPerPiece);
        for (size_t f = piece * kFramesPerPiece; f < last; ++f) {
          for (int i = 0; i < kNumCep; ++i) {
            t.append(buf, FormatFixed6(buf, static_cast<double>(kept[f * kNumCep + i])));
            t += ' ';
          }
          t += "\r\n";
        }
        text[piece].swap(t);
      });
      for (const std::string& t : text) {
        std::fwrite(t.data(), 1, t.size(), out);
        if (all_text != nullptr) *all_text += t;
      }
      *written += static_cast<long>(frames);
    }
  }
  const bool closed = CloseChecked(out);
  if (!outcome.IsOk()) return outcome;
  if (!closed) return Status::Fail(FailureCode::kCannotWrite, failed);
  return Status::Ok();
}

long GatherKeptFrames(const std::string& out_prefix, const std::string& feature_path) {
  long written = 0;
  ExitOnFailure(WriteKeptFrames(out_prefix, feature_path, &written));
  return written;
}

namespace {

// White space as isspace in the C locale (the programs never change it).
inline bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ParseTestFeatures on [p, end); *stopped tells whether it ended before end
// (at a NUL or at text that is not a number).
void ParsePiece(const char* p, const char* end, std::vector<float>* out, bool* stopped) {
  *stopped = false;
  for (;;) {
    while (p < end && IsCSpace(*p)) ++p;
    if (p >= end) return;
    if (*p == '\0') break;
    float v = 0.0f;
    const char* next = ParseFloatAsStrtof(p, end, &v);  // strtof
    if (next == p) break;
    out->push_back(v);
    p = next;
  }
  *stopped = true;
}

}  // namespace

// Long texts are cut after line feeds into pieces read side by side: no
// number spans a line feed, so each piece starts where the reading in one
// pass would be skipping white space, and the pieces are joined in order up
// to the first one that stopped early.
size_t ParseTestFeatures(const char* text, size_t size, std::vector<float>* out, int threads) {
  if (text == nullptr || size == 0) return 0;
  const size_t kPiece = 1 << 16;
  std::vector<const char*> starts = {text};
  for (size_t at = kPiece; at < size; at += kPiece) {
    const char* lf = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    if (lf == nullptr) break;
    if (lf + 1 > starts.back() && lf + 1 < text + size) starts.push_back(lf + 1);
    at = static_cast<size_t>(lf + 1 - text);
  }
  starts.push_back(text + size);
  const size_t pieces = starts.size() - 1;
  std::vector<std::vector<float>> values(pieces);
  std::vector<char> stopped(pieces, 0);
  ParallelFor(pieces,
              pieces <= 1   ? 1
              : threads > 0 ? threads
                            : DefaultThreadCount(),
              [&](size_t j) {
                // Values go into a vector of this thread's own, put in place once (the
                // vectors of neighbouring pieces share cache lines).
                std::vector<float> piece;
                piece.reserve(static_cast<size_t>(starts[j + 1] - starts[j]) / 9 + 1);  // "%f " takes 9 bytes or more
                bool s = false;
                ParsePiece(starts[j], starts[j + 1], &piece, &s);
                values[j].swap(piece);
                stopped[j] = s ? 1 : 0;
              });
  size_t count = 0, total = 0;
  for (size_t j = 0; j < pieces; ++j) {
    total += values[j].size();
    if (stopped[j]) break;
  }
  out->reserve(out->size() + total);
  for (size_t j = 0; j < pieces; ++j) {
    out->insert(out->end(), values[j].begin(), values[j].end());
    count += values[j].size();
    if (stopped[j]) break;
  }
  return count;
}

Status ReadTestFeatures(const std::string& feature_path, int dim, Matrix* test, int threads) {
  // The features make a round trip through text by design: WriteKeptFrames
  // prints them with "%f" and they are read back here, rounded to 6 decimals.
  std::vector<unsigned char> text;
  if (!ReadWholeFile(feature_path, &text))
    return Status::Fail(FailureCode::kCannotRead, "Open file" + feature_path + " failed!");
  std::vector<float> values;
  ParseTestFeatures(reinterpret_cast<const char*>(text.data()), text.size(), &values, threads);
  const unsigned int rows = dim > 0 ? static_cast<unsigned int>(values.size() / static_cast<size_t>(dim)) : 0;
  test->Resize(rows, static_cast<unsigned int>(dim), false);
  test->Zero();
  if (rows > 0) std::copy(values.begin(), values.begin() + static_cast<size_t>(rows) * dim, test->Array());
  return Status::Ok();
}

}  // namespace speakerkit
