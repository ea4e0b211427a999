// Natural-response fits at the highest maximum of their likelihood, and
// where it has none, at its supremum: against a search over the whole
// parameter space written here (grids over the slope, C and the ED50, then
// the simplex from the best points) and closed-form suprema of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "dist/dist.h"
#include "probit/probit.h"
#include "tests/natref.h"
#include "tests/oracle.h"
#include "tests/testutil.h"

namespace {

using natref::Set;

// n log p, 0 where n is 0 (a level all dead at P = 1).
double xlog(double n, double p) { return n > 0 ? n * std::log(p) : 0; }

// Levels of n subjects at the log10 of each dose.
std::vector<DataRow> levels(std::vector<double> dose, std::vector<double> dead, double n)
{
    std::vector<DataRow> t;
    for (size_t i = 0; i < dose.size(); i++)
        t.push_back({std::log10(dose[i]), dead[i], n});
    return t;
}

// d of n at their own proportion, and at p.
double pool(double d, double n) { return xlog(d, d / n) + xlog(n - d, 1 - d / n); }
double at(double d, double n, double p) { return xlog(d, p) + xlog(n - d, 1 - p); }

double llat(const Set &s, double a, double b, double c)
{
    if (!(c >= 0 && c < 1))
        return -1e300;
    double sum = 0;
    for (const DataRow &w : s.t) {
        double pr = c + (1 - c) * oracle::Phi(a + b * w.dose);
        sum += xlog(w.deaths, pr) + xlog(w.subjects - w.deaths, 1 - pr);
    }
    for (const DataRow &w : s.c)
        sum += xlog(w.deaths, c) + xlog(w.subjects - w.deaths, 1 - c);
    return sum;
}

// log C(n, k): the binomial constants, so that suprema compare with
// figures that include them.
double lchoose(double n, double k) { return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1); }
double constants(const Set &s)
{
    double sum = 0;
    for (const DataRow &w : s.t)
        sum += lchoose(w.subjects, w.deaths);
    for (const DataRow &w : s.c)
        sum += lchoose(w.subjects, w.deaths);
    return sum;
}

// The treated doses' extent.
void span(const Set &s, double *lo, double *hi)
{
    *lo = INFINITY, *hi = -INFINITY;
    for (const DataRow &w : s.t)
        *lo = std::min(*lo, w.dose), *hi = std::max(*hi, w.dose);
}

// C held, or a grid of C from 0.002 up to top.
std::vector<double> cgrid(double fixedc, double top)
{
    std::vector<double> cs;
    if (fixedc >= 0)
        cs.push_back(fixedc);
    else
        for (double c = 0.002; c < top; c *= 1.1)
            cs.push_back(c);
    return cs;
}

struct Found {
    double ll = -INFINITY;
    double a = 0, b = 0, c = 0;
};

// The highest log-likelihood over a, b (|b| from blo to bhi, both signs)
// and C (held at fixedc, or searched when fixedc < 0): at each slope of a
// grid the best ED50 and C of a grid, then the simplex from each local
// maximum of that profile.
Found search(const Set &s, double fixedc, double blo, double bhi)
{
    double lo, hi;
    span(s, &lo, &hi);
    double range = hi - lo;
    std::vector<double> cs = cgrid(fixedc, 0.6);
    std::vector<Found> prof;
    for (int sign : {1, -1})
        for (double b = blo; b <= bhi * 1.0001; b *= 1.1) {
            Found f;
            for (double c : cs)
                for (int j = 0; j <= 120; j++) {
                    double mu = lo - range / 4 + j * range * 1.5 / 120, v = llat(s, -sign * b * mu, sign * b, c);
                    if (v > f.ll)
                        f = {v, -sign * b * mu, sign * b, c};
                }
            prof.push_back(f);
        }
    Found best;
    int n = fixedc >= 0 ? 2 : 3;
    for (size_t k = 0; k < prof.size(); k++) {
        if ((k > 0 && prof[k - 1].ll > prof[k].ll) || (k + 1 < prof.size() && prof[k + 1].ll > prof[k].ll))
            continue;
        double x[3] = {prof[k].a, prof[k].b, prof[k].c};
        const double step[3] = {0.05 * std::fabs(x[1]) * range, 0.05 * std::fabs(x[1]), 0.01};
        for (int r = 0; r < 3; r++)
            natref::simplex([&](const double *p) { return llat(s, p[0], p[1], n == 2 ? fixedc : p[2]); }, n, x,
                            step);
        double v = llat(s, x[0], x[1], n == 2 ? fixedc : x[2]);
        if (v > best.ll)
            best = {v, x[0], x[1], n == 2 ? fixedc : x[2]};
    }
    return best;
}

BaselineResult baseline(const Set &s, ControlOptions co = {})
{
    BaselineResult r;
    r.pop().data = s.t;
    r.pop().lab.controls = s.c;
    fitnote note;
    EXPECT_TRUE(naturalbaseline(r, co, &note));
    r.stage = Stage::done;
    return r;
}

} // namespace

// A low count in the planned group at the ED50: the curve as before with C
// near the controls', or a much steeper curve with a larger C that leaves
// the group on the natural level.  The refit from the baseline's estimates
// stops at the first; the table's p rests on the second, the highest.  At
// 0 or 1 of 20 (below C) the group joins C's pool at the supremum of a
// step: no finite maximum, the row a limit.
TEST(NaturalSearch, RefitWithTwoMaximaTakesTheHighest)
{
    Set s;
    s.c = {{0, 2, 40}};
    const double dead[] = {0, 0, 4, 11, 20, 20, 20};
    for (int j = 0; j < 7; j++)
        s.t.push_back({0.2 * (j + 1), dead[j], 20});
    BaselineResult r = baseline(s);
    double x0 = -r.fit.ests[0] / r.fit.ests[1];
    Found base = search(s, -1, 0.5, 200);
    for (int k : {0, 1, 4}) {
        SCOPED_TRACE(k);
        Set h = s;
        h.t.push_back({x0, static_cast<double>(k), 20});
        Found top = search(h, -1, 0.5, 2000);
        double start[2] = {r.fit.ests[0], r.fit.ests[1]};
        double nc = -1;
        NaturalFit best = naturalbest(model1, &h.t, &h.c, 1, &nc, start);
        double sat = xlog(k, k / 20.0) + xlog(20 - k, 1 - k / 20.0);
        double p = cdfchic(1, 2 * (base.ll - top.ll) + 2 * sat), mine = -1;
        bool limit = k > 1;
        ASSERT_TRUE(naturalprow(r, x0, k, 20, &mine, nullptr, &limit));
        EXPECT_NEAR(mine, p, 1e-5);
        EXPECT_EQ(limit, k <= 1);
        if (k <= 1) {
            EXPECT_TRUE(best.limit);
            EXPECT_LT(top.ll, best.loglik + 1e-7);
            continue;
        }
        ASSERT_EQ(best.cause, NOFIT_NONE);
        EXPECT_NEAR(best.loglik, top.ll, 1e-6);
        EXPECT_NEAR(best.b, top.b, 1e-3 * top.b);
        EXPECT_NEAR(best.c, top.c, 1e-4);
        // The first maximum from the baseline's estimates is the lower one.
        NaturalFit first = naturalfit(h.t, h.c, -1, start);
        EXPECT_LT(first.loglik, top.ll - 0.5);
        EXPECT_LT(first.b, 10);
        EXPECT_GT(best.b, 20);
    }
    // The rows at the supremum are marked in the report.
    TempDir dir;
    std::string file = "8\n0 2 40\n";
    for (int j = 0; j < 7; j++)
        file += std::to_string(std::pow(10.0, 0.2 * (j + 1))) + " " + std::to_string(int(dead[j])) + " 20\n";
    spit("t.dat", file);
    Session run = runsession("", {"--batch", "--take-log", "10", "--m", "20", "t.dat"});
    EXPECT_EQ(run.status, 0);
    size_t at = run.report.find("fewer deaths than expected\n");
    ASSERT_NE(at, std::string::npos) << run.report;
    std::string rows = run.report.substr(at, run.report.find("more deaths", at) - at);
    EXPECT_NE(rows.find("        0               0.0121 (limit)\n        1               0.0434 (limit)\n"
                        "        2               0.0442\n"),
              std::string::npos)
        << rows;
}

// Existence once C is in the model: a level at or below C acts as one at
// 0%, so the curve may run off into a step.  Each case's step supremum is
// written out (the controls and the levels below the split at C, held or
// pooled, the split's level at its own proportion, the levels above at 1)
// and the search's profile over the slope, up to slope 2000, rises to it
// (within 1e-3) and never above it (1e-7); the program calls a maximum
// within 1e-8 (1 + |supremum|) of a step that step.  The near miss has a
// finite maximum 2.1e-4 above its step.
TEST(NaturalSearch, ExistenceFromTheStepSuprema)
{
    struct {
        const char *name;
        Set s;
        double fixedc;
        bool finite;
        double sup;   // without the binomial constants
        double given; // with them, where the figure is known (0: none)
    } cases[] = {
        // Controls 2/20 and the level at 1 (3/20) at C = 5/40, 10/20 at the split.
        {"take-log", {levels({1, 2, 4, 8}, {3, 10, 20, 20}, 20), {{0, 2, 20}}}, -1, false,
         pool(5, 40) + pool(10, 20), -4.52115},
        // Controls all dead: C = 57/60 with the levels at 1 and 2 (step between 2 and 4).
        {"all dead", {levels({1, 2, 4, 8}, {18, 19, 20, 20}, 20), {{0, 20, 20}}}, -1, false, pool(57, 60), 0},
        // The split's 1 of 20 lies below the controls' 4 of 20: it joins C's pool.
        {"split below C", {levels({1, 2, 4, 8}, {0, 1, 20, 20}, 20), {{0, 4, 20}}}, -1, false, pool(5, 60), 0},
        // C known: the level at 0.5 (13%) lies above C and still below the step at 2.
        {"natural 0.1", {levels({0.5, 1, 2, 4, 8, 16}, {4, 1, 14, 30, 30, 30}, 30), {{0, 0, 30}}}, 0.1, false,
         at(0, 30, 0.1) + at(4, 30, 0.1) + at(1, 30, 0.1) + pool(14, 30), -8.781435},
        // Every level below the step at or below C: the constrained saturated likelihood.
        {"exact", {levels({0.5, 1, 2, 4, 8, 16}, {2, 3, 14, 30, 30, 30}, 30), {{0, 0, 30}}}, 0.1, false,
         at(0, 30, 0.1) + at(2, 30, 0.1) + at(3, 30, 0.1) + pool(14, 30), 0},
        {"near miss", {levels({0.5, 1, 2, 4, 8, 16}, {2, 4, 18, 30, 30, 30}, 30), {{0, 0, 30}}}, 0.1, true,
         at(0, 30, 0.1) + at(2, 30, 0.1) + at(4, 30, 0.1) + pool(18, 30), 0},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        if (k.given != 0) {
            EXPECT_NEAR(k.sup + constants(k.s), k.given, 1e-5);
        }
        double start[2] = {0, 3};
        NaturalFit f = naturalbest(model1, &k.s.t, &k.s.c, 1, &k.fixedc, start);
        Found prof = search(k.s, k.fixedc, 0.5, 2000);
        if (k.finite) {
            ASSERT_EQ(f.cause, NOFIT_NONE);
            EXPECT_NEAR(f.loglik, prof.ll, 1e-7);
            EXPECT_NEAR(f.loglik - k.sup, 2.13e-4, 1e-5);
        } else {
            EXPECT_TRUE(f.limit);
            EXPECT_EQ(f.cause, NOFIT_DIVERGES);
            EXPECT_NEAR(f.loglik, k.sup, 1e-9);
            EXPECT_LT(prof.ll, k.sup + 1e-7);
            EXPECT_GT(prof.ll, k.sup - 1e-3);
        }
    }
}

// A baseline without a finite estimate under natural mortality stops as
// one without controls does: the cause in the report's words, status 1.
TEST(NaturalSearch, BaselineWithoutAFiniteEstimateStops)
{
    TempDir dir;
    spit("t.dat", "5\n0 2 20\n1 3 20\n2 10 20\n4 20 20\n8 20 20\n");
    spit("n.dat", "7\n0 0 30\n0.5 4 30\n1 1 30\n2 14 30\n4 30 30\n8 30 30\n16 30 30\n");
    for (auto args : {std::vector<std::string>{"--batch", "--design", "--take-log", "10", "t.dat"},
                      std::vector<std::string>{"--batch", "--design", "--take-log", "10", "--natural", "0.1", "n.dat"}}) {
        Session s = runsession("", args);
        EXPECT_EQ(s.status, 1);
        EXPECT_NE(s.report.find("Analysis stopped: Baseline data: no finite estimate - a slope grows without bound."),
                  std::string::npos)
            << s.report;
        EXPECT_EQ(s.report.find("Planning a secondary study"), std::string::npos);
    }
}

// A secondary set whose curve runs off into a step under natural
// mortality is a gap of the combined analysis: its G^2 at the step's
// supremum (the controls and the level at 1 pooled at C), the statistics
// resting on it limits.
TEST(NaturalSearch, SecondaryStepIsAGap)
{
    TempDir dir;
    spit("b.dat", "6\n0 2 20\n1 3 20\n2 6 20\n4 12 20\n8 17 20\n16 20 20\n");
    spit("s.dat", "5\n0 2 20\n1 3 20\n2 10 20\n4 20 20\n8 20 20\n");
    Session s = runsession("", {"--batch", "--supplement", "--take-log", "10", "b.dat", "s.dat"});
    EXPECT_EQ(s.status, 0);
    const std::string &t = s.report;
    EXPECT_NE(t.find("Secondary data: no finite estimate - a slope grows without bound."), std::string::npos) << t;
    double g2 = 2 * (pool(2, 20) + pool(3, 20) - pool(5, 40));
    size_t at = t.find("Secondary alone   ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::atof(t.c_str() + at + 27), g2, 5e-5);
    EXPECT_NE(t.find(" (limit)\n", at), std::string::npos);
}

namespace {

// The best log-likelihood of s's curve at slope b: the ED50 over a grid
// reaching three ranges beyond the doses, C over a grid (or held), then
// the simplex on both from the best point.
double atslope(const Set &s, double fixedc, double b)
{
    double lo, hi;
    span(s, &lo, &hi);
    double range = hi - lo, bestmu = 0, bestc = fixedc;
    double best = -INFINITY;
    std::vector<double> cs = cgrid(fixedc, 0.9);
    for (double c : cs)
        for (int j = 0; j <= 280; j++) {
            double mu = lo - 3 * range + j * range * 7 / 280, v = llat(s, -b * mu, b, c);
            if (v > best)
                best = v, bestmu = mu, bestc = c;
        }
    double x[2] = {bestmu, bestc};
    const double step[2] = {0.05 * range, 0.01};
    auto f = [&](const double *p) { return llat(s, -b * p[0], b, fixedc >= 0 ? fixedc : p[1]); };
    for (int r = 0; r < 3; r++)
        natref::simplex(f, fixedc >= 0 ? 1 : 2, x, step);
    return std::max(best, f(x));
}

} // namespace

// Equal slopes with C in the model: the common slope can run off with both
// curves stepping (the secondary a step of its own, the baseline's own
// maximum only just above its step), or one population can sit flat on its
// natural level at every slope of the other's sign (a falling secondary
// beside a rising baseline) while the other takes its own curve.  Each
// supremum is written out; the search's profile over the common slope (each
// population's ED50 and C searched at each slope) rises to it and never
// above it; G^2 of model (2) is taken there.
TEST(NaturalSearch, EqualSlopesRunOffToASupremum)
{
    const std::vector<double> six = {0.5, 1, 2, 4, 8, 16};
    Set near{levels(six, {2, 4, 18, 30, 30, 30}, 30), {{0, 0, 30}}};
    Set step{levels(six, {4, 1, 14, 30, 30, 30}, 30), {{0, 0, 30}}};
    Set rising{levels({1, 2, 4, 8, 16}, {3, 6, 12, 17, 20}, 20), {{0, 2, 40}}};
    Set falling{levels({1, 2, 4, 8}, {14, 8, 3, 2}, 20), {{0, 2, 20}}};
    Found own = search(rising, -1, 0.3, 200);
    struct {
        const char *name;
        Set s[2];
        double fixedc;
        double sup;
        int cause, who;
    } cases[] = {
        {"both step",
         {near, step},
         0.1,
         at(0, 30, 0.1) + at(2, 30, 0.1) + at(4, 30, 0.1) + pool(18, 30) + at(0, 30, 0.1) + at(4, 30, 0.1) +
             at(1, 30, 0.1) + pool(14, 30),
         NOFIT_DIVERGES, -1},
        {"secondary flat", {rising, falling}, -1, own.ll + pool(29, 100), NOFIT_FLATOFF, 1},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        auto prof = [&](double b) { return atslope(k.s[0], k.fixedc, b) + atslope(k.s[1], k.fixedc, b); };
        double top = -INFINITY, bt = 1;
        for (int sign : {1, -1})
            for (double b = 0.05; b < 2000; b *= 1.25)
                if (double v = prof(sign * b); v > top)
                    top = v, bt = sign * b;
        // Golden sections on log |b| about the best slope of the grid.
        double u = std::log(std::fabs(bt)) - 0.23, v = u + 0.46, g = 0.6180339887;
        for (int i = 0; i < 30; i++) {
            double p = v - g * (v - u), q = u + g * (v - u);
            double fp = prof(std::copysign(std::exp(p), bt)), fq = prof(std::copysign(std::exp(q), bt));
            top = std::max(top, std::max(fp, fq));
            (fp > fq ? v : u) = fp > fq ? q : p;
        }
        EXPECT_LT(top, k.sup + 1e-7);
        EXPECT_GT(top, k.sup - 1e-3);
        std::vector<PopulationRecord> pops(2);
        double sat = 0;
        for (int j = 0; j < 2; j++) {
            pops[j].data = k.s[j].t;
            pops[j].lab.controls = k.s[j].c;
            for (const std::vector<DataRow> *rows : {&k.s[j].t, &k.s[j].c})
                for (const DataRow &w : *rows)
                    sat += pool(w.deaths, w.subjects);
        }
        ControlOptions co;
        if (k.fixedc >= 0)
            co.method = NAT_FIXED, co.c = k.fixedc;
        CombinedResult r = naturalcombined(pops, co);
        ASSERT_EQ(r.stage, Stage::done);
        EXPECT_EQ(r.slopescause, k.cause);
        EXPECT_EQ(r.slopeswho, k.who);
        EXPECT_NEAR(r.g3, 2 * (sat - k.sup), 1e-6);
    }
}

namespace {

// Population s's best log-likelihood with its curve through mu: slopes of
// both signs on a grid up to 3000 and C on a grid (or held); b and c where.
double throughmu(const Set &s, double fixedc, double mu, double *bat, double *cat)
{
    double best = -INFINITY;
    std::vector<double> cs = cgrid(fixedc, 0.9);
    for (int sign : {1, -1})
        for (double b = 0.05; b < 3000; b *= 1.12)
            for (double c : cs)
                if (double v = llat(s, -sign * b * mu, sign * b, c); v > best)
                    best = v, *bat = sign * b, *cat = c;
    return best;
}

} // namespace

// The equal-ED50 model with C in the model, against a search over its
// whole space: the common ED50 on a grid over the doses and beyond, and
// close by each dose from either side (where a step's level at the dose
// takes its own proportion), each population's slope and C on grids.  The
// issue's step case with controls added rises to a supremum (the secondary
// stepping at 0.60206): the program's limit is the search's best to 1e-3
// and never below it; a finite case is the search's best polished by the
// simplex.
TEST(NaturalSearch, EqualED50WithNaturalMortality)
{
    const Set rising{{{-0.30103, 6, 40}, {0, 10, 40}, {0.30103, 24, 40}, {0.60206, 31, 40}, {0.90309, 39, 40}},
                     {{0, 2, 40}}};
    std::vector<double> xs = {0.30103, 0.60206, 0.90309, 1.20412};
    struct {
        const char *name;
        std::vector<double> dead;
        bool limit;
    } cases[] = {
        {"step", {0, 7, 20, 20}, true},
        {"finite", {1, 8, 19, 20}, false},
    };
    // Mirrored doses make the curves fall: a falling step.
    for (double mirror : {1, -1})
    for (auto &k : cases) {
        SCOPED_TRACE(std::string(k.name) + (mirror < 0 ? " mirrored" : ""));
        Set sec{{}, {{0, 1, 20}}}, base = rising;
        for (size_t i = 0; i < xs.size(); i++)
            sec.t.push_back({mirror * xs[i], k.dead[i], 20});
        for (DataRow &w : base.t)
            w.dose *= mirror;
        std::vector<double> mus;
        for (double mu = -0.4; mu < 1.3; mu += 0.01)
            mus.push_back(mirror * mu);
        for (const Set *s : {&base, &sec})
            for (const DataRow &w : s->t)
                for (double d : {1e-2, 1e-3, 1e-4})
                    mus.push_back(w.dose - d), mus.push_back(w.dose + d);
        // The best point of the grid, then the simplex on (mu, b0, b1, C0, C1).
        double top = -INFINITY, x[5] = {};
        for (double mu : mus) {
            double b0, c0, b1, c1;
            if (double v = throughmu(base, -1, mu, &b0, &c0) + throughmu(sec, -1, mu, &b1, &c1); v > top)
                top = v, x[0] = mu, x[1] = b0, x[2] = b1, x[3] = c0, x[4] = c1;
        }
        double mutop = x[0];
        const double step[5] = {0.002, 0.3, 0.5, 0.01, 0.01};
        auto whole = [&](const double *p) {
            return llat(base, -p[1] * p[0], p[1], p[3]) + llat(sec, -p[2] * p[0], p[2], p[4]);
        };
        for (int i = 0; i < 5; i++)
            natref::simplex(whole, 5, x, step);
        top = std::max(top, whole(x));
        std::vector<PopulationRecord> pops(2);
        pops[0].data = base.t, pops[0].lab.controls = base.c;
        pops[1].data = sec.t, pops[1].lab.controls = sec.c;
        double sat = 0;
        for (const Set *s : {&base, &sec})
            for (const std::vector<DataRow> *rows : {&s->t, &s->c})
                for (const DataRow &w : *rows)
                    sat += pool(w.deaths, w.subjects);
        CombinedResult r = naturalcombined(pops, ControlOptions());
        ASSERT_EQ(r.stage, Stage::done);
        ASSERT_TRUE(r.hased50);
        EXPECT_EQ(r.ed50limit, k.limit);
        double ll = sat - r.g4 / 2;
        if (k.limit) {
            EXPECT_EQ(r.ed50cause, NOFIT_DIVERGES);
            EXPECT_LT(top, ll + 1e-7);
            EXPECT_GT(top, ll - 1e-3);
            EXPECT_NEAR(mutop, mirror * 0.60206, 2e-3);
            continue;
        }
        EXPECT_NEAR(ll, top, 1e-6);
    }
}

// The equal-slopes model over three populations: without natural mortality
// (the shared-slope solve) against Fisher scoring, and with each
// population's own C estimated against the simplex on all seven
// parameters, the log-likelihood written out here.
TEST(NaturalSearch, EqualSlopesOverThreePopulations)
{
    std::vector<std::vector<DataRow>> t = {
        {{0, 2, 30}, {0.5, 6, 30}, {1, 13, 30}, {1.5, 22, 30}, {2, 28, 30}},
        {{0, 1, 25}, {0.5, 3, 25}, {1, 7, 25}, {1.5, 14, 25}, {2, 21, 25}},
        {{0.5, 4, 40}, {1, 9, 40}, {1.5, 19, 40}, {2, 30, 40}, {2.5, 37, 40}},
    };
    std::vector<std::vector<DataRow>> c = {{{0, 3, 40}}, {{0, 1, 30}}, {{0, 6, 50}}};

    std::vector<oracle::Obs> d;
    for (int k = 0; k < 3; k++)
        for (const DataRow &w : t[static_cast<size_t>(k)])
            d.push_back({w.dose, w.deaths, w.subjects, k});
    oracle::GlmFit ref = oracle::irls(d, oracle::design(d, 3, false));
    std::vector<double> est, se;
    double ll;
    ASSERT_TRUE(commonslope({&t[0], &t[1], &t[2]}, {-1, -1, -1, 1}, est, se, &ll));
    EXPECT_LT(oracle::rel(ll, ref.ll), 1e-12);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_LT(oracle::rel(est[i], ref.b[i]), 1e-8) << i;
        EXPECT_LT(oracle::rel(se[i], std::sqrt(ref.cov[i][i])), 1e-6) << i;
    }

    // (a0, a1, a2, b, C0, C1, C2).
    auto full = [&](const double *p) {
        double sum = 0;
        for (size_t k = 0; k < 3; k++) {
            Set s{t[k], c[k]};
            sum += llat(s, p[k], p[3], p[4 + k]);
        }
        return sum;
    };
    double fixedc[3] = {-1, -1, -1}, start[4] = {ref.b[0], ref.b[1], ref.b[2], ref.b[3]};
    NaturalFit nf = naturalbest(model2, t.data(), c.data(), 3, fixedc, start);
    ASSERT_EQ(nf.cause, NOFIT_NONE);
    ASSERT_EQ(nf.cs.size(), 3u);
    double x[7] = {ref.b[0], ref.b[1], ref.b[2], ref.b[3], 0.05, 0.05, 0.05};
    const double step[7] = {0.2, 0.2, 0.2, 0.2, 0.02, 0.02, 0.02};
    for (int r = 0; r < 6; r++)
        natref::simplex(full, 7, x, step);
    double top = full(x);
    EXPECT_GE(nf.loglik, top - 1e-9 * std::fabs(top));
    EXPECT_LT(std::fabs(nf.loglik - top), 1e-7 * std::fabs(top));
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(nf.x[static_cast<size_t>(i)], x[i], 1e-4 * (1 + std::fabs(x[i]))) << i;
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(nf.cs[static_cast<size_t>(k)], x[4 + k], 1e-4) << k;
    // Each C off its boundary has an entry of its own in the covariance.
    EXPECT_EQ(nf.cov.size(), 7);
}
