// The real program on a pseudo-terminal of 80x25, keys typed one at a time,
// and with its keys piped in.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/testutil.h"

TEST(Pty, TitleBoxAndSixEndsAtOnce)
{
    TempDir d;
    PtyRun run({}, d.path);
    ASSERT_TRUE(run.waitfor("\u255D\r\n"));
    run.pump(100);
    const Screen &s = run.screen;
    EXPECT_EQ(s.at(0, 0).ch, "\u2554");
    EXPECT_EQ(s.at(0, 75).ch, "\u2557");
    EXPECT_EQ(s.at(18, 0).ch, "\u255A");
    EXPECT_EQ(s.at(18, 75).ch, "\u255D");
    for (int c = 1; c < 75; c++) {
        EXPECT_EQ(s.at(0, c).ch, "\u2550") << c;
        EXPECT_EQ(s.at(18, c).ch, "\u2550") << c;
    }
    for (int r = 1; r < 18; r++) {
        EXPECT_EQ(s.at(r, 0).ch, "\u2551") << r;
        EXPECT_EQ(s.at(r, 75).ch, "\u2551") << r;
    }
    for (int r = 0; r < 19; r++)
        for (int c = 0; c < 76; c++) {
            EXPECT_EQ(s.at(r, c).fg, 14) << r << "," << c;
            EXPECT_EQ(s.at(r, c).bg, 1) << r << "," << c;
        }
    // The clear took the blue background: beyond the box too.
    EXPECT_EQ(s.at(24, 79).bg, 1);
    EXPECT_EQ(s.column(13, "version 1.0"), 26);
    EXPECT_EQ(s.column(15, "written by "), 19);
    int first = 80;
    for (int r = 6; r <= 11; r++)
        if (s.column(r, "#") >= 0)
            first = std::min(first, s.column(r, "#"));
    EXPECT_EQ(first, 6);   // the banner starts after 5 spaces

    // While it runs: keys unechoed and unbuffered, Ctrl-C still a signal,
    // and no output processing ("\n" only moves down).
    struct termios t;
    ASSERT_EQ(tcgetattr(run.master, &t), 0);
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON));
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_FALSE(t.c_oflag & OPOST);

    run.type("6");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(s.find("OPTIONS"), -1);
    EXPECT_EQ(s.at(0, 0).ch, "\u2554");   // the title stays
    EXPECT_EQ(s.line(21), "end of program");
    EXPECT_EQ(s.bells, 2);
    restored(run);
}

TEST(Pty, MenuAndTypedEntry)
{
    TempDir d;
    PtyRun run({}, d.path);
    answer(run, "\u255D\r\n", "x");
    answer(run, "Your choice (1-6): ", "9");
    closealert(run, "Please choose a number between 1 and 6!");
    answer(run, "Your choice (1-6): ", "4");
    closealert(run, "Baseline data need to be entered!");
    answer(run, "Your choice (1-6): ", "5");
    closealert(run, "Baseline data need to be entered!");
    closealert(run, "Secondary data need to be entered!");
    answer(run, "Your choice (1-6): ", "2");
    answer(run, "(y or n) ", "n");
    answer(run, "How many dose levels are there? ", "1\r");
    closealert(run, "baseline dose levels must be > 1.");
    answer(run, "How many dose levels are there? ", "3\r");
    answer(run, "dose 1? ", "1.5\r");
    answer(run, "dose 2? ", "2.5\r");
    answer(run, "dose 3? ", "3.x\b5\r");   // a typing slip mended with backspace
    answer(run, "(y/n)? ", "k");
    closealert(run, "Answer 'y' or 'n'");
    answer(run, "Equal # subjects/dose (y/n) ? \r\n", "y");
    answer(run, "subjects per dose level: ", "0\r");
    closealert(run, "Please enter a positive number!");
    answer(run, "subjects per dose level: ", "20\r");
    answer(run, "dose 1? ", "2\r");
    answer(run, "dose 2? ", "21\r");
    closealert(run, "number of deaths > # subjects");
    answer(run, "dose 2? ", "9\r");
    answer(run, "dose 3? ", "18\r");
    ASSERT_TRUE(run.waitfor(anykey));
    run.pump(100);
    // The show-back, each row at the start of its own line.
    int head = run.screen.find("  Dose    Deaths  Subjects");
    ASSERT_GE(head, 0) << run.screen.text();
    EXPECT_EQ(run.screen.line(head - 1), "~~~~~~~~~~~~~~");
    EXPECT_EQ(run.screen.line(head + 1), "      1.5         2        20");
    EXPECT_EQ(run.screen.line(head + 3), "      3.5        18        20");
    run.type(" ");
    answer(run, "re-enter the data (y/n)? ", "y");
    answer(run, "How many dose levels are there? ", "2\r");
    answer(run, "dose 1? ", "0.5\r");
    answer(run, "dose 2? ", "1.25\r");
    answer(run, "(y/n)? ", "n");
    answer(run, "dose 1? ", "10\r");
    answer(run, "dose 2? ", "12\r");
    answer(run, "dose 1? ", "1\r");
    answer(run, "dose 2? ", "11\r");
    answer(run, anykey, " ");
    answer(run, "re-enter the data (y/n)? ", "n");
    closealert(run, "data saved as baseline.tmp");
    answer(run, "Your choice (1-6): ", "6");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(slurp(d.path + "/baseline.tmp"), "2\n0.5 1 10\n1.25 11 12\n");
    int out = run.screen.find("OUTPUT for Program TALVORIN has been stored in file talvorin.out");
    ASSERT_GE(out, 0);
    EXPECT_EQ(run.screen.at(out, 52).fg, 7);   // the name in light grey
    EXPECT_EQ(run.screen.line(out + 3), "end of program");
    restored(run);
}

TEST(Pty, SecondarySetAndDataFiles)
{
    TempDir d;
    spit(d.path + "/base.dat", "3\n1 2 10\n2 5 10\n3 9 10\n");
    spit(d.path + "/short.dat", "5\n1 2 10\n2 4 10\n3 6 10\n4 8 10\n");
    spit(d.path + "/zero.dat", "0\n");
    PtyRun run({}, d.path);
    answer(run, "\u255D\r\n", " ");
    answer(run, "Your choice (1-6): ", "3");
    answer(run, "(y or n) ", "n");
    answer(run, "How many dose levels are there? ", "1\r");
    answer(run, "** One dose level, equal slopes assumed!", "");
    answer(run, "Enter dose level:\r\ndose 1? ", "1.78\r");
    answer(run, "subjects per dose level: ", "30\r");
    answer(run, "dose 1? ", "14\r");
    answer(run, anykey, " ");
    answer(run, "re-enter the data (y/n)? ", "n");
    closealert(run, "data saved as secondar.tmp");
    for (const char *bad : {"Müller.dat", "short.dat", "zero.dat"}) {
        answer(run, "Your choice (1-6): ", "2");
        answer(run, "(y or n) ", "y");
        answer(run, "Name of baseline data file:", std::string(bad) + "\r");
        ASSERT_TRUE(run.waitfor(anykey));
        run.pump(100);
        if (bad == std::string("zero.dat")) {
            EXPECT_GE(run.screen.find("error reading # doses in zero.dat"), 0) << run.screen.text();
        }
        run.type(" ");
    }
    answer(run, "Your choice (1-6): ", "2");
    answer(run, "(y or n) ", "y");
    answer(run, "Name of baseline data file:", "base.dat\r");
    ASSERT_TRUE(run.waitfor(anykey));
    run.pump(100);
    int head = run.screen.find("     Dose    Deaths  Subjects");
    ASSERT_GE(head, 0) << run.screen.text();
    EXPECT_EQ(run.screen.line(head - 2), "baseline data");
    EXPECT_EQ(run.screen.line(head + 3), "        3         9        10");
    run.type(" ");
    answer(run, "Your choice (1-6): ", "6");
    EXPECT_EQ(run.finish(), 0);
    // The typed name is echoed and shown in the alert as typed, in UTF-8.
    EXPECT_NE(run.output.find("error opening Müller.dat"), std::string::npos);
    EXPECT_NE(run.output.find("error reading data in short.dat"), std::string::npos);
    EXPECT_EQ(slurp(d.path + "/secondar.tmp"), "1\n1.78 14 30\n");
}

TEST(Pty, FileNamedOnTheCommandLine)
{
    TempDir d;
    PtyRun run({srcpath("examples/beetle.dat")}, d.path);
    answer(run, "\u255D\r\n", " ");
    answer(run, anykey, " ");
    answer(run, "(y/n)?", "n");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_GE(run.screen.find("Baseline PROBIT analysis completed"), 0) << run.screen.text();
    EXPECT_EQ(run.screen.line(run.screen.find("Baseline PROBIT analysis completed")),
              "Baseline PROBIT analysis completed");
    EXPECT_EQ(run.output.find("OPTIONS"), std::string::npos);
    EXPECT_NE(slurp(d.path + "/talvorin.out").find("PROBIT analysis of baseline data set"), std::string::npos);
}

TEST(Pty, InterruptRestoresTheTerminal)
{
    TempDir d;
    PtyRun run({}, d.path);
    answer(run, "\u255D\r\n", " ");
    answer(run, "Your choice (1-6): ", "\x03");
    EXPECT_EQ(run.finish(), 1);
    restored(run);
}

// Colour and cursor sequences and bells only for a terminal that wants
// them, tones only with someone at the keyboard; the text stays the same.
TEST(Pty, ColoursAndBellsOnlyWhereTheyMeanSomething)
{
    struct {
        const char *name;
        const char *shell;
        bool typed;    // keys typed at the terminal, else piped in
        bool colour;   // colour, clearing and cursor sequences
        bool bells;
    } cases[] = {
        {"xterm", "exec \"$T\"", true, true, true},
        {"NO_COLOR set", "NO_COLOR=1 exec \"$T\"", true, false, false},
        {"NO_COLOR empty", "NO_COLOR= exec \"$T\"", true, true, true},
        {"dumb terminal", "TERM=dumb exec \"$T\"", true, false, false},
        {"keys piped", "printf ' 6' | \"$T\"", false, true, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        PtyRun run({}, d.path, c.shell);
        if (c.typed) {
            answer(run, "\u255D\r\n", " ");
            answer(run, "Your choice (1-6): ", "6");
        }
        EXPECT_EQ(run.finish(), 0);
        int menu = run.screen.find("Program TALVORIN");
        ASSERT_GE(menu, 0) << run.screen.text();
        EXPECT_GE(run.screen.find("OUTPUT for Program TALVORIN has been stored in file talvorin.out"), menu);
        EXPECT_EQ(run.screen.line(run.screen.find("end of program")), "end of program");
        EXPECT_EQ(run.output.find('\x1b') != std::string::npos, c.colour);
        EXPECT_EQ(run.screen.at(menu, 20).bg, c.colour ? 1 : 0);
        EXPECT_EQ(run.screen.bells, c.bells ? 2 : 0);
        if (c.colour)
            restored(run);
    }
}

TEST(Pipe, SessionEndsEarly)
{
    TempDir d;
    PipeRun r = runpiped({}, d.path, " 2n3\r\n1\r\n");
    EXPECT_EQ(r.status, 1);
    const std::string msg = "\r\nInput ended - program stopped.\r\n";
    ASSERT_GE(r.output.size(), msg.size());
    EXPECT_EQ(r.output.substr(r.output.size() - msg.size()), msg);
    EXPECT_NE(r.output.find("dose 2? "), std::string::npos);
}

TEST(Pipe, SessionToTheEnd)
{
    TempDir d;
    // Lines end in "\r\n"; the steps that drop typed-ahead input leave the
    // piped answers alone.
    PipeRun r = runpiped({}, d.path, " 9 4 2n3\r\n1\r\n2\r\n3\r\ny20\r\n1\r\n5\r\n9\r\n n 6");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(slurp(d.path + "/baseline.tmp"), "3\n1 1 20\n2 5 20\n3 9 20\n");
    EXPECT_NE(r.output.find("\u2554\u2550\u2550"), std::string::npos);
    EXPECT_NE(r.output.find("Please choose a number between 1 and 6!"), std::string::npos);
    // A piped screen is plain text: no colour, no clearing, no bell.
    EXPECT_EQ(r.output.find_first_of("\x1b\a"), std::string::npos);
    const std::string end = "\r\n\nend of program\r\n";
    ASSERT_GE(r.output.size(), end.size());
    EXPECT_EQ(r.output.substr(r.output.size() - end.size()), end);
}

namespace {

// The write(2) calls of one piped run of the program, from the kernel's
// count (/proc/PID/io, read before the ended process is reaped); -1 when
// the count cannot be read.
long pipedwrites(const std::vector<std::string> &args, const std::string &input, std::string &output, int &status)
{
    PipedChild c = startpiped(args);
    signal(SIGPIPE, SIG_IGN);
    // The input fits in the pipe at once.
    if (write(c.in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return -1;
    close(c.in);
    char buf[4096];
    ssize_t k;
    while ((k = read(c.out, buf, sizeof buf)) > 0)
        output.append(buf, static_cast<size_t>(k));
    close(c.out);
    siginfo_t info;
    waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT);
    long writes = -1;
    std::ifstream io("/proc/" + std::to_string(c.pid) + "/io");
    for (std::string key; io >> key;) {
        long v;
        io >> v;
        if (key == "syscw:")
            writes = v;
    }
    int st;
    waitpid(c.pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return writes;
}

} // namespace

// Screen and report go out once per screen update: at most one write of
// each before every wait for input, and at the end; the fitter's line
// feeds and the p-value rows of a pipe wait for the next update.  (One
// write per line and per print used to make hundreds.)
TEST(Pipe, OneWritePerScreenUpdate)
{
    TempDir d;
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int waits;   // for a key or a line
    } cases[] = {
        // Title key, show-back key, p-value question, m, another m; then
        // the secondary show-back key.
        {"batch, both analyses", {srcpath("examples/budworm-male.dat"), srcpath("examples/budworm-female.dat")},
         "  y100\r\nn ", 6},
        {"menu, file read and analysed", {}, " 2y" + srcpath("examples/beetle.dat") + "\r 4n 6", 8},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        int status = -1;
        long writes = pipedwrites(c.args, c.input, output, status);
        if (writes < 0)
            GTEST_SKIP() << "no write count in /proc";
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's runtime probes memory with writes of its own.
        GTEST_SKIP() << "write count of an uninstrumented build only";
#endif
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("end of program"), std::string::npos);
        EXPECT_LE(writes, 2 * c.waits + 2) << output;
    }
}
