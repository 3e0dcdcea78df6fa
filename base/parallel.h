// Running independent pieces of work on several threads. Results never
// depend on the number of threads: every piece writes only its own outputs,
// and whatever must be combined in a fixed order is combined by the caller
// afterwards.
#pragma once

#include <cstddef>
#include <functional>

namespace speakerkit {

// Threads a numerical step uses when the command line gives no number: the
// first value of OMP_NUM_THREADS when it is a positive whole number (as
// OpenMP programs read it, "4" or "4,2"), otherwise the processors this
// process may run on. Always at least 1.
int DefaultThreadCount();

// Calls work(i) once for every i in [0, count) on up to threads threads (the
// caller's thread is one of them) and returns when all calls have finished.
// Pieces are handed out in increasing order of i; threads <= 1 runs them in
// order on the caller's thread. The helper threads are kept for later calls
// (calls made at the same time share them). When a piece throws, no further
// piece starts and the call rethrows the first exception once the pieces
// under way have finished.
void ParallelFor(size_t count, int threads, const std::function<void(size_t)>& work);

}  // namespace speakerkit
