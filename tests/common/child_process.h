// Test support: a program started in a child process that the test can
// drive while it runs (feeding FIFOs it reads, changing its folders), then
// waited for with its output.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "tests/common/run_capture.h"

// The user a child drops to when a test run as root needs permissions to
// apply (uid and gid of "nobody").
constexpr uid_t kNobody = 65534;

struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output and standard error together
};

// Starts argv (argv[0] a path) in cwd; as root with drop_privileges, the
// child first becomes "nobody" so that permissions apply to it.
Child Start(const std::vector<std::string>& argv, const std::string& cwd, bool drop_privileges);

// Reads the child's output to its end and waits for it.
RunResult Finish(Child c);

// Start, then Finish.
RunResult Exec(const std::vector<std::string>& argv, const std::string& cwd, bool drop_privileges = false);

// True when this process may switch a child to "nobody".
bool CanDropPrivileges();

bool StillRunning(pid_t pid);

// Waits until the child opens one of the FIFOs (not those in skip) for
// reading; returns its index and the write end in *fd, or -1 when the child
// ended first. The 60 s limit only guards against a hang; nothing is timed.
int WaitForReader(const std::vector<std::string>& fifos, const std::set<int>& skip, pid_t pid, int* fd);

// Writes bytes to the write end of a FIFO (blocking) and closes it.
void Feed(int fd, const std::string& bytes);
