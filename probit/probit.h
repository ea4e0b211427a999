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
