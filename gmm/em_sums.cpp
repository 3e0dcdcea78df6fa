// The EM sums over the lane types, one copy of the loops per instruction set
// (gmm/em_sums_lanes.inc); the plain loops are the reference order.
#include "gmm/em_sums.h"

#include "gmm/diag_kernel_lanes.h"

namespace speakerkit {

namespace {

// Every acc element adds its rows one after another, in row order. A null mean selects the
// weighted row sum, otherwise the weighted squared distance. State i owns the s elements from
// acc[i * s], so with s = 2 state 1 owns elements 2 and 3.
void PlainWeightedSums(const float* x, size_t rows, size_t s, const float* w, size_t w_stride, size_t states,
                       const float* mean, float* acc) {
  for (size_t j = 0; j < rows; j++) {
    const float* xj = x + j * s;
    for (size_t i = 0; i < states; i++) {
      const float wji = w[j * w_stride + i];
      float* a = acc + i * s;
      if (mean == nullptr) {
        for (size_t k = 0; k < s; k++) a[k] = a[k] + xj[k] * wji;
      } else {
        const float* m = mean + i * s;
        for (size_t k = 0; k < s; k++) {
          const float d = xj[k] - m[k];
          // The square is formed before the weight is applied; (wji * d) * d could round
          // differently, and the paths would no longer agree bit for bit.
          a[k] = wji * (d * d) + a[k];
        }
      }
    }
  }
}

#ifdef DIAG_KERNEL_X86
// Names the loops to be built once per instruction set, which the switches below reach through the
// namespaces avx512, avx and sse2.
#define DIAG_EACH_FILE "gmm/em_sums_lanes.inc"
#include "gmm/diag_kernel_each.inc"
#undef DIAG_EACH_FILE
#endif

// The float lanes of the resolved path (the frames of the kernel's blocks):
// the FMA path's sums are AVX's (the sums use no fused operation).
int Floats(DiagKernelPath path) { return static_cast<int>(DiagBlockRows(path)); }

template <bool kSquares>
void WeightedSums(DiagKernelPath path, const float* x, size_t rows, int stride, const float* w, size_t w_stride,
                  int states, const float* mean, float* acc) {
  // Leaves acc as it is. The sign checks have to precede the casts to size_t, which would turn a
  // negative count into a huge one.
  if (rows == 0 || states <= 0 || stride <= 0) return;
  const size_t s = static_cast<size_t>(stride);
  const size_t k_count = static_cast<size_t>(states);
  // The width is halved until it divides the stride: from 16 lanes, a stride of 24 runs with 8 and
  // one of 20 with 4, while a stride of 6 ends at 2 and takes the plain loop.
  int floats = Floats(path);
  while (floats > 1 && s % static_cast<size_t>(floats) != 0) floats /= 2;
#ifdef DIAG_KERNEL_X86
  switch (floats) {
    // Rows held: 16 of the 32 AVX-512 registers, 8 of the 16 AVX and SSE2
    // ones.
    case 16:
      avx512::WeightedSumsHeld<diag_lanes::Avx512, kSquares, 16>(x, rows, s, w, w_stride, k_count, mean, acc);
      return;
    case 8:
      avx::WeightedSumsHeld<diag_lanes::Avx, kSquares, 8>(x, rows, s, w, w_stride, k_count, mean, acc);
      return;
    case 4:
      sse2::WeightedSumsHeld<diag_lanes::Sse2, kSquares, 8>(x, rows, s, w, w_stride, k_count, mean, acc);
      return;
    default:
      break;
  }
#endif
  PlainWeightedSums(x, rows, s, w, w_stride, k_count, kSquares ? mean : nullptr, acc);
}

}  // namespace

void WeightedRowSumsPath(DiagKernelPath path, const float* x, size_t rows, int stride, const float* w, size_t w_stride,
                         int states, float* acc) {
  WeightedSums<false>(path, x, rows, stride, w, w_stride, states, nullptr, acc);
}

// mean has to be non-null: the plain loop would take a null one as a request for unsquared sums.
void WeightedSquareSumsPath(DiagKernelPath path, const float* x, size_t rows, int stride, const float* w,
                            size_t w_stride, int states, const float* mean, float* acc) {
  WeightedSums<true>(path, x, rows, stride, w, w_stride, states, mean, acc);
}

void ScaleDividePath(DiagKernelPath path, float* h, size_t rows, size_t h_stride, const float* w, const float* l,
                     size_t n, float* sums) {
#ifdef DIAG_KERNEL_X86
  switch (Floats(path)) {
    case 16:
      avx512::ScaleDivide<diag_lanes::Avx512>(h, rows, h_stride, w, l, n, sums);
      return;
    case 8:
      avx::ScaleDivide<diag_lanes::Avx>(h, rows, h_stride, w, l, n, sums);
      return;
    case 4:
      sse2::ScaleDivide<diag_lanes::Sse2>(h, rows, h_stride, w, l, n, sums);
      return;
    default:
      break;
  }
#endif
  for (size_t j = 0; j < rows; j++) {
    for (size_t i = 0; i < n; i++) {
      // Works in place, so a second call on the same rows would scale them again. Multiplying
      // before dividing fixes the rounding; 0.2 with weight 0.5 and divisor 0.4 becomes about
      // 0.25.
      h[j * h_stride + i] = (h[j * h_stride + i] * w[i]) / l[j];
      if (sums != nullptr) sums[i] = sums[i] + h[j * h_stride + i];
    }
  }
}

void AccumulateRowPath(DiagKernelPath path, float* acc, const float* row, size_t n) {
#ifdef DIAG_KERNEL_X86
  switch (Floats(path)) {
    case 16:
      avx512::AccumulateRow<diag_lanes::Avx512>(acc, row, n);
      return;
    case 8:
      avx::AccumulateRow<diag_lanes::Avx>(acc, row, n);
      return;
    case 4:
      sse2::AccumulateRow<diag_lanes::Sse2>(acc, row, n);
      return;
    default:
      break;
  }
#endif
  for (size_t i = 0; i < n; i++) acc[i] = acc[i] + row[i];
}

void ColumnSumsPath(DiagKernelPath path, const float* h, size_t rows, size_t h_stride, size_t n, float* acc) {
#ifdef DIAG_KERNEL_X86
  switch (Floats(path)) {
    case 16:
      avx512::ColumnSums<diag_lanes::Avx512>(h, rows, h_stride, n, acc);
      return;
    case 8:
      avx::ColumnSums<diag_lanes::Avx>(h, rows, h_stride, n, acc);
      return;
    case 4:
      sse2::ColumnSums<diag_lanes::Sse2>(h, rows, h_stride, n, acc);
      return;
    default:
      break;
  }
#endif
  // With the rows outermost, each column adds in the same order as the sums of ScaleDividePath.
  // The chain continues from what acc holds, so consecutive blocks of rows passed in turn give the
  // result of one call over all of them.
  for (size_t j = 0; j < rows; j++)
    for (size_t i = 0; i < n; i++) acc[i] = acc[i] + h[j * h_stride + i];
}

}  // namespace speakerkit
