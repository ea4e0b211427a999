// The table of models: each row says how its parameters are laid out, its
// linear predictor and derivatives, and when its maximum exists.
#include <cmath>

#include "dist/dist.h"
#include "probit/probit.h"

namespace {

int two(int) { return 2; }
int oneeach(int k) { return k + 1; }

int firstof(int, int) { return 0; }
int secondof(int, int) { return 1; }
int own(int p, int) { return p; }
int last(int, int k) { return k; }
int none(int, int) { return -1; }
int after(int p, int) { return 1 + p; }

// a + b x
double etaone(const double *h, int, int, double x, double *d, int *cross)
{
    if (d)
        d[0] = 1, d[1] = x;
    if (cross)
        *cross = -1;
    return x * h[1] + h[0];
}

// a_p + b x: each intercept touches only its own population's rows.
double etaslopes(const double *h, int p, int k, double x, double *d, int *cross)
{
    if (d) {
        for (int j = 0; j < k; j++)
            d[j] = j == p;
        d[k] = x;
    }
    if (cross)
        *cross = -1;
    return h[p] + x * h[k];
}

// (c + x) b_p, the common ED50 -c.
double etaed50(const double *h, int p, int k, double x, double *d, int *cross)
{
    int j = 1 + p;
    if (d) {
        d[0] = h[j];
        for (int i = 1; i <= k; i++)
            d[i] = i == j ? h[0] + x : 0;
    }
    if (cross)
        *cross = j;
    return h[0] * h[j] + x * h[j];
}

// Not linear in its parameters: no rule from the data, the bound decides.
nofit noterule(int, const double *, const double *, const double *, const int *, int *who)
{
    if (who)
        *who = -1;
    return NOFIT_NONE;
}

// The linear models' maximum exists or not before any step: once it
// exists the log-likelihood is concave, so a steep maximum is still one.
bool neverruns(const double *, double, double) { return false; }

bool slopesrun(const double *h, double range, double bound)
{
    return std::fabs(h[1]) * range > bound || std::fabs(h[2]) * range > bound;
}

using Names = std::vector<std::string>;

Names namesone(int, bool ed50form)
{
    return ed50form ? Names{"ED50", "SD"} : Names{"intercept", "slope"};
}

// Each population's intercept (ED50), then the common slope (SD).
Names namesslopes(int k, bool ed50form)
{
    Names n;
    for (int p = 0; p < k; p++)
        n.push_back(placename(static_cast<size_t>(p)) + (ed50form ? " ED50" : " intercept"));
    n.push_back(ed50form ? "SD" : "slope");
    return n;
}

Names namesed50(int k, bool ed50form)
{
    Names n;
    if (ed50form)
        return n;
    n.push_back("minus ED50");
    for (int p = 0; p < k; p++)
        n.push_back(placename(static_cast<size_t>(p)) + " slope");
    return n;
}

} // namespace

double Model::prob(const double *h, int p, double x, int k) const { return 1 - cdfnc(predictor(h, p, x, k)); }

double Model::ed50(const double *h, int p, int k) const
{
    int a = intercept(p, k);
    return a < 0 ? -h[0] : -h[a] / h[slope(p, k)];
}

const Model model1 = {"one curve", two, firstof, secondof, namesone,
                      like1, like1a, fitted1, true, etaone, mleone, neverruns};
const Model model2 = {"equal slopes", oneeach, own, last, namesslopes,
                      like2, like2a, fitted2, true, etaslopes, mleslopes, neverruns};
const Model model3 = {"equal ED50s", oneeach, none, after, namesed50,
                      like3, like3a, fitted3, false, etaed50, noterule, slopesrun};

namespace {

// The columns of population p's intercept and slope under m's layout; the
// equal-ED50 model's rows take eta = (c + x) b_p, c in column 0.
void layout(FitProblem &pb, const Model &m, int p, int k, int *a, int *b)
{
    if (m.eta == etaed50) {
        pb.product = true;
        *a = 0;
    } else {
        *a = m.intercept(p, k);
    }
    *b = m.slope(p, k);
}

} // namespace

void addrow(FitProblem &pb, const Model &m, int p, int k, double dose, double dead, double subj)
{
    int a, b;
    layout(pb, m, p, k, &a, &b);
    pb.rows.push_back({0, a, b, dose, dead, subj, p});
}

void addcolumns(FitProblem &pb, const Model &m, int k, int n, const double *dose, const double *dead,
                const double *subj, const int *pop)
{
    RowColumns &c = pb.columns;
    c = RowColumns();
    c.n = n;
    c.dose = dose;
    c.dead = dead;
    c.subj = subj;
    c.pop = pop;
    c.a.resize(static_cast<size_t>(k));
    c.b.resize(static_cast<size_t>(k));
    for (int p = 0; p < k; p++)
        layout(pb, m, p, k, &c.a[static_cast<size_t>(p)], &c.b[static_cast<size_t>(p)]);
}
