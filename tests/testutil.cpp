/*
 * Fixtures and drivers the tests share, running the program in two ways. In process, a Scripted
 * console feeds keys to the program's entry or to one analysis, and the transcript and
 * talvorin.out are read back afterwards. Out of process, the built binary is forked on a
 * pseudo-terminal or on pipes, and a poll loop with a deadline collects its output. On the
 * pseudo-terminal the same bytes go both to a raw string, which waitfor searches from its last
 * match on, and to a Screen, which turns them into a grid of coloured cells. Both ways use
 * talvorin.out in the current directory of the run, so each run wants a directory of its own.
 */
#include "tests/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "shell/shell.h"

// Moves the whole process into the new directory, so relative paths in the test body land there.
// If getcwd fails, old stays empty and the destructor skips the way back.
TempDir::TempDir()
{
    char buf[4096];
    if (getcwd(buf, sizeof buf))
        old = buf;
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvorin-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed");
    path = name.data();
    if (chdir(path.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

TempDir::~TempDir()
{
    // Leave the directory before removing it; when the way back fails, it is left on the disk.
    if (!old.empty() && chdir(old.c_str()) != 0)
        return;
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        return;
}

std::string slurp(const std::string &path)
{
    // A file that cannot be opened gives "", which runsession and expectgolden rely on for an
    // absent file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string &s, const std::string &part)
{
    size_t n = 0;
    // Stepping by one, not by the length of part, counts overlaps: "aa" stands twice in "aaa".
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1))
        n++;
    return n;
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string srcpath(const std::string &rel) { return std::string(TALVORIN_SOURCE_DIR) + "/" + rel; }

// The console in use is a member of this object, so the destructor has to uninstall it before the
// member goes. It installs null, not the console that was there before, so these objects do not
// nest.
Scripted::Scripted(const std::string &script) : sc(script) { setconsole(&sc); }
Scripted::~Scripted() { setconsole(nullptr); }

int runprogram(const std::vector<std::string> &args)
{
    std::vector<std::string> words{"talvorin"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of words, which must not be changed or moved until the
    // call is over.
    for (auto &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // A quit comes out of the program as a ScriptExit carrying the status; it is caught here so
    // that the test process lives on.
    try {
        return talvorin(static_cast<int>(words.size()), argv.data());
    } catch (const ScriptExit &e) {
        return e.status;
    }
}

const std::string errtones = "[tone 290][wait 500][notone][wait 100][tone 90][wait 500][notone]";
const std::string notetones = "[tone 90][wait 50][notone][wait 100][tone 290][wait 50][notone]";
const char *const anykey = "(hit any key to continue)";
std::string erroralert(const std::string &msg) { return errtones + "\r\n" + msg + "\r\n\r\n" + anykey + "\r\n"; }
std::string noticealert(const std::string &msg) { return notetones + "\r\n" + msg + "\r\n\r\n" + anykey + "\r\n"; }

ReportRun runreport(const std::string &script, const std::function<int()> &run)
{
    Scripted s(script);
    f = std::fopen("talvorin.out", "w");
    ReportRun r;
    r.ret = run();
    // Close before reading back, since text still in the stdio buffer would be missing from the
    // report.
    std::fclose(f);
    f = nullptr;
    r.report = slurp("talvorin.out");
    r.screen = s.sc.transcript;
    // Keys left over mean that the analysis asked for less than the test expected.
    EXPECT_EQ(s.sc.input, "") << "script not used up";
    return r;
}

Session runsession(const std::string &script, const std::vector<std::string> &args)
{
    Session s;
    Scripted sc(script);
    s.status = runprogram(args);
    s.transcript = sc.sc.transcript;
    // Unread script is handed back instead of checked, so a test can look at where a run stopped
    // reading.
    s.rest = sc.sc.input;
    s.report = slurp("talvorin.out");
    return s;
}

// ---- terminal screen model ----

namespace {
// ANSI colour number to palette number (the mapping is its own inverse).
const int palette[8] = {0, 4, 2, 6, 1, 5, 3, 7};
} // namespace

Screen::Screen(int r, int c) : rows(r), cols(c), grid(static_cast<size_t>(r), std::vector<Cell>(static_cast<size_t>(c))) {}

// On the last row the top row is dropped and a blank one in the current background is added, while
// the cursor stays on its row. The column is not touched; only CR or a pending wrap resets it.
void Screen::linefeed()
{
    wrapnext = false;
    if (row + 1 < rows) {
        row++;
        return;
    }
    grid.erase(grid.begin());
    Cell blank;
    blank.bg = bg;
    grid.push_back(std::vector<Cell>(static_cast<size_t>(cols), blank));
    scrolled++;
}

// The wrap is delayed: a character in the last column leaves the cursor there and sets wrapnext,
// and the next character moves to a new line first. So filling all 80 columns of the bottom row
// does not scroll by itself.
void Screen::put(const std::string &ch)
{
    if (wrapnext) {
        col = 0;
        linefeed();
    }
    Cell &c = grid[static_cast<size_t>(row)][static_cast<size_t>(col)];
    c.ch = ch;
    c.fg = fg;
    c.bg = bg;
    if (col + 1 < cols)
        col++;
    else
        wrapnext = true;
}

void Screen::csi(const std::string &params, char final)
{
    std::vector<int> p;
    bool priv = !params.empty() && params[0] == '?';
    std::string s = priv ? params.substr(1) : params;
    size_t i = 0;
    // Empty parameters count as 0: "4;10" gives 4 and 10, ";5" gives 0 and 5. The <= makes even an
    // empty string yield one 0, so p[0] below exists.
    while (i <= s.size()) {
        size_t j = s.find(';', i);
        if (j == std::string::npos)
            j = s.size();
        p.push_back(j > i ? std::atoi(s.substr(i, j - i).c_str()) : 0);
        i = j + 1;
    }
    if (priv) {
        if (p[0] == 25 && (final == 'h' || final == 'l'))
            cursor = final == 'h';
        return;
    }
    wrapnext = false;
    switch (final) {
    case 'm':
        for (int v : p) {
            if (v == 0) {
                fg = 7;
                bg = 0;
            } else if (v >= 30 && v <= 37) {
                fg = palette[v - 30];
            } else if (v >= 90 && v <= 97) {
                // Bright colours are the upper eight of the palette: 93 gives 8 + palette[3] = 14,
                // yellow.
                fg = 8 + palette[v - 90];
            } else if (v >= 40 && v <= 47) {
                bg = palette[v - 40];
            } else if (v == 39) {
                fg = 7;
            } else if (v == 49) {
                bg = 0;
            }
        }
        break;
    case 'J':
        if (p[0] == 2)
            for (auto &r : grid)
                for (auto &c : r) {
                    // Erased cells take the current background, so a screen cleared after setting
                    // blue is blue throughout. The cursor does not move.
                    c = Cell();
                    c.bg = bg;
                }
        break;
    case 'K':
        for (int c = col; c < cols; c++) {
            grid[static_cast<size_t>(row)][static_cast<size_t>(c)] = Cell();
            grid[static_cast<size_t>(row)][static_cast<size_t>(c)].bg = bg;
        }
        break;
    case 'H':
        // Positions count from 1, and a missing or zero one means 1: ESC[H goes to row 0, column
        // 0. Ones past the edge are clamped, so 30 on a 25-row screen gives row 24.
        row = std::max(1, p[0]) - 1;
        col = (p.size() > 1 ? std::max(1, p[1]) : 1) - 1;
        row = std::min(row, rows - 1);
        col = std::min(col, cols - 1);
        break;
    default:
        break;
    }
}

// Reads may cut the stream anywhere, so an unfinished escape sequence or UTF-8 character is kept
// in pending and put in front of the next call's bytes. The result does not depend on how the
// bytes were split.
void Screen::feed(const std::string &bytes)
{
    std::string in = pending + bytes;
    pending.clear();
    size_t i = 0;
    while (i < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (b == 0x1b) {
            if (i + 1 >= in.size()) {
                pending = in.substr(i);
                return;
            }
            // An escape not followed by '[' is skipped together with its one following byte.
            if (in[i + 1] != '[') {
                i += 2;
                continue;
            }
            size_t j = i + 2;
            // Parameters run up to the first byte in 0x40..0x7e, which names the command.
            while (j < in.size() && !(in[j] >= 0x40 && in[j] <= 0x7e))
                j++;
            if (j >= in.size()) {
                pending = in.substr(i);
                return;
            }
            csi(in.substr(i + 2, j - i - 2), in[j]);
            i = j + 1;
            continue;
        }
        if (b == '\r') {
            col = 0;
            wrapnext = false;
        } else if (b == '\n') {
            linefeed();
        } else if (b == '\b') {
            wrapnext = false;
            if (col > 0)
                col--;
        } else if (b == '\a') {
            bells++;
        } else if (b == '\t') {
            // To the next multiple of 8, held at the last column: 3 goes to 8, 8 to 16, 79 stays.
            col = std::min(cols - 1, (col / 8 + 1) * 8);
        } else if (b >= 0x20 && b != 0x7f) {
            // The lead byte tells the length, so a box-drawing character starting with 0xE2 takes
            // three bytes but fills one cell.
            size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (i + len > in.size()) {
                pending = in.substr(i);
                return;
            }
            put(in.substr(i, len));
            i += len;
            continue;
        }
        i++;
    }
}

std::string Screen::line(int r, bool whole) const
{
    std::string s, spaces;
    for (const Cell &c : grid[static_cast<size_t>(r)]) {
        if (c.ch == " " && !whole) {
            // Blanks are held back until another character follows, which keeps inner ones and
            // drops trailing ones.
            spaces += ' ';
            continue;
        }
        s += spaces + c.ch;
        spaces.clear();
    }
    return s;
}

std::string Screen::text() const
{
    std::string s;
    int last = rows - 1;
    while (last >= 0 && line(last).empty())
        last--;
    for (int r = 0; r <= last; r++)
        s += line(r) + "\n";
    return s;
}

int Screen::find(const std::string &s) const
{
    // Whole rows are searched, so text ending in blanks can match; text running over two rows does
    // not.
    for (int r = 0; r < rows; r++)
        if (line(r, true).find(s) != std::string::npos)
            return r;
    return -1;
}

int Screen::column(int r, const std::string &s) const
{
    const auto &cells = grid[static_cast<size_t>(r)];
    for (size_t c = 0; c < cells.size(); c++) {
        std::string t;
        // Cells are joined from c on until they hold as many bytes as s. The result is thus a
        // screen column, not a byte offset, which would be too large after a box-drawing
        // character.
        for (size_t k = c; k < cells.size() && t.size() < s.size(); k++)
            t += cells[k].ch;
        if (t == s)
            return static_cast<int>(c);
    }
    return -1;
}

// ---- running the real program ----

namespace {

long long nowms()
{
    // The monotonic clock keeps the timeouts right when the system time is set.
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::vector<char *> argvof(std::vector<std::string> &words)
{
    std::vector<char *> v;
    for (auto &w : words)
        v.push_back(&w[0]);
    v.push_back(nullptr);
    return v;
}

int decode(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // Same numbers as the shell's: death by SIGKILL (9) gives 137.
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

// In the child: the program, or bash running the command with $T the
// program and the words as "$@".
[[noreturn]] void execprogram(std::vector<std::string> &words, const std::string &shell)
{
    if (!shell.empty()) {
        setenv("T", TALVORIN_BINARY, 1);
        // After -c and the command, bash takes the next word, "talvorin", as $0 and the rest as
        // "$@". The insertion moves the strings, so argvof has to come after it.
        words.insert(words.begin(), {"bash", "-c", shell});
        std::vector<char *> argv = argvof(words);
        execv("/bin/bash", argv.data());
        // _exit leaves out the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written twice.
        _exit(127);
    }
    std::vector<char *> argv = argvof(words);
    execv(TALVORIN_BINARY, argv.data());
    _exit(127);
}

} // namespace

PtyRun::PtyRun(const std::vector<std::string> &args, const std::string &dir, const std::string &shell)
{
    std::vector<std::string> words{"talvorin"};
    words.insert(words.end(), args.begin(), args.end());
    struct winsize ws;
    std::memset(&ws, 0, sizeof ws);
    ws.ws_row = 25;
    ws.ws_col = 80;
    // The size is passed along with the fork, so the program finds 80x25 from its first look.
    pid_t p = forkpty(&master, nullptr, nullptr, &ws);
    if (p < 0)
        throw std::runtime_error("forkpty failed");
    if (p == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        // A terminal that takes colours, whatever the test runner's own is.
        setenv("TERM", "xterm", 1);
        unsetenv("NO_COLOR");
        execprogram(words, shell);
    }
    pid = p;
}

PtyRun::~PtyRun()
{
    // Once ended is set the child has been reaped and its pid may belong to another process, so it
    // must not be signalled. Otherwise the wait after the kill avoids a zombie.
    if (!ended && pid > 0) {
        kill(pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
    }
    if (master >= 0)
        close(master);
}

void PtyRun::pump(int ms)
{
    long long end = nowms() + ms;
    for (;;) {
        long long left = end - nowms();
        // A negative timeout would make poll wait forever. With 0 it still takes what is ready, so
        // pump(0) drains waiting output.
        if (left < 0)
            left = 0;
        struct pollfd p = {master, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) {
            char buf[4096];
            ssize_t k = read(master, buf, sizeof buf);
            if (k > 0) {
                output.append(buf, static_cast<size_t>(k));
                screen.feed(std::string(buf, static_cast<size_t>(k)));
                continue;
            }
            return;   // EIO: the program has closed its side
        }
        if (left == 0)
            return;
    }
}

void PtyRun::type(const std::string &keys, int delayms)
{
    for (char c : keys) {
        if (write(master, &c, 1) != 1)
            return;
        pump(delayms);
    }
}

bool PtyRun::waitfor(const std::string &text, int timeoutms)
{
    long long end = nowms() + timeoutms;
    for (;;) {
        // This searches the raw bytes, not the screen, so text with a colour change or cursor move
        // inside it does not match.
        size_t at = output.find(text, seen);
        if (at != std::string::npos) {
            seen = at + text.size();
            return true;
        }
        if (ended || nowms() >= end)
            return false;
        size_t before = output.size();
        pump(50);
        int st;
        // The child is looked for only after a quiet interval. Once it is reaped, the last output
        // is pumped and the loop searches once more before giving up.
        if (output.size() == before && waitpid(pid, &st, WNOHANG) == pid) {
            ended = true;
            status = decode(st);
            pump(50);
        }
    }
}

int PtyRun::finish(int timeoutms)
{
    long long end = nowms() + timeoutms;
    while (!ended) {
        // Output is read while waiting, because a program blocked on a full terminal buffer would
        // not end. If waitfor has already reaped the child, the loop is skipped and its status
        // returned.
        pump(20);
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            ended = true;
            status = decode(st);
        } else if (nowms() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ended = true;
            status = -1;
        }
    }
    pump(50);
    return status;
}

PipedChild startpiped(const std::vector<std::string> &args, const std::string &dir, const std::string &shell,
                      bool errors)
{
    std::vector<std::string> words{"talvorin"};
    words.insert(words.end(), args.begin(), args.end());
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid_t p = fork();
    if (p < 0)
        throw std::runtime_error("fork failed");
    if (p == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (errors)
            dup2(out[1], 2);
        // The originals must go too: a child still holding in[1] would itself keep its input from
        // ending.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        execprogram(words, shell);
    }
    // With out[1] open here, reading the output would not reach its end when the child exits.
    close(in[0]);
    close(out[1]);
    PipedChild c;
    c.pid = p;
    c.in = in[1];
    c.out = out[0];
    return c;
}

PipeRun runpiped(const std::vector<std::string> &args, const std::string &dir, const std::string &input,
                 int timeoutms, const std::string &shell)
{
    PipeRun res;
    PipedChild c = startpiped(args, dir, shell, true);
    // A write to a child that has closed its input then fails instead of killing the tests. The
    // setting holds for the whole process and stays after the return.
    signal(SIGPIPE, SIG_IGN);
    size_t sent = 0;
    int wfd = c.in;
    if (input.empty()) {
        close(wfd);
        wfd = -1;
    }
    long long end = nowms() + timeoutms;
    bool open = true;
    while (open && nowms() < end) {
        struct pollfd fds[2] = {{c.out, POLLIN, 0}, {wfd, POLLOUT, 0}};
        int n = wfd >= 0 ? 2 : 1;
        if (poll(fds, static_cast<nfds_t>(n), 50) <= 0)
            continue;
        // A hang-up sets revents as well; read then returns 0 and ends the loop.
        if (fds[0].revents) {
            char buf[4096];
            ssize_t k = read(c.out, buf, sizeof buf);
            if (k > 0)
                res.output.append(buf, static_cast<size_t>(k));
            else
                open = false;
        }
        if (wfd >= 0 && fds[1].revents) {
            ssize_t k = write(wfd, input.data() + sent, input.size() - sent);
            if (k > 0)
                sent += static_cast<size_t>(k);
            // Closing the pipe is what tells the child that its input is over; a failed write
            // gives up on the rest.
            if (k <= 0 || sent == input.size()) {
                close(wfd);
                wfd = -1;
            }
        }
    }
    if (wfd >= 0)
        close(wfd);
    close(c.out);
    int st;
    // Still open means the deadline passed before the output ended, so the child is killed and
    // reported as -1.
    if (open) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, &st, 0);
        res.status = -1;
    } else {
        waitpid(c.pid, &st, 0);
        res.status = decode(st);
    }
    return res;
}

void answer(PtyRun &run, const std::string &prompt, const std::string &keys)
{
    // A failed ASSERT returns from this function only: the keys are not typed, but the calling
    // test goes on.
    ASSERT_TRUE(run.waitfor(prompt)) << "no prompt \"" << prompt << "\"; screen:\n" << run.screen.text();
    run.type(keys);
}

void closealert(PtyRun &run, const std::string &msg)
{
    // Empty keys only wait. As each match starts after the one before, the closing line found next
    // comes after msg.
    answer(run, msg, "");
    answer(run, anykey, " ");
}

void restored(PtyRun &run, const std::string &tail)
{
    struct termios t;
    // On Linux the master side reports the modes of the terminal the program used, so they can be
    // read after it has ended.
    ASSERT_EQ(tcgetattr(run.master, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_TRUE(t.c_iflag & ICRNL);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_oflag & OPOST);
    EXPECT_TRUE(t.c_oflag & ONLCR);
    const std::string want = tail + "\x1b[0m\x1b[?25h";
    ASSERT_GE(run.output.size(), want.size());
    EXPECT_EQ(run.output.substr(run.output.size() - want.size()), want);
}

void expectgolden(const std::string &file, const std::string &report, bool isreport)
{
    std::string path = srcpath("tests/golden/" + file);
    std::string want = slurp(path);
    // Only a missing or empty golden file is written; one with content is compared even with the
    // variable set.
    if (want.empty() && std::getenv("TALVORIN_BLESS")) {
        spit(path, report);
        want = report;
    }
    EXPECT_EQ(report, want) << file;
    if (!isreport)
        return;
    EXPECT_EQ(report.find("nan"), std::string::npos) << file;
    EXPECT_EQ(report.find("inf"), std::string::npos) << file;
}
