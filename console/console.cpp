// The console in use and the shorthands the program calls.
#include "console/console.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

Console *current = nullptr;
Console *terminal = nullptr;

std::string vformat(const char *fmt, va_list ap)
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

} // namespace

Console &con()
{
    if (current)
        return *current;
    if (!terminal)
        terminal = newterminalconsole();
    return *terminal;
}

void setconsole(Console *c) { current = c; }

void clrscr() { con().clear(); }
void textcolor(int c) { con().textcolor(c); }
void textbackground(int c) { con().background(c); }

int cprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    con().write(s.data(), s.size());
    return static_cast<int>(s.size());
}

int sysprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    con().out(s.data(), s.size());
    return static_cast<int>(s.size());
}

int getch() { return con().getkey(); }
int kbhit() { return con().keywaiting() ? 1 : 0; }
std::string cgetline() { return con().getline(); }
void flushinput() { con().discard(); }
void sound(int hz) { con().tone(hz); }
void nosound() { con().notone(); }
void delay(int ms) { con().wait(ms); }

bool editline(std::string &line, int ch, std::string &echo)
{
    if (ch == '\r' || ch == '\n') {
        echo += "\r\n";
        return true;
    }
    if (ch == '\b' || ch == 0x7f) {
        if (!line.empty()) {
            // A UTF-8 character goes as a whole.
            while (line.size() > 1 && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
                line.pop_back();
            line.pop_back();
            echo += "\b \b";
        }
        return false;
    }
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t')
        return false;
    line += static_cast<char>(ch);
    echo += static_cast<char>(ch);
    return false;
}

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

bool scandouble(const char *&p, double *v)
{
    const char *q = p;
    while (std::isspace(static_cast<unsigned char>(*q)))
        q++;
    const char *e = q + (*q == '+' || *q == '-');
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*e)))
        e++, digits++;
    if (*e == '.')
        for (e++; std::isdigit(static_cast<unsigned char>(*e)); e++)
            digits++;
    if (!digits)
        return false;
    if (*e == 'e' || *e == 'E') {
        const char *x = e + 1;
        x += *x == '+' || *x == '-';
        if (std::isdigit(static_cast<unsigned char>(*x))) {
            while (std::isdigit(static_cast<unsigned char>(*x)))
                x++;
            e = x;
        }
    }
    std::string num(q, e);
    double d = std::strtod(num.c_str(), nullptr);
    if (!std::isfinite(d))
        return false;
    *v = d;
    p = e;
    return true;
}

double atofx(const std::string &s)
{
    const char *p = s.c_str();
    double d = 0;
    return scandouble(p, &d) ? d : 0;
}

void fatal(const char *msg)
{
    std::string s(msg);
    con().out(s.data(), s.size());
    con().quit(1);
    std::abort();   // quit never returns
}

void endofinput()
{
    static const char msg[] = "\r\nInput ended - program stopped.\r\n";
    con().write(msg, sizeof msg - 1);
    con().quit(1);
    std::abort();   // quit never returns
}
