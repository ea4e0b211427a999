// Supplementary results: residuals and lethal doses against values worked
// out here another way, real units, the resistance ratios of the combined
// analysis, and the text within 80 columns with its conclusion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "dist/dist.h"
#include "tests/oracle.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

namespace {

using oracle::Phi;

template <class S> std::string text(const S &s)
{
    std::FILE *fp = std::tmpfile();
    writesupplement(fp, s);
    std::rewind(fp);
    std::string out;
    for (int c; (c = std::fgetc(fp)) != EOF;)
        out += static_cast<char>(c);
    std::fclose(fp);
    return out;
}

// Every line at most 80 characters (UTF-8 sequences counted once).
void fits80(const std::string &t)
{
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        if (end == std::string::npos)
            end = t.size();
        int n = 0;
        for (size_t i = start; i < end; i++)
            n += (static_cast<unsigned char>(t[i]) & 0xc0) != 0x80;
        EXPECT_LE(n, 80) << t.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(t.find("nan"), std::string::npos) << t;
    EXPECT_EQ(t.find("inf"), std::string::npos) << t;
}

// The text with its line breaks as blanks, to find a wrapped sentence.
std::string joined(std::string t)
{
    for (char &c : t)
        if (c == '\n')
            c = ' ';
    return t;
}

struct BaseCase {
    const char *name;
    const std::vector<Row> *rows;
    bool poor, limits;   // heterogeneity factor applies; every LD has limits
};
const BaseCase basecases[] = {
    {"budworm", &budworm1, false, true},
    {"beetle", &beetle, false, true},
    {"poorfit", &records::poorfit, true, true},
    {"weak", &records::weak, false, false},
};

// Residuals from the exact normal distribution; their squares add up to the
// fit's Pearson statistic.
TEST(Supplement, ResidualsAgainstExactNormal)
{
    for (const BaseCase &c : basecases) {
        SCOPED_TRACE(c.name);
        BaselineResult r = records::baseline(*c.rows);
        ASSERT_EQ(r.stage, Stage::done);
        BaselineSupplement s = basesupplement(r, 0, "");
        ASSERT_TRUE(s.made);
        EXPECT_EQ(s.heter, r.fit.heter);
        EXPECT_EQ(s.tcrit, c.poor);
        EXPECT_EQ(c.poor, s.heter > 1);
        if (c.poor) {
            EXPECT_NEAR(s.heter, r.fit.chisq / (c.rows->size() - 2), 1e-12);
        }
        EXPECT_EQ(s.z, c.poor ? critt(static_cast<int>(c.rows->size()) - 2, 0.025) : critz(0.025));
        ASSERT_EQ(s.rows.size(), c.rows->size());
        double a = r.fit.ests[0], b = r.fit.ests[1], pearson = 0;
        for (size_t i = 0; i < s.rows.size(); i++) {
            const Row &w = (*c.rows)[i];
            const SupRow &q = s.rows[i];
            double p = Phi(a + b * w.dose);
            EXPECT_EQ(q.dose, w.dose);
            EXPECT_NEAR(q.pexp, p, 1e-7);
            EXPECT_NEAR(q.expected, w.subj * p, 1e-7 * w.subj);
            EXPECT_DOUBLE_EQ(q.pobs, w.dead / w.subj);
            if (!q.hasres) {
                EXPECT_TRUE(q.pexp == 0 || q.pexp == 1);
                continue;
            }
            double res = (w.dead - w.subj * p) / std::sqrt(w.subj * p * (1 - p));
            EXPECT_NEAR(q.res, res, 1e-5 * std::max(1.0, std::fabs(res)));
            pearson += q.res * q.res;
        }
        EXPECT_NEAR(pearson, r.fit.chisq, 1e-9 * std::max(1.0, r.fit.chisq));
    }
}

// An expected proportion of exactly 0 or 1 (the normal tail is cut at 5
// deviates) has no residual; a level without subjects has no proportion.
TEST(Supplement, NoResidualWhereTheCurveIsFlat)
{
    BaselineResult r;
    r.stage = Stage::done;
    r.fit.shape(model1, 1);
    r.fit.ests[0] = -10;
    r.fit.ests[1] = 1;
    r.pop().data = {{1, 0, 10}, {10, 4, 8}, {30, 5, 5}, {12, 0, 0}};
    BaselineSupplement s = basesupplement(r, 0, "");
    EXPECT_FALSE(s.rows[0].hasres);
    EXPECT_EQ(s.rows[0].pexp, 0);
    EXPECT_TRUE(s.rows[1].hasres);
    EXPECT_NEAR(s.rows[1].res, (4 - 4.0) / std::sqrt(2.0), 1e-6);
    EXPECT_FALSE(s.rows[2].hasres);
    EXPECT_EQ(s.rows[2].pexp, 1);
    EXPECT_FALSE(s.rows[3].hasres);
    EXPECT_TRUE(std::isnan(s.rows[3].pobs));
    std::string t = text(s);
    fits80(t);
    EXPECT_NE(t.find("        30         5         5    5.0000     1.0000     1.0000         .\n"), std::string::npos)
        << t;
}

// Each Fieller limit solves its quadratic; the rows at 10%, 50% and 90% are
// those of the report's percentile table, to the bit and as printed.
TEST(Supplement, LethalDosesAreFiellerLimits)
{
    for (const BaseCase &c : basecases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        BaselineResult r = records::baseline(*c.rows);
        std::string report = records::report4(*c.rows, "n");
        BaselineSupplement s = basesupplement(r, 0, "");
        double a = r.fit.ests[0], b = r.fit.ests[1], z = s.z;
        const auto &v = r.fit.vc;
        bool all = true;
        for (int k = 0; k < 9; k++) {
            const Percentile &l = s.ld[k].at;
            EXPECT_EQ(l.p, ldlevels[k]);
            double zg = critz(1 - l.p);
            EXPECT_NEAR(Phi(zg), l.p, 1e-6);
            EXPECT_NEAR(l.edp, (zg - a) / b, 1e-12 * std::max(1.0, std::fabs(l.edp)));
            all = all && l.limits;
            if (!l.limits) {
                EXPECT_TRUE(std::isnan(s.ld[k].rlo));
                continue;
            }
            EXPECT_LT(l.lo, l.edp);
            EXPECT_GT(l.hi, l.edp);
            for (double x : {l.lo, l.hi}) {
                double lhs = (a + b * x - zg) * (a + b * x - zg);
                double rhs = z * z * (v[0][0] + 2 * x * v[0][1] + x * x * v[1][1]);
                EXPECT_NEAR(lhs, rhs, 1e-9 * std::max(1.0, rhs));
            }
        }
        EXPECT_EQ(all, c.limits);
        for (int k : {2, 4, 6}) {
            const Percentile &l = s.ld[k].at, &p = r.pct[k == 2 ? 0 : k == 4 ? 4 : 8];
            EXPECT_EQ(l.edp, p.edp);
            EXPECT_EQ(l.limits, p.limits);
            char row[128];
            if (l.limits) {
                EXPECT_EQ(l.lo, p.lo);
                EXPECT_EQ(l.hi, p.hi);
                std::snprintf(row, sizeof row, "  %4.1f   %9.4lf   %9.4lf %9.4lf\n", l.p, l.edp, l.lo, l.hi);
            } else {
                std::snprintf(row, sizeof row, "  %4.1f   %9.4lf    .        .\n", l.p, l.edp);
            }
            EXPECT_NE(report.find(row), std::string::npos) << row;
        }
    }
}

// Real units: the base to the power of each value, for each base.
TEST(Supplement, RealUnitsForEachBase)
{
    BaselineResult r = records::baseline(budworm1);
    BaselineSupplement none = basesupplement(r, 0, "");
    for (const LethalDose &l : none.ld)
        EXPECT_TRUE(std::isnan(l.real) && std::isnan(l.rlo) && std::isnan(l.rhi));
    const struct {
        double base;
        double (*ln)(double);
    } bases[] = {{2, [](double x) { return x * std::log(2.0); }},
                 {10, [](double x) { return x * std::log(10.0); }},
                 {std::exp(1.0), [](double x) { return x; }}};
    for (const auto &c : bases) {
        SCOPED_TRACE(c.base);
        BaselineSupplement s = basesupplement(r, c.base, "mg/l");
        for (int k = 0; k < 9; k++) {
            const LethalDose &l = s.ld[k];
            EXPECT_EQ(l.at.edp, none.ld[k].at.edp);
            EXPECT_NEAR(l.real, std::exp(c.ln(l.at.edp)), 1e-12 * l.real);
            EXPECT_NEAR(l.rlo, std::exp(c.ln(l.at.lo)), 1e-12 * l.rlo);
            EXPECT_NEAR(l.rhi, std::exp(c.ln(l.at.hi)), 1e-12 * l.rhi);
        }
        std::string t = text(s);
        fits80(t);
        EXPECT_NE(t.find("mg/l"), std::string::npos);
    }
    // The budworm LD50 in real units (log2 doses): R gives 4.70 ug.
    EXPECT_NEAR(basesupplement(r, 2, "").ld[4].real, 4.70, 0.01);
}

// Four significant digits, written out in full over the range labs use.
TEST(Supplement, RealNumbersReadAtAGlance)
{
    BaselineResult r = records::baseline(budworm1);
    BaselineSupplement s = basesupplement(r, 10, "mg/l");
    const struct {
        double v;
        const char *want;
    } cases[] = {
        {0.000295, "0.0002950"}, {59000, "59000"},     {2.0984, "2.098"},   {1.5, "1.500"},     {99996, "100000"},
        {1234567, "1.235e+06"}, {0.0000012346, "1.235e-06"}, {0.00001234, "1.234e-05"}, {0.0001234, "0.0001234"}, {12.3449, "12.34"},
        // Rounding that carries into the next digit keeps four of them.
        {9.99996, "10.00"}, {999999.7, "1.000e+06"}, {2.1, "2.100"},
    };
    for (const auto &c : cases) {
        s.ld[0].real = c.v;
        std::string t = text(s);
        size_t p = t.find("\nLD1 ");
        ASSERT_NE(p, std::string::npos);
        std::string row = t.substr(p + 1, t.find('\n', p + 1) - p - 1);
        EXPECT_NE(row.find(std::string(" ") + c.want + " "), std::string::npos) << c.v << ": " << row;
    }
    // One value beyond the plain range: its whole column in the exponent form.
    s.ld[0].real = 0.00001234;
    s.ld[4].real = 109;
    std::string t = text(s);
    size_t p = t.find("\nLD50 ");
    EXPECT_NE(t.find(" 1.090e+02 ", p), std::string::npos) << t;
    // Below the smallest normal double a real dose is 0 or short of digits:
    // written from its logarithm (10^-330.5 = 3.16228e-331, 10^-320.8471 =
    // 1.42200e-321), in the column's exponent form.
    s = basesupplement(r, 10, "mg/l");
    s.ld[0].at.edp = -330.5;
    s.ld[0].real = std::pow(10.0, -330.5);
    s.ld[1].at.lo = -320.8471;
    s.ld[1].rlo = std::pow(10.0, -320.8471);
    t = text(s);
    p = t.find("\nLD1 ");
    EXPECT_NE(t.find(" 3.162e-331 ", p), std::string::npos) << t;
    EXPECT_NE(t.find(" 1.422e-321 ", p), std::string::npos) << t;
    EXPECT_EQ(t.find("0.000e+00"), std::string::npos) << t;
    // The real-dose column takes the exponent form for its tiny LD1 alone.
    p = t.find("\nLD50 ");
    std::istringstream row(t.substr(p, t.find('\n', p + 1) - p));
    std::string cell;
    for (int k = 0; k < 5; k++)
        row >> cell;
    EXPECT_NE(cell.find("e+0"), std::string::npos) << t;
    EXPECT_EQ(realat(std::pow(2.0, -1100), 2, -1100), "7.362e-332");   // 2^-1100 = 7.36215e-332
}

// Doses too small for a double in real units (Bliss's beetles shifted down
// by 330 log10 units) keep their figures in the survey and the planning
// section too: 10^-328.2292 = 5.900e-329.
TEST(Supplement, TinyRealDosesInEverySection)
{
    TempDir d;
    std::string data = "8\n";
    for (const Row &w : beetle)
        data += std::to_string(w.dose - 330) + " " + std::to_string(w.dead) + " " + std::to_string(w.subj) + "\n";
    spit("a.dat", data);
    spit("b.dat", data);
    Session survey = runsession("", {"--survey", "--log-doses", "10", "a.dat", "b.dat"});
    EXPECT_NE(survey.report.find("LC50 5.900e-329 (5.797e-329 to 6.000e-329)"), std::string::npos) << survey.report;
    Session plan = runsession("", {"--batch", "--design", "--m", "20", "--log-doses", "10", "a.dat"});
    EXPECT_NE(plan.report.find("1.548e-328, baseline mortality there"), std::string::npos) << plan.report;
    EXPECT_NE(plan.report.find(" 7.741e-329 7.464e-329 8.119e-329\n"), std::string::npos) << plan.report;
}

struct CombCase {
    const char *name;
    const std::vector<Row> *sec;
    double base;
    const char *starts;   // the conclusion begins so
    bool haveratio, haspot;
};

// Ratios, potency, and the conclusion for each kind of secondary data.
TEST(Supplement, CombinedRatiosAndConclusion)
{
    const CombCase cases[] = {
        {"budworm", &budworm2, 2, "Slopes do not differ (L.R. p = ", true, true},
        {"budworm, doses as given", &budworm2, 0, "Slopes do not differ (L.R. p = ", true, true},
        {"one level", &records::budworm2one, 2, "Equal slopes assumed (one secondary dose level", false, true},
        {"two levels", &records::budworm2two, 10, "Equal slopes assumed (two secondary dose levels", true, true},
        {"steep", &records::steep, std::exp(1.0), "Slopes differ (L.R. p = ", true, false},
    };
    for (const CombCase &c : cases) {
        SCOPED_TRACE(c.name);
        CombinedResult r = records::combined(budworm1, *c.sec);
        CombinedSupplement s = combsupplement(r, c.base, "ug");
        ASSERT_TRUE(s.made);
        EXPECT_EQ(s.z, critz(0.025));
        EXPECT_EQ(s.conclusion.rfind(c.starts, 0), 0u) << s.conclusion;
        EXPECT_EQ(s.haveratio, c.haveratio);
        EXPECT_EQ(s.haspot, c.haspot);
        EXPECT_EQ(s.sum.ed50p, r.eqed50.lrp);
        if (r.full) {
            EXPECT_EQ(s.sum.slopep, r.eqslopes.lrp);
        }
        if (c.haveratio) {
            // The difference of the two separate LD50s.
            double d = -r.own[1].ests[0] / r.own[1].ests[1] + r.own[0].ests[0] / r.own[0].ests[1];
            EXPECT_NEAR(s.rr50.est, d, 1e-12);
            ASSERT_TRUE(s.rr50.limits);
            EXPECT_NEAR(s.rr50.hi - s.rr50.est, s.rr50.est - s.rr50.lo, 1e-12);
        } else {
            EXPECT_TRUE(std::isnan(s.rr50.est));
        }
        if (c.haspot) {
            EXPECT_NEAR(s.pot.est, (r.slopes.ests[0] - r.slopes.ests[1]) / r.slopes.ests[2], 1e-12);
        }
        for (const auto &pr : {std::make_pair(s.rr50, s.real50), std::make_pair(s.pot, s.realpot)}) {
            if (c.base > 0 && pr.first.limits) {
                EXPECT_NEAR(pr.second.est, std::pow(c.base, pr.first.est), 1e-12 * pr.second.est);
                EXPECT_NEAR(pr.second.lo, std::pow(c.base, pr.first.lo), 1e-12 * pr.second.lo);
            } else {
                EXPECT_TRUE(std::isnan(pr.second.est) || c.base > 0);
            }
        }
        std::string t = text(s);
        fits80(t);
        EXPECT_NE(t.find("Supplementary results"), std::string::npos);
        EXPECT_NE(joined(t).find(s.conclusion), std::string::npos) << t;
        EXPECT_EQ(t.find("\nRR50  ") != std::string::npos, c.haveratio && c.base > 0) << t;
    }
}

// The budworm pair, log2 doses: R's figures, within the 1% the two
// programs' covariances allow.
TEST(Supplement, BudwormRatiosAgreeWithR)
{
    CombinedResult r = records::combined(budworm1, budworm2);
    CombinedSupplement s = combsupplement(r, 2, "ug");
    const struct {
        ratio got;
        double est, lo, hi;
    } want[] = {{s.real50, 2.098, 1.355, 3.248}, {s.real90, 3.205, 1.393, 7.377}, {s.realpot, 2.047, 1.339, 3.203}};
    for (const auto &w : want) {
        SCOPED_TRACE(w.est);
        ASSERT_TRUE(w.got.limits);
        EXPECT_NEAR(w.got.est, w.est, 0.01 * w.est);
        EXPECT_NEAR(w.got.lo, w.lo, 0.01 * w.lo);
        EXPECT_NEAR(w.got.hi, w.hi, 0.01 * w.hi);
    }
    std::string t = text(s);
    EXPECT_NE(t.find("\nRR50  "), std::string::npos) << t;
}

// A long unit and a long conclusion stay within 80 columns; an analysis that
// did not finish writes nothing.
TEST(Supplement, WidthAndUnfinished)
{
    std::string unit(120, 'u');
    unit += "\xc3\xa9";
    BaselineResult b = records::baseline(beetle);
    fits80(text(basesupplement(b, 10, unit)));
    CombinedResult c = records::combined(budworm1, records::budworm2one);
    CombinedSupplement s = combsupplement(c, 2, "\xc2\xb5g/" + unit);
    fits80(text(s));
    b.stage = Stage::stopped;
    c.stage = Stage::refused;
    EXPECT_FALSE(basesupplement(b, 2, "").made);
    EXPECT_FALSE(combsupplement(c, 2, "").made);
    EXPECT_EQ(text(basesupplement(b, 2, "")), "");
    EXPECT_EQ(text(combsupplement(c, 2, "")), "");
}

} // namespace
// The relative potency rests on the equal-slopes model, so it is given only
// where the test of equal slopes has p of 0.05 or more: one set either side
// of the line, its p against independent IRLS fits.
TEST(Supplement, PotencyOnlyWhereSlopesDoNotDiffer)
{
    const struct {
        Rows sec;
        double p;   // the test's p-value, about
        bool haspot;
    } cases[] = {
        {{{0, 1, 20}, {1, 3, 20}, {2, 5, 20}, {3, 9, 20}, {4, 12, 20}, {5, 15, 20}}, 0.0347, false},
        {{{0, 1, 20}, {1, 3, 20}, {2, 6, 20}, {3, 9, 20}, {4, 13, 20}, {5, 16, 20}}, 0.0612, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.p);
        std::vector<oracle::Obs> d;
        for (int k = 0; k < 2; k++)
            for (const Row &w : k ? c.sec : budworm1)
                d.push_back({w.dose, w.dead, w.subj, k});
        double lr = 2 * (oracle::irls(d, oracle::design(d, 2, true)).ll - oracle::irls(d, oracle::design(d, 2, false)).ll);
        CombinedResult r = records::combined(budworm1, c.sec);
        CombinedSupplement s = combsupplement(r, 2, "ug");
        EXPECT_NEAR(s.sum.slopep, std::erfc(std::sqrt(lr / 2)), 1e-4);
        EXPECT_NEAR(s.sum.slopep, c.p, 1e-4);
        EXPECT_EQ(s.haspot, c.haspot);
        EXPECT_EQ(std::isnan(s.pot.est), !c.haspot);
    }
}

// A population whose every level responds in the same proportion has a
// maximum-likelihood slope of exactly 0, so no ED50 and no lethal dose: the
// slope the iteration stops at (about 1e-7) must not leak out as figures
// into the supplement's tables, the screen summary, the survey or the JSON.
// A set one death away from flat keeps every figure.
TEST(Supplement, FlatCurveHasNoLethalDoses)
{
    const std::string male = "6\n0 1 20\n1 4 20\n2 9 20\n3 13 20\n4 18 20\n5 20 20\n";
    struct {
        const char *what;
        bool survey;
        std::string base, sec;
        bool baseflat, secflat;
    } cases[] = {
        {"secondary flat", false, male, "2\n1 5 20\n2 5 20\n", false, true},
        {"secondary flat, unequal sizes", false, male, "3\n1 2 8\n2 5 20\n3 10 40\n", false, true},
        {"baseline flat", false, "3\n1 6 20\n2 6 20\n3 6 20\n", male, true, false},
        {"survey population flat", true, male, "2\n1 5 20\n2 5 20\n", false, true},
        {"survey reference flat", true, "2\n1 5 20\n2 5 20\n", male, true, false},
        {"survey population flat, ED50s differ", true, male, "3\n1 5 20\n2 5 20\n3 5 20\n", false, true},
        {"near flat", false, male, "3\n1 5 20\n2 5 20\n3 6 20\n", false, false},
        {"survey near flat", true, male, "3\n1 5 20\n2 5 20\n3 6 20\n", false, false},
    };
    TempDir d;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        spit("b.dat", c.base);
        spit("s.dat", c.sec);
        std::vector<std::string> args = {"--batch", "--json", "j.json", "--log-doses", "10"};
        args.push_back(c.survey ? "--survey" : "--supplement");
        args.insert(args.end(), {"b.dat", "s.dat"});
        Session s = runsession("", args);
        EXPECT_EQ(s.status, 0);
        std::string t = s.report, j = slurp("j.json");
        bool flat = c.baseflat || c.secflat;
        // No figure of a million or more (the noise runs to millions) in what
        // follows each stated report.
        size_t b0 = t.find("Supplementary results"), c0 = t.find("PROBIT analysis of combined"),
               c1 = t.find("Supplementary results: combined");
        std::string after = c.survey ? t : t.substr(b0, c0 - b0) + t.substr(c1);
        for (size_t k = 0, run = 0; k < after.size(); k++) {
            run = isdigit(static_cast<unsigned char>(after[k])) ? run + 1 : 0;
            ASSERT_LT(run, 7u) << after.substr(k - std::min<size_t>(k, 60), 80);
        }
        fits80(after);
        if (c.survey) {
            EXPECT_EQ(count(t, "LC50 no finite estimate"), (c.baseflat ? 1u : 0u) + (c.secflat ? 1u : 0u)) << t;
            EXPECT_EQ(t.find("  RR50 no finite estimate\n") != std::string::npos, flat) << t;
            EXPECT_EQ(t.find("No RR50 or RR90: ") != std::string::npos, flat) << t;
            EXPECT_EQ(count(j, "\"lethal\":null"), (c.baseflat ? 1u : 0u) + (c.secflat ? 1u : 0u)) << j;
            EXPECT_EQ(j.find("\"rr50\":null") != std::string::npos, flat) << j;
            // A flat curve has no ED50: a difference has no side to lie on.
            if (flat) {
                EXPECT_TRUE(t.find("resistant") == std::string::npos &&
                            t.find("more susceptible") == std::string::npos)
                    << t;
            }
            continue;
        }
        std::string comb = t.substr(t.find("Supplementary results: combined"));
        std::string base = t.substr(0, t.find("Supplementary results: combined"));
        EXPECT_EQ(comb.find("\nRR50     no finite estimate\nRR90     no finite estimate\n") != std::string::npos,
                  flat)
            << comb;
        EXPECT_EQ(comb.find(std::string("RR50, RR90: no finite estimate - every ") +
                            (c.baseflat ? "baseline" : "secondary")) != std::string::npos,
                  flat)
            << comb;
        // The screen has the conclusion on one line.
        EXPECT_EQ(s.transcript.find("RR50 and RR90 not estimated (every ") != std::string::npos, flat);
        EXPECT_EQ(s.transcript.find("  RR50 no finite estimate\r\n") != std::string::npos, flat);
        EXPECT_EQ(base.find("\nLD50   no finite estimate\n") != std::string::npos, c.baseflat) << base;
        EXPECT_EQ(s.transcript.find("  LC50  no finite estimate\r\n") != std::string::npos, c.baseflat);
        EXPECT_EQ(j.find("\"rr50\":null") != std::string::npos, flat) << j;
        EXPECT_EQ(j.find("\"lethal_doses\":null") != std::string::npos, c.baseflat) << j;
        if (!flat) {
            EXPECT_NE(comb.find("\nRR50        "), std::string::npos) << comb;
        }
    }
}

// The scaled companion of a table with two tails: each tail under its
// heading, and the significant deaths as the two runs they form.
TEST(Supplement, ScaledTableOfTwoTails)
{
    BaselineResult r = records::baseline(records::poorfit);
    ASSERT_NE(r.fit.heter, 1);
    auto lo = [](int k, double p) { return PRow{k, p, 1, Tail::lower}; };
    auto up = [](int k, double p) { return PRow{k, p, 1, Tail::upper}; };
    struct {
        std::vector<PRow> rows;
        const char *words;
    } cases[] = {
        {{lo(0, 0.01), lo(1, 0.02), lo(2, 0.3), up(5, 0.01), up(4, 0.04), up(3, 0.2)}, "0 to 1 and 4 to 5 deaths"},
        {{lo(0, 0.01), lo(1, 0.3), up(5, 0.2)}, "0 deaths"},
        {{lo(0, 0.3), up(5, 0.01), up(4, 0.2)}, "5 deaths"},
        {{lo(0, 0.3), up(5, 0.2)}, "none"},
        {{lo(0, 0.01), lo(1, 0.01), lo(2, 0.03), lo(3, 0.2), up(5, 0.01), up(4, 0.04), up(3, 0.2)},
         "0 to 2 and 4 to 5 deaths"},
        // A lower tail cut short by a refit, the upper tail running past it.
        {{lo(0, 0.01), lo(1, 0.01), lo(2, 0.01), up(5, 0.01), up(4, 0.01), up(3, 0.01), up(2, 0.2)},
         "every number of deaths"},
        // A tail that never turned: every count is significant.
        {{lo(0, 0.01), lo(1, 0.01), lo(2, 0.01), lo(3, 0.01), lo(4, 0.01), lo(5, 0.01), up(5, 0.01), up(4, 0.01),
          up(3, 0.01), up(2, 0.01), up(1, 0.01), up(0, 0.01)},
         "every number of deaths"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.words);
        PTable t;
        t.m = 5;
        t.tails = true;
        t.rows = c.rows;
        r.tables = {t};
        std::string out = text(basesupplement(r, 0, ""));
        for (char &ch : out)
            if (ch == '\n')
                ch = ' ';
        EXPECT_NE(out.find("  deaths            L.R. p       F p fewer deaths than expected         0 "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("more deaths than expected         5 "), std::string::npos);
        EXPECT_NE(out.find(std::string("Significant at the 5% level: ") + c.words + " by the likelihood-ratio test;"),
                  std::string::npos)
            << out;
    }
}
