// Probit model: the active data view, the log-likelihoods, expected deaths
// and goodness-of-fit statistics.
#pragma once

#include "numeric/numeric.h"

// Active data view: the rows currently being fitted.
extern int ndoses;       // rows in use
extern double *doses;    // dose of each row
extern double *deaths;   // responders of each row
extern double *spd;      // subjects of each row
extern int *sample;      // population of each row: 0 baseline, 1 secondary

// Log-likelihoods (slope-intercept and ED50-standard deviation forms).
double like1(double *h);
double like1a(double *h);
double like2(double *h);
double like2a(double *h);
double like3(double *h);
double like3a(double *h);

// Expected deaths of every row of the view.
typedef void (*fittedfn)(double *fit, double *ests);
void fitted1(double *fit, double *ests);
void fitted2(double *fit, double *ests);
void fitted3(double *fit, double *ests);

// Likelihood-ratio (G^2) and Pearson chi-square statistics of the view
// against the expected deaths in fit.
void fitstats(double *lr, double *chi, double *fit);
