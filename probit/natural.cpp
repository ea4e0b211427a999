// The natural-response model: P = C + (1 - C) Phi(a + b x) at the treated
// levels, the controls Bin(n0, C) (Finney, Probit Analysis, 3rd ed. 1971,
// ch. 7).  Newton's method with exact derivatives, as in the fallback, on
// (a, b, theta) with C = 1 / (1 + exp(-theta)), so that every step keeps C
// inside (0, 1); the covariance is taken on (a, b, C) at the maximum.
#include <algorithm>
#include <cmath>

#include "probit/probit.h"

namespace {

const int maxiter = 200;
const int maxhalve = 60;
const double steepest = 1e4;         // as the fallback: |b| times the dose range
const double thetaedge = 30;         // C within about 1e-13 of 0 or 1
const double sqrthalf = 0.70710678118654752440;
const double invroot2pi = 0.39894228040143267794;

struct Rows {
    const std::vector<DataRow> &t, &c;
};

double cdf(double z) { return 0.5 * std::erfc(-z * sqrthalf); }

// Log-likelihood at (a, b, C); C = 0 allowed (controls with deaths then give -inf).
double loglik(const Rows &r, double a, double b, double c)
{
    double sum = 0, l1c = std::log1p(-c);
    for (const DataRow &w : r.t) {
        double z = w.dose * b + a, dead = w.deaths, alive = w.subjects - w.deaths;
        if (dead > 0)
            sum += dead * (c > 0 ? std::log(c + (1 - c) * cdf(z)) : logphi(z));
        if (alive > 0)
            sum += alive * (l1c + logphi(-z));
    }
    for (const DataRow &w : r.c) {
        double alive = w.subjects - w.deaths;
        if (w.deaths > 0)
            sum += c > 0 ? w.deaths * std::log(c) : -INFINITY;
        if (alive > 0)
            sum += alive * l1c;
    }
    return sum;
}

// Gradient and Hessian on (a, b, C) (np 3), or on (a, b) (np 2, C fixed).
void derivs(const Rows &r, double a, double b, double c, int np, double *g, double h[3][3])
{
    for (int i = 0; i < 3; i++) {
        g[i] = 0;
        for (int j = 0; j < 3; j++)
            h[i][j] = 0;
    }
    for (const DataRow &w : r.t) {
        double z = w.dose * b + a, dead = w.deaths, alive = w.subjects - w.deaths;
        double fz = 0, fzz = 0, fzc = 0, fc = 0, fcc = 0, lam, kap;
        if (dead > 0) {
            if (c > 0) {
                double phi = invroot2pi * std::exp(-z * z / 2), up = cdf(-z);
                double p = c + (1 - c) * cdf(z);
                double q = (1 - c) * phi / p, s = up / p;
                fz += dead * q;
                fzz += dead * (-z * q - q * q);
                fzc += dead * (-q / (1 - c) - q * s);
                fc += dead * s;
                fcc -= dead * s * s;
            } else {
                mills(z, &lam, &kap);
                fz += dead * lam;
                fzz -= dead * kap;
                // d/dC at C = 0: (1 - Phi) / Phi, that is 1/Phi - 1.
                fc += dead * std::exp(-logphi(z)) - dead;
            }
        }
        if (alive > 0) {
            mills(-z, &lam, &kap);
            fz -= alive * lam;
            fzz -= alive * kap;
            fc -= alive / (1 - c);
            fcc -= alive / ((1 - c) * (1 - c));
        }
        double d[2] = {1, w.dose};
        for (int i = 0; i < 2; i++) {
            g[i] += fz * d[i];
            for (int j = 0; j < 2; j++)
                h[i][j] += fzz * d[i] * d[j];
            h[i][2] += fzc * d[i];
            h[2][i] += fzc * d[i];
        }
        g[2] += fc;
        h[2][2] += fcc;
    }
    for (const DataRow &w : r.c) {
        double alive = w.subjects - w.deaths;
        if (w.deaths > 0) {
            g[2] += w.deaths / c;
            h[2][2] -= w.deaths / (c * c);
        }
        if (alive > 0) {
            g[2] -= alive / (1 - c);
            h[2][2] -= alive / ((1 - c) * (1 - c));
        }
    }
    if (np == 2)
        g[2] = h[2][2] = h[0][2] = h[1][2] = h[2][0] = h[2][1] = 0;
}

double logistic(double t) { return 1 / (1 + std::exp(-t)); }

double doserange(const Rows &r)
{
    if (r.t.empty())
        return 0;
    auto mm = std::minmax_element(r.t.begin(), r.t.end(),
                                  [](const DataRow &x, const DataRow &y) { return x.dose < y.dose; });
    return mm.second->dose - mm.first->dose;
}

// The inverse of minus h (np x np) into vc; false when -h is not positive
// definite.
bool invert(double h[3][3], int np, double vc[3][3])
{
    double info[3][3], l[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            info[i][j] = -h[i][j], vc[i][j] = 0;
    if (!cholesky(info, np, l))
        return false;
    double rows[3][3], *p[3] = {rows[0], rows[1], rows[2]};
    cholinverse(l, np, p);
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++)
            vc[i][j] = rows[i][j];
    return true;
}

// Newton's method from x (a, b and, with np 3, theta); C fixed at c when np
// is 2.  NOFIT_NONE at a maximum; theta beyond thetaedge stops it there
// (the caller tells the edges apart).
int maximize(const Rows &r, int np, double *x, double c, double range, double *llp)
{
    auto cof = [&](const double *v) { return np == 3 ? logistic(v[2]) : c; };
    double ll = loglik(r, x[0], x[1], cof(x));
    if (!std::isfinite(ll))
        return NOFIT_NOCONVERGE;
    for (int iter = 0; iter < maxiter; iter++) {
        double cc = cof(x), g[3], h[3][3];
        derivs(r, x[0], x[1], cc, np, g, h);
        if (np == 3) {
            // From C to theta: dC/dtheta = C(1 - C), d2C/dtheta2 = C(1 - C)(1 - 2C).
            double j1 = cc * (1 - cc), j2 = j1 * (1 - 2 * cc);
            h[2][2] = h[2][2] * j1 * j1 + g[2] * j2;
            for (int i = 0; i < 2; i++)
                h[i][2] = h[2][i] = h[i][2] * j1;
            g[2] *= j1;
        }
        double info[3][3], l[3][3], d[3];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                info[i][j] = -h[i][j];
        bool newtonstep = cholesky(info, np, l);
        if (newtonstep) {
            for (int i = 0; i < np; i++)
                d[i] = g[i];
            cholsolve(l, np, d);
            double crit = 0;
            for (int i = 0; i < np; i++)
                crit += g[i] * d[i];
            if (!std::isfinite(crit))
                return NOFIT_NOCONVERGE;
            if (crit < 1e-12 * (1 + std::fabs(ll))) {
                *llp = ll;
                return NOFIT_NONE;
            }
        } else {
            double gg = 0, curv = 0, xx = 0;
            for (int i = 0; i < np; i++) {
                gg += g[i] * g[i];
                xx += x[i] * x[i];
                for (int j = 0; j < np; j++)
                    curv += g[i] * info[i][j] * g[j];
            }
            if (!(gg > 0) || !std::isfinite(gg))
                return NOFIT_NOCONVERGE;
            double t = curv > 0 ? gg / curv : (1 + std::sqrt(xx)) / std::sqrt(gg);
            for (int i = 0; i < np; i++)
                d[i] = t * g[i];
        }
        double xn[3] = {0, 0, 0}, lln = -INFINITY, t = 1;
        bool up = false;
        for (int halve = 0; halve <= maxhalve && !up; halve++) {
            for (int i = 0; i < np; i++)
                xn[i] = x[i] + t * d[i];
            lln = loglik(r, xn[0], xn[1], cof(xn));
            up = std::isfinite(lln) && lln > ll;
            t /= 2;
        }
        if (!up) {
            if (!newtonstep)
                return NOFIT_NOCONVERGE;
            *llp = ll;
            return NOFIT_NONE;
        }
        for (int i = 0; i < np; i++)
            x[i] = xn[i];
        ll = lln;
        if (std::fabs(x[1]) * range > steepest)
            return NOFIT_DIVERGES;
        if (np == 3 && std::fabs(x[2]) > thetaedge) {
            *llp = ll;
            return NOFIT_NONE;
        }
    }
    return NOFIT_NOCONVERGE;
}

} // namespace

NaturalFit naturalfit(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls,
                      double fixedc, const double *start)
{
    NaturalFit f;
    Rows r{treated, controls};
    double range = doserange(r);
    double d0 = 0, n0 = 0;
    for (const DataRow &w : controls)
        d0 += w.deaths, n0 += w.subjects;
    double x[3] = {start[0], start[1], 0}, h[3][3], g[3];
    if (fixedc >= 0) {
        f.cause = maximize(r, 2, x, fixedc, range, &f.loglik);
        f.c = fixedc;
    } else {
        // C = 0 is the maximum when no control died and the slope of the
        // log-likelihood in C is not positive there.
        f.cause = NOFIT_NONE;
        double x0[3] = {x[0], x[1], 0};
        if (d0 == 0) {
            f.cause = maximize(r, 2, x0, 0, range, &f.loglik0);
            if (f.cause == NOFIT_NONE) {
                derivs(r, x0[0], x0[1], 0, 3, g, h);
                f.hasnull = true;
                if (!(g[2] > 0)) {
                    f.boundary = true;
                    x[0] = x0[0], x[1] = x0[1];
                    f.loglik = f.loglik0;
                }
            }
        }
        if (f.cause == NOFIT_NONE && !f.boundary) {
            // From the control proportion, kept off 0 and 1.
            double p0 = n0 > 0 ? (d0 + 0.5) / (n0 + 1) : 0.5;
            x[2] = std::log(p0 / (1 - p0));
            f.cause = maximize(r, 3, x, 0, range, &f.loglik);
            if (f.cause == NOFIT_NONE && x[2] > thetaedge)
                f.cause = NOFIT_NATURAL;
            else if (f.cause == NOFIT_NONE && x[2] < -thetaedge) {
                // Running down to 0: the boundary after all.
                f.boundary = true;
                x[0] = x0[0], x[1] = x0[1];
                if (!f.hasnull) {
                    f.cause = maximize(r, 2, x, 0, range, &f.loglik0);
                    f.hasnull = f.cause == NOFIT_NONE;
                } else {
                    x[0] = x0[0], x[1] = x0[1];
                }
                f.loglik = f.loglik0;
            }
            if (!f.boundary)
                f.c = logistic(x[2]);
        }
    }
    if (f.cause != NOFIT_NONE)
        return f;
    // A curve whose treatment-caused response stays below 1e-6 at every
    // treated level has run off beyond the doses: only C is seen.
    double most = 0;
    for (const DataRow &w : treated)
        most = std::max(most, cdf(w.dose * x[1] + x[0]));
    if (most < 1e-6) {
        f.cause = NOFIT_NATURAL;
        return f;
    }
    f.a = x[0];
    f.b = x[1];
    int np = fixedc >= 0 || f.boundary ? 2 : 3;
    derivs(r, f.a, f.b, f.c, np, g, h);
    if (!invert(h, np, f.vc))
        f.cause = NOFIT_NOCONVERGE;
    return f;
}
