#include "speakerid/scoring.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "base/console.h"
#include "gmm/gmr.h"
#include "base/finite_values.h"
#include "base/parallel.h"
#include "base/file_stamp.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

// True the first time a model file is named in a notice during this run.
bool NoticeOnce(const std::string& path) {
  static std::set<std::string> noticed;
  return noticed.insert(path).second;
}

// Parsed models kept across the speakers of a run: a model file is parsed
// once and its scorer reused while the file is unchanged (same device,
// inode, size and modification time as when it was read). Only files that
// loaded cleanly are kept; a missing or malformed file is read again for
// every speaker, so its behaviour (and the notice a malformed file prints on
// every load) is exactly as without the cache.
struct CachedModel {
  FileStamp stamp;
  int dim = 0;
  std::shared_ptr<const DiagScorer> scorer;
};

// The scorer of a model that did not load (the empty model a failed
// loadParams leaves): one shared object, so equal lists of scorers are
// equal pointer for pointer.
const std::shared_ptr<const DiagScorer>& EmptyScorer() {
  static const auto kEmpty = std::make_shared<const DiagScorer>(GaussianMixture());
  return kEmpty;
}

}  // namespace

// One model file as read, before anything about it is printed.
struct ModelRead {
  std::string path;
  bool present = false;
  FileStamp stamp;
  int loaded = 0;
  std::string notice;
  CachedModel entry;
};

namespace {

// Reads the model file of read->path, whose stamp was taken just before: the
// cache entry is keyed on the file as it was before reading, so one replaced
// meanwhile differs from it and is read again next time.
void ReadModel(ModelRead* read) {
  GaussianMixture model;
  read->loaded = model.TryLoadParams(read->path.c_str(), &read->notice);
  if (read->loaded != 1) return;
  read->entry.stamp = read->stamp;
  read->entry.dim = model.dim;
  read->entry.scorer = std::make_shared<const DiagScorer>(model);
}

}  // namespace

EarlyModels::EarlyModels() = default;
EarlyModels::~EarlyModels() = default;
EarlyModels::EarlyModels(EarlyModels&&) noexcept = default;
EarlyModels& EarlyModels::operator=(EarlyModels&&) noexcept = default;

EarlyModels ReadModelsEarly(int num_models, const std::string* model_names, int threads) {
  EarlyModels early;
  const int M = std::max(num_models, 0);
  early.reads.resize(static_cast<size_t>(M));
  early.scorers.assign(static_cast<size_t>(M), EmptyScorer());
  ParallelFor(early.reads.size(), threads, [&](size_t i) {
    ModelRead& read = early.reads[i];
    read.path = work::ModelPath(model_names[i]);
    read.present = StampFile(read.path, &read.stamp) && read.stamp.Regular();
    if (!read.present) return;  // read at its turn
    ReadModel(&read);
    if (read.loaded == 1) early.scorers[i] = read.entry.scorer;
  });
  return early;
}

// Models are looked up in the cache in list order, the ones to be read are
// parsed side by side (TryLoadParams prints nothing), and the console lines
// and cache entries follow in list order afterwards, so the output is the
// same as reading them one after the other.
std::vector<std::shared_ptr<const DiagScorer>> LoadScorers(int num_models, const std::string* model_names, int dim,
                                                           EarlyModels* early) {
  static std::map<std::string, CachedModel> cache;
  const int M = std::max(num_models, 0);
  std::vector<std::shared_ptr<const DiagScorer>> scorers(static_cast<size_t>(M), EmptyScorer());
  struct Read : ModelRead {
    size_t index = 0;
    bool done = false;  // taken from an early read of the same file
  };
  std::vector<Read> reads;
  std::vector<int> dims(static_cast<size_t>(M), -1);  // -1: no model loaded
  std::vector<std::string> paths(static_cast<size_t>(M));
  for (int i = 0; i < M; ++i) {
    const std::string path = work::ModelPath(model_names[i]);
    paths[static_cast<size_t>(i)] = path;
    Read read;
    read.present = StampFile(path, &read.stamp);
    const auto it = cache.find(path);
    if (it != cache.end()) {
      if (read.present && it->second.stamp == read.stamp) {
        scorers[static_cast<size_t>(i)] = it->second.scorer;
        dims[static_cast<size_t>(i)] = it->second.dim;
        continue;
      }
      cache.erase(it);
    }
    read.index = static_cast<size_t>(i);
    read.path = path;
    // An early read of the same file, unchanged since, is this read.
    if (early != nullptr && static_cast<size_t>(i) < early->reads.size()) {
      ModelRead& e = early->reads[static_cast<size_t>(i)];
      if (read.present && e.present && e.path == path && e.stamp == read.stamp) {
        static_cast<ModelRead&>(read) = std::move(e);
        read.done = true;
      }
    }
    reads.push_back(std::move(read));
  }
  if (early != nullptr) *early = EarlyModels();  // used once
  ParallelFor(reads.size(), DefaultThreadCount(), [&](size_t j) {
    if (!reads[j].done) ReadModel(&reads[j]);
  });
  size_t next = 0;
  for (int i = 0; i < M; ++i) {
    if (next < reads.size() && reads[next].index == static_cast<size_t>(i)) {
      Read& read = reads[next++];
      if (!read.notice.empty()) {
        std::fputs(read.notice.c_str(), stdout);
        std::fflush(stdout);
      }
      // A model folder without a readable model (a missing, unreadable or
      // directory model file) scores -inf like a malformed one, and says so.
      if (read.loaded != 1 && read.notice.empty() && NoticeOnce(read.path)) {
        PrintLine("Model file " + read.path + " cannot be read: its score is -inf");
      }
      if (read.loaded != 1) continue;
      scorers[static_cast<size_t>(i)] = read.entry.scorer;
      dims[static_cast<size_t>(i)] = read.entry.dim;
      if (read.present) cache.emplace(read.path, read.entry);
    }
    const int d = dims[static_cast<size_t>(i)];
    const std::string& path = paths[static_cast<size_t>(i)];
    if (d >= 0 && d != dim && NoticeOnce(path)) {
      PrintLine("Model file " + path + " has dimension " + std::to_string(d) + ", not " + std::to_string(dim) +
                ": its score is -inf");
    }
  }
  return scorers;
}

size_t LogLikelihoods(const DiagScorer& scorer, const float* frames, size_t count, int dim, bool check, double* out) {
  scorer.ProbBatch(frames, count, dim, out);
  if (check) {
    const size_t values = count * static_cast<size_t>(dim);
    const size_t at = FirstNonFinite(frames, values);
    if (at != values) return at / static_cast<size_t>(dim);
  }
  for (size_t r = 0; r < count; ++r) out[r] = std::log(out[r]);
  return count;
}

namespace {

constexpr size_t kNoBadFrame = static_cast<size_t>(-1);

// Frames go in windows; within a window every (model, piece of frames) pair
// is one piece of work writing its own logarithms, then every model adds its
// logarithms to its sum in frame order. The sums are therefore formed in
// the same order on any number of threads. With check, every piece of work
// tests its piece for values that are not finite right after the kernel has
// read it (so the test reads from cache; the kernel takes infinities and
// NaNs like any value), and the window's first bad frame then ends the
// scoring, its likelihoods unused (kNoBadFrame when every frame is finite).
size_t ScoreInWindows(const float* frames, unsigned int rows, int dim,
                      const std::vector<std::shared_ptr<const DiagScorer>>& scorers, bool check,
                      std::vector<long double>* sums) {
  const size_t M = scorers.size();
  const int threads = DefaultThreadCount();
  const size_t kWindow = 32768, kPiece = 512;
  const size_t row_values = static_cast<size_t>(dim);
  sums->assign(M, 0.0L);
  std::vector<double> logs;
  std::vector<size_t> bad;
  for (size_t from = 0; from < rows; from += kWindow) {
    const size_t n = std::min(kWindow, static_cast<size_t>(rows) - from);
    const size_t pieces = (n + kPiece - 1) / kPiece;
    logs.resize(M * n);
    if (check) bad.assign(M * pieces, kNoBadFrame);
    ParallelFor(M * pieces, threads, [&](size_t task) {
      const size_t k = task / pieces, first = (task % pieces) * kPiece;
      const size_t count = std::min(kPiece, n - first);
      const float* piece = frames + (from + first) * row_values;
      const size_t at = LogLikelihoods(*scorers[k], piece, count, dim, check, logs.data() + k * n + first);
      if (at != count) bad[task] = from + first + at;
    });
    if (check) {
      const size_t first_bad = *std::min_element(bad.begin(), bad.end());
      if (first_bad != kNoBadFrame) return first_bad;
    }
    ParallelFor(M, threads, [&](size_t k) {
      long double sum = (*sums)[k];
      const double* l = logs.data() + k * n;
      for (size_t r = 0; r < n; ++r) sum += l[r];
      (*sums)[k] = sum;
    });
  }
  return kNoBadFrame;
}

std::vector<MyScore> MeanScores(const std::vector<long double>& sums, unsigned int rows,
                                const std::string* model_names) {
  std::vector<MyScore> scores;
  scores.reserve(sums.size());
  for (size_t k = 0; k < sums.size(); ++k) {
    float score = std::numeric_limits<float>::quiet_NaN();  // 0 / 0 for no frames
    if (rows > 0) score = static_cast<float>(sums[k] / static_cast<long double>(rows));
    scores.emplace_back(model_names[k], score);
  }
  return scores;
}

}  // namespace

std::vector<MyScore> ScoreFrames(const float* frames, unsigned int rows, int dim,
                                 const std::vector<std::shared_ptr<const DiagScorer>>& scorers,
                                 const std::string* model_names) {
  std::vector<long double> sums;
  ScoreInWindows(frames, rows, dim, scorers, false, &sums);
  return MeanScores(sums, rows, model_names);
}

bool ScoreFiniteFrames(const float* frames, unsigned int rows, int dim,
                       const std::vector<std::shared_ptr<const DiagScorer>>& scorers, const std::string* model_names,
                       std::vector<MyScore>* scores, size_t* first_bad) {
  std::vector<long double> sums;
  const size_t bad = ScoreInWindows(frames, rows, dim, scorers, true, &sums);
  if (bad != kNoBadFrame) {
    *first_bad = bad;
    return false;
  }
  *scores = MeanScores(sums, rows, model_names);
  return true;
}

void RankScores(std::vector<MyScore>* scores) {
  std::stable_sort(scores->begin(), scores->end(), [](const MyScore& a, const MyScore& b) {
    const bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
    if (a_nan || b_nan) return a_nan && !b_nan;
    return a < b;
  });
}

}  // namespace speakerkit
