// The active data view, the probit log-likelihoods, expected deaths and the
// fit statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dist/dist.h"
#include "probit/probit.h"

namespace {

struct Row {
    double dose, dead, subj;
    int pop;
};

// Installs rows as the active data view for the life of the object.
struct View {
    std::vector<double> x, d, n;
    std::vector<int> s;
    explicit View(const std::vector<Row> &rows)
    {
        for (auto &r : rows) {
            x.push_back(r.dose);
            d.push_back(r.dead);
            n.push_back(r.subj);
            s.push_back(r.pop);
        }
        x.push_back(0);
        d.push_back(0);
        n.push_back(0);
        s.push_back(0);
        doses = x.data();
        deaths = d.data();
        spd = n.data();
        sample = s.data();
        ndoses = static_cast<int>(rows.size());
    }
};

likefn likes[] = {like1, like1a, like2, like2a, like3, like3a};
const char *names[] = {"like1", "like1a", "like2", "like2a", "like3", "like3a"};

// Parameters putting every row far above (+1) or below (-1) z = 5 in each
// model: dose 1 in every case.
void farpoint(int model, int side, double *h)
{
    double z = 8 * side;
    switch (model) {
    case 0: h[0] = z - 1, h[1] = 1; break;          // z = x*b + a
    case 1: h[0] = 1 - z, h[1] = 1; break;          // z = (x - mu)/sigma
    case 2: h[0] = h[1] = z - 1, h[2] = 1; break;   // z = s*a1 + (1-s)*a0 + x*b
    case 3: h[0] = h[1] = 1 - z, h[2] = 1; break;
    case 4: h[0] = z - 1, h[1] = h[2] = 1; break;   // z = (c + x)*b
    case 5: h[0] = 1 - z, h[1] = h[2] = 1; break;   // z = (x - mu)/sigma
    }
}

} // namespace

TEST(Probit, EmptyViewIsZero)
{
    View v({});
    double h[3] = {0.3, 1.2, 0.8};
    for (int m = 0; m < 6; m++)
        EXPECT_EQ(likes[m](h), 0.0) << names[m];
    double lr = 5, chi = 5;
    fitstats(&lr, &chi, nullptr);
    EXPECT_EQ(lr, 0.0);
    EXPECT_EQ(chi, 0.0);
}

TEST(Probit, SaturatedRows)
{
    double h[3];
    for (int pop : {0, 1}) {
        for (int m = 0; m < 6; m++) {
            // All died where P = 1, none died where P = 0: no contribution,
            // except the 1e-11 floor of like1 on P = 0.
            farpoint(m, 1, h);
            View all({{1, 10, 10, pop}});
            EXPECT_EQ(likes[m](h), 0.0) << names[m] << " " << pop;
            farpoint(m, -1, h);
            View none({{1, 0, 10, pop}});
            if (m == 0)
                EXPECT_NEAR(likes[m](h), 10 * std::log(1 - 1e-11), 1e-20);
            else
                EXPECT_EQ(likes[m](h), 0.0) << names[m] << " " << pop;

            // A positive count opposite P = 0 or 1 has no finite value.
            farpoint(m, 1, h);
            View surv({{1, 9, 10, pop}});
            EXPECT_EQ(likes[m](h), -INFINITY) << names[m] << " " << pop;
            farpoint(m, -1, h);
            View dead({{1, 1, 10, pop}});
            if (m == 0)
                EXPECT_NEAR(likes[m](h), std::log(1e-11) + 9 * std::log(1 - 1e-11), 1e-12);
            else
                EXPECT_EQ(likes[m](h), -INFINITY) << names[m] << " " << pop;
        }
    }
    // like1's floor: 2 of 10 dead where z < -5.
    View v({{1, 2, 10, 0}});
    double a[2] = {-7, 1};
    EXPECT_NEAR(like1(a), 2 * std::log(1e-11) + 8 * std::log(1 - 1e-11), 1e-12);
    EXPECT_NEAR(like1(a), -50.657, 1e-3);
}

TEST(Probit, ModelsReadTheirParameters)
{
    View v({{0.5, 3, 10, 0}, {1.0, 6, 10, 0}, {1.5, 8, 10, 1}, {2.0, 9, 12, 1}});
    double a0 = -1.1, a1 = -1.9, b = 1.7, b2 = 2.3;
    double h2[3] = {a0, a1, b};
    double h2a[3] = {-a0 / b, -a1 / b, 1 / b};
    EXPECT_NEAR(like2(h2), like2a(h2a), 1e-12);
    double h1[2] = {a0, b}, h1a[2] = {-a0 / b, 1 / b};
    EXPECT_NEAR(like1(h1), like1a(h1a), 1e-12);
    // Equal ED50 at -c: like3a takes the ED50 and the two standard deviations.
    double c = -0.9;
    double h3[3] = {c, b, b2}, h3a[3] = {-c, 1 / b, 1 / b2};
    EXPECT_NEAR(like3(h3), like3a(h3a), 1e-12);

    // like3 uses the secondary slope exactly on the rows with sample 1.
    View one({{1.5, 8, 10, 1}, {2.0, 9, 12, 1}});
    double h3b[3] = {c, 99, b2}, hone[2] = {c * b2, b2};
    EXPECT_EQ(like3(h3b), like1(hone));

    // like2 ignores the secondary intercept on baseline rows, and the
    // baseline intercept on secondary rows.
    View base({{0.5, 3, 10, 0}, {1.0, 6, 10, 0}});
    double p[3] = {a0, 5.0, b}, q[3] = {a0, -3.0, b};
    EXPECT_EQ(like2(p), like2(q));
    View sec({{1.5, 8, 10, 1}, {2.0, 9, 12, 1}});
    double r[3] = {5.0, a1, b}, t[3] = {-3.0, a1, b};
    EXPECT_EQ(like2(r), like2(t));
}

TEST(Probit, ExpectedDeaths)
{
    View v({{1, 2, 10, 0}, {2, 5, 20, 1}, {30, 7, 8, 0}, {-30, 0, 9, 1}});
    double fit[4];
    double e1[2] = {-1.5, 1}, e2[3] = {-1.5, -2.5, 1}, e3[3] = {-1.5, 1, 2};
    fitted1(fit, e1);
    EXPECT_DOUBLE_EQ(fit[0], (1 - cdfnc(-0.5)) * 10);
    EXPECT_DOUBLE_EQ(fit[1], (1 - cdfnc(0.5)) * 20);
    // No floor: saturation gives all or none of the subjects.
    EXPECT_EQ(fit[2], 8.0);
    EXPECT_EQ(fit[3], 0.0);
    fitted2(fit, e2);
    EXPECT_DOUBLE_EQ(fit[1], (1 - cdfnc(-0.5)) * 20);
    fitted3(fit, e3);
    EXPECT_DOUBLE_EQ(fit[0], (1 - cdfnc(-0.5)) * 10);
    EXPECT_DOUBLE_EQ(fit[1], (1 - cdfnc(1.0)) * 20);
}

TEST(Probit, FitStatistics)
{
    struct {
        std::vector<Row> rows;
        std::vector<double> fit;
        double lr, chi;
    } cases[] = {
        {{{1, 3, 10, 0}}, {5}, 2 * (3 * std::log(0.6) + 7 * std::log(1.4)), 1.6},
        {{{1, 0, 10, 0}}, {0.5}, 20 * std::log(10 / 9.5), 0.5 + 0.25 / 9.5},
        {{{1, 3, 10, 0}, {2, 0, 10, 0}},
         {5, 0.5},
         2 * (3 * std::log(0.6) + 7 * std::log(1.4)) + 20 * std::log(10 / 9.5),
         1.6 + 0.5 + 0.25 / 9.5},
        // All died at P = 1: the survivors cell is out of both sums.
        {{{1, 10, 10, 0}}, {10}, 0, 0},
        // Exact fit.
        {{{1, 4, 10, 0}, {2, 7, 7, 0}}, {4, 7}, 0, 0},
    };
    for (auto &c : cases) {
        View v(c.rows);
        double lr = -1, chi = -1;
        fitstats(&lr, &chi, c.fit.data());
        EXPECT_NEAR(lr, c.lr, 1e-9) << c.rows.size() << " " << c.fit[0];
        EXPECT_NEAR(chi, c.chi, 1e-9) << c.rows.size() << " " << c.fit[0];
    }
    // A death opposite an expected count of exactly 0.
    View v({{1, 2, 10, 0}});
    double fit0 = 0, lr, chi;
    fitstats(&lr, &chi, &fit0);
    EXPECT_EQ(lr, INFINITY);
    EXPECT_TRUE(std::isfinite(chi));
}
