/*
 * Stores the elements row after row in one owned array, element (r, c) at r * columnSize + c, and
 * builds copying, selection, arithmetic and inversion on that layout. The named forms give out its
 * shape through Resize or assignment and then fill it through raw pointers; the +, -, * and /
 * operators prepare a result object and pass it to them. Shapes are settled before the loops,
 * which clip to the sizes both operands share. Inverse reduces a working copy with SwapRow and
 * Identity and leaves its outcome in the process-wide bInverseOk, so the flag must be read before
 * another inversion runs.
 */
#include "linalg/Matrix.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

int Matrix::bInverseOk = 1;

namespace {

// Element count of a rows x columns shape (both positive). A count that does
// not fit in 32 bits is refused like any other failed allocation, so indices
// r * columns + c never wrap.
unsigned int CheckedCount(unsigned int rows, unsigned int columns) {
  // One factor is widened before multiplying, so the product is exact: 65536 x 65536 gives
  // 4294967296, which the next line refuses, where a 32-bit product would wrap to 0.
  const std::uint64_t count = static_cast<std::uint64_t>(rows) * columns;
  if (count > 0xFFFFFFFFull) throw std::bad_alloc();
  return static_cast<unsigned int>(count);
}

// A fresh, cleared array; contents the interface leaves unspecified are 0.0.
float* NewArray(unsigned int count) { return new float[count](); }

}  // namespace

Matrix::Matrix() : rowSize(0), columnSize(0), data(NULL) {}

Matrix::Matrix(unsigned int rows, unsigned int columns, bool clear) : rowSize(0), columnSize(0), data(NULL) {
  (void)clear;  // the array always starts cleared
  // A shape such as 0 x 5 becomes 0 x 0, which keeps data null exactly when both sizes are 0.
  if (rows == 0 || columns == 0) return;
  data = NewArray(CheckedCount(rows, columns));
  rowSize = rows;
  columnSize = columns;
}

Matrix::Matrix(const Matrix& matrix) : rowSize(0), columnSize(0), data(NULL) {
  if (matrix.data == NULL) return;
  // This product cannot wrap, because the source's shape passed CheckedCount when its array was
  // made.
  const unsigned int count = matrix.rowSize * matrix.columnSize;
  data = NewArray(count);
  std::memcpy(data, matrix.data, sizeof(float) * count);
  rowSize = matrix.rowSize;
  columnSize = matrix.columnSize;
}

Matrix::~Matrix() { delete[] data; }

Matrix& Matrix::operator=(const Matrix& matrix) {
  if (this == &matrix) return *this;
  // After this call both shapes agree, so one block copy is enough. An array of the same shape is
  // reused, and an empty source leaves data null, which skips the copy.
  Resize(matrix.rowSize, matrix.columnSize, false);
  if (data != NULL) std::memcpy(data, matrix.data, sizeof(float) * rowSize * columnSize);
  return *this;
}

// Pointer and sizes are reset together, so a second Release or the destructor deletes null and
// loops over the sizes do nothing.
void Matrix::Release() {
  delete[] data;
  data = NULL;
  rowSize = 0;
  columnSize = 0;
}

void Matrix::Resize(unsigned int rows, unsigned int columns, bool keep) {
  // This return comes before keep is looked at, so the old values survive even when keep is false.
  // Callers passing false must therefore write every element themselves.
  if (rows == rowSize && columns == columnSize) return;
  if (rows == 0 || columns == 0) {
    Release();
    return;
  }
  // The new array is obtained before the old one is freed, so a failed allocation leaves the
  // matrix as it was.
  float* fresh = NewArray(CheckedCount(rows, columns));
  if (keep && data != NULL) {
    const unsigned int keep_rows = rows < rowSize ? rows : rowSize;
    const unsigned int keep_columns = columns < columnSize ? columns : columnSize;
    // Rows are copied one at a time because the stride changes with the column count: going from 2
    // x 2 to 2 x 3 moves element (1, 0) from index 2 to index 3.
    for (unsigned int r = 0; r < keep_rows; r++)
      std::memcpy(fresh + r * columns, data + r * columnSize, sizeof(float) * keep_columns);
  }
  delete[] data;
  data = fresh;
  rowSize = rows;
  columnSize = columns;
}

Matrix& Matrix::Zero() {
  const unsigned int count = rowSize * columnSize;
  for (unsigned int i = 0; i < count; i++) data[i] = 0.0f;
  return *this;
}

void Matrix::Print() const {
  std::cout << "Matrix " << rowSize << "x" << columnSize << std::endl;
  for (unsigned int r = 0; r < rowSize; r++) {
    for (unsigned int c = 0; c < columnSize; c++) std::cout << data[r * columnSize + c] << " ";
    std::cout << std::endl;
  }
}

Vector& Matrix::GetRow(unsigned int r, Vector& out) const {
  out.Resize(columnSize, false);
  float* dst = out.Array();
  // The row test guards every read, so a row out of range never touches data.
  for (unsigned int c = 0; c < columnSize; c++) dst[c] = r < rowSize ? data[r * columnSize + c] : 0.0f;
  return out;
}

Vector Matrix::GetRow(unsigned int r) const {
  Vector result(columnSize, false);
  GetRow(r, result);
  return result;
}

Matrix& Matrix::SetRow(const Vector& vector, unsigned int r) {
  if (r >= rowSize) return *this;
  // A shorter vector leaves the rest of the row as it was, and a longer one is cut off: two values
  // set into a row of three change columns 0 and 1 only.
  const unsigned int n = vector.Size() < columnSize ? vector.Size() : columnSize;
  const float* src = vector.Array();
  for (unsigned int c = 0; c < n; c++) data[r * columnSize + c] = src[c];
  return *this;
}

Matrix& Matrix::SetColumn(const Vector& vector, unsigned int c) {
  if (c >= columnSize) return *this;
  const unsigned int n = vector.Size() < rowSize ? vector.Size() : rowSize;
  const float* src = vector.Array();
  // Consecutive elements of a column lie columnSize apart, so they are written one by one.
  for (unsigned int r = 0; r < n; r++) data[r * columnSize + c] = src[r];
  return *this;
}

Vector& Matrix::SumRow(Vector& out) const {
  out.Resize(columnSize, false);
  float* dst = out.Array();
  for (unsigned int c = 0; c < columnSize; c++) {
    // The sum restarts for each column and adds rows from the top down; the order matters because
    // each float addition rounds.
    float sum = 0.0f;
    for (unsigned int r = 0; r < rowSize; r++) sum += data[r * columnSize + c];
    dst[c] = sum;
  }
  return out;
}

// The named forms compute into a private result when out is one of the
// operands, so a careless call cannot read freed or half-written storage.

Matrix& Matrix::Transpose(Matrix& out) const {
  if (&out == this) {
    // The nested call receives a distinct object, so it takes the direct path below and recursion
    // stops after one level.
    Matrix result;
    Transpose(result);
    out = result;
    return out;
  }
  out.Resize(columnSize, rowSize, false);
  // The result has rowSize columns, hence the stride: in a 2 x 3 matrix, element (0, 2) moves from
  // index 2 to index 2 * 2 + 0 = 4.
  for (unsigned int r = 0; r < rowSize; r++)
    for (unsigned int c = 0; c < columnSize; c++) out.data[c * rowSize + r] = data[r * columnSize + c];
  return out;
}

Matrix Matrix::Transpose() const {
  Matrix result(columnSize, rowSize, false);
  Transpose(result);
  return result;
}

Matrix& Matrix::GetColumnSpace(const Vector& ids, Matrix& out) const {
  if (&out == this) {
    Matrix result;
    GetColumnSpace(ids, result);
    out = result;
    return out;
  }
  const unsigned int n = ids.Size();
  out.Resize(rowSize, n, false);
  if (out.data == NULL) return out;
  const float* index = ids.Array();
  for (unsigned int i = 0; i < n; i++) {
    unsigned int k = 0;
    // Conversion and range check are both needed: in a matrix of two columns the id 2.0 converts
    // to 2 but fails the check, so its column is zeros. Repeated ids repeat the column.
    const bool inside = Vector::IndexOf(index[i], &k) && k < columnSize;
    for (unsigned int r = 0; r < rowSize; r++) out.data[r * n + i] = inside ? data[r * columnSize + k] : 0.0f;
  }
  return out;
}

Matrix& Matrix::GetMatrixSpace(const Vector& rows, const Vector& cols, Matrix& out) const {
  if (&out == this) {
    Matrix result;
    GetMatrixSpace(rows, cols, result);
    out = result;
    return out;
  }
  const unsigned int nr = rows.Size();
  const unsigned int nc = cols.Size();
  out.Resize(nr, nc, false);
  if (out.data == NULL) return out;
  const float* row_index = rows.Array();
  const float* col_index = cols.Array();
  for (unsigned int i = 0; i < nr; i++) {
    unsigned int r = 0;
    // The row index is converted once per output row. If it is out of range, the test below stops
    // before converting the column index and the whole row becomes 0.0.
    const bool row_inside = Vector::IndexOf(row_index[i], &r) && r < rowSize;
    for (unsigned int j = 0; j < nc; j++) {
      unsigned int c = 0;
      const bool inside = row_inside && Vector::IndexOf(col_index[j], &c) && c < columnSize;
      out.data[i * nc + j] = inside ? data[r * columnSize + c] : 0.0f;
    }
  }
  return out;
}

Matrix& Matrix::Add(const Matrix& matrix, Matrix& out) const {
  if (&out == this || &out == &matrix) {
    Matrix result;
    Add(matrix, result);
    out = result;
    return out;
  }
  // Copying the left operand first sets the shape and fills the part the right operand does not
  // cover. Adding a 1 x 2 matrix to a 2 x 2 one changes row 0 and leaves row 1 with the left
  // values.
  out = *this;
  const unsigned int rows = rowSize < matrix.rowSize ? rowSize : matrix.rowSize;
  const unsigned int cols = columnSize < matrix.columnSize ? columnSize : matrix.columnSize;
  for (unsigned int r = 0; r < rows; r++)
    for (unsigned int c = 0; c < cols; c++)
      out.data[r * columnSize + c] = data[r * columnSize + c] + matrix.data[r * matrix.columnSize + c];
  return out;
}

Matrix& Matrix::Sub(const Matrix& matrix, Matrix& out) const {
  if (&out == this || &out == &matrix) {
    Matrix result;
    Sub(matrix, result);
    out = result;
    return out;
  }
  // Elements outside the common block keep the left operand's values; a larger right operand adds
  // nothing to the shape.
  out = *this;
  const unsigned int rows = rowSize < matrix.rowSize ? rowSize : matrix.rowSize;
  const unsigned int cols = columnSize < matrix.columnSize ? columnSize : matrix.columnSize;
  for (unsigned int r = 0; r < rows; r++)
    for (unsigned int c = 0; c < cols; c++)
      out.data[r * columnSize + c] = data[r * columnSize + c] - matrix.data[r * matrix.columnSize + c];
  return out;
}

Matrix Matrix::operator+(const Matrix& matrix) const {
  // The result already has the final shape, so the assignment inside Add finds matching sizes and
  // allocates no second array.
  Matrix result(rowSize, columnSize, false);
  Add(matrix, result);
  return result;
}

Matrix Matrix::operator-(const Matrix& matrix) const {
  Matrix result(rowSize, columnSize, false);
  Sub(matrix, result);
  return result;
}

// Works in place without a temporary, since each element depends only on its own position; adding
// a matrix to itself doubles it.
Matrix& Matrix::operator+=(const Matrix& matrix) {
  const unsigned int rows = rowSize < matrix.rowSize ? rowSize : matrix.rowSize;
  const unsigned int cols = columnSize < matrix.columnSize ? columnSize : matrix.columnSize;
  for (unsigned int r = 0; r < rows; r++)
    for (unsigned int c = 0; c < cols; c++) data[r * columnSize + c] += matrix.data[r * matrix.columnSize + c];
  return *this;
}

Matrix& Matrix::Mult(float scalar, Matrix& out) const {
  // Writing over this matrix is allowed here because each product reads only the element it
  // replaces.
  if (&out != this) out.Resize(rowSize, columnSize, false);
  const unsigned int count = rowSize * columnSize;
  for (unsigned int i = 0; i < count; i++) out.data[i] = data[i] * scalar;
  return out;
}

Matrix Matrix::operator*(float scalar) const {
  Matrix result(rowSize, columnSize, false);
  Mult(scalar, result);
  return result;
}

Matrix& Matrix::operator*=(float scalar) { return Mult(scalar, *this); }

Matrix& Matrix::Div(float scalar, Matrix& out) const {
  if (&out != this) out.Resize(rowSize, columnSize, false);
  const unsigned int count = rowSize * columnSize;
  // Dividing directly rounds once per element, while multiplying by a rounded reciprocal would
  // round twice.
  for (unsigned int i = 0; i < count; i++) out.data[i] = data[i] / scalar;
  return out;
}

Matrix Matrix::operator/(float scalar) const {
  Matrix result(rowSize, columnSize, false);
  Div(scalar, result);
  return result;
}

Matrix& Matrix::Mult(const Matrix& matrix, Matrix& out) const {
  if (&out == this || &out == &matrix) {
    Matrix result;
    Mult(matrix, result);
    out = result;
    return out;
  }
  const unsigned int rows = rowSize;
  const unsigned int cols = matrix.columnSize;
  // Surplus left columns or right rows take no part, as if the shorter side were padded with
  // zeros: 2 x 3 times 2 x 4 uses an inner length of 2 and gives 2 x 4.
  const unsigned int inner = columnSize < matrix.rowSize ? columnSize : matrix.rowSize;
  out.Resize(rows, cols, false);
  if (out.data == NULL) return out;
  for (unsigned int i = 0; i < rows; i++)
    for (unsigned int j = 0; j < cols; j++) {
      float sum = 0.0f;
      for (unsigned int k = 0; k < inner; k++) sum += data[i * columnSize + k] * matrix.data[k * cols + j];
      out.data[i * cols + j] = sum;
    }
  return out;
}

Matrix Matrix::operator*(const Matrix& matrix) const {
  Matrix result(rowSize, matrix.columnSize, false);
  Mult(matrix, result);
  return result;
}

Vector& Matrix::Mult(const Vector& vector, Vector& out) const {
  if (&out == &vector) {
    Vector result;
    Mult(vector, result);
    out = result;
    return out;
  }
  // The inner length is taken before out is resized, and elements beyond it on either side are
  // ignored. The result has one element per row of the matrix.
  const unsigned int inner = columnSize < vector.Size() ? columnSize : vector.Size();
  out.Resize(rowSize, false);
  const float* src = vector.Array();
  float* dst = out.Array();
  for (unsigned int i = 0; i < rowSize; i++) {
    float sum = 0.0f;
    for (unsigned int k = 0; k < inner; k++) sum += data[i * columnSize + k] * src[k];
    dst[i] = sum;
  }
  return out;
}

Vector Matrix::operator*(const Vector& vector) const {
  Vector result(rowSize, false);
  Mult(vector, result);
  return result;
}

namespace {

// A pivot of magnitude 1e-6 or less (the float's magnitude compared in double)
// is too small to divide by.
bool TooSmall(float pivot) { return std::fabs(static_cast<double>(pivot)) <= 1e-6; }

}  // namespace

// Square input is reduced by Gauss-Jordan steps; other shapes form a square normal matrix and call
// this method again on it. That nested call sets bInverseOk, so the flag then tells whether the
// normal matrix could be inverted.
Matrix& Matrix::Inverse(Matrix& out, float* det) const {
  bInverseOk = 1;
  if (rowSize != columnSize) {
    if (det != NULL) *det = 0.0f;
    const Matrix transposed = Transpose();
    Matrix normal, normal_inverse;
    // The smaller of the two possible products is inverted: a 3 x 2 matrix gives a 2 x 2 normal
    // matrix. Out is assigned only after the last product, so it may be this matrix.
    if (rowSize > columnSize) {  // (At A)^-1 At
      transposed.Mult(*this, normal);
      normal.Inverse(normal_inverse, NULL);
      Matrix result;
      normal_inverse.Mult(transposed, result);
      out = result;
    } else {  // At (A At)^-1
      Mult(transposed, normal);
      normal.Inverse(normal_inverse, NULL);
      Matrix result;
      transposed.Mult(normal_inverse, result);
      out = result;
    }
    return out;
  }

  const unsigned int n = rowSize;
  // An empty matrix skips the loop below, so it reports success and a pivot product of 1.0.
  if (det != NULL) *det = 1.0f;
  Matrix work(*this);  // copied first: out may be this matrix
  out.Resize(n, n, false);
  // Needed even after Resize, which keeps old values when the shape already matches.
  out.Identity();
  // These pointers stay valid through the loop because SwapRow exchanges values and never replaces
  // an array.
  float* w = work.data;
  float* res = out.data;
  // Each round turns column c of work into a unit column and repeats the same row steps on out.
  // When work has become the identity, out holds the inverse: diagonal entries 2 and 4 give 0.5
  // and 0.25, with a pivot product of 8.
  for (unsigned int c = 0; c < n; c++) {
    float pivot = w[c * n + c];
    if (TooSmall(pivot)) {
      // First row below with a non-zero entry, however small it is.
      for (unsigned int r = c + 1; r < n; r++) {
        pivot = w[r * n + c];
        if (pivot != 0.0f) {
          work.SwapRow(r, c);
          out.SwapRow(r, c);
          break;
        }
      }
    }
    // Tested again because the search may have found only zeros, had no rows left below, or
    // brought up an entry that is itself too small.
    if (TooSmall(pivot)) {
      // Out keeps the partly reduced rows at this point, so callers must go by the flag and not by
      // the contents.
      bInverseOk = 0;
      if (det != NULL) *det = 0.0f;
      return out;
    }
    if (det != NULL) *det *= pivot;
    const float reciprocal = 1.0f / pivot;
    for (unsigned int j = 0; j < n; j++) {
      w[c * n + j] = w[c * n + j] * reciprocal;
      res[c * n + j] = res[c * n + j] * reciprocal;
    }
    for (unsigned int r = 0; r < n; r++) {
      // The pivot row now has 1 in column c, so subtracting it from itself would wipe it out.
      if (r == c) continue;
      // Read before the inner loop, which overwrites this entry when j reaches c; later columns
      // still need the original factor.
      const float factor = w[r * n + c];
      for (unsigned int j = 0; j < n; j++) {
        w[r * n + j] = w[r * n + j] - w[c * n + j] * factor;
        res[r * n + j] = res[r * n + j] - res[c * n + j] * factor;
      }
    }
  }
  return out;
}

int Matrix::IsInverseOk() { return bInverseOk; }

Matrix& Matrix::Identity() {
  Zero();
  // For a non-square shape the ones stop at the shorter side: 2 x 3 gets them at (0, 0) and (1,
  // 1).
  const unsigned int n = rowSize < columnSize ? rowSize : columnSize;
  for (unsigned int i = 0; i < n; i++) data[i * columnSize + i] = 1.0f;
  return *this;
}

Matrix& Matrix::SwapRow(unsigned int r1, unsigned int r2) {
  if (r1 >= rowSize || r2 >= rowSize || r1 == r2) return *this;
  for (unsigned int c = 0; c < columnSize; c++) {
    const float tmp = data[r1 * columnSize + c];
    data[r1 * columnSize + c] = data[r2 * columnSize + c];
    data[r2 * columnSize + c] = tmp;
  }
  return *this;
}
