// The fallback maximizer.  The numerical iteration's derivatives depend on
// the units of the doses and its convergence test on the size of the
// estimates; here both derivatives are exact, the normal tails come from
// erfc rather than a cut at five deviates, and the test is free of units.
#include <algorithm>
#include <cmath>
#include <vector>

#include "console/console.h"
#include "probit/probit.h"

namespace {

const double sqrthalf = 0.70710678118654752440;
const double logroot2pi = 0.91893853320467274178;

// Below this deviate erfc nears the end of the doubles; the asymptotic
// series of the tail is accurate to about 1e-13 there.
const double farleft = -37;

// 1 - (tail series of Phi(t) * (-t) / phi(t)), for t < farleft.
double series(double t)
{
    double u = 1 / (t * t);
    return u * (-1 + u * (3 + u * (-15 + u * 105)));
}

int popof(int i) { return sample ? sample[i] : 0; }

double loglik(const Model &m, const double *h)
{
    double sum = 0;
    for (int i = 0; i < ndoses; i++) {
        double z = m.predictor(h, popof(i), doses[i]);
        double dead = deaths[i], alive = spd[i] - deaths[i];
        if (dead > 0)
            sum += dead * logphi(z);
        if (alive > 0)
            sum += alive * logphi(-z);
    }
    return sum;
}

// Gradient g and Hessian h (np x np, at zero) of the log-likelihood at x.
void derivs(const Model &m, const double *x, double *g, Square &h)
{
    int np = h.size();
    for (int i = 0; i < np; i++)
        g[i] = 0;
    std::vector<double> d(static_cast<size_t>(np));
    for (int i = 0; i < ndoses; i++) {
        int k;
        double z = m.eta(x, popof(i), 2, doses[i], d.data(), &k);
        double dead = deaths[i], alive = spd[i] - deaths[i];
        double d1 = 0, d2 = 0, lam, kap;
        if (dead > 0) {
            mills(z, &lam, &kap);
            d1 += dead * lam;
            d2 -= dead * kap;
        }
        if (alive > 0) {
            mills(-z, &lam, &kap);
            d1 -= alive * lam;
            d2 -= alive * kap;
        }
        for (int a = 0; a < np; a++) {
            g[a] += d1 * d[a];
            for (int b = 0; b < np; b++)
                h[a][b] += d2 * d[a] * d[b];
        }
        if (k >= 0) {
            h[0][k] += d1;
            h[k][0] += d1;
        }
    }
}

} // namespace

bool cholesky(const Square &m, Square &l)
{
    int n = m.size();
    l = Square(n);
    for (int j = 0; j < n; j++) {
        double s = m[j][j];
        for (int k = 0; k < j; k++)
            s -= l[j][k] * l[j][k];
        if (!(s > 0) || !std::isfinite(s))
            return false;
        l[j][j] = std::sqrt(s);
        for (int i = j + 1; i < n; i++) {
            double t = m[i][j];
            for (int k = 0; k < j; k++)
                t -= l[i][k] * l[j][k];
            l[i][j] = t / l[j][j];
        }
    }
    return true;
}

void cholsolve(const Square &l, double *b)
{
    int n = l.size();
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < i; k++)
            b[i] -= l[i][k] * b[k];
        b[i] /= l[i][i];
    }
    for (int i = n - 1; i >= 0; i--) {
        for (int k = i + 1; k < n; k++)
            b[i] -= l[k][i] * b[k];
        b[i] /= l[i][i];
    }
}

double newtondir(const Square &l, const double *g, double *d)
{
    int n = l.size();
    for (int i = 0; i < n; i++)
        d[i] = g[i];
    cholsolve(l, d);
    double s = 0;
    for (int i = 0; i < n; i++)
        s += g[i] * d[i];
    return s;
}

void cholinverse(const Square &l, double **vc)
{
    int n = l.size();
    std::vector<double> e(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) {
        std::fill(e.begin(), e.end(), 0.0);
        e[static_cast<size_t>(j)] = 1;
        cholsolve(l, e.data());
        for (int i = 0; i < n; i++)
            vc[i][j] = e[static_cast<size_t>(i)];
    }
}

bool ascentstep(const Square &info, const double *x, const double *g, double *d)
{
    int np = info.size();
    double gg = 0, curv = 0, xx = 0;
    for (int i = 0; i < np; i++) {
        gg += g[i] * g[i];
        xx += x[i] * x[i];
        for (int j = 0; j < np; j++)
            curv += g[i] * info[i][j] * g[j];
    }
    if (!(gg > 0) || !std::isfinite(gg))
        return false;
    double t = curv > 0 ? gg / curv : (1 + std::sqrt(xx)) / std::sqrt(gg);
    for (int i = 0; i < np; i++)
        d[i] = t * g[i];
    return true;
}

namespace {

double doserange()
{
    if (ndoses == 0)
        return 0;
    auto mm = std::minmax_element(doses, doses + ndoses);
    return *mm.second - *mm.first;
}

} // namespace

double logphi(double t)
{
    if (t < farleft)
        return -t * t / 2 - std::log(-t) - logroot2pi + std::log1p(series(t));
    if (t < 0)
        return std::log(0.5 * std::erfc(-t * sqrthalf));
    return std::log1p(-0.5 * std::erfc(t * sqrthalf));
}

void mills(double t, double *lambda, double *kappa)
{
    if (t < farleft) {
        double r = series(t), s = 1 + r;
        *lambda = -t / s;
        *kappa = *lambda * (t * r / s);
        return;
    }
    double phi = std::exp(-t * t / 2 - logroot2pi);
    double cdf = 0.5 * std::erfc(-t * sqrthalf);
    *lambda = phi / cdf;
    *kappa = *lambda * (t + *lambda);
}

const char *fitbyname(int maximizer)
{
    switch (maximizer) {
    case FIT_STATED:
        return "newton";
    case FIT_FALLBACK:
        return "fallback";
    default:
        return "none";
    }
}

const char *nofitcause(int cause)
{
    switch (cause) {
    case NOFIT_RISING:
        return "the responses go from 0% to 100% with no dose level in between.";
    case NOFIT_FALLING:
        return "the responses go from 100% to 0% with no dose level in between.";
    case NOFIT_ALLZERO:
        return "there are no responses at any dose level.";
    case NOFIT_ALLFULL:
        return "every subject responded at every dose level.";
    case NOFIT_DIVERGES:
        return "a slope grows without bound.";
    case NOFIT_NOCONVERGE:
        return "the fit does not converge in 100 iterations.";
    case NOFIT_INFINITE:
        return "the fitted curve gives a probability of 0 or 1 where the data do not.";
    case NOFIT_ED50OFF:
        return "the common ED50 runs off beyond the doses as both curves flatten.";
    case NOFIT_FLATOFF:
        return "its curve runs off beyond the doses to the natural level at the slope of the other set.";
    case NOFIT_NATURAL:
        return "the treated levels respond no more than the controls, so the natural mortality takes all "
               "of the response.";
    default:
        return "";
    }
}

namespace {

// Separation of the rows of population p (-1: all rows) by a dose: with S
// the doses of levels that have survivors and D those of levels that have
// deaths, +1 when max S <= min D (rising), -1 when max D <= min S
// (falling), 0 when neither; *strict when the split holds with <.
// Levels without subjects count in neither.  No deaths or no survivors
// split both ways: it then returns +1.
int split(int n, const double *dose, const double *dead, const double *subj, const int *pop,
          int p, bool *strict, bool *any, bool *anyd, bool *anys)
{
    double dlo = INFINITY, dhi = -INFINITY, slo = INFINITY, shi = -INFINITY;
    *any = *anyd = *anys = false;
    for (int i = 0; i < n; i++) {
        if (p >= 0 && (pop ? pop[i] : 0) != p)
            continue;
        double x = dose[i];
        *any = *any || subj[i] > 0;
        if (dead[i] > 0)
            dlo = std::min(dlo, x), dhi = std::max(dhi, x), *anyd = true;
        if (subj[i] - dead[i] > 0)
            slo = std::min(slo, x), shi = std::max(shi, x), *anys = true;
    }
    if (shi <= dlo) {
        *strict = shi < dlo;
        return 1;
    }
    if (dhi <= slo) {
        *strict = dhi < slo;
        return -1;
    }
    *strict = false;
    return 0;
}

// The one-curve cause of rows of population p.
nofit onecause(int n, const double *dose, const double *dead, const double *subj, const int *pop,
             int p)
{
    bool strict, any, anyd, anys;
    int dir = split(n, dose, dead, subj, pop, p, &strict, &any, &anyd, &anys);
    if (!anyd)
        return NOFIT_ALLZERO;
    if (!anys)
        return NOFIT_ALLFULL;
    if (dir == 0)
        return NOFIT_NONE;
    if (!strict)
        return NOFIT_DIVERGES;
    return dir > 0 ? NOFIT_RISING : NOFIT_FALLING;
}

} // namespace

nofit mleone(int n, const double *dose, const double *dead, const double *subj, const int *pop, int *who)
{
    if (who)
        *who = -1;
    return onecause(n, dose, dead, subj, pop, -1);
}

nofit mleslopes(int n, const double *dose, const double *dead, const double *subj, const int *pop, int *who)
{
    if (who)
        *who = -1;
    // A population all at 0% or all at 100%: its intercept runs off alone.
    nofit c[2];
    int dir[2];
    for (int p = 0; p < 2; p++) {
        bool strict, any, anyd, anys;
        dir[p] = split(n, dose, dead, subj, pop, p, &strict, &any, &anyd, &anys);
        c[p] = !any ? NOFIT_NONE : !anyd ? NOFIT_ALLZERO : !anys ? NOFIT_ALLFULL : NOFIT_NONE;
        if (!any)
            dir[p] = 2;   // no subjects: no constraint on either side
    }
    if (c[0] != NOFIT_NONE && c[1] == c[0])
        return c[0];
    for (int p = 0; p < 2; p++)
        if (c[p] != NOFIT_NONE) {
            if (who)
                *who = p;
            return c[p];
        }
    // Both split the same way: the common slope runs off.
    if (dir[0] != 0 && dir[1] != 0 && (dir[0] == dir[1] || dir[0] == 2 || dir[1] == 2))
        return NOFIT_DIVERGES;
    return NOFIT_NONE;
}

nofit separation(const Model &m) { return m.exists(ndoses, doses, deaths, spd, sample, nullptr); }

double supgsq(int n, const double *dose, const double *dead, const double *subj, double *chisq)
{
    bool strict, any, anyd, anys;
    int dir = split(n, dose, dead, subj, nullptr, -1, &strict, &any, &anyd, &anys);
    if (chisq)
        *chisq = 0;
    if (dir == 0 || strict || !anyd || !anys)
        return 0;
    // The levels at the split share one proportion; every other level is
    // fitted exactly in the limit.
    // max S = min D (rising) or max D = min S (falling): min D or min S.
    double at = INFINITY;
    for (int i = 0; i < n; i++)
        if (dir > 0 ? dead[i] > 0 : subj[i] - dead[i] > 0)
            at = std::min(at, dose[i]);
    double d = 0, s = 0;
    for (int i = 0; i < n; i++)
        if (dose[i] == at)
            d += dead[i], s += subj[i];
    double p = d / s, g = 0, x2 = 0;
    for (int i = 0; i < n; i++) {
        if (dose[i] != at || subj[i] <= 0)
            continue;
        double a = subj[i] - dead[i], e = subj[i] * p;
        x2 += (dead[i] - e) * (dead[i] - e) / (e * (1 - p));
        if (dead[i] > 0)
            g += dead[i] * std::log(dead[i] / (subj[i] * p));
        if (a > 0)
            g += a * std::log(a / (subj[i] * (1 - p)));
    }
    if (chisq)
        *chisq = x2;
    return 2 * g;
}

int supsides(int n, const double *dose, const double *dead, const double *subj, int *side)
{
    bool strict, any, anyd, anys;
    int dir = split(n, dose, dead, subj, nullptr, -1, &strict, &any, &anyd, &anys);
    if (dir == 0 && anyd && anys)
        return 0;
    // Quasi-separation: the levels at the split dose keep a finite curve.
    bool quasi = !strict && anyd && anys;
    double at = NAN;
    for (int i = 0; i < n && quasi; i++)
        if (dir > 0 ? dead[i] > 0 : subj[i] - dead[i] > 0)
            at = std::isnan(at) ? dose[i] : std::min(at, dose[i]);
    for (int i = 0; i < n; i++)
        side[i] = quasi && dose[i] == at ? 0 : dead[i] > 0 ? 1 : -1;
    return dir == 0 ? 1 : dir;
}

namespace {

enum step { STEP_TAKEN, STEP_CONVERGED, STEP_FAILED };

// The step d from x: Newton's where the information is positive definite
// (newton set, l its Cholesky factor), else up the gradient.
step direction(const Model &m, const double *x, double ll, double tolerance, Square &l, double *d,
               bool *newton)
{
    int np = m.np();
    std::vector<double> g(static_cast<size_t>(np));
    Square h(np), info(np);
    derivs(m, x, g.data(), h);
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++)
            info[i][j] = -h[i][j];
    *newton = cholesky(info, l);
    if (*newton) {
        double crit = newtondir(l, g.data(), d);
        if (!std::isfinite(crit))
            return STEP_FAILED;
        return crit < tolerance * (1 + std::fabs(ll)) ? STEP_CONVERGED : STEP_TAKEN;
    }
    // Not concave here (the equal-ED50 model): up the gradient.
    return ascentstep(info, x, g.data(), d) ? STEP_TAKEN : STEP_FAILED;
}

// x + t d for t = 1, 1/2, ... until the log-likelihood rises above ll:
// true with xn and *lln, false when no step raises it.
bool rise(const Model &m, int maxhalve, const double *x, const double *d, double ll, double *xn, double *lln)
{
    int np = m.np();
    double t = 1;
    for (int halve = 0; halve <= maxhalve; halve++) {
        for (int i = 0; i < np; i++)
            xn[i] = x[i] + t * d[i];
        *lln = loglik(m, xn);
        if (std::isfinite(*lln) && *lln > ll)
            return true;
        t /= 2;
    }
    return false;
}

} // namespace

nofit fallbackfit(const Model &m, double *x, double **vc, const double *x0, double *loglikp,
                  const FitOptions &o)
{
    int np = m.np();
    double range = doserange();
    for (int i = 0; i < np; i++)
        x[i] = x0[i];
    double ll = loglik(m, x);
    if (!std::isfinite(ll))
        return NOFIT_NOCONVERGE;
    std::vector<double> d(static_cast<size_t>(np)), xn(static_cast<size_t>(np));
    Square l;
    for (int iter = 0; iter < o.maxiter; iter++) {
        double lln = -INFINITY;
        bool newtonstep;
        step st = direction(m, x, ll, o.tolerance, l, d.data(), &newtonstep);
        if (st == STEP_FAILED)
            return NOFIT_NOCONVERGE;
        // Converged, or no step raises the log-likelihood: a Newton step
        // that cannot is at the maximum to the precision of the doubles.
        // The covariance is the inverse information there.
        if (st == STEP_CONVERGED || !rise(m, o.maxhalve, x, d.data(), ll, xn.data(), &lln)) {
            if (!newtonstep)
                return NOFIT_NOCONVERGE;
            cholinverse(l, vc);
            *loglikp = ll;
            return NOFIT_NONE;
        }
        for (int i = 0; i < np; i++)
            x[i] = xn[i];
        ll = lln;
        if (m.runsoff(x, range, o.steepest))
            return NOFIT_DIVERGES;
    }
    return NOFIT_NOCONVERGE;
}

bool rescue(const Model &m, double *x, double **vc, double *x0, fitnote *note, const FitOptions &o)
{
    note->maximizer = FIT_NONE;
    note->cause = separation(m);
    if (note->cause == NOFIT_NONE)
        note->cause = fallbackfit(m, x, vc, x0, &note->loglik, o);
    if (note->cause != NOFIT_NONE)
        return false;
    note->maximizer = FIT_FALLBACK;
    sysprintf("\n");
    return true;
}

int newtonf(const Model &m, double *x, double **vc, double *x0, fitnote *note, const FitOptions &o)
{
    *note = fitnote();
    int status = newtonx(m.np(), x, vc, m.like, x0);
    note->stated = static_cast<newtonstatus>(status);
    if (status == NEWTON_OK || rescue(m, x, vc, x0, note, o))
        return NEWTON_OK;
    return status;
}

namespace {

// Iteration limits of designmax: the profile likelihoods need a tighter
// maximum than a fit does.
const int designiter = 200;
const int designhalve = 60;
const double designtol = 1e-13;

double designeta(const DesignRow &w, int np, const double *b)
{
    double z = w.off;
    for (int k = 0; k < np; k++)
        z += w.z[k] * b[k];
    return z;
}

double designll(const std::vector<DesignRow> &rows, int np, const double *b)
{
    double sum = 0;
    for (const DesignRow &w : rows) {
        double z = designeta(w, np, b);
        if (w.dead > 0)
            sum += w.dead * logphi(z);
        if (w.subj - w.dead > 0)
            sum += (w.subj - w.dead) * logphi(-z);
    }
    return sum;
}

// Gradient g and information info (np x np, at zero) of the rows at beta.
void designderivs(const std::vector<DesignRow> &rows, int np, const double *beta, double *g, Square &info)
{
    for (int a = 0; a < np; a++)
        g[a] = 0;
    for (const DesignRow &w : rows) {
        double z = designeta(w, np, beta), d1 = 0, d2 = 0, lam, kap;
        if (w.dead > 0) {
            mills(z, &lam, &kap);
            d1 += w.dead * lam;
            d2 += w.dead * kap;
        }
        if (w.subj - w.dead > 0) {
            mills(-z, &lam, &kap);
            d1 -= (w.subj - w.dead) * lam;
            d2 += (w.subj - w.dead) * kap;
        }
        for (int a = 0; a < np; a++) {
            g[a] += d1 * w.z[a];
            for (int b = 0; b < np; b++)
                info[a][b] += d2 * w.z[a] * w.z[b];
        }
    }
}

// One Newton step of designmax from beta (log-likelihood *cur): false where
// the iteration ends, at the maximum or at a flat direction.
bool designstep(const std::vector<DesignRow> &rows, int np, double *beta, double *cur)
{
    std::vector<double> g(static_cast<size_t>(np)), d(g), next(g);
    Square info(np), l;
    designderivs(rows, np, beta, g.data(), info);
    if (!cholesky(info, l))
        return false;   // flat along some direction: the supremum lies that way
    double crit = newtondir(l, g.data(), d.data());
    if (!(crit > designtol * (1 + std::fabs(*cur))))
        return false;
    double t = 1;
    for (int h = 0; h <= designhalve; h++, t /= 2) {
        for (int i = 0; i < np; i++)
            next[i] = beta[i] + t * d[i];
        double v = designll(rows, np, next.data());
        if (std::isfinite(v) && v > *cur) {
            *cur = v;
            for (int i = 0; i < np; i++)
                beta[i] = next[i];
            return true;
        }
    }
    return false;
}

} // namespace

double designmax(const std::vector<DesignRow> &rows, int np, double *beta)
{
    double cur = designll(rows, np, beta);
    for (int iter = 0; iter < designiter; iter++)
        if (!designstep(rows, np, beta, &cur))
            break;
    return cur;
}

double satloglik(int n, const double *dead, const double *subj)
{
    double s = 0;
    for (int i = 0; i < n; i++) {
        // A count whose proportion underflows adds its limit, 0.
        double a = subj[i] - dead[i], p = dead[i] / subj[i], q = a / subj[i];
        if (dead[i] > 0 && p > 0)
            s += dead[i] * std::log(p);
        if (a > 0 && q > 0)
            s += a * std::log(q);
    }
    return s;
}
