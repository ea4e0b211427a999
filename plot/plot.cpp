#include "plot/plot.h"

#include <algorithm>
#include <cairo-svg.h>
#include <cairo.h>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <new>
#include <unistd.h>

namespace {

const double zedge = 3.090232306167813;   // probit of 99.9%: the top edge (bottom: its negative)
const double pcts[] = {1, 5, 10, 25, 50, 75, 90, 95, 99};

const double pi = 3.14159265358979323846;

// t on [0,1] across an axis, held to [-1,2] so pixels stay finite.
double hold(double t)
{
    if (std::isnan(t)) return 0.0;
    return std::min(2.0, std::max(-1.0, t));
}

void setcolour(cairo_t *cr, unsigned c)
{
    cairo_set_source_rgb(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
}

std::string fmtg(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Steps of 1, 2 or 5 times a power of ten, about six across [lo, hi].
std::vector<double> nicesteps(double lo, double hi)
{
    std::vector<double> out;
    double raw = (hi - lo) / 6.0;
    if (!(raw > 0) || !std::isfinite(raw)) return out;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * mag >= raw) { step = m * mag; break; }
    for (double v = std::ceil(lo / step) * step; v <= hi && out.size() < 20; v += step)
        out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return out;
}

}  // namespace

// Nice values of the dose, or of BASE^dose with a log base.
std::vector<PlotTick> plotticks(const PlotSpec &ps, const PlotFrame &fr)
{
    std::vector<PlotTick> ticks;
    double b = ps.logbase;
    if (!(b > 1) || !std::isfinite(b)) {
        for (double v : nicesteps(fr.dmin, fr.dmax)) ticks.push_back({v, fmtg(v)});
        return ticks;
    }
    // Decimal exponents of the real doses at both ends.
    double l10 = std::log10(b);
    double e0 = fr.dmin * l10, e1 = fr.dmax * l10;
    auto add = [&](double m, int k) {
        double lv = std::log10(m) + k;
        if (lv >= e0 && lv <= e1)
            ticks.push_back({lv / l10, std::abs(k) <= 300 ? fmtg(m * std::pow(10.0, k))
                                                           : fmtg(m) + "e" + std::to_string(k)});
    };
    if (!(e1 - e0 < 1e4)) return ticks;
    int k0 = static_cast<int>(std::floor(e0)), k1 = static_cast<int>(std::ceil(e1));
    if (e1 - e0 >= 2.0) {
        int every = std::max(1, (k1 - k0) / 8);
        for (int k = k0; k <= k1; ++k)
            if (k % every == 0) add(1.0, k);
        return ticks;
    }
    for (const std::vector<double> &ms : {std::vector<double>{1, 2, 5}, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
        ticks.clear();
        for (int k = k0; k <= k1; ++k)
            for (double m : ms) add(m, k);
        if (ticks.size() >= 3) return ticks;
    }
    // Less than a factor of about two across: plain steps of the real dose.
    if (std::fabs(e0) < 300 && std::fabs(e1) < 300) {
        ticks.clear();
        for (double v : nicesteps(std::pow(10.0, e0), std::pow(10.0, e1)))
            if (v > 0) ticks.push_back({std::log10(v) / l10, fmtg(v)});
    }
    return ticks;
}

namespace {

void text(cairo_t *cr, double x, double y, const std::string &s, double halign, double valign)
{
    cairo_text_extents_t te;
    cairo_text_extents(cr, s.c_str(), &te);
    cairo_move_to(cr, x - te.x_bearing - halign * te.width, y - te.y_bearing - valign * te.height);
    cairo_show_text(cr, s.c_str());
}

void dot(cairo_t *cr, double x, double y)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, 4.0, 0, 2 * pi);
    cairo_fill(cr);
}

// The mark of a series at (x, y), about the size of the dot.
void mark(cairo_t *cr, int kind, double x, double y)
{
    const double r = 4.5;
    switch (kind % MARK_KINDS) {
    case MARK_SQUARE:
        cairo_rectangle(cr, x - r * 0.85, y - r * 0.85, r * 1.7, r * 1.7);
        break;
    case MARK_TRIANGLE:
    case MARK_DOWN: {
        double d = kind % MARK_KINDS == MARK_TRIANGLE ? 1 : -1;
        cairo_move_to(cr, x, y - d * r * 1.15);
        cairo_line_to(cr, x - r, y + d * r * 0.75);
        cairo_line_to(cr, x + r, y + d * r * 0.75);
        cairo_close_path(cr);
        break;
    }
    case MARK_DIAMOND:
        cairo_move_to(cr, x, y - r * 1.2);
        cairo_line_to(cr, x + r, y);
        cairo_line_to(cr, x, y + r * 1.2);
        cairo_line_to(cr, x - r, y);
        cairo_close_path(cr);
        break;
    case MARK_CROSS:
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, x - r, y - r);
        cairo_line_to(cr, x + r, y + r);
        cairo_move_to(cr, x - r, y + r);
        cairo_line_to(cr, x + r, y - r);
        cairo_stroke(cr);
        return;
    default:
        dot(cr, x, y);
        return;
    }
    cairo_fill(cr);
}

// An open triangle pointing at an edge: down (dir 1) near the bottom, up (-1) near the top.
void edgemark(cairo_t *cr, double x, double y, double dir)
{
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x - 5, y - dir * 9);
    cairo_line_to(cr, x + 5, y - dir * 9);
    cairo_close_path(cr);
    cairo_stroke(cr);
}

void bar(cairo_t *cr, double x0, double x1, double y, bool cap0, bool cap1)
{
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x1, y);
    cairo_stroke(cr);
    for (int i = 0; i < 2; ++i) {
        double x = i ? x1 : x0;
        if (i ? cap1 : cap0) {
            cairo_move_to(cr, x, y - 5);
            cairo_line_to(cr, x, y + 5);
        } else {   // open end: an arrow head
            double d = i ? -7 : 7;
            cairo_move_to(cr, x + d, y - 4);
            cairo_line_to(cr, x, y);
            cairo_line_to(cr, x + d, y + 4);
        }
        cairo_stroke(cr);
    }
}

// The part of z = a + b*dose inside the plot area, as one segment.
// P = C + (1 - C) Phi(a + b x) across the area, as a polyline.
void naturalcurve(cairo_t *cr, const PlotFrame &fr, double a, double b, double c)
{
    if (!std::isfinite(a) || !std::isfinite(b) || !(c > 0 && c < 1)) return;
    const int steps = 200;
    for (int i = 0; i <= steps; ++i) {
        double x = fr.dmin + (fr.dmax - fr.dmin) * i / steps;
        double p = c + (1 - c) * 0.5 * std::erfc(-(a + b * x) / std::sqrt(2.0));
        double y = fr.ypix(p);
        if (i == 0)
            cairo_move_to(cr, fr.xpix(x), y);
        else
            cairo_line_to(cr, fr.xpix(x), y);
    }
    cairo_stroke(cr);
}

void probitline(cairo_t *cr, const PlotFrame &fr, double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b)) return;
    double lo = fr.dmin, hi = fr.dmax;
    if (b == 0.0) {
        if (a < fr.zmin || a > fr.zmax) return;
    } else {
        double x1 = (fr.zmin - a) / b, x2 = (fr.zmax - a) / b;
        lo = std::max(lo, std::min(x1, x2));
        hi = std::min(hi, std::max(x1, x2));
        if (!(lo < hi)) return;
    }
    cairo_move_to(cr, fr.xpix(lo), fr.zpix(a + b * lo));
    cairo_line_to(cr, fr.xpix(hi), fr.zpix(a + b * hi));
    cairo_stroke(cr);
}

std::string doselabel(const PlotSpec &ps)
{
    std::string s = "Dose";
    bool logged = ps.logbase > 1 && std::isfinite(ps.logbase);
    if (!ps.unit.empty() && logged) return s + " (" + ps.unit + ", log scale)";
    // Without a log base the axis is the analysis scale, most often log
    // doses: a unit there would read as real doses.
    if (logged) return s + " (log scale)";
    return s + " (as given)";
}

const double dashpattern[] = {8.0, 5.0};   // the equal-slopes lines
const double dotpattern[] = {2.0, 4.0};    // the natural mortality levels

// White ground, the probit grid with its labels, the dose ticks, the frame
// and the titles.
void drawaxes(cairo_t *cr, const PlotSpec &ps, const PlotFrame &fr)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    double w = fr.right - fr.left, h = fr.bottom - fr.top;
    cairo_set_font_size(cr, 12);
    cairo_set_line_width(cr, 1.0);
    for (double pc : pcts) {
        double y = fr.zpix(probitq(pc / 100.0));
        setcolour(cr, pc == 50 ? 0xb0b0b0 : 0xdddddd);
        cairo_move_to(cr, fr.left, y);
        cairo_line_to(cr, fr.right, y);
        cairo_stroke(cr);
        setcolour(cr, 0);
        cairo_move_to(cr, fr.left - 5, y);
        cairo_line_to(cr, fr.left, y);
        cairo_stroke(cr);
        text(cr, fr.left - 8, y, fmtg(pc), 1.0, 0.5);
    }
    setcolour(cr, 0);
    for (const PlotTick &t : plotticks(ps, fr)) {
        double x = fr.xpix(t.dose);
        cairo_move_to(cr, x, fr.bottom);
        cairo_line_to(cr, x, fr.bottom + 5);
        cairo_stroke(cr);
        text(cr, x, fr.bottom + 9, t.label, 0.5, 0.0);
    }
    cairo_rectangle(cr, fr.left, fr.top, w, h);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 14);
    text(cr, fr.left + w / 2, fr.bottom + 32, doselabel(ps), 0.5, 0.0);
    cairo_save(cr);
    cairo_translate(cr, fr.left - 45, fr.top + h / 2);
    cairo_rotate(cr, -pi / 2);
    text(cr, 0, 0, "Mortality (%, probit scale)", 0.5, 1.0);
    cairo_restore(cr);
    cairo_set_font_size(cr, 16);
    text(cr, fr.left + w / 2, 16, ps.title, 0.5, 0.0);
}

// The fitted lines: dashed first, so the solid ones stay on top.
void drawlines(cairo_t *cr, const PlotSpec &ps, const PlotFrame &fr)
{
    cairo_set_line_width(cr, 2.5);
    for (const PlotPop &p : ps.pops) {
        if (!p.hasdash) continue;
        setcolour(cr, p.colour);
        cairo_set_dash(cr, dashpattern, 2, 0);
        probitline(cr, fr, p.dintercept, p.dslope);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    for (const PlotPop &p : ps.pops) {
        if (!p.hasline) continue;
        setcolour(cr, p.colour);
        if (p.natural > 0) {
            naturalcurve(cr, fr, p.intercept, p.slope, p.natural);
            cairo_set_line_width(cr, 1.5);
            cairo_set_dash(cr, dotpattern, 2, 0);
            double y = fr.ypix(p.natural);
            cairo_move_to(cr, fr.left, y);
            cairo_line_to(cr, fr.right, y);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
            cairo_set_line_width(cr, 2.5);
        } else {
            probitline(cr, fr, p.intercept, p.slope);
        }
    }
}

// ED50 bars at 50%, apart from each other when there are two or more.
void drawbars(cairo_t *cr, const PlotSpec &ps, const PlotFrame &fr)
{
    size_t n = ps.pops.size();
    for (size_t i = 0; i < n; ++i) {
        const PlotPop &p = ps.pops[i];
        if (!std::isfinite(p.ed50)) continue;
        double y = fr.zpix(0.0) + (n > 1 ? (static_cast<double>(i) - (n - 1) / 2.0) * 8.0 : 0.0);
        bool has0 = std::isfinite(p.lo), has1 = std::isfinite(p.hi);
        double x0 = has0 ? fr.xpix(p.lo) : fr.left, x1 = has1 ? fr.xpix(p.hi) : fr.right;
        setcolour(cr, p.colour);
        bar(cr, x0, x1, y, has0, has1);
        // The mark itself on the 50% line; only the bars stand apart.
        double x = fr.xpix(p.ed50), y50 = fr.zpix(0.0);
        cairo_move_to(cr, x, y50 - 6);
        cairo_line_to(cr, x + 5, y50);
        cairo_line_to(cr, x, y50 + 6);
        cairo_line_to(cr, x - 5, y50);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

// Which of the legend's keys to the glyphs the points needed.
struct Glyphs {
    bool none = false, all = false, binned = false;
};

// One observed proportion at x: none and all at the edges with their own
// mark, the others with the series' mark, or a dot for a control.
void proportion(cairo_t *cr, const PlotFrame &fr, int mk, bool control, double x, double prop, Glyphs &g)
{
    g.none = g.none || prop <= 0;
    g.all = g.all || prop >= 1;
    if (prop <= 0)
        edgemark(cr, x, fr.bottom - 1, 1);
    else if (prop >= 1)
        edgemark(cr, x, fr.top + 1, -1);
    else if (control)
        dot(cr, x, fr.ypix(prop));
    else
        mark(cr, mk, x, fr.ypix(prop));
}

// The observed proportions, and the controls at the left edge.
Glyphs drawpoints(cairo_t *cr, const PlotSpec &ps, const PlotFrame &fr)
{
    Glyphs g;
    for (const PlotPop &p : ps.pops) {
        setcolour(cr, p.colour);
        bool b = false;
        for (const PlotPoint &pt : plotpoints(p, fr, &b))
            proportion(cr, fr, p.mark, false, fr.xpix(pt.dose), pt.prop, g);
        size_t nc = std::min(p.csubjects.size(), p.cdeaths.size());
        for (size_t j = 0; j < nc; ++j) {
            double prop = p.cdeaths[j] / p.csubjects[j];
            if (!(p.csubjects[j] > 0) || !std::isfinite(prop)) continue;
            proportion(cr, fr, p.mark, true, fr.left + 6, prop, g);
        }
        g.binned = g.binned || b;
    }
    return g;
}

// The legend right of the area, one entry below the other.
struct Legend {
    cairo_t *cr;
    double lx, ly;
    void entry(const std::string &label)
    {
        setcolour(cr, 0);
        text(cr, lx + 34, ly, label, 0.0, 0.5);
        ly += 22;
    }
    // A sample of a line in colour with the given pattern (nullptr: solid).
    void sample(unsigned colour, double width, const double *pattern)
    {
        setcolour(cr, colour);
        cairo_set_line_width(cr, width);
        if (pattern) cairo_set_dash(cr, pattern, 2, 0);
        cairo_move_to(cr, lx, ly);
        cairo_line_to(cr, lx + 28, ly);
        cairo_stroke(cr);
        if (pattern) cairo_set_dash(cr, nullptr, 0, 0);
    }
};

// Each population's entries; true when one has an ED50 bar.
bool legendpops(Legend &lg, const PlotSpec &ps)
{
    bool anyed50 = false;
    for (const PlotPop &p : ps.pops) {
        setcolour(lg.cr, p.colour);
        mark(lg.cr, p.mark, lg.lx + 14, lg.ly);
        if (p.hasline) {
            cairo_set_line_width(lg.cr, 2.5);
            cairo_move_to(lg.cr, lg.lx, lg.ly);
            cairo_line_to(lg.cr, lg.lx + 28, lg.ly);
            cairo_stroke(lg.cr);
        }
        lg.entry(p.name);
        if (p.hasdash) {
            lg.sample(p.colour, 2.5, dashpattern);
            lg.entry(p.name + ", equal slopes");
        }
        if (p.hasline && p.natural > 0) {
            lg.sample(p.colour, 1.5, dotpattern);
            lg.entry(p.name + ", natural mortality");
        }
        anyed50 = anyed50 || std::isfinite(p.ed50);
    }
    return anyed50;
}

// The keys to the glyphs drawn: 0% points down at the bottom edge, 100% up
// at the top, the ED50 bar, the pooled points.
void legendglyphs(Legend &lg, const Glyphs &g, bool anyed50)
{
    if (g.none) {
        setcolour(lg.cr, 0x404040);
        edgemark(lg.cr, lg.lx + 14, lg.ly + 4, 1);
        lg.entry("0% (at the bottom edge)");
    }
    if (g.all) {
        setcolour(lg.cr, 0x404040);
        edgemark(lg.cr, lg.lx + 14, lg.ly - 4, -1);
        lg.entry("100% (at the top edge)");
    }
    if (anyed50) {
        setcolour(lg.cr, 0x404040);
        bar(lg.cr, lg.lx + 2, lg.lx + 26, lg.ly, true, true);
        lg.entry("ED50, 95% limits");
    }
    if (g.binned) {
        setcolour(lg.cr, 0x404040);
        dot(lg.cr, lg.lx + 14, lg.ly);
        lg.entry("dose levels pooled");
        lg.entry("in bins of the axis");
    }
}

void draw(cairo_t *cr, const PlotSpec &ps, const PlotFrame &fr)
{
    drawaxes(cr, ps, fr);
    // Lines and bars inside the area only.
    cairo_save(cr);
    cairo_rectangle(cr, fr.left, fr.top, fr.right - fr.left, fr.bottom - fr.top);
    cairo_clip(cr);
    drawlines(cr, ps, fr);
    drawbars(cr, ps, fr);
    cairo_restore(cr);
    Glyphs g = drawpoints(cr, ps, fr);
    cairo_set_font_size(cr, 12);
    Legend lg{cr, fr.right + 18, fr.top + 10};
    bool anyed50 = legendpops(lg, ps);
    legendglyphs(lg, g, anyed50);
}

bool fail(std::string *err, const std::string &path, cairo_status_t st, int errnum)
{
    if (st == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    if (err) *err = "cannot write " + path + ": " + (errnum ? std::strerror(errnum) : cairo_status_to_string(st));
    return false;
}

// cairo's output to a descriptor; the first failed write is kept.
struct Sink {
    int fd;
    int err = 0;
};

cairo_status_t sinkwrite(void *closure, const unsigned char *data, unsigned int length)
{
    Sink *k = static_cast<Sink *>(closure);
    while (length > 0) {
        ssize_t n = ::write(k->fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            k->err = n < 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

double PlotFrame::xpix(double dose) const
{
    return left + hold((dose - dmin) / (dmax - dmin)) * (right - left);
}

double PlotFrame::zpix(double z) const
{
    return bottom - hold((z - zmin) / (zmax - zmin)) * (bottom - top);
}

double PlotFrame::ypix(double p) const
{
    if (!(p > 0)) return bottom;
    if (!(p < 1)) return top;
    return zpix(std::min(zmax, std::max(zmin, probitq(p))));
}

PlotFrame plotframe(const PlotSpec &ps)
{
    PlotFrame fr;
    fr.left = 80;
    fr.right = 590;
    fr.top = 44;
    fr.bottom = 490;
    fr.zmin = -zedge;
    fr.zmax = zedge;

    // The doses span the axis; an ED50 or a limit widens it by up to the
    // doses' own span on either side, further ones run off the edge.
    // Doses too large to subtract from each other are left out.
    auto usable = [](double v) { return std::isfinite(v) && std::fabs(v) < 1e150; };
    double lo = INFINITY, hi = -INFINITY;
    for (const PlotPop &p : ps.pops)
        for (double d : p.dose)
            if (usable(d)) { lo = std::min(lo, d); hi = std::max(hi, d); }
    if (lo > hi)
        for (const PlotPop &p : ps.pops)
            if (usable(p.ed50)) { lo = std::min(lo, p.ed50); hi = std::max(hi, p.ed50); }
    if (lo > hi) { lo = 0; hi = 1; }
    double span = hi - lo;
    if (span <= std::fabs(hi) * 1e-12 || span <= 1e-300) {
        span = std::max(1.0, std::fabs(hi) * 0.1);
        lo -= span / 2;
        hi += span / 2;
    }
    double wlo = lo - span, whi = hi + span;
    for (const PlotPop &p : ps.pops)
        for (double v : {p.ed50, p.lo, p.hi})
            if (usable(v) && v >= wlo && v <= whi) { lo = std::min(lo, v); hi = std::max(hi, v); }
    double pad = (hi - lo) * 0.05;
    fr.dmin = lo - pad;
    fr.dmax = hi + pad;
    return fr;
}

double probitq(double p)
{
    // Wichura's algorithm AS 241 (PPND16), about 16 digits.
    if (!(p >= 0 && p <= 1)) return NAN;
    if (p == 0) return -INFINITY;
    if (p == 1) return INFINITY;
    double q = p - 0.5, r, v;
    if (std::fabs(q) <= 0.425) {
        r = 0.180625 - q * q;
        return q * (((((((2.5090809287301226727e+3 * r + 3.3430575583588128105e+4) * r +
                         6.7265770927008700853e+4) * r + 4.5921953931549871457e+4) * r +
                       1.3731693765509461125e+4) * r + 1.9715909503065514427e+3) * r +
                     1.3314166789178437745e+2) * r + 3.3871328727963666080e0) /
               (((((((5.2264952788528545610e+3 * r + 2.8729085735721942674e+4) * r +
                     3.9307895800092710610e+4) * r + 2.1213794301586595867e+4) * r +
                   5.3941960214247511077e+3) * r + 6.8718700749205790830e+2) * r +
                 4.2313330701600911252e+1) * r + 1.0);
    }
    r = std::sqrt(-std::log(q < 0 ? p : 1.0 - p));
    if (r <= 5.0) {
        r -= 1.6;
        v = (((((((7.74545014278341407640e-4 * r + 2.27238449892691845833e-2) * r +
                  2.41780725177450611770e-1) * r + 1.27045825245236838258e0) * r +
                3.64784832476320460504e0) * r + 5.76949722146069140550e0) * r +
              4.63033784615654529590e0) * r + 1.42343711074968357734e0) /
            (((((((1.05075007164441684324e-9 * r + 5.47593808499534494600e-4) * r +
                  1.51986665636164571966e-2) * r + 1.48103976427480074590e-1) * r +
                6.89767334985100004550e-1) * r + 1.67638483018380384940e0) * r +
              2.05319162663775882187e0) * r + 1.0);
    } else {
        r -= 5.0;
        v = (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
                  1.24266094738807843860e-3) * r + 2.65321895265761230930e-2) * r +
                2.96560571828504891230e-1) * r + 1.78482653991729133580e0) * r +
              5.46378491116411436990e0) * r + 6.65790464350110377720e0) /
            (((((((2.04426310338993978564e-15 * r + 1.42151175831644588870e-7) * r +
                  1.84631831751005468180e-5) * r + 7.86869131145613259100e-4) * r +
                1.48753612908506148525e-2) * r + 1.36929880922735805310e-1) * r +
              5.99832206555887937690e-1) * r + 1.0);
    }
    return q < 0 ? -v : v;
}

namespace {

// Draws with draw(cr) and lets cr go; the drawing's status.  cairo stops
// drawing at its first error (a text that is not UTF-8) and says so only here.
template <class Draw>
cairo_status_t drawwith(Draw draw, cairo_t *cr)
{
    draw(cr);
    cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    return st;
}

// Draws with draw(cr) onto an SVG and a PNG surface of the plot's size,
// written to the descriptors (-1 skips one); the names are for messages.
template <class Draw>
bool render(Draw draw, int svgfd, int pngfd, std::string *err, const std::string &svgname,
            const std::string &pngname)
{
    if (svgfd >= 0) {
        Sink k{svgfd};
        cairo_surface_t *s = cairo_svg_surface_create_for_stream(sinkwrite, &k, plotwidth, plotheight);
        cairo_svg_surface_set_document_unit(s, CAIRO_SVG_UNIT_PX);
        cairo_t *cr = cairo_create(s);
        cairo_status_t drawn = drawwith(draw, cr);
        cairo_surface_finish(s);
        cairo_status_t st = cairo_surface_status(s);
        cairo_surface_destroy(s);
        if (drawn != CAIRO_STATUS_SUCCESS) return fail(err, svgname, drawn, 0);
        if (st != CAIRO_STATUS_SUCCESS) return fail(err, svgname, st, k.err);
    }
    if (pngfd >= 0) {
        cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plotwidth, plotheight);
        cairo_t *cr = cairo_create(s);
        cairo_status_t drawn = drawwith(draw, cr);
        if (drawn != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return fail(err, pngname, drawn, 0);
        }
        Sink k{pngfd};
        cairo_status_t st = cairo_surface_status(s);
        if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_write_to_png_stream(s, sinkwrite, &k);
        cairo_surface_destroy(s);
        if (st != CAIRO_STATUS_SUCCESS) return fail(err, pngname, st, k.err);
    }
    return true;
}

// The same to files by name (an empty one skipped), created or replaced.
template <class Draw>
bool renderfiles(Draw draw, const std::string &svgpath, const std::string &pngpath, std::string *err)
{
    const std::string *paths[2] = {&svgpath, &pngpath};
    int fds[2] = {-1, -1};
    bool ok = true;
    for (int i = 0; i < 2 && ok; i++) {
        if (paths[i]->empty()) continue;
        fds[i] = ::open(paths[i]->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fds[i] < 0) {
            if (err) *err = "cannot write " + *paths[i] + ": " + std::strerror(errno);
            ok = false;
        }
    }
    ok = ok && render(draw, fds[0], fds[1], err, svgpath, pngpath);
    for (int i = 0; i < 2; i++)
        if (fds[i] >= 0 && ::close(fds[i]) != 0 && ok) {
            if (err) *err = "cannot write " + *paths[i] + ": " + std::strerror(errno);
            ok = false;
        }
    return ok;
}

// The power chart's drawing.
void drawpower(cairo_t *cr, const PowerSpec &ps);

// Where a power panel's values go: x (log10 of x on a log axis) from xmin
// to xmax across [l, r], power 0 to 1 from b up to t.
struct PanelMap {
    double l, r, t, b;
    bool logx;
    double xmin = INFINITY, xmax = -INFINITY;
    double xp(double x) const
    {
        double v = logx ? (x > 0 ? std::log10(x) : NAN) : x;
        return l + hold((v - xmin) / (xmax - xmin)) * (r - l);
    }
    double yp(double y) const { return b - hold(y) * (b - t); }
};

// The x range of the panel's points, a unit either side of a single one.
PanelMap panelmap(const PowerPanel &pp, double l, double r, double t, double b)
{
    PanelMap mp{l, r, t, b, pp.logx};
    for (const PowerSeries &s : pp.series)
        for (double x : s.x)
            if (std::isfinite(x) && (!pp.logx || x > 0)) {
                double v = pp.logx ? std::log10(x) : x;
                mp.xmin = std::min(mp.xmin, v);
                mp.xmax = std::max(mp.xmax, v);
            }
    if (!(mp.xmin < mp.xmax)) {
        double c = std::isfinite(mp.xmin) ? mp.xmin : 0;
        mp.xmin = c - 1;
        mp.xmax = c + 1;
    }
    return mp;
}

// The ticks of the x axis: 1, 2 and 5 of each decade on a log axis.
std::vector<double> panelticks(const PanelMap &mp)
{
    std::vector<double> ticks;
    if (mp.logx) {
        for (int e = static_cast<int>(std::floor(mp.xmin)); e <= static_cast<int>(std::ceil(mp.xmax)); e++)
            for (double m : {1.0, 2.0, 5.0}) {
                double v = std::log10(m) + e;
                if (v >= mp.xmin - 1e-9 && v <= mp.xmax + 1e-9) ticks.push_back(m * std::pow(10.0, e));
            }
    } else {
        ticks = nicesteps(mp.xmin, mp.xmax);
    }
    return ticks;
}

// The panel's frame, ticks, axis label and title, and the 0.8 and 0.9
// targets dotted.
void panelaxes(cairo_t *cr, const PowerPanel &pp, const PanelMap &mp)
{
    double l = mp.l, r = mp.r, t = mp.t, b = mp.b;
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, l, t, r - l, b - t);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 11);
    for (int k = 0; k <= 5; k++) {
        double y = k / 5.0;
        cairo_move_to(cr, l - 4, mp.yp(y));
        cairo_line_to(cr, l, mp.yp(y));
        cairo_stroke(cr);
        text(cr, l - 7, mp.yp(y), fmtg(y), 1.0, 0.5);
    }
    for (double x : panelticks(mp)) {
        cairo_move_to(cr, mp.xp(x), b);
        cairo_line_to(cr, mp.xp(x), b + 4);
        cairo_stroke(cr);
        text(cr, mp.xp(x), b + 7, fmtg(x), 0.5, 0.0);
    }
    text(cr, (l + r) / 2, b + 24, pp.xlabel, 0.5, 0.0);
    cairo_set_font_size(cr, 13);
    text(cr, (l + r) / 2, t - 10, pp.title, 0.5, 1.0);
    double dash[] = {2.0, 3.0};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    for (double y : {0.8, 0.9}) {
        cairo_move_to(cr, l, mp.yp(y));
        cairo_line_to(cr, r, mp.yp(y));
        cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
}

// Each series a line through its points, broken where one is missing, with
// its legend entry at the top right.
void panelseries(cairo_t *cr, const PowerPanel &pp, const PanelMap &mp)
{
    cairo_set_font_size(cr, 11);
    double ly = mp.t + 14;
    for (const PowerSeries &s : pp.series) {
        setcolour(cr, s.colour);
        cairo_set_line_width(cr, 2.0);
        bool pen = false;
        for (size_t i = 0; i < s.x.size() && i < s.y.size(); i++) {
            double x = mp.xp(s.x[i]), y = mp.yp(s.y[i]);
            if (!std::isfinite(s.y[i]) || !std::isfinite(x)) {
                pen = false;
                continue;
            }
            if (pen)
                cairo_line_to(cr, x, y);
            else
                cairo_move_to(cr, x, y);
            pen = true;
        }
        cairo_stroke(cr);
        cairo_move_to(cr, mp.r - 110, ly);
        cairo_line_to(cr, mp.r - 90, ly);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        text(cr, mp.r - 84, ly, s.name, 0.0, 0.5);
        ly += 15;
    }
}

// One panel of a power chart in the box [l, r] x [t, b].
void powerpanel(cairo_t *cr, const PowerPanel &pp, double l, double r, double t, double b)
{
    PanelMap mp = panelmap(pp, l, r, t, b);
    panelaxes(cr, pp, mp);
    panelseries(cr, pp, mp);
}

void drawpower(cairo_t *cr, const PowerSpec &ps)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 16);
    text(cr, plotwidth / 2.0, 14, ps.title, 0.5, 0.0);
    powerpanel(cr, ps.panels[0], 60, 380, 80, plotheight - 60);
    powerpanel(cr, ps.panels[1], 460, 780, 80, plotheight - 60);
}

}  // namespace

std::vector<PlotPoint> plotpoints(const PlotPop &p, const PlotFrame &fr, bool *binned)
{
    std::vector<PlotPoint> pts;
    size_t m = std::min(p.dose.size(), std::min(p.subjects.size(), p.deaths.size()));
    bool pool = m > plotbinlevels;
    if (binned) *binned = pool;
    // Pooled: deaths and subjects summed over each of plotbins equal
    // stretches of the dose axis, drawn at the bin's subject-weighted dose.
    std::vector<double> sd, sn, sx;
    if (pool) {
        sd.assign(plotbins, 0.0);
        sn.assign(plotbins, 0.0);
        sx.assign(plotbins, 0.0);
    }
    for (size_t j = 0; j < m; ++j) {
        double d = p.dose[j], prop = p.deaths[j] / p.subjects[j];
        if (!std::isfinite(d) || !(p.subjects[j] > 0) || !std::isfinite(prop)) continue;
        if (d < fr.dmin || d > fr.dmax) continue;
        if (!pool) {
            pts.push_back({d, prop});
            continue;
        }
        double t = (d - fr.dmin) / (fr.dmax - fr.dmin);
        size_t b = std::min(plotbins - 1, static_cast<size_t>(std::max(0.0, t) * plotbins));
        sd[b] += p.deaths[j];
        sn[b] += p.subjects[j];
        sx[b] += d * p.subjects[j];
    }
    for (size_t b = 0; pool && b < plotbins; ++b)
        if (sn[b] > 0 && std::isfinite(sd[b] / sn[b]) && std::isfinite(sx[b] / sn[b]))
            pts.push_back({std::min(fr.dmax, std::max(fr.dmin, sx[b] / sn[b])), sd[b] / sn[b]});
    return pts;
}

bool probitplotfd(const PlotSpec &ps, int svgfd, int pngfd, std::string *err, const std::string &svgname,
                  const std::string &pngname)
{
    PlotFrame fr = plotframe(ps);
    return render([&](cairo_t *cr) { draw(cr, ps, fr); }, svgfd, pngfd, err, svgname, pngname);
}

bool powerplotfd(const PowerSpec &ps, int svgfd, int pngfd, std::string *err, const std::string &svgname,
                 const std::string &pngname)
{
    return render([&](cairo_t *cr) { drawpower(cr, ps); }, svgfd, pngfd, err, svgname, pngname);
}

bool probitplot(const PlotSpec &ps, const std::string &svgpath, const std::string &pngpath,
                std::string *err)
{
    PlotFrame fr = plotframe(ps);
    return renderfiles([&](cairo_t *cr) { draw(cr, ps, fr); }, svgpath, pngpath, err);
}

bool powerplot(const PowerSpec &ps, const std::string &svgpath, const std::string &pngpath, std::string *err)
{
    return renderfiles([&](cairo_t *cr) { drawpower(cr, ps); }, svgpath, pngpath, err);
}

void plotrelease()
{
    cairo_debug_reset_static_data();
    FcFini();
}

// The entry points of the plot module, which the program loads only when
// it is asked for plots (cairo and its libraries cost a session's start).
namespace {

template <class Drawing, class Draw>
PlotStatus moduleentry(Draw drawfd, const Drawing *ps, int svgfd, int pngfd, const char *svgname, const char *pngname,
                       char *err, size_t errlen)
{
    try {
        std::string why;
        bool ok = drawfd(*ps, svgfd, pngfd, &why, svgname, pngname);
        if (!ok && err && errlen > 0)
            std::snprintf(err, errlen, "%s", why.c_str());
        return ok ? PLOT_WRITTEN : PLOT_FAILED;
    } catch (const std::bad_alloc &) {
        return PLOT_NOMEMORY;
    }
}

}  // namespace

extern "C" int talvorin_probitplot(const PlotSpec *ps, int svgfd, int pngfd, const char *svgname,
                                   const char *pngname, char *err, size_t errlen)
{
    return moduleentry(probitplotfd, ps, svgfd, pngfd, svgname, pngname, err, errlen);
}

extern "C" int talvorin_powerplot(const PowerSpec *ps, int svgfd, int pngfd, const char *svgname,
                                  const char *pngname, char *err, size_t errlen)
{
    return moduleentry(powerplotfd, ps, svgfd, pngfd, svgname, pngname, err, errlen);
}

extern "C" int talvorin_plotinterface() { return plotinterface; }

extern "C" void talvorin_plotrelease()
{
    plotrelease();
}
