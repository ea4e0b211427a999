// Numerical derivatives and the Newton-Raphson maximizer, with the guards
// that turn a breakdown of the plain iteration into a failed fit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dist/dist.h"
#include "numeric/numeric.h"
#include "probit/probit.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// ---- the iteration as first written, without any guard -------------------

// The derivatives as first written: every point evaluated afresh.
double oldstep(double v, double rel, double absstep)
{
    if (std::fabs(v) > 0.01)
        return v * rel;
    return v > 0 ? absstep : -absstep;
}
void oldgradp(int np, double *g, likefn fn, double *x0)
{
    double f0 = fn(x0);
    for (int i = 0; i < np; i++) {
        double dh = oldstep(x0[i], 1e-7, 1e-9);
        x0[i] = x0[i] + dh;
        g[i] = (fn(x0) - f0) / dh;
        x0[i] = x0[i] - dh;
    }
}
void oldhessp(int np, double **h, likefn fn, double *x0)
{
    std::vector<double> g(np), dh(np);
    for (int i = 0; i < np; i++) {
        dh[i] = oldstep(x0[i], 1e-5, 1e-7);
        x0[i] = dh[i] + x0[i];
        g[i] = fn(x0);
        x0[i] = x0[i] - dh[i];
    }
    double f0 = fn(x0);
    for (int i = 0; i < np; i++) {
        x0[i] = dh[i] + x0[i];
        for (int j = i; j < np; j++) {
            x0[j] = dh[j] + x0[j];
            h[i][j] = (((fn(x0) + f0) - g[i]) - g[j]) / dh[i] / dh[j];
            h[j][i] = h[i][j];
            x0[j] = x0[j] - dh[j];
        }
        x0[i] = x0[i] - dh[i];
    }
}

struct Plain {
    int step = 0;
    double determ = 1, dst = 1;
    bool nonfinite = false;   // a non-finite Hessian, estimate or covariance
};

Plain plainnewton(int np, double *x, double **vc, likefn f, const double *x0)
{
    Plain p;
    std::vector<double> lasx(np), tmp(np);
    for (int i = 0; i < np; i++)
        x[i] = x0[i] + 1e-5;
    while (p.step < 100 && p.determ != 0 && p.dst > 1e-5) {
        for (int i = 0; i < np; i++)
            lasx[i] = x[i];
        oldhessp(np, vc, f, x);
        for (int i = 0; i < np; i++)
            for (int j = 0; j < np; j++)
                if (!std::isfinite(vc[i][j]))
                    p.nonfinite = true;
        if (p.nonfinite)
            return p;   // luinv would stop the program or spread NaN
        luinv(vc, np, &p.determ);
        if (p.determ != 0) {
            oldgradp(np, tmp.data(), f, x);
            for (int i = 0; i < np; i++)
                for (int j = 0; j < np; j++)
                    x[i] = x[i] - vc[i][j] * tmp[j];
        }
        p.dst = 0;
        for (int i = 0; i < np; i++)
            p.dst = p.dst + std::fabs((x[i] - lasx[i]) / lasx[i]);
        p.step = p.step + 1;
    }
    for (int i = 0; i < np; i++) {
        p.nonfinite = p.nonfinite || !std::isfinite(x[i]);
        for (int j = 0; j < np; j++) {
            vc[i][j] = -vc[i][j];
            p.nonfinite = p.nonfinite || !std::isfinite(vc[i][j]);
        }
    }
    return p;
}

// The log-likelihoods as first written: ln 0 is the most negative double
// whatever the count it multiplies.
double ln0(double p) { return p == 0 ? -DBL_MAX : std::log(p); }
double oldterm(double p, int i) { return ln0(p) * deaths[i] + ln0(1 - p) * (spd[i] - deaths[i]); }
double oldlike1(double *h)
{
    double sum = 0;
    for (int i = 0; i < ndoses; i++) {
        double p = 1 - cdfnc(doses[i] * h[1] + h[0]);
        if (p <= 0)
            p = 1e-11;
        sum = oldterm(p, i) + sum;
    }
    return sum;
}
double oldlike2(double *h)
{
    double sum = 0;
    for (int i = 0; i < ndoses; i++) {
        double s = sample[i];
        sum = oldterm(1 - cdfnc(s * h[1] + (1 - s) * h[0] + doses[i] * h[2]), i) + sum;
    }
    return sum;
}
double oldlike3(double *h)
{
    double sum = 0;
    for (int i = 0; i < ndoses; i++) {
        int k = sample[i] == 0 ? 1 : 2;
        sum = oldterm(1 - cdfnc(h[0] * h[k] + doses[i] * h[k]), i) + sum;
    }
    return sum;
}

// ---- one-parameter test functions and a record of where they are called --

std::vector<double> calls;   // first coordinate of each evaluation
int ncalls;
std::function<double(const double *)> fbody;
double recorded(double *x)
{
    calls.push_back(x[0]);
    ncalls++;
    return fbody(x);
}
void use(std::function<double(const double *)> body)
{
    fbody = body;
    calls.clear();
    ncalls = 0;
}

struct NewtonRun {
    int status;
    std::vector<double> x;
    double **vc;
    std::string said;
    NewtonRun(int np, likefn f, std::vector<double> x0) : x(np), vc(dmatrix(np, np)), n(np)
    {
        Scripted s("");
        status = newtonx(np, x.data(), vc, f, x0.data());
        said = s.sc.transcript;
    }
    ~NewtonRun() { free_dmatrix(vc, n); }
    int n;
};

// The outcome of newton (not newtonx): exit status and transcript.
std::pair<int, std::string> fatalrun(int np, likefn f, std::vector<double> x0)
{
    std::vector<double> x(np);
    double **vc = dmatrix(np, np);
#if defined(__SANITIZE_ADDRESS__)
    // A stop inside the LU routine frees nothing: the program is ending.
    __lsan::ScopedDisabler keep;
#endif
    Scripted s("");
    int status = 0;
    try {
        newton(np, x.data(), vc, f, x0.data());
    } catch (const ScriptExit &e) {
        status = e.status;
    }
    free_dmatrix(vc, np);
    return {status, s.sc.transcript};
}

} // namespace

TEST(Deriv, StepSizes)
{
    struct {
        double v, gstep, hstep;
    } cases[] = {
        {0, -1e-9, -1e-7},      {0.01, 1e-9, 1e-7},   {-0.01, -1e-9, -1e-7},
        {0.02, 2e-9, 2e-7},     {-0.5, -5e-8, -5e-6}, {0.005, 1e-9, 1e-7},
        {-0.003, -1e-9, -1e-7}, {40, 4e-6, 4e-4},
    };
    use([](const double *x) { return x[0]; });
    for (auto &c : cases) {
        double x[1] = {c.v}, g[1];
        double **h = dmatrix(1, 1);
        calls.clear();
        gradp(1, g, recorded, x);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_NEAR(calls[1] - c.v, c.gstep, std::fabs(c.gstep) * 1e-6) << c.v;
        calls.clear();
        hessp(1, h, recorded, x);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_NEAR(calls[0] - c.v, c.hstep, std::fabs(c.hstep) * 1e-6) << c.v;
        EXPECT_NEAR(calls[2] - c.v, 2 * c.hstep, std::fabs(c.hstep) * 1e-6) << c.v;
        free_dmatrix(h, 1);
    }
}

TEST(Deriv, ValuesSymmetryAndRestoredPoint)
{
    use([](const double *x) { return -x[0] * x[0]; });
    double x[3] = {1, 0, 0}, g[3];
    double **h = dmatrix(3, 3);
    gradp(1, g, recorded, x);
    // Forward difference: half a step of bias.
    EXPECT_NEAR(g[0], -2 - 1e-7, 1e-8);
    hessp(1, h, recorded, x);
    EXPECT_NEAR(h[0][0], -2, 1e-4);

    use([](const double *x) {
        return -std::exp(x[0]) * x[1] * x[1] - std::sin(x[2]) * x[0] - x[1] * x[2] * x[2];
    });
    double p[3] = {0.7, -3.1, 0.004};
    double q[3] = {0.7, -3.1, 0.004};
    ncalls = 0;
    gradp(3, g, recorded, p);
    EXPECT_EQ(ncalls, 4);
    ncalls = 0;
    hessp(3, h, recorded, p);
    EXPECT_EQ(ncalls, 10);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(p[i], q[i], 4 * DBL_EPSILON * std::fabs(q[i]));
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(h[i][j], h[j][i]);
    }
    EXPECT_NEAR(h[0][1], -2 * std::exp(0.7) * -3.1, 1e-3);
    ncalls = 0;
    hessp(2, h, recorded, p);
    EXPECT_EQ(ncalls, 6);
    free_dmatrix(h, 3);
}

// With the value at the point given, the routines evaluate only the stepped
// points, give bit for bit the same derivatives and hand the value on while
// the point comes back unchanged.
TEST(Deriv, KnownValueAtThePoint)
{
    auto body = [](const double *x) {
        return -std::exp(x[0]) * x[1] * x[1] - std::sin(x[2]) * x[0] - x[1] * x[2] * x[2];
    };
    use(body);
    double p[3] = {0.7, -3.1, 0.004}, g[3], g0[3];
    double **h = dmatrix(3, 3), **h0 = dmatrix(3, 3);
    oldgradp(3, g0, recorded, p);
    oldhessp(3, h0, recorded, p);
    atpoint at;
    ncalls = 0;
    gradp(3, g, recorded, p, &at);
    EXPECT_EQ(ncalls, 4);
    ASSERT_TRUE(at.known);
    EXPECT_EQ(at.f, body(p));
    ncalls = 0;
    hessp(3, h, recorded, p, &at);
    EXPECT_EQ(ncalls, 9);
    EXPECT_TRUE(at.known);
    ncalls = 0;
    gradp(3, g, recorded, p, &at);
    EXPECT_EQ(ncalls, 3);
    EXPECT_EQ(std::memcmp(g, g0, sizeof g), 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(std::memcmp(h[i], h0[i], 3 * sizeof(double)), 0) << i;

    // A coordinate restored by subtraction may come back one bit off: then
    // the Hessian's base point is a new point, and the value a caller knew
    // no longer belongs to the point left behind.
    use([](const double *x) { return -x[0] * x[0] * x[0]; });
    double x[1] = {1.99999};   // 1.99999 + 1.99999e-5 - 1.99999e-5 != 1.99999
    at.known = true;
    at.f = fbody(x);
    ncalls = 0;
    hessp(1, h, recorded, x, &at);
    EXPECT_EQ(ncalls, 3);
    EXPECT_NE(calls[1], 1.99999);
    EXPECT_EQ(calls[1], x[0]);
    ASSERT_TRUE(at.known);
    EXPECT_EQ(at.f, fbody(x));
    x[0] = 1.9999999;          // the same for the gradient's step
    at.f = fbody(x);
    ncalls = 0;
    gradp(1, g, recorded, x, &at);
    EXPECT_EQ(ncalls, 1);
    EXPECT_NE(x[0], 1.9999999);
    EXPECT_FALSE(at.known);
    free_dmatrix(h, 3);
    free_dmatrix(h0, 3);
}

TEST(Newton, OneParameterExample)
{
    use([](const double *x) { return -(x[0] - 3) * (x[0] - 3); });
    NewtonRun fit(1, recorded, {2});
    EXPECT_EQ(fit.status, NEWTON_OK);
    EXPECT_EQ(fit.said, "\n");
    // The first evaluation is the Hessian's step from 2 + 1e-5.
    EXPECT_EQ(calls[0], 1e-5 * (2 + 1e-5) + (2 + 1e-5));
    // 3 less half the gradient's step.
    EXPECT_NEAR(fit.x[0], 3 - 1.5e-7, 2e-9);
    EXPECT_NEAR(fit.vc[0][0], 0.5, 1e-4);

    double x[1];
    double **vc = dmatrix(1, 1);
    double x0[1] = {2};
    Plain p = plainnewton(1, x, vc, recorded, x0);
    EXPECT_EQ(p.step, 2);
    EXPECT_EQ(x[0], fit.x[0]);
    EXPECT_EQ(vc[0][0], fit.vc[0][0]);
    free_dmatrix(vc, 1);

    // A zero start is shifted like any other.
    use([](const double *x) { return -(x[0] - 3) * (x[0] - 3); });
    NewtonRun zero(1, recorded, {0});
    EXPECT_EQ(calls[0], 1e-7 + 1e-5);
}

TEST(Newton, FatalStops)
{
    struct {
        std::function<double(const double *)> body;
        std::vector<double> x0;
        int status;
        const char *msg;
    } cases[] = {
        // The determinant underflows to exactly 0.
        {[](const double *x) { return -1e-200 * (x[0] * x[0] + x[1] * x[1]); }, {2, 3},
         NEWTON_SINGULAR, "\n Singular hessian - abort.\n"},
        // Newton doubles the distance from the maximum at every step.
        {[](const double *x) {
             return -0.75 * (std::cbrt(x[0] * x[0] * x[0] * x[0]) + std::cbrt(x[1] * x[1] * x[1] * x[1]));
         },
         {1, -3}, NEWTON_FAILED, "\n Convergence failure - abort.\n"},
        // A saddle: the iteration stops at it at once.
        {[](const double *x) { return (x[0] - 2) * (x[0] - 2) - (x[1] - 3) * (x[1] - 3); },
         {1, 1}, NEWTON_FAILED,
         "\n Convergence failure - abort.\n"},
        // A flat function has an all-zero Hessian: the stop of the LU routine,
        // but reported to a caller that goes on.
        {[](const double *) { return 1.0; }, {1, 1}, NEWTON_ZEROROW, "\nSingular matrix in ludcmp\n"},
    };
    for (auto &c : cases) {
        use(c.body);
        NewtonRun fit(2, recorded, c.x0);
        EXPECT_EQ(fit.status, c.status) << c.msg;
        EXPECT_EQ(fit.said, "");
        use(c.body);
        auto r = fatalrun(2, recorded, c.x0);
        EXPECT_EQ(r.first, 1);
        EXPECT_EQ(r.second, c.msg);
    }
}

TEST(Newton, NinetyNineIterationsAtMost)
{
    // Newton on a quartic cuts the distance to its maximum by a third per
    // step: the start sets the number of iterations.
    auto quartic = [](const double *x) {
        double e = x[0] - 1;
        return -(e * e * e * e);
    };
    struct {
        double start;
        int steps, status;
    } cases[] = {{1 + 4e12, 99, NEWTON_OK}, {1 + 6e12, 100, NEWTON_FAILED}};
    for (auto &c : cases) {
        use(quartic);
        double x[1], x0[1] = {c.start};
        double **vc = dmatrix(1, 1);
        Plain p = plainnewton(1, x, vc, recorded, x0);
        free_dmatrix(vc, 1);
        ASSERT_EQ(p.step, c.steps);
        // The 100th iteration met the tolerance and still counts as a failure.
        EXPECT_LE(p.dst, 1e-5);
        NewtonRun fit(1, recorded, {c.start});
        EXPECT_EQ(fit.status, c.status) << c.steps;
    }
}

// Ordinary fits never meet a non-finite value: the guarded iteration must
// then be exactly the plain one.
TEST(Newton, RunsWithoutBreakdownAreUnchanged)
{
    struct {
        std::vector<Row> base, sec;
        int model;
    } cases[] = {
        {beetle, {}, 1}, {budworm1, {}, 1}, {budworm1, budworm2, 1},
        {budworm1, budworm2, 2}, {budworm1, budworm2, 3},
        {{{0.1, 2, 30}, {0.5, 9, 30}, {0.9, 20, 30}}, {{0.2, 4, 25}, {0.6, 8, 25}, {1.0, 19, 25}}, 3},
    };
    likefn mended[] = {nullptr, like1, like2, like3}, old[] = {nullptr, oldlike1, oldlike2, oldlike3};
    for (auto &c : cases) {
        Assay a(c.base, c.sec);
        int np = c.model == 1 ? 2 : 3;
        std::vector<double> x0 = c.model == 1 ? a.start1() : c.model == 2 ? a.start2() : a.start3();
        NewtonRun fit(np, mended[c.model], x0);
        std::vector<double> x(np);
        double **vc = dmatrix(np, np);
        Plain p = plainnewton(np, x.data(), vc, old[c.model], x0.data());
        ASSERT_EQ(fit.status, NEWTON_OK) << c.model;
        ASSERT_FALSE(p.nonfinite);
        for (int i = 0; i < np; i++) {
            EXPECT_EQ(fit.x[i], x[i]) << c.model << " " << i;
            for (int j = 0; j < np; j++)
                EXPECT_EQ(fit.vc[i][j], vc[i][j]) << c.model << " " << i << j;
        }
        free_dmatrix(vc, np);
    }
}

namespace {

// Every evaluation of a fit, by the bits of its point.
likefn target;
int targetnp;
std::vector<std::string> points;
double counted(double *x)
{
    points.emplace_back(reinterpret_cast<const char *>(x), targetnp * sizeof(double));
    return target(x);
}

bool samevec(const double *a, const double *b, int n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

} // namespace

// A whole fit, first in the intercept-slope form and then refitted in the
// ED50-standard deviation form as the driver does, gives bit for bit what
// the derivatives as first written give, and evaluates no point twice.
TEST(Newton, EachPointOnceSameFit)
{
    struct {
        std::vector<Row> base, sec;
        int model;
    } cases[] = {
        {beetle, {}, 1}, {budworm1, {}, 1}, {budworm2, {}, 1}, {budworm1, budworm2, 1},
        {budworm1, budworm2, 2}, {budworm1, budworm2, 3},
    };
    likefn like[] = {nullptr, like1, like2, like3}, likea[] = {nullptr, like1a, like2a, like3a};
    for (auto &c : cases) {
        Assay a(c.base, c.sec);
        int np = c.model == 1 ? 2 : 3;
        std::vector<double> x0 = c.model == 1 ? a.start1() : c.model == 2 ? a.start2() : a.start3();
        // Equal ED50s are not refitted.
        std::vector<likefn> fits = {like[c.model]};
        if (c.model != 3)
            fits.push_back(likea[c.model]);
        for (likefn fn : fits) {
            std::string what = std::to_string(c.model) + (fn == likea[c.model] ? "a" : "");
            target = fn;
            targetnp = np;
            points.clear();
            NewtonRun fit(np, counted, x0);
            ASSERT_EQ(fit.status, NEWTON_OK) << what;
            std::vector<double> x(np);
            double **vc = dmatrix(np, np);
            Plain p = plainnewton(np, x.data(), vc, fn, x0.data());
            EXPECT_TRUE(samevec(fit.x.data(), x.data(), np)) << what;
            for (int i = 0; i < np; i++)
                EXPECT_TRUE(samevec(fit.vc[i], vc[i], np)) << what << " " << i;
            free_dmatrix(vc, np);
            // The start point once, then per iteration the Hessian's and
            // the gradient's steps and the new estimates.
            int per = np == 2 ? 8 : 13;
            EXPECT_LE(points.size(), static_cast<size_t>(per * p.step + 1)) << what;
            EXPECT_EQ(std::set<std::string>(points.begin(), points.end()).size(), points.size()) << what;
            // The refit starts from the estimates in the other form.
            x0[0] = -fit.x[0] / fit.x[np - 1];
            x0[np - 1] = 1 / fit.x[np - 1];
            if (np == 3)
                x0[1] = -fit.x[1] / fit.x[2];
        }
    }
}

namespace {

// A guarded fit that succeeded must be a maximum: a fresh fit started at its
// estimates goes the plain way and lands on the same point.
void expectmaximum(const NewtonRun &fit, likefn f)
{
    int np = static_cast<int>(fit.x.size());
    std::vector<double> x(np), x0(fit.x);
    for (double &v : x0)
        v -= 1e-5;
    double **vc = dmatrix(np, np);
    Plain p = plainnewton(np, x.data(), vc, f, x0.data());
    EXPECT_FALSE(p.nonfinite);
    EXPECT_LT(p.step, 100);
    for (int i = 0; i < np; i++)
        EXPECT_NEAR(x[i], fit.x[i], 1e-5 * std::fabs(fit.x[i])) << i;
    EXPECT_TRUE(posdef(fit.vc, np));
    free_dmatrix(vc, np);
}

} // namespace

// Rule: a positive count opposite P = 0 or 1 is -infinity, so that the step
// control sees the point as unusable.  With ln 0 as -DBL_MAX a single such
// death is "finite", the step is kept, and the Hessian there is NaN.
TEST(NewtonGuards, InfiniteTermsReachTheStepControl)
{
    Assay a({{0.2, 1, 20}, {0.8, 6, 20}, {1.4, 20, 20}}, {{0.2, 0, 20}, {0.8, 10, 20}, {1.4, 18, 20}});
    std::vector<double> x0 = a.start3(), x(3);
    double **vc = dmatrix(3, 3);
    Plain p = plainnewton(3, x.data(), vc, oldlike3, x0.data());
    EXPECT_TRUE(p.nonfinite);   // the plain iteration printed nan here
    free_dmatrix(vc, 3);
    NewtonRun old(3, oldlike3, x0);
    EXPECT_EQ(old.status, NEWTON_FAILED);
    NewtonRun fit(3, like3, x0);
    ASSERT_EQ(fit.status, NEWTON_OK);
    EXPECT_EQ(fit.said, "\n");
    expectmaximum(fit, like3);
}

// Rule: a step to a point without a finite log-likelihood is halved back
// towards the iteration's start.
TEST(NewtonGuards, StepControlRescuesOvershoot)
{
    struct {
        std::vector<Row> base, sec;
    } cases[] = {
        {{{-0.4, 0, 49}, {0.2, 26, 49}, {0.8, 48, 49}}, {{-0.2, 0, 49}, {0.4, 24, 49}, {1, 49, 49}}},
        {{{0.3, 0, 19}, {0.9, 9, 19}, {1.5, 19, 19}}, {{0.2, 1, 19}, {0.6, 6, 19}, {1, 8, 19}, {1.4, 18, 19}}},
    };
    for (auto &c : cases) {
        Assay a(c.base, c.sec);
        std::vector<double> x0 = a.start2(), x(3);
        double **vc = dmatrix(3, 3);
        Plain p = plainnewton(3, x.data(), vc, oldlike2, x0.data());
        EXPECT_TRUE(p.nonfinite);   // "Singular matrix in ludcmp" or nan
        free_dmatrix(vc, 3);
        NewtonRun fit(3, like2, x0);
        ASSERT_EQ(fit.status, NEWTON_OK);
        expectmaximum(fit, like2);
    }
}

// Rule: a non-finite Hessian (here one whose steps reach a point of
// -infinity) is a failed fit, not an LU stop or a printed nan; and a fit
// that ends where the covariance is not positive definite has found no
// maximum.
TEST(NewtonGuards, NonFiniteAndIndefiniteEndsFail)
{
    struct {
        std::vector<Row> base, sec;
        bool plainbreaks;   // the plain iteration met a non-finite value
    } cases[] = {
        {{{-0.2, 0, 23}, {0.4, 9, 23}, {1, 23, 23}}, {{-0.2, 0, 23}, {0.4, 13, 23}, {1, 23, 23}}, true},
        {{{0.4, 0, 20}, {1, 9, 20}, {1.6, 20, 20}}, {{0.4, 0, 20}, {1, 7, 20}, {1.6, 20, 20}}, false},
    };
    for (auto &c : cases) {
        Assay a(c.base, c.sec);
        std::vector<double> x0 = a.start3(), x(3);
        double **vc = dmatrix(3, 3);
        Plain p = plainnewton(3, x.data(), vc, oldlike3, x0.data());
        EXPECT_EQ(p.nonfinite, c.plainbreaks);
        if (!c.plainbreaks) {
            // The plain iteration "converged" and would have reported this.
            EXPECT_LT(p.step, 100);
            EXPECT_FALSE(posdef(vc, 3));
        }
        free_dmatrix(vc, 3);
        NewtonRun fit(3, like3, x0);
        EXPECT_EQ(fit.status, NEWTON_FAILED);
        EXPECT_EQ(fit.said, "");
        auto r = fatalrun(3, like3, x0);
        EXPECT_EQ(r.first, 1);
        EXPECT_EQ(r.second, "\n Convergence failure - abort.\n");
    }
}

TEST(NewtonGuards, PositiveDefinite)
{
    struct {
        std::vector<std::vector<double>> m;
        bool pd;
    } cases[] = {
        {{{2}}, true},
        {{{0}}, false},
        {{{2, 1}, {1, 2}}, true},
        {{{1, 2}, {2, 1}}, false},
        {{{-1, 0}, {0, -1}}, false},
        {{{4, 1, 2}, {1, 5, 3}, {2, 3, 6}}, true},
        {{{4, 1, 2}, {1, 5, 3}, {2, 3, 1}}, false},
        {{{1e-12, 0, 0}, {0, 1e6, 0}, {0, 0, 3}}, true},
    };
    for (auto &c : cases) {
        int n = static_cast<int>(c.m.size());
        double **m = dmatrix(n, n);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                m[i][j] = c.m[i][j];
        EXPECT_EQ(posdef(m, n), c.pd) << n << " " << c.m[0][0];
        free_dmatrix(m, n);
    }
}
