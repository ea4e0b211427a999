// Baseline analysis: the report section, the p-value dialogue on the screen,
// and the data that are refused before any fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "numeric/numeric.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

namespace {

// Deaths that zig-zag about the curve: Pearson p-value well below 0.1.
const Rows poorfit = {{0.5, 3, 40}, {1.0, 17, 40}, {1.5, 12, 40},
                      {2.0, 33, 40}, {2.5, 37, 40}, {3.0, 40, 40}};
// A slope that does not differ from zero: no Fieller limits.
const Rows weak = {{1, 9, 30}, {2, 14, 30}, {3, 10, 30}, {4, 16, 30}};
// A level of 0 subjects: in the data table, but no degree of freedom.
const Rows emptylevel = {{1, 4, 20}, {2, 9, 20}, {2.5, 0, 0}, {3, 12, 20}};

// opt4 on the rows, with the keys and lines of script.
ReportRun baseline(const Rows &rows, const std::string &script)
{
    dmat d = datamatrix(rows, 0);
    return runreport(script, [&] { return opt4(static_cast<int>(rows.size()), d); });
}

std::string golden(const std::string &name) { return srcpath("tests/golden/baseline_" + name + ".out"); }


struct GoldenCase {
    const char *name;
    const Rows *rows;
    const char *script;
};

TEST(Baseline, ReportMatchesGolden)
{
    const GoldenCase cases[] = {
        {"beetle", &beetle, "n"},
        {"poorfit", &poorfit, "n"},
        {"weak", &weak, "n"},
        {"emptylevel", &emptylevel, "n"},
        // Two tables, m even then odd.
        {"beetle_m", &beetle, "y20\ry15\rn"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        ReportRun r = baseline(*c.rows, c.script);
        EXPECT_EQ(r.ret, 1);
        expectgolden(std::string("baseline_") + c.name + ".out", r.report);
    }
}

// A dose far from the others leaves the slope near 0; up to the dose limit
// every figure of the report, the supplement and the combined analysis stays
// finite (before, from about 1e131 the ED50-SD form printed "inf" and
// "-nan"), and a dose past the limit is refused.
TEST(Baseline, FarDosesUpToTheLimitKeepEveryFigureFinite)
{
    TempDir t;
    const std::regex notfinite(R"((^|[^a-z])-?(inf|nan)([^a-z]|$))", std::regex::icase);
    const std::regex figure(R"(^  (Intercept|Slope|ED50|Standard deviation) +-?[0-9.]+ with standard error( =)? +-?[0-9]+\.[0-9]{4}$)");
    for (const char *x : {"1e120", "-1e120", "3e121", "-2e122", "5e123", "-7e123", "1e124", "-4e124", "1e125", "-1e125"}) {
        SCOPED_TRACE(x);
        spit("x.dat", std::string("4\n1 2 10\n2 5 10\n3 8 10\n") + x + " 5 10\n");
        Session s = runsession("", {"--batch", "--supplement", "--m", "10", "x.dat", "x.dat"});
        EXPECT_EQ(s.status, 0);
        EXPECT_FALSE(std::regex_search(s.report, notfinite)) << s.report;
        EXPECT_FALSE(std::regex_search(s.transcript, notfinite)) << s.transcript;
        std::string head = s.report.substr(0, s.report.find("Estimated percentiles"));
        int figures = 0;
        std::string l;
        for (std::istringstream in(head); std::getline(in, l);)
            figures += std::regex_match(l, figure);
        EXPECT_EQ(figures, 4) << head;
        EXPECT_EQ(count(head, "Correlation in estimates"), 2u);
        EXPECT_EQ(head.find("estimates        .\n"), std::string::npos) << head;
    }
    for (const char *x : {"1.000001e125", "-1e149"}) {
        SCOPED_TRACE(x);
        spit("x.dat", std::string("4\n1 2 10\n2 5 10\n3 8 10\n") + x + " 5 10\n");
        Session s = runsession("", {"--batch", "x.dat"});
        EXPECT_EQ(s.status, 1);
        EXPECT_NE(s.transcript.find("Baseline doses must lie between -1e125 and 1e125!"), std::string::npos);
        EXPECT_FALSE(std::regex_search(s.report, notfinite)) << s.report;
    }
}

// The figures users compare with other probit software.
TEST(Baseline, BeetleAgreesWithR)
{
    TempDir t;
    ReportRun r = baseline(beetle, "n");
    auto after = [&](const std::string &label) {
        size_t p = r.report.find(label);
        EXPECT_NE(p, std::string::npos) << label;
        return p == std::string::npos ? 0.0 : std::atof(r.report.c_str() + p + label.size());
    };
    struct {
        const char *label;
        double r;
    } want[] = {
        {"Pearson chi-square", 9.51343},
        {"L.R. chi-square", 10.11976},
        {"  Intercept", -34.93527},
        {"  Slope", 19.72794},
    };
    for (const auto &w : want)
        EXPECT_NEAR(after(w.label), w.r, 5e-4 * std::abs(w.r)) << w.label;
}

// The record of the analysis holds what the report prints, and a p-value
// table computed without the dialogue (no key read, no report written) is
// the one the dialogue makes, bit for bit.
TEST(Baseline, RecordAndTableWithoutDialogue)
{
    TempDir t;
    BaselineResult keyed;
    ReportRun r = runreport("y4\ry100\rn", [&] {
        dmat d = datamatrix(beetle, 0);
        return opt4(static_cast<int>(beetle.size()), d, &keyed);
    });
    ASSERT_EQ(keyed.stage, Stage::done);
    char line[80];
    std::snprintf(line, sizeof line, "  Slope     %9.4lf with standard error = %8.4lf\n", keyed.fit.ests[1],
                  std::sqrt(keyed.fit.vc[1][1]));
    EXPECT_NE(r.report.find(line), std::string::npos) << line;
    std::snprintf(line, sizeof line, "  %4.1f   %9.4lf   %9.4lf %9.4lf\n", keyed.pct[4].p, keyed.pct[4].edp,
                  keyed.pct[4].lo, keyed.pct[4].hi);
    EXPECT_NE(r.report.find(line), std::string::npos) << line;
    EXPECT_EQ(keyed.fit.maximizer, FIT_STATED);
    ASSERT_EQ(keyed.tables.size(), 2u);

    Scripted s("");
    dmat d = datamatrix(beetle, 0);
    BaselineResult alone = computebaseline(static_cast<int>(beetle.size()), d);
    ASSERT_EQ(alone.stage, Stage::done);
    for (const PTable &want : keyed.tables) {
        SCOPED_TRACE(want.m);
        size_t seen = 0;
        const PTable &got = computeptable(alone, want.m, [&](const PTable &, const PRow &) { seen++; });
        ASSERT_EQ(got.rows.size(), want.rows.size());
        EXPECT_EQ(seen, want.rows.size());
        EXPECT_FALSE(got.ended);
        for (size_t i = 0; i < got.rows.size(); i++) {
            EXPECT_EQ(got.rows[i].r, want.rows[i].r);
            EXPECT_TRUE(samebits(got.rows[i].p, want.rows[i].p)) << i;
        }
    }
    EXPECT_EQ(alone.tables.size(), 2u);
}

// The whole screen side of the dialogue, with a wrong key at each question,
// text and a negative number for "m", and m = 4 (two rows).
TEST(Baseline, DialogueScreen)
{
    TempDir t;
    ReportRun r = baseline(beetle, std::string("x") + " y" + "abc\r" + " " + "-3\r" + " " + "4\r" +
                                 "q" + " " + "n");
    expectgolden("baseline_dialogue.screen", r.screen, false);
    // The file has the same rows under its own heading.
    EXPECT_NE(r.report.find("\nP-values for a secondary sample size of      4\n" + std::string(46, '^') +
                            "\n        deaths          p\n"
                            "        0 or 4         0.0191\n"
                            "        1 or 3         0.3096\n"
                            "\n" +
                            std::string(57, '*') + "\n"),
              std::string::npos);
}

// "m" is a whole number in full, 0 to 100000; anything else is asked again.
TEST(Baseline, SampleSizeWholeAndWithinLimit)
{
    const std::string mprompt = "\r\nEnter secondary sample size \"m\" :";
    const std::string whole = "Input error, Please enter a whole number >= 0!";
    struct {
        const char *typed;
        std::string msg;
    } cases[] = {
        {"1e3", whole}, {"1e9", whole}, {"2.5", whole}, {"8abc", whole},
        {"100001", "Input error, \"m\" must be at most 100000!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        TempDir t;
        ReportRun r = baseline(beetle, std::string("y") + c.typed + "\r 0\rn");
        EXPECT_NE(r.screen.find(mprompt + c.typed + "\r\n" + erroralert(c.msg) + mprompt + "0\r\n"), std::string::npos)
            << r.screen;
        EXPECT_EQ(count(r.report, "P-values for a secondary sample size"), 1u);
    }
}

// An empty secondary group adds nothing: one row, p-value 1.
TEST(Baseline, ZeroSampleSize)
{
    TempDir t;
    ReportRun r = baseline(beetle, "y0\rn");
    EXPECT_NE(r.report.find("        deaths          p\n        0 or 0         1.0000\n\n*****"),
              std::string::npos);
    EXPECT_NE(r.screen.find("        deaths            p\r\n        0 or 0         1.0000\r\r\nCalculate"),
              std::string::npos);
}

// A table with two tails as it is written row by row: each tail under its
// heading, a tail that ended early says so before the next heading, a p at
// a supremum is marked; on the screen each row waits for the next refit's
// line feed, and the end of a table has none.
TEST(Baseline, TwoTailTableLayout)
{
    const std::string end = "        (no finite estimate for the next row: the list ends)";
    const std::string low = "fewer deaths than expected", high = "more deaths than expected";
    struct {
        const char *name;
        std::vector<PRow> rows;
        bool lowended, highended;
        std::string file, screen;
    } cases[] = {
        {"both tails, a limit",
         {{0, 0.001, 0, Tail::lower}, {1, 0.2, 0, Tail::lower}, {5, 0.01, 0, Tail::upper, true}, {4, 0.3, 0, Tail::upper}},
         false, false,
         low + "\n        0               0.0010\n        1               0.2000\n" + high +
             "\n        5               0.0100 (limit)\n        4               0.3000\n",
         "\n" + low + "\r\n        0               0.0010\r\n        1               0.2000\r\n" + high +
             "\r\n        5               0.0100 (limit)\r\n        4               0.3000\r"},
        {"lower tail ended", {{0, 0.001, 0, Tail::lower}, {5, 0.3, 0, Tail::upper}}, true, false,
         low + "\n        0               0.0010\n" + end + "\n" + high + "\n        5               0.3000\n",
         "\n" + low + "\r\n        0               0.0010\r\n" + end + "\r\n" + high +
             "\r\n        5               0.3000\r"},
        {"upper tail ended", {{0, 0.3, 0, Tail::lower}, {5, 0.01, 0, Tail::upper}}, false, true,
         low + "\n        0               0.3000\n" + high + "\n        5               0.0100\n" + end + "\n",
         "\n" + low + "\r\n        0               0.3000\r\n" + high + "\r\n        5               0.0100\r\n" +
             end + "\r"},
        {"no row at all", {}, true, true, low + "\n" + end + "\n" + high + "\n" + end + "\n",
         "\n" + low + "\r\n" + end + "\r\n" + high + "\r\n" + end + "\r"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        ReportRun r = runreport("", [&] {
            PTable t;
            t.m = 5;
            t.tails = true;
            for (const PRow &w : c.rows) {
                if (w.tail == Tail::upper)
                    t.ended = c.lowended;
                sysprintf("\n");   // the refit's line feed
                reportprow(t, w);
                t.rows.push_back(w);
            }
            t.ended = c.lowended;
            t.upperended = c.highended;
            reportptableend(t);
            return 0;
        });
        EXPECT_EQ(r.report, c.file);
        EXPECT_EQ(r.screen, c.screen);
    }
}

// Data that no fit can handle are refused before anything is written.
TEST(Baseline, RefusedData)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct {
        Rows rows;
        const char *msg;
    } cases[] = {
        {{{1, 2, 10}}, "Baseline data need at least two dose levels!"},
        {{{1, 2, 10}, {1, 5, 10}, {1, 7, 10}}, "Baseline doses must not all be equal!"},
        {{{1, 2, 10}, {2, 5, -10}}, "Baseline subjects and deaths must not be negative!"},
        {{{1, -2, 10}, {2, 5, 10}}, "Baseline subjects and deaths must not be negative!"},
        {{{1, 2, 10}, {2, 11, 10}}, "Baseline deaths must not exceed subjects!"},
        {{{nan, 2, 10}, {2, 5, 10}}, "Baseline data must be finite numbers!"},
        {{{1, 2, inf}, {2, 5, 10}}, "Baseline data must be finite numbers!"},
        // No subjects at all: before, "Singular matrix in ludcmp" ended the session.
        {{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, "Baseline subjects must not all be 0!"},
        // Counts beyond the limit: before, 1e18 made a p-value table without end.
        {{{1, 1e17, 1e18}, {2, 5e17, 1e18}, {3, 9e17, 1e18}},
         "Baseline data: at most 1000000000 subjects per dose level!"},
        {{{1, 1, 10}, {2, 5, 1000000001}}, "Baseline data: at most 1000000000 subjects per dose level!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        TempDir t;
        ReportRun r = baseline(c.rows, " ");
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.report, "");
        EXPECT_EQ(r.screen, erroralert(c.msg));
    }
}

// Rows with no subjects and fractional counts are analysed like any other.
TEST(Baseline, EmptyRowsAndFractionalCounts)
{
    TempDir t;
    Rows rows = beetle;
    rows.insert(rows.begin() + 3, {1.8, 0, 0});
    rows[0] = {1.6907, 6.5, 59.5};
    ReportRun r = baseline(rows, "n");
    EXPECT_EQ(r.ret, 1);
    EXPECT_NE(r.report.find("\n       1.8         0         0\n"), std::string::npos);
    EXPECT_NE(r.report.find("\n    1.6907       6.5      59.5\n"), std::string::npos);
    EXPECT_EQ(r.report.find("nan"), std::string::npos);
    EXPECT_EQ(r.report.find("inf"), std::string::npos);
    EXPECT_NE(r.report.find("      End of PROBIT analysis of baseline data set\n"), std::string::npos);
}

// Batch mode: the program reads the file, shows it, and runs the analysis;
// data it cannot analyse leave the report empty and the program ends.
TEST(Baseline, BatchMode)
{
    struct {
        const char *text;
        std::string report;
        const char *alert;
    } cases[] = {
        {"8\n1.6907 6 59\n1.7242 13 60\n1.7552 18 62\n1.7842 28 56\n"
         "1.8113 52 63\n1.8369 53 59\n1.8610 61 62\n1.8839 60 60\n",
         slurp(golden("beetle")), nullptr},
        {"3\n2.5 1 10\n2.5 4 10\n2.5 9 10\n", "", "Baseline doses must not all be equal!"},
    };
    for (const auto &c : cases) {
        TempDir t;
        spit("base.dat", c.text);
        Session s = runsession(c.alert ? "   " : "  n", {"base.dat"});
        // A refused set is a failed batch run.
        EXPECT_EQ(s.status, c.alert ? 1 : 0);
        EXPECT_EQ(s.report, c.report);
        EXPECT_EQ(s.rest, "");
        if (c.alert) {
            EXPECT_NE(s.transcript.find(erroralert(c.alert) + "\r\n\nend of program\r\n"), std::string::npos)
                << s.transcript;
            EXPECT_EQ(s.transcript.find("Performing"), std::string::npos);
        }
    }
}

}  // namespace

namespace {

// The real program on a terminal, in batch mode with the p-value dialogue:
// every row of a table stands on a line of its own.
TEST(Baseline, TerminalBatchRun)
{
    TempDir t;
    PtyRun p({srcpath("examples/beetle.dat")}, t.path);
    ASSERT_TRUE(p.waitfor("version 1.0"));
    p.type(" ");
    ASSERT_TRUE(p.waitfor("(hit any key to continue)"));
    p.type(" ");
    ASSERT_TRUE(p.waitfor("(y/n)?"));
    p.type("y");
    ASSERT_TRUE(p.waitfor("\"m\" :"));
    p.type("20\r");
    ASSERT_TRUE(p.waitfor("(y/n) ? "));
    p.pump(100);

    int h = p.screen.find("2-tailed p-values for a secondary sample size of     20");
    ASSERT_GE(h, 0) << p.screen.text();
    const char *want[] = {
        "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^",
        "        deaths            p",
        "        0 or 20         0.0000",
        "        1 or 19         0.0000",
        "        2 or 18         0.0002",
        "        3 or 17         0.0014",
        "        4 or 16         0.0072",
        "        5 or 15         0.0268",
        "        6 or 14         0.0793",
        "Calculate for another value of \"m\" (y/n) ?",
    };
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(p.screen.line(h + 1 + i), want[i]) << p.screen.text();

    p.type("y");
    ASSERT_TRUE(p.waitfor("\"m\" :"));
    p.type("15\r");
    ASSERT_TRUE(p.waitfor("(y/n) ? "));
    p.type("n");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(slurp(t.path + "/talvorin.out"), slurp(golden("beetle_m")));
}

}  // namespace
