// Small builders and views of vectors and matrices, shared by the linear
// algebra and mixture-model tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

inline Vector Vec(std::initializer_list<float> values) {
  Vector v(static_cast<unsigned int>(values.size()), false);
  unsigned int i = 0;
  for (float x : values) v(i++) = x;
  return v;
}

// Rows of equal length; an empty list gives the empty matrix.
inline Matrix Mat(std::initializer_list<std::initializer_list<float>> rows) {
  const unsigned int r = static_cast<unsigned int>(rows.size());
  const unsigned int c = r ? static_cast<unsigned int>(rows.begin()->size()) : 0;
  Matrix m(r, c, false);
  unsigned int i = 0;
  for (const auto& row : rows) {
    unsigned int j = 0;
    for (float x : row) m(i, j++) = x;
    i++;
  }
  return m;
}

inline std::vector<float> Elems(const Vector& v) { return std::vector<float>(v.Array(), v.Array() + v.Size()); }

// Rows as nested vectors, so a failing comparison prints the whole matrix.
inline std::vector<std::vector<float>> Rows(const Matrix& m) {
  std::vector<std::vector<float>> rows;
  for (unsigned int r = 0; r < m.RowSize(); r++)
    rows.emplace_back(m.Array() + r * m.ColumnSize(), m.Array() + (r + 1) * m.ColumnSize());
  return rows;
}
