// The HTML report: one self-contained document for the whole run, rendered
// from the analyses' records (tables, the data as given, the plots inline
// as SVG, the methods), with no scripts and nothing fetched.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "export/export.h"

namespace {

// A report figure: four decimals; "." where it does not exist.
std::string f4(double v) { return std::isfinite(v) ? figuref("%.4f", v) : "."; }
// A data value as given: nine significant digits.
std::string g9(double v) { return std::isfinite(v) ? figuref("%.9g", v) : "."; }

const std::string &esc(const std::string &s, std::string &out)
{
    out.clear();
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control characters have no place in a document's text.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
                out += "&#xFFFD;";
            else
                out += c;
        }
    }
    return out;
}

// A piece of the document under construction.
struct Html {
    std::string s;
    Html &raw(const std::string &t)
    {
        s += t;
        return *this;
    }
    Html &text(const std::string &t)
    {
        s += htmlescape(t);
        return *this;
    }
    Html &el(const char *tag, const std::string &t, const char *cls = nullptr)
    {
        s += std::string("<") + tag + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">";
        text(t);
        s += std::string("</") + tag + ">\n";
        return *this;
    }
    Html &p(const std::string &t, const char *cls = nullptr) { return el("p", t, cls); }
    // A table: head cells, then rows of cells (all text, escaped here).
    Html &table(const std::vector<std::string> &head, const std::vector<std::vector<std::string>> &rows,
                const char *cls = nullptr)
    {
        s += std::string("<table") + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">\n<thead><tr>";
        for (const std::string &h : head)
            s += "<th>" + htmlescape(h) + "</th>";
        s += "</tr></thead>\n<tbody>\n";
        for (const auto &r : rows) {
            s += "<tr>";
            for (size_t i = 0; i < r.size(); i++)
                s += (i == 0 ? "<th scope=\"row\">" : "<td>") + htmlescape(r[i]) + (i == 0 ? "</th>" : "</td>");
            s += "</tr>\n";
        }
        s += "</tbody></table>\n";
        return *this;
    }
};

// The data of one population as given: the controls first, with real doses
// the real dose beside its logarithm.
void datatable(Html &h, const std::string &title, const PopulationRecord &pop, bool abbott)
{
    h.el("h3", title + (pop.lab.name.empty() ? "" : ": " + pop.lab.name));
    if (!pop.file.empty())
        h.p("File: " + pop.file, "file");
    std::vector<std::vector<std::string>> rows;
    const char *deaths = abbott ? "Deaths (corrected)" : "Deaths";
    if (pop.lab.base > 0) {
        for (const DataRow &w : pop.lab.controls)
            rows.push_back({"0 (control)", ".", g9(w.deaths), g9(w.subjects)});
        for (size_t i = 0; i < pop.data.size(); i++)
            rows.push_back({i < pop.lab.real.size() ? g9(pop.lab.real[i]) : ".", g9(pop.data[i].dose),
                            g9(pop.data[i].deaths), g9(pop.data[i].subjects)});
        h.table({"Real dose", "Log dose", deaths, "Subjects"}, rows, "data");
        return;
    }
    for (const DataRow &w : pop.data)
        rows.push_back({g9(w.dose), g9(w.deaths), g9(w.subjects)});
    h.table({"Dose", deaths, "Subjects"}, rows, "data");
}

void goodness(Html &h, const Fit &fit, const char *title = "Goodness of fit tests")
{
    h.el("h3", title);
    if (nogoftest(fit)) {
        h.table({"Statistic", "Value"}, {{"Pearson chi-square", f4(fit.chisq)}, {"L.R. chi-square", f4(fit.g)}});
        h.p(nogofwords);
        return;
    }
    h.table({"Statistic", "Value", "p-value"},
            {{"Pearson chi-square", f4(fit.chisq), f4(fit.peartail)}, {"L.R. chi-square", f4(fit.g), f4(fit.gsqtail)}});
}

double correlation(const Square &v, int i, int j) { return v[i][j] / std::sqrt(v[i][i] * v[j][j]); }

void natural(Html &h, const BaselineResult &r)
{
    const Fit &fit = r.fit;
    if (fit.natural == NAT_NONE)
        return;
    Counts ctl = controlsum(r.pop().lab.controls);
    h.el("h3", "Natural mortality");
    std::vector<std::vector<std::string>> rows;
    if (!r.pop().lab.controls.empty())
        rows.push_back({"Controls responded", g9(ctl.dead) + " of " + g9(ctl.subj), ""});
    if (fit.natural == NAT_ABBOTT)
        rows.push_back({"C (control proportion, Abbott's correction)", f4(fit.c), ""});
    else if (fit.natural == NAT_FIXED)
        rows.push_back({"C (fixed, as given)", f4(fit.c), ""});
    else if (fit.cboundary)
        rows.push_back({"C (maximum likelihood)", f4(0), "at the boundary 0: no standard error"});
    else
        rows.push_back({"C (maximum likelihood)", f4(fit.c), f4(fit.cse)});
    if (fit.natural == NAT_ML && fit.clrtest)
        rows.push_back({"L.R. test of C = 0 (half chi-square, 1 df)", f4(fit.clr), "p-value " + f4(fit.clrp)});
    h.table({"", "Value", "Standard error"}, rows);
    if (fit.natural == NAT_ML && !fit.clrtest)
        h.p("Controls responded, so C = 0 is ruled out: no test of C = 0.");
    if (fit.natural == NAT_ABBOTT)
        h.p("Each level's deaths are n (p - C) / (1 - C), p its observed proportion (0 when below C).");
    else
        h.p("Lethal doses are on the treatment-caused scale: total response C + (1 - C)p.");
}

void ptable(Html &h, const PTable &t, const ScaledPTable *scaled)
{
    h.el("h4", "P-values for a secondary sample size of " + std::to_string(t.m));
    std::vector<std::string> head = {"Deaths", "p"};
    if (scaled)
        head.push_back("F p (scaled by the heterogeneity factor)");
    std::vector<std::vector<std::string>> rows;
    for (size_t k = 0; k < t.rows.size(); k++) {
        const PRow &w = t.rows[k];
        if (w.tail != Tail::both && (k == 0 || t.rows[k - 1].tail != w.tail))
            rows.push_back({w.tail == Tail::lower ? "fewer deaths than expected" : "more deaths than expected", ""});
        rows.push_back({prowdeaths(t.m, w), f4(w.p) + (w.limit ? " (limit)" : "")});
        if (scaled && k < scaled->fp.size())
            rows.back().push_back(f4(scaled->fp[k]));
        else if (scaled)
            rows.back().push_back(".");
    }
    h.table(head, rows, "ptable");
    if (t.ended || t.upperended)
        h.p("No finite estimate for the next row: the list ends there.");
}

void warnings(Html &h, const std::vector<std::string> &w)
{
    if (w.empty())
        return;
    h.raw("<ul class=\"warnings\">\n");
    for (const std::string &t : w)
        h.raw("<li>").text(t).raw("</li>\n");
    h.raw("</ul>\n");
}

void basesupp(Html &h, const BaselineSupplement &s)
{
    if (!s.made)
        return;
    bool real = s.logbase > 0;
    h.el("h3", "Supplementary results");
    std::vector<std::vector<std::string>> rows = {{"Heterogeneity factor", f4(s.heter)},
                                                  {"Critical value", f4(s.z) + (s.tcrit ? " (t on " + std::to_string(s.df) + " df, two-sided 95%)" : " (normal, two-sided 95%)")}};
    h.table({"", "Value"}, rows);
    warnings(h, s.warnings);
    h.el("h4", "Observed and expected deaths");
    rows.clear();
    for (const SupRow &w : s.rows)
        rows.push_back({g9(w.dose), g9(w.subjects), g9(w.deaths), f4(w.expected), f4(w.pobs), f4(w.pexp),
                        w.hasres ? f4(w.res) : "."});
    h.table({"Dose", "Subjects", "Deaths", "Expected", "Obs. prop", "Exp. prop", "Residual"}, rows);
    h.p("Residual: (deaths - expected) / sqrt(n p (1 - p)), \".\" where p is 0 or 1.");
    h.el("h4", "Lethal doses with Fieller 95% limits");
    if (s.flat) {
        h.p("Lethal doses: no finite estimate - every level responds in the same proportion, so the curve is flat "
            "and has no ED50.");
        return;
    }
    std::vector<std::string> head = {"", "Dose", "Lower", "Upper"};
    if (real)
        for (const char *c : {"Real dose", "Lower", "Upper"})
            head.push_back(std::string(c) + (s.unit.empty() ? "" : " (" + s.unit + ")"));
    rows.clear();
    for (const LethalDose &l : s.ld) {
        rows.push_back({figuref("LD%g", l.at.p * 100), f4(l.at.edp), l.at.limits ? f4(l.at.lo) : ".",
                        l.at.limits ? f4(l.at.hi) : "."});
        if (real)
            rows.back().insert(rows.back().end(), {realat(l.real, s.logbase, l.at.edp), realat(l.rlo, s.logbase, l.at.lo),
                                                   realat(l.rhi, s.logbase, l.at.hi)});
    }
    h.table(head, rows);
    if (cincurve(s.natural))
        h.p("Doses caused by the treatment: the total response there is C + (1 - C)p.");
}

// The planning section: its tables, with the facts of its notes.
void designhtml(Html &h, const DesignResult &d)
{
    if (!d.made)
        return;
    bool real = d.logbase > 0, withc = cincurve(d.method);
    const char *col = d.byrr ? "RR" : "Shift";
    h.el("h3", "Planning a secondary study");
    h.p("The test of the p-value tables: m subjects at one dose, r deaths significant when the p-value of the refit "
        "with the group added is at most 0.05, each r on its own, both tails. Power: the probability of a "
        "significant r when the secondary curve is the baseline curve shifted along the dose axis (same slope)" +
        std::string(d.shift.empty() ? "." : d.byrr ? " by log RR." : " by the shift, in dose units."));
    if (withc)
        h.p("Natural mortality: the baseline's C = " + f4(d.c) + (d.method == NAT_ML ? " (maximum likelihood)" : " (fixed)") +
            " enters every probability; the lethal doses and doses searched are on the treatment-caused scale, "
            "P(death), the mortalities and the class test on the total-mortality scale.");
    else if (d.method == NAT_ABBOTT)
        h.p("Abbott's correction with the baseline's control proportion C = " + f4(d.c) +
            ": every figure is on the corrected scale.");
    if (d.shift.empty()) {
        h.p("Without a log base (--log-doses or --take-log) a resistance ratio cannot be turned into a dose: give "
            "the shifts in dose units with --shift for the power and the sample sizes.");
    } else {
        h.el("h4", "Power at the baseline ED50 of " + f4(d.x0));
        if (d.m.empty())
            h.p("No secondary sample size m was asked for.");
        for (size_t i = 0; i < d.m.size(); i++) {
            h.p("m = " + std::to_string(d.m[i]) + ": " + designsetwords(d.sets[i]) + ".");
            if (!d.sets[i].ok)
                continue;
            std::vector<std::vector<std::string>> rows;
            for (size_t k = 0; k < d.shift.size(); k++)
                rows.push_back({designshiftlabel(d, k), f4(d.power[i][k].p), f4(d.power[i][k].power)});
            h.table({col, "P(death)", "Power"}, rows);
        }
        if (d.sampled) {
            h.el("h4", "Sample size at the baseline ED50");
            std::vector<std::vector<std::string>> rows;
            for (size_t k = 0; k < d.shift.size(); k++)
                rows.push_back({designshiftlabel(d, k), designsizecell(d.ss80[k], false), designsizecell(d.ss80[k], true),
                                designsizecell(d.ss90[k], false), designsizecell(d.ss90[k], true)});
            h.table({col, "Power 0.8: first m", "stays from", "Power 0.9: first m", "stays from"}, rows);
            h.p("m up to " + std::to_string(designmaxm) +
                ". Power is not monotone in m: \"first m\" reaches the power, \"stays from\" is the smallest m from "
                "which every m up to 1.5 m + 20 reaches it; \"none\": no such m; \".\": a refit on the way has no "
                "finite estimate.");
        }
        if (!d.m.empty() && !d.best.empty()) {
            h.el("h4", "The best single dose");
            std::vector<std::string> head = {"m", col, "Dose"};
            if (real)
                head.push_back("Real dose");
            for (const char *c : {"Mortality", "Power", "Power at the ED50"})
                head.push_back(c);
            std::vector<std::vector<std::string>> rows;
            for (size_t i = 0; i < d.m.size(); i++)
                for (size_t k = 0; k < d.shift.size(); k++) {
                    const BestDose &b = d.best[i][k];
                    rows.push_back({std::to_string(d.m[i]), designshiftlabel(d, k)});
                    if (!b.ok) {
                        rows.back().push_back(d.shift[k] == 0 ? "no shift: every dose has the test's size"
                                              : b.none       ? "no dose searched makes any number of deaths significant"
                                                             : "cannot be found: a refit has no finite estimate");
                        rows.back().resize(head.size());
                        continue;
                    }
                    rows.back().push_back(f4(b.x));
                    if (real)
                        rows.back().push_back(realat(b.real, d.logbase, b.x));
                    for (double v : {b.mort, b.power, b.powered50})
                        rows.back().push_back(f4(v));
                }
            h.table(head, rows);
            h.p(std::string("Searched from the LD50 to the LD99.9 for a curve shifted to higher doses and from the "
                            "LD0.1 to the LD50 for one shifted to lower doses. Mortality: the baseline's") +
                (withc ? " total mortality" : "") + " at that dose.");
        }
    }
    const DiscriminatingDose &dd = d.dd;
    h.el("h4", "The discriminating dose");
    std::vector<std::string> head = {"", "Dose", "Lower", "Upper"};
    if (real)
        for (const char *c : {"Real dose", "Lower", "Upper"})
            head.push_back(std::string(c) + (d.unit.empty() ? "" : " (" + d.unit + ")"));
    std::vector<std::vector<std::string>> rows;
    for (auto pr : {std::make_pair("LC99", &dd.lc99), std::make_pair("LC99.9", &dd.lc999)}) {
        const LethalDose &l = *pr.second;
        rows.push_back({pr.first, f4(l.at.edp), f4(l.at.lo), f4(l.at.hi)});
        if (real)
            rows.back().insert(rows.back().end(), {realat(l.real, d.logbase, l.at.edp), realat(l.rlo, d.logbase, l.at.lo),
                                                   realat(l.rhi, d.logbase, l.at.hi)});
    }
    h.table(head, rows);
    h.p("Fieller 95% limits, critical value " + f4(dd.z) + " as in the percentile table; \".\": none.");
    std::string fac = figuref("%g", dd.factor);
    if (dd.factorok)
        h.p(fac + " x LC99 (the diagnostic-dose convention): dose " + f4(dd.x) + ", real dose " + realat(dd.real, d.logbase, dd.x) +
            (d.unit.empty() ? "" : " " + d.unit) + (withc ? ", baseline total mortality there " : ", baseline mortality there ") +
            (dd.mort > 0.999999 ? std::string("above 0.999999") : figuref("%.6f", dd.mort)) + ".");
    else
        h.p("No log base is given (--log-doses or --take-log): " + fac + " x LC99 cannot be formed on these doses.");
    rows.clear();
    for (size_t k = 0; k < dd.truem.size(); k++)
        rows.push_back({figuref("%.10g", dd.truem[k]) + "%", f4(dd.oc[k][CLASS_SUSCEPTIBLE]), f4(dd.oc[k][CLASS_POSSIBLE]),
                        f4(dd.oc[k][CLASS_RESISTANCE])});
    std::string sus = figuref("%.10g", dd.sus) + "%", res = figuref("%.10g", dd.res) + "%";
    // The default limits go unsaid, as they always have.
    std::string limits = dd.sus == 98 && dd.res == 90
                             ? std::string()
                             : " (mortality " + sus + " or more \"susceptible\", " + res + " to under " + sus +
                                   " \"possible resistance\", under " + res + " \"resistance\")";
    h.p("Classes of a test of " + std::to_string(dd.n) + " insects at the discriminating dose" + limits +
        ", the probability of each:");
    h.table({"True mortality", "Susceptible", "Possible", "Resistance"}, rows);
    if (dd.n80.stays)
        h.p("At a true " + figuref("%.10g", dd.below) + "% mortality \"resistance\" has probability 0.9 or more first at n = " +
            std::to_string(dd.n80.first) + ", and at every n from " + std::to_string(dd.n80.stable) + " on.");
    else
        h.p("At a true " + figuref("%.10g", dd.below) + "% mortality no n up to " + std::to_string(designmaxm) +
            " gives \"resistance\" with probability 0.9 or more.");
    h.p("A population at a true " + res + " mortality is classed \"resistance\" at most " + figuref("%.1f", dd.max90 * 100) +
        "% of the time whatever n (the most at n = " + std::to_string(dd.max90n) + ").");
}

// A pre-formatted section of the report, for the parts whose layout is the
// report's own (the planning section).
template <class Writer>
void reporttext(Html &h, Writer write, bool lines = false)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (!mem)
        throw std::bad_alloc();
    write(mem);
    fclose(mem);
    std::string t(buf, len);
    std::free(buf);
    if (!lines) {
        h.raw("<pre>").text(t).raw("</pre>\n");
        return;
    }
    for (size_t p = 0, e; p < t.size(); p = e + 1) {
        e = t.find('\n', p);
        if (e == std::string::npos)
            e = t.size();
        if (e > p)
            h.p(t.substr(p, e - p));
    }
}

std::string figure(const std::string &svg, const std::string &caption, int n)
{
    // Each plot's ids are made its own: several SVGs share one document.
    std::string pre = "f" + std::to_string(n) + "-", out;
    size_t start = svg.find("<svg");
    std::string body = start == std::string::npos ? svg : svg.substr(start);
    for (size_t i = 0; i < body.size();) {
        bool hit = false;
        for (const char *k : {"id=\"", "href=\"#", "url(#"}) {
            size_t kl = std::char_traits<char>::length(k);
            if (body.compare(i, kl, k) == 0) {
                out.append(k, kl).append(pre);
                i += kl;
                hit = true;
                break;
            }
        }
        if (!hit)
            out += body[i++];
    }
    return "<figure class=\"plot\" id=\"plot-" + std::to_string(n) + "\">\n" + out + "\n<figcaption>" +
           htmlescape(caption) + "</figcaption>\n</figure>\n";
}

const char *const stylesheet = R"(body{font-family:"DejaVu Sans",Arial,Helvetica,sans-serif;font-size:11pt;line-height:1.35;max-width:60em;margin:1em auto;padding:0 1em;color:#000;background:#fff}
h1{font-size:1.6em}h2{font-size:1.3em;border-bottom:1px solid #888;margin-top:2em}h3{font-size:1.1em;margin-top:1.4em}h4{font-size:1em}
table{border-collapse:collapse;margin:.5em 0 1em}th,td{border:1px solid #bbb;padding:.15em .6em;text-align:right;font-variant-numeric:tabular-nums}
thead th{background:#eee;text-align:center}tbody th{text-align:left;font-weight:normal}table.data tbody th,table.ptable tbody th{text-align:right}
p.file,p.meta{color:#333;font-size:.9em}pre{font-size:.85em;overflow-x:auto}
figure.plot{margin:1em 0;width:800px;max-width:100%}figure.plot svg{display:block;width:100%;height:auto}figcaption{font-size:.9em;color:#333}
.stopped{color:#900}ul.warnings{color:#900}code{font-size:.9em;word-break:break-all}
@media print{@page{margin:15mm 14mm}body{font-size:9.5pt;max-width:none;margin:0;padding:0}
h2{break-before:page;break-after:avoid}h3,h4{break-after:avoid}table,figure,pre{break-inside:avoid}
figure.plot{width:100%}pre{white-space:pre-wrap;font-size:7.5pt}}
)";

} // namespace

std::string htmlescape(const std::string &s)
{
    std::string out;
    return esc(s, out);
}

std::string inlinesvg(const PlotSpec &ps, std::string *err)
{
    (void)err;
    return plotsvg(ps);
}

std::string inlinesvg(const PowerSpec &ps, std::string *err)
{
    (void)err;
    return layoutsvg(powerlayout(ps));
}

std::string HtmlReport::plot(const std::string &svg, const std::string &why, const std::string &caption)
{
    if (svg.empty())
        return "<p class=\"stopped\">" + htmlescape("The plot could not be drawn: " + why) + "</p>\n";
    return figure(svg, caption, ++figures_);
}

// A section ends with its plots.
void HtmlReport::finish(std::string section, const HtmlPlots &plots)
{
    for (const auto &pl : plots)
        section += plot(pl.svg, pl.why, pl.caption);
    section += "</section>\n";
    sections_.push_back(std::move(section));
}

void HtmlReport::baseline(const BaselineResult &r, const BaselineSupplement *s, const DesignResult *d,
                          const HtmlPlots &plots)
{
    Html h;
    h.raw("<section class=\"analysis\">\n");
    h.el("h2", "PROBIT analysis of baseline data set");
    if (r.stage == Stage::refused) {
        h.p("Analysis refused: " + r.why, "stopped");
    } else if (r.stage == Stage::stopped) {
        datatable(h, "Baseline data", r.pop(), r.pop().abbott > 0);
        h.p("Analysis stopped: " + r.why, "stopped");
    } else {
        const Fit &fit = r.fit;
        datatable(h, "Baseline data", r.pop(), fit.natural == NAT_ABBOTT);
        goodness(h, fit);
        if (r.tcrit)
            h.p("WARNING--POOR FIT: Heterogeneity factor will be used.", "stopped");
        natural(h, r);
        h.el("h3", "Estimated parameters of dose response curve");
        CurveColumn c = curvecolumn(fit);
        h.table({"Parameter", "Estimate", "Standard error"},
                {{"Intercept", f4(c.intercept.est), f4(c.intercept.se)},
                 {"Slope", f4(c.slope.est), f4(c.slope.se)},
                 {"Correlation of intercept and slope", f4(correlation(fit.vc, 0, 1)), ""},
                 {"ED50", f4(c.ed50.est), f4(c.ed50.se)},
                 {"Standard deviation", f4(c.sd.est), f4(c.sd.se)},
                 {"Correlation of ED50 and standard deviation", f4(correlation(fit.vca, 0, 1)), ""}});
        h.el("h3", "Estimated percentiles of baseline dose-response curve");
        std::vector<std::vector<std::string>> rows;
        std::vector<double> edp, lo, hi;
        for (const Percentile &pc : r.pct) {
            rows.push_back({figuref("%.1f", pc.p), f4(pc.edp), pc.limits ? f4(pc.lo) : ".", pc.limits ? f4(pc.hi) : "."});
            edp.push_back(pc.edp), lo.push_back(pc.limits ? pc.lo : NAN), hi.push_back(pc.limits ? pc.hi : NAN);
        }
        std::vector<std::string> head = {"P", "EDp", "95% lower", "95% upper"};
        if (r.logbase > 0) {
            std::vector<std::string> re = realcolumn(edp, r.logbase), rl = realcolumn(lo, r.logbase),
                                     rh = realcolumn(hi, r.logbase);
            for (size_t i = 0; i < rows.size(); i++)
                rows[i].insert(rows[i].end(), {re[i], rl[i], rh[i]});
            std::string u = r.unit.empty() ? "" : " (" + r.unit + ")";
            head.insert(head.end(), {"Real EDp" + u, "Real lower", "Real upper"});
        }
        h.table(head, rows);
        for (size_t i = 0; i < r.tables.size(); i++) {
            const ScaledPTable *sc = nullptr;
            if (s && s->made)
                for (const ScaledPTable &q : s->scaled)
                    if (q.m == r.tables[i].m && q.rows.size() == r.tables[i].rows.size())
                        sc = &q;
            ptable(h, r.tables[i], sc);
        }
        if (s)
            basesupp(h, *s);
        if (d)
            designhtml(h, *d);
    }
    finish(std::move(h.s), plots);
}

namespace {

void esttable(Html &h, const std::string &title, const EstimateTable &t, const std::vector<std::string> &names)
{
    static const char *name[4] = {"ED50", "SD", "Intercept", "Slope"};
    static Estimate CurveColumn::*const row[4] = {&CurveColumn::ed50, &CurveColumn::sd, &CurveColumn::intercept,
                                                  &CurveColumn::slope};
    h.el("h4", title);
    std::vector<std::string> head = {""};
    for (const EstimateColumn &c : t) {
        const std::string &n = names[static_cast<size_t>(c.pop)];
        head.push_back(n + " estimate");
        head.push_back(n + " SE");
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 4; i++) {
        rows.push_back({name[i]});
        for (const EstimateColumn &c : t) {
            const Estimate &e = c.est.*row[i];
            rows.back().push_back(c.made ? f4(e.est) : "no finite estimate");
            rows.back().push_back(c.made ? f4(e.se) : "");
        }
    }
    h.table(head, rows);
}

std::vector<std::string> testrow(const char *name, const TestPair &t, bool z)
{
    auto gap = [](bool g, double v, const char *tail = "") { return g ? std::string("no finite estimate") : f4(v) + tail; };
    return {name, z ? gap(t.zgap, t.z) : "", z ? gap(t.zgap, t.zp) : "", gap(t.lrgap, t.lr, t.lrlimit ? " (limit)" : ""),
            gap(t.lrgap, t.lrp)};
}

void combsupp(Html &h, const CombinedSupplement &s)
{
    if (!s.made)
        return;
    bool real = s.logbase > 0;
    h.el("h3", "Supplementary results");
    std::vector<std::vector<std::string>> rows;
    auto row = [&](const char *name, const ratio &r, const ratio &rr, bool pot) {
        if (!pot && s.flat) {
            rows.push_back({name, "no finite estimate", "", ""});
            return;
        }
        rows.push_back({name, f4(r.est), r.limits ? f4(r.lo) : "no limits", r.limits ? f4(r.hi) : "no limits"});
        if (real) {
            auto lim = [&](double v) { return !r.limits ? std::string("no limits") : std::isfinite(v) ? realtext(v) : "no limit"; };
            rows.back().insert(rows.back().end(), {realtext(rr.est), lim(rr.lo), lim(rr.hi)});
        }
    };
    const char *n50 = real ? "RR50" : "LD50", *n90 = real ? "RR90" : "LD90", *npot = real ? "Potency" : "ED50 (2)";
    if (s.haveratio) {
        row(n50, s.rr50, s.real50, false);
        row(n90, s.rr90, s.real90, false);
    }
    if (s.haspot)
        row(npot, s.pot, s.realpot, true);
    if (!rows.empty()) {
        h.el("h4", real ? "Resistance ratios, secondary over baseline, with 95% limits"
                        : "Lethal doses, secondary minus baseline, with 95% limits");
        std::vector<std::string> head = {"", real ? "Log ratio" : "Diff.", "Lower", "Upper"};
        if (real)
            for (const char *c : {"Ratio", "Lower", "Upper"})
                head.push_back(c);
        h.table(head, rows);
    }
    for (const SuppNote &n : rationotes(s))
        h.p(n.text);
    std::vector<std::string> bl = boundlines(s);
    if (!bl.empty()) {
        h.el("h4", "Profile-likelihood bounds where an estimate runs off");
        for (const std::string &t : bl)
            h.p(t);
        h.p("Limits where 2 (sup log L - profile log L) reaches 2.7055 (one-sided) or 3.8415 (two-sided).");
    }
    rows.clear();
    for (const FitLine &l : s.fits)
        rows.push_back({l.name, l.made ? f4(l.g) + (l.limit ? " (limit)" : "") : "no finite estimate",
                        l.made ? f4(l.chisq) : "", l.made ? std::to_string(l.df) : "", l.made ? f4(l.heter) : ""});
    h.el("h4", "Fits");
    h.table({"Fit", "G\xC2\xB2", "Pearson chi-square", "df", "Heterogeneity factor"}, rows);
    rows.clear();
    for (const ScaledTest &t : s.tests)
        rows.push_back({t.name, t.made ? f4(t.lr) + (t.limit ? " (limit)" : "") : "no finite estimate",
                        t.made ? f4(t.lrp) : "", t.made && t.scaled ? f4(t.f) : ".", t.made && t.scaled ? f4(t.fp) : ".",
                        t.made && t.scaled ? std::to_string(t.df) : "."});
    h.el("h4", "Tests, 1 df, with the F test where the larger model is heterogeneous");
    h.table({"Test", "L.R.", "p-value", "F", "p-value", "df"}, rows);
    h.p("F = L.R. / h on (1, df), h the larger model's Pearson chi-square over its df.");
    h.el("h4", "Conclusion");
    h.p(s.conclusion);
}

} // namespace

void HtmlReport::combined(const CombinedResult &r, const CombinedSupplement *s, const HtmlPlots &plots)
{
    Html h;
    h.raw("<section class=\"analysis\">\n");
    h.el("h2", "PROBIT analysis of combined data set");
    if (r.stage == Stage::refused) {
        h.p("Analysis refused: " + r.why, "stopped");
    } else {
        datatable(h, "Baseline data", r.pops[0], r.hasabbott);
        datatable(h, "Secondary data", r.pops[1], r.hasabbott);
        if (r.hasabbott)
            h.p("Deaths corrected by Abbott's formula, n (p - C) / (1 - C), with each set's control proportion: "
                "baseline C = " + f4(r.pops[0].abbott) + ", secondary C = " + f4(r.pops[1].abbott) + ".");
        if (r.natural != NAT_NONE) {
            std::vector<std::vector<std::string>> rows;
            const char *place[2] = {"Baseline", "Secondary"};
            for (int k = 0; k < 2; k++) {
                const Fit &fit = r.own[static_cast<size_t>(k)];
                if (r.natural == NAT_ML && r.pops[static_cast<size_t>(k)].lab.controls.empty())
                    rows.push_back({place[k], "0 (no controls)", ""});
                else if (fit.np() == 0)
                    rows.push_back({place[k], "in the combined fits only", ""});
                else
                    rows.push_back({place[k], f4(fit.c) + (fit.cboundary ? " (at the boundary 0)" : ""),
                                    fit.natural == NAT_FIXED || fit.cboundary || !(fit.cse > 0) ? "" : f4(fit.cse)});
            }
            h.el("h3", std::string("Natural mortality C, each set from its own controls (") +
                           (r.natural == NAT_FIXED ? "fixed as given" : "maximum likelihood") + ")");
            h.table({"Set", "C", "Standard error"}, rows);
            h.p("Lethal doses are on the treatment-caused scale: total response C + (1 - C)p.");
        }
        if (r.fitted) {
            std::vector<std::string> names = {"Baseline", "Secondary"};
            h.el("h3", "Parameter estimates");
            CombinedTables t = combinedtables(r);
            esttable(h, "(1) Assuming equal slopes and equal ED50s", t.pooled, names);
            esttable(h, "(2) Assuming equal slopes (ED50s not necessarily equal)", t.slopes, names);
            if (r.slopescause != NOFIT_NONE)
                h.p(gaptext(r.slopeswho == 0   ? "Baseline data"
                            : r.slopeswho == 1 ? "Secondary data"
                                               : "Combined data (equal slopes)",
                            r.slopescause));
            if (r.full) {
                esttable(h, "(3) Unconstrained estimates", t.own, names);
                if (r.seccause != NOFIT_NONE)
                    h.p(gaptext("Secondary data", r.seccause));
            }
            h.el("h3", "Test results");
            std::vector<std::vector<std::string>> rows;
            if (r.full) {
                rows.push_back(testrow("Equality of slopes", r.eqslopes, true));
                if (r.stage == Stage::done) {
                    rows.push_back(testrow("Equal ED50s, not assuming equal slopes", r.eqed50free, true));
                    rows.push_back(testrow("Equal ED50s, assuming equal slopes", r.eqed50, true));
                }
            } else if (r.stage == Stage::done) {
                rows.push_back(testrow("Equal ED50s, assuming equal slopes", r.eqed50, false));
            }
            h.table({"Test", "Z statistic", "p-value", "Likelihood ratio statistic", "p-value"}, rows);
            if (r.ed50cause != NOFIT_NONE)
                h.p(gaptext("Combined data (equal ED50s)", r.ed50cause));
        }
        if (r.stage == Stage::stopped)
            h.p("Analysis stopped: " + r.why, "stopped");
        else if (s)
            combsupp(h, *s);
    }
    finish(std::move(h.s), plots);
}

namespace {

// A test of the survey with its Holm-adjusted p-value.
std::vector<std::string> surveytestrow(const std::string &name, const SurveyTest &t)
{
    return {name, surveytest(t), t.made ? f4(t.padj) : "-"};
}

void surveyblock(Html &h, const SurveyPopResult &p, bool reference, double logbase, bool supplement)
{
    PopulationRecord pr;
    pr.file = p.file;
    pr.data = p.data;
    pr.lab = p.lab;
    pr.lab.name = p.name;
    datatable(h, reference ? "Reference population" : "Population", pr, p.abbott);
    std::string warn = controlwarning(p.lab.controls);
    if (!warn.empty())
        warnings(h, {warn});
    if (p.kind == SurveyKind::refused || p.kind == SurveyKind::nofit) {
        h.p(p.why);
        reporttext(h, [&](FILE *fp) { surveybounds(fp, p.bounds, logbase); }, true);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    if (p.kind == SurveyKind::onedose) {
        if (p.corrected) {
            rows.push_back({"Mortality at the one dose level", figuref("%.2f%%", 100 * p.rawmort)});
            rows.push_back({"Abbott-corrected with C " + f4(p.cnat), figuref("%.2f%%", 100 * p.mort)});
            rows.push_back({"Clopper-Pearson 95% interval, corrected alike", figuref("%.2f%% to %.2f%%", 100 * p.mlo, 100 * p.mhi)});
        } else {
            rows.push_back({"Mortality at the one dose level", figuref("%.2f%%", 100 * p.mort)});
            rows.push_back({"Clopper-Pearson 95% interval", figuref("%.2f%% to %.2f%%", 100 * p.mlo, 100 * p.mhi)});
        }
        rows.push_back({"Discriminating-dose class", p.mclass});
        h.table({"", "Value"}, rows);
        h.p("No fitted curve, so no ratio.");
        return;
    }
    const Fit &f = p.fit;
    h.el("h4", "Fit");
    rows.push_back({"Likelihood ratio chi-square", f4(f.g), std::to_string(f.df), nogoftest(f) ? "" : f4(f.gsqtail)});
    rows.push_back({"Pearson chi-square", f4(f.chisq), std::to_string(f.df), nogoftest(f) ? "" : f4(f.peartail)});
    h.table({"Statistic", "Value", "df", "p-value"}, rows);
    if (nogoftest(f))
        h.p(nogofwords);
    rows.clear();
    CurveColumn c = curvecolumn(f);
    rows.push_back({"Intercept", f4(c.intercept.est), f4(c.intercept.se)});
    rows.push_back({"Slope", f4(c.slope.est), f4(c.slope.se)});
    if (p.abbott)
        rows.push_back({"C (control proportion, Abbott's correction)", f4(p.cnat), ""});
    if (f.natural == NAT_ML)
        rows.push_back({"Natural mortality C (maximum likelihood)", f.cboundary ? "0" : f4(f.c),
                        f.cboundary || !(f.cse > 0) ? "none" : f4(f.cse)});
    else if (f.natural == NAT_FIXED)
        rows.push_back({"Natural mortality C (known)", f4(f.c), ""});
    if (p.tcrit)
        rows.push_back({"Heterogeneity factor (limits with t on " + std::to_string(f.df) + " df, " + f4(p.z) + ")",
                        f4(f.heter), ""});
    h.table({"Parameter", "Estimate", "Standard error"}, rows);
    if (f.natural == NAT_ML && f.clrtest)
        h.p("Test of C = 0: L.R. statistic " + f4(f.clr) + ", p = " + f4(f.clrp) + " (half chi-square on 1 df).");
    if (cincurve(f.natural))
        h.p("Lethal doses are treatment-caused: the total response there is C + (1 - C) p.");
    rows.clear();
    const char *names[3] = {"LC50", "LC90", "LC99"};
    for (int k = 0; k < 3; k++)
        rows.push_back({names[k], p.flat ? "no finite estimate" : surveylimits(p.lc[k], logbase)});
    h.table({"", logbase > 0 ? "Real dose (95% limits)" : "Dose (95% limits)"}, rows);
    if (p.flat)
        h.p("Every level responds in the same proportion: the curve is flat and has no ED50.");
    if (supplement) {
        BaselineSupplement s = surveyresiduals(p);
        rows.clear();
        for (const SupRow &w : s.rows)
            rows.push_back({g9(w.dose), g9(w.subjects), g9(w.deaths), f4(w.expected),
                            w.hasres ? f4(std::fabs(w.res) < 5e-5 ? 0.0 : w.res) : "."});
        h.table({"Dose", "Subjects", "Deaths", "Expected", "Residual"}, rows);
    }
    if (reference)
        return;
    h.el("h4", "Against the reference");
    if (!p.compared) {
        h.p("No comparison with the reference: " + p.cwhy);
        return;
    }
    rows.clear();
    rows.push_back({"RR50", p.rrflat ? "no finite estimate" : surveylimits(p.rr50, logbase), ""});
    rows.push_back({"RR90", p.rrflat ? "no finite estimate" : surveylimits(p.rr90, logbase), ""});
    rows.push_back(surveytestrow("Parallelism", p.parallel));
    if (p.equaled50.made)
        rows.push_back(surveytestrow(std::string("Equal ED50s") + (p.ed50slopes ? " (assuming equal slopes: two dose levels)" : ""),
                                     p.equaled50));
    else
        rows.push_back({"Equal ED50s", "not made: " + p.ed50why, ""});
    rows.push_back({"Verdict", p.verdict, ""});
    h.table({"", logbase > 0 ? "Ratio (95% limits) or test" : "Difference (95% limits) or test", "Holm-adjusted p"},
            rows);
    h.p(p.rrdf > 0 ? "Limits with t on " + std::to_string(p.rrdf) + " df." : "Normal limits.");
}

} // namespace

void HtmlReport::survey(const SurveyResult &r, double logbase, const std::string &unit, bool supplement,
                        const HtmlPlots &plots)
{
    Html h;
    h.raw("<section class=\"analysis\">\n");
    h.el("h2", "PROBIT analysis of a resistance survey");
    h.p(std::to_string(r.pops.size()) + " populations; the reference is " + (r.pops.empty() ? "-" : r.pops[0].name) +
        ". " +
        (logbase > 0 ? "Doses and ratios in real units" + (unit.empty() ? "" : ", " + unit) + "."
                     : "Doses on the analysis scale; RR are differences population minus reference.") +
        " p: Holm-adjusted p-values of parallelism and equal ED50s against the reference." +
        (r.natural == NAT_ML    ? " Natural mortality: each population's own C, by maximum likelihood."
         : r.natural == NAT_FIXED ? " Natural mortality: the known C of every population."
                                  : ""));
    h.el("h3", "Summary");
    std::vector<std::vector<std::string>> rows;
    for (const SurveyCells &c : surveycells(r, logbase))
        rows.push_back({c.name, std::to_string(c.levels), g9(c.subjects), c.lc50, c.rr50, c.rr90, c.slope, c.pslopes,
                        c.ped50, c.verdict});
    h.table({"Population", "Levels", "Subjects", "LC50 (95% limits)", "RR50 (95% limits)", "RR90 (95% limits)",
             "Slope (SE)", "p slopes", "p ED50s", "Verdict"},
            rows, "survey");
    for (size_t i = 0; i < r.pops.size(); i++)
        surveyblock(h, r.pops[i], i == 0, logbase, supplement);
    h.el("h3", "Across populations");
    if (r.nsep < 2) {
        h.p("No tests across populations: " + r.globalwhy + ".");
    } else {
        h.p(std::to_string(r.nsep) + " populations with a fit of their own.");
        h.table({"Test", "Result"}, {{"All share a slope", surveytest(r.slopes)}, {"All share one curve", surveytest(r.onecurve)}});
        if (r.common) {
            h.p("Common-slope model: slope " + f4(r.slope) + " (SE " + f4(r.slopese) + "), G\xC2\xB2 " + f4(r.g) + " on " +
                std::to_string(r.df) + " df" + (r.heter != 1 ? ", heterogeneity factor " + f4(r.heter) : "") + ".");
            rows.clear();
            for (size_t k = 0; k < r.members.size(); k++)
                rows.push_back({r.pops[static_cast<size_t>(r.members[k])].name, f4(r.intercept[k]), f4(r.interse[k]),
                                surveyvalue(r.ed50[k], logbase)});
            h.table({"Population", "Intercept", "SE", "ED50"}, rows);
        } else {
            h.p("Common-slope model: no finite estimate.");
        }
    }
    finish(std::move(h.s), plots);
}

namespace {

// A word of the command line as a shell would take it back.
std::string shellword(const std::string &w)
{
    if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:,+@%") ==
                          std::string::npos)
        return w;
    std::string q = "'";
    for (char c : w)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

const char *const methods[] = {
    "Probit curves are fitted by maximum likelihood, their covariance the inverse of the observed information "
    "(Finney, D. J. 1971, Probit Analysis, 3rd edition, Cambridge University Press).",
    "Limits of lethal doses and of the relative potency are Fieller's (Fieller, E. C. 1954, Some problems in "
    "interval estimation, Journal of the Royal Statistical Society B 16, 175-185; Finney 1971).",
    "Where the Pearson chi-square test has p below 0.10, the heterogeneity factor, Pearson chi-square over its "
    "degrees of freedom, scales the covariance and t replaces the normal critical value (Finney 1971).",
    "Natural mortality C is estimated with the curve by maximum likelihood, P = C + (1 - C) Phi(a + b x), the "
    "controls binomial with C (Finney 1971, the chapter on natural mortality); Abbott's correction (Abbott, W. S. "
    "1925, Journal of Economic Entomology 18, 265-267) on request.",
    "Resistance ratios and their limits come from the ratio test of Wheeler, Park and Bailer (Wheeler, M. W., "
    "Park, R. M. and Bailer, A. J. 2006, Comparing median lethal concentration values using confidence interval "
    "overlap or ratio tests, Environmental Toxicology and Chemistry 25, 1441-1444).",
    "The p-values of a survey's comparisons are adjusted across the populations by Holm's step-down method "
    "(Holm, S. 1979, A simple sequentially rejective multiple test procedure, Scandinavian Journal of Statistics "
    "6, 65-70).",
    "The mortality of a population tested at one dose has a Clopper-Pearson 95% interval (Clopper, C. J. and "
    "Pearson, E. S. 1934, The use of confidence or fiducial limits illustrated in the case of the binomial, "
    "Biometrika 26, 404-413).",
    "Where an estimate runs off (no finite maximum), bounds are profile-likelihood limits (Venzon, D. J. and "
    "Moolgavkar, S. H. 1988, A method for computing profile-likelihood-based confidence intervals, Applied "
    "Statistics 37, 87-94).",
};

} // namespace

std::string HtmlReport::prefix(const std::vector<std::string> &argv, const char *version) const
{
    Html h;
    h.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>TALVORIN report</title>\n<style>\n")
        .raw(stylesheet)
        .raw("</style>\n</head>\n<body>\n<header>\n");
    h.el("h1", "TALVORIN: probit analysis report");
    std::string cmd;
    for (const std::string &w : argv)
        cmd += (cmd.empty() ? "" : " ") + shellword(w);
    h.raw("<p class=\"meta\">").text(std::string("TALVORIN version ") + version).raw("<br>\nCommand line: <code>")
        .text(cmd).raw("</code></p>\n</header>\n<main>\n");
    return h.s;
}

std::string HtmlReport::suffix() const
{
    Html h;
    if (sections_.empty())
        h.p("No analysis was run.");
    h.raw("</main>\n<footer>\n");
    h.el("h2", "Methods");
    std::string m;
    for (const char *t : methods)
        m += (m.empty() ? "" : " ") + std::string(t);
    h.p(m);
    h.raw("</footer>\n</body>\n</html>\n");
    return h.s;
}

std::string HtmlReport::document(const std::vector<std::string> &argv, const char *version) const
{
    std::string doc = prefix(argv, version);
    for (const std::string &s : sections_)
        doc += s;
    return doc + suffix();
}
