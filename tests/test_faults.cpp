// Every way out other than a normal end, with the real program: Ctrl-C,
// SIGTERM, a hang-up, the end of piped input at each kind of prompt, and fits
// that fail.  Each must leave the exact message on the screen, talvorin.out
// holding every line finished at that point and nothing more, exit status 1,
// and the terminal as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/testutil.h"

namespace {

const std::string closing = "\n*********************************************************\n"
                            "      End of PROBIT analysis of baseline data set\n"
                            "*********************************************************\n";

// The baseline report of a normal scripted run with these p-value answers,
// without its closing lines: what the file holds when the run is cut short
// after the last table.
std::string cutreport(const std::string &file, const std::string &pvalues)
{
    TempDir d;
    Session s = runsession("  " + pvalues, {srcpath(file)});
    EXPECT_EQ(s.status, 0) << s.transcript;
    EXPECT_GE(s.report.size(), closing.size());
    EXPECT_EQ(s.report.substr(s.report.size() - closing.size()), closing);
    return s.report.substr(0, s.report.size() - closing.size());
}

// A batch run of a data file up to the first p-value question.
void tobaselinequestion(PtyRun &run)
{
    answer(run, "\u255D\r\n", " ");
    answer(run, anykey, " ");
    ASSERT_TRUE(run.waitfor("(y/n)?"));
}

// The last line of a report whose run a signal stopped.
const std::string cutline = "Run stopped by a signal: the rest of this report was lost.\n";

enum How { CTRLC, TERM, HANGUP };

// Stops the program the given way while it waits, and waits for its end.
int stop(PtyRun &run, How how)
{
    run.pump(100);
    if (how == CTRLC) {
        run.type("\x03");
    } else if (how == TERM) {
        kill(run.pid, SIGTERM);
    } else {
        close(run.master);
        run.master = -1;
    }
    return run.finish();
}

} // namespace

// Interrupted while waiting at the menu, at the p-value question, for "m",
// and at the question for another "m" after a table: the file holds exactly
// the lines written up to there.
TEST(Faults, InterruptAndTerminate)
{
    const std::string beetle = "examples/beetle.dat";
    const std::string head = cutreport(beetle, "n");
    const std::string table = cutreport(beetle, "y20\rn");
    ASSERT_GT(table.size(), head.size());
    struct {
        const char *name;
        How how;
        bool batch;
        std::string keys;   // typed after the p-value question
        const char *waitfor;
        std::string report;
    } cases[] = {
        {"ctrl-c at the menu", CTRLC, false, "", "", ""},
        {"sigterm at the menu", TERM, false, "", "", ""},
        {"ctrl-c at the p-value question", CTRLC, true, "", "", head},
        {"sigterm while m is typed", TERM, true, "y2", "y\r\n\r\nEnter secondary sample size \"m\" :2", head},
        {"ctrl-c after a table", CTRLC, true, "y20\r", "\"m\" (y/n) ? ", table},
        {"sigterm after a table", TERM, true, "y20\r", "\"m\" (y/n) ? ", table},
        {"hang-up after a table", HANGUP, true, "y20\r", "\"m\" (y/n) ? ", table},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::vector<std::string> args(c.batch ? 1 : 0, srcpath(beetle));
        PtyRun run(args, d.path);
        if (c.batch) {
            tobaselinequestion(run);
            run.type(c.keys);
            if (*c.waitfor) {
                ASSERT_TRUE(run.waitfor(c.waitfor)) << run.screen.text();
            }
        } else {
            answer(run, "\u255D\r\n", " ");
            ASSERT_TRUE(run.waitfor("Your choice (1-6): "));
        }
        EXPECT_EQ(stop(run, c.how), 1);
        EXPECT_EQ(slurp(d.path + "/talvorin.out"), c.report + cutline);
        if (c.how == HANGUP) {
            // Nothing can reach a terminal that is gone.
            EXPECT_EQ(access((d.path + "/talvorin.out").c_str(), F_OK), 0);
            continue;
        }
        restored(run, "");
    }
}

// Stopped while a long p-value table is computed: the report is written
// through a buffer of the program's own, and the stop keeps every row
// finished so far (each row shown on the screen is one) and whole lines
// only.
TEST(Faults, StoppedInALongTable)
{
    const std::string beetle = "examples/beetle.dat";
    const std::string head = cutreport(beetle, "n");
    const int m = 100000;
    const std::string table = "\nP-values for a secondary sample size of " + std::to_string(m) + "\n" +
                              std::string(46, '^') + "\n        deaths          p\n";
    for (How how : {CTRLC, TERM, HANGUP}) {
        SCOPED_TRACE(how);
        TempDir d;
        PtyRun run({srcpath(beetle)}, d.path);
        tobaselinequestion(run);
        run.type("y" + std::to_string(m) + "\r");
        // Rows are shown as they are computed.
        ASSERT_TRUE(run.waitfor("        300 or 99700 ", 60000)) << run.screen.text();
        EXPECT_EQ(stop(run, how), 1);
        std::string report = slurp(d.path + "/talvorin.out");
        ASSERT_EQ(report.substr(0, head.size() + table.size()), head + table);
        ASSERT_GT(report.size(), cutline.size());
        ASSERT_EQ(report.substr(report.size() - cutline.size()), cutline);
        report.resize(report.size() - cutline.size());
        ASSERT_EQ(report.back(), '\n');
        size_t at = head.size() + table.size();
        int rows = 0;
        for (size_t nl; at < report.size(); at = nl + 1, rows++) {
            nl = report.find('\n', at);
            std::string want = "        " + std::to_string(rows) + " or " + std::to_string(m - rows) + "      ";
            ASSERT_EQ(report.substr(at, nl - at - 9), want) << "row " << rows;
        }
        EXPECT_GT(rows, 300);
        EXPECT_LT(rows, m / 2);   // stopped inside the table
        if (how != HANGUP)
            restored(run, "");
    }
}

// Fits with no finite estimate, on a real terminal: data split by a dose
// with a level at 50% between, data split with no level between (Hessian
// singular in the numerical iteration), no response anywhere.  The cause
// stands on a line of its own, then the numerical iteration's fatal
// message; the file holds nothing of the section whose fit failed.
TEST(Faults, FailedFits)
{
    struct {
        const char *data;
        std::string cause;
        std::string msg;
    } cases[] = {
        {"3\n1 0 10\n2 5 10\n3 10 10\n", "a slope grows without bound.",
         "\r\n Convergence failure - abort.\r\n"},
        // Decided from the data before any iteration: the same fatal stop
        // whatever the iteration would have met.
        {"3\n1 0 1e-300\n2 1e-300 1e-300\n3 1e-300 1e-300\n",
         "the responses go from 0% to 100% with no dose level in between.",
         "\r\n Convergence failure - abort.\r\n"},
        {"3\n1 0 10\n2 0 10\n3 0 10\n", "there are no responses at any dose level.",
         "\r\n Convergence failure - abort.\r\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.data);
        TempDir d;
        spit(d.path + "/b.dat", c.data);
        PtyRun run({"b.dat"}, d.path);
        answer(run, "\u255D\r\n", " ");
        answer(run, anykey, " ");
        EXPECT_EQ(run.finish(), 1);
        // The text may wrap at the screen's edge.
        EXPECT_NE(run.output.find("Performing Baseline Analysis ...\r\nBaseline data: no finite estimate - " +
                                  c.cause + c.msg),
                  std::string::npos)
            << run.screen.text();
        EXPECT_EQ(slurp(d.path + "/talvorin.out"), "");
        restored(run, c.msg);
    }
}

TEST(Faults, RescuedRefitsInATable)
{
    // A group of 10000 at the baseline ED50: the numerical iteration fails
    // from the refit for 174 deaths on; the fallback makes those fits and
    // the table runs to its first p-value above 0.05.
    const std::string file = "examples/budworm-male.dat";
    const std::string head = cutreport(file, "n");
    TempDir d;
    PtyRun run({srcpath(file)}, d.path);
    tobaselinequestion(run);
    run.type("y10000\r");
    ASSERT_TRUE(run.waitfor("\"m\" (y/n) ? ", 60000)) << run.screen.text();
    run.type("n");
    EXPECT_EQ(run.finish(60000), 0);
    std::string report = slurp(d.path + "/talvorin.out");
    ASSERT_EQ(report.substr(0, head.size()), head);
    std::string rows = "\nP-values for a secondary sample size of  10000\n" + std::string(46, '^') +
                       "\n        deaths          p\n";
    for (int r = 0; r < 175; r++)
        rows += "        " + std::to_string(r) + " or " + std::to_string(10000 - r) + "         0.0000\n";
    EXPECT_EQ(report.substr(head.size(), rows.size()), rows);
    EXPECT_EQ(count(report, "abort"), 0u);
    EXPECT_EQ(report.substr(report.size() - closing.size()), closing);
    // Every row on a line of its own.
    int at = run.screen.find("Calculate for another value");
    ASSERT_GE(at, 1);
    EXPECT_EQ(run.screen.line(at - 1).find("        "), 0u);
}

// The end of piped input at each kind of prompt: a key, a line, a yes/no
// question, an alert's key.  The program says that input ended and stops
// with status 1, the file holding what was finished.
TEST(Faults, PipedInputEnds)
{
    const std::string beetle = "examples/beetle.dat";
    const std::string head = cutreport(beetle, "n");
    const std::string table = cutreport(beetle, "y5\rn");
    struct {
        const char *name;
        bool batch;
        std::string input;
        const char *prompt;   // the last thing shown before the message
        std::string report;
    } cases[] = {
        {"menu key", false, " ", "Your choice (1-6): ", ""},
        {"line", false, " 2n", "How many dose levels are there? ", ""},
        {"line cut short", false, " 2n3\r\n1.5", "dose 1? 1.5", ""},
        {"yes/no", false, " 2", "(y or n) ", ""},
        {"title key", false, "", "\u255D\r\n", ""},
        {"p-value yes/no", true, "  ", "(y/n)?", head},
        {"m", true, "  y", "\"m\" :", head},
        {"alert after a bad m", true, "  yx\r\n", "(hit any key to continue)", head},
        {"another m", true, "  y5\r\n", "\"m\" (y/n) ? ", table},
    };
    const std::string msg = "\r\nInput ended - program stopped.\r\n";
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        std::vector<std::string> args(c.batch ? 1 : 0, srcpath(beetle));
        PipeRun r = runpiped(args, d.path, c.input);
        EXPECT_EQ(r.status, 1);
        std::string want = std::string(c.prompt) + msg;
        ASSERT_GE(r.output.size(), want.size()) << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - want.size()), want);
        // Said once, not repeated by an alert that keeps asking.
        EXPECT_EQ(r.output.find("Input ended"), r.output.size() - msg.size() + 2);
        if (std::string(c.name) == "title key") {
            // Before the title's key nothing has created the file.
            EXPECT_NE(access((d.path + "/talvorin.out").c_str(), F_OK), 0);
            continue;
        }
        EXPECT_EQ(slurp(d.path + "/talvorin.out"), c.report);
    }
}

namespace {

// The program with standard input and output both pipes, at the menu, and
// then the signal.  The exit status, or 128 + the signal that killed it.
int pipedsignal(int sig)
{
    TempDir d;
    PipedChild c = startpiped({});
    std::string seen;
    if (write(c.in, " ", 1) != 1)
        return -1;
    char buf[4096];
    ssize_t k;
    while (seen.find("Your choice (1-6): ") == std::string::npos && (k = read(c.out, buf, sizeof buf)) > 0)
        seen.append(buf, static_cast<size_t>(k));
    kill(c.pid, sig);
    while (read(c.out, buf, sizeof buf) > 0) {
    }
    close(c.in);
    close(c.out);
    int st;
    waitpid(c.pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace

// Signals that used to kill the program with the terminal left raw (or,
// with pipes, kill it by the signal): each now ends with status 1 and the
// terminal put back, the report keeping what was finished.
TEST(Faults, EverySignalEndsWithStatusOne)
{
    // SIGXFSZ is ignored: a write beyond the limit fails and says so (NewOutputs).
    const int sigs[] = {SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
    for (int sig : sigs) {
        SCOPED_TRACE(strsignal(sig));
        TempDir d;
        PtyRun run({}, d.path);
        answer(run, "\u255D\r\n", " ");
        ASSERT_TRUE(run.waitfor("Your choice (1-6): "));
        kill(run.pid, sig);
        EXPECT_EQ(run.finish(), 1);
        restored(run, "");
        EXPECT_EQ(slurp(d.path + "/talvorin.out"), cutline);
    }
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        EXPECT_EQ(pipedsignal(sig), 1);
    }

    // The output piped into a reader that leaves early: the terminal that
    // gives the keys is put back.
    TempDir d;
    PtyRun run({srcpath("examples/beetle.dat")}, d.path, "set -o pipefail; \"$T\" \"$@\" | head -c 100 >/dev/null");
    run.pump(300);
    run.type("  ");
    EXPECT_EQ(run.finish(), 1);
    struct termios t;
    ASSERT_EQ(tcgetattr(run.master, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
}

// Runs of the real program whose files or memory fail them: the screen says
// so, the status is 1, and what reached the report is a part of the report.
TEST(Faults, FilesAndMemoryThatFail)
{
    const std::string beetle = "examples/beetle.dat";
    const std::string full = cutreport(beetle, "n") + closing;
    std::string big = "10000000\n";
    for (int i = 0; i < 2000000; i++)
        big += "0 0 1\n";
    struct {
        const char *name;
        const char *shell;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string shown;   // in the output
        bool whole;          // the report is complete; otherwise a part
    } cases[] = {
        // A file-size limit, its signal ignored: writes fail with EFBIG.
        {"batch, write fails", "ulimit -f 1; trap '' XFSZ; exec \"$T\" \"$@\"", {srcpath(beetle)}, "  n ", 1,
         "\r\nCannot write talvorin.out: File too large\r\n", false},
        {"menu, write fails and the session goes on", "ulimit -f 1; trap '' XFSZ; exec \"$T\"", {},
         " 2y" + srcpath(beetle) + "\r 4n 6", 1, "Cannot write talvorin.out: File too large\r\n\r\n"
         "(hit any key to continue)\r\n\r\n\n\n                    Program TALVORIN", false},
        // The same limit with its signal: caught, status 1.
        {"file-size signal", "ulimit -f 1; exec \"$T\" \"$@\"", {srcpath(beetle)}, "  n", 1, "", false},
        // Standard output closed: the report gets no screen text.
        {"stdout closed", "exec \"$T\" \"$@\" >&-", {srcpath(beetle)}, "  n", 0, "", true},
#if !defined(__SANITIZE_ADDRESS__)
        // Rows beyond the memory limit: a message, not an abort.
        {"memory runs out", "ulimit -v 60000; exec \"$T\" \"$@\"", {"big.dat"}, " ", 1, "\n allocation failure\n",
         false},
#endif
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        spit("big.dat", big);
        PipeRun r = runpiped(c.args, d.path, c.input, 60000, c.shell);
        EXPECT_EQ(r.status, c.status) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
        if (!c.shown.empty()) {
            EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
        }
        // Never a claim that the report was stored (with stdout closed the
        // output is empty).
        EXPECT_EQ(r.output.find("has been stored"), std::string::npos) << r.output;
        std::string report = slurp(d.path + "/talvorin.out");
        if (c.whole)
            EXPECT_EQ(report, full);
        else
            EXPECT_EQ(report, full.substr(0, report.size()));
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// A read from the menu beyond the memory limit, while the rows are read
// (the count says more than the file holds) and when the data matrix is
// made (the allocator's own message): the message, the menu again, and the
// set read before is still there to analyse.
TEST(Faults, MenuReadBeyondMemory)
{
    const std::string beetle = srcpath("examples/beetle.dat");
    std::string rows;
    for (int i = 0; i < 2000000; i++)
        rows += "0 0 1\n";
    const struct {
        const char *count, *limit, *message;
    } cases[] = {
        {"10000000", "60000", "\n allocation failure\n"},
        {"2000000", "140000", "\n allocation failure 2 in dmatrix()\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        TempDir d;
        spit("big.dat", std::string(c.count) + "\n" + rows);
        PipeRun r = runpiped({}, d.path, " 2y" + beetle + "\r 2ybig.dat\r4n 6", 60000,
                             std::string("ulimit -v ") + c.limit + "; exec \"$T\"");
        EXPECT_EQ(r.status, 1);
        size_t at = r.output.find(std::string("big.dat\r\n") + c.message);
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Your choice (1-6): 4\rPerforming Baseline Analysis ...", at), std::string::npos)
            << r.output.substr(at);
        EXPECT_EQ(slurp("talvorin.out"), cutreport("examples/beetle.dat", "n") + closing);
    }
}

// Threads refused (each thread's stack larger than the address space left):
// the survey and the planning section run on the threads made, the calling
// one at least, and write the report they write without the limit.
TEST(Faults, ThreadsRefused)
{
    std::string csv = "strain,dose,dead,n\n";
    // The survey shares its work out from 64 populations on.
    for (int k = 0; k < 70; k++)
        for (int j = 0; j < 5; j++)
            csv += "P" + std::to_string(k) + "," + std::to_string(0.1 * (1 << (2 * j))) + "," +
                   std::to_string(2 + (4 * j + k) % 17) + ",20\n";
    const std::vector<std::string> runs[] = {
        {"--survey", "many.csv"},
        {"--batch", "--design", "--m", "20", "--log-doses", "10", srcpath("examples/larvae-12.dat")},
    };
    for (const auto &args : runs) {
        SCOPED_TRACE(args[0]);
        TempDir d;
        spit("many.csv", csv);
        PipeRun free = runpiped(args, d.path, "", 60000, "exec \"$T\" \"$@\" </dev/null");
        ASSERT_EQ(free.status, 0) << free.output;
        std::string want = slurp("talvorin.out");
        PipeRun r = runpiped(args, d.path, "", 60000,
                             "ulimit -s 2000000 && ulimit -v 3000000 || exit 77; exec \"$T\" \"$@\" </dev/null");
        if (r.status == 77)
            GTEST_SKIP() << "the limits cannot be set here";
        EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
        EXPECT_EQ(slurp("talvorin.out"), want);
    }
}
#endif

namespace {

// One case of the new outputs' faults: files made in the run's folder, the
// run (through bash, $T the program), what it must show and leave.
struct OutputCase {
    const char *name;
    std::function<void()> setup;   // in the run's folder
    std::string shell;
    std::vector<std::string> args;
    int status;
    std::string shown;                         // in the output ("" nothing asked)
    std::function<void(const PipeRun &)> check;   // in the run's folder, afterwards
};

const char *const extremedose = "4\n1 2 10\n2 5 10\n3 8 10\n-1e10 5 10\n";

void nonfinitefree(const std::string &file)
{
    std::string t = slurp(file);
    EXPECT_EQ(t.find("inf"), std::string::npos) << t;
    EXPECT_EQ(t.find("nan"), std::string::npos) << t;
}

// The slope of the first "Slope" line of a report.
double firstslope(const std::string &report)
{
    size_t at = report.find("  Slope ");
    return at == std::string::npos ? NAN : std::atof(report.c_str() + at + 8);
}

} // namespace

// The outputs added to the report: plots, JSON, locks, limits and names.
// Each row is a fault an adversarial run found.
TEST(Faults, NewOutputs)
{
    const std::string beetle = srcpath("examples/beetle.dat");
    const std::string male = srcpath("examples/budworm-male.dat");
    const std::string batch = "exec \"$T\" --batch \"$@\" </dev/null";
    auto victim = [] {
        spit("victim", "precious\n");
        mkdir("pl", 0755);
    };
    auto untouched = [](const PipeRun &) { EXPECT_EQ(slurp("victim"), "precious\n"); };
    std::string many = "20000\n";
    for (int i = 0; i < 20000; i++)
        many += std::to_string(-2 + 4.0 * i / 20000) + " " + std::to_string(i * 20 / 20000) + " 20\n";
    OutputCase cases[] = {
        {"plot through a planted link",
         [&] { victim(); symlink("../victim", "pl/baseline-1.svg"); }, batch, {"--plot", "pl", beetle}, 1,
         "Cannot write pl/baseline-1.svg: not a regular file", untouched},
        {"plot through a dangling link",
         [&] { victim(); symlink("../made", "pl/baseline-1.png"); }, batch, {"--plot", "pl", beetle}, 1,
         "Cannot write pl/baseline-1.png: not a regular file",
         [](const PipeRun &) { EXPECT_NE(access("made", F_OK), 0); }},
        {"plots replace their regular files, nothing left beside them",
         [] { mkdir("pl", 0755); spit("pl/baseline-1.svg", "old"); }, batch, {"--plot", "pl", beetle}, 0, "",
         [](const PipeRun &) {
             EXPECT_EQ(slurp("pl/baseline-1.svg").substr(0, 5), "<?xml");
             int n = 0;
             for (auto &e : std::filesystem::directory_iterator("pl"))
                 n += e.is_regular_file() ? 1 : 100;
             EXPECT_EQ(n, 2);
         }},
        {"an extreme dose among ordinary ones is fitted",
         [] { spit("x.dat", extremedose); }, batch, {"x.dat"}, 0, "has been stored",
         [](const PipeRun &) {
             nonfinitefree("talvorin.out");
             EXPECT_LT(std::fabs(firstslope(slurp("talvorin.out"))), 1e-6);
         }},
        {"an extreme dose in a combined analysis",
         [] { spit("x.dat", extremedose); }, batch, {male, "x.dat"}, 0, "has been stored",
         [](const PipeRun &) {
             nonfinitefree("talvorin.out");
             EXPECT_NE(slurp("talvorin.out").find("Likelihood ratio statistic"), std::string::npos);
         }},
        {"a dose whose products overflow is refused",
         [] { spit("x.dat", "3\n1 2 10\n2 5 10\n1e200 8 10\n"); }, batch, {"x.dat"}, 1,
         "doses must lie between -1e125 and 1e125", [](const PipeRun &) { nonfinitefree("talvorin.out"); }},
        {"file-size limit with its signal",
         nullptr, "ulimit -f 1; exec \"$T\" \"$@\"", {beetle}, 1,
         "Cannot write talvorin.out: File too large", nullptr},
        {"file-size limit on the JSON line",
         nullptr, "ulimit -f 8; exec \"$T\" --batch --json j \"$@\" </dev/null", {"-o", "/dev/null", "many.dat"}, 1,
         "Cannot write j: File too large",
         [](const PipeRun &) { EXPECT_EQ(slurp("j"), ""); }},
        {"file-size limit on the HTML file: the document before the analysis stays whole",
         nullptr, "ulimit -f 16; exec \"$T\" --batch --html h \"$@\" </dev/null", {"-o", "/dev/null", "many.dat"}, 1,
         "Cannot write h: File too large",
         [](const PipeRun &) {
             std::string h = slurp("h");
             EXPECT_NE(h.find("No analysis was run."), std::string::npos);
             EXPECT_EQ(h.substr(h.size() < 8 ? 0 : h.size() - 8), "</html>\n");
         }},
        {"report and JSON the same file",
         nullptr, batch, {"-o", "same.txt", "--json", "same.txt", beetle}, 2,
         "--json same.txt: the same file as -o", [](const PipeRun &) { EXPECT_NE(access("same.txt", F_OK), 0); }},
        {"report onto the data file",
         [] { spit("in.dat", "2\n1 1 2\n2 1 2\n"); }, batch, {"-o", "in.dat", "in.dat"}, 2,
         "-o in.dat: the same file as the data file in.dat",
         [](const PipeRun &) {
             EXPECT_EQ(slurp("in.dat"), "2\n1 1 2\n2 1 2\n");
             EXPECT_NE(access("in.dat.bak", F_OK), 0);
         }},
        {"report onto the data file by another name",
         [] { spit("in.dat", "2\n1 1 2\n2 1 2\n"); link("in.dat", "other.dat"); }, batch,
         {"-o", "other.dat", beetle, "in.dat"}, 2, "the same file as the data file in.dat", nullptr},
        {"devices may be shared", nullptr, batch, {"-o", "/dev/null", "--json", "/dev/null", beetle}, 0, "", nullptr},
        {"a FIFO as talvorin.out", [] { mkfifo("talvorin.out", 0644); }, batch, {beetle}, 1,
         "Error opening talvorin.out: not a regular file", nullptr},
        {"a FIFO without a reader as -o", [] { mkfifo("fifo", 0644); }, batch, {"-o", "fifo", beetle}, 1,
         "Error opening fifo: No such device or address", nullptr},
        {"plot module from the folder above the program",
         [] {
             mkdir("bin", 0755);
             std::filesystem::copy_file(TALVORIN_BINARY, "bin/talvorin");
             std::filesystem::copy_file(std::filesystem::path(TALVORIN_BINARY).parent_path() / "libtalvorin_plot.so",
                                        "libtalvorin_plot.so");
         },
         "exec ./bin/talvorin --batch \"$@\" </dev/null", {"--plot", "pl", beetle}, 1, "Plot module",
         [](const PipeRun &) { EXPECT_NE(access("pl/baseline-1.svg", F_OK), 0); }},
        {"a plot module that does not load says why",
         [] {
             mkdir("bin", 0755);
             std::filesystem::copy_file(TALVORIN_BINARY, "bin/talvorin");
             spit("bin/libtalvorin_plot.so", "not a library");
         },
         "exec ./bin/talvorin --batch \"$@\" </dev/null", {"--plot", "pl", beetle}, 1, "file too short", nullptr},
        {"a signal while a plot is drawn: its temporary files go too",
         [] {
             mkdir("bin", 0755);
             std::filesystem::copy_file(TALVORIN_BINARY, "bin/talvorin");
             std::filesystem::copy_file(FAKEPLOT_STOPS, "bin/libtalvorin_plot.so");
         },
         "exec ./bin/talvorin --batch \"$@\" </dev/null", {"--plot", "pl", beetle}, 1, "",
         [](const PipeRun &) {
             EXPECT_TRUE(std::filesystem::is_empty("pl"));
             std::string report = slurp("talvorin.out");
             EXPECT_EQ(report.substr(report.size() - cutline.size()), cutline);
         }},
        {"a Latin-1 dose unit", nullptr, batch, {"--dose-unit", "\xB5g/l", beetle}, 2,
         "--dose-unit: not valid UTF-8", nullptr},
        {"a C1 control in the dose unit", nullptr, batch, {"--dose-unit", "a\xC2\x9B" "b", beetle}, 2,
         "--dose-unit: control character", nullptr},
        {"a plot of many levels stays small", nullptr, batch, {"-o", "/dev/null", "--plot", "pl", "many.dat"}, 0, "",
         [](const PipeRun &) {
             // Unpooled, 20000 levels took about 5 MB.
             EXPECT_LT(std::filesystem::file_size("pl/baseline-1.svg"), 200000u);
         }},
#if !defined(__SANITIZE_ADDRESS__)
        // The JSON line of 200000 levels beyond the memory limit, twice from
        // the menu: each time the message, and the set is still there.
        {"memory runs out while the JSON line is built",
         [] {
             std::string mid = "200000\n";
             for (int i = 0; i < 200000; i++)
                 mid += std::to_string(-2 + 4.0 * i / 200000) + " " + std::to_string(i * 20 / 200000) + " 20\n";
             spit("mid.dat", mid);
         },
         "ulimit -v 150000; printf ' 2ymid.dat\\r 4n4n6' | exec \"$T\" --json j", {}, 1,
         "Your choice (1-6): 6",
         [](const PipeRun &r) { EXPECT_EQ(count(r.output, "\n allocation failure\n"), 2u) << r.output; }},
#endif
        {"a report that cannot be created says why",
         nullptr, batch, {"-o", "no/r.out", beetle}, 1, "Error opening no/r.out: No such file or directory", nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        spit("many.dat", many);
        if (c.setup)
            c.setup();
        PipeRun r = runpiped(c.args, d.path, "  n ", 30000, c.shell);
        EXPECT_EQ(r.status, c.status) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        if (!c.shown.empty()) {
            EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output.substr(0, 3000);
        }
        if (c.check)
            c.check(r);
    }
}

// Without /proc (a private mount namespace with an empty one) the program's
// folder is unknown: no plot module is loaded, not even one on the library
// path, and the message says why.
TEST(Faults, PlotModuleWithoutProc)
{
    TempDir d;
    mkdir("lib", 0755);
    std::filesystem::copy_file(std::filesystem::path(TALVORIN_BINARY).parent_path() / "libtalvorin_plot.so",
                               "lib/libtalvorin_plot.so");
    PipeRun r = runpiped({"--batch", "--plot", "pl", srcpath("examples/beetle.dat")}, d.path, "", 30000,
                         "unshare --mount --propagation private true 2>/dev/null || exit 77; "
                         "exec unshare --mount --propagation private sh -c "
                         "'mount -t tmpfs none /proc || exit 77; LD_LIBRARY_PATH=$PWD/lib exec \"$0\" \"$@\"' "
                         "\"$T\" \"$@\" </dev/null");
    if (r.status == 77)
        GTEST_SKIP() << "no private mount namespace here (unshare --mount refused)";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Plot module libtalvorin_plot.so not loaded: the program's own folder cannot be found "
                            "(/proc/self/exe: No such file or directory)"),
              std::string::npos)
        << r.output;
    EXPECT_NE(access("pl/baseline-1.svg", F_OK), 0);
}

// A run of the menu in dir, holding its outputs' locks while it waits at
// the menu; end() chooses 6 and gives its exit status.
struct MenuRun {
    PipedChild c;
    MenuRun(const std::vector<std::string> &args, const std::string &dir) : c(startpiped(args, dir, "", true))
    {
        char buf[4096];
        std::string seen;
        EXPECT_EQ(write(c.in, " ", 1), 1);
        ssize_t k;
        while (seen.find("Your choice (1-6): ") == std::string::npos && (k = read(c.out, buf, sizeof buf)) > 0)
            seen.append(buf, static_cast<size_t>(k));
    }
    int end()
    {
        char buf[4096];
        EXPECT_EQ(write(c.in, "6", 1), 1);
        close(c.in);
        while (read(c.out, buf, sizeof buf) > 0) {
        }
        close(c.out);
        int st;
        waitpid(c.pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // r was stopped by this run's lock of file.
    void held(const PipeRun &r, const std::string &file) const
    {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(file + " is in use by another run (process " + std::to_string(c.pid) +
                                "); nothing was changed."),
                  std::string::npos)
            << r.output;
    }
};

// Two runs in one folder: the second says which run holds the report, the
// JSON file or the HTML file and stops before it touches anything.
TEST(Faults, OneRunPerReport)
{
    TempDir d;
    spit("talvorin.out.bak", "older\n");
    spit("talvorin.out", "previous\n");
    spit("j.jsonl", "earlier\n");
    MenuRun first({"--json", "j.jsonl", "--table", "t.csv", "--html", "h.html"}, d.path);
    std::string mine = slurp("talvorin.out");
    std::string beetle = srcpath("examples/beetle.dat");
    first.held(runpiped({"--batch", beetle}, d.path, ""), "talvorin.out");
    EXPECT_EQ(slurp("talvorin.out"), mine);
    EXPECT_EQ(slurp("talvorin.out.bak"), "previous\n");
    // Another report, the same JSON file: its lines would have been lost to .bak.
    first.held(runpiped({"--batch", "-o", "other.out", "--json", "j.jsonl", beetle}, d.path, ""), "j.jsonl");
    EXPECT_EQ(slurp("j.jsonl"), "");
    EXPECT_EQ(slurp("j.jsonl.bak"), "earlier\n");
    struct stat st;
    EXPECT_NE(lstat("other.out", &st), 0);
    EXPECT_NE(lstat("other.out.lock", &st), 0);
    // The same table.
    std::string table = slurp("t.csv");
    first.held(runpiped({"--batch", "-o", "third.out", "--table", "t.csv", beetle}, d.path, ""), "t.csv");
    EXPECT_EQ(slurp("t.csv"), table);
    EXPECT_NE(lstat("t.csv.bak", &st), 0);
    first.held(runpiped({"--batch", "-o", "fourth.out", "--html", "h.html", beetle}, d.path, ""), "h.html");
    EXPECT_NE(lstat("fourth.out", &st), 0);
    EXPECT_EQ(first.end(), 0);
    // Nothing is left of the locks.
    EXPECT_NE(access("talvorin.out.lock", F_OK), 0);
    EXPECT_NE(access("j.jsonl.lock", F_OK), 0);
    EXPECT_NE(access("t.csv.lock", F_OK), 0);
    EXPECT_NE(access("h.html.lock", F_OK), 0);
}

// A lock that cannot be taken stops the run before it touches anything,
// naming the lock file and the reason; a lock left behind by a run that
// ended is taken over.
TEST(Faults, LocksThatHold)
{
    const std::string beetle = srcpath("examples/beetle.dat");
    const std::string batch = "exec \"$T\" --batch \"$@\" </dev/null";
    auto nothingchanged = [](const PipeRun &) {
        EXPECT_EQ(slurp("talvorin.out"), "previous\n");
        EXPECT_EQ(slurp("talvorin.out.bak"), "older\n");
        EXPECT_EQ(slurp("j"), "earlier\n");
        EXPECT_EQ(slurp("victim"), "precious\n");
    };
    OutputCase cases[] = {
        {"a folder named as the report's lock", [] { mkdir("talvorin.out.lock", 0755); }, batch, {beetle}, 1,
         "Cannot lock talvorin.out.lock: Is a directory; nothing was changed.", nothingchanged},
        {"a link named as the report's lock", [] { symlink("victim", "talvorin.out.lock"); }, batch, {beetle}, 1,
         "Cannot lock talvorin.out.lock: not a regular file; nothing was changed.", nothingchanged},
        {"a FIFO named as the JSON file's lock", [] { mkfifo("j.lock", 0644); }, batch, {"--json", "j", beetle}, 1,
         "Cannot lock j.lock: not a regular file; nothing was changed.", nothingchanged},
        {"a folder named as the table's lock", [] { mkdir("j.lock", 0755); }, batch, {"--table", "j", beetle}, 1,
         "Cannot lock j.lock: Is a directory; nothing was changed.", nothingchanged},
        {"a folder named as the HTML file's lock", [] { mkdir("h.lock", 0755); }, batch, {"--html", "h", beetle}, 1,
         "Cannot lock h.lock: Is a directory; nothing was changed.", nothingchanged},
        {"a lock left behind is taken over",
         [] { spit("talvorin.out.lock", ""); spit("j.lock", ""); }, batch, {"--json", "j", beetle}, 0,
         "has been stored in file talvorin.out",
         [](const PipeRun &) {
             EXPECT_EQ(slurp("talvorin.out.bak"), "previous\n");
             EXPECT_NE(access("talvorin.out.lock", F_OK), 0);
             EXPECT_NE(access("j.lock", F_OK), 0);
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        spit("talvorin.out", "previous\n");
        spit("talvorin.out.bak", "older\n");
        spit("j", "earlier\n");
        spit("victim", "precious\n");
        c.setup();
        PipeRun r = runpiped(c.args, d.path, "", 30000, c.shell);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
        c.check(r);
    }
}

// A folder shared with another user: the first run's lock file is usable by
// the second, who is told that the report is in use; a lock file that user
// may not write stops the run; where the folder itself cannot be written,
// no lock is needed and opening the report says why.  Needs root, to run
// the second as nobody.
TEST(Faults, LockInASharedFolder)
{
    TempDir d;
    const std::string other = "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$T\" --batch \"$@\" </dev/null";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user";
    PipeRun probe = runpiped({}, d.path, "", 10000, "exec setpriv --reuid=65534 --regid=65534 --clear-groups true");
    if (probe.status != 0)
        GTEST_SKIP() << "setpriv cannot run a second user: " << probe.output;
    ASSERT_EQ(chmod(d.path.c_str(), 0777), 0);
    spit("beetle.dat", slurp(srcpath("examples/beetle.dat")));
    spit("talvorin.out", "previous\n");
    chmod("talvorin.out", 0666);
    mode_t was = umask(022);
    MenuRun first({}, d.path);
    umask(was);
    std::string mine = slurp("talvorin.out");
    struct stat st;
    ASSERT_EQ(stat("talvorin.out.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    first.held(runpiped({"beetle.dat"}, d.path, "", 30000, other), "talvorin.out");
    EXPECT_EQ(slurp("talvorin.out"), mine);
    EXPECT_EQ(slurp("talvorin.out.bak"), "previous\n");
    EXPECT_EQ(first.end(), 0);

    // Left behind by another user, and not writable here.
    spit("talvorin.out.lock", "");
    ASSERT_EQ(chmod("talvorin.out.lock", 0644), 0);
    mine = slurp("talvorin.out");
    PipeRun second = runpiped({"beetle.dat"}, d.path, "", 30000, other);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("Cannot lock talvorin.out.lock: Permission denied; nothing was changed."),
              std::string::npos)
        << second.output;
    EXPECT_EQ(slurp("talvorin.out"), mine);

    ASSERT_EQ(unlink("talvorin.out.lock"), 0);
    ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
    second = runpiped({"beetle.dat"}, d.path, "", 30000, other);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("Error opening talvorin.out: Permission denied"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("Cannot lock"), std::string::npos);
    EXPECT_EQ(slurp("talvorin.out"), mine);
}

// The outputs checked against the inputs, each other, the lock files and
// the plots' names before anything is opened, in a survey too.
TEST(Faults, OutputsNeverCollide)
{
    const std::string batch = "exec \"$T\" --batch \"$@\" </dev/null";
    const std::string survey = "exec \"$T\" --survey \"$@\" </dev/null";
    auto untouched = [](const PipeRun &) {
        EXPECT_EQ(slurp("strains.csv"), slurp(srcpath("examples/strains.csv")));
        EXPECT_EQ(slurp("talvorin.out.bak"), "older\n");
        std::vector<std::string> names;
        for (auto &e : std::filesystem::directory_iterator("."))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"beetle.dat", "strains.csv", "talvorin.out.bak"}));
    };
    OutputCase cases[] = {
        {"a survey's report onto its data", nullptr, survey, {"-o", "strains.csv", "strains.csv"}, 2,
         "talvorin: -o strains.csv: the same file as the data file strains.csv", untouched},
        {"a survey reading the report's backup", nullptr, survey, {"strains.csv", "talvorin.out.bak"}, 2,
         "talvorin: talvorin.out (its backup talvorin.out.bak): the same file as the data file talvorin.out.bak",
         untouched},
        {"the report named as a plot", nullptr, batch, {"--plot", ".", "-o", "baseline-1.svg", "beetle.dat"}, 2,
         "talvorin: -o baseline-1.svg: the name of a plot file in --plot .", untouched},
        {"the JSON file named as the report's lock", nullptr, batch, {"-o", "r.out", "--json", "r.out.lock", "beetle.dat"},
         2, "talvorin: --json r.out.lock: the same file as -o r.out (its lock r.out.lock)", untouched},
        {"a survey's table onto its data", nullptr, survey, {"--table", "strains.csv", "strains.csv"}, 2,
         "talvorin: --table strains.csv: the same file as the data file strains.csv", untouched},
        {"the HTML file named as the JSON file", nullptr, batch, {"--json", "j", "--html", "j", "beetle.dat"}, 2,
         "talvorin: --html j: the same file as --json j", untouched},
        {"the HTML file named as a plot", nullptr, batch, {"--plot", ".", "--html", "combined-2.png", "beetle.dat"}, 2,
         "talvorin: --html combined-2.png: the name of a plot file in --plot .", untouched},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        spit("strains.csv", slurp(srcpath("examples/strains.csv")));
        spit("beetle.dat", slurp(srcpath("examples/beetle.dat")));
        spit("talvorin.out.bak", "older\n");
        PipeRun r = runpiped(c.args, d.path, "", 30000, c.shell);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
        c.check(r);
    }
}
