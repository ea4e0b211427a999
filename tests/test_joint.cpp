// The joint fits across populations with natural mortality (each its own
// C): the survey's tests that all share a slope and one curve, against
// maximisations written here afresh (Nelder and Mead's simplex over every
// parameter, from many starts).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "survey/survey.h"
#include "tests/natref.h"
#include "dist/dist.h"
#include "tests/oracle.h"
#include "tests/testutil.h"

namespace {

struct Pop {
    std::vector<DataRow> t, c;
};

// Five strains of a lab survey, log10 doses, each with its controls.
std::vector<Pop> strains()
{
    auto rows = [](std::vector<std::array<double, 3>> v) {
        std::vector<DataRow> r;
        for (auto &x : v)
            r.push_back({x[0], x[1], x[2]});
        return r;
    };
    return {
        {rows({{-1.0, 4, 25}, {-0.6, 8, 25}, {-0.2, 14, 25}, {0.2, 21, 25}, {0.6, 24, 25}}), rows({{0, 2, 30}})},
        {rows({{-0.6, 5, 24}, {-0.2, 7, 25}, {0.2, 13, 25}, {0.6, 19, 25}, {1.0, 23, 24}}), rows({{0, 3, 30}})},
        {rows({{-0.2, 6, 20}, {0.2, 7, 20}, {0.6, 12, 20}, {1.0, 17, 20}, {1.4, 20, 20}}), rows({{0, 5, 25}})},
        {rows({{0.0, 0, 25}, {0.5, 4, 25}, {1.0, 15, 25}, {1.5, 22, 25}, {2.0, 25, 25}}), rows({{0, 0, 30}})},
        // Two readings: a shallow curve over small C, or a steep one over C near 0.3.
        {rows({{-0.5, 7, 20}, {0.0, 6, 20}, {0.5, 8, 20}, {1.0, 11, 20}, {1.5, 15, 20}, {2.0, 19, 20}}), rows({{0, 3, 20}})},
    };
}

// Log-likelihood of population p at eta = a + b x with C (the controls Bin(n, C)).
double popll(const Pop &p, double a, double b, double c)
{
    natref::Set s{p.t, p.c};
    double h[3] = {a, b, c};
    return natref::ll(s, h);
}

// The highest value the simplex finds over many starts (restarted from
// each result until it stops rising).
double bestof(const std::function<double(const double *)> &fn, int n, const std::function<void(std::mt19937 &, double *)> &draw,
              int starts)
{
    std::mt19937 rng(7);
    double best = -INFINITY;
    std::vector<double> x(static_cast<size_t>(n)), step(static_cast<size_t>(n), 0.3);
    for (int s = 0; s < starts; s++) {
        draw(rng, x.data());
        double prev = -INFINITY, f = fn(x.data());
        for (int r = 0; r < 20 && f > prev + 1e-12; r++) {
            prev = f;
            natref::simplex(fn, n, x.data(), step.data());
            f = fn(x.data());
        }
        best = std::max(best, f);
    }
    return best;
}

double logistic(double t) { return 1 / (1 + std::exp(-t)); }

TEST(JointNatural, GlobalTestsAgainstSimplex)
{
    std::vector<Pop> ps = strains();
    int k = static_cast<int>(ps.size());
    // C estimated (its own from its controls), then held at a known value.
    for (double known : {-1.0, 0.08}) {
        SCOPED_TRACE(known);
        std::vector<SurveyPop> in;
        for (int p = 0; p < k; p++) {
            LabSet lab;
            lab.controls = ps[static_cast<size_t>(p)].c;
            in.emplace_back("S" + std::to_string(p), "", ps[static_cast<size_t>(p)].t, lab);
        }
        ControlOptions co;
        if (known >= 0)
            co.method = NAT_FIXED, co.c = known;
        SurveyResult s = computesurvey(in, 1, co);
        ASSERT_EQ(s.nsep, k);
        ASSERT_TRUE(s.slopes.made && s.onecurve.made && s.common) << s.globalwhy;
        EXPECT_EQ(s.slopes.df1, k - 1);
        EXPECT_EQ(s.onecurve.df1, 2 * (k - 1));

        bool est = known < 0;
        auto cof = [&](const double *th, int p) { return est ? logistic(th[p]) : known; };
        auto uniform = [](std::mt19937 &g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
        // Separate: each population (a, b, theta).
        double sep = 0;
        for (int p = 0; p < k; p++) {
            const Pop &q = ps[static_cast<size_t>(p)];
            sep += bestof([&](const double *h) { return popll(q, h[0], h[1], est ? logistic(h[2]) : known); },
                          est ? 3 : 2,
                          [&](std::mt19937 &g, double *x) {
                              x[1] = uniform(g, 0.3, 6);
                              x[0] = -x[1] * uniform(g, -1, 2);
                              if (est)
                                  x[2] = uniform(g, -4, 0);
                          },
                          30);
        }
        // Common slope: (a_1..a_k, b, theta_1..theta_k).
        int nc = est ? 2 * k + 1 : k + 1;
        double common = bestof(
            [&](const double *h) {
                double sum = 0;
                for (int p = 0; p < k; p++)
                    sum += popll(ps[static_cast<size_t>(p)], h[p], h[k], cof(h + k + 1, p));
                return sum;
            },
            nc,
            [&](std::mt19937 &g, double *x) {
                x[k] = uniform(g, 0.3, 6);
                for (int p = 0; p < k; p++)
                    x[p] = -x[k] * uniform(g, -1, 2);
                for (int p = 0; est && p < k; p++)
                    x[k + 1 + p] = uniform(g, -4, 0);
            },
            40);
        // One curve: (a, b, theta_1..theta_k).
        double one = bestof(
            [&](const double *h) {
                double sum = 0;
                for (int p = 0; p < k; p++)
                    sum += popll(ps[static_cast<size_t>(p)], h[0], h[1], cof(h + 2, p));
                return sum;
            },
            est ? k + 2 : 2,
            [&](std::mt19937 &g, double *x) {
                x[1] = uniform(g, 0.3, 6);
                x[0] = -x[1] * uniform(g, -1, 2);
                for (int p = 0; est && p < k; p++)
                    x[2 + p] = uniform(g, -4, 0);
            },
            40);
        EXPECT_NEAR(s.slopes.lr, 2 * (sep - common), 1e-6);
        EXPECT_NEAR(s.onecurve.lr, 2 * (sep - one), 1e-6);
        // The highest maximum from a start far off, on the wrong side.
        std::vector<const std::vector<DataRow> *> t, c;
        for (const Pop &q : ps)
            t.push_back(&q.t), c.push_back(&q.c);
        std::vector<double> fixedc(static_cast<size_t>(k), known), far(static_cast<size_t>(k), -3.0);
        far.push_back(-2.0);
        EXPECT_NEAR(naturaljoint(model2, t, c, fixedc, far).loglik, common, 1e-7);
        EXPECT_NEAR(naturaljoint(model1, t, c, fixedc, {3.0, -2.0}).loglik, one, 1e-7);
    }
}

// A secondary strain without a finite estimate, with controls: the
// one-sided limit of its ED50 under a slope shared with the baseline, each
// population its own C (estimated, or held at a known one), against the
// profile computed here: the supremum in closed form (the baseline's own
// maximum by the simplex; the secondary flat at its natural level, or at 1),
// the profile at the limit by the simplex over every other parameter.
TEST(JointNatural, BoundsWithControlsAgainstAProfile)
{
    Pop base = strains()[0];
    auto rows = [](std::vector<std::array<double, 3>> v) {
        std::vector<DataRow> r;
        for (auto &x : v)
            r.push_back({x[0], x[1], x[2]});
        return r;
    };
    struct Case {
        const char *what;
        Pop sec;
        double known;   // < 0: C estimated
        bool up;        // its ED50 lies above the doses (a lower limit)
    } cases[] = {
        {"at the natural level", {rows({{-0.6, 1, 20}, {-0.2, 2, 20}, {0.2, 1, 20}}), rows({{0, 2, 20}})}, -1, true},
        {"at the known natural level", {rows({{-0.6, 1, 20}, {-0.2, 2, 20}, {0.2, 1, 20}}), rows({{0, 2, 20}})}, 0.1, true},
        {"every level at 100%", {rows({{0.2, 20, 20}, {0.6, 20, 20}}), rows({{0, 1, 20}})}, -1, false},
        {"every level at 100%, known C", {rows({{0.2, 20, 20}, {0.6, 20, 20}}), rows({{0, 1, 20}})}, 0.1, false},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        std::vector<PopulationRecord> pops(2);
        pops[0].data = base.t;
        pops[0].lab.controls = base.c;
        pops[1].data = cs.sec.t;
        pops[1].lab.controls = cs.sec.c;
        ControlOptions co;
        if (cs.known >= 0)
            co.method = NAT_FIXED, co.c = cs.known;
        CombinedResult r = naturalcombined(pops, co);
        Bounds bd = profilebounds(r);
        // The survey's population without a finite estimate gets the same.
        SurveyResult sv = computesurvey({{"S", "", base.t, pops[0].lab}, {"R", "", cs.sec.t, pops[1].lab}}, 1, co);
        ASSERT_EQ(sv.pops[1].kind, SurveyKind::nofit);
        const Bounds &sb = sv.pops[1].bounds;
        EXPECT_EQ(cs.up ? sb.seced50.lo : sb.seced50.hi, cs.up ? bd.seced50.lo : bd.seced50.hi);
        EXPECT_EQ(cs.up ? sb.logratio.lo : sb.logratio.hi, cs.up ? bd.logratio.lo : bd.logratio.hi);
        ASSERT_TRUE(bd.seced50.made && bd.logratio.made);
        EXPECT_EQ(bd.seced50.lower, cs.up);
        EXPECT_EQ(bd.seced50.upper, !cs.up);
        EXPECT_EQ(bd.logratio.lower, cs.up);
        double m = cs.up ? bd.seced50.lo : bd.seced50.hi, delta = cs.up ? bd.logratio.lo : bd.logratio.hi;

        bool est = cs.known < 0;
        auto cof = [&](const double *h, int i) { return est ? logistic(h[i]) : cs.known; };
        auto uniform = [](std::mt19937 &g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
        double own = bestof([&](const double *h) { return popll(base, h[0], h[1], cof(h, 2)); }, est ? 3 : 2,
                            [&](std::mt19937 &g, double *x) {
                                x[1] = uniform(g, 0.5, 6);
                                x[0] = -x[1] * uniform(g, -1, 1);
                                if (est)
                                    x[2] = uniform(g, -4, 0);
                            },
                            20);
        // The secondary's supremum: flat at C (pooled over the controls and the
        // treated levels when estimated), or every treated level at 1.
        double d = 0, n = 0, ll = 0;
        for (const DataRow &w : cs.sec.c)
            d += w.deaths, n += w.subjects;
        if (cs.up)
            for (const DataRow &w : cs.sec.t)
                d += w.deaths, n += w.subjects;
        double c = est ? d / n : cs.known;
        ll = d * std::log(c) + (n - d) * std::log(1 - c);
        double lsup = own + ll;
        // The profiles at the limits: the secondary's curve Phi(b (x - m)), or
        // the baseline's shifted by delta, over its own C.
        for (bool ratio : {false, true}) {
            double at = bestof(
                [&](const double *h) {
                    double a = ratio ? h[0] - h[1] * delta : -h[1] * m;
                    return popll(base, h[0], h[1], cof(h, 2)) + popll(cs.sec, a, h[1], cof(h, 3));
                },
                est ? 4 : 2,
                [&](std::mt19937 &g, double *x) {
                    x[1] = uniform(g, 0.5, 6);
                    x[0] = -x[1] * uniform(g, -1, 1);
                    if (est)
                        x[2] = uniform(g, -4, 0), x[3] = uniform(g, -4, 0);
                },
                20);
            EXPECT_NEAR(2 * (lsup - at), 2.7055, 1e-4) << ratio;
        }
    }
}

// Stone's degree of dominance from a resistant strain, a susceptible one
// and their F1: D and its Fieller limits against the same ratio's limits
// found here by bisection on the Fieller statistic (not its quadratic),
// the words, the parallelism test, and D_ML at a dose.
TEST(Dominance, StoneAndFiellerAgainstBisection)
{
    auto rows = [](std::vector<std::array<double, 3>> v) {
        std::vector<DataRow> r;
        for (auto &x : v)
            r.push_back({x[0], x[1], x[2]});
        return r;
    };
    std::vector<SurveyPop> in = {
        {"SS", "", rows({{-0.8, 3, 30}, {-0.4, 9, 30}, {0.0, 16, 30}, {0.4, 24, 30}, {0.8, 29, 30}})},
        {"RR", "", rows({{0.8, 4, 30}, {1.2, 10, 30}, {1.6, 17, 30}, {2.0, 25, 30}, {2.4, 28, 30}})},
        {"F1", "", rows({{0.0, 5, 30}, {0.4, 11, 30}, {0.8, 18, 30}, {1.2, 23, 30}, {1.6, 29, 30}})},
    };
    SurveyResult s = computesurvey(in, 1);
    Dominance d = surveydominance(s, {"RR", "SS", "F1"}, true, 0.5);
    ASSERT_TRUE(d.why.empty()) << d.why;
    ASSERT_TRUE(d.limits);
    double x[3], v[3];   // RR, F1, SS
    const int at[3] = {1, 2, 0};
    for (int i = 0; i < 3; i++) {
        const Fit &f = s.pops[static_cast<size_t>(at[i])].fit;
        double a = f.ests[0], b = f.ests[1];
        x[i] = -a / b;
        // d mu / d(a, b) = (-1/b, a/b^2).
        double ga = -1 / b, gb = a / (b * b);
        v[i] = ga * ga * f.vc[0][0] + 2 * ga * gb * f.vc[0][1] + gb * gb * f.vc[1][1];
    }
    // The program's normal critical value (no fit is heterogeneous here).
    EXPECT_EQ(d.df, 0);
    double n = x[1] - x[2], m = x[0] - x[2], z = critz(0.025);
    EXPECT_NEAR(d.d, 2 * n / m - 1, 1e-12);
    // Fieller's statistic of R: (n - R m)^2 / var(n - R m), X3 in both.
    auto stat = [&](double r) {
        return (n - r * m) * (n - r * m) / (v[1] + v[2] - 2 * r * v[2] + r * r * (v[0] + v[2])) - z * z;
    };
    auto root = [&](double in, double out) {
        for (int k = 0; k < 200; k++) {
            double mid = (in + out) / 2;
            (stat(mid) < 0 ? in : out) = mid;
        }
        return (in + out) / 2;
    };
    double r = n / m;
    EXPECT_NEAR(d.lo, 2 * root(r, r - 10) - 1, 1e-9);
    EXPECT_NEAR(d.hi, 2 * root(r, r + 10) - 1, 1e-9);
    EXPECT_LT(d.lo, d.d);
    EXPECT_GT(d.hi, d.d);
    // The parallelism of the three is the survey's test on them alone.
    EXPECT_TRUE(d.parallel.made);
    EXPECT_EQ(d.parallel.df1, 2);
    EXPECT_NEAR(d.parallel.lr, s.slopes.lr, 1e-9);
    // D_ML at 0.5 from the fitted mortalities.
    auto mort = [&](int k) { return oracle::Phi(s.pops[static_cast<size_t>(k)].fit.ests[0] + s.pops[static_cast<size_t>(k)].fit.ests[1] * 0.5); };
    EXPECT_NEAR(d.dml, (mort(2) - mort(0)) / (mort(1) - mort(0)), 1e-12);
    // The report's section and the survey's JSON line.
    s.dominance = d;
    TempDir dir;
    FILE *fp = std::fopen("d.out", "w");
    reportsurvey(fp, s, 0, "", false);
    std::fclose(fp);
    std::string text = slurp("d.out");
    EXPECT_NE(text.find(figuref("Stone's D %.4f (95%% Fieller limits %.4f to %.4f): incompletely\n    recessive.", d.d, d.lo, d.hi)),
              std::string::npos)
        << text;
    EXPECT_NE(surveyjson(s, 0, "", "1.0").back().find("\"dominance\":{\"rr\":\"RR\""), std::string::npos);
    // No D where a strain is missing, or where RR and SS do not differ.
    EXPECT_FALSE(surveydominance(s, {"RR", "XX", "F1"}, false, 0).why.empty());
    SurveyResult same = computesurvey({in[0], {"R2", "", in[0].rows}, in[2]}, 1);
    EXPECT_NE(surveydominance(same, {"R2", "SS", "F1"}, false, 0).why.find("do not differ"), std::string::npos);
}

// The words read Stone's D from its limits.
TEST(Dominance, WordsFromTheLimits)
{
    struct {
        double d, lo, hi;
        const char *words;
    } cases[] = {{-0.9, -1.2, -0.6, "completely recessive"}, {0.9, 0.7, 1.1, "completely dominant"},
                 {-0.5, -0.8, -0.2, "incompletely recessive"}, {0.3, 0.1, 0.6, "incompletely dominant"},
                 {-0.07, -0.3, 0.15, "incompletely recessive"}, {1.5, 1.1, 1.9, "overdominant"},
                 {-1.8, -2.5, -1.1, "overdominant"}, {0, -1.5, 1.5, "not determined (the limits include both -1 and 1)"}};
    for (const auto &c : cases)
        EXPECT_EQ(dominancewords(c.d, c.lo, c.hi), c.words) << c.lo << " " << c.hi;
}

} // namespace
