// The program: title screen, report file, batch mode, main menu, ending.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <exception>
#include <fcntl.h>
#include <new>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "analysis/analysis.h"
#include "console/console.h"
#include "data/data.h"
#include "numeric/numeric.h"
#include "export/export.h"
#include "lethaltime/lethaltime.h"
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

// The run's exit state, in one place: the worst end set so far.  The order
// of RunStatus is that of severity: done, extras, failed.
class RunState {
public:
    void set(RunStatus s)
    {
        // Options that the files read show to be wrong: a usage error.
        if (s == RunStatus::usage)
            usage_ = true;
        else if (s > end_)
            end_ = s;
    }
    RunStatus end() const { return usage_ ? RunStatus::usage : end_; }

private:
    RunStatus end_ = RunStatus::done;
    bool usage_ = false;
};

// The data sets of the program, released with it, also when a stop
// unwinds the session.
struct Sets {
    dmat base0, base1;
    LabSet lab0, lab1;          // their controls and real doses
    int ndoses1 = 0, ndoses2 = 0;
    std::string basename, secname;   // "" for a set typed in
};
const char *const basetitl = "baseline", *const sectitl = "secondary";

// How the data files are read, as the options say.
ReadOptions readoptions(const RunOptions &o)
{
    ReadOptions ro;
    ro.takelog = o.takelog;
    ro.logbase = o.logbase;
    ro.logname = o.logname;
    ro.baseline = o.baseline;
    ro.secondary = o.secondary;
    return ro;
}

// One run of the program: its options, what they add to each analysis, the
// data sets and the exit state.
struct Run {
    const RunOptions &o;
    const ReadOptions read;
    Extras extras;
    Sets sets;
    RunState state;
    explicit Run(const RunOptions &opts) : o(opts), read(readoptions(opts)), extras(opts) {}
};

// An error alert for what ends the run with status 1 when it is over.
void failed(Run &run, const std::string &text)
{
    beep(1, text.c_str());
    run.state.set(RunStatus::failed);
}

// True when everything written to the report so far has reached the file;
// otherwise an alert says why, and the program will end with status 1.  A
// later write may succeed: the check starts afresh.
bool reportok(Run &run, bool closing = false)
{
    bool ok = closing ? std::fclose(f) == 0 : reportflush() == 0 && !std::ferror(f);
    if (closing)
        f = nullptr;
    else
        clearerr(f);
    int e = reporterror();
    if (ok && !e)
        return true;
    failed(run, runmessage(RunStatus::failed, run.o.report, std::strerror(e ? e : EIO)));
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
int readset(dmat &set, int &nd, LabSet &labset, const char *title, std::string &file, const ReadOptions &ro)
{
    std::string name = "        ";
    int n = 0;
    bool typed = false;
    LabSet lab;
    // The count is read only after opt2 has set it.
    double **read = opt2(&n, title, name, false, &typed, &ro, &lab);
    dmat m(read, n);
    if (n == 0)
        return 0;
    set = std::move(m);
    labset = std::move(lab);
    nd = n;
    file = typed ? "" : name;
    return n;
}

// The line naming the report file, its name in its own colour.
void stored(const Run &run, const char *lead, int colour)
{
    cprintf("%s", lead);
    textcolor(colour);
    cprintf("%s\r\n", safename(run.o.report).c_str());
    textcolor(14);
}

// The same line at the end of a run without the menu, when the report is whole.
void storedplain(Run &run)
{
    if (reportok(run))
        cprintf("\r\nOUTPUT for Program TALVORIN has been stored in file %s\r\n", safename(run.o.report).c_str());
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

// The message of memory that ran out: the allocator's own, or the general one.
const char *allocmessage(const std::bad_alloc &e)
{
    auto *a = dynamic_cast<const allocfailure *>(&e);
    return a ? a->msg : "\n allocation failure\n";
}

// Memory that runs out in an analysis or a read chosen from the menu ends
// that step, not the session: the message, status 1 at the end, and the
// menu again with both sets kept.  In a batch run it ends the program.
template <class Analysis>
int menusafe(Run &run, Analysis analysis)
{
    if (!run.o.files.empty())
        return analysis();
    try {
        return analysis();
    } catch (const std::bad_alloc &e) {
        // As fatal() says it: nothing here may allocate.
        const char *msg = allocmessage(e);
        con().out(msg, std::strlen(msg));
        run.state.set(RunStatus::failed);
        return 0;
    }
}

// --abbott where there is nothing to correct: a notice naming the sets (or
// populations) without controls, and the analysis goes on without it.
// data: the names are data sets ("the baseline data have").
void abbottnotice(const Run &run, const std::vector<std::pair<std::string, const LabSet *>> &sets, bool data)
{
    if (!run.o.abbott)
        return;
    std::vector<std::string> none;
    bool real = false;
    for (const auto &s : sets)
        if (s.second->controls.empty()) {
            none.push_back(s.first);
            real = real || s.second->base > 0;
        }
    if (none.empty())
        return;
    std::string who = none[0];
    size_t named = std::min<size_t>(none.size(), 3);
    for (size_t i = 1; i < named; i++)
        who += (i + 1 == none.size() ? " and " : ", ") + none[i];
    if (named < none.size())
        who += " and " + std::to_string(none.size() - named) + " more";
    beep(0, safename("--abbott: " + who + (data || none.size() > 1 ? " have" : " has") +
                     (real ? " no controls (rows at dose 0)"
                           : " no real doses and so no controls (--take-log BASE reads real doses)") +
                     ": nothing is corrected.")
                .c_str());
}

// Resistance ratios need the base of the log doses, which a real-dose
// column gives only once the file is read.  False, after an alert, when
// --rr cannot be had.
bool ratiosknown(Run &run)
{
    const Sets &s = run.sets;
    if (!run.o.design || run.o.rr.empty() || dosebase(run.o.logbase, s.lab0) > 0)
        return true;
    failed(run, (s.basename.empty() ? std::string("Baseline data") : safename(s.basename)) +
                    ": --rr: a resistance ratio needs the doses as logarithms (--log-doses, --take-log or a column "
                    "of real doses); give the shifts in dose units with --shift");
    return false;
}

// The analyses with what the options add after their report sections.
int baseline(Run &run)
{
    if (!ratiosknown(run))
        return 0;
    abbottnotice(run, {{"the baseline data", &run.sets.lab0}}, true);
    return menusafe(run, [&] {
        Sets &s = run.sets;
        if (!run.o.names.empty())
            s.lab0.name = run.o.names[0];
        BaselineResult r;
        int written = opt4(s.ndoses1, s.base0, &r, &s.lab0, run.o);
        r.pop().file = s.basename;
        if (!run.extras.baseline(r, written))
            run.state.set(RunStatus::extras);
        return written;
    });
}

int combined(Run &run)
{
    if (fitchoice(run.o).engine()) {
        failed(run, std::string(run.o.exact ? "--information exact" : "--link " + run.o.link) +
                        " covers the baseline analysis only: the combined analysis is not made");
        return 0;
    }
    abbottnotice(run, {{"the baseline data", &run.sets.lab0}, {"the secondary data", &run.sets.lab1}}, true);
    return menusafe(run, [&] {
        Sets &s = run.sets;
        if (!run.o.names.empty()) {
            s.lab0.name = run.o.names[0];
            s.lab1.name = run.o.names[1];
        }
        CombinedResult r;
        int written = opt5(s.ndoses1, s.base0, s.ndoses2, s.base1, &r, &s.lab0, &s.lab1, run.o);
        r.pops[0].file = s.basename;
        r.pops[1].file = s.secname;
        if (!run.extras.combined(r, written))
            run.state.set(RunStatus::extras);
        return written;
    });
}

// The run with data files on the command line: the baseline analysis, then
// the combined one when a secondary file is named.  A script must be able
// to tell whether it got its report: a set that cannot be read or is
// refused ends the run with status 1.
void batchrun(Run &run)
{
    const std::vector<std::string> &files = run.o.files;
    Sets &s = run.sets;
    bool wrote = false;
    s.basename = files[0];
    // A tabular file of two populations is read once for both sets.
    Table held;
    double **read = opt2(&s.ndoses1, basetitl, s.basename, true, nullptr, &run.read, &s.lab0, &held);
    s.base0 = dmat(read, s.ndoses1);
    for (const std::string *pick : {&run.o.baseline, &run.o.secondary})
        if (s.ndoses1 && !pick->empty() && !s.lab0.tabular) {
            beep(1, (std::string(pick == &run.o.baseline ? "--baseline " : "--secondary ") + safename(*pick) +
                     " names a population of a tabular data file; " + safename(files[0]) + " is not one")
                        .c_str());
            run.state.set(RunStatus::usage);
            return;
        }
    if (s.ndoses1 && baseline(run))
        wrote = true;
    else
        run.state.set(RunStatus::failed);
    // A tabular file of two populations holds the secondary set too, and
    // so does one of more with --secondary.
    bool pair = files.size() == 1 && s.ndoses1 && (s.lab0.populations == 2 || !run.o.secondary.empty());
    if (files.size() == 1 && s.ndoses1 && s.lab0.populations > 2 && run.o.secondary.empty())
        beep(0, (safename(files[0]) + " holds " + std::to_string(s.lab0.populations) +
                 " populations: the combined analysis takes two (--secondary NAME picks them)").c_str());
    if (files.size() >= 2 || pair) {
        s.secname = files[pair ? 0 : 1];
        read = opt2(&s.ndoses2, sectitl, s.secname, true, nullptr, &run.read, &s.lab1, pair ? &held : nullptr);
        s.base1 = dmat(read, s.ndoses2);
        if (s.ndoses1 && s.ndoses2 && combined(run))
            wrote = true;
        else
            run.state.set(RunStatus::failed);
    }
    if (wrote)
        storedplain(run);
}

// The populations of a survey as its files are read: those taken, the
// names of those refused, and the first name read (the reference unless
// --baseline names another).
struct SurveyRead {
    std::vector<SurveyPop> pops;
    std::vector<std::string> refused;
    std::string first;
};

// Each population of a tabular file; a population refused is left out
// with an alert.  False, after an alert, when the file cannot be read.
bool surveytable(Run &run, const std::string &name, DataInput &in, SurveyRead &rd)
{
    std::string shown = safename(name), why;
    double base = realbase(run.read);
    Table t;
    if (!readtable(in, shown, t, &why)) {
        failed(run, safename(why));
        return false;
    }
    why = baseclash(t, shown, run.read);
    if (!why.empty()) {
        failed(run, safename(why));
        return false;
    }
    std::string bad = badnamenotice(t, shown);
    if (!bad.empty())
        beep(0, bad.c_str());
    for (const Population &pop : t.pops) {
        SurveyPop p;
        p.file = name;
        // The name as read: the renderers show it safely, the JSON exactly.
        p.name = pop.name.empty() ? stem(name) : pop.name;
        if (rd.first.empty())
            rd.first = p.name;
        if (!labpopulation(pop, t.logdose, base, shown, p.rows, p.lab, &why)) {
            failed(run, safename(why));
            rd.refused.push_back(p.name);
            continue;
        }
        p.lab.name = p.name;
        p.lab.tabular = true;
        p.lab.populations = static_cast<int>(t.pops.size());
        p.lab.unit = t.unit;
        rd.pops.push_back(std::move(p));
    }
    return true;
}

// The one population of a stated-format file (its real doses' logarithms
// under --take-log); refused with an alert when its doses are.  False,
// after an alert, when the file cannot be read.
bool surveystated(Run &run, const std::string &name, DataInput &in, SurveyRead &rd)
{
    std::string shown = safename(name), why;
    double **rows;
    int n, found, want;
    std::vector<int> lines;
    ReadInfo info;
    info.lines = &lines;
    ReadStatus st = readdata(in, &n, &rows, &found, &want, &info);
    dmat m(rows, n);
    if (st != ReadStatus::ok) {
        failed(run, safename(readmessage(st, shown, 0, info, found, want)));
        return false;
    }
    SurveyPop p;
    p.file = name;
    p.name = stem(name);
    p.rows = datarows(n, m);
    if (rd.first.empty())
        rd.first = p.name;
    if (!(run.o.logbase > 0) && looksreal(n, m))
        cprintf("%s: %s\r\n", shown.c_str(), looksrealtext);
    if (run.o.takelog > 0 && !takelogs(p.rows, lines, run.o.takelog, shown, p.lab, &why)) {
        failed(run, safename(why));
        rd.refused.push_back(p.name);
        return true;
    }
    p.lab.name = p.name;
    rd.pops.push_back(std::move(p));
    return true;
}

// The populations of one file of a survey, read once; a population refused
// is left out and the run ends with status 1.  False when the file cannot
// be read.
bool surveyfile(Run &run, const std::string &name, SurveyRead &rd)
{
    DataInput in;
    errno = 0;
    if (!in.open(name)) {
        int err = errno ? errno : EIO;
        failed(run, safename(readmessage(ReadStatus::open, safename(name), err, ReadInfo(), 0, 0)));
        return false;
    }
    return in.tabular() ? surveytable(run, name, in, rd) : surveystated(run, name, in, rd);
}

// The base of the survey's log doses: --log-doses or --take-log, else that
// of real doses a tabular file gave (the logarithms to 10).  -1 when the
// files mix doses as given with doses as logarithms to a base.
double surveybase(const std::vector<SurveyPop> &pops, const RunOptions &o)
{
    if (o.logbase > 0)
        return o.logbase;
    double base = pops.empty() ? 0 : pops[0].lab.base;
    for (const SurveyPop &p : pops)
        if (p.lab.base != base)
            return -1;
    return base;
}

// Every file of the survey read.  False when there is no survey: its first
// file or its reference could not be read (an alert said why).
bool surveyread(Run &run, SurveyRead &rd)
{
    const RunOptions &o = run.o;
    for (size_t i = 0; i < o.files.size(); i++)
        if (!surveyfile(run, o.files[i], rd) && i == 0)
            return false;
    const std::string &ref = o.baseline.empty() ? rd.first : o.baseline;
    return std::find(rd.refused.begin(), rd.refused.end(), ref) == rd.refused.end();
}

// A notice of each file named twice and of each name that two populations
// share: the survey goes on with both, told apart by their order.
void duplicates(const std::vector<std::string> &names, const std::vector<SurveyPop> &pops)
{
    std::set<std::string> given;
    std::set<std::pair<dev_t, ino_t>> files;
    for (const std::string &n : names) {
        struct stat st;
        bool again = !given.insert(n).second ||
                     (stat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !files.insert({st.st_dev, st.st_ino}).second);
        if (again)
            beep(0, (safename(n) + " is named twice in the survey: its populations are surveyed twice").c_str());
    }
    std::unordered_map<std::string, int> seen;
    for (const SurveyPop &p : pops)
        if (++seen[p.name] == 2)
            beep(0, ("Two populations of the survey are named '" + safename(p.name) +
                     "': they are told apart by their order only")
                        .c_str());
}

// The reference first (the one --baseline names), the names of --names, and
// a scale shared by every file.  False after an alert when there is no
// survey to make.
bool surveyorder(Run &run, std::vector<SurveyPop> &pops, double *base)
{
    const RunOptions &o = run.o;
    if (!o.baseline.empty()) {
        auto it = std::find_if(pops.begin(), pops.end(), [&](const SurveyPop &p) { return p.name == o.baseline; });
        if (it == pops.end()) {
            std::string why = "No population '" + o.baseline + "' (--baseline); the survey has";
            for (const SurveyPop &p : pops)
                why += " '" + p.name + "'";
            failed(run, safename(why));
            return false;
        }
        std::rotate(pops.begin(), it, it + 1);
    }
    // --names names every population or none: fewer would leave some
    // with the names of others' places.
    if (!o.names.empty() && o.names.size() != pops.size()) {
        beep(1, ("--names gives " + std::to_string(o.names.size()) + " names for " + std::to_string(pops.size()) +
                 " populations")
                    .c_str());
        run.state.set(RunStatus::usage);
        return false;
    }
    for (size_t i = 0; i < o.names.size(); i++)
        pops[i].name = pops[i].lab.name = o.names[i];
    duplicates(o.files, pops);
    if (pops.size() < 2) {
        failed(run, "A survey needs the reference and at least one population!");
        return false;
    }
    *base = surveybase(pops, o);
    if (*base < 0) {
        failed(run, "The survey's files give doses on different scales: real doses in one, doses as given in "
                    "another (--log-doses BASE says the given ones are logarithms)");
        return false;
    }
    return true;
}

// A survey run: every file read (the first population the reference, or
// the one --baseline names), the survey computed and written.  A file that
// cannot be read or a population whose data are refused ends the run with
// status 1; the survey goes on without it.
void surveyrun(Run &run)
{
    SurveyRead rd;
    double base = 0;
    if (!surveyread(run, rd) || !surveyorder(run, rd.pops, &base))
        return;
    std::vector<std::pair<std::string, const LabSet *>> labs;
    for (const SurveyPop &p : rd.pops)
        labs.emplace_back(p.name, &p.lab);
    abbottnotice(run, labs, false);
    SurveyGrades grades;
    grades.susceptible = run.o.ddsusceptible / 100;
    grades.possible = run.o.ddpossible / 100;
    grades.bands = run.o.rrbands;
    grades.logbase = base;
    if (!grades.bands.empty() && !(base > 0))
        failed(run, "--rr-bands: RR50 bands need real doses (--log-doses BASE, --take-log BASE or a dose "
                    "column); the verdicts name no band");
    progress("\r\nPerforming survey analysis ...");
    SurveyResult r = computesurvey(rd.pops, 0, controloptions(run.o), grades);
    r.logbase = base;
    if (!run.o.dominance.empty()) {
        // The dose of D_ML as the user names it: a real dose where the doses are real.
        double x = run.o.dominancedose;
        bool given = run.o.hasdominancedose;
        if (given && base > 0) {
            if (x > 0) {
                x = std::log(x) / std::log(base);
            } else {
                failed(run, "--dominance-dose: a real dose is above 0; no D_ML");
                given = false;
            }
        }
        r.dominance = surveydominance(r, run.o.dominance, given, x, controloptions(run.o));
    }
    cprintf("\rSurvey PROBIT analysis completed\r\n");
    for (const SurveyPopResult &p : r.pops)
        if (p.kind == SurveyKind::refused || p.kind == SurveyKind::nofit) {
            cprintf("%s\r\n", safename(p.why).c_str());
            // A named gap is a finding; data that cannot be analysed are not.
            if (p.kind == SurveyKind::refused)
                run.state.set(RunStatus::failed);
        }
    reportsurvey(f, r, base, doseunit(run.o.doseunit, r.pops[0].lab), run.o.supplement);
    if (!run.extras.survey(r))
        run.state.set(RunStatus::extras);
    storedplain(run);
}

// A time-mortality run: each tabular file of readings read once, its
// cohorts fitted and written.  A file that cannot be read or is refused
// ends the run with status 1; the run goes on with the next.
void timerun(Run &run)
{
    for (const std::string &name : run.o.files) {
        std::string shown = safename(name), why;
        DataInput in;
        errno = 0;
        if (!in.open(name)) {
            int err = errno ? errno : EIO;
            failed(run, safename(readmessage(ReadStatus::open, shown, err, ReadInfo(), 0, 0)));
            continue;
        }
        if (!in.tabular()) {
            failed(run, shown + ": --time reads a tabular file of readings (a header naming time, dead or newdead, "
                                "and n)");
            continue;
        }
        Table t;
        std::vector<Cohort> cohorts;
        if (!readtable(in, shown, t, &why, MAXTABLE, true) || !timecohorts(t, shown, cohorts, &why)) {
            failed(run, safename(why));
            continue;
        }
        std::string bad = badnamenotice(t, shown);
        if (!bad.empty())
            beep(0, bad.c_str());
        if (!run.o.baseline.empty() &&
            std::none_of(cohorts.begin(), cohorts.end(), [&](const Cohort &c) { return c.name == run.o.baseline; })) {
            failed(run, safename("No strain '" + run.o.baseline + "' (--baseline) in " + name));
            continue;
        }
        progress("\r\nPerforming time-mortality analysis ...");
        TimeResult r = computetime(cohorts, *linknamed(run.o.link.c_str()),
                                   run.o.baseline, name);
        cprintf("\rTime-mortality analysis completed\r\n");
        for (size_t k = 0; k < r.fits.size(); k++)
            if (!r.fits[k].ok())
                cprintf("%s\r\n", safename((r.cohorts[k].name.empty() ? std::string("cohort") : r.cohorts[k].name) +
                                            ": no finite estimate - " + r.fits[k].why + ".")
                                       .c_str());
        const std::string &unit = run.o.timeunit.empty() ? t.timeunit : run.o.timeunit;
        reporttime(f, r, unit, run.o.supplement);
        std::vector<PlotSpec> drawn;
        if (!run.o.plotdir.empty())
            drawn = timeplots(r, unit);
        if (!run.extras.timed(r, timejson(r, unit, talversion), drawn))
            run.state.set(RunStatus::extras);
    }
    storedplain(run);
}

// The menu until option 6; c is the key that closed the title screen.
void menuloop(int c, Run &run)
{
    Sets &s = run.sets;
    while (c != '6') {
        menu();
        c = getch();
        cprintf("%c", c);
        switch (c) {
        case '1':
            opt1(run.o.report);
            break;
        case '2':
            menusafe(run, [&] { return readset(s.base0, s.ndoses1, s.lab0, basetitl, s.basename, run.read); });
            break;
        case '3':
            menusafe(run, [&] { return readset(s.base1, s.ndoses2, s.lab1, sectitl, s.secname, run.read); });
            break;
        case '4':
            if (s.ndoses1 == 0)
                beep(1, "Baseline data need to be entered!");
            else if (baseline(run) && reportok(run)) {
                stored(run, "\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 15);
                beep(0, " ");
            }
            break;
        case '5':
            if (s.ndoses1 == 0)
                beep(1, "Baseline data need to be entered!");
            if (s.ndoses2 == 0)
                beep(1, "Secondary data need to be entered!");
            if (s.ndoses1 && s.ndoses2 && combined(run) && reportok(run)) {
                stored(run, "\r\n\nOUTPUT for Program TALVORIN has been stored in file ", 7);
                beep(0, " ");
            }
            break;
        case '6':
            // Not after a failed write: the report is not whole.
            if (reportok(run) && run.state.end() != RunStatus::failed)
                stored(run, "\r\nOUTPUT for Program TALVORIN has been stored in file ", 7);
            break;
        default:
            beep(1, "Please choose a number between 1 and 6!");
        }
    }
}

void goodbye(const RunOptions &o)
{
    cprintf("\r\n\nend of program\r\n");
    if (o.unattended())
        return;
    sound(90);
    delay(100);
    nosound();
    delay(100);
    sound(90);
    delay(100);
    nosound();
}

// A stop before anything is analysed: the alert, then the end with status 1
// (quit does not return).
void stopnow(const std::string &text)
{
    beep(1, text.c_str());
    con().quit(exitstatus(RunStatus::failed));
}

// Takes the locks of the report, the JSON file and the table and creates
// the report (named: given with -o); the program ends there when any
// cannot be had.
void startreport(const RunOptions &o)
{
    bool named = o.report != RunOptions().report;
    for (const std::string *out : {&o.report, &o.json, &o.table, &o.html}) {
        std::string why = std::strerror(ENOLCK);
        if (out->empty())
            continue;
        long holder = reportlock(*out, out != &o.report || named, &why);
        if (holder > 0)
            stopnow(runmessage(RunStatus::inuse, *out, std::to_string(holder)));
        if (holder < 0)
            stopnow(runmessage(RunStatus::nolock, *out + ".lock", why));
    }
    std::string why = "cannot be created";
    f = reportopen(o.report.c_str(), named, &why);
    if (!f) {
        reportunlock();
        stopnow(runmessage(RunStatus::noreport, o.report, why));
    }
}

RunStatus session(const RunOptions &o)
{
    stdfiles();
    con().setunattended(o.unattended());

    textbackground(1);
    textcolor(14);
    clrscr();
    title();
    int c = o.unattended() ? 0 : getch();

    ReportGuard guard;
    startreport(o);
    Run run(o);
    std::string tmp;
    if (!run.extras.open(&tmp))
        stopnow(tmp);
    if (o.time)
        timerun(run);
    else if (o.survey)
        surveyrun(run);
    else if (!o.files.empty())
        batchrun(run);
    else
        menuloop(c, run);

    reportok(run, true);
    if (!run.extras.close())
        run.state.set(RunStatus::extras);
    reportunlock();
    goodbye(o);
    return run.state.end();
}

// What a usage error, --help and --version print, before any screen or
// terminal setting is touched.
int command(RunStatus action, const std::string &err)
{
    if (action == RunStatus::usage) {
        std::fprintf(stderr, "%s\n%s", err.c_str(), usagehint().c_str());
        return exitstatus(RunStatus::usage);
    }
    std::string text = action == RunStatus::help ? helptext() : versiontext();
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? exitstatus(action) : exitstatus(RunStatus::failed);
}

} // namespace

int exitstatus(RunStatus s)
{
    switch (s) {
    case RunStatus::run:
    case RunStatus::help:
    case RunStatus::version:
    case RunStatus::done:
        return 0;
    case RunStatus::usage:
        return 2;
    default:
        return 1;
    }
}

std::string runmessage(RunStatus s, const std::string &file, const std::string &detail)
{
    std::string name = safename(file);
    switch (s) {
    case RunStatus::inuse:
        return name + " is in use by another run (process " + detail + "); nothing was changed.";
    case RunStatus::noreport:
        return "Error opening " + name + ": " + detail;
    case RunStatus::nolock:
        return "Cannot lock " + name + ": " + detail + "; nothing was changed.";
    case RunStatus::failed:
        return "Cannot write " + name + ": " + detail;
    default:
        return "";
    }
}

int talvorin(int argc, char **argv)
{
    RunOptions o;
    std::string err;
    RunStatus action = parsecmd(argc, argv, o, err);
    if (action != RunStatus::run)
        return command(action, err);
    // Memory that runs out unwinds, whoever asked for it, so that the
    // menu can go on and every owner gives its part back.
    struct Throwing {
        Throwing() { allocthrows(true); }
        ~Throwing() { allocthrows(false); }
    } throwing;
    try {
        return exitstatus(session(o));
    } catch (const std::bad_alloc &e) {
        fatal(allocmessage(e));
    }
}
