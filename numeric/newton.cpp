// Newton-Raphson maximizer with the numerical Hessian and gradient.
//
// Plain Newton overshoots on ordinary assays into points where the
// log-likelihood is -infinity and the numerical derivatives turn NaN.  The
// guards below only act on such points: a run that never meets a non-finite
// value performs exactly the plain iteration.
#include <cmath>

#include "console/console.h"
#include "numeric/numeric.h"

namespace {

// Halvings of a step towards the iteration's start before the fit is given up.
const int maxhalve = 60;

bool finitevec(const double *v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

bool finitemat(double **m, int n)
{
    for (int i = 0; i < n; i++)
        if (!finitevec(m[i], n))
            return false;
    return true;
}

bool zerorow(double **m, int n)
{
    for (int i = 0; i < n; i++) {
        bool zero = true;
        for (int j = 0; j < n && zero; j++)
            zero = m[i][j] == 0;
        if (zero)
            return true;
    }
    return false;
}

} // namespace

bool posdef(double **m, int n)
{
    // The leading principal minors are the running products of the pivots
    // of elimination without exchanges: all are positive exactly when every
    // pivot is.
    double **a = dmatrix(n, n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
            a[i][j] = m[i][j];
    bool ok = true;
    for (int k = 0; k < n && ok; k++) {
        if (!(a[k][k] > 0)) {
            ok = false;
            break;
        }
        for (int i = k + 1; i < n; i++) {
            double r = a[i][k] / a[k][k];
            for (int j = k; j < n; j++)
                a[i][j] = a[i][j] - r * a[k][j];
        }
    }
    free_dmatrix(a, n);
    return ok;
}

int newtonx(int np, double *x, double **vc, likefn f, double *x0)
{
    double *lasx = dvector(np);
    double *tmp = dvector(np);
    for (int i = 0; i < np; i++)
        x[i] = x0[i] + 1e-5;
    int step = 0;
    double dst = 1, determ = 1;
    bool failed = false, zero = false;
    // The value at x, known after the first step: each distinct point is
    // evaluated once.
    atpoint at;
    while (step < 100 && determ != 0 && dst > 1e-5) {
        for (int i = 0; i < np; i++)
            lasx[i] = x[i];
        hessp(np, vc, f, x, &at);
        if (!finitemat(vc, np)) {
            failed = true;
            break;
        }
        // luinv would end the program here; a caller that goes on after a
        // failed fit needs to hear of it instead.
        if (zerorow(vc, np)) {
            zero = true;
            break;
        }
        luinv(vc, np, &determ);
        if (determ != 0) {
            if (!finitemat(vc, np)) {
                failed = true;
                break;
            }
            gradp(np, tmp, f, x, &at);
            if (!finitevec(tmp, np)) {
                failed = true;
                break;
            }
            bool moved = false;
            for (int i = 0; i < np; i++) {
                double v = x[i];
                for (int j = 0; j < np; j++)
                    x[i] = x[i] - vc[i][j] * tmp[j];
                moved = moved || !samebits(x[i], v);
            }
            // Back off towards the start of the iteration while the new
            // point has no finite log-likelihood.  A converged step may
            // leave x as it was.
            double fx = !moved && at.known ? at.f : f(x);
            for (int halve = 0; !std::isfinite(fx) && halve < maxhalve; halve++) {
                for (int i = 0; i < np; i++)
                    x[i] = (lasx[i] + x[i]) / 2;
                fx = f(x);
            }
            if (!std::isfinite(fx) || !finitevec(x, np)) {
                failed = true;
                break;
            }
            at.known = true;
            at.f = fx;
        }
        dst = 0;
        for (int i = 0; i < np; i++) {
            // A start value of exactly 0 counts by its absolute change.
            double d = lasx[i] != 0 ? (x[i] - lasx[i]) / lasx[i] : x[i] - lasx[i];
            dst = dst + std::fabs(d);
        }
        step = step + 1;
    }
    int status = NEWTON_OK;
    if (zero) {
        status = NEWTON_ZEROROW;
    } else if (determ == 0) {
        status = NEWTON_SINGULAR;
    } else if (failed || step > 99) {
        status = NEWTON_FAILED;
    } else {
        for (int i = 0; i < np; i++)
            for (int j = 0; j < np; j++)
                vc[i][j] = -vc[i][j];
        if (!finitemat(vc, np) || !posdef(vc, np))
            status = NEWTON_FAILED;
    }
    free_dvector(lasx);
    free_dvector(tmp);
    if (status == NEWTON_OK)
        sysprintf("\n");
    return status;
}

void newtonabort(int status)
{
    if (status == NEWTON_ZEROROW)
        fatal("\nSingular matrix in ludcmp\n");
    if (status == NEWTON_SINGULAR)
        fatal("\n Singular hessian - abort.\n");
    fatal("\n Convergence failure - abort.\n");
}

void newton(int np, double *x, double **vc, likefn f, double *x0)
{
    int status = newtonx(np, x, vc, f, x0);
    if (status != NEWTON_OK)
        newtonabort(status);
}
