// redarazeruva corpus-folder output-folder [--floor HZ] [--ceiling HZ]:
// pitch tracks and mean pitch per speaker.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "pitch/pitch_driver.h"

namespace {

// sphinxbase loads OpenBLAS, which starts a pool of threads as it loads;
// they spin for a while waiting for work that never comes, beside the
// utterances measured side by side. Unless the user chose a number, the
// program starts itself once more with one BLAS thread, so that no pool is
// made (only when /proc/self/exe is this program, not a tool running it).
void OneBlasThread(char** argv) {
  if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  const char* base = std::strrchr(self, '/');
  if (std::strcmp(base != nullptr ? base + 1 : self, "redarazeruva") == 0) execv(self, argv);
}

}  // namespace

int main(int argc, char** argv) {
  OneBlasThread(argv);
  // Where the pool exists all the same, BLAS work (if any) stays on the
  // calling thread; nothing to do when the library is not loaded.
  using SetThreads = void (*)(int);
  if (auto set_threads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    set_threads(1);
  }
  return RunPitchExtraction(argc, argv);
}
