// Probit model: the active data view, the log-likelihoods, expected deaths,
// goodness-of-fit statistics, the model table and the fallback maximizer.
#pragma once

#include <cmath>

#include <functional>
#include <string>
#include <vector>

#include "numeric/numeric.h"

// Active data view: the rows currently being fitted.  One per thread, so
// that fits can run side by side, each thread on a view of its own.
extern thread_local int ndoses;       // rows in use
extern thread_local double *doses;    // dose of each row
extern thread_local double *deaths;   // responders of each row
extern thread_local double *spd;      // subjects of each row
extern thread_local int *sample;      // population of each row: its index (0 baseline, 1 secondary)

// One row of a data set.
struct DataRow {
    double dose, deaths, subjects;
};

// The rows that have subjects.  A level of 0 subjects adds nothing to a
// likelihood or a fit statistic, so it counts no degree of freedom (glm
// drops rows of weight 0 the same way).
int withsubjects(int n, const double *subj);
int withsubjects(const std::vector<DataRow> &rows);

// The view of one analysis: arrays of rows rows (the population column
// only with populations) installed in the globals above for the life of the
// object, all rows in use until use says otherwise; the view that was
// active before comes back when it goes.
class DataView {
public:
    DataView(int rows, bool populations);
    ~DataView();
    // The fits see rows 0..n-1.
    void use(int n) { ndoses = n; }
    DataView(const DataView &) = delete;
    DataView &operator=(const DataView &) = delete;
    // Copies the rows into rows at.. of the view, and pop into their
    // population column when there is one.
    void load(int at, const std::vector<DataRow> &rows, int pop = 0);

private:
    dvec d, x, s;
    ivec k;
    int oldn;
    double *oldx, *oldd, *olds;
    int *oldk;
};

// Binomial log-likelihoods (no combinatorial constant) of the rows of the
// view, P(death) = 1 - cdfnc(z).  x is the row's dose, s its population
// (0 or 1); z is formed exactly as written, left to right.
// one curve, intercept-slope:   h = {a, b}        z = x*b + a
double like1(double *h);
// one curve, ED50-SD:           h = {mu, sigma}   z = (-mu)/sigma + x/sigma
double like1a(double *h);
// equal slopes:                 h = {a0, a1, b}   z = s*a1 + (1 - s)*a0 + x*b
double like2(double *h);
// equal slopes, ED50-SD:        h = {mu0, mu1, sigma}
//                               z = (1 - s)*((-mu0)/sigma) - s*(mu1/sigma) + x/sigma
double like2a(double *h);
// equal ED50s, slopes free:     h = {c, b0, b1}   z = c*bk + x*bk, k = s
// (the common ED50 is -c)
double like3(double *h);
// Never evaluated: the equal-ED50 fit asks for no second fit.
double like3a(double *h);

// Expected deaths of every row of the view, from intercept-slope estimates
// laid out as for like1, like2 and like3: fit[i] = (1 - cdfnc(z)) * spd[i].
typedef void (*fittedfn)(double *fit, double *ests);
void fitted1(double *fit, double *ests);
void fitted2(double *fit, double *ests);
void fitted3(double *fit, double *ests);

// Likelihood-ratio (G^2) and Pearson chi-square statistics of the view
// against the expected deaths in fit.
void fitstats(double *lr, double *chi, double *fit);
// The same over rows given as an argument, against their expected deaths.
void rowstats(const std::vector<DataRow> &rows, const std::vector<double> &expected, double *lr, double *chi);

// The heterogeneity rule (Finney 1971, section 4.3): a fit is poor when the
// upper tail of its Pearson chi-square on df > 0 degrees of freedom is below
// 0.10; its heterogeneity factor is then chisq / df, else 1.
bool poorfit(int df, double chisq);
double heterogeneity(int df, double chisq);

// Why a fit has no finite estimate.
enum nofit : int {
    NOFIT_NONE = 0,
    NOFIT_RISING,     // 0% below some dose, 100% above it
    NOFIT_FALLING,    // 100% below some dose, 0% above it
    NOFIT_ALLZERO,    // no responses at all
    NOFIT_ALLFULL,    // every subject responded
    NOFIT_DIVERGES,   // a slope grows without bound
    NOFIT_NOCONVERGE, // 100 iterations without convergence
    NOFIT_INFINITE,   // the fit statistics at the maximum are infinite
    NOFIT_NATURAL,    // natural mortality C tends to 1: the treated levels respond no more than the controls
    NOFIT_ED50OFF,    // the common ED50 runs off to either end, both curves flat
    NOFIT_FLATOFF     // equal slopes: one curve runs off to its natural level at the other's slope
};
// The cause in plain words, ending with a full stop.
const char *nofitcause(int cause);

// ---------------------------------------------------------------------------
// A probit model as one row of a table: its parameters over k populations
// and their layout, both log-likelihoods, the expected deaths, the linear
// predictor, and what the fallback needs (analytic derivatives, the
// existence rule).  The driver, the fallback and the renderers ask it.
// ---------------------------------------------------------------------------

struct Model {
    const char *name;
    // Parameters over k populations; index of population p's intercept
    // (-1: none of its own) and of its slope.
    int (*count)(int k);
    int (*interceptat)(int p, int k);
    int (*slopeat)(int p, int k);
    // Names of the parameters over k populations in the layout of like, or
    // (ed50form) of likea; none where the model has no likea.
    std::vector<std::string> (*names)(int k, bool ed50form);
    likefn like, likea;         // intercept-slope and ED50-standard deviation forms
    fittedfn fitted;
    bool refit;                 // the ED50-standard deviation form is fitted too
    // Linear predictor of a row of population p of k at dose x under h; d
    // (when given) receives d eta / dh (np(k) of them), and cross (when
    // given) the index j of the one second derivative d2 eta / dh0 dhj,
    // which is 1 (-1: none).
    double (*eta)(const double *h, int p, int k, double x, double *d, int *cross);
    // Existence of the maximum from the rows alone (mlecause below).
    nofit (*exists)(int n, const double *dose, const double *dead, const double *subj, const int *pop,
                    int *who);
    // Where the data cannot settle existence: the estimates h have run off
    // once some slope times the dose range passes bound.
    bool (*runsoff)(const double *h, double range, double bound);

    int np(int k) const { return count(k); }
    int intercept(int p, int k) const { return interceptat(p, k); }
    int slope(int p, int k) const { return slopeat(p, k); }
    double predictor(const double *h, int p, double x, int k) const
    {
        return eta(h, p, k, x, nullptr, nullptr);
    }
    // P(death) = 1 - cdfnc(eta): the curve as the fit statistics see it.
    double prob(const double *h, int p, double x, int k) const;
    // ED50 of population p (-intercept / slope; the equal-ED50 model's -c)
    // and the standard deviation 1 / slope.
    double ed50(const double *h, int p, int k) const;
    double sd(const double *h, int p, int k) const { return 1 / h[slope(p, k)]; }
};

// The stated log-likelihoods (like2, like3 and their fallback on the view)
// compare two populations, baseline and secondary: the layout of their
// parameters is the models' over two.
const int statedpops = 2;

// The name of population k's place, where it has none of its own, and the
// key of its values in a JSON line: "baseline", "secondary", then
// "population 3" and on.
inline std::string placename(size_t k)
{
    return k == 0 ? "baseline" : k == 1 ? "secondary" : "population " + std::to_string(k + 1);
}

// One curve for all rows; equal slopes (intercepts, then the common slope);
// equal ED50s (minus the common ED50, then each population's slope).
extern const Model model1, model2, model3;

// ---------------------------------------------------------------------------
// The fallback maximizer: Newton's method with analytic derivatives of the
// probit log-likelihoods, for the fits the numerical iteration cannot finish.
// ---------------------------------------------------------------------------


// Pieces of the fallback's Newton method, shared by the natural-response
// model: matrices sized by the parameters in use.  Cholesky factor l of m;
// false when m is not positive definite.  cholsolve solves (l l^T) y = b in
// place; cholinverse writes the inverse of l l^T into vc.
bool cholesky(const Square &m, Square &l);
void cholsolve(const Square &l, double *b);
// The Newton step d = (l l^T)^-1 g; returns the decrement g . d.
double newtondir(const Square &l, const double *g, double *d);
void cholinverse(const Square &l, double **vc);
// Where the information matrix info is not positive definite: a step d up
// the gradient g, as far as the curvature along it allows, else by the size
// of x.  False when the gradient is 0 or not finite.
bool ascentstep(const Square &info, const double *x, const double *g, double *d);

// Which maximizer gave a fit, for callers that record it.
enum fitby : int { FIT_NONE = -1, FIT_STATED = 0, FIT_FALLBACK = 1 };
// Its name in the records written out: "newton", "fallback" or "none".
const char *fitbyname(int maximizer);

// How a fit was made.
struct fitnote {
    newtonstatus stated = NEWTON_OK;  // the numerical iteration's status (NEWTON_OK when it finished)
    fitby maximizer = FIT_STATED;  // what gave the estimates
    nofit cause = NOFIT_NONE;      // why there are none, when maximizer is FIT_NONE
    fitby refit = FIT_NONE;      // the ED50-standard deviation covariance: FIT_STATED from its
                                 // own fit, FIT_FALLBACK by the delta method, FIT_NONE not made
    double loglik = 0;           // the fallback's log-likelihood at its maximum
};

// log Phi(t) in full double precision (erfc, and the asymptotic tail
// series far left), and the Mills-ratio terms lambda = phi/Phi and
// kappa = lambda (t + lambda): the derivatives of log Phi are lambda and
// -kappa.  The analytic maximizers are built on them.
double logphi(double t);
void mills(double t, double *lambda, double *kappa);

// Existence of the maximum-likelihood estimate of a probit model with a
// linear predictor (Silvapulle 1981; Albert and Anderson 1984): it is finite
// exactly when no non-zero change of the parameters raises (or keeps) the
// predictor at every level where all subjects responded, lowers (or keeps)
// it where none did and keeps it where some did.  Decided from the n rows
// alone (dose, deaths, subjects, population 0, 1, ...; pop null: all 0),
// whatever an iteration would do; the model's rule (Model::exists):
// - mleone (any a + b x; also a and b of a model whose other parameters
//   are fixed): with S the doses of levels that have survivors and D those
//   of levels that have deaths, finite exactly when max S > min D and
//   max D > min S;
// - mleslopes (over the populations of pop, however many): no population
//   all at 0% or all at 100%, and not every one split by a dose in the same
//   direction;
// - models that are not linear: NOFIT_NONE (the fallback's divergence rule).
// Returns NOFIT_NONE when the estimate exists, else the cause (NOFIT_RISING,
// NOFIT_FALLING, NOFIT_ALLZERO, NOFIT_ALLFULL, NOFIT_DIVERGES for a split
// with a level on it); who (when given) the population the cause lies in,
// -1 for all or for one curve.  An unconstrained two-curve model is
// mleone on each population.
nofit mleone(int n, const double *dose, const double *dead, const double *subj, const int *pop, int *who);
nofit mleslopes(int n, const double *dose, const double *dead, const double *subj, const int *pop, int *who);
inline nofit mlecause(const Model &m, int n, const double *dose, const double *dead, const double *subj,
                    const int *pop, int *who)
{
    return m.exists(n, dose, dead, subj, pop, who);
}
// mlecause on the active view.
nofit separation(const Model &m);
// G^2 of one curve at the supremum of its likelihood when it has no finite
// maximum (mleone not NOFIT_NONE): 0, or where levels lie on the
// split, the G^2 of one common proportion at that dose; chisq (when given)
// the Pearson chi-square there.
double supgsq(int n, const double *dose, const double *dead, const double *subj,
              double *chisq = nullptr);

// Where each of the n rows of one curve without a finite maximum goes as
// its likelihood nears the supremum: side[i] 1 where the curve tends to 1
// (the levels with deaths), -1 where it tends to 0, 0 at the split dose of
// a quasi-separation, whose levels share one proportion.  Returns 0 (side
// untouched) when the curve has a finite maximum, else the direction.
int supsides(int n, const double *dose, const double *dead, const double *subj, int *side);

// The equal-ED50 model (like3's layout, slopes of either sign) over the n
// rows of populations 0 and 1: its highest maximum, or the supremum of its
// likelihood where that is not attained (a slope or the common ED50 runs
// off), from the profile over the common ED50.  hints: common ED50s worth
// a look (those of the fits made).
struct Ed50Sup {
    bool made = false;      // both populations have subjects and the doses differ
    bool finite = false;    // attained at h
    double h[3] = {};       // {c, b0, b1} at the finite maximum
    double loglik = 0;      // the log-likelihood there, or its supremum
    double g = 0, chisq = 0;  // G^2 and Pearson's chi-square there
    nofit cause = NOFIT_NONE; // not attained: NOFIT_DIVERGES (a slope), NOFIT_ED50OFF
};
Ed50Sup ed50sup(int n, const double *dose, const double *dead, const double *subj, const int *pop,
                const std::vector<double> &hints);

// The same model with natural mortality, each population with its own C
// (estimated where fixedc[k] < 0, else held): the best finite point of the
// profile over the common ED50 (to be polished by a fit) and the highest
// limit its likelihood rises to (a step of a curve, or the common ED50 run
// off), each with its log-likelihood (without the binomial constants).
struct Ed50NatSup {
    bool made = false;          // both populations have subjects and the doses differ
    bool hasfinite = false;
    double h[3] = {};           // {c, b0, b1} at the finite point
    double cs[2] = {};          // each C there
    double finitell = -INFINITY;
    bool haslimit = false;
    double limitll = -INFINITY;
    nofit cause = NOFIT_NONE;   // the limit's: NOFIT_DIVERGES (a slope), NOFIT_ED50OFF
    double lcs[2] = {};         // each C at the limit
    std::vector<double> p[2];   // each treated row's P there (rows with subjects)
};
Ed50NatSup ed50natsup(const std::vector<DataRow> *treated, const std::vector<DataRow> *controls,
                      const double *fixedc, const std::vector<double> &hints);

// ---------------------------------------------------------------------------
// The maximizer of every fit beyond the numerical iteration: Newton's method
// with a line search, Marquardt damping where the information is not
// positive definite, a steepest-ascent step as the last resort.
// ---------------------------------------------------------------------------

// Why a fit has no estimate: a cause in the data, found before any step,
// or an outcome of the solver.  Kept apart, each with its one text.
enum class DataCause { none, rising, falling, allzero, allfull, natural };
enum class SolveOutcome {
    converged,   // at a maximum
    stopped,     // the caller's check ended the run at an acceptable point (C at its edge)
    diverges,    // the caller's check found the estimates running off
    noconverge,  // no convergence within the iterations, or no step possible
    infinite,    // the fit statistics at the maximum are infinite
    ed50off,     // the common ED50 runs off to either end
    flatoff      // equal slopes: one curve runs off to its natural level
};
struct FitStatus {
    DataCause cause = DataCause::none;
    SolveOutcome outcome = SolveOutcome::converged;
    bool ok() const
    {
        return cause == DataCause::none && (outcome == SolveOutcome::converged || outcome == SolveOutcome::stopped);
    }
    // The same status as the records' nofit, and back.
    nofit code() const;
    static FitStatus of(nofit n);
    // In plain words, ending with a full stop ("" when ok).
    const char *text() const { return nofitcause(code()); }
};

// Every limit of the maximizer, each by its exact criterion.  The defaults
// are the fallback's.
struct MaxOptions {
    // At most maxiter accepted steps; a run that has not converged by then
    // ends SolveOutcome::noconverge.
    int maxiter = 100;
    // Step lengths tried along a direction d: t = 1, 1/2, ..., 2^-maxhalve.
    int maxhalve = 60;
    // Converged when the Newton decrement g . (info^-1 g) is below
    // tolerance * (1 + |f|), f the value at the point.
    double tolerance = 1e-12;
    // A step length is taken once f(x + t d) is finite and above
    // f(x) - slack * |f(x)| (slack 0: strictly above f(x)).
    double slack = 0;
    // With stepsize > 0, also converged after a Newton step whose full
    // length d_i over 1 + |x_i| (x before it) is below stepsize for every i.
    double stepsize = 0;
    // A Newton step that no length raises is at the maximum to the
    // precision of the doubles; stall false makes it Outcome::noconverge.
    bool stall = true;
    // Where info is not positive definite: info + lambda * max(|info_ii|,
    // 1e-8 max_j |info_jj|) on the diagonal, for lambda = lambda0,
    // 10 lambda0, ... up to lambdamax, the first that is; marquardt false
    // goes straight to the steepest-ascent step, and ascent false ends the
    // run there (SolveOutcome::noconverge, at the point reached).
    bool marquardt = true;
    double lambda0 = 1e-4, lambdamax = 1e8;
    bool ascent = true;
    // |slope| times the dose range beyond which the caller's check may call
    // a model without an existence rule run off (the maximizer passes it
    // on; the check decides).
    double steepest = 1e4;
};

// How a fit is made: which maximizers, and the fallback's limits (the
// numerical iteration keeps its own).  The defaults are the program's fits.
struct Link;
extern const Link probitlink;
struct FitOptions : MaxOptions {
    FitOptions() { marquardt = false; }   // the fallback turns straight to steepest ascent
    enum Use {
        stated,     // the numerical iteration alone
        either,     // the numerical iteration, the fallback where it fails
        fallback    // the fallback alone
    } use = either;
    const Link *link = &probitlink;   // the fallback's curve
};

// Maximizes the probit log-likelihood of m over the active view from x0
// (used as given).  x receives the estimates and vc the inverse of the
// observed information at them; loglik the log-likelihood there.  Returns
// NOFIT_NONE on success, else NOFIT_DIVERGES or NOFIT_NOCONVERGE.  Writes
// nothing.
nofit fallbackfit(const Model &m, double *x, double **vc, const double *x0, double *loglik,
                const FitOptions &o = {});

// The fallback for a fit of m that the numerical iteration could not make:
// the separation check, then fallbackfit from x0.  True when it found the
// maximum (and wrote the line feed of a finished fit); note tells which
// maximizer gave the estimates, or why there are none.
bool rescue(const Model &m, double *x, double **vc, double *x0, fitnote *note, const FitOptions &o = {});

// newtonx on m.like, and where it fails, the fallback from the same start
// (after the separation check).  A rescued fit writes the line feed of a
// finished one.  Returns NEWTON_OK when either maximizer finished, else the
// numerical iteration's status; note tells which and why.
int newtonf(const Model &m, double *x, double **vc, double *x0, fitnote *note, const FitOptions &o = {});

// The equal-slopes model (model2's layout: k intercepts, then the slope)
// over the k row sets sets: Newton's method with analytic derivatives,
// each step solved through the shared slope (the intercepts' block is
// diagonal), so its cost grows linearly with k.  start: intercepts then
// slope.  est receives the same layout, se their standard errors
// (unscaled); false when it finds no finite maximum.
bool commonslope(const std::vector<const std::vector<DataRow> *> &sets, const std::vector<double> &start,
                 std::vector<double> &est, std::vector<double> &se, double *loglik);

struct FitProblem;
// The maximum over beta (pb.np entries, from the values given, which
// receive the maximizer) of the problem's log-likelihood, by Newton's
// method with exact derivatives; where the rows have no finite maximum, the
// log-likelihood where the iteration stops, close to the supremum.  The
// profile likelihoods of the bounds rest on it.
double designmax(const FitProblem &pb, double *beta);
// The saturated log-likelihood of n rows: G^2 = 2 (this - log-likelihood).
double satloglik(int n, const double *dead, const double *subj);
// ---------------------------------------------------------------------------
// Natural mortality (Abbott 1925; Finney, Probit Analysis, 3rd ed. 1971,
// ch. 7): P = C + (1 - C) Phi(a + b x) at the treated levels, the controls
// Bin(n0, C).
// ---------------------------------------------------------------------------

// How the controls of a set enter its fit: not at all (no controls), C by
// maximum likelihood with a and b, Abbott's correction with the control
// proportion, a known C.
enum { NAT_NONE = 0, NAT_ML = 1, NAT_ABBOTT = 2, NAT_FIXED = 3 };

// The controls of a set taken together (or any rows pooled with them): their
// deaths and subjects, and the proportion that responded, 0 without subjects.
struct Counts {
    double dead = 0, subj = 0;
    void add(const DataRow &w) { dead += w.deaths, subj += w.subjects; }
    double rate() const;
};
Counts controlsum(const std::vector<DataRow> &controls);

// Abbott's correction (Abbott 1925) of an observed proportion p by the
// control proportion c < 1: max(0, (p - c) / (1 - c)); of a row's deaths
// (n times that; a row of no subjects as it is); of every row of a set.
double abbottp(double p, double c);
double abbottdeaths(const DataRow &w, double c);
void abbottrows(std::vector<DataRow> &rows, double c);
// Whether the natural mortality of a fit made as natural says (NAT_ below)
// is a level C in its curve, P = C + (1 - C) Phi(...): estimated or known,
// not removed by Abbott's correction.
bool cincurve(int natural);

struct NaturalFit {
    nofit cause = NOFIT_NONE;    // why there is no estimate (NOFIT_NATURAL: C tends to 1)
    double a = 0, b = 0, c = 0;
    bool boundary = false;       // C estimated, and its maximum is at 0
    // Inverse observed information on the curve's parameters and the first
    // population's C (np + 1 square); on the curve alone (C's row and column
    // zero) when C is fixed or at 0.
    Square vc;
    double loglik = 0;
    bool hasnull = false;        // the fit with every C at 0 exists (no control died)
    double loglik0 = 0;          // its log-likelihood
    // naturalfitk: the curve's np parameters (layout of the fallback's
    // models), each population's C, whether it is at the boundary, and its
    // index in cov (-1 held or at 0); cov on (curve, free C...).
    int np = 0;
    std::vector<double> x;
    std::vector<double> cs;
    std::vector<bool> bounds;
    std::vector<int> cat;
    Square cov;
    // naturalbest of one population without a finite maximum: its
    // likelihood rises to the supremum of a step (cause NOFIT_DIVERGES) or
    // of the flat boundary (NOFIT_NATURAL), loglik; c and each treated
    // row's P (supp) there.
    bool limit = false;
    std::vector<double> supp;
};

// Maximum-likelihood fit of the model to the treated rows (doses on the
// analysis scale) and the control rows, from start (a, b): C estimated from
// the control proportion on when fixedc < 0, else held at fixedc.  Pure:
// the active data view is not touched.
NaturalFit naturalfit(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls,
                      double fixedc, const double *start);
// The same for pops populations, treated[k] and controls[k], each
// with its own C (estimated when fixedc[k] < 0) and the curves of model
// (model1: one curve for all, model2, model3) from start.
// cstart (when given): each C to start from.
NaturalFit naturalfitk(const Model &model, const std::vector<DataRow> *treated,
                       const std::vector<DataRow> *controls, int pops, const double *fixedc, const double *start,
                       const double *cstart = nullptr);
// The highest maximum of the same model (model1 or model2 over pops
// populations), searched by a profile over the (common) slope from both
// signs up to a step between neighbouring doses, the other parameters
// maximised at each slope from several starts, and the best points refitted
// in full.  One population: where the profile rises no higher than the
// supremum of a step, there is no finite maximum, and the fit says so
// (limit, its supremum).  A step puts the controls and the rows on its low
// side at C (held, or the pooled proportion of them), the rows at the split
// at their own proportion (no lower than C), the rows beyond at 1; the flat
// boundary puts every treated row at C.
NaturalFit naturalbest(const Model &model, const std::vector<DataRow> *treated,
                       const std::vector<DataRow> *controls, int pops, const double *fixedc, const double *start);
// The slopes of those profiles of one sign over the distinct doses xs
// (ascending), steepest first: from a step of 16 deviates between
// neighbouring doses (beyond it a curve is a step to within 1e-50 in the
// likelihood) down to a quarter deviate over the range, halving.
std::vector<double> profileslopes(const std::vector<double> &xs, int sign);
// The supremum of one population's natural-response curve run off to a
// step rising (dir 1) or falling (dir -1) at its best split, the flat
// boundary and every row at 1 among them; dir 0: the flat boundary alone
// (every treated row at C).  As naturalbest's limit: loglik, c, supp, cause.
NaturalFit naturalstep(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls, double fixedc,
                       int dir);
// G^2 over the controls and the treated rows of one natural-response curve
// whose a and b have no finite maximum (mleone on the treated
// rows), at the supremum of its likelihood: the curve 0 or 1 at each level
// as supsides says, the levels at a split sharing one total response P, C
// (held at fixedc, or estimated when fixedc < 0) fitted with the controls and
// the levels where the curve tends to 0, P no lower than C.  chisq (when
// given) the Pearson chi-square there, c (when given) that C.
double natsupgsq(const std::vector<DataRow> &treated, const std::vector<DataRow> &controls, double fixedc,
                 double *chisq = nullptr, double *c = nullptr);

// A joint fit over k populations, each with its own C.
struct JointFit {
    bool ok = false;             // a finite maximum was found
    double loglik = -INFINITY;
    std::vector<double> x;       // the curve's parameters in the model's layout over k
    std::vector<double> c;       // each population's C (0 where it is at 0 or absent)
    std::vector<int> cat;        // each C's index in cov (-1: held, absent or at 0)
    Square cov;                  // inverse observed information on (curve, C...)
};
// The highest maximum of model (model1: one curve; model2: equal slopes,
// each population its own intercept) over the populations treated[p] with
// controls[p], each with its own C (estimated where fixedc[p] < 0, else
// held there; 0: none), from start (the curve) and cstart (each C, when
// given): the profile over the common slope from both signs, the other
// parameters maximised at each slope from a start at each dose and between
// two, and its peaks refitted in full.  Not ok where the likelihood rises
// higher than every finite fit (a step) or has no maximum in reach.
JointFit naturaljoint(const Model &model, const std::vector<const std::vector<DataRow> *> &treated,
                      const std::vector<const std::vector<DataRow> *> &controls, const std::vector<double> &fixedc,
                      const std::vector<double> &start, const std::vector<double> &cstart = {});

// The highest maximum found of the problem's log-likelihood (each C
// estimated at its index, on C itself, kept inside [0, 1): a C that runs
// down to 0 is held there) from each of starts (points on C itself), as
// the natural-response fits make it; *at (when given) the point.  -inf
// where no start reached a maximum.  The profiles of the bounds with
// natural mortality rest on it.
double naturalmax(const FitProblem &pb, const std::vector<std::vector<double>> &starts,
                  std::vector<double> *at = nullptr);

// ---------------------------------------------------------------------------
// The likelihood engine: every fit beyond the numerical iteration's
// log-likelihoods evaluates its model here, through a link row and a list
// of design rows, with exact first and second derivatives.
// ---------------------------------------------------------------------------

// The response curve F of the linear predictor eta, as R's make.link
// describes a link: each piece computed without cancellation in either
// tail.
struct Link {
    const char *name;
    double (*cdf)(double eta);       // F(eta)
    double (*ccdf)(double eta);      // 1 - F(eta), not formed as 1 minus F
    double (*logcdf)(double eta);    // log F
    double (*logccdf)(double eta);   // log(1 - F)
    double (*density)(double eta);   // f = F'
    double (*ddensity)(double eta);  // f'
    double (*dlogdensity)(double eta);  // f'/f
    double (*quantile)(double p);    // F^-1(p): -inf at 0, inf at 1
    // First and second derivatives in eta of log F and of log(1 - F).
    void (*dlogcdf)(double eta, double *d1, double *d2);
    void (*dlogccdf)(double eta, double *d1, double *d2);
};
// F = Phi through erfc; the quantile by Acklam's approximation refined by
// one Halley step.
extern const Link probitlink;
// F = 1 / (1 + exp(-eta)).
extern const Link logitlink;
// F = 1 - exp(-exp(eta)), the complementary log-log (Gompertz) curve.
extern const Link clogloglink;
// The links a user can choose, probit first.
extern const Link *const links[3];
// The link of that name ("probit", "logit", "cloglog"), or null.
const Link *linknamed(const char *name);

// How a population's natural response (Abbott: P = C + (1 - C) F(eta),
// the controls Bin(n, C)) enters: not at all, at a fixed C, or with C a
// parameter of its own (on C itself, at index at).
struct Natural {
    enum Form { none, fixed, estimated } form = none;
    double c = 0;   // the fixed C
    int at = -1;    // C's index among the parameters, when estimated
};

// One row of a problem: eta = off + h[a] + dose h[b] (a = -1: no
// intercept, b = -1: no slope), or with product set eta = off + (h[a] + dose) h[b], the
// equal-ED50 model's form.  A control row has no curve: Bin(subj, C) of its
// population alone.
//
// An interval row (interval set) counts the dead subjects whose event fell
// between two points of the predictor's scale: dose the lower end, upper
// the upper one, P = F(eta(upper)) - F(eta(dose)), dose -inf for an event
// before the first point (P = F(eta(upper))), upper +inf for one after the
// last (P = 1 - F(eta(dose))); subj is not read.  Times of death read at
// several times of one cohort enter so (Finney 1971; Throne, Weaver, Chew
// and Baker 1995).  No natural response on these rows.
struct EngineRow {
    double off;
    int a, b;
    double dose;
    double dead, subj;
    int pop = 0;
    bool control = false;
    bool interval = false;
    double upper = 0;
};

// Rows read where they lie, in columns, instead of copied into the
// problem (a data set of a million levels would be copied at every fit):
// row i is {0, a[pop[i]], b[pop[i]], dose[i], dead[i], subj[i], pop[i]}.
struct RowColumns {
    int n = 0;
    const double *dose = nullptr, *dead = nullptr, *subj = nullptr;
    const int *pop = nullptr;     // null: every row in population 0
    std::vector<int> a, b;        // each population's intercept and slope columns
    EngineRow row(int i) const
    {
        int p = pop ? pop[i] : 0;
        return {0, a[static_cast<size_t>(p)], b[static_cast<size_t>(p)], dose[i], dead[i], subj[i], p};
    }
};

struct FitProblem {
    const Link *link = &probitlink;
    int np = 0;                   // parameters
    bool product = false;         // the rows' eta in the equal-ED50 form
    std::vector<EngineRow> rows;
    RowColumns columns;           // more rows, after those
    std::vector<Natural> pops;    // each population's natural response (none when absent)
    const Natural &natural(int p) const;
};

// The binomial log-likelihood (no combinatorial constant) of the problem's
// rows at h, summed in row order; g (np, when given) its gradient and hess
// (when given; resized to np) the exact observed Hessian, in the same pass.
// -inf where a count faces a modelled probability of 0 or 1.  withvalue
// false: the derivatives alone (returns 0), at a point whose value is known.
double evaluate(const FitProblem &pb, const double *h, double *g = nullptr, Square *hess = nullptr,
                bool withvalue = true);
// The Hessian (or information) of the equal-slopes model over k
// populations, an arrowhead: each intercept meets only itself and the
// slope, so it takes O(k) where the dense square takes O(k^2).
struct Arrow {
    std::vector<double> d;   // each intercept's diagonal entry
    std::vector<double> c;   // each intercept's entry with the slope
    double corner = 0;       // the slope's diagonal entry
};
// The same pass with the Hessian onto an arrowhead (resized to np - 1
// intercepts, the slope last), for a problem whose rows each have one
// intercept and the slope: each entry takes the same terms in the same
// order as the dense square's.
double evaluate(const FitProblem &pb, const double *h, double *g, Arrow *hess, bool withvalue = true);
// The rows of one population's data set as a problem's rows: its intercept
// column a, slope column b, population pop.
void addrows(FitProblem &pb, const std::vector<DataRow> &rows, int a, int b, int pop = 0, bool controls = false);
// A row of population p of k under the model m's layout.
void addrow(FitProblem &pb, const Model &m, int p, int k, double dose, double dead, double subj);
// n rows of k populations in columns (pop null: all of population 0) under
// the model m's layout, read where they lie: they must outlive pb.
void addcolumns(FitProblem &pb, const Model &m, int k, int n, const double *dose, const double *dead,
                const double *subj, const int *pop);

// What the maximizer maximizes: np parameters, the value, and its gradient
// g and information info (minus the Hessian; sized np by the objective).
// check (when given) looks at each accepted point: SolveOutcome::converged to go
// on, else the outcome that ends the run there.  solve (when given) takes
// the place of the dense Cholesky solve for a structured information: d =
// info^-1 g, false where info is not positive definite, vc (when given)
// info^-1 in the same structure.  An information other than a Square is
// opaque to the maximizer and needs solve; Marquardt's and the ascent's
// steps need a Square.
template <class Info>
struct BasicObjective {
    int np = 0;
    std::function<double(const double *x)> value;
    std::function<void(const double *x, double *g, Info &info)> derivs;
    std::function<SolveOutcome(const double *x)> check;
    std::function<bool(const Info &info, const double *g, double *d, Info *vc)> solve;
};
using Objective = BasicObjective<Square>;

// Maximizes fn from x (moved to the estimates, or to where the run
// ended).  f receives the value there and vc (when given, on SolveOutcome::converged) the inverse information.
// SolveOutcome::noconverge also when the start is not finite or no direction
// can be found.  Made for Square and Arrow.
template <class Info>
SolveOutcome maximize(const BasicObjective<Info> &fn, double *x, const MaxOptions &o, double *f, Info *vc = nullptr);
// The objective of a problem for the engine, its information dense or an
// arrowhead.
Objective objective(const FitProblem &pb);
BasicObjective<Arrow> arrowobjective(const FitProblem &pb);
