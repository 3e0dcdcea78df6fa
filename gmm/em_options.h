// Settings of the two EM trainers (doEM, MyDoEM), chosen by each program.
#pragma once

struct EmOptions {
  // The loop stops in iteration maxIterations + 1 (the limit line is written
  // and that iteration number returned) unless it converged before.
  int maxIterations = 200;
  // MyDoEM writes "MyDoEm, Iteration: N" at the start of every iteration.
  bool iterationLines = true;
};
