// Shared helpers of the fuzz targets: a scratch file for the readers that
// take a file name, and a quiet standard output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// The readers print notices on standard output; the fuzzer reports on
// standard error, so the notices go to /dev/null.
inline void SilenceStdout() {
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    dup2(fd, 1);
    close(fd);
  }
}

// Path of one scratch file in a private folder (in /dev/shm when there is
// one, so the many rewrites stay in memory). The folder is made once per
// process and removed at exit.
inline const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string tmpl = std::string(base) + "/kitfuzz.XXXXXX";
    static std::string dir;
    dir = mkdtemp(&tmpl[0]) ? tmpl : std::string(".");
    std::atexit([] {
      unlink((dir + "/input").c_str());
      rmdir(dir.c_str());
    });
    return dir + "/input";
  }();
  return path;
}

// Writes the fuzz input to the scratch file and returns its path.
inline const char* WriteScratch(const uint8_t* data, size_t size) {
  const std::string& path = ScratchFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
  return path.c_str();
}

}  // namespace fuzz
