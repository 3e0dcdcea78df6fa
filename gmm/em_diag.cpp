// EM with diagonal covariance matrices and the variance floor: MyInitEM
// and MyDoEM. The densities come from the lane kernel (gmm/diag_kernel.h),
// per state bit for bit MyPdfState.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "base/parallel.h"
#include "gmm/em_shared.h"
#include "gmm/em_sums.h"
#include "gmm/gmr.h"

namespace speakerkit {

using em_shared::CheckTrainingInput;
using em_shared::kConvergence;
using em_shared::kInitialPrevious;
using em_shared::kRegulariser;
using em_shared::NullProbability;
using em_shared::PastLimit;

namespace {

const double kVarianceFloor = 0.01;
const float kFlooredVariance = 0.01001f;
// Rows per piece of the expectation (a multiple of every path's block).
const size_t kRowPiece = 512;
// What became of a piece of rows on several threads.
const int kPending = 0;
const int kDone = 1;
const int kFailed = 2;
// Responsibilities per 64-byte line.
const size_t kStateLine = 16;

// The states [first, end) of slice s of slices for the maximisation: every
// slice reads its columns of the responsibilities in every row, so a slice
// takes whole 64-byte lines of them (16 states; the rows start on 64-byte
// boundaries when the states are a multiple of 16), the lines dealt out
// evenly.
struct StateSlice {
  size_t first, end;
};
StateSlice SliceOfStates(size_t states, size_t slices, size_t s) {
  const size_t lines = (states + kStateLine - 1) / kStateLine;
  const size_t first = std::min(states, lines * s / slices * kStateLine);
  const size_t end = std::min(states, lines * (s + 1) / slices * kStateLine);
  return {first, end};
}

const uintptr_t kPage = 4096;
// Arrays from this size on are offered huge pages.
const size_t kHugeArray = size_t{4} << 20;

// Float array of n zeros starting on a 64-byte boundary (for the vector
// loads of the weighted sums). From calloc: the fresh pages of a large array
// are zero already, so they are not written twice.
class AlignedFloats {
 public:
  explicit AlignedFloats(size_t n) : storage_(static_cast<float*>(std::calloc(n + 16, sizeof(float)))) {
    if (storage_ == nullptr) throw std::bad_alloc();
    const uintptr_t address = reinterpret_cast<uintptr_t>(storage_.get());
    data_ = storage_.get() + ((64 - address % 64) % 64) / sizeof(float);
    // Large arrays on huge pages where the system gives them on request:
    // the maximisation reads each row's slice of states, one row per 4 KiB
    // page otherwise, and the address translations would dominate.
    const size_t bytes = (n + 16) * sizeof(float);
    const uintptr_t first = (address + kPage - 1) / kPage * kPage;
    const uintptr_t end = (address + bytes) / kPage * kPage;
    if (bytes >= kHugeArray && end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
  float* Data() { return data_; }

 private:
  struct Free {
    void operator()(float* p) const { std::free(p); }
  };
  std::unique_ptr<float, Free> storage_;
  float* data_;
};

// The arrays MyDoEM works on: K priors, a K x D mean matrix and K covariance
// matrices of at least D x D.
Status CheckShape(const GaussianMixture& g, unsigned int K, unsigned int D) {
  bool shaped = g.sigma != NULL && g.priors != NULL && g.mu.RowSize() == K && g.mu.ColumnSize() == D;
  for (unsigned int i = 0; shaped && i < K; i++) shaped = g.sigma[i].RowSize() >= D && g.sigma[i].ColumnSize() >= D;
  if (shaped) return Status::Ok();
  return ModelLine(FailureCode::kBadData, "MyDoEM: the model's arrays do not hold " + std::to_string(K) +
                                              " states of dimension " + std::to_string(D));
}

}  // namespace

}  // namespace speakerkit

using speakerkit::AlignedFloats;
using speakerkit::BuildDiagTables;
using speakerkit::CheckShape;
using speakerkit::CheckTrainingInput;
using speakerkit::ColumnSumsPath;
using speakerkit::DiagDensitiesAndLikelihoodsPath;
using speakerkit::DiagKernelPath;
using speakerkit::DiagStateTables;
using speakerkit::DiagTransposeBlocks;
using speakerkit::EmOptions;
using speakerkit::FailureCode;
using speakerkit::kConvergence;
using speakerkit::kDone;
using speakerkit::kFailed;
using speakerkit::kFlooredVariance;
using speakerkit::kInitialPrevious;
using speakerkit::kPending;
using speakerkit::kRegulariser;
using speakerkit::kRowPiece;
using speakerkit::kVarianceFloor;
using speakerkit::ModelLine;
using speakerkit::NullProbability;
using speakerkit::ParallelFor;
using speakerkit::PastLimit;
using speakerkit::ScaleDividePath;
using speakerkit::SliceOfStates;
using speakerkit::StateSlice;
using speakerkit::Status;
using speakerkit::WeightedRowSumsPath;
using speakerkit::WeightedSquareSumsPath;

int GaussianMixture::MyInitEM(int K, Matrix data) {
  ExitOnModelFailure(TryMyInitEM(K, data));
  return 0;
}

Status GaussianMixture::TryMyInitEM(int K, Matrix& data) {
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  if (N == 0) return ModelLine(FailureCode::kBadData, "MyInitEM: the data matrix has no rows");
  if (K <= 0)
    return ModelLine(FailureCode::kBadData,
                     "MyInitEM: the number of states must be positive, got " + std::to_string(K));

  AllocateStates(K, D);

  const unsigned int step = N / static_cast<unsigned int>(K);
  Vector row;
  for (int i = 0; i < K; i++) {
    const unsigned int ui = static_cast<unsigned int>(i);
    priors[i] = 1.0f / static_cast<float>(K);
    data.GetRow(step * ui, row);
    mu.SetRow(row, ui);
    sigma[i].Resize(D, D, false);
    sigma[i].Identity();
  }
  return Status::Ok();
}

float GaussianMixture::FloorVariance(float estimate) {
  if (static_cast<double>(estimate) < kVarianceFloor) return kFlooredVariance;
  return estimate + kRegulariser;
}

int GaussianMixture::MyDoEM(Matrix data) {
  int iteration = 0;
  ExitOnModelFailure(TryMyDoEM(data, em, &iteration));
  return iteration;
}

// Over flat arrays allocated once: the densities of all rows and their
// likelihoods come from the lane kernel, the responsibilities overwrite the
// densities, and the weighted sums of the maximisation run over rows padded
// to a multiple of 16 floats. Every single- and double-precision operation
// and its order is that of the element-by-element loop
// (tests/gmm/em_reference_test.cpp). On one thread the column sums of the
// responsibilities and the weighted sums of the rows are added piece by
// piece of rows while the piece is still in cache (each sum still runs over
// the rows in order); the squares around the new means need every row's
// responsibilities first and run in a pass of their own. With several
// threads every thread owns a slice of states: it takes pieces of rows for
// the expectation as they come (every row's values are its own) and adds
// the pieces finished so far, in row order, into its slice's column and
// weighted sums while they are still in the shared cache; the squares run
// by the same slices (every sum of a state runs over all rows in order on
// one thread); the log-likelihood total is added in row order on the
// caller's thread.
Status GaussianMixture::TryMyDoEM(Matrix& data, const EmOptions& options, int* iteration) {
  const Status checked = CheckTrainingInput("MyDoEM", nbStates, dim, data);
  if (!checked.IsOk()) return checked;
  const unsigned int N = data.RowSize();
  const unsigned int D = data.ColumnSize();
  const unsigned int K = static_cast<unsigned int>(nbStates);
  const Status shaped = CheckShape(*this, K, D);
  if (!shaped.IsOk()) return shaped;

  const float nf = static_cast<float>(N);
  const size_t n = N, d = D, k_count = K;
  const size_t stride = (d + 15) / 16 * 16;
  const float* x = data.Array();
  const DiagKernelPath path = options.kernel;
  const int threads = options.threads;
  // The sums of the rows taken into the expectation's pieces (one thread).
  const bool fused = threads <= 1;

  // Rows padded with zero columns, for the weighted sums.
  AlignedFloats padded(n * stride);
  float* xp = padded.Data();
  for (size_t j = 0; j < n; j++)
    for (size_t k = 0; k < d; k++) xp[j * stride + k] = x[j * d + k];

  // The rows as the kernel's blocks read them, transposed once for every
  // iteration (each piece of rows starts on a block).
  AlignedFloats transposed(n * d);
  float* blocks = transposed.Data();
  DiagTransposeBlocks(path, x, n, dim, blocks);

  AlignedFloats densities(n * k_count);  // densities p(j,i), then responsibilities h(j,i)
  float* ph = densities.Data();
  std::vector<double> logl(n);  // log of each row's likelihood
  std::vector<float> likelihood(n);
  std::vector<float> E(k_count);
  std::vector<float> mean(k_count * d), var(k_count * d);
  AlignedFloats sums(k_count * stride), centre(k_count * stride);
  float* acc = sums.Data();
  float* mp = centre.Data();  // the new means, padded like the rows
  float* mu_array = mu.Array();
  for (size_t i = 0; i < k_count; i++) {
    for (size_t k = 0; k < d; k++) {
      mean[i * d + k] = mu_array[i * d + k];
      var[i * d + k] = sigma[i](static_cast<unsigned int>(k), static_cast<unsigned int>(k));
    }
  }
  const size_t row_pieces = (n + kRowPiece - 1) / kRowPiece;
  const size_t slices = fused ? 1 : static_cast<size_t>(threads);
  // The first row of each row piece with a zero density (n if none), and
  // that density.
  std::vector<size_t> zero_row(row_pieces);
  std::vector<float> zero_value(row_pieces);
  DiagStateTables tables;

  // Densities, likelihoods, logarithms and responsibilities of the rows of
  // one piece; false when a density is zero (zero_row and zero_value then
  // tell the first one in row and state order).
  const auto expectation = [&](size_t piece) {
    const size_t j0 = piece * kRowPiece;
    const size_t j1 = std::min(n, j0 + kRowPiece);
    zero_row[piece] = n;
    float* hp = ph + j0 * k_count;
    if (!DiagDensitiesAndLikelihoodsPath(path, tables, x + j0 * d, blocks + j0 * d, j1 - j0, dim, hp,
                                         likelihood.data() + j0)) {
      for (size_t j = j0; j < j1; j++) {
        const float* pj = ph + j * k_count;
        for (size_t i = 0; i < k_count; i++) {
          if (pj[i] == 0.0f) {
            zero_row[piece] = j;
            zero_value[piece] = pj[i];
            return false;
          }
        }
      }
    }
    for (size_t j = j0; j < j1; j++) logl[j] = std::log(static_cast<double>(likelihood[j]));
    // h = (p * prior) / l, on one thread with the column sums of h.
    ScaleDividePath(path, hp, j1 - j0, k_count, priors, likelihood.data() + j0, k_count, fused ? E.data() : nullptr);
    if (fused) {
      WeightedRowSumsPath(path, xp + j0 * stride, j1 - j0, static_cast<int>(stride), hp, k_count,
                          static_cast<int>(k_count), acc);
    }
    return true;
  };

  // The column sums and the weighted sums of the rows of one piece for the
  // states of one slice.
  const auto row_sums = [&](size_t piece, StateSlice slice) {
    const size_t count = slice.end - slice.first;
    if (count == 0) return;
    const size_t j0 = piece * kRowPiece;
    const size_t rows = std::min(n - j0, kRowPiece);
    const float* hp = ph + j0 * k_count + slice.first;
    ColumnSumsPath(path, hp, rows, k_count, count, E.data() + slice.first);
    WeightedRowSumsPath(path, xp + j0 * stride, rows, static_cast<int>(stride), hp, k_count, static_cast<int>(count),
                        acc + slice.first * stride);
  };
  // Maximisation of the states of one slice, state by state: the column sum
  // E of h in row order (Matrix::SumRow), the mean (sum of row * h in row
  // order, times the single-precision reciprocal of E as Vector::Div does)
  // into mp, then the sum of h * squares around the new mean into acc, each
  // over all rows in order. The model itself is written once the step is
  // known to go on (the prior E / nf, the variance the sum divided by E and
  // floored).
  const auto squares_of = [&](StateSlice slice) {
    const size_t count = slice.end - slice.first;
    if (count == 0) return;
    for (size_t i = slice.first; i < slice.end; i++) {
      const float reciprocal = 1.0f / E[i];
      for (size_t k = 0; k < stride; k++) mp[i * stride + k] = k < d ? acc[i * stride + k] * reciprocal : 0.0f;
    }
    float* a = acc + slice.first * stride;
    std::fill(a, a + count * stride, 0.0f);
    WeightedSquareSumsPath(path, xp, n, static_cast<int>(stride), ph + slice.first, k_count, static_cast<int>(count),
                           mp + slice.first * stride, a);
  };
  // Several threads: the next piece of rows to take and what became of each.
  std::atomic<size_t> next_piece{0};
  std::vector<std::atomic<int>> done(fused ? 0 : row_pieces);

  *iteration = 0;
  float previous = kInitialPrevious;
  while (true) {
    ++*iteration;
    if (options.iteration_lines) {
      std::printf("MyDoEm, Iteration: %d\n", *iteration);
      std::fflush(stdout);
    }
    if (PastLimit(*iteration, options.max_iterations, options.limit_line)) return Status::Ok();

    // Expectation: densities, likelihoods and responsibilities row by row
    // (and on one thread the column sums and the weighted sums of the rows).
    BuildDiagTables(mean.data(), var.data(), priors, nbStates, dim, &tables);
    std::fill(E.begin(), E.end(), 0.0f);
    std::fill(acc, acc + k_count * stride, 0.0f);
    if (fused) {
      for (size_t piece = 0; piece < row_pieces; piece++) {
        if (!expectation(piece)) return NullProbability(zero_value[piece]);
      }
    } else {
      // Every worker takes the next piece of rows not yet taken, marks it
      // done, and then adds the pieces done next in row order into the sums
      // of its slice of states while they are still in the shared cache;
      // once no piece is left it waits for the rest. Nothing waits for all
      // threads until every piece is added.
      next_piece.store(0);
      for (auto& d : done) d.store(kPending);
      ParallelFor(slices, threads, [&](size_t t) {
        const StateSlice slice = SliceOfStates(k_count, slices, t);
        size_t summed = 0;  // pieces added into this slice's sums
        const auto add_ready = [&](bool wait) {
          while (summed < row_pieces) {
            const int state = done[summed].load(std::memory_order_acquire);
            if (state == kFailed) return;
            if (state == kPending) {
              if (!wait) return;
              std::this_thread::yield();
              continue;
            }
            row_sums(summed, slice);
            summed++;
          }
        };
        while (true) {
          const size_t piece = next_piece.fetch_add(1);
          if (piece >= row_pieces) break;
          const bool ok = expectation(piece);
          done[piece].store(ok ? kDone : kFailed, std::memory_order_release);
          add_ready(false);
        }
        add_ready(true);
        // Every piece added: the squares need no other slice.
        if (summed == row_pieces) squares_of(slice);
      });
      for (size_t piece = 0; piece < row_pieces; piece++) {
        if (zero_row[piece] < n) return NullProbability(zero_value[piece]);
      }
    }
    float total = 0.0f;
    for (size_t j = 0; j < n; j++) total = static_cast<float>(static_cast<double>(total) + logl[j]);

    const float average = total / nf;
    if (kConvergence > std::fabs(average / previous - 1.0f)) return Status::Ok();
    previous = average;

    // Maximisation: the new priors, means and variances (squares_of on
    // several threads ran already, each thread's slice once its sums were
    // whole).
    if (fused) squares_of(SliceOfStates(k_count, 1, 0));
    for (size_t i = 0; i < k_count; i++) {
      priors[i] = E[i] / nf;
      for (size_t k = 0; k < d; k++) {
        const float m = mp[i * stride + k];
        mean[i * d + k] = m;
        mu_array[i * d + k] = m;
        const float v = FloorVariance(acc[i * stride + k] / E[i]);
        var[i * d + k] = v;
        sigma[i](static_cast<unsigned int>(k), static_cast<unsigned int>(k)) = v;
      }
    }
  }
}
