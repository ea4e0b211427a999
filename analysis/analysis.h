// Analyses and reports: the model-fitting driver, the baseline analysis and
// the combined analysis.
#pragma once

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "data/data.h"
#include "probit/probit.h"
#include "services/services.h"

// The report file, talvorin.out.
extern FILE *f;

// ---- Results as data: every analysis computes records like these, and
// the report, the supplement, the JSON lines and the plots render them.

struct Fit;
// The fit has natural mortality in its model and as many parameters as
// levels: its chi-square statistics have no tail to be read.  (The
// two-parameter fit of two levels keeps its p-values of 1.)
bool nogoftest(const Fit &fit);
// The words that stand for the goodness-of-fit p-values of such a fit.
extern const char *const nogofwords;

// One fit.  Covariances are as the report uses them: the heterogeneity
// factor applied wherever it applies.
struct Fit {
    const Model *model = nullptr;  // the model fitted; nullptr: not made
    int over = 2;                // the populations its model's layout is over
    std::vector<double> ests;    // intercept-slope estimates (layout of the model's like)
    Square vc;                   // their covariance
    bool hasvca = false;         // the ED50-standard deviation covariance exists
    Square vca;                  // its covariance (layout of the model's likea)
    double g = 0, chisq = 0;     // G^2 and Pearson chi-square
    double gsqtail = 1, peartail = 1;
    int df = 0;                  // rows less parameters
    double heter = 1;            // heterogeneity factor (1 when the fit is not poor)
    int status = 0;              // NEWTON_OK, or the status of a fit that was not made
    int maximizer = 0;           // FIT_STATED the stated Newton iteration, FIT_FALLBACK the
                                 // fallback, FIT_NONE no estimate
    bool vcadelta = false;       // vca is the delta-method transform of vc
    // Natural mortality C: NAT_NONE without controls (and no known C); the
    // estimates above are then a and b of P = C + (1 - C) Phi(a + b x).
    int natural = NAT_NONE;
    double c = 0, cse = 0;       // C; its standard error (NAT_ML off the boundary)
    std::vector<double> cs;      // each covered population's C (a natural-response fit; cs[0] == c)
    bool cboundary = false;      // NAT_ML with the maximum at C = 0
    Square cvc;                  // covariance of (a, b, C), heterogeneity applied (NAT_ML)
    bool clrtest = false;        // the test of C = 0 exists (no control responded)
    double clr = 0, clrp = 1;    // its likelihood-ratio statistic, p-value (half chi-square, 1 df)
    std::vector<int> pops;       // the populations it covers, as indexes into its record's list
    const Link *link = &probitlink;   // its curve F(a + b x)
    bool exact = false;          // fitted by the engine's Newton, covariances from its exact information
    // Its parameters; 0 not made.
    int np() const { return static_cast<int>(ests.size()); }
    // Makes this the record of a fit of m over k populations: its
    // parameters and covariances sized by m, at zero.
    void shape(const Model &m, int k)
    {
        model = &m;
        over = k;
        int n = m.np(k);
        ests.assign(static_cast<size_t>(n), 0);
        vc = Square(n);
        vca = Square(n);
        cvc = Square(n + 1);
    }
};

// How the controls of a set enter its analysis: C by maximum likelihood,
// Abbott's correction, or the known C (NAT_FIXED).
struct ControlOptions {
    int method = NAT_ML;
    double c = 0;
    bool zerowithout = true;     // NAT_ML: a set without controls has C = 0, not estimated
    // C enters the fits of a set (with controls or not): known, or
    // estimated from the controls it has.
    bool cfitted(bool controls) const { return method == NAT_FIXED || (method == NAT_ML && controls); }
};
// The controls as the run's options say: --abbott, --natural C, or C by
// maximum likelihood.
ControlOptions controloptions(const RunOptions &o);

// Fits a model to rows 0..nd-1 of the active data view.  nd1 names the
// model (0 one curve, positive equal slopes, negative equal ED50s: two
// populations without the second, ED50-standard deviation, fit); like,
// likea and fittedx are its functions.  A failed fit is a fatal stop.
void analysis(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx);
// The same, but a failed fit is reported as a NEWTON_ status instead; fit
// (when given) receives the record of the fit.
int analysisx(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx, Fit *fit = nullptr);
// Fits m to rows 0..nd-1 of the active data view from the start values
// start (m.np() of them) into the record fit, by the maximizers o names;
// with the fallback, where the ED50-standard deviation fit fails or the
// fallback made the first fit, vca is the delta-method transform of the
// first fit's covariance.  Returns NEWTON_OK when the fit was made, else
// the numerical iteration's status; note tells which maximizer ran, or why
// there is no estimate.
int fitmodel(int nd, const Model &m, const double *start, Fit &fit, fitnote *note, const FitOptions &o = {});

// The stop text of a fit of set (for example "Baseline data") without a
// finite estimate: set, ": no finite estimate - ", the cause in plain words.
std::string nofittext(const char *set, const fitnote &note);
// The line that names a gap of a report: set, ": ", the cause in plain
// words (what it means for the ED50 where every level is at 0% or 100%).
std::string gaptext(const char *set, int cause);
// Reports a stop (why, and the numerical iteration's status of the fit that
// stopped): in the menu an error alert and a report line; when endrun (a
// run with data files on the command line and someone at the screen:
// RunOptions::stoponfail) the text and the numerical iteration's fatal stop.
void stopped(const std::string &why, int status, bool endrun);

// An estimated percentile with its 95% limits (limits false: none).
struct Percentile {
    double p, edp;
    bool limits;
    double lo, hi;
};

// One p-value table of the secondary-study dialogue.  Without natural
// mortality the group at the ED50 is expected to have m / 2 deaths, so r
// and m - r stand in one row; with it the expected count is m (C + (1 - C)/2)
// and each tail is a list of its own: r = 0, 1, ... (fewer deaths than
// expected), then r = m, m - 1, ... (more).
enum class Tail { both, lower, upper };
struct PRow {
    int r;        // deaths (Tail::both: or m - r)
    double p;     // two-sided p-value
    double lr;    // its likelihood-ratio statistic
    Tail tail = Tail::both;
    bool limit = false;   // p rests on the supremum of a refit without a finite maximum
};
struct PTable {
    int m = 0;
    std::vector<PRow> rows;
    bool tails = false;   // natural mortality: a lower tail, then an upper tail
    bool ended = false;   // the next row had no finite estimate: the table (tails: the lower tail) ended there
    bool upperended = false;  // tails: so did the upper tail
};

// How far an analysis got.  fitted: the combined analysis between its
// stages (combinedfits done, combinedtests to come).
enum class Stage { refused, stopped, done, fitted };
// The stage as the JSON line names it: "refused", "stopped" or "done".
const char *stagename(Stage stage);

// One population of an analysis: where its data came from, its treated rows
// as fitted, and its controls and real doses (the LabSet, with its name).
struct PopulationRecord {
    std::string file;           // data file name; empty for a typed set
    std::vector<DataRow> data;  // treated rows as fitted (Abbott: the corrected deaths)
    LabSet lab;                 // controls, real doses; lab.name its own name ("" none)
    double abbott = 0;          // C of Abbott's correction of data (the record's hasabbott)
    // Its own name, or otherwise, the name a renderer gives its place.
    std::string name(const std::string &otherwise) const { return lab.name.empty() ? otherwise : lab.name; }
};
// Abbott's correction of p's treated deaths by its own control proportion
// (kept in p.abbott); false, p as it was, when every control responded.
bool abbottcorrect(PopulationRecord &p);
// The validity warning of a set's controls (bioassay guidelines: their
// proportion above 10%, and above 20% the test may not be valid); "" when
// none.
std::string controlwarning(const std::vector<DataRow> &controls);
// The view over populations pops: their rows in order, each row's population
// its index in pops.  Returns the number of rows.
int loadpops(DataView &view, const std::vector<PopulationRecord> &pops);

struct BaselineResult {
    std::vector<PopulationRecord> pops = std::vector<PopulationRecord>(1);   // the one population
    PopulationRecord &pop() { return pops[0]; }
    const PopulationRecord &pop() const { return pops[0]; }
    Stage stage = Stage::refused;
    std::string why;            // refusal or stop text (stage < Stage::done)
    int stopstatus = 0;         // on a stop, the numerical iteration's status
    Fit fit;                    // like1 / like1a
    double z = 0;               // critical value of the percentile limits
    bool tcrit = false;         // z is a t value on fit.df (poor fit)
    Percentile pct[9] = {};     // P = 0.1 ... 0.9
    std::vector<PTable> tables;
    double logbase = 0;         // the doses are logarithms of real doses to it (0: not known)
    std::string unit;           // the real doses' unit ("" none)
};

// A likelihood-ratio statistic from the difference of two fits' G²: fits
// that agree to rounding differ by a tiny negative amount, which would
// print as -0.0000, so a value that rounds to 0 is 0.  (A Z statistic
// keeps its sign.)
double lrstatistic(double lr);

// A Z test and a likelihood-ratio test of one hypothesis.
struct TestPair {
    double z = 0, zp = 1;       // Z statistic and its two-sided p-value
    double lr = 0, lrp = 1;     // likelihood-ratio statistic and its p-value
    bool zgap = false;          // the Z statistic needs a maximum that does not exist
    bool lrgap = false;         // so does the likelihood-ratio statistic
    bool lrlimit = false;       // lr rests on a supremum: it is the limit of the statistic
};

// The combined analysis of populations 0 (baseline) and 1 (secondary):
// each population's curve alone, then the models over both.
struct CombinedResult {
    std::vector<PopulationRecord> pops = std::vector<PopulationRecord>(2);
    bool hasabbott = false;     // deaths corrected by Abbott's formula with each pops[k].abbott
    int natural = NAT_NONE;     // natural mortality in the fits (NAT_ML, NAT_FIXED); the
                                // separate fits carry each C
    Stage stage = Stage::refused;
    std::string why;
    int stopstatus = 0;         // on a stop, the numerical iteration's status
    bool fitted = false;        // the four fits were made: a stop came in the tests
    // own[k]: population k's curve alone (like1), np() == 0 where it was not
    // made (a secondary set of one level, or without a maximum); the
    // secondary's is made first.  pooled: model (1); slopes: model (2).
    std::vector<Fit> own = std::vector<Fit>(2);
    Fit pooled, slopes;
    bool full = false;          // three or more secondary levels: the three tests below
    bool hased50 = false;       // the equal-ED50 fit was made (its G^2 in g4)
    bool ed50limit = false;     // g4 is at the supremum of a likelihood not attained
                                // (ed50cause says why)
    double g4 = 0;
    int ed50maximizer = FIT_NONE;  // which maximizer gave g4
    int ed50stated = 0;         // status of the stated iteration from the stated start
    double g4stated = 0;        // its G^2 when it finished
    // Models without a finite maximum (the analysis goes on without them):
    int seccause = NOFIT_NONE;  // the secondary set alone: why (own[1].np() == 0)
    int slopescause = NOFIT_NONE;  // model (2): why (slopes.np() == 0)
    int slopeswho = -1;         // the population model (2)'s cause lies in; -1 both
    int ed50cause = NOFIT_NONE; // the equal-ED50 fit found no maximum: why
    // G^2 of the secondary set alone and of model (2); at the supremum of the
    // likelihood where the model has no finite maximum.
    double g2 = 0, g3 = 0;
    double chisq2 = 0, chisq3 = 0;   // their Pearson chi-squares, the same way
    double chisq4 = 0;          // Pearson chi-square of the equal-ED50 fit (hased50)
    TestPair eqslopes;          // equality of slopes
    TestPair eqed50free;        // equal ED50s, not assuming equal slopes
    TestPair eqed50;            // equal ED50s assuming equal slopes (short form: lr, lrp only)
};

// ---- Values derived from a fit, made here once for the report, the
// supplement, the JSON and the plots, from the layout of the fit's model.

// Where the fit's layout places population k's intercept a_k (a model
// with intercepts) and slope b, and their values.
inline int interceptix(const Fit &f, int k = 0) { return f.model->intercept(k, f.over); }
inline int slopeix(const Fit &f, int k = 0) { return f.model->slope(k, f.over); }
inline double interceptof(const Fit &f, int k = 0) { return f.ests[interceptix(f, k)]; }
inline double slopeof(const Fit &f, int k = 0) { return f.ests[slopeix(f, k)]; }
// Population k's ED50, (F^-1(1/2) - a_k) / b (-a_k / b under probit and
// logit), and its standard deviation (the scale of another link) 1 / b.
inline double ed50of(const Fit &f, int k = 0)
{
    if (f.link == &probitlink || interceptix(f, k) < 0)
        return f.model->ed50(f.ests.data(), k, f.over);
    return (f.link->quantile(0.5) - interceptof(f, k)) / slopeof(f, k);
}
inline double sdof(const Fit &f, int k = 0) { return f.model->sd(f.ests.data(), k, f.over); }
// Population k's curve P(death) at dose x.
inline double curveat(const Fit &f, int k, double x)
{
    if (f.link == &probitlink)
        return f.model->prob(f.ests.data(), k, x, f.over);
    return f.link->cdf(f.model->predictor(f.ests.data(), k, x, f.over));
}
// The word of the fit's link in headings: "PROBIT", "LOGIT", "CLOGLOG".
std::string linkword(const Link *link);

// One column of an estimate table: population k's ED50, standard
// deviation, intercept and slope, each with its standard error.
struct Estimate {
    double est, se;
};
struct CurveColumn {
    Estimate ed50, sd, intercept, slope;
};
inline CurveColumn curvecolumn(const Fit &f, int k = 0)
{
    int a = interceptix(f, k), s = slopeix(f, k);
    return {{ed50of(f, k), std::sqrt(f.vca[a][a])},
            {sdof(f, k), std::sqrt(f.vca[s][s])},
            {f.ests[a], std::sqrt(f.vc[a][a])},
            {f.ests[s], std::sqrt(f.vc[s][s])}};
}

// One estimate table: a column for each population, made false where the
// fit it comes from has no finite estimate (its figures are then 0).
struct EstimateColumn {
    int pop = 0;                // index into the record's populations
    bool made = false;
    CurveColumn est{};
};
using EstimateTable = std::vector<EstimateColumn>;
// The columns of fit, one for each population it covers (fit.pops).
EstimateTable estimatetable(const Fit &fit);
// The estimate tables of a combined analysis, as its report, its JSON line
// and its plot read them: model (1), model (2), and each population's own
// curve side by side.
struct CombinedTables {
    EstimateTable pooled, slopes, own;
};
CombinedTables combinedtables(const CombinedResult &r);

// Fieller's limits (Finney 1971): the roots lo <= hi of aa M^2 + bb M + cc
// = 0, an interval only where aa > 0 (g < 1) and the roots are real.
bool fiellerroots(double aa, double bb, double cc, double *lo, double *hi);

// ---- Steps shared by the analyses.

// A progress line of an analysis, shown at once on a terminal.
void progress(const char *line);

// Start values of a one-curve fit on x[0..n-1]: slope 1 / (sample standard
// deviation), intercept -(mean) * slope.
void startone(double *ests, const double *x, int n);
// Start values of the equal-slopes fit on x[0..nd-1], baseline rows first:
// the common slope from all doses, each intercept from its population's
// mean dose.
void startslopes(double *ests, const double *x, int nd1, int nd);
// Rows 0..nd-1 of a data matrix as records.
std::vector<DataRow> datarows(int nd, double **data);
// A data table of the report: title, underline, the rows, the closing rule;
// with real doses (lab->base > 0) the controls first and the real dose
// beside its logarithm.
void datatable(const char *title, const char *underline, const std::vector<DataRow> &rows,
               const LabSet *lab = nullptr);
// Expected deaths of the view's rows 0..ndoses-1 under m at ests with the
// link's curve (probit: m.fitted itself).
void linkfitted(const Model &m, const Link *link, double *fitted, double *ests);
// Covariance of (ED50s, standard deviation) from that of (intercepts,
// slope) (np of them, the slope last) at the estimates e by the delta
// method, exact at a maximum: ED50 k = -a_k / b, standard deviation = 1 / b.
void reparam(int np, const double *e, const double *const *vc, double **vca);
// How the curves are fitted: the link, and whether the covariances come
// from the engine's exact information (every fit then the engine's Newton,
// as it is under any link but probit).
struct FitChoice {
    const Link *link = &probitlink;
    bool exact = false;
    bool engine() const { return exact || link != &probitlink; }
    // The maximizer's options of such a fit: the engine alone, run until a
    // step no longer raises the likelihood, so that four decimals are right.
    FitOptions options() const;
};
// --link and --information of the run.
FitChoice fitchoice(const RunOptions &o);
// The combined analysis of pops with natural mortality: each population's C
// from its own controls (estimated, or co.c when fixed), the curves
// constrained as in models (1), (2) and (3); every fit and test, through
// the record's stage.
CombinedResult naturalcombined(const std::vector<PopulationRecord> &pops, ControlOptions co);

// ---- The baseline analysis.  opt4 is computebaseline, then the report
// head, the interactive p-value dialogue and the report's end.

// Checks and fits rows 0..nd-1 of data0 (dose, deaths, subjects), with the
// progress lines on the screen; the percentiles when the fit was made.
// Writes nothing to the report.
// lab (when given): the set's controls and real doses; co: how the
// controls enter the fit.
// how: the link and information of every fit (the engine's fits where
// how.engine(), controls then refused under a link other than probit).
BaselineResult computebaseline(int nd, double **data0, const LabSet *lab = nullptr, ControlOptions co = {},
                               const FitChoice &how = {});
// The fit of r.data with r.lab's controls and C as co says (NAT_ML or
// NAT_FIXED) into r.fit; false, with the cause in note, when there is no
// finite estimate.
bool naturalbaseline(BaselineResult &r, ControlOptions co, fitnote *note);
// The p-value of a row of a p-value table of such a fit: k of m at dose x,
// sharing the natural mortality (lr, when given, its statistic); false when
// the refit has no estimate.  Where the enlarged likelihood has no finite
// maximum, p is that of its supremum and limit (when given) is set.  It
// brings its own view (ndoses is kept) and writes its line feed (muted by a
// quietscreen), so it may run on worker threads.
bool naturalprow(const BaselineResult &r, double x, int k, int m, double *p, double *lr = nullptr,
                 bool *limit = nullptr);
// Called with each row of a p-value table (t holds the rows before it) as
// soon as it is computed.
using prowfn = std::function<void(const PTable &t, const PRow &row)>;
// Computes the p-value table for a secondary sample of m subjects at the
// baseline ED50 of r (stage Stage::done) and adds it to r.tables; each row
// goes to onrow (when given) as it comes.  No dialogue, no report.
const PTable &computeptable(BaselineResult &r, int m, const prowfn &onrow = nullptr);
// The test of those tables for one group: r deaths among m subjects at
// dose put in the spare row (index ndoses) of the active view, the one-curve
// model refitted from fresh start values, and the increase of G^2 over
// oldg, the baseline's, referred to chi-square on 1 df (*p).  x0, ests,
// fitted (ndoses + 1) and vc (2x2) are work space.  False when the refit
// has no finite estimate; ndoses is as it was.  lr (when given) receives
// that increase.  how (when given): the refit is the engine's, under its link.
bool grouppvalue(double dose, int r, int m, double oldg, double *x0, double *ests, double **vc, double *fitted,
                 double *p, double *lr = nullptr, const FitChoice *how = nullptr);
// The report section of r up to the percentile table.  With r.logbase the
// table gives the real doses beside the log doses, in r.unit.
void reportbaseline(const BaselineResult &r);
// The natural-mortality lines of the report (nothing without them).
void reportnatural(const BaselineResult &r);
// The head of one p-value table, its rows and its end, in the report and on the screen.
void reportptablehead(int m);
void reportprow(const PTable &t, const PRow &row);
// The deaths of a row as the tables show them: "r or m - r", or with two
// tails r alone.
std::string prowdeaths(int m, const PRow &row);
void reportptableend(const PTable &t);
// The closing lines of the baseline section.
void reportbaselineend(const Link *link = &probitlink);
// The p-value dialogue: asks for m until the user has done, each table
// computed, added to r and written as it comes.  given: the answers of an
// unattended run instead, one table per m (none when empty), shown on the
// screen as if typed.
void pvaluedialogue(BaselineResult &r, const std::vector<int> *given = nullptr);
// Baseline analysis and report, with the secondary-study p-value tables.
// Returns 1 when the report was written, 0 when the data were refused or
// the fit had no finite estimate; out (when given) receives the record.
// lab: the set's controls and real doses; run: the options (the controls,
// the p-value answers of an unattended run, whether a stop ends the run).
int opt4(int nd, double **data0, BaselineResult *out = nullptr, const LabSet *lab = nullptr,
         const RunOptions &run = RunOptions());

// ---- The combined analysis: the four fits, then the report up to the
// slopes test, then the equal-ED50 fit and the rest of the tests.

// Stage one: checks the populations (the baseline first, then the
// secondary: models (2) and (3) and the tests compare two) and makes the
// four fits (progress lines on the screen, the completion line when all
// four are made), and the tests that need no more fits.  Writes nothing to
// the report.  A refused record keeps the populations without their rows.
// made[k] (when given): population k's own curve, made before by the
// same fit of the same rows (a survey's), taken instead of fitting it again.
CombinedResult combinedfits(const std::vector<PopulationRecord> &pops, const std::vector<const Fit *> &made = {});
// The record of populations pops before any fit: a place for each one's own
// curve.
CombinedResult combinedrecord(const std::vector<PopulationRecord> &pops);
// Stage two (r.fitted): the equal-ED50 fit and the ED50 tests when r.full.
void combinedtests(CombinedResult &r);
// The steps both ways of fitting share.  fitsmade, once the fits were
// tried (made: all four were): which populations each fit covers (each its
// own curve, the models all); where made, the completion line, stage
// fitted, and the first tests: equal slopes with three secondary levels or
// more, else the short test of equal ED50s, which ends the analysis.
// Returns made.  ed50tests, once the equal-ED50 fit was tried (r.hased50,
// r.g4): the ED50 tests; the end.
bool fitsmade(CombinedResult &r, bool made);
void ed50tests(CombinedResult &r);
// The starts of the equal-ED50 model (minus the common ED50, then each
// population's slope) from the baseline's, the pooled and (secondary) the
// secondary's own curve; the last only with secondary.
std::vector<std::vector<double>> ed50starts(const CombinedResult &r, bool secondary);
// Both stages.
CombinedResult computecombined(const std::vector<PopulationRecord> &pops, const std::vector<const Fit *> &made = {});
// The report section of r up to and including the slopes test (all that
// comes before the equal-ED50 fit).
void reportcombinedhead(const CombinedResult &r);
// The rest of the tests and the closing lines.
void reportcombinedtests(const CombinedResult &r);
// The populations of the two data sets: rows 0..nd1-1 of data1 with lab1,
// rows 0..nd2-1 of data2 with lab2 (nullptr: none).
std::vector<PopulationRecord> populations(int nd1, double **data1, int nd2, double **data2,
                                          const LabSet *lab1 = nullptr, const LabSet *lab2 = nullptr);
// Combined analysis and report of the two data sets' populations.  Returns
// 1 when written, 0 when refused or stopped; out (when given) receives the
// record.  lab1, lab2: the sets' controls and real doses; run: the options
// (how the controls enter, whether a stop ends the run).
int opt5(int nd1, double **data1, int nd2, double **data2, CombinedResult *out = nullptr,
         const LabSet *lab1 = nullptr, const LabSet *lab2 = nullptr, const RunOptions &run = RunOptions());

// Why the rows of a data set cannot be analysed, or nullptr when they can:
// checked before any fit so that nothing is written for data no fit could
// handle.
// title: "Baseline" or "Secondary" (starts the alert text); minrows: fewest
// dose levels accepted; fitted: the set is fitted on its own, so its doses
// must not all be equal.
const char *refusal(const std::vector<DataRow> &rows, const char *title, int minrows, bool fitted);
// True when the doses of rows are all equal: no finite start slope.  Rows
// without subjects are passed over here and below.
bool flatdoses(const std::vector<DataRow> &rows);
// True when every row responds in the same proportion (d_i n_j == d_j n_i,
// exactly): the curve's maximum-likelihood slope is 0, so it has no ED50 and
// no lethal dose, whatever slope the iteration stopped at.
bool flatresponse(const std::vector<DataRow> &rows);

// ---------------------------------------------------------------------------
// Resistance ratios of the secondary population over the baseline, and the
// conclusion in plain words.  Pure functions on the analysis (dose) scale:
// when the doses are logarithms to a base, that base raised to a value here
// is the ratio in real units.
// ---------------------------------------------------------------------------

// A lethal dose of one fitted curve and its variance by the delta method.
struct logdose {
    double x, var;
};
// An estimate with its two-sided limits; limits false when there are none.
struct ratio {
    double est, lo, hi;
    bool limits;
};

// The dose at which the curve P = Phi(a + b x) reaches the proportion whose
// normal deviate is zp (0 for LD50, critz(0.1) for LD90): x = (zp - a)/b,
// var from the 2x2 covariance vc of (a, b), heterogeneity included.
logdose lethaldose(double a, double b, const double *const *vc, double zp);
// Holm's (1979) step-down adjustment of p (NaN entries left out and left NaN).
std::vector<double> holm(const std::vector<double> &p);
// Ratio test of Wheeler, Park and Bailer (2006) from two separate fits: the
// difference secondary minus baseline, its variance the sum, limits
// difference -/+ z * SE.
ratio ratiotest(logdose base, logdose sec, double z);
// The same from the estimates and covariances of the two one-curve fits;
// no limits where either slope is not clear of zero (slopeclear).
ratio sepratio(const double *ests0, const double *const *vc0, const double *ests2,
               const double *const *vc2, double zp, double z);
// RR50 and RR90 of the secondary curve f2 against the baseline f0 from their
// separate one-curve fits: the limits take t on the df of whichever fit is
// heterogeneous (added), else the normal value; weak says which slope is
// not clear of zero (1 the baseline, 2 the secondary), leaving no limits.
struct SeparateRatios {
    double z = 0;
    int df = 0;
    ratio rr50{}, rr90{};
    int weak = 0;
};
SeparateRatios separateratios(const Fit &f0, const Fit &f2);
// Relative potency of the equal-slopes model (ests3: baseline intercept,
// secondary intercept, common slope; vc3 its 3x3 covariance): the secondary
// ED50 minus the baseline ED50, (ests3[0] - ests3[1]) / ests3[2], with
// Fieller limits at the critical value z (Finney 1971).  No limits when the
// slope does not differ significantly from zero (g >= 1).
ratio potency(const double *ests3, const double *const *vc3, double z);
// True when a fitted slope b (variance varb) is clear of zero at the
// critical value z, Finney's g = z^2 varb / b^2 below 1: only then does a
// lethal dose of that curve have limits.
bool slopeclear(double b, double varb, double z);
// A ratio on the analysis scale in real units, base^x: a value that is 0 or
// beyond a double is NaN (a limit: there is none on that side); limits true
// while one exists.
ratio realratio(const ratio &r, double base);
// A ratio with its limits as the supplement's conclusion and the screen write
// it: "2.047 (1.339 to 3.203)" in real units (figures as the supplement's
// table), "1.0335 (0.4210 to 1.6794)" as a difference; limits that do not
// exist in words ("(no limits)", "(at least 0.1, no upper limit)").
std::string ratiotext(const ratio &r, double base);
// Which of the two populations a mask names: 1 "baseline", 2 "secondary",
// 3 "baseline and secondary".
const char *whichpops(int mask);

// A profile-likelihood limit (or range) of a parameter whose estimate runs
// off: where 2 (lsup - lprofile) reaches cut, lsup the supremum of the
// likelihood (Venzon and Moolgavkar 1988).  cut 2.7055 (chi-square 1 df,
// 0.90: a one-sided 95% limit) where one end is open, 3.8415 for a
// two-sided 95% range.  Found by bisection to 1e-7 in the dose.
struct Bound {
    bool made = false;
    bool lower = false, upper = false;   // which ends exist
    double lo = NAN, hi = NAN;
    double cut = 0;
};
struct Bounds {
    // Equal-slopes model with a secondary population all at 0% or 100%:
    // its ED50 and the log ratio of ED50s (secondary minus baseline).
    Bound seced50, logratio;
    // The secondary set alone without a maximum (quasi-separation): the
    // range of its ED50 and a bound of its slope.
    Bound ownced50, ownslope;
};
struct CombinedResult;
// The bounds a finished combined analysis calls for (none made otherwise).
Bounds profilebounds(const CombinedResult &r);

// What the conclusion of the combined supplement is drawn from.
struct rrsummary {
    int levels;       // secondary dose levels: 1, 2, or 3 and more
    double slopep;    // p-value of equal slopes (read when levels > 2)
    double ed50p;     // p-value of equal ED50s assuming equal slopes
    bool haveratio;   // rr50 and rr90 (separate fits) are at hand
    ratio rr50, rr90; // separate fits, analysis scale
    ratio pot;        // equal-slopes potency, analysis scale
    double base;      // base of the log doses; 0 when the doses are not logs
    bool slopelimit = false;   // the slopes statistic rests on a supremum
    bool ed50limit = false;    // so does the ED50 statistic
    int potcause = NOFIT_NONE; // model (2) has no finite maximum: why (no potency)
    Bound potbound{};          // with potcause: the profile limit of the log ratio
    bool slopef = false;       // slopep is the quasi-likelihood F test's
    bool ed50f = false;        // so is ed50p
    int rrweak = 0;            // rr50, rr90 without limits: 1 the baseline, 2 the secondary,
                               // 3 both slopes not clear of zero
    int flat = 0;              // no rr50, rr90 at all: 1 the baseline, 2 the secondary, 3 both
                               // respond in one proportion at every level (flatresponse)
    int noslope = NOFIT_NONE;  // the secondary has no slope at all: every level at 0%
                               // (NOFIT_ALLZERO) or at 100% (NOFIT_ALLFULL)
};
// One sentence at the 5% level: slopes first, then the ED50s assuming equal
// slopes when the slopes do not differ.  No line breaks.
std::string conclusion(const rrsummary &v);

// ---------------------------------------------------------------------------
// Supplementary results: values computed from a finished analysis's record,
// then written after its report section.  logbase 10, 2 or e when the doses
// are logarithms to that base (real units are logbase^dose), 0 otherwise;
// unit is the text shown with real doses ("" none).
// ---------------------------------------------------------------------------

// One dose level of the baseline fit.  Proportions and the residual are NaN
// where they do not exist: no subjects; an expected proportion of 0 or 1.
struct SupRow {
    double dose, subjects, deaths;
    double expected;      // expected deaths n p, p = 1 - cdfnc(dose b + a)
    double pobs, pexp;    // observed and expected proportions
    bool hasres;
    double res;           // Pearson residual (deaths - n p) / sqrt(n p (1 - p))
};

// A lethal dose with Fieller 95% limits, on the analysis scale and in real
// units (NaN without a log base, without limits, or beyond a double).
struct LethalDose {
    Percentile at;
    double real, rlo, rhi;
};

// The proportions of the lethal-dose table: LD1 ... LD99.
extern const double ldlevels[9];

// A p-value table scaled by the baseline's heterogeneity factor h: the same
// rows, p from F = L.R. / h on (1, df).
struct ScaledPTable {
    int m = 0;
    bool tails = false;         // the table's two tails (PTable::tails)
    std::vector<PRow> rows;     // the table's rows, unscaled
    std::vector<double> fp;     // the F test's p-value of each
    // The largest r significant at 5% (-1 none) unscaled, scaled: with two
    // tails, in the lower tail.
    int sig = -1, sigscaled = -1;
    int sigfrom = -1, sigfromscaled = -1;  // tails: the smallest r of the upper tail significant (-1 none)
};

struct BaselineSupplement {
    bool made = false;          // the analysis finished: everything below is set
    std::vector<ScaledPTable> scaled;  // one per p-value table when the fit is heterogeneous
    double heter = 1;           // heterogeneity factor of the fit
    double z = 0;               // critical value of the limits, as in the percentile table
    bool tcrit = false;         // z is a t value on df degrees of freedom
    int df = 0;
    std::vector<SupRow> rows;
    LethalDose ld[9] = {};
    bool flat = false;          // every level in one proportion (flatresponse): no ld at all
    double logbase = 0;
    std::string unit;
    std::string name;           // the population's name
    int natural = NAT_NONE;     // how the controls entered (the fit's natural)
    double c = 0, cse = 0;
    bool cboundary = false;
    double cdeaths = 0, csubjects = 0;   // the controls summed
    // After the bioassay guidelines: control mortality above 10% and 20%,
    // an LC50 outside the tested doses, fewer than two partial responses.
    std::vector<std::string> warnings;
};

// The percentile P = p of a one-curve fit with Fieller limits at the critical
// value z from fit.vc (lo and hi NaN without limits); the report's percentile
// table is p = 0.1 ... 0.9 of it.
Percentile fieller(const Fit &fit, double z, double p);
// The critical value of the percentile table of this one-curve fit: t on the
// fit's df when the Pearson p-value is below 0.1, else normal.
double pctcrit(const Fit &fit);
// base^x, or NaN when base is 0 or the result is not finite.
double realdose(double base, double x);
// A real-unit figure (a dose, a ratio), wherever it is written: four
// significant digits, trailing zeros kept (2.100), in full from 0.0001 to
// below a million, else (and with expo always) in the exponent form
// d.ddde+XX; "." where there is none.
std::string realtext(double v, bool expo = false);
// v = base^x (realdose) written as realtext writes it (expo: always in the
// exponent form d.ddde-XX); where v is below the smallest normal double (0
// or fewer digits), its exponent form is worked out from the logarithm x.
std::string realat(double v, double base, double x, bool expo = false);
// "Real units are 2^dose, in mg/l." (unit "" none) as a report line.
void realnote(FILE *fp, double base, const std::string &unit);
// The real doses base^x of a column of log doses x, as realat writes them,
// all in the exponent form when one needs it; "." for a NaN.
std::vector<std::string> realcolumn(const std::vector<double> &x, double base);

BaselineSupplement basesupplement(const BaselineResult &r, double logbase, const std::string &unit);

// ---- The link comparison of a baseline analysis (--compare-links).

// One link's fit of the baseline rows: the engine's, exact information.
struct LinkRow {
    const Link *link = nullptr;
    bool made = false;          // a finite estimate
    Fit fit;
    double loglik = 0;          // binomial log-likelihood, constants included
    double aic = 0, weight = 0; // -2 loglik + 2 np; Akaike weight among the links made
    Percentile lc[3] = {};      // at lclevels, Fieller limits at the fit's critical value
};
extern const double lclevels[3];   // 0.5, 0.9, 0.99
struct LinkComparison {
    std::vector<LinkRow> rows;  // probit, logit, cloglog
    int best = -1;              // lowest AIC (-1: none made)
    std::string why;            // why there is no comparison
    double logbase = 0;         // real units of the lethal doses (0: dose units)
    std::string unit;
};
// The rows of r (done) under each link; no comparison where r's fit has a
// natural mortality C.
LinkComparison comparelinks(const BaselineResult &r);
// Its section of the report: the fits, the lethal doses, and a sentence
// on the best link and how far the LC99 moves.
void reportlinks(const LinkComparison &c);

// One fit of the combined analysis as the supplement lists it.
struct FitLine {
    const char *name;
    bool made;                  // false: no finite estimate, nothing to list
    bool limit;                 // the figures are at the supremum of the likelihood
    double g, chisq;
    int df;
    double heter;               // Pearson chi-square over df when its p < 0.10, else 1
};
// A test of the combined analysis, and its quasi-likelihood F test where
// the larger model's Pearson test has p < 0.10 (McCullagh and Nelder 1989,
// 12.5): F = (difference of G^2 / 1) / h on (1, df), h and df those of the
// larger model.
struct ScaledTest {
    const char *name;
    bool made = false;          // false: no finite estimate
    bool limit = false;         // the statistic is a limit
    double lr = 0, lrp = 1;
    int df1 = 1;                // degrees of freedom of lr
    bool scaled = false;
    double h = 1;               // heterogeneity factor of the larger model
    int df = 0;                 // its degrees of freedom
    double f = 0, fp = 1;       // F and its p-value when scaled
    double p() const { return scaled ? fp : lrp; }
};
// A likelihood-ratio statistic on df1 degrees of freedom (1 unless said)
// and the larger model's Pearson chi-square and df: the test with its F
// form, F = (lr / df1) / h on (df1, df), where that applies.  Every test
// between fits of the program, in the combined analysis and the survey.
ScaledTest scaledtest(const char *name, double lr, bool made, bool limit, double chisq, int df, int df1 = 1);
// P(F > f) for F on (df1, df2) degrees of freedom; 1 for f <= 0.
double ftail(int df1, int df2, double f);
// P(F > f) for F on (1, df) degrees of freedom: 2 P(T > sqrt f), T on df;
// 1 for f <= 0.
double ftail1(int df, double f);

// Resistance ratios of the combined analysis.  Every ratio is on the
// analysis scale (secondary minus baseline); the real ones are logbase^ of
// it (NaN without a log base).
struct CombinedSupplement {
    bool made = false;
    double z = 0;               // critz(0.025)
    bool haveratio = false;     // a separate secondary fit exists: rr50, rr90
    ratio rr50{}, rr90{};
    bool haspot = false;        // the slopes do not differ, or there is no slopes test
    ratio pot{};
    ratio real50{}, real90{}, realpot{};
    int seccause = NOFIT_NONE;  // the secondary set alone has no finite maximum: why
    int rrweak = 0;             // as rrsummary's: rr50, rr90 have no limits, a slope not clear of zero
    int flat = 0;               // as rrsummary's: rr50, rr90 not estimated, a curve flat
    // Critical values of RR50 and RR90 and of the potency: t on the df of
    // the heterogeneous fits they rest on (added), else normal (df 0).
    double zrr = 0, zpot = 0;
    int dfrr = 0, dfpot = 0;
    std::vector<FitLine> fits;  // every fit of the combined analysis
    std::vector<ScaledTest> tests;  // slopes (full), ED50s free (full), ED50s equal slopes
    Bounds bounds;              // profile-likelihood bounds where estimates run off
    rrsummary sum{};            // what the conclusion is drawn from
    std::string conclusion;
    double logbase = 0;
    std::string unit;
    std::vector<std::string> names;   // of the populations, in order
};

CombinedSupplement combsupplement(const CombinedResult &r, double logbase, const std::string &unit);
// The notes under the ratio table of s: where the ratios come from, why one
// is missing, the critical values; wrap: filled into lines in the report
// (otherwise one line of its own).
struct SuppNote {
    std::string text;
    bool wrap;
};
std::vector<SuppNote> rationotes(const CombinedSupplement &s);
// The sentences of the profile-likelihood bounds of s, one per bound made.
std::vector<std::string> boundlines(const CombinedSupplement &s);

// The "Supplementary results" section in the report's style, at most 80
// columns a line; nothing when the analysis did not finish.
// Text filled word by word into lines of at most cols columns (a word longer
// than a line is cut at 80), each ended by a line feed.
void wrapped(FILE *fp, const std::string &text, size_t cols = 78);
void writesupplement(FILE *fp, const BaselineSupplement &s);
void writesupplement(FILE *fp, const CombinedSupplement &s);
// The short summary of --supplement on the screen: LC50 and LC90 with
// limits, the slope, C, the heterogeneity factor; for the combined analysis
// RR50 and the conclusion.
void screensummary(const BaselineSupplement &s, const BaselineResult &r);
void screensummary(const CombinedSupplement &s);
