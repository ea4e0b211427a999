// The program: title screen, report file, batch mode, main menu, ending.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "analysis/analysis.h"
#include "console/console.h"
#include "data/data.h"
#include "numeric/numeric.h"
#include "shell/shell.h"

namespace {

// The data sets live here rather than on the stack so that a run ended by a
// quit (tests run the program many times in one process) can be tidied up
// by the next one.
double **base0 = nullptr, **base1 = nullptr;
int ndoses1 = 0, ndoses2 = 0;

void dropdata()
{
    if (ndoses1 > 0)
        free_dmatrix(base0, ndoses1);
    if (ndoses2 > 0)
        free_dmatrix(base1, ndoses2);
    base0 = base1 = nullptr;
    ndoses1 = ndoses2 = 0;
}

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

int exitstatus = 0;

// Creates talvorin.out, the last session's report kept as talvorin.out.bak.
bool openreport()
{
    f = reportopen("talvorin.out");
    return f != nullptr;
}

// True when everything written to the report so far has reached the file;
// otherwise an alert says why, and the program will end with status 1.  A
// later write may succeed: the check starts afresh.
bool reportok(bool closing = false)
{
    bool ok = closing ? std::fclose(f) == 0 : reportflush() == 0 && !std::ferror(f);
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

// Reads a set for menu option 2 or 3; the set held so far is replaced only
// when a new one has been read or typed in full.
void readset(double **&set, int &nd, const char *title, std::string &name)
{
    name = "        ";
    int n = 0;
    double **m = opt2(&n, title, name);
    if (n == 0)
        return;
    if (nd > 0)
        free_dmatrix(set, nd);
    set = m;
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

int session(int argc, char **argv)
{
    stdfiles();
    exitstatus = 0;
    if (f) {
        std::fclose(f);
        f = nullptr;
    }
    dropdata();

    textbackground(1);
    textcolor(14);
    clrscr();
    title();
    int c = getch();

    if (!openreport()) {
        beep(1, "Error opening talvorin.out!");
        con().quit(1);
    }
    const char *basetitl = "baseline", *sectitl = "secondary";
    std::string basename, secname;

    batchmode = argc >= 2;
    if (argc >= 2) {
        // A script must be able to tell whether it got its report: a set
        // that cannot be read or is refused ends the run with status 1.
        bool wrote = false;
        basename = argv[1];
        base0 = opt2(&ndoses1, basetitl, basename, true);
        if (ndoses1 && opt4(ndoses1, base0))
            wrote = true;
        else
            exitstatus = 1;
        if (argc >= 3) {
            secname = argv[2];
            base1 = opt2(&ndoses2, sectitl, secname, true);
            if (ndoses1 && ndoses2 && opt5(ndoses1, base0, ndoses2, base1))
                wrote = true;
            else
                exitstatus = 1;
        }
        if (wrote && reportok())
            cprintf("\r\nOUTPUT for Program TALVORIN has been stored in file talvorin.out\r\n");
    } else {
        while (c != '6') {
            menu();
            c = getch();
            cprintf("%c", c);
            switch (c) {
            case '1':
                opt1();
                break;
            case '2':
                readset(base0, ndoses1, basetitl, basename);
                break;
            case '3':
                readset(base1, ndoses2, sectitl, secname);
                break;
            case '4':
                if (ndoses1 == 0)
                    beep(1, "Baseline data need to be entered!");
                else if (opt4(ndoses1, base0) && reportok()) {
                    stored("\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 15);
                    beep(0, " ");
                }
                break;
            case '5':
                if (ndoses1 == 0)
                    beep(1, "Baseline data need to be entered!");
                if (ndoses2 == 0)
                    beep(1, "Secondary data need to be entered!");
                if (ndoses1 && ndoses2 && opt5(ndoses1, base0, ndoses2, base1) && reportok()) {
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

    reportok(true);
    cprintf("\r\n\nend of program\r\n");
    sound(90);
    delay(100);
    nosound();
    delay(100);
    sound(90);
    delay(100);
    nosound();
    dropdata();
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
