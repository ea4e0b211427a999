// Data sets: the Data Input Screen, data files and save files.
#pragma once

#include <cstddef>
#include <string>

// One data set as a data matrix (rows of dose, deaths, subjects, population).
// baseline: the set's title, "baseline" or "secondary".  name: in, a name
// starting with a space asks the user, anything else names the file to read;
// out, the typed name or the save file's name.  *nd receives the row count,
// 0 whenever no matrix (nullptr) is returned.
// given: the name comes from the command line and names a file whatever
// its first character.  typed (when given) receives whether the set was
// typed in rather than read.
double **opt2(int *nd, const char *baseline, std::string &name, bool given = false, bool *typed = nullptr);

// Limits of a data set, typed or read.
const int MAXDOSES = 10000000;          // dose levels
const double MAXSUBJECTS = 1e9;         // subjects per dose level
// A number in a data file is at most this many bytes long.
const size_t MAXNUMBER = 4096;

// What a read found besides the rows.
struct ReadInfo {
    int line = 0;       // READ_DATA: the line of the text that is no number (0: the file ended)
    std::string text;   // that text, as shown
    bool more = false;  // READ_OK: further dose levels (three numbers a line) follow the announced rows
};

// Reading a data file.  READ_MANY: the count is above MAXDOSES.
enum { READ_OK = 0, READ_OPEN = 1, READ_COUNT = 2, READ_DATA = 3, READ_MANY = 4 };
// Reads the named file as it goes, the rows the count announces and no
// more; a byte-order mark at the start is skipped.  On READ_OK *m is a new
// dmatrix(*nd, 4) with column 3 set to 0, otherwise *m is nullptr and *nd 0;
// *found (when given) receives the rows read in full, and on READ_DATA
// *want the count announced.
// info (when given) receives where a read failed and whether more rows follow.
int readdata(const std::string &name, int *nd, double ***m, int *found = nullptr, int *want = nullptr,
             ReadInfo *info = nullptr);
// The same on text already in memory (for the fuzzer and the tests).
int parsedata(const char *text, size_t len, int *nd, double ***m, int *found = nullptr, int *want = nullptr,
              ReadInfo *info = nullptr);
