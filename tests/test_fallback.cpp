// The fallback maximizer and what the program does without a finite
// estimate.  Its maxima are checked against an independent iteration
// (iteratively reweighted least squares, as a glm fit makes them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "analysis/analysis.h"
#include "tests/oracle.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using oracle::rel;

// The probit maximum by Fisher scoring on the design rows (1, x) or
// (1 - s, s, x) from b: the reference the fallback must meet.
std::vector<double> irls(const Assay &a, int np, const double *b)
{
    std::vector<oracle::Obs> d;
    oracle::Design X;
    for (int i = 0; i < a.rows(); i++) {
        d.push_back({a.x[i], a.d[i], a.n[i], a.s[i]});
        X.push_back(np == 3 ? std::vector<double>{1.0 - a.s[i], double(a.s[i]), a.x[i]}
                            : std::vector<double>{1, a.x[i]});
    }
    return oracle::irls(d, X, std::vector<double>(b, b + np), false).b;
}

std::vector<Row> scaled(const std::vector<Row> &rows, double s)
{
    std::vector<Row> out = rows;
    for (auto &r : out)
        r.dose *= s;
    return out;
}

double corr(const Square &v) { return v[0][1] / std::sqrt(v[0][0] * v[1][1]); }

// The five-dose assay of the issue.
const std::vector<Row> fivedose = {
    {2.1943, 3, 30}, {2.3178, 6, 30}, {2.509, 20, 30}, {2.7053, 24, 30}, {2.9599, 30, 30}};

} // namespace

// The same assay in other units: the fit runs through at every scale and
// prints what the x 1 run prints.  Where the numerical iteration already
// finished (x 1e4 and x 1e6 of beetle) it may land a little farther off.
TEST(Fallback, UnitsDoNotMatter)
{
    struct {
        const char *name;
        const std::vector<Row> *rows;
        double tol;   // on G^2, Pearson and their tails where the stated iteration finished
    } sets[] = {{"budworm", &budworm1, 5e-4}, {"beetle", &beetle, 2e-3}};
    const double scales[] = {1e-6, 1e-4, 1e-2, 1e2, 1e4, 1e6};
    for (auto &set : sets) {
        Assay one(*set.rows);
        TestFit ref = fitassay(one, model1, one.start1());
        ASSERT_EQ(ref.status, NEWTON_OK);
        ASSERT_EQ(ref.note.maximizer, FIT_STATED);
        for (double s : scales) {
            SCOPED_TRACE(std::string(set.name) + " x " + std::to_string(s));
            Assay a(scaled(*set.rows, s));
            TestFit r = fitassay(a, model1, a.start1());
            ASSERT_EQ(r.status, NEWTON_OK);
            EXPECT_EQ(count(r.said, "\n"), 2u);
            // Beetle: the x 1 run's own maximum (of the log-likelihood with
            // the five-deviate tail) is 1.3e-4 from the exact one, and the
            // numerical iteration finishes at x 1e4 with the Pearson tail
            // 1.3e-3 away: left as it is.
            double tol = set.tol;
            EXPECT_LT(rel(r.ests[0], ref.ests[0]), tol);
            EXPECT_LT(rel(r.ests[1] * s, ref.ests[1]), tol);
            EXPECT_LT(rel(r.g, ref.g), tol);
            EXPECT_LT(rel(r.chisq, ref.chisq), tol);
            EXPECT_LT(rel(r.peartail, ref.peartail), tol);
            EXPECT_LT(rel(r.gsqtail, ref.gsqtail), tol);
            EXPECT_LT(rel(corr(r.vc), corr(ref.vc)), tol);
            // ED50 and SD errors scale with the units, also where the delta
            // method gave them (the ED50-SD refit failed or was not made).
            // For beetle the numerical Hessian of the intercept-slope fit is
            // 1.5% from the exact one, and the delta method inherits that.
            if (r.note.refit == FIT_FALLBACK) {
                for (int i = 0; i < 2; i++)
                    EXPECT_LT(rel(r.vca[i][i] / (s * s), ref.vca[i][i]), 10 * set.tol) << i;
            }
            if (r.note.maximizer == FIT_FALLBACK) {
                std::vector<double> m = irls(a, 2, r.ests.data());
                EXPECT_LT(rel(r.ests[0], m[0]), 1e-5);
                EXPECT_LT(rel(r.ests[1], m[1]), 1e-5);
                EXPECT_EQ(r.note.refit, FIT_FALLBACK);
            }
        }
    }
    // The scales the numerical iteration cannot fit at all.
    for (double s : {1e-4, 1e6}) {
        Assay a(scaled(beetle, s));
        TestFit r = fitassay(a, model1, a.start1());
        EXPECT_NE(r.note.stated == NEWTON_OK && r.note.refit == FIT_STATED, true) << s;
    }
}

// Where the stated iteration cycles next to the maximum (beetle at m = 800
// and more, the five-dose assay at m = 100), the p-value table runs to its
// end, and the rescued rows sit at the reference maximum.
TEST(Fallback, PValueTablesRunToTheirEnd)
{
    struct {
        const char *file;
        std::vector<Row> rows;
        int m;
    } cases[] = {
        {"beetle.dat", beetle, 800},
        {"beetle.dat", beetle, 1348},
        {"beetle.dat", beetle, 5000},
        {"five.dat", fivedose, 100},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " m = " + std::to_string(c.m));
        TempDir d;
        std::string data = std::to_string(c.rows.size()) + "\n";
        for (auto &r : c.rows) {
            char line[64];
            std::snprintf(line, sizeof line, "%.17g %g %g\n", r.dose, r.dead, r.subj);
            data += line;
        }
        spit("data.dat", data);
        Session s = runsession("  y" + std::to_string(c.m) + "\rn", {"data.dat"});
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(count(s.report, "no finite estimate"), 0u);
        EXPECT_NE(s.report.find("End of PROBIT analysis of baseline data set"), std::string::npos);
        // Last row: the first p-value above 0.05.
        size_t last = s.report.rfind(" or ");
        ASSERT_NE(last, std::string::npos);
        size_t end = s.report.find('\n', last), sp = s.report.rfind(' ', end);
        EXPECT_GT(std::atof(s.report.substr(sp, end - sp).c_str()), 0.05);

        // Each row's fit, made the way the table makes it.
        Assay base(c.rows);
        TestFit b = fitassay(base, model1, base.start1());
        ASSERT_EQ(b.status, NEWTON_OK);
        std::vector<Row> rows = c.rows;
        rows.push_back({-b.ests[0] / b.ests[1], 0, double(c.m)});
        int rescued = 0, nrows = static_cast<int>(count(s.report, " or "));
        for (int r = 0; r < nrows; r++) {
            rows.back().dead = r;
            Assay a(rows);
            std::vector<double> x0 = a.start1(), x(2);
            double **vc = dmatrix(2, 2);
            fitnote note;
            Scripted sc("");
            ASSERT_EQ(newtonf(model1, x.data(), vc, x0.data(), &note), NEWTON_OK) << r;
            EXPECT_EQ(sc.sc.transcript, "\n");
            if (note.maximizer == FIT_FALLBACK) {
                rescued++;
                std::vector<double> m = irls(a, 2, x.data());
                EXPECT_LT(rel(x[0], m[0]), 1e-5) << r;
                EXPECT_LT(rel(x[1], m[1]), 1e-5) << r;
                EXPECT_GT(vc[0][0], 0);
                EXPECT_GT(vc[0][0] * vc[1][1] - vc[0][1] * vc[0][1], 0);
            }
            free_dmatrix(vc, 2);
        }
        EXPECT_GT(rescued, 0);
    }
}

// Fits the numerical iteration cannot finish on ordinary data: a ED50 at
// dose 0 (its relative convergence test divides by an intercept near 0), an
// equal-slopes fit in tiny units, and tiny doses whose ED50-standard
// deviation refit fails alone.
TEST(Fallback, RescuedFitsMeetTheReference)
{
    // ED50 at dose 0, levels from -3 to 3: both run through, and the one the
    // numerical iteration cannot finish (300 levels here) is rescued.
    int rescued = 0;
    for (int n : {300, 1000}) {
        std::vector<Row> rows;
        for (int i = 0; i < n; i++) {
            double x = -3 + 6.0 * i / (n - 1);
            rows.push_back({x, std::round(20 * oracle::Phi(1.3 * x)), 20});
        }
        Assay a(rows);
        TestFit r = fitassay(a, model1, a.start1());
        ASSERT_EQ(r.status, NEWTON_OK) << n;
        EXPECT_EQ(r.said, "\n\n");
        const double unit[] = {0, 1};
        std::vector<double> m = irls(a, 2, unit);
        EXPECT_LT(std::fabs(r.ests[0] - m[0]), 1e-5) << n;
        EXPECT_LT(rel(r.ests[1], m[1]), 1e-5) << n;
        rescued += r.note.maximizer == FIT_FALLBACK;
    }
    EXPECT_EQ(rescued, 1);
    {
        // Budworm's two populations with doses x 1e-5: equal slopes.
        Assay a(scaled(budworm1, 1e-5), scaled(budworm2, 1e-5));
        TestFit r = fitassay(a, model2, a.start2());
        ASSERT_EQ(r.status, NEWTON_OK);
        Assay one(budworm1, budworm2);
        TestFit ref = fitassay(one, model2, one.start2());
        ASSERT_EQ(ref.note.maximizer, FIT_STATED);
        EXPECT_LT(rel(r.ests[0], ref.ests[0]), 5e-4);
        EXPECT_LT(rel(r.ests[1], ref.ests[1]), 5e-4);
        EXPECT_LT(rel(r.ests[2] * 1e-5, ref.ests[2]), 5e-4);
        EXPECT_LT(rel(r.g, ref.g), 5e-4);
        if (r.note.maximizer == FIT_FALLBACK) {
            std::vector<double> m = irls(a, 3, r.ests.data());
            for (int k = 0; k < 3; k++)
                EXPECT_LT(rel(r.ests[k], m[k]), 1e-5) << k;
        }
    }
    {
        // The covariance: the inverse of the observed information, here
        // from second differences of the exact log-likelihood; the delta
        // method's ED50-SD covariance agrees with the stated refit's.
        Assay a(beetle);
        TestFit r = fitassay(a, model1, a.start1());
        ASSERT_EQ(r.note.refit, FIT_STATED);
        TestFit fb = fitassay(a, model1, a.start1(), FitOptions::fallback);
        ASSERT_EQ(fb.status, NEWTON_OK);
        EXPECT_EQ(fb.note.maximizer, FIT_FALLBACK);
        EXPECT_EQ(fb.note.refit, FIT_FALLBACK);
        EXPECT_EQ(fb.said, "\n\n");
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                EXPECT_LT(rel(fb.vca[i][j], r.vca[i][j]), 2e-3) << i << j;
            }
        auto ll = [&](double a0, double b0) {
            double s = 0;
            for (int i = 0; i < a.rows(); i++) {
                double z = a0 + b0 * a.x[i];
                s += a.d[i] * std::log(oracle::Phi(z)) + (a.n[i] - a.d[i]) * std::log(oracle::Phi(-z));
            }
            return s;
        };
        double e0 = fb.ests[0], e1 = fb.ests[1], h0 = 1e-4, h1 = 1e-4;
        double i00 = -(ll(e0 + h0, e1) - 2 * ll(e0, e1) + ll(e0 - h0, e1)) / (h0 * h0);
        double i11 = -(ll(e0, e1 + h1) - 2 * ll(e0, e1) + ll(e0, e1 - h1)) / (h1 * h1);
        double i01 = -(ll(e0 + h0, e1 + h1) - ll(e0 + h0, e1 - h1) - ll(e0 - h0, e1 + h1) +
                       ll(e0 - h0, e1 - h1)) / (4 * h0 * h1);
        double det = i00 * i11 - i01 * i01;
        EXPECT_LT(rel(fb.vc[0][0], i11 / det), 1e-4);
        EXPECT_LT(rel(fb.vc[1][1], i00 / det), 1e-4);
        EXPECT_LT(rel(fb.vc[0][1], -i01 / det), 1e-4);
    }
}

// Sets with no finite maximum: the cause in plain words, no estimate.
TEST(Fallback, NoFiniteEstimate)
{
    struct {
        std::vector<Row> base, sec;
        int nd1;   // model: 0 one curve, else equal slopes
        int cause;
    } cases[] = {
        {{{1, 0, 10}, {2, 0, 10}, {3, 10, 10}, {4, 10, 10}}, {}, 0, NOFIT_RISING},
        {{{1, 10, 10}, {2, 0, 10}, {3, 0, 10}}, {}, 0, NOFIT_FALLING},
        {{{1, 0, 10}, {2, 0, 10}, {3, 0, 10}}, {}, 0, NOFIT_ALLZERO},
        {{{1, 10, 10}, {2, 10, 10}, {3, 10, 10}}, {}, 0, NOFIT_ALLFULL},
        // A level at 50% between 0% and 100%: the slope runs away.
        {{{1, 0, 10}, {2, 5, 10}, {3, 10, 10}}, {}, 0, NOFIT_DIVERGES},
        // Both populations split by a dose: the common slope runs away.
        {{{1, 0, 10}, {2, 0, 10}, {3, 10, 10}}, {{1, 0, 10}, {2, 10, 10}, {3, 10, 10}}, 3,
         NOFIT_DIVERGES},
    };
    for (auto &c : cases) {
        Assay a(c.base, c.sec);
        TestFit r = fitassay(a, c.nd1 ? model2 : model1, c.nd1 ? a.start2() : a.start1());
        EXPECT_NE(r.status, NEWTON_OK) << c.cause;
        EXPECT_EQ(r.note.maximizer, FIT_NONE);
        EXPECT_EQ(r.note.cause, c.cause);
        EXPECT_EQ(r.said, "");
    }
}

// In the menu a failed fit ends the analysis, not the session: an error
// alert, a line in the report, both data sets kept.  In batch mode the text,
// then the fatal stop as before.
TEST(Fallback, NoFiniteEstimateInTheMenuAndInBatchMode)
{
    const std::string text =
        "Baseline data: no finite estimate - the responses go from 0% to 100% with no dose "
        "level in between.";
    {
        TempDir d;
        spit("split.dat", "3\n1 0 10\n2 10 10\n3 10 10\n");
        spit("sec.dat", "3\n1 2 10\n2 5 10\n3 8 10\n");
        Session s = runsession(" 2ysplit.dat\r 3ysec.dat\r 4 5 2y" +
                               srcpath("examples/budworm-male.dat") + "\r 5 6");
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(count(s.transcript, "\r\n" + text + "\r\n"), 2u);
        EXPECT_EQ(count(s.report, "Analysis stopped: " + text + "\n"), 2u);
        // The first line of the report: nothing of the section came before.
        EXPECT_EQ(s.report.rfind("Analysis stopped: " + text + "\n", 0), 0u);
        // The secondary set was kept: the combined analysis then ran.
        EXPECT_NE(s.report.find("End of PROBIT analysis of combined data set"), std::string::npos);
        EXPECT_EQ(count(s.transcript, "abort"), 0u);
    }
    {
        TempDir d;
        spit("split.dat", "3\n1 0 10\n2 10 10\n3 10 10\n");
#if defined(__SANITIZE_ADDRESS__)
        // The fatal stop frees nothing: the program is ending.
        __lsan::ScopedDisabler keep;
#endif
        Session s = runsession("  ", {"split.dat"});
        EXPECT_EQ(s.status, 1);
        EXPECT_NE(s.transcript.find("Performing Baseline Analysis ...\r\n" + text +
                                    "\n Convergence failure - abort.\n"),
                  std::string::npos)
            << s.transcript;
        EXPECT_EQ(s.report, "");
    }
}

// A baseline split at 2.8 with that level at 50%: the numerical iteration
// stops on a flat stretch of its log-likelihood and would report a curve,
// but there is no finite maximum, so nothing of it is printed.
TEST(Fallback, QuasiSeparatedBaselineIsStoppedWhateverTheIteration)
{
    TempDir d;
    spit("q.dat", "4\n0 0 14\n1.6 0 40\n2.8 12 24\n3.4 20 20\n");
    Session s = runsession("", {"--batch", "q.dat"});
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.report, "Analysis stopped: Baseline data: no finite estimate - a slope grows "
                        "without bound.\n");
}

// One dose far out among ordinary ones: the numerical iteration stops where
// that level's tail is 0 opposite 5 deaths, with an infinite G^2.  The
// fallback finds the maximum near slope 0; R's glm (probit link) gives
// deviance 7.70979 and Pearson chi-square 7.2 there, and Fisher scoring
// here agrees.  One line feed for the fit and one for its ED50-SD step,
// as for any fit.
TEST(Fallback, InfiniteStatisticsGoToTheFallback)
{
    Assay a({{1, 2, 10}, {2, 5, 10}, {3, 8, 10}, {-1e10, 5, 10}});
    TestFit r = fitassay(a, model1, a.start1());
    ASSERT_EQ(r.status, NEWTON_OK);
    EXPECT_EQ(r.note.maximizer, FIT_FALLBACK);
    EXPECT_NEAR(r.g, 7.70979, 1e-5);
    EXPECT_NEAR(r.chisq, 7.2, 1e-9);
    const double zero[] = {0, 0};
    std::vector<double> ref = irls(a, 2, zero);
    EXPECT_NEAR(r.ests[0], ref[0], 1e-6);
    EXPECT_NEAR(r.ests[1], ref[1], 1e-12);
    EXPECT_LT(std::fabs(r.ests[1]), 1e-15);
    EXPECT_EQ(r.said, "\n\n");
}

// Levels that overlap only within a sliver of the dose range: the maximum
// exists, with a slope far past 1e4 / (dose range), and the fallback finds it.
TEST(Fallback, SteepCurvesWithAMaximumAreFitted)
{
    // A steep curve that has a finite maximum is fitted however steep:
    // the data, not the slope, decide that the maximum exists.
    for (double steep : {8e3, 1.2e4, 5e4, 1e6}) {
        SCOPED_TRACE(steep);
        double dl = 2 * 1.0364 / steep;   // 3, 10, 17 of 20 dead two dl apart
        Assay a({{-1, 0, 20}, {0, 3, 20}, {dl, 10, 20}, {2 * dl, 17, 20}, {1, 20, 20}});
        TestFit r = fitassay(a, model1, a.start1(), FitOptions::fallback);
        ASSERT_EQ(r.status, NEWTON_OK);
        EXPECT_NEAR(r.ests[1] * 2 / steep, 1, 1e-3);
        std::vector<double> m = irls(a, 2, r.ests.data());
        EXPECT_LT(rel(r.ests[1], m[1]), 1e-5);
    }
}
