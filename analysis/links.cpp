// The baseline data under each link: a fit by the engine for probit, logit
// and cloglog, their fit statistics, Akaike's information criterion and
// weights (Burnham and Anderson 2002), and the lethal doses each gives.
#include <cmath>
#include <string>

#include "analysis/analysis.h"
#include "console/console.h"
#include "services/services.h"

namespace {

// The binomial log-likelihood of the rows under the fit, the constants
// log C(n, y) included, as R's logLik of a binomial glm has it.
double binomialloglik(const std::vector<DataRow> &rows, const Fit &fit)
{
    double s = 0;
    for (const DataRow &w : rows) {
        if (!(w.subjects > 0))
            continue;
        double eta = fit.model->predictor(fit.ests.data(), 0, w.dose, fit.over), alive = w.subjects - w.deaths;
        s += std::lgamma(w.subjects + 1) - std::lgamma(w.deaths + 1) - std::lgamma(alive + 1);
        if (w.deaths > 0)
            s += w.deaths * fit.link->logcdf(eta);
        if (alive > 0)
            s += alive * fit.link->logccdf(eta);
    }
    return s;
}

std::string withlimits(const Percentile &p, double base)
{
    auto v = [&](double x) { return base > 0 ? realtext(realdose(base, x)) : figuref("%.4f", x); };
    if (!std::isfinite(p.edp))
        return "no finite estimate";
    return p.limits ? v(p.edp) + " (" + v(p.lo) + " to " + v(p.hi) + ")" : v(p.edp) + " (no limits)";
}

} // namespace

LinkComparison comparelinks(const BaselineResult &r)
{
    LinkComparison c;
    c.logbase = r.logbase;
    c.unit = r.unit;
    if (cincurve(r.fit.natural)) {
        c.why = "the fits carry a natural mortality C, which the comparison does not take";
        return c;
    }
    const std::vector<DataRow> &rows = r.pop().data;
    int nd = static_cast<int>(rows.size());
    DataView view(nd, false);
    view.load(0, rows);
    view.use(nd);
    double start[2];
    startone(start, doses, ndoses);
    double low = INFINITY;
    for (const Link *l : links) {
        LinkRow row;
        row.link = l;
        FitChoice how;
        how.link = l;
        fitnote note;
        row.made = fitmodel(nd, model1, start, row.fit, &note, how.options()) == NEWTON_OK;
        if (row.made) {
            row.loglik = binomialloglik(rows, row.fit);
            row.aic = -2 * row.loglik + 2 * row.fit.np();
            double z = pctcrit(row.fit);
            for (int i = 0; i < 3; i++)
                row.lc[i] = fieller(row.fit, z, lclevels[i]);
            low = std::fmin(low, row.aic);
        }
        c.rows.push_back(row);
    }
    double sum = 0;
    for (LinkRow &row : c.rows)
        if (row.made)
            sum += row.weight = std::exp(-(row.aic - low) / 2);
    for (size_t i = 0; i < c.rows.size(); i++) {
        LinkRow &row = c.rows[i];
        if (!row.made)
            continue;
        row.weight /= sum;
        if (c.best < 0 || row.aic < c.rows[static_cast<size_t>(c.best)].aic)
            c.best = static_cast<int>(i);
    }
    return c;
}

const double lclevels[3] = {0.5, 0.9, 0.99};

void reportlinks(const LinkComparison &c)
{
    fprintf(f, "\nLINK COMPARISON (each fit by Newton's method with exact derivatives)\n");
    fprintf(f, "%s\n", std::string(69, '~').c_str());
    if (c.best < 0) {
        fprintf(f, "No link comparison: %s.\n", c.why.empty() ? "no link gives a finite estimate" : c.why.c_str());
        return;
    }
    fprintf(f, "Link      Intercept     s.e.     Slope     s.e.       G^2  Pearson       p  df       AIC  weight\n");
    for (const LinkRow &row : c.rows) {
        if (!row.made) {
            fprintf(f, "%-8s  no finite estimate\n", row.link->name);
            continue;
        }
        CurveColumn e = curvecolumn(row.fit);
        fprintf(f, "%s\n",
                figuref("%-8s %10.4f %8.4f %9.4f %8.4f %9.4f %8.4f %7.4f %3d %9.4f %7.4f", row.link->name,
                        e.intercept.est, e.intercept.se, e.slope.est, e.slope.se, row.fit.g, row.fit.chisq,
                        row.fit.peartail, row.fit.df, row.aic, row.weight)
                    .c_str());
    }
    bool real = c.logbase > 0;
    fprintf(f, "\nLethal doses with 95%% limits%s\n",
            real ? (" in real units" + (c.unit.empty() ? std::string() : ", " + safename(c.unit))).c_str() : "");
    for (const LinkRow &row : c.rows) {
        if (!row.made)
            continue;
        fprintf(f, "%-8s", row.link->name);
        for (int i = 0; i < 3; i++)
            fprintf(f, "  LC%d %s", i == 0 ? 50 : i == 1 ? 90 : 99, withlimits(row.lc[i], c.logbase).c_str());
        fprintf(f, "\n");
    }
    // How far the extrapolated dose moves with the link.
    const LinkRow &best = c.rows[static_cast<size_t>(c.best)];
    double lo = INFINITY, hi = -INFINITY;
    const LinkRow *at[2] = {nullptr, nullptr};
    for (const LinkRow &row : c.rows) {
        if (!row.made || !std::isfinite(row.lc[2].edp))
            continue;
        if (row.lc[2].edp < lo)
            lo = row.lc[2].edp, at[0] = &row;
        if (row.lc[2].edp > hi)
            hi = row.lc[2].edp, at[1] = &row;
    }
    std::string moves;
    if (at[0] && at[1] && at[0] != at[1]) {
        auto v = [&](double x) { return real ? realtext(realdose(c.logbase, x)) : figuref("%.4f", x); };
        moves = " LC99 moves from " + v(lo) + " (" + at[0]->link->name + ") to " + v(hi) + " (" + at[1]->link->name +
                ")";
        if (real)
            moves += figuref(", by %.1f%%, and so does a discriminating dose of 2 x LC99",
                             100 * (realdose(c.logbase, hi) / realdose(c.logbase, lo) - 1));
        else
            moves += figuref(", by %.4f dose units", hi - lo);
        moves += ".";
    }
    fprintf(f, "\n%s\n", figuref("Best link by AIC: %s (Akaike weight %.4f).", best.link->name, best.weight).c_str());
    if (!moves.empty())
        fprintf(f, "%s\n", moves.substr(1).c_str());
}
