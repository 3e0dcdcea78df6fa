// The thread rule and the parallel loop of base/parallel.h.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace speakerkit;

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

// Calls made from several threads at once, and calls made from inside a
// piece, share the helper threads: each still runs every one of its pieces
// once and returns only when all of them have finished.
TEST(ParallelFor, CallsAtOnceAndNestedEachFinishWhole) {
  constexpr int kCallers = 6;
  constexpr size_t kPieces = 300, kInner = 40;
  std::vector<std::vector<std::atomic<int>>> hits(kCallers);
  for (auto& h : hits) h = std::vector<std::atomic<int>>(kPieces * kInner);
  std::vector<int> complete(kCallers, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c]() {
      ParallelFor(kPieces, 5, [&](size_t i) { ParallelFor(kInner, 3, [&](size_t j) { hits[c][i * kInner + j]++; }); });
      int all = 1;
      for (const auto& h : hits[c]) all &= h.load() == 1 ? 1 : 0;
      complete[c] = all;
    });
  }
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(complete[c], 1) << "caller " << c;
}

// A piece that throws: the call ends with that exception once the pieces
// under way have finished, and nothing of it runs afterwards; the helpers
// serve later calls.
TEST(ParallelFor, ExceptionReachesTheCallerAfterThePiecesUnderWay) {
  std::atomic<int> running{0}, after{0};
  std::atomic<bool> returned{false};
  EXPECT_THROW(ParallelFor(2000, 8,
                           [&](size_t i) {
                             ++running;
                             if (returned) ++after;
                             if (i == 50) throw std::runtime_error("piece 50");
                             std::this_thread::sleep_for(std::chrono::microseconds(20));
                             --running;
                           }),
               std::runtime_error);
  returned = true;
  EXPECT_EQ(running.load(), 1);  // only the throwing piece did not finish
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(after.load(), 0);
  std::vector<int> hits(100, 0);
  ParallelFor(hits.size(), 8, [&](size_t i) { hits[i]++; });
  for (int h : hits) ASSERT_EQ(h, 1);
}

// With threads >= 2 the pieces really run side by side: one piece waits
// for another to have run on a different thread. The same holds in a
// process forked after the parent's helpers were started (it has none of
// the parent's threads and must start its own).
bool PiecesRunSideBySide() {
  std::atomic<bool> other{false}, waited_out{false}, zero_started{false};
  std::thread::id zero;
  ParallelFor(2, 2, [&](size_t i) {
    if (i == 1) {
      while (!zero_started) std::this_thread::yield();
      if (std::this_thread::get_id() != zero) other = true;
      return;
    }
    zero = std::this_thread::get_id();
    zero_started = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!other && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (!other) waited_out = true;
  });
  return other && !waited_out;
}

TEST(ParallelFor, HelpersRunBesideTheCallerAlsoAfterFork) {
  std::vector<int> warm(64, 0);
  ParallelFor(warm.size(), 8, [&](size_t i) { warm[i]++; });  // helpers started
  EXPECT_TRUE(PiecesRunSideBySide());
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer refuses to start threads after a fork of a process with threads";
#endif
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    _exit(PiecesRunSideBySide() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
