// Probit plots of finished analyses, and their file names.
#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "export/export.h"

namespace {

PlotPop population(const std::vector<DataRow> &data, const LabSet &lab, const char *name, unsigned colour)
{
    PlotPop p;
    p.name = lab.name.empty() ? name : lab.name;
    p.colour = colour;
    for (const DataRow &d : data) {
        p.dose.push_back(d.dose);
        p.subjects.push_back(d.subjects);
        p.deaths.push_back(d.deaths);
    }
    for (const DataRow &d : lab.controls) {
        p.csubjects.push_back(d.subjects);
        p.cdeaths.push_back(d.deaths);
    }
    return p;
}

// The separate fit's line and its ED50 with the limits at P = 0.5.
void line(PlotPop &p, const Fit &fit, const Percentile &mid)
{
    p.hasline = true;
    p.intercept = fit.ests[0];
    p.slope = fit.ests[1];
    p.ed50 = -fit.ests[0] / fit.ests[1];
    if (mid.limits) {
        p.lo = mid.lo;
        p.hi = mid.hi;
    }
}

PlotSpec newspec(const char *title, double logbase, const std::string &unit)
{
    PlotSpec s;
    s.title = title;
    s.logbase = logbase;
    s.unit = unit;
    return s;
}

} // namespace

PlotSpec baselineplot(const BaselineResult &r, double logbase, const std::string &unit)
{
    PlotSpec s = newspec("Baseline PROBIT analysis", logbase, unit);
    if (!(logbase > 0))
        s.logbase = r.lab.base;
    s.pops.push_back(population(r.data, r.lab, "baseline", plotcolours[0]));
    if (r.stage == STAGE_DONE) {
        line(s.pops[0], r.fit, r.pct[4]);
        if (r.fit.natural == NAT_ML || r.fit.natural == NAT_FIXED)
            s.pops[0].natural = r.fit.c;
    }
    return s;
}

PlotSpec combinedplot(const CombinedResult &r, double logbase, const std::string &unit)
{
    PlotSpec s = newspec("Combined PROBIT analysis", logbase, unit);
    if (!(logbase > 0))
        s.logbase = r.lab[0].base;
    s.pops.push_back(population(r.base, r.lab[0], "baseline", plotcolours[0]));
    s.pops.push_back(population(r.sec, r.lab[1], "secondary", plotcolours[1]));
    if (r.stage != STAGE_DONE)
        return s;
    const Fit *sep[2] = {&r.basefit, &r.secfit};
    for (int k = 0; k < 2; k++) {
        PlotPop &p = s.pops[k];
        const Fit &fit = *sep[k];
        if (fit.np != 0) {
            line(p, fit, fieller(fit, pctcrit(fit), 0.5));
            if (r.natural != NAT_NONE)
                p.natural = fit.c;
        }
        // The equal-slopes curves with natural mortality are not drawn.
        p.hasdash = r.slopes.np != 0 && r.natural == NAT_NONE;
        p.dintercept = r.slopes.ests[k];
        p.dslope = r.slopes.ests[2];
    }
    return s;
}

bool PlotNames::ready(std::string *err) const
{
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!ec && std::filesystem::is_directory(dir_, ec))
        return true;
    if (err)
        *err = "cannot make the plot directory " + dir_ + (ec ? ": " + ec.message() : ": not a directory");
    return false;
}

PlotFiles PlotNames::next(const std::string &kind)
{
    std::string stem = (std::filesystem::path(dir_) / (kind + "-" + std::to_string(++n_))).string();
    return {stem + ".svg", stem + ".png"};
}

namespace {

using drawfn = int (*)(const PlotSpec *, const char *, const char *, char *, size_t);
using powerfn = int (*)(const PowerSpec *, const char *, const char *, char *, size_t);
using releasefn = void (*)();

// The plot module, looked for beside the program (the build tree's tests one
// folder down) and in lib/talvorin of the installation.
struct Module {
    bool tried = false;
    drawfn draw = nullptr;
    powerfn power = nullptr;
    releasefn release = nullptr;
};

Module &module()
{
    static Module m;
    if (m.tried)
        return m;
    m.tried = true;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    dir.erase(dir.rfind('/') + 1);
    for (const char *rel : {"", "../", "../lib/talvorin/"}) {
        void *h = dlopen((dir + rel + "libtalvorin_plot.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h)
            continue;
        m.draw = reinterpret_cast<drawfn>(dlsym(h, "talvorin_probitplot"));
        m.power = reinterpret_cast<powerfn>(dlsym(h, "talvorin_powerplot"));
        m.release = reinterpret_cast<releasefn>(dlsym(h, "talvorin_plotrelease"));
        if (m.draw && m.power && m.release)
            break;
        m.draw = nullptr;
        m.power = nullptr;
        m.release = nullptr;
    }
    return m;
}

} // namespace

void plotsdone()
{
    Module &m = module();
    if (m.release)
        m.release();
}

namespace {

// Writes one drawing under the next names of names with the module's
// entry point that draw picks.
template <class Draw>
bool writewith(PlotNames &names, const std::string &kind, std::string *err, Draw draw)
{
    // The number is taken even when the directory fails, so later plots keep theirs.
    PlotFiles f = names.next(kind);
    if (!names.ready(err))
        return false;
    Module &m = module();
    if (!m.draw) {
        if (err)
            *err = "the plot module libtalvorin_plot.so is not installed beside the program";
        return false;
    }
    char why[1024] = "";
    if (draw(m, f.svg.c_str(), f.png.c_str(), why, sizeof why))
        return true;
    if (err)
        *err = why;
    return false;
}

} // namespace

bool writeplot(const PlotSpec &ps, PlotNames &names, const std::string &kind, std::string *err)
{
    return writewith(names, kind, err, [&](Module &m, const char *svg, const char *png, char *why, size_t n) {
        return m.draw(&ps, svg, png, why, n);
    });
}

bool writeplot(const PowerSpec &ps, PlotNames &names, const std::string &kind, std::string *err)
{
    return writewith(names, kind, err, [&](Module &m, const char *svg, const char *png, char *why, size_t n) {
        return m.power(&ps, svg, png, why, n);
    });
}

PowerSpec designplot(const DesignResult &d)
{
    PowerSpec s;
    s.title = "Planning a secondary study: power of the p-value tables' test";
    PowerPanel &byrr = s.panels[0], &bydose = s.panels[1];
    byrr.title = "At the baseline ED50";
    byrr.xlabel = d.byrr ? "Resistance ratio (log scale)" : "Shift (dose units)";
    byrr.logx = d.byrr;
    for (size_t i = 0; i < d.m.size() && i < d.rrcurve.size(); i++) {
        PowerSeries ps;
        ps.name = "m = " + std::to_string(d.m[i]);
        ps.colour = seriescolour(static_cast<int>(i));
        ps.x = d.rrx;
        ps.y = d.rrcurve[i];
        byrr.series.push_back(ps);
    }
    bydose.title = d.m.empty() ? "Against dose (no m asked)" : "Against dose, m = " + std::to_string(d.m[0]);
    bool real = d.logbase > 0;
    bydose.xlabel = real ? "Dose" + (d.unit.empty() ? std::string() : " (" + d.unit + ")") + ", log scale"
                         : "Dose";
    bydose.logx = real;
    for (size_t k = 0; k < d.curve.size(); k++) {
        PowerSeries ps;
        ps.name = (d.byrr ? "RR " + realtext(d.rr[k]) : "shift " + realtext(d.shift[k]));
        ps.colour = seriescolour(static_cast<int>(k));
        for (double x : d.curvex)
            ps.x.push_back(real ? realdose(d.logbase, x) : x);
        ps.y = d.curve[k];
        bydose.series.push_back(ps);
    }
    return s;
}
