// The resistance survey against an independent computation: probit fits by
// iteratively reweighted least squares (Fisher scoring, erfc normal tail),
// covariances from a central-difference Hessian of the log-likelihood, the
// equal-ED50 model by a profile over the common ED50.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "console/console.h"
#include "dist/dist.h"
#include "survey/survey.h"
#include "tests/natref.h"
#include "tests/oracle.h"
#include "testutil.h"

namespace {

using Rows = std::vector<DataRow>;

const Rows male = {{0, 1, 20}, {1, 4, 20}, {2, 9, 20}, {3, 13, 20}, {4, 18, 20}, {5, 20, 20}};
const Rows female = {{0, 0, 20}, {1, 2, 20}, {2, 6, 20}, {3, 10, 20}, {4, 12, 20}, {5, 16, 20}};
const Rows popa = {{0, 2, 20}, {0.5, 4, 20}, {1, 9, 20}, {1.5, 13, 20}, {2, 17, 20}, {2.5, 19, 20}};
const Rows popb = {{1, 1, 20}, {2, 3, 20}, {3, 8, 20}, {4, 14, 20}, {5, 19, 20}};

// The populations of the combined analysis of reference ref and sec.
std::vector<PopulationRecord> pairof(const Rows &ref, const Rows &sec)
{
    std::vector<PopulationRecord> pops(2);
    pops[0].data = ref;
    pops[1].data = sec;
    return pops;
}

// ---- The independent computation.

using oracle::Design;
using oracle::design;
using oracle::GlmFit;
using oracle::irls;
using oracle::Obs;
using oracle::Phi;

std::vector<Obs> obs(const std::vector<const Rows *> &sets)
{
    std::vector<Obs> d;
    for (size_t k = 0; k < sets.size(); k++)
        for (const DataRow &w : *sets[k])
            d.push_back({w.dose, w.deaths, w.subjects, static_cast<int>(k)});
    return d;
}

// Maximum log-likelihood of the equal-ED50 model of two populations:
// eta = b_k (x - m), the profile in m scanned and refined.
double equaled50(const std::vector<Obs> &d)
{
    auto prof = [&](double m) {
        Design X;
        for (const Obs &o : d)
            X.push_back(o.pop == 0 ? std::vector<double>{o.x - m, 0} : std::vector<double>{0, o.x - m});
        return irls(d, X).ll;
    };
    double best = -1e300, bm = 0;
    for (double m = -2; m <= 8; m += 0.01) {
        double l = prof(m);
        if (l > best) {
            best = l;
            bm = m;
        }
    }
    double lo = bm - 0.01, hi = bm + 0.01;
    for (int i = 0; i < 80; i++) {
        double a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
        if (prof(a) > prof(b))
            hi = b;
        else
            lo = a;
    }
    return prof((lo + hi) / 2);
}

struct Pair {
    double rr50, rr50lo, rr50hi, rr90, rr90lo, rr90hi, par, ed50;
};

// Ratio test of two separate fits at normal deviate zp, critical value crit.
void ratios(const GlmFit &f0, const GlmFit &f1, double zp, double crit, double *est, double *lo, double *hi)
{
    auto ld = [&](const GlmFit &f, double *var) {
        double a = f.b[0], b = f.b[1], x = (zp - a) / b;
        *var = (f.cov[0][0] + 2 * x * f.cov[0][1] + x * x * f.cov[1][1]) / (b * b);
        return x;
    };
    double v0, v1;
    double x0 = ld(f0, &v0), x1 = ld(f1, &v1);
    *est = x1 - x0;
    *lo = *est - crit * std::sqrt(v0 + v1);
    *hi = *est + crit * std::sqrt(v0 + v1);
}

GlmFit single(const Rows &r)
{
    std::vector<Obs> d = obs({&r});
    return irls(d, design(d, 1, true));
}

Pair pairwise(const Rows &ref, const Rows &pop)
{
    Pair p;
    GlmFit f0 = single(ref), f1 = single(pop);
    const double z975 = 1.959963984540054, z90 = 1.2815515655446004;
    ratios(f0, f1, 0, z975, &p.rr50, &p.rr50lo, &p.rr50hi);
    ratios(f0, f1, z90, z975, &p.rr90, &p.rr90lo, &p.rr90hi);
    std::vector<Obs> d = obs({&ref, &pop});
    GlmFit common = irls(d, design(d, 2, false));
    p.par = 2 * (f0.ll + f1.ll - common.ll);
    p.ed50 = 2 * (f0.ll + f1.ll - equaled50(d));
    return p;
}

double chi1tail(double x) { return std::erfc(std::sqrt(x / 2)); }

// ---- The tests.

TEST(Survey, FourPopulationsAgainstAnIndependentComputation)
{
    SurveyResult s = computesurvey({{"male", "", male}, {"female", "", female}, {"A", "", popa}, {"B", "", popb}});
    ASSERT_EQ(s.pops.size(), 4u);
    const Rows *sets[] = {&male, &female, &popa, &popb};
    std::vector<double> pp, pe;
    for (int i = 1; i < 4; i++) {
        SCOPED_TRACE(i);
        const SurveyPopResult &r = s.pops[i];
        ASSERT_TRUE(r.compared) << r.cwhy;
        Pair w = pairwise(male, *sets[i]);
        EXPECT_EQ(r.rrdf, 0);
        EXPECT_NEAR(r.rr50.est, w.rr50, 2e-5);
        EXPECT_NEAR(r.rr50.lo, w.rr50lo, 2e-4);
        EXPECT_NEAR(r.rr50.hi, w.rr50hi, 2e-4);
        EXPECT_NEAR(r.rr90.est, w.rr90, 2e-5);
        EXPECT_NEAR(r.rr90.lo, w.rr90lo, 2e-4);
        EXPECT_NEAR(r.rr90.hi, w.rr90hi, 2e-4);
        EXPECT_FALSE(r.parallel.ftest || r.equaled50.ftest);
        EXPECT_NEAR(r.parallel.lr, w.par, 1e-3);
        EXPECT_NEAR(r.equaled50.lr, w.ed50, 1e-3);
        EXPECT_NEAR(r.parallel.p, chi1tail(w.par), 2e-4);
        EXPECT_NEAR(r.equaled50.p, chi1tail(w.ed50), 2e-4);
        pp.push_back(chi1tail(w.par));
        pe.push_back(chi1tail(w.ed50));
    }
    // Holm by hand: the i-th smallest of three times 3, 2, 1, kept rising.
    for (auto *v : {&pp, &pe}) {
        std::vector<double> sorted = *v;
        std::sort(sorted.begin(), sorted.end());
        double a1 = std::min(1.0, 3 * sorted[0]);
        double a2 = std::max(a1, std::min(1.0, 2 * sorted[1]));
        double a3 = std::max(a2, sorted[2]);
        for (int i = 0; i < 3; i++) {
            double want = (*v)[i] == sorted[0] ? a1 : (*v)[i] == sorted[1] ? a2 : a3;
            const SurveyTest &t = v == &pp ? s.pops[i + 1].parallel : s.pops[i + 1].equaled50;
            EXPECT_NEAR(t.padj, want, 5e-4) << i;
        }
    }
    // R 4.2.2: glm(..., binomial(link = "probit")) for the separate fits
    // and the pair with a factor and a common slope; the deviance
    // differences and p.adjust(pchisq(lr, 1, lower.tail = FALSE), "holm").
    const double rpar[] = {1.798001, 4.520233, 0.1851711}, rholm[] = {0.3599087, 0.1004888, 0.6669664};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(s.pops[i + 1].parallel.lr, rpar[i], 5e-4);
        EXPECT_NEAR(s.pops[i + 1].parallel.padj, rholm[i], 5e-5);
    }
    EXPECT_TRUE(std::isnan(s.pops[0].parallel.padj));
    EXPECT_EQ(s.pops[1].verdict, "resistant");
    EXPECT_EQ(s.pops[2].verdict, "more susceptible");

    // Across populations: separate fits, common slope, one curve.
    std::vector<Obs> d = obs({sets[0], sets[1], sets[2], sets[3]});
    GlmFit sep = irls(d, design(d, 4, true)), common = irls(d, design(d, 4, false));
    Design one;
    for (const Obs &o : d)
        one.push_back({1, o.x});
    GlmFit pooled = irls(d, one);
    ASSERT_EQ(s.nsep, 4);
    ASSERT_TRUE(s.common && s.slopes.made && s.onecurve.made);
    double lrs = 2 * (sep.ll - common.ll), lr1 = 2 * (sep.ll - pooled.ll);
    EXPECT_NEAR(s.slopes.lr, lrs, 1e-3);
    EXPECT_EQ(s.slopes.df1, 3);
    EXPECT_NEAR(s.slopes.p, cdfchic(3, lrs), 2e-4);
    EXPECT_NEAR(s.onecurve.lr, lr1, 1e-3);
    EXPECT_EQ(s.onecurve.df1, 6);
    EXPECT_NEAR(s.slope, common.b[4], 1e-7);
    EXPECT_NEAR(s.slopese, std::sqrt(common.cov[4][4]), 1e-5);
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(s.intercept[k], common.b[k], 1e-7);
        EXPECT_NEAR(s.interse[k], std::sqrt(common.cov[k][k]), 1e-5);
    }
    EXPECT_NEAR(s.g, common.g, 1e-3);
    EXPECT_EQ(s.df, static_cast<int>(d.size()) - 5);
}

// The verdict reads the Holm-adjusted p-values and the RR50 limits: a
// significant ED50 test alone does not make a population resistant or more
// susceptible; the RR50 band (real ratio, base 2 here: exact) is named only
// for a resistant population.
TEST(Survey, VerdictReadsAdjustedPAndRR50Limits)
{
    const double l2 = std::log2(1.2);
    const struct {
        double ed, par;
        ratio rr;
        int flat;
        std::vector<double> bands;
        double base;
        const char *want;
    } cases[] = {
        {0.01, 0.5, {1, l2, 2, true}, 0, {}, 2, "resistant"},
        {0.01, 0.049, {1, l2, 2, true}, 0, {}, 2, "resistant, slopes differ"},
        {0.01, 0.05, {1, l2, 2, true}, 0, {}, 2, "resistant"},
        // RR50 2.1 with limits 0.9 to 4: the ED50 test alone decides nothing.
        {0.01, 0.5, {std::log2(2.1), std::log2(0.9), 2, true}, 0, {}, 2, "no difference shown"},
        {0.01, 0.5, {1, 0, 2, true}, 0, {}, 2, "no difference shown"},   // the lower limit at 1
        {0.01, 0.5, {1, NAN, NAN, false}, 0, {}, 2, "no difference shown"},
        {0.05, 0.5, {1, l2, 2, true}, 0, {}, 2, "no difference shown"},
        {0.3, 0.01, {1, l2, 2, true}, 0, {}, 2, "no difference shown, slopes differ"},
        {0.01, 0.5, {-1, -2, -l2, true}, 0, {}, 2, "more susceptible"},
        {0.01, 0.5, {-1, -2, 0, true}, 0, {}, 2, "no difference shown"},
        {0.01, 0.5, {NAN, NAN, NAN, false}, 2, {}, 2, "differs; flat curve, no ED50"},
        // Bands 8, 16: 8 and 16 themselves are moderate.
        {0.01, 0.5, {2.9999, l2, 4, true}, 0, {8, 16}, 2, "resistant, RR50 band: low, below 8"},
        {0.01, 0.5, {3, l2, 4, true}, 0, {8, 16}, 2, "resistant, RR50 band: moderate, 8 to 16"},
        {0.01, 0.5, {4, l2, 5, true}, 0, {8, 16}, 2, "resistant, RR50 band: moderate, 8 to 16"},
        {0.01, 0.01, {4.0001, l2, 5, true}, 0, {8, 16}, 2, "resistant, RR50 band: high, above 16, slopes differ"},
        {0.01, 0.5, {-4, -5, -1, true}, 0, {8, 16}, 2, "more susceptible"},
        {0.01, 0.5, {4, l2, 5, true}, 0, {8, 16}, 0, "resistant"},   // no real ratio
    };
    for (const auto &c : cases) {
        SurveyPopResult r;
        r.kind = SurveyKind::fitted;
        r.compared = true;
        r.equaled50.made = r.parallel.made = true;
        r.equaled50.padj = c.ed;
        r.parallel.padj = c.par;
        r.rr50 = c.rr;
        r.rrflat = c.flat;
        SurveyGrades g;
        g.bands = c.bands;
        g.logbase = c.base;
        EXPECT_EQ(surveyverdict(r, false, g), c.want) << c.ed << " " << c.rr.est << " " << c.rr.lo;
        EXPECT_EQ(surveyverdict(r, true, g), "reference");
    }
    // Class limits of a population at one dose, 95% mortality: at a limit is in the class.
    const struct {
        double s, p;
        const char *want;
    } limits[] = {{0.98, 0.90, "possible resistance"}, {0.95, 0.8, "susceptible"}, {0.97, 0.96, "resistance"}};
    for (const auto &c : limits) {
        SurveyGrades g;
        g.susceptible = c.s;
        g.possible = c.p;
        SurveyResult s = computesurvey({{"ref", "", male}, {"p95", "", {{2.5, 19, 20}}}}, 1, {}, g);
        EXPECT_EQ(s.pops[1].mclass, c.want) << c.s;
        EXPECT_EQ(s.pops[1].verdict, c.want) << c.s;
    }
}

// The bands and class limits of the command line reach the verdicts, and
// the report names them; bands need real ratios.
TEST(Survey, BandsAndClassesFromTheCommandLine)
{
    TempDir dir;
    spit("field-survey.csv", slurp(srcpath("examples/field-survey.csv")));
    Session s = runsession("", {"--survey", "--rr-bands", "1.5,3", "--dd-classes", "70,50", "field-survey.csv"});
    EXPECT_EQ(s.status, 0);
    EXPECT_NE(s.report.find("RR50 bands of a resistant population: low below 1.5, moderate 1.5 to 3,\n"
                            "    high above 3 (Mazzarri and Georghiou 1995)."),
              std::string::npos)
        << s.report;
    EXPECT_NE(s.report.find("Discriminating-dose classes: susceptible at 70% mortality or more,\n    possible resistance 50% to under 70%, resistance under 50%."),
              std::string::npos);
    // R1: RR50 1.727 (1.138 to 2.622); R2: 70.8% corrected mortality.
    EXPECT_NE(s.report.find("Verdict: resistant, RR50 band: moderate, 1.5 to 3, slopes differ\n"), std::string::npos);
    EXPECT_NE(s.report.find("Discriminating-dose class: susceptible."), std::string::npos);
    Session plain = runsession("", {"--survey", "field-survey.csv"});
    EXPECT_EQ(plain.report.find("RR50 band"), std::string::npos);
    EXPECT_EQ(plain.report.find("Discriminating-dose classes"), std::string::npos);
    EXPECT_NE(plain.report.find("Verdict: resistant, slopes differ\n"), std::string::npos);

    // Doses as given: no ratio to grade.
    spit("a.dat", "3\n1 2 20\n2 8 20\n3 15 20\n");
    spit("b.dat", "3\n2 2 20\n3 8 20\n4 15 20\n");
    Session given = runsession("", {"--survey", "--rr-bands", "5,10", "a.dat", "b.dat"});
    EXPECT_EQ(given.status, 1);
    EXPECT_NE(given.transcript.find("--rr-bands: RR50 bands need real doses"), std::string::npos);
    EXPECT_NE(given.report.find("resistance survey"), std::string::npos);
    EXPECT_EQ(given.report.find("RR50 band"), std::string::npos);
}

// With real doses the screen gives each population's results after the
// survey, before the report is named: the report's own figures, within 80
// columns, a long name on a line of its own; doses as given show none.
TEST(Survey, SummaryOnTheScreenInRealUnits)
{
    TempDir dir;
    spit("field-survey.csv", slurp(srcpath("examples/field-survey.csv")));
    const std::string longname = "Tiassal\u00e9 field strain from C\u00f4te d'Ivoire 2019";
    Session s = runsession("", {"--survey", "--dose-unit", "mg/l", "--names", "S," + longname + ",R2", "field-survey.csv"});
    ASSERT_EQ(s.status, 0) << s.transcript;
    size_t at = s.transcript.find("Survey PROBIT analysis completed\r\n\r\nSummary: survey against S (real units, in mg/l)\r\n");
    size_t stored = s.transcript.find("OUTPUT for Program TALVORIN has been stored");
    ASSERT_NE(at, std::string::npos) << s.transcript;
    ASSERT_LT(at, stored);
    at = s.transcript.find("\r\n", s.transcript.find("Summary: ", at)) + 2;
    std::string block = s.transcript.substr(at, s.transcript.find("\r\n\r\n", at) - at);
    std::vector<std::string> lines, items;
    for (size_t b = 0, e; b < block.size(); b = e + 2) {
        e = std::min(block.find("\r\n", b), block.size());
        lines.push_back(block.substr(b, e - b));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "  S   LC50 4.624 (3.644 to 5.394)  LC90 7.426 (6.132 to 13.99)  C 0.2409",
                         "      reference",
                         "  " + longname,
                         "      LC50 7.987 (4.659 to 11.36)  LC90 24.83 (16.77 to 54.84)  C 0.0995",
                         "      RR50 1.727 (1.138 to 2.622)  RR90 3.344 (1.891 to 5.912)",
                         "      resistant, slopes differ",
                         "  R2  corrected mortality 70.8% (48.6 to 87.4)  resistance",
                     }));
    // Each figure as the report has it.
    for (const std::string &line : lines) {
        EXPECT_LE(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }), 80);
        for (size_t b = line.find_first_not_of(' '), e; b < line.size(); b = line.find_first_not_of(' ', e)) {
            e = std::min(line.find("  ", b), line.size());
            std::string item = line.substr(b, e - b);
            if (item.rfind("C ", 0) == 0)
                item = "Natural mortality " + item;
            else if (item.rfind("RR", 0) == 0)
                item = "  " + item;
            EXPECT_NE(s.report.find(item), std::string::npos) << item;
        }
    }
    spit("a.dat", "3\n1 2 20\n2 8 20\n3 15 20\n");
    spit("b.dat", "3\n2 2 20\n3 8 20\n4 15 20\n");
    Session given = runsession("", {"--survey", "a.dat", "b.dat"});
    EXPECT_EQ(given.status, 0);
    EXPECT_EQ(given.transcript.find("Summary"), std::string::npos);
}

// Holm's step-down against R's p.adjust(p, "holm"), pmin(1, cummax((n - i + 1)
// p(i))) over the n p-values present: the running maximum binding, ties,
// missing values (NA in R, NaN here) left missing and not counted, the cap.
TEST(Survey, HolmAsRsPAdjust)
{
    const double na = NAN;
    struct {
        std::vector<double> p, want;
    } cases[] = {
        {{0.01, 0.011, 0.02}, {0.03, 0.03, 0.03}},
        {{0.02, 0.01, 0.011}, {0.03, 0.03, 0.03}},
        {{0.02, 0.01, 0.02, 0.04}, {0.06, 0.04, 0.06, 0.06}},
        {{na, 0.03, na, 0.01, 0.5}, {na, 0.06, na, 0.03, 0.5}},
        {{0.4, 0.6, 0.01}, {0.8, 0.8, 0.03}},
        {{0.6, 0.7}, {1, 1}},
        {{0.04}, {0.04}},
        {{na, na}, {na, na}},
        {{}, {}},
    };
    for (const auto &c : cases) {
        std::vector<double> got = holm(c.p);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(c.p) << " entry " << i);
            if (std::isnan(c.want[i])) {
                EXPECT_TRUE(std::isnan(got[i]));
            } else {
                EXPECT_NEAR(got[i], c.want[i], 1e-15);
            }
        }
    }
}

// The same two populations give the same ratios in a survey and in the
// combined analysis' supplement.
TEST(Survey, RatiosAsInTheCombinedSupplement)
{
    quietscreen quiet;
    const Rows het = {{0, 1, 20}, {1, 9, 20}, {2, 3, 20}, {3, 16, 20}, {4, 8, 20}, {5, 20, 20}};
    for (const Rows *sec : {&female, &het}) {
        SurveyResult s = computesurvey({{"male", "", male}, {"sec", "", *sec}});
        CombinedResult c = computecombined(pairof(male, *sec));
        CombinedSupplement sup = combsupplement(c, 2, "");
        const SurveyPopResult &r = s.pops[1];
        EXPECT_EQ(r.rrz, sup.zrr);
        EXPECT_EQ(r.rrdf, sup.dfrr);
        for (auto [a, b] : {std::pair{r.rr50, sup.rr50}, std::pair{r.rr90, sup.rr90}}) {
            EXPECT_EQ(a.est, b.est);
            EXPECT_EQ(a.limits, b.limits);
            if (a.limits) {
                EXPECT_EQ(a.lo, b.lo);
                EXPECT_EQ(a.hi, b.hi);
            }
        }
        EXPECT_EQ(r.parallel.lr, c.eqslopes.lr);
        EXPECT_EQ(r.equaled50.lr, c.eqed50free.lr);
    }
    // With controls, each population its own C, and with Abbott's correction.
    for (ControlOptions co : {ControlOptions{}, ControlOptions{NAT_ABBOTT, 0, false}}) {
        LabSet lab[2];
        lab[0].controls = {{0, 2, 20}};
        lab[1].controls = {{0, 3, 20}};
        SurveyResult s = computesurvey({{"male", "", male, lab[0]}, {"sec", "", female, lab[1]}}, 1, co);
        dmat m0(6, 4), m1(6, 4);
        for (int i = 0; i < 6; i++) {
            m0[i][0] = male[i].dose, m0[i][1] = male[i].deaths, m0[i][2] = male[i].subjects, m0[i][3] = 0;
            m1[i][0] = female[i].dose, m1[i][1] = female[i].deaths, m1[i][2] = female[i].subjects, m1[i][3] = 0;
        }
        CombinedResult c;
        TempDir dir;
        RunOptions ro;
        ro.abbott = co.method == NAT_ABBOTT;
        runreport("", [&] { return opt5(6, m0, 6, m1, &c, &lab[0], &lab[1], ro); });
        ASSERT_EQ(c.stage, Stage::done);
        CombinedSupplement sup = combsupplement(c, 2, "");
        const SurveyPopResult &r = s.pops[1];
        SCOPED_TRACE(co.method);
        ASSERT_TRUE(r.compared);
        for (auto [a, b] : {std::pair{r.rr50, sup.rr50}, std::pair{r.rr90, sup.rr90}}) {
            EXPECT_EQ(a.est, b.est);
            EXPECT_EQ(a.lo, b.lo);
            EXPECT_EQ(a.hi, b.hi);
        }
        EXPECT_EQ(r.parallel.lr, c.eqslopes.lr);
        EXPECT_EQ(r.equaled50.lr, c.eqed50free.lr);
    }
}

// Populations at one dose get mortality, interval and class, never a
// ratio; one without a finite maximum gets its named gap.  Neither enters
// the Holm adjustment or the tests across populations.
TEST(Survey, OneDoseAndNoFiniteEstimate)
{
    SurveyResult s = computesurvey({{"ref", "", male},
                                    {"dead0", "", {{2.5, 0, 20}}},
                                    {"all50", "", {{2.5, 50, 50}}},
                                    {"p95", "", {{2.5, 19, 20}}},
                                    {"split", "", {{1, 0, 20}, {2, 0, 20}, {3, 20, 20}}},
                                    {"B", "", popb}});
    struct {
        int i;
        double lo, hi;
        const char *cls;
    } cases[] = {
        {1, 0, 1 - std::pow(0.025, 1.0 / 20), "resistance"},
        {2, std::pow(0.025, 1.0 / 50), 1, "susceptible"},
        {3, 0.7512672, 0.9987349, "possible resistance"},   // R: qbeta(0.025, 19, 2), qbeta(0.975, 20, 1)
    };
    for (auto &c : cases) {
        const SurveyPopResult &r = s.pops[c.i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.kind, SurveyKind::onedose);
        EXPECT_NEAR(r.mlo, c.lo, 1e-6);
        EXPECT_NEAR(r.mhi, c.hi, 1e-6);
        EXPECT_EQ(r.mclass, c.cls);
        EXPECT_EQ(r.verdict, c.cls);
        EXPECT_FALSE(r.compared);
        EXPECT_TRUE(std::isnan(r.parallel.padj) && std::isnan(r.equaled50.padj));
    }
    const SurveyPopResult &g = s.pops[4];
    EXPECT_EQ(g.kind, SurveyKind::nofit);
    EXPECT_EQ(g.why.rfind("split: no finite estimate - ", 0), 0u) << g.why;
    EXPECT_FALSE(g.compared);
    // Its bounds are those of the combined analysis of the pair.
    {
        quietscreen quiet;
        Bounds want = profilebounds(computecombined(pairof(male, g.data)));
        ASSERT_TRUE(g.bounds.ownced50.made && g.bounds.ownslope.made);
        EXPECT_EQ(g.bounds.ownced50.lo, want.ownced50.lo);
        EXPECT_EQ(g.bounds.ownced50.hi, want.ownced50.hi);
        EXPECT_EQ(g.bounds.ownslope.lo, want.ownslope.lo);
        EXPECT_GT(g.bounds.ownced50.lo, 2 - 1e-6);
        EXPECT_LT(g.bounds.ownced50.hi, 3 + 1e-6);
    }
    // Only B is compared: its adjusted p is its own.
    EXPECT_EQ(s.pops[5].equaled50.padj, s.pops[5].equaled50.p);
    EXPECT_EQ(s.nsep, 2);

    TempDir dir;
    FILE *fp = std::fopen("survey.out", "w");
    reportsurvey(fp, s, 0, "", true);
    std::fclose(fp);
    std::string text = slurp("survey.out");
    EXPECT_NE(text.find("One dose level: mortality 0.00% (Clopper-Pearson 95% interval 0.00% to 16.84%)"),
              std::string::npos);
    EXPECT_NE(text.find("split: no finite estimate - "), std::string::npos);
    for (const char *bad : {"nan", "inf", "NaN"})
        EXPECT_EQ(text.find(bad), std::string::npos) << bad;
}

// Under heterogeneity the tests are F tests on the larger model's df and
// the ratio limits take t on the heterogeneous fit's df.
TEST(Survey, HeterogeneityGivesFTestsAndTLimits)
{
    const Rows het = {{0, 1, 20}, {1, 9, 20}, {2, 3, 20}, {3, 16, 20}, {4, 8, 20}, {5, 20, 20}};
    // The ratio limits with t: a heterogeneous set whose slope stays clear of
    // zero under the scaling (het's does not, so its ratios have no limits).
    const Rows hetclear = {{0, 0, 20}, {1, 7, 20}, {2, 5, 20}, {3, 16, 20}, {4, 13, 20}, {5, 20, 20}};
    SurveyResult s = computesurvey({{"male", "", male}, {"het", "", hetclear}});
    const SurveyPopResult &r = s.pops[1];
    ASSERT_TRUE(r.compared);
    GlmFit f0 = single(male), f1 = single(hetclear);
    double h1 = f1.pearson / f1.df;
    ASSERT_LT(cdfchic(f1.df, f1.pearson), 0.1);
    EXPECT_EQ(r.rrdf, 4);
    EXPECT_NEAR(r.rrz, 2.776445105, 1e-5);   // t(4), 0.975
    GlmFit s1 = f1;
    for (auto &row : s1.cov)
        for (double &v : row)
            v *= h1;
    double est, lo, hi;
    ratios(f0, s1, 0, 2.776445105, &est, &lo, &hi);
    EXPECT_NEAR(r.rr50.lo, lo, 5e-4);
    EXPECT_NEAR(r.rr50.hi, hi, 5e-4);
    // F = (LR / 1) / h on (1, 8), h from the separate fits' Pearson sum.
    SurveyResult sh = computesurvey({{"male", "", male}, {"het", "", het}});
    const SurveyPopResult &rh = sh.pops[1];
    EXPECT_FALSE(rh.rr50.limits);
    f1 = single(het);
    double hsep = (f0.pearson + f1.pearson) / 8, lr = pairwise(male, het).par;
    ASSERT_TRUE(rh.parallel.ftest);
    EXPECT_EQ(rh.parallel.df2, 8);
    EXPECT_NEAR(rh.parallel.h, hsep, 1e-4);
    EXPECT_NEAR(rh.parallel.stat, lr / hsep, 1e-3);
    // The F(1, 8) tail by Simpson's rule on the t(8) density.
    auto tdens = [](double t) { return std::tgamma(4.5) / (std::sqrt(8 * M_PI) * std::tgamma(4.0)) * std::pow(1 + t * t / 8, -4.5); };
    double a = std::sqrt(lr / hsep), b = 400, sum = 0;
    int n = 200000;
    for (int i = 0; i <= n; i++) {
        double t = a + (b - a) * i / n, w = i == 0 || i == n ? 1 : i % 2 ? 4 : 2;
        sum += w * tdens(t);
    }
    EXPECT_NEAR(rh.parallel.p, 2 * sum * (b - a) / n / 3, 1e-5);

    // Three populations: the common-slope test is F on (2, 12), whose tail
    // is (1 + 2F/12)^-6.
    SurveyResult three = computesurvey({{"male", "", male}, {"het", "", het}, {"female", "", female}});
    std::vector<Obs> d = obs({&male, &het, &female});
    GlmFit sep = irls(d, design(d, 3, true)), common = irls(d, design(d, 3, false));
    double h = sep.pearson / 12, fstat = 2 * (sep.ll - common.ll) / 2 / h;
    const SurveyTest &t = three.slopes;
    ASSERT_TRUE(t.ftest);
    EXPECT_EQ(t.df1, 2);
    EXPECT_EQ(t.df2, 12);
    EXPECT_NEAR(t.stat, fstat, 1e-3);
    EXPECT_NEAR(t.p, std::pow(1 + 2 * t.stat / 12, -6), 1e-9);
}

// The work of many populations on several threads gives the serial figures
// bit for bit, in the order given.
TEST(Survey, ThreadsChangeNothing)
{
    std::vector<SurveyPop> pops;
    unsigned seed = 12345;
    auto uniform = [&] {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xffff) / 65536.0;
    };
    for (int k = 0; k < 150; k++) {
        SurveyPop p;
        p.name = "p" + std::to_string(k);
        double a = -2 + uniform(), b = 0.5 + uniform();
        for (int j = 0; j < 6; j++) {
            double pr = Phi(a + b * j), dead = 0;
            for (int s = 0; s < 20; s++)
                dead += uniform() < pr;
            p.rows.push_back({static_cast<double>(j), dead, 20});
        }
        pops.push_back(p);
    }
    SurveyResult one = computesurvey(pops, 1), many = computesurvey(pops, 7);
    EXPECT_EQ(many.threads, 7);
    ASSERT_EQ(one.pops.size(), many.pops.size());
    auto same = [](const auto &x, const auto &y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    for (size_t i = 0; i < pops.size(); i++) {
        const SurveyPopResult &x = one.pops[i], &y = many.pops[i];
        SCOPED_TRACE(x.name);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.kind, y.kind);
        auto bits = [](const std::vector<double> &u, const std::vector<double> &v) {
            return u.size() == v.size() &&
                   (u.empty() || std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0);
        };
        EXPECT_TRUE(bits(x.fit.ests, y.fit.ests) && bits(x.fit.vc.values(), y.fit.vc.values()));
        for (auto [u, v] : {std::pair{x.rr50, y.rr50}, std::pair{x.rr90, y.rr90}})
            EXPECT_TRUE(same(u.est, v.est) && same(u.lo, v.lo) && same(u.hi, v.hi) && u.limits == v.limits);
        EXPECT_TRUE(same(x.parallel.p, y.parallel.p) && same(x.equaled50.padj, y.equaled50.padj));
    }
    EXPECT_EQ(one.slope, many.slope);
    EXPECT_EQ(one.onecurve.lr, many.onecurve.lr);
}

} // namespace

namespace {

// The survey section of the example field populations, byte for byte.
TEST(Survey, ReportSection)
{
    SurveyResult s = computesurvey({{"budworm-male", "budworm-male.dat", male},
                                    {"budworm-female", "budworm-female.dat", female},
                                    {"field-a", "field-a.dat", popa},
                                    {"field-b", "field-b.dat", popb},
                                    {"field-c-one-dose", "field-c-one-dose.dat", {{2.5, 0, 20}}}});
    TempDir dir;
    FILE *fp = std::fopen("survey.out", "w");
    reportsurvey(fp, s, 2, "ug", true);
    std::fclose(fp);
    expectgolden("survey_field.out", slurp("survey.out"));
}

} // namespace

namespace {

// A survey as a lab keeps it (real doses, controls at 0, several strains
// and comments in one file) and the same data as stated-format files
// under --take-log: the same report, figure for figure.
TEST(Survey, TabularFileAsStatedFiles)
{
    TempDir dir;
    const char *strains[3][2] = {
        {"S", "0 3 15\n1.1 4 15\n1.3 4 15\n2.0 3 15\n2.2 5 15\n2.8 4 15\n3.7 5 15\n3.9 9 15\n4.4 8 15\n"
              "4.8 11 15\n5.9 12 15\n6.8 13 15\n"},
        {"R1", "0 2 20\n2 3 20\n4 6 20\n8 11 20\n16 16 20\n32 19 20\n"},
        {"R2", "0 1 25\n10 18 25\n"},
    };
    // The reference second in the file: --baseline names it.
    std::string csv = "# field survey, mg/l\nStrain; Conc; Dead; N\n";
    for (int k : {1, 0, 2}) {
        csv += "# " + std::string(strains[k][0]) + "\n\n";
        std::string rows = strains[k][1];
        int n = 0;
        for (size_t at = 0, nl; (nl = rows.find('\n', at)) != std::string::npos; at = nl + 1, n++) {
            std::string row = rows.substr(at, nl - at);
            for (char &c : row)
                c = c == ' ' ? ';' : c;
            csv += std::string(strains[k][0]) + ";" + row + "\n";
        }
        spit(std::string(strains[k][0]) + ".dat", std::to_string(n) + "\n" + rows);
    }
    spit("lab.csv", csv);
    auto report = [](const std::string &text) {
        std::string out;
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            if (text.compare(at, 6, "File: ") != 0)
                out += text.substr(at, nl + 1 - at);
        return out;
    };
    const std::vector<std::string> opts = {"--survey", "--take-log", "10", "--names", "Lab,F1,F2", "--supplement"};
    std::vector<std::string> a = opts, b = opts;
    a.insert(a.end(), {"--baseline", "S", "lab.csv"});
    b.insert(b.end(), {"S.dat", "R1.dat", "R2.dat"});
    Session fromcsv = runsession("", a), fromdat = runsession("", b);
    EXPECT_EQ(fromcsv.status, 0);
    EXPECT_EQ(fromdat.status, 0);
    EXPECT_EQ(report(fromcsv.report), report(fromdat.report));
    EXPECT_NE(fromcsv.report.find("3 populations; the reference is Lab.\n"), std::string::npos);
    EXPECT_NE(fromcsv.report.find("\nPopulation F2\n"), std::string::npos);
    EXPECT_NE(fromcsv.report.find("\n      1.1 0.0413926852         4        15\n"), std::string::npos);
    for (const char *bad : {"nan", "inf"})
        EXPECT_EQ(fromcsv.report.find(bad), std::string::npos) << bad;
    for (const std::string &line : {fromcsv.report})
        for (size_t at = 0, nl; (nl = line.find('\n', at)) != std::string::npos; at = nl + 1)
            EXPECT_LE(nl - at, 80u) << line.substr(at, nl - at);

    // A reference the file does not hold, and a survey of one population.
    Session none = runsession("", {"--survey", "--baseline", "X", "lab.csv"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.transcript.find("No population 'X' (--baseline); the survey has 'R1' 'S' 'R2'"),
              std::string::npos);
    spit("one.csv", "strain,logdose,dead,n\nS,1,2,10\nS,2,5,10\n");
    // A refused reference leaves no survey; a refused population is left out.
    spit("bad.csv", "strain,conc,dead,n\nS,-1,2,10\nS,2,5,10\nR,1,2,10\nR,2,6,10\nR,3,8,10\n");
    Session noref = runsession("", {"--survey", "bad.csv"});
    EXPECT_EQ(noref.status, 1);
    EXPECT_NE(noref.transcript.find("bad.csv, line 2: the dose -1 is not a real dose"), std::string::npos);
    EXPECT_EQ(noref.report.find("resistance survey"), std::string::npos);
    Session left = runsession("", {"--survey", "lab.csv", "bad.csv"});
    EXPECT_EQ(left.status, 1);
    EXPECT_NE(left.report.find("4 populations; the reference is R1."), std::string::npos);
    Session alone = runsession("", {"--survey", "one.csv"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.transcript.find("A survey needs the reference and at least one population!"), std::string::npos);
}

// Names as a file gives them: Latin-1 bytes become U+FFFD with one notice,
// control characters never reach the screen, the report or the plots, the
// JSON keeps the exact name, and no name is cut.  A population of controls
// alone is named; --names names every population; duplicates are told.
TEST(Survey, NamesAsTheFileGivesThem)
{
    TempDir dir;
    const std::string esc = "R\x1b]0;PWNED\x07\x1b[2J", longname = "Field strain from the northern valley 2026";
    std::string csv = "strain,conc,dead,n\n";
    for (const std::string &name : {std::string("S"), std::string("M\xfcller"), esc, longname})
        for (const char *row : {",1,2,20\n", ",2,7,20\n", ",4,15,20\n"})
            csv += (name == longname ? "\"" + name + "\"" : name) + row;
    csv += "Ctl,0,2,20\nCtl,0,1,20\n";
    spit("lab.csv", csv);
    Session s = runsession("", {"--survey", "--json", "s.jsonl", "lab.csv"});
    EXPECT_EQ(s.status, 1);   // the population of controls alone is refused
    EXPECT_EQ(count(s.transcript, "lab.csv, line 5: a population name that is not UTF-8 (Latin-1?)"), 1u);
    EXPECT_NE(s.transcript.find("lab.csv, population 'Ctl': every dose level is a control"), std::string::npos);
    for (const std::string *text : {&s.transcript, &s.report}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos);
        EXPECT_EQ(text->find('\xfc'), std::string::npos);
    }
    EXPECT_NE(s.report.find("\nPopulation M\xEF\xBF\xBDller\n"), std::string::npos);
    EXPECT_NE(s.report.find("\nPopulation R?]0;PWNED??[2J\n"), std::string::npos);
    EXPECT_NE(s.report.find("\n" + longname + " "), std::string::npos);   // the summary's first column
    std::string json = slurp("s.jsonl");
    EXPECT_NE(json.find("\"population\":\"R\\u001b]0;PWNED\\u0007\\u001b[2J\""), std::string::npos);
    EXPECT_NE(json.find("\"population\":\"M\xEF\xBF\xBDller\""), std::string::npos);

    spit("good.csv", csv.substr(0, csv.find("Ctl")));
    Session fewer = runsession("", {"--survey", "--names", "A,B", "good.csv"});
    EXPECT_EQ(fewer.status, 2);
    EXPECT_NE(fewer.transcript.find("--names gives 2 names for 4 populations"), std::string::npos);
    Session more = runsession("", {"--survey", "--names", "A,B,C,D,E", "good.csv"});
    EXPECT_EQ(more.status, 2);

    spit("a.dat", "3\n1 2 20\n2 7 20\n4 15 20\n");
    spit("b.dat", "3\n1 3 20\n2 9 20\n4 16 20\n");
    ASSERT_EQ(mkdir("sub", 0755), 0);
    spit("sub/b.dat", "3\n1 1 20\n2 6 20\n4 12 20\n");
    Session twice = runsession("", {"--survey", "a.dat", "b.dat", "./a.dat", "sub/b.dat"});
    EXPECT_EQ(twice.status, 0);
    EXPECT_NE(twice.transcript.find("./a.dat is named twice in the survey"), std::string::npos);
    EXPECT_NE(twice.transcript.find("Two populations of the survey are named 'a'"), std::string::npos);
    EXPECT_NE(twice.transcript.find("Two populations of the survey are named 'b'"), std::string::npos);
    Session once = runsession("", {"--survey", "a.dat", "b.dat"});
    EXPECT_EQ(once.transcript.find("twice"), std::string::npos);
    EXPECT_EQ(once.transcript.find("Two populations"), std::string::npos);

    // Marked controls alone, in a file of one unnamed population, are refused too.
    spit("lc.csv", "logdose,dead,n,control\n1,2,10,yes\n2,3,10,yes\n");
    Session controls = runsession("", {"--survey", "a.dat", "b.dat", "lc.csv"});
    EXPECT_EQ(controls.status, 1);
    EXPECT_NE(controls.transcript.find("lc.csv: every dose level is a control (dose 0 or marked)"), std::string::npos);
}

SurveyPop withcontrols(const char *name, const Rows &treated, const Rows &controls)
{
    SurveyPop p{name, "", treated, LabSet()};
    p.lab.controls = controls;
    return p;
}

// Natural mortality: each population's fit with its own C, and the tests of
// its comparison, against maxima of the log-likelihood found by the simplex
// search.
TEST(Survey, NaturalMortalityAgainstAnIndependentMaximisation)
{
    // Log10 doses; the reference is the published natural-response set.
    const Rows sdose = {{0.0413926852, 4, 15}, {0.1139433523, 4, 15}, {0.3010299957, 3, 15}, {0.3424226808, 5, 15},
                        {0.4471580313, 4, 15}, {0.5682017241, 5, 15}, {0.5910646070, 9, 15}, {0.6434526765, 8, 15},
                        {0.6812412374, 11, 15}, {0.7708520116, 12, 15}, {0.8325089127, 13, 15}};
    const Rows rdose = {{0.3010299957, 3, 20}, {0.6020599913, 6, 20}, {0.9030899870, 11, 20},
                        {1.2041199827, 16, 20}, {1.5051499783, 19, 20}};
    SurveyResult s = computesurvey({withcontrols("S", sdose, {{0, 3, 15}}), withcontrols("R1", rdose, {{0, 2, 20}})});
    ASSERT_EQ(s.pops[1].kind, SurveyKind::fitted);
    ASSERT_TRUE(s.pops[1].compared);
    EXPECT_EQ(s.natural, NAT_ML);
    EXPECT_EQ(s.nsep, 2);
    natref::Set set[2] = {{sdose, {{0, 3, 15}}}, {rdose, {{0, 2, 20}}}};
    double x[2][3] = {{-1, 2, 0.2}, {-2, 2, 0.2}};
    for (int k = 0; k < 2; k++) {
        natref::neldermead(set[k], x[k]);
        const Fit &f = s.pops[k].fit;
        EXPECT_EQ(f.natural, NAT_ML);
        const double est[3] = {f.ests[0], f.ests[1], f.c};
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(est[j], x[k][j], 5e-4 * std::fabs(x[k][j])) << k << j;
    }
    // The published fit to its printed digits.
    EXPECT_NEAR(s.pops[0].fit.ests[0], -4.1438, 5e-5);
    EXPECT_NEAR(s.pops[0].fit.c, 0.2409, 5e-5);
    EXPECT_NEAR(s.pops[0].fit.cse, 0.0523, 5e-5);
    const SurveyPopResult &r = s.pops[1];
    double rr50 = -x[1][0] / x[1][1] + x[0][0] / x[0][1];
    EXPECT_NEAR(r.rr50.est, rr50, 5e-4 * std::fabs(rr50));
    // Equal slopes and equal ED50s (slopes free), each population its own C.
    double sep = natref::ll(set[0], x[0]) + natref::ll(set[1], x[1]);
    auto best = [](const std::function<double(const double *)> &fn, double *p, const double *step) {
        for (int k = 0; k < 3; k++)
            natref::simplex(fn, 5, p, step);
        return fn(p);
    };
    const double step[5] = {0.5, 0.5, 0.5, 0.05, 0.05};
    double pe[5] = {x[0][0], x[1][0], x[0][1], x[0][2], x[1][2]};
    double slopes = best(
        [&](const double *p) {
            const double p0[3] = {p[0], p[2], p[3]}, p1[3] = {p[1], p[2], p[4]};
            return natref::ll(set[0], p0) + natref::ll(set[1], p1);
        },
        pe, step);
    double pd[5] = {-x[0][0] / x[0][1], x[0][1], x[1][1], x[0][2], x[1][2]};
    double ed50 = best(
        [&](const double *p) {
            const double p0[3] = {-p[0] * p[1], p[1], p[3]}, p1[3] = {-p[0] * p[2], p[2], p[4]};
            return natref::ll(set[0], p0) + natref::ll(set[1], p1);
        },
        pd, step);
    EXPECT_NEAR(r.parallel.lr, 2 * (sep - slopes), 1e-3);
    EXPECT_NEAR(r.equaled50.lr, 2 * (sep - ed50), 1e-3);
    EXPECT_EQ(r.parallel.padj, r.parallel.p);
    EXPECT_FALSE(r.parallel.ftest);
    // A population without controls keeps C = 0 in its comparison too: its
    // RR50 is the ratio of the LC50s shown.
    SurveyResult mixed = computesurvey({withcontrols("S", sdose, {{0, 3, 15}}), {"R", "", rdose}});
    const SurveyPopResult &m = mixed.pops[1];
    ASSERT_TRUE(m.compared);
    EXPECT_EQ(m.fit.natural, NAT_NONE);
    EXPECT_NEAR(m.rr50.est, m.lc[0].edp - mixed.pops[0].lc[0].edp, 1e-6);
    // Two populations: the test that all share a slope is the pair's.
    EXPECT_NEAR(s.slopes.lr, r.parallel.lr, 1e-7);
    TempDir dir;
    FILE *fp = std::fopen("survey.out", "w");
    reportsurvey(fp, s, 10, "mg/l", false);
    std::fclose(fp);
    std::string text = slurp("survey.out");
    EXPECT_NE(text.find("Natural mortality C 0.2409 (SE 0.0523), maximum likelihood"), std::string::npos);
    EXPECT_NE(text.find("All share a slope: L.R. statistic"), std::string::npos);
}

// A population tested at one dose with controls: its mortality and the
// Clopper-Pearson limits of the treated proportion corrected by Abbott's
// formula with the control proportion (or the known C), and its class read
// from the corrected mortality.
TEST(Survey, OneDoseWithControlsAbbottCorrected)
{
    struct {
        Rows dose, controls;
        ControlOptions co;
        double c, lo, hi;   // lo, hi: R's qbeta(0.025, d, n - d + 1), qbeta(0.975, d + 1, n - d)
        const char *cls;
    } cases[] = {
        {{{1, 18, 25}}, {{0, 1, 25}}, {}, 0.04, 0.5061231782, 0.8792833115, "resistance"},
        // 98% observed but 97.8% corrected: no longer susceptible.
        {{{1, 98, 100}}, {{0, 6, 50}, {0, 4, 50}}, {}, 0.1, 0.9296160675, 0.9975686632, "possible resistance"},
        {{{1, 98, 100}}, {}, {NAT_FIXED, 0.05, false}, 0.05, 0.9296160675, 0.9975686632, "possible resistance"},
        {{{1, 98, 100}}, {}, {}, 0, 0.9296160675, 0.9975686632, "susceptible"},
    };
    for (auto &c : cases) {
        SurveyResult s = computesurvey({{"ref", "", male}, withcontrols("one", c.dose, c.controls)}, 1, c.co);
        const SurveyPopResult &r = s.pops[1];
        SCOPED_TRACE(c.cls);
        ASSERT_EQ(r.kind, SurveyKind::onedose);
        auto abbott = [&](double p) { return std::fmax(0, (p - c.c) / (1 - c.c)); };
        EXPECT_EQ(r.corrected, c.c > 0);
        EXPECT_NEAR(r.mort, abbott(c.dose[0].deaths / c.dose[0].subjects), 1e-12);
        EXPECT_NEAR(r.mlo, abbott(c.lo), 1e-9);
        EXPECT_NEAR(r.mhi, abbott(c.hi), 1e-9);
        EXPECT_EQ(r.mclass, c.cls);
        EXPECT_FALSE(r.compared);
    }
    SurveyResult dead = computesurvey({{"ref", "", male}, withcontrols("one", {{1, 9, 10}}, {{0, 10, 10}})});
    EXPECT_EQ(dead.pops[1].kind, SurveyKind::refused);
    EXPECT_EQ(dead.pops[1].why, "one controls: every control responded, so Abbott's correction cannot be made!");
}

} // namespace
