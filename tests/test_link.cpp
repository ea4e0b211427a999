// The logit and complementary log-log rows against 30-digit values and
// finite differences, the engine under each against a direct sum, the
// beetle data's fits against Fisher scoring written here and against R's
// glm, and a fourth link (cauchit) made here as one row and fitted the
// same way.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "probit/probit.h"
#include "tests/linkcheck.h"
#include "tests/oracle.h"

namespace {

using oracle::rel;

// The Cauchy distribution as a link row, made here: a new link is one row.
namespace cauchy {
double cdf(double t) { return std::atan2(1, -t) / M_PI; }
double ccdf(double t) { return std::atan2(1, t) / M_PI; }
double logcdf(double t) { return std::log(cdf(t)); }
double logccdf(double t) { return std::log(ccdf(t)); }
double density(double t) { return 1 / (M_PI * (1 + t * t)); }
double dlogdensity(double t) { return -2 * t / (1 + t * t); }
double ddensity(double t) { return density(t) * dlogdensity(t); }
double quantile(double p) { return p <= 0 ? -INFINITY : p >= 1 ? INFINITY : std::tan(M_PI * (p - 0.5)); }
void dlogcdf(double t, double *d1, double *d2)
{
    double r = density(t) / cdf(t);
    *d1 = r;
    *d2 = r * (dlogdensity(t) - r);
}
void dlogccdf(double t, double *d1, double *d2)
{
    double r = density(t) / ccdf(t);
    *d1 = -r;
    *d2 = -r * (dlogdensity(t) + r);
}
} // namespace cauchy

const Link cauchitlink = {"cauchit",        cauchy::cdf,      cauchy::ccdf,    cauchy::logcdf,
                          cauchy::logccdf,  cauchy::density,  cauchy::ddensity, cauchy::dlogdensity,
                          cauchy::quantile, cauchy::dlogcdf,  cauchy::dlogccdf};

// The curves written out from their textbook forms for the oracle.
double logitF(double t) { return 1 / (1 + std::exp(-t)); }
double logitQ(double t) { return 1 / (1 + std::exp(t)); }
double logitf(double t) { return std::exp(t) / ((1 + std::exp(t)) * (1 + std::exp(t))); }
double gumbelF(double t) { return 1 - std::exp(-std::exp(t)); }
double gumbelQ(double t) { return std::exp(-std::exp(t)); }
double gumbelf(double t) { return std::exp(t) * std::exp(-std::exp(t)); }
double cauchyF(double t) { return 0.5 + std::atan(t) / M_PI; }
double cauchyQ(double t) { return 0.5 - std::atan(t) / M_PI; }
double cauchyf(double t) { return 1 / (M_PI * (1 + t * t)); }
double logitd(double t) { return logitf(t) * (1 - 2 * logitF(t)); }
double gumbeld(double t) { return gumbelf(t) * (1 - std::exp(t)); }
double cauchyd(double t) { return -2 * t / (M_PI * (1 + t * t) * (1 + t * t)); }

struct Pair {
    const Link *link;
    oracle::Curve curve;
};
const Pair pairs[] = {{&logitlink, {logitF, logitQ, logitf, logitd}},
                      {&clogloglink, {gumbelF, gumbelQ, gumbelf, gumbeld}},
                      {&cauchitlink, {cauchyF, cauchyQ, cauchyf, cauchyd}}};

std::vector<DataRow> beetle()
{
    return {{1.6907, 6, 59},  {1.7242, 13, 60}, {1.7552, 18, 62}, {1.7842, 28, 56},
            {1.8113, 52, 63}, {1.8369, 53, 59}, {1.8610, 61, 62}, {1.8839, 60, 60}};
}

} // namespace

// Values to 22 digits (mpmath): log F, F, 1 - F and log(1 - F).
TEST(Link, LogitAndCloglogAgainstHighPrecision)
{
    struct {
        const Link *l;
        double t, logf, f, cf, logcf;
    } cases[] = {
        {&logitlink, -40, -40.00000000000000000425, 4.248354255291588977281e-18, 0.9999999999999999957516,
         -4.248354255291561146588e-18},
        {&logitlink, -1, -1.313261687518222834049, 0.2689414213699951207488, 0.7310585786300048792512,
         -0.313261687518222834049},
        {&logitlink, 0.5, -0.474076984180106680873, 0.6224593312018545646389, 0.3775406687981454353611,
         -0.974076984180106680873},
        {&logitlink, 30, -9.357622968839736769892e-14, 0.9999999999999064237703, 9.357622968839298944354e-14,
         -30.00000000000009357724},
        {&clogloglink, -40, -40.00000000000000655731, 4.248354255291561137563e-18, 0.9999999999999999957516,
         -4.248354255291588995329e-18},
        {&clogloglink, -10, -10.00002269987899984149, 0.00004539889920126949352492, 0.9999546011007987305065,
         -0.00004539992976248485153559},
        {&clogloglink, 0, -0.4586751453870818910216, 0.6321205588285576784045, 0.3678794411714423215955, -1},
        {&clogloglink, 0.5, -0.2135591853734341440449, 0.8077043544520350719257, 0.1922956455479649280743,
         -1.648721270700128146849},
        {&clogloglink, 3.5, -4.150896920109044894567e-15, 0.9999999999999958491031, 4.150896920109036319241e-15,
         -33.11545195869231375065},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.l->name) + " " + std::to_string(c.t));
        EXPECT_LT(rel(c.l->logcdf(c.t), c.logf), 1e-14);
        EXPECT_LT(rel(c.l->cdf(c.t), c.f), 1e-14);
        EXPECT_LT(rel(c.l->ccdf(c.t), c.cf), 1e-14);
        EXPECT_LT(rel(c.l->logccdf(c.t), c.logcf), 1e-14);
    }
    EXPECT_EQ(linknamed("logit"), &logitlink);
    EXPECT_EQ(linknamed("cloglog"), &clogloglink);
    EXPECT_EQ(linknamed("probit"), &probitlink);
    EXPECT_EQ(linknamed("gompit"), nullptr);
}

// Each piece against its closed form and the differences of the piece
// below it, for the rows here and the one made in this test.
TEST(Link, PiecesAgainstClosedFormsAndDifferences)
{
    for (const Pair &p : pairs) {
        const Link &L = *p.link;
        for (double t : {-30.0, -6.0, -1.5, -1e-4, 0.0, 0.7, 2.0, 3.0}) {
            SCOPED_TRACE(std::string(L.name) + " " + std::to_string(t));
            EXPECT_LT(rel(L.density(t), p.curve.dens(t)), 1e-13);
            // The closed forms lose digits to 1 - x where F or 1 - F is small.
            if (p.curve.F(t) > 1e-3 && p.curve.Q(t) > 1e-3) {
                EXPECT_LT(rel(L.cdf(t), p.curve.F(t)), 1e-12);
                EXPECT_LT(rel(L.ccdf(t), p.curve.Q(t)), 1e-12);
            }
            double e = 1e-5 * (1 + std::fabs(t));
            EXPECT_LT(std::fabs((L.cdf(t + e) - L.cdf(t - e)) / (2 * e) - L.density(t)), 1e-7 * L.density(t) + 1e-11);
            EXPECT_LT(std::fabs((L.ccdf(t - e) - L.ccdf(t + e)) / (2 * e) - L.density(t)), 1e-7 * L.density(t) + 1e-11);
            double fd = (L.density(t + e) - L.density(t - e)) / (2 * e);
            EXPECT_LT(std::fabs(fd - L.ddensity(t)), 1e-7 * (std::fabs(L.ddensity(t)) + L.density(t)) + 1e-300);
            EXPECT_LT(std::fabs(L.dlogdensity(t) * L.density(t) - L.ddensity(t)), 1e-15 + 1e-14 * L.density(t));
            checklogderivatives(L, t, e);
        }
    }
    // The second derivative of log F where F is small: the series branch
    // (the second value from mpmath).
    double d1, d2;
    clogloglink.dlogcdf(-30, &d1, &d2);
    EXPECT_LT(rel(d2, -std::exp(-30.0) / 2), 1e-12);
    clogloglink.dlogcdf(-7.5, &d1, &d2);
    EXPECT_LT(rel(d2, -0.00027649120135435302186), 1e-12);
    clogloglink.dlogcdf(-5, &d1, &d2);
    double e = std::exp(-5.0);
    EXPECT_LT(rel(d1, e / std::expm1(e)), 1e-15);
}

TEST(Link, QuantileInverts)
{
    EXPECT_EQ(logitlink.quantile(0.5), 0);
    EXPECT_LT(rel(clogloglink.quantile(0.5), std::log(std::log(2.0))), 1e-15);
    EXPECT_LT(rel(logitlink.quantile(0.99), std::log(99.0)), 1e-15);
    EXPECT_LT(rel(clogloglink.quantile(0.99), std::log(std::log(100.0))), 1e-15);
    for (const Pair &p : pairs) {
        const Link &L = *p.link;
        EXPECT_EQ(L.quantile(0), -INFINITY);
        EXPECT_EQ(L.quantile(1), INFINITY);
        for (double t : {-20.0, -3.0, -0.4, 0.6, 2.5}) {
            SCOPED_TRACE(std::string(L.name) + " " + std::to_string(t));
            EXPECT_LT(std::fabs(L.quantile(L.cdf(t)) - t), 1e-12 * (1 + std::fabs(t)));
        }
    }
}

// The engine under each link: value against a direct sum of the closed
// forms, gradient and Hessian against differences, with and without a
// natural response.
TEST(Link, EngineUnderEachLink)
{
    std::vector<DataRow> a = {{1, 2, 20}, {2, 7, 20}, {3, 15, 20}, {4, 19, 20}};
    std::vector<DataRow> ctl = {{0, 2, 30}};
    for (const Pair &p : pairs) {
        for (int nat = 0; nat < 2; nat++) {
            SCOPED_TRACE(std::string(p.link->name) + (nat ? " with C" : ""));
            FitProblem pb;
            pb.link = p.link;
            pb.np = nat ? 3 : 2;
            if (nat)
                pb.pops = {{Natural::estimated, 0, 2}};
            addrows(pb, a, 0, 1);
            if (nat)
                addrows(pb, ctl, -1, 1, 0, true);
            std::vector<double> h = {-2.1, 0.8, 0.07};
            double direct = 0;
            for (const EngineRow &w : pb.rows) {
                double c = nat ? h[2] : 0;
                double pr = w.control ? c : c + (1 - c) * p.curve.F(h[0] + w.dose * h[1]);
                direct += w.dead * std::log(pr) + (w.subj - w.dead) * std::log(1 - pr);
            }
            std::vector<double> g(3);
            Square H;
            EXPECT_LT(rel(evaluate(pb, h.data(), g.data(), &H), direct), 1e-13);
            for (int i = 0; i < pb.np; i++) {
                double e = 1e-6;
                std::vector<double> hi = h, lo = h;
                hi[i] += e;
                lo[i] -= e;
                EXPECT_LT(std::fabs((evaluate(pb, hi.data()) - evaluate(pb, lo.data())) / (2 * e) - g[i]),
                          1e-5 * (1 + std::fabs(g[i])));
                std::vector<double> gh(3), gl(3);
                evaluate(pb, hi.data(), gh.data());
                evaluate(pb, lo.data(), gl.data());
                for (int j = 0; j < pb.np; j++)
                    EXPECT_LT(std::fabs((gh[j] - gl[j]) / (2 * e) - H[j][i]), 1e-5 * (1 + std::fabs(H[j][i])))
                        << i << " " << j;
            }
        }
    }
}

namespace {

struct Fitted {
    std::vector<double> b;
    Square vc;
    double ll;
};

Fitted fitline(const Link &l, const std::vector<DataRow> &rows, std::vector<double> start)
{
    FitProblem pb;
    pb.link = &l;
    pb.np = 2;
    addrows(pb, rows, 0, 1);
    Fitted f;
    f.b = start;
    MaxOptions o;
    o.tolerance = 1e-20;
    o.slack = 1e-15;
    EXPECT_EQ(maximize(objective(pb), f.b.data(), o, &f.ll, &f.vc), SolveOutcome::converged);
    return f;
}

} // namespace

// The beetle data (Bliss 1935) under each link: the engine's fit against
// Fisher scoring written here (estimates, G^2, Pearson) and its covariance
// against the inverse of the observed information from its closed form
// and from differences of the log-likelihood; R's glm
// (expected information, which equals the observed one for the logit,
// the canonical link) to its printed digits.
TEST(Link, BeetleAgainstScoringAndGlm)
{
    std::vector<oracle::Obs> d;
    for (const DataRow &w : beetle())
        d.push_back({w.dose, w.deaths, w.subjects});
    oracle::Design X = oracle::line(d);
    struct {
        const Pair *p;
        double a, b, sea, seb, g2, aic;
    } cases[] = {
        {&pairs[0], -60.717, 34.270, 5.181, 2.912, 11.232, 41.430},
        {&pairs[1], -39.572, 22.041, 0, 0, 3.4464, 33.644},
        {&pairs[2], 0, 0, 0, 0, 0, 0},
    };
    // log of the binomial coefficients, for the AIC.
    double lchoose = 0;
    for (const oracle::Obs &o : d)
        lchoose += std::lgamma(o.n + 1) - std::lgamma(o.y + 1) - std::lgamma(o.n - o.y + 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.p->link->name);
        oracle::GlmFit ref = oracle::irls(d, X, {-30, 17}, true, c.p->curve);
        Fitted f = fitline(*c.p->link, beetle(), {-30, 17});
        auto obs = oracle::observedcov(d, X, ref.b, c.p->curve);
        for (int i = 0; i < 2; i++) {
            EXPECT_LT(rel(f.b[i], ref.b[i]), 1e-11);
            for (int j = 0; j < 2; j++) {
                EXPECT_LT(rel(f.vc[i][j], obs[i][j]), 1e-10);
                EXPECT_LT(rel(f.vc[i][j], ref.cov[i][j]), 1e-4);
            }
        }
        EXPECT_LT(rel(f.ll, ref.ll), 1e-13);
        if (c.g2 == 0)
            continue;
        EXPECT_NEAR(f.b[0], c.a, 5e-4);
        EXPECT_NEAR(f.b[1], c.b, 5e-4);
        if (c.sea > 0) {
            EXPECT_NEAR(std::sqrt(f.vc[0][0]), c.sea, 5e-4);
            EXPECT_NEAR(std::sqrt(f.vc[1][1]), c.seb, 5e-4);
        }
        EXPECT_NEAR(ref.g, c.g2, c.g2 < 10 ? 5e-5 : 5e-4);
        EXPECT_NEAR(-2 * (f.ll + lchoose) + 4, c.aic, 5e-4);
    }
}
