#include "base/worker_pool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace speakerkit {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The runner's side: the signal that asked it to stop, and a pipe the
// handler writes to so that a wait in poll() wakes up.
volatile sig_atomic_t g_stop_signal = 0;
int g_wake[2] = {-1, -1};

// The worker's side: the scratch folder its handler removes.
char g_scratch[PATH_MAX];

void OnStopInRunner(int signal_number) {
  if (g_stop_signal == 0) g_stop_signal = signal_number;
  const int saved = errno;
  const char byte = 1;
  if (g_wake[1] >= 0 && write(g_wake[1], &byte, 1) < 0) {
    // the pipe is full: a wake-up is pending anyway
  }
  errno = saved;
}

// The worker stops its process group (the extractor it runs), removes its
// scratch folder and ends. SIGTERM is ignored from here on, so the signal
// sent to the group does not come back into this handler.
void OnStopInWorker(int signal_number) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, nullptr);
  kill(0, SIGTERM);
  RemoveScratchNow(g_scratch);
  _exit(128 + signal_number);
}

void Handle(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

struct Worker {
  pid_t pid = -1;
  int out = -1;     // read end of the worker's standard output
  int result = -1;  // read end of its result pipe
  size_t index = 0;
};

// The worker's first steps after the fork: its own process group, SIGTERM
// when the runner dies, the stop handler, standard output to the pipe.
void BecomeWorker(const std::string& scratch, pid_t runner, int out, int one_thread) {
  setpgid(0, 0);
  std::snprintf(g_scratch, sizeof g_scratch, "%s", scratch.c_str());
  Handle(OnStopInWorker);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const sigset_t set = StopSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  if (getppid() != runner) OnStopInWorker(SIGTERM);  // the runner died before the line above
  dup2(out, STDOUT_FILENO);
  close(out);
  if (one_thread) setenv("OMP_NUM_THREADS", "1", 1);  // the workers share the processors
}

// Starts job index in a worker whose standard output goes to a pipe; the
// worker writes the job's code to a second pipe before it ends, so a worker
// that ends without one took a fatal path (its exit status is the run's).
// Returns the worker, pid -1 when it could not be started.
Worker StartWorker(size_t index, const std::function<int(size_t)>& job, const std::string& scratch, bool one_thread,
                   const std::vector<Worker>& running) {
  Worker w;
  w.index = index;
  int out[2], result[2];
  if (pipe(out) != 0) return w;
  if (pipe(result) != 0) {
    close(out[0]);
    close(out[1]);
    return w;
  }
  std::fflush(stdout);
  const pid_t runner = getpid();
  // Stop signals wait until the worker has its own handler.
  const sigset_t set = StopSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &set, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const Worker& other : running) {
      close(other.out);
      close(other.result);
    }
    close(g_wake[0]);
    close(g_wake[1]);
    close(out[0]);
    close(result[0]);
    BecomeWorker(scratch, runner, out[1], one_thread);
    const int code = job(index);
    std::fflush(stdout);
    const bool sent = write(result[1], &code, sizeof code) == static_cast<ssize_t>(sizeof code);
    _exit(sent ? 0 : 254);
  }
  if (pid > 0) setpgid(pid, pid);  // also here: a stop may come before the worker's own call
  sigprocmask(SIG_SETMASK, &before, nullptr);
  close(out[1]);
  close(result[1]);
  if (pid < 0) {
    close(out[0]);
    close(result[0]);
    return w;
  }
  w.pid = pid;
  w.out = out[0];
  w.result = result[0];
  return w;
}

int WaitStatus(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
}

// Waits for a worker whose output has ended; returns the job's code (-1
// when the worker ended on a fatal path) and sets *status to the exit
// status it would have given the run.
int FinishWorker(const Worker& w, int* status) {
  int code = -1;
  if (read(w.result, &code, sizeof code) != static_cast<ssize_t>(sizeof code)) code = -1;
  close(w.result);
  close(w.out);
  *status = WaitStatus(w.pid);
  return *status == 0 ? code : -1;
}

// Stops the running workers with their process groups, waits for them and
// removes the scratch folders of their jobs.
void StopWorkers(const std::vector<Worker>& running, const std::function<std::string(size_t)>& scratch) {
  for (const Worker& w : running) {
    kill(-w.pid, SIGTERM);
    kill(w.pid, SIGTERM);
  }
  for (const Worker& w : running) {
    close(w.out);
    close(w.result);
    WaitStatus(w.pid);
    RemoveScratchNow(scratch(w.index).c_str());
  }
}

// Sets up the runner's stop handler for the time of a run and puts the
// earlier handlers back after it.
class StopHandlers {
 public:
  StopHandlers() {
    g_stop_signal = 0;
    if (pipe(g_wake) == 0) {
      for (int fd : g_wake) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      for (int fd : g_wake) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    for (size_t k = 0; k < sizeof kStopSignals / sizeof kStopSignals[0]; ++k) {
      sigaction(kStopSignals[k], nullptr, &before_[k]);
    }
    Handle(OnStopInRunner);
  }
  ~StopHandlers() {
    for (size_t k = 0; k < sizeof kStopSignals / sizeof kStopSignals[0]; ++k) {
      sigaction(kStopSignals[k], &before_[k], nullptr);
    }
    for (int& fd : g_wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  StopHandlers(const StopHandlers&) = delete;
  StopHandlers& operator=(const StopHandlers&) = delete;

 private:
  struct sigaction before_[sizeof kStopSignals / sizeof kStopSignals[0]];
};

}  // namespace

PoolRun RunJobs(size_t count, int jobs, const std::function<int(size_t)>& job,
                const std::function<std::string(size_t)>& scratch) {
  StopHandlers handlers;
  PoolRun run;
  run.codes.assign(count, -1);
  std::vector<std::string> output(count);
  std::vector<char> done(count, 0);
  std::vector<int> status(count, 0);
  std::vector<Worker> running;
  size_t next_start = 0, next_print = 0;
  const bool one_thread = jobs > 1 && count > 1;
  char buf[65536];
  // Prints the finished jobs that are next in order.
  const auto print_ready = [&]() {
    while (run.end_status < 0 && next_print < count && done[next_print]) {
      std::fwrite(output[next_print].data(), 1, output[next_print].size(), stdout);
      std::fflush(stdout);
      output[next_print].clear();
      if (run.codes[next_print] < 0) run.end_status = status[next_print];
      ++next_print;
    }
  };
  while ((next_print < count || !running.empty()) && g_stop_signal == 0) {
    while (run.end_status < 0 && g_stop_signal == 0 && next_start < count &&
           running.size() < static_cast<size_t>(jobs)) {
      const Worker w = StartWorker(next_start, job, scratch(next_start), one_thread, running);
      if (w.pid < 0) {
        if (!running.empty()) break;  // try again when one has finished
        // No worker can be started at all: the job runs here, after the
        // output of the jobs before it.
        print_ready();
        if (run.end_status >= 0) break;
        run.codes[next_start] = job(next_start);
        done[next_start] = 1;
        ++next_start;
        continue;
      }
      running.push_back(w);
      ++next_start;
    }
    print_ready();
    if (running.empty()) {
      if (run.end_status >= 0 || next_start >= count) break;
      continue;
    }
    std::vector<pollfd> fds(running.size() + 1);
    for (size_t i = 0; i < running.size(); ++i) fds[i] = pollfd{running[i].out, POLLIN, 0};
    fds.back() = pollfd{g_wake[0], POLLIN, 0};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fds.assign(running.size() + 1, pollfd{-1, 0, POLLHUP});  // read them one after the other
      fds.back().revents = 0;
    }
    for (size_t i = running.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      const Worker w = running[i];
      const ssize_t got = read(w.out, buf, sizeof buf);
      if (got > 0) {
        output[w.index].append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      run.codes[w.index] = FinishWorker(w, &status[w.index]);
      done[w.index] = 1;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (g_stop_signal != 0) {
    run.stop_signal = g_stop_signal;
    StopWorkers(running, scratch);
    for (const Worker& w : running) run.codes[w.index] = -1;
    print_ready();  // the jobs that finished, in order up to the first that did not
  }
  return run;
}

void EndBySignal(int signal_number) {
  std::fflush(stdout);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

// getdents64 records: inode, offset, record length, type, then the name.
struct DirentRecord {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

void RemoveScratchNow(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return;
  for (int round = 0; round < 2; ++round) {
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char records[4096];
    for (;;) {
      const long got = syscall(SYS_getdents64, dir, records, sizeof records);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const DirentRecord* e = reinterpret_cast<const DirentRecord*>(records + at);
        const char* name = records + at + offsetof(DirentRecord, name);
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) unlinkat(dir, name, 0);
        at += e->length;
      }
    }
    close(dir);
    // A file made while the folder was read (the extractor, stopping) is
    // taken in a second round.
    if (rmdir(folder) == 0 || errno != ENOTEMPTY) return;
  }
}

namespace {

volatile sig_atomic_t g_held_signal = 0;

void OnStopHeld(int signal_number) {
  if (g_held_signal == 0) g_held_signal = signal_number;
}

}  // namespace

static_assert(sizeof kStopSignals / sizeof kStopSignals[0] == 3, "HeldStopSignals keeps a handler per stop signal");

HeldStopSignals::HeldStopSignals() {
  g_held_signal = 0;
  for (size_t k = 0; k < 3; ++k) sigaction(kStopSignals[k], nullptr, &before_[k]);
  Handle(OnStopHeld);
}

HeldStopSignals::~HeldStopSignals() {
  for (size_t k = 0; k < 3; ++k) sigaction(kStopSignals[k], &before_[k], nullptr);
}

int HeldStopSignals::Signal() const { return g_held_signal; }

}  // namespace speakerkit
