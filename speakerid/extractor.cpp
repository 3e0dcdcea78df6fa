/*
 * Runs the external wave2feat program as a child process. ChooseExtractor settles which binary to
 * start and which hint to give, ExtractorArgs builds the argument vector, and RunExtractor or
 * RunExtractorHeld pass both to SpawnAndWait, which adds the environment, spawns and waits. The
 * two runners differ in where the child's output goes: to the console, or through temporary files
 * into the returned struct. Only a failure to start is reported; how the child ended is not.
 */
#include "speakerid/extractor.h"

#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/blas_threads.h"
#include "base/console.h"
#include "base/whole_file.h"

extern char** environ;

namespace speakerkit {

namespace {

// Extractor options (fixed; the window length here is the double constant,
// not the single-precision analysis window).
constexpr double kExtractorWindowSec = 0.0232;
constexpr int kMelFilters = 31;
constexpr double kLowerHz = 200.0;
constexpr double kUpperHz = 3500.0;
// At 8000 Hz, for example, the 0.0232 s window spans about 186 samples, which is below 256; above
// about 11034 Hz it would span more.
constexpr int kFftSize = 256;

std::string FormatF(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// path as one word of a shell command line: as it is when it holds only
// characters no shell gives a meaning, else in single quotes.
std::string ShellQuoted(const std::string& path) {
  // An empty path must be quoted too: '' is still a word, while nothing at all would vanish from
  // the command.
  const bool plain = !path.empty() && path.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-+,:@%") == std::string::npos;
  if (plain) return path;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  // readlink writes no terminating null, so the string is built from the returned length.
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  // A program directly under the root needs "/" here, since the empty prefix would mean that the
  // folder is unknown.
  return slash == 0 ? "/" : exe.substr(0, slash);
}

Extractor ChooseExtractor(ExtractorSearch search, const std::string& program_folder) {
  Extractor extractor;
  if (program_folder.empty()) return extractor;
  const std::string beside = program_folder + (program_folder.back() == '/' ? "" : "/") + "wave2feat";
  if (access(beside.c_str(), X_OK) != 0) return extractor;
  if (search == ExtractorSearch::kWorkingFolder) {
    // A ./wave2feat that is there but cannot be started (a link left
    // dangling by a moved build, a file that is not a program) is replaced.
    struct stat st;
    // lstat looks at the link itself: stat would fail on a dangling link, although its name is
    // taken and a plain ln -s would refuse it.
    const bool taken = lstat(kExtractor, &st) == 0;
    extractor.fix = std::string("link the extractor into the working folder: ln -s") + (taken ? "f " : " ") +
                    ShellQuoted(beside) + " .";
  } else if (access(kExtractor, X_OK) != 0) {
    extractor.path = beside;
  }
  return extractor;
}

std::string ExtractorMissing(const std::string& program_folder) {
  std::string line = std::string("Feature extractor ") + kExtractor + " not found in the working folder";
  if (!program_folder.empty()) line += " nor beside this program in " + program_folder;
  return line + " (copy or link wave2feat here)";
}

std::vector<std::string> ExtractorArgs(const std::string& wav_path, const std::string& feature_path, double rate,
                                       int num_cep, const std::string& program) {
  return {program,
          "-mswav",
          "yes",
          "-wlen",
          FormatF(kExtractorWindowSec),
          "-nfilt",
          std::to_string(kMelFilters),
          "-lowerf",
          FormatF(kLowerHz),
          "-upperf",
          FormatF(kUpperHz),
          "-nfft",
          std::to_string(kFftSize),
          "-srate",
          FormatF(rate),
          "-ncep",
          std::to_string(num_cep),
          "-i",
          wav_path,
          "-o",
          feature_path};
}

std::vector<std::string> ExtractorEnvironment(char** env, int threads) {
  static constexpr char kThreadsName[] = "OMP_NUM_THREADS=";
  std::vector<std::string> out;
  bool set = false;
  for (char** e = env; e != nullptr && *e != nullptr; ++e) {
    // An inherited entry is dropped rather than followed by a second one, because a lookup among
    // duplicate names commonly finds the first. The compared length leaves out the terminating
    // null but includes the "=", so longer names with the same beginning are kept.
    if (threads > 0 && std::strncmp(*e, kThreadsName, sizeof kThreadsName - 1) == 0) continue;
    out.emplace_back(*e);
    set = set || SetsBlasThreads(*e);
  }
  if (!set) out.push_back(kOneBlasThread);
  if (threads > 0) out.push_back(kThreadsName + std::to_string(threads));
  return out;
}

namespace {

// A null-terminated pointer array over strings that outlive it.
std::vector<char*> PointerArray(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  // The cast only fits the pointer type posix_spawn takes; it does not modify the strings.
  for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

// Starts the extractor (its standard output and error on out and err when
// they are not -1; threads as in ExtractorEnvironment) and waits for it;
// returns the start problem line or "".
std::string SpawnAndWait(const std::vector<std::string>& args, int out, int err, int threads, const std::string& fix) {
  std::vector<char*> argv = PointerArray(args);
  // Kept in a named local because envp points into these strings until the spawn has returned.
  const std::vector<std::string> env = ExtractorEnvironment(environ, threads);
  std::vector<char*> envp = PointerArray(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_t* use = nullptr;
  // Redirection needs both descriptors and affects the child alone. If setting it up fails, use
  // stays null and the child shares this process's output.
  if (out >= 0 && err >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
    if (posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO) == 0) {
      use = &actions;
    } else {
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  pid_t pid = 0;
  // args must not be empty. The path is used as given, without a PATH search, and the error comes
  // back as the return value, not in errno.
  const int rc = posix_spawn(&pid, args[0].c_str(), use, nullptr, argv.data(), envp.data());
  if (use != nullptr) posix_spawn_file_actions_destroy(use);
  if (rc != 0) return "Cannot start " + args[0] + ": " + std::strerror(rc) + (fix.empty() ? "" : "; " + fix);
  int wstatus = 0;
  // A signal can interrupt the wait; without the retry the caller could go on before the child has
  // finished its feature file.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return "";
}

// The whole content of a temporary file.
std::string ReadBack(FILE* f) {
  std::string text;
  if (f == nullptr) return text;
  std::fflush(f);
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading must first go back to the start.
  std::rewind(f);
  ReadRest(f, &text);
  return text;
}

}  // namespace

void RunExtractor(const std::vector<std::string>& args, const std::string& fix) {
  // The child writes to the same output directly, so text still buffered here would otherwise
  // appear after the child's.
  std::fflush(stdout);
  const std::string problem = SpawnAndWait(args, -1, -1, 0, fix);
  if (!problem.empty()) PrintLine(problem);
}

HeldExtractorRun RunExtractorHeld(const std::vector<std::string>& args, int threads, const std::string& fix) {
  HeldExtractorRun run;
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  // Both files or neither: with only one available, both streams go to the console and the strings
  // read back stay empty.
  const bool held = out != nullptr && err != nullptr;
  if (!held) std::fflush(stdout);
  run.start_problem = SpawnAndWait(args, held ? fileno(out) : -1, held ? fileno(err) : -1, threads, fix);
  run.out = ReadBack(out);
  run.err = ReadBack(err);
  if (out != nullptr) std::fclose(out);
  if (err != nullptr) std::fclose(err);
  return run;
}

}  // namespace speakerkit
