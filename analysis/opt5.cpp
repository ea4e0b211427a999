// Combined analysis: the two data sets fitted separately and together, the
// estimate tables, and the tests of equal slopes and equal ED50s.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "numeric/numeric.h"
#include "console/console.h"
#include "dist/dist.h"
#include "services/services.h"

namespace {

// One estimate table of the two populations: for ED50, SD, intercept and
// slope the baseline estimate and SE, then the secondary's; a column whose
// fit has no finite estimate says so.
void esttable(const char *title, const EstimateTable &t)
{
    static const char *name[4] = {"ED50", "SD", "Intercept", "Slope"};
    static Estimate CurveColumn::*const row[4] = {&CurveColumn::ed50, &CurveColumn::sd, &CurveColumn::intercept,
                                                  &CurveColumn::slope};
    fprintf(f, "%s", title);
    fprintf(f, "                     Baseline         Secondary\n");
    fprintf(f, "                     ~~~~~~~~         ~~~~~~~~~\n");
    fprintf(f, "                 Estimate    SE    Estimate    SE\n");
    for (int i = 0; i < 4; i++) {
        fprintf(f, "%-15s", name[i]);
        for (size_t k = 0; k < t.size(); k++) {
            const Estimate &e = t[k].est.*row[i];
            if (!t[k].made)
                fprintf(f, "%sno finite estimate", k ? " " : "");
            else
                reportf(f, "%s%8.4lf %8.4lf", k ? " " : "", e.est, e.se);
        }
        fprintf(f, "\n");
    }
}

// A Z test and a likelihood-ratio test with their p-values.
TestPair testpair(double z, double lr)
{
    TestPair t;
    t.z = z;
    t.zp = 2 * cdfnc(fabs(z));
    t.lr = lrstatistic(lr);
    t.lrp = cdfchic(1, t.lr);
    return t;
}

// One statistic and its p-value: pad blanks before each number; a gap in
// their place, or "(limit)" after a statistic that rests on a supremum.
void statlines(const char *name, const char *pad, double v, double p, bool gap, bool limit)
{
    if (gap) {
        fprintf(f, "%s %sno finite estimate\n", name, pad);
        fprintf(f, "              with p-value %sno finite estimate\n", pad);
        return;
    }
    reportf(f, "%s %s%8.4lf%s\n", name, pad, v, limit ? " (limit)" : "");
    reportf(f, "              with p-value %s%8.4lf\n", pad, p);
}

void ztest(const char *title, const TestPair &t)
{
    fprintf(f, "%s", title);
    statlines("Z statistic               ", "", t.z, t.zp, t.zgap, false);
    statlines("Likelihood ratio statistic", "", t.lr, t.lrp, t.lrgap, t.lrlimit);
}

// The line under a table or a test that names a gap.
void gapline(const char *set, int cause)
{
    if (cause != NOFIT_NONE)
        fprintf(f, "%s\n", gaptext(set, cause).c_str());
}

const char *popname(int who)
{
    return who == 0 ? "Baseline data" : who == 1 ? "Secondary data" : "Combined data (equal slopes)";
}

// The equal-ED50 model has more than one stationary point on ordinary data:
// besides the stated start, fit from the common ED50 at each population's
// own with that population's slope and a flat curve for the other.  Only
// the G^2 is kept, in r.g4: the smallest of the fits that finished, the
// stated start's unless another is smaller by more than a relative 1e-6.
// When none finished, the fallback from all three starts, keeping the
// largest maximum.  False when no fit found one; note then tells why.
bool equaled50(CombinedResult &r, fitnote *note)
{
    int nd = ndoses;
    std::vector<std::vector<double>> starts = ed50starts(r, r.own[1].np() != 0);
    double chisq = 0;
    // From start k by the numerical iteration alone, or (n given) the
    // fallback alone.
    auto fit = [&](int k, double *g, fitnote *n) {
        FitOptions o;
        o.use = n ? FitOptions::fallback : FitOptions::stated;
        fitnote own;
        Fit made;
        int status = fitmodel(nd, model3, starts[static_cast<size_t>(k)].data(), made, n ? n : &own, o);
        if (status == NEWTON_OK)
            *g = made.g, chisq = made.chisq;
        return status;
    };
    double g = 0;
    int st = fit(0, &g, nullptr);
    bool found = st == NEWTON_OK, stated = found;
    double best = g, bestchi = chisq;
    r.ed50stated = st;
    r.g4stated = found ? g : 0;
    int starts_n = static_cast<int>(starts.size());   // no secondary curve of its own: no start from it
    for (int k = 1; k < starts_n; k++) {
        if (fit(k, &g, nullptr) != NEWTON_OK)
            continue;
        bool better = !found || (stated ? g < best - 1e-6 * fmax(best, 1) : g < best);
        if (better) {
            best = g;
            bestchi = chisq;
            found = true;
            stated = false;
        }
    }
    *note = fitnote();
    for (int k = 0; k < starts_n && !found; k++) {
        fitnote n;
        bool ok = fit(k, &g, &n) == NEWTON_OK;
        if (ok && (note->maximizer != FIT_FALLBACK || n.loglik > note->loglik)) {
            best = g;
            bestchi = chisq;
            *note = n;
        } else if (k == 0) {
            *note = n;
        }
    }
    note->stated = static_cast<newtonstatus>(st);
    r.g4 = best;
    r.chisq4 = bestchi;
    r.ed50maximizer = found ? FIT_STATED : note->maximizer;
    return found || note->maximizer == FIT_FALLBACK;
}

// The starts can stop at a lower maximum, or find none where the
// likelihood rises to a supremum on the boundary: the profile over the
// common ED50 decides.  Where the fits made reach its highest maximum
// their G^2 stands; a higher finite maximum is refitted from the
// profile's point; a supremum gives the limit.
void highested50(CombinedResult &r)
{
    std::vector<double> hints = {ed50of(r.pooled)};
    for (const std::vector<double> &s : ed50starts(r, r.own[1].np() != 0))
        hints.push_back(-s[0]);
    Ed50Sup s = ed50sup(ndoses, doses, deaths, spd, sample, hints);
    if (!s.made || !std::isfinite(s.g))
        return;
    double tol = 1e-6 * fmax(s.g, 1);
    if (!s.finite) {
        if (r.hased50 && r.g4 < s.g - tol)
            return;
        r.hased50 = r.ed50limit = true;
        r.g4 = s.g;
        r.chisq4 = s.chisq;
        r.ed50cause = s.cause;
        r.ed50maximizer = FIT_NONE;
        return;
    }
    if (r.hased50 && r.g4 <= s.g + tol)
        return;
    r.hased50 = true;
    r.ed50cause = NOFIT_NONE;
    r.g4 = s.g;
    r.chisq4 = s.chisq;
    r.ed50maximizer = FIT_NONE;
    for (FitOptions::Use use : {FitOptions::stated, FitOptions::fallback}) {
        FitOptions o;
        o.use = use;
        fitnote note;
        Fit made;
        if (fitmodel(ndoses, model3, s.h, made, &note, o) == NEWTON_OK && made.g <= s.g + tol) {
            r.g4 = made.g;
            r.chisq4 = made.chisq;
            r.ed50maximizer = note.maximizer;
            return;
        }
    }
}

// Records a stop of the analysis at the fit of set.
void stop(CombinedResult &r, const char *set, const fitnote &note)
{
    r.stage = Stage::stopped;
    r.why = nofittext(set, note);
    r.stopstatus = note.stated;
}

} // namespace

namespace {

// Why the populations cannot be analysed together, or nullptr: the
// baseline needs a curve of its own; each other population one level, and
// doses not all equal where it is fitted alone.
const char *combinedrefusal(const std::vector<PopulationRecord> &pops)
{
    std::vector<DataRow> all;
    for (size_t k = 0; k < pops.size(); k++) {
        const std::vector<DataRow> &rows = pops[k].data;
        std::string title = placename(k);
        title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        if (const char *why = refusal(rows, title.c_str(), k == 0 ? 2 : 1, k == 0 || rows.size() > 1))
            return why;
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return flatdoses(all) ? "Combined doses must not all be equal!" : nullptr;
}

// The record of an analysis refused for why: the populations' names and
// controls, but no rows taken for a fit.
CombinedResult refused(const std::vector<PopulationRecord> &pops, const char *why)
{
    CombinedResult r = combinedrecord(pops);
    for (PopulationRecord &p : r.pops)
        p.data.clear();
    r.why = why;
    return r;
}

// Rows of every population.
int rowsof(const std::vector<PopulationRecord> &pops)
{
    size_t n = 0;
    for (const PopulationRecord &p : pops)
        n += p.data.size();
    return static_cast<int>(n);
}

} // namespace

namespace {

// A one-curve fit of the first n rows of the view from the stated start;
// false when it has no finite estimate (r then says why).
bool onecurve(CombinedResult &r, int n, Fit &fit, const char *set)
{
    double start[2];
    fitnote note;
    startone(start, doses, n);
    if (fitmodel(n, model1, start, fit, &note) == NEWTON_OK)
        return true;
    stop(r, set, note);
    return false;
}

// The secondary set alone (two levels or more); false on a stop.
bool secondaryfit(CombinedResult &r, DataView &view, int nd2)
{
    view.use(nd2);
    progress("\r\nPerforming Analysis on secondary data...");
    view.load(0, r.pops[1].data, 1);
    // Without a maximum of its own the secondary set still enters
    // models (1) and (2): only what rests on its own fit is missing.
    r.seccause = separation(model1);
    if (r.seccause != NOFIT_NONE) {
        r.own[1] = Fit();
        r.g2 = supgsq(nd2, doses, deaths, spd, &r.chisq2);
    } else if (!onecurve(r, nd2, r.own[1], "Secondary data")) {
        return false;
    } else {
        r.g2 = r.own[1].g;
        r.chisq2 = r.own[1].chisq;
    }
    return true;
}

// Model (2) of the two populations on the whole view, or its supremum
// where it has no maximum; false on a stop.
bool slopesfit(CombinedResult &r, int nd1, int nd)
{
    double start[3];
    fitnote note;
    r.slopescause = mlecause(model2, nd, doses, deaths, spd, sample, &r.slopeswho);
    if (r.slopescause != NOFIT_NONE) {
        // The supremum: the rows of a population all at 0% or 100% fitted
        // exactly, the other population by its own curve; where both split,
        // each at its own supremum.
        r.slopes = Fit();
        if (r.slopeswho == 1) {
            r.g3 = r.own[0].g;
            r.chisq3 = r.own[0].chisq;
        } else if (r.slopeswho == 0) {
            r.g3 = r.g2;
            r.chisq3 = r.chisq2;
        } else {
            double c0 = 0;
            r.g3 = supgsq(nd1, doses, deaths, spd, &c0) + r.g2;
            r.chisq3 = c0 + r.chisq2;
        }
    } else {
        startslopes(start, doses, nd1, nd);
        if (fitmodel(nd, model2, start, r.slopes, &note) != NEWTON_OK) {
            stop(r, "Combined data (equal slopes)", note);
            return false;
        }
        r.g3 = r.slopes.g;
        r.chisq3 = r.slopes.chisq;
    }
    return true;
}

// A population's own curve made before (the survey's), as this analysis
// would make it: the same fit of the same rows.
void reuse(Fit &own, const Fit &made)
{
    own = made;
    own.natural = NAT_NONE;
    own.c = 0;
}

// The four fits of r.pops, secondary first; false on a stop.  Two
// populations: the secondary's own curve and model (2) are those of the
// tests of two curves.  made[k] (when given): population k's own curve.
bool fitall(CombinedResult &r, const std::vector<const Fit *> &made)
{
    int nd1 = static_cast<int>(r.pops[0].data.size()), nd2 = static_cast<int>(r.pops[1].data.size());
    int nd = rowsof(r.pops);
    auto given = [&made](size_t k) { return k < made.size() ? made[k] : nullptr; };
    DataView view(nd, true);
    if (nd2 > 1 && given(1)) {
        reuse(r.own[1], *given(1));
        r.g2 = r.own[1].g;
        r.chisq2 = r.own[1].chisq;
    } else if (nd2 > 1 && !secondaryfit(r, view, nd2)) {
        return false;
    }
    view.use(nd1);
    progress("\r\nPerforming baseline Analysis ...");
    view.load(0, r.pops[0].data, 0);
    if (given(0))
        reuse(r.own[0], *given(0));
    else if (!onecurve(r, nd1, r.own[0], "Baseline data"))
        return false;
    view.use(loadpops(view, r.pops));
    progress("\r\nPerforming combined Analysis ...");
    return onecurve(r, nd, r.pooled, "Combined data (equal slopes and equal ED50s)") && slopesfit(r, nd1, nd);
}

} // namespace

CombinedResult combinedrecord(const std::vector<PopulationRecord> &pops)
{
    CombinedResult r;
    r.pops = pops;
    r.own.assign(pops.size(), Fit());
    return r;
}

namespace {

void coverfits(CombinedResult &r)
{
    std::vector<int> all;
    for (size_t k = 0; k < r.own.size(); k++) {
        r.own[k].pops = {static_cast<int>(k)};
        all.push_back(static_cast<int>(k));
    }
    r.pooled.pops = r.slopes.pops = all;
}

void firsttests(CombinedResult &r);

} // namespace

EstimateTable estimatetable(const Fit &fit)
{
    EstimateTable t;
    for (size_t i = 0; i < fit.pops.size(); i++) {
        EstimateColumn c;
        c.pop = fit.pops[i];
        c.made = fit.np() != 0;
        if (c.made)
            c.est = curvecolumn(fit, static_cast<int>(i));
        t.push_back(c);
    }
    return t;
}

CombinedTables combinedtables(const CombinedResult &r)
{
    CombinedTables t{estimatetable(r.pooled), estimatetable(r.slopes), {}};
    for (const Fit &fit : r.own) {
        EstimateTable o = estimatetable(fit);
        t.own.insert(t.own.end(), o.begin(), o.end());
    }
    return t;
}

CombinedResult combinedfits(const std::vector<PopulationRecord> &pops, const std::vector<const Fit *> &made)
{
    if (const char *why = combinedrefusal(pops))
        return refused(pops, why);
    CombinedResult r = combinedrecord(pops);
    fitsmade(r, fitall(r, made));
    return r;
}

bool fitsmade(CombinedResult &r, bool made)
{
    coverfits(r);
    if (!made)
        return false;
    cprintf("\rCombined PROBIT analysis completed\r\n\n");
    r.fitted = true;
    r.stage = Stage::fitted;
    firsttests(r);
    return true;
}

namespace {

void firsttests(CombinedResult &r)
{
    size_t nd2 = r.pops[1].data.size();
    r.full = nd2 > 2;
    bool seclimit = r.seccause != NOFIT_NONE, slopeslimit = r.slopescause != NOFIT_NONE;
    double g0 = r.own[0].g, g1 = r.pooled.g, g3 = r.g3;
    if (r.full) {
        const Fit &f0 = r.own[0], &f2 = r.own[1];
        double z = 0;
        if (!seclimit) {
            int s0 = slopeix(f0), s2 = slopeix(f2);
            z = (f0.ests[s0] - f2.ests[s2]) / sqrt(f0.vc[s0][s0] + f2.vc[s2][s2]);
        }
        r.eqslopes = testpair(z, g3 - (g0 + r.g2));
        r.eqslopes.zgap = seclimit;
        r.eqslopes.lrlimit = seclimit || slopeslimit;
    } else {
        // With one secondary level g3 and g0 agree; with two, g3 keeps the
        // secondary data's own lack of fit out of the statistic.
        r.eqed50.lr = lrstatistic(g1 - (nd2 == 1 ? g0 : g3));
        r.eqed50.lrp = cdfchic(1, r.eqed50.lr);
        r.eqed50.lrlimit = nd2 == 2 && slopeslimit;
        r.stage = Stage::done;
    }
}

} // namespace

void combinedtests(CombinedResult &r)
{
    if (r.stage != Stage::fitted)
        return;
    DataView view(rowsof(r.pops), true);
    view.use(loadpops(view, r.pops));
    fitnote note;
    r.hased50 = equaled50(r, &note);
    if (!r.hased50)
        r.ed50cause = note.cause;
    highested50(r);
    ed50tests(r);
}

std::vector<std::vector<double>> ed50starts(const CombinedResult &r, bool secondary)
{
    // Minus the ED50 (a / b) and the slope of each curve.
    const Fit &f0 = r.own[0], &f1 = r.pooled, &f2 = r.own[1];
    double c0 = interceptof(f0) / slopeof(f0), c1 = interceptof(f1) / slopeof(f1);
    std::vector<std::vector<double>> starts = {{(c0 + c1) / 2, slopeof(f0), slopeof(f1)}, {c0, slopeof(f0), 0}};
    if (secondary)
        starts.push_back({interceptof(f2) / slopeof(f2), 0, slopeof(f2)});
    return starts;
}

void ed50tests(CombinedResult &r)
{
    const Fit &f0 = r.own[0], &f2 = r.own[1], &f3 = r.slopes;
    bool seclimit = r.seccause != NOFIT_NONE, slopeslimit = r.slopescause != NOFIT_NONE;
    double z = 0;
    if (!seclimit)
        z = (ed50of(f0) - ed50of(f2)) / sqrt(f0.vca[interceptix(f0)][interceptix(f0)] +
                                             f2.vca[interceptix(f2)][interceptix(f2)]);
    r.eqed50free = testpair(z, r.hased50 ? r.g4 - (f0.g + r.g2) : 0);
    r.eqed50free.zgap = seclimit;
    r.eqed50free.lrgap = !r.hased50;
    r.eqed50free.lrlimit = seclimit || r.ed50limit;
    const Square &vc3 = f3.vc;
    z = 0;
    if (!slopeslimit) {
        int a0 = interceptix(f3, 0), a1 = interceptix(f3, 1);
        z = (f3.ests[a0] - f3.ests[a1]) / sqrt(vc3[a0][a0] + vc3[a1][a1] - vc3[a0][a1] - vc3[a0][a1]);
    }
    r.eqed50 = testpair(z, r.pooled.g - r.g3);
    r.eqed50.zgap = slopeslimit;
    r.eqed50.lrlimit = slopeslimit;
    r.stage = Stage::done;
}

CombinedResult computecombined(const std::vector<PopulationRecord> &pops, const std::vector<const Fit *> &made)
{
    CombinedResult r = combinedfits(pops, made);
    combinedtests(r);
    return r;
}

void reportcombinedhead(const CombinedResult &r)
{
    fprintf(f, "\n************************************************************\n");
    fprintf(f, "           PROBIT analysis of combined data set\n");
    fprintf(f, "************************************************************\n\n");
    datatable("Baseline data\n", "~~~~~~~~~~~~~\n", r.pops[0].data, &r.pops[0].lab);
    datatable("\nSecondary data\n", "~~~~~~~~~~~~~~\n", r.pops[1].data, &r.pops[1].lab);
    if (r.natural != NAT_NONE) {
        auto cof = [&r](const Fit &fit, int k) {
            if (r.natural == NAT_ML && r.pops[k].lab.controls.empty())
                return std::string("0 (no controls)");
            if (fit.np() == 0) {
                int cause = k == 1 ? r.seccause : NOFIT_NONE;
                const char *what = cause == NOFIT_ALLZERO   ? "every level at 0%"
                                   : cause == NOFIT_ALLFULL ? "every level at 100%"
                                   : cause != NOFIT_NONE    ? "no finite estimate alone"
                                                            : "one level";
                return "(" + std::string(what) + ": in the combined fits only)";
            }
            if (fit.natural == NAT_FIXED || fit.cboundary || !(fit.cse > 0))
                return figuref("%.4f", fit.c) + (fit.cboundary ? " (at the boundary 0)" : "");
            return figuref("%.4f", fit.c) + " (" + figuref("%.4f", fit.cse) + ")";
        };
        fprintf(f, "\nNatural mortality C, each set from its own controls (%s):\n",
                r.natural == NAT_FIXED ? "fixed as given" : "maximum likelihood, SE");
        fprintf(f, "baseline %s, secondary %s.\n", cof(r.own[0], 0).c_str(), cof(r.own[1], 1).c_str());
        fprintf(f, "Lethal doses are on the treatment-caused scale: total response C + (1 - C)p.\n\n");
    }
    if (r.hasabbott) {
        fprintf(f, "\nDeaths corrected by Abbott's formula, n (p - C) / (1 - C), with each set's\n");
        reportf(f, "control proportion: baseline C = %.4lf, secondary C = %.4lf.\n\n", r.pops[0].abbott,
                r.pops[1].abbott);
    }

    fprintf(f, "             ___________________\n");
    fprintf(f, "             Parameter estimates\n");
    fprintf(f, "             ~~~~~~~~~~~~~~~~~~~\n");
    CombinedTables t = combinedtables(r);
    esttable("(1) Assuming Equal Slopes and Equal ED50s\n\n", t.pooled);
    esttable("\n(2) Assuming Equal Slopes (ED50s not necessarily equal)\n\n", t.slopes);
    gapline(popname(r.slopeswho), r.slopescause);
    if (r.full) {
        esttable("\n(3) Unconstrained Estimates\n\n", t.own);
        gapline("Secondary data", r.seccause);
    }

    fprintf(f, "                        ____________\n");
    fprintf(f, "                        Test Results\n");
    if (r.full) {
        fprintf(f, "                        ~~~~~~~~~~~~\n");
        ztest("Testing for equality of slopes\n~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n", r.eqslopes);
    }
}

void reportcombinedtests(const CombinedResult &r)
{
    if (r.full) {
        ztest("\nTesting for equal ED50's, not assuming equal slopes\n"
              "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n",
              r.eqed50free);
        ztest("\nTesting for equal ED50's, assuming equal slopes\n"
              "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n",
              r.eqed50);
    } else {
        fprintf(f, "                        ~~~~~~~~~~~~\n\n");
        fprintf(f, "Testing for equal ED50's, assuming equal slopes\n");
        fprintf(f, "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\n");
        statlines("Likelihood ratio statistic", "  ", r.eqed50.lr, r.eqed50.lrp, false,
                  r.eqed50.lrlimit);
    }
    gapline("Combined data (equal ED50s)", r.ed50cause);

    fprintf(f, "\n**********************************************************\n");
    fprintf(f, "       End of PROBIT analysis of combined data set       *\n");
    fprintf(f, "**********************************************************\n");
}

namespace {

int combined(CombinedResult &r, bool endrun)
{
    if (r.stage == Stage::refused) {
        beep(1, r.why.c_str());
        return 0;
    }
    if (r.fitted) {
        reportcombinedhead(r);
        combinedtests(r);
    }
    if (r.stage == Stage::stopped) {
        stopped(r.why, r.stopstatus, endrun);
        return 0;
    }
    reportcombinedtests(r);
    cprintf("\r\nTest Results completed\r\n\n");
    return 1;
}

} // namespace

namespace {

// The combined analysis of pops with their controls entering as co says:
// C by maximum likelihood or known, Abbott's correction, or no controls.
CombinedResult controlled(const std::vector<PopulationRecord> &pops, ControlOptions co)
{
    bool controls = false;
    for (const PopulationRecord &p : pops)
        controls = controls || !p.lab.controls.empty();
    if (co.cfitted(controls)) {
        if (const char *why = combinedrefusal(pops))
            return refused(pops, why);
        return naturalcombined(pops, co);
    }
    if (co.method == NAT_ABBOTT && controls) {
        std::vector<PopulationRecord> corrected = pops;
        for (PopulationRecord &p : corrected)
            if (!abbottcorrect(p))
                return refused(pops, "Combined controls: every control of a set responded, so Abbott's "
                                     "correction cannot be made!");
        CombinedResult r = combinedfits(corrected);
        r.hasabbott = true;
        return r;
    }
    return combinedfits(pops);
}

} // namespace

std::vector<PopulationRecord> populations(int nd1, double **data1, int nd2, double **data2, const LabSet *lab1,
                                          const LabSet *lab2)
{
    std::vector<PopulationRecord> pops(2);
    pops[0].data = datarows(nd1, data1);
    pops[1].data = datarows(nd2, data2);
    if (lab1)
        pops[0].lab = *lab1;
    if (lab2)
        pops[1].lab = *lab2;
    return pops;
}

int opt5(int nd1, double **data1, int nd2, double **data2, CombinedResult *out, const LabSet *lab1,
         const LabSet *lab2, const RunOptions &run)
{
    CombinedResult r = controlled(populations(nd1, data1, nd2, data2, lab1, lab2), controloptions(run));
    int written = combined(r, run.stoponfail());
    if (out)
        *out = std::move(r);
    return written;
}

bool abbottcorrect(PopulationRecord &p)
{
    double c = controlsum(p.lab.controls).rate();
    if (!(c < 1))
        return false;
    abbottrows(p.data, c);
    p.abbott = c;
    return true;
}
