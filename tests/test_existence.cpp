// Whether a maximum-likelihood estimate exists is decided from the data, the
// same for a set and its mirror image, and a combined analysis goes on past
// a model without one: the gap named, its likelihood-ratio statistics given
// as limits.  The reference figures come from R 4.2.2 (glm, probit link,
// epsilon 1e-14): deviances of the fits that exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "tests/testutil.h"

namespace {

struct Row {
    double x, d, n;
};
using Rows = std::vector<Row>;

std::string datafile(const Rows &rows, double sign = 1)
{
    std::string s = std::to_string(rows.size()) + "\n";
    char line[100];
    for (const Row &r : rows) {
        snprintf(line, sizeof line, "%.17g %g %g\n", sign * r.x, r.d, r.n);
        s += line;
    }
    return s;
}

// The rule of model over the populations sets (who: where the cause lies).
int cause(const Model &model, const std::vector<Rows> &sets, double sign, int *who = nullptr)
{
    std::vector<double> x, d, n;
    std::vector<int> pop;
    for (size_t k = 0; k < sets.size(); k++)
        for (const Row &r : sets[k]) {
            x.push_back(sign * r.x);
            d.push_back(r.d);
            n.push_back(r.n);
            pop.push_back(static_cast<int>(k));
        }
    return mlecause(model, static_cast<int>(x.size()), x.data(), d.data(), n.data(), pop.data(), who);
}

int cause(const Model &model, const Rows &base, const Rows &sec, double sign)
{
    return cause(model, {base, sec}, sign);
}

// The figure after "label" in text; NaN when absent.
double after(const std::string &text, const std::string &label)
{
    size_t at = text.find(label);
    return at == std::string::npos ? NAN : std::strtod(text.c_str() + at + label.size(), nullptr);
}

const Rows budwormmale = {{0, 1, 20}, {1, 4, 20}, {2, 9, 20}, {3, 13, 20}, {4, 18, 20}, {5, 20, 20}};

} // namespace

// One curve: the verdict of the rule, the same for the mirror image, and the
// same from the whole program, which stops exactly where there is none.
TEST(Existence, OneCurveSameVerdictBothWays)
{
    struct {
        Rows rows;
        bool exists;
    } cases[] = {
        {{{1, 0, 10}, {2, 0, 10}, {3, 4, 10}, {4, 10, 10}, {5, 10, 10}}, false},
        {{{1, 0, 10}, {2, 0, 10}, {3, 5, 10}, {4, 10, 10}, {5, 10, 10}}, false},
        {{{1, 0, 20}, {2, 0, 20}, {3, 13, 20}}, false},     // responses only at the top
        {{{1, 7, 20}, {2, 0, 20}, {3, 0, 20}}, false},      // only at the bottom
        {{{1, 0, 10}, {2, 0, 10}, {3, 10, 10}, {4, 10, 10}}, false},
        {{{1, 0, 10}, {2, 0, 10}, {3, 0, 10}}, false},
        {{{1, 10, 10}, {2, 10, 10}, {3, 10, 10}}, false},
        {{{1, 0, 10}, {2, 3, 10}, {2, 10, 10}, {3, 10, 10}}, false},   // two rows at the split
        {{{1, 0, 10}, {2, 3, 10}, {3, 6, 10}, {4, 10, 10}}, true},     // two mixed levels
        {{{1, 1, 10}, {2, 0, 10}, {3, 10, 10}}, true},                 // a death below the survivors
        {budwormmale, true},
    };
    for (auto &c : cases)
        for (double sign : {1.0, -1.0}) {
            EXPECT_EQ(cause(model1, c.rows, {}, sign) == NOFIT_NONE, c.exists)
                << datafile(c.rows, sign);
            TempDir d;
            spit("b.dat", datafile(c.rows, sign));
            Session s = runsession("", {"--batch", "b.dat"});
            EXPECT_EQ(s.status, c.exists ? 0 : 1) << datafile(c.rows, sign);
            EXPECT_EQ(s.report.find("Analysis stopped") == std::string::npos, c.exists) << s.report;
        }
}

// Equal slopes: no population all at 0% or 100%, and not all split the same
// way; mirror images alike.
TEST(Existence, EqualSlopesRule)
{
    const Rows up = {{1, 0, 10}, {2, 0, 10}, {3, 10, 10}}, down = {{1, 10, 10}, {2, 0, 10}, {3, 0, 10}};
    struct {
        Rows base, sec;
        int cause;
    } cases[] = {
        {budwormmale, {{2.5, 0, 20}}, NOFIT_ALLZERO},
        {budwormmale, {{1, 20, 20}, {2, 20, 20}, {3, 20, 20}}, NOFIT_ALLFULL},
        {budwormmale, {{1, 0, 20}, {2, 11, 20}, {3, 20, 20}}, NOFIT_NONE},   // only its own curve runs off
        {up, up, NOFIT_DIVERGES},
        {up, {{1, 0, 10}, {2, 5, 10}, {3, 10, 10}}, NOFIT_DIVERGES},
        {up, down, NOFIT_NONE},
        {budwormmale, up, NOFIT_NONE},
    };
    for (auto &c : cases)
        for (double sign : {1.0, -1.0})
            EXPECT_EQ(cause(model2, c.base, c.sec, sign), c.cause) << datafile(c.sec, sign);
    // Over three populations: the common slope runs off only where all three
    // split the same way; a population all at 0% is named, unless all are.
    const Rows none = {{1, 0, 10}, {2, 0, 10}};
    struct {
        std::vector<Rows> sets;
        int cause, who;
    } three[] = {
        {{up, up, up}, NOFIT_DIVERGES, -1},
        {{up, up, down}, NOFIT_NONE, -1},
        {{up, budwormmale, up}, NOFIT_NONE, -1},
        {{up, none, up}, NOFIT_ALLZERO, 1},
        {{none, none, none}, NOFIT_ALLZERO, -1},
        {{up, {}, up}, NOFIT_DIVERGES, -1},   // no subjects: no constraint
    };
    for (auto &c : three)
        for (double sign : {1.0, -1.0}) {
            int who = -2;
            EXPECT_EQ(cause(model2, c.sets, sign, &who), c.cause);
            EXPECT_EQ(who, c.who);
        }
}

// A p-value table row adds one level to a baseline that has a maximum; a
// further level only adds constraints, so the row has one too.
TEST(Existence, PValueRowsKeepTheBaselineVerdict)
{
    const Rows sets[] = {budwormmale,
                         {{1, 1, 10}, {2, 4, 10}, {3, 10, 10}},
                         {{0, 0, 14}, {1.6, 1, 40}, {2.8, 12, 24}, {3.4, 20, 20}}};
    for (const Rows &b : sets) {
        ASSERT_EQ(cause(model1, b, {}, 1), NOFIT_NONE);
        for (double at : {-100.0, 0.0, 2.0, 2.8, 100.0})
            for (int m : {0, 1, 7})
                for (int k = 0; k <= m; k++) {
                    Rows r = b;
                    r.push_back({at, double(k), double(m)});
                    EXPECT_EQ(cause(model1, r, {}, 1), NOFIT_NONE);
                }
    }
}

// A discriminating-dose test in which nothing died: model (2) has no
// maximum, so no secondary ED50; the equal-ED50 statistic g1 - g0 rests on
// two fits that exist.  Status 0: the analysis was written, gap named.
TEST(Existence, OneLevelAtZeroGoesOnWithTheGapNamed)
{
    TempDir d;
    spit("m.dat", datafile(budwormmale));
    spit("s.dat", "1\n2.5 0 20\n");
    Session s = runsession("", {"--batch", "--supplement", "--json", "j.jsonl", "m.dat", "s.dat"});
    EXPECT_EQ(s.status, 0);
    const std::string &t = s.report;
    EXPECT_NE(t.find("ED50           no finite estimate no finite estimate\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\nSecondary data: every level at 0% - the ED50 lies above the doses tested.\n"),
              std::string::npos);
    // R: deviance of the pooled fit 30.073703 less that of the baseline 1.296815.
    EXPECT_NEAR(after(t, "Likelihood ratio statistic   "), 28.776888, 5e-4);
    // g1 - g0 rests on two fits that exist; the supplement lists model (2) at its supremum.
    size_t sup = t.find("Supplementary results: combined");
    EXPECT_EQ(t.substr(0, sup).find("(limit)"), std::string::npos);
    EXPECT_NE(t.find("(2) Equal slopes               1.2968    0.8987     4    1.0000 (limit)"),
              std::string::npos)
        << t.substr(sup);
    EXPECT_NE(t.find("differ (L.R. p = 0.0000): the secondary ED50 lies at least 2.1937 dose units"),
              std::string::npos);
    EXPECT_EQ(t.find("nan"), std::string::npos);
    EXPECT_EQ(t.find("inf"), std::string::npos);
    std::string j = slurp("j.jsonl");
    EXPECT_NE(j.find("\"gaps\":[{\"fit\":\"equal_slopes\""), std::string::npos) << j;
}

// A quasi-separated secondary set: no curve of its own, so the slopes test
// is a limit (g3 - g0, the secondary's supremum G^2 being 0) and its Z test
// is a gap; the ED50 test under equal slopes exists as before.
TEST(Existence, QuasiSeparatedSecondaryGivesLimits)
{
    TempDir d;
    spit("m.dat", datafile(budwormmale));
    spit("s.dat", "3\n1 0 20\n2 11 20\n3 20 20\n");
    Session s = runsession("", {"--batch", "m.dat", "s.dat"});
    EXPECT_EQ(s.status, 0);
    const std::string &t = s.report;
    EXPECT_NE(t.find("Slope            0.7369   0.1107 no finite estimate\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Secondary data: no finite estimate - a slope grows without bound.\n"),
              std::string::npos);
    size_t slopes = t.find("Testing for equality of slopes");
    ASSERT_NE(slopes, std::string::npos);
    std::string block = t.substr(slopes, t.find("\nTesting for equal ED50", slopes) - slopes);
    EXPECT_NE(block.find("Z statistic                no finite estimate\n"), std::string::npos) << block;
    // R: deviance of model (2) 19.599350 less that of the baseline 1.296815.
    EXPECT_NEAR(after(block, "Likelihood ratio statistic"), 18.302535, 5e-4);
    EXPECT_NE(block.find(" (limit)\n"), std::string::npos);
    // R: model (1) 20.872265 less model (2).
    size_t eq = t.find("Testing for equal ED50's, assuming equal slopes");
    EXPECT_NEAR(after(t.substr(eq), "Likelihood ratio statistic"), 1.272914, 5e-4);
}

// A secondary set with a poor fit: the supplement's tests become
// quasi-likelihood F tests and the ratio limits use t, the conclusion reads
// the F tests.  Reference: R 4.2.2, quasibinomial probit glm, anova(test =
// "F"); the Fieller potency limits with qt(0.975, 9) from the observed
// information (optimHess) scaled by Pearson / df.  The secondary slope is
// not clear of zero with qt(0.975, 4) (0.3382, scaled standard error
// 0.2053), so RR50 and RR90 have no limits.
TEST(Existence, HeterogeneityScalesTheSupplement)
{
    TempDir d;
    spit("m.dat", datafile(budwormmale));
    spit("h.dat", "6\n0 2 20\n1 12 20\n2 3 20\n3 15 20\n4 8 20\n5 19 20\n");
    Session s = runsession("", {"--batch", "--supplement", "--log-doses", "2", "m.dat", "h.dat"});
    EXPECT_EQ(s.status, 0);
    std::string t = s.report.substr(s.report.find("Supplementary results: combined"));
    struct {
        const char *row;
        double f, p;
    } tests[] = {{"Equal slopes                   9.6887    0.0019", 2.549584, 0.148990},
                 {"Equal ED50s, equal slopes      0.8718    0.3505", 0.179330, 0.681890}};
    for (auto &c : tests) {
        size_t at = t.find(c.row);
        ASSERT_NE(at, std::string::npos) << t;
        double f = NAN, p = NAN;
        sscanf(t.c_str() + at + strlen(c.row), "%lf %lf", &f, &p);
        EXPECT_NEAR(f, c.f, 5e-4);
        EXPECT_NEAR(p, c.p, 5e-4);
    }
    EXPECT_NEAR(after(t, "Potency     0.3456  "), -1.869953, 1e-3);
    EXPECT_NEAR(after(t, "Potency     0.3456   -1.8700 "), 2.795543, 1e-3);
    EXPECT_NE(t.find("RR50        0.3295 no limits                   1.257  no limits\n"), std::string::npos) << t;
    EXPECT_NE(t.find("RR50, RR90: no limits, the secondary slope is not significantly different from\nzero."),
              std::string::npos);
    EXPECT_NE(t.find("Slopes do not differ (F p = 0.1490). ED50s do not differ (F p = 0.6819)"),
              std::string::npos)
        << t;
    // The default report keeps the unscaled statistics.
    EXPECT_NE(s.report.find("Likelihood ratio statistic   9.6887\n              with p-value   0.0019"),
              std::string::npos);
}

// A heterogeneous baseline: each p-value table gets a companion in the
// supplement, p from F = L.R. / h on (1, df), and a sentence on which deaths
// are significant under each.  Reference: R 4.2.2, the glm deviance with the
// group at the ED50 added, pf(lr / h, 1, 4).
TEST(Existence, ScaledCompanionPValueTable)
{
    TempDir d;
    spit("h.dat", "6\n0 2 20\n1 12 20\n2 3 20\n3 15 20\n4 8 20\n5 19 20\n");
    Session s = runsession("", {"--batch", "--supplement", "--m", "10", "h.dat"});
    EXPECT_EQ(s.status, 0);
    std::string t = s.report.substr(s.report.find("Supplementary results: baseline"));
    ASSERT_NE(t.find("P-values for a secondary sample size of 10, scaled by the heterogeneity factor"),
              std::string::npos)
        << t;
    const double fp[3] = {0.254923, 0.390941, 0.526213}, lrp[3] = {0.000311, 0.009052, 0.059680};
    const char *rows[3] = {"        0 or 10", "        1 or 9 ", "        2 or 8 "};
    for (int k = 0; k < 3; k++) {
        size_t at = t.find(rows[k]);
        ASSERT_NE(at, std::string::npos);
        double a = NAN, b = NAN;
        sscanf(t.c_str() + at + strlen(rows[k]), "%lf %lf", &a, &b);
        EXPECT_NEAR(a, lrp[k], 5e-4);
        EXPECT_NEAR(b, fp[k], 5e-4);
    }
    EXPECT_NE(t.find("Significant at the 5% level: 0 to 1 or 9 to 10 deaths by the likelihood-ratio\n"
                     "test; none by the F test on (1, 4) df."),
              std::string::npos);
}

// A limit beyond the doubles in real units is said in words, never "inf".
TEST(Existence, LimitsInWords)
{
    rrsummary v{};
    v.levels = 1;
    v.ed50p = 0.01;
    v.pot = {2, -1, 400, true};
    v.base = 10;
    EXPECT_NE(conclusion(v).find("needs 100.0 (at least 0.1000, no upper limit) times"), std::string::npos)
        << conclusion(v);
    v.pot = {2, -400, 3, true};
    EXPECT_NE(conclusion(v).find("(at most 1000, no lower limit)"), std::string::npos) << conclusion(v);
    v.pot = {2, -400, 400, true};
    EXPECT_EQ(conclusion(v).find("inf"), std::string::npos) << conclusion(v);
}

// Profile-likelihood bounds where an estimate runs off.  Reference: R 4.2.2,
// the same profiles by glm fits with the parameter held (an offset or a
// shifted dose) and uniroot on the deviance: secondary ED50 4.4638284 and
// log ratio 2.1937327 (one-sided, 2.7055); the quasi-separated set's own
// ED50 1.7642212 to 2.1469732 (3.8415) and slope 1.8453137 (2.7055).
TEST(Existence, ProfileBoundsAgreeWithR)
{
    TempDir d;
    spit("m.dat", datafile(budwormmale));
    spit("s1.dat", "1\n2.5 0 20\n");
    spit("sq.dat", "3\n1 0 20\n2 11 20\n3 20 20\n");
    Session a = runsession("", {"--batch", "--supplement", "m.dat", "s1.dat"});
    std::string t = a.report;
    EXPECT_NEAR(after(t, "Secondary ED50, equal slopes: at least "), 4.4638284, 1e-3) << t;
    EXPECT_NEAR(after(t, "Log ratio of ED50s, secondary minus baseline: at least "), 2.1937327, 1e-3);
    EXPECT_NE(t.find("2.1937 dose units\nabove the baseline ED50 (one-sided 95% profile-likelihood limit)."),
              std::string::npos);
    Session b = runsession("", {"--batch", "--supplement", "--log-doses", "2", "m.dat", "s1.dat"});
    // 2^2.1937327 = 4.57497
    EXPECT_NE(b.report.find("the secondary population needs at least 4.575 times\nthe baseline dose for 50% "
                            "mortality (one-sided 95% profile-likelihood limit)."),
              std::string::npos)
        << b.report;
    // The mirror image: the same bound, below.
    spit("mm.dat", datafile(budwormmale, -1));
    spit("ms1.dat", "1\n-2.5 0 20\n");
    Session m = runsession("", {"--batch", "--supplement", "mm.dat", "ms1.dat"});
    EXPECT_NE(m.report.find("lies at least 2.1937 dose units\nbelow the baseline ED50"), std::string::npos)
        << m.report;
    Session c = runsession("", {"--batch", "--supplement", "m.dat", "sq.dat"});
    t = c.report;
    EXPECT_NEAR(after(t, "Secondary ED50, its own curve: "), 1.7642212, 1e-3) << t;
    EXPECT_NEAR(after(t, "Secondary ED50, its own curve: 1.7642 to "), 2.1469732, 1e-3);
    EXPECT_NEAR(after(t, "Secondary slope, its own curve: at least "), 1.8453137, 1e-3);
}

// The same bounds in full, to the 1e-6 they are found to: the one-sided
// limits above and their mirror images below, the quasi-separated set's
// range and slope bound.
TEST(Existence, ProfileBoundsToAMillionth)
{
    auto bounds = [](const Rows &base, const Rows &sec, double sign) {
        std::vector<PopulationRecord> pops(2);
        for (int k = 0; k < 2; k++)
            for (const Row &r : k ? sec : base)
                pops[static_cast<size_t>(k)].data.push_back({sign * r.x, r.d, r.n});
        Scripted quiet("");
        return profilebounds(computecombined(pops));
    };
    for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        Bounds one = bounds(budwormmale, {{2.5, 0, 20}}, sign);
        const Bound &ed = one.seced50, &lr = one.logratio;
        ASSERT_TRUE(ed.made && lr.made);
        EXPECT_EQ(ed.lower, sign > 0);
        EXPECT_EQ(ed.upper, sign < 0);
        EXPECT_NEAR(sign > 0 ? ed.lo : -ed.hi, 4.4638284, 1e-6);
        EXPECT_NEAR(sign > 0 ? lr.lo : -lr.hi, 2.1937327, 1e-6);
        EXPECT_EQ(ed.cut, 2.7055);
    }
    Bounds sq = bounds(budwormmale, {{1, 0, 20}, {2, 11, 20}, {3, 20, 20}}, 1);
    ASSERT_TRUE(sq.ownced50.made && sq.ownced50.lower && sq.ownced50.upper);
    EXPECT_EQ(sq.ownced50.cut, 3.8415);
    EXPECT_NEAR(sq.ownced50.lo, 1.7642212, 1e-6);
    EXPECT_NEAR(sq.ownced50.hi, 2.1469732, 1e-6);
    ASSERT_TRUE(sq.ownslope.made && sq.ownslope.lower && !sq.ownslope.upper);
    EXPECT_NEAR(sq.ownslope.lo, 1.8453137, 1e-6);
}

namespace {

// The report's conclusion as one line.
std::string conclusionof(const std::string &report)
{
    size_t at = report.find("Conclusion\n~~~~~~~~~~\n");
    if (at == std::string::npos)
        return "";
    at += 22;
    std::string t = report.substr(at, report.find("\n\n", at) - at);
    for (char &c : t)
        if (c == '\n')
            c = ' ';
    return t;
}

// The longest run of digits in s.
size_t longestdigits(const std::string &s)
{
    size_t best = 0, run = 0;
    for (char c : s) {
        run = isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

} // namespace

// A separate fit whose slope is not clear of zero (Fieller's g >= 1) places
// no lethal dose, so RR50 and RR90 have no limits: the supplement's table,
// its conclusion, the screen summary and the JSON line say so alike, and no
// figure runs to dozens of digits.  Where the limits exist the conclusion's
// figures are the table's.  R (glm, probit), slope over its standard error:
// 0.63 (secondary 9 and 11 of 20), 0.32 (9 and 10), 1.18 (the
// flat baseline, against a secondary at 5.86); budworm-female 6.2.
TEST(Existence, RatioLimitsFollowTheSlopes)
{
    struct {
        const char *base, *sec;
        const char *weak;   // the slope named, nullptr when the limits exist
    } cases[] = {
        {"m.dat", "2\n1 9 20\n5 11 20\n", "secondary"},
        {"m.dat", "2\n0 9 20\n5 10 20\n", "secondary"},
        {"w.dat", "6\n0 4 20\n1 8 20\n2 12 20\n3 13 20\n4 18 20\n5 20 20\n", "baseline"},
        {"m.dat", "6\n0 0 20\n1 2 20\n2 6 20\n3 10 20\n4 12 20\n5 16 20\n", nullptr},
    };
    TempDir d;
    spit("m.dat", datafile(budwormmale));
    spit("w.dat", "6\n0 8 20\n1 10 20\n2 9 20\n3 11 20\n4 10 20\n5 12 20\n");
    for (auto &c : cases)
        for (const char *base : {"10", ""}) {
            SCOPED_TRACE(std::string(c.sec) + " log base " + base);
            spit("s.dat", c.sec);
            std::vector<std::string> args = {"--batch", "--supplement", "--json", "j.json"};
            if (*base)
                args.insert(args.end(), {"--log-doses", base});
            args.insert(args.end(), {c.base, "s.dat"});
            Session s = runsession("", args);
            EXPECT_EQ(s.status, 0);
            std::string t = s.report.substr(s.report.find("Supplementary results: combined"));
            std::string concl = conclusionof(t);
            ASSERT_FALSE(concl.empty()) << t;
            EXPECT_LT(longestdigits(concl), 9u) << concl;
            for (const char *bad : {"inf", "nan", "(0 to", " 0 ("})
                EXPECT_EQ(concl.find(bad), std::string::npos) << concl;
            // The screen repeats the report's conclusion.
            EXPECT_NE(s.transcript.find("  " + concl + "\r\n"), std::string::npos) << s.transcript;
            auto rowof = [&](const std::string &name) {
                size_t at = t.find("\n" + name + " ");
                return at == std::string::npos ? std::string() : t.substr(at + 1, t.find('\n', at + 1) - at - 1);
            };
            std::string n50 = *base ? "RR50" : "LD50", line = rowof(n50);
            ASSERT_FALSE(line.empty()) << t;
            std::string j = slurp("j.json");
            size_t rr = j.rfind("\"rr50\":{");
            ASSERT_NE(rr, std::string::npos);
            j = j.substr(rr, j.find("\"rr90\"", rr) - rr);
            std::string said = std::string("  ") + (*base ? "RR50 " : "LD50 difference ");
            if (c.weak) {
                EXPECT_NE(line.find("no limits"), std::string::npos) << line;
                EXPECT_NE(t.find(std::string(": no limits, the ") + c.weak + " slope is not significantly"),
                          std::string::npos)
                    << t;
                EXPECT_NE(concl.find(std::string("without confidence limits (the ") + c.weak + " slope"),
                          std::string::npos)
                    << concl;
                EXPECT_EQ(count(j, "\"lower\":null,\"upper\":null"), *base ? 2u : 1u) << j;
                size_t at = s.transcript.find(said);
                ASSERT_NE(at, std::string::npos) << s.transcript;
                EXPECT_NE(s.transcript.find(" (no limits)\r\n", at), std::string::npos) << s.transcript;
            } else {
                EXPECT_EQ(count(j, "null"), *base ? 0u : 1u) << j;   // no real units without a base
                // The table's figures, in the conclusion and on the screen alike.
                auto figure = [&](const std::string &row) {
                    char e[32], a[32], b[32];
                    int skip = *base ? 39 : 9;   // past the name (and the log-ratio columns)
                    if (sscanf(row.c_str() + skip, "%31s %31s %31s", e, a, b) != 3)
                        return std::string("?");
                    return std::string(e) + " (" + a + " to " + b + ")";
                };
                EXPECT_NE(s.transcript.find(said + figure(line) + "\r\n"), std::string::npos)
                    << figure(line) << s.transcript;
                std::string pot = figure(rowof(*base ? "Potency" : "ED50 (2)"));
                EXPECT_NE(concl.find(pot), std::string::npos) << concl << "\n" << pot;
            }
        }
}
