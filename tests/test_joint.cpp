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

} // namespace
