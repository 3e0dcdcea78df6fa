#include "speakerid/scoring.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "gmm/gmr.h"
#include "speakerid/outcome.h"

namespace {

constexpr const char* kModelDir = "Proc_Train";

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
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  int dim = 0;
  std::shared_ptr<const DiagScorer> scorer;
};

bool SameFile(const CachedModel& c, const struct stat& st) {
  return c.device == st.st_dev && c.inode == st.st_ino && c.size == st.st_size &&
         c.modified.tv_sec == st.st_mtim.tv_sec && c.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// The model file at path as loadParams reads it; false (and no entry) when
// it did not load.
bool LoadModelCached(const std::string& path, CachedModel* out) {
  static std::map<std::string, CachedModel> cache;
  struct stat st;
  const bool present = stat(path.c_str(), &st) == 0;
  const auto it = cache.find(path);
  if (it != cache.end()) {
    if (present && SameFile(it->second, st)) {
      *out = it->second;
      return true;
    }
    cache.erase(it);
  }
  GaussianMixture model;
  if (model.loadParams(path.c_str()) != 1) return false;
  CachedModel entry;
  // Keyed on the file as it was before reading: one replaced meanwhile
  // differs from it and is read again next time.
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.size = st.st_size;
  entry.modified = st.st_mtim;
  entry.dim = model.dim;
  entry.scorer = std::make_shared<const DiagScorer>(model);
  *out = entry;
  if (present) cache.emplace(path, std::move(entry));
  return true;
}

}  // namespace

std::vector<std::shared_ptr<const DiagScorer>> LoadScorers(int numModels, const std::string* modelNames, int dim) {
  const int M = std::max(numModels, 0);
  const auto empty = std::make_shared<const DiagScorer>(GaussianMixture());
  std::vector<std::shared_ptr<const DiagScorer>> scorers(static_cast<size_t>(M), empty);
  for (int i = 0; i < M; ++i) {
    const std::string path = std::string(kModelDir) + "//" + modelNames[i] + "//" + modelNames[i] + "_GMM.txt";
    CachedModel model;
    if (!LoadModelCached(path, &model)) continue;
    if (model.dim != dim && NoticeOnce(path)) {
      PrintLine("Model file " + path + " has dimension " + std::to_string(model.dim) + ", not " +
                std::to_string(dim) + ": its score is -inf");
    }
    scorers[static_cast<size_t>(i)] = model.scorer;
  }
  return scorers;
}

std::vector<MyScore> ScoreFrames(const float* frames, unsigned int rows, int dim,
                                 const std::vector<std::shared_ptr<const DiagScorer>>& scorers,
                                 const std::string* modelNames) {
  std::vector<MyScore> scores;
  scores.reserve(scorers.size());
  std::vector<double> probs(rows);
  for (size_t k = 0; k < scorers.size(); ++k) {
    float score = std::numeric_limits<float>::quiet_NaN();  // 0 / 0 for no frames
    if (rows > 0) {
      scorers[k]->ProbBatch(frames, rows, dim, probs.data());
      long double sum = 0.0L;
      for (unsigned int r = 0; r < rows; ++r) sum += std::log(probs[r]);
      score = static_cast<float>(sum / static_cast<long double>(rows));
    }
    scores.emplace_back(modelNames[k], score);
  }
  return scores;
}

void RankScores(std::vector<MyScore>* scores) {
  std::stable_sort(scores->begin(), scores->end(), [](const MyScore& a, const MyScore& b) {
    const bool aNan = std::isnan(a.score), bNan = std::isnan(b.score);
    if (aNan || bNan) return aNan && !bNan;
    return a < b;
  });
}
