// The frames a background model is trained on: every frame of the
// background voices in order, or, beyond a cap, that many frames evenly
// spaced over them. The trainer pools its background voices this way and
// the Python module the frames it is given, so that both train the same
// model on the same frames.
#pragma once

#include <cstddef>
#include <vector>

class Matrix;

namespace speakerkit {

// rows frames of a given number of floats each, row after row.
struct FrameBlock {
  const float* values = nullptr;
  size_t rows = 0;
};

// Frames kept of total at a cap: all of them up to the cap, else cap.
size_t PooledFrameCount(size_t total, size_t cap);

// The frames of blocks, taken as one sequence in block order, into *out
// (PooledFrameCount(total, cap) rows of dim values): every frame when there
// are at most cap; else the frames whose index starts a new share of
// total / cap, which is frame ceil(j * total / cap) for the j-th one (j from
// 0), the first frame always among them.
void PoolEvenly(const std::vector<FrameBlock>& blocks, int dim, size_t cap, Matrix* out);

}  // namespace speakerkit
