// The model-fitting driver: every probit fit of the program runs through it.
#include <cmath>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"

void reparam(int np, const double *e, const double *const *vc, double **vca)
{
    double b = e[np - 1], jac[3][3] = {};
    for (int k = 0; k < np - 1; k++) {
        jac[k][k] = -1 / b;
        jac[k][np - 1] = e[k] / (b * b);
    }
    jac[np - 1][np - 1] = -1 / (b * b);
    for (int i = 0; i < np; i++)
        for (int j = 0; j < np; j++) {
            double s = 0;
            for (int k = 0; k < np; k++)
                for (int l = 0; l < np; l++)
                    s += jac[i][k] * vc[k][l] * jac[j][l];
            vca[i][j] = s;
        }
}

namespace {

enum { STATED, RESCUE, FALLBACKONLY };

// The fit as the report uses it; a fit that was not made keeps np 0.
void record(Fit &r, int np, int nd1, int status, const double *ests, double **vc, double **vca,
            const double *g, const double *chisq, const double *peartail, const double *gsqtail,
            int df, double heter, const fitnote &note)
{
    r = Fit();
    r.status = status;
    r.maximizer = note.maximizer;
    if (status != NEWTON_OK)
        return;
    r.np = np;
    for (int i = 0; i < np; i++) {
        r.ests[i] = ests[i];
        for (int j = 0; j < np; j++) {
            r.vc[i][j] = vc[i][j];
            if (nd1 >= 0)
                r.vca[i][j] = vca[i][j];
        }
    }
    r.hasvca = nd1 >= 0;
    r.vcadelta = note.refit == FIT_FALLBACK;
    r.g = *g;
    r.chisq = *chisq;
    r.peartail = *peartail;
    r.gsqtail = *gsqtail;
    r.df = df;
    r.heter = heter;
}

int drive(int nd, int nd1, double *ests, double **vc, double **vca, double *g, double *peartail,
          double *gsqtail, double *chisq, likefn like, likefn likea, fittedfn fittedx, int kind, int mode,
          fitnote *note, Fit *out)
{
    int np = nd1 != 0 ? 3 : 2;
    ndoses = nd;
    dvec x0(np), fitted(ndoses), ests2(np);
    dmat raw(np, np);
    for (int i = 0; i < np; i++)
        x0[i] = ests[i];
    *note = fitnote();
    int status, df = 0;
    double heter = 1;
    // Whether a maximum exists is a property of the data: decided here, not
    // by whether an iteration happens to stop, so a set and its mirror
    // image get the same verdict.
    if (int cause = separation(kind)) {
        note->stated = NEWTON_FAILED;
        note->maximizer = FIT_NONE;
        note->cause = cause;
        if (out) {
            *out = Fit();
            out->status = NEWTON_FAILED;
            out->maximizer = FIT_NONE;
        }
        return NEWTON_FAILED;
    }
    if (mode == FALLBACKONLY) {
        note->stated = NEWTON_FAILED;
        status = rescue(np, ests, vc, like, x0, note) ? NEWTON_OK : NEWTON_FAILED;
    } else if (mode == RESCUE) {
        status = newtonf(np, ests, vc, like, x0, note);
    } else {
        status = newtonx(np, ests, vc, like, x0);
        note->stated = status;
        if (status != NEWTON_OK)
            note->maximizer = FIT_NONE;
    }
    if (status == NEWTON_OK) {
        for (int i = 0; i < np; i++)
            for (int j = 0; j < np; j++)
                raw[i][j] = vc[i][j];
        fittedx(fitted, ests);
        fitstats(g, chisq, fitted);
    }
    // An extreme dose can stop the numerical iteration where a tail is 0
    // opposite an observed count: no finite G^2 there, while the maximum
    // may lie elsewhere.  The fallback looks from the same start, silently:
    // the line feed of this fit is written already.
    if (status == NEWTON_OK && note->maximizer == FIT_STATED && mode != STATED &&
        !(std::isfinite(*g) && std::isfinite(*chisq))) {
        double ll;
        if (kind != MODEL_NONE && separation(kind) == NOFIT_NONE &&
            fallbackfit(kind, ests, vc, x0, &ll) == NOFIT_NONE) {
            note->maximizer = FIT_FALLBACK;
            note->loglik = ll;
            for (int i = 0; i < np; i++)
                for (int j = 0; j < np; j++)
                    raw[i][j] = vc[i][j];
            fittedx(fitted, ests);
            fitstats(g, chisq, fitted);
        }
    }
    // The statistics cut the normal tails at five deviates: a maximum beyond
    // that opposite an observed count has no finite G^2.  No maximizer's
    // fit is reported with an infinite statistic.
    if (status == NEWTON_OK && !(std::isfinite(*g) && std::isfinite(*chisq))) {
        note->maximizer = FIT_NONE;
        note->cause = NOFIT_INFINITE;
        status = note->stated != NEWTON_OK ? note->stated : NEWTON_FAILED;
    }
    if (status == NEWTON_OK) {
        df = ndoses - 2;
        if (nd1 != 0)
            df = df - 1;
        *peartail = cdfchic(df, *chisq);
        *gsqtail = cdfchic(df, *g);
        // A poor fit widens every standard error of the fit.
        heter = *peartail < 0.1 && df > 0 ? *chisq / df : 1;
        for (int i = 0; i < np; i++)
            for (int j = 0; j < np; j++)
                vc[i][j] = vc[i][j] * heter;
        if (nd1 >= 0) {
            x0[0] = -ests[0] / ests[np - 1];
            x0[np - 1] = 1 / ests[np - 1];
            if (nd1 != 0)
                x0[1] = -ests[1] / ests[2];
            if (note->maximizer == FIT_STATED) {
                status = newtonx(np, ests2, vca, likea, x0);
                note->refit = FIT_STATED;
            }
            // The delta method needs no second iteration: at a maximum it
            // is exact.  It stands in for the second fit, line feed included.
            if (note->maximizer == FIT_FALLBACK || (status != NEWTON_OK && mode != STATED)) {
                reparam(np, ests, raw, vca);
                sysprintf("\n");
                status = NEWTON_OK;
                note->refit = FIT_FALLBACK;
            }
            if (status == NEWTON_OK)
                for (int i = 0; i < np; i++)
                    for (int j = 0; j < np; j++)
                        vca[i][j] = vca[i][j] * heter;
        }
    }
    if (out)
        record(*out, np, nd1, status, ests, vc, vca, g, chisq, peartail, gsqtail, df, heter, *note);
    return status;
}

} // namespace

int analysisx(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx, Fit *fit)
{
    fitnote note;
    return drive(nd, nd1, ests, vc, vca, g, peartail, gsqtail, chisq, like, likea, fittedx, probitmodel(like),
                 STATED, &note, fit);
}

int analysisf(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like, likefn likea,
              fittedfn fittedx, fitnote *note, bool stated, Fit *fit)
{
    return drive(nd, nd1, ests, vc, vca, g, peartail, gsqtail, chisq, like, likea, fittedx, probitmodel(like),
                 stated ? RESCUE : FALLBACKONLY, note, fit);
}

int fitmodel(int nd, int nd1, const Model &m, const double *start, Fit &fit, fitnote *note,
             bool stated)
{
    int np = nd1 != 0 ? 3 : 2;
    dvec ests(3);
    dmat vc(3, 3), vca(3, 3);
    for (int i = 0; i < np; i++)
        ests[i] = start[i];
    double g = 0, peartail = 1, gsqtail = 1, chisq = 0;
    // The model says which it is: no lookup by its functions.
    return drive(nd, nd1, ests, vc, vca, &g, &peartail, &gsqtail, &chisq, m.like, m.likea, m.fitted, m.kind,
                 stated ? RESCUE : FALLBACKONLY, note, &fit);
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
