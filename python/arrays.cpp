#include "python/arrays.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace speakerkit {
namespace {

// The array itself when it is C-contiguous, else a C-contiguous copy.
py::array Contiguous(const py::array& a) {
  if (a.flags() & py::array::c_style) return a;
  return py::module_::import("numpy").attr("ascontiguousarray")(a).cast<py::array>();
}

constexpr size_t kAllFinite = static_cast<size_t>(-1);

// True when one of values[0, n) is infinite or not a number (its exponent
// bits all ones); the loop has no branch per value, so the compiler runs it
// on vector registers and the test costs little beside the work on the frames.
bool AnyNonFinite(const float* values, size_t n) {
  uint32_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    bad |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  return bad != 0;
}

// Index of the first value that is infinite or not a number, or kAllFinite.
size_t FirstNonFinite(const float* values, size_t n) {
  constexpr size_t kBlock = 4096;
  for (size_t from = 0; from < n; from += kBlock) {
    const size_t count = std::min(kBlock, n - from);
    if (!AnyNonFinite(values + from, count)) continue;
    for (size_t i = from; i < from + count; ++i)
      if (!std::isfinite(values[i])) return i;
  }
  return kAllFinite;
}

// obj as an array; TypeError "<what>, not <type>" when it is none.
py::array TakeArray(const py::handle& obj, const std::string& what) {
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
  if (a.dtype().equal(py::dtype::of<int16_t>())) {
    s.bits = 16;
  } else if (a.dtype().equal(py::dtype::of<uint8_t>())) {
    s.bits = 8;
  } else {
    throw py::type_error("samples must be int16 (16-bit) or uint8 (8-bit) in native byte order, not " + DtypeName(a));
  }
  if (a.ndim() != 1) {
    if (a.ndim() == 2) throw py::value_error("Only support 1 channel wave right now.");
    throw py::value_error("samples must be a one-dimensional array, not " + std::to_string(a.ndim()) + "-dimensional");
  }
  s.array = Contiguous(a);
  s.data = s.array.data();
  s.count = static_cast<int64_t>(s.array.shape(0));
  return s;
}

Frames TakeFrames(const py::handle& obj) {
  const py::array a = TakeArray(obj, "frames must be a numpy float32 array");
  if (!a.dtype().equal(py::dtype::of<float>()))
    throw py::type_error("frames must be float32 in native byte order, not " + DtypeName(a) +
                         " (convert with frames.astype(numpy.float32))");
  if (a.ndim() != 2)
    throw py::value_error("frames must be a two-dimensional array (frames x values), not " + std::to_string(a.ndim()) +
                          "-dimensional");
  if (a.shape(1) < 1) throw py::value_error("frames must have at least one column");
  if (a.shape(1) > INT32_MAX) throw py::value_error("frames have too many columns");
  Frames f;
  f.array = Contiguous(a);
  f.data = static_cast<const float*>(f.array.data());
  f.rows = static_cast<size_t>(f.array.shape(0));
  f.dim = static_cast<int>(f.array.shape(1));
  const size_t first = FirstNonFinite(f.data, f.rows * static_cast<size_t>(f.dim));
  if (first != kAllFinite) {
    throw py::value_error("frame " + std::to_string(first / static_cast<size_t>(f.dim)) +
                          " holds a value that is not a finite number");
  }
  return f;
}

void CheckRate(double rate) {
  if (!(std::isfinite(rate) && rate > 0.0))
    throw py::value_error("the sample rate must be a positive number of Hz, not " + std::to_string(rate));
}

}  // namespace speakerkit
