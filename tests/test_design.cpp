// Planning a secondary study: the tables' test refitted by another algorithm
// (IRLS with the exact normal distribution; with natural mortality the
// simplex search), rejection sets by bisection against full scans, powers
// and sample sizes against brute-force binomial sums, the classes of the
// discriminating dose against exact sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "design/design.h"
#include "tests/natref.h"
#include "tests/oracle.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

namespace {

// ---- Independent computations.

using oracle::Obs;
using oracle::Phi;

// G^2 of the probit maximum from (a, b).
double irlsg2(const std::vector<Obs> &d, double a, double b)
{
    return oracle::irls(d, oracle::line(d), {a, b}, false).g;
}

struct Independent {
    std::vector<Obs> base;
    double a, b, g0;
    Independent(const Rows &rows, double a0, double b0) : a(a0), b(b0)
    {
        for (const Row &w : rows)
            base.push_back({w.dose, w.dead, w.subj});
        g0 = irlsg2(base, a, b);
    }
    double p(double x0, int r, int m) const
    {
        std::vector<Obs> d = base;
        d.push_back({x0, double(r), double(m), 0});
        double dg = irlsg2(d, a, b) - g0;
        return dg <= 0 ? 1 : std::erfc(std::sqrt(dg / 2));
    }
};

// P(X in set) summed over every r in long double.
double brute(const std::vector<std::pair<int, int>> &runs, int m, double p)
{
    long double s = 0;
    for (const auto &run : runs)
        for (int r = run.first; r <= run.second; r++) {
            long double lp = lgammal(m + 1.0L) - lgammal(r + 1.0L) - lgammal(m - r + 1.0L);
            if (r > 0)
                lp += r * logl(p);
            if (m - r > 0)
                lp += (m - r) * log1pl(-(long double)p);
            if ((p == 0 && r > 0) || (p == 1 && r < m))
                continue;
            s += expl(lp);
        }
    return static_cast<double>(s);
}

// The refit with natural mortality by the simplex search: C shared by the
// group and estimated, or held at fixed (>= 0).
struct IndependentC {
    natref::Set base;
    double fixed;
    double x[3];
    double l0;
    IndependentC(const BaselineResult &r, double fixedc) : fixed(fixedc)
    {
        base.t = r.pop().data;
        base.c = r.pop().lab.controls;
        x[0] = r.fit.ests[0], x[1] = r.fit.ests[1], x[2] = r.fit.c;
        l0 = maximum(base, x);
    }
    double maximum(const natref::Set &s, double *y) const
    {
        if (fixed < 0) {
            natref::neldermead(s, y);
            return natref::ll(s, y);
        }
        const double step[2] = {0.5, 0.5};
        auto fn = [&](const double *p) {
            double q[3] = {p[0], p[1], fixed};
            return natref::ll(s, q);
        };
        for (int k = 0; k < 2; k++)
            natref::simplex(fn, 2, y, step);
        return fn(y);
    }
    double p(double x0, int r, int m) const
    {
        natref::Set h = base;
        h.t.push_back({x0, double(r), double(m)});
        double y[3] = {x[0], x[1], x[2]};
        double sat = (r > 0 ? r * std::log(double(r) / m) : 0) + (m - r > 0 ? (m - r) * std::log(double(m - r) / m) : 0);
        double dg = 2 * (l0 - maximum(h, y) + sat);
        return dg <= 0 ? 1 : std::erfc(std::sqrt(dg / 2));
    }
};

// A view of the baseline rows with the spare one, the screen muted, for the
// lifetime of the object.
struct View {
    DataView v;
    quietscreen quiet;
    explicit View(const DesignBase &b) : v(static_cast<int>(b.data.size()) + 1, false)
    {
        v.load(0, b.data);
        v.use(static_cast<int>(b.data.size()));
    }
};

std::vector<std::pair<int, int>> runsof(const std::vector<bool> &sig)
{
    std::vector<std::pair<int, int>> runs;
    for (int r = 0; r < static_cast<int>(sig.size()); r++)
        if (sig[static_cast<size_t>(r)]) {
            if (!runs.empty() && runs.back().second == r - 1)
                runs.back().second = r;
            else
                runs.push_back({r, r});
        }
    return runs;
}

const Rows budmale = {{0, 1, 20}, {1, 4, 20}, {2, 9, 20}, {3, 13, 20}, {4, 18, 20}, {5, 20, 20}};

// The published natural-response set of the lab tests (log10 doses,
// controls 3 of 15), with C estimated or held.
const Rows pubtreated = {{0.041393, 4, 15}, {0.113943, 4, 15}, {0.301030, 3, 15}, {0.342423, 5, 15},
                         {0.447158, 4, 15}, {0.568202, 5, 15}, {0.591065, 9, 15}, {0.643453, 8, 15},
                         {0.681241, 11, 15}, {0.770852, 12, 15}, {0.832509, 13, 15}};

BaselineResult natural(const Rows &treated, const Rows &controls, ControlOptions co = {})
{
    Scripted s("");
    dmat d = datamatrix(treated, 0);
    LabSet lab;
    for (const Row &w : controls)
        lab.controls.push_back({w.dose, w.dead, w.subj});
    return computebaseline(static_cast<int>(treated.size()), d, &lab, co);
}

BaselineResult pubml() { return natural(pubtreated, {{0, 3, 15}}); }
BaselineResult pubfixed() { return natural(pubtreated, {{0, 3, 15}}, {NAT_FIXED, 0.2}); }

// Rejection sets and powers at the ED50 and away from it against the IRLS
// refits and brute-force sums.
TEST(Design, PowerAgainstIndependentRefits)
{
    for (const Rows *rows : {&beetle, &budmale}) {
        BaselineResult r = records::baseline(*rows);
        ASSERT_EQ(r.stage, Stage::done);
        DesignBase base = designbase(r);
        Independent ind(*rows, base.a, base.b);
        View view(base);
        double ed50 = -base.a / base.b;
        for (double x0 : {ed50, (1.2816 - base.a) / base.b})
            for (int m : {10, 20, 50}) {
                SCOPED_TRACE(::testing::Message() << "x0 " << x0 << " m " << m);
                std::vector<bool> sig;
                bool near = false;
                for (int k = 0; k <= m; k++) {
                    double p = ind.p(x0, k, m), q = 0;
                    ASSERT_TRUE(designpvalue(base, x0, k, m, &q));
                    // The tables' chi-square tail is 1 for statistics up to 0.0002.
                    if (p < 0.98) {
                        EXPECT_NEAR(p, q, 1e-4) << "r " << k;
                    } else {
                        EXPECT_GT(q, 0.98) << "r " << k;
                    }
                    near = near || std::fabs(p - designalpha) < 1e-4;
                    sig.push_back(p <= designalpha);
                }
                RejectSet s = rejectset(base, m, x0);
                ASSERT_TRUE(s.ok);
                if (!near) {
                    EXPECT_EQ(s.runs, runsof(sig));
                }
                for (double shift : {0.0, 0.05, 0.3, -0.2}) {
                    double p = shiftedp(base, x0, shift);
                    EXPECT_NEAR(p, Phi(base.a + base.b * (x0 - shift)), 1e-15);
                    EXPECT_NEAR(binomset(s.runs, m, p), brute(s.runs, m, p), 1e-12);
                }
            }
    }
}

// With natural mortality, estimated or held: each row's p-value against the
// simplex refit of (a, b, C) or (a, b), the rejection sets, and the powers
// at p = C + (1 - C) Phi(a + b (x0 - shift)) against brute-force sums.
TEST(Design, NaturalMortalityAgainstIndependentRefits)
{
    for (bool fixed : {false, true}) {
        BaselineResult r = fixed ? pubfixed() : pubml();
        ASSERT_EQ(r.stage, Stage::done);
        DesignBase base = designbase(r);
        ASSERT_EQ(base.natfit, &r);
        EXPECT_EQ(base.natural, fixed ? 0.2 : r.fit.c);
        IndependentC ind(r, fixed ? 0.2 : -1);
        EXPECT_NEAR(ind.x[0], base.a, 1e-4 * std::fabs(base.a));
        EXPECT_NEAR(ind.x[1], base.b, 1e-4 * std::fabs(base.b));
        for (double x0 : {-base.a / base.b, (1.2816 - base.a) / base.b})
            for (int m : {10, 30}) {
                SCOPED_TRACE(::testing::Message() << "fixed " << fixed << " x0 " << x0 << " m " << m);
                std::vector<bool> sig;
                bool near = false;
                for (int k = 0; k <= m; k++) {
                    double p = ind.p(x0, k, m), q = 0;
                    ASSERT_TRUE(designpvalue(base, x0, k, m, &q));
                    if (p < 0.98) {
                        EXPECT_NEAR(p, q, 1e-4) << "r " << k;
                    } else {
                        EXPECT_GT(q, 0.98) << "r " << k;
                    }
                    near = near || std::fabs(p - designalpha) < 1e-4;
                    sig.push_back(p <= designalpha);
                }
                RejectSet s = rejectset(base, m, x0);
                ASSERT_TRUE(s.ok);
                if (!near) {
                    EXPECT_EQ(s.runs, runsof(sig));
                }
                for (double shift : {0.0, 0.05, 0.3, -0.1}) {
                    double c = fixed ? 0.2 : ind.x[2];
                    double p = shiftedp(base, x0, shift);
                    EXPECT_NEAR(p, c + (1 - c) * Phi(ind.x[0] + ind.x[1] * (x0 - shift)), 1e-4);
                    EXPECT_NEAR(binomset(s.runs, m, p), brute(s.runs, m, p), 1e-12);
                }
            }
    }
}

// The rejection sets found by bisection are those of a full scan, up to
// m = 2000, on baselines steep, ordinary, heterogeneous and weak, and with
// natural mortality estimated, held, and estimated at its boundary 0, at
// the ED50 and at doses away from it.
TEST(Design, BisectionEqualsScan)
{
    std::vector<BaselineResult> bases;
    for (const Rows *rows : {&beetle, &budmale, &records::poorfit, &records::weak})
        bases.push_back(records::baseline(*rows));
    bases.push_back(pubml());
    bases.push_back(pubfixed());
    bases.push_back(natural({{-1, 0, 20}, {-0.5, 1, 20}, {0, 5, 20}, {0.5, 12, 20}, {1, 18, 20}}, {{0, 0, 50}}));
    ASSERT_TRUE(bases.back().fit.cboundary);
    for (const BaselineResult &r : bases) {
        ASSERT_EQ(r.stage, Stage::done);
        DesignBase base = designbase(r);
        View view(base);
        for (double z : {0.0, 1.2816, -2.3263, 3.0902}) {
            double x0 = (z - base.a) / base.b;
            for (int m : {0, 1, 2, 3, 5, 8, 13, 21, 50, 101, 333, 1000, 2000}) {
                SCOPED_TRACE(::testing::Message() << "base " << &r - bases.data() << " z " << z << " m " << m);
                RejectSet b = rejectset(base, m, x0), s = rejectscan(base, m, x0);
                ASSERT_TRUE(b.ok && s.ok);
                EXPECT_EQ(b.runs, s.runs);
                if (m >= 1000) {
                    EXPECT_LT(b.refits, 80);
                }
            }
        }
    }
}

// Where the visited p-values are not monotone on a side (the search probes
// the quartiles of both parts), the side is scanned: a gap inside the
// significant run and an island beyond it are found.
TEST(Design, NotMonotoneFallsBackToScan)
{
    const int m = 40;
    auto pv = [](int r, double *p) {
        int j = r <= 20 ? r : 40 - r;   // distance from the far end of the side
        bool sig = r <= 20 ? (j <= 3 || (j >= 10 && j <= 12)) : j <= 5 || j == 13;
        *p = sig ? 0.01 : 0.5;
        return true;
    };
    RejectSet s = searchset(m, 20, 20, pv);
    EXPECT_TRUE(s.scanned);
    EXPECT_EQ(s.runs, (std::vector<std::pair<int, int>>{{0, 3}, {10, 12}, {27, 27}, {35, 40}}));
    // A failed refit leaves the set unknown; monotone sides need no scan.
    auto mono = [](int r, double *p) {
        *p = r <= 6 || r >= 35 ? 0.01 : 0.5;
        return r != 3;
    };
    EXPECT_FALSE(searchset(m, 20, 20, mono).ok);
    auto good = [](int r, double *p) {
        *p = r <= 6 || r >= 35 ? 0.01 : 0.5;
        return true;
    };
    RejectSet u = searchset(m, 20, 20, good);
    EXPECT_FALSE(u.scanned);
    EXPECT_EQ(u.runs, (std::vector<std::pair<int, int>>{{0, 6}, {35, 40}}));
}

// The sample-size rule on the independent sets and sums: the first m with
// power at the target, and the smallest m from which it stays so up to
// 1.5 m + 20; without natural mortality and with C estimated.
TEST(Design, SampleSizesAgainstIndependentScan)
{
    for (bool withc : {false, true}) {
        BaselineResult r = withc ? pubml() : records::baseline(budmale);
        DesignBase base = designbase(r);
        Independent plain(budmale, base.a, base.b);
        std::unique_ptr<IndependentC> natind;
        if (withc)
            natind.reset(new IndependentC(r, -1));
        double ed50 = -base.a / base.b;
        auto pvalue = [&](int j, int m) { return withc ? natind->p(ed50, j, m) : plain.p(ed50, j, m); };
        DesignInput in;
        in.shift = withc ? std::vector<double>{0.3, -0.3} : std::vector<double>{1, -1.5};
        in.bestdose = false;
        DesignResult d = computedesign(r, in);
        ASSERT_TRUE(d.sampled);
        std::vector<std::vector<std::pair<int, int>>> sets;
        for (size_t k = 0; k < in.shift.size(); k++) {
            double p = base.natural + (1 - base.natural) * Phi(base.a + base.b * (ed50 - in.shift[k]));
            auto power = [&](int m) {
                while (static_cast<int>(sets.size()) <= m) {
                    int mm = static_cast<int>(sets.size());
                    std::vector<bool> sig;
                    for (int j = 0; j <= mm; j++)
                        sig.push_back(pvalue(j, mm) <= designalpha);
                    sets.push_back(runsof(sig));
                }
                return brute(sets[static_cast<size_t>(m)], m, p);
            };
            for (const SampleSize *ss : {&d.ss80[k], &d.ss90[k]}) {
                SCOPED_TRACE(::testing::Message() << "C " << withc << " shift " << in.shift[k] << " target "
                                                  << ss->target);
                ASSERT_TRUE(ss->reached && ss->stays);
                ASSERT_LT(ss->stable, 60);
                int first = 1;
                while (power(first) < ss->target)
                    first++;
                EXPECT_EQ(ss->first, first);
                int c = first;
                for (bool again = true; again;) {
                    again = false;
                    for (int m = c; m <= c + c / 2 + 20; m++)
                        if (power(m) < ss->target) {
                            c = m + 1;
                            while (power(c) < ss->target)
                                c++;
                            again = true;
                            break;
                        }
                }
                EXPECT_EQ(ss->stable, c);
            }
        }
    }
}

// With natural mortality (C estimated, and held) the same search against a
// grid of full scans, each r refitted on its own (those refits are held to
// an independent search above).
TEST(Design, BestDoseWithNaturalMortality)
{
    for (bool fixed : {false, true}) {
        BaselineResult r = fixed ? pubfixed() : pubml();
        ASSERT_EQ(r.stage, Stage::done);
        DesignBase base = designbase(r);
        for (double shift : {std::log10(2.0), -std::log10(1.5)}) {
            SCOPED_TRACE(::testing::Message() << "fixed " << fixed << " shift " << shift);
            const int m = 12;
            DesignInput in;
            in.m = {m};
            in.shift = {shift};
            in.samplesize = false;
            DesignResult d = computedesign(r, in);
            const BestDose &b = d.best[0][0];
            ASSERT_TRUE(b.ok);
            EXPECT_EQ(binomset(rejectscan(base, m, b.x).runs, m, shiftedp(base, b.x, shift)), b.power);
            const int n = 160;
            for (int j = 0; j <= n; j++) {
                double x = b.lo + (b.hi - b.lo) * j / n;
                EXPECT_LE(binomset(rejectscan(base, m, x).runs, m, shiftedp(base, x, shift)), b.power + 1e-12)
                    << "dose " << x;
            }
        }
    }
}

// The "stays from" horizon on made-up power sequences: below the target 0.8
// up to m = from, then at plateau except at the dips (and at every multiple
// of every).  The horizon of a start c runs to c + floor(c / 2) + 20
// inclusive: a dip on its last m moves the start past it, one just beyond
// does not; after a move the horizon is that of the new start.
TEST(Design, SampleSizeHorizon)
{
    struct Case {
        int from;
        std::vector<int> dips;
        int every;
        double plateau;
        int limit;
        bool reached, stays;
        int first, stable;
    } cases[] = {
        {10, {}, 0, 0.9, 1000, true, true, 10, 10},
        {10, {35}, 0, 0.9, 1000, true, true, 10, 36},
        {10, {36}, 0, 0.9, 1000, true, true, 10, 10},
        {11, {36}, 0, 0.9, 1000, true, true, 11, 37},
        {11, {37}, 0, 0.9, 1000, true, true, 11, 11},
        {10, {35, 74}, 0, 0.9, 1000, true, true, 10, 75},
        {10, {35, 75}, 0, 0.9, 1000, true, true, 10, 36},
        {10, {20, 21, 22}, 0, 0.9, 1000, true, true, 10, 23},
        {10, {}, 30, 0.9, 1000, true, false, 10, 0},
        {10, {}, 0, 0.8, 1000, true, true, 10, 10},
        {10, {}, 0, 0.9, 9, false, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << " every " << c.every << " dips "
                                          << ::testing::PrintToString(c.dips));
        auto power = [&](int m) {
            bool dip = std::find(c.dips.begin(), c.dips.end(), m) != c.dips.end() || (c.every && m % c.every == 0);
            return m < c.from ? 0.1 : dip ? 0.5 : c.plateau;
        };
        SampleSize s = sizefor(0.8, c.limit, power);
        EXPECT_EQ(s.reached, c.reached);
        EXPECT_EQ(s.stays, c.stays);
        if (c.reached) {
            EXPECT_EQ(s.first, c.first);
        }
        if (c.stays) {
            EXPECT_EQ(s.stable, c.stable);
        }
    }
}

// The best single dose against a brute-force grid of independent refits:
// no dose of the searched range has more power than the one shown, and the
// power shown is that of the test at the dose shown.  Both sides of the
// ED50, on larvae-12 (log10 doses) and budworm males (log2).
TEST(Design, BestDoseBeatsEveryDoseOfAGrid)
{
    const Rows larvae = {{-1.30, 2, 50},  {-1.15, 4, 50},  {-1.00, 6, 50}, {-0.85, 10, 50},
                         {-0.70, 14, 50}, {-0.55, 19, 50}, {-0.40, 24, 50}, {-0.25, 30, 50},
                         {-0.10, 35, 50}, {0.05, 40, 50},  {0.20, 44, 50}, {0.35, 47, 50}};
    struct Case {
        const Rows *rows;
        int m;
        double shift;
        double least;   // a power the old search missed (0: none known)
    };
    const double l15 = std::log10(1.5), l2 = std::log10(2.0);
    const Case cases[] = {{&larvae, 10, l15, 0.2214}, {&larvae, 15, l2, 0.5243}, {&larvae, 25, l2, 0},
                          {&larvae, 12, -l15, 0},    {&budmale, 20, 1, 0},      {&budmale, 9, -0.7, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "m " << c.m << " shift " << c.shift);
        BaselineResult r = records::baseline(*c.rows);
        ASSERT_EQ(r.stage, Stage::done);
        DesignBase base = designbase(r);
        Independent ind(*c.rows, base.a, base.b);
        DesignInput in;
        in.m = {c.m};
        in.shift = {c.shift};
        in.samplesize = false;
        DesignResult d = computedesign(r, in);
        const BestDose &b = d.best[0][0];
        ASSERT_TRUE(b.ok);
        EXPECT_GE(b.power, c.least);
        // slack: p-values within it of the level count as significant, as
        // an edge belongs to the larger set.
        auto power = [&](double x, double slack) {
            std::vector<bool> sig;
            for (int k = 0; k <= c.m; k++)
                sig.push_back(ind.p(x, k, c.m) <= designalpha + slack);
            return brute(runsof(sig), c.m, Phi(base.a + base.b * (x - c.shift)));
        };
        EXPECT_NEAR(power(b.x, 1e-6), b.power, 1e-9);
        EXPECT_GE(b.power, d.power[0][0].power);
        const int n = 400;
        for (int j = 0; j <= n; j++) {
            double x = b.lo + (b.hi - b.lo) * j / n;
            EXPECT_LE(power(x, 0), b.power + 1e-9) << "dose " << x;
        }
    }
}

// The operating characteristic of the classes is the exact binomial sums;
// the figures the section quotes.
TEST(Design, ClassesAreExactBinomialSums)
{
    for (int n : {1, 9, 10, 49, 50, 100, 997, 100000})
        for (int q : octrue) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " q " << q);
            double c[3], p = q / 100.0;
            occlasses(n, p, c);
            std::vector<bool> sus, res, pos;
            for (int r = 0; r <= n; r++) {
                sus.push_back(100LL * r >= 98LL * n);
                res.push_back(100LL * r < 90LL * n);
                pos.push_back(!sus.back() && !res.back());
            }
            EXPECT_NEAR(c[CLASS_SUSCEPTIBLE], brute(runsof(sus), n, p), 1e-12);
            EXPECT_NEAR(c[CLASS_POSSIBLE], brute(runsof(pos), n, p), 1e-12);
            EXPECT_NEAR(c[CLASS_RESISTANCE], brute(runsof(res), n, p), 1e-12);
            EXPECT_NEAR(c[0] + c[1] + c[2], 1, 1e-12);
        }
    double c[3];
    occlasses(100, 0.9, c);
    EXPECT_NEAR(c[CLASS_RESISTANCE], 0.4168, 5e-5);

    DesignResult d = computedesign(records::baseline(beetle), DesignInput());
    EXPECT_NEAR(d.dd.max90, 1 - std::pow(0.9, 9), 1e-12);
    EXPECT_EQ(d.dd.max90n, 9);
    EXPECT_FALSE(d.dd.factorok);
    // Large m: finite sums that add up.
    for (double p : {1e-12, 0.3, 0.5, 1 - 1e-12}) {
        double lo = binomrange(100000, p, 0, 29800), hi = binomrange(100000, p, 29801, 100000);
        EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi));
        EXPECT_NEAR(lo + hi, 1, 1e-12);
    }
    EXPECT_NEAR(binomrange(100000, 0.3, 0, 29800), brute({{0, 29800}}, 100000, 0.3), 1e-12);
}

// The loops over n take "resistance" alone from the incomplete beta
// function: the binomial tail summed here term by term in long double, the
// tiny tails too (to the end of the doubles), and the class of occlasses.
TEST(Design, ResistanceTailAgainstExactSums)
{
    int tiny = 0;
    for (int n : {1, 2, 9, 10, 99, 100, 1000, 9999, 10000})
        for (double q : {0.0, 1e-12, 0.3, 0.8, 0.9, 0.95, 0.98, 0.999, 1 - 1e-12, 1.0})
            for (double res : {90.0, 50.0, 99.5, 2.0}) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " q " << q << " res " << res);
                std::vector<bool> in;
                for (int r = 0; r <= n; r++)
                    in.push_back(100.0 * r < res * n);
                double exact = brute(runsof(in), n, q), v = ocresistance(n, q, res);
                if (exact > 1e-300) {
                    EXPECT_LT(std::fabs(v - exact), 1e-12 * exact) << exact;
                    tiny += exact < 1e-20;
                } else {
                    EXPECT_LT(v, 1e-290);
                }
                double c[3];
                occlasses(n, q, c, 98, res);
                EXPECT_NEAR(v, c[CLASS_RESISTANCE], 1e-14);
            }
    EXPECT_GT(tiny, 10);
}

// Without natural mortality the refits are the engine's, from the
// baseline's maximum; their p-values are the p-value tables' own refit
// (the stated iteration and tail, started afresh) to the stated tail's
// accuracy, and each r is significant in both or in neither.
TEST(Design, RefitsAgreeWithTheTablesRefit)
{
    for (const Rows *rows : {&beetle, &budmale, &records::poorfit, &records::weak}) {
        BaselineResult r = records::baseline(*rows);
        ASSERT_EQ(r.stage, Stage::done);
        DesignBase base = designbase(r);
        ASSERT_TRUE(base.refit);
        View view(base);
        int nd = static_cast<int>(base.data.size());
        dvec start(2), ests(2), fitted(nd + 1);
        dmat vc(2, 2);
        for (double z : {0.0, 1.2816, -2.3263})
            for (int m : {20, 100, 1000}) {
                SCOPED_TRACE(::testing::Message() << "base " << rows << " z " << z << " m " << m);
                double x0 = (z - base.a) / base.b;
                for (int k = 0; k <= m; k++) {
                    double p = 0, q = 0;
                    ASSERT_TRUE(designpvalue(base, x0, k, m, &p));
                    ASSERT_TRUE(grouppvalue(x0, k, m, base.g, start, ests, vc, fitted, &q));
                    // A statistic near 0 moves the tail most.
                    EXPECT_NEAR(p, q, q < 0.2 ? 1e-5 : 1e-3) << "r " << k;
                    if (std::fabs(q - designalpha) > 1e-5) {
                        EXPECT_EQ(p <= designalpha, q <= designalpha) << "r " << k;
                    }
                }
            }
    }
}

// Other class limits: every class probability, the n that finds resistance
// under the limit and the most at the limit, against sums written here with
// the limits in tenths of a percent; the section's texts and JSON say them.
TEST(Design, ClassLimitsFromTheOptions)
{
    struct Case {
        int sus10, res10, n;
    } cases[] = {{980, 900, 100}, {995, 800, 37}, {700, 500, 250}, {1000, 973, 100}, {150, 50, 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "limits " << c.sus10 << "," << c.res10 << " n " << c.n);
        DesignInput in;
        in.ddsus = c.sus10 / 10.0;
        in.ddres = c.res10 / 10.0;
        in.ddn = c.n;
        in.samplesize = in.bestdose = false;
        DesignResult d = computedesign(records::baseline(beetle), in);
        const DiscriminatingDose &dd = d.dd;
        auto classes = [&](int n, double q, double out[3]) {
            std::vector<bool> sus, res, pos;
            for (int r = 0; r <= n; r++) {
                sus.push_back(1000LL * r >= 1LL * c.sus10 * n);
                res.push_back(1000LL * r < 1LL * c.res10 * n);
                pos.push_back(!sus.back() && !res.back());
            }
            out[0] = brute(runsof(sus), n, q);
            out[1] = brute(runsof(pos), n, q);
            out[2] = brute(runsof(res), n, q);
        };
        double below = c.res10 > 200 ? c.res10 / 10.0 - 10 : c.res10 / 20.0;
        EXPECT_EQ(dd.below, below);
        for (double t : {100.0, c.sus10 / 10.0, c.res10 / 10.0, below})
            EXPECT_NE(std::find(dd.truem.begin(), dd.truem.end(), t), dd.truem.end()) << t;
        EXPECT_TRUE(std::is_sorted(dd.truem.rbegin(), dd.truem.rend()));
        ASSERT_EQ(dd.oc.size(), dd.truem.size());
        for (size_t k = 0; k < dd.truem.size(); k++) {
            double e[3];
            classes(c.n, dd.truem[k] / 100, e);
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(dd.oc[k][j], e[j], 1e-12) << dd.truem[k] << "% class " << j;
        }
        // The first n with P(resistance | below) >= 0.9.
        int first = 0;
        for (int n = 1; !first; n++) {
            double e[3];
            classes(n, below / 100, e);
            if (e[2] >= 0.9)
                first = n;
        }
        ASSERT_TRUE(dd.n80.reached);
        EXPECT_EQ(dd.n80.first, first);
        double e[3];
        classes(dd.max90n, c.res10 / 1000.0, e);
        EXPECT_NEAR(dd.max90, e[2], 1e-12);
        for (int n = 1; n <= 300; n++) {
            classes(n, c.res10 / 1000.0, e);
            EXPECT_LE(e[2], dd.max90 + 1e-12) << "n " << n;
        }
    }

    TempDir dir;
    spit("bud.dat", "6\n0 1 20\n1 4 20\n2 9 20\n3 13 20\n4 18 20\n5 20 20\n");
    Session s = runsession("", {"--batch", "--design", "--m", "20", "--log-doses", "2", "--dd-classes", "99.5,80",
                                "--json", "r.jsonl", "--html", "r.html", "bud.dat"});
    ASSERT_EQ(s.status, 0);
    std::string t = s.report.substr(s.report.find("The discriminating dose"));
    std::string flat = t;
    for (char &ch : flat)
        if (ch == '\n')
            ch = ' ';
    for (const char *said : {"mortality 99.5% or more \"susceptible\", 80% to under 99.5% \"possible resistance\", "
                             "under 80% \"resistance\"",
                             "At a true 70% mortality \"resistance\"", "A population at a true 80% mortality"})
        EXPECT_NE(flat.find(said), std::string::npos) << said;
    EXPECT_NE(t.find("\n         99.5%       0.6058       0.3942       0.0000\n"), std::string::npos);
    EXPECT_NE(t.find("\n           70%       0.0000       0.0165       0.9835\n"), std::string::npos);
    EXPECT_EQ(flat.find("90% to under"), std::string::npos);
    EXPECT_NE(slurp("r.jsonl").find("\"class_limits\":{\"susceptible\":0.995,\"resistance\":0.8,\"below\":0.7}"),
              std::string::npos);
    std::string html = slurp("r.html");
    for (const char *said : {"<tr><th scope=\"row\">99.5%</th><td>0.6058</td><td>0.3942</td><td>0.0000</td></tr>",
                             "(mortality 99.5% or more &quot;susceptible&quot;, 80% to under 99.5%",
                             "At a true 70% mortality", "A population at a true 80% mortality"})
        EXPECT_NE(html.find(said), std::string::npos) << said;
    Session plain = runsession("", {"--batch", "--design", "--m", "20", "--log-doses", "2", "--json", "p.jsonl",
                                    "bud.dat"});
    EXPECT_EQ(slurp("p.jsonl").find("class_limits"), std::string::npos);
}

// Threads change nothing; LC99 and the factor rule in real units.
TEST(Design, ThreadsAndDiscriminatingDose)
{
    // Without natural mortality (log2 doses) and with C estimated (log10).
    for (bool withc : {false, true}) {
        SCOPED_TRACE(withc ? "with C" : "without C");
        BaselineResult r = withc ? pubml() : records::baseline(budmale);
        double logbase = withc ? 10 : 2;
        DesignInput in;
        in.m = {10, 25};
        in.logbase = logbase;
        in.threads = 1;
        DesignResult one = computedesign(r, in);
        in.threads = 5;
        DesignResult many = computedesign(r, in);
        ASSERT_EQ(one.shift.size(), designrr.size());
        for (size_t i = 0; i < in.m.size(); i++) {
            EXPECT_EQ(one.sets[i].runs, many.sets[i].runs);
            for (size_t k = 0; k < one.shift.size(); k++) {
                EXPECT_EQ(one.power[i][k].power, many.power[i][k].power);
                EXPECT_EQ(one.best[i][k].x, many.best[i][k].x);
                EXPECT_TRUE(one.best[i][k].ok);
                EXPECT_GE(one.best[i][k].power, one.power[i][k].power);
            }
        }
        for (size_t k = 0; k < one.shift.size(); k++) {
            EXPECT_EQ(one.ss80[k].first, many.ss80[k].first);
            EXPECT_EQ(one.ss90[k].stable, many.ss90[k].stable);
        }
        // No subjects: nothing is significant at any dose, and the section says so.
        in.m = {0};
        DesignResult none = computedesign(r, in);
        EXPECT_TRUE(none.sets[0].runs.empty());
        EXPECT_TRUE(none.best[0][0].none && !none.best[0][0].ok);
        // The lethal doses on the treatment-caused scale.
        const DiscriminatingDose &dd = one.dd;
        EXPECT_NEAR(Phi(r.fit.ests[0] + r.fit.ests[1] * dd.lc99.at.edp), 0.99, 1e-6);
        ASSERT_TRUE(dd.factorok);
        EXPECT_NEAR(dd.real, 2 * std::pow(logbase, dd.lc99.at.edp), 1e-9);
        EXPECT_TRUE(dd.lc99.at.limits && dd.lc99.at.lo < dd.lc99.at.edp && dd.lc99.at.edp < dd.lc99.at.hi);
    }
}

// The whole run: the section after the baseline section and in the JSON
// line; without --design neither.
TEST(Design, BatchRun)
{
    TempDir dir;
    spit("bud.dat", "6\n0 1 20\n1 4 20\n2 9 20\n3 13 20\n4 18 20\n5 20 20\n");
    Session s = runsession("", {"--batch", "--design", "--m", "20", "--log-doses", "2", "--json", "r.jsonl",
                                     "--plot", "plots", "bud.dat"});
    EXPECT_EQ(s.status, 0);
    size_t end = s.report.find("End of PROBIT analysis of baseline data set");
    size_t plan = s.report.find("Planning a secondary study");
    ASSERT_NE(plan, std::string::npos);
    EXPECT_LT(end, plan);
    EXPECT_NE(s.report.find("m = 20: significant at "), std::string::npos);
    EXPECT_NE(s.report.find("2 x LC99 (the diagnostic-dose convention)"), std::string::npos);
    EXPECT_EQ(s.report.find("nan"), std::string::npos);
    EXPECT_EQ(s.report.find("inf"), std::string::npos);
    EXPECT_NE(s.transcript.find("Planning a secondary study completed"), std::string::npos);
    std::string j = slurp("r.jsonl");
    EXPECT_NE(j.find("\"design\":{"), std::string::npos);
    EXPECT_NE(slurp("plots/design-2.svg").find("<svg"), std::string::npos);
    EXPECT_FALSE(slurp("plots/design-2.png").empty());

    // In the menu the section follows the dialogue, for the m typed there.
    Session menu = runsession(" 2ybud.dat\r 4y20\ry50\rn 6", {"--design", "--log-doses", "2", "-o", "m.out"});
    EXPECT_EQ(menu.status, 0) << menu.rest;
    EXPECT_EQ(menu.rest, "");
    std::string mr = slurp("m.out");
    size_t mplan = mr.find("Planning a secondary study");
    ASSERT_NE(mplan, std::string::npos);
    EXPECT_NE(mr.find("m = 20: significant", mplan), std::string::npos);
    EXPECT_NE(mr.find("m = 50: significant", mplan), std::string::npos);

    Session plain = runsession("", {"--batch", "--m", "20", "--log-doses", "2", "--json", "p.jsonl", "bud.dat"});
    EXPECT_EQ(plain.report.find("Planning"), std::string::npos);
    EXPECT_EQ(slurp("p.jsonl").find("\"design\""), std::string::npos);
    EXPECT_EQ(s.report.substr(0, end), plain.report.substr(0, end));
}

// Real doses with controls (--take-log): the section is made with C in the
// probabilities (a large RR leaves the controls' level), its rejection set
// starts where the p-value table ends (the same refit), real units from the
// log base; C held, and Abbott's correction said as such.
TEST(Design, NaturalMortalityRun)
{
    TempDir dir;
    spit("pub.dat", "12\n0 3 15\n1.1 4 15\n1.3 4 15\n2.0 3 15\n2.2 5 15\n2.8 4 15\n3.7 5 15\n3.9 9 15\n"
                    "4.4 8 15\n4.8 11 15\n5.9 12 15\n6.8 13 15\n");
    Session s = runsession("", {"--batch", "--design", "--m", "20", "--take-log", "10", "--json", "r.jsonl", "pub.dat"});
    ASSERT_EQ(s.status, 0);
    const std::string &t = s.report;
    EXPECT_NE(t.find("        7               0.0303\n        8               0.0774\nmore deaths than expected\n"),
              std::string::npos);
    size_t plan = t.find("Planning a secondary study");
    ASSERT_NE(plan, std::string::npos);
    EXPECT_NE(t.find("Natural mortality: the baseline's C = 0.2409 (maximum likelihood) enters every", plan),
              std::string::npos);
    EXPECT_NE(t.find("m = 20: significant at 0 to 7 and 17 to 20 deaths", plan), std::string::npos);
    EXPECT_NE(t.find("          10     0.2409 ", plan), std::string::npos);
    EXPECT_NE(t.find("Real units are 10^dose.", plan), std::string::npos);
    EXPECT_NE(t.find("2 x LC99 (the diagnostic-dose convention): dose ", plan), std::string::npos);
    EXPECT_NE(t.find("baseline total mortality there", plan), std::string::npos);
    EXPECT_EQ(t.find("nan"), std::string::npos);
    EXPECT_EQ(t.find("inf"), std::string::npos);
    EXPECT_NE(slurp("r.jsonl").find("\"natural_mortality\":0.24088"), std::string::npos);

    Session fixed = runsession("", {"--batch", "--design", "--m", "20", "--take-log", "10", "--natural", "0.2", "pub.dat"});
    EXPECT_NE(fixed.report.find("C = 0.2000 (fixed) enters every probability"), std::string::npos);
    Session ab = runsession("", {"--batch", "--design", "--m", "20", "--take-log", "10", "--abbott", "pub.dat"});
    size_t abplan = ab.report.find("Planning a secondary study");
    ASSERT_NE(abplan, std::string::npos);
    EXPECT_NE(ab.report.find("Abbott's correction: the baseline's deaths are corrected by its control", abplan),
              std::string::npos);
    EXPECT_EQ(ab.report.find("Natural mortality:", abplan), std::string::npos);
}

// The section as written, budworm males (log2 doses): every power, set,
// sample size and lethal dose of it agrees with R's glm refits.
TEST(Design, GoldenSection)
{
    TempDir dir;
    Session s = runsession("", {"--batch", "--design", "--m", "20,50", "--log-doses", "2", "--dose-unit", "ug",
                                srcpath("examples/budworm-male.dat")});
    ASSERT_EQ(s.status, 0);
    size_t at = s.report.find("\n****", s.report.find("End of PROBIT analysis of baseline data set") + 50);
    ASSERT_NE(at, std::string::npos);
    expectgolden("design_budworm.out", s.report.substr(at));
}

} // namespace
