// The program itself, the top floor: the instructions screen, the
// command line, and the run (title screen, batch mode, main menu).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "services/services.h"

// Menu option 1: instructions; report names the report file.
void opt1(const std::string &report = "talvorin.out");
// The whole program; returns the exit status of a normal end.
int talvorin(int argc, char **argv);

// How the run goes and how it ends.  The first four are what parsecmd
// tells the caller to do; the rest are how a run ends.  exitstatus gives
// each its status: 0 for a run that did all it was asked and for --help
// and --version, 1 for a failure or a stop, 2 for a usage error.  done,
// extras and failed stand in rising severity: a run ends with the worst.
enum class RunStatus {
    run,        // run the program
    help,       // print helptext() to standard output and end
    version,    // print versiontext() and end
    usage,      // print the message and usagehint() to the error stream and end
    done,       // everything asked for was done
    extras,     // a file of the options (JSON, plot) was not written; the report is whole
    failed,     // a set not read or refused, an analysis stopped, or the report not whole
    inuse,      // the report is held by another run: nothing was changed
    noreport,   // the report file cannot be created
    nolock,     // an output's lock cannot be taken: nothing was changed
};
int exitstatus(RunStatus s);
// The alert text of an end that has one: inuse (detail: the holder's
// process), noreport (detail: why), nolock (file: the lock file; detail: why) and failed by a write of the report
// (detail: the reason); file is the report's name as given.  "" for the
// others.
std::string runmessage(RunStatus s, const std::string &file, const std::string &detail);

// ---------------------------------------------------------------------------
// Command line: talvorin [OPTIONS] [BASELINE_FILE [SECONDARY_FILE]]
// ---------------------------------------------------------------------------

// Parses argv[1..argc-1] into o (reset to the defaults first) and returns
// run, help, version or usage.  Prints nothing and never ends the program;
// on usage, err holds a one-line message naming the option and the reason
// (no line end).  argv is not reordered.
RunStatus parsecmd(int argc, char **argv, RunOptions &o, std::string &err);

// One option of the command line: its long name, its short letter or a
// value from 256 up, the name of its value (nullptr: it takes none), and
// its help text, lines split by '\n'.
struct optentry {
    const char *name;
    int val;
    const char *arg;
    const char *help;
};
// Every option, in the order of the help text; n receives their number.
const optentry *optiontable(size_t *n);
// The full --help text: usage, every option, the data-file format, files
// written, exit statuses.
std::string helptext();
// "talvorin 1.0\n".
std::string versiontext();
// Two lines for the error stream after a usage error.
std::string usagehint();
