// Console shell: alerts, yes/no prompts, the instructions screen, and the
// program itself (title screen, report file, batch mode, main menu).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Alert: t = 1 error tones, anything else notice tones; shows x, waits for a key.
void beep(int t, const char *x);
// Yes/no prompt: returns 'y' or 'n'; x is the short question shown again after a wrong key.
int getyn(const char *x);
// Menu option 1: instructions.
void opt1();
// The whole program; returns the exit status of a normal end.
int talvorin(int argc, char **argv);

// --batch: alerts and notices show their text and go on, without tones or
// a key; nothing is read from standard input.
extern bool unattended;
// The report file in use: talvorin.out, or FILE of -o/--report.
extern std::string reportname;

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
// descriptor, or -1 with the reason in *why.
int freshfile(const std::string &name, bool named, std::string *why = nullptr);
// One run per report: an advisory lock on NAME.lock beside it, taken
// before the backup is made.  0 when this run holds it (or no lock is
// needed: a device, or a folder where none can be made), else the process
// that holds it.  reportunlock removes the lock file and lets it go.
long reportlock(const std::string &name, bool named);
void reportunlock();
// Writes what is held; EOF when a write or the close has failed since
// reporterr was last cleared.
int reportflush();
// The reason (errno) of the first failed write or close of the report,
// 0 when none; whoever shows it clears it.
extern int reporterr;

// ---------------------------------------------------------------------------
// Command line: talvorin [OPTIONS] [BASELINE_FILE [SECONDARY_FILE]]
// ---------------------------------------------------------------------------

// The program's version, as the title screen shows it.
extern const char *const talversion;

struct cmdline {
    std::string report = "talvorin.out";  // -o/--report FILE
    std::string doseunit;                 // --dose-unit TEXT ("" none)
    double logbase = 0;                   // --log-doses: 10, 2 or e; 0 when the doses are not logs
    std::string logname;                  // --log-doses or --take-log as given: "10", "2", "e" ("" none)
    double takelog = 0;                   // --take-log: the data give real doses; 0 they give logs
    bool abbott = false;                  // --abbott: Abbott's correction for the controls
    double natural = -1;                  // --natural C: a known natural mortality; -1 estimated
    std::string baseline;                 // --baseline NAME ("" the first population)
    std::vector<std::string> names;       // --names A,B (empty: the sets' own names)
    bool supplement = false;              // --supplement
    std::string json;                     // --json FILE ("" none)
    std::string plotdir;                  // --plot DIR ("" none)
    bool batch = false;                   // --batch
    std::vector<int> m;                   // --m LIST: secondary sample sizes for --batch
    bool design = false;                  // --design
    std::vector<double> rr;               // --rr LIST (empty: the default ratios)
    std::vector<double> shift;            // --shift LIST, dose units (empty: none given)
    double ddfactor = 2;                  // --dd-factor
    int ddn = 100;                        // --dd-n
    bool survey = false;                  // --survey: a resistance survey, unattended
    std::vector<std::string> files;       // baseline and secondary file names (at most two);
                                          // with --survey the reference, then every population
};

// What the caller does after parsecmd: run; print helptext() to standard
// output and end with 0; print versiontext() and end with 0; print the
// message and usagehint() to the error stream and end with 2.
enum { CMD_RUN = 0, CMD_HELP = 1, CMD_VERSION = 2, CMD_USAGE = 3 };

// Parses argv[1..argc-1] into o (reset to the defaults first).  Prints
// nothing and never ends the program; on CMD_USAGE, err holds a one-line
// message naming the option and the reason (no line end).  argv is not
// reordered.
int parsecmd(int argc, char **argv, cmdline &o, std::string &err);
// One option of the command line: its long name, its short letter or a
// value from 256 up, the name of its value (nullptr: it takes none), and
// its help text, lines split by '\n'.
struct optspec {
    const char *name;
    int val;
    const char *arg;
    const char *help;
};
// Every option, in the order of the help text; n receives their number.
const optspec *optiontable(size_t *n);
// The full --help text: usage, every option, the data-file format, files
// written, exit statuses.
std::string helptext();
// "talvorin 1.0\n".
std::string versiontext();
// Two lines for the error stream after a usage error.
std::string usagehint();
