// The likelihood engine: one pass over the design rows gives the
// log-likelihood, its gradient and the exact observed Hessian.  Each term
// is added in row order, so a problem's figures do not depend on who
// evaluates it or on how many threads run beside it.
#include <cmath>

#include "dist/dist.h"
#include "probit/probit.h"

namespace {

const double logroot2pi = 0.91893853320467274178;
const double invroot2pi = 0.39894228040143267794;

// Below this deviate erfc nears the end of the doubles; the asymptotic
// series of the tail is accurate to about 1e-13 there.
const double farleft = -37;

// 1 - (tail series of Phi(t) * (-t) / phi(t)), for t < farleft.
double series(double t)
{
    double u = 1 / (t * t);
    return u * (-1 + u * (3 + u * (-15 + u * 105)));
}

} // namespace

double logphi(double t)
{
    if (t < farleft)
        return -t * t / 2 - std::log(-t) - logroot2pi + std::log1p(series(t));
    if (t < 0)
        return std::log(normtail(-t));
    return std::log1p(-normtail(t));
}

void mills(double t, double *lambda, double *kappa)
{
    if (t < farleft) {
        double r = series(t), s = 1 + r;
        *lambda = -t / s;
        *kappa = *lambda * (t * r / s);
        return;
    }
    double phi = std::exp(-t * t / 2 - logroot2pi);
    double cdf = normtail(-t);
    *lambda = phi / cdf;
    *kappa = *lambda * (t + *lambda);
}

namespace {

// The probit link: F = Phi, the standard normal distribution function,
// from erfc so that neither tail loses digits to cancellation.  A type of
// its own, so that the engine's loop calls it directly.
struct Probit {
    static double cdf(double t) { return normtail(-t); }
    static double ccdf(double t) { return normtail(t); }
    static double logcdf(double t) { return logphi(t); }
    static double logccdf(double t) { return logphi(-t); }
    static double density(double t) { return invroot2pi * std::exp(-t * t / 2); }
    static double ddensity(double t) { return -t * density(t); }
    static double dlogdensity(double t) { return -t; }

    // Acklam's rational approximation (relative error about 1e-9), then one
    // Halley step on the tail nearer to p, which leaves it at full precision.
    static double quantile(double p)
    {
        if (!(p > 0))
            return -INFINITY;
        if (!(p < 1))
            return p == 1 ? INFINITY : NAN;
        static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                                   1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
        static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                   6.680131188771972e+01, -1.328068155288572e+01};
        static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                   -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
        static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                   3.754408661907416e+00};
        double q = p < 0.5 ? p : 1 - p, x;
        if (q < 0.02425) {
            double r = std::sqrt(-2 * std::log(q));
            x = (((((c[0] * r + c[1]) * r + c[2]) * r + c[3]) * r + c[4]) * r + c[5]) /
                ((((d[0] * r + d[1]) * r + d[2]) * r + d[3]) * r + 1);
        } else {
            double u = q - 0.5, r = u * u;
            x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * u /
                (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
        }
        // x solves Phi(x) = q with q <= 1/2 (x <= 0): refine there, where
        // Phi(x) is not rounded against 1, and mirror.  The 1 - p of a p above
        // one half is exact (Sterbenz).
        // Below 1e-300 the density at x nears the end of the doubles.
        if (q > 1e-300) {
            double u = (normtail(-x) - q) / density(x);
            x = x - u / (1 + x * u / 2);
        }
        return p < 0.5 ? x : -x;
    }

    static void dlogcdf(double t, double *d1, double *d2)
    {
        double lam, kap;
        mills(t, &lam, &kap);
        *d1 = lam;
        *d2 = -kap;
    }

    // log(1 - Phi(t)) = log Phi(-t).
    static void dlogccdf(double t, double *d1, double *d2)
    {
        double lam, kap;
        mills(-t, &lam, &kap);
        *d1 = -lam;
        *d2 = -kap;
    }
};

} // namespace

const Link probitlink = {"probit", Probit::cdf, Probit::ccdf, Probit::logcdf, Probit::logccdf, Probit::density,
                         Probit::ddensity, Probit::dlogdensity, Probit::quantile, Probit::dlogcdf, Probit::dlogccdf};

const Natural &FitProblem::natural(int p) const
{
    static const Natural absent;
    return p >= 0 && static_cast<size_t>(p) < pops.size() ? pops[static_cast<size_t>(p)] : absent;
}

void addrows(FitProblem &pb, const std::vector<DataRow> &rows, int a, int b, int pop, bool controls)
{
    for (const DataRow &w : rows)
        pb.rows.push_back({0, a, b, w.dose, w.deaths, w.subjects, pop, controls});
}

namespace {

// Derivatives of a row's log-likelihood in eta (fz, fzz), in C (fc, fcc)
// and across; its terms go straight onto the running sum, one by one.
struct Terms {
    double fz = 0, fzz = 0, fzc = 0, fc = 0, fcc = 0;
};

// Without natural response: dead log F + alive log(1 - F).
template <class L>
void anyplain(const L &l, double z, double dead, double alive, bool deriv, Terms &t, double *sum)
{
    double d1, d2;
    if (dead > 0) {
        if (sum)
            *sum += dead * l.logcdf(z);
        if (deriv) {
            l.dlogcdf(z, &d1, &d2);
            t.fz += dead * d1;
            t.fzz += dead * d2;
        }
    }
    if (alive > 0) {
        if (sum)
            *sum += alive * l.logccdf(z);
        if (deriv) {
            l.dlogccdf(z, &d1, &d2);
            t.fz += alive * d1;
            t.fzz += alive * d2;
        }
    }
}

void plain(const Link &l, double z, double dead, double alive, bool deriv, Terms &t, double *sum)
{
    anyplain(l, z, dead, alive, deriv, t, sum);
}

// The probit's terms of a row share their tails: Phi(t) and 1 - Phi(t)
// each from one erfc, the density from one exp, every figure the same
// double as the link's own functions give (logphi and mills), so a row
// costs two erfc at most.  Far out (and at 0) the link's functions serve.
void plain(const Probit &l, double z, double dead, double alive, bool deriv, Terms &t, double *sum)
{
    if (!(std::fabs(z) <= -farleft) || z == 0) {
        anyplain(l, z, dead, alive, deriv, t, sum);
        return;
    }
    bool low = z < 0;
    double e1 = NAN, e2 = NAN, phi = NAN;
    // Phi(z) is needed for log F below 0 and for either derivative of log F;
    // 1 - Phi(z) likewise above 0 and for those of log(1 - F).
    if ((dead > 0 && ((low && sum) || deriv)) || (alive > 0 && low && sum))
        e1 = normtail(-z);
    if ((alive > 0 && ((!low && sum) || deriv)) || (dead > 0 && !low && sum))
        e2 = normtail(z);
    if (deriv)
        phi = std::exp(-z * z / 2 - logroot2pi);
    if (dead > 0) {
        if (sum)
            *sum += dead * (low ? std::log(e1) : std::log1p(-e2));
        if (deriv) {
            double lam = phi / e1, kap = lam * (z + lam);
            t.fz += dead * lam;
            t.fzz += dead * -kap;
        }
    }
    if (alive > 0) {
        if (sum)
            *sum += alive * (low ? std::log1p(-e1) : std::log(e2));
        if (deriv) {
            double lam = phi / e2, kap = lam * (-z + lam);
            t.fz += alive * -lam;
            t.fzz += alive * -kap;
        }
    }
}

// P = C + (1 - C) F: dead log P + alive (log(1 - C) + log(1 - F)).  At
// C = 0 the deaths' term is log F itself, whose tail keeps its digits.
template <class L>
void natural(const L &l, double z, double c, double dead, double alive, bool deriv, Terms &t, double *sum)
{
    if (dead > 0) {
        double f = l.cdf(z), up = l.ccdf(z);
        double p = c > 0 ? c + (1 - c) * f : f;
        if (sum)
            *sum += dead * (c > 0 ? std::log(p) : l.logcdf(z));
        if (deriv) {
            double q, qz;
            if (c > 0) {
                q = (1 - c) * l.density(z) / p;
                qz = l.dlogdensity(z) * q - q * q;
            } else {
                l.dlogcdf(z, &q, &qz);
            }
            double s = up / p;
            t.fz += dead * q;
            t.fzz += dead * qz;
            t.fzc += dead * (-q / (1 - c) - q * s);
            t.fc += dead * s;
            t.fcc -= dead * s * s;
        }
    }
    if (alive > 0) {
        if (sum)
            *sum += alive * (std::log1p(-c) + l.logccdf(z));
        if (deriv) {
            double d1, d2;
            l.dlogccdf(z, &d1, &d2);
            t.fz += alive * d1;
            t.fzz += alive * d2;
            t.fc -= alive / (1 - c);
            t.fcc -= alive / ((1 - c) * (1 - c));
        }
    }
}

// Bin(n, C) of a control row; each term goes straight onto the sums.
template <class Sink>
void control(double c, double dead, double alive, int ci, double *g, Sink *H, double *sum)
{
    if (dead > 0) {
        if (sum)
            *sum += c > 0 ? dead * std::log(c) : -INFINITY;
        if (g && ci >= 0) {
            g[ci] += dead / c;
            if (H)
                H->at(ci, ci) -= dead / (c * c);
        }
    }
    if (alive > 0) {
        if (sum)
            *sum += alive * std::log1p(-c);
        if (g && ci >= 0) {
            g[ci] -= alive / (1 - c);
            if (H)
                H->at(ci, ci) -= alive / ((1 - c) * (1 - c));
        }
    }
}

// log P of P = F(zh) - F(zl) and its derivatives in zl and zh.  Each
// ratio f/P comes from the link's derivative of log F (or log(1 - F)) at
// the end and the ratio of the two ends' F in logarithms, so neither tail
// loses its digits: the lower tail's form where F(zh) is the smaller of
// F(zh) and 1 - F(zl), the upper tail's otherwise.
struct Ends {
    double lp = 0, gl = 0, gh = 0, ll = 0, hh = 0, lh = 0;
};

template <class L>
void ends(const L &l, double zl, double zh, bool deriv, Ends &e)
{
    bool left = std::isinf(zl) && zl < 0, right = std::isinf(zh) && zh > 0;
    double d1, d2;
    if (left && right)
        return;
    if (left) {
        e.lp = l.logcdf(zh);
        if (deriv)
            l.dlogcdf(zh, &e.gh, &e.hh);
        return;
    }
    if (right) {
        e.lp = l.logccdf(zl);
        if (deriv)
            l.dlogccdf(zl, &e.gl, &e.ll);
        return;
    }
    if (!(zh > zl)) {
        e.lp = -INFINITY;
        return;
    }
    double fh, fl;   // f(zh) / P and f(zl) / P
    double lh = l.logcdf(zh), sl = l.logccdf(zl);
    if (lh <= sl) {
        double u = l.logcdf(zl) - lh, w = -std::expm1(u);
        e.lp = lh + std::log1p(-std::exp(u));
        if (!deriv)
            return;
        l.dlogcdf(zh, &d1, &d2);
        fh = d1 / w;
        l.dlogcdf(zl, &d1, &d2);
        fl = d1 * std::exp(u) / w;
    } else {
        double u = l.logccdf(zh) - sl, w = -std::expm1(u);
        e.lp = sl + std::log1p(-std::exp(u));
        if (!deriv)
            return;
        l.dlogccdf(zl, &d1, &d2);
        fl = -d1 / w;
        l.dlogccdf(zh, &d1, &d2);
        fh = -d1 * std::exp(u) / w;
    }
    e.gh = fh;
    e.gl = -fl;
    e.hh = l.dlogdensity(zh) * e.gh - e.gh * e.gh;
    e.ll = l.dlogdensity(zl) * e.gl - e.gl * e.gl;
    e.lh = -e.gh * e.gl;
}

// An interval row's term and its derivatives onto the sums: each finite end
// has its own eta, in the row's columns.
template <class L, class Sink>
void intervalrow(const FitProblem &pb, const L &l, const EngineRow &w, const double *h, double *g, Sink *H,
                 double *sum)
{
    double x[2] = {w.dose, w.upper}, z[2];
    bool fin[2];
    int col[2] = {w.a, w.b};
    double dz[2][2];
    for (int e = 0; e < 2; e++) {
        fin[e] = !std::isinf(x[e]);
        if (!fin[e]) {
            z[e] = x[e];
            continue;
        }
        if (pb.product) {
            z[e] = h[w.a] * h[w.b] + x[e] * h[w.b];
            dz[e][0] = h[w.b], dz[e][1] = h[w.a] + x[e];
        } else {
            z[e] = w.b < 0 ? h[w.a] : w.a >= 0 ? h[w.a] + x[e] * h[w.b] : x[e] * h[w.b];
            dz[e][0] = 1, dz[e][1] = x[e];
        }
        if (w.off != 0)
            z[e] = w.off + z[e];
    }
    Ends en;
    ends(l, z[0], z[1], g != nullptr, en);
    if (sum && w.dead > 0)
        *sum += w.dead * en.lp;
    if (!g || !(w.dead > 0))
        return;
    double ge[2] = {en.gl, en.gh}, he[2][2] = {{en.ll, en.lh}, {en.lh, en.hh}};
    for (int e = 0; e < 2; e++) {
        if (!fin[e])
            continue;
        for (int i = 0; i < 2; i++) {
            if (col[i] < 0)
                continue;
            g[col[i]] += w.dead * ge[e] * dz[e][i];
            if (!H)
                continue;
            for (int f = 0; f < 2; f++) {
                if (!fin[f])
                    continue;
                for (int j = 0; j < 2; j++)
                    if (col[j] >= 0)
                        H->at(col[i], col[j]) += w.dead * he[e][f] * dz[e][i] * dz[f][j];
            }
        }
        if (pb.product && H) {
            H->at(w.a, w.b) += w.dead * ge[e];
            H->at(w.b, w.a) += w.dead * ge[e];
        }
    }
}

} // namespace

namespace {

// Where the Hessian's terms go.  Dense: every entry.  Arrow: the entries of
// a problem whose rows each touch one intercept and the slope (the last
// column), its diagonal and the slope's column; the slope's row mirrors
// that column, each term the same double, and is not kept.
struct Dense {
    Square &H;
    void clear(int np)
    {
        // A Hessian of the right size is cleared in place (the profiles call
        // this for every point of a grid).
        if (H.size() != np)
            H = Square(np);
        for (int i = 0; i < np; i++)
            for (int j = 0; j < np; j++)
                H[i][j] = 0;
    }
    double &at(int i, int j) { return H[i][j]; }
};

struct ArrowSink {
    Arrow &H;
    double mirror = 0;
    void clear(int np)
    {
        H.d.assign(static_cast<size_t>(np - 1), 0);
        H.c.assign(static_cast<size_t>(np - 1), 0);
        H.corner = 0;
    }
    double &at(int i, int j)
    {
        int k = static_cast<int>(H.d.size());
        if (i == j)
            return i < k ? H.d[static_cast<size_t>(i)] : H.corner;
        return j == k ? H.c[static_cast<size_t>(i)] : mirror;
    }
};

template <class L, class Sink>
double run(const FitProblem &pb, const L &l, const double *h, double *g, Sink *hess, bool withvalue)
{
    int np = pb.np;
    bool deriv = g || hess;
    if (hess)
        hess->clear(np);
    std::vector<double> gs;
    if (deriv && !g) {
        gs.assign(static_cast<size_t>(np), 0);
        g = gs.data();
    }
    if (g)
        for (int i = 0; i < np; i++)
            g[i] = 0;
    double sum = 0, *sp = withvalue ? &sum : nullptr;
    size_t nr = pb.rows.size(), n = nr + static_cast<size_t>(pb.columns.n);
    for (size_t i = 0; i < n; i++) {
        const EngineRow w = i < nr ? pb.rows[i] : pb.columns.row(static_cast<int>(i - nr));
        const Natural &nat = pb.natural(w.pop);
        double c = nat.form == Natural::estimated ? h[nat.at] : nat.form == Natural::fixed ? nat.c : 0;
        int ci = nat.form == Natural::estimated ? nat.at : -1;
        double alive = w.subj - w.dead;
        Terms t;
        // The columns eta depends on and d eta / d h there.
        int col[2] = {-1, -1};
        double dz[2] = {0, 0};
        if (w.control) {
            control(c, w.dead, alive, ci, g, hess, sp);
            continue;
        }
        if (w.interval) {
            intervalrow(pb, l, w, h, g, hess, sp);
            continue;
        }
        double z;
        if (pb.product) {
            z = h[w.a] * h[w.b] + w.dose * h[w.b];
            col[0] = w.a, dz[0] = h[w.b];
            col[1] = w.b, dz[1] = h[w.a] + w.dose;
        } else {
            z = w.b < 0 ? h[w.a] : w.a >= 0 ? h[w.a] + w.dose * h[w.b] : w.dose * h[w.b];
            col[0] = w.a, dz[0] = 1;
            col[1] = w.b, dz[1] = w.dose;
        }
        if (w.off != 0)
            z = w.off + z;
        if (nat.form == Natural::none)
            plain(l, z, w.dead, alive, deriv, t, sp);
        else
            natural(l, z, c, w.dead, alive, deriv, t, sp);
        if (!deriv)
            continue;
        for (int i = 0; i < 2; i++) {
            if (col[i] < 0)
                continue;
            g[col[i]] += t.fz * dz[i];
            if (!hess)
                continue;
            for (int j = 0; j < 2; j++)
                if (col[j] >= 0)
                    hess->at(col[i], col[j]) += t.fzz * dz[i] * dz[j];
            if (ci >= 0) {
                hess->at(col[i], ci) += t.fzc * dz[i];
                hess->at(ci, col[i]) += t.fzc * dz[i];
            }
        }
        if (pb.product && hess) {
            // d2 eta / dh[a] dh[b] = 1.
            hess->at(w.a, w.b) += t.fz;
            hess->at(w.b, w.a) += t.fz;
        }
        if (ci >= 0) {
            g[ci] += t.fc;
            if (hess)
                hess->at(ci, ci) += t.fcc;
        }
    }
    return sum;
}

template <class Sink>
double dispatch(const FitProblem &pb, const double *h, double *g, Sink *hess, bool withvalue)
{
    if (pb.link == &probitlink)
        return run(pb, Probit(), h, g, hess, withvalue);
    return run(pb, *pb.link, h, g, hess, withvalue);
}

} // namespace

double evaluate(const FitProblem &pb, const double *h, double *g, Square *hess, bool withvalue)
{
    if (!hess)
        return dispatch(pb, h, g, static_cast<Dense *>(nullptr), withvalue);
    Dense sink{*hess};
    return dispatch(pb, h, g, &sink, withvalue);
}

double evaluate(const FitProblem &pb, const double *h, double *g, Arrow *hess, bool withvalue)
{
    ArrowSink sink{*hess};
    return dispatch(pb, h, g, &sink, withvalue);
}
