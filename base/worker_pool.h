// A pool of worker processes: jobs (one speaker each, in the trainer) run
// in worker processes side by side, their console output held back and
// printed whole in job order, so the console shows what one job after
// another shows.
//
// Every job builds its files in a scratch folder of its own. An interrupt
// (SIGINT, SIGTERM, SIGHUP) stops every worker at once: each worker runs in
// a process group of its own with what it started (the extractor), the
// signal is passed on to those groups, and the scratch folders of the jobs
// that had not finished are removed. A worker whose runner dies without a
// word (SIGKILL) is sent SIGTERM by the system and removes its scratch
// folder itself.
#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace speakerkit {

struct PoolRun {
  std::vector<int> codes;  // per job: what it returned, -1 when it did not finish in this run
  int end_status = -1;     // status of a job that ended on a fatal path; the run ends with it
  int stop_signal = 0;     // the signal that stopped the run, 0 when none did
};

// Runs job(i) for every i in [0, count) on up to jobs workers. job prints
// on standard output and returns a code >= 0, or ends the process on a
// fatal path (its exit status then ends the run: the jobs before it are
// printed, then its output, and no later job is started; the output of the
// jobs still running is dropped). scratch(i) names the folder job i builds
// its files in. With jobs > 1 a worker runs its job on one thread
// (OMP_NUM_THREADS=1). When no worker can be started at all, the job runs
// in this process.
PoolRun RunJobs(size_t count, int jobs, const std::function<int(size_t)>& job,
                const std::function<std::string(size_t)>& scratch);

// Ends the process as the signal's default action does, so that whoever
// started it sees it stopped by that signal.
[[noreturn]] void EndBySignal(int signal_number);

// Removes the plain entries of folder, then the folder, with system calls
// that are safe in a signal handler. Quiet when it is not there.
void RemoveScratchNow(const char* folder);

// Holds the stop signals (SIGINT, SIGTERM, SIGHUP) for its lifetime, so that
// a step that must not be cut in two (files renamed into place together)
// ends first: a signal that comes meanwhile is recorded, not acted on, and
// Signal() tells which came first (0: none). The earlier handlers are put
// back at the end; the caller then stops (EndBySignal) when one came. One at
// a time, on the thread that runs the step.
class HeldStopSignals {
 public:
  HeldStopSignals();
  ~HeldStopSignals();
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;
  int Signal() const;

 private:
  struct sigaction before_[3];
};

}  // namespace speakerkit
