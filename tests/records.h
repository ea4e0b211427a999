// Result records for the tests of the supplement and the export, made by the
// real fits in the order and with the starts of the baseline and combined
// analyses.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

namespace records {

// One fit by the driver on rows 0..nd-1 of the view in place.
inline Fit runfit(int nd, int nd1, const std::vector<double> &start, Model m)
{
    Fit r;
    // nd1 also sets the model size: 0 gives an intercept and a slope, while a positive nd1, or the
    // -1 passed for the equal-ED50 fit, gives three parameters.
    r.np = nd1 != 0 ? 3 : 2;
    double **vc = dmatrix(3, 3), **vca = dmatrix(3, 3);
    for (int i = 0; i < r.np; i++)
        r.ests[i] = start[i];
    Scripted s("");
    r.status = analysisx(nd, nd1, r.ests, vc, vca, &r.g, &r.peartail, &r.gsqtail, &r.chisq, m.like, m.likea,
                         m.fitted);
    r.df = nd - r.np;
    // A chi-square of 12 on 4 df with a tail below 0.1 gives 3. Two rows and two parameters leave
    // df 0, so the factor stays 1 and nothing is divided by zero.
    r.heter = r.peartail < 0.1 && r.df > 0 ? r.chisq / r.df : 1;
    // The equal-ED50 fit (nd1 = -1) is recorded as having no vca, and zeros are stored in its
    // place.
    r.hasvca = nd1 >= 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            r.vc[i][j] = vc[i][j];
            r.vca[i][j] = r.hasvca ? vca[i][j] : 0;
        }
    free_dmatrix(vc, 3);
    free_dmatrix(vca, 3);
    return r;
}

const Model one = {like1, like1a, fitted1};

inline std::vector<DataRow> datarows(const std::vector<Row> &rows)
{
    std::vector<DataRow> d;
    for (const Row &r : rows)
        d.push_back({r.dose, r.dead, r.subj});
    return d;
}

// The baseline analysis with p-value tables for the sample sizes ms.
inline BaselineResult baseline(const std::vector<Row> &rows, const std::string &file = "",
                               const std::vector<int> &ms = {})
{
    BaselineResult r;
    r.file = file;
    r.data = datarows(rows);
    int nd = static_cast<int>(rows.size());
    Assay a(rows);
    r.fit = runfit(nd, 0, a.start1(), one);
    r.stage = r.fit.status == NEWTON_OK ? STAGE_DONE : STAGE_STOPPED;
    r.tcrit = r.fit.peartail < 0.1;
    // A poor fit takes Student's t on nd - 2 df instead of the normal deviate: for 8 rows 2.447
    // instead of 1.960.
    r.z = r.tcrit ? critt(nd - 2, 0.025) : critz(0.025);
    double a0 = r.fit.ests[0], b = r.fit.ests[1], z = r.z;
    const auto &vc = r.fit.vc;
    for (int i = 1; i <= 9; i++) {
        // The percentile loop of the report.
        double zg = critz(1 - i / 10.0);
        // critz takes an upper tail area, hence 1 - p above. At i = 5 zg is 0 and the dose is -a0
        // / b, the ED50 that the tables use. The limits stay NAN, with the flag false, unless real
        // roots are found.
        Percentile &p = r.pct[i - 1];
        p = {i / 10.0, (zg - a0) / b, false, NAN, NAN};
        // Fieller limits are the roots x of (a0 + b x - zg)^2 = z^2 Var(a0 + b x), written as aa
        // x^2 + bb x + cc = 0.
        double aa = b * b - z * z * vc[1][1];
        double bb = 2 * a0 * b - 2 * zg * b - 2 * z * z * vc[0][1];
        double cc = a0 * a0 + zg * zg - 2 * a0 * zg - z * z * vc[0][0];
        double h = -bb / (2 * aa);
        double sq = bb * bb - 4 * aa * cc;
        // aa is positive only if the slope exceeds z standard errors. Slope 2 with variance 1 and
        // z = 1.96 gives 4 - 3.84 = 0.16; variance 1.1 gives about -0.23, and the percentile keeps
        // its dose without limits.
        if (sq < 0 || aa <= 0)
            continue;
        double d = std::sqrt(sq) / (2 * aa);
        if (std::isfinite(h - d) && std::isfinite(h + d))
            p = {i / 10.0, p.edp, true, h - d, h + d};
    }
    // The tables: a hypothetical group of m at the ED50 in the spare slot.
    std::vector<double> x(a.x), d(a.d), n(a.n);
    x.push_back(0);
    d.push_back(0);
    n.push_back(0);
    // Taken only after the push_backs, which may move the vectors' storage.
    doses = x.data();
    deaths = d.data();
    spd = n.data();
    double *ests = dvector(2), *x0 = dvector(2), *fitted = dvector(nd + 1), **v = dmatrix(2, 2);
    Scripted s("");
    for (int m : ms) {
        PTable t;
        t.m = m;
        double pp = 0;
        // Stops after the first p-value above 0.05, which is itself stored, so a table has at
        // least one row.
        for (int k = 0; pp <= 0.05; k++) {
            deaths[nd] = k;
            doses[nd] = -a0 / b;
            spd[nd] = m;
            // The calls below get no row count as an argument, so ndoses must already include the
            // extra group.
            ndoses = nd + 1;
            // The starting line is (dose - mean) / sd: mean 3 and sd 2 give slope 0.5 and
            // intercept -1.5.
            x0[1] = 1 / stdc(doses, ndoses);
            x0[0] = -meanc(doses, ndoses) * x0[1];
            newton(2, ests, v, like1, x0);
            fitted1(fitted, ests);
            double g, chisq;
            fitstats(&g, &chisq, fitted);
            // The rise in G2 caused by the added group, on 1 df, measured against the fit without
            // it.
            pp = cdfchic(1, g - r.fit.g);
            t.rows.push_back({k, pp});
            ndoses = nd;
        }
        r.tables.push_back(t);
    }
    free_dvector(ests);
    free_dvector(x0);
    free_dvector(fitted);
    free_dmatrix(v, 2);
    return r;
}

inline TestPair pair(double z, double lr)
{
    // fabs makes the normal test two-sided whatever the sign: z = -1.96 gives 2 * 0.025 = 0.05.
    return {z, 2 * cdfnc(std::fabs(z)), lr, cdfchic(1, lr)};
}

// The combined analysis; the equal-ED50 fit from the stated start only.
inline CombinedResult combined(const std::vector<Row> &base, const std::vector<Row> &sec,
                               const std::string &basefile = "", const std::string &secfile = "")
{
    CombinedResult r;
    r.basefile = basefile;
    r.secfile = secfile;
    r.base = datarows(base);
    r.sec = datarows(sec);
    int nd1 = static_cast<int>(base.size()), nd2 = static_cast<int>(sec.size()), nd = nd1 + nd2;
    // A single secondary row cannot determine a line, so secfit then keeps its defaults.
    if (nd2 > 1) {
        Assay a(sec);
        r.secfit = runfit(nd2, 0, a.start1(), one);
    }
    {
        Assay a(base);
        r.basefit = runfit(nd1, 0, a.start1(), one);
    }
    Assay all(base, sec);
    r.pooled = runfit(nd, 0, all.start1(), one);
    // Two intercepts, ests[0] and ests[1], and one common slope; the first nd1 rows are the
    // baseline.
    r.slopes = runfit(nd, nd1, all.start2(), {like2, like2a, fitted2});
    r.stage = STAGE_DONE;
    const Fit &f0 = r.basefit, &f1 = r.pooled, &f2 = r.secfit, &f3 = r.slopes;
    r.full = nd2 > 2;
    if (r.full) {
        // The two fits are independent, so their variances add: slopes 3 and 2 with variances 0.13
        // and 0.12 give z = 2. The likelihood ratio sets the common slope against two separate
        // lines.
        r.eqslopes = pair((f0.ests[1] - f2.ests[1]) / std::sqrt(f0.vc[1][1] + f2.vc[1][1]), f3.g - (f0.g + f2.g));
        // Intercept over slope is minus the ED50 (-6 / 2 = -3). The start is the mean of the
        // baseline and pooled values, then the baseline slope, with the pooled slope for the
        // secondary set.
        std::vector<double> st = {(f0.ests[0] / f0.ests[1] + f1.ests[0] / f1.ests[1]) / 2, f0.ests[1], f1.ests[1]};
        Fit e = runfit(nd, -1, st, {like3, like3a, fitted3});
        r.hased50 = true;
        r.g4 = e.g;
        // The slopes are free here. Both ratios are negated ED50s, so z is negative when the
        // secondary ED50 is the larger one.
        r.eqed50free = pair((f2.ests[0] / f2.ests[1] - f0.ests[0] / f0.ests[1]) /
                                std::sqrt(f0.vca[0][0] + f2.vca[0][0]),
                            r.g4 - (f0.g + f2.g));
        // Both intercepts come from one fit and are correlated, so their covariance is subtracted
        // twice.
        r.eqed50 = pair((f3.ests[0] - f3.ests[1]) /
                            std::sqrt(f3.vc[0][0] + f3.vc[1][1] - f3.vc[0][1] - f3.vc[0][1]),
                        f1.g - f3.g);
    } else {
        // A lone secondary group is matched exactly by its own intercept and adds nothing to G2,
        // so f0.g serves as the common-slope value. With two rows f3.g is used. Only the
        // likelihood ratio part is filled in.
        double lr = f1.g - (nd2 == 1 ? f0.g : f3.g);
        r.eqed50.lr = lr;
        r.eqed50.lrp = cdfchic(1, lr);
    }
    return r;
}

// The report opt4 or opt5 writes for the same rows (keys of the p-value dialogue in script).
inline double **tomatrix(const std::vector<Row> &rows, double pop)
{
    // The caller owns the matrix and must free it with the same row count.
    int n = static_cast<int>(rows.size());
    double **d = dmatrix(n, 4);
    for (int i = 0; i < n; i++) {
        d[i][0] = rows[i].dose;
        d[i][1] = rows[i].dead;
        d[i][2] = rows[i].subj;
        d[i][3] = pop;
    }
    return d;
}

inline std::string report4(const std::vector<Row> &rows, const std::string &script)
{
    Scripted s(script);
    f = std::fopen("talvorin.out", "w");
    double **d = tomatrix(rows, 0);
    opt4(static_cast<int>(rows.size()), d);
    // Closing flushes the buffered report, so it must come before slurp reads the file.
    std::fclose(f);
    f = nullptr;
    free_dmatrix(d, static_cast<int>(rows.size()));
    return slurp("talvorin.out");
}

inline std::string report5(const std::vector<Row> &base, const std::vector<Row> &sec)
{
    Scripted s("");
    f = std::fopen("talvorin.out", "w");
    double **d1 = tomatrix(base, 0), **d2 = tomatrix(sec, 1);
    opt5(static_cast<int>(base.size()), d1, static_cast<int>(sec.size()), d2);
    std::fclose(f);
    f = nullptr;
    free_dmatrix(d1, static_cast<int>(base.size()));
    free_dmatrix(d2, static_cast<int>(sec.size()));
    return slurp("talvorin.out");
}

// Data sets beyond those of probitdata.h: deaths that zig-zag about the
// curve (Pearson p-value well below 0.1), a slope that does not differ from
// zero (no Fieller limits), a secondary population with a far steeper slope.
inline const std::vector<Row> poorfit = {{0.5, 3, 40}, {1.0, 17, 40}, {1.5, 12, 40},
                                         {2.0, 33, 40}, {2.5, 37, 40}, {3.0, 40, 40}};
inline const std::vector<Row> weak = {{1, 9, 30}, {2, 14, 30}, {3, 10, 30}, {4, 16, 30}};
inline const std::vector<Row> steep = {{0, 0, 20}, {1, 0, 20}, {2, 1, 20}, {3, 10, 20}, {4, 19, 20}, {5, 20, 20}};
// One secondary level: combined makes no secondary fit and compares the pooled G2 with the
// baseline's.
inline const std::vector<Row> budworm2one = {{3, 10, 20}};
// Two secondary levels: a secondary fit is made, but full stays false because it needs more than
// two rows.
inline const std::vector<Row> budworm2two = {{1, 2, 20}, {4, 12, 20}};

} // namespace records
