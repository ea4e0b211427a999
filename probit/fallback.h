// The fallback maximizer: Newton's method with analytic derivatives of the
// probit log-likelihoods, for the fits the numerical iteration cannot finish.
#pragma once

#include "numeric/numeric.h"

// The probit models by their linear predictor, as the log-likelihoods form it.
enum { MODEL_NONE = -1, MODEL_ONE = 0, MODEL_SLOPES = 1, MODEL_ED50 = 2 };
// The model whose intercept-slope log-likelihood is like (like1, like2,
// like3), or MODEL_NONE.
int probitmodel(likefn like);

// Why a fit has no finite estimate.
enum {
    NOFIT_NONE = 0,
    NOFIT_RISING,     // 0% below some dose, 100% above it
    NOFIT_FALLING,    // 100% below some dose, 0% above it
    NOFIT_ALLZERO,    // no responses at all
    NOFIT_ALLFULL,    // every subject responded
    NOFIT_DIVERGES,   // a slope grows without bound
    NOFIT_NOCONVERGE, // 100 iterations without convergence
    NOFIT_INFINITE    // the fit statistics at the maximum are infinite
};
// The cause in plain words, ending with a full stop.
const char *nofitcause(int cause);

// Which maximizer gave a fit, for callers that record it.
enum { FIT_NONE = -1, FIT_STATED = 0, FIT_FALLBACK = 1 };

// How a fit was made.
struct fitnote {
    int stated = 0;              // NEWTON_ status of the numerical iteration (NEWTON_OK when it finished)
    int maximizer = FIT_STATED;  // what gave the estimates
    int cause = NOFIT_NONE;      // why there are none, when maximizer is FIT_NONE
    int refit = FIT_NONE;        // the ED50-standard deviation covariance: FIT_STATED from its
                                 // own fit, FIT_FALLBACK by the delta method, FIT_NONE not made
    double loglik = 0;           // the fallback's log-likelihood at its maximum
};

// A cause of no finite estimate that shows in the data of the active view
// alone (responses all 0%, all 100%, or 0% and 100% split by a dose), or
// NOFIT_NONE.
int separation(int model);

// Maximizes the probit log-likelihood of model over the active view from
// x0 (used as given).  x receives the estimates and vc the inverse of the
// observed information at them; loglik the log-likelihood there.  Returns
// NOFIT_NONE on success, else NOFIT_DIVERGES or NOFIT_NOCONVERGE.  Writes
// nothing.
int fallbackfit(int model, double *x, double **vc, const double *x0, double *loglik);

// The fallback for a fit of f that the numerical iteration could not make:
// the separation check, then fallbackfit from x0.  True when it found the
// maximum (and wrote the line feed of a finished fit); note tells which
// maximizer gave the estimates, or why there are none.
bool rescue(int np, double *x, double **vc, likefn f, double *x0, fitnote *note);

// newtonx, and where it fails on a probit model, the fallback from the same
// start (after the separation check).  A rescued fit writes the line feed of
// a finished one.  Returns NEWTON_OK when either maximizer finished, else
// the numerical iteration's status; note tells which and why.
int newtonf(int np, double *x, double **vc, likefn f, double *x0, fitnote *note);
