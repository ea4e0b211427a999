// The active data view, the probit log-likelihoods, expected deaths and the
// goodness-of-fit statistics.  Each z is formed exactly as written: the
// algebraically equal forms round differently.
#include <cfloat>
#include <cmath>

#include "dist/dist.h"
#include "probit/probit.h"

thread_local int ndoses;
thread_local double *doses;
thread_local double *deaths;
thread_local double *spd;
thread_local int *sample;

int withsubjects(int n, const double *subj)
{
    int k = 0;
    for (int i = 0; i < n; i++)
        k += subj[i] > 0;
    return k;
}

int withsubjects(const std::vector<DataRow> &rows)
{
    int k = 0;
    for (const DataRow &w : rows)
        k += w.subjects > 0;
    return k;
}

// Allocated in the order deaths, doses, subjects, population.
DataView::DataView(int rows, bool populations)
    : d(rows), x(rows), s(rows), oldn(ndoses), oldx(doses), oldd(deaths), olds(spd), oldk(sample)
{
    ndoses = rows;
    if (populations)
        k = ivec(rows);
    deaths = d;
    doses = x;
    spd = s;
    sample = k;
}

DataView::~DataView()
{
    ndoses = oldn;
    doses = oldx;
    deaths = oldd;
    spd = olds;
    sample = oldk;
}

void DataView::load(int at, const std::vector<DataRow> &rows, int pop)
{
    for (const DataRow &w : rows) {
        doses[at] = w.dose;
        deaths[at] = w.deaths;
        spd[at] = w.subjects;
        if (sample)
            sample[at] = pop;
        at++;
    }
}

namespace {

// count * ln(p), with ln(0) the most negative finite double so that a zero
// count opposite p = 0 adds nothing; a positive count opposite p = 0 has no
// finite log-likelihood and gives -infinity.
double xlogp(double p, double count)
{
    if (p == 0)
        return count > 0 ? -INFINITY : -DBL_MAX * count;
    return std::log(p) * count;
}

double rowterm(double p, int i)
{
    return xlogp(p, deaths[i]) + xlogp(1 - p, spd[i] - deaths[i]);
}

// Sum of the row terms at P = 1 - cdfnc(z(i)), rows in order.
template <typename Z>
double loglik(Z z)
{
    double sum = 0;
    for (int i = 0; i < ndoses; i++)
        sum = rowterm(1 - cdfnc(z(i)), i) + sum;
    return sum;
}

double z2(double *h, int i)
{
    double s = sample[i];
    return s * h[1] + (1 - s) * h[0] + doses[i] * h[2];
}

// Slope of row i in the equal-ED50 models.
int k3(int i) { return sample[i] == 0 ? 1 : 2; }

double z3(double *h, int i) { return h[0] * h[k3(i)] + doses[i] * h[k3(i)]; }

} // namespace

double like1(double *h)
{
    double sum = 0;
    for (int i = 0; i < ndoses; i++) {
        double z = doses[i] * h[1] + h[0];
        double p = 1 - cdfnc(z);
        if (p <= 0)
            p = 1e-11;
        sum = rowterm(p, i) + sum;
    }
    return sum;
}

double like1a(double *h)
{
    return loglik([h](int i) { return (-h[0]) / h[1] + doses[i] / h[1]; });
}

double like2(double *h)
{
    return loglik([h](int i) { return z2(h, i); });
}

double like2a(double *h)
{
    return loglik([h](int i) {
        double s = sample[i];
        return (1 - s) * ((-h[0]) / h[2]) - s * (h[1] / h[2]) + doses[i] / h[2];
    });
}

double like3(double *h)
{
    return loglik([h](int i) { return z3(h, i); });
}

// Equal ED50s in ED50-standard deviation form; no fit evaluates it.
double like3a(double *h)
{
    return loglik([h](int i) { return (-h[0]) / h[k3(i)] + doses[i] / h[k3(i)]; });
}

void fitted1(double *fit, double *ests)
{
    for (int i = 0; i < ndoses; i++)
        fit[i] = (1 - cdfnc(doses[i] * ests[1] + ests[0])) * spd[i];
}

void fitted2(double *fit, double *ests)
{
    for (int i = 0; i < ndoses; i++)
        fit[i] = (1 - cdfnc(z2(ests, i))) * spd[i];
}

void fitted3(double *fit, double *ests)
{
    for (int i = 0; i < ndoses; i++)
        fit[i] = (1 - cdfnc(z3(ests, i))) * spd[i];
}

namespace {

void addcell(double *lr, double *chi, double obs, double ex)
{
    if (ex > 1e-11)
        *chi = *chi + (obs - ex) * (obs - ex) / ex;
    // An observed count opposite an expected 0 gives +infinity here.
    if (obs > 1e-11)
        *lr = *lr + std::log(obs / ex) * (2 * obs);
}

} // namespace

void fitstats(double *lr, double *chi, double *fit)
{
    *lr = 0;
    *chi = 0;
    for (int i = 0; i < ndoses; i++) {
        addcell(lr, chi, deaths[i] + 1e-11, fit[i]);
        addcell(lr, chi, (spd[i] - deaths[i]) + 1e-11, spd[i] - fit[i]);
    }
}

void rowstats(const std::vector<DataRow> &rows, const std::vector<double> &expected, double *lr, double *chi)
{
    int n = static_cast<int>(rows.size());
    DataView view(n, false);
    view.load(0, rows);
    dvec ex(n);
    for (int i = 0; i < n; i++)
        ex[i] = expected[static_cast<size_t>(i)];
    fitstats(lr, chi, ex);
}
