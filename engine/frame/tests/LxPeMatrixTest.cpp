/*
 * Checks the fixed-capacity matrix types and small containers with hand-worked numbers: products,
 * Cholesky factor and solve, resizing, element-wise operations and zeroing. A call with unsuitable
 * sizes is expected to leave its target as it was. Where it also raises an assertion, FakeHost
 * collects the text in host.panics, and the tests count the entries there. Get and Set count from
 * 0, At1 from 1. Get and Set also take positions beyond the current size, up to the capacity, and
 * the zeroing test depends on that.
 */
#include "engine/frame/LxPeMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/frame/LxUtils.h"
#include "engine/frame/tests/FakeHost.h"

namespace {

// Fills row by row: with 3 columns the fifth value (i = 4) lands at row 1, column 1. cols must not
// be 0 when values are given, since the index is divided by it.
LxPeMatrix12 Matrix12(int rows, int cols, std::initializer_list<double> values) {
    LxPeMatrix12 m(rows, cols);
    int i = 0;
    for (double v : values) {
        m.Set(i / cols, i % cols, v);
        ++i;
    }
    return m;
}

class MatrixTest : public ::testing::Test {
  protected:
    FakeHost host;
    // Takes the address of host, so host has to be declared first: members are built in order and
    // destroyed in reverse.
    LxUtils utils{&host};
};

TEST_F(MatrixTest, products_and_their_sizes) {
    const LxPeMatrix12 a = Matrix12(2, 3, {1, 2, 3, 4, 5, 6});
    const LxPeMatrix12 b = Matrix12(3, 2, {7, 8, 9, 10, 11, 12});
    LxPeMatrix12 ab = LxPeMatrix12::LxPeMatrix12Mul(a, b);
    ASSERT_EQ(ab.Rows(), 2);
    ASSERT_EQ(ab.Cols(), 2);
    EXPECT_EQ(ab.Get(0, 0), 58.0);
    EXPECT_EQ(ab.Get(0, 1), 64.0);
    EXPECT_EQ(ab.Get(1, 0), 139.0);
    EXPECT_EQ(ab.Get(1, 1), 154.0);
    EXPECT_EQ(ab.At1(2, 2), 154.0);

    const LxPeMatrix12 c = Matrix12(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1});
    // MulT transposes the second factor, TMul the first. a times c' is 2 x 4 with 4 + 5 + 6 = 15
    // at (1, 3), and a' times a column of ones has 3 + 6 = 9 at (2, 0).
    LxPeMatrix12 act;
    act.MulT(a, c);
    EXPECT_EQ(act.Rows(), 2);
    EXPECT_EQ(act.Cols(), 4);
    EXPECT_EQ(act.Get(1, 3), 15.0);
    LxPeMatrix12 atb;
    atb.TMul(a, Matrix12(2, 1, {1, 1}));
    EXPECT_EQ(atb.Rows(), 3);
    EXPECT_EQ(atb.Cols(), 1);
    EXPECT_EQ(atb.Get(2, 0), 9.0);
    EXPECT_TRUE(host.panics.empty());

    LxPeMatrix12 unchanged = ab;
    unchanged.Mul(a, a);  // 2 x 3 times 2 x 3
    EXPECT_EQ(unchanged.Rows(), 2);
    EXPECT_EQ(unchanged.Get(0, 0), 58.0);
    ASSERT_EQ(host.panics.size(), 1u);
    EXPECT_EQ(host.panics[0].rfind("Assertion failed in lxpe_matrix:", 0), 0u);
}

// Every element of each product kind, with operands that are not square so
// that a row taken for a column shows.
TEST_F(MatrixTest, every_element_of_the_products) {
    const LxPeMatrix12 a = Matrix12(2, 3, {1, 2, 3, 4, 5, 6});
    const LxPeMatrix12 c = Matrix12(4, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1});
    LxPeMatrix12 act;
    act.MulT(a, c);
    LxPeMatrix12 ata;
    ata.TMul(a, a);
    const double nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    const LxPeMatrix4 m = LxPeMatrix4::LxPeMatrix4By3(nine);
    const LxPeMatrix4 mm = LxPeMatrix4::LxPeMatrix4Mul(m, m);
    const LxPeMatrix4 mmt = LxPeMatrix4::LxPeMatrix4MulT(m, m);
    // A' x A and M x M' are symmetric, so swapped indices would pass there; A x C' and M x M are
    // the cases that reveal them. The getter is a function because the results have different
    // matrix types.
    const struct {
        const char* name;
        int rows, cols, gotRows, gotCols;
        std::vector<double> expected;
        std::function<double(int, int)> get;
    } cases[] = {
        {"A x C'",
         2,
         4,
         act.Rows(),
         act.Cols(),
         {1, 2, 3, 6, 4, 5, 6, 15},
         [&](int r, int k) { return act.Get(r, k); }},
        {"A' x A",
         3,
         3,
         ata.Rows(),
         ata.Cols(),
         {17, 22, 27, 22, 29, 36, 27, 36, 45},
         [&](int r, int k) { return ata.Get(r, k); }},
        {"M x M",
         3,
         3,
         mm.Rows(),
         mm.Cols(),
         {30, 36, 45, 66, 81, 102, 109, 134, 169},
         [&](int r, int k) { return mm.Get(r, k); }},
        {"M x M'",
         3,
         3,
         mmt.Rows(),
         mmt.Cols(),
         {14, 32, 53, 32, 77, 128, 53, 128, 213},
         [&](int r, int k) { return mmt.Get(r, k); }},
    };
    for (const auto& t : cases) {
        ASSERT_EQ(t.gotRows, t.rows) << t.name;
        ASSERT_EQ(t.gotCols, t.cols) << t.name;
        for (int r = 0; r < t.rows; ++r) {
            for (int k = 0; k < t.cols; ++k) {
                EXPECT_EQ(t.get(r, k), t.expected[static_cast<size_t>(r * t.cols + k)])
                    << t.name << " (" << r << "," << k << ")";
            }
        }
    }
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(MatrixTest, product_into_an_operand) {
    LxPeMatrix4 a = LxPeMatrix4::LxPeMatrix4By2(1, 2, 3, 4);
    // The product has to be complete before the target is overwritten. Stored in place, (0, 0) = 7
    // would enter the later sums and turn (1, 0) into 3 * 7 + 4 * 3 = 33, and (1, 1) would miss
    // 22.
    a.Mul(a, a);
    EXPECT_EQ(a.Get(0, 0), 7.0);
    EXPECT_EQ(a.Get(1, 1), 22.0);
    LxPeMatrix4 row = LxPeMatrix4::LxPeMatrix4Vec3(1, 2, 3);
    LxPeMatrix4 dot = LxPeMatrix4::LxPeMatrix4MulT(row, row);
    EXPECT_EQ(dot.Rows(), 1);
    EXPECT_EQ(dot.Cols(), 1);
    EXPECT_EQ(dot.Get(0, 0), 14.0);
}

TEST_F(MatrixTest, cholesky_solve) {
    // The lower factor is 2; 1, sqrt(2). Forward substitution gives (1, 0), back substitution x =
    // (0.5, 0).
    LxPeMatrix12 a = Matrix12(2, 2, {4, 2, 2, 3});
    LxPeMatrix12 b = Matrix12(2, 1, {2, 1});
    LxPeMatrix12 x;
    EXPECT_EQ(a.CholeskySolve(b, x), 1);
    EXPECT_DOUBLE_EQ(x.Get(0, 0), 0.5);
    EXPECT_NEAR(x.Get(1, 0), 0.0, 1e-15);

    // The second pivot is 1 - 2 * 2 = -3, which has no real root. The solve returns 0 and replaces
    // the 9s with zeros, so a caller that ignores the result does not read old values.
    LxPeMatrix12 indefinite = Matrix12(2, 2, {1, 2, 2, 1});
    LxPeMatrix12 y = Matrix12(2, 1, {9, 9});
    EXPECT_EQ(indefinite.CholeskySolve(b, y), 0);
    EXPECT_EQ(y.Get(0, 0), 0.0);
    EXPECT_EQ(y.Get(1, 0), 0.0);
    LxPeMatrix12 zero(2, 2);
    EXPECT_EQ(zero.CholeskySolve(b, y), 0);  // no division by a zero pivot
    EXPECT_TRUE(host.panics.empty());
}

TEST_F(MatrixTest, cholesky_factor_reproduces_the_matrix) {
    const LxPeMatrix12 original = Matrix12(3, 3, {25, 15, -5, 15, 18, 0, -5, 0, 11});
    LxPeMatrix12 a = original;
    double p[3];
    // The diagonal goes to p and the rest of the factor into the lower triangle of a, hence the
    // copy. Row 2 is -5 / 5 = -1, then (0 - 3 * -1) / 3 = 1, then sqrt(11 - 1 - 1) = 3.
    ASSERT_EQ(a.Cholesky(3, p), 1);
    EXPECT_DOUBLE_EQ(p[0], 5.0);
    EXPECT_DOUBLE_EQ(p[1], 3.0);
    EXPECT_DOUBLE_EQ(p[2], 3.0);
    EXPECT_DOUBLE_EQ(a.Get(1, 0), 3.0);
    EXPECT_DOUBLE_EQ(a.Get(2, 0), -1.0);
    EXPECT_DOUBLE_EQ(a.Get(2, 1), 1.0);
    EXPECT_EQ(a.Get(0, 1), 15.0);  // the upper triangle is untouched
    LxPeMatrix12 solve = original;
    LxPeMatrix12 x;
    // The right side holds the row sums, such as 25 + 15 - 5 = 35, so the solution is all ones.
    ASSERT_EQ(solve.CholeskySolve(Matrix12(3, 1, {35, 33, 6}), x), 1);
    EXPECT_NEAR(x.Get(0, 0), 1.0, 1e-12);
    EXPECT_NEAR(x.Get(1, 0), 1.0, 1e-12);
    EXPECT_NEAR(x.Get(2, 0), 1.0, 1e-12);
}

TEST_F(MatrixTest, sizes_outside_the_capacity_are_not_stored) {
    LxPeMatrix12 m(2, 2);
    m.Set(0, 0, 5);
    // ResizeZero and Resize both refuse 13 rows and keep the old size; ResizeZero does so
    // silently, Resize raises an assertion.
    m.ResizeZero(13, 1);
    EXPECT_EQ(m.Rows(), 2);
    EXPECT_EQ(m.Get(0, 0), 5.0);
    EXPECT_TRUE(host.panics.empty());
    m.Resize(13, 1);
    EXPECT_EQ(m.Rows(), 2);
    EXPECT_EQ(host.panics.size(), 1u);
    m.ResizeZero(3, 3);
    EXPECT_EQ(m.Get(0, 0), 0.0);
    EXPECT_EQ(m.Rows(), 3);

    LxPeMatrix12 full(12, 1);
    full.AddRow();
    EXPECT_EQ(full.Rows(), 12);
    LxPeMatrix20x4 tall;
    for (int i = 0; i < 20; ++i) {
        tall.AddRow4(i, 0, 0, 0);
    }
    tall.AddRow(nullptr);
    EXPECT_EQ(tall.Rows(), 20);
    EXPECT_EQ(m.Get(12, 0), 0.0);  // beyond the storage: refused
}

TEST_F(MatrixTest, vectors_and_element_wise_operations) {
    // The last argument of Vec2 picks the shape: 0 a column, 1 a row.
    LxPeMatrix4 column = LxPeMatrix4::LxPeMatrix4Vec2(1, 2, 0);
    EXPECT_EQ(column.Rows(), 2);
    EXPECT_EQ(column.Cols(), 1);
    EXPECT_EQ(column.Get(1, 0), 2.0);
    LxPeMatrix4 row = LxPeMatrix4::LxPeMatrix4Vec2(1, 2, 1);
    EXPECT_EQ(row.Rows(), 1);
    EXPECT_EQ(row.Get(0, 1), 2.0);
    const double nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    LxPeMatrix4 m3 = LxPeMatrix4::LxPeMatrix4By3(nine);
    LxPeMatrix4 copy = LxPeMatrix4::LxPeMatrix4Copy(m3);
    copy.Add(m3);
    EXPECT_EQ(copy.Get(2, 2), 18.0);
    copy.Sub(m3);
    copy.Div(2.0);
    EXPECT_EQ(copy.Get(1, 0), 2.0);
    EXPECT_TRUE(host.panics.empty());
    // Dividing by 0 and adding a matrix of another size both leave the elements alone; the two
    // calls together raise one assertion.
    copy.Div(0.0);
    EXPECT_EQ(copy.Get(1, 0), 2.0);
    copy.Add(column);  // different sizes
    EXPECT_EQ(copy.Get(0, 0), 0.5);
    EXPECT_EQ(host.panics.size(), 1u);

    LxPeMatrix12 v = Matrix12(2, 1, {3, 6});
    v.DivBy1x1(Matrix12(1, 1, {3}));
    EXPECT_EQ(v.Get(1, 0), 2.0);
    // The divisor must be 1 x 1. A 2 x 1 one changes nothing, so the earlier quotient 6 / 3 = 2
    // stays.
    v.DivBy1x1(Matrix12(2, 1, {3, 3}));
    EXPECT_EQ(v.Get(1, 0), 2.0);

    LxPeMatrix20x4 a;
    a.AddRow4(1, 2, 3, 4);
    LxPeMatrix20x4 b = LxPeMatrix20x4::LxPeMatrix20x4Copy(a);
    b.Scale(3.0);
    b.Sub(a);
    EXPECT_EQ(b.Get(0, 3), 8.0);
    b.Div(2.0);
    b.Add(a);
    EXPECT_EQ(b.At1(1, 2), 4.0);
}

TEST_F(MatrixTest, small_vectors) {
    LxPeValueList list;
    for (int i = 0; i < 20; ++i) {
        lxpe_PushPair(&list, i);
    }
    EXPECT_TRUE(host.panics.empty());
    // The list holds 20 entries; one more is dropped with an assertion.
    lxpe_PushPair(&list, 99);
    EXPECT_EQ(list.count, 20u);
    EXPECT_EQ(host.panics.size(), 1u);

    LxPeVector12 vector;
    EXPECT_EQ(lxpe_MaxAbs(vector), 0.0);
    vector.values[0] = 2.0;
    vector.values[1] = -7.5;
    vector.values[2] = 100.0;  // beyond the count
    vector.count = 2;
    EXPECT_EQ(lxpe_MaxAbs(vector), 7.5);
}

// Zeroing is exact whatever wrote the matrix before: no element keeps a
// value or the sign of a negative zero.
TEST_F(MatrixTest, zeroing_clears_every_element_whatever_wrote_it) {
    struct Case {
        const char* name;
        std::function<void(LxPeMatrix12&)> write;
    };
    const std::vector<Case> cases = {
        {"last row", [](LxPeMatrix12& m) { m.Set(11, 11, 3.0); }},
        {"first row", [](LxPeMatrix12& m) { m.Set(0, 5, -2.0); }},
        {"sum of a written matrix",
         [](LxPeMatrix12& m) {
             LxPeMatrix12 other;
             other.ResizeZero(12, 12);
             other.Set(9, 1, 4.0);
             m.ResizeZero(12, 12);
             m.Add(other);
         }},
        {"negative divisor",
         [](LxPeMatrix12& m) {
             m.ResizeZero(12, 12);
             m.Set(0, 0, 1.0);
             // 0 / -2 is -0.0, which compares equal to 0.0; the signbit check below tells them
             // apart.
             m.Div(-2.0);
         }},
        {"copy of a written matrix",
         [](LxPeMatrix12& m) {
             LxPeMatrix12 other;
             other.ResizeZero(1, 1);
             // (7, 3) lies outside the 1 x 1 size but inside the storage, where the assignment may
             // carry it over.
             other.Set(7, 3, 1.5);
             m = other;
         }},
        {"product",
         [](LxPeMatrix12& m) {
             LxPeMatrix12 a(3, 2);
             LxPeMatrix12 b(2, 3);
             for (int r = 0; r < 3; ++r) {
                 for (int c = 0; c < 2; ++c) {
                     a.Set(r, c, r + c + 1.0);
                     b.Set(c, r, -(r + 1.0));
                 }
             }
             m.Mul(a, b);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LxPeMatrix12 m;
        c.write(m);
        m.ResizeZero(2, 2);
        // A row added later is zero too, as the callers that extend a
        // matrix row by row expect.
        m.AddRow();
        // Scans the whole 12 x 12 storage, not just the 3 x 2 in use, because a leftover outside
        // the size would come into view when the matrix grows.
        for (int r = 0; r < 12; ++r) {
            for (int col = 0; col < 12; ++col) {
                const double e = m.Get(r, col);
                EXPECT_EQ(e, 0.0) << r << "," << col;
                EXPECT_FALSE(std::signbit(e)) << r << "," << col;
            }
        }
    }
    EXPECT_TRUE(host.panics.empty());
}

}  // namespace
