// The element-by-element sums of the diagonal EM (MyDoEM, em_diag.cpp) over
// flat arrays, several elements side by side in vector lanes. Every element
// keeps its own chain of single-precision operations in the order of the
// plain loop, so every path (gmm/diag_kernel.h, DiagKernelPath) gives the
// plain loop's bits. Internal to the model module.
#pragma once

#include <cstddef>

#include "gmm/diag_kernel.h"

namespace speakerkit {

// Weighted sums over rows of stride floats (x[j * stride + k]) with weights
// w[j * w_stride + i] for the states i in [0, states), added in row order in
// single precision into acc[i * stride + k] (acc is not cleared first):
//   WeightedRowSumsPath:    acc = acc + x * w
//   WeightedSquareSumsPath: acc = w * ((x - mean) * (x - mean)) + acc, with
//                           mean[i * stride + k]
// Every column of the stride is processed. A vector path runs where stride
// is a multiple of its float lanes (the next narrower one otherwise).
void WeightedRowSumsPath(DiagKernelPath path, const float* x, size_t rows, int stride, const float* w, size_t w_stride,
                         int states, float* acc);
void WeightedSquareSumsPath(DiagKernelPath path, const float* x, size_t rows, int stride, const float* w,
                            size_t w_stride, int states, const float* mean, float* acc);

// The responsibilities and their column sums, element by element in single
// precision:
//   ScaleDividePath:    h[j * h_stride + i] = (h[j * h_stride + i] * w[i]) / l[j]
//                       for the rows j in [0, rows) and i in [0, n); with
//                       sums not null also sums[i] = sums[i] + h[j * h_stride + i]
//                       (the new value) row by row in order, as ColumnSumsPath
//                       of the new rows, in the same pass
//   AccumulateRowPath:  acc[i] = acc[i] + row[i]    for i in [0, n)
//   ColumnSumsPath:     AccumulateRowPath of acc and h + j * h_stride for the
//                       rows j in [0, rows) in order
void ScaleDividePath(DiagKernelPath path, float* h, size_t rows, size_t h_stride, const float* w, const float* l,
                     size_t n, float* sums = nullptr);
void AccumulateRowPath(DiagKernelPath path, float* acc, const float* row, size_t n);
void ColumnSumsPath(DiagKernelPath path, const float* h, size_t rows, size_t h_stride, size_t n, float* acc);

}  // namespace speakerkit
