// Analyses and reports: the model-fitting driver, the baseline analysis and
// the combined analysis.
#pragma once

#include <cstdio>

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
