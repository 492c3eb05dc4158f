#pragma once

#include <cstdint>

// Small dense matrices of doubles with inline storage and a logical size
// that varies within the capacity. Rows and columns count from 0; At1 serves
// code written with indices from 1. Every dimension is checked with the
// engine assertion; after it an operation goes on only within the capacity,
// and a size outside the capacity is not stored. Products may be computed
// into one of their operands.

class LxPeMatrix4 {
  public:
    static constexpr int16_t kCapacity = 4;

    LxPeMatrix4() = default;
    static LxPeMatrix4 LxPeMatrix4Vec2(double a, double b, int row);
    // Inline: the measurement model builds a line-of-sight row per call.
    static LxPeMatrix4 LxPeMatrix4Vec3(double a, double b, double c) {
        LxPeMatrix4 m;
        m.rows_ = 1;
        m.cols_ = 3;
        m.elements_[0] = a;
        m.elements_[1] = b;
        m.elements_[2] = c;
        return m;
    }
    static LxPeMatrix4 LxPeMatrix4By2(double a00, double a01, double a10, double a11);
    static LxPeMatrix4 LxPeMatrix4By3(const double values[9]);
    static LxPeMatrix4 LxPeMatrix4Copy(const LxPeMatrix4& m);
    static LxPeMatrix4 LxPeMatrix4Mul(const LxPeMatrix4& a, const LxPeMatrix4& b);
    static LxPeMatrix4 LxPeMatrix4MulT(const LxPeMatrix4& a, const LxPeMatrix4& b);

    // this = A x B; this = A x B transposed.
    void Mul(const LxPeMatrix4& a, const LxPeMatrix4& b);
    void MulT(const LxPeMatrix4& a, const LxPeMatrix4& b);
    void Add(const LxPeMatrix4& m);
    void Sub(const LxPeMatrix4& m);
    void Div(double s);

    // Inline: the measurement model reads and writes these elements one by
    // one for every SV of every evaluation.
    double Get(int r, int c) const {
        if (!InRange(r, c)) {
            GetOutOfRange();
            return 0.0;
        }
        return elements_[r * 4 + c];
    }
    void Set(int r, int c, double value) {
        if (!InRange(r, c)) {
            SetOutOfRange();
            return;
        }
        elements_[r * 4 + c] = value;
    }
    int16_t Rows() const { return rows_; }
    int16_t Cols() const { return cols_; }

  private:
    static bool InRange(int r, int c) { return r >= 0 && c >= 0 && r < kCapacity && c < kCapacity; }
    [[gnu::cold]] static void GetOutOfRange();
    [[gnu::cold]] static void SetOutOfRange();

    double elements_[16] = {};
    int16_t rows_ = 0;
    int16_t cols_ = 0;
};

class LxPeMatrix12 {
  public:
    static constexpr int16_t kCapacity = 12;

    // Size and elements set later.
    LxPeMatrix12() = default;
    static LxPeMatrix12 LxPeMatrix12Default() { return LxPeMatrix12(); }
    // All elements 0; the size must lie in 1..12.
    LxPeMatrix12(int rows, int cols);
    static LxPeMatrix12 LxPeMatrix12Copy(const LxPeMatrix12& m) { return m; }
    static LxPeMatrix12 LxPeMatrix12Mul(const LxPeMatrix12& a, const LxPeMatrix12& b);
    static LxPeMatrix12 LxPeMatrix12Mul2(const LxPeMatrix12& a, const LxPeMatrix12& b);

    void Resize(int rows, int cols);
    // Sets the size and zeroes every element when both lie in 1..12;
    // otherwise does nothing.
    void ResizeZero(int rows, int cols);
    void Zero();
    void AddRow();

    void Mul(const LxPeMatrix12& a, const LxPeMatrix12& b);
    void MulT(const LxPeMatrix12& a, const LxPeMatrix12& b);
    // this = A transposed x B.
    void TMul(const LxPeMatrix12& a, const LxPeMatrix12& b);
    void Add(const LxPeMatrix12& m);
    void Div(double s);
    void DivBy1x1(const LxPeMatrix12& m);

    // Factorises the leading n x n block in place: the strict lower triangle
    // takes the factor, p (n doubles) its diagonal. 0 when not positive
    // definite.
    int Cholesky(int n, double* p);
    // Solves this x = b (b and x column vectors); factorises this matrix in
    // place. 0, with x zero, when the matrix is not positive definite.
    int CholeskySolve(const LxPeMatrix12& b, LxPeMatrix12& x);

    // out = the leading N x N block times v (N values each). Inline with a
    // fixed size: the filter runs it for every scalar measurement.
    template <int N>
    void MulVecBlock(const double* v, double* out) const {
        static_assert(N >= 1 && N <= kCapacity);
        double in[N];
        for (int j = 0; j < N; ++j) {
            in[j] = v[j];
        }
        double sums[N];
        for (int i = 0; i < N; ++i) {
            double sum = 0.0;
            for (int j = 0; j < N; ++j) {
                sum += elements_[i * kCapacity + j] * in[j];
            }
            sums[i] = sum;
        }
        for (int i = 0; i < N; ++i) {
            out[i] = sums[i];
        }
    }
    // Over the leading N x N block, element (i, j) for j >= i becomes
    // (i, j) - a[i] x b[j] and (j, i) takes the same value: the covariance
    // step of a scalar measurement update, which keeps the block symmetric.
    template <int N>
    void SubSymOuterBlock(const double* a, const double* b) {
        static_assert(N >= 1 && N <= kCapacity);
        double left[N];
        double right[N];
        for (int i = 0; i < N; ++i) {
            left[i] = a[i];
            right[i] = b[i];
        }
        // (i, j) with j >= i is read before any step writes it: the mirror
        // writes reach only elements below the diagonal.
        for (int i = 0; i < N; ++i) {
            for (int j = i; j < N; ++j) {
                const double value = elements_[i * kCapacity + j] - left[i] * right[j];
                elements_[i * kCapacity + j] = value;
                elements_[j * kCapacity + i] = value;
            }
        }
        if (dirtyRows_ < N) {
            dirtyRows_ = N;
        }
    }

    // Inline: the filter reads and writes elements one by one, many thousand
    // times an epoch.
    double Get(int r, int c) const {
        if (!InRange(r, c)) {
            GetOutOfRange();
            return 0.0;
        }
        return elements_[r * 12 + c];
    }
    void Set(int r, int c, double value) {
        if (!InRange(r, c)) {
            SetOutOfRange();
            return;
        }
        elements_[r * 12 + c] = value;
        if (r >= dirtyRows_) {
            dirtyRows_ = static_cast<int16_t>(r + 1);
        }
    }
    // Element (i - 1, j - 1).
    double At1(int i, int j) const { return Get(i - 1, j - 1); }
    int16_t Rows() const { return rows_; }
    int16_t Cols() const { return cols_; }

  private:
    static bool InRange(int r, int c) { return r >= 0 && c >= 0 && r < kCapacity && c < kCapacity; }
    [[gnu::cold]] static void GetOutOfRange();
    [[gnu::cold]] static void SetOutOfRange();
    // this = the product whose (r, c) sums left(r, k) x right(k, c).
    template <class Left, class Right>
    void AssignProduct(int16_t rows, int16_t cols, int inner, Left left, Right right);

    double elements_[144] = {};
    int16_t rows_ = 0;
    int16_t cols_ = 0;
    // Every element of the rows from this one on is +0.0: zeroing a matrix
    // that held one row costs one row, not the whole storage.
    int16_t dirtyRows_ = 0;
};

class LxPeMatrix20x4 {
  public:
    static constexpr int16_t kCapacityRows = 20;

    LxPeMatrix20x4() = default;
    static LxPeMatrix20x4 LxPeMatrix20x4Copy(const LxPeMatrix20x4& m) { return m; }

    // Appends a row of four values, or of zeros for null.
    void AddRow(const double* values);
    void AddRow4(double a, double b, double c, double d);
    void Add(const LxPeMatrix20x4& m);
    void Sub(const LxPeMatrix20x4& m);
    void Scale(double s);
    void Div(double s);

    double Get(int r, int c) const;
    void Set(int r, int c, double value);
    double At1(int i, int j) const { return Get(i - 1, j - 1); }
    int16_t Rows() const { return rows_; }
    static constexpr int16_t Cols() { return 4; }

  private:
    double elements_[80] = {};
    int16_t rows_ = 0;
};

// Up to 20 values behind a count.
struct LxPeValueList {
    static constexpr uint32_t kCapacity = 20;
    uint32_t count = 0;
    double values[kCapacity] = {};
};

// Appends one value; a full list asserts and stays unchanged.
void lxpe_PushPair(LxPeValueList* list, double value);

// Up to 12 values followed by their count.
struct LxPeVector12 {
    static constexpr int16_t kCapacity = 12;
    double values[kCapacity] = {};
    int16_t count = 0;
};

// The largest absolute element; 0 when the count is below 1.
double lxpe_MaxAbs(const LxPeVector12& vector);
