// The baseline analysis under the logit and cloglog links and with the
// exact information: the report's figures against Fisher scoring and an
// observed information written in the tests, the p-value tables against
// independent refits, and the options that cannot go with them yet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "shell/shell.h"
#include "tests/oracle.h"
#include "tests/testutil.h"

namespace {

using oracle::rel;

double logitF(double t) { return 1 / (1 + std::exp(-t)); }
double logitQ(double t) { return 1 / (1 + std::exp(t)); }
double logitf(double t) { return logitF(t) * logitQ(t); }
double logitd(double t) { return logitf(t) * (logitQ(t) - logitF(t)); }
double gumbelF(double t) { return 1 - std::exp(-std::exp(t)); }
double gumbelQ(double t) { return std::exp(-std::exp(t)); }
double gumbelf(double t) { return std::exp(t - std::exp(t)); }
double gumbeld(double t) { return gumbelf(t) * (1 - std::exp(t)); }

const std::vector<oracle::Obs> beetle = {{1.6907, 6, 59},  {1.7242, 13, 60}, {1.7552, 18, 62}, {1.7842, 28, 56},
                                         {1.8113, 52, 63}, {1.8369, 53, 59}, {1.8610, 61, 62}, {1.8839, 60, 60}};

void writebeetle(const std::string &name, const std::vector<oracle::Obs> &d = beetle)
{
    std::ostringstream s;
    s << d.size() << "\n";
    for (const oracle::Obs &o : d)
        s << o.x << " " << o.y << " " << o.n << "\n";
    spit(name, s.str());
}

// The figure after the first occurrence of key in the report.
double after(const std::string &report, const std::string &key, int skip = 0)
{
    size_t at = report.find(key);
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos)
        return NAN;
    std::istringstream s(report.substr(at + key.size()));
    double v = NAN;
    std::string word;
    for (int i = 0; i < skip; i++)
        s >> word;
    s >> v;
    return v;
}

std::string f4(double v)
{
    char b[32];
    snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// Fieller's limits of the dose where a + b x = q, from the covariance v.
void fiellerlimits(double a, double b, const std::vector<std::vector<double>> &v, double q, double z, double *lo,
                   double *hi)
{
    double A = b * b - z * z * v[1][1], B = 2 * (b * (a - q) - z * z * v[0][1]),
           C = (a - q) * (a - q) - z * z * v[0][0];
    double r = std::sqrt(B * B - 4 * A * C);
    *lo = (-B - r) / (2 * A);
    *hi = (-B + r) / (2 * A);
}

struct LinkCase {
    const char *name;
    oracle::Curve curve;
    double q50;   // F^-1(1/2)
};
const LinkCase linkcases[] = {{"logit", {logitF, logitQ, logitf, logitd}, 0},
                              {"cloglog", {gumbelF, gumbelQ, gumbelf, gumbeld}, std::log(std::log(2.0))}};

// G^2 of a fit of d under the curve, by Fisher scoring.
double gsq(const std::vector<oracle::Obs> &d, const oracle::Curve &c)
{
    return oracle::irls(d, oracle::line(d), {-30, 17}, false, c).g;
}

} // namespace

// Every figure of the report's estimates and percentiles, under each link,
// from the engine against Fisher scoring with the observed information's
// closed form; the heading, the scale and the p-value table's two tails.
TEST(LinkRun, BeetleReportAgainstScoring)
{
    for (const LinkCase &c : linkcases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        writebeetle("beetle.dat");
        Session s = runsession("", {"--batch", "--link", c.name, "--m", "20", "beetle.dat"});
        ASSERT_EQ(s.status, 0) << s.transcript;
        const std::string &rep = s.report;
        std::string word = c.name == std::string("logit") ? "LOGIT" : "CLOGLOG";
        EXPECT_NE(rep.find("\n           " + word + " analysis of baseline data set\n"), std::string::npos);
        EXPECT_NE(rep.find("      End of " + word + " analysis of baseline data set\n"), std::string::npos);
        EXPECT_EQ(rep.find("PROBIT"), std::string::npos);
        EXPECT_NE(rep.find("ED50-scale parameterization\n"), std::string::npos);

        oracle::GlmFit ref = oracle::irls(beetle, oracle::line(beetle), {-30, 17}, false, c.curve);
        auto v = oracle::observedcov(beetle, oracle::line(beetle), ref.b, c.curve);
        double a = ref.b[0], b = ref.b[1];
        EXPECT_EQ(f4(after(rep, "L.R. chi-square")), f4(ref.g));
        EXPECT_EQ(f4(after(rep, "Pearson chi-square")), f4(ref.pearson));
        EXPECT_EQ(f4(after(rep, "  Intercept")), f4(a));
        EXPECT_EQ(f4(after(rep, "  Intercept", 5)), f4(std::sqrt(v[0][0])));
        EXPECT_EQ(f4(after(rep, "  Slope")), f4(b));
        EXPECT_EQ(f4(after(rep, "  Slope", 5)), f4(std::sqrt(v[1][1])));
        double ed50 = (c.q50 - a) / b;
        // The delta method: d ED50 / d(a, b) = -(1, ED50) / b.
        double ved50 = (v[0][0] + 2 * ed50 * v[0][1] + ed50 * ed50 * v[1][1]) / (b * b);
        EXPECT_EQ(f4(after(rep, "  ED50")), f4(ed50));
        EXPECT_EQ(f4(after(rep, "  ED50", 4)), f4(std::sqrt(ved50)));
        EXPECT_EQ(f4(after(rep, "  Scale (1/slope)")), f4(1 / b));
        EXPECT_EQ(f4(after(rep, "  Scale (1/slope)", 4)), f4(std::sqrt(v[1][1]) / (b * b)));
        // Pearson p above 0.1 for both: the normal critical value.
        for (int i = 1; i <= 9; i++) {
            double p = i / 10.0, q = c.curve.F == logitF ? std::log(p / (1 - p)) : std::log(-std::log(1 - p));
            double lo, hi;
            fiellerlimits(a, b, v, q, 1.959963984540054, &lo, &hi);
            char row[16];
            snprintf(row, sizeof row, "\n  %4.1f   ", p);
            SCOPED_TRACE(row);
            EXPECT_EQ(f4(after(rep, row)), f4((q - a) / b));
            EXPECT_EQ(f4(after(rep, row, 1)), f4(lo));
            EXPECT_EQ(f4(after(rep, row, 2)), f4(hi));
        }
        // Two tails at the link's ED50; each row's p from a refit of the
        // data with the group, made here.
        EXPECT_NE(rep.find("fewer deaths than expected"), std::string::npos);
        EXPECT_NE(rep.find("more deaths than expected"), std::string::npos);
        for (int r : {4, 17}) {
            std::vector<oracle::Obs> d = beetle;
            d.push_back({ed50, static_cast<double>(r), 20});
            double lr = gsq(d, c.curve) - ref.g;
            double p = std::erfc(std::sqrt(lr / 2));   // chi-square on 1 df
            char row[64];
            snprintf(row, sizeof row, "        %d      ", r);
            EXPECT_NEAR(after(rep, row), p, 6e-5) << r;
        }
    }
}

// The figures the issue quotes from R's glm for the beetle data: the
// cloglog ED50 in real units (F^-1(1/2) = ln ln 2, not 10^(-a/b)), and the
// logit LC99 with its Fieller limits (the logit's observed information is
// its expected one, so glm's limits are ours); the cloglog LC99 against
// the observed information written here.
TEST(LinkRun, BeetleLethalDosesAgainstGlm)
{
    for (const LinkCase &c : linkcases) {
        SCOPED_TRACE(c.name);
        dmat data(8, 4);
        for (size_t i = 0; i < beetle.size(); i++) {
            data[i][0] = beetle[i].x;
            data[i][1] = beetle[i].y;
            data[i][2] = beetle[i].n;
        }
        FitChoice how;
        how.link = linknamed(c.name);
        TempDir t;
        BaselineResult r;
        runreport("", [&] {
            r = computebaseline(8, data, nullptr, {}, how);
            return 1;
        });
        ASSERT_EQ(r.stage, Stage::done);
        Percentile lc99 = fieller(r.fit, r.z, 0.99), lc50 = fieller(r.fit, r.z, 0.5);
        ASSERT_TRUE(lc99.limits);
        oracle::GlmFit ref = oracle::irls(beetle, oracle::line(beetle), {-30, 17}, false, c.curve);
        auto v = oracle::observedcov(beetle, oracle::line(beetle), ref.b, c.curve);
        double q99 = c.q50 == 0 ? std::log(99.0) : std::log(std::log(100.0)), lo, hi;
        fiellerlimits(ref.b[0], ref.b[1], v, q99, 1.959963984540054, &lo, &hi);
        EXPECT_LT(rel(lc99.edp, (q99 - ref.b[0]) / ref.b[1]), 1e-10);
        EXPECT_LT(rel(lc99.lo, lo), 1e-7);
        EXPECT_LT(rel(lc99.hi, hi), 1e-7);
        if (c.q50 == 0) {
            EXPECT_NEAR(std::pow(10, lc99.edp), 80.50, 0.005);
            EXPECT_NEAR(std::pow(10, lc99.lo), 76.97, 0.005);
            EXPECT_NEAR(std::pow(10, lc99.hi), 85.61, 0.005);
        } else {
            EXPECT_NEAR(std::pow(10, lc50.edp), 60.08, 0.005);
            EXPECT_NEAR(std::pow(10, lc99.edp), 73.23, 0.005);
            EXPECT_NEAR(ref.g, 3.4464, 5e-5);
        }
    }
}

// --information exact under probit: the stated analysis's estimates, every
// error from the exact observed information (its closed form here), and
// the heading says so; --link probit given is the stated report byte for
// byte.
TEST(LinkRun, ExactInformationAndExplicitProbit)
{
    TempDir t;
    writebeetle("beetle.dat");
    Session stated = runsession("", {"--batch", "--m", "20", "beetle.dat"});
    Session explicitly = runsession("", {"--batch", "--link", "probit", "--information", "stated", "--m", "20",
                                         "beetle.dat"});
    EXPECT_EQ(explicitly.report, stated.report);
    EXPECT_EQ(explicitly.transcript, stated.transcript);
    Session s = runsession("", {"--batch", "--information", "exact", "--m", "20", "beetle.dat"});
    ASSERT_EQ(s.status, 0);
    const std::string &rep = s.report;
    EXPECT_NE(rep.find("\n  PROBIT analysis of baseline data set, exact information\n"), std::string::npos);
    oracle::GlmFit ref = oracle::irls(beetle, oracle::line(beetle), {-30, 17}, false);
    auto v = oracle::observedcov(beetle, oracle::line(beetle), ref.b);
    EXPECT_EQ(f4(after(rep, "  Intercept")), f4(ref.b[0]));
    EXPECT_EQ(f4(after(rep, "  Intercept", 5)), f4(std::sqrt(v[0][0])));
    EXPECT_EQ(f4(after(rep, "  Slope", 5)), f4(std::sqrt(v[1][1])));
    double ed50 = -ref.b[0] / ref.b[1];
    EXPECT_EQ(f4(after(rep, "  ED50", 4)),
              f4(std::sqrt(v[0][0] + 2 * ed50 * v[0][1] + ed50 * ed50 * v[1][1]) / std::fabs(ref.b[1])));
    EXPECT_NE(rep.find("  Standard deviation"), std::string::npos);
    // The same table layout as the stated analysis, the same p-values to
    // the digits shown.
    size_t a = rep.find("P-values for"), b = stated.report.find("P-values for");
    ASSERT_NE(a, std::string::npos);
    EXPECT_EQ(rep.substr(a, rep.find("\n\n", a) - a), stated.report.substr(b, stated.report.find("\n\n", b) - b));
}

// What --link and --information do not reach yet is refused at the start
// (status 2) with the option and the reason; controls under another link
// are refused at the analysis.
TEST(LinkRun, RefusedWhereNotYetMade)
{
    TempDir t;
    writebeetle("beetle.dat");
    struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--link", "gompit", "beetle.dat"}, "--link: NAME must be probit, logit or cloglog, not 'gompit'"},
        {{"--information", "fisher", "beetle.dat"}, "--information: KIND must be stated or exact, not 'fisher'"},
        {{"--link", "logit", "beetle.dat", "beetle.dat"}, "--link logit: covers the baseline analysis and its "
                                                          "p-value tables only; not with a combined analysis"},
        {{"--link", "cloglog", "--table", "x.csv", "beetle.dat"}, "not with --table"},
        {{"--information", "exact", "--plot", "plots", "beetle.dat"}, "--information exact: covers"},
        {{"--link", "logit", "--survey", "beetle.dat", "beetle.dat"}, "not with --survey"},
        {{"--link", "logit", "--natural", "0.1", "beetle.dat"}, "not with --natural"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> store = {"talvorin", "--batch"};
        store.insert(store.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &w : store)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        RunOptions o;
        std::string err;
        EXPECT_EQ(parsecmd(static_cast<int>(store.size()), argv.data(), o, err), RunStatus::usage);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    spit("controls.dat", "3\n0 2 50\n1.7 10 50\n1.8 30 50\n");
    Session s = runsession("", {"--batch", "--link", "logit", "--take-log", "10", "controls.dat"});
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.transcript.find("natural mortality"), std::string::npos);
}

// The link comparison of the beetle data: AIC as R's glm gives it (the
// issue's figures), the Akaike weights from those, the logit LC99 with its
// limits in real units, and the sentence naming the best link.
TEST(LinkRun, CompareLinksAgainstGlm)
{
    TempDir t;
    writebeetle("beetle.dat");
    Session s = runsession("", {"--batch", "--compare-links", "--log-doses", "10", "--dose-unit", "mg/l",
                                "beetle.dat"});
    ASSERT_EQ(s.status, 0) << s.transcript;
    size_t at = s.report.find("\nLINK COMPARISON");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(s.report.find("End of PROBIT analysis of baseline data set"), at);
    std::string sec = s.report.substr(at);
    struct {
        const char *name;
        double g2, aic;
    } rows[] = {{"probit", 10.1198, 40.318}, {"logit", 11.2322, 41.430}, {"cloglog", 3.4464, 33.644}};
    double sum = 0;
    for (const auto &r : rows)
        sum += std::exp(-(r.aic - 33.644) / 2);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::string key = std::string("\n") + r.name + " ";
        EXPECT_NEAR(after(sec, key, 4), r.g2, 1e-4);
        EXPECT_NEAR(after(sec, key, 8), r.aic, 1e-3);   // R prints three decimals
        EXPECT_NEAR(after(sec, key, 9), std::exp(-(r.aic - 33.644) / 2) / sum, 5e-4);
    }
    EXPECT_NE(sec.find("\nlogit     LC50 "), std::string::npos);
    EXPECT_NE(sec.find("LC99 80.50 (76.97 to 85.61)"), std::string::npos) << sec;
    EXPECT_NE(sec.find("Best link by AIC: cloglog"), std::string::npos);
    EXPECT_NE(sec.find("LC99 moves from 73.2"), std::string::npos) << sec;
    EXPECT_NE(sec.find("(cloglog) to 80.50 (logit)"), std::string::npos) << sec;
}

// The supplement and the JSON line of a baseline analysis under cloglog:
// expected deaths from the link's curve, the lethal doses through its
// quantile (real units), and the line names the link and the scale.
TEST(LinkRun, SupplementAndJsonUnderTheLink)
{
    TempDir t;
    writebeetle("beetle.dat");
    Session s = runsession("", {"--batch", "--link", "cloglog", "--supplement", "--json", "x.json", "--log-doses",
                                "10", "--dose-unit", "mg/l", "beetle.dat"});
    ASSERT_EQ(s.status, 0) << s.transcript;
    oracle::GlmFit ref =
        oracle::irls(beetle, oracle::line(beetle), {-30, 17}, false, linkcases[1].curve);
    size_t at = s.report.find("Supplementary results");
    ASSERT_NE(at, std::string::npos);
    std::string sup = s.report.substr(at);
    EXPECT_EQ(f4(after(sup, "\n    1.6907        59         6")), f4(59 * gumbelF(ref.b[0] + 1.6907 * ref.b[1])));
    EXPECT_NEAR(after(sup, "\nLD50 ", 3), 60.08, 0.005);
    EXPECT_NEAR(after(sup, "\nLD99 ", 3), 73.23, 0.005);
    std::string json = slurp("x.json");
    EXPECT_NE(json.find("\"link\":\"cloglog\""), std::string::npos);
    EXPECT_NE(json.find("\"vca_parameters\":[\"ED50\",\"scale\"]"), std::string::npos);
}
