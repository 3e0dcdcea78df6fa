/*
 * Runs a program as a child whose output comes back through one pipe. Start returns at once with
 * the pid and the read end, so the caller can act while the child runs; Finish then collects
 * output and status. In between, WaitForReader yields a write end that Feed fills and closes.
 */
#include "tests/common/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

Child Start(const std::vector<std::string>& argv, const std::string& cwd, bool drop_privileges) {
  Child c;
  int p[2];
  if (pipe(p) != 0) return c;
  std::fflush(stdout);
  c.pid = fork();
  if (c.pid == 0) {
    dup2(p[1], 1);
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    if (drop_privileges && geteuid() == 0) {
      // The uid goes last: once root is given up, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
    }
    ExecFromChild(argv, cwd);
  }
  // With this write end left open in the parent, Finish would never see the end of the output.
  close(p[1]);
  c.out = p[0];
  return c;
}

RunResult Finish(Child c) {
  RunResult r;
  char buf[65536];
  ssize_t n;
  while ((n = read(c.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(c.out);
  int w = 0;
  // Waiting comes after the output has ended, because a child blocked on a full pipe would never
  // exit.
  waitpid(c.pid, &w, 0);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : (WIFSIGNALED(w) ? 128 + WTERMSIG(w) : -1);
  return r;
}

RunResult Exec(const std::vector<std::string>& argv, const std::string& cwd, bool drop_privileges) {
  return Finish(Start(argv, cwd, drop_privileges));
}

bool CanDropPrivileges() {
  const pid_t pid = fork();
  // Tried in a throwaway child, since the switch cannot be undone.
  if (pid == 0) _exit(setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 ? 0 : 1);
  int w = 0;
  waitpid(pid, &w, 0);
  return WIFEXITED(w) && WEXITSTATUS(w) == 0;
}

bool StillRunning(pid_t pid) {
  siginfo_t info;
  info.si_pid = 0;
  // WNOWAIT leaves an ended child waitable, so Finish can still fetch its status.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int WaitForReader(const std::vector<std::string>& fifos, const std::set<int>& skip, pid_t pid, int* fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < fifos.size(); ++i) {
      // A non-blocking open for writing fails while a FIFO has no reader, so success means one is
      // there.
      if (skip.count(static_cast<int>(i))) continue;
      *fd = open(fifos[i].c_str(), O_WRONLY | O_NONBLOCK);
      if (*fd >= 0) return static_cast<int>(i);
    }
    if (!StillRunning(pid)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

void Feed(int fd, const std::string& bytes) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}
