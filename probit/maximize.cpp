// The maximizer.  At each point: Newton's step where the information is
// positive definite; else the step of the information damped on its
// diagonal (Marquardt 1963), since steepest ascent crawls along the narrow
// ridge of a steep curve; else steepest ascent.  Each direction is halved
// until it raises the value.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "probit/probit.h"

nofit FitStatus::code() const
{
    switch (cause) {
    case DataCause::rising:
        return NOFIT_RISING;
    case DataCause::falling:
        return NOFIT_FALLING;
    case DataCause::allzero:
        return NOFIT_ALLZERO;
    case DataCause::allfull:
        return NOFIT_ALLFULL;
    case DataCause::natural:
        return NOFIT_NATURAL;
    case DataCause::none:
        break;
    }
    switch (outcome) {
    case SolveOutcome::diverges:
        return NOFIT_DIVERGES;
    case SolveOutcome::noconverge:
        return NOFIT_NOCONVERGE;
    case SolveOutcome::infinite:
        return NOFIT_INFINITE;
    case SolveOutcome::ed50off:
        return NOFIT_ED50OFF;
    case SolveOutcome::flatoff:
        return NOFIT_FLATOFF;
    default:
        return NOFIT_NONE;
    }
}

FitStatus FitStatus::of(nofit n)
{
    FitStatus s;
    switch (n) {
    case NOFIT_RISING:
        s.cause = DataCause::rising;
        break;
    case NOFIT_FALLING:
        s.cause = DataCause::falling;
        break;
    case NOFIT_ALLZERO:
        s.cause = DataCause::allzero;
        break;
    case NOFIT_ALLFULL:
        s.cause = DataCause::allfull;
        break;
    case NOFIT_NATURAL:
        s.cause = DataCause::natural;
        break;
    case NOFIT_DIVERGES:
        s.outcome = SolveOutcome::diverges;
        break;
    case NOFIT_NOCONVERGE:
        s.outcome = SolveOutcome::noconverge;
        break;
    case NOFIT_INFINITE:
        s.outcome = SolveOutcome::infinite;
        break;
    case NOFIT_ED50OFF:
        s.outcome = SolveOutcome::ed50off;
        break;
    case NOFIT_FLATOFF:
        s.outcome = SolveOutcome::flatoff;
        break;
    case NOFIT_NONE:
        break;
    }
    return s;
}

namespace {

// Minus the Hessian, in place: the negation is exact.
void negate(Square &h)
{
    for (int i = 0; i < h.size(); i++)
        for (int j = 0; j < h.size(); j++)
            h[i][j] = -h[i][j];
}

void negate(Arrow &h)
{
    for (double &v : h.d)
        v = -v;
    for (double &v : h.c)
        v = -v;
    h.corner = -h.corner;
}

template <class Info>
BasicObjective<Info> engineobjective(const FitProblem &pb)
{
    BasicObjective<Info> fn;
    fn.np = pb.np;
    fn.value = [&pb](const double *x) { return evaluate(pb, x); };
    fn.derivs = [&pb](const double *x, double *g, Info &info) {
        evaluate(pb, x, g, &info, false);
        negate(info);
    };
    return fn;
}

} // namespace

Objective objective(const FitProblem &pb)
{
    return engineobjective<Square>(pb);
}

BasicObjective<Arrow> arrowobjective(const FitProblem &pb)
{
    return engineobjective<Arrow>(pb);
}

namespace {

enum class Dir { newton, damped, ascent, converged, failed };

// A Square the maximizer reads; any other information only the objective's solve.
template <class Info>
constexpr bool dense = std::is_same<Info, Square>::value;

bool dampedstep(const MaxOptions &o, const Square &info, const double *g, double *d)
{
    int np = info.size();
    double big = 0;
    for (int i = 0; i < np; i++)
        big = std::max(big, std::fabs(info[i][i]));
    if (!(big > 0) || !std::isfinite(big))
        return false;
    for (double lambda = o.lambda0; lambda <= o.lambdamax; lambda *= 10) {
        Square m = info, l;
        for (int i = 0; i < np; i++)
            m[i][i] += lambda * std::max(std::fabs(info[i][i]), 1e-8 * big);
        if (!cholesky(m, l))
            continue;
        double up = newtondir(l, g, d);
        return std::isfinite(up) && up > 0;
    }
    return false;
}

// The direction d at x (value f); on a Newton step, l the Cholesky factor.
template <class Info>
Dir direction(const BasicObjective<Info> &fn, const MaxOptions &o, const double *x, double f, Info &info, Square &l,
              double *d)
{
    std::vector<double> g(static_cast<size_t>(fn.np));
    fn.derivs(x, g.data(), info);
    double crit = 0;
    bool newton = false;
    if (fn.solve) {
        newton = fn.solve(info, g.data(), d, nullptr);
        for (int i = 0; newton && i < fn.np; i++)
            crit += g[i] * d[i];
    } else if constexpr (dense<Info>) {
        newton = cholesky(info, l);
        if (newton)
            crit = newtondir(l, g.data(), d);
    }
    if (newton) {
        if (!std::isfinite(crit))
            return Dir::failed;
        return crit < o.tolerance * (1 + std::fabs(f)) ? Dir::converged : Dir::newton;
    }
    if constexpr (dense<Info>) {
        if (o.marquardt && dampedstep(o, info, g.data(), d))
            return Dir::damped;
        return o.ascent && ascentstep(info, x, g.data(), d) ? Dir::ascent : Dir::failed;
    }
    return Dir::failed;
}

// x + t d for t = 1, 1/2, ... until the value passes f (less the slack):
// true with xn and *fn.
template <class Info>
bool rise(const BasicObjective<Info> &fn, const MaxOptions &o, const double *x, const double *d, double f,
          double *xn, double *fnew)
{
    double t = 1, floor = o.slack > 0 ? f - o.slack * std::fabs(f) : f;
    for (int halve = 0; halve <= o.maxhalve; halve++, t /= 2) {
        for (int i = 0; i < fn.np; i++)
            xn[i] = x[i] + t * d[i];
        *fnew = fn.value(xn);
        if (std::isfinite(*fnew) && (o.slack > 0 ? *fnew >= floor : *fnew > floor))
            return true;
    }
    return false;
}

// Whether info (just evaluated at the maximum) is positive definite, with
// l its factor when dense.
template <class Info>
bool definite(const BasicObjective<Info> &fn, const Info &info, double *g, double *d, Square &l)
{
    if (fn.solve)
        return fn.solve(info, g, d, nullptr);
    if constexpr (dense<Info>)
        return cholesky(info, l);
    return false;
}

template <class Info>
void inverse(const BasicObjective<Info> &fn, const Info &info, const Square &l, Info *vc)
{
    if (!vc)
        return;
    if constexpr (dense<Info>)
        *vc = Square(fn.np);
    if (fn.solve) {
        std::vector<double> g(static_cast<size_t>(fn.np)), d(g);
        fn.solve(info, g.data(), d.data(), vc);
    } else if constexpr (dense<Info>) {
        cholinverse(l, vc->rows());
    }
}

} // namespace

template <class Info>
SolveOutcome maximize(const BasicObjective<Info> &fn, double *x, const MaxOptions &o, double *f, Info *vc)
{
    int np = fn.np;
    double cur = fn.value(x);
    *f = cur;
    if (!std::isfinite(cur))
        return SolveOutcome::noconverge;
    std::vector<double> d(static_cast<size_t>(np)), xn(d);
    Info info;
    Square l;
    for (int iter = 0; iter < o.maxiter; iter++) {
        double next = -INFINITY;
        Dir dir = direction(fn, o, x, cur, info, l, d.data());
        if (dir == Dir::failed)
            return SolveOutcome::noconverge;
        // Converged, or no step raises the value: a Newton step that cannot
        // is at the maximum to the precision of the doubles.
        if (dir == Dir::converged || !rise(fn, o, x, d.data(), cur, xn.data(), &next)) {
            if (dir != Dir::converged && (dir != Dir::newton || !o.stall))
                return SolveOutcome::noconverge;
            inverse(fn, info, l, vc);
            return SolveOutcome::converged;
        }
        bool small = o.stepsize > 0;
        for (int i = 0; i < np; i++) {
            small = small && std::fabs(d[i]) / (1 + std::fabs(x[i])) < o.stepsize;
            x[i] = xn[i];
        }
        cur = next;
        *f = cur;
        if (fn.check) {
            SolveOutcome c = fn.check(x);
            if (c != SolveOutcome::converged)
                return c;
        }
        if (small && dir == Dir::newton) {
            fn.derivs(x, d.data(), info);
            if (!definite(fn, info, d.data(), xn.data(), l))
                return SolveOutcome::noconverge;
            inverse(fn, info, l, vc);
            return SolveOutcome::converged;
        }
    }
    return SolveOutcome::noconverge;
}

template SolveOutcome maximize(const Objective &, double *, const MaxOptions &, double *, Square *);
template SolveOutcome maximize(const BasicObjective<Arrow> &, double *, const MaxOptions &, double *, Arrow *);
