// Data sets: the Data Input Screen, data files and save files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "probit/probit.h"

// One data set as a data matrix (rows of dose, deaths, subjects, population).
// baseline: the set's title, "baseline" or "secondary".  name: in, a name
// starting with a space asks the user, anything else names the file to read;
// out, the typed name or the save file's name.  *nd receives the row count,
// 0 whenever no matrix (nullptr) is returned.
// given: the name comes from the command line and names a file whatever
// its first character.  typed (when given) receives whether the set was
// typed in rather than read.
// ro, lab (when given): under ro->takelog the doses are real, the controls
// and real doses go to lab, and the matrix holds the treated rows with
// their logarithms; a negative dose or controls alone are refused with an
// alert naming the line.
// held (when given): a tabular file's table, read by the first call
// (which fills it) and taken by the next without reading the file again.
struct ReadOptions;
struct LabSet;
struct Table;
double **opt2(int *nd, const char *baseline, std::string &name, bool given = false, bool *typed = nullptr,
              const ReadOptions *ro = nullptr, LabSet *lab = nullptr, Table *held = nullptr);

// Limits of a data set, typed or read.
const int MAXDOSES = 10000000;          // dose levels
const double MAXSUBJECTS = 1e9;         // subjects per dose level
// |dose| at most this.  A dose far from the others leaves the slope near 0
// (about 1e-12 over that dose where the iteration stops), and the standard
// deviation's variance, var(slope) / slope^4, grows as the dose squared:
// past about 1e130 it overflows.  The limit keeps a margin below that.
const double MAXDOSE = 1e125;
// A number in a data file is at most this many bytes long.
const size_t MAXNUMBER = 4096;

// What a read found besides the rows.
struct ReadInfo {
    int line = 0;       // ReadStatus::data: the line of the text that is no number (0: the file ended)
    std::string text;   // that text, as shown
    bool range = false; // that text is a number beyond the range of a double (or one that underflows)
    bool more = false;  // ReadStatus::ok: further dose levels (three numbers a line) follow the announced rows
    std::vector<int> *lines = nullptr;   // (when set) receives the line of each row's first number
};

// What reading a data file came to: read, not opened, no count of dose
// levels, a row short or not a number, a count above MAXDOSES, UTF-16 text.
enum class ReadStatus { ok, open, count, data, many, utf16 };

// A data file opened once and read from that one stream to its end, never
// reopened: a pipe, a FIFO or a process substitution can be read only once.
// open reads the first line that is not blank (at most 64 KiB), from which
// the format is decided.
class DataInput {
public:
    DataInput() = default;
    DataInput(const DataInput &) = delete;
    DataInput &operator=(const DataInput &) = delete;
    ~DataInput();
    // False with errno set when the file cannot be opened (a folder: EISDIR).
    bool open(const std::string &name);
    // Its first line is a header: a tabular file.
    bool tabular() const;

    FILE *in = nullptr;
    std::string head;     // the bytes read so far
    bool ended = false;   // the stream has ended (or failed)
};
// Reads the named file as it goes, the rows the count announces and no
// more; a byte-order mark at the start is skipped.  On ok *m is a new
// dmatrix(*nd, 4) with column 3 set to 0, otherwise *m is nullptr and *nd 0;
// *found (when given) receives the rows read in full, and on data *want the
// count announced.  On open errno says why.
// info (when given) receives where a read failed and whether more rows follow.
ReadStatus readdata(const std::string &name, int *nd, double ***m, int *found = nullptr, int *want = nullptr,
             ReadInfo *info = nullptr);
// The same from an input opened already.
ReadStatus readdata(DataInput &in, int *nd, double ***m, int *found = nullptr, int *want = nullptr,
                    ReadInfo *info = nullptr);
// The same on text already in memory (for the fuzzer and the tests).
ReadStatus parsedata(const char *text, size_t len, int *nd, double ***m, int *found = nullptr, int *want = nullptr,
              ReadInfo *info = nullptr);
// Why a read failed (st not ok), as the alert says it: shown is the file's
// name as shown, err the errno of a failed open, info, found and want what
// readdata gave.
std::string readmessage(ReadStatus st, const std::string &shown, int err, const ReadInfo &info, int found,
                        int want);

// ---- Data as the lab gives it: real doses with controls at dose 0.

// How data sets are read: base of the logarithms the analysis takes of the
// doses (10, 2 or e), or 0 when the data give the doses on the analysis
// scale already.
struct ReadOptions {
    double takelog = 0;
    double logbase = 0;              // --log-doses or --take-log: the base the doses' logarithms are to
    std::string logname;             // that base as given ("10", "2", "e")
    std::string baseline;            // --baseline NAME: the baseline population of a tabular file
    std::string secondary;           // --secondary NAME: its secondary population
};
// The base of the logarithms taken of a real-dose column: --take-log's, else 10.
double realbase(const ReadOptions &ro);
// Why a tabular file's doses cannot be read with ro ("" when they can):
// its real-dose column has its logarithms taken to realbase, and a
// --log-doses naming another base would print every real unit wrong.
// where: the file's name as shown.
struct Table;
std::string baseclash(const Table &t, const std::string &where, const ReadOptions &ro);

// What a set brings besides its treated rows.
struct LabSet {
    double base = 0;                 // the rows' doses are log to base of real doses; 0 not known
    std::vector<double> real;        // real dose of each treated row (base > 0)
    std::vector<DataRow> controls;   // rows at real dose 0, in their order
    std::string name;                // the population's name
    bool tabular = false;            // read from a tabular file
    int populations = 1;             // populations in that file
    bool looksreal = false;          // its doses look like real ones given as logs (looksreal)
    std::string unit;                // the unit that file's header gives the doses ("" none)
};

// True when doses given as logarithms look like real doses instead: none
// negative, one at 0 (a control) and the others spanning a tenfold range or
// more.  (n rows of a data matrix.)  The warning a stated file gets then:
bool looksreal(int n, double **m);
extern const char *const looksrealtext;

// Splits rows of real doses into the controls (dose 0) and the treated rows,
// whose doses become their logarithms to base.  lines: the file line of each
// row (empty for a typed set: rows are named "dose N"); where: the file's
// name as shown.  False, with the refusal in *why, for a negative or
// non-finite dose, or controls alone.
bool takelogs(std::vector<DataRow> &rows, const std::vector<int> &lines, double base, const std::string &where,
              LabSet &lab, std::string *why);

// The base of the analysis's log doses: the one the options give (given:
// --log-doses or --take-log), else the one the set's real doses were taken
// to; 0 when neither says.
inline double dosebase(double given, const LabSet &lab) { return given > 0 ? given : lab.base; }
// The unit of the doses: the one given (--dose-unit), else the one the data
// file's header gives its dose column ("" none).
inline const std::string &doseunit(const std::string &given, const LabSet &lab)
{
    return given.empty() ? lab.unit : given;
}

// ---- Tabular files: a header line of column names, then one dose level a
// line, fields separated by commas, semicolons or tabs.  With semicolons or
// tabs a number may have a decimal comma; a file keeps to one decimal mark.

// One population of a tabular file, its rows in file order.
struct Population {
    std::string name;                // its strain/population/group value ("" without that column)
    std::vector<DataRow> rows;       // dose as the file gives it
    std::vector<int> lines;          // the file line of each row
    std::vector<char> control;       // 1 where the control column says so
    std::vector<double> times;       // a file of readings: each row's time (rows: dose, dead, subjects)
};
struct Table {
    bool logdose = false;            // the doses are logarithms (a logdose column)
    std::string dosehead;            // the dose column's name as the header gives it
    std::string unit;                // the unit its dose column names, "Conc (mg/L)" ("" none)
    std::vector<Population> pops;    // in the order they first appear
    int badname = 0;                 // the first line whose name was not UTF-8 (0: none)
    // Read as readings of cohorts over time (timed): the dead are those
    // since the reading before (newdead) rather than cumulative; a dose
    // column (hasdose) tells cohorts apart; the time column's unit.
    bool timed = false, newdead = false, hasdose = false;
    std::string timeunit;
};

// A tabular file is read whole into memory: at most this many bytes, 100
// for each of the MAXDOSES levels.
const size_t MAXTABLE = 100 * static_cast<size_t>(MAXDOSES);

// True when the text's first non-blank line is a header (a letter or quote
// first and a comma, semicolon or tab in it) or a '#' comment, rather than
// the count of the stated format.  UTF-16 text is neither.
bool istabular(const char *text, size_t len);
// Text in UTF-16 (a byte-order mark, or a zero byte beside an ASCII one at
// the start), as spreadsheets save "Unicode text".
bool utf16text(const char *text, size_t len);
// Reads a tabular text; name is the file's name as the messages show it.
// Lines end in LF, CR LF or CR alone; a field in double quotes may hold the
// separator ("" is a quote).  A name that is not UTF-8 has each invalid
// byte replaced by U+FFFD (t.badname: its line).  False with *why "NAME,
// line L, column C (head): reason" (or without the column when the line as
// a whole is wrong).
// timed: a file of readings over time (the columns time, dead or newdead,
// n; optionally dose, strain, control), whose time column only such a file
// reads.
bool parsetable(const char *text, size_t len, const std::string &name, Table &t, std::string *why,
                bool timed = false);
// The same from an input opened already: the rest of it read whole, at
// most limit bytes in all ("file too large" beyond).
bool readtable(DataInput &in, const std::string &name, Table &t, std::string *why, size_t limit = MAXTABLE,
               bool timed = false);
// The notice of a table whose names were not all UTF-8 ("" when they were).
std::string badnamenotice(const Table &t, const std::string &name);
// A cell of a data file as a message quotes it: control characters and
// invalid UTF-8 as '?', at most 40 characters, then "...".
std::string shownword(const std::string &cell);
// The file's name without its folder and extension.
std::string stem(const std::string &name);
// The index of the population called name ("" the first), or -1.
int findpop(const Table &t, const std::string &name);
// The treated rows of population pop of a tabular file into rows, its
// controls (marked, or at real dose 0) and real doses into lab: with
// logdose the doses are logarithms already, otherwise real doses whose
// logarithms to base are taken.  False with the refusal in *why as for
// takelogs, and for controls alone (naming the population).
bool labpopulation(const Population &pop, bool logdose, double base, const std::string &where,
                   std::vector<DataRow> &rows, LabSet &lab, std::string *why);
