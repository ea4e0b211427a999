// LU decomposition by Crout's method with implicit partial pivoting, and
// inversion through it.  A zero pivot becomes 1e-20 so that a singular
// Hessian yields a tiny determinant rather than a stop; only an all-zero
// row is fatal.
#include <cmath>

#include "console/console.h"
#include "numeric/numeric.h"

// Overwrites a with both factors: U on and above the diagonal, L below it with its diagonal of
// ones implied. indx[j] is the row exchanged with row j at step j, and *d ends as 1 or -1 for an
// even or odd number of exchanges.
void ludcmp(double **a, int n, int *indx, double *d)
{
    int imax = 0;
    dvec vv(n);
    *d = 1.0;
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        for (int j = 0; j < n; j++) {
            double temp = std::fabs(a[i][j]);
            if (temp > big)
                big = temp;
        }
        if (big == 0.0)
            fatal("\nSingular matrix in ludcmp\n");
        // Scaling by the row's largest entry keeps a row from winning the pivot by its units
        // alone: {2, -8} gets 1/8.
        vv[i] = 1.0 / big;
    }
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < j; i++) {
            double sum = a[i][j];
            for (int k = 0; k < i; k++)
                sum = sum - a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double big = 0.0;
        for (int i = j; i < n; i++) {
            double sum = a[i][j];
            for (int k = 0; k < j; k++)
                sum = sum - a[i][k] * a[k][j];
            a[i][j] = sum;
            double dum = vv[i] * std::fabs(sum);
            // Ties go to the later row, and a column of zeros still sets imax, since 0 >= 0.
            if (dum >= big) {
                big = dum;
                imax = i;
            }
        }
        if (j != imax) {
            for (int k = 0; k < n; k++) {
                double dum = a[imax][k];
                a[imax][k] = a[j][k];
                a[j][k] = dum;
            }
            *d = -(*d);
            // Row j is finished, so only the displaced row's scale is kept.
            vv[imax] = vv[j];
        }
        indx[j] = imax;
        if (a[j][j] == 0.0)
            a[j][j] = 1e-20;
        if (j != n - 1) {
            double dum = 1.0 / a[j][j];
            for (int i = j + 1; i < n; i++)
                a[i][j] = a[i][j] * dum;
        }
    }
}

// Replaces b by the solution, leaving a and indx as they were, so one decomposition serves many
// right-hand sides.
void lubksb(double **a, int n, int *indx, double *b)
{
    int ii = -1;
    for (int i = 0; i < n; i++) {
        int ip = indx[i];
        double sum = b[ip];
        b[ip] = b[i];
        if (ii >= 0) {
            for (int j = ii; j < i; j++)
                sum = sum - a[i][j] * b[j];
        } else if (sum != 0.0) {
            // Remembers the first nonzero entry, so the sums skip the leading zeros of a unit
            // column.
            ii = i;
        }
        b[i] = sum;
    }
    for (int i = n - 1; i >= 0; i--) {
        double sum = b[i];
        for (int j = i + 1; j < n; j++)
            sum = sum - a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

// Replaces a by its inverse. The determinant is the exchange sign times the pivots: {{0, 2}, {3,
// 4}} swaps once, giving -1 * 3 * 2 = -6.
void luinv(double **a, int n, double *det)
{
    ivec indx(n);
    dvec col(n);
    // Columns collect here because lubksb needs the factors in a until the last solve.
    dmat b(n, n);
    ludcmp(a, n, indx, det);
    for (int j = 0; j < n; j++) {
        *det = a[j][j] * (*det);
        for (int i = 0; i < n; i++)
            col[i] = 0.0;
        col[j] = 1.0;
        lubksb(a, n, indx, col);
        for (int i = 0; i < n; i++)
            b[i][j] = col[i];
    }
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            a[i][j] = b[i][j];
}
