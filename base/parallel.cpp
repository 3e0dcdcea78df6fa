#include "base/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace speakerkit {

int DefaultThreadCount() {
  if (const char* env = std::getenv("OMP_NUM_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && (*end == '\0' || *end == ',') && n > 0 && n <= 4096) return static_cast<int>(n);
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

// Helper threads kept between calls: starting and ending a thread costs
// tens of microseconds and takes the address space's lock, which stalls the
// page faults of every other thread of the process, so short pieces of
// work on many threads would otherwise spend much of their time there. The
// pool grows to the largest number of helpers one call asks for; calls made
// at the same time share them, and the caller always works on its own call
// too, so every call finishes however many helpers it gets. Which thread
// runs a piece never changes a result (see parallel.h).
class HelperPool {
 public:
  void Run(size_t count, size_t helpers, const std::function<void(size_t)>& work) {
    Job job;
    job.work = &work;
    job.count = count;
    job.wanted = helpers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(&job);
      while (threads_ < helpers) {
        try {
          std::thread([this]() { Help(); }).detach();
        } catch (const std::system_error&) {
          break;  // no more threads to be had: fewer helpers
        }
        ++threads_;
        ++starting_;
      }
    }
    wake_.notify_all();
    Work(&job);
    {
      // The job lives on this stack: no helper may join or still hold it.
      std::unique_lock<std::mutex> lock(mutex_);
      const auto it = std::find(jobs_.begin(), jobs_.end(), &job);
      if (it != jobs_.end()) jobs_.erase(it);
      job.finished.wait(lock, [&job]() { return job.running == 0; });
      // Helpers started by this call are waiting for work before it returns:
      // a fork that follows finds none of them half started (a starting
      // thread may hold the allocator's lock, which the child would inherit
      // held).
      started_.wait(lock, [this]() { return starting_ == 0; });
    }
    if (job.failed) std::rethrow_exception(job.failed);
  }

 private:
  struct Job {
    const std::function<void(size_t)>* work = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    size_t wanted = 0;   // helpers it may still take (under mutex_)
    size_t running = 0;  // helpers working on it (under mutex_)
    std::condition_variable finished;
    std::exception_ptr failed;  // the first exception a piece ended with (under mutex_)
  };

  // Runs pieces of job until none is left; a piece that throws ends the
  // call: no further piece starts, and the caller gets the exception.
  void Work(Job* job) {
    try {
      for (size_t i = job->next++; i < job->count; i = job->next++) (*job->work)(i);
    } catch (...) {
      job->next = job->count;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!job->failed) job->failed = std::current_exception();
    }
  }

  void Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--starting_ == 0) started_.notify_all();
    for (;;) {
      wake_.wait(lock, [this]() { return !jobs_.empty(); });
      Job* job = jobs_.front();
      ++job->running;
      if (--job->wanted == 0) jobs_.pop_front();
      lock.unlock();
      Work(job);
      lock.lock();
      if (--job->running == 0) job->finished.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable started_;
  std::deque<Job*> jobs_;  // calls that may take more helpers, oldest first
  size_t threads_ = 0;
  size_t starting_ = 0;  // helpers started that have not yet taken the lock
};

// The pool of this process. A child made by fork has none of the parent's
// threads (and the parent's locks may have been held when it forked): it
// starts a pool of its own and leaves the copied one untouched, so the
// lookup takes no lock. The pools live until the process ends; their threads
// wait on a condition variable and end with it.
struct OwnedPool {
  HelperPool pool;
  pid_t owner = 0;
  OwnedPool* parent = nullptr;  // the copy a fork left (kept reachable, never used)
};

HelperPool& PoolOfThisProcess() {
  static std::atomic<OwnedPool*> current{nullptr};
  const pid_t self = getpid();
  OwnedPool* seen = current.load(std::memory_order_acquire);
  if (seen != nullptr && seen->owner == self) return seen->pool;
  auto* fresh = new OwnedPool();
  fresh->owner = self;
  fresh->parent = seen;
  if (current.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) return fresh->pool;
  delete fresh;  // another thread of this process made one first (it has no threads yet)
  return seen->pool;
}

}  // namespace

void ParallelFor(size_t count, int threads, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  if (threads <= 1 || count == 1) {
    for (size_t i = 0; i < count; i++) work(i);
    return;
  }
  const size_t helpers = std::min(static_cast<size_t>(threads), count) - 1;
  PoolOfThisProcess().Run(count, helpers, work);
}

}  // namespace speakerkit
