// The equal-ED50 model's highest maximum or supremum, from its profile
// likelihood over the common ED50 (Venzon and Moolgavkar 1988 for profiles
// of this kind).  At a fixed ED50 mu each population's curve Phi(b (x - mu))
// has one parameter left, and its log-likelihood is concave in b, so the
// profile is exact point by point; its local maxima are bracketed on a grid
// and refined by Brent's method.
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
const double sqrthalf = 0.70710678118654752440;
const double logroot2pi = 0.91893853320467274178;

// The rows of one population that have subjects.
struct Pop {
    std::vector<double> x, d, n;
    double mind = INFINITY, maxd = -INFINITY, mins = INFINITY, maxs = -INFINITY;
    double subjects = 0;
    void add(double dose, double dead, double subj)
    {
        if (!(subj > 0))
            return;
        x.push_back(dose), d.push_back(dead), n.push_back(subj);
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

// Adds dead log Phi(t) + alive log Phi(-t) to *f (when given), its first
// and second derivatives in t to *g and *h: one erfc where t is not far
// out (the terms of logphi and mills).
void rowterms(double t, double dead, double alive, double *f, double *g, double *h)
{
    double u = std::fabs(t);
    if (u > 30) {
        double l, k;
        if (dead > 0) {
            mills(t, &l, &k);
            *g += dead * l, *h -= dead * k;
            if (f)
                *f += dead * logphi(t);
        }
        if (alive > 0) {
            mills(-t, &l, &k);
            *g -= alive * l, *h -= alive * k;
            if (f)
                *f += alive * logphi(-t);
        }
        return;
    }
    // Phi(-|t|), Phi(t) and Phi(-t).
    double q = 0.5 * std::erfc(u * sqrthalf), phi = std::exp(-u * u / 2 - logroot2pi);
    double up = t >= 0 ? 1 - q : q, dn = t >= 0 ? q : 1 - q;
    if (dead > 0) {
        double l = phi / up;
        *g += dead * l, *h -= dead * l * (t + l);
        if (f)
            *f += dead * (t >= 0 ? std::log1p(-q) : std::log(q));
    }
    if (alive > 0) {
        double l = phi / dn;
        *g -= alive * l, *h -= alive * l * (-t + l);
        if (f)
            *f += alive * (t >= 0 ? std::log(q) : std::log1p(-q));
    }
}

// The log-likelihood of population p's curve Phi(b (x - mu)) (f given),
// and its first and second derivatives in b.
void slopell(const Pop &p, double mu, double b, double *f, double *g, double *h)
{
    *g = *h = 0;
    if (f)
        *f = 0;
    for (size_t i = 0; i < p.x.size(); i++) {
        double z = p.x[i] - mu, gi = 0, hi = 0;
        rowterms(b * z, p.d[i], p.n[i] - p.d[i], f, &gi, &hi);
        *g += z * gi, *h += z * z * hi;
    }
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
    // Concave in b with a finite maximum: Newton's method on the
    // derivative, bisecting the bracket of its root where a step leaves it.
    double b = std::isfinite(b0) ? b0 : 0, g, h, lo = -INFINITY, hi = INFINITY, f;
    slopell(p, mu, b, nullptr, &g, &h);
    for (int iter = 0; iter < 200 && g != 0 && h < 0; iter++) {
        (g > 0 ? lo : hi) = b;
        double step = -g / h;
        if (!(std::fabs(g * step) > 1e-14 * (1 + p.subjects)))
            break;
        double bn = b + step;
        if (!(bn > lo && bn < hi))
            bn = std::isfinite(lo) && std::isfinite(hi) ? (lo + hi) / 2 : b + 2 * (b - (std::isfinite(lo) ? lo : hi));
        if (bn == b)
            break;
        b = bn;
        slopell(p, mu, b, nullptr, &g, &h);
    }
    slopell(p, mu, b, &f, &g, &h);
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
