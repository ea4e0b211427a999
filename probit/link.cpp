// The logit and complementary log-log link rows (probit's own row lives
// beside the engine's loop), and the lookup of a link by its name.
#include <cmath>
#include <cstring>

#include "probit/probit.h"

namespace {

// log(1 + exp(x)) without overflow or loss in either tail.
double softplus(double x) { return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }

// F = 1 / (1 + exp(-t)), the logistic distribution.
namespace logistic {

double cdf(double t) { return t >= 0 ? 1 / (1 + std::exp(-t)) : std::exp(t) / (1 + std::exp(t)); }
double ccdf(double t) { return cdf(-t); }
double logcdf(double t) { return -softplus(-t); }
double logccdf(double t) { return -softplus(t); }
// f = F (1 - F), from the tail that keeps its digits.
double density(double t)
{
    double e = std::exp(-std::fabs(t));
    return e / ((1 + e) * (1 + e));
}
double dlogdensity(double t) { return -std::tanh(t / 2); }
double ddensity(double t) { return density(t) * dlogdensity(t); }
// log(p / (1 - p)); 1 - p is exact above one half (Sterbenz).
double quantile(double p)
{
    if (!(p > 0))
        return -INFINITY;
    if (!(p < 1))
        return p == 1 ? INFINITY : NAN;
    return std::log(p) - std::log1p(-p);
}
// d log F = 1 - F, d log(1 - F) = -F; both second derivatives are -f.
void dlogcdf(double t, double *d1, double *d2)
{
    *d1 = ccdf(t);
    *d2 = -density(t);
}
void dlogccdf(double t, double *d1, double *d2)
{
    *d1 = -cdf(t);
    *d2 = -density(t);
}

} // namespace logistic

// F = 1 - exp(-exp t), the Gumbel distribution of minima (Gompertz).
namespace gumbel {

double cdf(double t) { return -std::expm1(-std::exp(t)); }
double ccdf(double t) { return std::exp(-std::exp(t)); }
// Below F = 1/2 (exp t < ln 2) F itself keeps its digits, above it 1 - F.
double logcdf(double t)
{
    double e = std::exp(t);
    return e < 0.69314718055994530942 ? std::log(-std::expm1(-e)) : std::log1p(-std::exp(-e));
}
double logccdf(double t) { return -std::exp(t); }
double density(double t) { return std::exp(t - std::exp(t)); }
double dlogdensity(double t) { return 1 - std::exp(t); }
double ddensity(double t)
{
    double f = density(t);
    return f > 0 ? f * dlogdensity(t) : 0;
}
double quantile(double p)
{
    if (!(p > 0))
        return -INFINITY;
    if (!(p < 1))
        return p == 1 ? INFINITY : NAN;
    return std::log(-std::log1p(-p));
}
// With e = exp t: d log F = e / (exp e - 1) = r, and its derivative
// r (1 - e / (1 - exp -e)); the bracket is (1 - exp -e - e) / (1 - exp -e),
// whose numerator comes from its series where e is small.
void dlogcdf(double t, double *d1, double *d2)
{
    double e = std::exp(t);
    if (!(e < 745)) {
        *d1 = 0;
        *d2 = 0;
        return;
    }
    double r = e / std::expm1(e), u = -std::expm1(-e);
    double top = e < 1e-3 ? -e * e * (0.5 - e * (1.0 / 6 - e * (1.0 / 24 - e / 120))) : u - e;
    *d1 = r;
    *d2 = r * (top / u);
}
void dlogccdf(double t, double *d1, double *d2)
{
    *d1 = -std::exp(t);
    *d2 = *d1;
}

} // namespace gumbel

} // namespace

const Link logitlink = {"logit",
                        logistic::cdf,
                        logistic::ccdf,
                        logistic::logcdf,
                        logistic::logccdf,
                        logistic::density,
                        logistic::ddensity,
                        logistic::dlogdensity,
                        logistic::quantile,
                        logistic::dlogcdf,
                        logistic::dlogccdf};

const Link clogloglink = {"cloglog",
                          gumbel::cdf,
                          gumbel::ccdf,
                          gumbel::logcdf,
                          gumbel::logccdf,
                          gumbel::density,
                          gumbel::ddensity,
                          gumbel::dlogdensity,
                          gumbel::quantile,
                          gumbel::dlogcdf,
                          gumbel::dlogccdf};

const Link *const links[3] = {&probitlink, &logitlink, &clogloglink};

const Link *linknamed(const char *name)
{
    for (const Link *l : links)
        if (std::strcmp(l->name, name) == 0)
            return l;
    return nullptr;
}
