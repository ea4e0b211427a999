// Baseline analysis: one probit curve fitted to the baseline data, its report,
// and the p-value tables for a planned single-dose secondary study.
#include <cmath>
#include <string>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "probit/probit.h"
#include "shell/shell.h"

static std::string rule(char c, int n) { return std::string(n, c); }

static void frule(char c, int n, const char *end) { fprintf(f, "%s%s", rule(c, n).c_str(), end); }

// A correlation from a covariance matrix.  The fitter only hands back
// positive definite matrices; the roots are taken apart only when the
// product of the variances leaves the range of a double.
static double corr(double **v)
{
    double p = v[0][0] * v[1][1];
    if (p > 0 && std::isfinite(p))
        return v[0][1] / sqrt(p);
    return v[0][1] / (sqrt(v[0][0]) * sqrt(v[1][1]));
}

// The secondary sample size: a whole number of 0 or more, asked again until
// one is typed.  Keys typed ahead are dropped before any alert, so that they
// cannot close it unseen.
static int askm()
{
    for (;;) {
        int m = -1;
        cprintf("\r\nEnter secondary sample size \"m\" :");
        bool got = wholenumber(cgetline(), &m);
        while (kbhit())
            getch();
        if (got && m >= 0 && m <= 100000)
            return m;
        beep(1, got && m > 100000 ? "Input error, \"m\" must be at most 100000!"
                                  : "Input error, Please enter a whole number >= 0!");
    }
}

// One table of p-values for m subjects at the baseline ED50, on the screen
// and in the report.  The spare slot of the view holds the hypothetical group.
static void ptable(int m, double olda, double oldb, double oldg, int np, double *x0,
                   double *ests, double **vc, double *fitted)
{
    double g, chisq;
    fprintf(f, "\nP-values for a secondary sample size of %6d\n", m);
    frule('^', 46, "\n");
    fprintf(f, "        deaths          p\n");
    cprintf("\r2-tailed p-values for a secondary sample size of %6d\r\n", m);
    cprintf("%s\r\n", rule('^', 56).c_str());
    cprintf("        deaths            p\r");
    cshow();

    double ppvalue = 0;
    int r = 0;
    // Rows beyond m would be no counts at all, whatever the p-values say.
    while (ppvalue <= 0.05 && r <= m) {
        deaths[ndoses] = r;
        doses[ndoses] = -olda / oldb;
        spd[ndoses] = m;
        ndoses = ndoses + 1;
        x0[1] = 1 / stdc(doses, ndoses);
        x0[0] = -meanc(doses, ndoses) * x0[1];
        fitnote note;
        if (newtonf(np, ests, vc, like1, x0, &note) != NEWTON_OK) {
            const char *end = "        (no finite estimate for the next row: table ends)";
            fprintf(f, "%s\n", end);
            cprintf("\n%s\r", end);
            ndoses = ndoses - 1;
            break;
        }
        fitted1(fitted, ests);
        fitstats(&g, &chisq, fitted);
        ppvalue = cdfchic(1, g - oldg);
        fprintf(f, "        %d or %d      %9.4lf\n", r, m - r, ppvalue);
        cprintf("        %d or %d      %9.4lf\r", r, m - r, ppvalue);
        cshow();   // each row as soon as it is computed
        ndoses = ndoses - 1;
        r = r + 1;
    }
}

static void release(double *x0, double *ests, double *fitted, double **vc, double **vca)
{
    free_dvector(x0);
    free_dvector(ests);
    free_dvector(fitted);
    free_dmatrix(vc, 2);
    free_dmatrix(vca, 2);
    free_dvector(doses);
    free_dvector(deaths);
    free_dvector(spd);
}

int opt4(int nd, double **data0)
{
    if (const char *why = refusal(nd, data0, "Baseline", 2, true)) {
        beep(1, why);
        return 0;
    }

    double *x0 = dvector(2);
    double *ests = dvector(2);
    double *fitted = dvector(nd + 1);
    double **vc = dmatrix(2, 2);
    double **vca = dmatrix(2, 2);
    deaths = dvector(nd + 1);
    doses = dvector(nd + 1);
    spd = dvector(nd + 1);
    int np = 2;
    ndoses = nd;
    double chisq, g, peartail, gsqtail, z;

    cprintf("\rPerforming Baseline Analysis ...");
    cshow();
    for (int i = 0; i < nd; i++) {
        doses[i] = data0[i][0];
        deaths[i] = data0[i][1];
        spd[i] = data0[i][2];
    }
    ests[1] = 1 / stdc(doses, ndoses);
    ests[0] = -meanc(doses, ndoses) * ests[1];
    fitnote note;
    if (analysisf(ndoses, 0, ests, vc, vca, &g, &peartail, &gsqtail, &chisq, like1, like1a,
                  fitted1, &note) != NEWTON_OK) {
        nofit("Baseline data", note);
        release(x0, ests, fitted, vc, vca);
        return 0;
    }
    cprintf("\rBaseline PROBIT analysis completed\r\n");

    frule('*', 60, "\n");
    fprintf(f, "           PROBIT analysis of baseline data set\n");
    frule('*', 60, "\n\n");
    fprintf(f, "Baseline data\n");
    frule('~', 13, "\n");
    fprintf(f, "       Dose     Deaths  Subjects\n");
    for (int i = 0; i < nd; i++)
        fprintf(f, " %9.9lg %9.9lg %9.9lg\n", data0[i][0], data0[i][1], data0[i][2]);
    fprintf(f, "\n");
    frule('*', 29, "\n");
    fprintf(f, "\nGOODNESS of FIT TESTS\n");
    frule('~', 21, "\n");
    fprintf(f, "Pearson chi-square    %8.4lf\n", chisq);
    fprintf(f, "      p-value         %8.4lf\n", peartail);
    fprintf(f, "L.R. chi-square       %8.4lf\n", g);
    fprintf(f, "      p-value         %8.4lf\n\n", gsqtail);
    if (peartail < 0.1) {
        frule('-', 56, "\n");
        fprintf(f, "WARNING--POOR FIT:Heterogeneity factor will be used.\n");
        frule('-', 56, "\n\n");
        int df = ndoses - 2;
        z = critt(df, 0.025);
    } else {
        z = critz(0.025);
    }
    double a = ests[0], b = ests[1];

    frule('*', 61, "\n\n");
    fprintf(f, "ESTIMATED PARAMETERS OF DOSE RESPONSE CURVE\n");
    frule('~', 43, "\n");
    fprintf(f, "Slope-intercept parameterization\n");
    frule('^', 32, "\n");
    fprintf(f, "  Intercept %9.4lf with standard error = %8.4lf\n\n", a, sqrt(vc[0][0]));
    fprintf(f, "  Slope     %9.4lf with standard error = %8.4lf\n\n", b, sqrt(vc[1][1]));
    fprintf(f, "  Correlation in estimates = %8.4lf\n\n", corr(vc));
    fprintf(f, "ED50-standard deviation parameterization\n");
    frule('^', 40, "\n");
    fprintf(f, "  ED50 %9.4lf with standard error %8.4lf\n\n", -a / b, sqrt(vca[0][0]));
    fprintf(f, "  Standard deviation %9.4lf with standard error %8.4lf\n\n", 1 / b, sqrt(vca[1][1]));
    fprintf(f, "  Correlation in estimates %8.4lf\n\n", corr(vca));

    fprintf(f, "Estimated percentiles of baseline dose-response curve\n");
    frule('^', 53, "\n");
    fprintf(f, "                          95%%\n");
    fprintf(f, "    P       EDp        C.I. Range\n");
    for (int i = 1; i <= 9; i++) {
        double zg = critz(1 - i / 10.0);
        double edp = (zg - a) / b;
        double aa = b * b - z * z * vc[1][1];
        double bb = 2 * a * b - 2 * zg * b - 2 * z * z * vc[0][1];
        double cc = a * a + zg * zg - 2 * a * zg - z * z * vc[0][0];
        double h = -bb / (2 * aa);
        double sq = bb * bb - 4 * aa * cc;
        if (sq < 0 || aa <= 0) {
            fprintf(f, "  %4.1f   %9.4lf    .        .\n", i / 10.0, edp);
            continue;
        }
        double d = sqrt(sq) / (2 * aa);
        // A slope barely clear of zero can push the limits beyond any double.
        if (!std::isfinite(h - d) || !std::isfinite(h + d))
            fprintf(f, "  %4.1f   %9.4lf    .        .\n", i / 10.0, edp);
        else
            fprintf(f, "  %4.1f   %9.4lf   %9.4lf %9.4lf\n", i / 10.0, edp, h - d, h + d);
    }

    cprintf("Calculate p-values for single dose secondary study at\r\n");
    cprintf("estimated baseline ED50 of %lf (y/n)?", -a / b);
    int a7 = getyn("Calculate p-values (y/n) ?");
    if (a7 == 'y') {
        double oldg = g, olda = a, oldb = b;
        int a8 = 'y';
        while (a8 != 'n') {
            int m = askm();
            ptable(m, olda, oldb, oldg, np, x0, ests, vc, fitted);
            cprintf("\r\nCalculate for another value of \"m\" (y/n) ? ");
            a8 = getyn("Calculate for another value of \"m\" (y/n) ?");
            cprintf("\r");
        }
    }

    fprintf(f, "\n");
    frule('*', 57, "\n");
    fprintf(f, "      End of PROBIT analysis of baseline data set\n");
    frule('*', 57, "\n");

    release(x0, ests, fitted, vc, vca);
    return 1;
}
