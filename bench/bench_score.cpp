// Scores the frames of a raw float32 file (row-major, dim values per frame)
// against model parameter files and prints the time per (frame x state) and
// each model's mean log-likelihood per frame. Used by side_by_side/score.py.
//   bench_score [--threads N] [--no-vectors] FRAMES.f32 DIM REPEATS MODEL_GMM.txt...
// With --threads N (N > 1) the kernel is also timed on N threads, the
// frames of every model cut into pieces that the threads share. With
// --no-vectors the slow pass through the per-vector interface is left out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gmm/diag_kernel.h"
#include "bench/bench_models.h"
#include "gmm/gmr.h"
#include "base/parallel.h"

namespace speakerkit {

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

}  // namespace speakerkit

using namespace speakerkit;

int main(int argc, char** argv) {
  int threads = 1;
  bool vectors_pass = true;
  for (;;) {
    if (argc > 2 && std::string(argv[1]) == "--threads") {
      threads = std::atoi(argv[2]);
      argc -= 2;
      argv += 2;
    } else if (argc > 1 && std::string(argv[1]) == "--no-vectors") {
      vectors_pass = false;
      argc -= 1;
      argv += 1;
    } else {
      break;
    }
  }
  if (argc < 5 || threads < 1) {
    std::printf("Usage: bench_score [--threads N] [--no-vectors] FRAMES.f32 DIM REPEATS MODEL_GMM.txt...\n");
    return 2;
  }
  const int dim = std::atoi(argv[2]);
  const int repeats = std::atoi(argv[3]);
  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr || dim <= 0 || repeats <= 0) {
    std::printf("bench_score: cannot read %s or bad DIM/REPEATS\n", argv[1]);
    return 1;
  }
  const std::vector<float> frames = ReadFloats(f);
  const size_t rows = frames.size() / static_cast<size_t>(dim);

  const int models = argc - 4;
  std::vector<std::unique_ptr<GaussianMixture>> gmms;
  std::vector<DiagScorer> scorers;
  long long states = 0;
  for (int m = 0; m < models; m++) {
    gmms.emplace_back(new GaussianMixture);
    if (gmms.back()->loadParams(argv[4 + m]) != 1 || gmms.back()->dim != dim) {
      std::printf("bench_score: cannot load %s with dimension %d\n", argv[4 + m], dim);
      return 1;
    }
    scorers.emplace_back(*gmms.back());
    states += gmms.back()->nbStates;
  }
  const double units = static_cast<double>(rows) * static_cast<double>(states);

  std::vector<double> out(rows);
  std::vector<double> mean(models, 0.0);
  double best = 1e30;
  // Only the scoring calls are timed: the first round's logarithms are not.
  for (int rep = 0; rep < repeats; rep++) {
    double t = 0.0;
    for (int m = 0; m < models; m++) {
      const double t0 = Now();
      scorers[m].ProbBatch(frames.data(), rows, dim, out.data());
      t += Now() - t0;
      if (rep == 0) {
        long double sum = 0.0L;
        for (size_t r = 0; r < rows; r++) sum += std::log(out[r]);
        mean[m] = static_cast<double>(sum / rows);
      }
    }
    if (t < best) best = t;
  }
  std::printf("scorer_ns_per_frame_state %.4f\n", best * 1e9 / units);

  // The kernel on its own (the path DiagScorer::ProbBatch takes once it is
  // wired to it), with its mean log-likelihoods checked against the above.
  std::vector<DiagStateTables> tables(models);
  for (int m = 0; m < models; m++) {
    const GaussianMixture& g = *gmms[m];
    std::vector<float> var(static_cast<size_t>(g.nbStates) * dim);
    for (int k = 0; k < g.nbStates; k++)
      for (int i = 0; i < dim; i++) var[static_cast<size_t>(k) * dim + i] = g.sigma[k](i, i);
    BuildDiagTables(g.mu.Array(), var.data(), g.priors, g.nbStates, dim, &tables[m]);
  }
  best = 1e30;
  int mismatches = 0;
  for (int rep = 0; rep < repeats; rep++) {
    double t = 0.0;
    for (int m = 0; m < models; m++) {
      const double t0 = Now();
      DiagProbBatch(tables[m], frames.data(), rows, dim, out.data());
      t += Now() - t0;
      if (rep == 0) {
        long double sum = 0.0L;
        for (size_t r = 0; r < rows; r++) sum += std::log(out[r]);
        if (static_cast<double>(sum / rows) != mean[m]) mismatches++;
      }
    }
    if (t < best) best = t;
  }
  std::printf("kernel %s\n", DiagKernelAutoName());
  std::printf("kernel_ns_per_frame_state %.4f\n", best * 1e9 / units);
  std::printf("kernel_mismatches %d\n", mismatches);

  if (threads > 1) {
    // Pieces of 1024 frames of every model; each writes its own rows.
    const size_t piece = 1024;
    const size_t pieces = (rows + piece - 1) / piece;
    std::vector<std::vector<double>> outs(models, std::vector<double>(rows));
    best = 1e30;
    for (int rep = 0; rep < repeats; rep++) {
      const double t0 = Now();
      ParallelFor(static_cast<size_t>(models) * pieces, threads, [&](size_t task) {
        const size_t m = task / pieces, from = (task % pieces) * piece;
        const size_t n = std::min(piece, rows - from);
        DiagProbBatch(tables[m], frames.data() + from * dim, n, dim, outs[m].data() + from);
      });
      const double t = Now() - t0;
      if (t < best) best = t;
    }
    int threaded_mismatches = 0;
    for (int m = 0; m < models; m++) {
      long double sum = 0.0L;
      for (size_t r = 0; r < rows; r++) sum += std::log(outs[m][r]);
      if (static_cast<double>(sum / rows) != mean[m]) threaded_mismatches++;
    }
    std::printf("threads %d\n", threads);
    std::printf("threaded_kernel_ns_per_frame_state %.4f\n", best * 1e9 / units);
    std::printf("threaded_mismatches %d\n", threaded_mismatches);
  }

  if (!vectors_pass) {
    for (int m = 0; m < models; m++) std::printf("mean_loglik %d %.9f\n", m, mean[m]);
    return 0;
  }
  // The per-vector interface, once.
  std::vector<Vector> vectors(rows, Vector(dim));
  for (size_t r = 0; r < rows; r++)
    for (int i = 0; i < dim; i++) vectors[r](i) = frames[r * dim + i];
  const double t0 = Now();
  double check = 0.0;
  for (int m = 0; m < models; m++)
    for (size_t r = 0; r < rows; r++) check += gmms[m]->MyGetProb(vectors[r]);
  std::printf("mygetprob_ns_per_frame_state %.4f\n", (Now() - t0) * 1e9 / units);
  for (int m = 0; m < models; m++) std::printf("mean_loglik %d %.9f\n", m, mean[m]);
  return check == check ? 0 : 3;
}
