// Dense, resizable vector of single-precision floats with value semantics.
//
// Every copy owns its elements. Nothing is ever reported: operands of
// different sizes combine over their common length, and an out-of-range
// element reference designates the one process-wide spare cell
// Vector::undef (shared with Matrix). All arithmetic is single precision in
// ascending index order.
#pragma once

#include "linalg/Macros.h"

class Vector {
 public:
  // The spare cell behind every out-of-range element reference of any
  // Vector or Matrix. Starts at 0.0 and keeps whatever is written to it.
  static float undef;

  Vector();
  // size elements; all 0.0 when clear is true, unspecified otherwise.
  Vector(unsigned int size, bool clear = false);
  Vector(const Vector& vector);
  virtual ~Vector();

  // Takes the source's size (as Resize(n, false)) and copies its elements.
  Vector& operator=(const Vector& vector);

  // Frees the storage; the vector becomes empty.
  void Release();
  // Same size: nothing changes. Size 0: released. Otherwise a fresh array;
  // with keep the first min(old, new) elements are kept and the rest 0.0.
  virtual void Resize(unsigned int size, bool keep = true);
  Vector& Zero();
  unsigned int Size() const { return size; }

  // Element i, or Vector::undef when i >= Size().
  float& operator()(unsigned int i) { return i < size ? data[i] : undef; }

  // Contiguous elements (null when empty), for loops that need no checks.
  float* Array() { return data; }
  const float* Array() const { return data; }

  // Named forms write into out (a different object), resized to the result
  // size, and return it. Operator forms return a new vector.
  Vector& Add(const Vector& vector, Vector& out) const;  // size of left operand
  Vector& Sub(const Vector& vector, Vector& out) const;  // size of left operand
  Vector operator+(const Vector& vector) const;
  Vector operator-(const Vector& vector) const;
  Vector& operator+=(const Vector& vector);  // over the common length
  Vector& Mult(float scalar, Vector& out) const;
  Vector operator*(float scalar) const;
  // Multiplies by the reciprocal 1/scalar rounded to single precision.
  Vector& Div(float scalar, Vector& out) const;
  Vector operator/(float scalar) const;
  // Sum over the common length, accumulated in single precision from 0.0.
  float Dot(const Vector& vector) const;
  float operator*(const Vector& vector) const;
  // out[i] = element IndexOf(ids[i]) of this vector, 0.0 when out of range.
  Vector& GetSubVector(const Vector& ids, Vector& out) const;

  // Index conversion for vectors used as index lists: |floor(x + 0.5f)| with
  // the sum in single precision and the floor in double. Returns false (out
  // of range) for NaN and for magnitudes of 2^32 or more.
  static bool IndexOf(float x, unsigned int* index);

 protected:
  unsigned int size;
  float* data;
};
