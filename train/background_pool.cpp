#include "train/background_pool.h"

#include <algorithm>
#include <cstring>

#include "linalg/Matrix.h"

namespace speakerkit {

size_t PooledFrameCount(size_t total, size_t cap) { return std::min(total, cap); }

void PoolEvenly(const std::vector<FrameBlock>& blocks, int dim, size_t cap, Matrix* out) {
  size_t total = 0;
  for (const FrameBlock& b : blocks) total += b.rows;
  const size_t keep = PooledFrameCount(total, cap);
  const size_t row_values = static_cast<size_t>(dim);
  out->Resize(static_cast<unsigned int>(keep), static_cast<unsigned int>(dim), false);
  if (keep == 0) return;
  float* to = out->Array();
  if (keep == total) {
    for (const FrameBlock& b : blocks) {
      if (b.rows == 0) continue;
      std::memcpy(to, b.values, sizeof(float) * b.rows * row_values);
      to += b.rows * row_values;
    }
    return;
  }
  // ceil(j * total / keep) as j * (total / keep) + ceil(j * (total % keep) / keep): no product
  // beyond keep * keep, which fits while keep fits a matrix's unsigned row count.
  const size_t whole = total / keep, rest = total % keep;
  size_t block = 0, block_start = 0;  // the block holding the next frame and the index of its first frame
  for (size_t j = 0; j < keep; ++j) {
    // The smallest index i with i * keep >= j * total: where the share of frame j begins.
    const size_t index = j * whole + (j * rest + keep - 1) / keep;
    while (index >= block_start + blocks[block].rows) block_start += blocks[block++].rows;
    std::memcpy(to + j * row_values, blocks[block].values + (index - block_start) * row_values,
                sizeof(float) * row_values);
  }
}

}  // namespace speakerkit
