// The link row and the likelihood engine: the link against closed forms
// and high-precision values, the engine's log-likelihood against a direct
// sum written here and its derivatives against finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "probit/probit.h"
#include "tests/oracle.h"

namespace {

using oracle::rel;
const Link &L = probitlink;

} // namespace

// Values to 30 digits (mpmath): both tails keep their relative precision.
TEST(Link, TailsAgainstHighPrecision)
{
    struct {
        double t, logf, f, cf;
    } cases[] = {
        {-40, -804.608442013753788166606832919, 0, 1},
        {-10, -53.2312851505124705783470273541, 7.6198530241605260659733432516e-24, 1},
        {-1, -1.84102164500926350577078307323, 0.158655253931457051414767454368, 0.841344746068542948585232545632},
        {0, -0.693147180559945309417232121458, 0.5, 0.5},
        {3, -0.00135080996474819379884111049053, 0.998650101968369905473348185232,
         0.0013498980316300945266518147676},
        {8, -6.22096057427178580937482943641e-16, 0.999999999999999377903942572822,
         6.22096057427178412351599517259e-16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_LT(rel(L.logcdf(c.t), c.logf), 1e-14);
        EXPECT_LT(rel(L.logccdf(-c.t), c.logf), 1e-14);
        EXPECT_LT(rel(L.ccdf(-c.t), c.f), 1e-14);
        EXPECT_LT(rel(L.ccdf(c.t), c.cf), 1e-14);
        if (c.f > 0) {
            EXPECT_LT(rel(L.cdf(c.t), c.f), 1e-14);
        }
    }
}

TEST(Link, DerivativesAgainstDifferences)
{
    for (double t : {-30.0, -8.0, -1.5, 0.0, 0.7, 4.0, 12.0}) {
        SCOPED_TRACE(t);
        double e = 1e-5 * (1 + std::fabs(t));
        EXPECT_LT(rel(L.density(t), oracle::density(t)), 1e-14);
        if (std::fabs(t) < 8) {
            EXPECT_NEAR((L.cdf(t + e) - L.cdf(t - e)) / (2 * e), L.density(t), 1e-9);
        }
        double ed = 1e-6 * (1 + std::fabs(t));
        if (t != 0) {
            EXPECT_LT(rel((L.density(t + ed) - L.density(t - ed)) / (2 * ed), L.ddensity(t)), 1e-6);
        }
        for (auto pair : {std::make_pair(L.logcdf, L.dlogcdf), std::make_pair(L.logccdf, L.dlogccdf)}) {
            // The first derivative from the log, the second from the first.
            double d1, d2, hi, lo, unused;
            pair.second(t, &d1, &d2);
            pair.second(t + e, &hi, &unused);
            pair.second(t - e, &lo, &unused);
            double fd1 = (pair.first(t + e) - pair.first(t - e)) / (2 * e);
            EXPECT_LT(std::fabs(fd1 - d1), 1e-7 * (1 + std::fabs(d1)));
            EXPECT_LT(std::fabs((hi - lo) / (2 * e) - d2), 1e-7 * (1 + std::fabs(d2)));
        }
    }
}

TEST(Link, QuantileInvertsBothTails)
{
    EXPECT_LT(rel(L.quantile(0.975), 1.95996398454005385560443064983), 1e-15);
    EXPECT_EQ(L.quantile(0.5), 0);
    EXPECT_EQ(L.quantile(0), -INFINITY);
    EXPECT_EQ(L.quantile(1), INFINITY);
    for (double t : {0.3, 1.0, 2.5, 5.0, 9.0, 20.0, 37.0}) {
        SCOPED_TRACE(t);
        EXPECT_LT(rel(L.quantile(L.ccdf(t)), -t), 1e-14);
        if (t < 8) {
            EXPECT_LT(rel(L.quantile(L.cdf(t)), t), 1e-9 / t);
        }
    }
}

namespace {

// The log-likelihood written out directly: P = C + (1 - C) Phi(eta).
double direct(const FitProblem &pb, const std::vector<double> &h)
{
    double sum = 0;
    for (const EngineRow &w : pb.rows) {
        const Natural &n = pb.natural(w.pop);
        double c = n.form == Natural::estimated ? h[n.at] : n.form == Natural::fixed ? n.c : 0;
        double p = c;
        if (!w.control) {
            double z = pb.product ? (h[w.a] + w.dose) * h[w.b]
                                  : w.off + (w.a >= 0 ? h[w.a] : 0) + w.dose * h[w.b];
            p = c + (1 - c) * oracle::Phi(z);
        }
        sum += w.dead * std::log(p) + (w.subj - w.dead) * std::log(1 - p);
    }
    return sum;
}

// Problems over the forms: one curve, equal slopes with a fixed and an
// estimated C and controls, equal ED50s, and an offset without intercept.
std::vector<std::pair<FitProblem, std::vector<double>>> problems()
{
    std::vector<std::pair<FitProblem, std::vector<double>>> out;
    std::vector<DataRow> a = {{1, 2, 20}, {2, 7, 20}, {3, 15, 20}, {4, 19, 20}};
    std::vector<DataRow> b = {{1.5, 1, 25}, {2.5, 9, 25}, {3.5, 20, 25}};
    std::vector<DataRow> ctl = {{0, 2, 30}};
    FitProblem one;
    one.np = 2;
    addrows(one, a, 0, 1);
    out.push_back({one, {-2.4, 0.9}});
    FitProblem slopes;
    slopes.np = 4;
    slopes.pops = {{Natural::fixed, 0.05, -1}, {Natural::estimated, 0, 3}};
    addrows(slopes, a, 0, 2, 0);
    addrows(slopes, b, 1, 2, 1);
    addrows(slopes, ctl, -1, 2, 1, true);
    out.push_back({slopes, {-2.2, -2.8, 1.1, 0.08}});
    FitProblem ed50;
    ed50.np = 3;
    ed50.product = true;
    addrows(ed50, a, 0, 1, 0);
    addrows(ed50, b, 0, 2, 1);
    out.push_back({ed50, {-2.5, 1.2, 0.8}});
    FitProblem off;
    off.np = 1;
    addrows(off, b, -1, 0);
    for (auto &w : off.rows)
        w.off = -2.3;
    out.push_back({off, {0.95}});
    return out;
}

} // namespace

TEST(Engine, LogLikelihoodGradientAndHessianAgainstDifferences)
{
    int which = 0;
    for (auto &[pb, h] : problems()) {
        SCOPED_TRACE(which++);
        int np = pb.np;
        std::vector<double> g(static_cast<size_t>(np));
        Square H;
        double ll = evaluate(pb, h.data(), g.data(), &H);
        EXPECT_LT(rel(ll, direct(pb, h)), 1e-13);
        EXPECT_EQ(ll, evaluate(pb, h.data()));
        auto f = [&](int i, double di, int j, double dj) {
            std::vector<double> x = h;
            x[static_cast<size_t>(i)] += di;
            x[static_cast<size_t>(j)] += dj;
            return direct(pb, x);
        };
        const double e = 1e-4;
        for (int i = 0; i < np; i++) {
            double fd = (f(i, e, i, 0) - f(i, -e, i, 0)) / (2 * e);
            EXPECT_LT(std::fabs(fd - g[i]), 1e-6 * (1 + std::fabs(g[i]))) << i;
            for (int j = 0; j < np; j++) {
                double fdd = (f(i, e, j, e) - f(i, e, j, -e) - f(i, -e, j, e) + f(i, -e, j, -e)) / (4 * e * e);
                if (i == j)
                    fdd = (f(i, 2 * e, i, 0) - 2 * ll + f(i, -2 * e, i, 0)) / (4 * e * e);
                EXPECT_LT(std::fabs(fdd - H[i][j]), 1e-4 * (1 + std::fabs(H[i][j]))) << i << "," << j;
                EXPECT_LT(rel(H[i][j], H[j][i]), 1e-14);
            }
        }
    }
}

// Counts opposite a probability of 0 give -inf, zero counts there nothing;
// far in the tails the terms keep their digits.
TEST(Engine, TailsAndImpossibleCounts)
{
    FitProblem pb;
    pb.np = 2;
    addrows(pb, {{-100, 0, 10}, {100, 10, 10}}, 0, 1);
    double h[] = {0, 1};
    EXPECT_EQ(evaluate(pb, h), 0);
    pb.rows[0].dead = 1;
    double g[2];
    Square H;
    double ll = evaluate(pb, h, g, &H);
    EXPECT_LT(rel(ll, L.logcdf(-100)), 1e-14);
    EXPECT_TRUE(std::isfinite(g[1]) && std::isfinite(H[1][1]));
    pb.pops = {{Natural::fixed, 0, -1}};
    pb.rows.push_back({0, -1, 1, 0, 1, 5, 0, true});
    EXPECT_EQ(evaluate(pb, h), -INFINITY);
}
