// The equal-slopes model over many populations.  Each intercept touches
// only its own rows, so the information matrix is an arrowhead: a diagonal
// block for the intercepts and the slope's row and column, held as such
// (linear in the number of populations, as is every pass).  Each Newton
// step eliminates the intercepts and solves for the slope through its
// Schur complement, in time linear in the number of populations, never a
// dense inverse.  The likelihood is the engine's, the iteration the one
// maximizer's, with this solve in place of the dense one.
#include <algorithm>
#include <cmath>

#include "probit/probit.h"

namespace {

// The slope's Schur complement info_bb - sum info_jb^2 / info_jj; 0 where
// the information is not positive definite.
double schur(const Arrow &info)
{
    size_t k = info.d.size();
    double s = info.corner;
    for (size_t j = 0; j < k; j++) {
        if (!(info.d[j] > 0))
            return 0;
        s -= info.c[j] * info.c[j] / info.d[j];
    }
    return std::isfinite(s) && s > 0 ? s : 0;
}

// The Newton step through the shared slope: eliminate the intercepts,
// solve for the slope, back out each intercept.  vc (when given): the
// inverse on the arrow, var b = 1 / schur, each intercept's 1/d + (c/d)^2 /
// schur and its covariance with b (the intercepts' covariances among
// themselves, off the arrow, are never needed).
bool arrowsolve(const Arrow &info, const double *g, double *step, Arrow *vc)
{
    size_t k = info.d.size();
    double s = schur(info), rhs = g[k];
    if (!(s > 0))
        return false;
    for (size_t j = 0; j < k; j++)
        rhs -= info.c[j] * g[j] / info.d[j];
    step[k] = rhs / s;
    for (size_t j = 0; j < k; j++)
        step[j] = (g[j] - info.c[j] * step[k]) / info.d[j];
    if (!vc)
        return true;
    vc->d.resize(k);
    vc->c.resize(k);
    vc->corner = 1 / s;
    for (size_t i = 0; i < k; i++) {
        double ri = info.c[i] / info.d[i];
        vc->c[i] = -ri / s;
        vc->d[i] = 1 / info.d[i] + ri * ri / s;
    }
    return true;
}

} // namespace

bool commonslope(const std::vector<const std::vector<DataRow> *> &sets, const std::vector<double> &start,
                 std::vector<double> &est, std::vector<double> &se, double *loglik)
{
    int k = static_cast<int>(sets.size());
    FitProblem pb;
    pb.np = k + 1;
    for (int j = 0; j < k; j++)
        for (const DataRow &w : *sets[static_cast<size_t>(j)])
            addrow(pb, model2, j, k, w.dose, w.deaths, w.subjects);
    BasicObjective<Arrow> fn = arrowobjective(pb);
    fn.solve = arrowsolve;
    // Converged once no Newton step moves a parameter by more than 1e-10,
    // relatively; a step may lose 1e-12 of the log-likelihood, relatively.
    MaxOptions o;
    o.maxhalve = 59;
    o.tolerance = 0;
    o.stepsize = 1e-10;
    o.slack = 1e-12;
    o.marquardt = false;
    o.ascent = false;
    o.stall = false;
    std::vector<double> x = start;
    Arrow vc;
    double f;
    if (maximize(fn, x.data(), o, &f, &vc) != SolveOutcome::converged)
        return false;
    se.assign(static_cast<size_t>(k) + 1, 0);
    for (int j = 0; j < k; j++)
        se[static_cast<size_t>(j)] = std::sqrt(vc.d[static_cast<size_t>(j)]);
    se[static_cast<size_t>(k)] = std::sqrt(vc.corner);
    est = x;
    *loglik = f;
    return true;
}
