// The probit link: F = Phi, the standard normal distribution function,
// from erfc so that neither tail loses digits to cancellation.
#include <cmath>

#include "probit/probit.h"

namespace {

const double sqrthalf = 0.70710678118654752440;
const double invroot2pi = 0.39894228040143267794;

double cdf(double t) { return 0.5 * std::erfc(-t * sqrthalf); }
double ccdf(double t) { return 0.5 * std::erfc(t * sqrthalf); }
double logcdf(double t) { return logphi(t); }
double logccdf(double t) { return logphi(-t); }
double density(double t) { return invroot2pi * std::exp(-t * t / 2); }
double ddensity(double t) { return -t * density(t); }
double dlogdensity(double t) { return -t; }

// Acklam's rational approximation (relative error about 1e-9), then one
// Halley step on the tail nearer to p, which leaves it at full precision.
double quantile(double p)
{
    if (!(p > 0))
        return -INFINITY;
    if (!(p < 1))
        return p == 1 ? INFINITY : NAN;
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01, -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    double q = p < 0.5 ? p : 1 - p, x;
    if (q < 0.02425) {
        double r = std::sqrt(-2 * std::log(q));
        x = (((((c[0] * r + c[1]) * r + c[2]) * r + c[3]) * r + c[4]) * r + c[5]) /
            ((((d[0] * r + d[1]) * r + d[2]) * r + d[3]) * r + 1);
    } else {
        double u = q - 0.5, r = u * u;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * u /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    // x solves Phi(x) = q with q <= 1/2 (x <= 0): refine there, where
    // Phi(x) is not rounded against 1, and mirror.  The 1 - p of a p above
    // one half is exact (Sterbenz).
    // Below 1e-300 the density at x nears the end of the doubles.
    if (q > 1e-300) {
        double u = (0.5 * std::erfc(-x * sqrthalf) - q) / density(x);
        x = x - u / (1 + x * u / 2);
    }
    return p < 0.5 ? x : -x;
}

void dlogcdf(double t, double *d1, double *d2)
{
    double lam, kap;
    mills(t, &lam, &kap);
    *d1 = lam;
    *d2 = -kap;
}

// log(1 - Phi(t)) = log Phi(-t).
void dlogccdf(double t, double *d1, double *d2)
{
    double lam, kap;
    mills(-t, &lam, &kap);
    *d1 = -lam;
    *d2 = -kap;
}

} // namespace

const Link probitlink = {"probit", cdf, ccdf, logcdf, logccdf, density, ddensity, dlogdensity, quantile,
                         dlogcdf, dlogccdf};
