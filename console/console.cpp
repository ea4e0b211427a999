// The console in use and the shorthands the program calls.
#include "console/console.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <unistd.h>

namespace {

// Not owned here: setconsole only stores the pointer, so the caller keeps the console alive until
// it installs another one or null.
Console *current = nullptr;
Console *terminal = nullptr;
void (*filehook)(bool) = nullptr;

std::string plainformat(const char *fmt, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    char buf[512];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string s;
    if (n < 0) {
        va_end(ap2);
        return s;
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        s.assign(buf, static_cast<size_t>(n));
    } else {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&s[0], s.size(), fmt, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return s;
}

// One conversion of a printf format: where it starts and ends, what it
// takes from the arguments.
struct Conversion {
    size_t at = 0, end = 0;     // fmt[at] is '%', fmt[end - 1] the conversion
    int stars = 0;              // '*' widths and precisions (ints, taken first)
    char conv = 0, len = 0;     // conversion; 'l', 'L', 'h', 'H' (hh), 'q' (ll), 'z', 'j', 't' or 0
    bool left = false;          // '-'
    int width = 0;              // given in digits (a '*' width is taken at run time)
};

// The next conversion from i, or false at the end of fmt.  "%%" is one too.
bool nextconversion(const char *fmt, size_t i, Conversion &s)
{
    for (; fmt[i] && fmt[i] != '%'; i++) {
    }
    if (!fmt[i])
        return false;
    s = Conversion();
    s.at = i++;
    for (; std::strchr("-+ #0'", fmt[i]) && fmt[i]; i++)
        s.left = s.left || fmt[i] == '-';
    if (fmt[i] == '*')
        s.stars++, i++;
    for (; std::isdigit(static_cast<unsigned char>(fmt[i])); i++)
        s.width = s.width * 10 + (fmt[i] - '0');
    if (fmt[i] == '.') {
        i++;
        if (fmt[i] == '*')
            s.stars++, i++;
        for (; std::isdigit(static_cast<unsigned char>(fmt[i])); i++) {
        }
    }
    if (fmt[i] == 'h' || fmt[i] == 'l') {
        s.len = fmt[i] == fmt[i + 1] ? (fmt[i] == 'h' ? 'H' : 'q') : fmt[i];
        i += fmt[i] == fmt[i + 1] ? 2 : 1;
    } else if (std::strchr("Lzjt", fmt[i]) && fmt[i]) {
        s.len = fmt[i++];
    }
    s.conv = fmt[i];
    s.end = fmt[i] ? i + 1 : i;
    return true;
}

bool floating(char c) { return c && std::strchr("fFeEgGaA", c); }

// Takes the argument of s from ap, the stars' ints into star[]; a floating
// one into *v (as a double).  False for a conversion this does not know.
bool takearg(const Conversion &s, va_list *ap, int star[2], double *v, std::string *piece, const char *fmt)
{
    for (int k = 0; k < s.stars; k++)
        star[k] = va_arg(*ap, int);
    std::string conv(fmt + s.at, s.end - s.at);
    char b[512];
    auto put = [&](auto x) {
        if (!piece)
            return;
        auto run = [&](char *out, size_t size) {
            return s.stars == 2   ? std::snprintf(out, size, conv.c_str(), star[0], star[1], x)
                   : s.stars == 1 ? std::snprintf(out, size, conv.c_str(), star[0], x)
                                  : std::snprintf(out, size, conv.c_str(), x);
        };
        int n = run(b, sizeof b);
        if (n < 0) {
            piece->clear();
        } else if (static_cast<size_t>(n) < sizeof b) {
            piece->assign(b, static_cast<size_t>(n));
        } else {
            piece->assign(static_cast<size_t>(n) + 1, '\0');
            run(&(*piece)[0], piece->size());
            piece->resize(static_cast<size_t>(n));
        }
    };
    if (floating(s.conv)) {
        if (s.len == 'L') {
            long double x = va_arg(*ap, long double);
            *v = static_cast<double>(x);
            put(x);
        } else {
            *v = va_arg(*ap, double);
            put(*v);
        }
        return true;
    }
    switch (s.conv) {
    case '%':
        if (piece)
            *piece = "%";
        return true;
    case 'd':
    case 'i':
    case 'c':
        if (s.len == 'l')
            put(va_arg(*ap, long));
        else if (s.len == 'q')
            put(va_arg(*ap, long long));
        else if (s.len == 'z' || s.len == 't')
            put(va_arg(*ap, ptrdiff_t));
        else if (s.len == 'j')
            put(va_arg(*ap, intmax_t));
        else
            put(va_arg(*ap, int));
        return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        if (s.len == 'l')
            put(va_arg(*ap, unsigned long));
        else if (s.len == 'q')
            put(va_arg(*ap, unsigned long long));
        else if (s.len == 'z' || s.len == 't')
            put(va_arg(*ap, size_t));
        else if (s.len == 'j')
            put(va_arg(*ap, uintmax_t));
        else
            put(va_arg(*ap, unsigned));
        return true;
    case 's':
        put(va_arg(*ap, const char *));
        return true;
    case 'p':
        put(va_arg(*ap, void *));
        return true;
    default:
        return false;
    }
}

// Whether every floating-point argument of fmt is finite (true as well for
// a format this cannot read: it then goes to vsnprintf as it is).
bool allfinite(const char *fmt, va_list *ap)
{
    Conversion s;
    int star[2];
    for (size_t i = 0; nextconversion(fmt, i, s); i = s.end) {
        double v = 0;
        if (!takearg(s, ap, star, &v, nullptr, fmt))
            return true;
        if (floating(s.conv) && !std::isfinite(v))
            return false;
    }
    return true;
}

} // namespace

std::string vfiguref(const char *fmt, va_list ap)
{
    va_list scan, ap2;
    va_copy(scan, ap);
    bool plain = allfinite(fmt, &scan);
    va_end(scan);
    if (plain)
        return plainformat(fmt, ap);
    // Conversion by conversion: an inf or nan becomes "." in its field.
    std::string out, piece;
    Conversion s;
    int star[2] = {0, 0};
    size_t i = 0;
    va_copy(ap2, ap);
    for (; nextconversion(fmt, i, s); i = s.end) {
        out.append(fmt + i, s.at - i);
        double v = 0;
        takearg(s, &ap2, star, &v, &piece, fmt);
        if (floating(s.conv) && !std::isfinite(v)) {
            int w = s.stars && s.width == 0 ? std::abs(star[0]) : s.width;
            std::string pad(w > 1 ? static_cast<size_t>(w - 1) : 0, ' ');
            piece = s.left ? "." + pad : pad + ".";
        }
        out += piece;
    }
    out.append(fmt + i);
    va_end(ap2);
    return out;
}

std::string figuref(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vfiguref(fmt, ap);
    va_end(ap);
    return s;
}

int reportf(FILE *fp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vfiguref(fmt, ap);
    va_end(ap);
    return std::fwrite(s.data(), 1, s.size(), fp) == s.size() ? static_cast<int>(s.size()) : -1;
}

// The installed console wins. Otherwise the terminal console is made on first need and reused, so
// a run that always has a console installed never creates it.
Console &con()
{
    if (current)
        return *current;
    if (!terminal)
        terminal = newterminalconsole();
    return *terminal;
}

void setconsole(Console *c) { current = c; }

// Holds one hook at a time; while it is null, flushfiles does nothing.
void setfilehook(void (*hook)(bool)) { filehook = hook; }

namespace {

// Paths of the run's temporary files, for a signal handler: a slot is in
// use only once its path is in place.
const int stopslots = 4;
char stoppath[stopslots][4096];
volatile sig_atomic_t stopused[stopslots];

} // namespace

int removeatstop(const char *path)
{
    size_t n = std::strlen(path);
    for (int i = 0; i < stopslots && n < sizeof stoppath[0]; i++)
        if (!stopused[i]) {
            std::memcpy(stoppath[i], path, n + 1);
            stopused[i] = 1;
            return i;
        }
    return -1;
}

void keepatstop(int slot)
{
    if (slot >= 0 && slot < stopslots)
        stopused[slot] = 0;
}

void flushfiles(bool insignal)
{
    if (insignal)
        for (int i = 0; i < stopslots; i++)
            if (stopused[i])
                unlink(stoppath[i]);
    if (filehook)
        filehook(insignal);
}

void clrscr() { con().clear(); }
void textcolor(int c) { con().textcolor(c); }
void textbackground(int c) { con().background(c); }

namespace {
// One flag per thread, so a worker can silence its own output while other threads still print.
thread_local bool muted = false;
}

// Keeps the previous state instead of assuming false, so nested quiet scopes stay muted until the
// outermost one ends.
quietscreen::quietscreen() : was(muted) { muted = true; }
quietscreen::~quietscreen() { muted = was; }

int cprintf(const char *fmt, ...)
{
    if (muted)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    std::string s = vfiguref(fmt, ap);
    va_end(ap);
    con().write(s.data(), s.size());
    return static_cast<int>(s.size());
}

int sysprintf(const char *fmt, ...)
{
    if (muted)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    std::string s = vfiguref(fmt, ap);
    va_end(ap);
    con().out(s.data(), s.size());
    return static_cast<int>(s.size());
}

void cshow()
{
    if (!muted)
        con().show();
}
int getch() { return con().getkey(); }
int kbhit() { return con().keywaiting() ? 1 : 0; }
std::string cgetline() { return con().getline(); }
void flushinput() { con().discard(); }
void sound(int hz) { con().tone(hz); }
void nosound() { con().notone(); }
void delay(int ms) { con().wait(ms); }

namespace {

// Length of the well-formed UTF-8 sequence of 2 to 4 bytes at s[i], or 0.
size_t u8len(const unsigned char *s, size_t i, size_t n)
{
    unsigned char b = s[i];
    size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    // The length is checked before the loop reads the following bytes, so a sequence cut off at
    // the end counts as none.
    if (len == 0 || i + len > n)
        return 0;
    for (size_t k = 1; k < len; k++)
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
    return len;
}

bool c1byte(unsigned char b) { return b >= 0x80 && b < 0xA0; }

// The line ends inside a UTF-8 sequence that wants more bytes.
bool opensequence(const std::string &line)
{
    // Steps back over at most three continuation bytes to the lead byte, then compares what is
    // there with what the lead asks for. E2 82 is open (2 of 3 bytes), E2 82 AC is complete.
    size_t i = line.size(), k = 0;
    while (i > 0 && k < 3 && (static_cast<unsigned char>(line[i - 1]) & 0xC0) == 0x80)
        i--, k++;
    if (i == 0)
        return false;
    unsigned char b = static_cast<unsigned char>(line[i - 1]);
    size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    return k + 1 < len;
}

} // namespace

// Takes one key and returns true only when Enter ends the line. The text builds up in line across
// calls; echo is appended to, never cleared, and can differ from what is stored.
bool editline(std::string &line, int ch, std::string &echo)
{
    // 0xC2 leads the UTF-8 form of the C1 controls: it is echoed only once
    // the next byte shows what it starts.
    bool held = !line.empty() && static_cast<unsigned char>(line.back()) == 0xC2;
    if (ch == '\r' || ch == '\n') {
        echo += "\r\n";
        return true;
    }
    if (ch == '\b' || ch == 0x7f) {
        // The held byte was never echoed, so there is nothing on the screen to erase.
        if (held) {
            line.pop_back();
        } else if (!line.empty()) {
            // A UTF-8 character goes as a whole.
            while (line.size() > 1 && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
                line.pop_back();
            line.pop_back();
            echo += "\b \b";
        }
        return false;
    }
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x20 && ch != '\t')
        return false;
    if (held) {
        // C2 9B is stored as typed but echoed as one question mark; C2 A9 is echoed whole, with
        // the lead byte that was held back.
        if (c1byte(b) || (b >= 0xA0 && b < 0xC0)) {
            line += static_cast<char>(ch);
            echo += c1byte(b) ? std::string("?") : std::string("\xC2") + static_cast<char>(ch);
            return false;
        }
        // The stored C2 stays in the line, and the new byte goes on to be handled as an ordinary
        // one.
        echo += '?';   // a lead byte that leads nothing
    }
    // Must be tested before the byte is appended. 82 after E2 continues a character and is echoed
    // raw; with no open sequence before it, it shows as a question mark.
    bool stray = c1byte(b) && !opensequence(line);
    line += static_cast<char>(ch);
    if (b != 0xC2)
        echo += stray ? '?' : static_cast<char>(ch);
    return false;
}

// Replaces control characters by question marks, one for each, including the two-byte C1 form.
// Valid UTF-8 is copied whole, and other single bytes from A0 up pass unchanged.
std::string safename(const std::string &s)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(s.data());
    std::string t;
    for (size_t i = 0; i < s.size(); i++) {
        size_t len = u8len(u, i, s.size());
        if (len == 2 && u[i] == 0xC2 && c1byte(u[i + 1])) {
            t += '?';
            i++;
        } else if (len) {
            t.append(s, i, len);
            i += len - 1;
        } else {
            t += u[i] < 0x20 || u[i] == 0x7F || c1byte(u[i]) ? '?' : s[i];
        }
    }
    return t;
}

// On success p moves just past the number, so "12 abc" leaves " abc"; on failure neither p nor *v
// changes.
bool scanint(const char *&p, int *v)
{
    const char *q = p;
    while (std::isspace(static_cast<unsigned char>(*q)))
        q++;
    const char *digits = q + (*q == '+' || *q == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    char *end;
    long n = std::strtol(q, &end, 10);
    // ERANGE catches what overflows long, the comparisons what fits long but not int.
    if (errno == ERANGE || n > INT_MAX || n < INT_MIN)
        return false;
    *v = static_cast<int>(n);
    p = end;
    return true;
}

int cscanint(int *v)
{
    std::string s = cgetline();
    const char *p = s.c_str();
    return scanint(p, v) ? 1 : 0;
}

size_t utf8char(const std::string &s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    unsigned long cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (t & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

namespace {

// The value of the decimal number at p: its end in *end (p when there is
// none), and whether its digits are all zeros.
double decimal(const char *p, const char **end, bool *zero)
{
    const char *q = p;
    while (std::isspace(static_cast<unsigned char>(*q)))
        q++;
    const char *e = q + (*q == '+' || *q == '-');
    int digits = 0;
    *zero = true;
    for (; std::isdigit(static_cast<unsigned char>(*e)); e++, digits++)
        *zero = *zero && *e == '0';
    if (*e == '.')
        for (e++; std::isdigit(static_cast<unsigned char>(*e)); e++, digits++)
            *zero = *zero && *e == '0';
    if (!digits) {
        *end = p;
        return 0;
    }
    if (*e == 'e' || *e == 'E') {
        const char *x = e + 1;
        x += *x == '+' || *x == '-';
        if (std::isdigit(static_cast<unsigned char>(*x))) {
            while (std::isdigit(static_cast<unsigned char>(*x)))
                x++;
            e = x;
        }
    }
    // from_chars rounds as strtod does and needs no copy; what it refuses
    // (a value beyond the range of a double, an underflow) strtod decides.
    double d;
    std::from_chars_result r = std::from_chars(q + (*q == '+'), e, d);
    if (r.ec != std::errc() || r.ptr != e) {
        std::string num(q, e);
        d = std::strtod(num.c_str(), nullptr);
    }
    *end = e;
    return d;
}

} // namespace

bool outofrange(const char *p)
{
    const char *e;
    bool zero;
    double d = decimal(p, &e, &zero);
    bool whole = *e == 0 || std::isspace(static_cast<unsigned char>(*e));
    return e != p && whole && (!std::isfinite(d) || (d == 0 && !zero));
}

bool scandouble(const char *&p, double *v)
{
    const char *e;
    bool zero;
    double d = decimal(p, &e, &zero);
    // A number that underflows is not 0.
    if (e == p || !std::isfinite(d) || (d == 0 && !zero))
        return false;
    *v = d;
    p = e;
    return true;
}

// Writes v as "%9.9g" would and returns the end, without a terminating null for finite values. A
// buffer of 32 bytes is enough. Zero takes the general branch because the cast to long would lose
// the sign of -0.
char *put9g(char *p, double v)
{
    if (!std::isfinite(v))
        return p + std::snprintf(p, 32, "%9.9lg", v);
    char num[32], *end;
    // Counts are whole numbers: below 1e9 "%.9g" shows them as integers.
    if (v != 0 && std::fabs(v) < 1e9 && std::trunc(v) == v)
        end = std::to_chars(num, num + sizeof num, static_cast<long>(v)).ptr;
    else
        end = std::to_chars(num, num + sizeof num, v, std::chars_format::general, 9).ptr;
    size_t n = static_cast<size_t>(end - num);
    // Pads on the left to width 9: 42 gets seven spaces. Longer numbers are not cut.
    if (n < 9) {
        std::memset(p, ' ', 9 - n);
        p += 9 - n;
    }
    std::memcpy(p, num, n);
    return p + n;
}

// Ignores text after the number and gives 0 for unreadable input, so a caller that must tell that
// from a real 0 needs fullnumber.
double atofx(const std::string &s)
{
    const char *p = s.c_str();
    double d = 0;
    return scandouble(p, &d) ? d : 0;
}

namespace {

bool blank(const char *p)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    return *p == 0;
}

// Accepts a number with nothing but white space around it, and sets *v only then. The scan stops
// at the first null byte, so the string is searched for one; otherwise text behind it would go
// unnoticed.
template <class T>
bool whole(const std::string &s, T *v, bool (*scan)(const char *&, T *))
{
    const char *p = s.c_str();
    T x;
    if (!scan(p, &x) || !blank(p) || s.find('\0') != std::string::npos)
        return false;
    *v = x;
    return true;
}

} // namespace

bool fullnumber(const std::string &s, double *v) { return whole(s, v, scandouble); }
bool wholenumber(const std::string &s, int *v) { return whole(s, v, scanint); }

void fatal(const char *msg)
{
    // Nothing here may allocate: this is also the way out of exhausted memory.
    con().out(msg, std::strlen(msg));
    con().quit(1);
    std::abort();   // quit never returns
}

void endofinput()
{
    // sizeof counts the terminating null, which is left out of the write.
    static const char msg[] = "\r\nInput ended - program stopped.\r\n";
    con().write(msg, sizeof msg - 1);
    con().quit(1);
    std::abort();   // quit never returns
}
