// Supplementary results: residuals, lethal doses in real units, resistance
// ratios and the conclusion, computed from a finished analysis and written
// after its report section.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <boost/math/distributions/fisher_f.hpp>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"

const double ldlevels[9] = {0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99};

Percentile fieller(const Fit &fit, double z, double p)
{
    int ia = interceptix(fit), ib = slopeix(fit);
    double a = fit.ests[ia], b = fit.ests[ib];
    double zg = fit.link == &probitlink ? critz(1 - p) : fit.link->quantile(p);
    Percentile r{p, (zg - a) / b, false, NAN, NAN};
    double aa = b * b - z * z * fit.vc[ib][ib];
    double bb = 2 * a * b - 2 * zg * b - 2 * z * z * fit.vc[ia][ib];
    double cc = a * a + zg * zg - 2 * a * zg - z * z * fit.vc[ia][ia];
    double lo, hi;
    // A slope barely clear of zero can push the limits beyond any double.
    if (!fiellerroots(aa, bb, cc, &lo, &hi) || !std::isfinite(lo) || !std::isfinite(hi))
        return r;
    r.limits = true;
    r.lo = lo;
    r.hi = hi;
    return r;
}

double pctcrit(const Fit &fit) { return poorfit(fit.df, fit.chisq) ? critt(fit.df, 0.025) : critz(0.025); }

double realdose(double base, double x)
{
    if (!(base > 0))
        return NAN;
    double v = pow(base, x);
    return std::isfinite(v) ? v : NAN;
}

namespace {

// Observed and expected deaths with the Pearson residual of each dose
// level; with natural mortality cfit in the fit the expected proportion is
// C + (1 - C) Phi.
std::vector<SupRow> residuals(const BaselineResult &r, double cfit)
{
    std::vector<SupRow> rows;
    for (const DataRow &d : r.pop().data) {
        SupRow w;
        w.dose = d.dose;
        w.subjects = d.subjects;
        w.deaths = d.deaths;
        // As the expected deaths of the fit itself.
        double p = curveat(r.fit, 0, d.dose);
        if (cfit > 0)
            p = cfit + (1 - cfit) * p;
        w.expected = p * d.subjects;
        w.pexp = p;
        w.pobs = d.subjects > 0 ? d.deaths / d.subjects : NAN;
        w.hasres = p > 0 && p < 1 && d.subjects > 0;
        w.res = w.hasres ? (d.deaths - w.expected) / sqrt(d.subjects * p * (1 - p)) : NAN;
        rows.push_back(w);
    }
    return rows;
}

// Each p-value table again with p from F = L.R. / h, and the deaths
// significant under each.
std::vector<ScaledPTable> scaledtables(const BaselineResult &r)
{
    std::vector<ScaledPTable> out;
    for (const PTable &t : r.tables) {
        ScaledPTable q;
        q.m = t.m;
        q.tails = t.tails;
        q.rows = t.rows;
        for (const PRow &w : t.rows) {
            q.fp.push_back(ftail1(r.fit.df, w.lr / r.fit.heter));
            // Each list runs outwards in, so the last significant row bounds its set.
            bool up = w.tail == Tail::upper;
            if (w.p <= 0.05)
                (up ? q.sigfrom : q.sig) = w.r;
            if (q.fp.back() <= 0.05)
                (up ? q.sigfromscaled : q.sigscaled) = w.r;
        }
        out.push_back(q);
    }
    return out;
}

// What the reader should weigh: high control mortality, an LC50 outside
// the tested doses, too few partial responses.
void basewarnings(const BaselineResult &r, BaselineSupplement &s)
{
    std::string warn = controlwarning(r.pop().lab.controls);
    if (!warn.empty())
        s.warnings.push_back(warn);
    double lo = INFINITY, hi = -INFINITY, ed50 = ed50of(r.fit);
    int partial = 0;
    for (const DataRow &d : r.pop().data) {
        lo = std::fmin(lo, d.dose);
        hi = std::fmax(hi, d.dose);
        partial += d.deaths > 0 && d.deaths < d.subjects;
    }
    if (!flatresponse(r.pop().data) && !(ed50 >= lo && ed50 <= hi))   // a flat curve has no LC50
        s.warnings.push_back("The LC50 lies outside the tested doses.");
    if (partial < 2)
        s.warnings.push_back("Fewer than two dose levels have partial responses.");
}

} // namespace

BaselineSupplement basesupplement(const BaselineResult &r, double logbase, const std::string &unit)
{
    BaselineSupplement s;
    logbase = dosebase(logbase, r.pop().lab);
    s.logbase = logbase;
    s.unit = unit;
    s.name = r.pop().name("baseline");
    if (r.stage != Stage::done)
        return s;
    s.made = true;
    s.natural = r.fit.natural;
    s.c = r.fit.c;
    s.cse = r.fit.cse;
    s.cboundary = r.fit.cboundary;
    Counts ctl = controlsum(r.pop().lab.controls);
    s.cdeaths = ctl.dead;
    s.csubjects = ctl.subj;
    double cfit = cincurve(r.fit.natural) ? r.fit.c : 0;
    s.heter = r.fit.heter;
    s.z = r.z;
    s.tcrit = r.tcrit;
    s.df = r.fit.df;
    s.rows = residuals(r, cfit);
    s.flat = flatresponse(r.pop().data);
    if (r.fit.heter != 1)
        s.scaled = scaledtables(r);
    for (int k = 0; k < 9; k++) {
        LethalDose &l = s.ld[k];
        l.at = fieller(r.fit, r.z, ldlevels[k]);
        l.real = realdose(logbase, l.at.edp);
        l.rlo = l.at.limits ? realdose(logbase, l.at.lo) : NAN;
        l.rhi = l.at.limits ? realdose(logbase, l.at.hi) : NAN;
    }
    basewarnings(r, s);
    return s;
}

namespace {

const ratio noratio = {NAN, NAN, NAN, false};

} // namespace

double ftail1(int df, double f) { return f > 0 ? 2 * cdftc(df, sqrt(f)) : 1; }

double ftail(int df1, int df2, double f)
{
    if (df1 == 1 || !(f > 0))
        return ftail1(df2, f);
    return boost::math::cdf(boost::math::complement(boost::math::fisher_f(df1, df2), f));
}

ScaledTest scaledtest(const char *name, double lr, bool made, bool limit, double chisq, int df, int df1)
{
    ScaledTest t;
    t.name = name;
    t.made = made;
    t.limit = limit;
    if (!made)
        return t;
    t.lr = lr;
    t.df1 = df1;
    t.lrp = cdfchic(df1, lr);
    t.df = df;
    t.scaled = poorfit(df, chisq);
    if (t.scaled) {
        t.h = heterogeneity(df, chisq);
        t.f = (df1 == 1 ? lr : lr / df1) / t.h;
        t.fp = ftail(df1, df, t.f);
    }
    return t;
}

namespace {

FitLine fitline(const char *name, bool made, bool limit, double g, double chisq, int df)
{
    return {name, made, limit, g, chisq, df, made ? heterogeneity(df, chisq) : 1};
}

// Every fit with its scaling, the unconstrained model the two separate fits
// side by side; then each test scaled by its larger model: (3) for the
// first two, (2) for the ED50s under equal slopes.
void fitsandtests(const CombinedResult &r, CombinedSupplement &s)
{
    int nd2 = static_cast<int>(r.pops[1].data.size());
    bool seclimit = r.seccause != NOFIT_NONE, slopeslimit = r.slopescause != NOFIT_NONE;
    const Fit &f0 = r.own[0];
    // Levels less parameters as the fits count them (with natural mortality
    // the controls and each C count too).
    int extra[2] = {0, 0};   // control levels less each C estimated
    if (r.natural != NAT_NONE)
        for (int k = 0; k < 2; k++)
            extra[k] = withsubjects(r.pops[k].lab.controls) - (r.natural == NAT_ML ? 1 : 0);
    int l1 = withsubjects(r.pops[0].data), l2 = withsubjects(r.pops[1].data);
    int df2 = r.own[1].np() ? r.own[1].df : l2 + extra[1] - 2;
    int df3 = r.slopes.np() ? r.slopes.df : l1 + l2 + extra[0] + extra[1] - 3;
    s.fits.push_back(fitline("Baseline alone", true, false, f0.g, f0.chisq, f0.df));
    if (nd2 > 1)
        s.fits.push_back(fitline("Secondary alone", true, seclimit, r.g2, r.chisq2, df2));
    s.fits.push_back(fitline("(1) Equal slopes and ED50s", true, false, r.pooled.g, r.pooled.chisq,
                             r.pooled.df));
    s.fits.push_back(fitline("(2) Equal slopes", true, slopeslimit, r.g3, r.chisq3, df3));
    if (r.full) {
        s.fits.push_back(fitline("Equal ED50s, slopes free", r.hased50, r.ed50limit, r.g4, r.chisq4, df3));
        s.fits.push_back(fitline("(3) Unconstrained", true, seclimit, f0.g + r.g2, f0.chisq + r.chisq2,
                                 f0.df + df2));
    }
    double chi3u = f0.chisq + r.chisq2;
    int df3u = f0.df + df2;
    if (r.full) {
        s.tests.push_back(scaledtest("Equal slopes", r.eqslopes.lr, true, r.eqslopes.lrlimit, chi3u, df3u));
        s.tests.push_back(scaledtest("Equal ED50s, slopes free", r.eqed50free.lr, !r.eqed50free.lrgap,
                                     r.eqed50free.lrlimit, chi3u, df3u));
    }
    s.tests.push_back(scaledtest("Equal ED50s, equal slopes", r.eqed50.lr, true, r.eqed50.lrlimit, r.chisq3, df3));
}

// The resistance ratios RR50 and RR90 from the two separate fits.
void separateratios(const CombinedResult &r, CombinedSupplement &s)
{
    s.haveratio = r.own[1].np() != 0 && r.own[0].np() != 0;
    if (!s.haveratio)
        return;
    SeparateRatios q = separateratios(r.own[0], r.own[1]);
    s.dfrr = q.df;
    s.zrr = q.z;
    s.rr50 = q.rr50;
    s.rr90 = q.rr90;
    s.rrweak = q.weak;
    // A flat curve's slope is 0 at the maximum: whatever slope the iteration
    // stopped at, its lethal doses are noise.
    s.flat = (flatresponse(r.pops[0].data) ? 1 : 0) | (flatresponse(r.pops[1].data) ? 2 : 0);
}

// The relative potency of the equal-slopes model where the slopes may be
// taken as equal, the profile bounds, and the conclusion that reads them.
void potencyandconclusion(const CombinedResult &r, double logbase, CombinedSupplement &s)
{
    rrsummary &m = s.sum;
    m.levels = static_cast<int>(r.pops[1].data.size());
    const ScaledTest &ted50 = s.tests.back();
    m.slopep = r.full ? s.tests[0].p() : NAN;
    m.slopef = r.full && s.tests[0].scaled;
    m.ed50p = ted50.p();
    m.ed50f = ted50.scaled;
    s.haspot = r.slopes.np() != 0 && (!r.full || !(m.slopep < 0.05));
    if (s.haspot) {
        s.dfpot = r.slopes.heter != 1 ? r.slopes.df : 0;
        s.zpot = s.dfpot > 0 ? critt(s.dfpot, 0.025) : s.z;
        s.pot = potency(r.slopes.ests.data(), r.slopes.vc.rows(), s.zpot);
    }
    m.slopelimit = r.full && r.eqslopes.lrlimit;
    m.ed50limit = r.eqed50.lrlimit;
    m.potcause = r.slopescause;
    if (r.seccause == NOFIT_ALLZERO || r.seccause == NOFIT_ALLFULL)
        m.noslope = r.seccause;
    s.seccause = r.seccause;
    s.bounds = profilebounds(r);
    m.potbound = s.bounds.logratio;
    m.haveratio = s.haveratio;
    m.rrweak = s.rrweak;
    m.flat = s.flat;
    m.rr50 = s.rr50;
    m.rr90 = s.rr90;
    m.pot = s.pot;
    m.base = logbase;
    s.conclusion = conclusion(m);
}

} // namespace

CombinedSupplement combsupplement(const CombinedResult &r, double logbase, const std::string &unit)
{
    CombinedSupplement s;
    logbase = dosebase(logbase, r.pops[0].lab);
    s.logbase = logbase;
    s.unit = unit;
    for (size_t k = 0; k < r.pops.size(); k++)
        s.names.push_back(r.pops[k].name(placename(k)));
    s.rr50 = s.rr90 = s.pot = s.real50 = s.real90 = s.realpot = noratio;
    if (r.stage != Stage::done)
        return s;
    s.made = true;
    s.z = critz(0.025);
    fitsandtests(r, s);
    separateratios(r, s);
    potencyandconclusion(r, logbase, s);
    if (logbase > 0) {
        s.real50 = realratio(s.rr50, logbase);
        s.real90 = realratio(s.rr90, logbase);
        s.realpot = realratio(s.pot, logbase);
    }
    return s;
}

namespace {

const int width = 80;

void frule(FILE *fp, char c, int n, const char *end) { fprintf(fp, "%s%s", std::string(n, c).c_str(), end); }

// An analysis-scale value, or "." where there is none.
std::string num(double v) { return std::isfinite(v) ? figuref("%.4f", v) : "."; }

// v to four significant digits in the exponent form d.ddde+XX, and the
// rounded value and its decimal exponent.
std::string sci4(double v, double *r, int *ex)
{
    std::string e = figuref("%.3e", v);
    *r = strtod(e.c_str(), nullptr);
    *ex = atoi(strchr(e.c_str(), 'e') + 1);
    return e;
}

// Whether a column of real-unit values needs the exponent form: one of them
// lies outside 0.0001 to below a million, so all of them take it.  A real
// dose is never 0: a 0 is one too small for a double.
bool expocolumn(const std::vector<double> &vs)
{
    for (double v : vs) {
        if (!std::isfinite(v))
            continue;
        if (v == 0)
            return true;
        double r;
        int ex;
        sci4(v, &r, &ex);
        if (ex < -4 || ex >= 6)
            return true;
    }
    return false;
}

// Cut to the width in characters, not inside a UTF-8 sequence.
std::string clip(const std::string &s)
{
    int n = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80 && ++n > width)
            return s.substr(0, i);
    }
    return s;
}


void head(FILE *fp, const char *what)
{
    fprintf(fp, "\n");
    frule(fp, '*', 60, "\n");
    fprintf(fp, "           Supplementary results: %s data set\n", what);
    frule(fp, '*', 60, "\n\n");
}

void tail(FILE *fp)
{
    fprintf(fp, "\n");
    frule(fp, '*', 60, "\n");
}

std::string basename(double base) { return base == 10 ? "10" : base == 2 ? "2" : "e"; }

} // namespace

void realnote(FILE *fp, double base, const std::string &unit)
{
    std::string s = "Real units are " + basename(base) + "^dose" + (unit.empty() ? "" : ", in " + unit) + ".";
    fprintf(fp, "%s\n", clip(s).c_str());
}

std::vector<std::string> realcolumn(const std::vector<double> &x, double base)
{
    std::vector<double> v;
    for (double d : x)
        v.push_back(realdose(base, d));
    bool expo = expocolumn(v);
    std::vector<std::string> out;
    for (size_t i = 0; i < x.size(); i++)
        out.push_back(realat(v[i], base, x[i], expo));
    return out;
}

void wrapped(FILE *fp, const std::string &text, size_t cols)
{
    std::string line, word;
    auto flush = [&]() {
        if (word.empty())
            return;
        if (!line.empty() && line.size() + 1 + word.size() > cols) {
            fprintf(fp, "%s\n", clip(line).c_str());
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        word.clear();
    };
    for (char c : text) {
        if (c == ' ')
            flush();
        else
            word += c;
    }
    flush();
    if (!line.empty())
        fprintf(fp, "%s\n", clip(line).c_str());
}

void writesupplement(FILE *fp, const BaselineSupplement &s)
{
    if (!s.made)
        return;
    bool real = s.logbase > 0;
    head(fp, "baseline");
    // A name keeps its full length.
    fprintf(fp, "Population: %s\n", safename(s.name).c_str());
    if (s.natural == NAT_ML && !s.cboundary)
        reportf(fp, "Natural mortality C   %9.4lf   (standard error %.4lf, maximum likelihood)\n", s.c, s.cse);
    else if (s.natural == NAT_ML)
        reportf(fp, "Natural mortality C   %9.4lf   (maximum likelihood, at the boundary)\n", s.c);
    else if (s.natural == NAT_ABBOTT)
        reportf(fp, "Natural mortality C   %9.4lf   (control proportion, Abbott's correction)\n", s.c);
    else if (s.natural == NAT_FIXED)
        reportf(fp, "Natural mortality C   %9.4lf   (given)\n", s.c);
    reportf(fp, "Heterogeneity factor  %9.4lf\n", s.heter);
    if (s.tcrit)
        reportf(fp, "Critical value        %9.4lf   (t on %d df, two-sided 95%%)\n", s.z, s.df);
    else
        reportf(fp, "Critical value        %9.4lf   (normal, two-sided 95%%)\n", s.z);

    fprintf(fp, "\nObserved and expected deaths\n");
    frule(fp, '~', 28, "\n");
    fprintf(fp, "%10s%10s%10s%10s%11s%11s%10s\n", "Dose", "Subjects", "Deaths", "Expected", "Obs. prop",
            "Exp. prop", "Residual");
    for (const SupRow &w : s.rows)
        reportf(fp, " %9.9lg %9.9lg %9.9lg %9.4lf %10s %10s %9s\n", w.dose, w.subjects, w.deaths, w.expected,
                num(w.pobs).c_str(), num(w.pexp).c_str(), num(w.hasres ? w.res : NAN).c_str());
    fprintf(fp, "Residual: (deaths - expected) / sqrt(n p (1 - p)), \".\" where p is 0 or 1.\n");
    if (s.csubjects > 0 && cincurve(s.natural))
        reportf(fp, "Controls: %.9g of %.9g responded, %.4f expected.\n", s.cdeaths, s.csubjects, s.c * s.csubjects);

    fprintf(fp, "\nLethal doses with Fieller 95%% limits\n");
    frule(fp, '~', 36, "\n");
    if (real)
        realnote(fp, s.logbase, s.unit);
    fprintf(fp, "%-6s %9s %9s %9s", "", "Dose", "Lower", "Upper");
    if (real)
        fprintf(fp, "  %10s %10s %10s", "Real dose", "Lower", "Upper");
    fprintf(fp, "\n");
    std::vector<double> c0, c1, c2;
    for (const LethalDose &l : s.ld)
        c0.push_back(l.real), c1.push_back(l.rlo), c2.push_back(l.rhi);
    bool e0 = expocolumn(c0), e1 = expocolumn(c1), e2 = expocolumn(c2);
    for (const LethalDose &l : s.ld) {
        std::string name = figuref("LD%g", l.at.p * 100);
        if (s.flat) {
            fprintf(fp, "%-6s %s\n", name.c_str(), "no finite estimate");
            continue;
        }
        fprintf(fp, "%-6s %9s %9s %9s", name.c_str(), num(l.at.edp).c_str(), num(l.at.lo).c_str(),
                num(l.at.hi).c_str());
        if (real)
            fprintf(fp, "  %10s %10s %10s", realat(l.real, s.logbase, l.at.edp, e0).c_str(),
                    realat(l.rlo, s.logbase, l.at.lo, e1).c_str(), realat(l.rhi, s.logbase, l.at.hi, e2).c_str());
        fprintf(fp, "\n");
    }
    if (s.flat)
        wrapped(fp, "Lethal doses: no finite estimate - every level responds in the same proportion, so the "
                    "curve is flat and has no ED50.");
    else if (cincurve(s.natural))
        fprintf(fp, "Doses caused by the treatment: the total response there is C + (1 - C)p.\n");
    for (const ScaledPTable &q : s.scaled) {
        std::string title = "P-values for a secondary sample size of " + std::to_string(q.m) +
                            ", scaled by the heterogeneity factor";
        fprintf(fp, "\n%s\n", clip(title).c_str());
        frule(fp, '~', static_cast<int>(std::min<size_t>(title.size(), width)), "\n");
        fprintf(fp, "        %-14s %9s %9s\n", "deaths", "L.R. p", "F p");
        for (size_t k = 0; k < q.rows.size(); k++) {
            const PRow &w = q.rows[k];
            if (w.tail != Tail::both && (k == 0 || q.rows[k - 1].tail != w.tail))
                fprintf(fp, "%s\n", w.tail == Tail::lower ? "fewer deaths than expected" : "more deaths than expected");
            reportf(fp, "        %-14s %9.4f %9.4f%s\n", prowdeaths(q.m, w).c_str(), w.p, q.fp[k],
                    w.limit ? " (limit)" : "");
        }
        auto range = [&](int r) {
            if (r < 0)
                return std::string("none");
            if (2 * r >= q.m)
                return std::string("every number of deaths");
            return "0 to " + std::to_string(r) + " or " + std::to_string(q.m - r) + " to " +
                   std::to_string(q.m) + " deaths";
        };
        // Two tails: 0 to lo and from to m.
        auto tails = [&](int lo, int from) {
            if (lo >= 0 && from >= 0 && from <= lo + 1)
                return std::string("every number of deaths");
            auto run = [](int a, int b) { return a == b ? std::to_string(a) : std::to_string(a) + " to " + std::to_string(b); };
            std::vector<std::string> runs;
            if (lo >= 0)
                runs.push_back(run(0, lo));
            if (from >= 0)
                runs.push_back(run(from, q.m));
            if (runs.empty())
                return std::string("none");
            return (runs.size() == 2 ? runs[0] + " and " + runs[1] : runs[0]) + " deaths";
        };
        std::string lr = q.tails ? tails(q.sig, q.sigfrom) : range(q.sig);
        std::string scaled = q.tails ? tails(q.sigscaled, q.sigfromscaled) : range(q.sigscaled);
        wrapped(fp, "Significant at the 5% level: " + lr + " by the likelihood-ratio test; " + scaled +
                        " by the F test on (1, " + std::to_string(s.df) + ") df.");
    }
    if (!s.warnings.empty()) {
        fprintf(fp, "\nValidity\n");
        frule(fp, '~', 8, "\n");
        for (const std::string &w : s.warnings)
            wrapped(fp, w);
    }
    tail(fp);
}

namespace {

// "1.234 (0.9876 to 1.567) mg/l", in real units when known.
std::string withlimits(double v, double lo, double hi, bool real, const std::string &unit)
{
    auto one = [&](double x) { return real ? realtext(x) : num(x); };
    std::string t = one(v);
    if (std::isfinite(lo) && std::isfinite(hi))
        t += " (" + one(lo) + " to " + one(hi) + ")";
    else
        t += " (no limits)";
    if (real && !unit.empty())
        t += " " + unit;
    return t;
}

} // namespace

void screensummary(const BaselineSupplement &s, const BaselineResult &r)
{
    if (!s.made)
        return;
    bool real = s.logbase > 0;
    cprintf("\r\nSummary: %s\r\n", safename(s.name).c_str());
    for (int k : {4, 6}) {   // LD50, LD90 of ldlevels
        const LethalDose &l = s.ld[k];
        double v = real ? l.real : l.at.edp, lo = real ? l.rlo : l.at.lo, hi = real ? l.rhi : l.at.hi;
        cprintf("  LC%d  %s\r\n", k == 4 ? 50 : 90,
                s.flat ? "no finite estimate" : safename(withlimits(v, lo, hi, real, s.unit)).c_str());
    }
    CurveColumn c = curvecolumn(r.fit);
    cprintf("  Slope %.4f (standard error %.4f)\r\n", c.slope.est, c.slope.se);
    if (s.natural == NAT_ML)
        cprintf("  Natural mortality C %.4f%s\r\n", s.c,
                s.cboundary ? " (at the boundary)" : (" (standard error " + figuref("%.4f", s.cse) + ")").c_str());
    if (s.heter != 1)
        cprintf("  Heterogeneity factor %.4f\r\n", s.heter);
    for (const std::string &w : s.warnings)
        cprintf("  %s\r\n", w.c_str());
}

void screensummary(const CombinedSupplement &s)
{
    if (!s.made)
        return;
    bool real = s.logbase > 0;
    cprintf("\r\nSummary: %s against %s\r\n", safename(s.names[1]).c_str(), safename(s.names[0]).c_str());
    const char *what[2] = {real ? "RR50" : "LD50 difference", real ? "RR90" : "LD90 difference"};
    if (s.haveratio)
        for (int k = 0; k < 2; k++)
            cprintf("  %s %s\r\n", what[k],
                    s.flat ? "no finite estimate" : ratiotext(k == 0 ? s.rr50 : s.rr90, s.logbase).c_str());
    cprintf("  %s\r\n", s.conclusion.c_str());
}

std::vector<SuppNote> rationotes(const CombinedSupplement &s)
{
    std::vector<SuppNote> out;
    auto line = [&](const std::string &t) { out.push_back({t, false}); };
    auto wrap = [&](const std::string &t) { out.push_back({t, true}); };
    bool real = s.logbase > 0;
    const char *n50 = real ? "RR50" : "LD50", *n90 = real ? "RR90" : "LD90", *npot = real ? "Potency" : "ED50 (2)";
    if (s.haveratio && s.flat)
        wrap(std::string(n50) + ", " + n90 + ": no finite estimate - every " + whichpops(s.flat) +
             " level responds in the same proportion, so " + (s.flat == 3 ? "each" : "its") +
             " curve is flat and has no ED50.");
    else if (s.haveratio) {
        line(figuref("%s, %s: separate fits, ratio test of Wheeler, Park and Bailer (2006).", n50, n90));
        if (s.rrweak)
            wrap(std::string(n50) + ", " + n90 + ": no limits, the " + whichpops(s.rrweak) +
                 " slope is not significantly different from zero.");
        if (s.sum.levels == 2)
            line("The separate secondary fit has two dose levels (df 0).");
    } else if (s.seccause != NOFIT_NONE)
        line(figuref("%s, %s: none, the secondary data alone have no finite estimate.", n50, n90));
    else
        line(figuref("%s, %s: none, no separate fit of the secondary data (one dose level).", n50, n90));
    if (s.haspot)
        line(figuref("%s: equal-slopes model (2), Fieller limits (Finney 1971).", npot));
    else if (s.sum.potcause != NOFIT_NONE)
        line(figuref("%s: none, the equal-slopes model (2) has no finite estimate.", npot));
    else
        line(figuref("%s: none, the slopes differ (%s p = %.4f).", npot, s.sum.slopef ? "F" : "L.R.", s.sum.slopep));
    auto crit = [&](const char *what, double z, int df) {
        if (df > 0)
            line(figuref("Critical value %s%.4f (t on %d df, heterogeneity, two-sided 95%%).", what, z, df));
        else
            line(figuref("Critical value %s%.4f (normal, two-sided 95%%).", what, z));
    };
    bool rrt = s.haveratio && s.dfrr > 0, pott = s.haspot && s.dfpot > 0;
    if (!rrt && !pott) {
        crit("", s.z, 0);
    } else {
        if (s.haveratio)
            crit(real ? "of RR50, RR90 " : "of LD50, LD90 ", s.zrr, s.dfrr);
        if (s.haspot)
            crit(real ? "of the potency " : "of ED50 (2) ", s.zpot, s.dfpot);
    }
    return out;
}

std::vector<std::string> boundlines(const CombinedSupplement &s)
{
    std::vector<std::string> out;
    const Bounds &bd = s.bounds;
    auto say = [&](const char *what, const Bound &b, double base) {
        if (!b.made)
            return;
        auto v = [&](double x) { return base > 0 ? realat(realdose(base, x), base, x) : figuref("%.4f", x); };
        std::string t = std::string(what) + ": ";
        if (b.lower && b.upper)
            t += v(b.lo) + " to " + v(b.hi) + " (95% profile-likelihood range)";
        else
            t += std::string(b.lower ? "at least " : "at most ") + v(b.lower ? b.lo : b.hi) +
                 (b.cut < 3 ? " (one-sided 95% profile-likelihood limit)" : " (95% profile-likelihood limit)");
        out.push_back(t + ".");
    };
    say("Secondary ED50, equal slopes", bd.seced50, 0);
    say("Log ratio of ED50s, secondary minus baseline", bd.logratio, 0);
    if (s.logbase > 0)
        say("Ratio of ED50s, secondary over baseline", bd.logratio, s.logbase);
    say("Secondary ED50, its own curve", bd.ownced50, 0);
    say("Secondary slope, its own curve", bd.ownslope, 0);
    return out;
}

void writesupplement(FILE *fp, const CombinedSupplement &s)
{
    if (!s.made)
        return;
    bool real = s.logbase > 0;
    head(fp, "combined");
    fprintf(fp, "Baseline: %s   Secondary: %s\n", safename(s.names[0]).c_str(), safename(s.names[1]).c_str());
    if (real) {
        fprintf(fp, "Resistance ratios, secondary over baseline, with 95%% limits\n");
        frule(fp, '~', 59, "\n");
        fprintf(fp, "Log ratios are secondary minus baseline on the analysis scale.\n");
        realnote(fp, s.logbase, s.unit);
        fprintf(fp, "%-8s %9s %9s %9s  %10s %10s %10s\n", "", "Log ratio", "Lower", "Upper", "Ratio", "Lower",
                "Upper");
    } else {
        fprintf(fp, "Lethal doses, secondary minus baseline, with 95%% limits\n");
        frule(fp, '~', 55, "\n");
        fprintf(fp, "%-8s %9s %9s %9s\n", "", "Diff.", "Lower", "Upper");
    }
    // Limits that do not exist are said in words, as in the conclusion.
    auto row = [&](const char *name, const ratio &r, const ratio &rr) {
        if (&r != &s.pot && s.flat) {
            fprintf(fp, "%-8s %s\n", name, "no finite estimate");
            return;
        }
        if (!r.limits) {
            fprintf(fp, "%-8s %9s %9s", name, num(r.est).c_str(), "no limits");
            if (real)
                fprintf(fp, "%12s  %10s %10s", "", realtext(rr.est).c_str(), "no limits");
            fprintf(fp, "\n");
            return;
        }
        fprintf(fp, "%-8s %9s %9s %9s", name, num(r.est).c_str(), num(r.lo).c_str(), num(r.hi).c_str());
        if (real) {
            auto lim = [](double v) { return std::isfinite(v) ? realtext(v) : std::string("no limit"); };
            fprintf(fp, "  %10s %10s %10s", realtext(rr.est).c_str(), lim(rr.lo).c_str(), lim(rr.hi).c_str());
        }
        fprintf(fp, "\n");
    };
    const char *n50 = real ? "RR50" : "LD50", *n90 = real ? "RR90" : "LD90", *npot = real ? "Potency" : "ED50 (2)";
    if (s.haveratio) {
        row(n50, s.rr50, s.real50);
        row(n90, s.rr90, s.real90);
    }
    if (s.haspot)
        row(npot, s.pot, s.realpot);

    for (const SuppNote &n : rationotes(s)) {
        if (n.wrap)
            wrapped(fp, n.text);
        else
            fprintf(fp, "%s\n", n.text.c_str());
    }

    std::vector<std::string> bl = boundlines(s);
    if (!bl.empty()) {
        fprintf(fp, "\nProfile-likelihood bounds where an estimate runs off\n");
        frule(fp, '~', 52, "\n");
        for (const std::string &t : bl)
            wrapped(fp, t);
        fprintf(fp, "Limits where 2 (sup log L - profile log L) reaches 2.7055 (one-sided) or\n"
                    "3.8415 (two-sided), the supremum approached where the estimate runs off.\n");
    }

    fprintf(fp, "\nFits of the combined analysis\n");
    frule(fp, '~', 29, "\n");
    fprintf(fp, "%-27s %9s %9s %5s %9s\n", "", "G^2", "Pearson", "df", "Heter.");
    for (const FitLine &w : s.fits) {
        if (!w.made)
            fprintf(fp, "%-27s no finite estimate\n", w.name);
        else
            reportf(fp, "%-27s %9.4f %9.4f %5d %9.4f%s\n", w.name, w.g, w.chisq, w.df, w.heter,
                    w.limit ? " (limit)" : "");
    }
    if (std::any_of(s.fits.begin(), s.fits.end(), [](const FitLine &w) { return w.limit; }))
        fprintf(fp, "(limit): at the supremum of a likelihood without a finite maximum.\n");

    fprintf(fp, "\nTests, 1 df, with the F test where the larger model is heterogeneous\n");
    frule(fp, '~', 68, "\n");
    fprintf(fp, "%-27s %9s %9s %9s %9s %5s\n", "", "L.R.", "p-value", "F", "p-value", "df");
    for (const ScaledTest &t : s.tests) {
        if (!t.made) {
            fprintf(fp, "%-27s no finite estimate\n", t.name);
            continue;
        }
        reportf(fp, "%-27s %9.4f %9.4f", t.name, t.lr, t.lrp);
        if (t.scaled)
            reportf(fp, " %9.4f %9.4f %5d", t.f, t.fp, t.df);
        else
            fprintf(fp, " %9s %9s %5s", ".", ".", ".");
        fprintf(fp, "%s\n", t.limit ? " (limit)" : "");
    }
    fprintf(fp, "F = L.R. / h on (1, df), h the larger model's Pearson chi-square over its df.\n");

    fprintf(fp, "\nConclusion\n");
    frule(fp, '~', 10, "\n");
    wrapped(fp, s.conclusion);
    tail(fp);
}

std::string realtext(double v, bool expo)
{
    if (!std::isfinite(v))
        return ".";
    double r;
    int ex;
    std::string e = sci4(v, &r, &ex);
    if (expo)
        return e;
    if (r == 0)
        return "0";
    if (ex < -4 || ex >= 6)
        return e;
    // Trailing zeros are significant digits: 2.100, not 2.1.
    return figuref("%.*f", std::max(0, 3 - ex), r);
}

std::string realat(double v, double base, double x, bool expo)
{
    if (!(v < DBL_MIN) || !std::isfinite(x) || !(base > 0))
        return realtext(v, expo);
    double l = x * log10(base);
    double e = floor(l);
    double m = round(pow(10, l - e) * 1000) / 1000;
    if (m >= 10)
        m = 1, e += 1;
    char buf[32];
    snprintf(buf, sizeof buf, "%.3fe-%02.0f", m, -e);
    return buf;
}

std::string controlwarning(const std::vector<DataRow> &controls)
{
    double pc = controlsum(controls).rate();
    if (pc > 0.2)
        return figuref("Control mortality %.1f%% is above 20%%: the test may not be valid.", 100 * pc);
    if (pc > 0.1)
        return figuref("Control mortality %.1f%% is above 10%%.", 100 * pc);
    return "";
}
