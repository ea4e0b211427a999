// Probit plots of finished analyses, and their file names.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "export/export.h"

namespace {

// The controls on the points' scale: corrected by Abbott's formula with
// abbottc where the deaths were (abbottc >= 0).
void plotcontrols(PlotPop &p, const std::vector<DataRow> &controls, double abbottc)
{
    for (const DataRow &d : controls) {
        p.csubjects.push_back(d.subjects);
        p.cdeaths.push_back(abbottc >= 0 ? abbottdeaths(d, abbottc)
                                                           : d.deaths);
    }
}

// abbottc: the control proportion the deaths were corrected by (-1: none),
// by which the controls are corrected too.
PlotPop population(const PopulationRecord &pop, const std::string &name, unsigned colour, double abbottc)
{
    PlotPop p;
    p.name = safename(pop.name(name));
    p.colour = colour;
    for (const DataRow &d : pop.data) {
        p.dose.push_back(d.dose);
        p.subjects.push_back(d.subjects);
        p.deaths.push_back(d.deaths);
    }
    plotcontrols(p, pop.lab.controls, abbottc);
    return p;
}

// A separate fit's line and its ED50 with the limits at P = 0.5.
void line(PlotPop &p, const CurveColumn &c, const Percentile &mid)
{
    p.hasline = true;
    p.intercept = c.intercept.est;
    p.slope = c.slope.est;
    p.ed50 = c.ed50.est;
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
    PlotSpec s = newspec("Baseline PROBIT analysis", dosebase(logbase, r.pop().lab), unit);
    s.pops.push_back(population(r.pop(), "baseline", seriescolour(0), r.fit.natural == NAT_ABBOTT ? r.fit.c : -1));
    if (r.stage == Stage::done) {
        line(s.pops[0], curvecolumn(r.fit), r.pct[4]);
        if (cincurve(r.fit.natural))
            s.pops[0].natural = r.fit.c;
    }
    return s;
}

PlotSpec combinedplot(const CombinedResult &r, double logbase, const std::string &unit)
{
    PlotSpec s = newspec("Combined PROBIT analysis", dosebase(logbase, r.pops[0].lab), unit);
    for (size_t k = 0; k < r.pops.size(); k++)
        s.pops.push_back(population(r.pops[k], placename(k), seriescolour(static_cast<int>(k)),
                                    r.hasabbott ? r.pops[k].abbott : -1));
    if (r.stage != Stage::done)
        return s;
    CombinedTables t = combinedtables(r);
    for (const EstimateColumn &c : t.own) {
        const Fit &fit = r.own[static_cast<size_t>(c.pop)];
        PlotPop &p = s.pops[static_cast<size_t>(c.pop)];
        if (c.made) {
            line(p, c.est, fieller(fit, pctcrit(fit), 0.5));
            if (r.natural != NAT_NONE)
                p.natural = fit.c;
        }
    }
    // The equal-slopes curves, dashed, each with its own C of that fit.
    for (const EstimateColumn &c : t.slopes) {
        size_t k = static_cast<size_t>(c.pop);
        PlotPop &p = s.pops[k];
        p.hasdash = c.made;
        p.dintercept = c.est.intercept.est;
        p.dslope = c.est.slope.est;
        if (r.natural != NAT_NONE && k < r.slopes.cs.size())
            p.dnatural = r.slopes.cs[k];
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
    return {stem + ".svg", stem + ".png", stem + ".pdf"};
}

namespace {

// A plot description, the PNG's and the PDF's descriptors (-1 none) and names, the reason's buffer.
using drawfn = int (*)(const PlotSpec *, int, int, const char *, const char *, char *, size_t);
using powerfn = int (*)(const PowerSpec *, int, int, const char *, const char *, char *, size_t);
using releasefn = void (*)();

// The plot module, loaded only from the program's own folder (the build
// tree, where the tests have their copy beside them) and from lib/talvorin
// of the installation: a library dropped anywhere else never runs.
struct Module {
    bool tried = false;
    drawfn draw = nullptr;
    powerfn power = nullptr;
    releasefn release = nullptr;
    std::string why;   // dlerror of the failed load
};

using interfacefn = int (*)();

// The module at path into m; false, with m.why, when it cannot be loaded,
// lacks an entry point or was built for another interface.
bool loadmodule(const std::string &path, Module &m)
{
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // The reason of a module that is there counts more than a missing one.
        const char *e = dlerror();
        if (m.why.empty() || access(path.c_str(), F_OK) == 0)
            m.why = e ? e : path + ": cannot be loaded";
        return false;
    }
    auto version = reinterpret_cast<interfacefn>(dlsym(h, "talvorin_plotinterface"));
    m.draw = reinterpret_cast<drawfn>(dlsym(h, "talvorin_probitplot"));
    m.power = reinterpret_cast<powerfn>(dlsym(h, "talvorin_powerplot"));
    m.release = reinterpret_cast<releasefn>(dlsym(h, "talvorin_plotrelease"));
    if (version && m.draw && m.power && m.release && version() == plotinterface)
        return true;
    const char *e = dlerror();
    if (!(m.draw && m.power && m.release))
        m.why = e ? e : path + ": not the plot module";
    else if (!version)
        m.why = path + ": no talvorin_plotinterface, a plot module of an older program";
    else
        m.why = path + ": plot interface " + std::to_string(version()) + ", the program needs " +
                std::to_string(plotinterface);
    m.draw = nullptr;
    m.power = nullptr;
    m.release = nullptr;
    return false;
}

Module &module()
{
    static Module m;
    if (m.tried)
        return m;
    m.tried = true;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    // Without the program's folder a bare name would be searched for on
    // the library path: nothing is loaded.
    if (n <= 0 || n == sizeof exe || exe[0] != '/') {
        m.why = std::string("the program's own folder cannot be found (/proc/self/exe: ") +
                (n < 0 ? std::strerror(errno) : "no path") + ")";
        return m;
    }
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    for (const char *rel : {"", "../lib/talvorin/"})
        if (loadmodule(dir + rel + "libtalvorin_plot.so", m))
            break;
    return m;
}

// A file of the plot directory, written under a temporary name beside it and
// renamed into place, so that no link met there is followed and an existing
// file is replaced only when it is a regular file.
struct Staged {
    std::string name, tmp;
    int fd = -1;
    int slot = -1;   // a stop by a signal removes tmp too
    ~Staged()
    {
        if (fd >= 0)
            ::close(fd);
        if (!tmp.empty())
            unlink(tmp.c_str());
        keepatstop(slot);
    }
};

bool replaceable(const std::string &name, std::string *err)
{
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    if (err)
        *err = "cannot write " + name + ": not a regular file";
    return false;
}

mode_t filemode()
{
    mode_t u = umask(0);
    umask(u);
    return 0666 & ~u;
}

bool stage(Staged &s, const std::string &name, std::string *err)
{
    s.name = name;
    if (!replaceable(name, err))
        return false;
    std::filesystem::path p(name);
    std::string tmpl = (p.parent_path() / ("." + p.filename().string() + ".XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    s.fd = mkostemp(buf.data(), O_CLOEXEC);
    if (s.fd < 0) {
        if (err)
            *err = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    s.tmp = buf.data();
    s.slot = removeatstop(s.tmp.c_str());
    fchmod(s.fd, filemode());
    return true;
}

bool commit(Staged &s, std::string *err)
{
    int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0) {
        if (err)
            *err = "cannot write " + s.name + ": " + std::strerror(errno);
        return false;
    }
    if (!replaceable(s.name, err))
        return false;
    // rename replaces a link put there meanwhile, never what it points to.
    if (std::rename(s.tmp.c_str(), s.name.c_str()) != 0) {
        if (err)
            *err = "cannot write " + s.name + ": " + std::strerror(errno);
        return false;
    }
    s.tmp.clear();
    keepatstop(s.slot);
    s.slot = -1;
    return true;
}

} // namespace

std::string plotmodulewhy(const std::string &path)
{
    Module m;
    return loadmodule(path, m) ? "" : m.why;
}

void plotsdone()
{
    Module &m = module();
    if (m.release)
        m.release();
}

namespace {

// Writes one drawing under the next names of names in the formats asked:
// the SVG from its layout, the PNG and the PDF with the module's entry
// point that draw picks; to temporary files beside them, renamed into place
// when all are whole.
template <class Draw>
bool writewith(PlotNames &names, const std::string &kind, unsigned formats, std::string *err,
               const PlotLayout &layout, Draw draw)
{
    // The number is taken even when the directory fails, so later plots keep theirs.
    PlotFiles f = names.next(kind);
    if (!names.ready(err))
        return false;
    bool cairo = formats & (PLOT_PNG | PLOT_PDF);
    Module *m = cairo ? &module() : nullptr;
    if (m && !m->draw) {
        if (err)
            *err = "plot module libtalvorin_plot.so not loaded: " + m->why;
        return false;
    }
    Staged svg, png, pdf;
    if (((formats & PLOT_SVG) && !stage(svg, f.svg, err)) || ((formats & PLOT_PNG) && !stage(png, f.png, err)) ||
        ((formats & PLOT_PDF) && !stage(pdf, f.pdf, err)))
        return false;
    if (svg.fd >= 0) {
        if (!plottextsvalid(layout)) {
            if (err)
                *err = "cannot write " + f.svg + ": input string not valid UTF-8";
            return false;
        }
        std::string text = layoutsvg(layout);
        int e = 0;
        if (!appendwhole(svg.fd, text.substr(0, text.size() - 1), &e)) {
            if (err)
                *err = "cannot write " + f.svg + ": " + std::strerror(e ? e : EIO);
            return false;
        }
    }
    if (m) {
        char why[1024] = "";
        int r = draw(*m, png.fd, pdf.fd, f.png.c_str(), f.pdf.c_str(), why, sizeof why);
        if (r == PLOT_NOMEMORY)
            throw std::bad_alloc();
        if (r != PLOT_WRITTEN) {
            if (err)
                *err = why;
            return false;
        }
    }
    for (Staged *s : {&svg, &png, &pdf})
        if (s->fd >= 0 && !commit(*s, err))
            return false;
    return true;
}

} // namespace

bool writeplot(const PlotSpec &ps, PlotNames &names, const std::string &kind, std::string *err, unsigned formats)
{
    return writewith(names, kind, formats, err, plotlayout(ps),
                     [&](Module &m, int png, int pdf, const char *pn, const char *dn, char *why, size_t n) {
                         return m.draw(&ps, png, pdf, pn, dn, why, n);
                     });
}

bool writeplot(const PowerSpec &ps, PlotNames &names, const std::string &kind, std::string *err, unsigned formats)
{
    return writewith(names, kind, formats, err, powerlayout(ps),
                     [&](Module &m, int png, int pdf, const char *pn, const char *dn, char *why, size_t n) {
                         return m.power(&ps, png, pdf, pn, dn, why, n);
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
        ps.name = (d.byrr ? "RR " + figuref("%g", d.rr[k]) : "shift " + figuref("%g", d.shift[k]));
        ps.colour = seriescolour(static_cast<int>(k));
        for (double x : d.curvex)
            ps.x.push_back(real ? realdose(d.logbase, x) : x);
        ps.y = d.curve[k];
        bydose.series.push_back(ps);
    }
    return s;
}
