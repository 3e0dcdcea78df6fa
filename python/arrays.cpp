/*
 * Checks arguments coming from Python before native code reads their memory through plain
 * pointers. TakeSamples and TakeFrames test the type, then the dtype, then the shape, and only
 * then make the array contiguous, so a rejected argument is never copied. The returned struct
 * holds a reference to the array that its data pointer points into, so the pointer must not
 * outlive the struct's array. The functions touch Python objects and throw Python exceptions, so
 * the interpreter lock must be held.
 */
#include "python/arrays.h"

#include <cmath>
#include <string>

#include "base/finite_values.h"

namespace speakerkit {
namespace {

// The array itself when it is C-contiguous, else a C-contiguous copy.
py::array Contiguous(const py::array& a) {
  // A strided view such as a[::2] lacks this flag and is copied, since the users of the data
  // pointer step through it without strides.
  if (a.flags() & py::array::c_style) return a;
  return py::module_::import("numpy").attr("ascontiguousarray")(a).cast<py::array>();
}

// obj as an array; TypeError "<what>, not <type>" when it is none.
py::array TakeArray(const py::handle& obj, const std::string& what) {
  // Tests without converting, so a list of numbers is refused rather than turned into an array.
  if (!py::isinstance<py::array>(obj))
    throw py::type_error(what + ", not " + py::str(py::type::of(obj).attr("__name__")).cast<std::string>());
  return py::reinterpret_borrow<py::array>(obj);
}

std::string DtypeName(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

}  // namespace

std::vector<double> Samples::Widened() const {
  std::vector<double> out(static_cast<size_t>(count));
  if (bits == 16) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(Int16()[i]);
  } else {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(Uint8()[i]);
  }
  return out;
}

Samples TakeSamples(const py::handle& obj) {
  const py::array a = TakeArray(obj, "samples must be a numpy array of int16 or uint8");
  Samples s;
  // Byte order is part of the comparison: big-endian int16 on a little-endian machine matches
  // neither branch and ends in the error.
  if (a.dtype().equal(py::dtype::of<int16_t>())) {
    s.bits = 16;
  } else if (a.dtype().equal(py::dtype::of<uint8_t>())) {
    s.bits = 8;
  } else {
    throw py::type_error("samples must be int16 (16-bit) or uint8 (8-bit) in native byte order, not " + DtypeName(a));
  }
  // A frames x channels array of one channel (read_wav's layout for more
  // channels, a column of it) is that channel.
  const bool column = a.ndim() == 2 && a.shape(1) == 1;
  if (a.ndim() != 1 && !column) {
    if (a.ndim() == 2) throw py::value_error("Only support 1 channel wave right now.");
    throw py::value_error("samples must be a one-dimensional array, not " + std::to_string(a.ndim()) + "-dimensional");
  }
  // Reshaping a column cut from a wider array can give a strided view, so the contiguity test
  // comes after it.
  s.array = Contiguous(column ? a.attr("reshape")(a.shape(0)).cast<py::array>() : a);
  // Taken from s.array, not a, because the copy may be the only contiguous one.
  s.data = s.array.data();
  s.count = static_cast<int64_t>(s.array.shape(0));
  return s;
}

Frames TakeFrames(const py::handle& obj, FiniteTest test) {
  const py::array a = TakeArray(obj, "frames must be a numpy float32 array");
  if (!a.dtype().equal(py::dtype::of<float>()))
    throw py::type_error("frames must be float32 in native byte order, not " + DtypeName(a) +
                         " (convert with frames.astype(numpy.float32))");
  if (a.ndim() != 2)
    throw py::value_error("frames must be a two-dimensional array (frames x values), not " + std::to_string(a.ndim()) +
                          "-dimensional");
  // Also keeps the division by dim below from dividing by zero. Zero rows are accepted.
  if (a.shape(1) < 1) throw py::value_error("frames must have at least one column");
  // dim is an int, so a wider array would not fit it.
  if (a.shape(1) > INT32_MAX) throw py::value_error("frames have too many columns");
  Frames f;
  f.array = Contiguous(a);
  f.data = static_cast<const float*>(f.array.data());
  f.rows = static_cast<size_t>(f.array.shape(0));
  f.dim = static_cast<int>(f.array.shape(1));
  if (test == FiniteTest::kCheckFinite) {
    const size_t values = f.rows * static_cast<size_t>(f.dim);
    const size_t first = FirstNonFinite(f.data, values);
    // The flat index becomes a row: value 25 with 10 columns lies in frame 2, counted from 0.
    if (first != values) ThrowNonFiniteFrame(first / static_cast<size_t>(f.dim));
  }
  return f;
}

void ThrowNonFiniteFrame(size_t frame) {
  throw py::value_error("frame " + std::to_string(frame) + " holds a value that is not a finite number");
}

void CheckRate(double rate) {
  // Zero, negative rates, infinities and NaN all fail this test.
  if (!(std::isfinite(rate) && rate > 0.0))
    throw py::value_error("the sample rate must be a positive number of Hz, not " + std::to_string(rate));
}

void CheckSilenceRatio(double silence_ratio) {
  // Zero and negative ratios pass; only infinities and NaN are refused.
  if (!std::isfinite(silence_ratio)) throw py::value_error("the silence ratio must be a finite number");
}

}  // namespace speakerkit
