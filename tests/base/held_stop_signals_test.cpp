#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "base/worker_pool.h"
#include "tests/common/run_capture.h"

using namespace speakerkit;

namespace {

// A stop signal while held is recorded, not acted on; the handler before is
// back afterwards, so the next one ends the process.
TEST(HeldStopSignals, ASignalWhileHeldIsRecordedAndTheEarlierHandlerComesBack) {
  const RunResult r = RunInChild([] {
    {
      const HeldStopSignals held;
      std::printf("%d ", held.Signal());
      raise(SIGTERM);
      raise(SIGINT);
      std::printf("%d ", held.Signal());
    }
    struct sigaction now;
    sigaction(SIGTERM, nullptr, &now);
    std::printf("%s", now.sa_handler == SIG_DFL ? "default" : "other");
    std::fflush(stdout);
    raise(SIGHUP);
    std::printf(" not stopped");
  });
  EXPECT_EQ(r.out, "0 15 default");
  EXPECT_EQ(r.status, 128 + SIGHUP);
}

}  // namespace
