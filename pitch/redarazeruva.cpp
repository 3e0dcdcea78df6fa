// redarazeruva corpus-folder output-folder [--floor HZ] [--ceiling HZ]:
// pitch tracks and mean pitch per speaker.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/blas_threads.h"
#include "base/console.h"  // PrintLine
#include "pitch/pitch_driver.h"
#include "pitch/track_estimator.h"  // the pitch range's defaults and bounds

namespace speakerkit {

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

const char* const kUsage[] = {
    "Usage: redarazeruva CORPUS_FOLDER OUTPUT_FOLDER [--floor HZ] [--ceiling HZ]",
    "Pitch of every utterance of every speaker, in 25 ms frames every 10 ms, values one octave off moved back.",
    "  CORPUS_FOLDER  one sub-folder per speaker, each holding its mono 8- or 16-bit WAVE utterances",
    "  OUTPUT_FOLDER  made by the run (it must not exist, its parent must): per speaker Raw_Pitch.txt,",
    "                 Pitch.txt, Pitch_Track.tsv; Pitch_Mean.txt and Pitch_Summary.tsv for all speakers",
    nullptr};

bool IsHelpWord(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

// --help or -h in place of the two folders (a call of one argument) or
// among the options after them. A call of two arguments is the designed
// one whatever they are (a corpus folder may be named -h).
bool HelpRequested(int argc, char** argv) {
  if (argc == 2) return IsHelpWord(argv[1]);
  for (int i = 3; i < argc; ++i) {
    if (IsHelpWord(argv[i])) return true;
  }
  return false;
}

// The designed line of a call without its two arguments, from the driver
// (which prints it and does nothing else), then the usage; status 0.
int Help(char** argv) {
  const int status = RunPitchExtraction(1, argv);
  for (const char* const* line = kUsage; *line != nullptr; ++line) PrintLine(*line);
  char range[160];
  std::snprintf(range, sizeof range,
                "  --floor HZ, --ceiling HZ  the pitch range of the track (default %g and %g Hz; from %g to %g Hz)",
                kDefaultFloorHz, kDefaultCeilingHz, kMinFloorHz, kMaxCeilingHz);
  PrintLine(range);
  PrintLine("Example: redarazeruva corpus/train pitch");
  return status;
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const kRestartWithOneBlasThread)(int, char**,
                                                                                         char**) = OneBlasThread;

}  // namespace speakerkit

int main(int argc, char** argv) {
  // Where the pool exists all the same, BLAS work (if any) stays on the
  // calling thread; nothing to do when the library is not loaded.
  using SetThreads = void (*)(int);
  if (auto set_threads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    set_threads(1);
  }
  if (speakerkit::HelpRequested(argc, argv)) return speakerkit::Help(argv);
  return speakerkit::RunPitchExtraction(argc, argv);
}
