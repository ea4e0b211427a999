// The natural-response model P = C + (1 - C) Phi(a + b x) for the tests of
// its fits and of the planning section that refits it.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "data/data.h"
#include "tests/oracle.h"

namespace natref {

// The model's log-likelihood written out afresh, and Nelder and Mead's
// simplex search (1965) on (a, b, C): no derivatives, another algorithm.
struct Set {
    std::vector<DataRow> t, c;
};

inline double ll(const Set &s, const double *p)
{
    double a = p[0], b = p[1], c = p[2];
    if (!(c > 0 && c < 1))
        return -1e300;
    double sum = 0;
    for (const DataRow &w : s.t) {
        double pr = c + (1 - c) * oracle::Phi(a + b * w.dose);
        sum += w.deaths * std::log(pr) + (w.subjects - w.deaths) * std::log(1 - pr);
    }
    for (const DataRow &w : s.c)
        sum += w.deaths * std::log(c) + (w.subjects - w.deaths) * std::log(1 - c);
    return sum;
}

// Nelder-Mead on n parameters, maximizing f from x (steps step[j]).
inline void simplex(const std::function<double(const double *)> &fn, int n, double *x, const double *step)
{
    std::vector<std::vector<double>> v(n + 1, std::vector<double>(x, x + n));
    std::vector<double> f(n + 1);
    for (int i = 0; i <= n; i++) {
        if (i > 0)
            v[i][i - 1] += step[i - 1];
        f[i] = -fn(v[i].data());
    }
    std::vector<double> cen(n), r(n), e(n);
    for (int it = 0; it < 200000; it++) {
        int hi = 0, lo = 0;
        for (int i = 1; i <= n; i++) {
            if (f[i] > f[hi])
                hi = i;
            if (f[i] < f[lo])
                lo = i;
        }
        int nh = lo;
        for (int i = 0; i <= n; i++)
            if (i != hi && f[i] > f[nh])
                nh = i;
        // Converged to within a few units in the last place of the values.
        if (f[hi] - f[lo] <= 1e-14 * (1 + std::fabs(f[lo])))
            break;
        std::fill(cen.begin(), cen.end(), 0.0);
        for (int i = 0; i <= n; i++)
            for (int j = 0; j < n && i != hi; j++)
                cen[j] += v[i][j] / n;
        for (int j = 0; j < n; j++)
            r[j] = cen[j] + (cen[j] - v[hi][j]);
        double fr = -fn(r.data());
        if (fr < f[lo]) {
            for (int j = 0; j < n; j++)
                e[j] = cen[j] + 2 * (cen[j] - v[hi][j]);
            double fe = -fn(e.data());
            v[hi] = fe < fr ? e : r;
            f[hi] = std::fmin(fe, fr);
        } else if (fr < f[nh]) {
            v[hi] = r;
            f[hi] = fr;
        } else {
            for (int j = 0; j < n; j++)
                e[j] = cen[j] + 0.5 * (v[hi][j] - cen[j]);
            double fc = -fn(e.data());
            if (fc < f[hi]) {
                v[hi] = e;
                f[hi] = fc;
            } else {
                for (int i = 0; i <= n; i++)
                    if (i != lo) {
                        for (int j = 0; j < n; j++)
                            v[i][j] = v[lo][j] + 0.5 * (v[i][j] - v[lo][j]);
                        f[i] = -fn(v[i].data());
                    }
            }
        }
    }
    int lo = 0;
    for (int i = 1; i <= n; i++)
        if (f[i] < f[lo])
            lo = i;
    for (int j = 0; j < n; j++)
        x[j] = v[lo][j];
}

inline void neldermead(const Set &s, double *x)
{
    const double step[3] = {0.5, 0.5, 0.05};
    // Restarted once from its own result, as the simplex may stall.
    for (int k = 0; k < 2; k++)
        simplex([&](const double *p) { return ll(s, p); }, 3, x, step);
}

} // namespace natref
