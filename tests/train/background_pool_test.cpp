#include "train/background_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linalg/Matrix.h"

using namespace speakerkit;

namespace {

// The frames kept by walking every frame in order and keeping the one whose
// index starts a new share of total / keep: index * keep / total == kept.
std::vector<size_t> KeptByShares(size_t total, size_t cap) {
  const size_t keep = total < cap ? total : cap;
  std::vector<size_t> kept;
  for (size_t index = 0; index < total; ++index)
    if (kept.size() < keep && index * keep / total == kept.size()) kept.push_back(index);
  return kept;
}

// Blocks of the given sizes whose frames (dim 3) hold their overall index,
// its negative and the index plus a half, so that a pooled row shows which
// frame it is and that it was copied whole.
struct Blocks {
  std::vector<std::vector<float>> values;
  std::vector<FrameBlock> blocks;
  explicit Blocks(const std::vector<size_t>& sizes) {
    size_t index = 0;
    for (size_t size : sizes) {
      std::vector<float> v;
      for (size_t r = 0; r < size; ++r, ++index)
        v.insert(v.end(), {static_cast<float>(index), -static_cast<float>(index), static_cast<float>(index) + 0.5f});
      values.push_back(std::move(v));
    }
    for (size_t b = 0; b < sizes.size(); ++b) blocks.push_back({values[b].data(), sizes[b]});
  }
};

TEST(BackgroundPool, KeepsTheFramesThatStartEachShare) {
  const struct {
    std::vector<size_t> sizes;
    size_t cap;
    std::vector<size_t> want;  // empty: as KeptByShares
  } cases[] = {
      {{10}, 4, {0, 3, 5, 8}},
      {{10}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{3, 4}, 100, {0, 1, 2, 3, 4, 5, 6}},  // under the cap: every frame
      {{10}, 1, {0}},
      {{4, 0, 3, 0}, 3, {0, 3, 5}},  // voices without frames in between and at the end
      {{0, 11}, 5, {0, 3, 5, 7, 9}},
      {{7}, 6, {0, 2, 3, 4, 5, 6}},  // one frame over the cap
      {{1000, 1, 2999}, 997, {}},
      {{250000, 150000, 100001}, 400000, {}},  // the trainer's cap, a frame or so between shares
      {{123457}, 400000, {}},
  };
  for (const auto& c : cases) {
    size_t total = 0;
    for (size_t s : c.sizes) total += s;
    const std::vector<size_t> want = c.want.empty() ? KeptByShares(total, c.cap) : c.want;
    if (!c.want.empty()) {
      EXPECT_EQ(KeptByShares(total, c.cap), c.want);  // the reference itself
    }
    const Blocks in(c.sizes);
    Matrix out(2, 2);
    PoolEvenly(in.blocks, 3, c.cap, &out);
    const std::string label = "total " + std::to_string(total) + " cap " + std::to_string(c.cap);
    ASSERT_EQ(PooledFrameCount(total, c.cap), want.size()) << label;
    ASSERT_EQ(out.RowSize(), want.size()) << label;
    ASSERT_EQ(out.ColumnSize(), 3u) << label;
    size_t wrong = 0;
    for (size_t j = 0; j < want.size(); ++j) {
      const float* row = out.Array() + 3 * j;
      if (row[0] != static_cast<float>(want[j]) || row[1] != -row[0] || row[2] != row[0] + 0.5f) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << label;
  }
}

}  // namespace
