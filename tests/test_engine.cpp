// The link row and the likelihood engine: the link against closed forms
// and high-precision values, the engine's log-likelihood against a direct
// sum written here and its derivatives against finite differences.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "probit/probit.h"
#include "tests/natref.h"
#include "tests/linkcheck.h"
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
        checklogderivatives(L, t, e);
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

// The probit rows share their tails (two erfc a row): every figure the same
// double as the link row's own functions give, in each tail, at 0 and far
// out, for rows with deaths, survivors or both.
TEST(Engine, SharedTailsAreTheLinksOwnFigures)
{
    FitProblem pb;
    pb.np = 2;
    for (double x : {-60.0, -37.0, -36.5, -8.0, -1.25, -1e-300, 0.0, 1e-300, 0.75, 5.0, 37.0, 38.0, 60.0})
        for (auto dn : {std::pair<double, double>{0, 7}, {7, 7}, {3, 7}, {0.5, 1}})
            addrows(pb, {{x, dn.first, dn.second}}, 0, 1);
    FitProblem generic = pb;
    Link copy = probitlink;   // the same functions through the row of pointers
    generic.link = &copy;
    for (std::vector<double> h : {std::vector<double>{0, 1}, {0.3, -1.7}, {-0.2, 0.9}}) {
        double g1[2], g2[2];
        Square h1, h2;
        EXPECT_EQ(evaluate(pb, h.data()), evaluate(generic, h.data()));
        EXPECT_EQ(evaluate(pb, h.data(), g1, &h1), evaluate(generic, h.data(), g2, &h2));
        evaluate(pb, h.data(), g1, &h1, false);
        evaluate(generic, h.data(), g2, &h2, false);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(g1[i], g2[i]);
            for (int j = 0; j < 2; j++)
                EXPECT_EQ(h1[i][j], h2[i][j]);
        }
    }
}

// Rows read in columns give the figures of the same rows copied, bit for
// bit, under each model's layout.
TEST(Engine, ColumnsAreTheRowsCopied)
{
    std::vector<double> dose = {1, 2, 3, 4, 1.5, 2.5, 3.5}, dead = {2, 7, 15, 19, 1, 9, 25},
                        subj = {20, 20, 20, 20, 25, 25, 25};
    std::vector<int> pop = {0, 0, 0, 0, 1, 1, 1};
    for (const Model *m : {&model1, &model2, &model3}) {
        SCOPED_TRACE(m->name);
        FitProblem copied, viewed;
        copied.np = viewed.np = m->np(2);
        for (size_t i = 0; i < dose.size(); i++)
            addrow(copied, *m, pop[i], 2, dose[i], dead[i], subj[i]);
        addcolumns(viewed, *m, 2, static_cast<int>(dose.size()), dose.data(), dead.data(), subj.data(), pop.data());
        EXPECT_EQ(viewed.product, copied.product);
        double h[] = {-2.1, 0.8, 0.9}, g[3], g1[3];
        Square H, H1;
        EXPECT_EQ(evaluate(viewed, h, g1, &H1), evaluate(copied, h, g, &H));
        for (int i = 0; i < m->np(2); i++) {
            EXPECT_EQ(g1[i], g[i]);
            for (int j = 0; j < m->np(2); j++)
                EXPECT_EQ(H1[i][j], H[i][j]);
        }
    }
}

namespace {

// The table of problems the maximizer must solve: each model row (one
// curve, equal slopes, equal ED50s) with each natural-response form (none,
// a fixed C, C estimated with its controls), and a start away from the
// maximum.
struct Case {
    std::string name;
    FitProblem pb;
    std::vector<double> start;
    std::vector<double> near = {};   // where the simplex starts, when not from start
};

std::vector<Case> table()
{
    std::vector<DataRow> a = {{1, 3, 20}, {2, 6, 20}, {3, 12, 20}, {4, 17, 20}, {5, 19, 20}};
    std::vector<DataRow> b = {{1.5, 2, 25}, {2.5, 6, 25}, {3.5, 15, 25}, {4.5, 22, 25}};
    std::vector<DataRow> ca = {{0, 2, 40}}, cb = {{0, 1, 30}};
    std::vector<Case> out;
    for (int form = 0; form < 3; form++) {
        // Parameters of the curves first, then each estimated C.
        auto natural = [&](FitProblem &pb, int pops) {
            for (int p = 0; p < pops; p++) {
                if (form == 0)
                    pb.pops.push_back({});
                else if (form == 1)
                    pb.pops.push_back({Natural::fixed, p == 0 ? 0.05 : 0.03, -1});
                else
                    pb.pops.push_back({Natural::estimated, 0, pb.np++});
            }
            if (form == 2) {
                addrows(pb, ca, -1, 0, 0, true);
                if (pops > 1)
                    addrows(pb, cb, -1, 0, 1, true);
            }
        };
        auto cstart = [&](std::vector<double> s, int pops) {
            for (int p = 0; form == 2 && p < pops; p++)
                s.push_back(0.1);
            return s;
        };
        const char *forms[] = {"", " at a fixed C", " with C estimated"};
        Case one{"one curve", {}, {}};
        one.pb.np = 2;
        addrows(one.pb, a, 0, 1);
        natural(one.pb, 1);
        one.start = cstart({0, 0.3}, 1);
        Case slopes{"equal slopes", {}, {}};
        slopes.pb.np = 3;
        addrows(slopes.pb, a, 0, 2, 0);
        addrows(slopes.pb, b, 1, 2, 1);
        natural(slopes.pb, 2);
        slopes.start = cstart({0, 0, 0.3}, 2);
        Case ed50{"equal ED50s", {}, {}};
        ed50.pb.np = 3;
        ed50.pb.product = true;
        addrows(ed50.pb, a, 0, 1, 0);
        addrows(ed50.pb, b, 0, 2, 1);
        natural(ed50.pb, 2);
        ed50.start = cstart({-1, 0.4, 0.4}, 2);
        // Far from the maximum, where the equal-ED50 information is not
        // positive definite.
        Case far = ed50;
        far.name = "equal ED50s from afar";
        far.near = ed50.start;
        far.start[0] = 3, far.start[1] = far.start[2] = 2;
        for (Case *c : {&one, &slopes, &ed50, &far}) {
            c->name += forms[form];
            out.push_back(*c);
        }
    }
    return out;
}

// The maximum by the simplex on the log-likelihood written out, restarted
// from its own result until it stops moving.
std::vector<double> simplexfit(const FitProblem &pb, std::vector<double> x)
{
    auto fn = [&](const double *p) {
        std::vector<double> h(p, p + pb.np);
        for (const Natural &n : pb.pops)
            if (n.form == Natural::estimated && !(h[n.at] >= 0 && h[n.at] < 1))
                return -1e300;
        double v = direct(pb, h);
        return std::isfinite(v) ? v : -1e300;
    };
    std::vector<double> step(static_cast<size_t>(pb.np), 0.3);
    for (const Natural &n : pb.pops)
        if (n.form == Natural::estimated)
            step[static_cast<size_t>(n.at)] = 0.02;
    for (int k = 0; k < 4; k++)
        natref::simplex(fn, pb.np, x.data(), step.data());
    return x;
}

} // namespace

TEST(Maximizer, TableOfProblemsAgainstSimplex)
{
    for (Case &c : table()) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = c.start;
        double f;
        Square vc;
        ASSERT_EQ(maximize(objective(c.pb), x.data(), MaxOptions{}, &f, &vc), SolveOutcome::converged);
        std::vector<double> ref = simplexfit(c.pb, c.near.empty() ? c.start : c.near);
        EXPECT_LT(std::fabs(f - direct(c.pb, ref)), 1e-9 * std::fabs(f));
        EXPECT_GE(f, direct(c.pb, ref) - 1e-12 * std::fabs(f));
        for (int i = 0; i < c.pb.np; i++)
            EXPECT_NEAR(x[i], ref[i], 1e-5 * (1 + std::fabs(ref[i]))) << i;
        // The covariance: the inverse of the information there.
        Square H;
        std::vector<double> g(x.size());
        evaluate(c.pb, x.data(), g.data(), &H);
        for (int i = 0; i < c.pb.np; i++)
            for (int j = 0; j < c.pb.np; j++) {
                double s = 0;
                for (int k = 0; k < c.pb.np; k++)
                    s -= H[i][k] * vc[k][j];
                EXPECT_NEAR(s, i == j, 1e-9);
            }
    }
}

// The linear rows without natural response against Fisher scoring.
TEST(Maximizer, LinearRowsAgainstIrls)
{
    for (Case &c : table()) {
        if (c.pb.product || (!c.pb.pops.empty() && c.pb.pops[0].form != Natural::none))
            continue;
        SCOPED_TRACE(c.name);
        std::vector<oracle::Obs> d;
        oracle::Design X;
        for (const EngineRow &w : c.pb.rows) {
            d.push_back({w.dose, w.dead, w.subj, w.pop});
            std::vector<double> row(static_cast<size_t>(c.pb.np), 0);
            row[static_cast<size_t>(w.a)] = 1;
            row[static_cast<size_t>(w.b)] = w.dose;
            X.push_back(row);
        }
        oracle::GlmFit ref = oracle::irls(d, X);
        std::vector<double> x = c.start;
        double f;
        Square vc;
        ASSERT_EQ(maximize(objective(c.pb), x.data(), MaxOptions{}, &f, &vc), SolveOutcome::converged);
        EXPECT_LT(rel(f, ref.ll), 1e-13);
        for (int i = 0; i < c.pb.np; i++) {
            EXPECT_LT(rel(x[i], ref.b[static_cast<size_t>(i)]), 1e-7) << i;
            for (int j = 0; j < c.pb.np; j++)
                EXPECT_NEAR(vc[i][j], ref.cov[static_cast<size_t>(i)][static_cast<size_t>(j)],
                            1e-5 * std::fabs(ref.cov[static_cast<size_t>(i)][static_cast<size_t>(i)]));
        }
    }
}

// The limits end a run as documented: the caller's check stops a
// separated set whose slope passes the steepness, a run cut short does not
// converge, nor does one from a start without a finite value.
TEST(Maximizer, LimitsEndTheRun)
{
    FitProblem pb;
    pb.np = 2;
    addrows(pb, {{1, 0, 10}, {2, 0, 10}, {3, 10, 10}}, 0, 1);
    MaxOptions o;
    o.steepest = 10;
    Objective fn = objective(pb);
    fn.check = [&](const double *x) {
        return std::fabs(x[1]) * 2 > o.steepest ? SolveOutcome::diverges : SolveOutcome::converged;
    };
    std::vector<double> x = {-5, 2};
    double f;
    EXPECT_EQ(maximize(fn, x.data(), o, &f), SolveOutcome::diverges);
    EXPECT_GT(std::fabs(x[1]) * 2, o.steepest);
    EXPECT_EQ(f, evaluate(pb, x.data()));

    Case one = table()[0];
    x = one.start;
    o = MaxOptions{};
    o.maxiter = 2;
    EXPECT_EQ(maximize(objective(one.pb), x.data(), o, &f), SolveOutcome::noconverge);
    o.maxiter = 100;
    EXPECT_EQ(maximize(objective(one.pb), x.data(), o, &f), SolveOutcome::converged);
    // A control death where C is held at 0.
    one.pb.pops = {{Natural::fixed, 0, -1}};
    one.pb.rows.push_back({0, -1, 1, 0, 1, 5, 0, true});
    EXPECT_EQ(maximize(objective(one.pb), x.data(), o, &f), SolveOutcome::noconverge);
}

// The data's causes and the solver's outcomes stay apart and map one to
// one onto the records' codes.
TEST(Maximizer, StatusKeepsCausesApartFromOutcomes)
{
    for (int n = NOFIT_NONE; n <= NOFIT_FLATOFF; n++) {
        FitStatus s = FitStatus::of(static_cast<nofit>(n));
        EXPECT_EQ(s.code(), n);
        EXPECT_EQ(s.ok(), n == NOFIT_NONE);
        bool data = n == NOFIT_RISING || n == NOFIT_FALLING || n == NOFIT_ALLZERO || n == NOFIT_ALLFULL ||
                    n == NOFIT_NATURAL;
        EXPECT_EQ(s.cause != DataCause::none, data) << n;
        EXPECT_EQ(s.outcome != SolveOutcome::converged, !data && n != NOFIT_NONE) << n;
        EXPECT_STREQ(s.text(), nofitcause(n));
    }
}

namespace {

// The dense path the arrowhead replaced: the same shared-slope solve read
// off a dense information, and its dense inverse.
bool densearrow(const Square &info, const double *g, double *step, Square *vc)
{
    int k = info.size() - 1;
    double s = info[k][k], rhs = g[k];
    for (int j = 0; j < k; j++)
        s -= info[j][k] * info[j][k] / info[j][j];
    if (!(s > 0))
        return false;
    for (int j = 0; j < k; j++)
        rhs -= info[j][k] * g[j] / info[j][j];
    step[k] = rhs / s;
    for (int j = 0; j < k; j++)
        step[j] = (g[j] - info[j][k] * step[k]) / info[j][j];
    if (vc)
        for (int i = 0; i < k; i++) {
            double ri = info[i][k] / info[i][i];
            (*vc)[i][k] = (*vc)[k][i] = -ri / s;
            for (int j = 0; j < k; j++)
                (*vc)[i][j] = ri * (info[j][k] / info[j][j]) / s;
            (*vc)[i][i] = 1 / info[i][i] + ri * ri / s;
        }
    if (vc)
        (*vc)[k][k] = 1 / s;
    return true;
}

// k populations, population j the pattern j % 4 with its doses moved by
// an eighth times (j / 4) % 8: its intercept takes the move up.
const double moves = 0.125;
std::vector<std::vector<DataRow>> copies(int k)
{
    static const std::vector<std::vector<DataRow>> pattern = {
        {{0, 2, 10}, {1, 5, 10}, {2, 8, 10}},
        {{0, 1, 8}, {1.5, 4, 8}, {3, 7, 8}},
        {{0.5, 3, 12}, {1, 6, 12}},
        {{0, 1, 6}, {1, 2, 6}, {2, 4, 6}, {3, 5, 6}},
    };
    std::vector<std::vector<DataRow>> sets;
    for (int j = 0; j < k; j++) {
        std::vector<DataRow> rows = pattern[static_cast<size_t>(j % 4)];
        for (DataRow &w : rows)
            w.dose += moves * ((j / 4) % 8);
        sets.push_back(rows);
    }
    return sets;
}

std::vector<const std::vector<DataRow> *> pointers(const std::vector<std::vector<DataRow>> &sets)
{
    std::vector<const std::vector<DataRow> *> p;
    for (const auto &s : sets)
        p.push_back(&s);
    return p;
}

long peakkb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

// The equal-slopes model holds its information as an arrowhead: over four
// populations every figure is the dense path's bit for bit; over 20,000
// tiny ones (where a dense square would take 3.2 GB) it fits in a few
// megabytes, 5000 copies of the four giving the four's slope.
TEST(Maximizer, EqualSlopesOnTheArrowhead)
{
    auto small = copies(4);
    std::vector<double> est, se, start = {-1, -1, -1, -1, 1};
    double ll;
    ASSERT_TRUE(commonslope(pointers(small), start, est, se, &ll));

    FitProblem pb;
    pb.np = 5;
    for (int j = 0; j < 4; j++)
        addrows(pb, small[static_cast<size_t>(j)], j, 4, j);
    Objective fn = objective(pb);
    fn.solve = densearrow;
    MaxOptions o;
    o.maxhalve = 59;
    o.tolerance = 0;
    o.stepsize = 1e-10;
    o.slack = 1e-12;
    o.marquardt = o.ascent = o.stall = false;
    std::vector<double> x = start;
    Square vc;
    double f;
    ASSERT_EQ(maximize(fn, x.data(), o, &f, &vc), SolveOutcome::converged);
    EXPECT_TRUE(samebits(ll, f));
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(samebits(est[static_cast<size_t>(i)], x[static_cast<size_t>(i)])) << i;
        EXPECT_TRUE(samebits(se[static_cast<size_t>(i)], std::sqrt(vc[i][i]))) << i;
    }

    const int k = 20000, n = k / 4;
    auto big = copies(k);
    std::vector<double> bigstart(static_cast<size_t>(k), -1), bigest, bigse;
    bigstart.push_back(1);
    double bigll;
    long before = peakkb();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(commonslope(pointers(big), bigstart, bigest, bigse, &bigll));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 10) << "seconds";
    EXPECT_LT(peakkb() - before, 100 * 1024) << "kB beyond the peak before";
    double b = bigest.back();
    EXPECT_LT(rel(b, est[4]), 1e-9);
    EXPECT_LT(rel(bigll, n * ll), 1e-9);
    EXPECT_LT(rel(bigse.back() * std::sqrt(n), se[4]), 1e-9);
    for (int j : {0, 7, 13, 19998, 19999}) {
        double move = moves * ((j / 4) % 8);
        EXPECT_LT(std::fabs(bigest[static_cast<size_t>(j)] - (est[static_cast<size_t>(j % 4)] - b * move)), 1e-8)
            << j;
    }
}
