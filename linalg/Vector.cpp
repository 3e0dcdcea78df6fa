/*
 * Manages one owned float array and its length, and builds arithmetic, dot products and index-list
 * selection on it. Changes of length go through Resize or Release, which keep data null exactly
 * when size is 0. The +, - and / operators and multiplication by a scalar prepare a result and let
 * the named forms fill it, and Div in turn relies on Mult. IndexOf turns float list entries into
 * element numbers, both for GetSubVector here and for the selections in Matrix.
 */
#include "linalg/Vector.h"

#include <cmath>
#include <cstring>

float Vector::undef = 0.0f;

namespace {

// A fresh array of n floats, all 0.0 (n > 0). Contents left "unspecified" by
// the interface are zeros here, so nothing ever reads indeterminate memory.
float* NewArray(unsigned int n) { return new float[n](); }

}  // namespace

Vector::Vector() : size(0), data(NULL) {}

Vector::Vector(unsigned int n, bool clear) : size(0), data(NULL) {
  (void)clear;  // the array always starts cleared
  if (n > 0) {
    data = NewArray(n);
    size = n;
  }
}

Vector::Vector(const Vector& vector) : size(0), data(NULL) {
  if (vector.size > 0) {
    data = NewArray(vector.size);
    size = vector.size;
    std::memcpy(data, vector.data, sizeof(float) * size);
  }
}

Vector::~Vector() { delete[] data; }

Vector& Vector::operator=(const Vector& vector) {
  if (this == &vector) return *this;
  // An array of equal size is reused; otherwise the old one is replaced, so pointers taken earlier
  // from Array() no longer hold.
  Resize(vector.size, false);
  if (size > 0) std::memcpy(data, vector.data, sizeof(float) * size);
  return *this;
}

void Vector::Release() {
  delete[] data;
  data = NULL;
  size = 0;
}

void Vector::Resize(unsigned int n, bool keep) {
  // Equal sizes return before keep matters, so old values remain and callers passing false must
  // overwrite them.
  if (n == size) return;
  if (n == 0) {
    Release();
    return;
  }
  // Allocated before the old array is freed: the kept elements are still needed as a source, and a
  // failed allocation changes nothing.
  float* fresh = NewArray(n);
  if (keep) {
    unsigned int common = n < size ? n : size;
    if (common > 0) std::memcpy(fresh, data, sizeof(float) * common);
  }
  delete[] data;
  data = fresh;
  size = n;
}

Vector& Vector::Zero() {
  for (unsigned int i = 0; i < size; i++) data[i] = 0.0f;
  return *this;
}

// The named forms below compute into a private result when out is one of the
// operands, so a careless call cannot read freed or half-written storage.

Vector& Vector::Add(const Vector& vector, Vector& out) const {
  if (&out == this || &out == &vector) {
    Vector result;
    Add(vector, result);
    out = result;
    return out;
  }
  out.Resize(size, false);
  unsigned int common = size < vector.size ? size : vector.size;
  for (unsigned int i = 0; i < common; i++) out.data[i] = data[i] + vector.data[i];
  // The tail comes from the left operand alone: {1, 2, 3} plus {10, 20} gives {11, 22, 3}.
  for (unsigned int i = common; i < size; i++) out.data[i] = data[i];
  return out;
}

Vector& Vector::Sub(const Vector& vector, Vector& out) const {
  if (&out == this || &out == &vector) {
    Vector result;
    Sub(vector, result);
    out = result;
    return out;
  }
  out.Resize(size, false);
  unsigned int common = size < vector.size ? size : vector.size;
  for (unsigned int i = 0; i < common; i++) out.data[i] = data[i] - vector.data[i];
  // Missing right-hand elements count as zero, so the left tail is copied unchanged.
  for (unsigned int i = common; i < size; i++) out.data[i] = data[i];
  return out;
}

Vector Vector::operator+(const Vector& vector) const {
  Vector result(size, false);
  Add(vector, result);
  return result;
}

Vector Vector::operator-(const Vector& vector) const {
  Vector result(size, false);
  Sub(vector, result);
  return result;
}

Vector& Vector::operator+=(const Vector& vector) {
  unsigned int common = size < vector.size ? size : vector.size;
  for (unsigned int i = 0; i < common; i++) data[i] += vector.data[i];
  return *this;
}

Vector& Vector::Mult(float scalar, Vector& out) const {
  // Each product needs only the element it replaces, so scaling in place needs no temporary.
  if (&out == this) {
    for (unsigned int i = 0; i < size; i++) data[i] = data[i] * scalar;
    return out;
  }
  out.Resize(size, false);
  for (unsigned int i = 0; i < size; i++) out.data[i] = data[i] * scalar;
  return out;
}

Vector Vector::operator*(float scalar) const {
  Vector result(size, false);
  Mult(scalar, result);
  return result;
}

Vector& Vector::Div(float scalar, Vector& out) const {
  // One division serves all elements, at the price of a second rounding, so results can differ in
  // the last bit from dividing each element.
  const float reciprocal = 1.0f / scalar;
  return Mult(reciprocal, out);
}

Vector Vector::operator/(float scalar) const {
  Vector result(size, false);
  Div(scalar, result);
  return result;
}

float Vector::Dot(const Vector& vector) const {
  // Surplus elements are ignored: {1, 2, 3} with {4, 5} gives 4 + 10 = 14, and an empty operand
  // gives 0.0.
  unsigned int common = size < vector.size ? size : vector.size;
  float sum = 0.0f;
  for (unsigned int i = 0; i < common; i++) sum += data[i] * vector.data[i];
  return sum;
}

float Vector::operator*(const Vector& vector) const { return Dot(vector); }

Vector& Vector::GetSubVector(const Vector& ids, Vector& out) const {
  if (&out == this || &out == &ids) {
    Vector result;
    GetSubVector(ids, result);
    out = result;
    return out;
  }
  out.Resize(ids.size, true);
  for (unsigned int i = 0; i < ids.size; i++) {
    unsigned int k = 0;
    // k is compared with size only after a successful conversion; a rejected entry yields 0.0.
    out.data[i] = (IndexOf(ids.data[i], &k) && k < size) ? data[k] : 0.0f;
  }
  return out;
}

bool Vector::IndexOf(float x, unsigned int* index) {
  // Adding one half before the floor rounds to the nearest whole number: 2.4 gives 2 and 2.5 gives
  // 3. For -1 the sum is -0.5, the floor -1 and the final index 1.
  const float shifted = x + 0.5f;  // single precision on purpose
  double k = std::floor(static_cast<double>(shifted));
  // NaN needs its own test because it compares false with the limit below and would reach the
  // integer cast.
  if (std::isnan(k)) return false;
  // Taking the magnitude first lets one upper limit reject large negative values too.
  k = std::fabs(k);
  if (k >= 4294967296.0) return false;  // also catches infinities
  if (index != NULL) *index = static_cast<unsigned int>(k);
  return true;
}
