// redarazeruva corpus-folder output-folder [--floor HZ] [--ceiling HZ]:
// pitch tracks and mean pitch per speaker.
#include <dlfcn.h>

#include "pitch/pitch_driver.h"

int main(int argc, char** argv) {
  // sphinxbase pulls in OpenBLAS, whose threads would compete with the
  // utterances measured side by side: BLAS work, if any, stays on the
  // calling thread (nothing to do when the library is not loaded).
  using SetThreads = void (*)(int);
  if (auto set_threads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    set_threads(1);
  }
  return RunPitchExtraction(argc, argv);
}
