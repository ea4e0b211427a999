// The program: title screen, report file, batch mode, main menu, ending.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "analysis/analysis.h"
#include "console/console.h"
#include "data/data.h"
#include "numeric/numeric.h"
#include "shell/shell.h"

namespace {

const char *const banner[6] = {
    "#######   ###   #       #     #  #####  ######  ####### #     #",
    "   #     #   #  #       #     # #     # #     #    #    ##    #",
    "   #    #     # #       #     # #     # #     #    #    # #   #",
    "   #    ####### #        #   #  #     # ######     #    #  #  #",
    "   #    #     # #         # #   #     # #   #      #    #   # #",
    "   #    #     # #######    #     #####  #    ## ####### #    ##",
};

void boxline(const std::string &inner)
{
    std::string s = "\xBA" + inner;
    s.resize(75, ' ');
    cprintf("%s\xBA\r\n", s.c_str());
}

void title()
{
    std::string rule(74, '\xCD');
    cprintf("\xC9%s\xBB\r\n", rule.c_str());
    for (int i = 0; i < 5; i++)
        boxline("");
    for (const char *b : banner)
        boxline(std::string(5, ' ') + b);
    boxline("");
    boxline(std::string(25, ' ') + "version 1.0");
    boxline("");
    boxline(std::string(18, ' ') + "written by Bioassay Unit & Statistics Group");
    boxline("");
    boxline("");
    cprintf("\xC8%s\xBC\r\n", rule.c_str());
}

void menu()
{
    clrscr();
    cprintf("\r\n\n\n");
    textcolor(14);
    cprintf("                    Program TALVORIN\r\n\n");
    cprintf("                          OPTIONS\r\n");
    cprintf("                          ~~~~~~~\r\n");
    cprintf("               (1)  Instructions\r\n");
    cprintf("               (2)  Enter/Read Baseline Data Set\r\n");
    cprintf("               (3)  Enter/Read Secondary Data Set\r\n");
    cprintf("               (4)  Analyze Baseline Data Set\r\n");
    cprintf("               (5)  Analyze Combined Data Set\r\n");
    cprintf("               (6)  Quit\r\n\n\n    Your choice (1-6): ");
}

// The report goes through a stream of our own so that the reason of the
// first failed write or close is kept until it is shown.
int reportfd = -1;
int reporterr = 0;
int exitstatus = 0;

ssize_t reportwrite(void *, const char *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(reportfd, buf + done, n - done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            if (!reporterr)
                reporterr = k < 0 ? errno : EIO;
            return 0;
        }
        done += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(n);
}

int reportclose(void *)
{
    int r = ::close(reportfd);
    if (r != 0 && !reporterr)
        reporterr = errno;
    reportfd = -1;
    return r;
}

// Creates talvorin.out.  The last session's report (a non-empty file) is
// kept as talvorin.out.bak, and a link of that name is moved there too, so
// that nothing is written through it.
bool openreport()
{
    struct stat st;
    if (lstat("talvorin.out", &st) == 0 && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size > 0)) &&
        std::rename("talvorin.out", "talvorin.out.bak") != 0)
        return false;
    int fd = open("talvorin.out", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    reportfd = fd;
    reporterr = 0;
    cookie_io_functions_t io = {nullptr, reportwrite, nullptr, reportclose};
    f = fopencookie(nullptr, "w", io);
    if (!f) {
        ::close(fd);
        reportfd = -1;
        return false;
    }
    // Every finished report line goes to disk at once: an interrupt in the
    // middle of a long p-value table must not lose the rows already written.
    std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    return true;
}

// True when everything written to the report so far has reached the file;
// otherwise an alert says why, and the program will end with status 1.  A
// later write may succeed: the check starts afresh.
bool reportok(bool closing = false)
{
    bool ok = closing ? std::fclose(f) == 0 : std::fflush(f) == 0 && !std::ferror(f);
    if (closing)
        f = nullptr;
    else
        clearerr(f);
    if (ok && !reporterr)
        return true;
    std::string tmp = std::string("Cannot write talvorin.out: ") + std::strerror(reporterr ? reporterr : EIO);
    reporterr = 0;
    exitstatus = 1;
    beep(1, tmp.c_str());
    return false;
}

// A standard descriptor left closed would be taken by the report file, and
// the screen's text would go into it.
void stdfiles()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                ::close(n);
            }
        }
}

// The data sets of the program, released with it, also when a stop
// unwinds the session.
struct Sets {
    dmat base0, base1;
    int ndoses1 = 0, ndoses2 = 0;
    std::string basename, secname;
};
const char *const basetitl = "baseline", *const sectitl = "secondary";

// Reads a set for menu option 2 or 3; the set held so far is replaced only
// when a new one has been read or typed in full.
void readset(dmat &set, int &nd, const char *title, std::string &name)
{
    name = "        ";
    int n = 0;
    double **rows = opt2(&n, title, name);
    dmat m(rows, n);
    if (n == 0)
        return;
    set = std::move(m);
    nd = n;
}

// The line naming the report file, its name in its own colour.
void stored(const char *lead, int colour)
{
    cprintf("%s", lead);
    textcolor(colour);
    cprintf("talvorin.out\r\n");
    textcolor(14);
}

// Closes the report when a stop unwinds the session (a quit on the scripted
// console); the normal close is explicit and checked.
struct ReportGuard {
    int before = std::uncaught_exceptions();
    ~ReportGuard()
    {
        if (std::uncaught_exceptions() > before && f) {
            std::fclose(f);
            f = nullptr;
        }
    }
};

// The run with data files on the command line: the baseline analysis, then
// the combined one when a secondary file is named.  A script must be able
// to tell whether it got its report: a set that cannot be read or is
// refused ends the run with status 1.
void batchrun(int argc, char **argv, Sets &s)
{
    bool wrote = false;
    s.basename = argv[1];
    double **rows = opt2(&s.ndoses1, basetitl, s.basename, true);
    s.base0 = dmat(rows, s.ndoses1);
    if (s.ndoses1 && opt4(s.ndoses1, s.base0))
        wrote = true;
    else
        exitstatus = 1;
    if (argc >= 3) {
        s.secname = argv[2];
        rows = opt2(&s.ndoses2, sectitl, s.secname, true);
        s.base1 = dmat(rows, s.ndoses2);
        if (s.ndoses1 && s.ndoses2 && opt5(s.ndoses1, s.base0, s.ndoses2, s.base1))
            wrote = true;
        else
            exitstatus = 1;
    }
    if (wrote && reportok())
        cprintf("\r\nOUTPUT for Program TALVORIN has been stored in file talvorin.out\r\n");
}

// The menu until option 6; c is the key that closed the title screen.
void menuloop(int c, Sets &s)
{
    while (c != '6') {
        menu();
        c = getch();
        cprintf("%c", c);
        switch (c) {
        case '1':
            opt1();
            break;
        case '2':
            readset(s.base0, s.ndoses1, basetitl, s.basename);
            break;
        case '3':
            readset(s.base1, s.ndoses2, sectitl, s.secname);
            break;
        case '4':
            if (s.ndoses1 == 0)
                beep(1, "Baseline data need to be entered!");
            else if (opt4(s.ndoses1, s.base0) && reportok()) {
                stored("\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 15);
                beep(0, " ");
            }
            break;
        case '5':
            if (s.ndoses1 == 0)
                beep(1, "Baseline data need to be entered!");
            if (s.ndoses2 == 0)
                beep(1, "Secondary data need to be entered!");
            if (s.ndoses1 && s.ndoses2 && opt5(s.ndoses1, s.base0, s.ndoses2, s.base1) && reportok()) {
                stored("\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 7);
                beep(0, " ");
            }
            break;
        case '6':
            // Not after a failed write: the report is not whole.
            if (reportok() && exitstatus == 0)
                stored("\r\nOUTPUT for Program TALVORIN has been stored in file ", 7);
            break;
        default:
            beep(1, "Please choose a number between 1 and 6!");
        }
    }
}

void goodbye()
{
    cprintf("\r\n\nend of program\r\n");
    sound(90);
    delay(100);
    nosound();
    delay(100);
    sound(90);
    delay(100);
    nosound();
}

int session(int argc, char **argv)
{
    stdfiles();
    exitstatus = 0;

    textbackground(1);
    textcolor(14);
    clrscr();
    title();
    int c = getch();

    ReportGuard guard;
    if (!openreport()) {
        beep(1, "Error opening talvorin.out!");
        con().quit(1);
    }
    Sets sets;
    batchmode = argc >= 2;
    if (batchmode)
        batchrun(argc, argv, sets);
    else
        menuloop(c, sets);

    reportok(true);
    goodbye();
    return exitstatus;
}

} // namespace

int talvorin(int argc, char **argv)
{
    try {
        return session(argc, argv);
    } catch (const std::bad_alloc &) {
        fatal("\n allocation failure\n");
    }
}
