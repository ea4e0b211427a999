// Time-mortality: interval rows of the engine, the cohorts' fits against
// survreg and against independent searches, the refusals, the run.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/data.h"
#include "export/export.h"
#include "lethaltime/lethaltime.h"
#include "probit/probit.h"
#include "shell/shell.h"
#include "testutil.h"

namespace {

// Two cohorts read at several times (made up for the tests): a quick
// strain S and a slow strain R.
const char *const twostrains = "strain,time (h),dead,n\n"
                               "S,24,5,100\nS,48,25,100\nS,72,52,100\nS,96,71,100\nS,120,84,100\n"
                               "R,24,2,80\nR,48,9,80\nR,72,21,80\nR,96,35,80\nR,120,47,80\nR,144,58,80\n";

std::vector<Cohort> read(const std::string &text, std::string *why = nullptr)
{
    Table t;
    std::string w;
    std::vector<Cohort> c;
    bool ok = parsetable(text.data(), text.size(), "t.csv", t, &w, true) && timecohorts(t, "t.csv", c, &w);
    if (why)
        *why = ok ? "" : w;
    else
        EXPECT_TRUE(ok) << w;
    return c;
}

// The interval-censored log-likelihood of a cohort written out, the normal
// distribution function from erfcl in long double.
long double directloglik(const Cohort &c, double a, double b)
{
    std::vector<double> d = cells(c);
    long double sum = 0, lo = 0;
    for (size_t j = 0; j < d.size(); j++) {
        long double hi = j < c.times.size() ? 0.5L * std::erfc(-(a + b * std::log((long double)c.times[j])) /
                                                                 std::sqrt(2.0L))
                                             : 1.0L;
        if (d[j] > 0)
            sum += d[j] * std::log(hi - lo);
        lo = hi;
    }
    return sum;
}

// Nelder and Mead's simplex, restarted until it no longer moves.
std::vector<double> simplex(const std::function<double(const std::vector<double> &)> &f, std::vector<double> x,
                            double step)
{
    size_t n = x.size();
    for (int restart = 0; restart < 8; restart++) {
        std::vector<std::vector<double>> p(n + 1, x);
        for (size_t i = 0; i < n; i++)
            p[i + 1][i] += step;
        std::vector<double> v(n + 1);
        for (size_t i = 0; i <= n; i++)
            v[i] = f(p[i]);
        for (int it = 0; it < 20000; it++) {
            std::vector<size_t> o(n + 1);
            for (size_t i = 0; i <= n; i++)
                o[i] = i;
            std::sort(o.begin(), o.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
            if (std::fabs(v[o[n]] - v[o[0]]) < 1e-15 * (1 + std::fabs(v[o[0]])))
                break;
            std::vector<double> cen(n, 0);
            for (size_t i = 0; i < n; i++)
                for (size_t k = 0; k < n; k++)
                    cen[k] += p[o[i]][k] / n;
            auto along = [&](double t) {
                std::vector<double> y(n);
                for (size_t k = 0; k < n; k++)
                    y[k] = cen[k] + t * (p[o[n]][k] - cen[k]);
                return y;
            };
            std::vector<double> r = along(-1);
            double fr = f(r);
            if (fr < v[o[0]]) {
                std::vector<double> e = along(-2);
                double fe = f(e);
                p[o[n]] = fe < fr ? e : r, v[o[n]] = std::min(fe, fr);
            } else if (fr < v[o[n - 1]]) {
                p[o[n]] = r, v[o[n]] = fr;
            } else {
                std::vector<double> k = along(0.5);
                double fk = f(k);
                if (fk < v[o[n]]) {
                    p[o[n]] = k, v[o[n]] = fk;
                } else {
                    for (size_t i = 1; i <= n; i++) {
                        for (size_t m = 0; m < n; m++)
                            p[o[i]][m] = (p[o[i]][m] + p[o[0]][m]) / 2;
                        v[o[i]] = f(p[o[i]]);
                    }
                }
            }
        }
        size_t best = static_cast<size_t>(std::min_element(v.begin(), v.end()) - v.begin());
        bool same = true;
        for (size_t k = 0; k < n; k++)
            same = same && std::fabs(p[best][k] - x[k]) < 1e-10;
        x = p[best];
        step = step / 10;
        if (same)
            break;
    }
    return x;
}

double rel(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

} // namespace

// Interval rows: gradient and Hessian against central differences of the
// value, with an offset, the equal-LT50 product form, censored ends; and
// the value in both far tails against long double.
TEST(TimeEngine, IntervalRowsAgainstDifferencesAndTails)
{
    for (bool product : {false, true}) {
        FitProblem pb;
        pb.np = 3;
        pb.product = product;
        double x[] = {-INFINITY, std::log(24.0), std::log(48.0), std::log(96.0), INFINITY};
        double n[] = {3, 7, 11, 9};
        for (int pop = 0; pop < 2; pop++)
            for (int j = 0; j < 4; j++) {
                EngineRow w{pop ? 0.3 : 0.0, 0, 1 + pop, x[j], n[j], n[j]};
                w.interval = true;
                w.upper = x[j + 1];
                pb.rows.push_back(w);
            }
        double h[3] = {product ? -3.9 : -6.1, 1.6, 1.2};
        double g[3];
        Square H;
        double f = evaluate(pb, h, g, &H);
        ASSERT_TRUE(std::isfinite(f));
        for (int i = 0; i < 3; i++) {
            double e = 1e-5, hp[3] = {h[0], h[1], h[2]}, hm[3] = {h[0], h[1], h[2]};
            hp[i] += e, hm[i] -= e;
            EXPECT_NEAR(g[i], (evaluate(pb, hp) - evaluate(pb, hm)) / (2 * e), 1e-5 * (1 + std::fabs(g[i])));
            double gp[3], gm[3];
            evaluate(pb, hp, gp);
            evaluate(pb, hm, gm);
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(H[i][j], (gp[j] - gm[j]) / (2 * e), 1e-5 * (1 + std::fabs(H[i][j]))) << i << j;
        }
    }
    // One insect dead between eta -45 and -44, or 44 and 45: both F round
    // to 0 (or 1) in double.
    for (double lo : {-45.0, 44.0}) {
        FitProblem pb;
        pb.np = 2;
        EngineRow w{0, 0, 1, lo, 1, 1};
        w.interval = true;
        w.upper = lo + 1;
        pb.rows.push_back(w);
        double h[2] = {0, 1}, g[2];
        Square H;
        double f = evaluate(pb, h, g, &H);
        long double want = std::log(0.5L * std::erfc(-(long double)(lo + 1) / std::sqrt(2.0L)) -
                                    0.5L * std::erfc(-(long double)lo / std::sqrt(2.0L)));
        if (lo > 0)
            want = std::log(0.5L * std::erfc((long double)lo / std::sqrt(2.0L)) -
                            0.5L * std::erfc((long double)(lo + 1) / std::sqrt(2.0L)));
        EXPECT_NEAR(f, (double)want, 1e-9 * std::fabs((double)want)) << lo;
        // d log P / d eta at both ends: about -lo there.
        EXPECT_NEAR(g[0], -lo - 0.5, 1.0) << lo;
        EXPECT_TRUE(std::isfinite(H[0][0]) && std::isfinite(H[1][1]) && H[0][0] < 0);
    }
}

// The lognormal fit of each cohort against R 4.2.2's survival 3.5-3:
// survreg(Surv(t1, t2, type = "interval2") ~ 1, dist = "lognormal"), one row
// per insect (t1 NA before the first reading, t2 NA alive at the last);
// LTp and limits from predict(type = "uquantile", se.fit = TRUE), exp(fit -/+
// qnorm(0.975) se).  Then the Weibull (dist = "weibull": the cloglog row)
// and the log-logistic (dist = "loglogistic": the logit row).
TEST(Time, LethalTimesAgainstSurvreg)
{
    struct Want {
        const Link *link;
        double mu, sigma, loglik, lt[3][3];
    };
    const Want want[] = {
        {&probitlink, 4.231839647, 0.5907170142, -170.5737673,
         {{68.84376398, 61.03054882, 77.65723774}, {146.7710605, 122.528145, 175.8105797},
          {272.06824, 207.8687107, 356.095571}}},
        {&probitlink, 4.62856816, 0.6382517434, -145.798558,
         {{102.3673854, 88.22022808, 118.7832068}, {231.9497332, 182.0550999, 295.5186576},
          {451.8560909, 314.8235687, 648.5344404}}},
        {&clogloglink, 4.472696407, 0.4852628815, -170.8053849,
         {{73.32057688, 65.37146944, 82.2362881}, {131.2916776, 116.2096761, 148.3310614},
          {183.7874621, 155.9949911, 216.5315116}}},
        {&clogloglink, 4.845160095, 0.4700635969, -144.7171659,
         {{107.0050162, 94.37324496, 121.3275382}, {188.1441428, 160.8392513, 220.0844521},
          {260.6117217, 210.5703193, 322.5453127}}},
        {&logitlink, 4.244565011, 0.3442485891, -170.1695578,
         {{69.72542374, 61.88428726, 78.56008256}, {148.55518, 123.3219769, 178.9514087},
          {339.1452685, 245.4313777, 468.6422504}}},
        {&logitlink, 4.642439362, 0.3648515216, -144.9711905,
         {{103.7972381, 90.15040467, 119.5099087}, {231.3889573, 182.4641223, 293.4322042},
          {555.0042833, 366.358302, 840.7882469}}},
    };
    std::vector<Cohort> c = read(twostrains);
    ASSERT_EQ(c.size(), 2u);
    for (int k = 0; k < 6; k++) {
        const Want &w = want[k];
        CohortFit fit = fitcohort(c[static_cast<size_t>(k % 2)], *w.link);
        ASSERT_TRUE(fit.ok()) << fit.why;
        EXPECT_LT(rel(-fit.a / fit.b, w.mu), 1e-8) << k;
        EXPECT_LT(rel(1 / fit.b, w.sigma), 1e-8) << k;
        EXPECT_LT(rel(fit.loglik, w.loglik), 1e-9) << k;
        for (int i = 0; i < 3; i++) {
            EXPECT_LT(rel(fit.lt[static_cast<size_t>(i)].t, w.lt[i][0]), 1e-8) << k << i;
            EXPECT_LT(rel(fit.lt[static_cast<size_t>(i)].lo, w.lt[i][1]), 1e-7) << k << i;
            EXPECT_LT(rel(fit.lt[static_cast<size_t>(i)].hi, w.lt[i][2]), 1e-7) << k << i;
        }
    }
}

// The maximum against a simplex on the likelihood written out, and the
// profile limits against a profile of its own: at each ln LT50 the slope
// by golden sections, the crossing of the 95% cut by bisection.
TEST(Time, FitAndProfileLimitsAgainstIndependentSearch)
{
    std::vector<Cohort> c = read(twostrains);
    for (const Cohort &co : c) {
        CohortFit fit = fitcohort(co, probitlink);
        ASSERT_TRUE(fit.ok());
        std::vector<double> m = simplex([&](const std::vector<double> &v) { return -(double)directloglik(co, v[0], v[1]); },
                                        {-5, 1}, 0.5);
        EXPECT_NEAR(fit.a, m[0], 1e-5);
        EXPECT_NEAR(fit.b, m[1], 1e-5);
        EXPECT_NEAR(fit.loglik, (double)directloglik(co, m[0], m[1]), 1e-9);
        for (size_t i = 0; i < 3; i++) {
            double p = fit.lt[i].p, q = probitlink.quantile(p);
            auto profile = [&](double th) {
                double lo = 1e-3, hi = 20;
                const double g = (std::sqrt(5.0) - 1) / 2;
                auto val = [&](double b) { return (double)directloglik(co, q - b * th, b); };
                double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), v1 = val(x1), v2 = val(x2);
                while (hi - lo > 1e-12) {
                    if (v1 > v2)
                        hi = x2, x2 = x1, v2 = v1, x1 = hi - g * (hi - lo), v1 = val(x1);
                    else
                        lo = x1, x1 = x2, v1 = v2, x2 = lo + g * (hi - lo), v2 = val(x2);
                }
                return std::max(v1, v2);
            };
            double cut = fit.loglik - 1.959963984540054 * 1.959963984540054 / 2, th = std::log(fit.lt[i].t);
            for (int side : {-1, 1}) {
                double in = th, out = th + side * 2.0;
                ASSERT_LT(profile(out), cut);
                for (int k = 0; k < 60; k++) {
                    double mid = (in + out) / 2;
                    (profile(mid) < cut ? out : in) = mid;
                }
                double lim = std::exp((in + out) / 2);
                EXPECT_LT(rel(side < 0 ? fit.lt[i].plo : fit.lt[i].phi, lim), 1e-7) << i << side;
            }
            EXPECT_TRUE(fit.lt[i].haslo && fit.lt[i].hashi);
        }
    }
}

// The naive line through the cumulative proportions: its estimates are R's
// glm(cbind(d, n - d) ~ log(t), binomial(link = "probit"), control =
// glm.control(epsilon = 1e-14)) (-7.104053509, 1.678458348, LT50
// 68.88835981), but its limits are narrower than those of the
// interval-censored fit of the same cohort (glm's limits from the expected
// information, 63.88488676 to 74.28370554, differ in the sixth digit).
TEST(Time, NaiveLineHasNarrowerLimits)
{
    std::vector<Cohort> c = read(twostrains);
    NaiveFit nf = naivefit(c[0], probitlink);
    ASSERT_TRUE(nf.ok);
    EXPECT_LT(rel(nf.a, -7.104053509), 1e-8);
    EXPECT_LT(rel(nf.b, 1.678458348), 1e-8);
    EXPECT_LT(rel(nf.lt50.t, 68.88835981), 1e-8);
    EXPECT_LT(rel(nf.lt50.lo, 63.88488676), 1e-4);
    EXPECT_LT(rel(nf.lt50.hi, 74.28370554), 1e-4);
    CohortFit fit = fitcohort(c[0], probitlink);
    double naive = std::log(nf.lt50.hi / nf.lt50.lo), right = std::log(fit.lt[0].hi / fit.lt[0].lo);
    EXPECT_LT(naive, 0.75 * right);
}

// The LT ratio of R over S against a joint simplex fit of both cohorts on
// (ln LT50 of S, ln ratio, both slopes), its limits from that fit's
// numerical information; the tests against simplex fits of the common
// slope and of one LT50 (both slopes free, searched from several starts).
TEST(Time, RatiosAndTestsAgainstJointFits)
{
    std::vector<Cohort> c = read(twostrains);
    TimeResult r = computetime(c, probitlink, "", "t.csv");
    ASSERT_EQ(r.ratios.size(), 1u);
    const TimeRatio &t = r.ratios[0];
    ASSERT_TRUE(t.made);
    auto joint = [&](const std::vector<double> &v) {
        // v: theta S, log ratio, b S, b R.
        double ts = v[0], tr = v[0] + v[1];
        return -(double)(directloglik(c[0], -v[2] * ts, v[2]) + directloglik(c[1], -v[3] * tr, v[3]));
    };
    std::vector<double> m = simplex(joint, {4, 0.2, 1.5, 1.5}, 0.3);
    EXPECT_LT(rel(t.lt50.est, std::exp(m[1])), 1e-6);
    // The information of the log ratio by differences.
    const double e = 1e-4;
    double H[4][4];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            auto at = [&](double di, double dj) {
                std::vector<double> v = m;
                v[static_cast<size_t>(i)] += di;
                v[static_cast<size_t>(j)] += dj;
                return joint(v);
            };
            H[i][j] = (at(e, e) - at(e, -e) - at(-e, e) + at(-e, -e)) / (4 * e * e);
        }
    // Invert by Gauss-Jordan.
    double A[4][8];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 8; j++)
            A[i][j] = j < 4 ? H[i][j] : (j - 4 == i);
    for (int i = 0; i < 4; i++) {
        double piv = A[i][i];
        for (int j = 0; j < 8; j++)
            A[i][j] /= piv;
        for (int k = 0; k < 4; k++)
            if (k != i) {
                double fct = A[k][i];
                for (int j = 0; j < 8; j++)
                    A[k][j] -= fct * A[i][j];
            }
    }
    double se = std::sqrt(A[1][5]);
    EXPECT_LT(rel(t.lt50.lo, std::exp(m[1] - 1.959963984540054 * se)), 1e-5);
    EXPECT_LT(rel(t.lt50.hi, std::exp(m[1] + 1.959963984540054 * se)), 1e-5);

    double sep = r.fits[0].loglik + r.fits[1].loglik;
    std::vector<double> cs = simplex(
        [&](const std::vector<double> &v) {
            return -(double)(directloglik(c[0], v[0], v[2]) + directloglik(c[1], v[1], v[2]));
        },
        {-7, -7, 1.6}, 0.3);
    double lcs = (double)(directloglik(c[0], cs[0], cs[2]) + directloglik(c[1], cs[1], cs[2]));
    EXPECT_NEAR(t.lrpar, 2 * (sep - lcs), 1e-6);
    double best = -INFINITY;
    for (double th0 : {3.5, 4.4, 5.5})
        for (double b0 : {0.3, 1.5, 4.0}) {
            std::vector<double> v = simplex(
                [&](const std::vector<double> &u) {
                    return -(double)(directloglik(c[0], -u[1] * u[0], u[1]) + directloglik(c[1], -u[2] * u[0], u[2]));
                },
                {th0, b0, b0}, 0.2);
            best = std::max(best, (double)(directloglik(c[0], -v[1] * v[0], v[1]) +
                                           directloglik(c[1], -v[2] * v[0], v[2])));
        }
    EXPECT_NEAR(t.lreq, 2 * (sep - best), 1e-6);
    EXPECT_LT(t.peq, 0.001);
    EXPECT_GT(t.ppar, 0.3);
}

// Every death in one interval, or none between the first and the last
// reading: no finite estimate, the cause in words and the bound the
// likelihood ratio gives (none for one insect).
TEST(Time, NoFiniteEstimateGivesCauseAndBound)
{
    struct Case {
        const char *rows;
        TimeCause cause;
        int bound;
        double lo, hi;
    } cases[] = {
        {"24,10,10\n48,10,10\n", TimeCause::allfirst, -1, 0, 24},
        {"24,0,10\n48,0,10\n", TimeCause::nonelast, 1, 48, 0},
        {"24,0,10\n48,10,10\n72,10,10\n", TimeCause::oneinterval, 2, 24, 48},
        {"24,0,2\n48,2,2\n", TimeCause::oneinterval, 0, 0, 0},   // 2 ln 2 x 2 below 3.84
        {"24,1,1\n48,1,1\n", TimeCause::allfirst, 0, 0, 0},
        {"24,2,2\n48,2,2\n", TimeCause::allfirst, -1, 0, 24},   // 4 ln 2 above 2.71, one-sided
        {"24,3,10\n48,3,10\n72,3,10\n", TimeCause::noneinside, 0, 0, 0},
        // The two intervals about one reading: the curve steps there.
        {"24,9,10\n48,10,10\n", TimeCause::onereading, -1, 0, 48},
        {"24,0,10\n48,4,10\n72,10,10\n96,10,10\n", TimeCause::onereading, 2, 24, 72},
        {"24,4,10\n48,4,10\n72,10,10\n", TimeCause::none, 0, 0, 0},
    };
    for (const Case &k : cases) {
        std::vector<Cohort> c = read(std::string("time,dead,n\n") + k.rows);
        ASSERT_EQ(c.size(), 1u);
        CohortFit fit = fitcohort(c[0], probitlink);
        EXPECT_EQ(fit.cause, k.cause) << k.rows;
        EXPECT_EQ(fit.bound, k.bound) << k.rows;
        EXPECT_EQ(fit.blo, k.lo);
        EXPECT_EQ(fit.bhi, k.hi);
        EXPECT_EQ(fit.why.empty(), fit.ok()) << k.rows;
    }
    // Deaths in two intervals apart, one between readings: a finite fit.
    std::vector<Cohort> c = read("time,dead,n\n24,2,10\n48,2,10\n72,8,10\n96,10,10\n");
    EXPECT_TRUE(fitcohort(c[0], probitlink).ok());
    // Two deaths in a billion: a fit whose slope is not clear of zero has
    // no delta-method limits, and its profile no upper limit.
    c = read("time,dead,n\n1,0,1000000000\n2,1,1000000000\n3,2,1000000000\n");
    CohortFit weak = fitcohort(c[0], probitlink);
    ASSERT_TRUE(weak.ok());
    EXPECT_FALSE(weak.clear);
    EXPECT_TRUE(std::isnan(weak.lt[0].lo) && std::isnan(weak.lt[0].hi));
    EXPECT_TRUE(weak.lt[0].haslo && !weak.lt[0].hashi);
}

// Refusals name the file, the line and the reason; newdead counts add up.
TEST(Time, ReadingsRefusedByLine)
{
    struct Case {
        const char *text, *why;
    } cases[] = {
        {"time,dead,n\n24,5,10\n48,4,10\n", "t.csv, line 3: cumulative dead 4 fall below the reading before (5, line 2)"},
        {"time,dead,n\n24,5,10\n48,11,10\n", "t.csv, line 3: dead 11 above n 10"},
        {"time,newdead,n\n24,5,10\n48,6,10\n", "t.csv, line 3: the dead so far, 11, above n 10"},
        {"time,dead,n\n24,5,10\n24,6,10\n", "t.csv, line 3: time 24 is not above the reading before (24, line 2)"},
        {"time,dead,n\n0,5,10\n", "t.csv, line 2: time 0 is not above 0"},
        {"time,dead,n\n24,5,10\n48,6,12\n", "t.csv, line 3: n is 12 where the cohort's first reading (line 2) has 10"},
        {"time,dead,n\n24,-1,10\n", "t.csv, line 2: a count of dead below 0"},
        {"time,dead,n,control\n24,1,10,yes\n", "t.csv, line 2: a control cohort"},
        {"time,dead,newdead,n\n24,1,1,10\n", "t.csv, line 1: both a dead and a newdead column"},
        {"time,n\n24,10\n", "t.csv, line 1: no column for the dead"},
        {"dead,n\n24,10\n", "t.csv, line 1: no column for the time of each reading (time) in the header"},
    };
    for (const Case &k : cases) {
        std::string why;
        read(k.text, &why);
        EXPECT_EQ(why.substr(0, std::string(k.why).size()), k.why) << k.text;
    }
    // New dead add up to the cumulative counts; cohorts by strain and dose.
    std::vector<Cohort> c = read("strain,dose,time,newdead,n\nA,1,24,2,10\nA,2,24,1,10\nA,1,48,3,10\nB,1,24,0,5\n");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].dead, (std::vector<double>{2, 5}));
    EXPECT_EQ(c[1].dose, 2);
    EXPECT_EQ(c[2].name, "B");
}

// The run: --time writes its section and JSON line; a file of readings
// without --time is read as today (a time column is not a dose); the
// options a --time run does not read are usage errors.
TEST(Time, RunWritesSectionAndJson)
{
    TempDir dir;
    spit("lt.csv", twostrains);
    Session s = runsession("", {"--time", "--supplement", "--json", "lt.jsonl", "lt.csv"});
    EXPECT_EQ(s.status, 0) << s.transcript;
    EXPECT_NE(s.report.find("TIME-MORTALITY analysis: lognormal times of death (probit on log time)"),
              std::string::npos);
    EXPECT_NE(s.report.find("  LT50       68.8438  61.0305 to 77.6572"), std::string::npos) << s.report;
    EXPECT_NE(s.report.find("  R            LT50    1.4870"), std::string::npos) << s.report;
    EXPECT_NE(s.report.find("the naive analysis of the same readings"), std::string::npos);
    for (const char *bad : {"nan", "inf"})
        EXPECT_EQ(s.report.find(bad), std::string::npos) << bad;
    nlohmann::json j = nlohmann::json::parse(slurp("lt.jsonl"));
    EXPECT_EQ(j["analysis"], "time");
    EXPECT_EQ(j["time_unit"], "h");
    EXPECT_NEAR(j["cohorts"][0]["lethal_times"][0]["time"].get<double>(), 68.84376398, 1e-6);

    // The table: its own header, a row per cohort, shortest decimals,
    // empty cells for what does not exist.
    Session tabled = runsession("", {"--time", "--table", "lt.tab", "lt.csv"});
    EXPECT_EQ(tabled.status, 0) << tabled.transcript;
    std::string tab = slurp("lt.tab");
    EXPECT_EQ(tab.substr(0, tab.find("\r\n")), timetablehead);
    EXPECT_EQ(count(tab, "\r\n"), 3u);
    EXPECT_NE(tab.find("\r\nR,lt.csv,,80,6,probit,"), std::string::npos) << tab;
    char buf[32];
    double t50 = computetime(read(twostrains), probitlink, "", "lt.csv").fits[0].lt[0].t;
    std::string lt50 = "," + std::string(buf, std::to_chars(buf, buf + sizeof buf, t50).ptr) + ",";
    EXPECT_NE(tab.find(lt50), std::string::npos) << lt50;

    // The plot: cumulative mortality against time on probit paper.
    Session plotted = runsession("", {"--time", "--plot", "pl", "--plot-format", "svg", "lt.csv"});
    EXPECT_EQ(plotted.status, 0) << plotted.transcript;
    std::string svg = slurp("pl/time-1.svg");
    EXPECT_NE(svg.find(">Time (h)<"), std::string::npos);
    EXPECT_NE(svg.find(">LT50, 95% limits<"), std::string::npos);
    EXPECT_NE(svg.find(">R<"), std::string::npos);

    spit("one.csv", "time,dead,n\n24,10,10\n48,10,10\n");
    Session none = runsession("", {"--time", "--time-unit", "d", "one.csv"});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.report.find("No finite estimate - every insect dead by the first reading (24).\n"
                               "The LT50 lies below 24 (one-sided 95%, likelihood ratio)."),
              std::string::npos)
        << none.report;
    EXPECT_NE(none.report.find("time (d)"), std::string::npos);

    // The Weibull through --link.
    Session weibull = runsession("", {"--time", "--link", "cloglog", "lt.csv"});
    EXPECT_EQ(weibull.status, 0);
    EXPECT_NE(weibull.report.find("TIME-MORTALITY analysis: Weibull times of death (cloglog on log time)"),
              std::string::npos);
    EXPECT_NE(weibull.report.find("  LT50       73.3206  65.3715 to 82.2363"), std::string::npos) << weibull.report;

    Session plain = runsession("", {"--batch", "lt.csv"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.transcript.find("no column for the dose"), std::string::npos) << plain.transcript;

    spit("bad.csv", "time,dead,n\n24,5,10\n48,4,10\n");
    Session bad = runsession("", {"--time", "bad.csv"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.transcript.find("bad.csv, line 3: cumulative dead 4 fall below"), std::string::npos);
}

// The options a --time run does not read, and --time-unit without --time,
// are usage errors; --time with --json and --supplement is a run.
TEST(Time, OptionsOfATimeRun)
{
    struct Case {
        std::vector<std::string> words;
        RunStatus want;
        const char *err;
    } cases[] = {
        {{"--time", "--json", "j", "--supplement", "--time-unit", "h", "a.csv"}, RunStatus::run, ""},
        {{"--time-unit", "h", "a.csv"}, RunStatus::usage, "talvorin: --time-unit: names the unit of the times"},
        {{"--time"}, RunStatus::usage, "talvorin: --time: needs a tabular FILE"},
        {{"--time", "--survey", "a.csv"}, RunStatus::usage, "talvorin: --time: and --survey"},
        {{"--time", "--html", "d", "a.csv"}, RunStatus::usage, "talvorin: --html: is not read in a --time run"},
        {{"--time", "--plot", "d", "d/time-1.svg"}, RunStatus::usage, "talvorin: "},
        {{"--time", "--take-log", "10", "a.csv"}, RunStatus::usage, "talvorin: --take-log: is not read"},
        {{"--time", "--time-unit", "a\tb", "a.csv"}, RunStatus::usage, "talvorin: --time-unit:"},
        {{"--time", "--link", "cloglog", "a.csv"}, RunStatus::run, ""},
        {{"--time", "--link", "cauchit", "a.csv"}, RunStatus::usage, "talvorin: --link: NAME must be probit"},
        {{"--time", "--link", "logit", "--json", "j", "--supplement", "--information", "exact", "a.csv"}, RunStatus::run, ""},
        {{"--time", "--link", "logit", "--plot", "d", "a.csv"}, RunStatus::usage, "talvorin: --plot: draws on probit"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> w = {"talvorin"};
        w.insert(w.end(), c.words.begin(), c.words.end());
        std::vector<char *> argv;
        for (std::string &s : w)
            argv.push_back(&s[0]);
        RunOptions o;
        std::string err;
        EXPECT_EQ(parsecmd(static_cast<int>(argv.size()), argv.data(), o, err), c.want) << err;
        EXPECT_EQ(err.substr(0, std::string(c.err).size()), c.err);
    }
}
