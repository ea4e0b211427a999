// Time-mortality: the cohorts of a file of readings, their interval-censored
// fits, lethal times with delta and profile limits, the pairs' tests.
#include <algorithm>
#include <cmath>
#include <map>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

#include "lethaltime/lethaltime.h"

namespace {

const double z975 = boost::math::quantile(boost::math::normal(), 0.975);
// The 95% cut of a likelihood-ratio statistic on 1 df, two-sided and one-sided.
const double cut95 = z975 * z975;
const double cut95one = std::pow(boost::math::quantile(boost::math::normal(), 0.95), 2);
// How far (in ln t) a profile limit is searched: e^60 times the estimate.
const double farthest = 60;

double chitail(int df, double x)
{
    if (df <= 0 || !(x > 0))
        return 1;
    return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x));
}

std::string num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// Newton's last steps halve the digits still wrong: run them to the
// precision of the doubles (a step that cannot rise ends the run there), so
// the estimates are not left a step short at a decrement of 1e-10.
MaxOptions options()
{
    MaxOptions o;
    o.maxiter = 200;
    o.tolerance = 1e-20;
    return o;
}

// The cohort's rows for LT_p on ln t = theta: eta = F^-1(p) + b (x - theta).
FitProblem profileproblem(const Cohort &c, const Link &link, double p, double theta)
{
    FitProblem pb;
    pb.link = &link;
    pb.np = 1;
    cohortrows(pb, c, -1, 0, theta);
    double q = link.quantile(p);
    for (EngineRow &w : pb.rows)
        w.off = q;
    return pb;
}

LethalTime lethaltime(const Cohort &c, const Link &link, const CohortFit &fit, double p)
{
    LethalTime lt;
    lt.p = p;
    double q = link.quantile(p), b = fit.b;
    double x = (q - fit.a) / b;
    double var = (fit.vc[0][0] + 2 * x * fit.vc[0][1] + x * x * fit.vc[1][1]) / (b * b);
    lt.se = std::sqrt(var);
    lt.t = std::exp(x);
    lt.lo = fit.clear ? std::exp(x - z975 * lt.se) : NAN;
    lt.hi = fit.clear ? std::exp(x + z975 * lt.se) : NAN;
    // The profile's level sets are intervals (the image of a convex set of
    // (a, b) under x = (q - a) / b), so each side has one crossing.
    double cut = fit.loglik - cut95 / 2;
    double step = std::max(lt.se, 1e-3);
    for (int side = -1; side <= 1; side += 2) {
        double in = x, bin = b, out = x, bout = b;
        bool found = false;
        for (double d = step; d <= farthest * 2; d *= 2) {
            out = x + side * std::min(d, farthest);
            bout = bin;
            if (ltprofile(c, link, p, out, &bout) < cut) {
                found = true;
                break;
            }
            in = out, bin = bout;
            if (d >= farthest)
                break;
        }
        if (!found)
            continue;
        for (int k = 0; k < 200 && std::fabs(out - in) > 1e-12 * (1 + std::fabs(in)); k++) {
            double mid = (in + out) / 2, bm = bin;
            if (ltprofile(c, link, p, mid, &bm) < cut)
                out = mid;
            else
                in = mid, bin = bm;
        }
        double lim = std::exp((in + out) / 2);
        if (side < 0)
            lt.plo = lim, lt.haslo = true;
        else
            lt.phi = lim, lt.hashi = true;
    }
    return lt;
}

// The fit of a pair under a common slope or one LT50 needs both fitted.
bool bothok(const CohortFit &f0, const CohortFit &f1) { return f0.ok() && f1.ok(); }

// A start for a line in ln time: the readings' spread, as the stated fits
// start from the doses'.
void spreadstart(const std::vector<double> &x, double h[2])
{
    double mean = 0, ss = 0;
    for (double v : x)
        mean += v;
    mean /= x.size();
    for (double v : x)
        ss += (v - mean) * (v - mean);
    double sd = x.size() > 1 ? std::sqrt(ss / (x.size() - 1)) : 1;
    h[0] = -mean / sd;
    h[1] = 1 / sd;
}

} // namespace

std::vector<double> cells(const Cohort &c)
{
    std::vector<double> d;
    double before = 0;
    for (double v : c.dead) {
        d.push_back(v - before);
        before = v;
    }
    d.push_back(c.n - before);
    return d;
}

void cohortrows(FitProblem &pb, const Cohort &c, int a, int b, double shift)
{
    std::vector<double> d = cells(c);
    double lo = -INFINITY;
    for (size_t j = 0; j < d.size(); j++) {
        double hi = j < c.times.size() ? std::log(c.times[j]) - shift : INFINITY;
        EngineRow w{0, a, b, lo, d[j], d[j]};
        w.interval = true;
        w.upper = hi;
        pb.rows.push_back(w);
        lo = hi;
    }
}

bool timecohorts(const Table &t, const std::string &where, std::vector<Cohort> &out, std::string *why)
{
    out.clear();
    std::map<std::pair<size_t, double>, size_t> index;
    for (size_t k = 0; k < t.pops.size(); k++) {
        const Population &p = t.pops[k];
        for (size_t i = 0; i < p.rows.size(); i++) {
            const DataRow &w = p.rows[i];
            int line = p.lines[i];
            auto refuse = [&](const std::string &reason) {
                *why = where + ", line " + std::to_string(line) + ": " + reason;
                return false;
            };
            if (p.control[i])
                return refuse("a control cohort: natural mortality over time is not modelled; give the treated "
                              "cohorts alone");
            double time = p.times[i];
            if (!std::isfinite(w.dose) || !std::isfinite(time) || !std::isfinite(w.subjects) ||
                !std::isfinite(w.deaths))
                return refuse("a number that is not finite");
            auto at = index.emplace(std::make_pair(k, t.hasdose ? w.dose : 0.0), out.size());
            if (at.second) {
                Cohort c;
                c.name = p.name;
                c.hasdose = t.hasdose;
                c.dose = t.hasdose ? w.dose : 0;
                c.n = w.subjects;
                out.push_back(c);
            }
            Cohort &c = out[at.first->second];
            if (!(time > 0))
                return refuse("time " + num(time) + " is not above 0");
            if (!c.times.empty() && !(time > c.times.back()))
                return refuse("time " + num(time) + " is not above the reading before (" + num(c.times.back()) +
                              ", line " + std::to_string(c.lines.back()) + ")");
            if (w.subjects != c.n)
                return refuse("n is " + num(w.subjects) + " where the cohort's first reading (line " +
                              std::to_string(c.lines.empty() ? line : c.lines.front()) + ") has " + num(c.n) +
                              "; a cohort keeps its n");
            if (!(w.subjects > 0) || w.subjects > MAXSUBJECTS)
                return refuse("n " + num(w.subjects) + " is not between 1 and 1000000000");
            if (w.deaths < 0)
                return refuse("a count of dead below 0");
            double cum = t.newdead ? (c.dead.empty() ? 0 : c.dead.back()) + w.deaths : w.deaths;
            if (!t.newdead && !c.dead.empty() && cum < c.dead.back())
                return refuse("cumulative dead " + num(cum) + " fall below the reading before (" +
                              num(c.dead.back()) + ", line " + std::to_string(c.lines.back()) + ")");
            if (cum > c.n)
                return refuse((t.newdead ? "the dead so far, " : "dead ") + num(cum) + (t.newdead ? "," : "") +
                              " above n " + num(c.n));
            c.times.push_back(time);
            c.dead.push_back(cum);
            c.lines.push_back(line);
        }
    }
    return true;
}

double ltprofile(const Cohort &c, const Link &link, double p, double theta, double *b)
{
    FitProblem pb = profileproblem(c, link, p, theta);
    Objective fn = objective(pb);
    double x = *b > 0 ? *b : 1, f = -INFINITY;
    MaxOptions o = options();
    maximize(fn, &x, o, &f);
    *b = x;
    return f;
}

CohortFit fitcohort(const Cohort &c, const Link &link)
{
    CohortFit fit;
    std::vector<double> d = cells(c);
    size_t last = d.size() - 1;
    int inside = 0;
    size_t first = last + 1, end = 0;   // the first and the last interval with deaths
    for (size_t j = 0; j <= last; j++)
        if (d[j] > 0) {
            first = std::min(first, j);
            end = j;
            inside += j > 0 && j < last;
        }
    fit.observed = d;
    auto at = [&](size_t j) { return num(c.times[j]); };
    // No finite estimate where the deaths lie in one interval or in the two
    // about one reading: the curve can step there, its slope without bound.
    // The LT50 bound the likelihood ratio gives: beyond those intervals' outer
    // ends at most half the cohort dies in them, so the statistic is at
    // least 2 n ln 2 there.
    double lr = 2 * c.n * std::log(2.0);
    if (end <= first + 1) {
        bool below = end < last, above = first > 0;   // an upper end, a lower end
        if (first == end && first == 0) {
            fit.cause = TimeCause::allfirst;
            fit.why = "every insect dead by the first reading (" + at(0) + ")";
        } else if (first == end && first == last) {
            fit.cause = TimeCause::nonelast;
            fit.why = "no insect dead by the last reading (" + at(last - 1) + ")";
        } else if (first == end) {
            fit.cause = TimeCause::oneinterval;
            fit.why = "every death between the readings at " + at(first - 1) + " and " + at(first) +
                      ": the slope grows without bound";
        } else {
            fit.cause = TimeCause::onereading;
            fit.why = "every death in the intervals just before and just after the reading at " + at(first) +
                      ": the slope grows without bound";
        }
        if (lr >= (below && above ? cut95 : cut95one)) {
            fit.bound = below && above ? 2 : below ? -1 : 1;
            fit.bhi = below ? c.times[end] : 0;
            fit.blo = above ? c.times[first - 1] : 0;
        }
    } else if (inside == 0) {
        fit.cause = TimeCause::noneinside;
        fit.why = "no insect died between the first and the last reading: the spread of the times of death "
                  "cannot be estimated";
    }
    if (!fit.ok())
        return fit;
    FitProblem pb;
    pb.link = &link;
    pb.np = 2;
    cohortrows(pb, c, 0, 1);
    // Start from the readings' ln times.
    std::vector<double> x;
    for (double t : c.times)
        x.push_back(std::log(t));
    double h[2];
    spreadstart(x, h);
    Square vc;
    SolveOutcome st = maximize(objective(pb), h, options(), &fit.loglik, &vc);
    if (st != SolveOutcome::converged || !(h[1] > 0)) {
        fit.cause = TimeCause::noconverge;
        fit.why = "the fit did not converge";
        return fit;
    }
    fit.a = h[0], fit.b = h[1];
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
            fit.vc[i][j] = vc[i][j];
    // Goodness of fit: each interval's deaths against n times its P.
    double lo = 0;
    for (size_t j = 0; j <= last; j++) {
        double hi = j < last ? link.cdf(fit.a + fit.b * x[j]) : 1;
        double e = c.n * (hi - lo);
        fit.expected.push_back(e);
        lo = hi;
        if (e > 0)
            fit.pearson += (d[j] - e) * (d[j] - e) / e;
        if (d[j] > 0)
            fit.g2 += 2 * d[j] * std::log(d[j] / e);
    }
    fit.g2 = std::max(fit.g2, 0.0);
    fit.df = static_cast<int>(last) - 2;
    fit.clear = slopeclear(fit.b, fit.vc[1][1], z975);
    fit.pearsonp = chitail(fit.df, fit.pearson);
    fit.g2p = chitail(fit.df, fit.g2);
    for (double p : {0.5, 0.9, 0.99})
        fit.lt.push_back(lethaltime(c, link, fit, p));
    return fit;
}

NaiveFit naivefit(const Cohort &c, const Link &link)
{
    NaiveFit nf;
    std::vector<double> x;
    FitProblem pb;
    pb.link = &link;
    pb.np = 2;
    for (size_t j = 0; j < c.times.size(); j++) {
        x.push_back(std::log(c.times[j]));
        pb.rows.push_back({0, 0, 1, x.back(), c.dead[j], c.n});
    }
    std::vector<double> dead(c.dead), subj(c.dead.size(), c.n);
    std::vector<int> pop(c.dead.size(), 0);
    int who;
    if (c.times.size() < 2 ||
        mleone(static_cast<int>(x.size()), x.data(), dead.data(), subj.data(), pop.data(), &who) != NOFIT_NONE)
        return nf;
    double h[2], f;
    spreadstart(x, h);
    Square vc;
    if (maximize(objective(pb), h, options(), &f, &vc) != SolveOutcome::converged || !(h[1] > 0))
        return nf;
    nf.ok = true;
    nf.a = h[0], nf.b = h[1];
    double q = link.quantile(0.5), xm = (q - nf.a) / nf.b;
    double var = (vc[0][0] + 2 * xm * vc[0][1] + xm * xm * vc[1][1]) / (nf.b * nf.b);
    nf.lt50.se = std::sqrt(var);
    nf.lt50.t = std::exp(xm);
    bool clear = slopeclear(nf.b, vc[1][1], z975);
    nf.lt50.lo = clear ? std::exp(xm - z975 * nf.lt50.se) : NAN;
    nf.lt50.hi = clear ? std::exp(xm + z975 * nf.lt50.se) : NAN;
    return nf;
}

double commonslopefit(const Cohort &c0, const Cohort &c1, const Link &link, const CohortFit &f0,
                      const CohortFit &f1)
{
    FitProblem pb;
    pb.link = &link;
    pb.np = 3;
    cohortrows(pb, c0, 0, 2);
    cohortrows(pb, c1, 1, 2);
    double b = (f0.b + f1.b) / 2;
    // Each intercept moved so that its LT50 stays where it was.
    double q = link.quantile(0.5);
    double h[3] = {q - b * (q - f0.a) / f0.b, q - b * (q - f1.a) / f1.b, b}, f = -INFINITY;
    maximize(objective(pb), h, options(), &f);
    return f;
}

double equallt50fit(const Cohort &c0, const Cohort &c1, const Link &link, const CohortFit &f0, const CohortFit &f1,
                    double *theta)
{
    // Each cohort's profile is unimodal in theta, so their sum is highest
    // between the two LT50s; a grid there, then golden sections about its best.
    double q = link.quantile(0.5);
    double t0 = (q - f0.a) / f0.b, t1 = (q - f1.a) / f1.b;
    double lo = std::min(t0, t1), hi = std::max(t0, t1);
    auto sum = [&](double th) {
        double b0 = f0.b, b1 = f1.b;
        return ltprofile(c0, link, 0.5, th, &b0) + ltprofile(c1, link, 0.5, th, &b1);
    };
    const int grid = 200;
    int best = 0;
    double fbest = -INFINITY;
    for (int k = 0; k <= grid; k++) {
        double v = sum(lo + (hi - lo) * k / grid);
        if (v > fbest)
            fbest = v, best = k;
    }
    double a = lo + (hi - lo) * std::max(best - 1, 0) / grid, b = lo + (hi - lo) * std::min(best + 1, grid) / grid;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double x1 = b - g * (b - a), x2 = a + g * (b - a), v1 = sum(x1), v2 = sum(x2);
    for (int k = 0; k < 100 && b - a > 1e-12 * (1 + std::fabs(a)); k++) {
        if (v1 >= v2) {
            b = x2, x2 = x1, v2 = v1;
            x1 = b - g * (b - a), v1 = sum(x1);
        } else {
            a = x1, x1 = x2, v1 = v2;
            x2 = a + g * (b - a), v2 = sum(x2);
        }
    }
    double th = v1 >= v2 ? x1 : x2, v = std::max(v1, v2);
    if (fbest > v)
        th = lo + (hi - lo) * best / grid, v = fbest;
    if (theta)
        *theta = th;
    return v;
}

TimeResult computetime(const std::vector<Cohort> &cohorts, const Link &link, const std::string &refname,
                       const std::string &file)
{
    TimeResult r;
    r.file = file;
    r.link = &link;
    r.cohorts = cohorts;
    for (const Cohort &c : cohorts) {
        r.fits.push_back(fitcohort(c, link));
        r.naive.push_back(naivefit(c, link));
    }
    r.refname = refname.empty() && !cohorts.empty() ? cohorts[0].name : refname;
    for (size_t k = 0; k < cohorts.size(); k++) {
        if (cohorts[k].name == r.refname)
            continue;
        TimeRatio tr;
        tr.cohort = static_cast<int>(k);
        for (size_t i = 0; i < cohorts.size(); i++)
            if (cohorts[i].name == r.refname && cohorts[i].dose == cohorts[k].dose) {
                tr.reference = static_cast<int>(i);
                break;
            }
        if (tr.reference < 0) {
            tr.why = "the reference has no cohort at this dose";
            r.ratios.push_back(tr);
            continue;
        }
        const CohortFit &f0 = r.fits[static_cast<size_t>(tr.reference)], &f1 = r.fits[k];
        if (!bothok(f0, f1)) {
            tr.why = f1.ok() ? "the reference cohort has no finite estimate" : "no finite estimate";
            r.ratios.push_back(tr);
            continue;
        }
        tr.made = true;
        tr.limits = f0.clear && f1.clear;
        auto ld = [&](const CohortFit &f, int i) {
            return logdose{std::log(f.lt[static_cast<size_t>(i)].t), f.lt[static_cast<size_t>(i)].se *
                                                                          f.lt[static_cast<size_t>(i)].se};
        };
        ratio d50 = ratiotest(ld(f0, 0), ld(f1, 0), z975), d90 = ratiotest(ld(f0, 1), ld(f1, 1), z975);
        tr.lt50 = {std::exp(d50.est), std::exp(d50.lo), std::exp(d50.hi), tr.limits};
        tr.lt90 = {std::exp(d90.est), std::exp(d90.lo), std::exp(d90.hi), tr.limits};
        const Cohort &c0 = cohorts[static_cast<size_t>(tr.reference)];
        double sep = f0.loglik + f1.loglik;
        tr.lrpar = std::max(0.0, 2 * (sep - commonslopefit(c0, cohorts[k], link, f0, f1)));
        tr.ppar = chitail(1, tr.lrpar);
        tr.lreq = std::max(0.0, 2 * (sep - equallt50fit(c0, cohorts[k], link, f0, f1)));
        tr.peq = chitail(1, tr.lreq);
        r.ratios.push_back(tr);
    }
    std::vector<double> pp, pe;
    for (const TimeRatio &t : r.ratios) {
        pp.push_back(t.made ? t.ppar : NAN);
        pe.push_back(t.made ? t.peq : NAN);
    }
    pp = holm(pp), pe = holm(pe);
    for (size_t i = 0; i < r.ratios.size(); i++)
        r.ratios[i].ppar_adj = pp[i], r.ratios[i].peq_adj = pe[i];
    return r;
}
