// The supplement, the JSON lines and the plots of each analysis, as the
// command line asks for them.
#include "export/export.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "console/console.h"

namespace {

// The font caches go before a leak checker looks, however the program ends.
void releaseatexit()
{
    // Without this flag each plot would add one more call of plotsdone at exit.
    static bool registered = false;
    if (!registered)
        std::atexit(plotsdone);
    registered = true;
}

} // namespace

Extras::~Extras()
{
    if (jfd >= 0)
        ::close(jfd);
    if (tfd >= 0)
        ::close(tfd);
    if (hfd >= 0)
        ::close(hfd);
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
    if (!opts.html.empty()) {
        std::string reason;
        hfd = freshfile(opts.html, true, &reason);
        if (hfd < 0) {
            *why = "Error opening " + safename(opts.html) + ": " + reason;
            return false;
        }
        struct stat st;
        hrewrite = callerfd(opts.html) < 0 && fstat(hfd, &st) == 0 && S_ISREG(st.st_mode);
        // A whole document from the start, however the run ends.
        if (!writehtml(false, why))
            return false;
    }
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
    std::string text = rows.empty() ? (opts.time ? timetablehead : tablehead) : "";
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

namespace {

// All of text at offset at of fd; errno's reason (0 when written).
int writeat(int fd, const std::string &text, off_t at)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

bool Extras::writehtml(bool last, std::string *why)
{
    if (hfd < 0 || (!hrewrite && !last) || (hrewrite && hstarted && hsections == html.count()))
        return true;
    int e = 0;
    if (!hrewrite) {
        std::string doc = html.document(opts.argv, talversion);
        doc.pop_back();   // appendwhole adds the line end
        if (appendwhole(hfd, doc, &e, false))
            return true;
    } else {
        std::string put = hstarted ? "" : html.prefix(opts.argv, talversion);
        for (size_t i = hsections; i < html.count(); i++)
            put += html.section(i);
        size_t body = put.size();
        std::string end = html.suffix();
        put += end;
        e = writeat(hfd, put, hend);
        if (e == 0 && ftruncate(hfd, hend + static_cast<off_t>(put.size())) != 0)
            e = errno;
        if (e == 0) {
            hstarted = true;
            hend += static_cast<off_t>(body);
            hsections = html.count();
            hfoot = end;
            return true;
        }
        // The document as it was: its old end fits where it stood.
        if (hstarted && writeat(hfd, hfoot, hend) == 0)
            (void)!ftruncate(hfd, hend + static_cast<off_t>(hfoot.size()));
    }
    std::string tmp = "Cannot write " + safename(opts.html) + ": " + std::strerror(e ? e : EIO);
    if (why)
        *why = tmp;
    else
        beep(1, tmp.c_str());
    return false;
}

HtmlPlots Extras::htmlplots(const PlotSpec *ps, const char *what, bool retitle)
{
    HtmlPlots out;
    if (hfd < 0 || !ps)
        return out;
    HtmlPlot p;
    p.svg = inlinesvg(dressed(*ps, opts, retitle), &p.why);
    p.caption = std::string("Probit plot of the ") + what +
                ": observed proportions, fitted curves, ED50 with its 95% limits.";
    out.push_back(p);
    return out;
}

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
    // A refused analysis still gets its JSON line but no plot. plot() stands left of && so that a
    // failed JSON line does not skip it.
    if (stage != Stage::refused)
        ok = plot(drawing, kind) && ok;
    return ok;
}

bool Extras::baseline(const BaselineResult &r, bool written)
{
    // Only what an option asks for is made: at a million dose levels the
    // JSON line alone costs seconds.
    BaselineSupplement s;
    // Real doses put the results in real units on the screen too.
    bool summary = written && (opts.supplement || dosebase(opts.logbase, r.pop().lab) > 0);
    if (jfd >= 0 || tfd >= 0 || summary)
        s = basesupplement(r, opts.logbase, doseunit(opts.doseunit, r.pop().lab));
    if (summary)
        screensummary(s, r);
    DesignResult d;
    bool plan = opts.design && written && r.stage == Stage::done;
    if (plan) {
        progress("\rPlanning a secondary study ...");
        d = computedesign(r, designinput(r));
        cprintf("\rPlanning a secondary study completed\r\n");
    }
    bool drawn = r.stage != Stage::refused && (!opts.plotdir.empty() || hfd >= 0);
    PlotSpec ps = drawn ? baselineplot(r, opts.logbase, doseunit(opts.doseunit, r.pop().lab)) : PlotSpec();
    bool ok = after(r.stage, written, s, jfd >= 0 ? baselinejson(r, s, talversion, opts.design ? &d : nullptr) : std::string(),
                    ps, "baseline");
    if (tfd >= 0 && r.stage == Stage::done)
        ok = table(baselinerows(r, s)) && ok;
    PowerSpec chart;
    if (plan) {
        writedesign(f, d);
        chart = designplot(d);
        ok = plot(chart, "design") && ok;
    }
    if (hfd >= 0) {
        HtmlPlots pl = htmlplots(drawn ? &ps : nullptr, "baseline analysis");
        if (plan) {
            HtmlPlot p;
            p.svg = inlinesvg(dressed(chart, opts, false), &p.why);
            p.caption = "Power of the p-value tables' test, at the baseline ED50 and against dose.";
            pl.push_back(p);
        }
        html.baseline(r, written && opts.supplement ? &s : nullptr, plan ? &d : nullptr, pl);
        ok = writehtml(false) && ok;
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
    in.unit = doseunit(opts.doseunit, r.pop().lab);
    in.ddfactor = opts.ddfactor;
    in.ddn = opts.ddn;
    in.ddsus = opts.ddsusceptible;
    in.ddres = opts.ddpossible;
    return in;
}

bool Extras::combined(const CombinedResult &r, bool written)
{
    CombinedSupplement s;
    bool summary = written && (opts.supplement || dosebase(opts.logbase, r.pops[0].lab) > 0);
    if (jfd >= 0 || tfd >= 0 || summary)
        s = combsupplement(r, opts.logbase, doseunit(opts.doseunit, r.pops[0].lab));
    if (summary)
        screensummary(s);
    bool drawn = r.stage != Stage::refused && (!opts.plotdir.empty() || hfd >= 0);
    PlotSpec ps = drawn ? combinedplot(r, opts.logbase, doseunit(opts.doseunit, r.pops[0].lab)) : PlotSpec();
    bool ok = after(r.stage, written, s, jfd >= 0 ? combinedjson(r, s, talversion) : std::string(), ps, "combined");
    if (tfd >= 0 && r.stage == Stage::done)
        ok = table(combinedrows(r, s)) && ok;
    if (hfd >= 0) {
        html.combined(r, written && opts.supplement ? &s : nullptr,
                      htmlplots(drawn ? &ps : nullptr, "combined analysis"));
        ok = writehtml(false) && ok;
    }
    return ok;
}

bool Extras::timed(const TimeResult &r, const std::string &line, const std::vector<PlotSpec> &drawn)
{
    bool ok = jfd < 0 || json(line);
    if (tfd >= 0)
        ok = table(timerows(r)) && ok;
    for (const PlotSpec &ps : drawn)
        if (!plot(ps, "time")) {
            ok = false;
            break;
        }
    return ok;
}

bool Extras::survey(const SurveyResult &r)
{
    bool ok = true;
    double base = r.logbase > 0 ? r.logbase : opts.logbase;
    const std::string &unit = r.pops.empty() ? opts.doseunit : doseunit(opts.doseunit, r.pops[0].lab);
    // Real doses put the results in real units on the screen too.
    if (base > 0)
        screensurvey(r, base, unit);
    if (jfd >= 0)
        for (const std::string &line : surveyjson(r, base, unit, talversion))
            if (!(ok = json(line)))
                break;
    if (tfd >= 0)
        ok = table(surveyrows(r, base)) && ok;
    bool plotting = !opts.plotdir.empty();
    for (const std::string &name : opts.plotpops)
        if (plotting && std::none_of(r.pops.begin(), r.pops.end(), [&](const SurveyPopResult &p) { return p.name == name; })) {
            std::string have;
            for (const SurveyPopResult &p : r.pops)
                have += (have.empty() ? "" : ", ") + p.name;
            beep(1, safename("No population '" + name + "' (--plot-populations); the survey has " + have).c_str());
            ok = plotting = false;
        }
    std::vector<PlotSpec> drawn;
    if (plotting || hfd >= 0)
        drawn = surveyplots(r, base, unit, opts.plotpops);
    for (size_t k = 0; k < drawn.size(); k++) {
        // The title asked for, with the part of a survey drawn in several plots.
        if (opts.plottitled)
            drawn[k].title = opts.plottitle.empty() || drawn.size() == 1
                                 ? opts.plottitle
                                 : opts.plottitle + " (" + std::to_string(k + 1) + " of " +
                                       std::to_string(drawn.size()) + ")";
    }
    for (size_t k = 0; plotting && k < drawn.size(); k++)
        if (!plot(drawn[k], "survey", false)) {
            ok = false;
            break;
        }
    if (hfd >= 0) {
        HtmlPlots pl;
        for (const PlotSpec &ps : drawn) {
            HtmlPlots one = htmlplots(&ps, "survey", false);
            pl.insert(pl.end(), one.begin(), one.end());
        }
        html.survey(r, base, unit, opts.supplement, pl);
        ok = writehtml(false) && ok;
    }
    return ok;
}

bool Extras::close()
{
    bool ok = true;
    if (hfd >= 0) {
        ok = writehtml(true);
        int fd = hfd;
        hfd = -1;
        if (::close(fd) != 0 && ok) {
            std::string tmp = "Cannot write " + safename(opts.html) + ": " + std::strerror(errno);
            beep(1, tmp.c_str());
            ok = false;
        }
    }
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
