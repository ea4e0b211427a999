// The layout of the probit plots and the power charts, and its SVG: shapes
// and texts in CSS pixels, without cairo, so that the program can write the
// SVG (and put it in HTML) without loading the drawing module.
#include "plot/plot.h"
#include "dist/dist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const double zedge = 3.090232306167813;   // probit of 99.9%: the top edge (bottom: its negative)
const double pcts[] = {1, 5, 10, 25, 50, 75, 90, 95, 99};

// t on [0,1] across an axis, held to [-1,2] so pixels stay finite.
double hold(double t)
{
    if (std::isnan(t)) return 0.0;
    return std::min(2.0, std::max(-1.0, t));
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

double Phi(double z) { return normtail(-z); }

// The length of the UTF-8 character at s[i], 0 when it is not one.
size_t utf8len(const std::string &s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
    unsigned long cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; k++) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    bool shortest = n == 1 || (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
    return shortest && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) ? n : 0;
}

// Advances of the printable ASCII characters in 1/1000 em: for each the
// larger of advance and ink of DejaVu Sans (what "sans-serif" is on most
// Linux systems, and among the widest) and Liberation Sans (Arial's metrics).
const short advance[95] = {
    318, 401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,
    636, 636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 556,
    1015, 684, 686, 722, 770, 667, 611, 778, 752, 295, 500, 677, 557, 863, 748, 787,
    667, 787, 722, 667, 614, 732, 684, 989, 685, 667, 685, 390, 337, 390, 838, 568,
    500, 613, 635, 550, 635, 615, 372, 635, 634, 278, 278, 579, 278, 974, 634, 612,
    635, 635, 412, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838};

// The width of the character at s[i] at size px, its bytes in *n: any other
// character a full em; half a pixel more for hinting, which rounds each
// advance to a whole pixel on screen.
const double inkspread = 1;   // hinted ink spreads to whole pixels at either end of a text

double glyphwidth(const std::string &s, size_t i, double size, size_t *n)
{
    *n = std::max<size_t>(1, utf8len(s, i));
    unsigned char c = static_cast<unsigned char>(s[i]);
    double em = *n == 1 && c >= 32 && c < 127 ? advance[c - 32] / 1000.0 : 1.0;
    return em * size + 0.5;
}


// The drawing surface of a layout: cairo's way of drawing (a current path,
// then stroke or fill with the current colour, width and dashes), kept as
// shapes.
class Canvas {
public:
    explicit Canvas(PlotLayout &l) : l(l) {}
    void colour(unsigned c) { col = c; }
    void linewidth(double w) { lw = w; }
    void dash(const double *d, int n) { dsh.assign(d, d + n); }
    void solid() { dsh.clear(); }
    void fontsize(double s) { fs = s; }
    // What the next shapes show, and of which population.
    void tag(const char *role, int pop = -1)
    {
        rl = role;
        pp = pop;
    }
    void moveto(double x, double y) { path.push_back({'M', x, y, 0}); }
    void lineto(double x, double y) { path.push_back({'L', x, y, 0}); }
    void circle(double x, double y, double r) { path.push_back({'O', x, y, r}); }
    void close() { path.push_back({'Z', 0, 0, 0}); }
    void rect(double x, double y, double w, double h)
    {
        moveto(x, y);
        lineto(x + w, y);
        lineto(x + w, y + h);
        lineto(x, y + h);
        close();
    }
    void stroke() { emit(lw); }
    void fill() { emit(0); }
    void text(double x, double y, const std::string &s, double halign, double valign, double angle = 0,
              const std::string &whole = "")
    {
        if (s.empty()) return;
        PlotShape t;
        t.kind = PlotShape::TEXT;
        t.role = rl;
        t.pop = pp;
        t.colour = col;
        t.text = s;
        t.x = x;
        t.y = y;
        t.size = fs;
        t.halign = halign;
        t.valign = valign;
        t.angle = angle;
        t.whole = whole;
        l.shapes.push_back(std::move(t));
    }

private:
    void emit(double width)
    {
        if (path.empty()) return;
        PlotShape s;
        s.role = rl;
        s.pop = pp;
        s.colour = col;
        s.width = width;
        if (width > 0) s.dash = dsh;
        s.ops.swap(path);
        l.shapes.push_back(std::move(s));
    }
    PlotLayout &l;
    std::vector<PlotShape::Op> path;
    unsigned col = 0;
    double lw = 1, fs = 12;
    std::vector<double> dsh;
    std::string rl;
    int pp = -1;
};

// A white ground of the page.
PlotLayout newlayout(const PlotPage &pg)
{
    PlotLayout l;
    l.width = pg.wpx();
    l.height = pg.hpx();
    l.dpi = pg.dpi;
    Canvas cv(l);
    cv.colour(0xffffff);
    cv.tag("ground");
    cv.rect(0, 0, l.width, l.height);
    cv.fill();
    return l;
}

}  // namespace

double plottextwidth(const std::string &s, double size)
{
    double w = inkspread;
    for (size_t i = 0, n = 0; i < s.size(); i += n) w += glyphwidth(s, i, size, &n);
    return w;
}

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

namespace {

bool hascontrols(const PlotPop &p)
{
    return p.natural > 0 || std::min(p.csubjects.size(), p.cdeaths.size()) > 0;
}

// The frame but for its right edge, which the legend sets.
PlotFrame baseframe(const PlotSpec &ps)
{
    PlotFrame fr;
    double w = ps.page.wpx(), h = ps.page.hpx();
    fr.cleft = fr.cright = fr.left = 80;
    // The controls stand in a box of their own, apart from the dose axis.
    if (std::any_of(ps.pops.begin(), ps.pops.end(), hascontrols)) {
        fr.cright = fr.cleft + 28;
        fr.left = fr.cright + 12;
    }
    fr.right = std::max(fr.left + 100, w - 210);   // as wide as the legend lets it
    fr.top = ps.title.empty() ? 24 : 44;
    fr.bottom = std::max(fr.top + 100, h - 70);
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

}  // namespace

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

namespace {

void dot(Canvas &cv, double x, double y, double k = 1)
{
    cv.circle(x, y, 4.0 * k);
    cv.fill();
}

// The mark of a series at (x, y), about the size of the dot; k times as
// large (the legend's keys, where the legend is set close).
void mark(Canvas &cv, int kind, double x, double y, double k = 1)
{
    const double r = 4.5 * k;
    switch (kind % MARK_KINDS) {
    case MARK_SQUARE:
        cv.rect(x - r * 0.85, y - r * 0.85, r * 1.7, r * 1.7);
        break;
    case MARK_TRIANGLE:
    case MARK_DOWN: {
        double d = kind % MARK_KINDS == MARK_TRIANGLE ? 1 : -1;
        cv.moveto(x, y - d * r * 1.15);
        cv.lineto(x - r, y + d * r * 0.75);
        cv.lineto(x + r, y + d * r * 0.75);
        cv.close();
        break;
    }
    case MARK_DIAMOND:
        cv.moveto(x, y - r * 1.2);
        cv.lineto(x + r, y);
        cv.lineto(x, y + r * 1.2);
        cv.lineto(x - r, y);
        cv.close();
        break;
    case MARK_CROSS:
        cv.linewidth(2.0);
        cv.moveto(x - r, y - r);
        cv.lineto(x + r, y + r);
        cv.moveto(x - r, y + r);
        cv.lineto(x + r, y - r);
        cv.stroke();
        return;
    default:
        dot(cv, x, y, k);
        return;
    }
    cv.fill();
}

// An open triangle pointing at an edge: down (dir 1) near the bottom, up (-1) near the top.
void edgemark(Canvas &cv, double x, double y, double dir, double k = 1)
{
    cv.linewidth(1.5);
    cv.moveto(x, y);
    cv.lineto(x - 5 * k, y - dir * 9 * k);
    cv.lineto(x + 5 * k, y - dir * 9 * k);
    cv.close();
    cv.stroke();
}

// How a range ends: at its limit (a cap), open (an arrow head: there is no
// limit), or at the edge of the area (its limit lies beyond).
enum End { END_CAP, END_OPEN, END_EDGE };

// A range from x0 to x1 at y, each end as told.
void bar(Canvas &cv, double x0, double x1, double y, End e0, End e1, double k = 1)
{
    cv.linewidth(2.0);
    cv.moveto(x0, y);
    cv.lineto(x1, y);
    cv.stroke();
    for (int i = 0; i < 2; ++i) {
        double x = i ? x1 : x0;
        End e = i ? e1 : e0;
        if (e == END_EDGE) continue;
        if (e == END_CAP) {
            cv.moveto(x, y - 5 * k);
            cv.lineto(x, y + 5 * k);
        } else {
            double d = i ? -7 : 7;
            cv.moveto(x + d, y - 4);
            cv.lineto(x, y);
            cv.lineto(x + d, y + 4);
        }
        cv.stroke();
    }
}

// The ED50 mark: an upright stroke through the curve at y, unlike any
// mark of the data.
void ed50mark(Canvas &cv, double x, double y, double k = 1)
{
    cv.linewidth(3.0);
    cv.moveto(x, y - 8 * k);
    cv.lineto(x, y + 8 * k);
    cv.stroke();
}

// P = C + (1 - C) Phi(a + b x) across the area, as a polyline that ends
// where the curve leaves the area (found by bisection on the dose), so
// that no part of it runs along an edge.
void naturalcurve(Canvas &cv, const PlotFrame &fr, double a, double b, double c)
{
    if (!std::isfinite(a) || !std::isfinite(b) || !(c > 0 && c < 1)) return;
    auto z = [&](double x) { return probitq(c + (1 - c) * Phi(a + b * x)); };
    auto inside = [&](double x) {
        double v = z(x);
        return v >= fr.zmin && v <= fr.zmax;
    };
    // The edge between an inside dose u and an outside one v.
    auto edge = [&](double u, double v) {
        for (int i = 0; i < 60; ++i) {
            double m = (u + v) / 2;
            if (inside(m)) u = m; else v = m;
        }
        return u;
    };
    auto at = [&](double x) {
        double v = std::min(fr.zmax, std::max(fr.zmin, z(x)));
        return fr.zpix(v);
    };
    const int steps = 200;
    bool pen = false;
    double prev = fr.dmin;
    for (int i = 0; i <= steps; ++i) {
        double x = fr.dmin + (fr.dmax - fr.dmin) * i / steps;
        bool in = inside(x);
        if (in && !pen) {
            double x0 = i == 0 ? x : edge(x, prev);
            cv.moveto(fr.xpix(x0), at(x0));
            if (x0 != x) cv.lineto(fr.xpix(x), at(x));
            pen = true;
        } else if (in) {
            cv.lineto(fr.xpix(x), at(x));
        } else if (pen) {
            double x1 = edge(prev, x);
            cv.lineto(fr.xpix(x1), at(x1));
            pen = false;
        }
        prev = x;
    }
    cv.stroke();
}

// The part of z = a + b*dose inside the plot area, as one segment.
void probitline(Canvas &cv, const PlotFrame &fr, double a, double b)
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
    cv.moveto(fr.xpix(lo), fr.zpix(a + b * lo));
    cv.lineto(fr.xpix(hi), fr.zpix(a + b * hi));
    cv.stroke();
}

// A curve of the plot: with natural mortality a curve, else a line.
void curve(Canvas &cv, const PlotFrame &fr, double a, double b, double c)
{
    if (c > 0)
        naturalcurve(cv, fr, a, b, c);
    else
        probitline(cv, fr, a, b);
}

std::string doselabel(const PlotSpec &ps)
{
    if (!ps.xlabel.empty()) return ps.xlabel;
    bool logged = ps.logbase > 1 && std::isfinite(ps.logbase);
    // Real doses: the ticks are in real units.
    if (logged) return ps.unit.empty() ? "Concentration" : "Concentration (" + ps.unit + ")";
    // Without a log base the axis is the analysis scale, most often log
    // doses: a unit there would read as real doses.
    return "Dose (as given)";
}

const double dashpattern[] = {8.0, 5.0};   // the equal-slopes lines
const double dotpattern[] = {2.0, 4.0};    // the natural mortality levels

// The probit grid with its labels across the box [l, r] (labels left of l0).
void probitgrid(Canvas &cv, double l, double r, const PlotFrame &fr)
{
    cv.linewidth(1.0);
    for (double pc : pcts) {
        double y = fr.zpix(probitq(pc / 100.0));
        cv.colour(pc == 50 ? 0xb0b0b0 : 0xdddddd);
        cv.moveto(l, y);
        cv.lineto(r, y);
        cv.stroke();
    }
}

// The probit grid with its labels, the dose ticks, the frame and the
// titles; the controls' box with its label.
void drawaxes(Canvas &cv, const PlotSpec &ps, const PlotFrame &fr)
{
    cv.tag("axis");
    double w = fr.right - fr.left, h = fr.bottom - fr.top;
    bool box = fr.cright > fr.cleft;
    double l0 = box ? fr.cleft : fr.left;
    cv.fontsize(12);
    probitgrid(cv, fr.left, fr.right, fr);
    if (box) probitgrid(cv, fr.cleft, fr.cright, fr);
    for (double pc : pcts) {
        double y = fr.zpix(probitq(pc / 100.0));
        cv.colour(0);
        cv.moveto(l0 - 5, y);
        cv.lineto(l0, y);
        cv.stroke();
        cv.text(l0 - 8, y, fmtg(pc), 1.0, 0.5);
    }
    cv.colour(0);
    for (const PlotTick &t : plotticks(ps, fr)) {
        double x = fr.xpix(t.dose);
        cv.moveto(x, fr.bottom);
        cv.lineto(x, fr.bottom + 5);
        cv.stroke();
        cv.text(x, fr.bottom + 9, t.label, 0.5, 0.0);
    }
    cv.rect(fr.left, fr.top, w, h);
    cv.stroke();
    if (box) {
        cv.rect(fr.cleft, fr.top, fr.cright - fr.cleft, h);
        cv.stroke();
        cv.tag("controls-label");
        cv.text((fr.cleft + fr.cright) / 2, fr.bottom + 8, "controls", 1.0, 0.5, -90);
        cv.tag("axis");
    }
    cv.fontsize(14);
    cv.tag("xlabel");
    cv.text(fr.left + w / 2, fr.bottom + 32, doselabel(ps), 0.5, 0.0);
    cv.tag("ylabel");
    cv.text(l0 - 45, fr.top + h / 2, "Mortality (%, probit scale)", 0.5, 1.0, -90);
    cv.fontsize(16);
    cv.tag("title");
    cv.text(fr.left + w / 2, 16, ps.title, 0.5, 0.0);
}

// The fitted lines: dashed first, so the solid ones stay on top; each C
// once, as a level across the controls' box.
void drawlines(Canvas &cv, const PlotSpec &ps, const PlotFrame &fr)
{
    cv.linewidth(2.5);
    for (size_t i = 0; i < ps.pops.size(); ++i) {
        const PlotPop &p = ps.pops[i];
        if (!p.hasdash) continue;
        cv.tag("dash", static_cast<int>(i));
        cv.colour(p.colour);
        cv.dash(dashpattern, 2);
        curve(cv, fr, p.dintercept, p.dslope, p.dnatural);
    }
    cv.solid();
    for (size_t i = 0; i < ps.pops.size(); ++i) {
        const PlotPop &p = ps.pops[i];
        if (!p.hasline) continue;
        cv.tag("curve", static_cast<int>(i));
        cv.colour(p.colour);
        curve(cv, fr, p.intercept, p.slope, p.natural);
        if (p.natural > 0 && p.natural < 1 && fr.cright > fr.cleft) {
            cv.tag("level", static_cast<int>(i));
            cv.linewidth(1.5);
            cv.dash(dotpattern, 2);
            double y = fr.ypix(p.natural);
            cv.moveto(fr.cleft, y);
            cv.lineto(fr.cright, y);
            cv.stroke();
            cv.solid();
            cv.linewidth(2.5);
        }
    }
}

// Where population p's ED50 stands on the probit axis: the total response
// at the treatment-caused 50%, C + (1 - C)/2.
double ed50level(const PlotPop &p)
{
    double c = p.hasline && p.natural > 0 && p.natural < 1 ? p.natural : 0;
    return c + (1 - c) / 2;
}

// ED50 bars, apart from each other when there are two or more, each joined
// to its mark on the curve.  Limits beyond the axis run to its edge.
void drawbars(Canvas &cv, const PlotSpec &ps, const PlotFrame &fr)
{
    size_t n = ps.pops.size();
    for (size_t i = 0; i < n; ++i) {
        const PlotPop &p = ps.pops[i];
        if (!std::isfinite(p.ed50)) continue;
        double ym = fr.ypix(ed50level(p));
        double y = ym + (n > 1 ? (static_cast<double>(i) - (n - 1) / 2.0) * 8.0 : 0.0);
        y = std::min(fr.bottom - 6, std::max(fr.top + 6, y));
        auto within = [&](double v) { return std::isfinite(v) && v >= fr.dmin && v <= fr.dmax; };
        // A limit beyond the axis: the bar runs to its edge, without a cap.
        End e0 = within(p.lo) ? END_CAP : std::isfinite(p.lo) ? END_EDGE : END_OPEN;
        End e1 = within(p.hi) ? END_CAP : std::isfinite(p.hi) ? END_EDGE : END_OPEN;
        double x0 = e0 == END_CAP ? fr.xpix(p.lo) : e0 == END_EDGE && p.lo > fr.dmax ? fr.right : fr.left;
        double x1 = e1 == END_CAP ? fr.xpix(p.hi) : e1 == END_EDGE && p.hi < fr.dmin ? fr.left : fr.right;
        cv.colour(p.colour);
        cv.tag("bar", static_cast<int>(i));
        if (x0 < x1) bar(cv, x0, x1, y, e0, e1);
        if (!within(p.ed50)) continue;
        double x = fr.xpix(p.ed50);
        if (y != ym) {
            cv.linewidth(1.0);
            cv.moveto(x, y);
            cv.lineto(x, ym);
            cv.stroke();
        }
        cv.tag("ed50", static_cast<int>(i));
        ed50mark(cv, x, ym);
    }
}

// Which of the legend's keys to the glyphs the points needed.
struct Glyphs {
    bool none = false, all = false, binned = false;
};

// One observed proportion at x: none and all at the edges with their own
// mark, the others with the series' mark.
void proportion(Canvas *cv, const PlotFrame &fr, int mk, double x, double prop, Glyphs &g)
{
    g.none = g.none || prop <= 0;
    g.all = g.all || prop >= 1;
    if (!cv)
        return;
    if (prop <= 0)
        edgemark(*cv, x, fr.bottom - 1, 1);
    else if (prop >= 1)
        edgemark(*cv, x, fr.top + 1, -1);
    else
        mark(*cv, mk, x, fr.ypix(prop));
}

// The observed proportions, and the controls in their box, side by side;
// without a canvas only which glyphs they need (known before the frame's
// pixels, which the legend's width sets).
Glyphs drawpoints(Canvas *cv, const PlotSpec &ps, const PlotFrame &fr)
{
    Glyphs g;
    size_t n = ps.pops.size();
    for (size_t i = 0; i < n; ++i) {
        const PlotPop &p = ps.pops[i];
        if (cv) {
            cv->colour(p.colour);
            cv->tag("point", static_cast<int>(i));
        }
        bool b = false;
        for (const PlotPoint &pt : plotpoints(p, fr, &b))
            proportion(cv, fr, p.mark, fr.xpix(pt.dose), pt.prop, g);
        if (cv)
            cv->tag("control", static_cast<int>(i));
        double x = fr.cleft + (fr.cright - fr.cleft) * (static_cast<double>(i) + 1) / (static_cast<double>(n) + 1);
        size_t nc = std::min(p.csubjects.size(), p.cdeaths.size());
        for (size_t j = 0; j < nc && fr.cright > fr.cleft; ++j) {
            double prop = p.cdeaths[j] / p.csubjects[j];
            if (!(p.csubjects[j] > 0) || !std::isfinite(prop)) continue;
            proportion(cv, fr, p.mark, x, prop, g);
        }
        g.binned = g.binned || b;
    }
    return g;
}

// The legend right of the area: an entry per population (and its
// equal-slopes line), then the keys to the glyphs drawn.
enum Key { KEY_POP, KEY_DASH, KEY_NONE, KEY_ALL, KEY_ED50, KEY_NATURAL, KEY_BINNED };
struct Entry {
    Key key;
    int pop;                          // KEY_POP, KEY_DASH: the population
    std::vector<std::string> lines;   // its text, the lines it always has
};

// 0% points down at the bottom edge, 100% up at the top, the ED50 bar (on
// the total curve where there is natural mortality), the natural
// mortality levels, the pooled points.
std::vector<Entry> legendentries(const PlotSpec &ps, const Glyphs &g)
{
    std::vector<Entry> es;
    bool anyed50 = false;
    for (size_t i = 0; i < ps.pops.size(); ++i) {
        const PlotPop &p = ps.pops[i];
        es.push_back({KEY_POP, static_cast<int>(i), {p.name}});
        if (p.hasdash) es.push_back({KEY_DASH, static_cast<int>(i), {p.name + ", equal slopes"}});
        anyed50 = anyed50 || std::isfinite(p.ed50);
    }
    bool natural = std::any_of(ps.pops.begin(), ps.pops.end(),
                               [](const PlotPop &p) { return p.hasline && p.natural > 0 && p.natural < 1; });
    if (g.none) es.push_back({KEY_NONE, -1, {"0% (at the bottom edge)"}});
    if (g.all) es.push_back({KEY_ALL, -1, {"100% (at the top edge)"}});
    if (anyed50) {
        es.push_back({KEY_ED50, -1, {(ps.median.empty() ? "ED50" : ps.median) + ", 95% limits"}});
        if (natural) es.back().lines.push_back("at C + (1 \u2212 C)/2");
    }
    if (natural) es.push_back({KEY_NATURAL, -1, {"natural mortality C"}});
    if (g.binned) es.push_back({KEY_BINNED, -1, {"dose levels pooled", "in bins of the axis"}});
    return es;
}

// A line of text within s, from b to e.
struct Span {
    size_t b, e;
};

// s set in lines no wider than w at size px: broken after a space, a
// hyphen, a comma, a slash or an underscore, and inside a word wider than
// a line.  At most most lines; past them one more span holds the rest.
std::vector<Span> wrap(const std::string &s, double w, double size, size_t most)
{
    std::vector<Span> out;
    size_t b = 0;
    for (;;) {
        while (b < s.size() && s[b] == ' ') ++b;
        if (b >= s.size()) break;
        if (out.size() == most) {
            out.push_back({b, s.size()});
            break;
        }
        // The longest run from b that fits; a line's first character always does.
        double run = inkspread;
        size_t i = b, end = b, brk = std::string::npos;
        while (i < s.size()) {
            size_t n;
            double gw = glyphwidth(s, i, size, &n);
            bool space = s[i] == ' ';
            if (!space && run + gw > w && i > b) break;
            run += gw;
            i += n;
            if (space)
                brk = end;
            else
                end = i;
            if (!space && n == 1 && std::string("-,/_").find(s[i - 1]) != std::string::npos) brk = i;
        }
        size_t cut = i >= s.size() || brk == std::string::npos || brk <= b ? end : brk;
        out.push_back({b, cut});
        b = cut;
    }
    return out;
}

// s cut to fit w at size by an ellipsis in its middle: its start and its
// end (where names of one series most often differ) stay.
std::string shortened(const std::string &s, double w, double size)
{
    const std::string ellipsis = "\u2026";
    double room = w - plottextwidth(ellipsis, size), tail = 0;
    std::vector<size_t> starts;   // of the characters
    for (size_t i = 0, n = 0; i < s.size(); i += n) {
        glyphwidth(s, i, size, &n);
        starts.push_back(i);
    }
    size_t t = s.size();
    for (size_t k = starts.size(); k-- > 0;) {
        size_t n;
        double gw = glyphwidth(s, starts[k], size, &n);
        if (tail + gw > room / 3) break;
        tail += gw;
        t = starts[k];
    }
    double head = 0;
    size_t h = 0;
    for (size_t k = 0; k < starts.size() && starts[k] < t; ++k) {
        size_t n;
        double gw = glyphwidth(s, starts[k], size, &n);
        if (head + gw + tail > room) break;
        head += gw;
        h = starts[k] + n;
    }
    std::string a = s.substr(0, h), z = s.substr(t);
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!z.empty() && z[0] == ' ') z.erase(0, 1);
    return a + ellipsis + z;
}

// How the legend is set: its font size, the distance from entry to entry
// and from line to line within one, the size of its keys; where it stands;
// each entry's lines, and the whole text of an entry cut short ("": none).
struct LegendPlan {
    double size = 12, pitch = 22, lead = 16, scale = 1;
    double lx = 0, ly = 0;   // the keys' left edge, the first entry's middle
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> whole;
};

const size_t legendlines = 3;   // an entry's lines (each of its own) before it is cut short

// The entries set in a text column of width col at size px, each line in
// at most legendlines lines, a name in at most most (cut short past them
// when cut, else false).
bool setentries(const std::vector<Entry> &es, double col, double size, size_t most, bool cut, LegendPlan &lp)
{
    lp.lines.assign(es.size(), {});
    lp.whole.assign(es.size(), "");
    for (size_t e = 0; e < es.size(); ++e)
        for (const std::string &line : es[e].lines) {
            size_t lines = es[e].pop >= 0 ? most : legendlines;
            std::vector<Span> sp = wrap(line, col, size, lines);
            if (sp.size() > lines) {
                if (!cut) return false;
                sp.resize(lines);
                sp.back().e = line.size();
                lp.whole[e] = line;
            }
            for (size_t k = 0; k < sp.size(); ++k) {
                std::string t = line.substr(sp[k].b, sp[k].e - sp[k].b);
                if (plottextwidth(t, size) > col) t = shortened(t, col, size);
                lp.lines[e].push_back(t);
            }
        }
    return true;
}

// The legend column beside the frame, as wide as its widest line needs
// (and no narrower than 154 px, so short names keep the frame of old), the
// frame keeping half the width at least; the legend takes the frame's
// height, and below it the rest of the page where the dose axis's texts
// do not reach across.  The first setting that shows every entry whole:
// the largest font and widest spacing that fit, lines wrapped; past them,
// entries cut short with an ellipsis.
LegendPlan planlegend(const std::vector<Entry> &es, const PlotSpec &ps, PlotFrame &fr)
{
    struct Setting {
        double size, pitch;
    };
    const Setting settings[] = {{12, 22}, {11, 20}, {12, 18}, {10, 18}, {11, 16.5},
                                {10, 15}, {9, 16},  {9, 13.5}, {10, 12.5}, {9, 11.5}};
    double wide = ps.page.wpx(), high = ps.page.hpx();
    double avail = wide - 56 - fr.left;   // the frame and the legend's text column
    double most = avail - std::max(100.0, avail / 2);
    std::string xlabel = doselabel(ps);
    auto attempt = [&](const Setting &st, size_t lines, bool cut, LegendPlan &lp) {
        double need = 0;
        for (const Entry &e : es)
            for (const std::string &line : e.lines) need = std::max(need, plottextwidth(line, st.size));
        double col = std::min(most, std::max(154.0, need));
        fr.right = wide - 56 - col;
        lp.size = st.size;
        lp.pitch = st.pitch;
        lp.lead = std::min(st.pitch, st.size * 4 / 3);
        lp.scale = st.pitch / 22;
        lp.lx = fr.right + 18;
        lp.ly = fr.top + 10 * lp.scale;
        if (!setentries(es, col, st.size, lines, cut, lp)) return false;
        // Below the frame only where the axis label and the ticks' labels end left of the legend.
        double reach = (fr.left + fr.right) / 2 + plottextwidth(xlabel, 14) / 2;
        for (const PlotTick &t : plotticks(ps, fr)) reach = std::max(reach, fr.xpix(t.dose) + plottextwidth(t.label, 12) / 2);
        double floor = reach < lp.lx - 4 ? high - 6 : fr.bottom;
        double y = lp.ly - lp.pitch;
        for (const std::vector<std::string> &ls : lp.lines)
            y += lp.pitch + lp.lead * static_cast<double>(std::max<size_t>(1, ls.size()) - 1);
        return y + std::max(0.6 * lp.size, 8 * lp.scale) <= floor;
    };
    LegendPlan lp;
    for (const Setting &st : settings)
        if (attempt(st, legendlines, false, lp)) return lp;
    for (size_t lines = legendlines; lines >= 1; --lines)
        for (const Setting &st : settings)
            if (attempt(st, lines, true, lp)) return lp;
    attempt(settings[sizeof settings / sizeof settings[0] - 1], 1, true, lp);
    return lp;
}

// A sample of a line in colour with the given pattern (nullptr: solid).
void sample(Canvas &cv, double x, double y, unsigned colour, double width, const double *pattern)
{
    cv.colour(colour);
    cv.linewidth(width);
    if (pattern) cv.dash(pattern, 2);
    cv.moveto(x, y);
    cv.lineto(x + 28, y);
    cv.stroke();
    cv.solid();
}

void drawlegend(Canvas &cv, const PlotSpec &ps, const std::vector<Entry> &es, const LegendPlan &lp)
{
    cv.fontsize(lp.size);
    double k = lp.scale, lx = lp.lx, y = lp.ly;
    const unsigned grey = 0x404040;
    for (size_t e = 0; e < es.size(); ++e) {
        const Entry &en = es[e];
        cv.tag("legend", en.pop);
        const PlotPop *p = en.pop >= 0 ? &ps.pops[static_cast<size_t>(en.pop)] : nullptr;
        switch (en.key) {
        case KEY_POP:
            cv.colour(p->colour);
            mark(cv, p->mark, lx + 14, y, k);
            if (p->hasline) sample(cv, lx, y, p->colour, 2.5, nullptr);
            break;
        case KEY_DASH: sample(cv, lx, y, p->colour, 2.5, dashpattern); break;
        case KEY_NONE:
            cv.colour(grey);
            edgemark(cv, lx + 14, y + 4 * k, 1, k);
            break;
        case KEY_ALL:
            cv.colour(grey);
            edgemark(cv, lx + 14, y - 4 * k, -1, k);
            break;
        case KEY_ED50:
            cv.colour(grey);
            bar(cv, lx + 2, lx + 26, y, END_CAP, END_CAP, k);
            ed50mark(cv, lx + 14, y, k);
            break;
        case KEY_NATURAL: sample(cv, lx, y, grey, 1.5, dotpattern); break;
        case KEY_BINNED:
            cv.colour(grey);
            dot(cv, lx + 14, y, k);
            break;
        }
        cv.colour(0);
        const std::vector<std::string> &ls = lp.lines[e];
        for (size_t j = 0; j < ls.size(); ++j)
            cv.text(lx + 34, y + lp.lead * static_cast<double>(j), ls[j], 0.0, 0.5, 0, lp.whole[e]);
        y += lp.pitch + lp.lead * static_cast<double>(std::max<size_t>(1, ls.size()) - 1);
    }
}

// The frame, the legend's entries and how they are set.
struct Framing {
    PlotFrame fr;
    std::vector<Entry> entries;
    LegendPlan legend;
};

Framing framing(const PlotSpec &ps)
{
    Framing f;
    f.fr = baseframe(ps);
    f.entries = legendentries(ps, drawpoints(nullptr, ps, f.fr));
    f.legend = planlegend(f.entries, ps, f.fr);
    return f;
}

}  // namespace

PlotFrame plotframe(const PlotSpec &ps) { return framing(ps).fr; }

PlotLayout plotlayout(const PlotSpec &ps)
{
    PlotLayout l = newlayout(ps.page);
    Canvas cv(l);
    Framing f = framing(ps);
    const PlotFrame &fr = f.fr;
    drawaxes(cv, ps, fr);
    drawlines(cv, ps, fr);
    drawbars(cv, ps, fr);
    drawpoints(&cv, ps, fr);
    drawlegend(cv, ps, f.entries, f.legend);
    return l;
}

std::string plotsvg(const PlotSpec &ps) { return layoutsvg(plotlayout(ps)); }

namespace {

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
void panelaxes(Canvas &cv, const PowerPanel &pp, const PanelMap &mp)
{
    double l = mp.l, r = mp.r, t = mp.t, b = mp.b;
    cv.tag("axis");
    cv.colour(0x333333);
    cv.linewidth(1.0);
    cv.rect(l, t, r - l, b - t);
    cv.stroke();
    cv.fontsize(11);
    for (int k = 0; k <= 5; k++) {
        double y = k / 5.0;
        cv.moveto(l - 4, mp.yp(y));
        cv.lineto(l, mp.yp(y));
        cv.stroke();
        cv.text(l - 7, mp.yp(y), fmtg(y), 1.0, 0.5);
    }
    for (double x : panelticks(mp)) {
        cv.moveto(mp.xp(x), b);
        cv.lineto(mp.xp(x), b + 4);
        cv.stroke();
        cv.text(mp.xp(x), b + 7, fmtg(x), 0.5, 0.0);
    }
    cv.text((l + r) / 2, b + 24, pp.xlabel, 0.5, 0.0);
    cv.fontsize(13);
    cv.text((l + r) / 2, t - 10, pp.title, 0.5, 1.0);
    double dash[] = {2.0, 3.0};
    cv.dash(dash, 2);
    cv.colour(0x999999);
    for (double y : {0.8, 0.9}) {
        cv.moveto(l, mp.yp(y));
        cv.lineto(r, mp.yp(y));
        cv.stroke();
    }
    cv.solid();
}

// Each series a line through its points, broken where one is missing, with
// its legend entry at the top right, as far in as the widest name needs.
void panelseries(Canvas &cv, const PowerPanel &pp, const PanelMap &mp)
{
    cv.fontsize(11);
    double ly = mp.t + 14, need = 0;
    for (const PowerSeries &s : pp.series) need = std::max(need, plottextwidth(s.name, 11));
    double kx = std::max(mp.l + 4, std::min(mp.r - 110, mp.r - 32 - need));
    for (size_t k = 0; k < pp.series.size(); ++k) {
        const PowerSeries &s = pp.series[k];
        cv.tag("curve", static_cast<int>(k));
        cv.colour(s.colour);
        cv.linewidth(2.0);
        bool pen = false;
        for (size_t i = 0; i < s.x.size() && i < s.y.size(); i++) {
            double x = mp.xp(s.x[i]), y = mp.yp(s.y[i]);
            if (!std::isfinite(s.y[i]) || !std::isfinite(x)) {
                pen = false;
                continue;
            }
            if (pen)
                cv.lineto(x, y);
            else
                cv.moveto(x, y);
            pen = true;
        }
        cv.stroke();
        cv.tag("legend", static_cast<int>(k));
        cv.moveto(kx, ly);
        cv.lineto(kx + 20, ly);
        cv.stroke();
        cv.colour(0x1a1a1a);
        cv.text(kx + 26, ly, s.name, 0.0, 0.5);
        ly += 15;
    }
}

}  // namespace

PlotLayout powerlayout(const PowerSpec &ps)
{
    PlotLayout l = newlayout(ps.page);
    Canvas cv(l);
    cv.colour(0x1a1a1a);
    cv.fontsize(16);
    cv.text(l.width / 2.0, 14, ps.title, 0.5, 0.0);
    double half = l.width / 2;
    for (int k = 0; k < 2; k++) {
        PanelMap mp = panelmap(ps.panels[k], k * half + 60, k * half + half - 20, 80, l.height - 60);
        panelaxes(cv, ps.panels[k], mp);
        panelseries(cv, ps.panels[k], mp);
    }
    return l;
}

namespace {

// A coordinate in the SVG: enough digits for the drawing, none wasted.
std::string num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::isfinite(v) ? v : 0.0);
    std::string s = buf;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string hex(unsigned c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", c & 0xffffff);
    return buf;
}

std::string escaped(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        size_t n = utf8len(s, i);
        if (n == 0) {
            o += "\xef\xbf\xbd";
            continue;
        }
        if (n > 1) {
            o += s.substr(i, n);
            i += n - 1;
            continue;
        }
        char ch = s[i];
        switch (ch) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        default: o += ch;
        }
    }
    return o;
}

}  // namespace

bool plottextsvalid(const PlotLayout &l)
{
    for (const PlotShape &s : l.shapes)
        for (size_t i = 0; i < s.text.size(); i += utf8len(s.text, i))
            if (utf8len(s.text, i) == 0) return false;
    return true;
}

// What a shape shows, as its class: the role and the population ("curve p0").
std::string classof(const PlotShape &s)
{
    if (s.role.empty()) return "";
    return " class=\"" + s.role + (s.pop >= 0 ? " p" + std::to_string(s.pop) : "") + "\"";
}

// The texts' font is the family cairo draws with; their vertical place
// from the font size (the ink of a line of text: cap height 0.73 em above
// the baseline), so that they stand where cairo puts them.
std::string layoutsvg(const PlotLayout &l)
{
    std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(l.width) + "\" height=\"" +
         num(l.height) + "\" viewBox=\"0 0 " + num(l.width) + " " + num(l.height) + "\">\n";
    o += "<g stroke-miterlimit=\"10\" font-family=\"" + std::string(plotfontfamily) + "\">\n";
    for (const PlotShape &s : l.shapes) {
        if (s.kind == PlotShape::TEXT) {
            double base = (1 - s.valign) * 0.73 * s.size;
            const char *anchor = s.halign < 0.25 ? "start" : s.halign > 0.75 ? "end" : "middle";
            // A text cut short keeps its whole in a title (a tooltip, and searchable).
            if (!s.whole.empty()) o += "<g><title>" + escaped(s.whole) + "</title>";
            o += "<text" + classof(s);
            if (s.angle != 0)
                o += " transform=\"translate(" + num(s.x) + " " + num(s.y) + ") rotate(" + num(s.angle) + ")\" x=\"0\" y=\"" +
                     num(base) + "\"";
            else
                o += " x=\"" + num(s.x) + "\" y=\"" + num(s.y + base) + "\"";
            o += " font-size=\"" + num(s.size) + "\" text-anchor=\"" + anchor + "\" fill=\"" + hex(s.colour) + "\">" +
                 escaped(s.text) + "</text>" + (s.whole.empty() ? "" : "</g>") + "\n";
            continue;
        }
        std::string d;
        for (const PlotShape::Op &p : s.ops) {
            if (!d.empty()) d += ' ';
            switch (p.op) {
            case 'M': d += "M" + num(p.x) + " " + num(p.y); break;
            case 'L': d += "L" + num(p.x) + " " + num(p.y); break;
            case 'Z': d += "Z"; break;
            case 'O':
                d += "M" + num(p.x + p.r) + " " + num(p.y) + " A" + num(p.r) + " " + num(p.r) + " 0 1 1 " +
                     num(p.x - p.r) + " " + num(p.y) + " A" + num(p.r) + " " + num(p.r) + " 0 1 1 " + num(p.x + p.r) +
                     " " + num(p.y) + " Z";
                break;
            }
        }
        o += "<path d=\"" + d + "\"" + classof(s);
        if (s.width > 0) {
            o += " fill=\"none\" stroke=\"" + hex(s.colour) + "\" stroke-width=\"" + num(s.width) + "\"";
            if (!s.dash.empty()) {
                o += " stroke-dasharray=\"";
                for (size_t i = 0; i < s.dash.size(); i++) o += (i ? " " : "") + num(s.dash[i]);
                o += "\"";
            }
        } else {
            o += " fill=\"" + hex(s.colour) + "\"";
        }
        o += "/>\n";
    }
    o += "</g>\n</svg>\n";
    return o;
}
