// The baseline fit with natural mortality: the controls' C estimated with
// the curve (or known, or removed by Abbott's correction), the fit
// statistics over every level, the controls included.
#include <cmath>

#include "analysis/analysis.h"
#include "console/console.h"
#include "dist/dist.h"

namespace {

// G^2 and Pearson chi-square over the treated rows and the controls of a
// model that gives the controls C = c and each treated row its P (p).
void statsat(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls, double c,
             const std::vector<double> &p, double *g, double *chisq)
{
    std::vector<DataRow> rows(controls);
    rows.insert(rows.end(), treated.begin(), treated.end());
    std::vector<double> e;
    for (const DataRow &w : controls)
        e.push_back(c * w.subjects);
    for (size_t k = 0; k < treated.size(); k++)
        e.push_back(p[k] * treated[k].subjects);
    rowstats(rows, e, g, chisq);
}

// The same for the fitted model (a, b, c).
void natstats(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls, double a, double b,
              double c, double *g, double *chisq)
{
    std::vector<double> p;
    for (const DataRow &w : treated) {
        double z = w.dose * b + a;
        // The exact upper tail: the stated cdfnc stops at five deviates.
        double up = normtail(z);
        p.push_back(c + (1 - c) * (1 - up));
    }
    statsat(treated, controls, c, p, g, chisq);
}

// The one-curve separation causes on the treated rows alone.
nofit treatedseparation(const std::vector<DataRow> &treated)
{
    int n = static_cast<int>(treated.size());
    DataView view(n, false);
    view.load(0, treated);
    return separation(model1);
}

double fixedc(const Fit &fit) { return fit.natural == NAT_ML ? -1 : fit.c; }

} // namespace

bool nogoftest(const Fit &fit) { return cincurve(fit.natural) && fit.df <= 0; }

const char *const nogofwords = "no degrees of freedom left for a goodness-of-fit test";

namespace {

// vca of fit from the curve block of nf by the delta method.
void fillvca(Fit &fit, const NaturalFit &nf)
{
    Square vc(nf.np), vca(nf.np);
    for (int i = 0; i < nf.np; i++)
        for (int j = 0; j < nf.np; j++)
            vc[i][j] = nf.cov[i][j];
    reparam(nf.np, nf.x.data(), vc.rows(), vca.rows());
    for (int i = 0; i < nf.np; i++)
        for (int j = 0; j < nf.np; j++)
            fit.vca[i][j] = vca[i][j] * fit.heter;
    fit.hasvca = true;
    fit.vcadelta = true;
}

} // namespace

namespace {

// df and the statistics' tail areas of fit, and its heterogeneity factor.
void tails(Fit &fit, int df)
{
    fit.df = df;
    fit.peartail = cdfchic(fit.df, fit.chisq);
    fit.gsqtail = cdfchic(fit.df, fit.g);
    fit.heter = heterogeneity(fit.df, fit.chisq);
}

// The curve and C of the one-population fit nf into fit, with its
// statistics over the treated rows and the controls.
void baselinerecord(Fit &fit, const NaturalFit &nf, const PopulationRecord &p)
{
    fit.shape(model1, 1);
    fit.ests[0] = nf.a;
    fit.ests[1] = nf.b;
    fit.c = nf.c;
    fit.cboundary = nf.boundary;
    fit.maximizer = FIT_FALLBACK;
    fit.status = NEWTON_OK;
    natstats(p.data, p.lab.controls, nf.a, nf.b, nf.c, &fit.g, &fit.chisq);
    tails(fit, withsubjects(p.data) + withsubjects(p.lab.controls) - (fit.natural == NAT_ML ? 3 : 2));
    int np = fit.np();
    for (int i = 0; i <= np; i++)
        for (int j = 0; j <= np; j++) {
            double v = nf.vc[i][j] * fit.heter;
            if (i < np && j < np)
                fit.vc[i][j] = v;
            if (fit.natural == NAT_ML)
                fit.cvc[i][j] = v;
        }
    if (fit.natural == NAT_ML && !nf.boundary)
        fit.cse = std::sqrt(fit.cvc[np][np]);
    fillvca(fit, nf);
    if (fit.natural == NAT_ML && nf.hasnull) {
        // C = 0 lies on the edge of its range: the statistic is half
        // chi-square on 1 df (Self and Liang 1987).
        fit.clrtest = true;
        fit.clr = nf.boundary ? 0 : std::fmax(0, 2 * (nf.loglik - nf.loglik0));
        fit.clrp = fit.clr > 0 ? 0.5 * cdfchic(1, fit.clr) : 1;
    }
}

// The stated start of a one-curve fit of rows.
void startof(double *start, const std::vector<DataRow> &rows)
{
    std::vector<double> x;
    for (const DataRow &w : rows)
        x.push_back(w.dose);
    startone(start, x.data(), static_cast<int>(x.size()));
}

} // namespace

// Fits the population's treated rows and controls with C as co says; false
// with note.cause when there is no finite estimate.
bool naturalbaseline(BaselineResult &r, ControlOptions co, fitnote *note)
{
    Fit &fit = r.fit;
    fit = Fit();
    fit.natural = co.method == NAT_FIXED ? NAT_FIXED : NAT_ML;
    fit.c = co.c;
    *note = fitnote();
    note->maximizer = FIT_NONE;
    note->cause = treatedseparation(r.pop().data);
    // With C free, treated levels that all responded or none say nothing of
    // a finite curve either.
    if (note->cause != NOFIT_NONE)
        return false;
    double start[2], c = fixedc(fit);
    startof(start, r.pop().data);
    // Once C is in the model a level at or below it acts as one at 0%: the
    // curve may still run off into a step.
    NaturalFit nf = naturalbest(model1, &r.pop().data, &r.pop().lab.controls, 1, &c, start);
    if (nf.cause != NOFIT_NONE) {
        note->cause = nf.cause;
        return false;
    }
    note->maximizer = FIT_FALLBACK;
    note->refit = FIT_FALLBACK;
    // The line feeds of the fit and its second parameterization.
    sysprintf("\n");
    sysprintf("\n");
    baselinerecord(fit, nf, r.pop());
    return true;
}

// The next row of a p-value table with natural mortality: the hypothetical
// group (x, k of m) shares C; its G^2 less that of the baseline fit, at the
// highest maximum of the enlarged likelihood, or at its supremum where it
// has none (limit).
bool naturalprow(const BaselineResult &r, double x, int k, int m, double *p, double *lr, bool *limit)
{
    const std::vector<DataRow> &controls = r.pop().lab.controls;
    std::vector<DataRow> rows = r.pop().data;
    rows.push_back({x, static_cast<double>(k), static_cast<double>(m)});
    // The likelihood need not be concave in (a, b, C): a group far off the
    // baseline curve can make a steeper curve with a larger C the higher
    // maximum, or a step.
    double start[2] = {interceptof(r.fit), slopeof(r.fit)}, c = fixedc(r.fit);
    NaturalFit nf = naturalbest(model1, &rows, &controls, 1, &c, start);
    if (nf.cause != NOFIT_NONE && !nf.limit)
        return false;
    sysprintf("\n");
    double g, chisq;
    if (nf.limit)
        statsat(rows, controls, nf.c, nf.supp, &g, &chisq);
    else
        natstats(rows, controls, nf.a, nf.b, nf.c, &g, &chisq);
    *p = cdfchic(1, g - r.fit.g);
    if (lr)
        *lr = g - r.fit.g;
    if (limit)
        *limit = nf.limit;
    return std::isfinite(*p);
}

namespace {

// Expected deaths of the rows of population k under the fit nf of model.
double expected(const Model &model, const NaturalFit &nf, int k, int pops, const DataRow &w)
{
    // A curve without an intercept of its own (equal ED50s) is taken as
    // (c + x) b, the form its statistics have always had; the fit's own
    // c b + x b rounds apart from it.
    const double *h = nf.x.data();
    double z = model.intercept(k, pops) < 0 ? (h[0] + w.dose) * h[model.slope(k, pops)]
                                            : model.predictor(h, k, w.dose, pops);
    double c = nf.cs[k], up = normtail(z);
    return (c + (1 - c) * (1 - up)) * w.subjects;
}

// The record of a natural-response fit of pops populations: the curve's
// estimates and covariance, the statistics over every level.
void record(Fit &fit, const Model &model, const NaturalFit &nf, const std::vector<DataRow> *t,
            const std::vector<DataRow> *c, int pops, int natural)
{
    fit = Fit();
    std::vector<DataRow> all;
    std::vector<double> e;
    int free = 0;
    for (int k = 0; k < pops; k++) {
        for (const DataRow &w : c[k])
            all.push_back(w), e.push_back(nf.cs[k] * w.subjects);
        for (const DataRow &w : t[k])
            all.push_back(w), e.push_back(expected(model, nf, k, pops, w));
        free += natural == NAT_ML;
    }
    rowstats(all, e, &fit.g, &fit.chisq);
    fit.shape(model, pops);
    fit.status = NEWTON_OK;
    fit.maximizer = FIT_FALLBACK;
    tails(fit, withsubjects(all) - nf.np - free);
    for (int i = 0; i < nf.np; i++) {
        fit.ests[i] = nf.x[i];
        for (int j = 0; j < nf.np; j++)
            fit.vc[i][j] = nf.cov[i][j] * fit.heter;
    }
    fit.natural = natural;
    fit.c = nf.cs[0];
    fit.cs = nf.cs;
    fit.cboundary = nf.bounds[0];
    if (pops == 1 && nf.cat[0] >= 0) {
        int ci = nf.cat[0];
        fit.cse = std::sqrt(nf.cov[ci][ci] * fit.heter);
        for (int i = 0; i <= nf.np; i++)
            for (int j = 0; j <= nf.np; j++)
                fit.cvc[i][j] = nf.cov[i][j] * fit.heter;
    }
    fillvca(fit, nf);
}

// The combined analysis with natural mortality, step by step: each
// population's treated rows t and controls c, and its C held (fixed) or
// free (-1).
class NaturalCombined {
public:
    NaturalCombined(CombinedResult &r, ControlOptions co) : r(r)
    {
        for (const PopulationRecord &p : r.pops) {
            t.push_back(p.data);
            c.push_back(p.lab.controls);
            fixed.push_back(co.method == NAT_FIXED ? co.c : co.zerowithout && c.back().empty() ? 0 : -1);
            for (const DataRow &w : p.data)
                all.push_back(w.dose);
        }
    }
    // The four fits, secondary first; false on a stop.  The secondary's own
    // curve and model (2) are those of the tests of two curves.
    bool fits()
    {
        if (t[1].size() > 1 && !secondary())
            return false;
        progress("\r\nPerforming baseline Analysis ...");
        if (!one(0, r.own[0], "Baseline data"))
            return false;
        progress("\r\nPerforming combined Analysis ...");
        double start[3];
        startone(start, all.data(), static_cast<int>(all.size()));
        if (int cause = both(model1, start, r.pooled, nullptr)) {
            stopat("Combined data (equal slopes and equal ED50s)", cause);
            return false;
        }
        sysprintf("\n");
        return slopes();
    }
    // The equal-ED50 model from the three starts of the analysis without
    // natural mortality (no start from a secondary curve that does not
    // exist), then the profile over the common ED50, which brackets its
    // maxima: a higher finite point of it is refitted from there, and where
    // the likelihood rises higher still, to a step of a curve or to both
    // curves flat, G^2 is taken at that supremum (a limit).  Without a
    // maximum or a supremum it is a gap, as without controls.
    void equaled50()
    {
        bool seclimit = r.seccause != NOFIT_NONE;
        std::vector<std::vector<double>> starts = ed50starts(r, !seclimit);
        bool found = false;
        double best = 0, bestll = -INFINITY;
        int cause = NOFIT_NOCONVERGE;
        std::vector<double> hints = {-interceptof(r.pooled) / slopeof(r.pooled)};
        auto keep = [&](const Fit &fit, double ll) {
            if (!found || ll > bestll) {
                best = fit.g;
                bestll = ll;
                r.chisq4 = fit.chisq;
                found = true;
            }
        };
        for (const std::vector<double> &start : starts) {
            hints.push_back(-start[0]);
            Fit fit;
            double ll = 0;
            int k = both(model3, start.data(), fit, &ll);
            if (k != NOFIT_NONE) {
                cause = k;
                continue;
            }
            keep(fit, ll);
        }
        Ed50NatSup s = ed50natsup(t.data(), c.data(), fixed.data(), hints);
        if (s.hasfinite && (!found || s.finitell > bestll + 1e-6 * (1 + std::fabs(bestll)))) {
            NaturalFit nf = naturalfitk(model3, t.data(), c.data(), 2, fixed.data(), s.h, s.cs);
            if (nf.cause == NOFIT_NONE) {
                Fit fit;
                record(fit, model3, nf, t.data(), c.data(), 2, r.natural);
                keep(fit, nf.loglik);
            }
        }
        r.hased50 = found;
        if (found) {
            sysprintf("\n");
            r.g4 = best;
            r.ed50maximizer = FIT_FALLBACK;
        } else {
            r.ed50cause = cause;
        }
        if (s.haslimit && (!found || s.limitll > bestll + 1e-8 * (1 + std::fabs(s.limitll)))) {
            r.hased50 = r.ed50limit = true;
            r.g4 = r.chisq4 = 0;
            for (int k = 0; k < 2; k++) {
                // The rows without subjects (not in the profile) at C.
                std::vector<double> pk;
                size_t j = 0;
                for (const DataRow &w : t[static_cast<size_t>(k)])
                    pk.push_back(w.subjects > 0 ? s.p[k][j++] : s.lcs[k]);
                double g, chi;
                statsat(t[static_cast<size_t>(k)], c[static_cast<size_t>(k)], s.lcs[k], pk, &g, &chi);
                r.g4 += g, r.chisq4 += chi;
            }
            r.ed50cause = s.cause;
            r.ed50maximizer = FIT_NONE;
        }
    }

private:
    void stopat(const char *set, int cause)
    {
        fitnote note;
        note.maximizer = FIT_NONE;
        note.cause = static_cast<nofit>(cause);
        r.stage = Stage::stopped;
        r.why = nofittext(set, note);
        r.stopstatus = NEWTON_FAILED;
    }
    // Population k alone (its fit nf when made).
    bool one(int k, Fit &fit, const char *set, const NaturalFit *made = nullptr)
    {
        size_t at = static_cast<size_t>(k);
        int sep = treatedseparation(t[at]);
        if (sep != NOFIT_NONE) {
            stopat(set, sep);
            return false;
        }
        NaturalFit nf = made ? *made : own(k);
        if (nf.cause != NOFIT_NONE) {
            stopat(set, nf.cause);
            return false;
        }
        sysprintf("\n");
        sysprintf("\n");
        record(fit, model1, nf, &t[at], &c[at], 1, r.natural);
        return true;
    }
    // Population k's own curve at its highest maximum, or its supremum.
    NaturalFit own(int k)
    {
        size_t at = static_cast<size_t>(k);
        double start[3];
        startof(start, t[at]);
        return naturalbest(model1, &t[at], &c[at], 1, &fixed[at], start);
    }
    // A model over every population; its cause when it has no maximum.
    // The equal-ED50 model keeps its own starts.
    int both(const Model &model, const double *start, Fit &fit, double *loglik)
    {
        int pops = static_cast<int>(t.size());
        NaturalFit nf = &model == &model3 ? naturalfitk(model, t.data(), c.data(), pops, fixed.data(), start)
                                          : naturalbest(model, t.data(), c.data(), pops, fixed.data(), start);
        if (nf.cause != NOFIT_NONE)
            return nf.cause;
        record(fit, model, nf, t.data(), c.data(), static_cast<int>(t.size()), r.natural);
        if (loglik)
            *loglik = nf.loglik;
        return NOFIT_NONE;
    }
    // As without controls: a secondary curve without a maximum of its own
    // leaves a gap, its G^2 taken at the supremum.
    bool secondary()
    {
        progress("\r\nPerforming Analysis on secondary data...");
        r.seccause = treatedseparation(t[1]);
        NaturalFit nf;
        if (r.seccause == NOFIT_NONE && (nf = own(1)).limit)
            r.seccause = nf.cause;
        if (r.seccause != NOFIT_NONE) {
            r.own[1] = Fit();
            if (nf.limit)
                statsat(t[1], c[1], nf.c, nf.supp, &r.g2, &r.chisq2);
            else
                r.g2 = natsupgsq(t[1], c[1], fixed[1], &r.chisq2);
        } else if (!one(1, r.own[1], "Secondary data", &nf)) {
            return false;
        } else {
            r.g2 = r.own[1].g;
            r.chisq2 = r.own[1].chisq;
        }
        return true;
    }
    // Model (2) by the same rule on the treated rows, a and b with each C
    // held; without a maximum its G^2 at the supremum: a population all at
    // 0% or 100% on the natural level or at 1, the other by its own curve.
    bool slopes()
    {
        std::vector<double> d, n;
        std::vector<int> pop;
        for (size_t k = 0; k < t.size(); k++)
            for (const DataRow &w : t[k])
                d.push_back(w.deaths), n.push_back(w.subjects), pop.push_back(static_cast<int>(k));
        r.slopescause = mlecause(model2, static_cast<int>(all.size()), all.data(), d.data(), n.data(),
                                 pop.data(), &r.slopeswho);
        if (r.slopescause != NOFIT_NONE) {
            r.slopes = Fit();
            double chi = 0;
            if (r.slopeswho == 1) {
                r.g3 = r.own[0].g + natsupgsq(t[1], c[1], fixed[1], &chi);
                r.chisq3 = r.own[0].chisq + chi;
            } else {
                r.g3 = natsupgsq(t[0], c[0], fixed[0], &chi) + r.g2;
                r.chisq3 = chi + r.chisq2;
            }
            return true;
        }
        double start[3];
        startslopes(start, all.data(), static_cast<int>(t[0].size()), static_cast<int>(all.size()));
        int cause = both(model2, start, r.slopes, nullptr);
        if (cause != NOFIT_NONE && cause != NOFIT_DIVERGES && cause != NOFIT_NATURAL) {
            stopat("Combined data (equal slopes)", cause);
            return false;
        }
        if (slopessup(cause == NOFIT_NONE))
            return true;
        if (cause != NOFIT_NONE) {
            stopat("Combined data (equal slopes)", cause);
            return false;
        }
        sysprintf("\n");
        r.g3 = r.slopes.g;
        r.chisq3 = r.slopes.chisq;
        return true;
    }
    // G^2 and chi-square of population k at the supremum s of one curve
    // (infinite where no curve nears it: C held at 0 below deaths).
    void supstats(int k, const NaturalFit &s, double *g, double *chi)
    {
        size_t at = static_cast<size_t>(k);
        *g = INFINITY, *chi = 0;
        if (s.loglik > -INFINITY)
            statsat(t[at], c[at], s.c, s.supp, g, chi);
    }
    // With C in the model a level at or below C acts as one at 0%: model
    // (2)'s likelihood may rise to a supremum no finite fit reaches.  Both
    // curves stepping the same way as the common slope runs off, or one
    // population flat at its natural level (its curve run off beyond the
    // doses, at any slope) with the other on its own curve.  A fit (finite) no higher than the best of these,
    // to 1e-8 of the log-likelihood, is that supremum; true where it is.
    // Two populations: model (2) of the combined analysis.
    bool slopessup(bool finite)
    {
        struct Sup {
            double g = INFINITY, chi = 0;
            int who = -1;
            nofit cause = NOFIT_DIVERGES;
        } best;
        // Each population's own G^2; one secondary level is its own step.
        double ownchi[2] = {r.own[0].chisq, r.chisq2}, owng[2] = {r.own[0].g, r.g2};
        if (t[1].size() <= 1)
            supstats(1, naturalstep(t[1], c[1], fixed[1], 1), &owng[1], &ownchi[1]);
        for (int k : {1, 0}) {
            double g, chi;
            supstats(k, naturalstep(t[k], c[k], fixed[k], 0), &g, &chi);
            g += owng[1 - k], chi += ownchi[1 - k];
            // The words of its own flat boundary where that is its own
            // supremum too.
            if (g < best.g)
                best = {g, chi, k, k == 1 && r.seccause == NOFIT_NATURAL ? NOFIT_NATURAL : NOFIT_FLATOFF};
        }
        for (int dir : {1, -1}) {
            Sup s{0, 0, -1, NOFIT_NATURAL};
            for (int k = 0; k < 2; k++) {
                NaturalFit st = naturalstep(t[k], c[k], fixed[k], dir);
                double g, chi;
                supstats(k, st, &g, &chi);
                s.g += g, s.chi += chi;
                if (st.cause != NOFIT_NATURAL)
                    s.cause = NOFIT_DIVERGES;
            }
            if (s.g < best.g)
                best = s;
        }
        if (!std::isfinite(best.g))
            return false;
        std::vector<DataRow> rows;
        for (size_t k = 0; k < t.size(); k++) {
            rows.insert(rows.end(), c[k].begin(), c[k].end());
            rows.insert(rows.end(), t[k].begin(), t[k].end());
        }
        std::vector<double> d, n;
        for (const DataRow &w : rows)
            d.push_back(w.deaths), n.push_back(w.subjects);
        double ll = satloglik(static_cast<int>(rows.size()), d.data(), n.data()) - best.g / 2;
        if (finite && r.slopes.g < best.g - 2e-8 * (1 + std::fabs(ll)))
            return false;
        r.slopes = Fit();
        r.slopescause = best.cause;
        r.slopeswho = best.who;
        r.g3 = best.g;
        r.chisq3 = best.chi;
        return true;
    }

    CombinedResult &r;
    std::vector<std::vector<DataRow>> t, c;
    std::vector<double> fixed;
    std::vector<double> all;   // every treated dose, population by population
};

} // namespace

CombinedResult naturalcombined(const std::vector<PopulationRecord> &pops, ControlOptions co)
{
    CombinedResult r = combinedrecord(pops);
    r.natural = co.method == NAT_FIXED ? NAT_FIXED : NAT_ML;
    NaturalCombined run(r, co);
    if (!fitsmade(r, run.fits()) || r.stage == Stage::done)
        return r;
    run.equaled50();
    ed50tests(r);
    return r;
}
