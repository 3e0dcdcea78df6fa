// Scoring and ranking of one speaker's test frames against the speaker
// models: the models loaded (and kept across the speakers of a run while
// their files are unchanged), the mean ln likelihood per frame of each
// model, and the ranking whose last record is the best model.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Model ranking record: ordered by score only.
class MyScore {
 public:
  MyScore(const std::string& name, float score) : name(name), score(score) {}
  // Plain float comparison; a NaN score compares false both ways.
  bool operator<(const MyScore& other) const { return score < other.score; }
  std::string name;
  float score;
};

namespace speakerkit {

class DiagScorer;
struct ModelRead;

// The model files of a list read ahead of their turn, printing nothing:
// each file's read, to be taken by the next LoadScorers call while the file
// is unchanged, and the scorers that call will then give (the model's, or
// the empty model's when it did not load).
struct EarlyModels {
  EarlyModels();
  ~EarlyModels();
  EarlyModels(EarlyModels&&) noexcept;
  EarlyModels& operator=(EarlyModels&&) noexcept;
  std::vector<ModelRead> reads;
  std::vector<std::shared_ptr<const DiagScorer>> scorers;
};

// Reads the num_models model files side by side on up to threads threads.
EarlyModels ReadModelsEarly(int num_models, const std::string* model_names, int threads);

// Scorers of the num_models models "Proc_Train//name//name_GMM.txt" in list
// order; a model that did not load scores as the empty model a failed
// loadParams leaves (one shared scorer). A model whose dimension is not dim
// gets the line "Model file <path> has dimension <d>, not <dim>: its score
// is -inf" the first time it is seen in the run. A model file read early
// (early not null) and unchanged since (same device, inode, size and
// modification time) is taken from there instead of being read again: its
// notices are printed now, as if it were read now. early is emptied.
std::vector<std::shared_ptr<const DiagScorer>> LoadScorers(int num_models, const std::string* model_names, int dim,
                                                           EarlyModels* early = nullptr);

// The score of each model for rows frames of dim values (row after row):
// the mean ln likelihood per frame, NaN (0 / 0) when there are no frames.
std::vector<MyScore> ScoreFrames(const float* frames, unsigned int rows, int dim,
                                 const std::vector<std::shared_ptr<const DiagScorer>>& scorers,
                                 const std::string* model_names);

// ScoreFrames for frames that may hold values that are not finite numbers:
// every piece of frames is tested right after the kernel has read it (while
// it is in cache). Returns true with the scores of ScoreFrames in *scores, or
// false with the index of the first frame holding an infinity or NaN in
// *first_bad and *scores untouched.
bool ScoreFiniteFrames(const float* frames, unsigned int rows, int dim,
                       const std::vector<std::shared_ptr<const DiagScorer>>& scorers, const std::string* model_names,
                       std::vector<MyScore>* scores, size_t* first_bad);

// The ln likelihoods of count frames of dim values under scorer into out,
// with check testing the frames for infinities and NaNs right after the
// kernel has read them (while they are in cache; the kernel takes such
// values like any other). Returns count when every frame is finite (or check
// is false), else the index of the first bad frame, out then holding the
// kernel's likelihoods, not their logarithms.
size_t LogLikelihoods(const DiagScorer& scorer, const float* frames, size_t count, int dim, bool check, double* out);

// Ascending stable ranking of the score list; NaN scores rank below every
// number (including -inf), so the best record is the last one and, among
// equal best scores, the one that came last.
void RankScores(std::vector<MyScore>* scores);

}  // namespace speakerkit
