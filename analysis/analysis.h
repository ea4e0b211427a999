// Analyses and reports: the model-fitting driver, the baseline analysis and
// the combined analysis.
#pragma once

#include <cstdio>

#include "probit/fallback.h"
#include "probit/probit.h"

// The report file, talvorin.out.
extern FILE *f;

// Fits a model to rows 0..nd-1 of the active data view.  nd1: 0 one curve,
// positive two populations, negative two populations without the second
// (ED50-standard deviation) fit.  A failed fit is a fatal stop.
void analysis(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx);
// The same, but a failed fit is reported as a NEWTON_ status instead.
int analysisx(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like,
              likefn likea, fittedfn fittedx);
// The same with the fallback maximizer wherever the numerical iteration
// fails (stated: try that iteration first; otherwise the fallback alone).
// When the ED50-standard deviation fit fails, or the fallback made the
// first fit, vca is the delta-method transform of the first fit's
// covariance.  Returns NEWTON_OK when the fit was made, else the numerical
// iteration's status; note tells which maximizer ran, or why no estimate.
int analysisf(int nd, int nd1, double *ests, double **vc, double **vca, double *g,
              double *peartail, double *gsqtail, double *chisq, likefn like, likefn likea,
              fittedfn fittedx, fitnote *note, bool stated = true);

// True in a run with data files on the command line: a fit without a
// finite estimate ends the program there, in the menu it ends the analysis.
extern bool batchmode;
// Reports that the fit of set (for example "Baseline data") has no finite
// estimate: in the menu an error alert and a report line; in batch mode the
// text and the numerical iteration's fatal stop.
void nofit(const char *set, const fitnote &note);

// Baseline analysis and report, with the secondary-study p-value tables.
// Returns 1 when the report was written, 0 when the data were refused.
int opt4(int nd, double **data0);
// Combined analysis and report.  Returns 1 when written, 0 when refused.
int opt5(int nd1, double **data1, int nd2, double **data2);

// Why a data set cannot be analysed, or nullptr when it can: checked before
// any fit so that nothing is written for data no fit could handle.
// title: "Baseline" or "Secondary" (starts the alert text); minrows: fewest
// dose levels accepted; fitted: the set is fitted on its own, so its doses
// must not all be equal.
const char *refusal(int nd, double **data, const char *title, int minrows, bool fitted);
// True when the doses of rows 0..n-1 of x are all equal (no finite start slope).
bool flatdoses(const double *x, int n);
