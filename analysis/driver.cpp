// The model-fitting driver: every probit fit of the program runs through it.
#include "analysis/analysis.h"
#include "dist/dist.h"

int analysisx(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx)
{
    int np = nd1 != 0 ? 3 : 2;
    ndoses = nd;
    double *x0 = dvector(np);
    double *fitted = dvector(ndoses);
    double *ests2 = dvector(np);
    for (int i = 0; i < np; i++)
        x0[i] = ests[i];
    int status = newtonx(np, ests, vc, like, x0);
    if (status == NEWTON_OK) {
        fittedx(fitted, ests);
        fitstats(g, chisq, fitted);
        int df = ndoses - 2;
        if (nd1 != 0)
            df = df - 1;
        *peartail = cdfchic(df, *chisq);
        *gsqtail = cdfchic(df, *g);
        // A poor fit widens the intercept-slope covariances only.
        double heter = *peartail < 0.1 && df > 0 ? *chisq / df : 1;
        for (int i = 0; i < np; i++)
            for (int j = 0; j < np; j++)
                vc[i][j] = vc[i][j] * heter;
        if (nd1 >= 0) {
            x0[0] = -ests[0] / ests[np - 1];
            x0[np - 1] = 1 / ests[np - 1];
            if (nd1 != 0)
                x0[1] = -ests[1] / ests[2];
            status = newtonx(np, ests2, vca, likea, x0);
        }
    }
    free_dvector(x0);
    free_dvector(fitted);
    free_dvector(ests2);
    return status;
}

void analysis(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx)
{
    int status = analysisx(nd, nd1, ests, vc, vca, g, peartail, gsqtail, chisq, like, likea,
                           fittedx);
    if (status != NEWTON_OK)
        newtonabort(status);
}
