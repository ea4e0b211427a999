// Shared helpers of the tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/console.h"

// Runs the test body in a fresh empty directory and goes back afterwards,
// so tests that write talvorin.out or save files never meet each other.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string old;
};

std::string slurp(const std::string &path);
// How often part stands in s (overlapping matches counted).
size_t count(const std::string &s, const std::string &part);
void spit(const std::string &path, const std::string &text);
// A file under the source tree (examples/, tests/golden/).
std::string srcpath(const std::string &rel);

// Installs a scripted console for the life of the object.
struct Scripted {
    explicit Scripted(const std::string &script);
    ~Scripted();
    ScriptConsole sc;
};

// The alerts as the scripted console records them; the key that closes
// one comes from the script.
extern const std::string errtones, notetones;
std::string erroralert(const std::string &msg);
std::string noticealert(const std::string &msg);
// The last line of every alert.
extern const char *const anykey;

// One analysis on a scripted console with these keys and lines, the report
// going to talvorin.out in the current directory; run returns the
// analysis's own result (opt4, opt5).  The script must be used up.
struct ReportRun {
    int ret = -1;
    std::string report, screen;
};
ReportRun runreport(const std::string &script, const std::function<int()> &run);

// One whole run of the program on a scripted console, in the current directory.
struct Session {
    int status = -1;          // exit status (normal end or quit)
    std::string transcript;   // everything the screen got
    std::string report;       // talvorin.out afterwards ("" when absent)
    std::string rest;         // script left unread
};
Session runsession(const std::string &script, const std::vector<std::string> &args = {});
// The program's entry with these words after its name, on the console in
// use; the exit status of a normal end or of a quit.  Other exceptions pass.
int runprogram(const std::vector<std::string> &args);

// A model of the terminal the program draws on: interprets what the terminal
// console emits (CR, LF, BS, TAB, BEL, printable UTF-8, ESC[..m, ESC[2J,
// ESC[H, ESC[r;cH, ESC[K, ESC[?25h/l) into a grid of characters and colours.
// Colours are palette numbers (1 blue, 4 red, 14 yellow ...), as the program
// sets them.
struct Cell {
    std::string ch = " ";   // one UTF-8 character
    int fg = 7, bg = 0;
};
struct Screen {
    explicit Screen(int rows = 25, int cols = 80);
    void feed(const std::string &bytes);
    const Cell &at(int r, int c) const { return grid[static_cast<size_t>(r)][static_cast<size_t>(c)]; }
    // Row r as text; trailing spaces dropped unless whole is set.
    std::string line(int r, bool whole = false) const;
    // The rows joined with "\n" (trailing blank rows dropped).
    std::string text() const;
    // First row holding the text, -1 when none.
    int find(const std::string &s) const;
    // Column where the text starts in row r, -1 when it is not there.
    int column(int r, const std::string &s) const;

    int rows, cols;
    std::vector<std::vector<Cell>> grid;
    int row = 0, col = 0, fg = 7, bg = 0;
    bool cursor = true, wrapnext = false;
    int bells = 0, scrolled = 0;

private:
    void put(const std::string &ch);
    void linefeed();
    void csi(const std::string &params, char final);
    std::string pending;   // an escape sequence or UTF-8 character cut by feed
};

// The real talvorin binary run on a pseudo-terminal of 80x25 in directory dir.
// Keys go in one at a time; the output is collected and fed to a Screen.
// With shell given, bash runs that command instead, with $T the program
// and the args as "$@" (for limits, redirections and pipelines).
struct PtyRun {
    PtyRun(const std::vector<std::string> &args, const std::string &dir, const std::string &shell = "");
    ~PtyRun();
    // Types the keys one by one, delayms between them (output is read meanwhile).
    void type(const std::string &keys, int delayms = 5);
    // Waits until text appears in the output after the last match; true when
    // it did.  The next waitfor searches on from the end of this match.
    bool waitfor(const std::string &text, int timeoutms = 10000);
    // Waits for the program to end (killing it after timeoutms); the exit
    // status, or 128 + signal, or -1 when it had to be killed.
    int finish(int timeoutms = 20000);
    // Reads output for up to ms milliseconds.
    void pump(int ms);

    int master = -1;
    int pid = -1;
    int status = -1;
    bool ended = false;
    std::string output;   // raw bytes from the program
    size_t seen = 0;      // where the next waitfor starts
    Screen screen;
};

// Waits for prompt on the pseudo-terminal, then types keys.
void answer(PtyRun &run, const std::string &prompt, const std::string &keys);
// Waits for the alert with msg and closes it with a key.
void closealert(PtyRun &run, const std::string &msg);
// The pseudo-terminal is back in the modes it had before the program, the
// colours are reset and the cursor is shown; the output ends with tail.
void restored(PtyRun &run, const std::string &tail = "");

// The real talvorin binary with standard input and output pipes: the input
// is written whole, then the pipe is closed.
struct PipeRun {
    int status = -1;      // exit status, 128 + signal, or -1 when killed
    std::string output;   // standard output and error together
};
PipeRun runpiped(const std::vector<std::string> &args, const std::string &dir, const std::string &input,
                 int timeoutms = 20000, const std::string &shell = "");

// The real talvorin binary started with standard input and output pipes
// (errors: the error stream too, else left as it is), the args after its
// name, in dir (or here), through shell as for PtyRun: its pid and our ends
// of the pipes, to write to (in) and read from (out).
struct PipedChild {
    int pid = -1;
    int in = -1, out = -1;
};
PipedChild startpiped(const std::vector<std::string> &args, const std::string &dir = "",
                      const std::string &shell = "", bool errors = false);

// Compares a report with its golden file under tests/golden/ and checks that
// it holds no "nan" or "inf" (a screen transcript, report false, has words
// such as "information").  With TALVORIN_BLESS set, a missing golden file
// is written from the text (to be checked by hand before it is committed).
void expectgolden(const std::string &file, const std::string &text, bool report = true);
