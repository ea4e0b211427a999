// Profile-likelihood bounds where an estimate runs off: the likelihood-ratio
// limits (Venzon and Moolgavkar 1988) of a parameter whose maximum lies at
// infinity, against the supremum of the likelihood.
#include <algorithm>
#include <cmath>
#include <functional>

#include "analysis/analysis.h"

namespace {

const double span = 1000;      // far ends: this many dose ranges beyond the doses
const double tol = 1e-7;       // in the dose: the bounds are good to 1e-6

using Profile = std::function<double(double)>;   // 2 (lsup - lprofile) at a value

// Where the profile deficit crosses cut between in (below it) and out (above),
// by bisection.
double crossing(const Profile &deficit, double in, double out, double cut)
{
    for (int k = 0; k < 200 && std::fabs(in - out) > tol * std::max(1.0, std::fabs(in)); k++) {
        double mid = (in + out) / 2;
        (deficit(mid) < cut ? in : out) = mid;
    }
    return (in + out) / 2;
}

struct Rows {
    std::vector<double> x, d, n;
    int size() const { return static_cast<int>(x.size()); }
};

Rows rowsof(const std::vector<DataRow> &v)
{
    Rows r;
    for (const DataRow &w : v) {
        r.x.push_back(w.dose);
        r.d.push_back(w.deaths);
        r.n.push_back(w.subjects);
    }
    return r;
}

// A bound of a parameter whose supremum lies at one end: from the far
// point on the open side inwards to the far point on the other.  lo/hi
// are the far points.  Not made when neither or both far ends are open.
Bound oneend(const Profile &deficit, double lo, double hi)
{
    Bound b;
    b.cut = 2.7055;
    double dlo = deficit(lo), dhi = deficit(hi);
    bool openlo = dlo < b.cut, openhi = dhi < b.cut;
    if (openlo == openhi)
        return b;
    b.made = true;
    if (openhi) {
        b.lower = true;
        b.lo = crossing(deficit, hi, lo, b.cut);
    } else {
        b.upper = true;
        b.hi = crossing(deficit, lo, hi, b.cut);
    }
    return b;
}

} // namespace

Bounds profilebounds(const CombinedResult &r)
{
    Bounds out;
    // The profiles are of the curve alone: none with natural mortality.
    if (r.stage != STAGE_DONE || r.basefit.np == 0 || r.natural != NAT_NONE)
        return out;
    Rows b = rowsof(r.base), s = rowsof(r.sec);
    double xmin = INFINITY, xmax = -INFINITY;
    for (const Rows *p : {&b, &s})
        for (double x : p->x)
            xmin = std::min(xmin, x), xmax = std::max(xmax, x);
    double w = std::max(xmax - xmin, 1e-300);
    double farlo = xmin - span * w, farhi = xmax + span * w;

    // A secondary population all at 0% or all at 100% in the equal-slopes
    // model: its intercept runs off, the baseline keeps its own curve.
    if (r.slopescause != NOFIT_NONE && r.slopeswho == 1) {
        double lsup = satloglik(b.size(), b.d.data(), b.n.data()) - r.basefit.g / 2;
        // The secondary rows at ED50 m (intercept 0, dose x - m), or at the
        // baseline's intercept with dose x - delta: the log ratio.
        auto profile = [&](bool ratio) {
            return [&, ratio](double t) {
                std::vector<DesignRow> rows;
                for (int i = 0; i < b.size(); i++)
                    rows.push_back({{1, b.x[i], 0}, 0, b.d[i], b.n[i]});
                for (int i = 0; i < s.size(); i++)
                    rows.push_back({{ratio ? 1.0 : 0.0, s.x[i] - t, 0}, 0, s.d[i], s.n[i]});
                double beta[3] = {r.basefit.ests[0], r.basefit.ests[1], 0};
                return 2 * (lsup - designmax(rows, 2, beta));
            };
        };
        out.seced50 = oneend(profile(false), farlo, farhi);
        double ed0 = ed50of(r.basefit);
        out.logratio = oneend(profile(true), farlo - ed0, farhi - ed0);
    }

    // The secondary set alone without a maximum but with responses on both
    // sides: the range of its ED50 and a bound of its slope.
    if (r.seccause == NOFIT_RISING || r.seccause == NOFIT_FALLING || r.seccause == NOFIT_DIVERGES) {
        double chi = 0;
        double lsup = satloglik(s.size(), s.d.data(), s.n.data()) -
                      supgsq(s.size(), s.x.data(), s.d.data(), s.n.data(), &chi) / 2;
        // Which way the curve rises: deaths above the survivors or below.
        double sd = 0, sn = 0, dd = 0, dn = 0;
        for (int i = 0; i < s.size(); i++) {
            dd += s.d[i] * s.x[i], dn += s.d[i];
            sd += (s.n[i] - s.d[i]) * s.x[i], sn += s.n[i] - s.d[i];
        }
        double sign = dd / dn >= sd / sn ? 1 : -1;
        double centre = dd / dn / 2 + sd / sn / 2;
        Profile ed50 = [&](double m) {
            std::vector<DesignRow> rows;
            for (int i = 0; i < s.size(); i++)
                rows.push_back({{s.x[i] - m, 0, 0}, 0, s.d[i], s.n[i]});
            double beta[3] = {sign / w, 0, 0};
            return 2 * (lsup - designmax(rows, 1, beta));
        };
        // The deepest point of the profile: the split dose.
        double best = centre, bestv = ed50(centre);
        for (double x : s.x)
            if (double v = ed50(x); v < bestv)
                best = x, bestv = v;
        double dlo = ed50(farlo), dhi = ed50(farhi);
        Bound &e = out.ownced50;
        bool both = dlo >= 3.8415 && dhi >= 3.8415;
        e.cut = both ? 3.8415 : 2.7055;
        e.lower = dlo >= e.cut;
        e.upper = dhi >= e.cut;
        e.made = e.lower || e.upper;
        if (e.lower)
            e.lo = crossing(ed50, best, farlo, e.cut);
        if (e.upper)
            e.hi = crossing(ed50, best, farhi, e.cut);
        // The slope's size, on a log scale; the sign the data give.
        Profile slope = [&](double lb) {
            std::vector<DesignRow> rows;
            double bb = sign * std::exp(lb);
            for (int i = 0; i < s.size(); i++)
                rows.push_back({{1, 0, 0}, bb * s.x[i], s.d[i], s.n[i]});
            double beta[3] = {-bb * best, 0, 0};
            return 2 * (lsup - designmax(rows, 1, beta));
        };
        double lw = -std::log(w);
        Bound sl = oneend(slope, lw - 40, lw + 40);
        if (sl.made && sl.lower) {
            sl.lo = sign * std::exp(sl.lo);
            if (sign < 0)
                std::swap(sl.lo, sl.hi), sl.lower = false, sl.upper = true;
            out.ownslope = sl;
        }
    }
    return out;
}
