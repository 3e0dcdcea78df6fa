/*
 * Runs a function or a program in a forked child and collects its output and exit status. Both
 * kinds of run share one routine that forks, empties the two pipes and then waits for the child.
 * The remaining helpers build paths and argument lists, and make, read and remove the files and
 * folders that tests work on.
 */
#include "tests/common/run_capture.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Reads both pipes until both are closed.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    // Waiting on both pipes at once keeps the child from blocking on a full one while the parent
    // reads the other.
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a closed pipe is not looked at again.
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? out : err)->append(buf, static_cast<size_t>(n));
      }
    }
  }
}

// An exit with 3 gives 3; a child killed by signal 9 gives 128 + 9 = 137.
int DecodeStatus(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

namespace {

// Forks; the child runs child() (which must not return) with stdout and
// stderr going to pipes that the parent drains until the child has ended.
RunResult Capture(const std::function<void()>& child) {
  RunResult r;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  // Text still buffered at the fork would be copied into the child and could turn up in the
  // captured output.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    child();
    _exit(0);
  }
  // While the parent holds a write end, the pipe never reports its end and Drain would not return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Drain(out_pipe[0], err_pipe[0], &r.out, &r.err);
  int wstatus = 0;
  // Waiting comes after draining, since a child stuck writing to a full pipe could not exit.
  waitpid(pid, &wstatus, 0);
  r.status = DecodeStatus(wstatus);
  return r;
}

}  // namespace

RunResult RunInChild(const std::function<void()>& fn) {
  return Capture([&fn] {
    fn();
    // _exit does not flush stdio buffers, so without this the output of fn could be lost.
    fflush(stdout);
    _exit(0);
  });
}

void ExecFromChild(const std::vector<std::string>& argv, const std::string& cwd) {
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  // The folder changes before execv, so a relative argv[0] is looked up from cwd.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv returns only on failure, which leads to the 127 below.
  execv(args[0], args.data());
  _exit(127);
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  // An empty argv starts nothing and leaves the status at -1.
  if (argv.empty()) return RunResult();
  return Capture([&argv, &cwd] { ExecFromChild(argv, cwd); });
}

std::string BinPath(const std::string& program) {
#ifdef KIT_BIN_DIR
  return std::string(KIT_BIN_DIR) + "/" + program;
#else
  return program;
#endif
}

// A failing extractor ends the script with its own status and the input stays in place. Otherwise
// the loop shifts through the arguments and removes the file named after each -i.
void WriteExtractorRemovingItsInput(const std::string& path) {
  WriteFile(path, "#!/bin/sh\n\"" + BinPath("wave2feat") +
                      "\" \"$@\" || exit $?\n"
                      "while [ $# -gt 1 ]; do [ \"$1\" = -i ] && rm -f \"$2\"; shift; done\nexit 0\n");
  chmod(path.c_str(), 0755);
}

std::string CopyProgramInto(const std::string& program, const std::string& folder) {
  mkdir(folder.c_str(), 0777);
  const std::string to = folder + "/" + program;
  std::ifstream in(BinPath(program), std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // Closing first writes out buffered bytes, so a failed write shows in the check of out.
  out.close();
  if (!in || !out || chmod(to.c_str(), 0755) != 0) return "";
  return to;
}

std::string MakeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kittest.XXXXXX";
  // mkdtemp replaces the XXXXXX in place and so needs a writable, NUL-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data());
}

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Make read-only or unreadable folders removable again.
  chmod(path, 0700);
  return remove(path);
}
int OpenUp(const char* path, const struct stat* st, int flag, struct FTW*) {
  if (flag == FTW_D || flag == FTW_DNR || (st && S_ISDIR(st->st_mode))) chmod(path, 0700);
  return 0;
}
}  // namespace

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  // The first pass opens up folders before the second deletes, because entries cannot be removed
  // from a folder without write permission. FTW_DEPTH then visits contents before their folder,
  // which is empty when its turn comes. FTW_PHYS keeps both walks from following symbolic links.
  nftw(path.c_str(), OpenUp, 64, FTW_PHYS);
  nftw(path.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ProgramArgs(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BinPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
