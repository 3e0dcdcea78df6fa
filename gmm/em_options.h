// Settings of the two EM trainers (doEM, MyDoEM), chosen by each program.
#pragma once

#include "gmm/diag_kernel.h"

namespace speakerkit {

struct EmOptions {
  // The loop stops in iteration max_iterations + 1 (the limit line is written
  // and that iteration number returned) unless it converged before.
  int max_iterations = 200;
  // MyDoEM writes "MyDoEm, Iteration: N" at the start of every iteration.
  bool iteration_lines = true;
  // Both trainers write "EM stops here. Max number of iterations has been
  // reached." when the loop passes max_iterations; off for callers that tell
  // the stop in their own way (the Python module's iterations attribute).
  bool limit_line = true;
  // Threads of MyDoEM's steps (the densities and responsibilities split by
  // frames, the sums of the maximisation by states: each sum keeps its one
  // order, so the model is the same bit for bit on any count). 1 or less:
  // the caller's thread only.
  int threads = 1;
  // The kernel path of MyDoEM (every path gives the same bits; for tests
  // and benchmarks).
  DiagKernelPath kernel = DiagKernelPath::kAuto;
};

}  // namespace speakerkit
