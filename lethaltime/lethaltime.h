// Time-mortality: cohorts of insects read at several times, each insect's
// time of death interval-censored between two readings (before the first:
// left-censored; alive at the last: right-censored), the distribution of
// the times of death F(a + b ln t) through a link row (probit: lognormal,
// logit: log-logistic, cloglog: Weibull).  The readings of one cohort are
// not independent samples, so the line through the cumulative proportions
// gives limits that are too narrow (Throne, Weaver, Chew and Baker 1995,
// J. Econ. Entomol. 88:1510); it is given beside the fit for comparison.
// With a log-concave density the interval-censored log-likelihood is
// concave in (a, b) (Burridge 1981, JRSS B 43:41), so its maximum is the
// global one.  Compute first (records), then the report section and the
// JSON line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "data/data.h"
#include "plot/plot.h"
#include "probit/probit.h"

// One cohort: n insects of one strain (and dose) read at strictly
// increasing times above 0, the dead by each reading.
struct Cohort {
    std::string name;            // its strain ("" without that column)
    bool hasdose = false;        // the file gives doses: each its own cohort
    double dose = 0;
    double n = 0;
    std::vector<double> times;   // the readings
    std::vector<double> dead;    // cumulative dead at each
    std::vector<int> lines;      // the file line of each reading
};

// The cohorts of a table read with times (parsetable's timed), each strain
// and dose its own, in the order they first appear.  False with the refusal
// in *why ("WHERE, line L: reason") for a time not above 0 or not above the
// one before, a count below 0, above n or (cumulative) below the one
// before, an n that changes within a cohort, a control cohort (natural
// mortality over time is not modelled).
bool timecohorts(const Table &t, const std::string &where, std::vector<Cohort> &out, std::string *why);

// The interval rows of a cohort on ln t: deaths before the first reading,
// between each two, and the survivors of the last; intercept column a, slope
// column b, every end shifted by -shift.
void cohortrows(FitProblem &pb, const Cohort &c, int a, int b, double shift = 0);

// The deaths of each interval of a cohort: before the first reading,
// between each two readings, alive at the last (readings + 1 cells).
std::vector<double> cells(const Cohort &c);

// A lethal time: its estimate with limits by the delta method on ln t and
// by the profile likelihood (made false where the profile stays above the
// cut on that side up to e^60 times the estimate).  Without a slope clear of
// zero the delta method's limits are NaN: the data do not support them.
struct LethalTime {
    double p = 0.5;
    double t = 0, lo = 0, hi = 0;      // time, delta-method 95% limits
    double se = 0;                     // standard error of ln LT
    double plo = 0, phi = 0;           // profile-likelihood 95% limits
    bool haslo = false, hashi = false;
};

// Why a cohort has no finite estimate.
enum class TimeCause { none, allfirst, nonelast, oneinterval, onereading, noneinside, noconverge };

struct CohortFit {
    TimeCause cause = TimeCause::none;
    std::string why;                  // the cause in words ("" when fitted)
    // The bound on the LT50 the data give without an estimate: it lies
    // below (bound -1), above (1) or between (2) the readings lo and hi;
    // 0 none (too few insects for a 95% bound).
    int bound = 0;
    double blo = 0, bhi = 0;
    double a = 0, b = 0, loglik = 0;  // on ln t
    double vc[2][2] = {};             // inverse observed information of (a, b)
    // The slope is clear of zero (Finney's g below 1): only then are there
    // delta-method limits (NaN otherwise) and ratio limits.
    bool clear = true;
    std::vector<LethalTime> lt;       // LT50, LT90, LT99
    std::vector<double> observed, expected;   // each interval's deaths
    double pearson = 0, g2 = 0;
    int df = 0;
    double pearsonp = 1, g2p = 1;
    bool ok() const { return cause == TimeCause::none; }
};

// The naive analysis: one line through the cumulative proportions, each
// reading taken as a sample of its own, LT50 with delta-method limits.
struct NaiveFit {
    bool ok = false;
    double a = 0, b = 0;
    LethalTime lt50;
};

// An LT ratio of a cohort over its reference and the tests of the pair.
struct TimeRatio {
    int cohort = -1, reference = -1;
    bool made = false;       // both cohorts have a fit
    std::string why;         // why not
    bool limits = false;     // both slopes clear of zero: the ratios have limits
    ratio lt50{0, 0, 0, false}, lt90{0, 0, 0, false};
    double lrpar = 0, ppar = 1, ppar_adj = 1;   // parallelism (common slope)
    double lreq = 0, peq = 1, peq_adj = 1;      // equal LT50s (slopes free)
};

struct TimeResult {
    std::string file;
    const Link *link = &probitlink;
    std::vector<Cohort> cohorts;
    std::vector<CohortFit> fits;
    std::vector<NaiveFit> naive;
    std::string refname;              // the reference strain
    std::vector<TimeRatio> ratios;    // each cohort of another strain
};

// Maximum likelihood of one cohort: no finite estimate where every death
// falls in one interval, or no death between the first and the last reading.
CohortFit fitcohort(const Cohort &c, const Link &link);
// The profile log-likelihood of ln LT_p at theta: the maximum over the
// slope with a = F^-1(p) - b theta; *b the slope there (in: the start).
double ltprofile(const Cohort &c, const Link &link, double p, double theta, double *b);
NaiveFit naivefit(const Cohort &c, const Link &link);
// The maximum log-likelihood of the pair under a common slope, and with
// one LT50 and slopes free (the highest maximum, by the profile over it).
double commonslopefit(const Cohort &c0, const Cohort &c1, const Link &link, const CohortFit &f0,
                      const CohortFit &f1);
double equallt50fit(const Cohort &c0, const Cohort &c1, const Link &link, const CohortFit &f0, const CohortFit &f1,
                    double *theta = nullptr);

// Every cohort fitted, each of another strain compared with the reference
// strain's cohort at its dose (the reference: refname, "" the first strain).
TimeResult computetime(const std::vector<Cohort> &cohorts, const Link &link, const std::string &refname,
                       const std::string &file);

// The report section; unit names the times ("" none); supplement adds the
// naive analysis of each cohort.
void reporttime(FILE *f, const TimeResult &r, const std::string &unit, bool supplement);
// The run's JSON line.
std::string timejson(const TimeResult &r, const std::string &unit, const char *version);
// The plots: the cumulative mortality of each fitted cohort at its readings
// with its fitted curve and LT50 (profile limits) on probit paper against
// ln time, up to plotseries cohorts a plot; none under another link, whose
// curve is not a line on that paper.
std::vector<PlotSpec> timeplots(const TimeResult &r, const std::string &unit);
