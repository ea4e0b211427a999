// The natural-response model: P = C + (1 - C) Phi(eta) at the treated
// levels, the controls Bin(n0, C) (Finney, Probit Analysis, 3rd ed. 1971,
// ch. 7), for one population or two, each with its own C and eta as in the
// one-curve, equal-slopes or equal-ED50 model.  Newton's method with exact
// derivatives, as in the fallback, on the curve's parameters and
// theta = log(C / (1 - C)) for each C estimated, so that every step keeps C
// inside (0, 1); the covariance is taken on C itself at the maximum.
#include <algorithm>
#include <cmath>

#include "probit/probit.h"

namespace {

const int maxiter = 200;
const int maxhalve = 60;
const double steepest = 1e4;         // as the fallback: |slope| times the dose range
const double thetaedge = 30;         // C within about 1e-13 of 0 or 1
const double sqrthalf = 0.70710678118654752440;
const double invroot2pi = 0.39894228040143267794;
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

double cdf(double z) { return 0.5 * std::erfc(-z * sqrthalf); }
double logistic(double t) { return 1 / (1 + std::exp(-t)); }

struct Problem {
    const Model *model;
    const std::vector<DataRow> *rows[2];
    const std::vector<DataRow> *controls[2];
    int pops;
    int ncurve;          // parameters of the curve: 2 or 3
    int cindex[2];       // index of C_k among the parameters, -1 when C_k is held
    double held[2];      // C_k where it is held
    int np;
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

double loglik(const Problem &pb, const double *h)
{
    double sum = 0;
    for (int k = 0; k < pb.pops; k++) {
        double c = cof(pb, h, k), l1c = std::log1p(-c);
        for (const DataRow &w : *pb.rows[k]) {
            double z = eta(pb, h, k, w.dose, nullptr, nullptr), dead = w.deaths, alive = w.subjects - w.deaths;
            if (dead > 0)
                sum += dead * (c > 0 ? std::log(c + (1 - c) * cdf(z)) : logphi(z));
            if (alive > 0)
                sum += alive * (l1c + logphi(-z));
        }
        for (const DataRow &w : *pb.controls[k]) {
            double alive = w.subjects - w.deaths;
            if (w.deaths > 0)
                sum += c > 0 ? w.deaths * std::log(c) : -INFINITY;
            if (alive > 0)
                sum += alive * l1c;
        }
    }
    return sum;
}

// The log-likelihood of one treated row by eta and C: first and second
// derivatives (fc at C = 0 is the slope there, for the boundary test).
void rowterms(const DataRow &w, double z, double c, double *fz, double *fzz, double *fzc, double *fc, double *fcc)
{
    double dead = w.deaths, alive = w.subjects - w.deaths, lam, kap;
    *fz = *fzz = *fzc = *fc = *fcc = 0;
    if (dead > 0) {
        if (c > 0) {
            double phi = invroot2pi * std::exp(-z * z / 2), up = cdf(-z);
            double p = c + (1 - c) * cdf(z);
            double q = (1 - c) * phi / p, s = up / p;
            *fz += dead * q;
            *fzz += dead * (-z * q - q * q);
            *fzc += dead * (-q / (1 - c) - q * s);
            *fc += dead * s;
            *fcc -= dead * s * s;
        } else {
            mills(z, &lam, &kap);
            *fz += dead * lam;
            *fzz -= dead * kap;
            // d/dC at C = 0: (1 - Phi) / Phi, that is 1/Phi - 1.
            *fc += dead * std::exp(-logphi(z)) - dead;
        }
    }
    if (alive > 0) {
        mills(-z, &lam, &kap);
        *fz -= alive * lam;
        *fzz -= alive * kap;
        *fc -= alive / (1 - c);
        *fcc -= alive / ((1 - c) * (1 - c));
    }
}

// Gradient and Hessian on the curve's parameters and the C_k themselves;
// gc[k], the slope in C_k, also for a held C_k.  g and hs: pb.np of them.
void derivs(const Problem &pb, const double *h, Vec &g, Square &hs, double *gc)
{
    g = zeros(pb.np);
    hs = Square(pb.np);
    Vec d = zeros(pb.ncurve);
    int kk;
    for (int k = 0; k < pb.pops; k++) {
        double c = cof(pb, h, k), sc = 0, scc = 0;
        int ci = pb.cindex[k];
        for (const DataRow &w : *pb.rows[k]) {
            double z = eta(pb, h, k, w.dose, d.data(), &kk), fz, fzz, fzc, fc, fcc;
            rowterms(w, z, c, &fz, &fzz, &fzc, &fc, &fcc);
            for (int i = 0; i < pb.ncurve; i++) {
                g[i] += fz * d[i];
                for (int j = 0; j < pb.ncurve; j++)
                    hs[i][j] += fzz * d[i] * d[j];
                if (ci >= 0) {
                    hs[i][ci] += fzc * d[i];
                    hs[ci][i] += fzc * d[i];
                }
            }
            if (kk >= 0) {
                hs[0][kk] += fz;
                hs[kk][0] += fz;
            }
            sc += fc;
            scc += fcc;
        }
        for (const DataRow &w : *pb.controls[k]) {
            double alive = w.subjects - w.deaths;
            if (w.deaths > 0) {
                sc += w.deaths / c;
                scc -= w.deaths / (c * c);
            }
            if (alive > 0) {
                sc -= alive / (1 - c);
                scc -= alive / ((1 - c) * (1 - c));
            }
        }
        gc[k] = sc;
        if (ci >= 0) {
            g[ci] = sc;
            hs[ci][ci] = scc;
        }
    }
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

// Where the information is not positive definite: the step of info plus
// lambda times its diagonal (Marquardt 1963), lambda the smallest power of
// ten from 1e-4 that makes it positive definite.  Steepest ascent crawls
// along the narrow ridge of a steep curve, (a, b) nearly collinear.
bool damped(const Square &info, const double *g, double *d)
{
    int np = info.size();
    double big = 0;
    for (int i = 0; i < np; i++)
        big = std::max(big, std::fabs(info[i][i]));
    if (!(big > 0) || !std::isfinite(big))
        return false;
    for (double lambda = 1e-4; lambda <= 1e8; lambda *= 10) {
        Square m = info, l;
        for (int i = 0; i < np; i++)
            m[i][i] += lambda * std::max(std::fabs(info[i][i]), 1e-8 * big);
        if (!cholesky(m, l))
            continue;
        double up = newtondir(l, g, d);
        return std::isfinite(up) && up > 0;
    }
    return false;
}

// Gradient g and information info on the curve and theta at x.
void thetaderivs(const Problem &pb, const double *x, Vec &g, Square &info)
{
    double gc[2];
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
}

enum step { STEP_TAKEN, STEP_CONVERGED, STEP_FAILED };

// The step d from x (log-likelihood ll): Newton's where the information
// is positive definite (newton set), else damped, else up the gradient.
step direction(const Problem &pb, const double *x, double ll, double *d, bool *newton)
{
    Vec g;
    Square info, l;
    thetaderivs(pb, x, g, info);
    *newton = cholesky(info, l);
    if (*newton) {
        double crit = newtondir(l, g.data(), d);
        if (!std::isfinite(crit))
            return STEP_FAILED;
        return crit < 1e-12 * (1 + std::fabs(ll)) ? STEP_CONVERGED : STEP_TAKEN;
    }
    if (damped(info, g.data(), d))
        return STEP_TAKEN;
    // Not even a damped step: steepest ascent.
    return ascentstep(info, x, g.data(), d) ? STEP_TAKEN : STEP_FAILED;
}

// x + t d for t = 1, 1/2, ... until the log-likelihood rises above *ll:
// true with x and *ll moved there, false when no step raises it.
bool rise(const Problem &pb, double *x, const double *d, double *ll)
{
    Vec xn = zeros(pb.np);
    double t = 1;
    for (int halve = 0; halve <= maxhalve; halve++, t /= 2) {
        for (int i = 0; i < pb.np; i++)
            xn[i] = x[i] + t * d[i];
        double lln = loglik(pb, xn.data());
        if (std::isfinite(lln) && lln > *ll) {
            for (int i = 0; i < pb.np; i++)
                x[i] = xn[i];
            *ll = lln;
            return true;
        }
    }
    return false;
}

// The population whose theta has passed thetaedge at x, or -1.
int atedge(const Problem &pb, const double *x)
{
    for (int k = 0; k < pb.pops; k++)
        if (pb.cindex[k] >= 0 && std::fabs(x[pb.cindex[k]]) > thetaedge)
            return k;
    return -1;
}

// Newton's method from x on the curve and theta; NOFIT_NONE at a maximum,
// or when a theta passes thetaedge (*edge then names its population).
nofit maximize(const Problem &pb, double *x, double *llp, int *edge)
{
    *edge = -1;
    double range = doserange(pb);
    double ll = loglik(pb, x);
    if (!std::isfinite(ll))
        return NOFIT_NOCONVERGE;
    Vec d = zeros(pb.np);
    for (int iter = 0; iter < maxiter; iter++) {
        bool newtonstep;
        step st = direction(pb, x, ll, d.data(), &newtonstep);
        if (st == STEP_FAILED)
            return NOFIT_NOCONVERGE;
        if (st == STEP_CONVERGED || !rise(pb, x, d.data(), &ll)) {
            if (!newtonstep)
                return NOFIT_NOCONVERGE;
            *llp = ll;
            return NOFIT_NONE;
        }
        if (toosteep(pb, x, range))
            return NOFIT_DIVERGES;
        *edge = atedge(pb, x);
        if (*edge >= 0) {
            *llp = ll;
            return NOFIT_NONE;
        }
    }
    return NOFIT_NOCONVERGE;
}

void layout(Problem &pb, const bool *free)
{
    pb.np = pb.ncurve;
    for (int k = 0; k < pb.pops; k++)
        pb.cindex[k] = free[k] ? pb.np++ : -1;
}

// The controls of each population summed, and which C are estimated.
struct Controls {
    bool free[2] = {false, false};     // C_k estimated
    bool mayzero[2] = {false, false};  // estimated, and no control died: its maximum may be at 0
    double d0[2] = {0, 0}, n0[2] = {0, 0};
};

Problem problem(const Model &model, const std::vector<DataRow> *treated, const std::vector<DataRow> *controls,
                int pops, const double *fixedc, Controls &cs)
{
    Problem pb;
    pb.model = &model;
    pb.pops = pops;
    pb.ncurve = model.np(pops);
    for (int k = 0; k < pops; k++) {
        pb.rows[k] = &treated[k];
        pb.controls[k] = &controls[k];
        for (const DataRow &w : controls[k])
            cs.d0[k] += w.deaths, cs.n0[k] += w.subjects;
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
            x[pb.cindex[k]] = std::log(p / (1 - p));
        }
}

// A C whose controls all survived may have its maximum at 0: the fit with
// it held there, and the slope of the log-likelihood in it; bound[k] where
// that slope does not rise.
nofit atzero(Problem p0, const Controls &cs, const double *start, NaturalFit &f, bool *bound)
{
    bool rest[2] = {cs.free[0] && !cs.mayzero[0], cs.free[1] && !cs.mayzero[1]};
    layout(p0, rest);
    Vec x0 = zeros(p0.np);
    startat(p0, cs, start, false, x0.data());
    int edge;
    nofit cause = maximize(p0, x0.data(), &f.loglik0, &edge);
    if (cause != NOFIT_NONE || edge >= 0 || rest[0] || rest[1])
        return cause;
    Vec g;
    double gc[2];
    Square h;
    derivs(p0, x0.data(), g, h, gc);
    f.hasnull = true;
    for (int k = 0; k < p0.pops; k++)
        bound[k] = cs.mayzero[k] && !(gc[k] > 0);
    return NOFIT_NONE;
}

// Refits with the C at 0 held and the others free, from the proportions,
// until no free C runs down to 0.
nofit refits(Problem &pb, const Controls &cs, const double *start, NaturalFit &f, bool *bound, Vec &x)
{
    for (int round = 0; round < 3; round++) {
        bool fr[2];
        for (int k = 0; k < 2; k++) {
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
        if (x[pb.cindex[edge]] > 0)
            return NOFIT_NATURAL;
        bound[edge] = true;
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
            most = std::max(most, cdf(eta(pb, x, k, w.dose, nullptr, nullptr)));
    return most < 1e-6;
}

// The estimates at the maximum x and their covariance on (curve, C...).
nofit result(const Problem &pb, const double *x, const bool *bound, NaturalFit &f)
{
    f.np = pb.ncurve;
    f.x.assign(x, x + pb.ncurve);
    for (int k = 0; k < pb.pops; k++) {
        f.cs[k] = cof(pb, x, k);
        f.bounds[k] = bound[k];
        f.cat[k] = pb.cindex[k];
    }
    f.a = x[0];
    f.b = x[1];
    f.c = f.cs[0];
    f.boundary = bound[0];
    Vec g;
    double gc[2];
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
                       const std::vector<DataRow> *controls, int pops, const double *fixedc, const double *start)
{
    NaturalFit f;
    Controls cs;
    Problem pb = problem(model, treated, controls, pops, fixedc, cs);
    bool bound[2] = {false, false};
    if (cs.mayzero[0] || cs.mayzero[1]) {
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
    double d0 = 0, n0 = 0, dq = 0, nq = 0;
    for (const DataRow &w : controls)
        d0 += w.deaths, n0 += w.subjects;
    for (int i = 0; i < n; i++) {
        if (side[i] < 0)
            d0 += d[i], n0 += m[i];
        else if (side[i] == 0)
            dq += d[i], nq += m[i];
    }
    double c = fixedc >= 0 ? fixedc : n0 > 0 ? d0 / n0 : 0;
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
