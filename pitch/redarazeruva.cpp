// redarazeruva corpus-folder output-folder [--floor HZ] [--ceiling HZ]:
// pitch tracks and mean pitch per speaker.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "base/blas_threads.h"
#include "pitch/pitch_driver.h"

namespace {
// Environment entries the restart carries; a larger environment keeps its
// BLAS threads.
constexpr size_t kMaxEnvironment = 4096;

// sphinxbase loads OpenBLAS, which starts a pool of threads as it
// initialises; they spin for a while waiting for work that never comes,
// beside the utterances measured side by side. Unless the user chose a
// number, the program starts itself once more with OPENBLAS_NUM_THREADS=1,
// so that no pool is made (only when /proc/self/exe is this program, not a
// tool running it). It runs from the program's preinit array, before any
// shared library initialises, so the first start makes no pool either; the
// C library is not yet set up there, hence plain system calls and the
// environment as passed in.
void OneBlasThread(int /*argc*/, char** argv, char** envp) {
  static char* environment[kMaxEnvironment + 2];
  size_t n = 0;
  for (; envp[n] != nullptr; ++n) {
    if (SetsBlasThreads(envp[n]) || n == kMaxEnvironment) return;
    environment[n] = envp[n];
  }
  environment[n] = const_cast<char*>(kOneBlasThread);
  environment[n + 1] = nullptr;
  static char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  const char* base = std::strrchr(self, '/');
  if (std::strcmp(base != nullptr ? base + 1 : self, "redarazeruva") == 0) execve(self, argv, environment);
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const kRestartWithOneBlasThread)(int, char**,
                                                                                         char**) = OneBlasThread;

int main(int argc, char** argv) {
  // Where the pool exists all the same, BLAS work (if any) stays on the
  // calling thread; nothing to do when the library is not loaded.
  using SetThreads = void (*)(int);
  if (auto set_threads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    set_threads(1);
  }
  return RunPitchExtraction(argc, argv);
}
