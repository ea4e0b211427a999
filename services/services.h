// Services of every floor above the console: alerts, yes/no prompts, the
// report file, and the options record of the run that the command line and
// the menu fill in.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The program's version, as the title screen and the JSON lines show it.
extern const char *const talversion;

// Alert: t = 1 error tones, anything else notice tones; shows x, waits for a
// key.  On an unattended console (con().unattended()) the text alone.
void beep(int t, const char *x);
// Yes/no prompt: returns 'y' or 'n'; x is the short question shown again after a wrong key.
int getyn(const char *x);

// The report file.  reportopen creates it (an existing non-empty file or a
// link of that name first renamed NAME.bak; never opened through a link)
// and returns a stream for fprintf, or nullptr.  The stream's text is held
// in a buffer of its own and written before every wait for input, at every
// exit, when 64 KiB are held, and by reportflush; a signal handler writes
// the whole lines held.  fclose writes the rest and closes the file.
// named: the name was given on the command line, and a device or FIFO it
// leads to (/dev/stdout) is opened as it is.
// A FIFO or device found under the name when it was not named is refused
// (why: "not a regular file"); one that was named is opened without
// waiting for a reader.  why, when given, receives the reason of a failure.
FILE *reportopen(const char *name, bool named = false, std::string *why = nullptr);
// Creates the file name afresh for writing the same way and returns its
// descriptor, or -1 with the reason in *why.  A name of the caller's own
// descriptor (callerfd) that was named gives a duplicate of it.
int freshfile(const std::string &name, bool named, std::string *why = nullptr);
// The descriptor that /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N names, else -1.  Written through as the caller opened it:
// no backup, no lock, nothing created, renamed or removed.
int callerfd(const std::string &name);
// Waits until fd, a descriptor the caller left non-blocking, takes more;
// false when it never will.
bool waitwritable(int fd);
// One run per output file: an advisory lock on NAME.lock beside it, taken
// before the backup is made (the report's and the other outputs'; at most
// four held).  0 when this run holds it, or no lock is needed (the caller's
// descriptor, a device) or none can be made (a folder that cannot be
// written); the process that holds it; -1, with the reason in *why, when it
// cannot be taken.  The lock file is left writable by every user.
// reportunlock removes the lock files and lets them go.
long reportlock(const std::string &name, bool named, std::string *why = nullptr);
void reportunlock();
// Writes what is held; EOF when a write or the close has failed since the
// reason was last taken.
int reportflush();
// The reason (errno) of the first failed write or close of the report since
// it was last taken, 0 when none; taking it clears it.
int reporterror();

// What the command line decides for the run: made once by the parser and
// passed to what needs it (the analyses, the exports, the survey, the
// planning section).
struct RunOptions {
    std::string report = "talvorin.out";  // -o/--report FILE
    std::string doseunit;                 // --dose-unit TEXT ("" none)
    double logbase = 0;                   // --log-doses: 10, 2 or e; 0 when the doses are not logs
    std::string logname;                  // --log-doses or --take-log as given: "10", "2", "e" ("" none)
    double takelog = 0;                   // --take-log: the data give real doses; 0 they give logs
    bool abbott = false;                  // --abbott: Abbott's correction for the controls
    double natural = -1;                  // --natural C: a known natural mortality; -1 estimated
    std::string baseline;                 // --baseline NAME ("" the first population)
    std::string secondary;                // --secondary NAME ("" the first other population)
    std::vector<std::string> names;       // --names A,B (empty: the sets' own names)
    bool supplement = false;              // --supplement
    std::string json;                     // --json FILE ("" none)
    std::string table;                    // --table FILE ("" none)
    std::string html;                     // --html FILE ("" none)
    std::vector<std::string> argv;        // the command line as given, the program first
    std::string plotdir;                  // --plot DIR ("" none)
    bool plottitled = false;              // --plot-title given: plottitle ("" none) on every probit plot
    std::string plottitle;
    double plotwidth = 800 / 96.0, plotheight = 560 / 96.0;   // --plot-size WxH, inches
    double plotdpi = 96;                  // --plot-dpi N: pixels per inch of the PNG
    unsigned plotformats = 3;             // --plot-format: 1 SVG, 2 PNG, 4 PDF (the plot's PlotFormat bits)
    std::vector<std::string> plotpops;    // --plot-populations: the survey's populations drawn (empty: all)
    bool batch = false;                   // --batch
    std::vector<int> m;                   // --m LIST: secondary sample sizes for --batch
    bool design = false;                  // --design
    std::vector<double> rr;               // --rr LIST (empty: the default ratios)
    std::vector<double> shift;            // --shift LIST, dose units (empty: none given)
    double ddfactor = 2;                  // --dd-factor
    int ddn = 100;                        // --dd-n
    std::vector<double> rrbands;          // --rr-bands LOW,HIGH (empty: no bands)
    std::vector<std::string> dominance;   // --dominance RR,SS,F1 (empty: none)
    bool hasdominancedose = false;        // --dominance-dose X given
    double dominancedose = 0;
    double ddsusceptible = 98, ddpossible = 90;   // --dd-classes: class limits, % mortality
    bool survey = false;                  // --survey: a resistance survey, unattended
    bool time = false;                    // --time: cohorts read over time, unattended
    std::string timeunit;                 // --time-unit TEXT ("" the file's own, or none)
    std::string link = "probit";          // --link: probit, logit or cloglog
    bool exact = false;                   // --information exact
    bool comparelinks = false;            // --compare-links
    std::vector<std::string> files;       // baseline and secondary file names (at most two);
                                          // with --survey the reference, then every population

    // Nothing waits for a key and nothing is read from standard input.
    bool unattended() const { return batch || survey || time; }
    // Data files named and someone at the screen: a fit without a finite
    // estimate ends the program.  In the menu and unattended it ends the analysis.
    bool stoponfail() const { return !files.empty() && !unattended(); }
    // The answers to the p-value questions of an unattended run (--m), or
    // nullptr when they are asked.
    const std::vector<int> *answers() const { return batch ? &m : nullptr; }
};
