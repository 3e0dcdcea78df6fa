// Times RERIvoz's scoring of frames against one model (ScoreFrames of
// speakerid/scoring.h: the kernel, the logarithms and their sum), the work
// speakerkit's GaussianMixture.score does, and prints the best time per
// frame and state and the score.
//   score_frames_bench FRAMES.f32 DIM REPEATS MODEL_GMM.txt
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/whole_file.h"
#include "gmm/diag_scorer.h"
#include "gmm/gmr.h"
#include "speakerid/scoring.h"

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
  double best = 1e30;
  float score = 0.0f;
  for (int rep = 0; rep < repeats; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    score = ScoreFrames(frames.data(), rows, dim, scorers, &name)[0].score;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (t < best) best = t;
  }
  std::printf("score_frames_ns_per_frame_state %.4f\n", best * 1e9 / (static_cast<double>(rows) * model.nbStates));
  std::printf("score %.9g\n", static_cast<double>(score));
  return 0;
}
