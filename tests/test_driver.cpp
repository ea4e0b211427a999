// The model-fitting driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "dist/dist.h"
#include "tests/oracle.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

namespace {

// One call of the driver with its outputs.
struct Result {
    // Both starting values are placeholders that drive() replaces, either with the driver's return
    // value or with the exit status it caught.
    int status = -1;
    std::vector<double> ests;
    // For a two-parameter model only the upper-left 2 by 2 block is filled; the rest stays
    // uninitialised, so loops over these must stop at the parameter count.
    double vc[3][3], vca[3][3];
    double g = -1, peartail = -1, gsqtail = -1, chisq = -1;
    std::string said;
};

// Written to every matrix entry before the call, so that an entry still equal to it shows the
// driver never stored there.
const double untouched = 12345.0;

// Runs analysisx(), which reports failure through its return value, or with fatalstop analysis(),
// which reports it by exiting. A zero nd1 means two parameters and any other value, negative ones
// included, means three. The estimates are overwritten in place, in a copy of the start.
Result drive(int nd, int nd1, std::vector<double> start, likefn like, likefn likea, fittedfn fit,
             bool fatalstop = false)
{
    Result r;
    int np = nd1 != 0 ? 3 : 2;
    double **vc = dmatrix(np, np), **vca = dmatrix(np, np);
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++)
            vc[i][j] = vca[i][j] = untouched;
    r.ests = start;
    Scripted s("");
    if (fatalstop) {
        // The exit arrives as an exception; catching it here lets the copying and the freeing
        // below still run. Status 0 therefore means that analysis() returned normally.
        try {
            analysis(nd, nd1, r.ests.data(), vc, vca, &r.g, &r.peartail, &r.gsqtail, &r.chisq,
                     like, likea, fit);
            r.status = 0;
        } catch (const ScriptExit &e) {
            r.status = e.status;
        }
    } else {
        r.status = analysisx(nd, nd1, r.ests.data(), vc, vca, &r.g, &r.peartail, &r.gsqtail,
                             &r.chisq, like, likea, fit);
    }
    r.said = s.sc.transcript;
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++) {
            r.vc[i][j] = vc[i][j];
            r.vca[i][j] = vca[i][j];
        }
    free_dmatrix(vc, np);
    free_dmatrix(vca, np);
    return r;
}

// newtonx alone on the current view, for the unscaled covariances.
std::vector<std::vector<double>> rawvc(int np, likefn f, std::vector<double> x0,
                                       std::vector<double> *est = nullptr)
{
    std::vector<double> x(np);
    double **vc = dmatrix(np, np);
    Scripted s("");
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_EQ(newtonx(np, x.data(), vc, f, x0.data()), NEWTON_OK);
    std::vector<std::vector<double>> out(np, std::vector<double>(np));
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++)
            out[i][j] = vc[i][j];
    free_dmatrix(vc, np);
    if (est)
        *est = x;
    return out;
}

// Fixed width 9 with four decimals, padded on the left, so expected strings need their leading
// spaces: 19.7254 has seven characters and gets two.
std::string f94(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%9.4lf", v);
    return buf;
}

using oracle::rel;

} // namespace

TEST(Driver, BeetleAgreesWithOtherSoftware)
{
    Assay a(beetle);
    Result r = drive(a.rows(), 0, a.start1(), like1, like1a, fitted1);
    ASSERT_EQ(r.status, NEWTON_OK);
    // Forward differences leave Newton's fixed point a little along the
    // intercept-slope ridge: these are the digits of the stated method.
    EXPECT_EQ(f94(r.ests[0]), " -34.9308");
    EXPECT_EQ(f94(r.ests[1]), "  19.7254");
    // Wider than the printed digits, to admit the drift described above: 34.9308 against 34.93527
    // is a relative difference of about 1.3e-4.
    EXPECT_LT(rel(r.ests[0], -34.93527), 5e-4);
    EXPECT_LT(rel(r.ests[1], 19.72794), 5e-4);
    EXPECT_NEAR(r.g, 10.11976, 1e-5);
    EXPECT_LT(rel(r.chisq, 9.51343), 5e-4);
    // A tolerance of 0 demands the identical double. The 6 degrees of freedom are 8 rows less 2
    // parameters.
    EXPECT_NEAR(r.peartail, cdfchic(6, r.chisq), 0);
    EXPECT_NEAR(r.gsqtail, cdfchic(6, r.g), 0);
    // Two fits, each ending its line.
    EXPECT_EQ(r.said, "\n\n");
    EXPECT_EQ(ndoses, 8);
    // The second fit's covariance is that of (ED50, standard deviation):
    // the delta method from vc agrees to within the numerical differences.
    double a0 = r.ests[0], b = r.ests[1];
    // Gradient of ED50 = -a0/b with respect to (a0, b). For the standard deviation 1/b the
    // derivative is -1/b^2, hence the division by b^4 below.
    double dmu[2] = {-1 / b, a0 / (b * b)};
    double varmu = 0;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
            varmu += dmu[i] * r.vc[i][j] * dmu[j];
    EXPECT_LT(rel(r.vca[0][0], varmu), 3e-2);
    EXPECT_LT(rel(r.vca[1][1], r.vc[1][1] / (b * b * b * b)), 3e-2);
}

TEST(Driver, BudwormEqualSlopes)
{
    Assay a(budworm1, budworm2);
    Result r = drive(a.rows(), a.nb, a.start2(), like2, like2a, fitted2);
    ASSERT_EQ(r.status, NEWTON_OK);
    double want[3] = {-1.4066849, -2.0603296, 0.6324486};
    for (int i = 0; i < 3; i++)
        EXPECT_LT(rel(r.ests[i], want[i]), 5e-6) << i;
    EXPECT_LT(rel(r.g, 5.565963), 5e-6);
    EXPECT_EQ(r.said, "\n\n");
    // nd1 only selects the model: any positive value fits the same.
    Result r1 = drive(a.rows(), 1, a.start2(), like2, like2a, fitted2);
    // Exact comparison: the selector's size must not enter the arithmetic at all.
    EXPECT_EQ(r1.ests, r.ests);
    EXPECT_EQ(r1.g, r.g);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(r1.vc[i][j], r.vc[i][j]);
            EXPECT_EQ(r1.vca[i][j], r.vca[i][j]);
        }
}

TEST(Driver, HeterogeneityScalesBothCovariances)
{
    struct {
        std::vector<Row> rows;
        bool scaled;
    } cases[] = {
        // Overdispersed: Pearson tail far below 0.1.
        {{{1, 3, 40}, {2, 20, 40}, {3, 8, 40}, {4, 30, 40}, {5, 22, 40}, {6, 38, 40}}, true},
        // Beetle: Pearson tail about 0.15.
        {beetle, false},
        // As many rows as parameters: df = 0, both tails 1.
        {{{1, 2, 10}, {2, 7, 10}}, false},
    };
    for (auto &c : cases) {
        Assay a(c.rows);
        Result r = drive(a.rows(), 0, a.start1(), like1, like1a, fitted1);
        ASSERT_EQ(r.status, NEWTON_OK);
        int df = a.rows() - 2;
        // Scaling needs both a Pearson tail below 0.1 and at least one degree of freedom.
        EXPECT_EQ(r.peartail < 0.1 && df > 0, c.scaled);
        if (df == 0) {
            EXPECT_EQ(r.peartail, 1.0);
            EXPECT_EQ(r.gsqtail, 1.0);
        }
        // Beetle has 9.513 / 6, about 1.59, yet keeps factor 1 because its tail is not below 0.1.
        // The unscaled branch also avoids dividing by df = 0.
        double heter = c.scaled ? r.chisq / df : 1;
        std::vector<double> est;
        auto vc = rawvc(2, like1, a.start1(), &est);
        EXPECT_EQ(est, r.ests);
        // Must start where the driver's second fit starts, at the first fit's ED50 and standard
        // deviation (about 1.7709 and 0.0507 for beetle), or the exact comparisons below could
        // differ in the last bits. It needs est from the call above.
        auto vca = rawvc(2, like1a, {-est[0] / est[1], 1 / est[1]});
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++) {
                EXPECT_EQ(r.vc[i][j], vc[i][j] * heter) << a.rows();
                EXPECT_EQ(r.vca[i][j], vca[i][j] * heter) << a.rows();
            }
    }
}

TEST(Driver, NoSecondFitForNegativeSelector)
{
    Assay a(budworm1, budworm2);
    std::vector<double> start = {-2.5, 0.5, 0.5};
    Result r = drive(a.rows(), -1, start, like3, like3a, fitted3);
    ASSERT_EQ(r.status, NEWTON_OK);
    // One newline for the single fit, against two when the second fit runs.
    EXPECT_EQ(r.said, "\n");
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(r.vca[i][j], untouched);
    EXPECT_EQ(r.peartail, cdfchic(a.rows() - 3, r.chisq));
    EXPECT_NE(r.ests, start);
}

TEST(Driver, FailedFitIsAStatusOrAFatalStop)
{
    // Equal ED50s on these data: the iteration ends where the covariance is
    // not positive definite.
    Assay a({{0.4, 0, 20}, {1, 9, 20}, {1.6, 20, 20}}, {{0.4, 0, 20}, {1, 7, 20}, {1.6, 20, 20}});
    std::vector<double> start = a.start3();
    Result r = drive(a.rows(), -1, start, like3, like3a, fitted3);
    // analysisx() hands the failure back without printing; the same fit through analysis() prints
    // the message and exits with status 1.
    EXPECT_EQ(r.status, NEWTON_FAILED);
    EXPECT_EQ(r.said, "");
    Result f = drive(a.rows(), -1, start, like3, like3a, fitted3, true);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.said, "\n Convergence failure - abort.\n");
}

TEST(Driver, MoreRowsThanASixteenBitCount)
{
    std::vector<Row> many;
    // 5000 copies of 8 rows make 40000, above the signed 16-bit maximum of 32767.
    for (int k = 0; k < 5000; k++)
        many.insert(many.end(), beetle.begin(), beetle.end());
    Assay big(many);
    Result r = drive(big.rows(), 0, big.start1(), like1, like1a, fitted1);
    ASSERT_EQ(r.status, NEWTON_OK);
    // Checked before the small assay is built, as ndoses is shared and follows the data in use.
    EXPECT_EQ(ndoses, 40000);
    Assay small(beetle);
    Result s = drive(small.rows(), 0, small.start1(), like1, like1a, fitted1);
    // Repeating the data multiplies the log likelihood by 5000, which leaves its maximum in place
    // but makes G 5000 times as large. Rounding over the longer sums calls for a tolerance.
    for (int i = 0; i < 2; i++)
        EXPECT_LT(rel(r.ests[i], s.ests[i]), 1e-5) << i;
    EXPECT_LT(rel(r.g, 5000 * s.g), 1e-5);
}
