// Probit plots: the files render, and the data stand where the mapping puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cairo.h>
#include <cctype>
#include <cmath>
#include <fstream>
#include <string>

#include "plot/plot.h"
#include "tests/oracle.h"
#include "tests/svgread.h"
#include "tests/testutil.h"

namespace {

using oracle::Phi;

// A data file: a count, then dose deaths subjects per level.
PlotPop readpop(const std::string &rel, const std::string &name, unsigned colour)
{
    PlotPop p;
    p.name = name;
    p.colour = colour;
    std::ifstream in(srcpath(rel));
    // Must start at 0: if the file did not open, the extraction leaves n untouched and the loop
    // has to run zero times.
    int n = 0;
    in >> n;
    for (int i = 0; i < n; ++i) {
        double d, r, s;
        in >> d >> r >> s;
        p.dose.push_back(d);
        p.deaths.push_back(r);
        p.subjects.push_back(s);
    }
    // One check at the end is enough, because a failed extraction leaves the stream failed. It
    // covers a missing file, a bad number and a file with fewer levels than its count says.
    EXPECT_TRUE(in) << rel;
    return p;
}

// A population with its fitted line and ED50 range.
PlotPop fitted(PlotPop p, double a, double b, double ed50, double lo, double hi)
{
    // The line is probit = a + b * dose, on the same dose scale as the data. The dashed line is
    // left alone; combined() sets that.
    p.hasline = true;
    p.intercept = a;
    p.slope = b;
    p.ed50 = ed50;
    p.lo = lo;
    p.hi = hi;
    return p;
}

// Maximum-likelihood probit fits of the budworm data (doses as given: log2 of
// the real dose), with Fieller 95% limits of the ED50, computed elsewhere.
PlotPop male()
{
    // The numbers belong together: the ED50 is where the line crosses probit 0, 1.6459 / 0.7369 =
    // 2.2336, or a real dose of about 4.7. Changing one means changing the others.
    return fitted(readpop("examples/budworm-male.dat", "baseline", plotcolours[0]), -1.6459229618,
                  0.7368865152, 2.2336179696, 1.8217378214, 2.6343256528);
}

PlotPop female()
{
    // The same relation holds here: 1.8007 / 0.5452 = 3.3027, a real dose of about 9.9.
    return fitted(readpop("examples/budworm-female.dat", "secondary", plotcolours[1]), -1.8007155608,
                  0.5452316903, 3.3026612227, 2.8175632972, 3.8820434439);
}

PlotSpec combined()
{
    PlotSpec s;
    s.title = "Combined PROBIT analysis";
    s.pops = {male(), female()};
    s.pops[0].hasdash = s.pops[1].hasdash = true;   // equal-slopes model
    s.pops[0].dintercept = -1.4066851317;
    s.pops[1].dintercept = -2.0603303752;
    // One slope for both makes the dashed lines parallel. They lie (2.0603 - 1.4067) / 0.6324 =
    // 1.03 apart on the log2 axis, a ratio of real doses of about 2.05.
    s.pops[0].dslope = s.pops[1].dslope = 0.6324487954;
    s.logbase = 2;
    s.unit = "ug";
    return s;
}

// Owns a cairo surface read from a file. Use it in place and do not copy it, since two owners
// would destroy the surface twice. ok() comes before any look at the pixels.
struct Png {
    // Cairo returns a surface object even when the file cannot be read, one in an error state, so
    // the destructor needs no test for null.
    explicit Png(const std::string &path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s); }
    int height() const { return cairo_image_surface_get_height(s); }
    // No bounds check here: the caller keeps x and y inside the image, as seen() does.
    unsigned at(int x, int y) const
    {
        // The stride is in bytes and may exceed four times the width, so the row is found by bytes
        // before the cast to 32-bit pixels.
        const unsigned char *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        unsigned px = reinterpret_cast<const uint32_t *>(row)[x];
        return px & 0xffffff;   // opaque throughout: premultiplied equals plain
    }
    cairo_surface_t *s;
};

// Allows each channel to differ by up to 24, which leaves room for smoothed edges and for two
// renderers. White is near 0xe7e7e7 but not 0xe6e6e6. The channels are compared one by one, as a
// difference of whole values would let one borrow from the next.
bool near(unsigned a, unsigned b)
{
    for (int sh = 0; sh < 24; sh += 8)
        if (std::abs(static_cast<int>((a >> sh) & 0xff) - static_cast<int>((b >> sh) & 0xff)) > 24) return false;
    return true;
}

// Some pixel within r of (x, y) has colour c.
bool seen(const Png &img, double x, double y, int r, unsigned c)
{
    // floor gives the pixel that contains the point: 12.7 lies in pixel 12. Unlike a plain cast it
    // sends -0.5 to -1, outside the image, and not to 0.
    int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
    for (int j = cy - r; j <= cy + r; ++j)
        for (int i = cx - r; i <= cx + r; ++i)
            if (i >= 0 && j >= 0 && i < img.width() && j < img.height() && near(img.at(i, j), c)) return true;
    return false;
}

// A place to probe, in pixels, and the colour expected within r of it. Thin or dashed lines need
// some reach. A white mark needs r = 0, or any blank pixel nearby would satisfy it.
struct Mark {
    const char *what;
    double x, y;
    int r;
    unsigned colour;
};

// Draws ps, renders the SVG with rsvg-convert and checks the marks on both PNGs.
void checkmarks(const PlotSpec &ps, const std::vector<Mark> &marks)
{
    TempDir tmp;
    std::string err;
    ASSERT_TRUE(probitplot(ps, "p.svg", "p.png", &err)) << err;
    // Needs rsvg-convert on the PATH. Its complaints go to a file, which is shown if the command
    // fails.
    ASSERT_EQ(std::system("rsvg-convert -o r.png p.svg 2>rsvg.err"), 0) << slurp("rsvg.err");
    // p.png is drawn directly and r.png comes from the SVG, so the same marks test both outputs.
    for (const char *file : {"p.png", "r.png"}) {
        Png img(file);
        ASSERT_TRUE(img.ok()) << file;
        // With another size every mark would be off. A failed assertion leaves only this function;
        // the calling test goes on.
        ASSERT_EQ(img.width(), plotwidth) << file;
        ASSERT_EQ(img.height(), plotheight) << file;
        for (const Mark &m : marks)
            EXPECT_TRUE(seen(img, m.x, m.y, m.r, m.colour))
                << file << ": " << m.what << " at " << m.x << "," << m.y << " is " << std::hex
                << img.at(static_cast<int>(m.x), static_cast<int>(m.y)) << ", wanted " << m.colour;
    }
}

const unsigned white = 0xffffff;

// The font caches go at the end, so that the leak checker of the sanitizer build sees none.
struct Release : ::testing::Environment {
    // Googletest calls this once, after the last test. The object is registered while globals are
    // initialised, before the tests start, and googletest deletes it.
    void TearDown() override { plotrelease(); }
};
::testing::Environment *const release = ::testing::AddGlobalTestEnvironment(new Release);

}  // namespace

// The quantile is tested by putting it back through Phi, which must return p, and then by the
// symmetry of the two tails.
TEST(Plot, NormalQuantile)
{
    EXPECT_NEAR(probitq(0.975), 1.959963984540054, 1e-15);
    EXPECT_EQ(probitq(0.5), 0.0);
    for (double p : {1e-300, 1e-20, 1e-6, 0.001, 0.01, 0.025, 0.2, 0.4, 0.6, 0.75, 0.95, 0.999, 1 - 1e-12}) {
        double q = probitq(p);
        // The tolerance follows the smaller tail, so p = 1e-20 has to be met to about 1e-33. The
        // added 1e-300 matters only for the first p, where the relative part would be down at
        // 1e-313.
        EXPECT_NEAR(Phi(q), p, 1e-13 * std::min(p, 1 - p) + 1e-300) << p;
        // For tiny p the upper tail cannot be represented: 1 - 1e-20 is exactly 1 in a double, and
        // the symmetry would fail through rounding alone.
        if (p > 1e-6) {
            EXPECT_NEAR(probitq(1 - p), -q, 1e-9 * std::fabs(q)) << p;
        }
    }
    EXPECT_TRUE(std::isnan(probitq(-0.1)) && std::isnan(probitq(NAN)) && std::isnan(probitq(1.5)));
}

TEST(Plot, BaselineMarksStandWhereTheDataPutThem)
{
    PlotSpec s;
    s.title = "Baseline PROBIT analysis";
    s.pops = {male()};
    // The frame depends on the spec, so s must be complete before this call and unchanged until it
    // is drawn; otherwise the computed places would not match the picture.
    PlotFrame fr = plotframe(s);
    const PlotPop &m = s.pops[0];
    unsigned c = m.colour;
    // -1.6459 + 0.7369 * 0.5 = -1.277, handed to zpix as a probit. The mark at dose 3.5 goes
    // through Phi and ypix instead, so the two vertical mappings are checked against the same
    // line.
    double zl = m.intercept + m.slope * 0.5;
    checkmarks(s, {
        {"point 4/20 at dose 1", fr.xpix(1), fr.ypix(0.2), 0, c},
        {"point 18/20 at dose 4", fr.xpix(4), fr.ypix(0.9), 0, c},
        {"line at dose 0.5", fr.xpix(0.5), fr.zpix(zl), 1, c},
        {"line at dose 3.5", fr.xpix(3.5), fr.ypix(Phi(m.intercept + m.slope * 3.5)), 1, c},
        {"100% mark at dose 5", fr.xpix(5), fr.ypix(1), 6, c},
        {"ED50 bar", fr.xpix((m.lo + m.ed50) / 2), fr.ypix(0.5), 1, c},
        {"ED50 bar, upper part", fr.xpix((m.hi + m.ed50) / 2), fr.ypix(0.5), 1, c},
        {"empty area", fr.left + 10, fr.zpix((probitq(0.95) + probitq(0.99)) / 2), 0, white},
        {"below the line", fr.xpix(4), fr.ypix(0.3), 0, white},
        {"margin", 5, 5, 0, white},
    });
}

TEST(Plot, CombinedShowsBothPopulationsInTheirColours)
{
    PlotSpec s = combined();
    PlotFrame fr = plotframe(s);
    const PlotPop &m = s.pops[0], &f = s.pops[1];
    // Pixel rows count downwards, so tip - 4 lies above the edge. There the outline must show its
    // colour, while the single pixel at tip - 7 must be white, which a filled mark would fail.
    double tip = fr.ypix(0);   // the 0% mark points at the bottom edge
    // The dashed line gets a reach of 4 because the exact spot may fall into a gap between dashes.
    checkmarks(s, {
        {"baseline point 9/20", fr.xpix(2), fr.ypix(0.45), 0, m.colour},
        {"secondary point 2/20", fr.xpix(1), fr.ypix(0.1), 0, f.colour},
        {"secondary point 12/20", fr.xpix(4), fr.ypix(0.6), 0, f.colour},
        {"baseline line", fr.xpix(0.5), fr.zpix(m.intercept + m.slope * 0.5), 1, m.colour},
        {"secondary line", fr.xpix(4.5), fr.zpix(f.intercept + f.slope * 4.5), 1, f.colour},
        {"secondary dashed line", fr.xpix(0.6), fr.zpix(f.dintercept + f.dslope * 0.6), 4, f.colour},
        {"secondary 0% mark", fr.xpix(0), tip - 4, 4, f.colour},
        {"open 0% mark", fr.xpix(0), tip - 7, 0, white},
        {"empty area", fr.left + 10, fr.zpix((probitq(0.95) + probitq(0.99)) / 2), 0, white},
    });
}

TEST(Plot, LogDoseAxisInRealUnits)
{
    PlotSpec s = combined();   // log2 doses 0..5: 1 to 32
    PlotFrame fr = plotframe(s);
    std::vector<PlotTick> t = plotticks(s, fr);
    std::vector<std::string> labels;
    for (const PlotTick &k : t) {
        labels.push_back(k.label);
        // A tick stands at the logarithm of its label: the one marked 5 belongs at log2 5 = 2.32.
        // The tolerance is relative, so large labels are not judged more strictly than small ones.
        EXPECT_NEAR(std::pow(2.0, k.dose), std::stod(k.label), 1e-9 * std::stod(k.label)) << k.label;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"1", "2", "5", "10", "20"}));

    s.logbase = 10;   // -1..5 decades, and a narrow range in natural logs
    // Dose 0 becomes -1 and dose 5 becomes 5, so the real doses run from 0.1 to 100000 and each
    // power of ten gets one label.
    for (PlotPop &p : s.pops)
        for (double &d : p.dose) d = d * 1.2 - 1;
    labels.clear();
    for (const PlotTick &k : plotticks(s, plotframe(s))) labels.push_back(k.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"0.1", "1", "10", "100", "1000", "10000", "100000"}));

    s.logbase = std::exp(1.0);
    // Works on the doses already changed above, now -1 to 5: the real doses run from about 9.9 to
    // 10.5. No fixed labels are expected, only two or more that agree with their places.
    for (PlotPop &p : s.pops)
        for (double &d : p.dose) d = std::log(10.0) + 0.01 * d;
    t = plotticks(s, plotframe(s));
    ASSERT_GE(t.size(), 2u);
    for (const PlotTick &k : t) EXPECT_NEAR(std::exp(k.dose), std::stod(k.label), 1e-9 * std::stod(k.label));
}

TEST(Plot, DegenerateInputGivesFiniteDrawings)
{
    const double nan = NAN, inf = INFINITY;
    // The numbers after the three lists are intercept, slope, ED50, its lower and upper limit, and
    // the log base.
    struct Case {
        const char *what;
        std::vector<double> dose, deaths, subjects;
        double a, b, ed50, lo, hi, base;
    } cases[] = {
        {"single dose", {2}, {3}, {10}, -1, 0.5, 2, nan, nan, 0},
        {"doses all equal", {1, 1, 1}, {0, 5, 10}, {10, 10, 10}, 0, 1, 0, -1, 1, 10},
        {"flat slope", {0, 1, 2}, {5, 5, 5}, {10, 10, 10}, 0, 0, nan, nan, nan, 0},
        {"line not finite", {0, 1, 2}, {1, 5, 9}, {10, 10, 10}, nan, inf, inf, -inf, inf, 2},
        {"one limit only", {0, 1, 2}, {1, 5, 9}, {10, 10, 10}, -1, 1, 1, nan, 40, 0},
        {"ED50 far away", {0, 1, 2}, {1, 2, 3}, {10, 10, 10}, -10, 0.01, 1000, 500, 1e7, 0},
        {"steep line", {0, 1e-9}, {0, 10}, {10, 10}, -1e11, 2e20, 5e-10, 4e-10, 6e-10, 0},
        {"no subjects, bad counts", {0, 1, nan}, {0, 12, 1}, {0, 10, -3}, -1, 1, 1, 0.5, 1.5, 0},
        {"huge doses", {1e300, -1e300, 1e200}, {1, 2, 3}, {5, 5, 5}, 0, 1e-300, 0, -1e300, 1e300, 10},
        {"no data", {}, {}, {}, 0, 1, nan, nan, nan, 2},
        {"beyond the powers", {400, 401}, {1, 2}, {5, 5}, -400, 1, 400.5, 400, 401, 10},
    };
    TempDir tmp;
    for (const Case &c : cases) {
        PlotSpec s;
        s.title = c.what;
        s.logbase = c.base;
        PlotPop p;
        p.dose = c.dose;
        p.deaths = c.deaths;
        p.subjects = c.subjects;
        // Both lines are switched on even where a or b is not finite, so the drawing code has to
        // cope with them by itself.
        p.hasline = p.hasdash = true;
        p.intercept = p.dintercept = c.a;
        p.slope = p.dslope = c.b;
        p.ed50 = c.ed50;
        p.lo = c.lo;
        p.hi = c.hi;
        // The same population twice also takes the drawing through the case of two populations,
        // with everything coinciding.
        s.pops = {p, p};
        PlotFrame fr = plotframe(s);
        // A single dose or equal doses must still give an axis of some width, or the mapping would
        // divide by zero.
        EXPECT_TRUE(std::isfinite(fr.dmin) && std::isfinite(fr.dmax) && fr.dmin < fr.dmax) << c.what;
        // The mappings must return finite pixels even for NaN and infinite arguments, and ypix
        // also for values that are no proportion, such as 1000.
        for (double v : {c.a, c.b, c.ed50, c.lo, c.hi, fr.dmin, fr.dmax})
            EXPECT_TRUE(std::isfinite(fr.xpix(v)) && std::isfinite(fr.zpix(v)) && std::isfinite(fr.ypix(v)))
                << c.what << " " << v;
        for (const PlotTick &k : plotticks(s, fr)) EXPECT_TRUE(std::isfinite(fr.xpix(k.dose))) << c.what;
        std::string err;
        ASSERT_TRUE(probitplot(s, "d.svg", "d.png", &err)) << c.what << ": " << err;
        std::string svg = slurp("d.svg");
        // Lower case lets one search find NaN and nan alike. The cast is needed because tolower is
        // undefined for negative char values.
        for (char &ch : svg) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The case name is the title of the plot, so a new name should avoid these letters:
        // "infinite" might be found here as if it were a bad coordinate.
        EXPECT_EQ(svg.find("nan"), std::string::npos) << c.what;
        EXPECT_EQ(svg.find("inf"), std::string::npos) << c.what;
        EXPECT_TRUE(Png("d.png").ok()) << c.what;
    }
}

TEST(Plot, UnwritableFileIsReported)
{
    PlotSpec s = combined();
    std::string err;
    // The other name is empty, so only one output is asked for and the failure can come from
    // nothing else.
    EXPECT_FALSE(probitplot(s, "/nonexistent-dir/p.svg", "", &err));
    EXPECT_NE(err.find("/nonexistent-dir/p.svg"), std::string::npos) << err;
    err.clear();
    EXPECT_FALSE(probitplot(s, "", "/nonexistent-dir/p.png", &err));
    EXPECT_NE(err.find("/nonexistent-dir/p.png"), std::string::npos) << err;
}

// A legend text that is not UTF-8 stops cairo's drawing where it stands:
// the plot is refused and named, for the SVG and the PNG alike, not
// written without its legend.
TEST(Plot, FailedDrawingIsNamed)
{
    TempDir d;
    PlotSpec s = combined();
    s.pops[1].name = "M\xfcller";
    for (const char *svg : {"p.svg", ""}) {
        std::string png = *svg ? "" : "p.png", err;
        EXPECT_FALSE(probitplot(s, svg, png, &err));
        EXPECT_NE(err.find(*svg ? svg : png), std::string::npos) << err;
        EXPECT_NE(err.find("UTF-8"), std::string::npos) << err;
    }
    s.pops[1].name = "M\xc3\xbcller";
    EXPECT_TRUE(probitplot(s, "p.svg", "p.png", nullptr));
}

// Many levels are pooled into bins of the dose axis: at most plotbins
// points, each the proportion of its own stretch (0.2 on one half of the
// axis, 0.8 on the other), and few levels are drawn as they are.
TEST(Plot, ManyLevelsPooled)
{
    // plotbinlevels is the largest number of levels still drawn one by one; 50000 is well into the
    // pooling.
    for (size_t n : {plotbinlevels, size_t(50000)}) {
        SCOPED_TRACE(n);
        PlotSpec s;
        PlotPop p;
        for (size_t i = 0; i < n; ++i) {
            // The doses run evenly from 0 to just below 2, in steps of 0.00004 for 50000 levels,
            // and the deaths jump from 2 to 8 of 10 at dose 1.
            double d = 2.0 * static_cast<double>(i) / static_cast<double>(n);
            p.dose.push_back(d);
            p.subjects.push_back(10);
            p.deaths.push_back(d < 1 ? 2 : 8);
        }
        s.pops.push_back(p);
        PlotFrame fr = plotframe(s);
        // Starts as true so that the small case fails if plotpoints leaves the flag unset.
        bool binned = true;
        std::vector<PlotPoint> pts = plotpoints(p, fr, &binned);
        EXPECT_EQ(binned, n > plotbinlevels);
        if (!binned) {
            EXPECT_EQ(pts.size(), n);
            continue;
        }
        EXPECT_LE(pts.size(), plotbins);
        // The upper limit alone would also accept a plot pooled into a handful of points; this
        // keeps the detail.
        EXPECT_GT(pts.size(), plotbins / 4);
        int mixed = 0;
        for (const PlotPoint &q : pts) {
            if (std::fabs(q.prop - (q.dose < 1 ? 0.2 : 0.8)) > 1e-12)
                mixed++;
        }
        EXPECT_LE(mixed, 1);   // only the bin across dose 1
        TempDir d;
        std::string err;
        ASSERT_TRUE(probitplot(s, "p.svg", "p.png", &err)) << err;
        // 200000 bytes are only 4 for each of the 50000 levels, far too few for a drawn point
        // each, so the file must hold the pooled ones.
        EXPECT_LT(slurp("p.svg").size(), 200000u);
    }
}

namespace {

// A population with controls and natural mortality C on log10 doses: a
// steep curve that leaves the area through its top within the doses.
PlotPop natural(const std::string &name, unsigned colour, int mk, double a, double b, double c)
{
    PlotPop p;
    p.name = name;
    p.colour = colour;
    p.mark = mk;
    for (double d : {-0.6, -0.3, 0.0, 0.3, 0.6, 0.9}) {
        double pr = c + (1 - c) * Phi(a + b * d);
        p.dose.push_back(d);
        p.subjects.push_back(50);
        p.deaths.push_back(std::round(50 * pr));
    }
    p.csubjects = {40, 45};
    p.cdeaths = {std::round(40 * c), std::round(45 * c) + 1};
    p = fitted(p, a, b, -a / b, -a / b - 0.08, -a / b + 0.1);
    p.natural = c;
    return p;
}

PlotSpec naturalspec(int strains)
{
    PlotSpec s;
    s.title = "Survey";
    s.logbase = 10;
    s.unit = "mg/l";
    const char *names[] = {"S-lab", "R1", "R2 field", "Hue", "Kisumu", "Tiassale", "VK7", "Akron"};
    for (int k = 0; k < strains; k++)
        s.pops.push_back(natural(names[k], plotcolours[k], k % MARK_KINDS, -1.0 + 0.3 * k, 4.5 - 0.2 * k,
                                 0.04 + 0.02 * k));
    return s;
}

svgread::Svg svgof(const PlotSpec &s) { return svgread::read(plotsvg(s)); }

const svgread::Path *onepath(const svgread::Svg &g, const std::string &cls)
{
    std::vector<const svgread::Path *> v = g.of(cls);
    EXPECT_EQ(v.size(), 1u) << cls;
    return v.empty() ? nullptr : v[0];
}

}  // namespace

// Under natural mortality the ED50 is where the treatment kills half of
// those the controls' rate spares: the mark stands on the drawn curve at
// C + (1 - C)/2, its bar at the same height; the curve ends at the frame.
TEST(Plot, Ed50MarkOnTheCurveUnderNaturalMortality)
{
    PlotSpec s = naturalspec(1);
    s.pops[0].natural = 0.12;
    PlotFrame fr = plotframe(s);
    svgread::Svg g = svgof(s);
    const svgread::Path *mark = onepath(g, "ed50 p0"), *curve = onepath(g, "curve p0");
    ASSERT_TRUE(mark && curve);
    ASSERT_EQ(mark->pts.size(), 2u);
    double mx = mark->pts[0].x, my = (mark->pts[0].y + mark->pts[1].y) / 2;
    EXPECT_DOUBLE_EQ(mark->pts[1].x, mx);
    EXPECT_NEAR(svgread::at(*curve, mx), my, 0.6);
    // Read back through the axes: the ED50's dose, and 0.12 + 0.88/2 = 56%.
    double dose = fr.dmin + (mx - fr.left) / (fr.right - fr.left) * (fr.dmax - fr.dmin);
    EXPECT_NEAR(dose, s.pops[0].ed50, 0.002);
    double z = fr.zmin + (fr.bottom - my) / (fr.bottom - fr.top) * (fr.zmax - fr.zmin);
    EXPECT_NEAR(Phi(z), 0.56, 0.002);
    // Not at 50%, where the total curve crosses at a lower dose.
    EXPECT_GT(std::fabs(my - fr.zpix(0)), 5);
    bool barthere = false;
    for (const svgread::Path *b : g.of("bar p0"))
        barthere = barthere || (b->pts.size() == 2 && b->pts[0].y == b->pts[1].y && std::fabs(b->pts[0].y - my) < 0.01 &&
                                b->pts[0].x < mx && mx < b->pts[1].x);
    EXPECT_TRUE(barthere);
    // The curve stops where it meets the top edge: no run along the frame.
    int ontop = 0;
    for (const svgread::Point &p : curve->pts) {
        EXPECT_TRUE(p.y >= fr.top - 0.01 && p.y <= fr.bottom + 0.01) << p.y;
        ontop += p.y < fr.top + 0.5;
    }
    EXPECT_EQ(ontop, 1);
    EXPECT_LT(curve->pts.back().x, fr.right - 20);
    bool said = false;
    for (const svgread::Text &t : g.texts) said = said || t.text.find("C + (1 \u2212 C)/2") != std::string::npos;
    EXPECT_TRUE(said);
}

// Eight strains with their controls: one legend entry each, each C drawn
// once in the controls' box, the controls there and not on the dose axis,
// each ED50 mark joined to its bar, no data mark shaped like the ED50 mark.
TEST(Plot, SurveyOfEightStrainsReads)
{
    PlotSpec s = naturalspec(8);
    PlotFrame fr = plotframe(s);
    ASSERT_LT(fr.cright, fr.left);
    svgread::Svg g = svgof(s);
    for (const PlotPop &p : s.pops) {
        int n = 0;
        for (const svgread::Text &t : g.texts) n += t.text.find(p.name) != std::string::npos;
        EXPECT_EQ(n, 1) << p.name;
    }
    int legend = 0;
    for (const svgread::Text &t : g.texts) legend += t.cls.rfind("legend", 0) == 0;
    EXPECT_LE(legend, 8 + 4);
    for (int k = 0; k < 8; k++) {
        SCOPED_TRACE(k);
        std::string pk = " p" + std::to_string(k);
        std::vector<const svgread::Path *> levels = g.of("level" + pk), controls = g.of("control" + pk);
        ASSERT_EQ(levels.size(), 1u);
        EXPECT_GE(levels[0]->pts[0].x, fr.cleft);
        EXPECT_LE(levels[0]->pts[1].x, fr.cright);
        EXPECT_EQ(controls.size(), 2u);
        for (const svgread::Path *c : controls)
            for (const svgread::Point &p : c->pts) EXPECT_LT(p.x, fr.left);
        // The mark, and a bar whose line meets it (straight or by its joint).
        const svgread::Path *mark = onepath(g, "ed50" + pk);
        ASSERT_TRUE(mark);
        double mx = mark->pts[0].x, ylo = std::min(mark->pts[0].y, mark->pts[1].y),
               yhi = std::max(mark->pts[0].y, mark->pts[1].y);
        double ybar = NAN;
        for (const svgread::Path *b : g.of("bar" + pk))
            if (b->pts.size() == 2 && b->pts[0].y == b->pts[1].y && b->pts[0].x <= mx && mx <= b->pts[1].x)
                ybar = b->pts[0].y;
        ASSERT_TRUE(std::isfinite(ybar));
        bool joined = ybar >= ylo && ybar <= yhi;
        for (const svgread::Path *b : g.of("bar" + pk))
            if (b->pts.size() == 2 && b->pts[0].x == mx && b->pts[1].x == mx) {
                double lo = std::min(b->pts[0].y, b->pts[1].y), hi = std::max(b->pts[0].y, b->pts[1].y);
                joined = joined || (lo <= ybar + 0.01 && hi >= ybar - 0.01 && lo <= yhi && hi >= ylo);
            }
        EXPECT_TRUE(joined);
    }
    // The ED50 mark is an upright stroke; no data mark is one.
    for (const std::string cls : {"point", "control"})
        for (int k = 0; k < 8; k++)
            for (const svgread::Path *p : g.of(cls + " p" + std::to_string(k)))
                EXPECT_FALSE(p->pts.size() == 2 && p->pts[0].x == p->pts[1].x) << cls << k;
}

// One layout, three files: the SVG's texts are text in a font family, and
// rendered by another renderer it covers the pixels of cairo's PNG but for
// the texts' own boxes; the PNG is the size and resolution asked, the PDF
// the size in points.
TEST(Plot, SvgPngAndPdfShareOneGeometry)
{
    PlotSpec s = naturalspec(3);
    s.pops[1].hasdash = true;
    s.pops[1].dintercept = -0.9;
    s.pops[1].dslope = 4.1;
    s.pops[1].dnatural = 0.05;
    TempDir tmp;
    std::string err;
    ASSERT_TRUE(probitplot(s, "p.svg", "p.png", &err, "p.pdf")) << err;
    ASSERT_EQ(std::system("rsvg-convert -o r.png p.svg 2>rsvg.err"), 0) << slurp("rsvg.err");
    svgread::Svg g = svgread::read(slurp("p.svg"));
    EXPECT_EQ(g.family, plotfontfamily);
    std::vector<std::string> texts;
    for (const svgread::Text &t : g.texts) texts.push_back(t.text);
    for (const char *want : {"Concentration (mg/l)", "Mortality (%, probit scale)", "S-lab", "R1", "R2 field", "controls",
                             "Survey", "1", "99"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;

    // Each text's box, generously: its ink is at most 0.7 em a letter wide.
    std::vector<std::array<double, 4>> boxes;
    for (const PlotShape &t : plotlayout(s).shapes) {
        if (t.kind != PlotShape::TEXT) continue;
        double cw = 0.7 * t.size * static_cast<double>(t.text.size()), ch = 1.3 * t.size;
        double u0 = -t.halign * cw - 4, u1 = u0 + cw + 8, v0 = -t.valign * ch - 5, v1 = v0 + ch + 10;
        if (t.angle == 0)
            boxes.push_back({t.x + u0, t.y + v0, t.x + u1, t.y + v1});
        else   // turned to read upwards
            boxes.push_back({t.x + v0, t.y - u1, t.x + v1, t.y - u0});
    }
    // Another renderer's pixels against cairo's PNG outside the texts, both averaged down to layout
    // pixels (k device pixels a side), each channel within 24: antialiasing differs along edges only,
    // so fewer than 40 of the ~24000 drawn pixels may differ; the drawing moved by one layout pixel
    // differs in thousands.
    auto samedrawing = [&](const char *ours, const char *theirs, int k) {
        Png a(ours), b(theirs);
        ASSERT_TRUE(a.ok() && b.ok()) << theirs;
        for (const Png *img : {&a, &b}) {
            ASSERT_EQ(img->width(), k * plotwidth) << theirs;
            ASSERT_EQ(img->height(), k * plotheight) << theirs;
        }
        auto mean = [k](const Png &img, int x, int y) {
            unsigned out = 0;
            for (int sh = 0; sh < 24; sh += 8) {
                int sum = 0;
                for (int j = 0; j < k; j++)
                    for (int i = 0; i < k; i++) sum += (img.at(k * x + i, k * y + j) >> sh) & 0xff;
                out |= static_cast<unsigned>((sum + k * k / 2) / (k * k)) << sh;
            }
            return out;
        };
        int differ = 0, drawn = 0;
        for (int y = 0; y < plotheight; y++)
            for (int x = 0; x < plotwidth; x++) {
                bool intext = false;
                for (const auto &bx : boxes) intext = intext || (x >= bx[0] && x <= bx[2] && y >= bx[1] && y <= bx[3]);
                if (intext) continue;
                unsigned pa = mean(a, x, y), pb = mean(b, x, y);
                drawn += pa != white;
                differ += !near(pa, pb);
            }
        EXPECT_GT(drawn, 5000) << theirs;
        EXPECT_LT(differ, 40) << theirs << ": of " << drawn;
    };
    samedrawing("p.png", "r.png", 1);

    // The PDF through poppler. Its rasterizer snaps thin strokes to whole device pixels, where cairo
    // spreads a one-pixel line over two at half ink; drawn finer and averaged down, the snap is a
    // fraction of a pixel.
    const int fine = 8;
    s.page.dpi = 96 * fine;
    ASSERT_TRUE(probitplot(s, "", "d.png", &err, "d.pdf")) << err;
    ASSERT_EQ(std::system(("pdftoppm -png -r " + std::to_string(96 * fine) + " -singlefile d.pdf pdf 2>pdf.err").c_str()), 0)
        << slurp("pdf.err");
    samedrawing("d.png", "pdf.png", fine);
    ASSERT_EQ(std::system("pdftotext d.pdf d.txt 2>pdf.err"), 0) << slurp("pdf.err");
    std::string pdftext = slurp("d.txt");
    for (const char *want : {"Concentration (mg/l)", "Mortality (%, probit scale)", "S-lab", "R1", "R2 field", "controls",
                             "Survey"})
        EXPECT_NE(pdftext.find(want), std::string::npos) << want << " in\n" << pdftext;

    s.page.width = 7;
    s.page.height = 5;
    s.page.dpi = 300;
    ASSERT_TRUE(probitplot(s, "q.svg", "q.png", &err, "q.pdf")) << err;
    Png big("q.png");
    EXPECT_EQ(big.width(), 2100);
    EXPECT_EQ(big.height(), 1500);
    svgread::Svg q = svgread::read(slurp("q.svg"));
    EXPECT_EQ(q.width, 672);
    EXPECT_EQ(q.height, 480);
    std::string pdf = slurp("q.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 504 360 ]"), std::string::npos);
}

namespace {

// A text's box from the layout: as wide as plottextwidth says, 1.2 em high.
struct Box {
    double x0, y0, x1, y1;
};

Box boxof(const PlotShape &t)
{
    double w = plottextwidth(t.text, t.size), h = 1.2 * t.size;
    double u0 = -t.halign * w, u1 = u0 + w, v0 = -t.valign * h, v1 = v0 + h;
    if (t.angle == 0) return {t.x + u0, t.y + v0, t.x + u1, t.y + v1};
    return {t.x + v0, t.y - u1, t.x + v1, t.y - u0};   // turned to read upwards
}

bool overlap(const Box &a, const Box &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

bool inside(const Box &a, const Box &b) { return a.x0 >= b.x0 && a.x1 <= b.x1 && a.y0 >= b.y0 && a.y1 <= b.y1; }

std::string nospaces(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Every legend text of l inside the canvas and inside one of the areas it
// may take, clear of the frames and of every other text; each name whole.
void checklegend(const PlotLayout &l, const std::vector<Box> &room, const std::vector<Box> &frames,
                 const std::vector<std::string> &names, bool whole = true)
{
    Box canvas{0, 0, l.width, l.height};
    std::vector<Box> legend, other;
    std::vector<std::string> said(names.size());
    for (const PlotShape &t : l.shapes) {
        if (t.kind != PlotShape::TEXT) {
            if (t.role == "legend")
                for (const PlotShape::Op &o : t.ops)
                    if (o.op != 'Z') {
                        EXPECT_TRUE(inside({o.x - o.r, o.y - o.r, o.x + o.r, o.y + o.r}, canvas)) << o.x;
                    }
            continue;
        }
        Box b = boxof(t);
        if (t.role != "legend") {
            other.push_back(b);
            continue;
        }
        SCOPED_TRACE(t.text);
        EXPECT_TRUE(inside(b, canvas)) << b.x0 << ".." << b.x1 << " of " << l.width;
        EXPECT_TRUE(std::any_of(room.begin(), room.end(), [&](const Box &r) { return inside(b, r); }));
        for (const Box &f : frames) EXPECT_FALSE(overlap(b, f));
        for (const Box &o : legend) EXPECT_FALSE(overlap(b, o)) << "another entry";
        for (const Box &o : other) EXPECT_FALSE(overlap(b, o)) << "another text";
        if (whole) {
            EXPECT_EQ(t.text.find("\u2026"), std::string::npos);
        }
        if (t.pop >= 0 && static_cast<size_t>(t.pop) < names.size()) said[static_cast<size_t>(t.pop)] += t.text;
        legend.push_back(b);
    }
    for (size_t k = 0; k < names.size(); k++)
        EXPECT_NE(nospaces(said[k]).find(nospaces(names[k])), std::string::npos) << names[k] << " as " << said[k];
}

void checkprobit(const PlotSpec &s)
{
    PlotFrame fr = plotframe(s);
    PlotLayout l = plotlayout(s);
    std::vector<std::string> names;
    for (const PlotPop &p : s.pops) names.push_back(p.name);
    checklegend(l, {{fr.right, 0, l.width, l.height}}, {{fr.cleft, fr.top, fr.right, fr.bottom}}, names);
}

PlotPage inches(double w, double h)
{
    PlotPage p;
    p.width = w;
    p.height = h;
    return p;
}

const char *const longname = "Tiassal\u00e9 field strain, C\u00f4te d'Ivoire 2019";   // 40 characters

}  // namespace

// Names from the user's file, of 40 characters: every legend entry whole,
// inside the page, clear of the frame, the axes' texts and each other, at
// the default size and the smallest; the frame gives way within reason.
TEST(Plot, LegendEntriesWholeAndClear)
{
    PlotSpec budworm = combined();
    budworm.pops[0].name = "budworm-male";
    budworm.pops[1].name = "budworm-female";
    PlotSpec one = naturalspec(8), all = naturalspec(8), lone;
    one.pops[3].name = longname;
    for (size_t k = 0; k < all.pops.size(); k++) all.pops[k].name = std::string(longname).substr(0, 36) + " #" + std::to_string(k);
    PlotSpec unit = naturalspec(8);   // an axis label that reaches under the legend
    unit.unit = "mg of active ingredient per litre";
    lone.pops = {male()};
    lone.pops[0].name = longname;
    struct Case {
        const char *what;
        PlotSpec plot;
        PlotPage page;
    } cases[] = {
        {"budworm pair", budworm, PlotPage()},
        {"budworm pair, 4x3", budworm, inches(4, 3)},
        {"budworm pair, 5x3.5", budworm, inches(5, 3.5)},
        {"a long name among eight", one, PlotPage()},
        {"a long name among eight, 4x3", one, inches(4, 3)},
        {"a long name among eight, 6x4", one, inches(6, 4)},
        {"eight long names", all, PlotPage()},
        {"eight long names, 12x4", all, inches(12, 4)},
        {"a long baseline name, 4x3", lone, inches(4, 3)},
        {"eight strains and a long unit, 4x3", unit, inches(4, 3)},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plot.page = c.page;
        checkprobit(c.plot);
        // The frame keeps at least half of what the legend and it share.
        PlotFrame fr = plotframe(c.plot);
        EXPECT_GE(fr.right - fr.left, (c.page.wpx() - 56 - fr.left) / 2 - 1e-9);
    }
    // Short names keep the frame they always had.
    EXPECT_EQ(plotframe(naturalspec(8)).right, plotwidth - 210);

    // The planning chart: each panel's legend inside its panel.
    PowerSpec d;
    d.title = "Planning";
    for (int k = 0; k < 2; k++)
        for (int m : {10, 20, 50, 100, 1000}) {
            PowerSeries ps;
            ps.name = k ? "RR " + std::to_string(m / 10.0).substr(0, 5) : "m = " + std::to_string(m);
            ps.x = {1, 2, 4};
            ps.y = {0.1, 0.5, 0.9};
            d.panels[k].series.push_back(ps);
        }
    for (PlotPage pg : {PlotPage(), inches(4, 3)}) {
        d.page = pg;
        PlotLayout l = powerlayout(d);
        std::vector<Box> panels;
        for (const PlotShape &s : l.shapes)
            if (s.role == "axis" && s.ops.size() == 5 && s.ops[4].op == 'Z')
                panels.push_back({s.ops[0].x, s.ops[0].y, s.ops[2].x, s.ops[2].y});
        ASSERT_EQ(panels.size(), 2u);
        checklegend(l, panels, {}, {});
    }
}

// An absurd name is cut short by an ellipsis, its whole kept in the
// SVG's title; the widths the legend is sized by are never less than the
// ink and the advance cairo gives, on screen and at print resolution.
TEST(Plot, AbsurdNameCutAndTextWidthsBound)
{
    PlotSpec s = naturalspec(3);
    std::string absurd;
    for (int k = 0; k < 30; k++) absurd += "strain" + std::to_string(k) + " ";
    absurd += "end";
    s.pops[1].name = absurd;
    PlotLayout l = plotlayout(s);
    int lines = 0;
    std::string last;
    for (const PlotShape &t : l.shapes)
        if (t.role == "legend" && t.pop == 1 && t.kind == PlotShape::TEXT) {
            lines++;
            last = t.text;
            EXPECT_EQ(t.whole, absurd);
        }
    // Cut in its middle: the end, where names most often differ, stays.
    EXPECT_EQ(lines, 3);
    ASSERT_NE(last.find("\u2026"), std::string::npos);
    EXPECT_EQ(last.substr(last.size() - 3), "end");
    std::string svg = layoutsvg(l);
    EXPECT_NE(svg.find("<g><title>" + absurd + "</title><text class=\"legend p1\""), std::string::npos);
    checklegend(l, {{plotframe(s).right, 0, l.width, l.height}}, {}, {}, false);
    {
        // Another renderer reads the document with its title.
        TempDir tmp;
        spit("a.svg", svg);
        EXPECT_EQ(std::system("rsvg-convert -o a.png a.svg 2>rsvg.err"), 0) << slurp("rsvg.err");
        EXPECT_EQ(slurp("rsvg.err"), "");
    }

    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    for (double scale : {1.0, 300 / 96.0, 600 / 96.0}) {
        cairo_t *cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        cairo_select_font_face(cr, plotfontfamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        PlotSpec b = combined();
        b.pops[0].name = longname;
        b.pops[1].name = "WWW mmm iii lll ___ @@@ %%% 0123456789 ()[]{}";
        for (PlotSpec ps : {b, naturalspec(8)})
            for (double size : {9.0, 10.0, 11.0, 12.0, 14.0, 16.0})
                for (const PlotShape &t : plotlayout(ps).shapes) {
                    if (t.kind != PlotShape::TEXT) continue;
                    cairo_set_font_size(cr, size);
                    cairo_text_extents_t te;
                    cairo_text_extents(cr, t.text.c_str(), &te);
                    double w = plottextwidth(t.text, size);
                    EXPECT_LE(te.width, w) << t.text << " at " << size << " px, scale " << scale;
                    EXPECT_LE(te.x_advance, w) << t.text << " at " << size << " px, scale " << scale;
                }
        cairo_destroy(cr);
    }
    cairo_surface_destroy(surface);
}
