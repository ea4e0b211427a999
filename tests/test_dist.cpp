// Normal, t and chi-square tails, critical values, log gamma, mean and
// standard deviation.
#include <gtest/gtest.h>

#include <cmath>

#include "dist/dist.h"

namespace {

const double pi9 = 3.141592653;

// Exact chi-square upper tails for the reference values.
double q1(double c) { return std::erfc(std::sqrt(c / 2)); }
double q3(double c)
{
    double x = c / 2;
    return std::erfc(std::sqrt(x)) + 2 * std::sqrt(x / M_PI) * std::exp(-x);
}
double qeven(int df, double c)
{
    double x = c / 2, term = 1, sum = 0;
    for (int k = 0; k < df / 2; k++) {
        sum += term;
        term *= x / (k + 1);
    }
    return std::exp(-x) * sum;
}

} // namespace

TEST(Dist, NormalTail)
{
    // The approximation, not the exact tail: 0.5 is missed by about 6e-10.
    EXPECT_GT(0.5 - cdfnc(0), 1e-10);
    EXPECT_LT(0.5 - cdfnc(0), 1e-9);
    EXPECT_NEAR(cdfnc(1), 0.158655254, 1e-7);
    EXPECT_NEAR(cdfnc(1.96), 0.0249979, 1e-7);
    EXPECT_GT(cdfnc(5), 2.8e-7);
    EXPECT_LT(cdfnc(5), 3e-7);
    // Saturation beyond 5, exact.
    EXPECT_EQ(cdfnc(5.000001), 0.0);
    EXPECT_EQ(cdfnc(40), 0.0);
    EXPECT_EQ(cdfnc(-5.000001), 1.0);
    EXPECT_EQ(cdfnc(-1e300), 1.0);
    for (double z : {1e-9, 0.3, 1.0, 2.5, 4.99, 5.0})
        EXPECT_EQ(cdfnc(-z), 1 - cdfnc(z)) << z;
}

TEST(Dist, TTail)
{
    struct {
        int n;
        double t, tail;
    } cases[] = {
        {1, 2.0, 0.147583618}, {2, 2.0, 0.091751710}, {3, 2.0, 0.069662984},
        {4, 2.0, 0.058058262}, {5, 2.0, 0.050969739}, {10, 2.0, 0.036694017},
        {6, 2.0, 0.046213156}, {11, 2.0, 0.035401978}, {5, -2.0, 1 - 0.050969739},
    };
    for (auto &c : cases)
        EXPECT_NEAR(cdftc(c.n, c.t), c.tail, 1e-8) << c.n << " " << c.t;
    for (int n = 1; n <= 8; n++)
        EXPECT_NEAR(cdftc(n, 0), 0.5, 1e-15) << n;
    for (double t : {-3.0, 0.0, 2.0})
        for (int n : {0, -3})
            EXPECT_EQ(cdftc(n, t), 1.0);
}

TEST(Dist, CriticalValues)
{
    struct {
        double got, want, tol;
    } cases[] = {
        {critz(0.025), 1.959964, 2e-6},  {critz(0.1), 1.281552, 2e-6},
        {critz(0.9), -1.281552, 2e-6},   {critz(0.5), 0.0, 1e-8},
        {critt(1, 0.025), 12.706205, 2e-5}, {critt(2, 0.025), 4.302653, 2e-6},
        {critt(5, 0.025), 2.570582, 2e-6},  {critt(30, 0.025), 2.042272, 2e-6},
    };
    for (auto &c : cases)
        EXPECT_NEAR(c.got, c.want, c.tol) << c.want;
    // Roots where the tail is flat cannot be found; the searches still end.
    EXPECT_TRUE(std::isfinite(critz(1e-12)));
    EXPECT_TRUE(std::isfinite(critt(0, 0.025)));
    EXPECT_TRUE(std::isfinite(critt(-2, 0.5)));
}

TEST(Dist, ChiSquareTail)
{
    // Tolerances are absolute: the power-series side is 1 less a term and
    // carries the 9-decimal pi of the log gamma (about 1e-10).
    struct {
        int df;
        double c, want, tol;
    } cases[] = {
        // 5% points, power series side.
        {1, 3.841459, 0.05, 1e-7},
        {3, 7.814728, 0.05, 1e-7},
        {10, 18.307038, 0.05, 1e-7},
        // Two degrees of freedom: exp(-c/2) on both sides of the switch.
        {2, 1.0, std::exp(-0.5), 1e-15},
        {2, 25.9, std::exp(-12.95), 1e-14},
        {2, 26.1, std::exp(-13.05), 1e-18},
        {2, 30.0, std::exp(-15.0), 1e-18},
        {10, 40.0, qeven(10, 40.0), 1e-18},
        // Asymptotic side, odd df: cut at the first negative term.
        {3, 30.0, q3(30.0), 1e-9},
        // Power series just below the switch.
        {1, 25.9, q1(25.9), 2e-10},
        {1, 0.00021, q1(0.00021), 2e-10},
    };
    for (auto &c : cases)
        EXPECT_NEAR(cdfchic(c.df, c.c), c.want, c.tol) << c.df << " " << c.c;

    // The cut series of the asymptotic side lies about 0.4% below the tail.
    double r = cdfchic(1, 26.1) / q1(26.1);
    EXPECT_GT(r, 0.994);
    EXPECT_LT(r, 0.998);

    // Cuts: exact 0 and 1.
    for (int df : {1, 2, 5, 30}) {
        EXPECT_EQ(cdfchic(df, 0.0002), 1.0);
        EXPECT_EQ(cdfchic(df, 0.0), 1.0);
        EXPECT_EQ(cdfchic(df, -4.0), 1.0);
    }
    for (double c : {0.5, 3.0, 100.0}) {
        EXPECT_EQ(cdfchic(0, c), 1.0);
        EXPECT_EQ(cdfchic(-1, c), 1.0);
    }
    EXPECT_EQ(cdfchic(1, 400), 0.0);
    EXPECT_EQ(cdfchic(2, 400), 0.0);
    EXPECT_EQ(cdfchic(200, 1), 1.0);
}

TEST(Dist, LogGamma)
{
    struct {
        double a, want;
    } cases[] = {
        {0.5, std::log(std::sqrt(pi9))}, {1, 0}, {2, 0}, {3, std::log(2.0)},
        {5, std::log(24.0)}, {2.5, std::log(0.75 * std::sqrt(pi9))}, {3.05, std::log(2.0)},
        {10.5, std::lgamma(10.5) + std::log(std::sqrt(pi9 / M_PI))},
    };
    for (auto &c : cases)
        EXPECT_NEAR(algama(c.a), c.want, 1e-13) << c.a;
    // Any fraction from 0.1 on counts as one half.
    EXPECT_EQ(algama(2.3), algama(2.5));
    EXPECT_EQ(algama(0.2), algama(0.5));
}

TEST(Dist, MeanAndStandardDeviation)
{
    double x[] = {1, 2, 3, 4};
    EXPECT_EQ(meanc(x, 4), 2.5);
    EXPECT_DOUBLE_EQ(stdc(x, 4), std::sqrt(5.0 / 3.0));
    EXPECT_EQ(meanc(x + 2, 1), 3.0);
    EXPECT_EQ(stdc(x + 2, 1), 0.0);
    EXPECT_EQ(meanc(x, 0), 0.0);
    EXPECT_EQ(stdc(x, 0), 0.0);
    EXPECT_EQ(stdc(x, -1), 0.0);
}
