// Pairing of frame marks with feature file bytes. Input layout: byte 0
// picks the frame dimension (26 most of the time), bytes 1-2 the number of
// mark bytes (clipped to what follows), then the marks, then the feature
// file. Marks and features are copied into buffers of exactly their size so
// the address sanitizer sees any read past either end.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "speakerid/MFCCTest.h"
#include "speakerid/identification.h"
#include "speakerid/scoring.h"

using namespace speakerkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int dim = data[0] < 200 ? kNumCep : 1 + data[0] % 40;
  size_t num_marks = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
  data += 3;
  size -= 3;
  if (num_marks > size) num_marks = size;
  const size_t num_feature = size - num_marks;
  std::unique_ptr<unsigned char[]> marks(new unsigned char[num_marks ? num_marks : 1]);
  std::unique_ptr<unsigned char[]> features(new unsigned char[num_feature ? num_feature : 1]);
  if (num_marks) std::memcpy(marks.get(), data, num_marks);
  if (num_feature) std::memcpy(features.get(), data + num_marks, num_feature);

  std::vector<float> out;
  const bool whole = PairMarksAndFeatures(num_marks ? marks.get() : nullptr, num_marks,
                                          num_feature ? features.get() : nullptr, num_feature, dim, &out);
  // Whole frames only, each backed by a mark byte 0 and by feature bytes.
  if (out.size() % static_cast<size_t>(dim) != 0) std::abort();
  const size_t frames = out.size() / static_cast<size_t>(dim);
  size_t kept = 0;
  for (size_t f = 0; f < num_marks; ++f) kept += marks[f] == 0;
  if (frames > kept) std::abort();
  const size_t present = num_feature >= 4 ? (num_feature - 4) / 4 : 0;
  if (frames * static_cast<size_t>(dim) > present) std::abort();
  if (num_feature >= 4) {
    const uint32_t promised = (uint32_t{features[0]} << 24) | (uint32_t{features[1]} << 16) |
                              (uint32_t{features[2]} << 8) | uint32_t{features[3]};
    if (whole != (promised <= present)) std::abort();
  } else if (whole) {
    std::abort();
  }
  return 0;
}
