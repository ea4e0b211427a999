// The fallback maximizer.  The numerical iteration's derivatives depend on
// the units of the doses and its convergence test on the size of the
// estimates; here both derivatives are exact, the normal tails come from
// erfc rather than a cut at five deviates, and the test is free of units.
#include <algorithm>
#include <cmath>
#include <vector>

#include "console/console.h"
#include "probit/probit.h"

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
    int k = 1;
    for (int i = 0; pop && i < n; i++)
        k = std::max(k, pop[i] + 1);
    // A population all at 0% or all at 100%: its intercept runs off alone.
    std::vector<nofit> c(static_cast<size_t>(k));
    std::vector<int> dir(static_cast<size_t>(k));
    for (int p = 0; p < k; p++) {
        bool strict, any, anyd, anys;
        size_t q = static_cast<size_t>(p);
        dir[q] = split(n, dose, dead, subj, pop, p, &strict, &any, &anyd, &anys);
        c[q] = !any ? NOFIT_NONE : !anyd ? NOFIT_ALLZERO : !anys ? NOFIT_ALLFULL : NOFIT_NONE;
        if (!any)
            dir[q] = 2;   // no subjects: no constraint on either side
    }
    // The same cause in every population (of two or more) lies in none alone.
    if (k > 1 && c[0] != NOFIT_NONE && std::count(c.begin(), c.end(), c[0]) == k)
        return c[0];
    for (int p = 0; p < k; p++)
        if (c[static_cast<size_t>(p)] != NOFIT_NONE) {
            if (who)
                *who = p;
            return c[static_cast<size_t>(p)];
        }
    // Every population split the same way: the common slope runs off.
    int way = 0;
    for (int d : dir) {
        if (d == 0 || (d != 2 && way != 0 && d != way))
            return NOFIT_NONE;
        if (d != 2)
            way = d;
    }
    return NOFIT_DIVERGES;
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

nofit fallbackfit(const Model &m, double *x, double **vc, const double *x0, double *loglikp,
                  const FitOptions &o)
{
    int np = m.np(statedpops);
    double range = doserange();
    FitProblem pb;
    pb.link = o.link;
    pb.np = np;
    addcolumns(pb, m, statedpops, ndoses, doses, deaths, spd, sample);
    Objective fn = objective(pb);
    fn.check = [&](const double *h) { return m.runsoff(h, range, o.steepest) ? SolveOutcome::diverges : SolveOutcome::converged; };
    for (int i = 0; i < np; i++)
        x[i] = x0[i];
    double f;
    Square v;
    SolveOutcome r = maximize(fn, x, o, &f, &v);
    if (r != SolveOutcome::converged)
        return FitStatus{DataCause::none, r}.code();
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++)
            vc[i][j] = v[i][j];
    *loglikp = f;
    return NOFIT_NONE;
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
    int status = newtonx(m.np(statedpops), x, vc, m.like, x0);
    note->stated = static_cast<newtonstatus>(status);
    if (status == NEWTON_OK || rescue(m, x, vc, x0, note, o))
        return NEWTON_OK;
    return status;
}

double designmax(const FitProblem &pb, double *beta)
{
    // The profiles need a tighter maximum than a fit does; where the
    // information is flat the supremum lies that way, and the run ends there.
    MaxOptions o;
    o.maxiter = 200;
    o.tolerance = 1e-13;
    o.marquardt = false;
    o.ascent = false;
    double f;
    maximize(objective(pb), beta, o, &f);
    return f;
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
