// Profile-likelihood bounds where an estimate runs off: the likelihood-ratio
// limits (Venzon and Moolgavkar 1988) of a parameter whose maximum lies at
// infinity, against the supremum of the likelihood.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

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

// The far ends of the dose axis: span dose ranges beyond the doses of both
// sets, and that range w.
struct Far {
    double lo, hi, w;
};

Far farends(const Rows &b, const Rows &s)
{
    double xmin = INFINITY, xmax = -INFINITY;
    for (const Rows *p : {&b, &s})
        for (double x : p->x)
            xmin = std::min(xmin, x), xmax = std::max(xmax, x);
    double w = std::max(xmax - xmin, 1e-300);
    return {xmin - span * w, xmax + span * w, w};
}

// A secondary population all at 0% or all at 100% in the equal-slopes
// model: its intercept runs off, the baseline keeps its own curve.  One-sided
// limits of its ED50 and of the log ratio of ED50s.
void runoffbounds(const CombinedResult &r, const Rows &b, const Rows &s, const Far &far, Bounds &out)
{
    double lsup = satloglik(b.size(), b.d.data(), b.n.data()) - r.own[0].g / 2;
    // The secondary rows at ED50 m (intercept 0, dose x - m), or at the
    // baseline's intercept with dose x - delta: the log ratio.
    auto profile = [&](bool ratio) {
        return [&, ratio](double t) {
            FitProblem pb;
            pb.np = 2;
            for (int i = 0; i < b.size(); i++)
                pb.rows.push_back({0, 0, 1, b.x[i], b.d[i], b.n[i]});
            for (int i = 0; i < s.size(); i++)
                pb.rows.push_back({0, ratio ? 0 : -1, 1, s.x[i] - t, s.d[i], s.n[i]});
            double beta[2] = {interceptof(r.own[0]), slopeof(r.own[0])};
            return 2 * (lsup - designmax(pb, beta));
        };
    };
    out.seced50 = oneend(profile(false), far.lo, far.hi);
    double ed0 = ed50of(r.own[0]);
    out.logratio = oneend(profile(true), far.lo - ed0, far.hi - ed0);
}

// Population k's natural response in a profile's problem: the known C, its
// own C estimated (with controls) at the next index, or none.
Natural naturalof(const CombinedResult &r, int k, int *np)
{
    if (r.natural == NAT_FIXED)
        return {Natural::fixed, r.own[0].c, -1};
    if (r.natural == NAT_ML && !r.pops[static_cast<size_t>(k)].lab.controls.empty())
        return {Natural::estimated, 0, (*np)++};
    return {};
}

// The same bounds with natural mortality: each population keeps its own C,
// estimated (profiled out with the curve) or held at the known value.  The
// supremum is the profile's own at the open far end, where the secondary
// curve has run off to its natural level or to 1.
void runoffnatural(const CombinedResult &r, const Far &far, Bounds &out)
{
    FitProblem base;
    base.np = 2;
    base.pops.push_back(naturalof(r, 0, &base.np));
    base.pops.push_back(naturalof(r, 1, &base.np));
    const Fit &own = r.own[0];
    std::vector<double> start = {interceptof(own), slopeof(own)};
    start.resize(static_cast<size_t>(base.np));
    if (base.pops[0].form == Natural::estimated)
        start[static_cast<size_t>(base.pops[0].at)] = std::max(own.c, 1e-6);
    if (base.pops[1].form == Natural::estimated) {
        Counts ctl = controlsum(r.pops[1].lab.controls);
        start[static_cast<size_t>(base.pops[1].at)] = (ctl.dead + 0.5) / (ctl.subj + 1);
    }
    // The likelihood at the secondary ED50 m (intercept 0, dose x - m), or at
    // the baseline's intercept with dose x - delta: the log ratio; from the
    // start and from the point of the last call.
    auto profile = [&](bool ratio) {
        auto warm = std::make_shared<std::vector<double>>(start);
        return [&, ratio, warm](double t) {
            FitProblem pb = base;
            addrows(pb, r.pops[0].data, 0, 1, 0);
            addrows(pb, r.pops[0].lab.controls, -1, -1, 0, true);
            for (const DataRow &w : r.pops[1].data)
                pb.rows.push_back({0, ratio ? 0 : -1, 1, w.dose - t, w.deaths, w.subjects, 1});
            addrows(pb, r.pops[1].lab.controls, -1, -1, 1, true);
            std::vector<double> at;
            double ll = naturalmax(pb, {start, *warm}, &at);
            if (ll > -INFINITY)
                *warm = at;
            return ll;
        };
    };
    auto bound = [&](bool ratio, double lo, double hi) {
        auto ll = profile(ratio);
        double lsup = std::max(ll(lo), ll(hi));
        return oneend([&](double t) { return 2 * (lsup - ll(t)); }, lo, hi);
    };
    out.seced50 = bound(false, far.lo, far.hi);
    double ed0 = ed50of(own);
    out.logratio = bound(true, far.lo - ed0, far.hi - ed0);
}

// Which way a set's curve rises (sign 1: the deaths lie above the
// survivors in dose) and the dose midway between their means.
struct Rise {
    double sign, centre;
};

Rise riseof(const Rows &s)
{
    double sd = 0, sn = 0, dd = 0, dn = 0;
    for (int i = 0; i < s.size(); i++) {
        dd += s.d[i] * s.x[i], dn += s.d[i];
        sd += (s.n[i] - s.d[i]) * s.x[i], sn += s.n[i] - s.d[i];
    }
    return {dd / dn >= sd / sn ? 1.0 : -1.0, dd / dn / 2 + sd / sn / 2};
}

// The range of the ED50 of a set without a finite maximum: two-sided 95%
// where the profile rises above the cut at both far ends, one-sided
// otherwise.  *best receives the profile's deepest point, the split dose.
Bound ed50range(const Rows &s, double lsup, Rise rise, const Far &far, double *best)
{
    Profile ed50 = [&](double m) {
        FitProblem pb;
        pb.np = 1;
        for (int i = 0; i < s.size(); i++)
            pb.rows.push_back({0, -1, 0, s.x[i] - m, s.d[i], s.n[i]});
        double beta[1] = {rise.sign / far.w};
        return 2 * (lsup - designmax(pb, beta));
    };
    *best = rise.centre;
    double bestv = ed50(rise.centre);
    for (double x : s.x)
        if (double v = ed50(x); v < bestv)
            *best = x, bestv = v;
    double dlo = ed50(far.lo), dhi = ed50(far.hi);
    Bound e;
    bool both = dlo >= 3.8415 && dhi >= 3.8415;
    e.cut = both ? 3.8415 : 2.7055;
    e.lower = dlo >= e.cut;
    e.upper = dhi >= e.cut;
    e.made = e.lower || e.upper;
    if (e.lower)
        e.lo = crossing(ed50, *best, far.lo, e.cut);
    if (e.upper)
        e.hi = crossing(ed50, *best, far.hi, e.cut);
    return e;
}

// A bound of the slope's size, profiled on a log scale about the split
// dose best, with the sign the data give; not made without a lower bound.
Bound slopebound(const Rows &s, double lsup, Rise rise, const Far &far, double best)
{
    double sign = rise.sign;
    Profile slope = [&](double lb) {
        FitProblem pb;
        pb.np = 1;
        double bb = sign * std::exp(lb);
        for (int i = 0; i < s.size(); i++)
            pb.rows.push_back({bb * s.x[i], 0, -1, 0, s.d[i], s.n[i]});
        double beta[1] = {-bb * best};
        return 2 * (lsup - designmax(pb, beta));
    };
    double lw = -std::log(far.w);
    Bound sl = oneend(slope, lw - 40, lw + 40);
    if (!(sl.made && sl.lower))
        return Bound();
    sl.lo = sign * std::exp(sl.lo);
    if (sign < 0)
        std::swap(sl.lo, sl.hi), sl.lower = false, sl.upper = true;
    return sl;
}

} // namespace

Bounds profilebounds(const CombinedResult &r)
{
    Bounds out;
    if (r.stage != Stage::done || r.own[0].np() == 0)
        return out;
    Rows b = rowsof(r.pops[0].data), s = rowsof(r.pops[1].data);
    Far far = farends(b, s);
    if (r.natural != NAT_NONE) {
        if (r.slopescause != NOFIT_NONE && r.slopeswho == 1)
            runoffnatural(r, far, out);
        return out;
    }
    if (r.slopescause != NOFIT_NONE && r.slopeswho == 1)
        runoffbounds(r, b, s, far, out);
    // The secondary set alone without a maximum but with responses on both
    // sides: the range of its ED50 and a bound of its slope.
    if (r.seccause == NOFIT_RISING || r.seccause == NOFIT_FALLING || r.seccause == NOFIT_DIVERGES) {
        double chi = 0;
        double lsup = satloglik(s.size(), s.d.data(), s.n.data()) -
                      supgsq(s.size(), s.x.data(), s.d.data(), s.n.data(), &chi) / 2;
        Rise rise = riseof(s);
        double best;
        out.ownced50 = ed50range(s, lsup, rise, far, &best);
        out.ownslope = slopebound(s, lsup, rise, far, best);
    }
    return out;
}
