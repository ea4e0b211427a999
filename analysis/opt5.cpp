// Combined analysis: the two data sets fitted separately and together, the
// estimate tables, and the tests of equal slopes and equal ED50s.
#include <cmath>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"
#include "shell/shell.h"

namespace {

// One-curve start: the curve whose ED50 is the mean dose and whose standard
// deviation is the sample standard deviation of the doses.
void startone(double *ests, const double *x, int n)
{
    ests[1] = 1 / stdc(x, n);
    ests[0] = -meanc(x, n) * ests[1];
}

void datatable(const char *title, const char *rule, int nd, double **data)
{
    fprintf(f, "%s%s       Dose     Deaths  Subjects\n", title, rule);
    for (int i = 0; i < nd; i++)
        fprintf(f, " %9.9lg %9.9lg %9.9lg\n", data[i][0], data[i][1], data[i][2]);
    fprintf(f, "\n*****************************\n");
}

// One estimate table; each row holds baseline estimate, baseline SE,
// secondary estimate, secondary SE for ED50, SD, intercept and slope.
void esttable(const char *title, const double r[4][4])
{
    static const char *fmt[4] = {
        "ED50           %8.4lf %8.4lf %8.4lf %8.4lf\n",
        "SD             %8.4lf %8.4lf %8.4lf %8.4lf\n",
        "Intercept      %8.4lf %8.4lf %8.4lf %8.4lf\n",
        "Slope          %8.4lf %8.4lf %8.4lf %8.4lf\n",
    };
    fprintf(f, "%s", title);
    fprintf(f, "                     Baseline         Secondary\n");
    fprintf(f, "                     ~~~~~~~~         ~~~~~~~~~\n");
    fprintf(f, "                 Estimate    SE    Estimate    SE\n");
    for (int i = 0; i < 4; i++)
        fprintf(f, fmt[i], r[i][0], r[i][1], r[i][2], r[i][3]);
}

// Estimate and SE columns col, col+1 from a one-curve fit.
void onecurverows(double r[4][4], int col, const double *ests, double **vc, double **vca)
{
    r[0][col] = -ests[0] / ests[1];
    r[0][col + 1] = sqrt(vca[0][0]);
    r[1][col] = 1 / ests[1];
    r[1][col + 1] = sqrt(vca[1][1]);
    r[2][col] = ests[0];
    r[2][col + 1] = sqrt(vc[0][0]);
    r[3][col] = ests[1];
    r[3][col + 1] = sqrt(vc[1][1]);
}

void ztest(const char *title, double z, double lr)
{
    fprintf(f, "%s", title);
    fprintf(f, "Z statistic                %8.4lf\n", z);
    fprintf(f, "              with p-value %8.4lf\n", 2 * cdfnc(fabs(z)));
    fprintf(f, "Likelihood ratio statistic %8.4lf\n", lr);
    fprintf(f, "              with p-value %8.4lf\n", cdfchic(1, lr));
}

// The equal-ED50 model has more than one stationary point on ordinary data:
// besides the stated start, fit from the common ED50 at each population's
// own with that population's slope and a flat curve for the other.  Set 1
// is the working storage of every fit; only the G^2 survives, in *g4: the
// smallest of the fits that finished, the stated start's unless another is
// smaller by more than a relative 1e-6.  When none finished, the fallback
// from all three starts, keeping the largest maximum.  False when no fit
// found one; note then tells why.
bool equaled50(int nd, double *ests0, double *ests1, double *ests2, double **vc1,
               double **vca1, double *ptail1, double *gsqtail1, double *chisq1, double *g4,
               fitnote *note)
{
    double starts[3][3] = {
        {(ests0[0] / ests0[1] + ests1[0] / ests1[1]) / 2, ests0[1], ests1[1]},
        {ests0[0] / ests0[1], ests0[1], 0},
        {ests2[0] / ests2[1], 0, ests2[1]},
    };
    auto fit = [&](int k, double *g, fitnote *n) {
        for (int i = 0; i < 3; i++)
            ests1[i] = starts[k][i];
        if (!n)
            return analysisx(nd, -1, ests1, vc1, vca1, g, ptail1, gsqtail1, chisq1, like3, like3a,
                             fitted3);
        return analysisf(nd, -1, ests1, vc1, vca1, g, ptail1, gsqtail1, chisq1, like3, like3a,
                         fitted3, n, false);
    };
    double g = 0;
    int st = fit(0, &g, nullptr);
    bool found = st == NEWTON_OK, stated = found;
    double best = g;
    for (int k = 1; k < 3; k++) {
        if (fit(k, &g, nullptr) != NEWTON_OK)
            continue;
        bool better = !found || (stated ? g < best - 1e-6 * fmax(best, 1) : g < best);
        if (better) {
            best = g;
            found = true;
            stated = false;
        }
    }
    *note = fitnote();
    for (int k = 0; k < 3 && !found; k++) {
        fitnote n;
        bool ok = fit(k, &g, &n) == NEWTON_OK;
        if (ok && (note->maximizer != FIT_FALLBACK || n.loglik > note->loglik)) {
            best = g;
            *note = n;
        } else if (k == 0) {
            *note = n;
        }
    }
    note->stated = st;
    *g4 = best;
    return found || note->maximizer == FIT_FALLBACK;
}

} // namespace

int opt5(int nd1, double **data1, int nd2, double **data2)
{
    const char *why = refusal(nd1, data1, "Baseline", 2, true);
    if (!why)
        why = refusal(nd2, data2, "Secondary", 1, nd2 > 1);
    int nd = nd1 + nd2;
    if (!why) {
        double *x = dvector(nd);
        for (int i = 0; i < nd; i++)
            x[i] = i < nd1 ? data1[i][0] : data2[i - nd1][0];
        if (flatdoses(x, nd))
            why = "Combined doses must not all be equal!";
        free_dvector(x);
    }
    if (why) {
        beep(1, why);
        return 0;
    }

    double *ests0 = dvector(3), **vc0 = dmatrix(3, 3), **vca0 = dmatrix(3, 3);
    double *ests1 = dvector(3), **vc1 = dmatrix(3, 3), **vca1 = dmatrix(3, 3);
    double *ests2 = dvector(3), **vc2 = dmatrix(3, 3), **vca2 = dmatrix(3, 3);
    double *ests3 = dvector(3), **vc3 = dmatrix(3, 3), **vca3 = dmatrix(3, 3);
    double g0, chisq0, ptail0, gsqtail0, g1, chisq1, ptail1, gsqtail1;
    double g2, chisq2, ptail2, gsqtail2, g3, chisq3, ptail3, gsqtail3;
    deaths = dvector(nd);
    doses = dvector(nd);
    spd = dvector(nd);
    sample = ivector(nd);
    auto release = [&] {
        free_dvector(ests0);
        free_dmatrix(vc0, 3);
        free_dmatrix(vca0, 3);
        free_dvector(ests1);
        free_dmatrix(vc1, 3);
        free_dmatrix(vca1, 3);
        free_dvector(ests2);
        free_dmatrix(vc2, 3);
        free_dmatrix(vca2, 3);
        free_dvector(ests3);
        free_dmatrix(vc3, 3);
        free_dmatrix(vca3, 3);
        free_dvector(doses);
        free_dvector(deaths);
        free_dvector(spd);
        free_ivector(sample);
    };
    // A fit without a finite estimate ends the analysis (in batch mode the
    // program) after what the section has written.
    fitnote note;
    auto stop = [&](const char *set) {
        nofit(set, note);
        release();
        return 0;
    };

    if (nd2 > 1) {
        ndoses = nd2;
        cprintf("\r\nPerforming Analysis on secondary data...");
        cshow();
        for (int i = 0; i < nd2; i++) {
            doses[i] = data2[i][0];
            deaths[i] = data2[i][1];
            spd[i] = data2[i][2];
        }
        startone(ests2, doses, nd2);
        if (analysisf(nd2, 0, ests2, vc2, vca2, &g2, &ptail2, &gsqtail2, &chisq2, like1, like1a,
                      fitted1, &note) != NEWTON_OK)
            return stop("Secondary data");
    }
    ndoses = nd1;
    cprintf("\r\nPerforming baseline Analysis ...");
    cshow();
    for (int i = 0; i < nd1; i++) {
        doses[i] = data1[i][0];
        deaths[i] = data1[i][1];
        spd[i] = data1[i][2];
        sample[i] = 0;
    }
    startone(ests0, doses, nd1);
    if (analysisf(nd1, 0, ests0, vc0, vca0, &g0, &ptail0, &gsqtail0, &chisq0, like1, like1a,
                  fitted1, &note) != NEWTON_OK)
        return stop("Baseline data");
    for (int i = 0; i < nd2; i++) {
        doses[nd1 + i] = data2[i][0];
        deaths[nd1 + i] = data2[i][1];
        spd[nd1 + i] = data2[i][2];
        sample[nd1 + i] = 1;
    }
    ndoses = nd;
    cprintf("\r\nPerforming combined Analysis ...");
    cshow();
    startone(ests1, doses, nd);
    if (analysisf(nd, 0, ests1, vc1, vca1, &g1, &ptail1, &gsqtail1, &chisq1, like1, like1a,
                  fitted1, &note) != NEWTON_OK)
        return stop("Combined data (equal slopes and equal ED50s)");
    ests3[2] = 1 / stdc(doses, nd);
    ests3[0] = -meanc(doses, nd1) * ests3[2];
    ests3[1] = -meanc(doses + nd1, nd2) * ests3[2];
    if (analysisf(nd, nd1, ests3, vc3, vca3, &g3, &ptail3, &gsqtail3, &chisq3, like2, like2a,
                  fitted2, &note) != NEWTON_OK)
        return stop("Combined data (equal slopes)");
    cprintf("\rCombined PROBIT analysis completed\r\n\n");

    fprintf(f, "\n************************************************************\n");
    fprintf(f, "           PROBIT analysis of combined data set\n");
    fprintf(f, "************************************************************\n\n");
    datatable("Baseline data\n", "~~~~~~~~~~~~~\n", nd1, data1);
    datatable("\nSecondary data\n", "~~~~~~~~~~~~~~\n", nd2, data2);

    fprintf(f, "             ___________________\n");
    fprintf(f, "             Parameter estimates\n");
    fprintf(f, "             ~~~~~~~~~~~~~~~~~~~\n");
    double r[4][4];
    onecurverows(r, 0, ests1, vc1, vca1);
    onecurverows(r, 2, ests1, vc1, vca1);
    esttable("(1) Assuming Equal Slopes and Equal ED50s\n\n", r);
    double se3 = sqrt(vca3[2][2]), sl3 = sqrt(vc3[2][2]);
    double r2[4][4] = {
        {-ests3[0] / ests3[2], sqrt(vca3[0][0]), -ests3[1] / ests3[2], sqrt(vca3[1][1])},
        {1 / ests3[2], se3, 1 / ests3[2], se3},
        {ests3[0], sqrt(vc3[0][0]), ests3[1], sqrt(vc3[1][1])},
        {ests3[2], sl3, ests3[2], sl3},
    };
    esttable("\n(2) Assuming Equal Slopes (ED50s not necessarily equal)\n\n", r2);

    if (nd2 > 2) {
        onecurverows(r, 0, ests0, vc0, vca0);
        onecurverows(r, 2, ests2, vc2, vca2);
        esttable("\n(3) Unconstrained Estimates\n\n", r);
    }

    fprintf(f, "                        ____________\n");
    fprintf(f, "                        Test Results\n");
    if (nd2 > 2) {
        fprintf(f, "                        ~~~~~~~~~~~~\n");
        double z = (ests0[1] - ests2[1]) / sqrt(vc0[1][1] + vc2[1][1]);
        ztest("Testing for equality of slopes\n~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n", z,
              g3 - (g0 + g2));
        double g4;
        if (!equaled50(nd, ests0, ests1, ests2, vc1, vca1, &ptail1, &gsqtail1, &chisq1, &g4,
                       &note))
            return stop("Combined data (equal ED50s)");
        z = (ests2[0] / ests2[1] - ests0[0] / ests0[1]) / sqrt(vca0[0][0] + vca2[0][0]);
        ztest("\nTesting for equal ED50's, not assuming equal slopes\n"
              "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n",
              z, g4 - (g0 + g2));
        z = (ests3[0] - ests3[1]) / sqrt(vc3[0][0] + vc3[1][1] - vc3[0][1] - vc3[0][1]);
        ztest("\nTesting for equal ED50's, assuming equal slopes\n"
              "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n",
              z, g1 - g3);
    } else {
        // With one secondary level g3 and g0 agree; with two, g3 keeps the
        // secondary data's own lack of fit out of the statistic.
        fprintf(f, "                        ~~~~~~~~~~~~\n\n");
        fprintf(f, "Testing for equal ED50's, assuming equal slopes\n");
        fprintf(f, "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n");
        double lr = g1 - (nd2 == 1 ? g0 : g3);
        fprintf(f, "Likelihood ratio statistic   %8.4lf\n", lr);
        fprintf(f, "              with p-value   %8.4lf\n", cdfchic(1, lr));
    }

    fprintf(f, "\n**********************************************************\n");
    fprintf(f, "       End of PROBIT analysis of combined data set       *\n");
    fprintf(f, "**********************************************************\n");
    cprintf("\r\nTest Results completed\r\n\n");
    release();
    return 1;
}
