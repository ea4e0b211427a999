// Combined analysis: the report section, the equal-ED50 fit and its
// restarts, and the data that are refused before any fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/analysis.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "tests/oracle.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

namespace {

// Tobacco budworm: log2 dose, 20 moths per dose.
const Rows &budbase = budworm1, &budsec = budworm2;
const Rows budsec1 = {{3, 10, 20}};
const Rows budsec2 = {{1, 2, 20}, {4, 12, 20}};

// opt5 on the two sets, with the keys and lines of script.
ReportRun combined(const Rows &base, const Rows &sec, const std::string &script = "")
{
    dmat d1 = datamatrix(base, 0), d2 = datamatrix(sec, 1);
    return runreport(script, [&] {
        return opt5(static_cast<int>(base.size()), d1, static_cast<int>(sec.size()), d2);
    });
}

// The number after the first occurrence of label following the heading.
double after(const std::string &report, const std::string &heading, const std::string &label)
{
    size_t p = report.find(heading);
    if (p != std::string::npos)
        p = report.find(label, p + heading.size());
    EXPECT_NE(p, std::string::npos) << heading << " / " << label;
    return p == std::string::npos ? NAN : std::atof(report.c_str() + p + label.size());
}

const char *const notequal = "Testing for equal ED50's, not assuming equal slopes\n";
const char *const lrlabel = "Likelihood ratio statistic";

std::string golden(const std::string &name) { return srcpath("tests/golden/combined_" + name + ".out"); }


// An independent maximum-likelihood fit of P = Phi(b_k (x + c_k)), with one
// of the two parameters shared by every population: a grid over the shared
// one, and for each grid value the other parameter of each population by
// golden section (the log-likelihood is concave in it).  Exact normal CDF.
struct Obs {
    double x, d, n;
    int k;
};

double obsll(const std::vector<Obs> &r, int k, double b, double c)
{
    double s = 0;
    for (const auto &w : r) {
        if (w.k != k)
            continue;
        double p = oracle::Phi(b * (w.x + c));
        if (w.d > 0)
            s += w.d * std::log(p);
        if (w.n - w.d > 0)
            s += (w.n - w.d) * std::log(1 - p);
    }
    return s;
}

double goldenmax(const std::function<double(double)> &fn, double lo, double hi)
{
    const double q = (std::sqrt(5.0) - 1) / 2;
    double a = hi - q * (hi - lo), b = lo + q * (hi - lo), fa = fn(a), fb = fn(b);
    for (int i = 0; i < 300 && hi - lo > 1e-12; i++) {
        if (std::isinf(fa) && std::isinf(fb)) {
            // Both outside where the curve is finite, which lies between them.
            lo = a;
            hi = b;
            a = hi - q * (hi - lo);
            b = lo + q * (hi - lo);
            fa = fn(a);
            fb = fn(b);
        } else if (fa < fb) {
            lo = a;
            a = b;
            fa = fb;
            b = lo + q * (hi - lo);
            fb = fn(b);
        } else {
            hi = b;
            b = a;
            fb = fa;
            a = hi - q * (hi - lo);
            fa = fn(a);
        }
    }
    return fn((lo + hi) / 2);
}

// G^2 at the maximum; sharedslope: equal slopes, else equal ED50s.
double maxgsq(const std::vector<Obs> &r, bool sharedslope)
{
    double lo = HUGE_VAL, hi = -HUGE_VAL, sat = 0;
    int npop = 1;
    for (const auto &w : r) {
        lo = std::fmin(lo, w.x);
        hi = std::fmax(hi, w.x);
        npop = std::max(npop, w.k + 1);
        if (w.d > 0)
            sat += w.d * std::log(w.d / w.n);
        if (w.n - w.d > 0)
            sat += (w.n - w.d) * std::log(1 - w.d / w.n);
    }
    double span = hi - lo, clo = -(hi + 4 * span), chi = -(lo - 4 * span), bmax = 60 / span;
    auto profile = [&](double s) {
        double t = 0;
        for (int k = 0; k < npop; k++)
            t += sharedslope ? goldenmax([&](double c) { return obsll(r, k, s, c); }, clo, chi)
                             : goldenmax([&](double b) { return obsll(r, k, b, s); }, -bmax, bmax);
        return t;
    };
    double s0 = sharedslope ? -bmax : clo, s1 = sharedslope ? bmax : chi;
    const int ng = 3000;
    double h = (s1 - s0) / ng, best = -HUGE_VAL, bs = s0;
    for (int i = 0; i <= ng; i++) {
        double v = profile(s0 + i * h);
        if (v > best) {
            best = v;
            bs = s0 + i * h;
        }
    }
    return 2 * (sat - goldenmax(profile, bs - h, bs + h));
}

std::vector<Obs> obs(const Rows &rows, int k)
{
    std::vector<Obs> r;
    for (const auto &w : rows)
        r.push_back({w[0], w[1], w[2], k});
    return r;
}

std::vector<Obs> both(const Rows &base, const Rows &sec)
{
    std::vector<Obs> r = obs(base, 0), s = obs(sec, 1);
    r.insert(r.end(), s.begin(), s.end());
    return r;
}

// The equal-ED50 fit from its stated start alone, after the separate fits
// and model (1) on which that start rests.
struct Stated {
    int status;
    double g4, g0, g2;
};

Stated statedfit(const Rows &base, const Rows &sec)
{
    Scripted s("");
    CombinedResult r = computecombined(populationsof(base, sec));
    EXPECT_TRUE(r.fitted) << r.why;
    return {r.ed50stated, r.g4stated, r.own[0].g, r.own[1].g};
}

// The combined record holds what the report prints; computing it writes
// the progress lines and nothing to the report.
TEST(Combined, RecordHoldsThePrintedFigures)
{
    TempDir t;
    CombinedResult keyed;
    ReportRun r = runreport("", [&] {
        dmat d1 = datamatrix(budbase, 0), d2 = datamatrix(budsec, 1);
        return opt5(static_cast<int>(budbase.size()), d1, static_cast<int>(budsec.size()), d2, &keyed);
    });
    ASSERT_EQ(keyed.stage, Stage::done);
    EXPECT_TRUE(keyed.full && keyed.hased50);
    char line[80];
    const TestPair *tests[] = {&keyed.eqslopes, &keyed.eqed50free, &keyed.eqed50};
    for (const TestPair *tp : tests) {
        std::snprintf(line, sizeof line, "Z statistic                %8.4lf\n              with p-value %8.4lf\n",
                      tp->z, tp->zp);
        EXPECT_NE(r.report.find(line), std::string::npos) << line;
        std::snprintf(line, sizeof line, "Likelihood ratio statistic %8.4lf\n              with p-value %8.4lf\n",
                      tp->lr, tp->lrp);
        EXPECT_NE(r.report.find(line), std::string::npos) << line;
    }
    std::snprintf(line, sizeof line, "Slope          %8.4lf %8.4lf %8.4lf %8.4lf\n", keyed.own[0].ests[1],
                  std::sqrt(keyed.own[0].vc[1][1]), keyed.own[1].ests[1], std::sqrt(keyed.own[1].vc[1][1]));
    EXPECT_NE(r.report.find(line), std::string::npos) << line;

    Scripted s("");
    CombinedResult alone = computecombined(populationsof(budbase, budsec));
    EXPECT_TRUE(samebits(alone.g4, keyed.g4));
    EXPECT_TRUE(samebits(alone.eqed50free.z, keyed.eqed50free.z));
    EXPECT_EQ(s.sc.transcript + "\r\nTest Results completed\r\n\n", r.screen);
}

// A set compared with itself: the fits agree to rounding, and a
// likelihood-ratio statistic a hair below 0 is 0, not "-0.0000"; the Z
// statistics keep their sign.
TEST(Combined, SameSetTwiceGivesNoNegativeStatistic)
{
    TempDir t;
    for (const Rows *set : {&beetle, &budbase}) {
        ReportRun r = combined(*set, *set);
        EXPECT_EQ(count(r.report, "Likelihood ratio statistic   0.0000\n              with p-value   1.0000"), 3u)
            << r.report;
        EXPECT_EQ(count(r.report, "Likelihood ratio statistic  -0.0000"), 0u);
    }
    EXPECT_EQ(lrstatistic(-4.9e-5), 0);
    EXPECT_EQ(lrstatistic(-5.1e-5), -5.1e-5);   // no rounding: a fit that fell short shows
    EXPECT_EQ(lrstatistic(2e-9), 2e-9);
}

TEST(Combined, ReportMatchesGolden)
{
    struct {
        const char *name;
        const Rows *sec;
    } cases[] = {
        {"budworm", &budsec},
        {"onelevel", &budsec1},
        {"twolevels", &budsec2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        ReportRun r = combined(budbase, *c.sec);
        EXPECT_EQ(r.ret, 1);
        expectgolden(std::string("combined_") + c.name + ".out", r.report);
    }
}

// The figures users compare with other probit software (R's glm, probit link).
TEST(Combined, BudwormAgreesWithR)
{
    TempDir t;
    ReportRun r = combined(budbase, budsec);
    auto row = [&](const char *table, const char *label) {
        std::array<double, 4> v{NAN, NAN, NAN, NAN};
        size_t p = r.report.find(table);
        if (p != std::string::npos)
            p = r.report.find(std::string("\n") + label, p);
        EXPECT_NE(p, std::string::npos) << table << label;
        if (p != std::string::npos)
            std::sscanf(r.report.c_str() + p + 16, "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]);
        return v;
    };
    const char *eqslopes = "(2) Assuming Equal Slopes", *unc = "(3) Unconstrained";
    // Printed with four decimals: within half a unit of the last digit.
    const double tol = 5.01e-5;
    EXPECT_NEAR(row(eqslopes, "Intercept")[0], -1.4066849, tol);
    EXPECT_NEAR(row(eqslopes, "Intercept")[2], -2.0603296, tol);
    EXPECT_NEAR(row(eqslopes, "Slope")[0], 0.6324486, tol);
    EXPECT_NEAR(row(unc, "Intercept")[0], -1.6459227, tol);
    EXPECT_NEAR(row(unc, "Slope")[0], 0.7368864, tol);
    EXPECT_NEAR(row(unc, "Intercept")[2], -1.8007151, tol);
    EXPECT_NEAR(row(unc, "Slope")[2], 0.5452316, tol);
}

// The likelihood-ratio statistics against independent maximizations.
TEST(Combined, StatisticsAgreeWithIndependentFits)
{
    struct {
        const char *name;
        const Rows *sec;
        const char *heading;
    } cases[] = {
        {"full block, equal ED50s", &budsec, "Testing for equal ED50's, assuming equal slopes\n"},
        // The reduced block with two levels compares model (1) with equal
        // slopes, leaving the secondary data's own lack of fit out.
        {"two levels", &budsec2, "Testing for equal ED50's, assuming equal slopes\n"},
        {"one level", &budsec1, "Testing for equal ED50's, assuming equal slopes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        ReportRun r = combined(budbase, *c.sec);
        std::vector<Obs> all = both(budbase, *c.sec), pooled = all;
        for (auto &w : pooled)
            w.k = 0;
        double want = maxgsq(pooled, true) - maxgsq(all, true);
        EXPECT_NEAR(after(r.report, c.heading, lrlabel), want, 2e-4);
    }
    TempDir t;
    ReportRun r = combined(budbase, budsec);
    double sep = maxgsq(obs(budbase, 0), true) + maxgsq(obs(budsec, 0), true);
    EXPECT_NEAR(after(r.report, "Testing for equality of slopes\n", lrlabel),
                maxgsq(both(budbase, budsec), true) - sep, 2e-4);
    EXPECT_NEAR(after(r.report, notequal, lrlabel), maxgsq(both(budbase, budsec), false) - sep,
                2e-4);
}

// Assays where the equal-ED50 fit from the stated start fails, or stops at a
// lesser maximum, and a restart reaches the maximum.
TEST(Combined, EqualED50FitReachesMaximum)
{
    struct {
        const char *name;
        Rows base, sec;
    } cases[] = {
        {"stated start fails",
         {{1.09, 11, 27}, {1.287, 14, 31}, {1.561, 20, 33}, {1.675, 34, 49}},
         {{1.241, 2, 21}, {1.422, 25, 47}, {1.587, 31, 35}}},
        {"stated start at the lesser maximum",
         {{0.893, 3, 25}, {1.24, 12, 41}, {1.537, 17, 44}, {1.878, 29, 40}, {2.235, 25, 26}},
         {{0.864, 9, 40}, {1.227, 26, 42}, {1.543, 19, 20}}},
        {"stated start far off",
         {{0.232, 2, 31}, {0.506, 7, 47}, {0.853, 7, 22}, {1.159, 26, 34}, {1.44, 25, 31}, {1.765, 37, 43}},
         {{0.347, 10, 24}, {0.665, 20, 48}, {0.973, 25, 37}}},
        // Every start stops at a lesser maximum; the profile over the
        // common ED50 finds the highest.
        {"every start at a lesser maximum",
         {{0, 7, 20}, {0.5, 14, 20}, {1, 18, 20}, {1.5, 19, 20}, {2, 20, 20}},
         {{0.25, 0, 20}, {0.75, 1, 20}, {1.25, 9, 20}}},
        {"every start at a lesser maximum, falling",
         {{0, 0, 20}, {0.5, 0, 20}, {1, 3, 20}, {1.5, 17, 20}, {2, 20, 20}},
         {{0.25, 12, 20}, {0.75, 19, 20}, {1.25, 20, 20}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        double sep = maxgsq(obs(c.base, 0), true) + maxgsq(obs(c.sec, 0), true);
        double want = maxgsq(both(c.base, c.sec), false) - sep;
        Stated s = statedfit(c.base, c.sec);
        if (s.status == NEWTON_OK) {
            EXPECT_GT(s.g4 - (s.g0 + s.g2), want + 0.01) << "the fixture no longer needs a restart";
        }
        ReportRun r = combined(c.base, c.sec);
        EXPECT_EQ(r.ret, 1);
        EXPECT_NEAR(after(r.report, notequal, lrlabel), want, 2e-4);
        EXPECT_NE(r.report.find("End of PROBIT analysis of combined data set"), std::string::npos);
    }
}

// Where the stated start reaches the maximum, its fit gives the statistic.
TEST(Combined, StatedStartKeptWhenItReachesMaximum)
{
    TempDir t;
    Stated s = statedfit(budbase, budsec);
    ASSERT_EQ(s.status, NEWTON_OK);
    char want[64];
    std::snprintf(want, sizeof want, "Likelihood ratio statistic %8.4lf\n", s.g4 - (s.g0 + s.g2));
    ReportRun r = combined(budbase, budsec);
    size_t p = r.report.find(notequal);
    ASSERT_NE(p, std::string::npos);
    EXPECT_EQ(r.report.find(lrlabel, p), r.report.find(want, p));
}

// Minimum over u of f by golden section on [lo, hi] (f unimodal there).
double golden(const std::function<double(double)> &f, double lo, double hi, double *at)
{
    const double r = (std::sqrt(5.0) - 1) / 2;
    double a = lo, b = hi;
    for (int i = 0; i < 200; i++) {
        double c = b - r * (b - a), d = a + r * (b - a);
        if (f(c) < f(d))
            b = d;
        else
            a = c;
    }
    *at = (a + b) / 2;
    return f(*at);
}

// G^2 of one population's curve Phi(b (x + c)), exact normal tails,
// minimized over b (convex in b).
double g2at(const Rows &rows, double c)
{
    auto g2 = [&](double b) {
        double s = 0;
        for (auto &w : rows) {
            double p = oracle::Phi(b * (w[0] + c)), n = w[2], y = w[1];
            if (y > 0)
                s += 2 * y * std::log(y / (n * p));
            if (n - y > 0)
                s += 2 * (n - y) * std::log((n - y) / (n * (1 - p)));
        }
        return s;
    };
    double b;
    return golden(g2, 0, 20, &b);
}

// No start of the stated iteration reaches a maximum of the equal-ED50
// model: the fallback from all three starts, and the report runs to its
// end.  Its statistic is checked against profile minima over the common
// location: G^2 of equal ED50s less that of separate curves.
TEST(Combined, EqualED50FitRescuedWhenNoStartFinishes)
{
    TempDir t;
    const Rows base = {{1.023, 3, 42}, {1.417, 6, 28}, {1.699, 11, 22}, {2.041, 31, 36}};
    const Rows sec = {{1.598, 5, 42}, {1.937, 18, 45}, {2.275, 19, 20}};
    Stated st = statedfit(base, sec);
    ASSERT_NE(st.status, NEWTON_OK);
    ReportRun r = combined(base, sec);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(count(r.report, "no finite estimate"), 0u);
    ASSERT_NE(r.report.find("End of PROBIT analysis of combined data set"), std::string::npos);

    double c;
    double eq = golden([&](double u) { return g2at(base, u) + g2at(sec, u); }, -3, 0, &c);
    double sep = golden([&](double u) { return g2at(base, u); }, -3, 0, &c) +
                 golden([&](double u) { return g2at(sec, u); }, -3, 0, &c);
    size_t p = r.report.find(notequal);
    ASSERT_NE(p, std::string::npos);
    p = r.report.find(lrlabel, p);
    ASSERT_NE(p, std::string::npos);
    double printed = std::atof(r.report.c_str() + p + std::string(lrlabel).size());
    EXPECT_NEAR(printed, eq - sep, 2e-3) << eq << " " << sep;
}

// G^2 at the supremum of the equal-ED50 model over its whole space: each
// slope over the whole line by golden section on its arctangent (so that a
// step, a slope of 1e12, is within reach), the common ED50 on a grid over
// the doses and well beyond, then on finer grids around the best point.
double supgsq4(const std::vector<Obs> &r)
{
    double lo = HUGE_VAL, hi = -HUGE_VAL, sat = 0;
    for (const auto &w : r) {
        lo = std::fmin(lo, w.x);
        hi = std::fmax(hi, w.x);
        if (w.d > 0)
            sat += w.d * std::log(w.d / w.n);
        if (w.n - w.d > 0)
            sat += (w.n - w.d) * std::log(1 - w.d / w.n);
    }
    const double right = std::acos(0.0);
    auto profile = [&](double mu) {
        double t = 0;
        for (int k = 0; k < 2; k++)
            t += goldenmax([&](double th) { return obsll(r, k, std::tan(th), -mu); }, -right, right);
        return t;
    };
    double span = hi - lo, a = lo - 3 * span, b = hi + 3 * span, best = -HUGE_VAL, at = a;
    for (int zoom = 0; zoom < 6; zoom++) {
        const int ng = zoom ? 200 : 2000;
        double h = (b - a) / ng;
        for (int i = 0; i <= ng; i++) {
            double v = profile(a + i * h);
            if (v > best)
                best = v, at = a + i * h;
        }
        a = at - 2 * h;
        b = at + 2 * h;
    }
    return 2 * (sat - best);
}

// Where the equal-ED50 likelihood rises to a supremum that no finite
// estimate attains (the secondary slope runs off), the report, the
// supplement and the record give the supremum's G^2 and statistic as a
// limit, checked against the search above.  Mirrored doses turn every
// curve round: the same figures.
TEST(Combined, EqualED50SupremumOnTheBoundary)
{
    const Rows base = {{-0.30103, 6, 40}, {0, 10, 40}, {0.30103, 24, 40}, {0.60206, 31, 40}, {0.90309, 39, 40}};
    // Symmetric about 0.5: its own ED50, where the secondary below steps,
    // so that the profile is flat to first order there.
    const Rows even = {{0, 4, 20}, {0.5, 10, 20}, {1, 16, 20}};
    struct {
        const char *name;
        Rows sec;
        double g4, lr;   // NAN: the search alone
        const Rows *base = nullptr;
    } cases[] = {
        // The common ED50 nears the secondary's second dose from above
        // (7 of 20 there), its slope growing without bound.
        {"a step at a level under 50%",
         {{0.30103, 0, 20}, {0.60206, 7, 20}, {0.90309, 20, 20}, {1.20412, 20, 20}}, 49.8235, 47.3708},
        // From below, 13 of 20 at the step: the baseline's curve through
        // that dose as in the next case.
        {"a step at a level over 50%", {{-0.30103, 0, 20}, {0, 13, 20}, {0.30103, 20, 20}, {0.60206, 20, 20}},
         19.8605, 17.4078},
        // A falling secondary curve, the common ED50 just below its lowest dose.
        {"every level at 0%", {{0, 0, 30}, {0.30103, 0, 30}, {0.60206, 0, 30}}, 19.8605, 17.4078},
        {"every level at 100%", {{0, 30, 30}, {0.30103, 30, 30}, {0.60206, 30, 30}}, NAN, NAN},
        {"a step at the baseline's own ED50", {{0.25, 0, 20}, {0.5, 7, 20}, {0.75, 20, 20}}, NAN, 0, &even},
    };
    for (const auto &c : cases)
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mirror ? ", mirrored" : ""));
            Rows b = c.base ? *c.base : base, s = c.sec;
            for (Rows *rows : {&b, &s})
                for (Row &w : *rows)
                    w.dose = mirror ? -w.dose : w.dose;
            double want = supgsq4(both(b, s));
            Scripted sc("");
            CombinedResult r = computecombined(populationsof(b, s));
            ASSERT_EQ(r.stage, Stage::done) << r.why;
            EXPECT_TRUE(r.hased50 && r.ed50limit);
            // Nothing in the space beats the supremum; the search nears it.
            EXPECT_LE(r.g4, want + 1e-6);
            EXPECT_NEAR(r.g4, want, 2e-4);
            if (!std::isnan(c.g4)) {
                EXPECT_NEAR(r.g4, c.g4, 5e-5);
            }
            if (!std::isnan(c.lr)) {
                EXPECT_NEAR(r.eqed50free.lr, c.lr, 5e-5);
            }
            EXPECT_TRUE(r.eqed50free.lrlimit && !r.eqed50free.lrgap);
            TempDir t;
            ReportRun run = combined(b, s);
            char line[80];
            std::snprintf(line, sizeof line, "Likelihood ratio statistic %8.4lf (limit)\n", r.eqed50free.lr);
            size_t p = run.report.find(notequal);
            EXPECT_NE(run.report.find(line, p), std::string::npos) << line;
            EXPECT_NE(run.report.find("Combined data (equal ED50s): no finite estimate - a slope grows "
                                      "without bound.\n"),
                      std::string::npos);
            CombinedSupplement sup = combsupplement(r, 0, "");
            auto fit = std::find_if(sup.fits.begin(), sup.fits.end(),
                                    [](const FitLine &w) { return std::string(w.name) == "Equal ED50s, slopes free"; });
            ASSERT_NE(fit, sup.fits.end());
            EXPECT_TRUE(fit->made && fit->limit);
            EXPECT_EQ(fit->g, r.g4);
        }
}

// The profile alone, where both curves step at one dose, one rising and
// one falling, 14 of 20 at the step: the rising one reaches its own
// proportion there from below, the falling one from above, so not both.
TEST(Combined, EqualED50ProfileWithBothCurvesSteppingAtOneDose)
{
    const Rows up = {{0, 0, 10}, {1, 14, 20}, {2, 10, 10}}, down = {{0, 10, 10}, {1, 14, 20}, {2, 0, 10}};
    for (bool swap : {false, true}) {
        std::vector<Obs> all = swap ? both(down, up) : both(up, down);
        std::vector<double> x, d, n;
        std::vector<int> k;
        for (const Obs &w : all)
            x.push_back(w.x), d.push_back(w.d), n.push_back(w.n), k.push_back(w.k);
        Ed50Sup s = ed50sup(static_cast<int>(x.size()), x.data(), d.data(), n.data(), k.data(), {});
        double want = supgsq4(all);
        EXPECT_TRUE(s.made && !s.finite);
        EXPECT_LE(s.g, want + 1e-6);
        EXPECT_NEAR(s.g, want, 2e-4);
    }
}

// A count so small that its proportion underflows counts as 0 in the
// profile, as in the fits: the statistic stays finite (it was -inf).
TEST(Combined, EqualED50ProfileWithAVanishingCount)
{
    const Rows sec = {{3.5, 1, 26}, {-1, 4.94065646e-324, 26}, {5.25, 3, 26}};
    Scripted sc("");
    CombinedResult r = computecombined(populationsof(budbase, sec));
    ASSERT_EQ(r.stage, Stage::done) << r.why;
    EXPECT_TRUE(std::isfinite(r.g4) && std::isfinite(r.eqed50free.lr)) << r.g4;
}

// Two shallow curves pulling the common ED50 apart: the likelihood rises as
// it runs off to either end, both curves flattening to their own
// proportions.
TEST(Combined, EqualED50SupremumWithTheED50RunningOff)
{
    const Rows base = {{0, 4, 20}, {0.5, 2, 20}, {1, 4, 20}, {1.5, 5, 20}};
    const Rows sec = {{0.25, 10, 20}, {0.75, 11, 20}, {1.25, 13, 20}, {1.75, 15, 20}};
    double flat = 0;
    for (const Rows *rows : {&base, &sec}) {
        double d = 0, n = 0;
        for (const Row &w : *rows)
            d += w.dead, n += w.subj;
        for (const Row &w : *rows) {
            double e = w.subj * d / n;
            flat += 2 * (w.dead * std::log(w.dead / e) + (w.subj - w.dead) * std::log((w.subj - w.dead) / (w.subj - e)));
        }
    }
    Scripted sc("");
    CombinedResult r = computecombined(populationsof(base, sec));
    ASSERT_EQ(r.stage, Stage::done) << r.why;
    EXPECT_TRUE(r.hased50 && r.ed50limit);
    EXPECT_EQ(r.ed50cause, NOFIT_ED50OFF);
    EXPECT_NEAR(r.g4, flat, 1e-9);
    EXPECT_LE(r.g4, supgsq4(both(base, sec)) + 1e-6);
    TempDir t;
    EXPECT_NE(combined(base, sec).report.find("Combined data (equal ED50s): no finite estimate - the common ED50 "
                                              "runs off beyond the doses as both curves flatten.\n"),
              std::string::npos);
}

// The screen: a progress line per fit, each followed by the fitter's line
// feeds; the equal-ED50 fits add theirs before the closing line.
TEST(Combined, Screen)
{
    const std::string sec = "\r\nPerforming Analysis on secondary data...\n\n";
    const std::string rest = "\r\nPerforming baseline Analysis ...\n\n"
                             "\r\nPerforming combined Analysis ...\n\n\n\n"
                             "\rCombined PROBIT analysis completed\r\n\n";
    const std::string done = "\r\nTest Results completed\r\n\n";
    struct {
        const Rows *sec;
        std::string screen;
    } cases[] = {
        {&budsec, sec + rest + "\n\n\n" + done},
        {&budsec2, sec + rest + done},
        {&budsec1, rest + done},
    };
    for (const auto &c : cases) {
        TempDir t;
        EXPECT_EQ(combined(budbase, *c.sec).screen, c.screen);
    }
}

// Data that no fit can handle are refused before anything is written.
TEST(Combined, RefusedData)
{
    struct {
        Rows base, sec;
        const char *msg;
    } cases[] = {
        {{{1, 2, 10}}, budsec, "Baseline data need at least two dose levels!"},
        {{{2, 2, 10}, {2, 5, 10}}, budsec, "Baseline doses must not all be equal!"},
        {budbase, {{2, 2, 10}, {2, 5, 10}}, "Secondary doses must not all be equal!"},
        {{{1, 2, 10}, {2, -5, 10}}, budsec, "Baseline subjects and deaths must not be negative!"},
        {budbase, {{1, 2, -10}}, "Secondary subjects and deaths must not be negative!"},
        {budbase, {{1, 2, 10}, {2, 11, 10}, {3, 9, 10}}, "Secondary deaths must not exceed subjects!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg);
        TempDir t;
        ReportRun r = combined(c.base, c.sec, " ");
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.report, "");
        EXPECT_EQ(r.screen, erroralert(c.msg));
    }
}

// Abbott's correction in the combined analysis: each set's deaths by its
// own control proportion (cut at 0 below it); where every control of a set
// responded the analysis is refused, its record keeping the controls but no
// rows.
TEST(Combined, AbbottByEachSetsOwnControls)
{
    LabSet lab0, lab1;
    lab0.controls = {{0, 2, 20}};
    lab1.controls = {{0, 3, 12}};
    RunOptions ro;
    ro.abbott = true;
    dmat d1 = datamatrix(budbase, 0), d2 = datamatrix(budsec, 1);
    int n1 = static_cast<int>(budbase.size()), n2 = static_cast<int>(budsec.size());
    TempDir t;
    CombinedResult r;
    ReportRun run = runreport("", [&] { return opt5(n1, d1, n2, d2, &r, &lab0, &lab1, ro); });
    ASSERT_EQ(r.stage, Stage::done) << r.why;
    EXPECT_TRUE(r.hasabbott);
    EXPECT_NE(run.report.find("control proportion: baseline C = 0.1000, secondary C = 0.2500.\n"), std::string::npos);
    const Rows *raw[2] = {&budbase, &budsec};
    const double c[2] = {0.1, 0.25};
    for (size_t k = 0; k < 2; k++) {
        EXPECT_EQ(r.pops[k].abbott, c[k]);
        ASSERT_EQ(r.pops[k].data.size(), raw[k]->size());
        for (size_t i = 0; i < raw[k]->size(); i++) {
            const Row &w = (*raw[k])[i];
            EXPECT_DOUBLE_EQ(r.pops[k].data[i].deaths, w.subj * std::fmax(0, (w.dead / w.subj - c[k]) / (1 - c[k])));
        }
    }
    EXPECT_EQ(r.pops[0].data[0].deaths, 0);

    lab1.controls = {{0, 5, 5}};
    CombinedResult dead;
    ReportRun no = runreport(" ", [&] { return opt5(n1, d1, n2, d2, &dead, &lab0, &lab1, ro); });
    EXPECT_EQ(no.ret, 0);
    EXPECT_EQ(no.report, "");
    EXPECT_EQ(no.screen,
              erroralert("Combined controls: every control of a set responded, so Abbott's correction cannot be made!"));
    EXPECT_EQ(dead.stage, Stage::refused);
    EXPECT_FALSE(dead.hasabbott);
    for (const PopulationRecord &p : dead.pops)
        EXPECT_TRUE(p.data.empty());
    EXPECT_EQ(dead.pops[1].lab.controls.size(), 1u);
}

}  // namespace

namespace {

// The baseline section, then the budworm combined section, and nothing else.
void bothsections(const std::string &report)
{
    std::string comb = slurp(golden("budworm"));
    ASSERT_GT(report.size(), comb.size());
    EXPECT_EQ(report.substr(report.size() - comb.size()), comb);
    std::string base = report.substr(0, report.size() - comb.size());
    EXPECT_NE(base.find("PROBIT analysis of baseline data set"), std::string::npos);
    EXPECT_NE(base.find("End of PROBIT analysis of baseline data set"), std::string::npos);
    EXPECT_EQ(base.find("combined"), std::string::npos);
}

// Typed entry of a set of six doses with 20 subjects each.
std::string typed(const char *key, const Rows &rows)
{
    std::string s = std::string(key) + "n6\r";
    for (const auto &w : rows)
        s += std::to_string(static_cast<int>(w[0])) + "\r";
    s += "y20\r";
    for (const auto &w : rows)
        s += std::to_string(static_cast<int>(w[1])) + "\r";
    return s + " n ";   // data shown, no re-entry, data saved
}

// Both sets typed in at the menu, then options 4 and 5: both sections in the
// file, in that order, and each followed on the screen by where it went.
TEST(Combined, MenuSession)
{
    TempDir t;
    Session s = runsession(" " + typed("2", budbase) + typed("3", budsec) + "4n 5 6");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.rest, "");
    bothsections(s.report);
    size_t done = s.transcript.find("Test Results completed");
    ASSERT_NE(done, std::string::npos);
    EXPECT_EQ(s.transcript.find("OUTPUT for Program TALVORIN has been stored", done),
              done + std::string("Test Results completed\r\n\n\r\n\n").size());
    EXPECT_EQ(count(s.transcript, "OUTPUT for Program TALVORIN has been stored"), 3u);
}

// The real program on a terminal, in batch mode with two data files: the
// baseline section, then the combined section, in one talvorin.out.
TEST(Combined, TerminalBatchRun)
{
    TempDir t;
    PtyRun p({srcpath("examples/budworm-male.dat"), srcpath("examples/budworm-female.dat")}, t.path);
    ASSERT_TRUE(p.waitfor("version 1.0"));
    p.type(" ");
    ASSERT_TRUE(p.waitfor("(hit any key to continue)"));
    p.type(" ");
    ASSERT_TRUE(p.waitfor("(y/n)?"));
    p.type("n");
    ASSERT_TRUE(p.waitfor("(hit any key to continue)"));
    p.type(" ");
    ASSERT_TRUE(p.waitfor("Test Results completed"));
    EXPECT_EQ(p.finish(), 0);
    EXPECT_GE(p.screen.find("end of program"), 0) << p.screen.text();
    bothsections(slurp(t.path + "/talvorin.out"));
}

}  // namespace

// The estimate tables that the report, the JSON line and the plot read:
// each column belongs to the right population and holds that population's
// curve, its figures those of independent fits (ED50 and SD errors by the
// delta method from their covariances).
TEST(Combined, EstimateTablesAgreeWithIndependentFits)
{
    CombinedResult r = records::combined(budbase, budsec);
    ASSERT_EQ(r.stage, Stage::done);
    CombinedTables t = combinedtables(r);
    std::vector<oracle::Obs> all, each[2];
    for (int k = 0; k < 2; k++)
        for (const auto &w : (k ? budsec : budbase)) {
            all.push_back({w[0], w[1], w[2], k});
            each[k].push_back({w[0], w[1], w[2], 0});
        }
    oracle::GlmFit own[2] = {oracle::irls(each[0], oracle::line(each[0])),
                             oracle::irls(each[1], oracle::line(each[1]))};
    oracle::GlmFit pooled = oracle::irls(all, oracle::line(all));
    oracle::GlmFit slopes = oracle::irls(all, oracle::design(all, 2, false));
    // Population k's column of a fit: its intercept at ia, the slope at ib.
    auto expect = [](const EstimateColumn &c, int pop, const oracle::GlmFit &g, size_t ia, size_t ib) {
        SCOPED_TRACE(pop);
        EXPECT_EQ(c.pop, pop);
        ASSERT_TRUE(c.made);
        double a = g.b[ia], b = g.b[ib], va = g.cov[ia][ia], vb = g.cov[ib][ib], cab = g.cov[ia][ib];
        double ed50 = -a / b, ved50 = (va + 2 * ed50 * cab + ed50 * ed50 * vb) / (b * b);
        const double want[8] = {ed50, std::sqrt(ved50), 1 / b, std::sqrt(vb) / (b * b),
                                a,    std::sqrt(va),    b,     std::sqrt(vb)};
        const Estimate *got[4] = {&c.est.ed50, &c.est.sd, &c.est.intercept, &c.est.slope};
        for (int i = 0; i < 4; i++) {
            EXPECT_LT(oracle::rel(got[i]->est, want[2 * i]), 1e-5) << i;
            EXPECT_LT(oracle::rel(got[i]->se, want[2 * i + 1]), 1e-4) << i;
        }
    };
    ASSERT_EQ(t.pooled.size(), 2u);
    ASSERT_EQ(t.slopes.size(), 2u);
    ASSERT_EQ(t.own.size(), 2u);
    for (int k = 0; k < 2; k++) {
        expect(t.pooled[static_cast<size_t>(k)], k, pooled, 0, 1);
        expect(t.slopes[static_cast<size_t>(k)], k, slopes, static_cast<size_t>(k), 2);
        expect(t.own[static_cast<size_t>(k)], k, own[k], 0, 1);
    }
    // A secondary set of one level has no curve of its own: its column says so.
    CombinedResult one = records::combined(budbase, budsec1);
    EstimateTable o = combinedtables(one).own;
    ASSERT_EQ(o.size(), 2u);
    EXPECT_TRUE(o[0].made);
    EXPECT_FALSE(o[1].made);
}

// The view takes any number of populations, each row marked with its
// population's index.
TEST(Combined, ViewLoadsEveryPopulation)
{
    std::vector<PopulationRecord> pops(3);
    pops[0].data = {{1, 1, 10}, {2, 5, 10}};
    pops[1].data = {{3, 7, 10}};
    pops[2].data = {{4, 8, 10}, {5, 9, 10}, {6, 10, 10}};
    DataView view(6, true);
    ASSERT_EQ(loadpops(view, pops), 6);
    const int want[6] = {0, 0, 1, 2, 2, 2};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(sample[i], want[i]) << i;
        EXPECT_EQ(doses[i], i + 1) << i;
    }
}
