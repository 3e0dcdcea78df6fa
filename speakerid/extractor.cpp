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

void RunExtractor(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kExtractor, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    PrintLine(std::string("Cannot start ") + kExtractor + ": " + std::strerror(rc));
    return;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}
