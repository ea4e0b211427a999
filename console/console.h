// Text console and speaker: every screen, keyboard and tone action of the
// program goes through here.  One interface, two implementations: the real
// terminal (termios, ANSI/VT100 sequences, UTF-8) and a scripted console for
// tests (keys and lines in; a transcript out; a virtual clock).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

class Console {
public:
    virtual ~Console() = default;

    // Whole screen takes the current background; cursor to the top-left.
    virtual void clear() = 0;
    // Colour numbers of the standard 16-colour text palette
    // (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8-15 bright).
    virtual void textcolor(int c) = 0;
    virtual void background(int c) = 0;
    // Console text, taken literally: "\r" to column 0, "\n" one line down in the
    // same column.  Code page 437 bytes 0xC9 0xCD 0xBB 0xBA 0xC8 0xBC are the
    // double-line box characters.
    virtual void write(const char *s, size_t n) = 0;
    // The standard output stream (fatal messages, the fitter's line feeds);
    // reaches the screen in program order with console text.
    virtual void out(const char *s, size_t n) = 0;
    // What was written so far reaches a terminal now (a progress line, a
    // table row while the next is computed).  Otherwise text goes out once
    // per screen update: before every wait for input and at every exit.
    virtual void show() {}

    // One key without echo; waits for it.  When no more input can ever come
    // the program ends (endofinput).
    virtual int getkey() = 0;
    // True when a key typed ahead can be read at once; never waits.  For a
    // script (pipe, file, test script) this is false: a script's next answers
    // are not keys typed ahead.
    virtual bool keywaiting() = 0;
    // One line, echoed while typed, Enter echoed as "\r\n"; without its line end.
    virtual std::string getline() = 0;
    // Drop typed-ahead input (leaves a script alone).
    virtual void discard() = 0;

    virtual void tone(int hz) = 0;
    virtual void notone() = 0;
    virtual void wait(int ms) = 0;

    // Leave the program with this status: restore the terminal, flush files, exit.
    [[noreturn]] virtual void quit(int status) = 0;

    // Nobody attends the run (--batch, --survey): alerts show their text
    // alone, without tones or a key wait.  Set by the run for its console.
    void setunattended(bool u) { unattended_ = u; }
    bool unattended() const { return unattended_; }

private:
    bool unattended_ = false;
};

// The console in use.  Until one is installed, a terminal console on
// standard input and output is created on first use.
Console &con();
void setconsole(Console *c);

// Shorthands used throughout the program.
void clrscr();
void textcolor(int c);
void textbackground(int c);
int cprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cshow();
// printf's formatting, except that a floating-point figure that is not
// finite prints as "." in its field (right-aligned, or left with '-'):
// inf and nan never reach a reader.  cprintf and sysprintf format so too;
// reportf writes to a file (the report).
std::string figuref(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vfiguref(const char *fmt, va_list ap);
int reportf(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int getch();
int kbhit();
std::string cgetline();
// Whole-number read ("%d"): the leading integer of the typed line.
// Returns 1 and sets *v when there is one, else 0 and leaves *v unchanged.
int cscanint(int *v);
void flushinput();
void sound(int hz);
void nosound();
void delay(int ms);

// Files the program buffers itself (the report) are flushed with the
// console: before every wait for input and at every way out.  In a signal
// handler (insignal) the hook may only write(2) whole lines it holds.
void setfilehook(void (*hook)(bool insignal));
void flushfiles(bool insignal = false);
// A temporary file that a stop by a signal removes (flushfiles in a signal
// handler): its slot, or -1 when none is free or the path is too long.
// keepatstop(slot) gives the slot back once the file is renamed or gone.
int removeatstop(const char *path);
void keepatstop(int slot);

// Standard output, in order with console text.
int sysprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// While one lives on a thread, cprintf, sysprintf and cshow of that thread
// show nothing: fits run many at a time (and on worker threads) say nothing
// of their own; their caller tells the screen how far it got.
class quietscreen {
public:
    quietscreen();
    ~quietscreen();
    quietscreen(const quietscreen &) = delete;
    quietscreen &operator=(const quietscreen &) = delete;

private:
    bool was;
};
// Fatal stop: the message on standard output, then exit status 1.
[[noreturn]] void fatal(const char *msg);
// No more input can come while the program waits for a key or a line.
[[noreturn]] void endofinput();

// "%d" on text: skips whitespace, takes an optionally signed decimal integer
// and moves p past it.  A value beyond int is no number; false leaves p and
// *v as they were.
bool scanint(const char *&p, int *v);
// "%lf" on text: skips whitespace, takes an optionally signed decimal number
// with optional fraction and exponent and moves p past it.  Words such as
// "nan" or "inf", hexadecimal forms, values beyond the range of a double
// and values that underflow to 0 are no number; false leaves p and *v as
// they were.
bool scandouble(const char *&p, double *v);

// "%9.9lg" of v at p, without a terminating NUL: the data values of the
// screens and the report, a few times faster than printf.  Needs 32 bytes
// at p; returns the end.
char *put9g(char *p, double v);

// Leading number of a typed text as a double, 0 when there is none.
double atofx(const std::string &s);
// A typed text that is one number and nothing else but blanks around it.
bool fullnumber(const std::string &s, double *v);
bool wholenumber(const std::string &s, int *v);

// Length of the well-formed UTF-8 character at s[i] (1 for ASCII), or 0:
// a stray byte, a short, overlong or surrogate form, beyond U+10FFFF.
size_t utf8char(const std::string &s, size_t i);
// Whether the text that scandouble refused at p is a number all the same
// (up to whitespace or the end), one beyond the range of a double or one
// that underflows to 0 (1e-400 is not 0).
bool outofrange(const char *p);

// A file name or title as it may be shown: every control character (C0,
// DEL, C1 as a byte or encoded in UTF-8) becomes '?', so that a name cannot
// drive the terminal.
std::string safename(const std::string &s);

// Line editing shared by the consoles: takes one typed byte into line and
// appends its echo.  Backspace and DEL erase; true at the line end.  Control
// characters are not echoed as they are (see safename).
bool editline(std::string &line, int ch, std::string &echo);

// The real terminal console.
Console *newterminalconsole();

// Scripted console for tests.  Input is a byte script: getkey takes one byte,
// getline takes bytes up to "\r" or "\n".  Output is a transcript of the text
// written (console and standard output alike, in order) with markers:
//   [clear] [color N] [bg N] [tone HZ] [notone] [wait MS]
// Waits only advance the virtual clock.  When the script is used up while a
// key or line is wanted, endofinput() applies as for a closed pipe; quit()
// throws ScriptExit when throwonquit is set (tests of whole sessions),
// otherwise it exits the process (death tests).
struct ScriptExit {
    int status;
};

class ScriptConsole : public Console {
public:
    explicit ScriptConsole(std::string script = "");
    void clear() override;
    void textcolor(int c) override;
    void background(int c) override;
    void write(const char *s, size_t n) override;
    void out(const char *s, size_t n) override;
    int getkey() override;
    bool keywaiting() override;
    std::string getline() override;
    void discard() override;
    void tone(int hz) override;
    void notone() override;
    void wait(int ms) override;
    [[noreturn]] void quit(int status) override;

    void feed(const std::string &more) { input += more; }
    std::string input;        // the script not yet read
    std::string transcript;   // everything written, with markers
    long long clock = 0;      // virtual milliseconds
    bool typeahead = false;   // act as keys typed ahead at a terminal
    bool throwonquit = true;
    int fg = 7, bg = 0;       // current colours
};
