// Data sets: the Data Input Screen, data files and save files.
#pragma once

#include <cstddef>
#include <string>

// One data set as a data matrix (rows of dose, deaths, subjects, population).
// baseline: the set's title, "baseline" or "secondary".  name: in, a name
// starting with a space asks the user, anything else names the file to read;
// out, the typed name or the save file's name.  *nd receives the row count,
// 0 whenever no matrix (nullptr) is returned.
double **opt2(int *nd, const char *baseline, std::string &name);

// Reading a data file.
enum { READ_OK = 0, READ_OPEN = 1, READ_COUNT = 2, READ_DATA = 3 };
// Reads the named file; on READ_OK *m is a new dmatrix(*nd, 4) with column 3
// unset, otherwise *m is nullptr and *nd 0.
int readdata(const std::string &name, int *nd, double ***m);
// The same on text already in memory (for files and the fuzzer alike).
int parsedata(const char *text, size_t len, int *nd, double ***m);
