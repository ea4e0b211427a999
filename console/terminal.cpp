// The terminal console: termios raw input, ANSI colour sequences, UTF-8 box
// characters, and the Linux console's tone ioctl (a bell elsewhere).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "console/console.h"

namespace {

// Palette number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 grey) to the ANSI colour of the same look.
const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Saved at start so every way out can put the terminal back, and the
// program's own modes, to take up again after a suspension.
struct termios savedin, savedout, ownin, ownout;
bool rawin = false, rawout = false;
bool speaker = false;   // the Linux console's tone ioctl works
// Colour and cursor sequences and bells: only for a terminal that wants
// them; a piped screen is plain text.
bool colour = false;
volatile sig_atomic_t restored = 0;
// The colour sequence in force, written again after a suspension.
char colours[32];
volatile sig_atomic_t colourslen = 0;

// Console text not yet written: it goes out once per screen update.  The
// signal handlers write what is held, so the lengths change only after
// the bytes they cover are in place.
const int outcap = 65536;
char outbuf[outcap];
volatile sig_atomic_t outlen = 0;    // bytes held
volatile sig_atomic_t outsent = 0;   // of these, written already

// Writes what is held (also from a signal handler); false when nobody
// reads the output any more.  Other failures drop the text: there is no
// one to tell.
bool drainout()
{
    bool gone = false;
    while (outsent < outlen) {
        ssize_t k = ::write(1, outbuf + outsent, static_cast<size_t>(outlen - outsent));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            gone = k < 0 && errno == EPIPE;
            break;
        }
        outsent = outsent + static_cast<sig_atomic_t>(k);
    }
    outsent = outlen;
    outlen = 0;
    outsent = 0;
    return !gone;
}

void putback()
{
#if defined(KIOCSOUND)
    if (speaker)
        ioctl(1, KIOCSOUND, 0);
#endif
    static const char reset[] = "\x1b[0m\x1b[?25h";
    if (rawout && colour && ::write(1, reset, sizeof reset - 1) < 0) {
        // Nothing more can be done about a terminal that is gone.
    }
    if (rawin)
        tcsetattr(0, TCSADRAIN, &savedin);
    if (rawout)
        tcsetattr(1, TCSADRAIN, &savedout);
}

void restoreterminal()
{
    if (restored)
        return;
    restored = 1;
    putback();
}

// A stop by a signal: the whole report lines and the screen text held are
// written, the terminal is put back.
[[noreturn]] void endnow()
{
    flushfiles(true);
    drainout();
    restoreterminal();
    _exit(1);
}

void flushout()
{
    if (!drainout()) {
        // Nobody reads the output any more (SIGPIPE ignored): end as a
        // signal would.
        endnow();
    }
}

void atexitrestore()
{
    flushout();
    restoreterminal();
}

extern "C" void onsignal(int) { endnow(); }

[[noreturn]] void onterminate()
{
    // Memory that ran out where nothing could catch it still says so.
    try {
        if (std::current_exception())
            std::rethrow_exception(std::current_exception());
    } catch (const std::bad_alloc &) {
        static const char msg[] = "\n allocation failure\n";
        con().out(msg, sizeof msg - 1);
    } catch (...) {
    }
    flushfiles();
    endnow();
}

void catchsignal(int sig, void (*handler)(int))
{
    // A signal the program was started to ignore (nohup) stays ignored.
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the shell gets its terminal back while the program is stopped,
// and the program its own modes and colours when it goes on.
extern "C" void onstop(int)
{
    int e = errno;
    putback();
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    catchsignal(SIGTSTP, onstop);
    if (rawin)
        tcsetattr(0, TCSADRAIN, &ownin);
    if (rawout) {
        tcsetattr(1, TCSADRAIN, &ownout);
        if (colour && ::write(1, colours, static_cast<size_t>(colourslen)) < 0) {
            // As above.
        }
    }
    errno = e;
}

class Terminal : public Console {
public:
    Terminal();
    void clear() override;
    void textcolor(int c) override;
    void background(int c) override;
    void write(const char *s, size_t n) override;
    void out(const char *s, size_t n) override;
    void show() override;
    int getkey() override;
    bool keywaiting() override;
    std::string getline() override;
    void discard() override;
    void tone(int hz) override;
    void notone() override;
    void wait(int ms) override;
    [[noreturn]] void quit(int status) override;

private:
    void put(const char *s, size_t n);
    void put(const std::string &s) { put(s.data(), s.size()); }
    void sgr();
    int readbyte(bool flush = true);
    bool ttyin, ttyout;
    bool tones;   // tones and their delays: only for someone at a terminal
    int fg = 7, bg = 0;
    bool skiplf = false;   // a pipe's "\r\n" is one line end
};

// NO_COLOR set to anything but the empty text asks for no colour.
bool wantcolour()
{
    const char *no = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    return !(no && *no) && !(term && std::strcmp(term, "dumb") == 0);
}

Terminal::Terminal()
{
    ttyin = isatty(0);
    ttyout = isatty(1);
    tones = ttyin && ttyout;
    colour = ttyout && wantcolour();
    if (ttyin && tcgetattr(0, &savedin) == 0)
        rawin = true;
    if (ttyout && tcgetattr(1, &savedout) == 0)
        rawout = true;
    // Text still held goes out at any exit.
    std::atexit(atexitrestore);
    if (rawin || rawout)
        catchsignal(SIGTSTP, onstop);
    // Whether or not the streams are terminals, these end the program with
    // status 1.  SEGV, BUS, FPE, ILL and ABRT keep their defaults.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                    SIGPROF})
        catchsignal(sig, onsignal);
    // Beyond a file-size limit a write fails with EFBIG, and the file
    // whose write failed says so; the signal would end the run unexplained.
    signal(SIGXFSZ, SIG_IGN);
    std::set_terminate(onterminate);
    if (rawin) {
        struct termios t = savedin;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(0, TCSADRAIN, &t);
        ownin = t;
    }
    if (rawout) {
        // stdin and stdout are often the same terminal: start from its
        // current (already raw-input) state.
        struct termios t;
        if (tcgetattr(1, &t) == 0) {
            t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            tcsetattr(1, TCSADRAIN, &t);
            ownout = t;
        }
    }
#if defined(KIOCSOUND)
    if (tones && ioctl(1, KIOCSOUND, 0) == 0)
        speaker = true;
#endif
}

void Terminal::put(const char *s, size_t n)
{
    while (n > 0) {
        if (outlen == outcap)
            flushout();
        size_t k = std::min(n, static_cast<size_t>(outcap - outlen));
        std::memcpy(outbuf + outlen, s, k);
        outlen = outlen + static_cast<sig_atomic_t>(k);
        s += k;
        n -= k;
    }
}

void Terminal::sgr()
{
    if (!colour)
        return;
    int f = fg & 15;
    int code = f < 8 ? 30 + ansi[f] : 90 + ansi[f - 8];
    std::string seq = "\x1b[" + std::to_string(code) + ";" + std::to_string(40 + ansi[bg & 7]) + "m";
    colourslen = 0;
    std::memcpy(colours, seq.data(), seq.size());
    colourslen = static_cast<sig_atomic_t>(seq.size());
    put(seq);
}

void Terminal::clear()
{
    if (!colour)
        return;
    sgr();
    put("\x1b[2J\x1b[H");
}

void Terminal::textcolor(int c)
{
    fg = c & 15;
    sgr();
}

void Terminal::background(int c)
{
    bg = c & 7;
    sgr();
}

// Length of the UTF-8 sequence starting at s[i], or 0 when there is none.
// The leads 0xC8, 0xC9 and 0xCD are box characters here, never text.
size_t utf8len(const unsigned char *s, size_t i, size_t n)
{
    unsigned char b = s[i];
    size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || b == 0xC8 || b == 0xC9 || b == 0xCD || i + len > n)
        return 0;
    for (size_t k = 1; k < len; k++)
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
    return len;
}

// The box character of a code page 437 byte, or nullptr.
const char *boxchar(unsigned char b)
{
    switch (b) {
    case 0xC9: return "\u2554";
    case 0xCD: return "\u2550";
    case 0xBB: return "\u2557";
    case 0xBA: return "\u2551";
    case 0xC8: return "\u255A";
    case 0xBC: return "\u255D";
    default: return nullptr;
    }
}

void Terminal::write(const char *s, size_t n)
{
    // Straight into the buffer: no allocation, as the way out of exhausted
    // memory writes here too.
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s);
    size_t k = static_cast<size_t>(outlen), cap = static_cast<size_t>(outcap);
    for (size_t i = 0; i < n; i++) {
        // Plain ASCII, nearly all of it, goes over in runs.
        size_t j = i;
        while (j < n && u[j] < 0x80)
            j++;
        while (i < j) {
            if (k == cap) {
                outlen = static_cast<sig_atomic_t>(k);
                flushout();
                k = 0;
            }
            size_t take = std::min(j - i, cap - k);
            std::memcpy(outbuf + k, s + i, take);
            k += take;
            i += take;
        }
        if (i == n)
            break;
        if (k + 4 > cap) {
            outlen = static_cast<sig_atomic_t>(k);
            flushout();
            k = 0;
        }
        size_t len = utf8len(u, i, n);
        const char *box = len ? nullptr : boxchar(u[i]);
        if (len) {
            std::memcpy(outbuf + k, s + i, len);
            k += len;
            i += len - 1;
        } else if (box) {
            std::memcpy(outbuf + k, box, 3);
            k += 3;
        } else {
            outbuf[k++] = s[i];
        }
    }
    outlen = static_cast<sig_atomic_t>(k);
}

void Terminal::out(const char *s, size_t n)
{
    // Output processing is off on a terminal, but a line feed on the
    // standard output still starts a new line.  No allocation: the fatal
    // stops come this way, exhausted memory among them.
    size_t k = static_cast<size_t>(outlen);
    for (size_t i = 0; i < n; i++) {
        if (k + 2 > static_cast<size_t>(outcap)) {
            outlen = static_cast<sig_atomic_t>(k);
            flushout();
            k = 0;
        }
        if (s[i] == '\n' && rawout)
            outbuf[k++] = '\r';
        outbuf[k++] = s[i];
    }
    outlen = static_cast<sig_atomic_t>(k);
}

void Terminal::show()
{
    if (ttyout)
        flushout();
}

int Terminal::readbyte(bool flush)
{
    // Everything written so far reaches the screen and the disk before the
    // program waits.
    if (flush) {
        flushfiles();
        flushout();
    }
    for (;;) {
        unsigned char c;
        ssize_t k = ::read(0, &c, 1);
        if (k == 1)
            return c;
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0 && errno == EAGAIN) {
            // Input left non-blocking by someone else: wait for it.
            struct pollfd p = {0, POLLIN, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        endofinput();
    }
}

int Terminal::getkey()
{
    int c = readbyte();
    if (skiplf) {
        skiplf = false;
        if (c == '\n')
            c = readbyte();
    }
    return c;
}

bool Terminal::keywaiting()
{
    if (!ttyin)
        return false;
    struct pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

std::string Terminal::getline()
{
    std::string line;
    for (bool first = true;; first = false) {
        // Someone typing sees each key echoed; a script's line is one wait.
        int c = readbyte(first || ttyin);
        if (skiplf) {
            skiplf = false;
            if (c == '\n')
                continue;
        }
        std::string echo;
        bool done = editline(line, c, echo);
        // Typed text is echoed as it is, box bytes and all.
        put(echo);
        if (done) {
            skiplf = c == '\r' && !ttyin;
            return line;
        }
    }
}

void Terminal::discard()
{
    if (ttyin)
        tcflush(0, TCIFLUSH);
}

void Terminal::tone(int hz)
{
    if (!tones)
        return;
#if defined(KIOCSOUND)
    if (speaker && hz > 0) {
        flushout();
        ioctl(1, KIOCSOUND, 1193180 / hz);
        return;
    }
#endif
    if (colour)
        put("\a");
}

void Terminal::notone()
{
#if defined(KIOCSOUND)
    if (speaker)
        ioctl(1, KIOCSOUND, 0);
#endif
}

void Terminal::wait(int ms)
{
    // The waits time the tones; without tones there is nothing to wait for.
    if (!tones)
        return;
    flushout();
    struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void Terminal::quit(int status)
{
    flushfiles();
    flushout();
    notone();
    restoreterminal();
    std::exit(status);
}

} // namespace

Console *newterminalconsole() { return new Terminal; }
