// Times RERIvoz's scoring of frames against one model (ScoreFrames of
// speakerid/scoring.h: the kernel, the logarithms and their sum), the work
// speakerkit's GaussianMixture.score does, beside the two ways of also
// testing that every value is finite: ScoreFiniteFrames (each piece of
// frames tested right after the kernel has read it, as the module scores)
// and one pass over all frames before ScoreFrames. The three run in interleaved
// rounds; prints the best time of each per frame and state, and the score.
//   score_frames_bench FRAMES.f32 DIM REPEATS MODEL_GMM.txt
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/finite_values.h"
#include "base/whole_file.h"
#include "gmm/diag_scorer.h"
#include "gmm/gmr.h"
#include "speakerid/scoring.h"

namespace speakerkit {

namespace {

template <class Work>
void KeepBest(double* best, Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (t < *best) *best = t;
}

}  // namespace

}  // namespace speakerkit

using namespace speakerkit;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::printf("Usage: score_frames_bench FRAMES.f32 DIM REPEATS MODEL_GMM.txt\n");
    return 2;
  }
  const int dim = std::atoi(argv[2]);
  const int repeats = std::atoi(argv[3]);
  std::string bytes;
  GaussianMixture model;
  if (!ReadWholeFile(argv[1], &bytes) || dim <= 0 || repeats <= 0 || model.loadParams(argv[4]) != 1 ||
      model.dim != dim) {
    std::printf("score_frames_bench: cannot read the frames or the model, or bad DIM/REPEATS\n");
    return 1;
  }
  std::vector<float> frames(bytes.size() / sizeof(float));
  std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
  const unsigned int rows = static_cast<unsigned int>(frames.size() / static_cast<size_t>(dim));
  const std::vector<std::shared_ptr<const DiagScorer>> scorers{std::make_shared<const DiagScorer>(model)};
  const std::string name = "model";
  double plain = 1e30, piecewise = 1e30, up_front = 1e30;
  float score = 0.0f, checked_score = 0.0f;
  bool finite = true;
  for (int rep = 0; rep < repeats; ++rep) {
    KeepBest(&plain, [&] { score = ScoreFrames(frames.data(), rows, dim, scorers, &name)[0].score; });
    KeepBest(&piecewise, [&] {
      std::vector<MyScore> scores;
      size_t first_bad = 0;
      finite = ScoreFiniteFrames(frames.data(), rows, dim, scorers, &name, &scores, &first_bad) && finite;
      if (!scores.empty()) checked_score = scores[0].score;
    });
    KeepBest(&up_front, [&] {
      finite = FirstNonFinite(frames.data(), frames.size()) == frames.size() && finite;
      checked_score = ScoreFrames(frames.data(), rows, dim, scorers, &name)[0].score;
    });
  }
  if (!finite || std::memcmp(&score, &checked_score, sizeof score) != 0) {
    std::printf("score_frames_bench: the frames are not all finite, or the checked score differs\n");
    return 1;
  }
  const double units = static_cast<double>(rows) * model.nbStates;
  std::printf("score_frames_ns_per_frame_state %.4f\n", plain * 1e9 / units);
  std::printf("score_finite_frames_ns_per_frame_state %.4f\n", piecewise * 1e9 / units);
  std::printf("check_then_score_frames_ns_per_frame_state %.4f\n", up_front * 1e9 / units);
  std::printf("score %.9g\n", static_cast<double>(score));
  return 0;
}
