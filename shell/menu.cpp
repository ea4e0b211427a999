// The program: title screen, report file, batch mode, main menu, ending.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "export/export.h"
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

// The exit state of the run: an analysis, read or report write that failed
// (failed), a file of the options that could not be written (extras: the
// report itself is whole).  Either ends the program with 1.
struct RunState {
    bool failed = false, extras = false;
    int status() const { return failed || extras ? 1 : 0; }
};
RunState runstate;

// Creates the report file (reportname); named: it was given with -o.
bool openreport(bool named, std::string *why)
{
    f = reportopen(reportname.c_str(), named, why);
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
    std::string tmp = "Cannot write " + safename(reportname) + ": " + std::strerror(reporterr ? reporterr : EIO);
    reporterr = 0;
    runstate.failed = true;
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
    LabSet lab0, lab1;          // their controls and real doses
    int ndoses1 = 0, ndoses2 = 0;
    std::string basename, secname;   // "" for a set typed in
};
const char *const basetitl = "baseline", *const sectitl = "secondary";

// Reads a set for menu option 2 or 3; the set held so far is replaced only
// when a new one has been read or typed in full.
void readset(dmat &set, int &nd, LabSet &labset, const char *title, std::string &file, const ReadOptions &ro)
{
    std::string name = "        ";
    int n = 0;
    bool typed = false;
    LabSet lab;
    // The count is read only after opt2 has set it.
    double **read = opt2(&n, title, name, false, &typed, &ro, &lab);
    dmat m(read, n);
    if (n == 0)
        return;
    set = std::move(m);
    labset = std::move(lab);
    nd = n;
    file = typed ? "" : name;
}

// The line naming the report file, its name in its own colour.
void stored(const char *lead, int colour)
{
    cprintf("%s", lead);
    textcolor(colour);
    cprintf("%s\r\n", safename(reportname).c_str());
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
        reportunlock();
    }
};

// Memory that runs out in an analysis chosen from the menu ends that
// analysis, not the session: the message, status 1 at the end, and the
// menu again with both sets kept.  In a batch run it ends the program.
template <class Analysis>
int menusafe(const Extras &x, Analysis run)
{
    if (!x.opts.files.empty())
        return run();
    try {
        return run();
    } catch (const std::bad_alloc &) {
        // As fatal() says it: nothing here may allocate.
        static const char msg[] = "\n allocation failure\n";
        con().out(msg, sizeof msg - 1);
        runstate.failed = true;
        return 0;
    }
}

// The analyses with what the options add after their report sections.
ReadOptions readoptions(const cmdline &o)
{
    ReadOptions ro;
    ro.takelog = o.takelog;
    ro.baseline = o.baseline;
    return ro;
}

ControlOptions controloptions(const cmdline &o)
{
    ControlOptions co;
    if (o.abbott)
        co.method = NAT_ABBOTT;
    if (o.natural >= 0) {
        co.method = NAT_FIXED;
        co.c = o.natural;
    }
    return co;
}

int baseline(Sets &s, Extras &x)
{
    return menusafe(x, [&] {
        if (!x.opts.names.empty())
            s.lab0.name = x.opts.names[0];
        BaselineResult r;
        int written = opt4(s.ndoses1, s.base0, &r, x.opts.batch ? &x.opts.m : nullptr, &s.lab0, controloptions(x.opts));
        r.file = s.basename;
        if (!x.baseline(r, written))
            runstate.extras = true;
        return written;
    });
}

int combined(Sets &s, Extras &x)
{
    return menusafe(x, [&] {
        if (!x.opts.names.empty()) {
            s.lab0.name = x.opts.names[0];
            s.lab1.name = x.opts.names[1];
        }
        CombinedResult r;
        int written = opt5(s.ndoses1, s.base0, s.ndoses2, s.base1, &r, &s.lab0, &s.lab1, controloptions(x.opts));
        r.basefile = s.basename;
        r.secfile = s.secname;
        if (!x.combined(r, written))
            runstate.extras = true;
        return written;
    });
}

// The run with data files on the command line: the baseline analysis, then
// the combined one when a secondary file is named.  A script must be able
// to tell whether it got its report: a set that cannot be read or is
// refused ends the run with status 1.
void batchrun(Sets &s, Extras &x)
{
    const std::vector<std::string> &files = x.opts.files;
    bool wrote = false;
    s.basename = files[0];
    ReadOptions ro = readoptions(x.opts);
    double **read = opt2(&s.ndoses1, basetitl, s.basename, true, nullptr, &ro, &s.lab0);
    s.base0 = dmat(read, s.ndoses1);
    if (s.ndoses1 && baseline(s, x))
        wrote = true;
    else
        runstate.failed = true;
    // A tabular file of two populations holds the secondary set too.
    bool pair = files.size() == 1 && s.ndoses1 && s.lab0.populations == 2;
    if (files.size() == 1 && s.ndoses1 && s.lab0.populations > 2)
        beep(0, (safename(files[0]) + " holds " + std::to_string(s.lab0.populations) +
                 " populations: the combined analysis takes two").c_str());
    if (files.size() >= 2 || pair) {
        s.secname = files[pair ? 0 : 1];
        read = opt2(&s.ndoses2, sectitl, s.secname, true, nullptr, &ro, &s.lab1);
        s.base1 = dmat(read, s.ndoses2);
        if (s.ndoses1 && s.ndoses2 && combined(s, x))
            wrote = true;
        else
            runstate.failed = true;
    }
    if (wrote && reportok())
        cprintf("\r\nOUTPUT for Program TALVORIN has been stored in file %s\r\n", safename(reportname).c_str());
}

// The populations of one file of a survey: each of a tabular file, or the
// one of a stated-format file (its real doses' logarithms under
// --take-log).  False, after an alert saying why, when the file cannot be
// read; a population refused is left out with an alert, and the run ends
// with status 1.
bool surveyfile(const std::string &name, const cmdline &o, std::vector<SurveyPop> &out,
                std::vector<std::string> &refusednames, std::string &first)
{
    std::string shown = safename(name), why;
    double base = o.takelog > 0 ? o.takelog : 10;
    auto refused = [&](const std::string &text) {
        beep(1, safename(text).c_str());
        runstate.failed = true;
    };
    if (tabularfile(name)) {
        Table t;
        if (!readtable(name, t, &why)) {
            refused(why);
            return false;
        }
        for (const Population &pop : t.pops) {
            SurveyPop p;
            p.file = name;
            // Shown as the screens show names: no control characters.
            p.name = safename(pop.name.empty() ? stem(name) : pop.name);
            if (first.empty())
                first = p.name;
            if (!labpopulation(pop, t.logdose, base, shown, p.rows, p.lab, &why)) {
                refused(why);
                refusednames.push_back(p.name);
                continue;
            }
            p.lab.name = p.name;
            p.lab.tabular = true;
            p.lab.populations = static_cast<int>(t.pops.size());
            out.push_back(std::move(p));
        }
        return true;
    }
    double **rows;
    int n, found, want;
    std::vector<int> lines;
    ReadInfo info;
    info.lines = &lines;
    errno = 0;
    ReadStatus st = readdata(name, &n, &rows, &found, &want, &info);
    int err = errno ? errno : EISDIR;
    dmat m(rows, n);
    if (st != ReadStatus::ok) {
        refused(readmessage(st, shown, err, info, found, want));
        return false;
    }
    SurveyPop p;
    p.file = name;
    p.name = safename(stem(name));
    p.rows = datarows(n, m);
    if (first.empty())
        first = p.name;
    if (o.takelog > 0 && !takelogs(p.rows, lines, o.takelog, shown, p.lab, &why)) {
        refused(why);
        refusednames.push_back(p.name);
        return true;
    }
    p.lab.name = p.name;
    out.push_back(std::move(p));
    return true;
}

// The base of the survey's log doses: --log-doses or --take-log, else that
// of real doses a tabular file gave (the logarithms to 10).  -1 when the
// files mix doses as given with doses as logarithms to a base.
double surveybase(const std::vector<SurveyPop> &pops, const cmdline &o)
{
    if (o.logbase > 0)
        return o.logbase;
    double base = pops.empty() ? 0 : pops[0].lab.base;
    for (const SurveyPop &p : pops)
        if (p.lab.base != base)
            return -1;
    return base;
}

// A survey run: every file read (the first population the reference, or
// the one --baseline names), the survey computed and written.  A file that
// cannot be read or a population whose data are refused ends the run with
// status 1; the survey goes on without it.
void surveyrun(Extras &x)
{
    const cmdline &o = x.opts;
    std::vector<SurveyPop> pops;
    std::vector<std::string> refusednames;
    std::string first;
    for (size_t i = 0; i < o.files.size(); i++)
        if (!surveyfile(o.files[i], o, pops, refusednames, first) && i == 0)
            return;
    // Without its reference there is no survey (its refusal said why).
    const std::string &ref = o.baseline.empty() ? first : o.baseline;
    if (std::find(refusednames.begin(), refusednames.end(), ref) != refusednames.end())
        return;
    if (!o.baseline.empty()) {
        auto it = std::find_if(pops.begin(), pops.end(), [&](const SurveyPop &p) { return p.name == o.baseline; });
        if (it == pops.end()) {
            std::string why = "No population '" + o.baseline + "' (--baseline); the survey has";
            for (const SurveyPop &p : pops)
                why += " '" + p.name + "'";
            beep(1, safename(why).c_str());
            runstate.failed = true;
            return;
        }
        std::rotate(pops.begin(), it, it + 1);
    }
    if (o.names.size() > pops.size()) {
        beep(1, ("--names gives " + std::to_string(o.names.size()) + " names for " + std::to_string(pops.size()) +
                 " populations")
                    .c_str());
        runstate.failed = true;
        return;
    }
    for (size_t i = 0; i < o.names.size(); i++)
        pops[i].name = pops[i].lab.name = o.names[i];
    if (pops.size() < 2) {
        beep(1, "A survey needs the reference and at least one population!");
        runstate.failed = true;
        return;
    }
    double base = surveybase(pops, o);
    if (base < 0) {
        beep(1, "The survey's files give doses on different scales: real doses in one, doses as given in "
                "another (--log-doses BASE says the given ones are logarithms)");
        runstate.failed = true;
        return;
    }
    progress("\r\nPerforming survey analysis ...");
    SurveyResult r = computesurvey(pops, 0, controloptions(o));
    r.logbase = base;
    cprintf("\rSurvey PROBIT analysis completed\r\n");
    for (const SurveyPopResult &p : r.pops)
        if (p.kind == SurveyKind::refused || p.kind == SurveyKind::nofit) {
            cprintf("%s\r\n", safename(p.why).c_str());
            // A named gap is a finding; data that cannot be analysed are not.
            if (p.kind == SurveyKind::refused)
                runstate.failed = true;
        }
    reportsurvey(f, r, base, o.doseunit, o.supplement);
    if (!x.survey(r))
        runstate.extras = true;
    if (reportok())
        cprintf("\r\nOUTPUT for Program TALVORIN has been stored in file %s\r\n", safename(reportname).c_str());
}

// The menu until option 6; c is the key that closed the title screen.
void menuloop(int c, Sets &s, Extras &x)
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
            readset(s.base0, s.ndoses1, s.lab0, basetitl, s.basename, readoptions(x.opts));
            break;
        case '3':
            readset(s.base1, s.ndoses2, s.lab1, sectitl, s.secname, readoptions(x.opts));
            break;
        case '4':
            if (s.ndoses1 == 0)
                beep(1, "Baseline data need to be entered!");
            else if (baseline(s, x) && reportok()) {
                stored("\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 15);
                beep(0, " ");
            }
            break;
        case '5':
            if (s.ndoses1 == 0)
                beep(1, "Baseline data need to be entered!");
            if (s.ndoses2 == 0)
                beep(1, "Secondary data need to be entered!");
            if (s.ndoses1 && s.ndoses2 && combined(s, x) && reportok()) {
                stored("\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 7);
                beep(0, " ");
            }
            break;
        case '6':
            // Not after a failed write: the report is not whole.
            if (reportok() && !runstate.failed)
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
    if (unattended)
        return;
    sound(90);
    delay(100);
    nosound();
    delay(100);
    sound(90);
    delay(100);
    nosound();
}

int session(const cmdline &o)
{
    stdfiles();
    runstate = RunState();
    unattended = o.batch || o.survey;
    reportname = o.report;

    textbackground(1);
    textcolor(14);
    clrscr();
    title();
    int c = unattended ? 0 : getch();

    ReportGuard guard;
    bool named = o.report != cmdline().report;
    std::string tmp;
    if (long holder = reportlock(reportname, named)) {
        tmp = safename(reportname) + " is in use by another run (process " + std::to_string(holder) +
              "); nothing was changed.";
        beep(1, tmp.c_str());
        con().quit(1);
    }
    std::string why = "cannot be created";
    if (!openreport(named, &why)) {
        tmp = "Error opening " + safename(reportname) + ": " + why;
        reportunlock();
        beep(1, tmp.c_str());
        con().quit(1);
    }
    Extras extras(o);
    if (!extras.open(&tmp)) {
        beep(1, tmp.c_str());
        con().quit(1);
    }
    Sets sets;
    batchmode = !o.files.empty() && !unattended;
    if (o.survey)
        surveyrun(extras);
    else if (!o.files.empty())
        batchrun(sets, extras);
    else
        menuloop(c, sets, extras);

    reportok(true);
    if (!extras.close())
        runstate.extras = true;
    reportunlock();
    goodbye();
    return runstate.status();
}

// What a usage error, --help and --version print, before any screen or
// terminal setting is touched.
int command(int action, const std::string &err)
{
    if (action == CMD_USAGE) {
        std::fprintf(stderr, "%s\n%s", err.c_str(), usagehint().c_str());
        return 2;
    }
    std::string text = action == CMD_HELP ? helptext() : versiontext();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int talvorin(int argc, char **argv)
{
    cmdline o;
    std::string err;
    int action = parsecmd(argc, argv, o, err);
    if (action != CMD_RUN)
        return command(action, err);
    try {
        return session(o);
    } catch (const std::bad_alloc &) {
        fatal("\n allocation failure\n");
    }
}
