// Resistance ratios: the ratio test on two separate fits, the relative
// potency of the equal-slopes model with Fieller limits, and the conclusion
// of the combined supplement in plain words.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"

logdose lethaldose(double a, double b, const double *const *vc, double zp)
{
    logdose d;
    d.x = (zp - a) / b;
    // Gradient of x in (a, b) is (-1/b, -x/b).
    d.var = (vc[0][0] + 2 * d.x * vc[0][1] + d.x * d.x * vc[1][1]) / (b * b);
    return d;
}

ratio ratiotest(logdose base, logdose sec, double z)
{
    ratio r;
    r.est = sec.x - base.x;
    double se = sqrt(sec.var + base.var);
    r.lo = r.est - z * se;
    r.hi = r.est + z * se;
    r.limits = std::isfinite(r.lo) && std::isfinite(r.hi);
    return r;
}

ratio sepratio(const double *ests0, const double *const *vc0, const double *ests2,
               const double *const *vc2, double zp, double z)
{
    ratio r = ratiotest(lethaldose(ests0[0], ests0[1], vc0, zp), lethaldose(ests2[0], ests2[1], vc2, zp), z);
    // A lethal dose of a curve whose slope is not clear of zero has no
    // limits (Fieller's g >= 1), and so no ratio built on it.
    if (!slopeclear(ests0[1], vc0[1][1], z) || !slopeclear(ests2[1], vc2[1][1], z)) {
        r.limits = false;
        r.lo = r.hi = NAN;
    }
    return r;
}

SeparateRatios separateratios(const Fit &f0, const Fit &f2)
{
    SeparateRatios s;
    s.df = (f0.heter != 1 ? f0.df : 0) + (f2.heter != 1 ? f2.df : 0);
    s.z = s.df > 0 ? critt(s.df, 0.025) : critz(0.025);
    s.rr50 = sepratio(f0.ests.data(), f0.vc.rows(), f2.ests.data(), f2.vc.rows(), 0, s.z);
    s.rr90 = sepratio(f0.ests.data(), f0.vc.rows(), f2.ests.data(), f2.vc.rows(), critz(0.1), s.z);
    auto clear = [&](const Fit &f) {
        int ib = slopeix(f);
        return slopeclear(f.ests[ib], f.vc[ib][ib], s.z);
    };
    s.weak = (clear(f0) ? 0 : 1) | (clear(f2) ? 0 : 2);
    return s;
}

bool fiellerroots(double aa, double bb, double cc, double *lo, double *hi)
{
    double sq = bb * bb - 4 * aa * cc;
    if (!(aa > 0) || !(sq >= 0))
        return false;
    double h = -bb / (2 * aa), w = sqrt(sq) / (2 * aa);
    *lo = h - w;
    *hi = h + w;
    return true;
}

ratio potency(const double *ests3, const double *const *vc3, double z)
{
    // M = n / d with n = a0 - a1, d = b; the limits are the roots of
    // (n - M d)^2 = z^2 var(n - M d), as for the percentiles.
    double n = ests3[0] - ests3[1], d = ests3[2];
    double vnn = vc3[0][0] + vc3[1][1] - 2 * vc3[0][1];
    double vnd = vc3[0][2] - vc3[1][2];
    double vdd = vc3[2][2];
    double z2 = z * z;
    ratio r;
    r.est = n / d;
    double aa = d * d - z2 * vdd;  // aa <= 0 is g >= 1
    double bb = -2 * (n * d - z2 * vnd);
    double cc = n * n - z2 * vnn;
    r.lo = r.hi = NAN;
    r.limits = fiellerroots(aa, bb, cc, &r.lo, &r.hi);
    return r;
}

ratio realratio(const ratio &r, double base)
{
    auto real = [&](double x) {
        double v = base > 0 ? pow(base, x) : NAN;
        return v > 0 && std::isfinite(v) ? v : NAN;
    };
    ratio v{real(r.est), real(r.lo), real(r.hi), false};
    v.limits = r.limits && (std::isfinite(v.lo) || std::isfinite(v.hi));
    return v;
}

bool slopeclear(double b, double varb, double z) { return b * b > z * z * varb; }

namespace {

// A ratio in real units as the supplement's table writes it; NaN, a log
// ratio past the doubles, is no figure.
std::string realnum(double x) { return std::isfinite(x) ? realtext(x) : "beyond the range of the numbers"; }

} // namespace

const char *whichpops(int mask)
{
    return mask == 1 ? "baseline" : mask == 2 ? "secondary" : "baseline and secondary";
}

std::string ratiotext(const ratio &r, double base)
{
    if (base > 0) {
        ratio v = realratio(r, base);
        std::string s = realnum(v.est);
        if (!v.limits)
            return s + " (no limits)";
        if (!std::isfinite(v.hi))
            return s + " (at least " + realnum(v.lo) + ", no upper limit)";
        if (!std::isfinite(v.lo))
            return s + " (at most " + realnum(v.hi) + ", no lower limit)";
        return s + " (" + realnum(v.lo) + " to " + realnum(v.hi) + ")";
    }
    if (!r.limits)
        return figuref("%.4f (no limits)", r.est);
    return figuref("%.4f (%.4f to %.4f)", r.est, r.lo, r.hi);
}

namespace {

const char *const nolimits = "no confidence limits (the slope is not significantly different from zero)";


// The potency with its Fieller limits, or the point estimate and, after
// the rest of the clause, the note that there are none.
std::string potclause(const ratio &p, double base, const std::string &rest)
{
    std::string v = base > 0 ? realnum(realratio(p, base).est) : figuref("%.4f", p.est);
    if (p.limits)
        v = ratiotext(p, base);
    return v + rest + (p.limits ? "" : std::string("; ") + nolimits);
}

// "(L.R. p = ...)" of a test, or "(F p = ...)" where it is scaled by a
// heterogeneity factor, saying when its statistic is a limit.
std::string lrp(double p, bool limit, bool scaled = false)
{
    return figuref("(%s p = %.4f%s)", scaled ? "F" : "L.R.", p, limit ? ", a limit" : "");
}

// Why model (2) gives no ratio: where the secondary ED50 lies.
std::string noratio(const rrsummary &v)
{
    std::string what = std::string("no finite estimate of the ") + (v.base > 0 ? "ratio" : "difference");
    if (v.potcause == NOFIT_ALLZERO)
        return what + ", every secondary level at 0% (the secondary ED50 lies above the doses tested)";
    if (v.potcause == NOFIT_ALLFULL)
        return what + ", every secondary level at 100% (the secondary ED50 lies below the doses tested)";
    return what;
}

// The ED50 sentence under equal slopes.
std::string ed50s(const rrsummary &v)
{
    const ratio &p = v.pot;
    std::string s;
    if (v.potcause != NOFIT_NONE) {
        std::string s = std::string(v.ed50p < 0.05 ? "ED50s differ " : "ED50s do not differ ") +
                        lrp(v.ed50p, v.ed50limit, v.ed50f) + ": ";
        const Bound &b = v.potbound;
        if (!b.made)
            return s + noratio(v);
        const char *lim = " (one-sided 95% profile-likelihood limit)";
        double x = b.lower ? b.lo : b.hi;
        if (v.base > 0)
            return s + "the secondary population needs " + (b.lower ? "at least " : "at most ") +
                   realnum(realratio({x, NAN, NAN, false}, v.base).est) + " times the baseline dose for 50% mortality" + lim;
        // Said as a distance: at least or no more than so far above or below.
        bool above = b.lower ? x >= 0 : x > 0;
        bool least = b.lower == above;
        return s + "the secondary ED50 lies " + (least ? "at least " : "no more than ") +
               figuref("%.4f", fabs(x)) + " dose units " + (above ? "above" : "below") + " the baseline ED50" + lim;
    }
    if (v.ed50p < 0.05) {
        s = "ED50s differ " + lrp(v.ed50p, v.ed50limit, v.ed50f) + ": ";
        if (v.base > 0)
            return s + "the secondary population needs " +
                   potclause(p, v.base, " times the baseline dose for 50% mortality");
        // Below: the distance and its limits turned round, so they read as a distance.
        ratio d = p;
        const char *side = "above";
        if (p.est < 0) {
            d.est = -p.est;
            d.lo = -p.hi;
            d.hi = -p.lo;
            side = "below";
        }
        return s + "the secondary ED50 lies " +
               potclause(d, 0, std::string(" dose units ") + side + " the baseline ED50");
    }
    s = "ED50s do not differ " + lrp(v.ed50p, v.ed50limit, v.ed50f) + ": no resistance shown at the 5% level; ";
    if (v.base > 0)
        return s + "ratio " + potclause(p, v.base, "");
    return s + "difference " + potclause(p, 0, " dose units");
}

// RR50 and RR90 (or the LD50 and LD90 differences) of the separate fits.
// Where a separate slope is not clear of zero the lethal doses cannot be
// placed: the estimates without limits, and why.
std::string separate(const rrsummary &v)
{
    if (v.flat)
        return std::string(v.base > 0 ? "RR50 and RR90" : "LD50 and LD90 differences") +
               " not estimated (every " + whichpops(v.flat) + " level responds in the same proportion, " +
               "so no ED50 there)";
    if (v.rrweak) {
        auto est = [&](const ratio &r) { return v.base > 0 ? realnum(realratio(r, v.base).est) : figuref("%.4f", r.est); };
        std::string s = v.base > 0 ? "RR50 " + est(v.rr50) + ", RR90 " + est(v.rr90)
                                   : "LD50 secondary minus baseline " + est(v.rr50) + ", LD90 " + est(v.rr90) +
                                         " dose units";
        return s + " without confidence limits (the " + whichpops(v.rrweak) +
               " slope is not significantly different from zero)";
    }
    if (v.base > 0)
        return "RR50 " + ratiotext(v.rr50, v.base) + ", RR90 " + ratiotext(v.rr90, v.base);
    return "LD50 secondary minus baseline " + ratiotext(v.rr50, 0) + ", LD90 " + ratiotext(v.rr90, 0) +
           " dose units";
}

} // namespace

std::string conclusion(const rrsummary &v)
{
    if (v.levels > 2) {
        // A set at one extreme has no curve whose slope could differ.
        if (v.noslope != NOFIT_NONE)
            return std::string("No test of slopes: every secondary level at ") +
                   (v.noslope == NOFIT_ALLZERO ? "0%" : "100%") + ", so it has no slope. " + ed50s(v) + ".";
        if (v.slopep < 0.05) {
            std::string s = "Slopes differ " + lrp(v.slopep, v.slopelimit, v.slopef) + ": the " +
                            (v.base > 0 ? "ratio" : "difference") + " depends on the response level";
            if (v.haveratio)
                s += "; " + separate(v) + " from the separate fits";
            return s + ".";
        }
        return "Slopes do not differ " + lrp(v.slopep, v.slopelimit, v.slopef) + ". " + ed50s(v) + ".";
    }
    std::string s = std::string("Equal slopes assumed (") + (v.levels == 1 ? "one secondary dose level" : "two secondary dose levels") +
                    ", no test of slopes). " + ed50s(v);
    if (v.levels == 2 && v.haveratio)
        s += "; from the separate fits (secondary df 0) " + separate(v);
    return s + ".";
}

std::vector<double> holm(const std::vector<double> &p)
{
    std::vector<size_t> idx;
    for (size_t i = 0; i < p.size(); i++)
        if (!std::isnan(p[i]))
            idx.push_back(i);
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return p[a] < p[b]; });
    std::vector<double> out(p.size(), NAN);
    double run = 0, m = static_cast<double>(idx.size());
    for (size_t k = 0; k < idx.size(); k++) {
        run = std::max(run, std::min(1.0, (m - static_cast<double>(k)) * p[idx[k]]));
        out[idx[k]] = run;
    }
    return out;
}
