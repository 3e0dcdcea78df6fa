#include "speakerid/extractor.h"

#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "speakerid/outcome.h"

extern char** environ;

namespace {

// Extractor options (fixed; the window length here is the double constant,
// not the single-precision analysis window).
constexpr double kExtractorWindowSec = 0.0232;
constexpr int kMelFilters = 31;
constexpr double kLowerHz = 200.0;
constexpr double kUpperHz = 3500.0;
constexpr int kFftSize = 256;

std::string FormatF(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

}  // namespace

std::vector<std::string> ExtractorArgs(const std::string& wavPath, const std::string& featurePath,
                                       double rate, int numCep) {
  return {kExtractor,
          "-mswav", "yes",
          "-wlen", FormatF(kExtractorWindowSec),
          "-nfilt", std::to_string(kMelFilters),
          "-lowerf", FormatF(kLowerHz),
          "-upperf", FormatF(kUpperHz),
          "-nfft", std::to_string(kFftSize),
          "-srate", FormatF(rate),
          "-ncep", std::to_string(numCep),
          "-i", wavPath,
          "-o", featurePath};
}

std::vector<std::string> ExtractorEnvironment(char** env) {
  static const char kBlasThreads[] = "OPENBLAS_NUM_THREADS=";
  std::vector<std::string> out;
  bool set = false;
  for (char** e = env; e != nullptr && *e != nullptr; ++e) {
    out.emplace_back(*e);
    set = set || std::strncmp(*e, kBlasThreads, sizeof kBlasThreads - 1) == 0;
  }
  if (!set) out.push_back(std::string(kBlasThreads) + "1");
  return out;
}

namespace {

// A null-terminated pointer array over strings that outlive it.
std::vector<char*> PointerArray(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (const std::string& s : strings) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

}  // namespace

void RunExtractor(const std::vector<std::string>& args) {
  std::vector<char*> argv = PointerArray(args);
  const std::vector<std::string> env = ExtractorEnvironment(environ);
  std::vector<char*> envp = PointerArray(env);
  std::fflush(stdout);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kExtractor, nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    PrintLine(std::string("Cannot start ") + kExtractor + ": " + std::strerror(rc));
    return;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}
