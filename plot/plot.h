// Probit plots: observed proportions on a probit-scaled axis with the fitted
// lines and the ED50 ranges.  Each plot is laid out once as a list of
// shapes and texts (no cairo needed); the program writes that list as SVG
// itself, keeping the texts as text, and cairo draws it for PNG and PDF.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

// Colours of the populations in order (0xRRGGBB): the first two are those
// of the baseline and the secondary population; twelve that stay apart on
// screen and paper (after Paul Tol's and Okabe-Ito's palettes).
constexpr int plotseries = 12;
constexpr unsigned plotcolours[plotseries] = {0x1f4e9c, 0xc0392b, 0x009e73, 0xe69f00, 0x7b3294, 0x56b4e9,
                                              0x8c510a, 0xcc79a7, 0x4d4d4d, 0x9acd32, 0x00688b, 0xd55e00};
// The colour of the k-th population or series, the palette repeating.
inline unsigned seriescolour(int k) { return plotcolours[static_cast<unsigned>(k) % plotseries]; }
// Marks of the observed proportions: filled circle, square, triangle,
// diamond, inverted triangle, cross (further series repeat them).
enum { MARK_DOT = 0, MARK_SQUARE, MARK_TRIANGLE, MARK_DIAMOND, MARK_DOWN, MARK_CROSS, MARK_KINDS };

// One population: its data, its fitted line and its ED50.
struct PlotPop {
    std::string name;                   // legend text, e.g. "baseline"
    unsigned colour = plotcolours[0];   // 0xRRGGBB
    int mark = MARK_DOT;                // mark of its observed proportions
    std::vector<double> dose;           // per dose level, on the analysis scale
    std::vector<double> subjects;
    std::vector<double> deaths;
    // Solid line P = Phi(intercept + slope*dose).
    bool hasline = false;
    double intercept = 0.0, slope = 0.0;
    // Natural mortality C: the solid line is then P = C + (1 - C) Phi(...), a
    // curve on the probit axis, C a level in the controls' box, and the ED50
    // mark stands on the curve at C + (1 - C)/2; 0 for none.
    double natural = 0.0;
    // The controls (deaths on the points' scale: corrected where they are),
    // drawn in a box of their own left of the dose axis.
    std::vector<double> csubjects, cdeaths;
    // Dashed line of the same form (the equal-slopes fit of a combined
    // analysis), with its own natural mortality dnatural.
    bool hasdash = false;
    double dintercept = 0.0, dslope = 0.0, dnatural = 0.0;
    // ED50 with its 95% range on the analysis scale; NaN where there is none.
    // An absent limit draws the bar to the edge of the plot.
    double ed50 = std::numeric_limits<double>::quiet_NaN();
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = std::numeric_limits<double>::quiet_NaN();
};

// The size of a drawing in inches, and the PNG's pixels per inch.  The
// drawing's unit is the CSS pixel, 1/96 inch: the SVG's size is given in it.
struct PlotPage {
    double width = 800 / 96.0, height = 560 / 96.0;
    double dpi = 96;
    double wpx() const { return width * 96; }
    double hpx() const { return height * 96; }
};

struct PlotSpec {
    std::string title;           // "" none
    std::vector<PlotPop> pops;   // one (baseline), two (combined) or more (a survey)
    // 0: the dose axis shows the doses as given; 10, 2 or e (2.718...): the
    // doses are logarithms to this base and the axis is labelled in real units.
    double logbase = 0.0;
    std::string unit;            // dose unit, shown in the axis label
    PlotPage page;
    // The axis label and the name of the 50% mark where the axis is not
    // one of doses (a time-mortality plot: "Time (h)", "LT50"); "" for doses.
    std::string xlabel, median;
};

constexpr int plotwidth = 800, plotheight = 560;   // pixels of the PNG (and px of the SVG) by default

// Where the data go on the drawing.  Every mapping returns a finite pixel for
// any argument: values beyond the axes are held a little outside the area.
struct PlotFrame {
    double left, right, top, bottom;   // plot area in pixels
    double cleft, cright;              // the controls' box (cleft == cright: none)
    double dmin, dmax;                 // dose (analysis scale) at left and right
    double zmin, zmax;                 // probit (normal quantile) at bottom and top
    double xpix(double dose) const;
    double zpix(double z) const;
    // A proportion: 0 (or less) at the bottom edge, 1 (or more) at the top.
    double ypix(double p) const;
};

// The mapping probitplot uses for this input.
PlotFrame plotframe(const PlotSpec &ps);

// A labelled tick of the dose axis: where it stands (analysis scale) and its
// text, in real units (BASE^dose) when the ps has a log base.
struct PlotTick {
    double dose;
    std::string label;
};
std::vector<PlotTick> plotticks(const PlotSpec &ps, const PlotFrame &fr);

// The standard normal quantile (inverse of Phi), for 0 < p < 1; -inf and inf
// at 0 and 1, NaN outside.
double probitq(double p);

// Above this many dose levels a population's proportions are pooled into
// plotbins stretches of the dose axis (the legend says so): a plot of a
// million levels stays a few hundred kilobytes.
constexpr size_t plotbinlevels = 2000, plotbins = 300;
struct PlotPoint {
    double dose, prop;
};
// The observed proportions of p drawn inside fr, pooled when there are
// many levels (*binned then set).
std::vector<PlotPoint> plotpoints(const PlotPop &p, const PlotFrame &fr, bool *binned = nullptr);

// ---- The layout: what a drawing shows, in CSS pixels from the top left.
struct PlotShape {
    enum Kind { PATH, TEXT } kind = PATH;
    // What it shows ("curve", "dash", "ed50", "bar", "point", "control",
    // "level", "legend", "axis", ...) and of which population (-1 none).
    std::string role;
    int pop = -1;
    unsigned colour = 0;        // 0xRRGGBB
    double width = 0;           // PATH: stroked this wide; 0 filled
    std::vector<double> dash;   // the stroke's dash pattern (empty: solid)
    struct Op {
        char op;                // 'M' move, 'L' line, 'O' a full circle of radius r, 'Z' close
        double x, y, r;
    };
    std::vector<Op> ops;
    // TEXT: its anchor, where halign (0 left, 0.5 centre, 1 right) and valign
    // (0 top, 0.5 middle, 1 bottom) of its ink put it, turned by angle
    // degrees (-90: reading upwards) about the anchor.
    std::string text;
    double x = 0, y = 0, size = 12, halign = 0, valign = 0, angle = 0;
    std::string whole;          // TEXT: the whole text where text is cut short ("": text is whole)
};
struct PlotLayout {
    double width = plotwidth, height = plotheight;   // CSS pixels
    double dpi = 96;                                   // of the PNG
    std::vector<PlotShape> shapes;                     // in drawing order, a white ground first
};
PlotLayout plotlayout(const PlotSpec &ps);
// The layout as an SVG document (texts as <text> with a font family; a
// byte of a text that is not UTF-8 as U+FFFD).
std::string layoutsvg(const PlotLayout &l);
// Every text of l is valid UTF-8 (cairo draws nothing after one that is not).
bool plottextsvalid(const PlotLayout &l);
// The plot as SVG text, for a file or to be put inline in HTML.
std::string plotsvg(const PlotSpec &ps);

// The font family of every text, in cairo and in the SVG.
constexpr const char *plotfontfamily = "sans-serif";
// How wide s is at size px in that family, at most: from a table of the
// widest common faces' advances, a full em for any character beyond ASCII,
// and half a pixel a character for the rounding of hinted advances.  The
// legend is sized by it, so that no entry runs off the page.
double plottextwidth(const std::string &s, double size);

// Formats of the plot files: bits of a set.
enum PlotFormat : unsigned { PLOT_SVG = 1, PLOT_PNG = 2, PLOT_PDF = 4 };

// Draws the plot and writes it to the descriptors (-1 skips one); the
// names are for the messages.  False, with the reason in *err, when a write
// fails; std::bad_alloc when memory runs out.
bool probitplotfd(const PlotSpec &ps, int svgfd, int pngfd, std::string *err, const std::string &svgname,
                  const std::string &pngname, int pdffd = -1, const std::string &pdfname = "");
// Draws the plot and writes it to the files (an empty path skips that file;
// existing files are replaced).  False, with the reason in *err when err is
// given, when a file cannot be written.
bool probitplot(const PlotSpec &ps, const std::string &svgpath, const std::string &pngpath,
                std::string *err, const std::string &pdfpath = "");

// A chart of power curves in two panels side by side: each series a line
// through its points (NaN points skipped), power from 0 to 1 upwards.
struct PowerSeries {
    std::string name;                   // legend text
    unsigned colour = plotcolours[0];
    std::vector<double> x, y;
};
struct PowerPanel {
    std::string title, xlabel;
    bool logx = false;                  // x on a log scale (x > 0)
    std::vector<PowerSeries> series;
};
struct PowerSpec {
    std::string title;
    PowerPanel panels[2];
    PlotPage page;
};
PlotLayout powerlayout(const PowerSpec &ps);
// Draws the chart and writes it to the files, as probitplot.
bool powerplot(const PowerSpec &ps, const std::string &svgpath, const std::string &pngpath, std::string *err,
               const std::string &pdfpath = "");
// The same to descriptors, as probitplotfd.
bool powerplotfd(const PowerSpec &ps, int svgfd, int pngfd, std::string *err, const std::string &svgname,
                 const std::string &pngname, int pdffd = -1, const std::string &pdfname = "");

// Releases the font caches that cairo and fontconfig keep for the life of the
// process, so that leak checkers see none; call after the last plot (a later
// plot builds them again).
void plotrelease();

// What the module's drawing entry points return (an int across the C
// boundary): written, not written (the reason in err), memory ran out.
enum PlotStatus : int { PLOT_FAILED = 0, PLOT_WRITTEN = 1, PLOT_NOMEMORY = 2 };

// The cairo drawing as a module of its own, libtalvorin_plot.so, with C
// entry points (talvorin_probitplot, talvorin_powerplot: a plot description, then the
// PNG's and the PDF's descriptors and names; talvorin_plotrelease): the
// program writes the SVG itself and loads the module only for PNG and PDF
// (see export/), and only when its talvorin_plotinterface returns the
// plotinterface the program was built with.  Raise it whenever PlotSpec,
// PowerSpec or an entry point changes.
constexpr int plotinterface = 2;
