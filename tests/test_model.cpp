// The model table: each row's layout, linear predictor and derivatives
// agree with its own log-likelihoods and expected deaths, and the fit
// options reach the fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/oracle.h"
#include "tests/probitdata.h"

namespace {

struct Case {
    const Model *m;
    std::vector<double> h;
};

const Case cases[] = {
    {&model1, {-2.5, 1.3}},
    {&model2, {-2.5, -3.75, 1.3}},
    {&model3, {-2.1, 1.3, 0.9}},
};

bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The curve the fit statistics see is the model's own expected deaths,
// to the bit, in every row of both populations.
TEST(Model, CurveIsTheExpectedDeaths)
{
    Assay a(budworm1, budworm2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m->name);
        std::vector<double> h = c.h, fit(static_cast<size_t>(a.rows()));
        c.m->fitted(fit.data(), h.data());
        for (int i = 0; i < a.rows(); i++)
            EXPECT_TRUE(samebits(c.m->prob(h.data(), a.s[i], a.x[i], statedpops) * a.n[i], fit[i])) << i;
    }
}

// ED50 and SD read from the layout are the point at which the second
// parameterization gives the same log-likelihood.
TEST(Model, LayoutMeetsTheSecondParameterization)
{
    Assay a(budworm1, budworm2);
    for (const Case &c : cases) {
        if (!c.m->refit)
            continue;
        SCOPED_TRACE(c.m->name);
        std::vector<double> h = c.h, e(h.size());
        for (int p = 0; p < statedpops; p++) {
            e[c.m->intercept(p, statedpops)] = c.m->ed50(h.data(), p, statedpops);
            e[c.m->slope(p, statedpops)] = c.m->sd(h.data(), p, statedpops);
        }
        EXPECT_NEAR(c.m->like(h.data()), c.m->likea(e.data()), 1e-9 * std::fabs(c.m->like(h.data())));
    }
    // The equal-ED50 model's ED50 is -c in both populations.
    EXPECT_EQ(model3.ed50(cases[2].h.data(), 0, 2), 2.1);
    EXPECT_EQ(model3.ed50(cases[2].h.data(), 1, 2), 2.1);
}

// The derivatives the fallback takes from a row against central
// differences of its predictor, over two and three populations.
TEST(Model, DerivativesOfThePredictor)
{
    for (int k : {2, 3})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.m->name) + " k=" + std::to_string(k));
            int np = c.m->np(k);
            std::vector<double> h(static_cast<size_t>(np));
            for (int j = 0; j < np; j++)
                h[j] = j < static_cast<int>(c.h.size()) ? c.h[j] : 0.7 + j;
            for (int p = 0; p < k; p++) {
                double x = 0.5 + p, d[4];
                int cross;
                double z = c.m->eta(h.data(), p, k, x, d, &cross);
                EXPECT_EQ(z, c.m->predictor(h.data(), p, x, k));
                for (int j = 0; j < np; j++) {
                    std::vector<double> up = h, down = h;
                    up[j] += 1e-6, down[j] -= 1e-6;
                    double num =
                        (c.m->predictor(up.data(), p, x, k) - c.m->predictor(down.data(), p, x, k)) / 2e-6;
                    EXPECT_NEAR(d[j], num, 1e-7) << "p=" << p << " j=" << j;
                }
                // The one cross derivative is d2 eta / dh0 dh_cross = 1.
                if (cross >= 0) {
                    std::vector<double> up = h;
                    up[cross] += 1;
                    double d2[4];
                    c.m->eta(up.data(), p, k, x, d2, nullptr);
                    EXPECT_NEAR(d2[0] - d[0], 1, 1e-12);
                }
            }
        }
}

// The limits of FitOptions reach the fallback: one step does not finish a
// fit, a low bound makes the equal-ED50 slopes run off, and the stated
// iteration alone has no fallback to turn to.
TEST(Model, FitOptionsReachTheFallback)
{
    Assay a(budworm1, budworm2);
    FitOptions o;
    o.use = FitOptions::fallback;
    TestFit r = fitassay(a, model3, a.start3(), FitOptions::fallback);
    ASSERT_EQ(r.status, NEWTON_OK);
    EXPECT_EQ(r.note.maximizer, FIT_FALLBACK);
    EXPECT_EQ(r.model, &model3);
    EXPECT_EQ(r.ests.size(), 3u);
    EXPECT_FALSE(r.hasvca);
    struct {
        int maxiter;
        double steepest;
        nofit cause;
    } limits[] = {{1, 1e4, NOFIT_NOCONVERGE}, {100, 1, NOFIT_DIVERGES}};
    for (auto &l : limits) {
        o.maxiter = l.maxiter;
        o.steepest = l.steepest;
        Fit f;
        fitnote note;
        Scripted s("");
        EXPECT_NE(fitmodel(a.rows(), model3, a.start3().data(), f, &note, o), NEWTON_OK);
        EXPECT_EQ(note.cause, l.cause);
        EXPECT_EQ(f.np(), 0);
    }
}

// A model the table does not hold, two curves of their own (k intercepts,
// then k slopes): four parameters, one row of a table and its predictor.
// The fallback's dense Newton step, sized by the model, meets Fisher
// scoring on the same design, and its covariance the inverse of a
// finite-difference information.
TEST(Model, FallbackFitsAModelOfFourParameters)
{
    auto eta = [](const double *h, int p, int k, double x, double *d, int *cross) {
        if (d)
            for (int j = 0; j < 2 * k; j++)
                d[j] = j == p ? 1 : j == k + p ? x : 0;
        if (cross)
            *cross = -1;
        return h[p] + x * h[k + p];
    };
    const Model separate = {"separate curves",
                            [](int k) { return 2 * k; },
                            [](int p, int) { return p; },
                            [](int p, int k) { return k + p; },
                            [](int, bool) { return std::vector<std::string>(); },
                            like2, like2a, fitted2, false, eta, mleslopes,
                            [](const double *, double, double) { return false; }};
    Assay a(budworm1, budworm2);
    std::vector<double> x0 = {-2, -2, 1, 1}, x(4);
    Square vc(4);
    double ll = 0;
    ASSERT_EQ(fallbackfit(separate, x.data(), vc.rows(), x0.data(), &ll), NOFIT_NONE);
    std::vector<oracle::Obs> obs;
    for (int i = 0; i < a.rows(); i++)
        obs.push_back({a.x[i], a.d[i], a.n[i], a.s[i]});
    oracle::GlmFit ref = oracle::irls(obs, oracle::design(obs, 2, true));
    // The fallback stops once the Newton decrement is below 1e-12 of the
    // log-likelihood: the estimates are then good to about 1e-6.
    const double close = 2e-6;
    EXPECT_LT(oracle::rel(ll, ref.ll), 1e-12);
    for (int i = 0; i < 4; i++) {
        EXPECT_LT(oracle::rel(x[i], ref.b[i]), close) << i;
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(vc[i][j], ref.cov[i][j], 1e-5 * std::sqrt(ref.cov[i][i] * ref.cov[j][j])) << i << j;
    }
    // Each population's curve alone is the same maximum.
    for (int p = 0; p < 2; p++) {
        Assay one(p == 0 ? budworm1 : budworm2);
        TestFit own = fitassay(one, model1, one.start1(), FitOptions::fallback);
        ASSERT_EQ(own.status, NEWTON_OK);
        EXPECT_LT(oracle::rel(own.ests[0], x[p]), close) << p;
        EXPECT_LT(oracle::rel(own.ests[1], x[2 + p]), close) << p;
    }
}

} // namespace
