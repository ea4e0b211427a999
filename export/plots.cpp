// Probit plots of finished analyses, and their file names.
#include <cmath>
#include <filesystem>
#include <system_error>

#include "export/export.h"

namespace {

PlotPop population(const std::vector<DataRow> &data, const char *name, unsigned colour)
{
    PlotPop p;
    p.name = name;
    p.colour = colour;
    for (const DataRow &d : data) {
        p.dose.push_back(d.dose);
        p.subjects.push_back(d.subjects);
        p.deaths.push_back(d.deaths);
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

PlotSpec spec(const char *title, double logbase, const std::string &unit)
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
    PlotSpec s = spec("Baseline PROBIT analysis", logbase, unit);
    s.pops.push_back(population(r.data, "baseline", plotcolours[0]));
    if (r.stage == STAGE_DONE)
        line(s.pops[0], r.fit, r.pct[4]);
    return s;
}

PlotSpec combinedplot(const CombinedResult &r, double logbase, const std::string &unit)
{
    PlotSpec s = spec("Combined PROBIT analysis", logbase, unit);
    s.pops.push_back(population(r.base, "baseline", plotcolours[0]));
    s.pops.push_back(population(r.sec, "secondary", plotcolours[1]));
    if (r.stage != STAGE_DONE)
        return s;
    const Fit *sep[2] = {&r.basefit, &r.secfit};
    for (int k = 0; k < 2; k++) {
        PlotPop &p = s.pops[k];
        const Fit &fit = *sep[k];
        if (fit.np != 0)
            line(p, fit, fieller(fit, pctcrit(fit), 0.5));
        p.hasdash = true;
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

bool writeplot(const PlotSpec &spec, PlotNames &names, const std::string &kind, std::string *err)
{
    // The number is taken even when the directory fails, so later plots keep theirs.
    PlotFiles f = names.next(kind);
    if (!names.ready(err))
        return false;
    return probitplot(spec, f.svg, f.png, err);
}
