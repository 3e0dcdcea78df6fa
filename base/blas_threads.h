// The number of OpenBLAS threads: OpenBLAS (which sphinxbase and the
// numerical libraries load) reads it from the environment as it
// initialises and starts a pool of that many threads, which spin for a while
// waiting for work. The toolkit's programs ask for one thread unless the
// user chose a number.
#pragma once

#include <cstring>

namespace speakerkit {

// The entry that asks for one thread.
constexpr char kOneBlasThread[] = "OPENBLAS_NUM_THREADS=1";

// Whether an environment entry ("NAME=value") sets the number of threads.
inline bool SetsBlasThreads(const char* entry) {
  constexpr size_t kName = sizeof "OPENBLAS_NUM_THREADS=" - 1;
  return std::strncmp(entry, kOneBlasThread, kName) == 0;
}

}  // namespace speakerkit
