// The baseline fit with natural mortality: the controls' C estimated with
// the curve (or known, or removed by Abbott's correction), the fit
// statistics over every level, the controls included.
#include <cmath>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"

namespace {

// G^2 and Pearson chi-square over the treated rows and the controls of the
// fitted model (a, b, c).
void natstats(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls, double a, double b,
              double c, double *g, double *chisq)
{
    int n = static_cast<int>(treated.size() + controls.size());
    DataView view(n, false);
    view.load(0, controls);
    view.load(static_cast<int>(controls.size()), treated);
    int old = ndoses;
    ndoses = n;
    dvec fit(n);
    int i = 0;
    for (const DataRow &w : controls)
        fit[i++] = c * w.subjects;
    for (const DataRow &w : treated) {
        double z = w.dose * b + a;
        // The upper tail from erfc: the stated cdfnc stops at five deviates.
        double up = 0.5 * std::erfc(z / std::sqrt(2.0));
        fit[i++] = (c + (1 - c) * (1 - up)) * w.subjects;
    }
    fitstats(g, chisq, fit);
    ndoses = old;
}

// The one-curve separation causes on the treated rows alone.
int treatedseparation(const std::vector<DataRow> &treated)
{
    int n = static_cast<int>(treated.size());
    DataView view(n, false);
    view.load(0, treated);
    int old = ndoses;
    ndoses = n;
    int cause = separation(MODEL_ONE);
    ndoses = old;
    return cause;
}

double fixedc(const Fit &fit) { return fit.natural == NAT_ML ? -1 : fit.c; }

} // namespace

void deltaed50(double a, double b, const double (&vc)[3][3], double (&vca)[3][3])
{
    // ED50 = -a/b, standard deviation = 1/b.
    double jac[2][2] = {{-1 / b, a / (b * b)}, {0, -1 / (b * b)}};
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            double s = 0;
            for (int k = 0; k < 2; k++)
                for (int l = 0; l < 2; l++)
                    s += jac[i][k] * vc[k][l] * jac[j][l];
            vca[i][j] = s;
        }
}

// Fits r.data and r.lab.controls with C as co says; false with note.cause
// when there is no finite estimate.
bool naturalbaseline(BaselineResult &r, ControlOptions co, fitnote *note)
{
    Fit &fit = r.fit;
    fit = Fit();
    fit.natural = co.method == NAT_FIXED ? NAT_FIXED : NAT_ML;
    fit.c = co.c;
    *note = fitnote();
    note->maximizer = FIT_NONE;
    note->cause = treatedseparation(r.data);
    // With C free, treated levels that all responded or none say nothing of
    // a finite curve either.
    if (note->cause != NOFIT_NONE)
        return false;
    std::vector<double> x;
    for (const DataRow &w : r.data)
        x.push_back(w.dose);
    double start[2];
    startone(start, x.data(), static_cast<int>(x.size()));
    NaturalFit nf = naturalfit(r.data, r.lab.controls, fixedc(fit), start);
    if (nf.cause != NOFIT_NONE) {
        note->cause = nf.cause;
        return false;
    }
    note->maximizer = FIT_FALLBACK;
    note->refit = FIT_FALLBACK;
    // The line feeds of the fit and its second parameterization.
    sysprintf("\n");
    sysprintf("\n");
    fit.np = 2;
    fit.ests[0] = nf.a;
    fit.ests[1] = nf.b;
    fit.c = nf.c;
    fit.cboundary = nf.boundary;
    fit.maximizer = FIT_FALLBACK;
    fit.status = NEWTON_OK;
    natstats(r.data, r.lab.controls, nf.a, nf.b, nf.c, &fit.g, &fit.chisq);
    int levels = static_cast<int>(r.data.size() + r.lab.controls.size());
    fit.df = levels - (fit.natural == NAT_ML ? 3 : 2);
    fit.peartail = cdfchic(fit.df, fit.chisq);
    fit.gsqtail = cdfchic(fit.df, fit.g);
    fit.heter = fit.peartail < 0.1 && fit.df > 0 ? fit.chisq / fit.df : 1;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double v = nf.vc[i][j] * fit.heter;
            if (i < 2 && j < 2)
                fit.vc[i][j] = v;
            if (fit.natural == NAT_ML)
                fit.cvc[i][j] = v;
        }
    if (fit.natural == NAT_ML && !nf.boundary)
        fit.cse = std::sqrt(fit.cvc[2][2]);
    double raw[3][3] = {{nf.vc[0][0], nf.vc[0][1], 0}, {nf.vc[1][0], nf.vc[1][1], 0}, {0, 0, 0}};
    deltaed50(nf.a, nf.b, raw, fit.vca);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++)
            fit.vca[i][j] *= fit.heter;
    fit.hasvca = true;
    fit.vcadelta = true;
    if (fit.natural == NAT_ML && nf.hasnull) {
        // C = 0 lies on the edge of its range: the statistic is half
        // chi-square on 1 df (Self and Liang 1987).
        fit.clrtest = true;
        fit.clr = nf.boundary ? 0 : std::fmax(0, 2 * (nf.loglik - nf.loglik0));
        fit.clrp = fit.clr > 0 ? 0.5 * cdfchic(1, fit.clr) : 1;
    }
    return true;
}

// The next row of a p-value table with natural mortality: the hypothetical
// group (x, k of m) shares C; its G^2 less that of the baseline fit.
bool naturalprow(const BaselineResult &r, double x, int k, int m, double *p, double *lr)
{
    std::vector<DataRow> rows = r.data;
    rows.push_back({x, static_cast<double>(k), static_cast<double>(m)});
    double start[2] = {r.fit.ests[0], r.fit.ests[1]};
    NaturalFit nf = naturalfit(rows, r.lab.controls, fixedc(r.fit), start);
    if (nf.cause != NOFIT_NONE)
        return false;
    sysprintf("\n");
    double g, chisq;
    natstats(rows, r.lab.controls, nf.a, nf.b, nf.c, &g, &chisq);
    *p = cdfchic(1, g - r.fit.g);
    if (lr)
        *lr = g - r.fit.g;
    return std::isfinite(*p);
}
