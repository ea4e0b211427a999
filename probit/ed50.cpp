// The equal-ED50 model's highest maximum or supremum, from its profile
// likelihood over the common ED50 (Venzon and Moolgavkar 1988 for profiles
// of this kind).  At a fixed ED50 mu each population's curve Phi(b (x - mu))
// has one parameter left, and its log-likelihood is concave in b, so the
// profile is exact point by point (each slope from the likelihood engine's
// equal-ED50 rows with the common ED50 held, by the one maximizer); its
// local maxima are bracketed on a grid and refined by Brent's method.
//
// Where the likelihood is not attained it rises to one of these boundary
// families, each a limit of the profile:
// - a step at a dose x of population k: its levels below x at 0% and above
//   at 100% (b_k -> +inf, rising) or the other way round (b_k -> -inf,
//   falling), the levels at x at their own proportion where mu approaches x
//   from the side whose sign of b (x - mu) allows it (above 50% a rising
//   step is approached from below x), the other population's best curve
//   through x;
// - population k split by every mu of an interval between two of its doses
//   (or beyond its doses when it is all at 0% or all at 100%): b_k runs off
//   and the other curve takes its best ED50 in that interval;
// - the common ED50 running off to either end, both slopes to 0: each curve
//   flat at its own proportion.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dist/dist.h"
#include "probit/probit.h"

namespace {

const double log2 = 0.69314718055994530942;

// The rows of one population that have subjects.
// Its rows also as the equal-ED50 model over one population, eta = (c + x) b,
// c = -mu held by the profile.
struct Pop {
    std::vector<double> x, d, n;
    double mind = INFINITY, maxd = -INFINITY, mins = INFINITY, maxs = -INFINITY;
    double subjects = 0;
    FitProblem pb;
    Pop() { pb.np = 2; }
    void add(double dose, double dead, double subj)
    {
        if (!(subj > 0))
            return;
        x.push_back(dose), d.push_back(dead), n.push_back(subj);
        addrow(pb, model3, 0, 1, dose, dead, subj);
        subjects += subj;
        if (dead > 0)
            mind = std::min(mind, dose), maxd = std::max(maxd, dose);
        if (subj - dead > 0)
            mins = std::min(mins, dose), maxs = std::max(maxs, dose);
    }
};

// dead log q + alive log (1 - q), 0 log 0 = 0 (also where a count so
// small that its proportion underflows makes it 0).
double cell(double dead, double subj, double q)
{
    double a = subj - dead, s = 0;
    if (dead > 0 && q > 0)
        s += dead * std::log(q);
    if (a > 0 && q < 1)
        s += a * std::log1p(-q);
    return s;
}

// The slope's limits at a fixed ED50: the log-likelihood is concave in b,
// so Newton's method from the last slope settles in a few steps.
MaxOptions sliceoptions()
{
    MaxOptions o;
    o.maxiter = 200;
    o.tolerance = 1e-14;
    o.marquardt = false;
    return o;
}

// Population p's best curve through mu: its log-likelihood, the slope
// (+-inf where b runs off to the supremum).
// at: the response of its levels at mu (where b runs off).
struct Slice {
    double ll, b;
    double at = 0.5;
    bool runs() const { return std::isinf(b); }
    // P(death) at dose x through mu.
    double prob(double mu, double x) const
    {
        if (!runs())
            return 1 - cdfnc(b * (x - mu));
        return x == mu ? at : (x > mu) == (b > 0) ? 1 : 0;
    }
};

Slice slice(const Pop &p, double mu, double b0)
{
    // Separated by mu: every level above it at 100% and below at 0%
    // (rising), or the other way round; the levels at mu stay at 50%.
    bool up = true, down = true, off = false;
    double at = 0;
    for (size_t i = 0; i < p.x.size(); i++) {
        double z = p.x[i] - mu;
        bool none = !(p.d[i] > 0), all = !(p.n[i] - p.d[i] > 0);
        if (z == 0) {
            at += p.n[i];
            continue;
        }
        off = true;
        up = up && (z > 0 ? all : none);
        down = down && (z > 0 ? none : all);
    }
    if (!off)
        return {-at * log2, 0};
    if (up || down)
        return {-at * log2, up ? INFINITY : -INFINITY};
    // Concave in b with a finite maximum: the maximizer over b alone.  Each
    // point's value and derivatives come from one pass over the rows, the
    // derivatives kept for the step from it.
    double h[2] = {-mu, std::isfinite(b0) ? b0 : 0}, where = NAN, gh[2];
    Square hs;
    auto eval = [&](double b) {
        h[1] = b;
        where = b;
        return evaluate(p.pb, h, gh, &hs);
    };
    Objective fn;
    fn.np = 1;
    fn.value = [&](const double *b) { return eval(b[0]); };
    fn.derivs = [&](const double *b, double *g, Square &info) {
        if (!(b[0] == where))
            eval(b[0]);
        g[0] = gh[1];
        if (info.size() != 1)
            info = Square(1);
        info[0][0] = -hs[1][1];
    };
    // One parameter: the Newton step is the slope over the curvature.
    fn.solve = [](const Square &info, const double *g, double *d, Square *) {
        if (!(info[0][0] > 0))
            return false;
        d[0] = g[0] / info[0][0];
        return true;
    };
    double b = h[1], f;
    // From afar the start's tail can leave the doubles; b = 0 never does.
    if (maximize(fn, &b, sliceoptions(), &f) == SolveOutcome::noconverge && !(f > -INFINITY) && b0 != 0) {
        b = 0;
        maximize(fn, &b, sliceoptions(), &f);
    }
    return {f, b};
}

// The limit of population p's profile as mu approaches x from below
// (side -1) or above (+1): the step at x where p allows one, or its value
// at x.
Slice onesided(const Pop &p, double x, int side)
{
    Slice best = slice(p, x, 0);
    double dead = 0, subj = 0;
    for (size_t i = 0; i < p.x.size(); i++)
        if (p.x[i] == x)
            dead += p.d[i], subj += p.n[i];
    double q = subj > 0 ? dead / subj : 0.5;
    // Rising: below x at 0%, above at 100%; the levels at x respond above
    // 50% from below and under 50% from above (falling: the reverse).
    for (int dir : {1, -1}) {
        bool ok = dir > 0 ? p.maxs <= x && x <= p.mind : p.maxd <= x && x <= p.mins;
        if (!ok)
            continue;
        double r = dir * side < 0 ? std::max(q, 0.5) : std::min(q, 0.5);
        double v = cell(dead, subj, r);
        if (v > best.ll)
            best = {v, dir * INFINITY, r};
    }
    return best;
}

// Doses of p where a step of p can stand.
void stepdoses(const Pop &p, std::vector<double> &out)
{
    for (double x : p.x)
        if ((p.maxs <= x && x <= p.mind) || (p.maxd <= x && x <= p.mins))
            out.push_back(x);
}

// The proportion of all p's levels together, and its log-likelihood.
double flatp(const Pop &p, double *ll = nullptr)
{
    double d = 0, n = 0;
    for (size_t i = 0; i < p.x.size(); i++)
        d += p.d[i], n += p.n[i];
    if (ll)
        *ll = cell(d, n, d / n);
    return d / n;
}

// The grid of a profile over the common ED50: dense near the doses xs
// (sorted, distinct), reaching far beyond them; each dose and the
// midpoints between doses where there are not too many, the doses where a
// step can stand (steps, sorted and made distinct here), and the hints (the
// ED50s of the fits made).
std::vector<double> mugrid(const std::vector<double> &xs, std::vector<double> &steps, const std::vector<double> &hints)
{
    double lo = xs.front(), hi = xs.back(), mid = (lo + hi) / 2, half = (hi - lo) / 2;
    std::vector<double> grid;
    const int k = 24;
    bool each = xs.size() <= 256;
    for (int i = 0; i < k; i++) {
        double t = std::tan(M_PI * ((i + 0.5) / k - 0.5));
        if (!each || std::fabs(t) > 1)
            grid.push_back(mid + half * t);
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    grid.insert(grid.end(), steps.begin(), steps.end());
    if (each)
        for (size_t i = 0; i < xs.size(); i++) {
            grid.push_back(xs[i]);
            if (i + 1 < xs.size())
                grid.push_back((xs[i] + xs[i + 1]) / 2);
        }
    for (double h : hints)
        if (std::isfinite(h))
            grid.push_back(h);
    std::sort(grid.begin(), grid.end());
    grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
    return grid;
}

// The highest point of the profile at() in [lo, hi] to a hundred-thousandth
// of the bracket, by Brent's golden sections with parabolic steps (Brent
// 1973, ch. 5): the profile is flat to second order at its maximum, and a
// finite one is polished by the fit.
template <class Point, class At> Point brentmax(At at, double lo, double hi)
{
    const double cgold = 0.38196601125010515180;
    double a = lo, c = hi, tol = 1e-5 * (hi - lo);
    Point x = at(a + cgold * (c - a)), w = x, v = x;
    double d = 0, e = 0;
    for (int iter = 0; iter < 100; iter++) {
        double m = (a + c) / 2;
        if (std::fabs(x.mu - m) <= 2 * tol - (c - a) / 2)
            break;
        bool golden = true;
        if (std::fabs(e) > tol) {
            // The parabola through x, w and v (on -ll).
            double r = (x.mu - w.mu) * (x.ll - v.ll), q = (x.mu - v.mu) * (x.ll - w.ll);
            double pp = (x.mu - v.mu) * q - (x.mu - w.mu) * r;
            q = 2 * (q - r);
            if (q > 0)
                pp = -pp;
            q = std::fabs(q);
            if (std::fabs(pp) < std::fabs(q * e / 2) && pp > q * (a - x.mu) && pp < q * (c - x.mu)) {
                e = d;
                d = pp / q;
                double u = x.mu + d;
                if (u - a < 2 * tol || c - u < 2 * tol)
                    d = x.mu < m ? tol : -tol;
                golden = false;
            }
        }
        if (golden) {
            e = (x.mu < m ? c : a) - x.mu;
            d = cgold * e;
        }
        Point u = at(x.mu + (std::fabs(d) >= tol ? d : d > 0 ? tol : -tol));
        if (u.ll >= x.ll) {
            (u.mu < x.mu ? c : a) = x.mu;
            v = w, w = x, x = u;
        } else {
            (u.mu < x.mu ? a : c) = u.mu;
            if (u.ll >= w.ll || w.mu == x.mu) {
                v = w, w = u;
            } else if (u.ll >= v.ll || v.mu == x.mu || v.mu == w.mu) {
                v = u;
            }
        }
    }
    return x;
}

struct Point {
    double mu, ll;
    Slice s[2];
};

struct Profile {
    const Pop *pop;
    double b[2] = {0, 0};   // the last finite slopes: the next Newton starts
    Point at(double mu)
    {
        Point p{mu, 0, {}};
        for (int k = 0; k < 2; k++) {
            p.s[k] = slice(pop[k], mu, b[k]);
            if (!p.s[k].runs())
                b[k] = p.s[k].b;
            p.ll += p.s[k].ll;
        }
        return p;
    }
    Point brent(double lo, double hi)
    {
        return brentmax<Point>([this](double mu) { return at(mu); }, lo, hi);
    }
};

} // namespace

// Two populations: the combined analysis's test of equal ED50s compares the
// baseline with the secondary.
Ed50Sup ed50sup(int n, const double *dose, const double *dead, const double *subj, const int *pop,
                const std::vector<double> &hints)
{
    Ed50Sup out;
    Pop p[2];
    for (int i = 0; i < n; i++)
        p[pop[i] ? 1 : 0].add(dose[i], dead[i], subj[i]);
    if (p[0].x.empty() || p[1].x.empty())
        return out;
    std::vector<double> xs = p[0].x;
    xs.insert(xs.end(), p[1].x.begin(), p[1].x.end());
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    double lo = xs.front(), hi = xs.back();
    if (!(hi > lo))
        return out;
    double mid = (lo + hi) / 2;

    std::vector<double> steps;
    stepdoses(p[0], steps);
    stepdoses(p[1], steps);
    std::vector<double> grid = mugrid(xs, steps, hints);

    Profile prof{p};
    std::vector<Point> pts;
    for (double mu : grid)
        pts.push_back(prof.at(mu));
    // Still rising at an end of the grid: a little further out.  Far out
    // the profile nears the flat curves' limit monotonically, and that
    // limit is a candidate of its own.
    for (int end = 0; end < 2; end++) {
        for (int i = 0; i < 8; i++) {
            size_t m = pts.size();
            const Point &last = end ? pts[m - 1] : pts[0], &next = end ? pts[m - 2] : pts[1];
            if (!(last.ll > next.ll))
                break;
            Point q = prof.at(mid + 2 * (last.mu - mid));
            if (end)
                pts.push_back(q);
            else
                pts.insert(pts.begin(), q);
        }
    }

    auto isdose = [&xs](double mu) { return std::binary_search(xs.begin(), xs.end(), mu); };
    // Within tol of a dose.
    auto neardose = [&xs](double mu, double tol) {
        auto i = std::lower_bound(xs.begin(), xs.end(), mu);
        return (i != xs.end() && *i - mu <= tol) || (i != xs.begin() && mu - *(i - 1) <= tol);
    };
    bool have = false;
    Point best{};
    bool bestlimit = false;
    // A finite candidate beats a limit unless the limit is higher beyond
    // rounding.
    auto offer = [&](const Point &q, bool limit) {
        limit = limit || q.s[0].runs() || q.s[1].runs();
        double tol = 1e-10 * (1 + std::fabs(q.ll));
        bool better = !have || (limit == bestlimit ? q.ll > best.ll
                                : limit        ? q.ll > best.ll + tol
                                               : q.ll >= best.ll - tol);
        if (better)
            best = q, bestlimit = limit, have = true;
    };
    for (size_t i = 0; i < pts.size(); i++) {
        // The last point of a plateau.
        bool left = i == 0 || pts[i].ll >= pts[i - 1].ll, right = i + 1 == pts.size() || pts[i].ll > pts[i + 1].ll;
        if (!left || !right)
            continue;
        offer(pts[i], false);
        if (i == 0 || i + 1 == pts.size())
            continue;
        // Refined on each side of a dose (the profile may jump there), and
        // not kept where it only nears the dose: the limits below hold that.
        double a = pts[i - 1].mu, c = pts[i + 1].mu, m = pts[i].mu;
        auto refine = [&](double u, double v) {
            Point q = prof.brent(u, v);
            if (!neardose(q.mu, 3e-5 * (v - u)))
                offer(q, false);
        };
        if (isdose(m)) {
            refine(a, m);
            refine(m, c);
        } else {
            refine(a, c);
        }
    }
    // The steps, from either side.
    for (double x : steps)
        for (int side : {-1, 1}) {
            Point q{x, 0, {onesided(p[0], x, side), onesided(p[1], x, side)}};
            q.ll = q.s[0].ll + q.s[1].ll;
            offer(q, false);
        }
    double flat0, flat1;
    flatp(p[0], &flat0);
    flatp(p[1], &flat1);
    double flat = flat0 + flat1;
    out.made = have || std::isfinite(flat);
    if (!out.made)
        return out;
    double q[2] = {0.5, 0.5};
    if (!have || flat > best.ll + 1e-10 * (1 + std::fabs(flat))) {
        out.cause = NOFIT_ED50OFF;
        out.loglik = flat;
        for (int j = 0; j < 2; j++)
            q[j] = flatp(p[j]);
    } else {
        out.finite = !bestlimit;
        out.cause = bestlimit ? NOFIT_DIVERGES : NOFIT_NONE;
        out.loglik = best.ll;
        out.h[0] = -best.mu;
        out.h[1] = best.s[0].b;
        out.h[2] = best.s[1].b;
    }
    // G^2 and Pearson's chi-square there; a level fitted at 0 or 1 adds
    // nothing to either.
    out.g = 2 * (satloglik(n, dead, subj) - out.loglik);
    for (int i = 0; i < n; i++) {
        int j = pop[i] ? 1 : 0;
        double e = out.cause == NOFIT_ED50OFF ? q[j] : best.s[j].prob(best.mu, dose[i]);
        if (subj[i] > 0 && e > 0 && e < 1)
            out.chisq += (dead[i] - subj[i] * e) * (dead[i] - subj[i] * e) / (subj[i] * e * (1 - e));
    }
    return out;
}

// ---------------------------------------------------------------------------
// The same model with natural mortality: population k responds with
// C_k + (1 - C_k) Phi(b_k (x - mu)), each C_k estimated with its controls or
// held.  At a fixed mu each population keeps b_k and C_k: the log-likelihood
// is concave in C_k for a fixed curve (each term the log of a linear
// function of it), so C_k is maximised exactly, and b_k is searched on a
// grid of its arctangent, the steps (b_k = +-inf) included, then by golden
// sections about the best.  The boundary families are those above with C
// in the model: a step puts the levels on its low side at C (a level at or
// below C acts as one at 0%), the levels at the dose it stands on at a
// proportion no lower than C, on the side of (1 + C) / 2 that the approach
// allows; far out each curve is flat at its own response, no lower than C.
// ---------------------------------------------------------------------------

namespace {

struct NatPop {
    std::vector<double> x, d, n;
    double d0 = 0, n0 = 0;   // the controls
    double fixedc = -1;      // C held, or -1
};

// n log p, 0 for n = 0.
double nxlog(double n, double p) { return n > 0 ? n * std::log(p) : 0; }

// The log-likelihood of p where the curve's share at row i is q[i] (1 - q[i]
// is qc[i]) and the natural level c.
double natll(const NatPop &p, const std::vector<double> &q, const std::vector<double> &qc, double c)
{
    double s = nxlog(p.d0, c) + nxlog(p.n0 - p.d0, 1 - c);
    for (size_t i = 0; i < p.x.size(); i++)
        s += nxlog(p.d[i], c + (1 - c) * q[i]) + nxlog(p.n[i] - p.d[i], (1 - c) * qc[i]);
    return s;
}

// The C that maximises natll: its derivative falls with C, so bisection
// on its sign.
double natbestc(const NatPop &p, const std::vector<double> &q, const std::vector<double> &qc)
{
    if (p.fixedc >= 0)
        return p.fixedc;
    auto slope = [&](double c) {
        double s = (p.d0 > 0 ? p.d0 / c : 0) - (p.n0 - p.d0) / (1 - c);
        for (size_t i = 0; i < p.x.size(); i++) {
            if (p.d[i] > 0)
                s += p.d[i] * qc[i] / (c + (1 - c) * q[i]);
            s -= (p.n[i] - p.d[i]) / (1 - c);
        }
        return s;
    };
    if (!(slope(0) > 0))
        return 0;
    double lo = 0, hi = 1;
    for (int i = 0; i < 56; i++) {
        double m = (lo + hi) / 2;
        (slope(m) > 0 ? lo : hi) = m;
    }
    return lo;
}

// Population p's best curve through mu at one slope b (+-inf: the step).
struct NatSlice {
    double ll = -INFINITY, b = 0, c = 0;
    bool runs() const { return std::isinf(b); }
};

NatSlice natat(const NatPop &p, double mu, double b)
{
    size_t m = p.x.size();
    std::vector<double> q(m), qc(m);
    for (size_t i = 0; i < m; i++) {
        double z = p.x[i] - mu;
        if (std::isinf(b)) {
            q[i] = z == 0 ? 0.5 : (z > 0) == (b > 0) ? 1 : 0;
        } else {
            q[i] = probitlink.cdf(b * z);
        }
        qc[i] = z == 0 && std::isinf(b) ? 0.5 : std::isinf(b) ? 1 - q[i] : probitlink.ccdf(b * z);
    }
    NatSlice s;
    s.b = b;
    s.c = natbestc(p, q, qc);
    s.ll = natll(p, q, qc, s.c);
    if (std::isnan(s.ll))
        s.ll = -INFINITY;
    return s;
}

// The best slope through mu: the arctangent grid (span: the doses' range)
// and the steps, then golden sections about the best point of the grid.
NatSlice natslice(const NatPop &p, double mu, double span)
{
    const int k = 40;
    auto bof = [span](double t) { return std::tan(t) / span; };
    NatSlice best = natat(p, mu, INFINITY);
    if (NatSlice s = natat(p, mu, -INFINITY); s.ll > best.ll)
        best = s;
    int at = -1;
    double h = M_PI / k, tbest = 0;
    for (int i = 1; i < k; i++) {
        double t = -M_PI / 2 + i * h;
        NatSlice s = natat(p, mu, bof(t));
        if (s.ll > best.ll)
            best = s, at = i, tbest = t;
    }
    if (at < 0)
        return best;
    double lo = tbest - h, hi = tbest + h, g = 0.61803398874989484820;
    for (int i = 0; i < 40; i++) {
        double u = hi - g * (hi - lo), v = lo + g * (hi - lo);
        NatSlice su = natat(p, mu, bof(u)), sv = natat(p, mu, bof(v));
        if (su.ll > best.ll)
            best = su;
        if (sv.ll > best.ll)
            best = sv;
        (su.ll > sv.ll ? hi : lo) = su.ll > sv.ll ? v : u;
    }
    return best;
}

// The limit of p as mu approaches x from below (side -1) or above (1)
// while its curve steps at x rising or falling: the levels at x at their
// own proportion held to the side of (1 + C) / 2 that allows it, C
// maximised with them (golden sections: the log-likelihood is concave in C
// and that proportion together).  rows: each treated row's P there.
double natonesided(const NatPop &p, double x, int side, int dir, double *cout, std::vector<double> *rows)
{
    double dead = 0, subj = 0;
    for (size_t i = 0; i < p.x.size(); i++) {
        if (p.x[i] == x)
            dead += p.d[i], subj += p.n[i];
        else if ((p.x[i] - x) * dir > 0 && p.n[i] - p.d[i] > 0)
            return -INFINITY;
    }
    double own = subj > 0 ? dead / subj : 0.5;
    bool high = dir * side < 0;
    size_t m = p.x.size();
    std::vector<double> q(m), qc(m);
    auto at = [&](double c) {
        double share = std::clamp(abbottp(own, c), high ? 0.5 : 0.0, high ? 1.0 : 0.5);
        for (size_t i = 0; i < m; i++) {
            double z = p.x[i] - x;
            q[i] = z == 0 ? share : (z > 0) == (dir > 0) ? 1 : 0;
            qc[i] = 1 - q[i];
        }
        double v = natll(p, q, qc, c);
        return std::isnan(v) ? -INFINITY : v;
    };
    double c = p.fixedc;
    if (c < 0) {
        double lo = 0, hi = 1, g = 0.61803398874989484820;
        for (int i = 0; i < 80; i++) {
            double u = hi - g * (hi - lo), v = lo + g * (hi - lo);
            (at(u) > at(v) ? hi : lo) = at(u) > at(v) ? v : u;
        }
        c = (lo + hi) / 2;
    }
    double ll = at(c);
    *cout = c;
    rows->clear();
    for (size_t i = 0; i < m; i++)
        rows->push_back(c + (1 - c) * q[i]);
    return ll;
}

// Each curve flat at its own response, no lower than C: the common ED50
// run off with both slopes to 0.
double natflat(const NatPop &p, double *cout, double *pout)
{
    double d = 0, n = 0;
    for (size_t i = 0; i < p.x.size(); i++)
        d += p.d[i], n += p.n[i];
    double c = p.fixedc >= 0 ? p.fixedc : Counts{p.d0, p.n0}.rate(), pt = n > 0 ? d / n : c;
    if (pt < c) {
        if (p.fixedc < 0)
            c = (p.d0 + d) / (p.n0 + n);
        pt = c;
    }
    *cout = c;
    *pout = pt;
    return nxlog(p.d0, c) + nxlog(p.n0 - p.d0, 1 - c) + nxlog(d, pt) + nxlog(n - d, 1 - pt);
}

// Each treated row's P of p at mu under the slice s.
std::vector<double> natrows(const NatPop &p, double mu, const NatSlice &s)
{
    std::vector<double> out;
    for (double x : p.x) {
        double z = x - mu, q = std::isinf(s.b) ? (z == 0 ? 0.5 : (z > 0) == (s.b > 0) ? 1 : 0)
                                               : probitlink.cdf(s.b * z);
        out.push_back(s.c + (1 - s.c) * q);
    }
    return out;
}

struct NatPoint {
    double mu = 0, ll = -INFINITY;
    NatSlice s[2];
};

} // namespace

// Two populations, as ed50sup.
Ed50NatSup ed50natsup(const std::vector<DataRow> *treated, const std::vector<DataRow> *controls,
                      const double *fixedc, const std::vector<double> &hints)
{
    Ed50NatSup out;
    NatPop p[2];
    std::vector<double> xs;
    for (int k = 0; k < 2; k++) {
        p[k].fixedc = fixedc[k];
        Counts ctl = controlsum(controls[k]);
        p[k].d0 = ctl.dead, p[k].n0 = ctl.subj;
        for (const DataRow &w : treated[k])
            if (w.subjects > 0) {
                p[k].x.push_back(w.dose), p[k].d.push_back(w.deaths), p[k].n.push_back(w.subjects);
                xs.push_back(w.dose);
            }
        if (p[k].x.empty())
            return out;
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    if (xs.size() < 2)
        return out;
    out.made = true;
    double span = xs.back() - xs.front(), mid = (xs.back() + xs.front()) / 2;
    std::vector<double> steps = xs;
    std::vector<double> grid = mugrid(xs, steps, hints);
    auto at = [&](double mu) {
        NatPoint q;
        q.mu = mu;
        q.ll = 0;
        for (int k = 0; k < 2; k++) {
            q.s[k] = natslice(p[k], mu, span);
            q.ll += q.s[k].ll;
        }
        return q;
    };
    std::vector<NatPoint> pts;
    for (double mu : grid)
        pts.push_back(at(mu));
    for (int end = 0; end < 2; end++)
        for (int i = 0; i < 8; i++) {
            size_t m = pts.size();
            const NatPoint &last = end ? pts[m - 1] : pts[0], &next = end ? pts[m - 2] : pts[1];
            if (!(last.ll > next.ll))
                break;
            NatPoint q = at(mid + 2 * (last.mu - mid));
            if (end)
                pts.push_back(q);
            else
                pts.insert(pts.begin(), q);
        }
    auto neardose = [&xs](double mu, double tol) {
        auto i = std::lower_bound(xs.begin(), xs.end(), mu);
        return (i != xs.end() && *i - mu <= tol) || (i != xs.begin() && mu - *(i - 1) <= tol);
    };
    // The finite points and the limits, each its best.
    auto offer = [&](const NatPoint &q) {
        if (!(q.ll > -INFINITY))
            return;
        bool limit = q.s[0].runs() || q.s[1].runs();
        if (!limit && q.ll > out.finitell) {
            out.hasfinite = true;
            out.finitell = q.ll;
            out.h[0] = -q.mu, out.h[1] = q.s[0].b, out.h[2] = q.s[1].b;
            out.cs[0] = q.s[0].c, out.cs[1] = q.s[1].c;
        }
        if (limit && q.ll > out.limitll) {
            out.haslimit = true;
            out.limitll = q.ll;
            out.cause = NOFIT_DIVERGES;
            for (int k = 0; k < 2; k++)
                out.lcs[k] = q.s[k].c, out.p[k] = natrows(p[k], q.mu, q.s[k]);
        }
    };
    for (size_t i = 0; i < pts.size(); i++) {
        bool left = i == 0 || pts[i].ll >= pts[i - 1].ll, right = i + 1 == pts.size() || pts[i].ll > pts[i + 1].ll;
        if (!left || !right)
            continue;
        // A point at a dose whose curve steps there is one of the limits
        // from either side below.
        if (!std::binary_search(xs.begin(), xs.end(), pts[i].mu) || !(pts[i].s[0].runs() || pts[i].s[1].runs()))
            offer(pts[i]);
        if (i == 0 || i + 1 == pts.size())
            continue;
        double a = pts[i - 1].mu, c = pts[i + 1].mu, m = pts[i].mu;
        auto refine = [&](double u, double v) {
            NatPoint q = brentmax<NatPoint>(at, u, v);
            if (!neardose(q.mu, 3e-5 * (v - u)))
                offer(q);
        };
        if (std::binary_search(xs.begin(), xs.end(), m)) {
            refine(a, m);
            refine(m, c);
        } else {
            refine(a, c);
        }
    }
    // The steps at each dose, from either side: each population its best
    // of its own curve through the dose and its steps there.
    for (double x : xs)
        for (int side : {-1, 1}) {
            double ll = 0, cs[2];
            std::vector<double> rows[2];
            bool steps = false;
            for (int k = 0; k < 2; k++) {
                NatSlice s = natslice(p[k], x, span);
                double best = s.runs() ? -INFINITY : s.ll;
                cs[k] = s.c;
                rows[k] = natrows(p[k], x, s);
                bool stepk = false;
                for (int dir : {1, -1}) {
                    double c = 0;
                    std::vector<double> r;
                    double v = natonesided(p[k], x, side, dir, &c, &r);
                    if (v > best)
                        best = v, cs[k] = c, rows[k] = r, stepk = true;
                }
                ll += best;
                steps = steps || stepk;
            }
            if (steps && ll > out.limitll) {
                out.haslimit = true;
                out.limitll = ll;
                out.cause = NOFIT_DIVERGES;
                for (int k = 0; k < 2; k++)
                    out.lcs[k] = cs[k], out.p[k] = rows[k];
            }
        }
    double flat = 0, cs[2], pt[2];
    for (int k = 0; k < 2; k++)
        flat += natflat(p[k], &cs[k], &pt[k]);
    if (flat > out.limitll) {
        out.haslimit = true;
        out.limitll = flat;
        out.cause = NOFIT_ED50OFF;
        for (int k = 0; k < 2; k++) {
            out.lcs[k] = cs[k];
            out.p[k].assign(p[k].x.size(), pt[k]);
        }
    }
    return out;
}
