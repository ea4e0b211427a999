// Planning a secondary study from a finished baseline analysis: the power of
// the p-value tables' test, sample sizes, the best single dose and the
// discriminating dose with the operating characteristic of its classes.
//
// The test is the tables' one: m subjects at dose x0, r deaths significant
// when the likelihood-ratio p-value of the refit with the group added is at
// most 0.05 (each r refitted on its own, both tails).  Its power against a
// secondary curve shifted by s along the dose axis is the binomial
// probability of the rejection set at p = C + (1 - C) Phi(a + b (x0 - s)),
// C the baseline's natural mortality (Finney 1971), which the planned group
// shares: with C estimated each refit estimates (a, b, C) again, with C
// known it stays fixed.  For a discrete test power is not monotone in m
// (Chernick and Liu 2002), hence the bounded check of the sample sizes.
// Nor is it smooth in the dose: it is piecewise, the rejection set changing
// where some r's p-value crosses 0.05, and within one set (two tails) the
// power falls and then rises with P(death), so the best single dose is at
// an edge of a piece or an end of the range searched; every edge is found
// by bracketing the crossings.  Discriminating dose: the
// diagnostic-dose convention of twice the LC99 (ffrench-Constant and Roush
// 1990), LC99 and LC99.9 with Fieller (1954) limits as the percentile table.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis.h"

// The significance level of the tables' test.
constexpr double designalpha = 0.05;
// The largest sample size searched, as for the tables.
constexpr int designmaxm = 100000;

// What a planning run is given.
struct DesignInput {
    std::vector<int> m;           // sample sizes (those of the p-value tables)
    std::vector<double> rr;       // resistance ratios, real units (used with a log base)
    std::vector<double> shift;    // shifts on the dose scale; when given, used instead of rr
    double logbase = 0;           // 10, 2, e: doses are logarithms to it; 0 not
    std::string unit;
    double ddfactor = 2;
    int ddn = 100;
    double ddsus = 98, ddres = 90;   // class limits, % mortality (WHO 2016)
    bool samplesize = true;       // search the sample sizes
    bool bestdose = true;         // search the best single dose
    unsigned threads = 0;         // 0: as many as the machine has; 1: serial
};

// The default resistance ratios.
extern const std::vector<double> designrr;

// The significant numbers of deaths for m subjects at dose x0, as runs of
// whole numbers [from, to].  ok false when a refit needed had no finite
// estimate (the set is then unknown).
struct RejectSet {
    bool ok = true;
    std::vector<std::pair<int, int>> runs;
    bool scanned = false;         // monotonicity failed on a side: that side scanned in full
    int refits = 0;
};

// The baseline rows and fit the refits work from.  With natural mortality
// (natfit) the refits are those of the p-value tables of that fit.
// Without, each refit is made by the likelihood engine from the engine's
// maximum of the baseline rows (pb), start, whose log-likelihood is loglik
// (refit false: that maximum was not found).
struct DesignBase {
    std::vector<DataRow> data;
    double a = 0, b = 0, g = 0;   // baseline intercept, slope, G^2
    double natural = 0;           // C in the probabilities (0 without, and under Abbott's correction)
    const BaselineResult *natfit = nullptr;   // the fit with C estimated or fixed
    FitProblem pb;
    double start[2] = {0, 0};
    double loglik = 0;
    bool refit = false;
};
// The base of a finished baseline analysis; it refers to r.
DesignBase designbase(const BaselineResult &r);

// The p-value of r deaths among m at x0 by the tables' test: the increase
// of G^2 when the group is added, on 1 df; false when the refit has no
// finite estimate.  Without natural mortality both G^2 come from the
// engine's exact normal distribution function (the tables' own refit uses
// the stated tail, a difference of about 1e-7 in p), each refit a few
// Newton steps from the baseline's maximum.  Needs no data view.
bool designpvalue(const DesignBase &base, double x0, int r, int m, double *p);

// The rejection set by bisection on r on either side of the expected count
// m P0(x0) (the p-value falls away from it on each side); a side whose
// visited p-values are not monotone is scanned in full.  hint (>= 0): the
// boundaries of a neighbouring m, where the search starts.
RejectSet rejectset(const DesignBase &base, int m, double x0, const int *hint = nullptr);
// The search itself: r = 0..below and above..m, p-values from pv (false:
// the refit failed).
using groupp = std::function<bool(int r, double *p)>;
RejectSet searchset(int m, int below, int above, const groupp &pv, const int *hint = nullptr);
// The same by a full scan of r = 0..m.
RejectSet rejectscan(const DesignBase &base, int m, double x0);

// P(X in set) for X ~ Binomial(m, p), summed outwards from the mode in log
// space (lgamma), so that no m gives NaN or an overflow.
double binomset(const std::vector<std::pair<int, int>> &runs, int m, double p);
// P(from <= X <= to) for X ~ Binomial(n, p).
double binomrange(int n, double p, int from, int to);

// The death probability at x0 of the baseline curve shifted by s.
double shiftedp(const DesignBase &base, double x0, double s);

// One power figure; ok false when the rejection set is unknown.
struct PowerCell {
    bool ok = false;
    double p = 0;       // death probability of the shifted curve at the dose
    double power = 0;
};

// The best single dose of one (m, shift).
struct BestDose {
    bool ok = false;
    bool none = false;   // no dose searched lets any number of deaths be significant
    double x = 0;        // analysis scale
    double real = 0;     // logbase^x (NaN without a log base)
    double mort = 0;     // baseline mortality there
    double power = 0;
    double powered50 = 0;
    double lo = 0, hi = 0;   // the dose range searched
};

// The sample sizes for one shift and one target power.
struct SampleSize {
    double target = 0;
    bool reached = false;   // some m <= designmaxm reaches it
    int first = 0;          // the first that does
    bool stays = false;     // from some m <= designmaxm it stays reached
    int stable = 0;         // the smallest such m (checked up to 1.5 m + 20)
    bool failed = false;    // a refit failed on the way: nothing is said
};

// The first n <= limit with power(n) >= target, and the smallest n from
// which it stays so for every n up to 1.5 n + 20; power is asked for in
// any order.
SampleSize sizefor(double target, int limit, const std::function<double(int)> &power);

// The classes of a test at the discriminating dose.
enum { CLASS_SUSCEPTIBLE = 0, CLASS_POSSIBLE = 1, CLASS_RESISTANCE = 2 };
// The true mortalities of the operating characteristic, in percent, under
// the default limits.
extern const int octrue[6];
// Probabilities of the three classes for n insects at true mortality q:
// "susceptible" at sus % or more, "resistance" under res %.
void occlasses(int n, double q, double out[3], double sus = 98, double res = 90);
// The probability of "resistance" alone, the binomial tail from the
// regularized incomplete beta function (Boost.Math's ibetac; Abramowitz and
// Stegun 26.5.24): the loops over n ask for no other class.
double ocresistance(int n, double q, double res = 90);
// The true mortality, in %, at which a test should find "resistance": 10
// points under the resistance limit (half of it for a limit of 20 or less).
double ddbelow(double res);
// The rows of the operating characteristic, falling: octrue with the
// limits and ddbelow(res) added.
std::vector<double> ocmortalities(double sus, double res);

struct DiscriminatingDose {
    bool made = false;
    LethalDose lc99, lc999;
    double z = 0;
    bool factorok = false;     // a log base: factor x LC99 can be formed
    double factor = 2;
    double x = 0, real = 0, mort = 0;   // the dose, in real units, baseline mortality there
    int n = 100;
    double sus = 98, res = 90, below = 80;   // the class limits and ddbelow(res), %
    std::vector<double> truem;               // ocmortalities(sus, res)
    std::vector<std::array<double, 3>> oc;   // by truem, by class
    SampleSize n80;            // smallest n with P(resistance | below) >= 0.9 (target 0.9)
    double max90 = 0;          // largest P(resistance | res) over n = 1 .. maxn90
    int max90n = 0;
    int maxn90 = 0;
};

struct DesignResult {
    bool made = false;          // the baseline fit exists
    double a = 0, b = 0, natural = 0;
    int method = NAT_NONE;      // how the controls entered the baseline fit (NAT_ABBOTT: C is
                                // its control proportion, not in the probabilities)
    double c = 0;               // the baseline's C (estimated, fixed or Abbott's)
    double x0 = 0;              // the baseline ED50 -a/b
    double logbase = 0;
    std::string unit;
    bool byrr = false;          // shifts come from resistance ratios
    std::vector<double> shift;  // analysis scale
    std::vector<double> rr;     // real ratio of each shift (NaN when given as a shift)
    std::vector<int> m;
    std::vector<RejectSet> sets;                  // by m, at the ED50
    std::vector<std::vector<PowerCell>> power;    // by m, by shift
    std::vector<std::vector<BestDose>> best;      // by m, by shift
    std::vector<SampleSize> ss80, ss90;           // by shift
    bool sampled = false;       // the sample sizes were searched
    DiscriminatingDose dd;
    // Power at the ED50 against the ratio (or the shift) for each m: the
    // ratios (shifts), and power by m (NaN where the set is unknown).
    std::vector<double> rrx;
    std::vector<std::vector<double>> rrcurve;
    // Power against dose (analysis scale) at the first m, LD0.1 to LD99.9:
    // the doses, and power by shift.
    std::vector<double> curvex;
    std::vector<std::vector<double>> curve;
};

// Computes the whole plan from a finished baseline analysis (r.stage ==
// Stage::done); made false otherwise.  Writes nothing.
DesignResult computedesign(const BaselineResult &r, const DesignInput &in);
// Cells of the section as the report writes them: the significant deaths in
// words, the ratio (or shift) of column k, a sample size (stable: the m from
// which it stays; "none", "." where a refit failed).
std::string designsetwords(const RejectSet &s);
std::string designshiftlabel(const DesignResult &d, size_t k);
std::string designsizecell(const SampleSize &s, bool stable);
// The section "Planning a secondary study" in the report's style.
void writedesign(FILE *fp, const DesignResult &d);
