// Joint natural-response fits over k populations, each with its own C: one
// curve for all, or equal slopes with each population's own intercept.  The
// likelihood engine and the one maximizer, on the curve's parameters and
// theta = log(C / (1 - C)) for each C estimated; a C that runs down to 0
// is held there.  The likelihood need not be concave, so the highest
// maximum is searched by a profile over the common slope (both signs, from
// a step between neighbouring doses down to a quarter deviate over the
// range), the rest maximised at each slope from a start at each dose and
// between two, and the profile's peaks refitted in full.
#include <algorithm>
#include <cmath>

#include "probit/probit.h"

namespace {

using Vec = std::vector<double>;
const double thetaedge = 30;   // C within about 1e-13 of 0 or 1
const double steepest = MaxOptions().steepest;

double logistic(double t) { return 1 / (1 + std::exp(-t)); }
double logit(double p) { return std::log(p / (1 - p)); }

// One problem: the populations, which C is estimated, and a parameter held
// where it is (-1 none).
struct Joint {
    const Model *model;
    const std::vector<const std::vector<DataRow> *> *t, *c;
    const std::vector<double> *fixedc;
    int k = 0, ncurve = 0;
    int fixed = -1;

    // The engine's problem on (curve, each estimated C), C itself at its index.
    FitProblem problem() const
    {
        FitProblem fp;
        fp.np = ncurve;
        for (int p = 0; p < k; p++) {
            double fc = (*fixedc)[static_cast<size_t>(p)];
            if (fc < 0)
                fp.pops.push_back({Natural::estimated, 0, fp.np++});
            else if (fc > 0)
                fp.pops.push_back({Natural::fixed, fc, -1});
            else
                fp.pops.push_back({Natural::none, 0, -1});
        }
        for (int p = 0; p < k; p++) {
            for (const DataRow &w : *(*t)[static_cast<size_t>(p)])
                addrow(fp, *model, p, k, w.dose, w.deaths, w.subjects);
            addrows(fp, *(*c)[static_cast<size_t>(p)], -1, -1, p, true);
        }
        return fp;
    }
};

// The point on C from the point on theta.
Vec onc(const FitProblem &fp, const double *x)
{
    Vec h(x, x + fp.np);
    for (const Natural &n : fp.pops)
        if (n.form == Natural::estimated)
            h[static_cast<size_t>(n.at)] = logistic(x[n.at]);
    return h;
}

struct Found {
    bool ok = false;
    double ll = -INFINITY;
    Vec x;                     // every parameter, theta at each estimated C
    std::vector<bool> zero;    // an estimated C held at 0
};

// Newton's method on pb from x (theta at each estimated C) until a maximum;
// a theta past -thetaedge puts that C at 0, held, and the fit goes on;
// past +thetaedge (C tends to 1) or a slope run off steep is no maximum.
// fixed: a parameter held where it is (-1 none).
Found fitfrom(const FitProblem &pb, Vec x, std::vector<bool> zero, int fixed = -1, int maxiter = 200,
              double tol = 1e-12)
{
    Found out;
    zero.resize(pb.pops.size(), false);
    // The slopes' columns and the dose range, for the steep rule.
    std::vector<int> slopes;
    double lo = INFINITY, hi = -INFINITY;
    for (const EngineRow &w : pb.rows)
        if (!w.control && w.b >= 0) {
            if (std::find(slopes.begin(), slopes.end(), w.b) == slopes.end())
                slopes.push_back(w.b);
            lo = std::min(lo, w.dose), hi = std::max(hi, w.dose);
        }
    double range = hi > lo ? hi - lo : 0;
    for (size_t round = 0; round <= pb.pops.size(); round++) {
        FitProblem fp = pb;
        std::vector<int> held;
        if (fixed >= 0)
            held.push_back(fixed);
        for (size_t p = 0; p < zero.size(); p++)
            if (zero[p] && fp.pops[p].form == Natural::estimated) {
                held.push_back(fp.pops[p].at);
                fp.pops[p] = {Natural::fixed, 0, -1};
            }
        Objective fn;
        fn.np = fp.np;
        fn.value = [&](const double *z) {
            Vec h = onc(fp, z);
            return evaluate(fp, h.data());
        };
        fn.derivs = [&](const double *z, double *g, Square &info) {
            Vec h = onc(fp, z);
            Square hs;
            evaluate(fp, h.data(), g, &hs, false);
            for (const Natural &n : fp.pops) {
                if (n.form != Natural::estimated)
                    continue;
                // From C to theta: dC/dtheta = C(1 - C), d2C/dtheta2 = C(1 - C)(1 - 2C).
                int ci = n.at;
                double cc = h[static_cast<size_t>(ci)], j1 = cc * (1 - cc), j2 = j1 * (1 - 2 * cc);
                hs[ci][ci] = hs[ci][ci] * j1 * j1 + g[ci] * j2;
                for (int i = 0; i < fp.np; i++)
                    if (i != ci)
                        hs[i][ci] = hs[ci][i] = hs[ci][i] * j1;
                g[ci] *= j1;
            }
            info = Square(fp.np);
            for (int i = 0; i < fp.np; i++)
                for (int j = 0; j < fp.np; j++)
                    info[i][j] = -hs[i][j];
            for (int j : held) {
                g[j] = 0;
                for (int i = 0; i < fp.np; i++)
                    info[i][j] = info[j][i] = 0;
                info[j][j] = 1;
            }
        };
        int low = -1;
        bool high = false;
        fn.check = [&](const double *z) {
            for (int j : slopes)
                if (std::fabs(z[j]) * range > steepest)
                    return SolveOutcome::diverges;
            for (size_t p = 0; p < fp.pops.size(); p++) {
                const Natural &n = fp.pops[p];
                if (n.form == Natural::estimated && std::fabs(z[n.at]) > thetaedge) {
                    low = z[n.at] < 0 ? static_cast<int>(p) : -1;
                    high = z[n.at] > 0;
                    return SolveOutcome::stopped;
                }
            }
            return SolveOutcome::converged;
        };
        MaxOptions o;
        o.maxiter = maxiter;
        o.tolerance = tol;
        double f;
        SolveOutcome r = maximize(fn, x.data(), o, &f);
        if ((r != SolveOutcome::converged && r != SolveOutcome::stopped) || high)
            return out;
        if (low < 0) {
            out.ok = true;
            out.ll = f;
            out.x = x;
            out.zero = zero;
            return out;
        }
        zero[static_cast<size_t>(low)] = true;
    }
    return out;
}

// The controls' pooled proportion of population p with the treated rows on
// the low side of a curve of slope b through mu, as a theta.
double thetastart(const Joint &jp, int p, double b, double mu)
{
    double d = 0.5, n = 1;
    for (const DataRow &w : *(*jp.c)[static_cast<size_t>(p)])
        d += w.deaths, n += w.subjects;
    for (const DataRow &w : *(*jp.t)[static_cast<size_t>(p)])
        if (b * (w.dose - mu) < 0)
            d += w.deaths, n += w.subjects;
    return logit(d / n);
}

// The distinct doses of rows with subjects.
Vec distinct(const Joint &jp, int only = -1)
{
    Vec xs;
    for (int p = 0; p < jp.k; p++)
        if (only < 0 || p == only)
            for (const DataRow &w : *(*jp.t)[static_cast<size_t>(p)])
                if (w.subjects > 0)
                    xs.push_back(w.dose);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    return xs;
}

// The points a profile starts from: each dose and midway between two.
Vec centres(const Vec &xs)
{
    Vec mu;
    for (size_t i = 0; i < xs.size(); i++) {
        mu.push_back(xs[i]);
        if (i + 1 < xs.size())
            mu.push_back((xs[i] + xs[i + 1]) / 2);
    }
    return mu;
}

// The best of one curve's problem jp (model1) at the slope b held: from
// each centre, and from warm (when it is a point of this problem).
Found atslope(Joint jp, double b, const Vec &mus, const Found &warm)
{
    jp.fixed = 1;
    Found best;
    FitProblem fp = jp.problem();
    auto trial = [&](Vec x, const std::vector<bool> &zero) {
        Found f = fitfrom(fp, std::move(x), zero, jp.fixed, 40, 1e-9);
        if (f.ok && f.ll > best.ll)
            best = f;
    };
    if (warm.ok) {
        Vec x = warm.x;
        double mu = -x[0] / x[1];
        x[1] = b;
        x[0] = -b * mu;
        trial(x, warm.zero);
    }
    for (double mu : mus) {
        Vec x = {-b * mu, b};
        for (int p = 0; p < jp.k; p++)
            if ((*jp.fixedc)[static_cast<size_t>(p)] < 0)
                x.push_back(thetastart(jp, p, b, mu));
        trial(x, {});
    }
    return best;
}

// A point of the profile in the joint layout: the curve, then the theta of
// each C estimated, with the Cs at 0 marked.
struct Point {
    double ll = -INFINITY;
    Vec x;
    std::vector<bool> zero;
};

} // namespace

JointFit naturaljoint(const Model &model, const std::vector<const std::vector<DataRow> *> &treated,
                      const std::vector<const std::vector<DataRow> *> &controls, const std::vector<double> &fixedc,
                      const std::vector<double> &start, const std::vector<double> &cstart)
{
    JointFit out;
    Joint jp;
    jp.model = &model;
    jp.t = &treated;
    jp.c = &controls;
    jp.fixedc = &fixedc;
    jp.k = static_cast<int>(treated.size());
    jp.ncurve = model.np(jp.k);
    Vec xs = distinct(jp);
    FitProblem whole = jp.problem();
    bool slopes = &model == &model2;

    // The full fit from a point of the joint layout.
    Found best;
    auto refit = [&](Vec x, const std::vector<bool> &zero) {
        Found f = fitfrom(whole, std::move(x), zero);
        if (f.ok && f.ll > best.ll)
            best = f;
    };
    {
        Vec x = start;
        for (int p = 0; p < jp.k; p++)
            if (fixedc[static_cast<size_t>(p)] < 0) {
                double c0 = cstart.empty() ? -1 : cstart[static_cast<size_t>(p)];
                x.push_back(logit(std::min(std::max(c0 >= 0 ? c0 : 0.5, 1e-6), 1 - 1e-6)));
            }
        refit(x, {});
    }

    // The profile over the common slope: with equal slopes each
    // population's own intercept and C, added slope by slope.
    double profbest = -INFINITY;
    std::vector<Point> cands;
    for (int sign : {1, -1}) {
        Vec grid = profileslopes(xs, sign);
        std::vector<Point> pts(grid.size());
        int blocks = slopes ? jp.k : 1;
        std::vector<Found> warm(static_cast<size_t>(blocks));
        std::vector<Vec> mus(static_cast<size_t>(blocks));
        std::vector<std::vector<const std::vector<DataRow> *>> tb(static_cast<size_t>(blocks)), cb(tb);
        std::vector<std::vector<double>> fb(static_cast<size_t>(blocks));
        for (int q = 0; q < blocks; q++) {
            mus[static_cast<size_t>(q)] = centres(distinct(jp, slopes ? q : -1));
            for (int p = 0; p < jp.k; p++)
                if (!slopes || p == q) {
                    tb[static_cast<size_t>(q)].push_back(treated[static_cast<size_t>(p)]);
                    cb[static_cast<size_t>(q)].push_back(controls[static_cast<size_t>(p)]);
                    fb[static_cast<size_t>(q)].push_back(fixedc[static_cast<size_t>(p)]);
                }
        }
        for (size_t i = 0; i < grid.size(); i++) {
            Point pt;
            pt.ll = 0;
            pt.x.assign(static_cast<size_t>(jp.ncurve), 0);
            pt.zero.assign(treated.size(), false);
            Vec thetas;
            for (int q = 0; q < blocks && pt.ll > -INFINITY; q++) {
                Joint one = jp;
                one.model = &model1;
                one.t = &tb[static_cast<size_t>(q)];
                one.c = &cb[static_cast<size_t>(q)];
                one.fixedc = &fb[static_cast<size_t>(q)];
                one.k = static_cast<int>(tb[static_cast<size_t>(q)].size());
                one.ncurve = 2;
                Found f = atslope(one, grid[i], mus[static_cast<size_t>(q)], warm[static_cast<size_t>(q)]);
                warm[static_cast<size_t>(q)] = f;
                if (!f.ok) {
                    pt.ll = -INFINITY;
                    break;
                }
                pt.ll += f.ll;
                if (slopes) {
                    pt.x[static_cast<size_t>(model.intercept(q, jp.k))] = f.x[0];
                    pt.x[static_cast<size_t>(model.slope(q, jp.k))] = grid[i];
                    pt.zero[static_cast<size_t>(q)] = f.zero[0];
                } else {
                    pt.x = {f.x[0], f.x[1]};
                    pt.zero = f.zero;
                }
                thetas.insert(thetas.end(), f.x.begin() + 2, f.x.end());
            }
            if (!(pt.ll > -INFINITY))
                continue;
            pt.x.insert(pt.x.end(), thetas.begin(), thetas.end());
            pts[i] = pt;
            profbest = std::max(profbest, pt.ll);
        }
        for (size_t i = 0; i < pts.size(); i++) {
            if (!(pts[i].ll > -INFINITY))
                continue;
            bool up = i == 0 || !(pts[i - 1].ll > pts[i].ll), down = i + 1 == pts.size() || !(pts[i + 1].ll > pts[i].ll);
            if (up && down)
                cands.push_back(pts[i]);
        }
    }
    std::sort(cands.begin(), cands.end(), [](const Point &u, const Point &v) { return u.ll > v.ll; });
    for (size_t i = 0; i < cands.size() && i < 3; i++)
        refit(cands[i].x, cands[i].zero);
    // The profile rising above every finite fit: the supremum lies at a
    // slope beyond the grid (a step), and there is no finite maximum.
    if (!best.ok || profbest > best.ll + 1e-8 * (1 + std::fabs(best.ll)))
        return out;

    out.ok = true;
    out.loglik = best.ll;
    FitProblem fp = whole;
    std::vector<int> held;
    for (size_t p = 0; p < fp.pops.size(); p++)
        if (best.zero[p] && fp.pops[p].form == Natural::estimated) {
            held.push_back(fp.pops[p].at);
            fp.pops[p] = {Natural::fixed, 0, -1};
        }
    Vec h = onc(fp, best.x.data());
    out.x.assign(h.begin(), h.begin() + jp.ncurve);
    for (int p = 0; p < jp.k; p++) {
        const Natural &n = fp.pops[static_cast<size_t>(p)];
        out.c.push_back(n.form == Natural::estimated ? h[static_cast<size_t>(n.at)] : n.form == Natural::fixed ? n.c : 0);
        out.cat.push_back(n.form == Natural::estimated ? n.at : -1);
    }
    Vec g(static_cast<size_t>(fp.np));
    Square hs, info(fp.np), l;
    evaluate(fp, h.data(), g.data(), &hs, false);
    for (int a = 0; a < fp.np; a++)
        for (int b = 0; b < fp.np; b++)
            info[a][b] = -hs[a][b];
    for (int a : held) {
        for (int b = 0; b < fp.np; b++)
            info[a][b] = info[b][a] = 0;
        info[a][a] = 1;
    }
    if (!cholesky(info, l)) {
        out.ok = false;
        return out;
    }
    out.cov = Square(fp.np);
    cholinverse(l, out.cov.rows());
    for (int a : held)
        out.cov[a][a] = 0;
    return out;
}

double naturalmax(const FitProblem &pb, const std::vector<std::vector<double>> &starts, std::vector<double> *at)
{
    Found best;
    for (const Vec &s : starts) {
        Vec x = s;
        for (const Natural &n : pb.pops)
            if (n.form == Natural::estimated)
                x[static_cast<size_t>(n.at)] = logit(std::min(std::max(s[static_cast<size_t>(n.at)], 1e-9), 1 - 1e-9));
        Found f = fitfrom(pb, x, {});
        if (f.ok && f.ll > best.ll)
            best = f;
    }
    if (best.ok && at) {
        *at = onc(pb, best.x.data());
        for (size_t p = 0; p < pb.pops.size(); p++)
            if (best.zero[p] && pb.pops[p].form == Natural::estimated)
                (*at)[static_cast<size_t>(pb.pops[p].at)] = 0;
    }
    return best.ll;
}
