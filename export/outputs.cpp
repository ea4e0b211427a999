// The supplement, the JSON lines and the plots of each analysis, as the
// command line asks for them.
#include "export/export.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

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
    if (tfd >= 0)
        ::close(tfd);
}

bool Extras::open(std::string *why)
{
    for (auto [name, fd] : {std::pair{&opts.json, &jfd}, std::pair{&opts.table, &tfd}}) {
        if (name->empty())
            continue;
        std::string reason;
        *fd = freshfile(*name, true, &reason);
        if (*fd < 0) {
            *why = "Error opening " + safename(*name) + ": " + reason;
            return false;
        }
    }
    // The header goes first, also when no analysis follows.
    if (tfd >= 0 && !table({}))
        return false;
    if (!opts.plotdir.empty() && !plots.ready(why)) {
        (*why)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*why)[0])));
        *why = safename(*why);
        return false;
    }
    return true;
}

bool Extras::append(int fd, const std::string &name, const std::string &line)
{
    int e = 0;
    return appendwhole(fd, line, &e, callerfd(name) < 0) || failed(name, e);
}

bool Extras::failed(const std::string &name, int e)
{
    std::string tmp = "Cannot write " + safename(name) + ": " + std::strerror(e ? e : EIO);
    beep(1, tmp.c_str());
    return false;
}

bool Extras::json(const std::string &line) { return jfd < 0 || append(jfd, opts.json, line); }

// The rows of one analysis in one write, so that an analysis is in the
// table whole or not at all; no rows: the header.  RFC 4180 ends its lines
// in CR LF.
bool Extras::table(const std::vector<std::string> &rows)
{
    if (tfd < 0)
        return true;
    std::string text = rows.empty() ? tablehead : "";
    for (const std::string &r : rows)
        text += (text.empty() ? "" : "\r\n") + r;
    return append(tfd, opts.table, text + "\r");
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

// retitle: the title of --plot-title replaces the plot's own.
PlotSpec dressed(PlotSpec ps, const RunOptions &o, bool retitle)
{
    ps.page = page(o);
    if (o.plottitled && retitle)
        ps.title = o.plottitle;
    return ps;
}

PowerSpec dressed(PowerSpec ps, const RunOptions &o, bool)
{
    ps.page = page(o);
    return ps;
}

} // namespace

template <class Drawing>
bool Extras::plot(const Drawing &drawing, const char *kind, bool retitle)
{
    if (opts.plotdir.empty())
        return true;
    releaseatexit();
    std::string err = "cannot write the plot";
    if (writeplot(dressed(drawing, opts, retitle), plots, kind, &err, opts.plotformats))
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
    if (jfd >= 0 || tfd >= 0 || (written && opts.supplement))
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
    if (tfd >= 0 && r.stage == Stage::done)
        ok = table(baselinerows(r, s)) && ok;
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
    if (jfd >= 0 || tfd >= 0 || (written && opts.supplement))
        s = combsupplement(r, opts.logbase, doseunit(opts, r.pops[0].lab));
    if (written && opts.supplement)
        screensummary(s);
    bool ok = after(r.stage, written, s, jfd >= 0 ? combinedjson(r, s, talversion) : std::string(),
                    opts.plotdir.empty() ? PlotSpec() : combinedplot(r, opts.logbase, doseunit(opts, r.pops[0].lab)), "combined");
    if (tfd >= 0 && r.stage == Stage::done)
        ok = table(combinedrows(r, s)) && ok;
    return ok;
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
    if (tfd >= 0)
        ok = table(surveyrows(r, base)) && ok;
    if (opts.plotdir.empty())
        return ok;
    for (const std::string &name : opts.plotpops)
        if (std::none_of(r.pops.begin(), r.pops.end(), [&](const SurveyPopResult &p) { return p.name == name; })) {
            std::string have;
            for (const SurveyPopResult &p : r.pops)
                have += (have.empty() ? "" : ", ") + p.name;
            beep(1, safename("No population '" + name + "' (--plot-populations); the survey has " + have).c_str());
            return false;
        }
    std::vector<PlotSpec> drawn = surveyplots(r, base, unit, opts.plotpops);
    for (size_t k = 0; k < drawn.size(); k++) {
        // The title asked for, with the part of a survey drawn in several plots.
        if (opts.plottitled)
            drawn[k].title = opts.plottitle.empty() || drawn.size() == 1
                                 ? opts.plottitle
                                 : opts.plottitle + " (" + std::to_string(k + 1) + " of " +
                                       std::to_string(drawn.size()) + ")";
        if (!plot(drawn[k], "survey", false)) {
            ok = false;
            break;
        }
    }
    return ok;
}

bool Extras::close()
{
    bool ok = true;
    for (auto [name, fd] : {std::pair{&opts.json, &jfd}, std::pair{&opts.table, &tfd}}) {
        if (*fd < 0)
            continue;
        bool closed = ::close(*fd) == 0;
        int e = errno;
        *fd = -1;
        ok = (closed || failed(*name, e)) && ok;
    }
    return ok;
}
