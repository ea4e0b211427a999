// Forward-difference gradient and Hessian.  The point is stepped in place
// and restored by subtracting the same step, so a coordinate may come back
// one bit off; the optimizer's fixed point depends on exactly this.
#include <cmath>
#include <cstring>

#include "numeric/numeric.h"

namespace {

// Step relative to the coordinate unless it is small; a zero coordinate
// takes the negative absolute step.
double stepfor(double v, double rel, double absstep)
{
    if (std::fabs(v) > 0.01)
        return v * rel;
    return v > 0 ? absstep : -absstep;
}

} // namespace

bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void gradp(int np, double *g, likefn fn, double *x0, atpoint *at)
{
    double f0 = at && at->known ? at->f : fn(x0);
    bool same = true;
    for (int i = 0; i < np; i++) {
        double v = x0[i];
        double dh = stepfor(x0[i], 1e-7, 1e-9);
        x0[i] = x0[i] + dh;
        g[i] = (fn(x0) - f0) / dh;
        x0[i] = x0[i] - dh;
        same = same && samebits(x0[i], v);
    }
    if (at) {
        at->known = same;
        at->f = f0;
    }
}

void hessp(int np, double **h, likefn fn, double *x0, atpoint *at)
{
    dvec g(np), dh(np);
    bool same = true;
    for (int i = 0; i < np; i++) {
        double v = x0[i];
        dh[i] = stepfor(x0[i], 1e-5, 1e-7);
        x0[i] = dh[i] + x0[i];
        g[i] = fn(x0);
        x0[i] = x0[i] - dh[i];
        same = same && samebits(x0[i], v);
    }
    double f0 = at && at->known && same ? at->f : fn(x0);
    // Each step below is undone by subtraction; the point counts as the one
    // of f0 only if every undoing gave back the bits it started from.
    same = true;
    for (int i = 0; i < np; i++) {
        double vi = x0[i];
        x0[i] = dh[i] + x0[i];
        for (int j = i; j < np; j++) {
            double vj = x0[j];
            x0[j] = dh[j] + x0[j];
            h[i][j] = (((fn(x0) + f0) - g[i]) - g[j]) / dh[i] / dh[j];
            h[j][i] = h[i][j];
            x0[j] = x0[j] - dh[j];
            same = same && samebits(x0[j], vj);
        }
        x0[i] = x0[i] - dh[i];
        same = same && samebits(x0[i], vi);
    }
    if (at) {
        at->known = same;
        at->f = f0;
    }
}
