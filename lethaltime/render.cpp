// Time-mortality: the report section and the JSON line, from the records.
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "console/console.h"
#include "lethaltime/lethaltime.h"

using json = nlohmann::json;

namespace {

// The distribution of the times of death each link makes on ln t.
std::string family(const Link &link)
{
    if (std::strcmp(link.name, "logit") == 0)
        return "log-logistic";
    if (std::strcmp(link.name, "cloglog") == 0)
        return "Weibull";
    if (std::strcmp(link.name, "probit") == 0)
        return "lognormal";
    return link.name;
}

std::string cohortname(const Cohort &c)
{
    std::string s = c.name.empty() ? "cohort" : safename(c.name);
    if (c.hasdose)
        s += figuref(" at dose %.6g", c.dose);
    return s;
}

std::string pvalue(double p) { return std::isfinite(p) ? figuref("%.4f", p) : "-"; }

void ltrows(FILE *f, const CohortFit &fit, const std::string &unit)
{
    std::string th = "time" + std::string(unit.empty() ? "" : " (" + unit + ")");
    reportf(f, "  %-5s %12s  %-25s  %s\n", "", th.c_str(), "95% limits (delta method)", "95% limits (profile)");
    const char *names[] = {"LT50", "LT90", "LT99"};
    for (size_t i = 0; i < fit.lt.size(); i++) {
        const LethalTime &l = fit.lt[i];
        std::string prof = (l.haslo ? figuref("%.4f", l.plo) : "none") + " to " +
                           (l.hashi ? figuref("%.4f", l.phi) : "none");
        std::string delta = fit.clear ? figuref("%.4f", l.lo) + " to " + figuref("%.4f", l.hi) : "none";
        reportf(f, "  %-5s %12.4f  %-25s  %s\n", names[i], l.t, delta.c_str(), prof.c_str());
    }
    if (!fit.clear)
        reportf(f, "  (no delta-method limits: the slope is not clear of zero, g >= 1)\n");
    bool open = false;
    for (const LethalTime &l : fit.lt)
        open = open || !l.haslo || !l.hashi;
    if (open)
        reportf(f, "  (none: the profile stays above its 95%% cut up to e^60 times the estimate on that side)\n");
}

void cohortblock(FILE *f, const Cohort &c, const CohortFit &fit, const std::string &unit)
{
    std::string head = c.name.empty() && !c.hasdose ? "Cohort" : "Cohort " + cohortname(c);
    reportf(f, "\n%s\n%s\n", head.c_str(), std::string(head.size(), '-').c_str());
    reportf(f, "%.9g insects read %zu times\n\n", c.n, c.times.size());
    reportf(f, "  %12s %9s %9s %9s\n", ("time" + std::string(unit.empty() ? "" : " (" + unit + ")")).c_str(), "dead",
            "new dead", "expected");
    std::vector<double> d = cells(c);
    for (size_t j = 0; j < c.times.size(); j++) {
        reportf(f, "  %12.9g %9.9g %9.9g", c.times[j], c.dead[j], d[j]);
        if (fit.ok())
            reportf(f, " %9.4f", fit.expected[j]);
        reportf(f, "\n");
    }
    reportf(f, "  %12s %9s %9.9g", "alive at end", "", d.back());
    if (fit.ok())
        reportf(f, " %9.4f", fit.expected.back());
    reportf(f, "\n\n");
    if (!fit.ok()) {
        reportf(f, "No finite estimate - %s.\n", fit.why.c_str());
        if (fit.bound == -1)
            reportf(f, "The LT50 lies below %.9g (one-sided 95%%, likelihood ratio).\n", fit.bhi);
        else if (fit.bound == 1)
            reportf(f, "The LT50 lies above %.9g (one-sided 95%%, likelihood ratio).\n", fit.blo);
        else if (fit.bound == 2)
            reportf(f, "The LT50 lies between %.9g and %.9g (95%%, likelihood ratio).\n", fit.blo, fit.bhi);
        else if (fit.cause != TimeCause::noneinside && fit.cause != TimeCause::noconverge)
            reportf(f, "Too few insects for a 95%% bound of the LT50.\n");
        return;
    }
    if (fit.df > 0)
        reportf(f, "Pearson chi-square %9.4f on %d df, p = %.4f; G-square %9.4f, p = %.4f\n", fit.pearson, fit.df,
                fit.pearsonp, fit.g2, fit.g2p);
    else
        reportf(f, "No degrees of freedom left for a goodness-of-fit test.\n");
    double sa = std::sqrt(fit.vc[0][0]), sb = std::sqrt(fit.vc[1][1]);
    reportf(f, "Intercept %9.4f (SE %.4f), slope %9.4f (SE %.4f) on ln time\n\n", fit.a, sa, fit.b, sb);
    ltrows(f, fit, unit);
}

} // namespace

void reporttime(FILE *f, const TimeResult &r, const std::string &unit, bool supplement)
{
    std::string title = "TIME-MORTALITY analysis: " + family(*r.link) + " times of death (" + r.link->name +
                        " on log time)";
    std::string rule(title.size(), '*');
    reportf(f, "\n%s\n%s\n%s\n", rule.c_str(), title.c_str(), rule.c_str());
    reportf(f, "File: %s\n", safename(r.file).c_str());
    reportf(f, "Each insect's death lies between two readings of its cohort (before the first,\n"
               "or alive at the last): the interval-censored likelihood on ln time.\n");
    for (size_t k = 0; k < r.cohorts.size(); k++)
        cohortblock(f, r.cohorts[k], r.fits[k], unit);
    if (!r.ratios.empty()) {
        std::string head = "LT ratios against the reference " + safename(r.refname);
        reportf(f, "\n%s\n%s\n", head.c_str(), std::string(head.size(), '~').c_str());
        reportf(f, "Ratios of the lethal times with the limits of the ratio test (Wheeler, Park and\n"
                   "Bailer 2006); likelihood-ratio tests of equal slopes and of equal LT50s (slopes\n"
                   "free), each p Holm-adjusted across the cohorts.\n\n");
        reportf(f, "  %-12s %-4s %9s  %-22s %9s %9s\n", "cohort", "", "ratio", "95% limits", "p slopes", "p LT50");
        for (const TimeRatio &t : r.ratios) {
            std::string name = cohortname(r.cohorts[static_cast<size_t>(t.cohort)]);
            if (!t.made) {
                reportf(f, "  %-12s %s\n", name.c_str(), t.why.c_str());
                continue;
            }
            auto lim = [](const ratio &x) {
                return x.limits ? figuref("%.4f to %.4f", x.lo, x.hi) : std::string("none (a slope not clear of 0)");
            };
            reportf(f, "  %-12s %-4s %9.4f  %-22s %9s %9s\n", name.c_str(), "LT50", t.lt50.est, lim(t.lt50).c_str(),
                    pvalue(t.ppar_adj).c_str(), pvalue(t.peq_adj).c_str());
            reportf(f, "  %-12s %-4s %9.4f  %s\n", "", "LT90", t.lt90.est, lim(t.lt90).c_str());
        }
    }
    if (supplement) {
        std::string head = "Supplementary results: the naive analysis of the same readings";
        reportf(f, "\n%s\n%s\n", head.c_str(), std::string(head.size(), '~').c_str());
        reportf(f, "One %s line through the cumulative proportions, each reading taken as a new\n"
                   "sample: it counts every insect once at each reading, though the readings of one\n"
                   "cohort are not independent, so its limits are too narrow (Throne et al. 1995).\n"
                   "LT50 with 95%% limits by the delta method, naive and interval-censored:\n\n",
                r.link->name);
        reportf(f, "  %-12s %9s  %-20s %9s  %s\n", "cohort", "naive", "95% limits", "interval", "95% limits");
        for (size_t k = 0; k < r.cohorts.size(); k++) {
            const NaiveFit &n = r.naive[k];
            const CohortFit &fit = r.fits[k];
            auto lim = [](const LethalTime &l) {
                return std::isfinite(l.lo) ? figuref("%.4f to %.4f", l.lo, l.hi) : std::string("none");
            };
            std::string left = n.ok ? figuref("%9.4f  %-20s", n.lt50.t, lim(n.lt50).c_str())
                                    : figuref("%-31s", "no finite estimate");
            std::string right = fit.ok() ? figuref("%9.4f  %s", fit.lt[0].t, lim(fit.lt[0]).c_str())
                                         : "no finite estimate";
            reportf(f, "  %-12s %s %s\n", cohortname(r.cohorts[k]).c_str(), left.c_str(), right.c_str());
        }
    }
}

std::vector<PlotSpec> timeplots(const TimeResult &r, const std::string &unit)
{
    std::vector<PlotSpec> out;
    if (r.link != &probitlink)
        return out;
    for (size_t k = 0; k < r.cohorts.size(); k++) {
        const Cohort &c = r.cohorts[k];
        const CohortFit &fit = r.fits[k];
        if (out.empty() || out.back().pops.size() == static_cast<size_t>(plotseries)) {
            out.push_back(PlotSpec());
            out.back().logbase = std::exp(1.0);
            out.back().xlabel = unit.empty() ? "Time" : "Time (" + unit + ")";
            out.back().median = "LT50";
        }
        PlotSpec &ps = out.back();
        PlotPop p;
        size_t i = ps.pops.size();
        p.name = c.name.empty() && !c.hasdose ? "cohort" : cohortname(c);
        p.colour = plotcolours[i];
        p.mark = static_cast<int>(i % MARK_KINDS);
        for (size_t j = 0; j < c.times.size(); j++) {
            p.dose.push_back(std::log(c.times[j]));
            p.subjects.push_back(c.n);
            p.deaths.push_back(c.dead[j]);
        }
        if (fit.ok()) {
            p.hasline = true;
            p.intercept = fit.a, p.slope = fit.b;
            p.ed50 = std::log(fit.lt[0].t);
            p.lo = fit.lt[0].haslo ? std::log(fit.lt[0].plo) : NAN;
            p.hi = fit.lt[0].hashi ? std::log(fit.lt[0].phi) : NAN;
        }
        ps.pops.push_back(p);
    }
    return out;
}

std::string timejson(const TimeResult &r, const std::string &unit, const char *version)
{
    auto fin = [](double v) { return std::isfinite(v) ? json(v) : json(); };
    json j = {{"program", "talvorin"}, {"version", version}, {"analysis", "time"}, {"stage", "done"},
              {"file", r.file},         {"link", r.link->name},  {"distribution", family(*r.link)},
              {"time_unit", unit.empty() ? json() : json(unit)}, {"reference", r.refname}};
    json cs = json::array();
    for (size_t k = 0; k < r.cohorts.size(); k++) {
        const Cohort &c = r.cohorts[k];
        const CohortFit &fit = r.fits[k];
        json o = {{"strain", c.name}, {"dose", c.hasdose ? json(c.dose) : json()}, {"n", c.n},
                  {"times", c.times}, {"dead", c.dead}};
        if (!fit.ok()) {
            o["why"] = fit.why;
            o["lt50_below"] = fit.bound == -1 || fit.bound == 2 ? json(fit.bhi) : json();
            o["lt50_above"] = fit.bound == 1 || fit.bound == 2 ? json(fit.blo) : json();
        } else {
            o.update({{"intercept", fit.a}, {"slope", fit.b}, {"loglik", fit.loglik},
                      {"cov", {{fit.vc[0][0], fit.vc[0][1]}, {fit.vc[1][0], fit.vc[1][1]}}},
                      {"observed", fit.observed}, {"expected", fit.expected}, {"pearson", fin(fit.pearson)},
                      {"g2", fin(fit.g2)}, {"df", fit.df},
                      {"pearson_p", fit.df > 0 ? fin(fit.pearsonp) : json()},
                      {"g2_p", fit.df > 0 ? fin(fit.g2p) : json()}});
            json lts = json::array();
            for (const LethalTime &l : fit.lt)
                lts.push_back({{"p", l.p}, {"time", fin(l.t)}, {"lower", fin(l.lo)}, {"upper", fin(l.hi)},
                               {"profile_lower", l.haslo ? fin(l.plo) : json()},
                               {"profile_upper", l.hashi ? fin(l.phi) : json()}});
            o["lethal_times"] = lts;
        }
        const NaiveFit &n = r.naive[k];
        o["naive"] = n.ok ? json{{"intercept", n.a}, {"slope", n.b}, {"lt50", fin(n.lt50.t)},
                                 {"lower", fin(n.lt50.lo)}, {"upper", fin(n.lt50.hi)}}
                          : json();
        cs.push_back(o);
    }
    j["cohorts"] = cs;
    json rs = json::array();
    for (const TimeRatio &t : r.ratios) {
        json o = {{"cohort", t.cohort}, {"reference", t.reference >= 0 ? json(t.reference) : json()}};
        if (!t.made) {
            o["why"] = t.why;
        } else {
            auto jr = [&](const ratio &x) { return json{{"ratio", fin(x.est)}, {"lower", fin(x.lo)}, {"upper", fin(x.hi)}}; };
            o.update({{"lt50_ratio", jr(t.lt50)}, {"lt90_ratio", jr(t.lt90)}, {"lr_parallel", fin(t.lrpar)},
                      {"p_parallel", fin(t.ppar)}, {"p_parallel_adj", fin(t.ppar_adj)}, {"lr_equal_lt50", fin(t.lreq)},
                      {"p_equal_lt50", fin(t.peq)}, {"p_equal_lt50_adj", fin(t.peq_adj)}});
        }
        rs.push_back(o);
    }
    j["ratios"] = rs;
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
