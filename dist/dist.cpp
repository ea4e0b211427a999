// Distribution functions.  Every operation order below is part of the
// result: the fitted covariances are second differences of log-likelihoods
// built on cdfnc, so the last bit of cdfnc shows in printed digits.
#include <cmath>

#include "dist/dist.h"

namespace {

// Ten significant digits each, and part of the printed results: a more exact value would shift the
// low digits of what is built on them. twopi is its own literal because 2 * pi would give
// 6.283185306.
const double pi = 3.141592653;
const double twopi = 6.283185307;

// No caller needs more than a few dozen steps; the cap only rules out a hang.
const int maxroot = 1000;

// Newton's method with a forward-difference slope on an upper tail T.
template <typename T>
double rootsearch(T tail, double p)
{
    // xlas starts a whole unit from x, so that the first test of the step against h lets the loop
    // run.
    double x = 0, xlas = 1, h = 1e-6;
    for (int it = 0; it < maxroot && std::fabs(x - xlas) > h; it++) {
        double t0 = tail(x);
        double dq = tail(x + h) - t0;
        // A flat stretch, as cdfnc has above 5, gives no slope to divide by; x is returned as it
        // stands then.
        if (dq == 0)
            break;
        xlas = x;
        x = x - h * (t0 - p) / dq;
    }
    return x;
}

} // namespace

double cdfnc(double zval)
{
    double zprob = 0;
    double az = std::fabs(zval);
    // The comparison is negated so that a NaN enters the branch and comes out as NaN; az <= 5.0
    // would turn it into probability 0.
    if (!(az > 5.0)) {
        double a = 1 / (1 + 0.2316419 * az);
        double a2 = a * a;
        double a3 = a2 * a;
        double a4 = a3 * a;
        double a5 = a4 * a;
        double num = 0.31938153 * a - 0.3565637822 * a2 + 1.781477937 * a3 - 1.821255978 * a4 +
                     1.330274429 * a5;
        zprob = num / std::sqrt(std::exp(zval * zval) * twopi);
    }
    // The polynomial gave the tail beyond |zval|, so a negative argument is reflected: -1.96 gives
    // 1 - 0.025 = 0.975.
    if (zval < 0)
        zprob = 1 - zprob;
    return zprob;
}

double critz(double p)
{
    return rootsearch([](double x) { return cdfnc(x); }, p);
}

double cdftc(int n, double p)
{
    double tprob = 0;
    if (n <= 0)
        return 1 - tprob;
    // Each branch below forms the lower tail from this angle and the last line subtracts it from
    // 1. For n = 1 and p = 1 the angle is pi / 4, the lower tail 0.75 and the result 0.25.
    double a = std::atan(p / std::sqrt(static_cast<double>(n)));
    if (n == 1) {
        tprob = a / pi + 0.5;
    } else if (n == 2) {
        tprob = std::sin(a) / 2 + 0.5;
    } else if (n == 3) {
        tprob = (a + std::sin(a) * std::cos(a)) / pi + 0.5;
    } else {
        double cosa = std::cos(a);
        double cossq = cosa * cosa;
        double prod = 1, sum = 0;
        if (n % 2 != 0) {
            for (int i = 1; i <= n - 4; i += 2) {
                double di = i;
                prod = ((di + 1) / (di + 2)) * cossq * prod;
                sum = sum + prod * cosa;
            }
            tprob = (a + std::sin(a) * (cosa + sum)) / pi + 0.5;
        } else {
            for (int i = 1; i <= n - 3; i += 2) {
                double di = i;
                prod = (di / (di + 1)) * cossq * prod;
                sum = sum + prod;
            }
            tprob = std::sin(a) * (1 + sum) / 2 + 0.5;
        }
    }
    return 1 - tprob;
}

double critt(int n, double p)
{
    return rootsearch([n](double x) { return cdftc(n, x); }, p);
}

double cdfchic(int df, double chsq)
{
    double a = 0.5 * df;
    double x = 0.5 * chsq;
    double chiprb = 1;
    if (!(x > 0.0001))
        return 1;
    if (!(a > 0.49))
        return 1;
    // temp starts below sum to let either loop begin; both stop once a term no longer raises the
    // sum.
    double term = 1, sum = 0, temp = sum - 1, cofn = a, fact;
    // Here chiprb stays 1 and fact is negative, so the last step subtracts the lower tail. df = 2,
    // chsq = 4 gives a = 1, x = 2, a sum of 3.195 and 1 - 0.865 = 0.135.
    if (x < a || x < 13) {
        fact = -a;
        while (sum > temp) {
            temp = sum;
            sum = sum + term;
            cofn = cofn + 1;
            term = (x / cofn) * term;
        }
    } else {
        chiprb = 0;
        fact = x;
        while (sum > temp) {
            temp = sum;
            sum = sum + term;
            cofn = cofn - 1;
            term = (cofn / x) * term;
        }
    }
    double argmnt = std::log(sum) - x + a * std::log(x) - algama(a);
    if (argmnt > -175)
        chiprb = chiprb + std::exp(argmnt) / fact;
    return chiprb;
}

double algama(double a)
{
    int i = static_cast<int>(a);
    double alg = 0;
    // A whole a sums the logs of 2 to a - 1: a = 4 gives log 6. Otherwise half-whole steps start
    // from log sqrt(pi): a = 2.5 adds log 0.5 and log 1.5.
    if (a - i < 0.1) {
        for (int j = 2; j <= i - 1; j++)
            alg = alg + std::log(static_cast<double>(j));
    } else {
        alg = std::log(std::sqrt(pi));
        if (a > 0.5)
            for (int j = 1; j < 2 * i; j += 2)
                alg = alg + std::log(j / 2.0);
    }
    return alg;
}

double meanc(const double *x, int n)
{
    if (n <= 0)
        return 0;
    double sum = 0;
    for (int i = 0; i < n; i++)
        sum = sum + x[i];
    return sum / n;
}

double stdc(const double *x, int n)
{
    if (n <= 0)
        return 0;
    double z = meanc(x, n);
    double sum = 0;
    for (int i = 0; i < n; i++)
        sum = sum + (x[i] - z) * (x[i] - z);
    if (n > 1)
        sum = sum / (n - 1);
    return std::sqrt(sum);
}
