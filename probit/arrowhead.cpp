// The equal-slopes model over many populations.  Each intercept touches
// only its own rows, so the information matrix is an arrowhead: a diagonal
// block for the intercepts and the slope's row and column.  Each Newton
// step eliminates the intercepts and solves for the slope through its
// Schur complement, in time linear in the number of populations, never a
// dense inverse.
#include <algorithm>
#include <cmath>

#include "probit/probit.h"

namespace {

using Sets = std::vector<const std::vector<DataRow> *>;

const int maxiter = 100;
const int maxhalve = 60;
const double stepsize = 1e-10;   // converged: no step moves a parameter by more than this, relatively
const double slack = 1e-12;      // a step may lose this much of the log-likelihood, relatively

// Gradient and information at a point: per population the intercept's
// gradient ga, its diagonal da and its cross term with the slope ca; the
// slope's gradient gb and diagonal ebb.
struct Arrow {
    std::vector<double> ga, da, ca;
    double gb = 0, ebb = 0;
    explicit Arrow(size_t k) : ga(k), da(k), ca(k) {}
};

// Adds the log-likelihood of one row at eta z to *sum; d1 and d2 (when
// given) receive its derivative in z and minus its second derivative.
void rowterms(const DataRow &w, double z, double *sum, double *d1, double *d2)
{
    double alive = w.subjects - w.deaths, lam, kap;
    if (w.deaths > 0)
        *sum += w.deaths * logphi(z);
    if (alive > 0)
        *sum += alive * logphi(-z);
    if (!d1)
        return;
    *d1 = *d2 = 0;
    if (w.deaths > 0) {
        mills(z, &lam, &kap);
        *d1 += w.deaths * lam;
        *d2 += w.deaths * kap;
    }
    if (alive > 0) {
        mills(-z, &lam, &kap);
        *d1 -= alive * lam;
        *d2 += alive * kap;
    }
}

// Log-likelihood at h (k intercepts, then the slope); a (when given)
// receives the gradient and the arrowhead.
double evaluate(const Sets &sets, const std::vector<double> &h, Arrow *a)
{
    int k = static_cast<int>(sets.size());
    double sum = 0;
    if (a)
        a->gb = a->ebb = 0;
    for (int j = 0; j < k; j++) {
        double g = 0, d = 0, c = 0;
        for (const DataRow &w : *sets[static_cast<size_t>(j)]) {
            double z = model2.predictor(h.data(), j, w.dose, k), d1 = 0, d2 = 0;
            rowterms(w, z, &sum, a ? &d1 : nullptr, &d2);
            if (!a)
                continue;
            g += d1;
            a->gb += d1 * w.dose;
            d += d2;
            c += d2 * w.dose;
            a->ebb += d2 * w.dose * w.dose;
        }
        if (a) {
            a->ga[static_cast<size_t>(j)] = g;
            a->da[static_cast<size_t>(j)] = d;
            a->ca[static_cast<size_t>(j)] = c;
        }
    }
    return sum;
}

// The slope's Schur complement ebb - sum ca^2 / da; 0 where the
// information is not positive definite.
double schur(const Arrow &a)
{
    double s = a.ebb;
    for (size_t j = 0; j < a.da.size(); j++) {
        if (!(a.da[j] > 0))
            return 0;
        s -= a.ca[j] * a.ca[j] / a.da[j];
    }
    return std::isfinite(s) && s > 0 ? s : 0;
}

// The Newton step through the shared slope: eliminate the intercepts,
// solve for the slope, back out each intercept.  False where the
// information is not positive definite; big the largest relative change.
bool newtonstep(const Arrow &a, const std::vector<double> &x, std::vector<double> &step, double *big)
{
    size_t k = a.da.size();
    double s = schur(a), rhs = a.gb;
    if (!(s > 0))
        return false;
    for (size_t j = 0; j < k; j++)
        rhs -= a.ca[j] * a.ga[j] / a.da[j];
    step[k] = rhs / s;
    *big = std::fabs(step[k]) / (1 + std::fabs(x[k]));
    for (size_t j = 0; j < k; j++) {
        step[j] = (a.ga[j] - a.ca[j] * step[k]) / a.da[j];
        *big = std::max(*big, std::fabs(step[j]) / (1 + std::fabs(x[j])));
    }
    return true;
}

// x + t step for t = 1, 1/2, ... until the log-likelihood keeps ll up to
// the slack; false when none does.
bool along(const Sets &sets, std::vector<double> &x, const std::vector<double> &step, double ll)
{
    std::vector<double> y(x.size());
    double t = 1;
    for (int halve = 0; halve < maxhalve; halve++, t /= 2) {
        for (size_t j = 0; j < x.size(); j++)
            y[j] = x[j] + t * step[j];
        double lly = evaluate(sets, y, nullptr);
        if (std::isfinite(lly) && lly >= ll - slack * std::fabs(ll)) {
            x = y;
            return true;
        }
    }
    return false;
}

// Standard errors from the inverse of the arrowhead: var b = 1 / schur,
// each intercept's 1/d + (c/d)^2 / schur.
bool errors(const Arrow &a, std::vector<double> &se)
{
    size_t k = a.da.size();
    double s = schur(a);
    if (!(s > 0))
        return false;
    se.assign(k + 1, 0);
    se[k] = std::sqrt(1 / s);
    for (size_t j = 0; j < k; j++) {
        double r = a.ca[j] / a.da[j];
        se[j] = std::sqrt(1 / a.da[j] + r * r / s);
    }
    return true;
}

} // namespace

bool commonslope(const std::vector<const std::vector<DataRow> *> &sets, const std::vector<double> &start,
                 std::vector<double> &est, std::vector<double> &se, double *loglik)
{
    std::vector<double> x = start, step(sets.size() + 1);
    Arrow a(sets.size());
    double ll = evaluate(sets, x, &a);
    for (int iter = 0; iter < maxiter; iter++) {
        double big;
        if (!newtonstep(a, x, step, &big) || !along(sets, x, step, ll))
            return false;
        ll = evaluate(sets, x, &a);
        if (big < stepsize) {
            if (!errors(a, se))
                return false;
            est = x;
            *loglik = ll;
            return true;
        }
    }
    return false;
}
