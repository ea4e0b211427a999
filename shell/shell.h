// The program itself, the top floor: the instructions screen, the
// command line, and the run (title screen, batch mode, main menu).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "services/services.h"

// Menu option 1: instructions.
void opt1();
// The whole program; returns the exit status of a normal end.
int talvorin(int argc, char **argv);

// ---------------------------------------------------------------------------
// Command line: talvorin [OPTIONS] [BASELINE_FILE [SECONDARY_FILE]]
// ---------------------------------------------------------------------------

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
