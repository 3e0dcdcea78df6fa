// The numpy arrays the bindings take and give: checked dtype and shape,
// C-contiguous views (a copy only when the array is not laid out that way),
// and results handed to Python without a copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace speakerkit {

namespace py = pybind11;

// One channel of PCM samples: int16 for 16-bit files, uint8 for 8-bit ones
// (unsigned, 128 the centre, as in the file).
struct Samples {
  py::array array;  // keeps the memory alive while the samples are used
  const void* data = nullptr;
  int64_t count = 0;
  int bits = 0;  // 16 or 8

  const int16_t* Int16() const { return static_cast<const int16_t*>(data); }
  const uint8_t* Uint8() const { return static_cast<const uint8_t*>(data); }
  // The raw values widened to double, as the WAVE reader holds them.
  std::vector<double> Widened() const;
};

// TypeError unless obj is a numpy array of int16 or uint8 in native byte
// order; ValueError unless it is one-dimensional or one column of frames x
// channels (a file of more channels gives a two-dimensional array: the
// programs read mono only).
Samples TakeSamples(const py::handle& obj);

// Frames of float32 values, one row per frame.
struct Frames {
  py::array array;
  const float* data = nullptr;
  size_t rows = 0;
  int dim = 0;
};

// Whether TakeFrames tests the values: kCheckFinite for work that takes the
// frames as a whole (training, adaptation, verification scores),
// kCallerChecks for scoring, which tests every block of frames right after
// it scores it.
enum class FiniteTest { kCheckFinite, kCallerChecks };

// TypeError unless obj is a numpy float32 array in native byte order;
// ValueError unless it is two-dimensional with at least one column, and
// (kCheckFinite) when a value is not a finite number (the programs read
// numbers only).
Frames TakeFrames(const py::handle& obj, FiniteTest test = FiniteTest::kCheckFinite);

// The ValueError of frames whose frame holds an infinity or NaN.
[[noreturn]] void ThrowNonFiniteFrame(size_t frame);

// ValueError unless rate is a finite positive number.
void CheckRate(double rate);
// ValueError unless the silence ratio is a finite number.
void CheckSilenceRatio(double silence_ratio);

// A numpy array over values that Python then owns (no copy): shape given,
// row-major.
template <class T>
py::array_t<T> GiveArray(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owned->data(), free_when_done);
}

}  // namespace speakerkit
