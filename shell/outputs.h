// What the command-line options add to each analysis besides its report
// section: the "Supplementary results" section, the JSON line, the plots.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/analysis.h"
#include "export/export.h"
#include "shell/shell.h"

class Extras {
public:
    explicit Extras(const cmdline &o) : opts(o), plots(o.plotdir) {}
    ~Extras();
    Extras(const Extras &) = delete;
    Extras &operator=(const Extras &) = delete;

    // Creates the JSON file and the plot directory as asked; false, with
    // the alert text in *why, when one cannot be made.
    bool open(std::string *why);
    // After the analysis of r: the supplement when its section was written,
    // the JSON line, the plots when the data were taken.  False, after an
    // alert that says why, when a file could not be written.
    bool baseline(const BaselineResult &r, bool written);
    bool combined(const CombinedResult &r, bool written);
    // Closes the JSON file; false after an alert when that failed.
    bool close();

    const cmdline &opts;

private:
    bool json(const std::string &line);
    bool jsonfailed(int err);
    bool plot(const PlotSpec &drawing, const char *kind);
    template <class Supplement>
    bool after(int stage, bool written, const Supplement &s, const std::string &line, const PlotSpec &drawing,
               const char *kind);

    PlotNames plots;
    FILE *jf = nullptr;
};
