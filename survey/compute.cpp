// The survey's records: each population's own fit and its comparison with
// the reference (independent of each other, so run on several threads when
// there are many), then the tests across populations.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <numeric>
#include <thread>

#include <boost/math/distributions/beta.hpp>

#include "console/console.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "survey/survey.h"

namespace {

// A likelihood-ratio test on df1 degrees of freedom, the F test where the
// larger model (Pearson chisq on df) fits poorly: the combined analysis's
// test, in the survey's record.
SurveyTest lrtest(double lr, int df1, double chisq, int df)
{
    ScaledTest s = scaledtest("", lrstatistic(lr), true, false, chisq, df, df1);
    SurveyTest t;
    t.made = true;
    t.lr = s.lr;
    t.df1 = df1;
    t.ftest = s.scaled;
    t.h = s.h;
    t.df2 = s.scaled ? df : 0;
    t.stat = s.scaled ? s.f : s.lr;
    t.p = s.p();
    return t;
}

const char *mortclass(double p, const SurveyGrades &g)
{
    if (p >= g.susceptible)
        return "susceptible";
    if (p >= g.possible)
        return "possible resistance";
    return "resistance";
}


bool hascontrols(const SurveyPop &p) { return !p.lab.controls.empty(); }

// One dose level: its mortality with the Clopper-Pearson interval, both
// corrected by c when the controls (or a known C) call for it, and its class.
void onedose(const SurveyPop &in, SurveyPopResult &r, ControlOptions co, bool controls, double c,
             const SurveyGrades &g)
{
    r.kind = SurveyKind::onedose;
    const DataRow &w = in.rows[0];
    r.mort = w.deaths / w.subjects;
    clopperpearson(w.deaths, w.subjects, &r.mlo, &r.mhi);
    if (controls || co.method == NAT_FIXED) {
        // The interval of the treated proportion, corrected as the
        // estimate is: the natural mortality taken as known.
        r.corrected = true;
        r.rawmort = r.mort;
        r.mort = abbottp(r.mort, c);
        r.mlo = abbottp(r.mlo, c);
        r.mhi = abbottp(r.mhi, c);
    }
    r.mclass = mortclass(r.mort, g);
}

// The population's own fit: with natural mortality, after Abbott's
// correction by c, or the plain probit fit.  False, with the kind and the
// reason set, when it has no finite maximum.
bool ownfit(const SurveyPop &in, SurveyPopResult &r, ControlOptions co, bool controls, double c)
{
    int nd = static_cast<int>(in.rows.size());
    if (co.method == NAT_ABBOTT && controls) {
        r.abbott = true;
        abbottrows(r.data, c);
    } else if (co.cfitted(controls)) {
        BaselineResult b;
        b.pop().data = r.data;
        b.pop().lab = in.lab;
        fitnote note;
        if (!naturalbaseline(b, co, &note)) {
            r.kind = SurveyKind::nofit;
            r.why = nofittext(r.name.c_str(), note);
            return false;
        }
        r.fit = b.fit;
    }
    if (r.fit.np() == 0) {
        DataView view(nd, false);
        view.load(0, r.data);
        ndoses = nd;
        double start[2];
        startone(start, doses, nd);
        fitnote note;
        if (fitmodel(nd, model1, start, r.fit, &note) != NEWTON_OK) {
            r.kind = SurveyKind::nofit;
            r.why = nofittext(r.name.c_str(), note);
            return false;
        }
    }
    if (r.abbott) {
        r.fit.natural = NAT_ABBOTT;
        r.fit.c = c;
    }
    return true;
}

// The population on its own: refusal, one dose, or its fit and lethal doses.
void own(const SurveyPop &in, SurveyPopResult &r, ControlOptions co, const SurveyGrades &g)
{
    r.name = in.name;
    r.file = in.file;
    r.data = in.rows;
    r.lab = in.lab;
    int nd = static_cast<int>(in.rows.size());
    for (const DataRow &w : in.rows)
        r.subjects += w.subjects;
    for (const DataRow &w : in.lab.controls)
        r.subjects += w.subjects;
    if (const char *why = refusal(in.rows, r.name.c_str(), 1, nd > 1)) {
        r.why = why;
        return;
    }
    bool controls = hascontrols(in);
    double c = co.method == NAT_FIXED ? co.c : controlsum(in.lab.controls).rate();
    if ((controls || co.method == NAT_FIXED) && (nd == 1 || co.method == NAT_ABBOTT)) {
        if (!(c < 1)) {
            r.why = r.name + " controls: every control responded, so Abbott's correction cannot be made!";
            return;
        }
        r.cnat = c;
    }
    if (nd == 1) {
        onedose(in, r, co, controls, c, g);
        return;
    }
    if (!ownfit(in, r, co, controls, c))
        return;
    r.kind = SurveyKind::fitted;
    r.z = pctcrit(r.fit);
    r.tcrit = r.fit.heter != 1;
    const double ps[3] = {0.5, 0.9, 0.99};
    for (int k = 0; k < 3; k++)
        r.lc[k] = fieller(r.fit, r.z, ps[k]);
    r.flat = flatresponse(r.data);
}

// The population against the reference: the fits of the combined analysis
// of the pair, the ratio tests and the two likelihood-ratio tests; for a
// population without a finite maximum, the bounds that analysis gives.
// With natural mortality each keeps its own C and the models constrain the
// curves, as in the combined analysis.
void compare(const SurveyPopResult &ref, SurveyPopResult &r, ControlOptions co)
{
    std::vector<PopulationRecord> pops(2);
    pops[0].data = ref.data;
    pops[1].data = r.data;
    pops[0].lab = ref.lab;
    pops[1].lab = r.lab;
    CombinedResult c;
    if (co.cfitted(!ref.lab.controls.empty() || !r.lab.controls.empty())) {
        // A population without controls keeps C = 0, as in its own fit.
        co.zerowithout = true;
        c = naturalcombined(pops, co);
    } else {
        // The population's and the reference's own fits are those of the
        // pair's analysis: taken, not made again.
        auto own = [](const SurveyPopResult &p) { return p.kind == SurveyKind::fitted ? &p.fit : nullptr; };
        c = computecombined(pops, {own(ref), own(r)});
    }
    if (r.kind == SurveyKind::nofit) {
        if (c.stage == Stage::done)
            r.bounds = profilebounds(c);
        return;
    }
    if (!c.fitted) {
        r.cwhy = c.why;
        return;
    }
    r.compared = true;
    const Fit &f0 = c.own[0], &f2 = c.own[1];
    SeparateRatios q = separateratios(f0, f2);
    r.rrdf = q.df;
    r.rrz = q.z;
    r.rr50 = q.rr50;
    r.rr90 = q.rr90;
    r.rrflat = (flatresponse(ref.data) ? 1 : 0) | (flatresponse(r.data) ? 2 : 0);
    double sepchi = f0.chisq + f2.chisq;
    int sepdf = f0.df + f2.df;
    r.parallel = lrtest(c.full ? c.eqslopes.lr : c.slopes.g - (f0.g + f2.g), 1, sepchi, sepdf);
    if (c.hased50) {
        r.equaled50 = lrtest(c.eqed50free.lr, 1, sepchi, sepdf);
    } else if (!c.full) {
        // Two levels: the test of the combined analysis, under equal slopes.
        r.ed50slopes = true;
        r.equaled50 = lrtest(c.eqed50.lr, 1, c.slopes.chisq, c.slopes.df);
    } else {
        r.ed50why = c.ed50cause != NOFIT_NONE
                        ? std::string("the equal-ED50 model has no finite estimate - ") + nofitcause(c.ed50cause)
                        : c.why;
    }
}

// The band of a resistant population's RR50 (bands L, H; real ratios).
std::string band(double rr, const std::vector<double> &bands)
{
    std::string lo = figuref("%g", bands[0]), hi = figuref("%g", bands[1]);
    if (rr < bands[0])
        return "low, below " + lo;
    if (rr <= bands[1])
        return "moderate, " + lo + " to " + hi;
    return "high, above " + hi;
}

// The populations with a fit of their own, taken together: their rows and
// the sums of their fits' statistics.
struct Separate {
    std::vector<const std::vector<DataRow> *> sets;
    double g = 0, chisq = 0, bsum = 0;
    int df = 0, rows = 0;
    int levels = 0;   // rows with subjects
};

Separate separate(SurveyResult &s)
{
    Separate sep;
    for (size_t i = 0; i < s.pops.size(); i++) {
        const SurveyPopResult &p = s.pops[i];
        if (p.kind != SurveyKind::fitted)
            continue;
        s.members.push_back(static_cast<int>(i));
        sep.sets.push_back(&p.data);
        sep.g += p.fit.g;
        sep.chisq += p.fit.chisq;
        sep.df += p.fit.df;
        sep.rows += static_cast<int>(p.data.size());
        sep.levels += withsubjects(p.data);
        sep.bsum += slopeof(p.fit);
    }
    return sep;
}

// The common-slope model's statistics and estimates from its maximum est
// (intercepts, then the slope) with their errors se, and the test of
// equal slopes against the separate fits.
void commonmodel(SurveyResult &s, const Separate &sep, const std::vector<double> &est, const std::vector<double> &se)
{
    int rows = sep.rows;
    const auto &sets = sep.sets;
    // Its fit statistics as every other fit's: the program's normal tail.
    dvec fit(rows);
    int at = 0;
    for (size_t k = 0; k < sets.size(); k++)
        for (size_t i = 0; i < sets[k]->size(); i++, at++)
            fit[at] = model2.prob(est.data(), static_cast<int>(k), doses[at], s.nsep) * spd[at];
    fitstats(&s.g, &s.chisq, fit);
    s.df = sep.levels - (s.nsep + 1);
    s.heter = heterogeneity(s.df, s.chisq);
    double sc = std::sqrt(s.heter);
    s.common = true;
    s.slope = est.back();
    s.slopese = se.back() * sc;
    for (int k = 0; k < s.nsep; k++) {
        s.intercept.push_back(est[k]);
        s.interse.push_back(se[k] * sc);
        s.ed50.push_back(-est[k] / s.slope);
    }
    s.slopes = lrtest(s.g - sep.g, s.nsep - 1, sep.chisq, sep.df);
}

// The tests across the populations with their own fit and the common-slope model.
void across(SurveyResult &s)
{
    Separate sep = separate(s);
    const auto &sets = sep.sets;
    int rows = sep.rows;
    s.nsep = static_cast<int>(sets.size());
    if (s.nsep < 2) {
        s.globalwhy = "fewer than two populations have a fit of their own";
        return;
    }
    std::vector<double> start;
    double b = sep.bsum / s.nsep;
    for (int j : s.members) {
        const Fit &f = s.pops[j].fit;
        start.push_back(interceptof(f) / slopeof(f) * b);
    }
    start.push_back(b);
    std::vector<double> est, se;
    double ll;
    quietscreen quiet;
    DataView view(rows, false);
    int at = 0;
    for (const std::vector<DataRow> *w : sets) {
        view.load(at, *w);
        at += static_cast<int>(w->size());
    }
    ndoses = rows;
    if (commonslope(sets, start, est, se, &ll))
        commonmodel(s, sep, est, se);
    double one[2];
    startone(one, doses, rows);
    Fit pooled;
    fitnote note;
    if (fitmodel(rows, model1, one, pooled, &note) == NEWTON_OK)
        s.onecurve = lrtest(pooled.g - sep.g, 2 * (s.nsep - 1), sep.chisq, sep.df);
}

// The populations with their own fit, each with its own C (estimated, held
// at the known C, or 0 without controls): the joint fits of one curve and
// of a common slope through the joint natural-response model, G^2 over
// every level, the controls included, as each population's own fit has it.
void acrossnatural(SurveyResult &s, ControlOptions co)
{
    Separate sep = separate(s);
    s.nsep = static_cast<int>(sep.sets.size());
    if (s.nsep < 2) {
        s.globalwhy = "fewer than two populations have a fit of their own";
        return;
    }
    // The joint fits' information is dense in the parameters.
    if (s.nsep > 200) {
        s.globalwhy = "the joint fits with natural mortality are made for at most 200 populations";
        return;
    }
    std::vector<const std::vector<DataRow> *> t, c;
    std::vector<double> fixedc, cstart, start, all;
    double b = sep.bsum / s.nsep;
    for (int j : s.members) {
        const SurveyPopResult &p = s.pops[static_cast<size_t>(j)];
        t.push_back(&p.data);
        c.push_back(&p.lab.controls);
        bool free = co.method == NAT_ML && !p.lab.controls.empty();
        fixedc.push_back(co.method == NAT_FIXED ? co.c : free ? -1 : 0);
        cstart.push_back(free ? p.fit.c : -1);
        start.push_back(interceptof(p.fit) / slopeof(p.fit) * b);
        for (const DataRow &w : p.data)
            all.push_back(w.dose);
    }
    start.push_back(b);
    int free = static_cast<int>(std::count(fixedc.begin(), fixedc.end(), -1.0));
    // G^2 and Pearson chi-square of a joint fit over every level.
    auto stats = [&](const Model &m, const JointFit &f, double *g, double *chisq) {
        std::vector<DataRow> rows;
        std::vector<double> e;
        int k = static_cast<int>(t.size());
        for (int p = 0; p < k; p++) {
            double cp = f.c[static_cast<size_t>(p)];
            for (const DataRow &w : *c[static_cast<size_t>(p)])
                rows.push_back(w), e.push_back(cp * w.subjects);
            for (const DataRow &w : *t[static_cast<size_t>(p)]) {
                double f1 = probitlink.cdf(m.predictor(f.x.data(), p, w.dose, k));
                rows.push_back(w), e.push_back((cp + (1 - cp) * f1) * w.subjects);
            }
        }
        rowstats(rows, e, g, chisq);
        return withsubjects(rows);
    };
    int levels = 0;
    for (const std::vector<DataRow> *w : c)
        levels += withsubjects(*w);
    levels += sep.levels;
    JointFit cs = naturaljoint(model2, t, c, fixedc, start, cstart);
    if (cs.ok) {
        stats(model2, cs, &s.g, &s.chisq);
        s.df = levels - (s.nsep + 1) - free;
        s.heter = heterogeneity(s.df, s.chisq);
        double sc = std::sqrt(s.heter);
        s.common = true;
        s.slope = cs.x.back();
        s.slopese = std::sqrt(cs.cov[s.nsep][s.nsep]) * sc;
        for (int k = 0; k < s.nsep; k++) {
            s.intercept.push_back(cs.x[static_cast<size_t>(k)]);
            s.interse.push_back(std::sqrt(cs.cov[k][k]) * sc);
            s.ed50.push_back(-cs.x[static_cast<size_t>(k)] / s.slope);
        }
        s.slopes = lrtest(s.g - sep.g, s.nsep - 1, sep.chisq, sep.df);
    }
    double one[2];
    startone(one, all.data(), static_cast<int>(all.size()));
    JointFit oc = naturaljoint(model1, t, c, fixedc, {one[0], one[1]}, cstart);
    if (oc.ok) {
        double g, chisq;
        stats(model1, oc, &g, &chisq);
        s.onecurve = lrtest(g - sep.g, 2 * (s.nsep - 1), sep.chisq, sep.df);
    }
}

// The ED50 of a fit on the analysis scale and its variance by the delta
// method from vc (which carries the fit's heterogeneity factor).
void ed50var(const Fit &f, double *mu, double *v)
{
    double a = interceptof(f), b = slopeof(f), m = -a / b;
    int ia = interceptix(f, 0), ib = slopeix(f, 0);
    *mu = m;
    *v = (f.vc[ia][ia] + 2 * m * f.vc[ia][ib] + m * m * f.vc[ib][ib]) / (b * b);
}

} // namespace

Dominance surveydominance(const SurveyResult &s, const std::vector<std::string> &names, bool hasdose, double dose,
                          ControlOptions co)
{
    Dominance out;
    out.asked = true;
    out.hasdose = hasdose;
    out.dose = dose;
    const SurveyPopResult *p[3] = {};
    for (int i = 0; i < 3 && i < static_cast<int>(names.size()); i++) {
        out.names[i] = names[static_cast<size_t>(i)];
        for (const SurveyPopResult &q : s.pops)
            if (q.name == out.names[i] && !p[i])
                p[i] = &q;
    }
    for (int i = 0; i < 3; i++) {
        if (!p[i]) {
            out.why = "no population '" + out.names[i] + "'";
            return out;
        }
        if (p[i]->kind != SurveyKind::fitted || p[i]->flat) {
            out.why = out.names[i] + " has no finite LC50";
            return out;
        }
    }
    // X1, X2, X3: RR, F1, SS.
    const SurveyPopResult *rr = p[0], *ss = p[1], *f1 = p[2];
    double x1, x2, x3, v1, v2, v3;
    ed50var(rr->fit, &x1, &v1);
    ed50var(f1->fit, &x2, &v2);
    ed50var(ss->fit, &x3, &v3);
    for (const SurveyPopResult *q : {rr, ss, f1})
        out.df += q->fit.heter != 1 ? q->fit.df : 0;
    out.crit = out.df > 0 ? critt(out.df, 0.025) : critz(0.025);
    // R = N / M, N = X2 - X3, M = X1 - X3: Fieller's roots of
    // (N - R M)^2 = t^2 (var N - 2 R cov + R^2 var M).
    double n = x2 - x3, m = x1 - x3, vn = v2 + v3, vm = v1 + v3, cnm = v3, t2 = out.crit * out.crit;
    double qa = m * m - t2 * vm, qb = n * m - t2 * cnm, qc = n * n - t2 * vn;
    if (!(qa > 0)) {
        out.why = "the log LC50s of " + out.names[0] + " and " + out.names[1] + " do not differ significantly";
        return out;
    }
    out.d = 2 * n / m - 1;
    double disc = qb * qb - qa * qc;
    if (disc >= 0) {
        double r = std::sqrt(disc);
        out.limits = true;
        out.lo = 2 * (qb - r) / qa - 1;
        out.hi = 2 * (qb + r) / qa - 1;
        out.words = dominancewords(out.d, out.lo, out.hi);
    }
    // Parallelism among the three: the tests across populations on them alone.
    SurveyResult three;
    three.natural = s.natural;
    three.pops = {*rr, *ss, *f1};
    if (s.natural != NAT_NONE)
        acrossnatural(three, co);
    else
        across(three);
    out.parallel = three.slopes;
    out.parallelwhy = three.globalwhy;
    if (hasdose) {
        auto mort = [&](const SurveyPopResult *q) { return probitlink.cdf(interceptof(q->fit) + slopeof(q->fit) * dose); };
        double mr = mort(rr), ms = mort(ss), mf = mort(f1);
        if (mr != ms)
            out.dml = (mf - ms) / (mr - ms);
    }
    return out;
}

// The words of Stone's D from its limits.
std::string dominancewords(double d, double lo, double hi)
{
    bool m1 = lo <= -1 && -1 <= hi, p1 = lo <= 1 && 1 <= hi;
    if (m1 && p1)
        return "not determined (the limits include both -1 and 1)";
    if (m1)
        return "completely recessive";
    if (p1)
        return "completely dominant";
    if (hi < -1 || lo > 1)
        return "overdominant";
    return d < 0 ? "incompletely recessive" : "incompletely dominant";
}


void clopperpearson(double d, double n, double *lo, double *hi)
{
    using boost::math::beta_distribution;
    *lo = d <= 0 ? 0 : boost::math::quantile(beta_distribution<double>(d, n - d + 1), 0.025);
    *hi = d >= n ? 1 : boost::math::quantile(beta_distribution<double>(d + 1, n - d), 0.975);
}

std::string surveyverdict(const SurveyPopResult &r, bool reference, const SurveyGrades &g)
{
    std::string v;
    if (reference) {
        v = "reference";
    } else if (r.kind == SurveyKind::onedose) {
        v = r.mclass;
    } else if (r.kind == SurveyKind::nofit) {
        v = "no finite estimate";
    } else if (r.kind != SurveyKind::fitted) {
        v = "data refused";
    } else if (!r.compared) {
        v = "not compared";
    } else if (!r.equaled50.made) {
        v = r.parallel.padj < 0.05 ? "slopes differ; ED50s not compared" : "ED50s not compared";
    } else {
        bool ed = r.equaled50.padj < 0.05, sl = r.parallel.padj < 0.05;
        const ratio &q = r.rr50;
        // A flat curve has no ED50, so no side for the difference to lie on.
        if (ed && r.rrflat) {
            v = "differs; flat curve, no ED50";
        } else if (ed && q.limits && q.lo > 0) {
            v = "resistant";
            if (!g.bands.empty() && g.logbase > 0)
                v += ", RR50 band: " + band(std::pow(g.logbase, q.est), g.bands);
        } else if (ed && q.limits && q.hi < 0) {
            v = "more susceptible";
        } else {
            v = "no difference shown";
        }
        if (sl)
            v += ", slopes differ";
    }
    return v;
}

SurveyResult computesurvey(const std::vector<SurveyPop> &pops, int threads, ControlOptions co,
                           const SurveyGrades &grades)
{
    SurveyResult s;
    s.grades = grades;
    int n = static_cast<int>(pops.size());
    s.pops.resize(pops.size());
    if (n == 0)
        return s;
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    s.threads = threads > 0 ? threads : n >= 64 ? static_cast<int>(std::min(hw, 64u)) : 1;
    s.threads = std::max(1, std::min(s.threads, n));
    quietscreen quiet;
    own(pops[0], s.pops[0], co, grades);
    SurveyPopResult &ref = s.pops[0];
    s.reffit = ref.kind == SurveyKind::fitted;
    parallelfor(n - 1, s.threads, [&](int i) {
        SurveyPopResult &r = s.pops[i + 1];
        own(pops[i + 1], r, co, grades);
        if (s.reffit && (r.kind == SurveyKind::fitted || r.kind == SurveyKind::nofit))
            compare(ref, r, co);
        else if (r.kind == SurveyKind::fitted)
            r.cwhy = "the reference has no fit of its own";
    });
    std::vector<double> pp(n, NAN), pe(n, NAN);
    for (int i = 1; i < n; i++) {
        if (s.pops[i].parallel.made)
            pp[i] = s.pops[i].parallel.p;
        if (s.pops[i].equaled50.made)
            pe[i] = s.pops[i].equaled50.p;
    }
    pp = holm(pp);
    pe = holm(pe);
    for (int i = 0; i < n; i++) {
        s.pops[i].parallel.padj = pp[i];
        s.pops[i].equaled50.padj = pe[i];
        s.pops[i].verdict = surveyverdict(s.pops[i], i == 0, grades);
    }
    for (const SurveyPop &p : pops)
        if (p.rows.size() > 1 && co.cfitted(hascontrols(p)))
            s.natural = co.method == NAT_FIXED ? NAT_FIXED : NAT_ML;
    if (s.natural != NAT_NONE)
        acrossnatural(s, co);
    else
        across(s);
    return s;
}
