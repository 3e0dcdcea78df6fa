// Runs MyInitEM and MyDoEM on the frames of a raw float32 file and prints the
// iteration count and the time per (frame x state x iteration). Used by
// side_by_side/train.py.
//   bench_train FRAMES.f32 DIM STATES [REPEATS [THREADS [LIMIT]]]
// THREADS: EmOptions::threads (default 1); LIMIT: the iteration limit
// (default the trainer's 200). The time per iteration divides by the
// expectation steps run (the limit, or the iteration it converged in).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_models.h"
#include "gmm/gmr.h"
#include "tests/common/hash.h"

using namespace speakerkit;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("Usage: bench_train FRAMES.f32 DIM STATES [REPEATS [THREADS [LIMIT]]]\n");
    return 2;
  }
  const int dim = std::atoi(argv[2]);
  const int states = std::atoi(argv[3]);
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  EmOptions options = kBenchEmOptions;
  if (argc > 5) options.threads = std::atoi(argv[5]);
  if (argc > 6) options.max_iterations = std::atoi(argv[6]);
  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr || dim <= 0 || states <= 0 || repeats <= 0 || options.max_iterations <= 0) {
    std::printf("bench_train: cannot read %s or bad DIM/STATES/REPEATS/LIMIT\n", argv[1]);
    return 1;
  }
  const std::vector<float> frames = ReadFloats(f);
  const unsigned int rows = static_cast<unsigned int>(frames.size() / static_cast<size_t>(dim));
  Matrix data(rows, static_cast<unsigned int>(dim));
  for (unsigned int r = 0; r < rows; r++)
    for (int i = 0; i < dim; i++) data(r, i) = frames[static_cast<size_t>(r) * dim + i];

  double best = 1e30;
  int iterations = 0;
  uint64_t hash = 0;  // of the model's bits after the first run
  for (int rep = 0; rep < repeats; rep++) {
    GaussianMixture g(options);
    const auto t0 = std::chrono::steady_clock::now();
    g.MyInitEM(states, data);
    iterations = g.MyDoEM(data);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (t < best) best = t;
    if (rep == 0) {
      std::string bytes;
      const auto add = [&bytes](const float* p, size_t count) {
        bytes.append(reinterpret_cast<const char*>(p), count * sizeof(float));
      };
      add(g.priors, static_cast<size_t>(states));
      add(g.mu.Array(), static_cast<size_t>(states) * dim);
      for (int k = 0; k < states; k++) add(g.sigma[k].Array(), static_cast<size_t>(dim) * dim);
      hash = Fnv(bytes);
    }
  }
  const int steps = std::min(iterations, options.max_iterations);
  std::printf("kernel %s\n", DiagKernelAutoName());
  std::printf("threads %d\n", options.threads);
  std::printf("iterations %d\n", iterations);
  std::printf("model_hash %016llx\n", static_cast<unsigned long long>(hash));
  std::printf("seconds %.6f\n", best);
  std::printf("ns_per_frame_state_iter %.4f\n", best * 1e9 / (static_cast<double>(rows) * states * steps));
  return 0;
}
