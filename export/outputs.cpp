// The supplement, the JSON lines and the plots of each analysis, as the
// command line asks for them.
#include "export/export.h"

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "console/console.h"

namespace {

// The font caches go before a leak checker looks, however the program ends.
void releaseatexit()
{
    static bool registered = false;
    if (!registered)
        std::atexit(plotsdone);
    registered = true;
}

} // namespace

const std::string &doseunit(const RunOptions &o, const LabSet &lab)
{
    return o.doseunit.empty() ? lab.unit : o.doseunit;
}

Extras::~Extras()
{
    if (jfd >= 0)
        ::close(jfd);
}

bool Extras::open(std::string *why)
{
    if (!opts.json.empty()) {
        std::string reason;
        jfd = freshfile(opts.json, true, &reason);
        if (jfd < 0) {
            *why = "Error opening " + safename(opts.json) + ": " + reason;
            return false;
        }
    }
    if (!opts.plotdir.empty() && !plots.ready(why)) {
        (*why)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*why)[0])));
        *why = safename(*why);
        return false;
    }
    return true;
}

bool Extras::json(const std::string &line)
{
    if (jfd < 0)
        return true;
    int e = 0;
    return appendwhole(jfd, line, &e, callerfd(opts.json) < 0) || jsonfailed(e);
}

bool Extras::jsonfailed(int e)
{
    std::string tmp = "Cannot write " + safename(opts.json) + ": " + std::strerror(e ? e : EIO);
    beep(1, tmp.c_str());
    return false;
}

namespace {

// The page the options ask for; the title of a probit plot.
PlotPage page(const RunOptions &o)
{
    PlotPage pg;
    pg.width = o.plotwidth;
    pg.height = o.plotheight;
    pg.dpi = o.plotdpi;
    return pg;
}

PlotSpec dressed(PlotSpec ps, const RunOptions &o)
{
    ps.page = page(o);
    if (o.plottitled)
        ps.title = o.plottitle;
    return ps;
}

PowerSpec dressed(PowerSpec ps, const RunOptions &o)
{
    ps.page = page(o);
    return ps;
}

} // namespace

template <class Drawing>
bool Extras::plot(const Drawing &drawing, const char *kind)
{
    if (opts.plotdir.empty())
        return true;
    releaseatexit();
    std::string err = "cannot write the plot";
    if (writeplot(dressed(drawing, opts), plots, kind, &err, opts.plotformats))
        return true;
    err[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(err[0])));
    beep(1, safename(err).c_str());
    return false;
}

template <class Supplement>
bool Extras::after(Stage stage, bool written, const Supplement &s, const std::string &line, const PlotSpec &drawing,
                   const char *kind)
{
    if (written && opts.supplement)
        writesupplement(f, s);
    bool ok = json(line);
    if (stage != Stage::refused)
        ok = plot(drawing, kind) && ok;
    return ok;
}

bool Extras::baseline(const BaselineResult &r, bool written)
{
    // Only what an option asks for is made: at a million dose levels the
    // JSON line alone costs seconds.
    BaselineSupplement s;
    if (jfd >= 0 || (written && opts.supplement))
        s = basesupplement(r, opts.logbase, doseunit(opts, r.pop().lab));
    if (written && opts.supplement)
        screensummary(s, r);
    DesignResult d;
    bool plan = opts.design && written && r.stage == Stage::done;
    if (plan) {
        progress("\rPlanning a secondary study ...");
        d = computedesign(r, designinput(r));
        cprintf("\rPlanning a secondary study completed\r\n");
    }
    bool ok = after(r.stage, written, s, jfd >= 0 ? baselinejson(r, s, talversion, opts.design ? &d : nullptr) : std::string(),
                    opts.plotdir.empty() ? PlotSpec() : baselineplot(r, opts.logbase, doseunit(opts, r.pop().lab)), "baseline");
    if (plan) {
        writedesign(f, d);
        ok = plot(designplot(d), "design") && ok;
    }
    return ok;
}

DesignInput Extras::designinput(const BaselineResult &r) const
{
    DesignInput in;
    for (const PTable &t : r.tables)
        in.m.push_back(t.m);
    in.rr = opts.rr;
    in.shift = opts.shift;
    // A real-dose column gives the base without --log-doses.
    in.logbase = dosebase(opts.logbase, r.pop().lab);
    in.unit = doseunit(opts, r.pop().lab);
    in.ddfactor = opts.ddfactor;
    in.ddn = opts.ddn;
    return in;
}

bool Extras::combined(const CombinedResult &r, bool written)
{
    CombinedSupplement s;
    if (jfd >= 0 || (written && opts.supplement))
        s = combsupplement(r, opts.logbase, doseunit(opts, r.pops[0].lab));
    if (written && opts.supplement)
        screensummary(s);
    return after(r.stage, written, s, jfd >= 0 ? combinedjson(r, s, talversion) : std::string(),
                 opts.plotdir.empty() ? PlotSpec() : combinedplot(r, opts.logbase, doseunit(opts, r.pops[0].lab)), "combined");
}

bool Extras::survey(const SurveyResult &r)
{
    bool ok = true;
    double base = r.logbase > 0 ? r.logbase : opts.logbase;
    const std::string &unit = r.pops.empty() ? opts.doseunit : doseunit(opts, r.pops[0].lab);
    if (jfd >= 0)
        for (const std::string &line : surveyjson(r, base, unit, talversion))
            if (!(ok = json(line)))
                break;
    if (!opts.plotdir.empty())
        for (const PlotSpec &ps : surveyplots(r, base, unit))
            if (!plot(ps, "survey")) {
                ok = false;
                break;
            }
    return ok;
}

bool Extras::close()
{
    if (jfd < 0)
        return true;
    bool ok = ::close(jfd) == 0;
    int e = errno;
    jfd = -1;
    return ok || jsonfailed(e);
}
