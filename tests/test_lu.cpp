// LU decomposition, back substitution and inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/numeric.h"
#include "tests/testutil.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using Rows = std::vector<std::vector<double>>;

// Copies a square literal into a matrix the routines can overwrite. The caller owns the result and
// must release it with the same n; the literal stays intact for later comparison.
double **make(const Rows &r)
{
    int n = static_cast<int>(r.size());
    double **a = dmatrix(n, n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            a[i][j] = r[i][j];
    return a;
}

} // namespace

TEST(Lu, InverseAndDeterminant)
{
    struct {
        Rows a;
        double det;
        Rows inv;
    } cases[] = {
        {{{2, 1}, {1, 3}}, 5, {{0.6, -0.2}, {-0.2, 0.4}}},
        // Tied scaled candidates: the later row pivots; the zero second
        // pivot becomes 1e-20.
        {{{1, 2}, {2, 4}}, -2e-20, {{-2e20, 1e20}, {1e20, -5e19}}},
        {{{0, 2}, {3, 0}}, -6, {{0, 1.0 / 3}, {0.5, 0}}},
        {{{-4}}, -4, {{-0.25}}},
        {{{4, 1, 2}, {1, 5, 3}, {2, 3, 6}}, 70,
         {{21.0 / 70, 0, -7.0 / 70}, {0, 20.0 / 70, -10.0 / 70}, {-7.0 / 70, -10.0 / 70, 19.0 / 70}}},
    };
    for (auto &c : cases) {
        int n = static_cast<int>(c.a.size());
        double **a = make(c.a);
        double det = 0;
        // The inverse replaces the input in a. For {{1, 2}, {2, 4}} one row swap and the pivots 2
        // and 1e-20 give the determinant -2e-20.
        luinv(a, n, &det);
        EXPECT_DOUBLE_EQ(det, c.det) << n << " " << c.a[0][0];
        // The tolerance is absolute near 0 and relative for large entries: 1e-14 for an expected
        // 0, about 2e6 for -2e20.
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                EXPECT_NEAR(a[i][j], c.inv[i][j], 1e-14 * (1 + std::fabs(c.inv[i][j])))
                    << i << "," << j << " of " << c.a[0][0];
        free_dmatrix(a, n);
    }
}

// Row numbers in indx count from 0, and d changes sign with each real swap. In the 3 by 3 case
// rows 0 and 1 swap, then rows 1 and 2, so d returns to 1.
TEST(Lu, PivotsAndParity)
{
    struct {
        Rows a;
        std::vector<int> indx;
        double d;
    } cases[] = {
        {{{1, 2}, {2, 4}}, {1, 1}, -1},
        // Both candidates of the second column are 0: the last row is taken.
        {{{1, 2, 3}, {2, 4, 5}, {1, 2, 4}}, {1, 2, 2}, 1},
        {{{2, 1}, {1, 3}}, {0, 1}, 1},
    };
    for (auto &c : cases) {
        int n = static_cast<int>(c.a.size());
        double **a = make(c.a);
        int indx[3];
        double d = 0;
        ludcmp(a, n, indx, &d);
        EXPECT_EQ(d, c.d);
        for (int j = 0; j < n; j++)
            EXPECT_EQ(indx[j], c.indx[j]) << j;
        // Eliminating the first column leaves 2 - 0.5 * 4 = 0 in both remaining rows, so the tiny
        // substitute must stand on the diagonal.
        if (n == 3) {
            EXPECT_EQ(a[1][1], 1e-20);
        }
        free_dmatrix(a, n);
    }
}

TEST(Lu, LeadingZerosOfTheRightHandSide)
{
    Rows r = {{4, 1, 2}, {1, 5, 3}, {2, 3, 6}};
    double **a = make(r);
    int indx[3];
    double d;
    ludcmp(a, 3, indx, &d);
    // One factorization serves all three right-hand sides, which start with two, one and no zeros.
    for (auto b : std::vector<std::vector<double>>{{0, 0, 1}, {0, 2, -1}, {1, 1, 1}}) {
        std::vector<double> x = b;
        // The solution overwrites x, so b is kept apart; likewise a now holds the factors, and the
        // product below must use r.
        lubksb(a, 3, indx, x.data());
        for (int i = 0; i < 3; i++) {
            double s = 0;
            for (int j = 0; j < 3; j++)
                s += r[i][j] * x[j];
            EXPECT_NEAR(s, b[i], 1e-14) << i;
        }
    }
    free_dmatrix(a, 3);
}

TEST(Lu, ZeroRowIsFatal)
{
    // The zero row comes first, last and as the entire matrix, so detection cannot depend on its
    // position.
    for (Rows r : {Rows{{0, 0}, {1, 2}}, Rows{{1, 2, 3}, {4, 5, 6}, {0, 0, 0}}, Rows{{0}}}) {
        int n = static_cast<int>(r.size());
        double **a = make(r);
#if defined(__SANITIZE_ADDRESS__)
        // The stop frees nothing: the program is ending.
        __lsan::ScopedDisabler keep;
#endif
        Scripted s("");
        int status = -1;
        double det = 7;
        try {
            luinv(a, n, &det);
        } catch (const ScriptExit &e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(s.sc.transcript, "\nSingular matrix in ludcmp\n");
        // The stop arrives as an exception, so this matrix still belongs to the test.
        free_dmatrix(a, n);
    }
}
