// A resistance survey: many field populations against one reference
// population in one run.  Each population is fitted on its own and compared
// with the reference (resistance ratios by the ratio test of Wheeler, Park
// and Bailer 2006; likelihood-ratio tests of parallelism and of equal ED50s,
// quasi-likelihood F tests under heterogeneity, Holm 1979 adjustment across
// the populations); populations tested at one dose get their mortality with
// a Clopper-Pearson (1934) interval and the class of the discriminating-dose
// test (WHO 2016: 98% or more susceptible, 90% to under 98% possible
// resistance, under 90% resistance; other limits may be set).  Across
// populations: the tests that all
// share a slope and all share one curve, and the common-slope model.
// Compute first (records), then the report section, JSON lines and plots.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "plot/plot.h"

// One population as read: its name (its strain value, else the file name
// without its extension), its file, its treated dose levels (doses on the
// analysis scale) and in lab its controls and real doses.  The first of a
// survey is the reference.
struct SurveyPop {
    std::string name, file;
    std::vector<DataRow> rows;
    LabSet lab;
    SurveyPop() = default;
    SurveyPop(std::string n, std::string f, std::vector<DataRow> r, LabSet l = LabSet())
        : name(std::move(n)), file(std::move(f)), rows(std::move(r)), lab(std::move(l))
    {
    }
};

// A test of one hypothesis: the likelihood-ratio statistic on df1 degrees of
// freedom, or, where heterogeneity applies (the larger model's Pearson test
// p < 0.10), the F statistic (lr / df1) / h on (df1, df2).
struct SurveyTest {
    bool made = false;
    double lr = 0;
    int df1 = 0;
    bool ftest = false;
    double h = 1;               // heterogeneity factor of the larger model
    int df2 = 0;
    double stat = 0;            // lr, or F
    double p = 1, padj = 1;     // p-value; Holm-adjusted across the populations
};

// What a population is in the survey.
enum class SurveyKind {
    refused,   // the data cannot be analysed (why)
    nofit,     // no finite maximum of its own fit (why names the cause)
    onedose,   // one dose level: mortality and class
    fitted     // its own fit
};

struct SurveyPopResult {
    std::string name, file;
    std::vector<DataRow> data;      // treated rows as fitted (Abbott: the corrected deaths)
    LabSet lab;                     // its controls and real doses
    SurveyKind kind = SurveyKind::refused;
    std::string why;
    double subjects = 0;
    // SurveyKind::fitted: the fit, the critical value of its limits and LC50,
    // LC90, LC99 with Fieller limits (analysis scale).
    Fit fit;
    double z = 0;
    bool tcrit = false;
    Percentile lc[3] = {};
    bool flat = false;              // every level in one proportion (flatresponse): no lc at all
    // SurveyKind::onedose: mortality, its Clopper-Pearson 95% interval and the
    // class; with controls (or a known C) Abbott-corrected by cnat, the
    // observed mortality in rawmort.
    double mort = 0, mlo = 0, mhi = 0;
    std::string mclass;
    bool corrected = false;
    double cnat = 0, rawmort = 0;
    // Deaths corrected by Abbott's formula with the control proportion cnat
    // (also SurveyKind::fitted under --abbott).
    bool abbott = false;
    // SurveyKind::nofit with a fitted reference: the profile-likelihood bounds
    // of the combined analysis of the pair (its ED50 and the log ratio under
    // equal slopes when every level is at 0% or 100%; its own ED50 range and
    // slope bound under quasi-separation).
    Bounds bounds;
    // Against the reference (not for the reference itself).
    bool compared = false;      // the comparison fits were made
    std::string cwhy;           // why there is no comparison, when there is none
    ratio rr50{}, rr90{};       // secondary minus reference, analysis scale
    int rrflat = 0;             // no rr50, rr90 at all: 1 the reference, 2 it, 3 both flat
    double rrz = 0;             // critical value of their limits
    int rrdf = 0;               // its t degrees of freedom (0: normal)
    SurveyTest parallel;        // equal slopes
    SurveyTest equaled50;       // equal ED50s, slopes free (two levels: assuming equal slopes)
    bool ed50slopes = false;    // equaled50 assumes equal slopes
    std::string ed50why;        // why equaled50 was not made, when it was not
    std::string verdict;
};

// How the verdicts are graded.  A population differs from the reference
// when the Holm-adjusted p of equal ED50s is below 0.05 and the RR50 limits
// lie on one side of 1: "resistant" above, "more susceptible" below, else
// "no difference shown"; ", slopes differ" is added when the adjusted p of
// parallelism is below 0.05.  With bands (L, H) a resistant verdict names
// the band of its RR50 (Mazzarri and Georghiou 1995: low below 5, moderate
// 5 to 10, high above 10), from the real ratio: logbase is the base of the
// log doses.  A population at one dose is classed by its mortality
// (WHO 2016: susceptible at 98% or more, possible resistance from 90%).
struct SurveyGrades {
    double susceptible = 0.98, possible = 0.90;
    std::vector<double> bands;
    double logbase = 0;
};

// The degree of dominance of a resistance from a resistant strain (RR), a
// susceptible strain (SS) and their F1 cross (Stone 1968, Bull. WHO 38:
// 325-326): D = 2 (X2 - X3) / (X1 - X3) - 1, X1, X2, X3 the log LC50 of RR,
// F1 and SS, with Fieller's limits for that ratio of correlated differences
// (the three fits independent, X3 in both); the test of parallelism among
// the three; and at a dose named, D_ML = (M_F1 - M_SS) / (M_RR - M_SS) from
// the fitted mortalities (Bourguet, Genissel and Raymond 2000, after
// Falconer; 0 recessive, 1 dominant).
struct Dominance {
    bool asked = false;
    std::string names[3];           // RR, SS, F1 as asked
    std::string why;                // why there is no D ("" when there is)
    double d = NAN;                 // Stone's D
    bool limits = false;            // Fieller's limits exist
    double lo = NAN, hi = NAN;
    double crit = 0;                // their critical value (t under heterogeneity)
    int df = 0;                     // its df (0: normal)
    std::string words;              // what the limits say
    SurveyTest parallel;            // parallelism among the three, 2 df
    std::string parallelwhy;
    bool hasdose = false;
    double dose = NAN;              // on the analysis scale
    double dml = NAN;               // NaN where the mortalities of RR and SS agree there
};

struct SurveyResult {
    std::vector<SurveyPopResult> pops;   // in the order given; pops[0] the reference
    bool reffit = false;                 // the reference has its own fit
    // Across the populations with their own fit (nsep of them).
    int nsep = 0;
    SurveyTest slopes;                   // separate slopes against a common slope, nsep - 1 df
    SurveyTest onecurve;                 // separate curves against one curve, 2 (nsep - 1) df
    std::string globalwhy;               // why the global tests are missing
    int natural = NAT_NONE;              // NAT_ML or NAT_FIXED when a fit carries a C
    // The common-slope model: one intercept per population with its own fit
    // (in the order of pops), one slope; covariance scaled by its
    // heterogeneity factor.
    bool common = false;
    std::vector<int> members;            // indices into pops
    std::vector<double> intercept, interse, ed50;
    double slope = 0, slopese = 0, g = 0, chisq = 0, heter = 1;
    int df = 0;
    int threads = 1;                     // threads the per-population work ran on
    double logbase = 0;                  // base of the log doses, when the reader knows it (0 not)
    SurveyGrades grades;                 // how the verdicts were graded
    Dominance dominance;                 // --dominance
};

// The survey of pops (pops[0] the reference).  threads: 0 as many as the
// machine has when there are many populations, else that many.  The
// results do not depend on the number of threads.  co: how controls enter,
// as in the combined analysis (each population its own C; the comparisons
// constrain the curves only).  Writes nothing.
SurveyResult computesurvey(const std::vector<SurveyPop> &pops, int threads = 0, ControlOptions co = {},
                           const SurveyGrades &grades = {});

// The dominance of s's populations names (RR, SS, F1); dose (when hasdose)
// for D_ML on the analysis scale.  co as for the survey.
Dominance surveydominance(const SurveyResult &s, const std::vector<std::string> &names, bool hasdose, double dose,
                          ControlOptions co = {});
// The words of Stone's D (d) from its 95% limits: "completely recessive"
// when they include -1, "completely dominant" when they include 1,
// "overdominant" when they lie outside [-1, 1], else "incompletely
// recessive" or "incompletely dominant" by the sign of d.
std::string dominancewords(double d, double lo, double hi);

// The verdict of population r as grades has it; the reference's is
// "reference".
std::string surveyverdict(const SurveyPopResult &r, bool reference, const SurveyGrades &grades);


// Clopper-Pearson two-sided 95% interval of d deaths in n subjects.
void clopperpearson(double d, double n, double *lo, double *hi);

// One row of the survey's summary table, each cell as the report writes it
// (real units under a log base; "-" where a figure does not exist).
struct SurveyCells {
    std::string name;
    size_t levels = 0;
    double subjects = 0;
    std::string lc50, rr50, rr90, slope, pslopes, ped50, verdict;
};
std::vector<SurveyCells> surveycells(const SurveyResult &r, double logbase);
// The report's figures of a survey for other renderers: a dose or ratio
// (real units under a log base, "-" none), one with its limits, a test, and
// the lines of the profile-likelihood bounds.
std::string surveyvalue(double x, double logbase);
std::string surveylimits(const Percentile &p, double logbase);
std::string surveylimits(const ratio &r, double logbase);
std::string surveytest(const SurveyTest &t);
void surveybounds(FILE *fp, const Bounds &bd, double logbase);
// A fitted population's observed and expected deaths with their residuals,
// as the baseline supplement lists them (its rows).
BaselineSupplement surveyresiduals(const SurveyPopResult &p);

// The survey section of the report in fp: the summary table, then one block
// per population (with its residual table when supplement), then the tests
// across populations.  logbase and unit as for the supplement.
void reportsurvey(FILE *fp, const SurveyResult &r, double logbase, const std::string &unit, bool supplement);

// On the screen after a survey whose doses are real (logbase > 0): per
// population its LC50 and LC90 with limits, C, RR50 and RR90 with limits
// and the verdict, as the report gives them, within 80 columns.
void screensurvey(const SurveyResult &r, double logbase, const std::string &unit);

// JSON lines: one per population, then one for the survey.
std::vector<std::string> surveyjson(const SurveyResult &r, double logbase, const std::string &unit,
                                    const char *version);

// The plots: every population (those named in only, when it names any)
// with its data and fitted line, at most plotseries to a plot, in order.
std::vector<PlotSpec> surveyplots(const SurveyResult &r, double logbase, const std::string &unit,
                                  const std::vector<std::string> &only = {});
