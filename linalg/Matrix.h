// Dense, resizable, row-major matrix of single-precision floats with value
// semantics, plus Gauss-Jordan inversion.
//
// A matrix is either empty (0 x 0) or has both sizes positive. Nothing is
// reported: operands of different shapes combine over their common block
// (element-wise) or common inner length (products), out-of-range element
// references designate Vector::undef, and out-of-range index-list entries
// select 0.0. All arithmetic is single precision in ascending index order.
#pragma once

#include "linalg/Macros.h"
#include "linalg/Vector.h"

class Matrix {
 public:
  // 1 when the latest Inverse call of any matrix succeeded, 0 when it met a
  // singular pivot. Process-wide; read it through IsInverseOk() right after
  // the call.
  static int bInverseOk;

  Matrix();
  // rows x columns (empty if either is 0); all 0.0 when clear is true.
  Matrix(unsigned int rows, unsigned int columns, bool clear = false);
  Matrix(const Matrix& matrix);
  virtual ~Matrix();

  virtual Matrix& operator=(const Matrix& matrix);

  void Release();
  // Same shape: nothing changes. A zero size: released to 0 x 0. Otherwise a
  // fresh array; with keep the top-left common block keeps its (row, column)
  // positions and every other element is 0.0.
  virtual void Resize(unsigned int rows, unsigned int columns, bool keep = true);
  Matrix& Zero();
  unsigned int RowSize() const { return rowSize; }
  unsigned int ColumnSize() const { return columnSize; }
  // "Matrix RxC" then one line per row, each value in %g (6 digits) and a blank.
  void Print() const;

  // Element (r, c), or Vector::undef when out of range.
  float& operator()(unsigned int r, unsigned int c) {
    return (r < rowSize && c < columnSize) ? data[r * columnSize + c] : Vector::undef;
  }

  // Contiguous row-major elements (null when empty).
  float* Array() { return data; }
  const float* Array() const { return data; }

  // Row r as columnSize elements; a row at or beyond rowSize gives zeros.
  Vector& GetRow(unsigned int r, Vector& out) const;
  Vector GetRow(unsigned int r) const;
  Matrix& SetRow(const Vector& vector, unsigned int r);
  Matrix& SetColumn(const Vector& vector, unsigned int c);
  // Sum down each column: out[j] = sum over rows of (i, j).
  Vector& SumRow(Vector& out) const;
  Matrix& Transpose(Matrix& out) const;
  Matrix Transpose() const;
  // rowSize x ids.Size(): column i is column IndexOf(ids[i]), or zeros.
  Matrix& GetColumnSpace(const Vector& ids, Matrix& out) const;
  // rows.Size() x cols.Size() selection; out-of-range indices give 0.0.
  Matrix& GetMatrixSpace(const Vector& rows, const Vector& cols, Matrix& out) const;

  // Named forms write into out (a different object), resized to the result
  // shape, and return it; operator forms return a new object.
  Matrix& Add(const Matrix& matrix, Matrix& out) const;
  Matrix& Sub(const Matrix& matrix, Matrix& out) const;
  Matrix operator+(const Matrix& matrix) const;
  Matrix operator-(const Matrix& matrix) const;
  Matrix& operator+=(const Matrix& matrix);
  Matrix& Mult(float scalar, Matrix& out) const;
  Matrix operator*(float scalar) const;
  Matrix& operator*=(float scalar);
  // True division of each element (unlike Vector::Div).
  Matrix& Div(float scalar, Matrix& out) const;
  Matrix operator/(float scalar) const;
  Matrix& Mult(const Matrix& matrix, Matrix& out) const;
  Matrix operator*(const Matrix& matrix) const;
  Vector& Mult(const Vector& vector, Vector& out) const;
  Vector operator*(const Vector& vector) const;

  // Inverse (or, for a non-square matrix, the normal-equation pseudo-inverse)
  // into out, which may be this matrix. When det is not null it receives the
  // product of the pivots used (0.0 when singular or non-square). Sets
  // bInverseOk.
  Matrix& Inverse(Matrix& out, float* det = NULL) const;
  static int IsInverseOk();
  // Zeros with 1.0 on the leading diagonal; the shape is unchanged.
  Matrix& Identity();
  // Exchanges two rows; nothing happens when either is out of range.
  Matrix& SwapRow(unsigned int r1, unsigned int r2);

 protected:
  unsigned int rowSize;
  unsigned int columnSize;
  float* data;
};
