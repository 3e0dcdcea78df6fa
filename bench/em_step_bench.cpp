// Where one thread's time goes in an expectation-maximisation step of
// MyDoEM: on the frames of a raw float32 file, the model after LIMIT steps of
// MyDoEM (default 3), then REPEATS passes (default 3) of one step's parts in
// the order and the pieces of rows of the one-thread trainer, each part timed
// on its own; prints the seconds per step of each part.
//   em_step_bench FRAMES.f32 DIM STATES [REPEATS [LIMIT]]
#include <algorithm>
#include <chrono>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_models.h"
#include "gmm/diag_kernel.h"
#include "gmm/em_sums.h"
#include "gmm/gmr.h"

using namespace speakerkit;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The trainer's piece of rows on one thread (em_diag.cpp).
constexpr size_t kRowPiece = 512;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("Usage: em_step_bench FRAMES.f32 DIM STATES [REPEATS [LIMIT]]\n");
    return 2;
  }
  const int dim = std::atoi(argv[2]);
  const int states = std::atoi(argv[3]);
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  EmOptions options = kBenchEmOptions;
  options.limit_line = false;
  options.max_iterations = argc > 5 ? std::atoi(argv[5]) : 3;
  FILE* f = std::fopen(argv[1], "rb");
  // atoi gives 0 for text that is not a number, so a mistyped DIM, STATES, REPEATS or LIMIT ends
  // here along with a file that did not open.
  if (f == nullptr || dim <= 0 || states <= 0 || repeats <= 0 || options.max_iterations <= 0) {
    std::printf("em_step_bench: cannot read %s or bad DIM/STATES/REPEATS/LIMIT\n", argv[1]);
    return 1;
  }
  const std::vector<float> x = ReadFloats(f);
  const size_t d = static_cast<size_t>(dim);
  const size_t k_count = static_cast<size_t>(states);
  // Whole frames only: 1000 floats at DIM 26 give 38 frames, and the last 12 floats are left out.
  const size_t n = x.size() / d;
  Matrix data(static_cast<unsigned int>(n), static_cast<unsigned int>(dim));
  for (size_t r = 0; r < n; r++)
    for (size_t i = 0; i < d; i++) data(static_cast<unsigned int>(r), static_cast<unsigned int>(i)) = x[r * d + i];
  GaussianMixture g(options);
  // MyDoEM refines the model MyInitEM sets up, so the order matters. The model is then fixed: the
  // passes below never feed their sums back into it, so each pass repeats the same work.
  g.MyInitEM(states, data);
  g.MyDoEM(data);
  std::vector<float> mean(k_count * d), var(k_count * d), priors(g.priors, g.priors + k_count);
  // Only the diagonal of each sigma is taken, since the tables are built from one variance per
  // state and dimension.
  for (size_t k = 0; k < k_count; k++) {
    for (size_t i = 0; i < d; i++) {
      mean[k * d + i] = g.mu(static_cast<unsigned int>(k), static_cast<unsigned int>(i));
      var[k * d + i] = g.sigma[k](static_cast<unsigned int>(i), static_cast<unsigned int>(i));
    }
  }
  DiagStateTables tables;
  BuildDiagTables(mean.data(), var.data(), priors.data(), states, dim, &tables);
  const DiagKernelPath path = DiagKernelPath::kAuto;
  // DIM rounded up to a multiple of 16 floats: 26 becomes 32, and 16 stays 16.
  const size_t stride = (d + 15) / 16 * 16;
  // The vectors start zeroed, and the copy into padded fills only the first d floats of a row, so
  // the rest of each stride stays 0.
  std::vector<float> padded(n * stride), blocks(n * d), h(n * k_count), likelihood(n), column(k_count);
  std::vector<float> sums(k_count * stride), centre(k_count * stride);
  std::vector<double> logl(n);
  for (size_t j = 0; j < n; j++)
    for (size_t i = 0; i < d; i++) padded[j * stride + i] = x[j * d + i];
  DiagTransposeBlocks(path, x.data(), n, dim, blocks.data());
  size_t live = 0, subnormal = 0;
  double densities = 0, logs = 0, responsibilities = 0, row_sums = 0, squares = 0;
  for (int rep = 0; rep < repeats; rep++) {
    // Column and row sums build up over the pieces of a pass, so they must start from zero in each
    // one.
    std::fill(column.begin(), column.end(), 0.0f);
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (size_t j0 = 0; j0 < n; j0 += kRowPiece) {
      // The last piece may be short: 1300 frames go as 512, 512 and 276.
      const size_t rows = std::min(kRowPiece, n - j0);
      // Each piece has its own rows of h, because the sums of squares read the responsibilities of
      // all frames after this loop.
      float* hp = h.data() + j0 * k_count;
      const auto t0 = Clock::now();
      DiagDensitiesAndLikelihoodsPath(path, tables, x.data() + j0 * d, blocks.data() + j0 * d, rows, dim, hp,
                                      likelihood.data() + j0);
      const auto t1 = Clock::now();
      for (size_t j = j0; j < j0 + rows; j++) logl[j] = std::log(static_cast<double>(likelihood[j]));
      const auto t2 = Clock::now();
      // Counted between two timers, and before the next step overwrites the densities in hp with
      // responsibilities. One pass is enough, as the model does not change.
      if (rep == 0) {
        for (size_t c = 0; c < rows * k_count; c++) live += hp[c] > 1e-40f ? 1 : 0;
      }
      const auto t3 = Clock::now();
      ScaleDividePath(path, hp, rows, k_count, priors.data(), likelihood.data() + j0, k_count, column.data());
      const auto t4 = Clock::now();
      if (rep == 0) {
        // Values above zero but below FLT_MIN, the smallest normal float.
        for (size_t c = 0; c < rows * k_count; c++) subnormal += hp[c] > 0.0f && hp[c] < FLT_MIN ? 1 : 0;
      }
      const auto t5 = Clock::now();
      WeightedRowSumsPath(path, padded.data() + j0 * stride, rows, static_cast<int>(stride), hp, k_count, states,
                          sums.data());
      const auto t6 = Clock::now();
      densities += Seconds(t0, t1);
      logs += Seconds(t1, t2);
      responsibilities += Seconds(t3, t4);
      row_sums += Seconds(t5, t6);
    }
    // The new means, weighted sum over column sum, need every piece's share, so they wait for the
    // end of the loop. The padding gets 0 to match the padded frames and adds nothing to the
    // squares.
    for (size_t k = 0; k < k_count; k++) {
      const float reciprocal = 1.0f / column[k];
      for (size_t i = 0; i < stride; i++) centre[k * stride + i] = i < d ? sums[k * stride + i] * reciprocal : 0.0f;
    }
    // The buffer is reused for the squares, which is possible only once centre has been worked out
    // from it.
    std::fill(sums.begin(), sums.end(), 0.0f);
    const auto t0 = Clock::now();
    WeightedSquareSumsPath(path, padded.data(), n, static_cast<int>(stride), h.data(), k_count, states, centre.data(),
                           sums.data());
    squares += Seconds(t0, Clock::now());
  }
  // Times are averaged over the passes, while the two counts come from the first pass alone and
  // are divided by frames x states only.
  const double r = repeats;
  std::printf("kernel %s\n", DiagKernelAutoName());
  std::printf("frames %zu states %d\n", n, states);
  std::printf("densities above the floor %.3f\n", static_cast<double>(live) / (static_cast<double>(n) * states));
  std::printf("subnormal responsibilities %.3f\n", static_cast<double>(subnormal) / (static_cast<double>(n) * states));
  std::printf(
      "seconds per step: densities and likelihoods %.4f, logarithms %.4f, responsibilities and column sums "
      "%.4f, weighted row sums %.4f, sums of squares %.4f, in all %.4f\n",
      densities / r, logs / r, responsibilities / r, row_sums / r, squares / r,
      (densities + logs + responsibilities + row_sums + squares) / r);
  std::printf("check %g\n", static_cast<double>(sums[0]));
  return 0;
}
