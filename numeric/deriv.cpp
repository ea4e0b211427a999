// Forward-difference gradient and Hessian.  The point is stepped in place
// and restored by subtracting the same step, so a coordinate may come back
// one bit off; the optimizer's fixed point depends on exactly this.
#include <cmath>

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

void gradp(int np, double *g, likefn fn, double *x0)
{
    double f0 = fn(x0);
    for (int i = 0; i < np; i++) {
        double dh = stepfor(x0[i], 1e-7, 1e-9);
        x0[i] = x0[i] + dh;
        g[i] = (fn(x0) - f0) / dh;
        x0[i] = x0[i] - dh;
    }
}

void hessp(int np, double **h, likefn fn, double *x0)
{
    double *g = dvector(np);
    double *dh = dvector(np);
    for (int i = 0; i < np; i++) {
        dh[i] = stepfor(x0[i], 1e-5, 1e-7);
        x0[i] = dh[i] + x0[i];
        g[i] = fn(x0);
        x0[i] = x0[i] - dh[i];
    }
    double f0 = fn(x0);
    for (int i = 0; i < np; i++) {
        x0[i] = dh[i] + x0[i];
        for (int j = i; j < np; j++) {
            x0[j] = dh[j] + x0[j];
            h[i][j] = (((fn(x0) + f0) - g[i]) - g[j]) / dh[i] / dh[j];
            h[j][i] = h[i][j];
            x0[j] = x0[j] - dh[j];
        }
        x0[i] = x0[i] - dh[i];
    }
    free_dvector(dh);
    free_dvector(g);
}
