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
    dmat a(n, n);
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
    return ok;
}

namespace {

// Why the iteration stops early.
enum { GOING, NONFINITE, ZERO, SINGULAR };

// One Newton step x - H^-1 g from x (lasx holds x).  vc receives H^-1;
// *determ the determinant of H; at the value at x, known after the first
// step.  Returns GOING, or why the iteration cannot go on.
int newtonstep(int np, double *x, const double *lasx, double *g, double **vc, likefn f,
               atpoint &at, double *determ)
{
    hessp(np, vc, f, x, &at);
    if (!finitemat(vc, np))
        return NONFINITE;
    // luinv would end the program here; a caller that goes on after a
    // failed fit needs to hear of it instead.
    if (zerorow(vc, np))
        return ZERO;
    luinv(vc, np, determ);
    if (*determ == 0)
        return SINGULAR;
    if (!finitemat(vc, np))
        return NONFINITE;
    gradp(np, g, f, x, &at);
    if (!finitevec(g, np))
        return NONFINITE;
    bool moved = false;
    for (int i = 0; i < np; i++) {
        double v = x[i];
        for (int j = 0; j < np; j++)
            x[i] = x[i] - vc[i][j] * g[j];
        moved = moved || !samebits(x[i], v);
    }
    // Back off towards the start of the iteration while the new point has
    // no finite log-likelihood.  A converged step may leave x as it was.
    double fx = !moved && at.known ? at.f : f(x);
    for (int halve = 0; !std::isfinite(fx) && halve < maxhalve; halve++) {
        for (int i = 0; i < np; i++)
            x[i] = (lasx[i] + x[i]) / 2;
        fx = f(x);
    }
    if (!std::isfinite(fx) || !finitevec(x, np))
        return NONFINITE;
    at.known = true;
    at.f = fx;
    return GOING;
}

// The sum of absolute relative changes of a step; a start value of exactly
// 0 counts by its absolute change.
double change(int np, const double *x, const double *lasx)
{
    double dst = 0;
    for (int i = 0; i < np; i++) {
        double d = lasx[i] != 0 ? (x[i] - lasx[i]) / lasx[i] : x[i] - lasx[i];
        dst = dst + std::fabs(d);
    }
    return dst;
}

// The outcome of an iteration that stopped for why after steps steps; on
// success vc becomes the covariance, minus the inverse Hessian.
int finalstatus(int why, int steps, int np, double **vc)
{
    if (why == ZERO)
        return NEWTON_ZEROROW;
    if (why == SINGULAR)
        return NEWTON_SINGULAR;
    if (why == NONFINITE || steps > 99)
        return NEWTON_FAILED;
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++)
            vc[i][j] = -vc[i][j];
    if (!finitemat(vc, np) || !posdef(vc, np))
        return NEWTON_FAILED;
    return NEWTON_OK;
}

} // namespace

int newtonx(int np, double *x, double **vc, likefn f, double *x0)
{
    dvec lasx(np), g(np);
    for (int i = 0; i < np; i++)
        x[i] = x0[i] + 1e-5;
    int step = 0, why = GOING;
    double dst = 1;
    // Each distinct point is evaluated once.
    atpoint at;
    while (step < 100 && why == GOING && dst > 1e-5) {
        for (int i = 0; i < np; i++)
            lasx[i] = x[i];
        double determ = 1;
        why = newtonstep(np, x, lasx, g, vc, f, at, &determ);
        if (why != GOING)
            break;
        dst = change(np, x, lasx);
        step = step + 1;
    }
    int status = finalstatus(why, step, np, vc);
    if (status == NEWTON_OK)
        sysprintf("\n");
    return status;
}

const char *newtonmessage(int status)
{
    switch (status) {
    case NEWTON_OK:
        return "";
    case NEWTON_ZEROROW:
        return "\nSingular matrix in ludcmp\n";
    case NEWTON_SINGULAR:
        return "\n Singular hessian - abort.\n";
    default:
        return "\n Convergence failure - abort.\n";
    }
}

void newtonabort(int status) { fatal(newtonmessage(status)); }

void newton(int np, double *x, double **vc, likefn f, double *x0)
{
    int status = newtonx(np, x, vc, f, x0);
    if (status != NEWTON_OK)
        newtonabort(status);
}
