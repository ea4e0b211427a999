// Resistance ratios and the plain-words conclusion: the budworm pair against
// R and against computations made here another way; missing limits; the
// sentence for every case.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "tests/oracle.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

namespace {

// One fit by the driver, the covariance as the report uses it, with its
// rows as the ratio functions take them.
struct RatioFit : TestFit {
    // Row pointers of this object's own vc, the form sepratio and potency take a covariance in.
    // They are good only as long as the object lives.
    const double *const *rows;
    // The base is copied first and rows is taken from the copied vc, so the pointers refer to this
    // object and not to f. Being implicit, this constructor also lets fit() return a plain
    // TestFit.
    RatioFit(const TestFit &f) : TestFit(f), rows(vc.rows()) {}
    // A defaulted copy would carry over the source's row pointers, which dangle once the source is
    // gone. Delegating to the constructor above takes them afresh from the new vc.
    RatioFit(const RatioFit &f) : RatioFit(static_cast<const TestFit &>(f)) {}
};

// A fit that does not converge is reported but still returned, since EXPECT_EQ does not stop the
// test; later failures in the same test may then only be consequences.
RatioFit fit(const Assay &a, const Model &m, std::vector<double> start)
{
    TestFit r = fitassay(a, m, start);
    EXPECT_EQ(r.status, NEWTON_OK);
    return r;
}

// Single-population fit: ests holds intercept then slope, and vc follows the same order.
RatioFit one(const std::vector<Row> &rows)
{
    Assay a(rows);
    return fit(a, model1, a.start1());
}

// Common-slope fit of both sets: ests holds the baseline intercept, the secondary intercept and
// the shared slope, the order potency relies on.
RatioFit equal(const std::vector<Row> &base, const std::vector<Row> &sec)
{
    Assay a(base, sec);
    return fit(a, model2, a.start2());
}

using oracle::rel;

// critz takes an upper tail area: z cuts off 2.5% on each side for 95% limits, while z90 is the
// probit of 90% mortality and serves as a response level, not as a confidence multiplier.
const double z = critz(0.025), z90 = critz(0.1);

// Budworm, log2 doses, males the baseline: R's glm with a probit link
// (observed information), the delta method and Fieller.
TEST(Ratio, BudwormAgreesWithR)
{
    RatioFit f0 = one(budworm1), f2 = one(budworm2), f3 = equal(budworm1, budworm2);
    // No heterogeneity factor enters these fits, as in R.
    ASSERT_GE(f0.peartail, 0.1);
    ASSERT_GE(f2.peartail, 0.1);
    ASSERT_GE(f3.peartail, 0.1);
    // The expected figures are ratios of doses, whereas the functions return differences of log2
    // doses. In the calls the baseline fit comes first, and the response level (0 for 50%, z90 for
    // 90%) comes before the confidence multiplier.
    const struct {
        ratio r;
        double est, lo, hi;
    } cases[] = {
        {sepratio(f0.ests.data(), f0.rows, f2.ests.data(), f2.rows, 0, z), 2.098, 1.355, 3.248},
        {sepratio(f0.ests.data(), f0.rows, f2.ests.data(), f2.rows, z90, z), 3.205, 1.393, 7.377},
        {potency(f3.ests.data(), f3.rows, z), 2.047, 1.339, 3.203},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.est);
        ASSERT_TRUE(c.r.limits);
        // Raising 2 to the log2 difference gives the ratio: an estimate near 1.069 becomes 2.098.
        // The 1% tolerance is relative, so it suits small and large limits alike.
        EXPECT_LT(rel(std::pow(2, c.r.est), c.est), 0.01);
        EXPECT_LT(rel(std::pow(2, c.r.lo), c.lo), 0.01);
        EXPECT_LT(rel(std::pow(2, c.r.hi), c.hi), 0.01);
    }
}

// The separate-fit ratio against a numerical delta method: the lethal dose
// differentiated by central differences, the quadratic form written out.
TEST(Ratio, SeparateFitsAgainstNumericalDelta)
{
    // Two unrelated data sets serve here, because only the arithmetic on the estimates and
    // covariances is under test.
    RatioFit f0 = one(budworm1), f2 = one(beetle);
    // The levels are 1%, 50% and 90% mortality, so the probit is negative, zero and positive in
    // turn.
    for (double zp : {critz(0.99), 0.0, z90}) {
        SCOPED_TRACE(zp);
        // Variance of one fit's lethal dose (zp - a) / b, from the gradient in a and b and the 2
        // by 2 covariance. The cross term counts twice because the matrix is symmetric.
        auto var = [&](const RatioFit &f) {
            auto ld = [&](double a, double b) { return (zp - a) / b; };
            double a = f.ests[0], b = f.ests[1], h = 1e-6;
            double ga = (ld(a + h, b) - ld(a - h, b)) / (2 * h), gb = (ld(a, b + h) - ld(a, b - h)) / (2 * h);
            return ga * ga * f.vc[0][0] + 2 * ga * gb * f.vc[0][1] + gb * gb * f.vc[1][1];
        };
        double d = (zp - f2.ests[0]) / f2.ests[1] - (zp - f0.ests[0]) / f0.ests[1];
        // The two fits share no data, so their variances add without a covariance term.
        double se = std::sqrt(var(f0) + var(f2));
        ratio r = sepratio(f0.ests.data(), f0.rows, f2.ests.data(), f2.rows, zp, z);
        ASSERT_TRUE(r.limits);
        EXPECT_NEAR(r.est, d, 1e-12);
        // The tolerance is a fraction of the standard error because the numerical derivatives
        // carry step and rounding error; the estimate uses no derivatives and is held to 1e-12.
        EXPECT_NEAR(r.lo, d - z * se, 1e-6 * se);
        EXPECT_NEAR(r.hi, d + z * se, 1e-6 * se);
    }
}

// Fieller's limits against Finney's closed form, and each limit the point
// where the Wald statistic of n - M d is exactly -/+z.
TEST(Ratio, PotencyAgainstFinney)
{
    RatioFit f3 = equal(budworm1, budworm2);
    const double *e = f3.ests.data();
    auto &v = f3.vc;
    // The multiplier may come from the normal or from Student's t, here with 4 degrees of freedom;
    // the formula must hold for either.
    for (double zc : {z, critz(0.005), critt(4, 0.025)}) {
        SCOPED_TRACE(zc);
        ratio r = potency(e, f3.rows, zc);
        ASSERT_TRUE(r.limits);
        double n = e[0] - e[1], b = e[2], m = n / b;
        // Variance of n, covariance of n with the slope, and variance of the slope. As n is a
        // difference of intercepts, the baseline terms enter with a plus and the secondary ones
        // with a minus.
        double v11 = v[0][0] + v[1][1] - 2 * v[0][1], v12 = v[0][2] - v[1][2], v22 = v[2][2];
        // The square of zc standard errors over the slope. The closed form divides by 1 - g, so it
        // needs g below 1.
        double g = zc * zc * v22 / (b * b);
        double c = m - g * v12 / v22, w = zc / b * std::sqrt(v11 - 2 * m * v12 + m * m * v22 - g * (v11 - v12 * v12 / v22));
        EXPECT_NEAR(r.est, m, 1e-12);
        EXPECT_NEAR(r.lo, (c - w) / (1 - g), 1e-9);
        EXPECT_NEAR(r.hi, (c + w) / (1 - g), 1e-9);
        for (double lim : {r.lo, r.hi}) {
            // The statistic is positive at the lower limit and negative at the upper one, hence
            // the absolute value.
            double t = (n - lim * b) / std::sqrt(v11 - 2 * lim * v12 + lim * lim * v22);
            EXPECT_NEAR(std::fabs(t), zc, 1e-9);
        }
        EXPECT_LT(r.lo, m);
        EXPECT_GT(r.hi, m);
    }
}

// A slope no more than z standard errors from zero (g >= 1) has no Fieller
// limits; just above it has wide ones.
TEST(Ratio, NoLimitsWhenSlopeNotSignificant)
{
    double e[3] = {-1.4, -2.1, 0.6};
    // The slope variance r2[2] starts at 0 as a placeholder. vc points at these arrays, so setting
    // r2[2] later changes what potency sees.
    double r0[3] = {0.09, 0.04, -0.02}, r1[3] = {0.04, 0.11, -0.03}, r2[3] = {-0.02, -0.03, 0};
    const double *vc[3] = {r0, r1, r2};
    // These standard errors give g = 1.001 squared, about 1.002, and 1.5 squared, 2.25: one just
    // past the boundary and one well past it.
    for (double se : {0.6 / z * 1.001, 0.6 / z * 1.5}) {
        r2[2] = se * se;
        ratio r = potency(e, vc, z);
        EXPECT_FALSE(r.limits) << se;
        EXPECT_TRUE(std::isnan(r.lo) && std::isnan(r.hi));
        // The estimate needs no limits: (-1.4 + 2.1) / 0.6 is returned even when lo and hi are
        // NaN.
        EXPECT_NEAR(r.est, 0.7 / 0.6, 1e-15);
    }
    // Now g is 0.99 squared, 0.9801, so the division by 1 - g = 0.0199 stretches the interval far
    // beyond the estimate of about 1.17.
    r2[2] = std::pow(0.6 / z * 0.99, 2);
    ratio r = potency(e, vc, z);
    ASSERT_TRUE(r.limits);
    EXPECT_GT(r.hi - r.lo, 10.0);
}

// A ratio whose limits exist, in the units of the doses: logs, or plain dose units when the base
// is 0.
ratio lims(double est, double lo, double hi) { return {est, lo, hi, true}; }

TEST(Ratio, Conclusion)
{
    const double l2 = std::log2(2.047), lo2 = std::log2(1.339), hi2 = std::log2(3.203);
    const ratio pot = lims(l2, lo2, hi2), rr50 = lims(std::log2(2.098), std::log2(1.355), std::log2(3.248)),
                rr90 = lims(std::log2(3.205), std::log2(1.393), std::log2(7.377)), none = {l2, NAN, NAN, false};
    const struct {
        rrsummary v;
        const char *want;
    } cases[] = {
        {{6, 0.1803, 0.0008, true, rr50, rr90, pot, 2},
         "Slopes do not differ (L.R. p = 0.1803). ED50s differ (L.R. p = 0.0008): the secondary population "
         "needs 2.047 (1.339 to 3.203) times the baseline dose for 50% mortality."},
        // Below 1: the secondary population is the more susceptible.
        {{6, 0.1803, 0.0008, true, rr50, rr90, lims(std::log10(0.48), std::log10(0.31), std::log10(0.74)), 10},
         "Slopes do not differ (L.R. p = 0.1803). ED50s differ (L.R. p = 0.0008): the secondary population "
         "needs 0.4800 (0.3100 to 0.7400) times the baseline dose for 50% mortality."},
        {{3, 0.5, 0.4, true, rr50, rr90, lims(std::log(1.12), std::log(0.81), std::log(1.55)), std::exp(1.0)},
         "Slopes do not differ (L.R. p = 0.5000). ED50s do not differ (L.R. p = 0.4000): no resistance shown at "
         "the 5% level; ratio 1.120 (0.8100 to 1.550)."},
        // The 5% level: 0.05 itself does not differ.
        {{3, 0.05, 0.0499, true, rr50, rr90, pot, 2},
         "Slopes do not differ (L.R. p = 0.0500). ED50s differ (L.R. p = 0.0499): the secondary population "
         "needs 2.047 (1.339 to 3.203) times the baseline dose for 50% mortality."},
        {{6, 0.0123, 0.0008, true, rr50, rr90, pot, 2},
         "Slopes differ (L.R. p = 0.0123): the ratio depends on the response level; RR50 2.098 (1.355 to 3.248), "
         "RR90 3.205 (1.393 to 7.377) from the separate fits."},
        {{1, NAN, 0.0008, false, {}, {}, pot, 2},
         "Equal slopes assumed (one secondary dose level, no test of slopes). ED50s differ (L.R. p = 0.0008): "
         "the secondary population needs 2.047 (1.339 to 3.203) times the baseline dose for 50% mortality."},
        {{2, NAN, 0.2, true, rr50, rr90, pot, 2},
         "Equal slopes assumed (two secondary dose levels, no test of slopes). ED50s do not differ (L.R. p = "
         "0.2000): no resistance shown at the 5% level; ratio 2.047 (1.339 to 3.203); from the separate fits "
         "(secondary df 0) RR50 2.098 (1.355 to 3.248), RR90 3.205 (1.393 to 7.377)."},
        // Doses not logs: distances on the dose scale.
        {{6, 0.1803, 0.0008, true, rr50, rr90, lims(1.0335, 0.4210, 1.6794), 0},
         "Slopes do not differ (L.R. p = 0.1803). ED50s differ (L.R. p = 0.0008): the secondary ED50 lies 1.0335 "
         "(0.4210 to 1.6794) dose units above the baseline ED50."},
        {{6, 0.1803, 0.0008, true, rr50, rr90, lims(-1.0335, -1.6794, -0.4210), 0},
         "Slopes do not differ (L.R. p = 0.1803). ED50s differ (L.R. p = 0.0008): the secondary ED50 lies 1.0335 "
         "(0.4210 to 1.6794) dose units below the baseline ED50."},
        {{6, 0.3, 0.6, true, rr50, rr90, lims(0.1, -0.2, 0.4), 0},
         "Slopes do not differ (L.R. p = 0.3000). ED50s do not differ (L.R. p = 0.6000): no resistance shown at "
         "the 5% level; difference 0.1000 (-0.2000 to 0.4000) dose units."},
        {{6, 0.0001, 0.5, true, lims(1.0335, 0.4210, 1.6794), lims(1.5, 0.5, 2.5), pot, 0},
         "Slopes differ (L.R. p = 0.0001): the difference depends on the response level; LD50 secondary minus "
         "baseline 1.0335 (0.4210 to 1.6794), LD90 1.5000 (0.5000 to 2.5000) dose units from the separate fits."},
        // No Fieller limits.
        {{1, NAN, 0.0008, false, {}, {}, none, 2},
         "Equal slopes assumed (one secondary dose level, no test of slopes). ED50s differ (L.R. p = 0.0008): "
         "the secondary population needs 2.047 times the baseline dose for 50% mortality; no confidence limits "
         "(the slope is not significantly different from zero)."},
        {{4, 0.7, 0.3, true, rr50, rr90, none, 2},
         "Slopes do not differ (L.R. p = 0.7000). ED50s do not differ (L.R. p = 0.3000): no resistance shown at "
         "the 5% level; ratio 2.047; no confidence limits (the slope is not significantly different from zero)."},
        {{4, 0.7, 0.01, true, rr50, rr90, {-0.5, NAN, NAN, false}, 0},
         "Slopes do not differ (L.R. p = 0.7000). ED50s differ (L.R. p = 0.0100): the secondary ED50 lies 0.5000 "
         "dose units below the baseline ED50; no confidence limits (the slope is not significantly different "
         "from zero)."},
        // Small ratios as the table writes them, in full to four significant digits.
        {{3, 0.5, 0.001, true, rr50, rr90, lims(std::log10(0.00031), std::log10(0.00012), std::log10(0.05)), 10},
         "Slopes do not differ (L.R. p = 0.5000). ED50s differ (L.R. p = 0.0010): the secondary population "
         "needs 0.0003100 (0.0001200 to 0.05000) times the baseline dose for 50% mortality."},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(conclusion(c.v), c.want);
    }
}

} // namespace
