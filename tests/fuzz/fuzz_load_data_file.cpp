// loadDataFile on an arbitrary data matrix text file: no crash, and the
// matrix is either empty or has both sizes positive.
#include <cstdlib>

#include "gmm/gmr.h"
#include "tests/fuzz/fuzz_util.h"

using namespace speakerkit;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz::WriteScratch(data, size);
  GaussianMixture model;
  Matrix m = model.loadDataFile(path);
  if ((m.RowSize() == 0) != (m.ColumnSize() == 0)) std::abort();
  // No more rows than lines, no more columns than numbers fit in a line.
  if (m.RowSize() > size || m.ColumnSize() > size / 2 + 1) std::abort();
  return 0;
}
