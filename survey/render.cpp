// The survey's report section, JSON lines and plots, rendered from its
// records.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>

#include <nlohmann/json.hpp>

#include "console/console.h"
#include "survey/survey.h"

namespace {

struct Scale {
    double base;
    // A value on the analysis scale as printed: real units under a log base.
    std::string value(double x) const
    {
        if (base > 0) {
            double v = std::pow(base, x);
            // Too small for a double: its exponent form from the logarithm.
            if (v < DBL_MIN && std::isfinite(x))
                return realat(v, base, x, true);
            return std::isfinite(v) ? realtext(v) : "-";
        }
        return std::isfinite(x) ? figuref("%.4f", x) : "-";
    }
};

// Without limits, lo and hi are not looked at, so they need hold nothing meaningful then.
std::string withlimits(const Scale &s, double est, bool limits, double lo, double hi)
{
    std::string v = s.value(est);
    if (!limits)
        return v + " (no limits)";
    return v + " (" + s.value(lo) + " to " + s.value(hi) + ")";
}

std::string pct(const Percentile &p, const Scale &s) { return withlimits(s, p.edp, p.limits, p.lo, p.hi); }
std::string rat(const ratio &r, const Scale &s) { return withlimits(s, r.est, r.limits, r.lo, r.hi); }

std::string pval(const SurveyTest &t, bool adjusted)
{
    if (!t.made)
        return "-";
    return figuref("%.4f", adjusted ? t.padj : t.p);
}

std::string testline(const SurveyTest &t)
{
    if (!t.made)
        return "not made";
    if (t.ftest)
        return figuref("F = %.4f on (%d, %d) df (L.R. %.4f, heterogeneity factor %.4f), p = %.4f", t.stat, t.df1,
                   t.df2, t.lr, t.h, t.p);
    return figuref("L.R. statistic %.4f on %d df, p = %.4f", t.lr, t.df1, t.p);
}

// A line of the report, broken after a comma (else at a space) to stay
// within 80 columns, the continuation lines indented by four.
void put(FILE *fp, const std::string &text)
{
    // Names in the text are as read: no control character reaches the report.
    std::string s = safename(text);
    while (s.size() > 80) {
        size_t k = s.rfind(", ", 79);
        k = k != std::string::npos && k > 4 ? k + 1 : s.rfind(' ', 80);
        if (k == std::string::npos || k <= 4)
            break;
        fprintf(fp, "%s\n", s.substr(0, k).c_str());
        s = "    " + s.substr(k + 1);
    }
    fprintf(fp, "%s\n", s.c_str());
}

// A name in the first column of a table: whole (a longer name pushes the
// rest of its line along), shown safely, padded to 16 characters.
std::string column(const std::string &name)
{
    std::string s = safename(name);
    size_t chars = 0;
    for (unsigned char c : s)
        chars += (c & 0xC0) != 0x80;
    return chars < 16 ? s + std::string(16 - chars, ' ') : s;
}

// The lines of a fit's natural mortality (none without it).
void naturallines(FILE *fp, const SurveyPopResult &p)
{
    const Fit &f = p.fit;
    if (p.abbott)
        put(fp, figuref("Deaths corrected by Abbott's formula with the control proportion C = %.4f.", p.cnat));
    if (f.natural == NAT_ML) {
        if (f.cboundary)
            put(fp, "Natural mortality C 0 (maximum likelihood at the boundary: no standard error).");
        else if (!(f.cse > 0))
            put(fp, figuref("Natural mortality C %.4f (maximum likelihood; no standard error).", f.c));
        else
            put(fp, figuref("Natural mortality C %.4f (SE %.4f), maximum likelihood from its controls.", f.c, f.cse));
        if (f.clrtest)
            put(fp, figuref("Test of C = 0: L.R. statistic %.4f, p = %.4f (half chi-square on 1 df).", f.clr, f.clrp));
    } else if (f.natural == NAT_FIXED) {
        put(fp, figuref("Natural mortality C %.4f, known (not estimated).", f.c));
    }
    if (cincurve(f.natural))
        put(fp, "Lethal doses are treatment-caused: the total response there is C + (1 - C) p.");
}

void rule(FILE *fp, char c, size_t n)
{
    fprintf(fp, "%s\n", std::string(n, c).c_str());
}

// A bound's figures: "X to Y", "at least X" or "at most Y".
std::string boundvalue(const Bound &b, const Scale &sc)
{
    if (b.lower && b.upper)
        return sc.value(b.lo) + " to " + sc.value(b.hi);
    return std::string(b.lower ? "at least " : "at most ") + sc.value(b.lower ? b.lo : b.hi);
}

// The profile-likelihood bounds of a population whose estimates run off.
void bounds(FILE *fp, const Bounds &bd, const Scale &sc)
{
    auto say = [&](const char *what, const Bound &b) {
        if (!b.made)
            return;
        std::string t = std::string(what) + ": " + boundvalue(b, sc);
        if (b.lower && b.upper)
            t += " (95% profile-likelihood range)";
        else
            t += b.cut < 3 ? " (one-sided 95% profile-likelihood limit)" : " (95% profile-likelihood limit)";
        fprintf(fp, "%s.\n", t.c_str());
    };
    say("ED50 under a slope shared with the reference", bd.seced50);
    say(sc.base > 0 ? "RR50 under a shared slope" : "ED50 minus the reference's under a shared slope", bd.logratio);
    say("ED50 of its own curve", bd.ownced50);
    Scale plain{0};
    if (bd.ownslope.made) {
        const Bound &b = bd.ownslope;
        fprintf(fp, "Slope of its own curve: %s %s (one-sided 95%% profile-likelihood limit).\n",
                b.lower ? "at least" : "at most", plain.value(b.lower ? b.lo : b.hi).c_str());
    }
}

// The population's rows as the report's data tables: the real dose beside
// its logarithm, the controls first.
void datatable(FILE *fp, const SurveyPopResult &p)
{
    bool real = p.lab.base > 0;
    fprintf(fp, "%s\n", real ? "Real dose  Log dose    Deaths  Subjects" : "     Dose    Deaths  Subjects");
    for (const DataRow &w : p.lab.controls)
        reportf(fp, "%s%9s %9.9lg %9.9lg\n", real ? "        0 " : "", real ? "." : "control", w.deaths,
                w.subjects);
    for (size_t i = 0; i < p.data.size(); i++) {
        const DataRow &w = p.data[i];
        if (real)
            reportf(fp, "%9.9lg ", i < p.lab.real.size() ? p.lab.real[i] : NAN);
        reportf(fp, "%9.9lg %9.9lg %9.9lg\n", w.dose, w.deaths, w.subjects);
    }
}

void onedoselines(FILE *fp, const SurveyPopResult &p)
{
    if (p.corrected) {
        put(fp, figuref("One dose level: mortality %.2f%%, Abbott-corrected with C %.4f: %.2f%%", 100 * p.rawmort,
                    p.cnat, 100 * p.mort));
        put(fp, figuref("Clopper-Pearson 95%% interval, corrected alike: %.2f%% to %.2f%%", 100 * p.mlo,
                    100 * p.mhi));
    } else {
        put(fp, figuref("One dose level: mortality %.2f%% (Clopper-Pearson 95%% interval %.2f%% to %.2f%%)",
                    100 * p.mort, 100 * p.mlo, 100 * p.mhi));
    }
    fprintf(fp, "Discriminating-dose class: %s.  No fitted curve, so no ratio.\n", p.mclass.c_str());
}

// The own fit's statistics, curve and lethal doses; with the supplement its
// residuals.
void fitlines(FILE *fp, const SurveyPopResult &p, const Scale &sc, bool supplement)
{
    const Fit &f = p.fit;
    if (nogoftest(f)) {
        reportf(fp, "Likelihood ratio chi-square %9.4lf on %d df\n", f.g, f.df);
        reportf(fp, "Pearson chi-square          %9.4lf on %d df\n", f.chisq, f.df);
        fprintf(fp, "%s\n", nogofwords);
    } else {
        reportf(fp, "Likelihood ratio chi-square %9.4lf on %d df, p = %.4f\n", f.g, f.df, f.gsqtail);
        reportf(fp, "Pearson chi-square          %9.4lf on %d df, p = %.4f\n", f.chisq, f.df, f.peartail);
    }
    if (p.tcrit)
        reportf(fp, "Heterogeneity factor %.4f: limits use t on %d df (%.4f)\n", f.heter, f.df, p.z);
    CurveColumn c = curvecolumn(f);
    reportf(fp, "Intercept %9.4lf (SE %.4f)   Slope %9.4lf (SE %.4f)\n", c.intercept.est, c.intercept.se,
            c.slope.est, c.slope.se);
    naturallines(fp, p);
    const char *names[3] = {"LC50", "LC90", "LC99"};
    for (int k = 0; k < 3; k++)
        put(fp, std::string(names[k]) + " " + (p.flat ? "no finite estimate" : pct(p.lc[k], sc)));
    if (p.flat)
        put(fp, "Every level responds in the same proportion: the curve is flat and has no ED50.");
    if (!supplement)
        return;
    BaselineSupplement s = surveyresiduals(p);
    fprintf(fp, "     Dose  Subjects    Deaths  Expected  Residual\n");
    for (const SupRow &w : s.rows)
        reportf(fp, "%9.9lg %9.9lg %9.9lg %9.4lf %9s\n", w.dose, w.subjects, w.deaths, w.expected,
                w.hasres ? figuref("%.4f", std::fabs(w.res) < 5e-5 ? 0.0 : w.res).c_str() : ".");
}

// The comparison with the reference and the verdict.
void comparisonlines(FILE *fp, const SurveyPopResult &p, const Scale &sc)
{
    if (!p.compared) {
        put(fp, "No comparison with the reference: " + p.cwhy);
        return;
    }
    const char *what = sc.base > 0 ? "ratio" : "difference";
    if (p.rrdf > 0)
        fprintf(fp, "Against the reference (%s, limits with t on %d df):\n", what, p.rrdf);
    else
        fprintf(fp, "Against the reference (%s, normal limits):\n", what);
    put(fp, "  RR50 " + (p.rrflat ? "no finite estimate" : rat(p.rr50, sc)));
    put(fp, "  RR90 " + (p.rrflat ? "no finite estimate" : rat(p.rr90, sc)));
    if (p.rrflat)
        put(fp, std::string("  No RR50 or RR90: ") +
                    (p.rrflat == 1 ? "the reference's curve is" : p.rrflat == 2 ? "its curve is" : "both curves are") +
                    " flat (one proportion at every level).");
    put(fp, "  Parallelism: " + testline(p.parallel) + figuref(", Holm-adjusted p = %.4f", p.parallel.padj));
    if (p.equaled50.made)
        put(fp, std::string("  Equal ED50s") + (p.ed50slopes ? " (assuming equal slopes: two dose levels)" : "") +
                    ": " + testline(p.equaled50) + figuref(", Holm-adjusted p = %.4f", p.equaled50.padj));
    else
        put(fp, "  Equal ED50s: not made: " + p.ed50why);
    fprintf(fp, "Verdict: %s\n", p.verdict.c_str());
}

void block(FILE *fp, const SurveyPopResult &p, bool reference, const Scale &sc, bool supplement)
{
    std::string head = (reference ? "Reference population " : "Population ") + safename(p.name);
    fprintf(fp, "\n%s\n", head.c_str());
    rule(fp, '~', head.size());
    if (!p.file.empty())
        fprintf(fp, "File: %s\n", safename(p.file).c_str());
    datatable(fp, p);
    std::string warn = controlwarning(p.lab.controls);
    if (!warn.empty())
        put(fp, warn);
    if (p.kind == SurveyKind::refused || p.kind == SurveyKind::nofit) {
        put(fp, p.why);
        bounds(fp, p.bounds, sc);
        return;
    }
    if (p.kind == SurveyKind::onedose) {
        onedoselines(fp, p);
        return;
    }
    fitlines(fp, p, sc, supplement);
    if (!reference)
        comparisonlines(fp, p, sc);
}

} // namespace

std::string surveyvalue(double x, double logbase) { return Scale{logbase}.value(x); }

BaselineSupplement surveyresiduals(const SurveyPopResult &p)
{
    BaselineResult b;
    b.pop().data = p.data;
    b.pop().lab = p.lab;
    b.fit = p.fit;
    b.z = p.z;
    b.stage = Stage::done;
    return basesupplement(b, 0, "");
}
std::string surveylimits(const Percentile &p, double logbase) { return pct(p, Scale{logbase}); }
std::string surveylimits(const ratio &r, double logbase) { return rat(r, Scale{logbase}); }
std::string surveytest(const SurveyTest &t) { return testline(t); }
void surveybounds(FILE *fp, const Bounds &bd, double logbase) { bounds(fp, bd, Scale{logbase}); }

std::vector<SurveyCells> surveycells(const SurveyResult &r, double logbase)
{
    Scale sc{logbase};
    std::vector<SurveyCells> rows;
    for (const SurveyPopResult &p : r.pops) {
        SurveyCells c;
        c.name = p.name;
        c.levels = p.data.size() + p.lab.controls.size();
        c.subjects = p.subjects;
        c.lc50 = c.slope = "-";
        if (p.kind == SurveyKind::fitted) {
            c.lc50 = p.flat ? "no finite estimate" : pct(p.lc[0], sc);
            CurveColumn cc = curvecolumn(p.fit);
            c.slope = figuref("%.4f (%.4f)", cc.slope.est, cc.slope.se);
        } else if (p.kind == SurveyKind::onedose) {
            c.lc50 = figuref("%smortality %.1f%% (%.1f to %.1f)", p.corrected ? "corrected " : "", 100 * p.mort,
                         100 * p.mlo, 100 * p.mhi);
        } else {
            c.lc50 = p.kind == SurveyKind::nofit ? "no finite estimate" : "data refused";
        }
        c.rr50 = p.compared ? rat(p.rr50, sc) : "-";
        c.rr90 = p.compared ? rat(p.rr90, sc) : "-";
        if (p.compared && p.rrflat)
            c.rr50 = c.rr90 = "no finite estimate";
        c.pslopes = pval(p.parallel, true);
        c.ped50 = pval(p.equaled50, true);
        c.verdict = p.verdict;
        rows.push_back(c);
    }
    return rows;
}

namespace {

// The degree of dominance, where --dominance asks for it.
void dominancelines(FILE *fp, const Dominance &d, const Scale &sc)
{
    fprintf(fp, "\nDegree of dominance\n~~~~~~~~~~~~~~~~~~~\n");
    put(fp, "Strains: " + d.names[0] + " resistant, " + d.names[1] + " susceptible, " + d.names[2] + " their cross.");
    put(fp, "Stone 1968: D from -1 (completely recessive) to 1 (completely dominant).");
    if (!d.why.empty()) {
        put(fp, "No degree of dominance: " + d.why + ".");
        return;
    }
    if (d.limits)
        put(fp, figuref("Stone's D %.4f (95%% Fieller limits %.4f to %.4f): ", d.d, d.lo, d.hi) + d.words + ".");
    else
        put(fp, figuref("Stone's D %.4f (no Fieller limits): its degree is not determined.", d.d));
    if (d.df > 0)
        put(fp, figuref("The limits take t on %d df of the heterogeneous fits.", d.df));
    put(fp, "Parallelism of the three: " + (d.parallel.made ? testline(d.parallel) : "not made" +
                                                              (d.parallelwhy.empty() ? "" : " (" + d.parallelwhy + ")")) + ".");
    if (d.hasdose) {
        std::string at = "D_ML at dose " + sc.value(d.dose) + ": ";
        put(fp, at + (std::isfinite(d.dml) ? figuref("%.4f", d.dml) : std::string("none (RR and SS die alike there)")) +
                    " (0 recessive to 1 dominant; Bourguet et al. 2000).");
    }
}

} // namespace

void reportsurvey(FILE *fp, const SurveyResult &r, double logbase, const std::string &unit, bool supplement)
{
    Scale sc{logbase};
    fprintf(fp, "\n************************************************************\n");
    fprintf(fp, "           PROBIT analysis of a resistance survey\n");
    fprintf(fp, "************************************************************\n\n");
    fprintf(fp, "%zu populations; the reference is %s.\n", r.pops.size(),
            r.pops.empty() ? "-" : safename(r.pops[0].name).c_str());
    if (logbase > 0)
        fprintf(fp, "Doses and ratios in real units%s%s (the doses are logarithms).\n", unit.empty() ? "" : ", ",
                unit.c_str());
    else
        fprintf(fp, "Doses on the analysis scale; RR are differences population minus reference.\n");
    put(fp, "p: Holm-adjusted p-values of parallelism and equal ED50s against the reference.");
    const SurveyGrades &g = r.grades;
    if (!g.bands.empty() && g.logbase > 0)
        put(fp, figuref("RR50 bands of a resistant population: low below %g, moderate %g to %g, high above %g "
                    "(Mazzarri and Georghiou 1995).",
                    g.bands[0], g.bands[0], g.bands[1], g.bands[1]));
    if (g.susceptible != SurveyGrades().susceptible || g.possible != SurveyGrades().possible)
        put(fp, figuref("Discriminating-dose classes: susceptible at %g%% mortality or more, possible resistance "
                    "%g%% to under %g%%, resistance under %g%%.",
                    100 * g.susceptible, 100 * g.possible, 100 * g.susceptible, 100 * g.possible));
    if (r.natural == NAT_ML)
        put(fp, "Natural mortality: each population's own C, by maximum likelihood.");
    else if (r.natural == NAT_FIXED)
        put(fp, "Natural mortality: the known C of every population.");
    for (const SurveyPopResult &p : r.pops)
        if (p.abbott) {
            put(fp, "Deaths corrected by Abbott's formula with each population's control proportion.");
            break;
        }
    fprintf(fp, "\nSummary\n~~~~~~~\n");
    fprintf(fp, "%-16s %6s %9s  %s\n", "Population", "Levels", "Subjects", "LC50 (95% limits)");
    fprintf(fp, "  %-36s %s\n", "RR50 (95% limits)", "RR90 (95% limits)");
    fprintf(fp, "  %-22s %-9s %-9s %s\n", "Slope (SE)", "p slopes", "p ED50s", "Verdict");
    for (const SurveyCells &c : surveycells(r, logbase)) {
        put(fp, column(c.name) + figuref(" %6zu %9.9lg  %s", c.levels, c.subjects, c.lc50.c_str()));
        put(fp, figuref("  %-36s %s", c.rr50.c_str(), c.rr90.c_str()));
        put(fp, figuref("  %-22s %-9s %-9s %s", c.slope.c_str(), c.pslopes.c_str(), c.ped50.c_str(), c.verdict.c_str()));
    }
    for (size_t i = 0; i < r.pops.size(); i++)
        block(fp, r.pops[i], i == 0, sc, supplement);

    fprintf(fp, "\nAcross populations\n~~~~~~~~~~~~~~~~~~\n");
    if (r.nsep < 2) {
        put(fp, "No tests across populations: " + r.globalwhy + ".");
    } else {
        fprintf(fp, "%d populations with a fit of their own.\n", r.nsep);
        put(fp, "All share a slope: " + testline(r.slopes));
        put(fp, "All share one curve: " + testline(r.onecurve));
        if (r.common) {
            std::string t = figuref("Common-slope model: slope %.4f (SE %.4f), G^2 %.4f on %d df", r.slope, r.slopese,
                                r.g, r.df);
            if (r.heter != 1)
                t += figuref(", heterogeneity factor %.4f", r.heter);
            put(fp, t);
            fprintf(fp, "%-16s %10s %10s %12s\n", "Population", "Intercept", "SE", "ED50");
            for (size_t k = 0; k < r.members.size(); k++)
                reportf(fp, "%s %10.4f %10.4f %12s\n", column(r.pops[r.members[k]].name).c_str(), r.intercept[k],
                        r.interse[k], sc.value(r.ed50[k]).c_str());
        } else {
            fprintf(fp, "Common-slope model: no finite estimate.\n");
        }
    }
    if (r.dominance.asked)
        dominancelines(fp, r.dominance, sc);
    fprintf(fp, "\n**********************************************************\n");
    fprintf(fp, "     End of PROBIT analysis of a resistance survey\n");
    fprintf(fp, "**********************************************************\n");
}

namespace {

using json = nlohmann::ordered_json;

// An unmade test becomes null, so its key still appears. The tests across populations pass holm as
// false: they are not part of the Holm adjustment, and p_holm is left out for them.
json jtest(const SurveyTest &t, bool holm = true)
{
    if (!t.made)
        return nullptr;
    json j = {{"lr", t.lr}, {"df", t.df1}, {"p", t.p}};
    if (holm)
        j["p_holm"] = t.padj;
    if (t.ftest)
        j.update({{"f", t.stat}, {"df2", t.df2}, {"heter", t.h}});
    return j;
}

// est, lower and upper stay on the analysis scale; the ratio keys exist only under a log base.
// Missing limits are written as null.
json jratio(const ratio &r, double base)
{
    json j = {{"est", r.est}, {"lower", r.limits ? json(r.lo) : json()}, {"upper", r.limits ? json(r.hi) : json()}};
    if (base > 0)
        j.update({{"ratio", realdose(base, r.est)},
                  {"ratio_lower", r.limits ? json(realdose(base, r.lo)) : json()},
                  {"ratio_upper", r.limits ? json(realdose(base, r.hi)) : json()}});
    return j;
}

const char *kindname(SurveyKind k)
{
    // Refused falls through to the return below, which also covers a value outside the list. With
    // no default label, a compiler can warn when a new kind is not handled.
    switch (k) {
    case SurveyKind::refused: break;
    case SurveyKind::nofit: return "no finite estimate";
    case SurveyKind::onedose: return "one dose";
    case SurveyKind::fitted: return "fitted";
    }
    return "refused";
}

} // namespace

void screensurvey(const SurveyResult &r, double logbase, const std::string &unit)
{
    if (r.pops.empty())
        return;
    Scale sc{logbase};
    auto chars = [](const std::string &t) {
        size_t n = 0;
        for (unsigned char c : t)
            n += (c & 0xC0) != 0x80;
        return n;
    };
    std::vector<SurveyCells> cells = surveycells(r, logbase);
    // Names of up to 12 characters make the first column; a longer one takes a line of its own.
    size_t namew = 0;
    for (const SurveyCells &c : cells)
        if (chars(safename(c.name)) <= 12)
            namew = std::max(namew, chars(safename(c.name)));
    const size_t indent = 2 + namew + 2, width = 79;
    cprintf("\r\nSummary: survey against %s (real units%s)\r\n", safename(r.pops[0].name).c_str(),
            unit.empty() ? "" : (", in " + safename(unit)).c_str());
    for (size_t i = 0; i < r.pops.size(); i++) {
        const SurveyPopResult &p = r.pops[i];
        const SurveyCells &c = cells[i];
        std::vector<std::string> items;
        if (p.kind == SurveyKind::fitted && !p.flat) {
            items.push_back("LC50 " + c.lc50);
            items.push_back("LC90 " + pct(p.lc[1], sc));
        } else {
            items.push_back((p.kind == SurveyKind::fitted ? "LC50, LC90 " : "") + c.lc50);
        }
        if (p.kind == SurveyKind::fitted && cincurve(p.fit.natural))
            items.push_back(figuref("C %.4f%s", p.fit.c, p.fit.natural == NAT_FIXED ? " (known)" : ""));
        else if (p.kind == SurveyKind::fitted && p.abbott)
            items.push_back(figuref("C %.4f (Abbott)", p.cnat));
        if (p.compared && p.rrflat) {
            items.push_back("RR50, RR90 " + c.rr50);
        } else if (p.compared) {
            items.push_back("RR50 " + c.rr50);
            items.push_back("RR90 " + c.rr90);
        }
        // The one-sided profile limits where the estimates run off.
        if (p.kind == SurveyKind::nofit && p.bounds.seced50.made)
            items.push_back("ED50 " + boundvalue(p.bounds.seced50, sc));
        if (p.kind == SurveyKind::nofit && p.bounds.logratio.made)
            items.push_back((sc.base > 0 ? "RR50 " : "ED50 minus the reference's ") + boundvalue(p.bounds.logratio, sc));
        if (!c.verdict.empty())
            items.push_back(c.verdict);
        // The name, then the items two spaces apart, a line as full as the screen allows.
        std::string name = safename(c.name), line = "  " + name;
        if (chars(name) > namew) {
            cprintf("%s\r\n", line.c_str());
            line.clear();
        }
        for (const std::string &item : items) {
            std::string pad(indent > chars(line) ? indent - chars(line) : 2, ' ');
            bool first = chars(line) <= indent;
            if (!first && chars(line) + 2 + chars(item) > width) {
                cprintf("%s\r\n", line.c_str());
                line.clear();
                pad.assign(indent, ' ');
            } else if (!first) {
                pad = "  ";
            }
            line += pad + safename(item);
        }
        cprintf("%s\r\n", line.c_str());
    }
}

std::vector<std::string> surveyjson(const SurveyResult &r, double logbase, const std::string &unit,
                                    const char *version)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < r.pops.size(); i++) {
        const SurveyPopResult &p = r.pops[i];
        json j = {{"program", "talvorin"}, {"version", version}, {"analysis", "survey-population"},
                  {"population", p.name}, {"file", p.file}, {"reference", i == 0}, {"kind", kindname(p.kind)},
                  {"levels", p.data.size() + p.lab.controls.size()}, {"subjects", p.subjects}, {"verdict", p.verdict}};
        json data = json::array();
        for (const DataRow &w : p.data)
            data.push_back({w.dose, w.deaths, w.subjects});
        j["data"] = data;
        if (!p.why.empty())
            j["why"] = p.why;
        auto jbound = [](const Bound &b) {
            return b.made ? json{{"lower", b.lower ? json(b.lo) : json()}, {"upper", b.upper ? json(b.hi) : json()},
                                 {"cut", b.cut}}
                          : json();
        };
        const Bounds &bd = p.bounds;
        if (bd.seced50.made || bd.logratio.made || bd.ownced50.made || bd.ownslope.made)
            j["bounds"] = {{"ed50_shared_slope", jbound(bd.seced50)}, {"log_ratio_shared_slope", jbound(bd.logratio)},
                           {"ed50_own", jbound(bd.ownced50)}, {"slope_own", jbound(bd.ownslope)}};
        json controls = json::array();
        for (const DataRow &w : p.lab.controls)
            controls.push_back({w.deaths, w.subjects});
        j["controls"] = controls;
        j["real_doses"] = p.lab.base > 0 ? json(p.lab.real) : json();
        if (p.kind == SurveyKind::onedose) {
            j.update({{"mortality", p.mort}, {"lower", p.mlo}, {"upper", p.mhi}, {"class", p.mclass}});
            if (p.corrected)
                j.update({{"abbott_C", p.cnat}, {"observed_mortality", p.rawmort}});
        }
        if (p.kind == SurveyKind::fitted) {
            const Fit &f = p.fit;
            int a = interceptix(f), b = slopeix(f);
            j["fit"] = {{"intercept", f.ests[a]}, {"slope", f.ests[b]},
                        {"vc", {{f.vc[a][a], f.vc[a][b]}, {f.vc[b][a], f.vc[b][b]}}},
                        {"g", f.g}, {"chisq", f.chisq}, {"df", f.df}, {"heter", f.heter}, {"critical", p.z}};
            bool ml = f.natural == NAT_ML, se = ml && !f.cboundary && f.cse > 0;
            j["natural"] = f.natural == NAT_NONE
                               ? json()
                               : json{{"method", ml ? "ml" : f.natural == NAT_ABBOTT ? "abbott" : "fixed"},
                                      {"C", f.c},
                                      {"C_se", se ? json(f.cse) : json()},
                                      {"boundary", f.cboundary},
                                      {"lr_C0", ml && f.clrtest ? json(f.clr) : json()},
                                      {"lr_C0_p", ml && f.clrtest ? json(f.clrp) : json()}};
            json lcs = json::array();
            for (const Percentile &q : p.lc) {
                json l = {{"p", q.p}, {"dose", q.edp}, {"lower", q.limits ? json(q.lo) : json()},
                          {"upper", q.limits ? json(q.hi) : json()}};
                if (logbase > 0)
                    l.update({{"real", realdose(logbase, q.edp)},
                              {"real_lower", q.limits ? json(realdose(logbase, q.lo)) : json()},
                              {"real_upper", q.limits ? json(realdose(logbase, q.hi)) : json()}});
                lcs.push_back(l);
            }
            j["lethal"] = p.flat ? json() : lcs;   // a flat curve has none
        }
        if (i > 0 && p.compared) {
            j["rr50"] = p.rrflat ? json() : jratio(p.rr50, logbase);
            j["rr90"] = p.rrflat ? json() : jratio(p.rr90, logbase);
            j.update({{"rr_critical", p.rrz}, {"rr_df", p.rrdf}, {"parallel", jtest(p.parallel)},
                      {"equal_ed50", jtest(p.equaled50)}, {"equal_ed50_assumes_equal_slopes", p.ed50slopes}});
            if (!p.ed50why.empty())
                j["equal_ed50_why"] = p.ed50why;
        } else if (i > 0 && !p.cwhy.empty()) {
            j["not_compared"] = p.cwhy;
        }
        out.push_back(j.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Every population with a curve of its own, whether or not the joint fits were made.
    long withfit = std::count_if(r.pops.begin(), r.pops.end(), [](const SurveyPopResult &p) { return p.kind == SurveyKind::fitted; });
    json s = {{"program", "talvorin"}, {"version", version}, {"analysis", "survey"},
              {"populations", r.pops.size()}, {"reference", r.pops.empty() ? "" : r.pops[0].name},
              {"logbase", logbase > 0 ? json(logbase) : json()}, {"unit", unit}, {"with_fit", withfit},
              {"equal_slopes", jtest(r.slopes, false)}, {"one_curve", jtest(r.onecurve, false)}};
    bool abbott = std::any_of(r.pops.begin(), r.pops.end(), [](const SurveyPopResult &p) { return p.abbott; });
    s["natural_mortality"] = r.natural == NAT_ML      ? json("ml")
                             : r.natural == NAT_FIXED ? json("fixed")
                             : abbott                 ? json("abbott")
                                                      : json();
    if (!r.globalwhy.empty())
        s["why"] = r.globalwhy;
    if (const Dominance &d = r.dominance; d.asked) {
        json j = {{"rr", d.names[0]}, {"ss", d.names[1]}, {"f1", d.names[2]}};
        if (!d.why.empty()) {
            j["why"] = d.why;
        } else {
            j.update({{"d", d.d}, {"lower", d.limits ? json(d.lo) : json()}, {"upper", d.limits ? json(d.hi) : json()},
                      {"critical", d.crit}, {"df", d.df}, {"words", d.limits ? json(d.words) : json()},
                      {"parallel", jtest(d.parallel, false)}});
            if (d.hasdose)
                j.update({{"dose", d.dose}, {"d_ml", std::isfinite(d.dml) ? json(d.dml) : json()}});
        }
        s["dominance"] = j;
    }
    if (r.common) {
        json m = json::array();
        for (size_t k = 0; k < r.members.size(); k++)
            m.push_back({{"population", r.pops[r.members[k]].name}, {"intercept", r.intercept[k]},
                         {"se", r.interse[k]}, {"ed50", r.ed50[k]}});
        s["common_slope"] = {{"slope", r.slope}, {"se", r.slopese}, {"g", r.g}, {"chisq", r.chisq}, {"df", r.df},
                             {"heter", r.heter}, {"intercepts", m}};
    }
    out.push_back(s.dump(-1, ' ', false, json::error_handler_t::replace));
    return out;
}

std::vector<PlotSpec> surveyplots(const SurveyResult &r, double logbase, const std::string &unit,
                                  const std::vector<std::string> &only)
{
    std::vector<PlotSpec> out;
    std::vector<size_t> drawn;
    for (size_t i = 0; i < r.pops.size(); i++)
        if (only.empty() || std::find(only.begin(), only.end(), r.pops[i].name) != only.end())
            drawn.push_back(i);
    size_t n = drawn.size(), plots = (n + plotseries - 1) / plotseries;
    for (size_t at = 0; at < n; at++) {
        size_t i = drawn[at], k = at % plotseries;
        if (k == 0) {
            PlotSpec s;
            s.title = plots > 1 ? figuref("Survey PROBIT analysis (%zu of %zu)", at / plotseries + 1, plots)
                                : "Survey PROBIT analysis";
            s.logbase = logbase;
            s.unit = unit;
            out.push_back(s);
        }
        const SurveyPopResult &p = r.pops[i];
        PlotPop q;
        q.name = safename(p.name);
        q.colour = seriescolour(static_cast<int>(k));
        q.mark = static_cast<int>(k % MARK_KINDS);
        for (const DataRow &w : p.data) {
            q.dose.push_back(w.dose);
            q.subjects.push_back(w.subjects);
            q.deaths.push_back(w.deaths);
        }
        // The controls on the points' scale: corrected as the deaths were.
        for (const DataRow &w : p.lab.controls) {
            q.csubjects.push_back(w.subjects);
            q.cdeaths.push_back(p.abbott ? abbottdeaths(w, p.cnat)
                                                           : w.deaths);
        }
        if (p.kind == SurveyKind::fitted) {
            if (cincurve(p.fit.natural))
                q.natural = p.fit.c;
            q.hasline = true;
            CurveColumn c = curvecolumn(p.fit);
            q.intercept = c.intercept.est;
            q.slope = c.slope.est;
            if (!p.flat)
                q.ed50 = p.lc[0].edp;
            if (p.lc[0].limits && !p.flat) {
                q.lo = p.lc[0].lo;
                q.hi = p.lc[0].hi;
            }
        }
        out.back().pops.push_back(q);
    }
    return out;
}
