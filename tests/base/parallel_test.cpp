// The thread rule and the parallel loop of gmm/parallel.h.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The thread count: OMP_NUM_THREADS as OpenMP programs read it (its first
// value), otherwise every processor the process may use.
TEST(DefaultThreadCount, FollowsOmpNumThreads) {
  unsetenv("OMP_NUM_THREADS");
  const int all = DefaultThreadCount();
  EXPECT_GE(all, 1);
  const std::vector<std::pair<const char*, int>> cases = {{"4", 4},    {"4,2", 4}, {"1", 1},  {"0", all},
                                                          {"-3", all}, {"x", all}, {"", all}, {"3x", all}};
  for (const auto& c : cases) {
    setenv("OMP_NUM_THREADS", c.first, 1);
    EXPECT_EQ(DefaultThreadCount(), c.second) << "'" << c.first << "'";
  }
  unsetenv("OMP_NUM_THREADS");
}

// ParallelFor runs every piece exactly once, on any number of threads.
TEST(ParallelFor, EveryPieceOnce) {
  for (int threads : {1, 2, 7, 64}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
      std::vector<int> hits(count, 0);
      ParallelFor(count, threads, [&](size_t i) { hits[i]++; });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << threads << " " << count << " " << i;
    }
  }
}

}  // namespace
