// Independent computations the tests hold the program to: the normal
// distribution from erfc, relative differences, and maximum likelihood
// (probit, or any curve given as F, 1 - F and density) by iteratively
// reweighted least squares (Fisher scoring, as a glm fit makes it) on any
// design matrix, with the covariance from a
// central-difference Hessian of the log-likelihood.  None of it shares code
// with the program's fitters.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace oracle {

inline double Phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
inline double Q(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }
inline double density(double z) { return std::exp(-z * z / 2) / std::sqrt(2 * M_PI); }

// |a - b| relative to b.
inline double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

// A response curve as functions: F, 1 - F, the density and its derivative.
struct Curve {
    double (*F)(double);
    double (*Q)(double);
    double (*dens)(double);
    double (*ddens)(double);
};
inline double ddensity(double z) { return -z * density(z); }
inline const Curve probitcurve = {Phi, Q, density, ddensity};

// One dose level: dose, deaths, subjects, population.
struct Obs {
    double x, y, n;
    int pop = 0;
};
// Row i of the design gives the linear predictor of level i.
using Design = std::vector<std::vector<double>>;

inline double eta(const std::vector<double> &row, const std::vector<double> &b)
{
    double s = 0;
    for (size_t j = 0; j < b.size(); j++)
        s += row[j] * b[j];
    return s;
}

inline double loglik(const std::vector<Obs> &d, const Design &X, const std::vector<double> &b,
                     const Curve &c = probitcurve)
{
    double s = 0;
    for (size_t i = 0; i < d.size(); i++) {
        double e = eta(X[i], b);
        if (d[i].y > 0)
            s += d[i].y * std::log(c.F(e));
        if (d[i].n - d[i].y > 0)
            s += (d[i].n - d[i].y) * std::log(c.Q(e));
    }
    return s;
}

inline double saturated(const std::vector<Obs> &d)
{
    double s = 0;
    for (const Obs &o : d) {
        if (o.n <= 0)
            continue;
        double p = o.y / o.n;
        if (o.y > 0)
            s += o.y * std::log(p);
        if (o.n - o.y > 0)
            s += (o.n - o.y) * std::log(1 - p);
    }
    return s;
}

// Solves A x = v by Gaussian elimination with partial pivoting.
inline std::vector<double> solve(std::vector<std::vector<double>> A, std::vector<double> v)
{
    size_t n = v.size();
    for (size_t c = 0; c < n; c++) {
        size_t p = c;
        for (size_t r = c + 1; r < n; r++)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c]))
                p = r;
        std::swap(A[c], A[p]);
        std::swap(v[c], v[p]);
        for (size_t r = c + 1; r < n; r++) {
            double m = A[r][c] / A[c][c];
            for (size_t k = c; k < n; k++)
                A[r][k] -= m * A[c][k];
            v[r] -= m * v[c];
        }
    }
    std::vector<double> x(n);
    for (size_t c = n; c-- > 0;) {
        double s = v[c];
        for (size_t k = c + 1; k < n; k++)
            s -= A[c][k] * x[k];
        x[c] = s / A[c][c];
    }
    return x;
}

struct GlmFit {
    std::vector<double> b;                  // estimates
    std::vector<std::vector<double>> cov;   // inverse observed information (withcov)
    double ll = 0, g = 0, pearson = 0;      // log-likelihood, G^2, Pearson chi-square
    int df = 0;
};

// Fisher scoring from start (zeros when empty) until no estimate moves by
// more than 1e-14 of itself.  Levels without subjects, and levels where
// the curve is 0 or 1 in the doubles, carry no weight.
inline GlmFit irls(const std::vector<Obs> &d, const Design &X, std::vector<double> b = {},
                   bool withcov = true, const Curve &c = probitcurve)
{
    size_t p = X[0].size();
    if (b.empty())
        b.assign(p, 0);
    for (int it = 0; it < 500; it++) {
        std::vector<std::vector<double>> A(p, std::vector<double>(p, 0));
        std::vector<double> v(p, 0);
        for (size_t i = 0; i < d.size(); i++) {
            if (d[i].n <= 0)
                continue;
            double e = eta(X[i], b), mu = c.F(e), q = c.Q(e), dens = c.dens(e);
            if (!(mu * q > 0) || dens == 0)
                continue;
            double w = d[i].n * dens * dens / (mu * q);
            double z = e + (d[i].y / d[i].n - mu) / dens;
            for (size_t j = 0; j < p; j++) {
                v[j] += X[i][j] * w * z;
                for (size_t k = 0; k < p; k++)
                    A[j][k] += X[i][j] * w * X[i][k];
            }
        }
        std::vector<double> nb = solve(A, v);
        double change = 0;
        for (size_t j = 0; j < p; j++)
            change = std::max(change, rel(nb[j], b[j]));
        b = nb;
        if (change < 1e-14)
            break;
    }
    GlmFit f;
    f.b = b;
    f.ll = loglik(d, X, b, c);
    f.g = 2 * (saturated(d) - f.ll);
    f.df = static_cast<int>(d.size() - p);
    for (size_t i = 0; i < d.size(); i++) {
        double m = d[i].n * c.F(eta(X[i], b));
        if (d[i].n > 0)
            f.pearson += (d[i].y - m) * (d[i].y - m) / (m * (1 - m / d[i].n));
    }
    if (!withcov)
        return f;
    const double h = 1e-4;
    std::vector<std::vector<double>> H(p, std::vector<double>(p));
    for (size_t i = 0; i < p; i++)
        for (size_t j = 0; j < p; j++) {
            auto at = [&](double si, double sj) {
                std::vector<double> pt = b;
                pt[i] += si * h;
                pt[j] += sj * h;
                return loglik(d, X, pt, c);
            };
            H[i][j] = -(at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h * h);
        }
    f.cov.assign(p, std::vector<double>(p));
    for (size_t k = 0; k < p; k++) {
        std::vector<double> e(p, 0);
        e[k] = 1;
        std::vector<double> col = solve(H, e);
        for (size_t i = 0; i < p; i++)
            f.cov[i][k] = col[i];
    }
    return f;
}

// The inverse of the observed information at b from its closed form:
// each level adds x x' [n f^2 / (F Q) - (y - n F) (f' / (F Q) - f^2 (Q - F) / (F Q)^2)].
inline std::vector<std::vector<double>> observedcov(const std::vector<Obs> &d, const Design &X,
                                                    const std::vector<double> &b, const Curve &c = probitcurve)
{
    size_t p = b.size();
    std::vector<std::vector<double>> I(p, std::vector<double>(p, 0));
    for (size_t i = 0; i < d.size(); i++) {
        double e = eta(X[i], b), F = c.F(e), Qv = c.Q(e), f = c.dens(e), fq = F * Qv;
        double w = d[i].n * f * f / fq - (d[i].y - d[i].n * F) * (c.ddens(e) / fq - f * f * (Qv - F) / (fq * fq));
        for (size_t j = 0; j < p; j++)
            for (size_t k = 0; k < p; k++)
                I[j][k] += X[i][j] * w * X[i][k];
    }
    std::vector<std::vector<double>> cov(p, std::vector<double>(p));
    for (size_t k = 0; k < p; k++) {
        std::vector<double> u(p, 0);
        u[k] = 1;
        std::vector<double> col = solve(I, u);
        for (size_t i = 0; i < p; i++)
            cov[i][k] = col[i];
    }
    return cov;
}

// Designs over populations 0..k-1: separate intercepts with a common slope,
// or (separate) an intercept and a slope for each; with k = 1 one curve.
inline Design design(const std::vector<Obs> &d, int k, bool separate)
{
    Design X;
    for (const Obs &o : d) {
        std::vector<double> r(separate ? 2 * k : k + 1, 0);
        r[o.pop] = 1;
        if (separate)
            r[k + o.pop] = o.x;
        else
            r[k] = o.x;
        X.push_back(r);
    }
    return X;
}

// One curve through every level, whatever its population.
inline Design line(const std::vector<Obs> &d)
{
    Design X;
    for (const Obs &o : d)
        X.push_back({1, o.x});
    return X;
}

} // namespace oracle
