// Data as the lab has it: real doses with controls, natural mortality by
// maximum likelihood (against a published fit and an independent
// maximisation), tabular files with named populations.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis.h"
#include "data/data.h"
#include "dist/dist.h"
#include "probit/probit.h"
#include "tests/natref.h"
#include "tests/oracle.h"
#include "tests/testutil.h"

using nlohmann::json;

namespace {

// Real doses, 15 subjects a level, controls 3 of 15: a published
// natural-response fit (intercept -4.1438 (1.3415), slope 6.2308 (1.8996),
// C 0.2409 (0.0523) on log10 doses; Abbott's correction -2.327, 3.598).
const char *const published = "12\n0 3 15\n1.1 4 15\n1.3 4 15\n2.0 3 15\n2.2 5 15\n2.8 4 15\n"
                              "3.7 5 15\n3.9 9 15\n4.4 8 15\n4.8 11 15\n5.9 12 15\n6.8 13 15\n";

std::string line(const std::string &report, const std::string &lead)
{
    size_t k = report.find(lead);
    if (k == std::string::npos)
        return "";
    return report.substr(k, report.find('\n', k) - k);
}

TEST(NaturalMortality, PublishedFitToThePrintedDigits)
{
    TempDir dir;
    spit("pub.dat", published);
    Session ml = runsession("", {"--batch", "--m", "20", "--take-log", "10", "pub.dat"});
    EXPECT_EQ(ml.status, 0);
    EXPECT_EQ(line(ml.report, "  Intercept"), "  Intercept   -4.1438 with standard error =   1.3415");
    EXPECT_EQ(line(ml.report, "  Slope "), "  Slope        6.2308 with standard error =   1.8996");
    EXPECT_EQ(line(ml.report, "C (maximum"), "C (maximum likelihood)   0.2409 with standard error =   0.0523");
    EXPECT_EQ(line(ml.report, "Controls:"), "Controls: 3 of 15 responded");
    // The real dose beside its logarithm, the controls first.
    EXPECT_NE(ml.report.find(" Real dose  Log dose    Deaths  Subjects\n         0         .         3        15\n"
                             "       1.1 0.0413926852         4        15\n"),
              std::string::npos);
    // Levels with the controls, less a, b and C.
    EXPECT_NE(ml.report.find("Pearson chi-square      3.2419\n      p-value           0.9539\n"), std::string::npos);

    Session ab = runsession("", {"--batch", "--take-log", "10", "--abbott", "pub.dat"});
    EXPECT_EQ(line(ab.report, "  Intercept").substr(0, 21), "  Intercept   -2.3272");
    EXPECT_EQ(line(ab.report, "  Slope ").substr(0, 21), "  Slope        3.5980");
    EXPECT_NE(ab.report.find("Abbott's correction with the control proportion C = 0.2000"), std::string::npos);

    Session fixed = runsession("", {"--batch", "--take-log", "10", "--natural", "0.2409", "pub.dat"});
    EXPECT_EQ(line(fixed.report, "  Intercept").substr(0, 19), "  Intercept   -4.14");
    EXPECT_NE(fixed.report.find("C fixed at 0.2409"), std::string::npos);
}

// --abbott with nothing to correct says so, naming the sets or populations
// without controls; the analysis goes on as without it.
TEST(NaturalMortality, AbbottWithoutControlsIsNoticed)
{
    TempDir dir;
    spit("pub.dat", published);
    spit("noctl.dat", "3\n1.1 4 15\n2.2 5 15\n4.4 8 15\n");
    spit("lab.csv", "strain,dose,dead,n\nS,0,1,20\nS,1,5,20\nS,4,15,20\nR,1,2,20\nR,4,9,20\nQ,1,3,20\nQ,4,8,20\n");
    const std::string what = "--abbott: ";
    const struct {
        std::vector<std::string> args;
        const char *notice;   // nullptr: none
    } cases[] = {
        {{"--batch", "pub.dat"}, "the baseline data have no real doses and so no controls (--take-log BASE reads "
                                 "real doses): nothing is corrected."},
        {{"--batch", "--take-log", "10", "noctl.dat"},
         "the baseline data have no controls (rows at dose 0): nothing is corrected."},
        {{"--batch", "--take-log", "10", "pub.dat", "noctl.dat"},
         "the secondary data have no controls (rows at dose 0): nothing is corrected."},
        {{"--survey", "lab.csv"}, "R and Q have no controls (rows at dose 0): nothing is corrected."},
        {{"--batch", "--take-log", "10", "pub.dat", "pub.dat"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, "--abbott");
        Session s = runsession("", args);
        EXPECT_EQ(s.status, 0) << s.transcript;
        EXPECT_EQ(count(s.transcript, what), c.notice ? 1u : 0u) << s.transcript;
        if (c.notice) {
            EXPECT_NE(s.transcript.find(what + c.notice), std::string::npos) << s.transcript;
        }
    }
}

TEST(NaturalMortality, SummaryAndWarningsWithTheSupplement)
{
    TempDir dir;
    spit("pub.dat", published);
    spit("high.dat", std::string(published).replace(3, 6, "0 4 15"));
    Session s = runsession("", {"--batch", "--supplement", "--take-log", "10", "--dose-unit", "mg/l", "pub.dat"});
    EXPECT_NE(s.transcript.find("Summary: pub\r\n  LC50  4.624 (3.644 to 5.394) mg/l\r\n"
                                "  LC90  7.426 (6.132 to 13.99) mg/l\r\n  Slope 6.2308 (standard error 1.8996)\r\n"
                                "  Natural mortality C 0.2409 (standard error 0.0523)\r\n"),
              std::string::npos);
    EXPECT_NE(s.report.find("Validity\n~~~~~~~~\nControl mortality 20.0% is above 10%.\n"), std::string::npos);
    Session h = runsession("", {"--batch", "--supplement", "--take-log", "10", "high.dat"});
    EXPECT_NE(h.report.find("Control mortality 26.7% is above 20%: the test may not be valid."), std::string::npos);
}

// The JSON line records C, its error, the controls and the method.
TEST(NaturalMortality, Json)
{
    TempDir dir;
    spit("pub.dat", published);
    Session s = runsession("", {"--batch", "--json", "r.jsonl", "--take-log", "10", "pub.dat"});
    EXPECT_EQ(s.status, 0);
    std::string j = slurp("r.jsonl");
    EXPECT_NE(j.find("\"natural\":{\"baseline\":{\"method\":\"ml\",\"C\":0.2408827"), std::string::npos);
    EXPECT_NE(j.find("\"C_se\":0.052258"), std::string::npos);
    EXPECT_NE(j.find("\"controls\":{\"baseline\":[{\"dose\":0.0,\"deaths\":3.0,\"subjects\":15.0}]}"),
              std::string::npos);
}

TEST(NaturalMortality, CombinedAnalysisKeepsEachSetsControls)
{
    TempDir dir;
    spit("pub.dat", published);
    // A second set with the same curve and its own controls: the tests find
    // nothing, and the separate fits are those of the baseline analysis.
    spit("same.dat", std::string(published).replace(3, 6, "0 6 30"));
    Session s = runsession("", {"--batch", "--take-log", "10", "pub.dat", "same.dat"});
    EXPECT_EQ(s.status, 0);
    size_t comb = s.report.find("PROBIT analysis of combined data set");
    ASSERT_NE(comb, std::string::npos);
    std::string c = s.report.substr(comb);
    EXPECT_NE(c.find("baseline 0.2409 (0.0523), secondary 0.2"), std::string::npos);
    // Model (3): the baseline column is the baseline analysis's fit.
    size_t m3 = c.find("(3) Unconstrained");
    EXPECT_NE(c.find("Intercept       -4.1438   1.3415", m3), std::string::npos);
    EXPECT_NE(c.find("Likelihood ratio statistic   0.0", c.find("equality of slopes")), std::string::npos);
    EXPECT_EQ(c.find("nan"), std::string::npos);
}

// A set without controls has no natural mortality of its own: C = 0, not
// a level guessed from its treated rows, so its fit in the combined
// analysis is the plain probit fit it gets on its own.
TEST(NaturalMortality, SetWithoutControlsKeepsCZero)
{
    TempDir dir;
    spit("pub.dat", published);
    spit("sec.dat", "5\n1 1 20\n2 4 20\n4 9 20\n8 15 20\n16 19 20\n");
    Session s = runsession("", {"--batch", "--take-log", "10", "pub.dat", "sec.dat"});
    EXPECT_EQ(s.status, 0);
    std::string c = s.report.substr(s.report.find("PROBIT analysis of combined data set"));
    EXPECT_NE(c.find("baseline 0.2409 (0.0523), secondary 0 (no controls)."), std::string::npos);
    // The secondary alone, on its own: the same intercept and slope in model (3).
    Session alone = runsession("", {"--batch", "--take-log", "10", "sec.dat"});
    size_t at = alone.report.find("Intercept");
    ASSERT_NE(at, std::string::npos);
    std::string line = alone.report.substr(at, alone.report.find('\n', at) - at);
    double a = 0, sa = 0;
    ASSERT_EQ(sscanf(line.c_str(), " Intercept %lf with standard error = %lf", &a, &sa), 2);
    char want[64];
    snprintf(want, sizeof want, "%9.4lf%9.4lf", a, sa);
    size_t m3 = c.find("(3) Unconstrained");
    ASSERT_NE(m3, std::string::npos);
    size_t row = c.find("Intercept", m3);
    EXPECT_NE(c.substr(row, c.find('\n', row) - row).find(want), std::string::npos) << c.substr(m3, 600);
}

using natref::ll;
using natref::neldermead;
using natref::Set;
using natref::simplex;

// The inverse of minus the central-difference Hessian of ll at x.
void numcov(const Set &s, const double *x, double cov[3][3])
{
    double h[3][3], st[3] = {1e-4, 1e-4, 1e-5};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double p[3];
            auto at = [&](double di, double dj) {
                for (int k = 0; k < 3; k++)
                    p[k] = x[k];
                p[i] += di;
                p[j] += dj;
                return ll(s, p);
            };
            h[i][j] = -(at(st[i], st[j]) - at(st[i], -st[j]) - at(-st[i], st[j]) + at(-st[i], -st[j])) /
                      (4 * st[i] * st[j]);
        }
    // 3 x 3 inverse by cofactors.
    double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                 h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) + h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            cov[i][j] = (h[r0][c0] * h[r1][c1] - h[r0][c1] * h[r1][c0]) / det;
        }
}

TEST(NaturalMortality, AgreesWithAnIndependentMaximisation)
{
    // Deaths drawn around C = 0.12, a = -1.5, b = 2.5 by a fixed generator.
    Set s;
    unsigned long long state = 20261224;
    auto draw = [&](double p, int n) {
        int k = 0;
        for (int i = 0; i < n; i++) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            k += static_cast<double>(state >> 11) / 9007199254740992.0 < p;
        }
        return static_cast<double>(k);
    };
    s.c = {{0, draw(0.12, 40), 40}, {0, draw(0.12, 40), 40}};
    for (double x : {0.1, 0.3, 0.5, 0.7, 0.9, 1.1, 1.3}) {
        double p = 0.12 + 0.88 * oracle::Phi(-1.5 + 2.5 * x);
        s.t.push_back({x, draw(p, 30), 30});
    }
    double start[2] = {-1, 2};
    NaturalFit f = naturalfit(s.t, s.c, -1, start);
    ASSERT_EQ(f.cause, NOFIT_NONE);
    ASSERT_FALSE(f.boundary);
    double x[3] = {-1, 2, 0.2};
    neldermead(s, x);
    double est[3] = {f.a, f.b, f.c}, cov[3][3];
    for (int j = 0; j < 3; j++)
        EXPECT_NEAR(est[j], x[j], 5e-4 * std::fabs(x[j])) << j;
    numcov(s, est, cov);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(f.vc[i][j], cov[i][j], 5e-4 * std::sqrt(cov[i][i] * cov[j][j])) << i << j;
}

// Where the surface is not concave on the way: a group far below the curve
// just above the ED50 makes the maximum a steep curve (slope near 30), whose
// ridge the iteration must climb from the published estimates.
TEST(NaturalMortality, SteepMaximumFromAFarStart)
{
    Set s;
    const double d[] = {1.1, 1.3, 2.0, 2.2, 2.8, 3.7, 3.9, 4.4, 4.8, 5.9, 6.8}, k[] = {4, 4, 3, 5, 4, 5, 9, 8, 11, 12, 13};
    for (int i = 0; i < 11; i++)
        s.t.push_back({std::log10(d[i]), k[i], 15});
    s.c = {{0, 3, 15}};
    for (double dead : {5.0, 9.0}) {
        Set h = s;
        h.t.push_back({0.72706, dead, 50});
        double start[2] = {-4.1438, 6.2308};
        NaturalFit f = naturalfit(h.t, h.c, -1, start);
        ASSERT_EQ(f.cause, NOFIT_NONE) << dead;
        double x[3] = {-20, 25, 0.3};
        neldermead(h, x);
        EXPECT_GT(f.b, 25);
        double est[3] = {f.a, f.b, f.c};
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(est[j], x[j], 5e-4 * std::fabs(x[j])) << dead << " " << j;
    }
}

// The likelihood-ratio statistics of the combined analysis with each set's
// own C, from maxima found by the simplex search.
TEST(NaturalMortality, CombinedTestsAgreeWithAnIndependentMaximisation)
{
    TempDir dir;
    spit("a.dat", published);
    spit("b.dat", "9\n0 2 20\n1.5 3 20\n2.5 5 20\n3 4 20\n4 9 20\n5 10 20\n6 14 20\n8 16 20\n10 18 20\n");
    Session run = runsession("", {"--batch", "--supplement", "--take-log", "10", "a.dat", "b.dat"});
    ASSERT_EQ(run.status, 0);
    // The supplement's fits count the controls and each C in their df.
    EXPECT_NE(run.report.find("Baseline alone                 3.2740    3.2419     9"), std::string::npos);
    EXPECT_NE(run.report.find("(2) Equal slopes               5.7173    5.6552    16"), std::string::npos);
    EXPECT_NE(run.report.find("(3) Unconstrained              4.6041    4.5479    15"), std::string::npos);
    auto statistic = [&](const char *test) {
        size_t k = run.report.find(test);
        k = run.report.find("Likelihood ratio statistic", k);
        return std::atof(run.report.c_str() + k + 27);
    };
    Set sa, sb;
    const double d[] = {1.1, 1.3, 2.0, 2.2, 2.8, 3.7, 3.9, 4.4, 4.8, 5.9, 6.8}, k[] = {4, 4, 3, 5, 4, 5, 9, 8, 11, 12, 13};
    for (int i = 0; i < 11; i++)
        sa.t.push_back({std::log10(d[i]), k[i], 15});
    sa.c = {{0, 3, 15}};
    const double db[] = {1.5, 2.5, 3, 4, 5, 6, 8, 10}, kb[] = {3, 5, 4, 9, 10, 14, 16, 18};
    for (int i = 0; i < 8; i++)
        sb.t.push_back({std::log10(db[i]), kb[i], 20});
    sb.c = {{0, 2, 20}};
    // Separate fits, equal slopes (a0, a1, b, C0, C1), one curve (a, b, C0, C1).
    double xa[3] = {-4, 6, 0.2}, xb[3] = {-1, 2, 0.1};
    neldermead(sa, xa);
    neldermead(sb, xb);
    double sep = ll(sa, xa) + ll(sb, xb);
    auto two = [&](double a0, double a1, double b, double c0, double c1) {
        double pa[3] = {a0, b, c0}, pb[3] = {a1, b, c1};
        return ll(sa, pa) + ll(sb, pb);
    };
    double x5[5] = {xa[0], xb[0], (xa[1] + xb[1]) / 2, xa[2], xb[2]}, st5[5] = {0.5, 0.5, 0.5, 0.05, 0.05};
    for (int r = 0; r < 3; r++)
        simplex([&](const double *p) { return two(p[0], p[1], p[2], p[3], p[4]); }, 5, x5, st5);
    double x4[4] = {x5[0], x5[2], x5[3], x5[4]}, st4[4] = {0.5, 0.5, 0.05, 0.05};
    for (int r = 0; r < 3; r++)
        simplex([&](const double *p) { return two(p[0], p[0], p[1], p[2], p[3]); }, 4, x4, st4);
    double slopes = two(x5[0], x5[1], x5[2], x5[3], x5[4]), pooled = two(x4[0], x4[0], x4[1], x4[2], x4[3]);
    EXPECT_NEAR(statistic("Testing for equality of slopes"), 2 * (sep - slopes), 2e-4);
    EXPECT_NEAR(statistic("Testing for equal ED50's, assuming equal slopes"), 2 * (slopes - pooled), 2e-4);
}

// With C the group at the ED50 expects m (C + (1 - C) / 2) deaths, not m / 2:
// each tail is listed on its own, each r with its own refit (the rows are
// those of independent refits in R, the next test's search agrees), in the
// report, on the screen and in the JSON.  Abbott's correction leaves the
// expected count at m / 2, and the table as it always was.
TEST(NaturalMortality, PValueTableListsEachTail)
{
    TempDir dir;
    spit("pub.dat", published);
    Session ml = runsession("", {"--batch", "--m", "20", "--take-log", "10", "--json", "r.jsonl", "pub.dat"});
    ASSERT_EQ(ml.status, 0);
    const char *lower[] = {"0               0.0000", "1               0.0000", "2               0.0000",
                           "3               0.0001", "4               0.0006", "5               0.0028",
                           "6               0.0102", "7               0.0303", "8               0.0774"};
    const char *upper[] = {"20              0.0000", "19              0.0014", "18              0.0096",
                           "17              0.0399", "16              0.1174"};
    std::string file = "        deaths          p\nfewer deaths than expected\n", screen = "fewer deaths than expected\r\n";
    for (const char *w : lower)
        file += std::string("        ") + w + "\n", screen += std::string("        ") + w + "\r\n";
    file += "more deaths than expected\n", screen += "more deaths than expected\r\n";
    for (const char *w : upper)
        file += std::string("        ") + w + "\n", screen += std::string("        ") + w + "\r\n";
    EXPECT_NE(ml.report.find("^^^^^^^^^^\n" + file + "\n****"), std::string::npos) << ml.report;
    // Each row ends in a carriage return, the next refit's line feed after it.
    screen.pop_back();
    EXPECT_NE(ml.transcript.find(screen + "\r\nCalculate for another"), std::string::npos) << ml.transcript;
    std::string text = slurp("r.jsonl");
    json rows = json::parse(text.substr(0, text.find('\n')))["pvalue_tables"][0]["rows"];
    ASSERT_EQ(rows.size(), 14u);
    for (size_t k = 0; k < rows.size(); k++) {
        EXPECT_EQ(rows[k].size(), 3u) << rows[k];   // deaths, p, tail: no "or"
        EXPECT_EQ(rows[k]["tail"], k < 9 ? "lower" : "upper");
        EXPECT_EQ(rows[k]["deaths"], k < 9 ? k : 29 - k);
    }
    EXPECT_NEAR(rows[12]["p"].get<double>(), 0.0399, 5e-5);
    EXPECT_NE(text.find("\"rows\":[{\"deaths\":0,\"p\":"), std::string::npos);

    Session ab = runsession("", {"--batch", "--m", "20", "--take-log", "10", "--abbott", "pub.dat"});
    EXPECT_EQ(ab.report.find("deaths than expected"), std::string::npos);
    EXPECT_NE(ab.report.find("        deaths          p\n        0 or 20         0.0000\n        1 or 19         0.0000\n"
                             "        2 or 18         0.0004\n        3 or 17         0.0024\n        4 or 16         0.0105\n"
                             "        5 or 15         0.0354\n        6 or 14         0.0958\n\n****"),
              std::string::npos);
}

// A p-value row of the published set by the simplex search: k of m at the
// ED50 sharing C, its G^2 less the baseline's from the two maxima; the rows
// the two tails hinge on also against R's refits.
TEST(NaturalMortality, PValueRowAgreesWithAnIndependentRefit)
{
    Set s;
    const double d[] = {1.1, 1.3, 2.0, 2.2, 2.8, 3.7, 3.9, 4.4, 4.8, 5.9, 6.8}, k[] = {4, 4, 3, 5, 4, 5, 9, 8, 11, 12, 13};
    for (int i = 0; i < 11; i++)
        s.t.push_back({std::log10(d[i]), k[i], 15});
    s.c = {{0, 3, 15}};
    double x[3] = {-4, 6, 0.2};
    neldermead(s, x);
    double base = ll(s, x), ed50 = -x[0] / x[1];
    BaselineResult r;
    r.pop().data = s.t;
    r.pop().lab.controls = s.c;
    fitnote note;
    ASSERT_TRUE(naturalbaseline(r, ControlOptions(), &note));
    // Refits of (a, b, C) in R from many starts, checked by a profile over the slope.
    std::map<int, double> byr = {{7, 0.0303}, {8, 0.0774}, {13, 0.8066}, {16, 0.1174}, {17, 0.0399}};
    for (int dead : {3, 7, 8, 13, 16, 17}) {
        Set h = s;
        h.t.push_back({ed50, static_cast<double>(dead), 20});
        double y[3] = {x[0], x[1], x[2]};
        neldermead(h, y);
        double sat = dead * std::log(dead / 20.0) + (20 - dead) * std::log((20 - dead) / 20.0);
        double p = cdfchic(1, 2 * (base - ll(h, y)) + 2 * sat);
        double mine = -1;
        ASSERT_TRUE(naturalprow(r, -r.fit.ests[0] / r.fit.ests[1], dead, 20, &mine));
        EXPECT_NEAR(mine, p, 1e-4 * p) << dead;
        if (byr.count(dead)) {
            EXPECT_NEAR(mine, byr[dead], 5e-5) << dead;
        }
    }
}

TEST(NaturalMortality, ControlsWithoutDeathsAtTheBoundary)
{
    // No control responded and the lowest doses barely respond: C = 0 is
    // the maximum, a and b those of the probit fit of the treated levels.
    std::vector<DataRow> t = {{-1, 0, 20}, {-0.5, 1, 20}, {0, 5, 20}, {0.5, 12, 20}, {1, 18, 20}};
    std::vector<DataRow> c = {{0, 0, 50}};
    double start[2] = {0, 1};
    NaturalFit f = naturalfit(t, c, -1, start);
    ASSERT_EQ(f.cause, NOFIT_NONE);
    EXPECT_TRUE(f.boundary);
    EXPECT_EQ(f.c, 0);
    EXPECT_TRUE(f.hasnull);
    NaturalFit zero = naturalfit(t, c, 0, start);
    EXPECT_NEAR(f.a, zero.a, 1e-9);
    EXPECT_NEAR(f.b, zero.b, 1e-9);

    TempDir dir;
    spit("b.dat", "6\n0 0 50\n0.1 0 20\n0.3162 1 20\n1 5 20\n3.162 12 20\n10 18 20\n");
    Session s = runsession("", {"--batch", "--take-log", "10", "b.dat"});
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.report.find("C (maximum likelihood)   0.0000: the estimate is at the boundary 0"), std::string::npos);
    EXPECT_NE(s.report.find("L.R. test of C = 0    0.0000   p-value   1.0000"), std::string::npos);
    EXPECT_EQ(s.report.find("nan"), std::string::npos);
}

TEST(NaturalMortality, TreatedNoHigherThanControlsHasNoFiniteEstimate)
{
    std::vector<DataRow> t = {{0, 2, 20}, {1, 3, 20}, {2, 2, 20}, {3, 3, 20}};
    std::vector<DataRow> c = {{0, 10, 20}};
    double start[2] = {0, 1};
    EXPECT_EQ(naturalfit(t, c, -1, start).cause, NOFIT_NATURAL);
    EXPECT_EQ(naturalfit(t, c, 0.3, start).cause, NOFIT_NATURAL);
    TempDir dir;
    spit("n.dat", "5\n0 10 20\n1 2 20\n10 3 20\n100 2 20\n1000 3 20\n");
    Session s = runsession("", {"--batch", "--take-log", "10", "n.dat"});
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.report.find("Analysis stopped: Baseline data: no finite estimate - the treated levels respond no "
                            "more than the controls"),
              std::string::npos);
}

TEST(RealDoses, RefusalsNameTheLine)
{
    std::vector<DataRow> rows = {{0, 1, 10}, {2, 3, 10}, {-1, 4, 10}};
    LabSet lab;
    std::string why;
    EXPECT_FALSE(takelogs(rows, {2, 3, 5}, 10, "x.dat", lab, &why));
    EXPECT_EQ(why, "x.dat, line 5: the dose -1 is not a real dose (0 for a control, else more than 0)");
    rows = {{0, 1, 10}, {0, 3, 10}};
    EXPECT_FALSE(takelogs(rows, {}, 10, "baseline data", lab, &why));
    EXPECT_EQ(why, "baseline data: every dose level is a control (dose 0); there is no treated level to fit");
    rows = {{0, 1, 10}, {8, 3, 10}, {0, 2, 12}};
    ASSERT_TRUE(takelogs(rows, {}, 2, "x", lab, &why));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dose, 3);
    EXPECT_EQ(lab.real, std::vector<double>{8});
    EXPECT_EQ(lab.controls.size(), 2u);
}

TEST(Tabular, ErrorsNameFileLineAndColumn)
{
    struct {
        std::string text;
        const char *why;
    } cases[] = {
        {"dose,dead,n\n1,2,10\n\"1,5\",3,10\n", "t.csv, line 3, column 1 (dose): '1,5' has a decimal comma; use a decimal point"},
        {"dose,dead,n\n1,5,3,10\n", "t.csv, line 2: 4 fields where the header has 3 (a decimal comma? use a decimal point)"},
        {"# lab 3\nConc,Dead\n1,2\n", "t.csv, line 2: no column for the subjects (n, total, subjects or tested) in the header"},
        {"conc\tdead\tn\n1\tx\t10\n", "t.csv, line 2, column 2 (dead): 'x' is not a number"},
        {"dose,logdose,dead,n\n", "t.csv, line 1: both a dose and a logdose column; give one"},
        {"dose,dead,n,control\n1,2,10,maybe\n", "t.csv, line 2, column 4 (control): 'maybe' is not yes/no or 1/0"},
        // Each meaning takes one column, whatever the case, spacing or separator.
        {"dose,conc,dead,n\n1,1,2,10\n", "t.csv, line 1, column 2: a second column for 'conc'"},
        {"Strain,Dose,Dead,Deaths,N\n", "t.csv, line 1, column 4: a second column for 'Deaths'"},
        {"dose,dead,n,total\n", "t.csv, line 1, column 4: a second column for 'total'"},
        {"strain,group,dose,dead,n\n", "t.csv, line 1, column 2: a second column for 'group'"},
        {"logdose\tLog_Dose\tdead\tn\n", "t.csv, line 1, column 2: a second column for 'Log_Dose'"},
        {"dose,dead,n,control,\"Control\"\n", "t.csv, line 1, column 5: a second column for 'Control'"},
        {"# lab 3\n\ndose;dead;n;N\n1;2;10;10\n", "t.csv, line 3, column 4: a second column for 'N'"},
        // A number that underflows is not 0 (the row would become a control).
        {"dose,dead,n\n1,2,10\n1e-400,3,10\n", "t.csv, line 3, column 1 (dose): '1e-400' is out of range"},
        {"dose,dead,n\n1e999,3,10\n", "t.csv, line 2, column 1 (dose): '1e999' is out of range"},
        // A quoted cell is shown safely: no terminal escape, no C1 byte, no
        // cut at a NUL, at most 40 characters.
        {"dose,dead,n\n\x1b]0;PWNED\x07\x1b[2J,3,10\n", "t.csv, line 2, column 1 (dose): '?]0;PWNED??[2J' is not a number"},
        {"dose,dead,n,control\n1,2,10,\xc2\x9b""1m\x9b\n",
         "t.csv, line 2, column 4 (control): '?1m?' is not yes/no or 1/0"},
        {std::string("dose,dead,n\n1\0\x1b[2J,3,10\n", 25), "t.csv, line 2, column 1 (dose): '1??[2J' is not a number"},
        {"dose,dead,n\n\xc2\xb5\xe9" "0123456789012345678901234567890123456789,3,10\n",
         "t.csv, line 2, column 1 (dose): '\xc2\xb5?01234567890123456789012345678901234567...' is not a number"},
        // Lines that end in CR alone are lines.
        {"dose,dead,n\r1,2,10\rx,3,10\r", "t.csv, line 3, column 1 (dose): 'x' is not a number"},
        {"strain,dose,dead,n\n\"A, lab\",1,2,10\n\"B,2,3,10\n", "t.csv, line 3: a field in quotes has no closing quote on its line"},
    };
    for (auto &c : cases) {
        Table t;
        std::string why;
        EXPECT_FALSE(parsetable(c.text.data(), c.text.size(), "t.csv", t, &why)) << c.text;
        EXPECT_EQ(why, c.why);
    }
    // A 50 MB cell is not echoed whole.
    std::string big = "dose,dead,n\n" + std::string(50 << 20, '9') + "x,1,10\n";
    Table t;
    std::string why;
    EXPECT_FALSE(parsetable(big.data(), big.size(), "t.csv", t, &why));
    ASSERT_LT(why.size(), 200u);
    EXPECT_EQ(why, "t.csv, line 2, column 1 (dose): '" + std::string(40, '9') + "...' is not a number");
    EXPECT_TRUE(istabular("\xEF\xBB\xBF  Strain; Dose; Dead; N\n", 26));
    EXPECT_TRUE(istabular("# comment\n", 10));
    EXPECT_FALSE(istabular("8\n1 2 3\n", 8));
    EXPECT_FALSE(istabular("doses\n", 6));
}

// With semicolons or tabs between the fields a comma may be the decimal
// mark; a file keeps to one, and a dot that may group thousands waits for
// another number to say which it is.
TEST(Tabular, DecimalCommas)
{
    struct {
        const char *text;
        std::vector<double> doses;
    } read[] = {
        {"dose;dead;n\n1;2;10\n1,5;3;10\n\"0,25\";1;10\n", {1, 1.5, 0.25}},
        {"dose\tdead\tn\n2,5e-1\t2\t10\n-0,5\t3\t10\n", {0.25, -0.5}},
        // A dot file as before: the one dot that could group thousands is
        // read as a decimal point once another number shows the mark.
        {"dose\tdead\tn\n0.5\t2\t10\n1.000\t3\t10\n", {0.5, 1}},
        {"dose;dead;n\n1.000;3;10\n0.500;2;10\n", {1, 0.5}},
    };
    for (auto &c : read) {
        Table t;
        std::string why;
        ASSERT_TRUE(parsetable(c.text, std::strlen(c.text), "t.csv", t, &why)) << why;
        std::vector<double> doses;
        for (const DataRow &w : t.pops[0].rows)
            doses.push_back(w.dose);
        EXPECT_EQ(doses, c.doses) << c.text;
    }
    Table deaths;
    std::string why;
    const char *fractional = "dose;dead;n\n1;2,5;10\n";
    ASSERT_TRUE(parsetable(fractional, std::strlen(fractional), "t.csv", deaths, &why));
    EXPECT_EQ(deaths.pops[0].rows[0].deaths, 2.5);

    const std::string same = "; give every number the same decimal mark";
    const std::string either = "' has a dot, a decimal point or a thousands separator, and ";
    struct {
        const char *text;
        std::string why;
    } refused[] = {
        {"dose;dead;n\n0.5;2;10\n1,5;3;10\n",
         "line 3, column 1 (dose): '1,5' has a decimal comma where line 2 has a decimal point" + same},
        {"dose;dead;n\n1,5;2;10\n2.5;3;10\n",
         "line 3, column 1 (dose): '2.5' has a dot where line 2 has a decimal comma" + same},
        {"dose;dead;n\n1,5;2.5;10\n", "line 2, column 2 (dead): '2.5' has a dot where line 2 has a decimal comma" + same},
        {"dose;dead;n\n1,5;2;10\n1.000;3;10\n",
         "line 3, column 1 (dose): '1.000' has a dot where line 2 has a decimal comma (a thousands separator?); "
         "write it without one"},
        {"dose;dead;n\n1.000;2;10\n2;3;10\n1,5;3;10\n",
         "line 2, column 1 (dose): '1.000" + either + "line 4 has a decimal comma; write it without a thousands separator"},
        {"dose\tdead\tn\n12.500\t2\t10\n3\t3\t10\n",
         "line 2, column 1 (dose): '12.500" + either +
             "no other number in the file tells which; write it without a thousands separator"},
        {"dose;dead;n\n1.000,5;2;10\n",
         "line 2, column 1 (dose): '1.000,5' has a dot and a comma; write it with a decimal mark alone, no "
         "thousands separator"},
        {"dose;dead;n\n1,5e999;2;10\n", "line 2, column 1 (dose): '1,5e999' is out of range"},
        {"dose;dead;n\n1,2,3;2;10\n", "line 2, column 1 (dose): '1,2,3' is not a number"},
    };
    for (auto &c : refused) {
        Table t;
        EXPECT_FALSE(parsetable(c.text, std::strlen(c.text), "t.csv", t, &why)) << c.text;
        EXPECT_EQ(why, "t.csv, " + c.why);
    }
}

// A unit after the dose column's name becomes the dose unit of the run,
// unless --dose-unit names one.
TEST(Tabular, UnitInTheHeader)
{
    struct {
        const char *head, *unit;
    } cases[] = {
        {"Conc (mg/L);Dead;N", "mg/L"},
        {"dose [ ppm ],dead [n],n (insects)", "ppm"},
        {"conc (\xc2\xb5g/l),dead,n", "\xc2\xb5g/l"},
        {"conc (\x1b[2J\xb5),dead,n", "?[2J\xEF\xBF\xBD"},
        {"conc,dead,n", ""},
        // The unit of a logarithm is not that of the doses.
        {"logdose (log mg/L),dead,n", ""},
    };
    for (auto &c : cases) {
        std::string text = std::string(c.head) + "\n1;2;10\n";
        if (std::strchr(c.head, ';') == nullptr)
            std::replace(text.begin() + static_cast<long>(std::strlen(c.head)), text.end(), ';', ',');
        Table t;
        std::string why;
        ASSERT_TRUE(parsetable(text.data(), text.size(), "t.csv", t, &why)) << why;
        EXPECT_EQ(t.unit, c.unit) << c.head;
    }

    TempDir dir;
    spit("u.csv", "strain,Conc (mg/L),dead,n\nS,1,2,20\nS,2,7,20\nS,4,15,20\n");
    Session own = runsession("", {"--batch", "--supplement", "--json", "u.jsonl", "u.csv"});
    EXPECT_EQ(own.status, 0);
    EXPECT_NE(own.report.find("Real units are 10^dose, in mg/L."), std::string::npos);
    EXPECT_EQ(json::parse(slurp("u.jsonl"))["supplement"]["dose_unit"], "mg/L");
    Session given = runsession("", {"--batch", "--supplement", "--dose-unit", "ug/l", "u.csv"});
    EXPECT_NE(given.report.find("Real units are 10^dose, in ug/l."), std::string::npos);
    EXPECT_EQ(given.report.find("mg/L"), std::string::npos);
}

// A spreadsheet saved in a European locale gives the analysis the same
// data as the file with decimal points.
TEST(Tabular, DecimalCommasAnalyseAsPoints)
{
    TempDir dir;
    std::string points = "strain,conc,dead,n\n";
    const char *rows[] = {"0,3,15", "1.1,4,15", "1.3,4,15", "2.2,5,15", "3.9,9,15", "4.8,11,15", "6.8,13,15"};
    for (const char *strain : {"S", "R"})
        for (const char *r : rows)
            points += std::string(strain) + "," + r + "\n";
    // R a little less susceptible: one death fewer at each level but the controls.
    size_t at = points.find("R,1.1,4");
    points.replace(at, 7, "R,1.1,2");
    std::string commas = points;
    for (char &ch : commas)
        ch = ch == ',' ? ';' : ch == '.' ? ',' : ch;
    spit("points.csv", points);
    spit("commas.csv", commas);
    Session a = runsession("", {"--batch", "--m", "20", "--supplement", "--json", "a.jsonl", "points.csv"});
    Session b = runsession("", {"--batch", "--m", "20", "--supplement", "--json", "b.jsonl", "commas.csv"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0);
    EXPECT_NE(a.report.find("PROBIT analysis of combined data set"), std::string::npos);
    EXPECT_EQ(b.report, a.report);
    auto renamed = [](std::string s) {
        for (size_t k; (k = s.find("commas.csv")) != std::string::npos;)
            s.replace(k, 10, "points.csv");
        return s;
    };
    EXPECT_EQ(renamed(b.transcript), a.transcript);
    EXPECT_EQ(renamed(slurp("b.jsonl")), slurp("a.jsonl"));
}

// Columns the reader does not know may repeat.
TEST(Tabular, UnknownColumnsRepeat)
{
    const char *other = "dose,note,dead,note,n\n1,a,2,b,10\n";
    Table t;
    std::string why;
    ASSERT_TRUE(parsetable(other, std::strlen(other), "t.csv", t, &why)) << why;
    ASSERT_EQ(t.pops.size(), 1u);
    EXPECT_EQ(t.pops[0].rows[0].deaths, 2);
    EXPECT_EQ(t.pops[0].rows[0].subjects, 10);
}

// Quoted cells read as their contents: names, numbers and flags, with
// spaces outside the quotes ignored and inside a name kept.
TEST(Tabular, QuotedCells)
{
    const char *text = "\"Strain\", \"Log Dose\" ,\"Dead\",\"N\",\"control\"\n"
                       "\"S 1\",\"0.5\",\"3\",\"10\",\"\"\n"
                       " \"S 1\" , \"1.5\" , \"7\" , \"10\" , \"no\" \n"
                       "\"R\",\"-1e-1\",\"0\",\"12\",\"yes\"\n";
    Table t;
    std::string why;
    ASSERT_TRUE(parsetable(text, std::strlen(text), "t.csv", t, &why)) << why;
    EXPECT_TRUE(t.logdose);
    ASSERT_EQ(t.pops.size(), 2u);
    EXPECT_EQ(t.pops[0].name, "S 1");
    EXPECT_EQ(t.pops[1].name, "R");
    ASSERT_EQ(t.pops[0].rows.size(), 2u);
    EXPECT_EQ(t.pops[0].rows[1].dose, 1.5);
    EXPECT_EQ(t.pops[0].rows[1].deaths, 7);
    EXPECT_EQ(t.pops[0].rows[1].subjects, 10);
    EXPECT_EQ(t.pops[0].control, (std::vector<char>{0, 0}));
    EXPECT_EQ(t.pops[1].rows[0].dose, -0.1);
    EXPECT_EQ(t.pops[1].rows[0].subjects, 12);
    EXPECT_EQ(t.pops[1].control, std::vector<char>{1});
    EXPECT_EQ(t.pops[1].lines, std::vector<int>{4});
}

// Files as spreadsheets save them: old Mac line ends, quoted fields that
// hold the separator, Latin-1 names; UTF-16 text is named as such.
TEST(Tabular, AsSpreadsheetsSaveThem)
{
    auto parse = [](const std::string &text, Table &t) {
        std::string why;
        EXPECT_TRUE(parsetable(text.data(), text.size(), "t.csv", t, &why)) << why;
    };
    Table lf, cr, quoted, latin;
    parse("strain,dose,dead,n\nA,1,2,10\nB,2,5,10\nA,3,9,10\n", lf);
    parse("strain,dose,dead,n\rA,1,2,10\rB,2,5,10\rA,3,9,10", cr);
    ASSERT_EQ(cr.pops.size(), 2u);
    EXPECT_EQ(cr.pops[0].lines, lf.pops[0].lines);
    EXPECT_EQ(cr.pops[0].rows.size(), 2u);
    EXPECT_EQ(cr.pops[1].rows[0].deaths, 5);

    parse("strain;dose;dead;n\n\"Lab; S\";1;2;10\n \"R \"\"x\"\"\" ;1;3;10\n\"Lab; S\";\"2\";5;10\n", quoted);
    ASSERT_EQ(quoted.pops.size(), 2u);
    EXPECT_EQ(quoted.pops[0].name, "Lab; S");
    EXPECT_EQ(quoted.pops[0].rows[1].dose, 2);
    EXPECT_EQ(quoted.pops[1].name, "R \"x\"");

    parse("strain,dose,dead,n\nS,1,2,10\nM\xfcller,1,3,10\nM\xfcller,2,6,10\nK\xf6ln,2,6,10\n", latin);
    ASSERT_EQ(latin.pops.size(), 3u);
    EXPECT_EQ(latin.pops[1].name, "M\xEF\xBF\xBDller");
    EXPECT_EQ(latin.pops[1].rows.size(), 2u);
    EXPECT_EQ(latin.badname, 3);
    EXPECT_EQ(badnamenotice(latin, "t.csv"), "t.csv, line 3: a population name that is not UTF-8 (Latin-1?); each "
                                             "byte that is not UTF-8 is shown as \xEF\xBF\xBD");
    EXPECT_EQ(badnamenotice(lf, "t.csv"), "");

    // "Unicode text" of a spreadsheet: UTF-16 with or without its mark.
    for (std::string text : {std::string("\xFF\xFEs\0t\0r\0,\0", 10), std::string("s\0t\0r\0,\0d\0", 10),
                             std::string("\xFE\xFF\0" "8\0\n", 6), std::string("\0" "8\0\n\0" "1", 6)}) {
        EXPECT_FALSE(istabular(text.data(), text.size()));
        int n;
        double **m;
        EXPECT_EQ(parsedata(text.data(), text.size(), &n, &m), ReadStatus::utf16);
    }
    EXPECT_EQ(readmessage(ReadStatus::utf16, "u.txt", 0, ReadInfo(), 0, 0),
              "error reading u.txt: the file is UTF-16 text; save it as UTF-8 (or plain text)");
}

// Each row's population is found by its name in constant time: 200 000
// rows of 100 000 populations read about as fast as 200 000 rows of one
// (a search along the populations takes a thousand times as long).
TEST(Tabular, ReadsInLinearTime)
{
    auto seconds = [](int pops) {
        std::string text = "strain,dose,dead,n\n";
        for (int i = 0; i < 100000; i++) {
            std::string name = "P" + std::to_string(i % pops) + "-" + std::string(6, 'x');
            text += name + ",1,2,10\n" + name + ",2,6,10\n";
        }
        double best = 1e9;
        for (int k = 0; k < 3; k++) {
            Table t;
            std::string why;
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_TRUE(parsetable(text.data(), text.size(), "t.csv", t, &why));
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            EXPECT_EQ(t.pops.size(), static_cast<size_t>(pops));
        }
        return best;
    };
    double one = seconds(1), many = seconds(100000);
    EXPECT_LT(many, 10 * one) << one << " s for one population, " << many << " s for 100000";
}

// --baseline picks a population of a tabular file: with a stated file it
// has nothing to pick, and saying nothing would hide the mistake.
TEST(Tabular, BaselineNeedsATabularFile)
{
    TempDir dir;
    spit("a.dat", "3\n1 2 20\n2 7 20\n4 15 20\n");
    spit("ab.csv", "strain,logdose,dead,n\nA,1,2,20\nA,2,7,20\nA,4,15,20\nB,1,4,20\nB,2,9,20\nB,4,17,20\n");
    Session stated = runsession("", {"--batch", "--baseline", "B", "a.dat"});
    EXPECT_EQ(stated.status, 2);
    EXPECT_NE(stated.transcript.find("--baseline B names a population of a tabular data file; a.dat is not one"),
              std::string::npos);
    EXPECT_EQ(stated.report.find("PROBIT"), std::string::npos);
    Session tabular = runsession("", {"--batch", "--baseline", "B", "ab.csv"});
    EXPECT_EQ(tabular.status, 0);
    EXPECT_LT(tabular.report.find("Population: B\n"), tabular.report.find("Population: A\n"));
}

TEST(Tabular, TwoStrainsAsTwoStatedFiles)
{
    TempDir dir;
    spit("male.dat", "6\n0 1 20\n1 4 20\n2 9 20\n3 13 20\n4 18 20\n5 20 20\n");
    spit("female.dat", "6\n0 0 20\n1 2 20\n2 6 20\n3 10 20\n4 12 20\n5 16 20\n");
    spit("two.csv", "# budworm, two strains\nStrain, Log Dose, Dead, N\nmale,0,1,20\nmale,1,4,20\nmale,2,9,20\n\n"
                    "male,3,13,20\nmale,4,18,20\nmale,5,20,20\n# the other strain\nfemale,0,0,20\nfemale,1,2,20\n"
                    "female,2,6,20\nfemale,3,10,20\nfemale,4,12,20\nfemale,5,16,20\n");
    Session files = runsession("", {"--batch", "--m", "10", "male.dat", "female.dat"});
    Session csv = runsession("", {"--batch", "--m", "10", "two.csv"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.transcript, files.transcript);
    // The same report but for the population names above the data tables.
    std::string named = csv.report;
    for (const char *n : {"Population: male\n", "Population: male\n", "Population: female\n"})
        named.erase(named.find(n), std::strlen(n));
    EXPECT_EQ(named, files.report);

    // --baseline turns the pair round.
    Session turned = runsession("", {"--batch", "--baseline", "female", "two.csv"});
    EXPECT_LT(turned.report.find("Population: female\n"), turned.report.find("Population: male\n"));
    Session none = runsession("", {"--batch", "--baseline", "absent", "two.csv"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.transcript.find("two.csv: no population 'absent' (--baseline); the file has 'male' 'female'"),
              std::string::npos);
}

// --secondary picks the pair of the combined analysis from a file of many
// populations: the same analyses as the two populations in stated files.
TEST(Tabular, SecondaryPicksThePair)
{
    TempDir dir;
    const char *a = "A,0,1,20\nA,1,4,20\nA,2,9,20\nA,3,13,20\n", *b = "B,0,2,20\nB,1,7,20\nB,2,12,20\nB,3,17,20\n",
               *c = "C,0,0,20\nC,1,2,20\nC,2,6,20\nC,3,10,20\n";
    spit("three.csv", std::string("strain,logdose,dead,n\n") + a + b + c);
    spit("a.dat", "4\n0 1 20\n1 4 20\n2 9 20\n3 13 20\n");
    spit("c.dat", "4\n0 0 20\n1 2 20\n2 6 20\n3 10 20\n");
    auto unnamed = [](std::string report) {
        for (size_t k; (k = report.find("Population: ")) != std::string::npos;)
            report.erase(k, report.find('\n', k) + 1 - k);
        return report;
    };
    Session files = runsession("", {"--batch", "--m", "10", "c.dat", "a.dat"});
    Session csv = runsession("", {"--batch", "--m", "10", "--baseline", "C", "--secondary", "A", "three.csv"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.transcript, files.transcript);
    EXPECT_NE(files.report.find("PROBIT analysis of combined data set"), std::string::npos);
    EXPECT_EQ(unnamed(csv.report), files.report);
    EXPECT_LT(csv.report.find("Population: C\n"), csv.report.find("Population: A\n"));

    // Without --baseline the baseline is the first other population.
    Session first = runsession("", {"--batch", "--secondary", "A", "three.csv"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.transcript.find("populations"), std::string::npos);
    size_t pb = first.report.find("Population: B\n"), pa = first.report.find("Population: A\n");
    EXPECT_NE(pa, std::string::npos);
    EXPECT_LT(pb, pa);
    EXPECT_EQ(first.report.find("Population: C\n"), std::string::npos);

    struct {
        std::vector<std::string> args;
        int status;
        const char *said;
    } refused[] = {
        {{"--batch", "--secondary", "Z", "three.csv"}, 1, "three.csv: no population 'Z' (--secondary); the file has 'A' 'B' 'C'"},
        {{"--batch", "--secondary", "A", "a.dat"}, 2,
         "--secondary A names a population of a tabular data file; a.dat is not one"},
    };
    for (auto &r : refused) {
        Session s = runsession("", r.args);
        EXPECT_EQ(s.status, r.status) << r.said;
        EXPECT_NE(s.transcript.find(r.said), std::string::npos) << s.transcript;
        EXPECT_EQ(s.report.find("PROBIT"), std::string::npos);
    }

    // The menu asks for the population of a file of more than two; a blank
    // line takes the one offered, a name not in the file is asked again.
    Session menu = runsession(" 2ythree.csv\rX\r C\r 3ythree.csv\r\r 5 6");
    EXPECT_EQ(menu.rest, "");
    EXPECT_NE(menu.transcript.find("three.csv holds 3 populations: 'A' 'B' 'C'\r\n"
                                   "Population of the baseline data (Enter: 'A')? "),
              std::string::npos);
    EXPECT_NE(menu.transcript.find("No population 'X' in three.csv"), std::string::npos);
    EXPECT_NE(menu.transcript.find("Population of the secondary data (Enter: 'B')? "), std::string::npos);
    size_t mc = menu.report.find("Population: C\n"), mb = menu.report.find("Population: B\n");
    EXPECT_NE(mb, std::string::npos);
    EXPECT_LT(mc, mb);
}

// The menu reads the same sets: the refusal of a negative dose keeps the
// set held before, a tabular file gives each population to its option.
TEST(Tabular, MenuReadsBothKinds)
{
    TempDir dir;
    spit("pub.dat", published);
    spit("neg.dat", "2\n-1 2 10\n3 4 10\n");
    Session s = runsession(" 2ypub.dat\r 2yneg.dat\r  4n 6", {"--take-log", "10"});
    EXPECT_EQ(s.rest, "");
    EXPECT_NE(s.transcript.find("neg.dat, line 2: the dose -1 is not a real dose"), std::string::npos);
    EXPECT_NE(s.report.find("C (maximum likelihood)   0.2409 with standard error =   0.0523"), std::string::npos);

    spit("two.csv", "strain,logdose,dead,n\nS,0,1,20\nS,1,4,20\nS,2,9,20\nR,0,0,20\nR,1,2,20\nR,2,6,20\n");
    Session t = runsession(" 2ytwo.csv\r 3ytwo.csv\r 5 6");
    EXPECT_EQ(t.rest, "");
    EXPECT_LT(t.report.find("Population: S\n"), t.report.find("Population: R\n"));
}

TEST(Tabular, RealDosesWithControlsAsWithTakeLog)
{
    TempDir dir;
    spit("pub.dat", published);
    std::string csv = "concentration,dead,n\n";
    const char *rows[] = {"0,3,15",  "1.1,4,15", "1.3,4,15", "2.0,3,15",  "2.2,5,15",  "2.8,4,15",
                          "3.7,5,15", "3.9,9,15", "4.4,8,15", "4.8,11,15", "5.9,12,15", "6.8,13,15"};
    for (const char *r : rows)
        csv += std::string(r) + "\n";
    spit("pub.csv", csv);
    Session a = runsession("", {"--batch", "--take-log", "10", "pub.dat"});
    Session b = runsession("", {"--batch", "pub.csv"});
    std::string rb = b.report;
    rb.erase(rb.find("Population: pub\n"), 16);
    EXPECT_EQ(rb, a.report);
}

// The numbers of a text, in order.
std::vector<double> numbers(const std::string &t)
{
    std::vector<double> v;
    const char *p = t.c_str();
    while (*p) {
        char *end;
        double x = std::strtod(p, &end);
        if (end != p && (p == t.c_str() || !std::isalpha(static_cast<unsigned char>(p[-1])))) {
            v.push_back(x);
            p = end;
        } else {
            p++;
        }
    }
    return v;
}

// A level of 0 subjects adds nothing to any likelihood: every figure is that
// of the set without it, as glm gives it (R 4.2.2 drops rows of weight 0:
// Pearson 0.2284 on 1 df, p 0.6327), and only the data tables show the row.
// Before, it counted a degree of freedom (p 0.8921 on 2 df) and, first in a
// population, made the survey call every curve flat.
TEST(Levels, EmptyLevelChangesNoFigure)
{
    struct {
        const char *what;
        std::vector<std::string> opts;
        std::vector<std::pair<std::string, std::string>> files;   // with the empty level, without
    } cases[] = {
        {"baseline", {"--batch", "--supplement", "--m", "10"},
         {{"4\n1 4 20\n2 9 20\n2.75 0 0\n3 12 20\n", "3\n1 4 20\n2 9 20\n3 12 20\n"}}},
        {"controls, an empty one too",
         {"--batch", "--supplement", "--take-log", "10"},
         {{"6\n0 1 20\n0 0 0\n1 4 20\n2.75 0 0\n3 9 20\n9 17 20\n", "4\n0 1 20\n1 4 20\n3 9 20\n9 17 20\n"}}},
        {"combined", {"--batch", "--supplement"},
         {{"4\n2.75 0 0\n1 4 20\n2 9 20\n3 12 20\n", "3\n1 4 20\n2 9 20\n3 12 20\n"},
          {"4\n1 2 20\n2 6 20\n2.75 0 0\n3 14 20\n", "3\n1 2 20\n2 6 20\n3 14 20\n"}}},
        {"survey, first row empty", {"--survey", "--supplement"},
         {{"4\n2.75 0 0\n1 4 20\n2 9 20\n3 12 20\n", "3\n1 4 20\n2 9 20\n3 12 20\n"},
          {"4\n2.75 0 0\n1 2 20\n2 6 20\n3 14 20\n", "3\n1 2 20\n2 6 20\n3 14 20\n"},
          {"3\n1 1 20\n2 8 20\n3 11 20\n", "3\n1 1 20\n2 8 20\n3 11 20\n"}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string report[2];
        for (int k = 0; k < 2; k++) {
            TempDir dir;
            std::vector<std::string> args = c.opts;
            for (size_t i = 0; i < c.files.size(); i++) {
                std::string name = "p" + std::to_string(i) + ".dat";
                spit(name, k ? c.files[i].second : c.files[i].first);
                args.push_back(name);
            }
            Session s = runsession("", args);
            EXPECT_EQ(s.status, 0);
            // Less the rows of the empty levels (0 deaths of 0) and the
            // survey's summary rows, whose count of rows ("Levels") differs.
            std::string kept, l;
            const std::regex empty(R"((^|\s)0\s+0(\s|$))");
            for (std::istringstream in(s.report); std::getline(in, l);)
                if (!std::regex_search(l, empty) && l.compare(0, 2, "p0") && l.compare(0, 2, "p1"))
                    kept += l + "\n";
            report[k] = kept;
        }
        EXPECT_EQ(report[0].find("no finite estimate"), std::string::npos) << report[0];
        std::vector<double> a = numbers(report[0]), b = numbers(report[1]);
        ASSERT_EQ(a.size(), b.size()) << report[0] << report[1];
        // The numerical Hessian starts elsewhere: the fourth decimal may move.
        for (size_t i = 0; i < a.size(); i++)
            EXPECT_NEAR(a[i], b[i], 2e-3 * std::max(1.0, std::fabs(b[i]))) << i;
        if (std::string(c.what) == "baseline") {
            EXPECT_NE(report[0].find("Pearson chi-square      0.2284\n      p-value           0.6327\n"),
                      std::string::npos)
                << report[0];
        }
    }
}

// A real-dose column fixes the base of the logarithms, and every section
// prints real units from it: whatever base the logarithms are taken in, the
// real figures are the same (S's LC50 4.624 mg/l, R1's RR50 1.727).  The
// planning section learns the base from the column too (its --rr and the
// discriminating dose); --log-doses naming another base is refused once the
// file is read, and --rr on doses of no known base likewise.
TEST(RealDoses, TheColumnsBaseReachesEverySection)
{
    TempDir dir;
    const std::string csv = srcpath("examples/field-survey.csv");
    auto real = [&](const std::vector<std::string> &opts) {
        std::vector<std::string> a = {"--batch", "--supplement", "--design", "--rr", "2", "--m", "20"};
        a.insert(a.end(), opts.begin(), opts.end());
        a.push_back(csv);
        Session b = runsession("", a);
        EXPECT_EQ(b.status, 0) << b.transcript;
        std::vector<std::string> s = {"--survey"};
        s.insert(s.end(), opts.begin(), opts.end());
        s.push_back(csv);
        Session v = runsession("", s);
        EXPECT_EQ(v.status, 0) << v.transcript;
        const std::string &t = b.report;
        size_t dd = t.find(" x LC99 (the diagnostic-dose convention)");
        std::string got = line(t, "LD50 ").substr(40) + "|" + line(t, "           2     0.") + "|" +
                          (dd == std::string::npos ? "none" : t.substr(t.find("real dose", dd), 16)) + "|" +
                          line(v.report, "S   ") + "|" + line(v.report, "  RR50 1");
        EXPECT_EQ(t.find("No log base"), std::string::npos);
        return got;
    };
    const std::string want = "   4.624      3.644      5.394|           2     0.2639     0.8688|"
                             "real dose 21.85,|S                    12       180  4.624 (3.644 to 5.394)|"
                             "  RR50 1.727 (1.138 to 2.622)";
    for (auto &opts : std::vector<std::vector<std::string>>{
             {}, {"--take-log", "10"}, {"--take-log", "2"}, {"--take-log", "e"}, {"--log-doses", "10"}}) {
        SCOPED_TRACE(::testing::PrintToString(opts));
        EXPECT_EQ(real(opts), want);
    }

    const std::string clash = "field-survey.csv: the column 'conc' gives real doses, analysed as their logarithms "
                              "to 10; --log-doses 2 names another base (--take-log 2 takes them to 2)";
    for (const char *mode : {"--batch", "--survey"}) {
        SCOPED_TRACE(mode);
        Session s = runsession("", {mode, "--log-doses", "2", csv});
        EXPECT_EQ(s.status, 1);
        EXPECT_NE(s.transcript.find(clash), std::string::npos) << s.transcript;
        EXPECT_EQ(s.report.find("PROBIT analysis of"), std::string::npos);
    }
    spit("larvae.dat", slurp(srcpath("examples/larvae-12.dat")));
    Session rr = runsession("", {"--batch", "--design", "--rr", "2", "larvae.dat"});
    EXPECT_EQ(rr.status, 1);
    EXPECT_NE(rr.transcript.find("larvae.dat: --rr: a resistance ratio needs the doses as logarithms (--log-doses, "
                                 "--take-log or a column of real doses); give the shifts in dose units with --shift"),
              std::string::npos)
        << rr.transcript;
    EXPECT_EQ(rr.report.find("PROBIT analysis of"), std::string::npos);
}

// Real concentrations with a control at 0, given without --take-log, are
// fitted as log doses with only a poor fit to show: one line on the screen
// and in the JSON warnings says so, without a key to wait for and without a
// line in the report.  Doses as logarithms (the examples) get none.
TEST(RealDoses, ForgottenTakeLogIsSaid)
{
    TempDir dir;
    const std::string warn = "real.dat: the doses look like real concentrations with a control at 0: use "
                             "--take-log 10 (or 2, e)";
    spit("real.dat", "7\n0 1 20\n0.01 2 20\n0.03 5 20\n0.1 9 20\n0.2 14 20\n0.5 18 20\n0.3 15 20\n");
    Session s = runsession(" 2yreal.dat\r 4n 6", {"--json", "j.json"});
    EXPECT_EQ(s.rest, "");
    EXPECT_EQ(count(s.transcript, warn), 1u) << s.transcript;
    EXPECT_NE(slurp("j.json").find("\"warnings\":[\"the doses look like real concentrations with a control at 0: "
                                   "use --take-log 10 (or 2, e)\"]"),
              std::string::npos);
    Session logs = runsession("", {"--batch", "--log-doses", "10", "real.dat"});
    EXPECT_EQ(logs.transcript.find("look like"), std::string::npos);
    Session batch = runsession("", {"--batch", "real.dat"});
    EXPECT_EQ(count(batch.transcript, warn), 1u);
    EXPECT_EQ(batch.report.find("look like"), std::string::npos);
    Session survey = runsession("", {"--survey", "real.dat", "real.dat"});
    EXPECT_EQ(count(survey.transcript, warn), 2u);

    struct {
        std::string file;
        const char *text;
    } none[] = {
        {"budworm-male.dat", nullptr}, {"budworm-female.dat", nullptr}, {"beetle.dat", nullptr},
        {"a.dat", "3\n0 1 20\n1 5 20\n9.99 12 20\n"},            // under tenfold
        {"b.dat", "3\n-1 1 20\n0.1 5 20\n5 12 20\n"},            // a negative log dose
        {"c.dat", "3\n0.01 1 20\n0.1 5 20\n0.5 12 20\n"},        // no control
    };
    for (auto &c : none) {
        SCOPED_TRACE(c.file);
        spit(c.file, c.text ? c.text : slurp(srcpath("examples/" + c.file)));
        Session r = runsession("", {"--batch", c.file});
        EXPECT_EQ(r.transcript.find("look like"), std::string::npos);
    }
    Session taken = runsession("", {"--batch", "--take-log", "10", "real.dat"});
    EXPECT_EQ(taken.transcript.find("look like"), std::string::npos);
}

} // namespace

// With controls a combined analysis goes on past a secondary curve, or an
// equal-slopes model, without a maximum, as without them: the gap named, the
// statistics that rest on it limits of the supremum, where the curve's levels
// go to the natural level or to 1 and C is fitted with the controls and the
// levels at the natural level.  Reference: R 4.2.2, optim (BFGS) on the
// natural-response likelihood with each set's C, the secondary's slope held
// at 500 (its G^2 the same to 1e-6 at 50, 200 and 1000).
TEST(NaturalMortality, CombinedGoesOnPastAGap)
{
    TempDir dir;
    spit("b.dat", "6\n0 2 20\n1 3 20\n2 6 20\n4 12 20\n8 17 20\n16 20 20\n");
    struct {
        const char *sec;
        std::vector<std::string> opts;
        const char *gap;
        double g2;              // the secondary alone at its supremum
        const char *test;       // a statistic with "(limit)", and its value
        double lr;
    } cases[] = {
        // Every level at 0%: C from the controls and all three levels.
        {"4\n0 1 20\n1 0 20\n2 0 20\n4 0 20\n", {}, "Secondary data: every level at 0%", 2.810891,
         "Testing for equal ED50's, assuming equal slopes", 13.776797},
        // Quasi-separation at 4, its 11 of 20 above C.
        {"5\n0 1 20\n1 0 20\n2 0 20\n4 11 20\n8 20 20\n", {}, "Secondary data: no finite estimate", 2.231319,
         "Testing for equality of slopes", 7.736049},
        // The split's 1 of 20 below the controls' 4 of 20: it joins C's pool.
        {"5\n0 4 20\n1 0 20\n2 0 20\n4 1 20\n8 20 20\n", {}, "Secondary data: no finite estimate", 9.449959,
         nullptr, 0},
        // C known.
        {"5\n0 1 20\n1 0 20\n2 0 20\n4 11 20\n8 20 20\n", {"--natural", "0.05"}, "Secondary data: no finite estimate",
         4.103464, nullptr, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.sec);
        spit("s.dat", c.sec);
        std::vector<std::string> args = {"--batch", "--supplement", "--take-log", "10"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.insert(args.end(), {"b.dat", "s.dat"});
        Session s = runsession("", args);
        EXPECT_EQ(s.status, 0);
        const std::string &t = s.report;
        EXPECT_EQ(t.find("Analysis stopped"), std::string::npos) << t;
        size_t est = t.find("(3) Unconstrained Estimates");
        ASSERT_NE(est, std::string::npos) << t;
        EXPECT_NE(t.find(" no finite estimate\nSecondary data:", est), std::string::npos) << t;
        EXPECT_NE(t.find(c.gap), std::string::npos) << t;
        EXPECT_NE(t.find("End of PROBIT analysis of combined data set"), std::string::npos);
        size_t at = t.find("Secondary alone   ");
        ASSERT_NE(at, std::string::npos) << t;
        EXPECT_NEAR(std::atof(t.c_str() + at + 27), c.g2, 5e-4);
        EXPECT_NE(t.find(" (limit)\n", at), std::string::npos);
        if (c.test) {
            size_t k = t.find("Likelihood ratio statistic", t.find(c.test));
            EXPECT_NEAR(std::atof(t.c_str() + k + 27), c.lr, 5e-4);
            EXPECT_EQ(t.substr(t.find('\n', k) - 8, 8), " (limit)");
        }
    }
}

// As many parameters as levels with C in the model: the statistics are 0
// and have no tail, so the words stand in place of the p-values (null in the
// JSON); one level more, or the two-parameter fit of two levels, keeps them.
TEST(NaturalMortality, ZeroDegreesOfFreedomSaidInWords)
{
    TempDir dir;
    const std::string words = "no degrees of freedom left for a goodness-of-fit test\n";
    spit("ctl2.dat", "3\n0 2 20\n1 6 20\n10 15 20\n");
    spit("ctl3.dat", "4\n0 2 20\n1 6 20\n3 9 20\n10 15 20\n");
    spit("two.dat", "2\n0 6 20\n1 15 20\n");
    struct {
        std::vector<std::string> args;
        bool inwords;
    } cases[] = {
        {{"--take-log", "10", "ctl2.dat"}, true},
        {{"--natural", "0.1", "two.dat"}, true},
        {{"--natural", "0.1", "--take-log", "10", "ctl2.dat"}, false},
        {{"--take-log", "10", "ctl3.dat"}, false},
        {{"two.dat"}, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        std::vector<std::string> args = {"--batch", "--json", "r.jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::remove("r.jsonl");
        Session s = runsession("", args);
        ASSERT_EQ(s.status, 0);
        std::string gof = s.report.substr(s.report.find("GOODNESS of FIT TESTS"));
        gof = gof.substr(0, gof.find("\n\n") + 2);
        EXPECT_EQ(gof.find(words) != std::string::npos, c.inwords) << gof;
        EXPECT_EQ(count(gof, "      p-value  "), c.inwords ? 0u : 2u) << gof;
        std::string text = slurp("r.jsonl");
        json fit = json::parse(text.substr(0, text.find('\n')))["fits"]["baseline"];
        EXPECT_EQ(fit["G2_p"].is_null(), c.inwords);
        EXPECT_EQ(fit["pearson_p"].is_null(), c.inwords);
    }
    // The survey's block of such a population says the same.
    spit("sv.csv", "strain,conc,dead,n\nA,0,2,20\nA,1,6,20\nA,10,15,20\nB,0,1,20\nB,1,4,20\nB,2,9,20\nB,10,18,20\n");
    Session sv = runsession("", {"--survey", "--take-log", "10", "--json", "s.jsonl", "sv.csv"});
    EXPECT_NE(sv.report.find("Pearson chi-square             0.0000 on 0 df\n" + words), std::string::npos) << sv.report;
    EXPECT_NE(sv.report.find("Pearson chi-square             0.0875 on 1 df, p = 0.7673\n"), std::string::npos);
    // Both populations have a curve of their own, though the joint fits
    // across them are not made with natural mortality.
    EXPECT_NE(slurp("s.jsonl").find("\"with_fit\":2,"), std::string::npos);
}

// A secondary set at one extreme at every level is named by what it is, and
// has no slope to test.
TEST(NaturalMortality, SecondaryAtOneExtremeNamedAsItIs)
{
    TempDir dir;
    spit("pub.dat", published);
    spit("full.dat", "6\n0 1 20\n1 20 20\n2 20 20\n4 20 20\n8 20 20\n16 20 20\n");
    spit("one.dat", "2\n0 1 20\n2 12 20\n");
    Session s = runsession("", {"--batch", "--supplement", "--take-log", "10", "pub.dat", "full.dat"});
    ASSERT_EQ(s.status, 0);
    EXPECT_NE(s.report.find("secondary (every level at 100%: in the combined fits only).\n"), std::string::npos);
    std::string t = s.report;
    for (char &ch : t)
        if (ch == '\n')
            ch = ' ';
    EXPECT_NE(t.find("No test of slopes: every secondary level at 100%, so it has no slope. ED50s differ"),
              std::string::npos)
        << s.report;
    EXPECT_EQ(t.find("Slopes do not differ"), std::string::npos);
    Session one = runsession("", {"--batch", "--take-log", "10", "pub.dat", "one.dat"});
    EXPECT_NE(one.report.find("secondary (one level: in the combined fits only).\n"), std::string::npos);
}

namespace {

// The rows of the percentile table: P, EDp, its limits, and where the doses
// are real the real EDp and its limits, as numbers ("." as NaN).
std::vector<std::vector<double>> pcttable(const std::string &report)
{
    std::vector<std::vector<double>> rows;
    size_t at = report.find("    P       EDp        C.I. Range");
    if (at == std::string::npos)
        return rows;
    at = report.find('\n', at) + 1;
    for (int i = 0; i < 9; i++) {
        size_t end = report.find('\n', at);
        std::vector<double> row;
        std::string line = report.substr(at, end - at), w;
        for (size_t k = 0; k <= line.size(); k++) {
            if (k < line.size() && line[k] != ' ') {
                w += line[k];
            } else if (!w.empty()) {
                row.push_back(w == "." ? NAN : std::strtod(w.c_str(), nullptr));
                w.clear();
            }
        }
        rows.push_back(row);
        at = end + 1;
    }
    return rows;
}

} // namespace

// Where the doses are real (--take-log, a real-dose column, --log-doses)
// the percentile table gives each EDp and its limits in real units too, and
// the screen shows the results in real units after each analysis, before
// the line that names the report.
TEST(RealDoses, PercentilesAndSummaryInRealUnits)
{
    TempDir dir;
    spit("pub.dat", published);
    spit("male.dat", slurp(srcpath("examples/budworm-male.dat")));
    spit("female.dat", slurp(srcpath("examples/budworm-female.dat")));
    std::string csv = "Conc (mg/L),dead,n\n";
    for (const char *r : {"0,3,15", "1.1,4,15", "1.3,4,15", "2.0,3,15", "2.2,5,15", "2.8,4,15", "3.7,5,15",
                          "3.9,9,15", "4.4,8,15", "4.8,11,15", "5.9,12,15", "6.8,13,15"})
        csv += std::string(r) + "\n";
    spit("pub.csv", csv);
    struct {
        std::vector<std::string> args;
        double base;
        const char *note;
    } cases[] = {
        {{"--batch", "--take-log", "10", "pub.dat"}, 10, "Real units are 10^dose.\n"},
        {{"--batch", "pub.csv"}, 10, "Real units are 10^dose, in mg/L.\n"},
        {{"--batch", "--log-doses", "2", "--dose-unit", "ug", "male.dat", "female.dat"}, 2,
         "Real units are 2^dose, in ug.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.note);
        Session s = runsession("", c.args);
        EXPECT_EQ(s.status, 0);
        EXPECT_NE(s.report.find("^^^^^\n" + std::string(c.note) + "                          95%"), std::string::npos);
        std::vector<std::vector<double>> t = pcttable(s.report);
        ASSERT_EQ(t.size(), 9u);
        int limits = 0;
        for (const std::vector<double> &row : t) {
            ASSERT_EQ(row.size(), 7u);
            for (int k = 1; k <= 3; k++) {
                if (std::isnan(row[k])) {
                    EXPECT_TRUE(std::isnan(row[k + 3]));
                    continue;
                }
                // Four significant digits of base^x, x to four decimals.
                double real = std::pow(c.base, row[k]);
                EXPECT_NEAR(row[k + 3], real, 1e-3 * real) << row[0];
                limits += k > 1;
            }
        }
        EXPECT_GT(limits, 10);
        // The summary after each analysis, before the report is named.
        size_t sum = s.transcript.find("Summary: "), lc50 = s.transcript.find("  LC50  "),
               stored = s.transcript.find("OUTPUT for Program TALVORIN has been stored");
        EXPECT_LT(sum, lc50);
        EXPECT_NE(s.transcript.find("  LC90  ", lc50), std::string::npos);
        EXPECT_LT(lc50, stored);
        if (c.args.size() > 6) {
            size_t rr = s.transcript.find("  RR50 ");
            EXPECT_LT(rr, s.transcript.find("  RR90 "));
            EXPECT_LT(rr, stored);
        }
    }
    EXPECT_NE(runsession("", {"--batch", "--take-log", "10", "pub.dat"}).transcript.find("Natural mortality C 0.2409"),
              std::string::npos);

    // In the menu too; doses as given keep their table and screens.
    Session menu = runsession(" 2ypub.dat\r 4n 6", {"--take-log", "10"});
    EXPECT_EQ(menu.rest, "");
    EXPECT_LT(menu.transcript.find("  LC50  "), menu.transcript.find("OUTPUT for Program TALVORIN has been stored"));
    Session asgiven = runsession("", {"--batch", "male.dat", "female.dat"});
    EXPECT_EQ(asgiven.transcript.find("Summary"), std::string::npos);
    EXPECT_EQ(asgiven.report.find("Real"), std::string::npos);
    EXPECT_EQ(pcttable(asgiven.report)[4].size(), 4u);
}
