// The natural-response model: P = C + (1 - C) Phi(eta) at the treated
// levels, the controls Bin(n0, C) (Finney, Probit Analysis, 3rd ed. 1971,
// ch. 7), for a list of populations, each with its own C and eta as in the
// one-curve, equal-slopes or equal-ED50 model over them.  The likelihood engine and
// the one maximizer, as in the fallback, on the curve's parameters and
// theta = log(C / (1 - C)) for each C estimated, so that every step keeps C
// inside (0, 1); the covariance is taken on C itself at the maximum.
#include <algorithm>
#include <cmath>

#include "probit/probit.h"

namespace {

const double steepest = MaxOptions().steepest;   // as the fallback: |slope| times the dose range
const double thetaedge = 30;                     // C within about 1e-13 of 0 or 1
using Vec = std::vector<double>;

Vec zeros(int n) { return Vec(static_cast<size_t>(n)); }

// The information from the Hessian h.
Square negated(const Square &h)
{
    Square m(h.size());
    for (int i = 0; i < h.size(); i++)
        for (int j = 0; j < h.size(); j++)
            m[i][j] = -h[i][j];
    return m;
}

double logistic(double t) { return 1 / (1 + std::exp(-t)); }

// The populations are a list: population k's treated rows and controls, its
// C held or a parameter of its own.
struct Problem {
    const Model *model;
    std::vector<const std::vector<DataRow> *> rows, controls;
    int pops;
    int ncurve;          // parameters of the curve (the model's over pops)
    std::vector<int> cindex;     // index of C_k among the parameters, -1 when C_k is held
    std::vector<double> held;    // C_k where it is held
    int np;
    int fixedslope = -1; // a parameter held where it is (the slope of a profile), -1 none
    int maxiter = 200;
    double tol = 1e-12;  // converged once the Newton decrement is below tol (1 + |log-likelihood|)
    std::vector<double> cstart;  // C_k to start from, -1: from the controls
};

// eta of a row of population k and its derivatives by the curve's
// parameters; kk: the index of d2 eta / dc dslope_k (-1 none).
double eta(const Problem &pb, const double *h, int k, double x, double *d, int *kk)
{
    return pb.model->eta(h, k, pb.pops, x, d, kk);
}

double cof(const Problem &pb, const double *h, int k)
{
    return pb.cindex[k] >= 0 ? logistic(h[pb.cindex[k]]) : pb.held[k];
}

// The problem in the engine's terms, on the curve and each C itself:
// population k's treated rows, then its controls.  A held C takes an index
// of its own after pb.np, so that its slope comes out too; h receives the
// point there from x (theta at each free C).
FitProblem engineof(const Problem &pb, const double *x, Vec &h)
{
    FitProblem fp;
    fp.np = pb.np;
    h.assign(x, x + pb.np);
    for (int k = 0; k < pb.pops; k++) {
        int ci = pb.cindex[k];
        if (ci >= 0) {
            h[ci] = logistic(x[ci]);
        } else {
            ci = fp.np++;
            h.push_back(pb.held[k]);
        }
        fp.pops.push_back({Natural::estimated, 0, ci});
    }
    for (int k = 0; k < pb.pops; k++) {
        for (const DataRow &w : *pb.rows[k])
            addrow(fp, *pb.model, k, pb.pops, w.dose, w.deaths, w.subjects);
        addrows(fp, *pb.controls[k], -1, -1, k, true);
    }
    return fp;
}

double loglik(const Problem &pb, const double *x)
{
    Vec h;
    FitProblem fp = engineof(pb, x, h);
    return evaluate(fp, h.data());
}

// Gradient and Hessian on the curve's parameters and the C_k themselves;
// gc[k], the slope in C_k, also for a held C_k.  g and hs: pb.np of them.
void derivs(const Problem &pb, const double *x, Vec &g, Square &hs, Vec &gc)
{
    Vec h;
    FitProblem fp = engineof(pb, x, h);
    Vec ga = zeros(fp.np);
    Square ha;
    evaluate(fp, h.data(), ga.data(), &ha, false);
    g.assign(ga.begin(), ga.begin() + pb.np);
    hs = Square(pb.np);
    for (int i = 0; i < pb.np; i++)
        for (int j = 0; j < pb.np; j++)
            hs[i][j] = ha[i][j];
    gc.assign(static_cast<size_t>(pb.pops), 0);
    for (int k = 0; k < pb.pops; k++)
        gc[static_cast<size_t>(k)] = ga[static_cast<size_t>(fp.pops[static_cast<size_t>(k)].at)];
}

double doserange(const Problem &pb)
{
    double lo = INFINITY, hi = -INFINITY;
    for (int k = 0; k < pb.pops; k++)
        for (const DataRow &w : *pb.rows[k])
            lo = std::min(lo, w.dose), hi = std::max(hi, w.dose);
    return hi > lo ? hi - lo : 0;
}

// C takes up what the curve cannot: any steep slope has run off here.
bool toosteep(const Problem &pb, const double *x, double range)
{
    for (int k = 0; k < pb.pops; k++)
        if (std::fabs(x[pb.model->slope(k, pb.pops)]) * range > steepest)
            return true;
    return false;
}

// Gradient g and information info on the curve and theta at x.
void thetaderivs(const Problem &pb, const double *x, Vec &g, Square &info)
{
    Vec gc;
    Square h;
    derivs(pb, x, g, h, gc);
    for (int k = 0; k < pb.pops; k++) {
        int ci = pb.cindex[k];
        if (ci < 0)
            continue;
        // From C to theta: dC/dtheta = C(1 - C), d2C/dtheta2 = C(1 - C)(1 - 2C).
        double cc = logistic(x[ci]), j1 = cc * (1 - cc), j2 = j1 * (1 - 2 * cc);
        h[ci][ci] = h[ci][ci] * j1 * j1 + g[ci] * j2;
        for (int i = 0; i < pb.np; i++)
            if (i != ci)
                h[i][ci] = h[ci][i] = h[ci][i] * j1;
        g[ci] *= j1;
    }
    info = negated(h);
    if (int j = pb.fixedslope; j >= 0) {
        g[j] = 0;
        for (int i = 0; i < pb.np; i++)
            info[i][j] = info[j][i] = 0;
        info[j][j] = 1;
    }
}

// The population whose theta has passed thetaedge at x, or -1.
int atedge(const Problem &pb, const double *x)
{
    for (int k = 0; k < pb.pops; k++)
        if (pb.cindex[k] >= 0 && std::fabs(x[pb.cindex[k]]) > thetaedge)
            return k;
    return -1;
}

// Newton's method from x on the curve and theta, through the maximizer;
// NOFIT_NONE at a maximum, or when a theta passes thetaedge (*edge then
// names its population).  *llp untouched on failure.
nofit maximize(const Problem &pb, double *x, double *llp, int *edge)
{
    *edge = -1;
    double range = doserange(pb);
    Objective fn;
    fn.np = pb.np;
    fn.value = [&pb](const double *h) { return loglik(pb, h); };
    fn.derivs = [&pb](const double *h, double *g, Square &info) {
        Vec gv;
        thetaderivs(pb, h, gv, info);
        std::copy(gv.begin(), gv.end(), g);
    };
    fn.check = [&](const double *h) {
        if (toosteep(pb, h, range))
            return SolveOutcome::diverges;
        *edge = atedge(pb, h);
        return *edge >= 0 ? SolveOutcome::stopped : SolveOutcome::converged;
    };
    MaxOptions o;
    o.maxiter = pb.maxiter;
    o.tolerance = pb.tol;
    double f;
    SolveOutcome r = ::maximize(fn, x, o, &f);
    if (r != SolveOutcome::converged && r != SolveOutcome::stopped)
        return FitStatus{DataCause::none, r}.code();
    *llp = f;
    return NOFIT_NONE;
}

void layout(Problem &pb, const std::vector<bool> &free)
{
    pb.np = pb.ncurve;
    for (int k = 0; k < pb.pops; k++)
        pb.cindex[k] = free[k] ? pb.np++ : -1;
}

// The controls of each population summed, and which C are estimated.
struct Controls {
    std::vector<bool> free;      // C_k estimated
    std::vector<bool> mayzero;   // estimated, and no control died: its maximum may be at 0
    std::vector<double> d0, n0;
    bool any(const std::vector<bool> &v) const { return std::find(v.begin(), v.end(), true) != v.end(); }
};

Problem problem(const Model &model, const std::vector<DataRow> *treated, const std::vector<DataRow> *controls,
                int pops, const double *fixedc, Controls &cs)
{
    Problem pb;
    pb.model = &model;
    pb.pops = pops;
    pb.ncurve = model.np(pops);
    size_t n = static_cast<size_t>(pops);
    pb.cindex.assign(n, -1);
    pb.held.assign(n, 0);
    pb.cstart.assign(n, -1);
    cs.free.assign(n, false);
    cs.mayzero.assign(n, false);
    cs.d0.assign(n, 0);
    cs.n0.assign(n, 0);
    for (size_t k = 0; k < n; k++) {
        pb.rows.push_back(&treated[k]);
        pb.controls.push_back(&controls[k]);
        Counts ctl = controlsum(controls[k]);
        cs.d0[k] = ctl.dead, cs.n0[k] = ctl.subj;
        cs.free[k] = fixedc[k] < 0;
        pb.held[k] = cs.free[k] ? 0 : fixedc[k];
        cs.mayzero[k] = cs.free[k] && cs.d0[k] == 0;
    }
    return pb;
}

// Start values: the curve's from start, each free theta from its control
// proportion (none: 1/2 when even is set).
void startat(const Problem &pb, const Controls &cs, const double *start, bool even, double *x)
{
    for (int i = 0; i < pb.ncurve; i++)
        x[i] = start[i];
    for (int k = 0; k < pb.pops; k++)
        if (pb.cindex[k] >= 0) {
            double p = !even || cs.n0[k] > 0 ? (cs.d0[k] + 0.5) / (cs.n0[k] + 1) : 0.5;
            if (pb.cstart[k] >= 0)
                p = std::min(std::max(pb.cstart[k], 1e-9), 1 - 1e-9);
            x[pb.cindex[k]] = std::log(p / (1 - p));
        }
}

// A C whose controls all survived may have its maximum at 0: the fit with
// it held there, and the slope of the log-likelihood in it; bound[k] where
// that slope does not rise.
nofit atzero(Problem p0, const Controls &cs, const double *start, NaturalFit &f, std::vector<bool> &bound)
{
    std::vector<bool> rest(cs.free.size());
    for (size_t k = 0; k < rest.size(); k++)
        rest[k] = cs.free[k] && !cs.mayzero[k];
    layout(p0, rest);
    Vec x0 = zeros(p0.np);
    startat(p0, cs, start, false, x0.data());
    int edge;
    nofit cause = maximize(p0, x0.data(), &f.loglik0, &edge);
    if (cause != NOFIT_NONE || edge >= 0 || cs.any(rest))
        return cause;
    Vec g, gc;
    Square h;
    derivs(p0, x0.data(), g, h, gc);
    f.hasnull = true;
    for (size_t k = 0; k < bound.size(); k++)
        bound[k] = cs.mayzero[k] && !(gc[k] > 0);
    return NOFIT_NONE;
}

// Refits with the C at 0 held and the others free, from the proportions,
// until no free C runs down to 0.
nofit refits(Problem &pb, const Controls &cs, const double *start, NaturalFit &f, std::vector<bool> &bound, Vec &x)
{
    for (int round = 0; round < 3; round++) {
        std::vector<bool> fr(bound.size());
        for (size_t k = 0; k < fr.size(); k++) {
            fr[k] = cs.free[k] && !bound[k];
            if (bound[k])
                pb.held[k] = 0;
        }
        layout(pb, fr);
        x = zeros(pb.np);
        startat(pb, cs, start, true, x.data());
        int edge;
        nofit cause = maximize(pb, x.data(), &f.loglik, &edge);
        if (cause != NOFIT_NONE || edge < 0)
            return cause;
        if (x[pb.cindex[static_cast<size_t>(edge)]] > 0)
            return NOFIT_NATURAL;
        bound[static_cast<size_t>(edge)] = true;
    }
    return NOFIT_NOCONVERGE;
}

// A curve whose treatment-caused response stays below 1e-6 at every
// treated level has run off beyond the doses: only C is seen.
bool unseen(const Problem &pb, const double *x)
{
    double most = 0;
    for (int k = 0; k < pb.pops; k++)
        for (const DataRow &w : *pb.rows[k])
            most = std::max(most, probitlink.cdf(eta(pb, x, k, w.dose, nullptr, nullptr)));
    return most < 1e-6;
}

// The estimates at the maximum x and their covariance on (curve, C...).
nofit result(const Problem &pb, const double *x, const std::vector<bool> &bound, NaturalFit &f)
{
    f.np = pb.ncurve;
    f.x.assign(x, x + pb.ncurve);
    f.cs.clear(), f.bounds.clear(), f.cat.clear();
    for (int k = 0; k < pb.pops; k++) {
        f.cs.push_back(cof(pb, x, k));
        f.bounds.push_back(bound[static_cast<size_t>(k)]);
        f.cat.push_back(pb.cindex[static_cast<size_t>(k)]);
    }
    f.a = x[0];
    f.b = x[1];
    f.c = f.cs[0];
    f.boundary = bound[0];
    Vec g, gc;
    Square h, l;
    derivs(pb, x, g, h, gc);
    if (!cholesky(negated(h), l))
        return NOFIT_NOCONVERGE;
    f.cov = Square(pb.np);
    cholinverse(l, f.cov.rows());
    // The curve's block, and C's row and column where one C is estimated.
    int nv = std::min(pb.np, pb.ncurve + 1);
    f.vc = Square(pb.ncurve + 1);
    for (int i = 0; i < nv; i++)
        for (int j = 0; j < nv; j++)
            f.vc[i][j] = f.cov[i][j];
    return NOFIT_NONE;
}

} // namespace

NaturalFit naturalfitk(const Model &model, const std::vector<DataRow> *treated,
                       const std::vector<DataRow> *controls, int pops, const double *fixedc, const double *start,
                       const double *cstart)
{
    NaturalFit f;
    Controls cs;
    Problem pb = problem(model, treated, controls, pops, fixedc, cs);
    for (int k = 0; cstart && k < pops; k++)
        pb.cstart[static_cast<size_t>(k)] = cstart[k];
    std::vector<bool> bound(static_cast<size_t>(pops), false);
    if (cs.any(cs.mayzero)) {
        f.cause = atzero(pb, cs, start, f, bound);
        if (f.cause != NOFIT_NONE)
            return f;
    }
    Vec x;
    f.cause = refits(pb, cs, start, f, bound, x);
    if (f.cause == NOFIT_NONE && unseen(pb, x.data()))
        f.cause = NOFIT_NATURAL;
    if (f.cause == NOFIT_NONE)
        f.cause = result(pb, x.data(), bound, f);
    return f;
}

NaturalFit naturalfit(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls,
                      double fixedc, const double *start)
{
    double fc[1] = {fixedc};
    NaturalFit f = naturalfitk(model1, &treated, &controls, 1, fc, start);
    return f;
}

double natsupgsq(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls, double fixedc,
                 double *chisq, double *cp)
{
    int n = static_cast<int>(treated.size());
    std::vector<double> x, d, m;
    for (const DataRow &w : treated)
        x.push_back(w.dose), d.push_back(w.deaths), m.push_back(w.subjects);
    std::vector<int> side(treated.size(), 1);
    supsides(n, x.data(), d.data(), m.data(), side.data());
    // The pools: C's (controls, and levels where the curve tends to 0) and
    // the split's.
    Counts ctl = controlsum(controls);
    double d0 = ctl.dead, n0 = ctl.subj, dq = 0, nq = 0;
    for (int i = 0; i < n; i++) {
        if (side[i] < 0)
            d0 += d[i], n0 += m[i];
        else if (side[i] == 0)
            dq += d[i], nq += m[i];
    }
    double c = fixedc >= 0 ? fixedc : Counts{d0, n0}.rate();
    double pq = nq > 0 ? dq / nq : c;
    if (pq < c) {
        // The split cannot lie below C: it joins C's pool.
        if (fixedc < 0 && n0 + nq > 0)
            c = (d0 + dq) / (n0 + nq);
        pq = c;
    }
    double g = 0, x2 = 0;
    auto add = [&](double dead, double subj, double p) {
        if (subj <= 0)
            return;
        double e = subj * p, a = subj - dead;
        if (dead > 0)
            g += dead * std::log(dead / e);
        if (a > 0)
            g += a * std::log(a / (subj - e));
        if (p > 0 && p < 1)
            x2 += (dead - e) * (dead - e) / (e * (1 - p));
    };
    for (const DataRow &w : controls)
        add(w.deaths, w.subjects, c);
    for (int i = 0; i < n; i++)
        add(d[i], m[i], side[i] > 0 ? 1 : side[i] < 0 ? c : pq);
    if (chisq)
        *chisq = x2;
    if (cp)
        *cp = c;
    return 2 * g;
}

// ---------------------------------------------------------------------------
// The highest maximum, and where there is none, the supremum.
// ---------------------------------------------------------------------------

namespace {

// n log p, 0 for n = 0.
double xlog(double n, double p) { return n > 0 ? n * std::log(p) : 0; }

// The likelihood of one curve rising (dir 1) or falling (dir -1) without
// bound through a split: the rows on the far side at 1 (all must have
// responded), those on the near side and the controls at C, the rows at the
// split at their own pooled proportion, no lower than C.
struct Step {
    double ll = -INFINITY;
    double c = 0;
    std::vector<double> p;  // each treated row's P
    nofit cause = NOFIT_NONE;
    bool exact = false;     // C held, every near-side row at or below it: no curve reaches it
};

// side: -1 near (at C), 0 at the split, 1 far (at 1).
Step stepat(const std::vector<DataRow> &t, const std::vector<DataRow> &ctl, double fixedc, const std::vector<int> &side)
{
    Step s;
    Counts c0 = controlsum(ctl);
    double d0 = c0.dead, n0 = c0.subj, dq = 0, nq = 0;
    bool far = false, split = false, exact = fixedc >= 0;
    for (size_t i = 0; i < t.size(); i++) {
        const DataRow &w = t[i];
        if (side[i] > 0) {
            if (w.subjects - w.deaths > 0)
                return s;
            far = true;
        } else if (side[i] == 0) {
            dq += w.deaths, nq += w.subjects;
            split = true;
        } else {
            d0 += w.deaths, n0 += w.subjects;
            if (fixedc >= 0 && w.subjects > 0 && w.deaths > fixedc * w.subjects)
                exact = false;
        }
    }
    double c = fixedc >= 0 ? fixedc : Counts{d0, n0}.rate();
    double q = nq > 0 ? dq / nq : c;
    if (q < c) {
        if (fixedc < 0 && n0 + nq > 0)
            c = (d0 + dq) / (n0 + nq);
        q = c;
    }
    s.c = c;
    s.ll = xlog(d0, c) + xlog(n0 - d0, 1 - c) + xlog(dq, q) + xlog(nq - dq, 1 - q);
    for (size_t i = 0; i < t.size(); i++)
        s.p.push_back(side[i] > 0 ? 1 : side[i] < 0 ? c : q);
    // Nothing above C: the flat boundary.
    s.cause = !far && (!split || q <= c) ? NOFIT_NATURAL : NOFIT_DIVERGES;
    s.exact = exact;
    return s;
}

// The distinct treated doses of pb's rows, ascending, and the smallest gap
// between two of them.
std::vector<double> distinct(const std::vector<DataRow> &rows)
{
    std::vector<double> xs;
    for (const DataRow &w : rows)
        if (w.subjects > 0)
            xs.push_back(w.dose);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    return xs;
}

// The highest supremum of a step of one curve: every split at or between
// the doses, rising or falling (only = 1 or -1: that way alone); the two
// ends are the flat boundary (every treated row at C) and every row at 1.
Step beststep(const std::vector<DataRow> &t, const std::vector<DataRow> &ctl, double fixedc, int only = 0)
{
    std::vector<double> xs = distinct(t);
    Step best;
    std::vector<int> side(t.size());
    for (int dir : {1, -1})
        for (size_t j = 0; j <= 2 * xs.size() && dir * only >= 0; j++) {
            // Even j: between xs[j/2 - 1] and xs[j/2]; odd j: at xs[j/2].
            for (size_t i = 0; i < t.size(); i++) {
                size_t at = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), t[i].dose) - xs.begin());
                int pos = static_cast<int>(2 * at + 1) - static_cast<int>(j);
                side[i] = pos == 0 ? 0 : (pos > 0) == (dir > 0) ? 1 : -1;
            }
            Step s = stepat(t, ctl, fixedc, side);
            if (s.ll > best.ll)
                best = s;
        }
    return best;
}

// The best point of a profile at one slope: the log-likelihood and where.
struct Point {
    double ll = -INFINITY;
    Vec x;
};

// The profile likelihood of one curve (model1 over pb.pops populations)
// over the slopes of grid (of one sign, steepest first): at each, the
// intercept and each free C maximised from several starts.  The steep
// modes are steps, one at each dose or between two: a branch starts at
// each at the steepest slope and follows its maximum down the grid, while
// it stays apart from the others and within 10 of the best there in the
// log-likelihood (the mode of the curve from the caller's start is fitted
// on its own).
std::vector<Point> profile(Problem pb, const Controls &cs, const std::vector<double> &grid)
{
    size_t ng = grid.size();
    std::vector<Point> best(ng);
    std::vector<DataRow> all;
    for (int k = 0; k < pb.pops; k++)
        all.insert(all.end(), pb.rows[k]->begin(), pb.rows[k]->end());
    std::vector<double> xs = distinct(all);
    if (xs.empty() || ng == 0)
        return best;
    layout(pb, cs.free);
    pb.fixedslope = 1;
    // A branch that runs off at one slope (to a flat curve) is a step's;
    // the full fit of the best points polishes them.
    pb.maxiter = 40;
    pb.tol = 1e-6;
    double b0 = grid[0];
    std::vector<Vec> branches;
    // At the steepest slope each branch is its step to far better than the
    // margin: those more than 10 below the best step do not start.
    std::vector<double> sup;
    for (size_t j = 0; j + 1 < 2 * xs.size(); j++) {
        double mu = j % 2 ? (xs[j / 2] + xs[j / 2 + 1]) / 2 : xs[j / 2], ll = 0;
        for (int k = 0; k < pb.pops; k++) {
            std::vector<int> side;
            for (const DataRow &w : *pb.rows[k])
                side.push_back(w.dose == mu ? 0 : b0 * (w.dose - mu) > 0 ? 1 : -1);
            ll += stepat(*pb.rows[k], *pb.controls[k], pb.cindex[k] < 0 ? pb.held[k] : -1, side).ll;
        }
        sup.push_back(ll);
    }
    double top = *std::max_element(sup.begin(), sup.end());
    for (size_t j = 0; j + 1 < 2 * xs.size(); j++) {
        if (!(sup[j] >= top - 10))
            continue;
        double mu = j % 2 ? (xs[j / 2] + xs[j / 2 + 1]) / 2 : xs[j / 2];
        Vec x = zeros(pb.np);
        x[0] = -b0 * mu;
        x[1] = b0;
        for (int k = 0; k < pb.pops; k++) {
            if (pb.cindex[k] < 0)
                continue;
            // C from the controls and the rows below the step.
            double d = cs.d0[k] + 0.5, n = cs.n0[k] + 1;
            for (const DataRow &w : *pb.rows[k])
                if (b0 * (w.dose - mu) < 0)
                    d += w.deaths, n += w.subjects;
            x[pb.cindex[k]] = std::log(d / (n - d));
        }
        branches.push_back(x);
    }
    for (size_t i = 0; i < ng; i++) {
        std::vector<std::pair<double, Vec>> out;
        for (Vec &x : branches) {
            // From the branch's point at the last slope, its ED50 kept.
            double mu = -x[0] / x[1], ll;
            x[1] = grid[i];
            x[0] = -grid[i] * mu;
            int edge;
            if (maximize(pb, x.data(), &ll, &edge) == NOFIT_NONE)
                out.push_back({ll, x});
        }
        std::sort(out.begin(), out.end(), [](const auto &u, const auto &v) { return u.first > v.first; });
        branches.clear();
        for (const auto &o : out) {
            bool same = o.first < out[0].first - 10;
            for (const Vec &y : branches) {
                double dx = 0;
                for (int k = 0; k < pb.np; k++)
                    dx = std::max(dx, std::fabs(o.second[k] - y[k]) / (1 + std::fabs(y[k])));
                same = same || dx < 1e-6;
            }
            if (!same)
                branches.push_back(o.second);
        }
        if (!out.empty())
            best[i] = {out[0].first, out[0].second};
    }
    return best;
}

// An upper bound of the log-likelihood of every curve that falls (dir -1)
// or rises (dir 1) with the dose: the controls at their own proportion,
// the treated rows at the monotone proportions nearest theirs (pooling
// adjacent violators), no lower than C where it is held.
double monotonebound(const std::vector<DataRow> &t, const std::vector<DataRow> &ctl, double fixedc, int dir)
{
    std::vector<DataRow> rows = t;
    std::sort(rows.begin(), rows.end(), [&](const DataRow &u, const DataRow &v) { return dir * u.dose < dir * v.dose; });
    struct Pool {
        double d, n, x;
    };
    std::vector<Pool> pools;
    for (const DataRow &w : rows) {
        if (!(w.subjects > 0))
            continue;
        pools.push_back({w.deaths, w.subjects, w.dose});
        while (pools.size() > 1) {
            Pool &u = pools[pools.size() - 2], &v = pools.back();
            if (u.x != v.x && u.d / u.n < v.d / v.n)
                break;
            u.d += v.d, u.n += v.n;
            pools.pop_back();
        }
    }
    Counts cs = controlsum(ctl);
    double d0 = cs.dead, n0 = cs.subj, sum = 0;
    double c0 = cs.rate();
    sum += fixedc >= 0 ? xlog(d0, fixedc) + xlog(n0 - d0, 1 - fixedc) : xlog(d0, c0) + xlog(n0 - d0, 1 - c0);
    for (const Pool &u : pools) {
        double p = std::max(u.d / u.n, fixedc >= 0 ? fixedc : 0);
        sum += xlog(u.d, p) + xlog(u.n - u.d, 1 - p);
    }
    return sum;
}

// The slopes of the profiles of one sign over the treated doses.
std::vector<double> slopegrid(const std::vector<DataRow> *t, int pops, int sign)
{
    std::vector<DataRow> all;
    for (int k = 0; k < pops; k++)
        all.insert(all.end(), t[k].begin(), t[k].end());
    return profileslopes(distinct(all), sign);
}

// The points of a profile worth a full fit: its local maxima, highest
// first, at most two.
std::vector<Vec> peaks(const std::vector<Point> &pts)
{
    std::vector<std::pair<double, Vec>> found;
    for (size_t i = 0; i < pts.size(); i++) {
        if (!(pts[i].ll > -INFINITY))
            continue;
        bool up = i == 0 || !(pts[i - 1].ll > pts[i].ll), down = i + 1 == pts.size() || !(pts[i + 1].ll > pts[i].ll);
        if (up && down)
            found.push_back({pts[i].ll, pts[i].x});
    }
    std::sort(found.begin(), found.end(), [](const auto &u, const auto &v) { return u.first > v.first; });
    std::vector<Vec> out;
    for (size_t i = 0; i < found.size() && i < 2; i++)
        out.push_back(found[i].second);
    return out;
}

// The fit that is the supremum of step.
NaturalFit limitfit(const Step &step)
{
    NaturalFit f;
    f.cause = step.cause;
    f.limit = true;
    f.loglik = step.ll;
    f.c = step.c;
    f.supp = step.p;
    return f;
}

} // namespace

std::vector<double> profileslopes(const std::vector<double> &xs, int sign)
{
    std::vector<double> grid;
    if (xs.size() < 2)
        return grid;
    double range = xs.back() - xs.front(), gap = range;
    for (size_t i = 1; i < xs.size(); i++)
        gap = std::min(gap, xs[i] - xs[i - 1]);
    double hi = std::min(16 / gap, 0.5 * steepest / range), lo = 0.25 / range;
    for (double b = hi; b > lo; b /= 2)
        grid.push_back(sign * b);
    grid.push_back(sign * lo);
    return grid;
}

NaturalFit naturalstep(const std::vector<DataRow> &t, const std::vector<DataRow> &ctl, double fixedc, int dir)
{
    Step step;
    if (dir != 0) {
        step = beststep(t, ctl, fixedc, dir);
    } else {
        std::vector<int> side(t.size(), -1);
        step = stepat(t, ctl, fixedc, side);
    }
    return limitfit(step);
}

NaturalFit naturalbest(const Model &model, const std::vector<DataRow> *treated,
                       const std::vector<DataRow> *controls, int pops, const double *fixedc, const double *start)
{
    bool one = &model == &model1 && pops == 1;
    Step step;
    if (one) {
        step = beststep(treated[0], controls[0], fixedc[0]);
        // Every curve lies above C somewhere, so none reaches this one.
        if (step.exact)
            return limitfit(step);
    }
    NaturalFit best = naturalfitk(model, treated, controls, pops, fixedc, start);
    // The profile over the (common) slope: one curve over its populations, or
    // with equal slopes each population's own, added slope by slope.
    std::vector<Vec> cands;
    double profbest = -INFINITY;
    for (int sign : {1, -1}) {
        std::vector<double> grid = slopegrid(treated, pops, sign);
        std::vector<Point> sum(grid.size());
        int blocks = &model == &model2 ? pops : 1;
        // No curve of this sign can beat the maximum in hand.
        double bound = 0;
        for (int k = 0; k < pops; k++)
            bound += monotonebound(treated[k], controls[k], fixedc[k], sign);
        if (best.cause == NOFIT_NONE && bound <= best.loglik)
            continue;
        std::vector<std::vector<Point>> each;
        for (int k = 0; k < blocks; k++) {
            Controls cs;
            Problem pb = blocks == 1 ? problem(model1, treated, controls, pops, fixedc, cs)
                                     : problem(model1, treated + k, controls + k, 1, fixedc + k, cs);
            each.push_back(profile(pb, cs, grid));
        }
        for (size_t i = 0; i < grid.size(); i++) {
            double ll = 0;
            for (const auto &e : each)
                ll += e[i].ll;
            if (!(ll > -INFINITY))
                continue;
            // The point in the model's own layout: curve, then each free C.
            Vec x;
            if (blocks == 1) {
                x = each[0][i].x;
            } else {
                x = zeros(model.np(pops));
                for (int k = 0; k < pops; k++) {
                    x[static_cast<size_t>(model.intercept(k, pops))] = each[static_cast<size_t>(k)][i].x[0];
                    x[static_cast<size_t>(model.slope(k, pops))] = grid[i];
                    if (each[static_cast<size_t>(k)][i].x.size() > 2)
                        x.push_back(each[static_cast<size_t>(k)][i].x[2]);
                }
            }
            sum[i] = {ll, x};
            profbest = std::max(profbest, ll);
        }
        for (Vec &v : peaks(sum))
            cands.push_back(v);
    }
    int ncurve = model.np(pops);
    for (const Vec &v : cands) {
        // A peak within a step of the grid of the maximum in hand is its.
        bool near = best.cause == NOFIT_NONE;
        for (int k = 0; near && k < pops; k++) {
            int ia = model.intercept(k, pops), is = model.slope(k, pops);
            double b = best.x[static_cast<size_t>(is)], bv = v[static_cast<size_t>(is)];
            double mu = model.ed50(best.x.data(), k, pops), muv = model.ed50(v.data(), k, pops);
            near = ia >= 0 && bv / b > 0.5 && bv / b < 2 && std::fabs((muv - mu) * b) < 0.5;
        }
        if (near)
            continue;
        Vec cst(static_cast<size_t>(pops), -1);
        for (int k = 0, at = ncurve; k < pops; k++)
            if (fixedc[k] < 0 && at < static_cast<int>(v.size()))
                cst[static_cast<size_t>(k)] = logistic(v[static_cast<size_t>(at++)]);
        NaturalFit f = naturalfitk(model, treated, controls, pops, fixedc, v.data(), cst.data());
        if (f.cause == NOFIT_NONE && (best.cause != NOFIT_NONE || f.loglik > best.loglik))
            best = f;
    }
    if (!one)
        return best;
    // A maximum no higher than a step's supremum, to 1e-8 of the
    // log-likelihood, is that step: beyond the grid's steepest slope a curve
    // is a step to far better than that.
    double tol = 1e-8 * (1 + std::fabs(step.ll));
    double top = best.cause == NOFIT_NONE ? best.loglik : profbest;
    if (step.ll > -INFINITY && !(top > step.ll + tol))
        return limitfit(step);
    return best;
}
