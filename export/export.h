// Export of finished analyses: one JSON object per analysis on one line
// (JSON Lines), and the probit plots with their file names.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "design/design.h"
#include "plot/plot.h"
#include "services/services.h"
#include "lethaltime/lethaltime.h"
#include "survey/survey.h"

// ---- JSON Lines.  Numbers are written as the shortest decimals that read
// back to the same double; NaN and infinities as null.  A file name is null,
// with "typed": true, for a data set typed in at the Data Input Screen.

// The baseline analysis, its p-value tables and its supplement, as one line
// without the line end.  version: the program's version (talversion).
// With d, its planning section as "design".
std::string baselinejson(const BaselineResult &r, const BaselineSupplement &s, const char *version,
                         const DesignResult *d = nullptr);
// The combined analysis, its tests and its supplement, as one line.
std::string combinedjson(const CombinedResult &r, const CombinedSupplement &s, const char *version);
// Appends line and a line feed to fp and flushes it.  False, with the
// reason in *err when err is given, when the write or the flush failed.
bool appendline(FILE *fp, const std::string &line, std::string *err);
// Appends line and a line feed to fd in whole or not at all: a write that
// fails part of the way (a full disk, a file-size limit) is cut back off a
// regular file of ours (not the caller's descriptor: ours false).  False,
// with errno's reason in *err, when it failed.
bool appendwhole(int fd, const std::string &line, int *err, bool ours = true);

// ---- The table of --table: CSV (RFC 4180, UTF-8), one row per population
// of each analysis that finished, cells in the order of tablehead (its
// header line, without the line end).  Numbers are the shortest decimals
// that read back to the same double; a figure that does not exist is an
// empty cell.  Each row comes without its line end.
extern const char *const tablehead;
// The table of a --time run: a row per cohort, its fit, lethal times (delta
// and profile limits), its LT ratios against the reference and the naive LT50.
extern const char *const timetablehead;
std::vector<std::string> timerows(const TimeResult &r);
std::vector<std::string> baselinerows(const BaselineResult &r, const BaselineSupplement &s);
std::vector<std::string> combinedrows(const CombinedResult &r, const CombinedSupplement &s);
std::vector<std::string> surveyrows(const SurveyResult &r, double logbase);

// ---- Plots.  logbase and unit as for the supplement.

// One population, its fitted line, and the ED50 -a/b with the limits of the
// P = 0.5 row of the percentile table.
PlotSpec baselineplot(const BaselineResult &r, double logbase, const std::string &unit);
// Both populations in their colours: each with its separate line where it
// has a separate fit (the ED50 with its Fieller limits from that fit), and
// the equal-slopes lines dashed.
PlotSpec combinedplot(const CombinedResult &r, double logbase, const std::string &unit);

// File names of the plots, numbered in the order of the analyses:
// DIR/baseline-1.svg, DIR/combined-2.png, ...
struct PlotFiles {
    std::string svg, png, pdf;
};
class PlotNames {
public:
    explicit PlotNames(std::string dir) : dir_(std::move(dir)) {}
    // Creates DIR (and its parents) when missing.  False, with the reason
    // in *err, when it cannot be made or is not a directory.
    bool ready(std::string *err) const;
    // The names of the next analysis; kind is "baseline" or "combined".
    PlotFiles next(const std::string &kind);
    int count() const { return n_; }

private:
    std::string dir_;
    int n_ = 0;
};
// Writes the plot of one analysis under the next names of names (DIR made
// when missing), in formats (PlotFormat bits).  False, with the reason in
// *err, when a file or the directory could not be written.
bool writeplot(const PlotSpec &ps, PlotNames &names, const std::string &kind, std::string *err,
               unsigned formats = PLOT_SVG | PLOT_PNG);
// The same for a power chart.
bool writeplot(const PowerSpec &ps, PlotNames &names, const std::string &kind, std::string *err,
               unsigned formats = PLOT_SVG | PLOT_PNG);
// The power chart of a planning section: power against the ratio (or
// shift) for each m at the ED50, and against dose at the first m.
PowerSpec designplot(const DesignResult &d);
// Why the plot module at path cannot serve (it cannot be loaded, lacks an
// entry point, or was built for another plot interface); "" when it can.
std::string plotmodulewhy(const std::string &path);
// After the last plot: the plot module's font caches released (see
// plotrelease), when the module was loaded.
void plotsdone();

// ---- The HTML report: one self-contained document for the whole run.

// Text with &, <, >, " and ' as entities.
std::string htmlescape(const std::string &s);
// The SVG text of a plot or chart to put inline; "" with the reason in *err
// when it cannot be drawn (a text that is not valid UTF-8).
std::string inlinesvg(const PlotSpec &ps, std::string *err);
std::string inlinesvg(const PowerSpec &ps, std::string *err);
// The plots of one analysis: SVG text ("" not drawn: why says why) and caption.
struct HtmlPlot {
    std::string svg, why, caption;
};
using HtmlPlots = std::vector<HtmlPlot>;
// The analyses of a run as HTML sections, rendered from their records as
// they finish, and the whole document around them.
class HtmlReport {
public:
    // s, d: the supplement and the planning section when the run asks for them.
    void baseline(const BaselineResult &r, const BaselineSupplement *s, const DesignResult *d, const HtmlPlots &plots);
    void combined(const CombinedResult &r, const CombinedSupplement *s, const HtmlPlots &plots);
    void survey(const SurveyResult &r, double logbase, const std::string &unit, bool supplement,
                const HtmlPlots &plots);
    // The document: the sections so far, the methods with their citations,
    // the version and the command line argv.
    std::string document(const std::vector<std::string> &argv, const char *version) const;
    // The document is prefix, the sections in order, suffix.
    std::string prefix(const std::vector<std::string> &argv, const char *version) const;
    size_t count() const { return sections_.size(); }
    const std::string &section(size_t i) const { return sections_[i]; }
    std::string suffix() const;

private:
    std::string plot(const std::string &svg, const std::string &why, const std::string &caption);
    void finish(std::string section, const HtmlPlots &plots);
    std::vector<std::string> sections_;
    int figures_ = 0;
};

// What the command-line options add to each analysis besides its report
// section: the "Supplementary results" section, the JSON line, the plots.
class Extras {
public:
    explicit Extras(const RunOptions &o) : opts(o), plots(o.plotdir) {}
    ~Extras();
    Extras(const Extras &) = delete;
    Extras &operator=(const Extras &) = delete;

    // Creates the JSON file, the table (with its header) and the plot
    // directory as asked; false, with the alert text in *why, when one
    // cannot be made.
    bool open(std::string *why);
    // After the analysis of r: the supplement when its section was written,
    // the JSON line, the table's rows, the plots when the data were taken.  False, after an
    // alert that says why, when a file could not be written.
    bool baseline(const BaselineResult &r, bool written);
    bool combined(const CombinedResult &r, bool written);
    // After a survey: its JSON lines, its table rows and its plots
    // (survey-N.svg, ...).
    bool survey(const SurveyResult &r);
    // After the time-mortality analysis r: its JSON line, its table rows and
    // its plots (made by the analysis; time-N.svg, ...).
    bool timed(const TimeResult &r, const std::string &line, const std::vector<PlotSpec> &drawn);
    // Closes the JSON file and the table; false after an alert when that failed.
    bool close();

private:
    const RunOptions &opts;
    // What the planning section is computed from: the m of the tables, the options.
    DesignInput designinput(const BaselineResult &r) const;
    bool json(const std::string &line);
    bool table(const std::vector<std::string> &rows);
    // Appends line whole to fd, the file name (an alert when it failed).
    bool append(int fd, const std::string &name, const std::string &line);
    bool failed(const std::string &name, int err);
    template <class Drawing>
    bool plot(const Drawing &drawing, const char *kind, bool retitle = true);
    template <class Supplement>
    bool after(Stage stage, bool written, const Supplement &s, const std::string &line, const PlotSpec &drawing,
               const char *kind);

    // The HTML file, a whole document after each analysis: the new sections
    // and the end written over the old end (the old end put back when that
    // fails); written once at the end where it cannot be rewritten.  False,
    // with the reason in *why (else after an alert), when a write failed.
    bool writehtml(bool last, std::string *why = nullptr);
    HtmlPlots htmlplots(const PlotSpec *ps, const char *what, bool retitle = true);

    PlotNames plots;
    int jfd = -1;
    int tfd = -1;   // --table
    HtmlReport html;
    int hfd = -1;
    bool hrewrite = false;   // hfd is a regular file of ours
    bool hstarted = false;   // the document's start is in the file
    off_t hend = 0;          // where its end starts
    size_t hsections = 0;    // the sections in the file
    std::string hfoot;       // the end as written
};
