/*
 * Does the arithmetic for the small fixed-capacity matrices and two plain vector types. Operations
 * on whole matrices compare the logical sizes first; on a mismatch they report through Fail and
 * return with the target unchanged. Products are formed in a temporary and copied over at the end.
 * LxPeMatrix12 also keeps dirtyRows_ as an upper bound on the rows that may hold nonzero data, so
 * whatever writes elements must raise it, because Zero and the products rely on it. CholeskySolve
 * factorises through Cholesky and then substitutes forward and backward.
 */
#include "engine/frame/LxPeMatrix.h"

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxpe_matrix";

// Callers still return early after this, so a failed check leaves the data alone even when the
// assertion comes back.
void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// Zero is refused as well as negatives: a size passed to a resize is at least 1, although a
// default-built matrix is 0 x 0.
bool Within(int value, int capacity) {
    return value >= 1 && value <= capacity;
}

// result(r, c) = sum over k < inner of left(r, k) x right(k, c); the two
// element views let one loop serve the plain and the transposed products.
template <class Matrix, class Left, class Right>
void FillProduct(Matrix& result, int rows, int cols, int inner, Left left, Right right) {
    // The result is written while the operands are still being read, so the caller must pass a
    // result that is neither of them.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            double sum = 0.0;
            for (int k = 0; k < inner; ++k) {
                sum += left(r, k) * right(k, c);
            }
            result.Set(r, c, sum);
        }
    }
}

}  // namespace

// ---- LxPeMatrix4

LxPeMatrix4 LxPeMatrix4::LxPeMatrix4Vec2(double a, double b, int row) {
    LxPeMatrix4 m;
    // A nonzero row gives a 1 x 2 row vector, zero a 2 x 1 column vector.
    if (row != 0) {
        m.rows_ = 1;
        m.cols_ = 2;
        m.Set(0, 0, a);
        m.Set(0, 1, b);
    } else {
        m.rows_ = 2;
        m.cols_ = 1;
        m.Set(0, 0, a);
        m.Set(1, 0, b);
    }
    return m;
}

LxPeMatrix4 LxPeMatrix4::LxPeMatrix4By2(double a00, double a01, double a10, double a11) {
    LxPeMatrix4 m;
    m.rows_ = 2;
    m.cols_ = 2;
    m.Set(0, 0, a00);
    m.Set(0, 1, a01);
    m.Set(1, 0, a10);
    m.Set(1, 1, a11);
    return m;
}

LxPeMatrix4 LxPeMatrix4::LxPeMatrix4By3(const double values[9]) {
    LxPeMatrix4 m;
    m.rows_ = 3;
    m.cols_ = 3;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The nine values are in row order: values[5] lands at (1, 2).
            m.Set(r, c, values[r * 3 + c]);
        }
    }
    return m;
}

LxPeMatrix4 LxPeMatrix4::LxPeMatrix4Copy(const LxPeMatrix4& source) {
    LxPeMatrix4 m;
    m.rows_ = source.rows_;
    m.cols_ = source.cols_;
    // Only the elements inside the source's logical size are taken; the rest of the copy stays
    // zero, unlike in a plain assignment.
    for (int r = 0; r < m.rows_; ++r) {
        for (int c = 0; c < m.cols_; ++c) {
            m.Set(r, c, source.Get(r, c));
        }
    }
    return m;
}

LxPeMatrix4 LxPeMatrix4::LxPeMatrix4Mul(const LxPeMatrix4& a, const LxPeMatrix4& b) {
    LxPeMatrix4 m;
    m.Mul(a, b);
    return m;
}

LxPeMatrix4 LxPeMatrix4::LxPeMatrix4MulT(const LxPeMatrix4& a, const LxPeMatrix4& b) {
    LxPeMatrix4 m;
    m.MulT(a, b);
    return m;
}

// Kept out of the header so that the inline accessor stays small; the line reported is the one
// here, not that of the failing access.
void LxPeMatrix4::GetOutOfRange() {
    Fail(__LINE__);
}

void LxPeMatrix4::SetOutOfRange() {
    Fail(__LINE__);
}

void LxPeMatrix4::Mul(const LxPeMatrix4& a, const LxPeMatrix4& b) {
    if (a.cols_ != b.rows_) {
        Fail(__LINE__);
        return;
    }
    // A separate result lets this matrix be a or b. A 2 x 3 times a 3 x 1 gives a 2 x 1.
    LxPeMatrix4 result;
    result.rows_ = a.rows_;
    result.cols_ = b.cols_;
    FillProduct(
        result, a.rows_, b.cols_, a.cols_, [&](int r, int k) { return a.Get(r, k); },
        [&](int k, int c) { return b.Get(k, c); });
    *this = result;
}

void LxPeMatrix4::MulT(const LxPeMatrix4& a, const LxPeMatrix4& b) {
    // The column counts must agree because b is used transposed: a 2 x 3 with a 4 x 3 gives a 2 x
    // 4. The second view swaps its indices instead of building the transpose.
    if (a.cols_ != b.cols_) {
        Fail(__LINE__);
        return;
    }
    LxPeMatrix4 result;
    result.rows_ = a.rows_;
    result.cols_ = b.rows_;
    FillProduct(
        result, a.rows_, b.rows_, a.cols_, [&](int r, int k) { return a.Get(r, k); },
        [&](int k, int c) { return b.Get(c, k); });
    *this = result;
}

void LxPeMatrix4::Add(const LxPeMatrix4& m) {
    if (m.rows_ != rows_ || m.cols_ != cols_) {
        Fail(__LINE__);
        return;
    }
    // Covers the whole storage, so elements set outside the logical size are added too.
    for (int i = 0; i < 16; ++i) {
        elements_[i] += m.elements_[i];
    }
}

void LxPeMatrix4::Sub(const LxPeMatrix4& m) {
    if (m.rows_ != rows_ || m.cols_ != cols_) {
        Fail(__LINE__);
        return;
    }
    for (int i = 0; i < 16; ++i) {
        elements_[i] -= m.elements_[i];
    }
}

void LxPeMatrix4::Div(double s) {
    // Only an exact zero, of either sign, is refused; a tiny divisor goes through.
    if (s == 0.0) {
        Fail(__LINE__);
        return;
    }
    for (double& e : elements_) {
        e /= s;
    }
}

// ---- LxPeMatrix12

LxPeMatrix12::LxPeMatrix12(int rows, int cols) {
    // The elements are already zero from their initialisers, so only the size is set; a refused
    // size leaves the matrix 0 x 0.
    Resize(rows, cols);
}

LxPeMatrix12 LxPeMatrix12::LxPeMatrix12Mul(const LxPeMatrix12& a, const LxPeMatrix12& b) {
    LxPeMatrix12 m;
    m.Mul(a, b);
    return m;
}

LxPeMatrix12 LxPeMatrix12::LxPeMatrix12Mul2(const LxPeMatrix12& a, const LxPeMatrix12& b) {
    return LxPeMatrix12Mul(a, b);
}

void LxPeMatrix12::GetOutOfRange() {
    Fail(__LINE__);
}

void LxPeMatrix12::SetOutOfRange() {
    Fail(__LINE__);
}

void LxPeMatrix12::Resize(int rows, int cols) {
    if (!Within(rows, kCapacity) || !Within(cols, kCapacity)) {
        Fail(__LINE__);
        return;
    }
    // The elements are kept as they are: growing the size exposes whatever the storage already
    // holds there.
    rows_ = static_cast<int16_t>(rows);
    cols_ = static_cast<int16_t>(cols);
}

void LxPeMatrix12::ResizeZero(int rows, int cols) {
    if (!Within(rows, kCapacity) || !Within(cols, kCapacity)) {
        return;
    }
    rows_ = static_cast<int16_t>(rows);
    cols_ = static_cast<int16_t>(cols);
    // What gets cleared depends on dirtyRows_, not on the new size, so old data outside the new
    // size goes too.
    Zero();
}

void LxPeMatrix12::Zero() {
    // Clears full rows of 12 whatever the column count: with dirtyRows_ at 3, the first 36
    // elements. Rows beyond are zero already.
    for (int i = 0; i < dirtyRows_ * kCapacity; ++i) {
        elements_[i] = 0.0;
    }
    dirtyRows_ = 0;
}

void LxPeMatrix12::AddRow() {
    if (rows_ >= kCapacity) {
        Fail(__LINE__);
        return;
    }
    // The new row is not cleared; it shows what the storage holds, which is zero unless something
    // was written there earlier.
    ++rows_;
}

// Every index lies below the operands' sizes, which never pass the
// capacity: the elements are read directly. The whole product is formed
// before this matrix changes, as it may be one of the operands; the result
// then holds zeros outside its size, as a fresh matrix would.
template <class Left, class Right>
void LxPeMatrix12::AssignProduct(int16_t rows, int16_t cols, int inner, Left left, Right right) {
    double product[kCapacity * kCapacity];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            double sum = 0.0;
            for (int k = 0; k < inner; ++k) {
                sum += left(r, k) * right(k, c);
            }
            product[r * kCapacity + c] = sum;
        }
    }
    Zero();
    rows_ = rows;
    cols_ = cols;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            elements_[r * kCapacity + c] = product[r * kCapacity + c];
        }
    }
    // Without columns nothing was written after Zero, so no row counts as dirty.
    dirtyRows_ = cols > 0 ? rows : 0;
}

void LxPeMatrix12::Mul(const LxPeMatrix12& a, const LxPeMatrix12& b) {
    if (a.cols_ != b.rows_) {
        Fail(__LINE__);
        return;
    }
    AssignProduct(
        a.rows_, b.cols_, a.cols_, [&](int r, int k) { return a.elements_[r * 12 + k]; },
        [&](int k, int c) { return b.elements_[k * 12 + c]; });
}

void LxPeMatrix12::MulT(const LxPeMatrix12& a, const LxPeMatrix12& b) {
    // Both operands are read along their rows: element (r, c) is row r of a times row c of b.
    if (a.cols_ != b.cols_) {
        Fail(__LINE__);
        return;
    }
    AssignProduct(
        a.rows_, b.rows_, a.cols_, [&](int r, int k) { return a.elements_[r * 12 + k]; },
        [&](int k, int c) { return b.elements_[c * 12 + k]; });
}

void LxPeMatrix12::TMul(const LxPeMatrix12& a, const LxPeMatrix12& b) {
    // The row counts must agree and become the summing length: a 3 x 2 with a 3 x 4 gives a 2 x 4,
    // each element summing three terms.
    if (a.rows_ != b.rows_) {
        Fail(__LINE__);
        return;
    }
    AssignProduct(
        a.cols_, b.cols_, a.rows_, [&](int r, int k) { return a.elements_[k * 12 + r]; },
        [&](int k, int c) { return b.elements_[k * 12 + c]; });
}

void LxPeMatrix12::Add(const LxPeMatrix12& m) {
    if (m.rows_ != rows_ || m.cols_ != cols_) {
        Fail(__LINE__);
        return;
    }
    for (int i = 0; i < 144; ++i) {
        elements_[i] += m.elements_[i];
    }
    // Rows that only m had filled are now filled here. With 2 here and 5 in m the mark must become
    // 5, or a later Zero would leave rows 2 to 4 standing.
    if (m.dirtyRows_ > dirtyRows_) {
        dirtyRows_ = m.dirtyRows_;
    }
}

void LxPeMatrix12::Div(double s) {
    if (s == 0.0) {
        Fail(__LINE__);
        return;
    }
    for (double& e : elements_) {
        e /= s;
    }
    // A zero divided by a negative or NaN divisor is no longer +0.0.
    if (!(s > 0.0)) {
        dirtyRows_ = kCapacity;
    }
}

void LxPeMatrix12::DivBy1x1(const LxPeMatrix12& m) {
    if (m.rows_ != 1 || m.cols_ != 1) {
        Fail(__LINE__);
        return;
    }
    // Get returns the divisor by value before Div changes anything, so m may be this matrix
    // itself. A zero element is caught in Div.
    Div(m.Get(0, 0));
}

int LxPeMatrix12::Cholesky(int n, double* p) {
    if (!Within(n, kCapacity) || p == nullptr) {
        Fail(__LINE__);
        return 0;
    }
    // Works column by column of the factor. For rows (4, 2) and (2, 5): p[0] = 2, element (1, 0)
    // becomes 2 / 2 = 1, then 5 - 1 x 1 = 4 gives p[1] = 2.
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            // Reads the diagonal and upper triangle, which are never written here, so the original
            // values survive; the lower triangle is overwritten without being read as input.
            double sum = Get(i, j);
            for (int k = 0; k < i; ++k) {
                sum -= Get(i, k) * Get(j, k);
            }
            if (i == j) {
                // Written as a negation so that NaN fails too. On this exit the columns already
                // done stay overwritten in the lower triangle.
                if (!(sum > 0.0)) {
                    return 0;
                }
                p[i] = lxdebug_sqrt(sum);
            } else {
                Set(j, i, sum / p[i]);
            }
        }
    }
    return 1;
}

int LxPeMatrix12::CholeskySolve(const LxPeMatrix12& b, LxPeMatrix12& x) {
    // b may have more rows than needed; only the first n of its column 0 are used.
    if (rows_ != cols_ || rows_ < 1 || b.rows_ < rows_) {
        Fail(__LINE__);
        return 0;
    }
    int n = rows_;
    // Done before factorising, so that x is already zero when that fails.
    x.ResizeZero(n, 1);
    double p[kCapacity];
    if (Cholesky(n, p) == 0) {
        return 0;
    }
    // Forward substitution with the lower factor, whose diagonal is in p. With the factor of (4,
    // 2), (2, 5) and b = (8, 8): 8 / 2 = 4, then (8 - 1 x 4) / 2 = 2.
    for (int i = 0; i < n; ++i) {
        double sum = b.Get(i, 0);
        for (int k = 0; k < i; ++k) {
            sum -= Get(i, k) * x.Get(k, 0);
        }
        x.Set(i, 0, sum / p[i]);
    }
    // Back substitution with the transposed factor, hence Get(k, i). It runs from the last row up,
    // overwriting x in place: 2 / 2 = 1, then (4 - 1 x 1) / 2 = 1.5, so x = (1.5, 1).
    for (int i = n - 1; i >= 0; --i) {
        double sum = x.Get(i, 0);
        for (int k = i + 1; k < n; ++k) {
            sum -= Get(k, i) * x.Get(k, 0);
        }
        x.Set(i, 0, sum / p[i]);
    }
    return 1;
}

// ---- LxPeMatrix20x4

double LxPeMatrix20x4::Get(int r, int c) const {
    // The check is against the capacity, not the current row count, so a row not yet appended can
    // be read.
    if (r < 0 || c < 0 || r >= kCapacityRows || c >= 4) {
        Fail(__LINE__);
        return 0.0;
    }
    return elements_[r * 4 + c];
}

void LxPeMatrix20x4::Set(int r, int c, double value) {
    if (r < 0 || c < 0 || r >= kCapacityRows || c >= 4) {
        Fail(__LINE__);
        return;
    }
    // Writing past the last row does not raise rows_; only AddRow does.
    elements_[r * 4 + c] = value;
}

void LxPeMatrix20x4::AddRow(const double* values) {
    if (rows_ >= kCapacityRows) {
        Fail(__LINE__);
        return;
    }
    for (int c = 0; c < 4; ++c) {
        elements_[rows_ * 4 + c] = values != nullptr ? values[c] : 0.0;
    }
    ++rows_;
}

void LxPeMatrix20x4::AddRow4(double a, double b, double c, double d) {
    const double values[4] = {a, b, c, d};
    AddRow(values);
}

void LxPeMatrix20x4::Add(const LxPeMatrix20x4& m) {
    if (m.rows_ != rows_) {
        Fail(__LINE__);
        return;
    }
    // Unlike in the other two classes, only the rows in use are touched.
    for (int i = 0; i < rows_ * 4; ++i) {
        elements_[i] += m.elements_[i];
    }
}

void LxPeMatrix20x4::Sub(const LxPeMatrix20x4& m) {
    if (m.rows_ != rows_) {
        Fail(__LINE__);
        return;
    }
    for (int i = 0; i < rows_ * 4; ++i) {
        elements_[i] -= m.elements_[i];
    }
}

void LxPeMatrix20x4::Scale(double s) {
    for (int i = 0; i < rows_ * 4; ++i) {
        elements_[i] *= s;
    }
}

void LxPeMatrix20x4::Div(double s) {
    if (s == 0.0) {
        Fail(__LINE__);
        return;
    }
    for (int i = 0; i < rows_ * 4; ++i) {
        elements_[i] /= s;
    }
}

// ---- vectors

void lxpe_PushPair(LxPeValueList* list, double value) {
    if (list == nullptr || list->count >= LxPeValueList::kCapacity) {
        Fail(__LINE__);
        return;
    }
    list->values[list->count++] = value;
}

double lxpe_MaxAbs(const LxPeVector12& vector) {
    double largest = 0.0;
    // The count is a public field, so it is capped before it bounds the loop; a negative one skips
    // the loop.
    int count = vector.count <= LxPeVector12::kCapacity ? vector.count : LxPeVector12::kCapacity;
    for (int i = 0; i < count; ++i) {
        double magnitude = vector.values[i] < 0.0 ? -vector.values[i] : vector.values[i];
        // A NaN compares false here and is passed over.
        if (magnitude > largest) {
            largest = magnitude;
        }
    }
    return largest;
}
