// The model-fitting driver: every probit fit of the program runs through it.
#include <cmath>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"

void linkfitted(const Model &m, const Link *link, double *fitted, double *ests)
{
    if (link == &probitlink) {
        m.fitted(fitted, ests);
        return;
    }
    for (int i = 0; i < ndoses; i++)
        fitted[i] = spd[i] * link->cdf(m.predictor(ests, sample ? sample[i] : 0, doses[i], statedpops));
}

void reparam(int np, const double *e, const double *const *vc, double **vca)
{
    double b = e[np - 1];
    Square jac(np);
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

// One fit while the driver makes it: the model, how, the caller's outputs
// and the work space.
struct Work {
    const Model &m;
    const FitOptions &o;
    fitnote *note;
    int np;
    double *ests;
    double **vc, **vca;
    double *g, *peartail, *gsqtail, *chisq;
    dvec x0, fitted, ests2;
    dmat raw;
    int df = 0;
    double heter = 1;
    Work(const Model &m, const FitOptions &o, fitnote *note, int nd, double *ests, double **vc, double **vca,
         double *g, double *peartail, double *gsqtail, double *chisq)
        : m(m), o(o), note(note), np(m.np(statedpops)), ests(ests), vc(vc), vca(vca), g(g), peartail(peartail),
          gsqtail(gsqtail), chisq(chisq), x0(np), fitted(nd), ests2(np), raw(np, np)
    {
    }
};

// The fit of row (the table's model w fitted) as the report uses it; a fit
// that was not made keeps np 0.
void record(Fit &r, const Work &w, int status, const Model &row)
{
    r = Fit();
    r.status = status;
    r.maximizer = w.note->maximizer;
    if (status != NEWTON_OK)
        return;
    r.shape(row, statedpops);
    for (int i = 0; i < w.np; i++) {
        r.ests[i] = w.ests[i];
        for (int j = 0; j < w.np; j++) {
            r.vc[i][j] = w.vc[i][j];
            if (w.m.refit)
                r.vca[i][j] = w.vca[i][j];
        }
    }
    r.link = w.o.link;
    r.hasvca = w.m.refit;
    r.vcadelta = w.note->refit == FIT_FALLBACK;
    r.g = *w.g;
    r.chisq = *w.chisq;
    r.peartail = *w.peartail;
    r.gsqtail = *w.gsqtail;
    r.df = w.df;
    r.heter = w.heter;
}

// The maximizers o names, from x0.
int maximize(Work &w)
{
    fitnote *note = w.note;
    if (w.o.use == FitOptions::fallback) {
        note->stated = NEWTON_FAILED;
        return rescue(w.m, w.ests, w.vc, w.x0, note, w.o) ? NEWTON_OK : NEWTON_FAILED;
    }
    if (w.o.use == FitOptions::either)
        return newtonf(w.m, w.ests, w.vc, w.x0, note, w.o);
    int status = newtonx(w.np, w.ests, w.vc, w.m.like, w.x0);
    note->stated = static_cast<newtonstatus>(status);
    if (status != NEWTON_OK)
        note->maximizer = FIT_NONE;
    return status;
}

// Expected deaths and the fit statistics at the estimates; raw keeps the
// covariance before any scaling.
void score(Work &w)
{
    for (int i = 0; i < w.np; i++)
        for (int j = 0; j < w.np; j++)
            w.raw[i][j] = w.vc[i][j];
    linkfitted(w.m, w.o.link, w.fitted, w.ests);
    fitstats(w.g, w.chisq, w.fitted);
}

bool finitestats(const Work &w) { return std::isfinite(*w.g) && std::isfinite(*w.chisq); }

// An extreme dose can stop the numerical iteration where a tail is 0
// opposite an observed count: no finite G^2 there, while the maximum may
// lie elsewhere.  The fallback looks from the same start, silently: the
// line feed of this fit is written already.
void retry(Work &w)
{
    double ll;
    if (fallbackfit(w.m, w.ests, w.vc, w.x0, &ll, w.o) != NOFIT_NONE)
        return;
    w.note->maximizer = FIT_FALLBACK;
    w.note->loglik = ll;
    score(w);
}

// Tails, the heterogeneity factor and the covariance it scales.
void scale(Work &w)
{
    w.df = withsubjects(ndoses, spd) - w.np;
    *w.peartail = cdfchic(w.df, *w.chisq);
    *w.gsqtail = cdfchic(w.df, *w.g);
    // A poor fit widens every standard error of the fit.
    w.heter = heterogeneity(w.df, *w.chisq);
    for (int i = 0; i < w.np; i++)
        for (int j = 0; j < w.np; j++)
            w.vc[i][j] = w.vc[i][j] * w.heter;
}

// The second fit, in the ED50-standard deviation form, from the first's
// estimates.
int refit(Work &w)
{
    int status = NEWTON_OK;
    for (int p = 0; p < statedpops; p++) {
        w.x0[w.m.intercept(p, statedpops)] = w.m.ed50(w.ests, p, statedpops);
        w.x0[w.m.slope(p, statedpops)] = w.m.sd(w.ests, p, statedpops);
    }
    if (w.note->maximizer == FIT_STATED) {
        status = newtonx(w.np, w.ests2, w.vca, w.m.likea, w.x0);
        w.note->refit = FIT_STATED;
    }
    // The delta method needs no second iteration: at a maximum it is
    // exact.  It stands in for the second fit, line feed included.
    if (w.note->maximizer == FIT_FALLBACK || (status != NEWTON_OK && w.o.use != FitOptions::stated)) {
        // ED50 = (F^-1(1/2) - a) / b: the intercepts shifted by the median's
        // deviate give the same Jacobian as -a / b.
        std::vector<double> e(w.ests, w.ests + w.np);
        double q = w.o.link == &probitlink ? 0 : w.o.link->quantile(0.5);
        for (int p = 0; q != 0 && p < statedpops; p++)
            if (w.m.intercept(p, statedpops) >= 0)
                e[static_cast<size_t>(w.m.intercept(p, statedpops))] = w.ests[w.m.intercept(p, statedpops)] - q;
        reparam(w.np, e.data(), w.raw, w.vca);
        sysprintf("\n");
        status = NEWTON_OK;
        w.note->refit = FIT_FALLBACK;
    }
    if (status == NEWTON_OK)
        for (int i = 0; i < w.np; i++)
            for (int j = 0; j < w.np; j++)
                w.vca[i][j] = w.vca[i][j] * w.heter;
    return status;
}

// Whether a maximum exists is a property of the data: decided before any
// iteration, so a set and its mirror image get the same verdict.
int drive(Work &w, Fit *out, const Model &row)
{
    fitnote *note = w.note;
    *note = fitnote();
    for (int i = 0; i < w.np; i++)
        w.x0[i] = w.ests[i];
    if (nofit cause = separation(w.m)) {
        note->stated = NEWTON_FAILED;
        note->maximizer = FIT_NONE;
        note->cause = cause;
        if (out)
            record(*out, w, NEWTON_FAILED, row);
        return NEWTON_FAILED;
    }
    int status = maximize(w);
    if (status == NEWTON_OK)
        score(w);
    if (status == NEWTON_OK && note->maximizer == FIT_STATED && w.o.use != FitOptions::stated &&
        !finitestats(w))
        retry(w);
    // The statistics cut the normal tails at five deviates: a maximum beyond
    // that opposite an observed count has no finite G^2.  No maximizer's
    // fit is reported with an infinite statistic.
    if (status == NEWTON_OK && !finitestats(w)) {
        note->maximizer = FIT_NONE;
        note->cause = NOFIT_INFINITE;
        status = note->stated != NEWTON_OK ? note->stated : NEWTON_FAILED;
    }
    if (status == NEWTON_OK) {
        scale(w);
        if (w.m.refit)
            status = refit(w);
    }
    if (out)
        record(*out, w, status, row);
    return status;
}

// The model of the stated entry: nd1 0 one curve, positive equal slopes,
// negative equal ED50s.
const Model &tablerow(int nd1) { return nd1 == 0 ? model1 : nd1 > 0 ? model2 : model3; }

// That row with the functions the caller passed.
Model statedmodel(int nd1, likefn like, likefn likea, fittedfn fittedx)
{
    Model m = tablerow(nd1);
    m.like = like;
    m.likea = likea;
    m.fitted = fittedx;
    return m;
}

} // namespace

int analysisx(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx, Fit *fit)
{
    Model m = statedmodel(nd1, like, likea, fittedx);
    FitOptions o;
    o.use = FitOptions::stated;
    fitnote note;
    ndoses = nd;
    Work w(m, o, &note, nd, ests, vc, vca, g, peartail, gsqtail, chisq);
    return drive(w, fit, tablerow(nd1));
}

int fitmodel(int nd, const Model &m, const double *start, Fit &fit, fitnote *note, const FitOptions &o)
{
    int np = m.np(statedpops);
    dvec ests(np);
    dmat vc(np, np), vca(np, np);
    for (int i = 0; i < np; i++)
        ests[i] = start[i];
    double g = 0, peartail = 1, gsqtail = 1, chisq = 0;
    ndoses = nd;
    Work w(m, o, note, nd, ests, vc, vca, &g, &peartail, &gsqtail, &chisq);
    return drive(w, &fit, m);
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
