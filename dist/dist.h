// Distribution functions: upper tails and critical values of the standard
// normal, Student t and chi-square distributions, log gamma, mean and
// standard deviation.  Pure functions without state or error reporting;
// every probability is an upper tail; degrees of freedom come first.
#pragma once

#include <cmath>

// P(Z > zval) for a standard normal Z: the rational approximation of
// Abramowitz and Stegun 26.2.17 (absolute error below 7.5e-8); exactly 0
// above 5 and 1 below -5.  Every log-likelihood is built on it.
double cdfnc(double zval);
// P(Z > z) in full double precision, from erfc: no cancellation in either
// tail.  Every normal curve beyond the stated routines (the likelihood
// engine's probit link, the planning section's probabilities, the plotted
// curves) is built on it.
inline double normtail(double z) { return 0.5 * std::erfc(z * 0.70710678118654752440); }
// The z with cdfnc(z) = p: Newton's method from 0 with a forward-difference
// slope (step 1e-6), stopped when a step is at most 1e-6.
double critz(double p);
// P(T > p) for Student's t on n degrees of freedom: the exact finite series
// of Abramowitz and Stegun 26.7.3 (odd n) and 26.7.4 (even n); 1 for n <= 0.
double cdftc(int n, double p);
// The t with cdftc(n, t) = p, by the same root search as critz.
double critt(int n, double p);
// P(X > chsq) for chi-square on df degrees of freedom, the regularized upper
// incomplete gamma Q(df/2, chsq/2): power series for the lower tail when
// chsq/2 < df/2 or < 13, otherwise the asymptotic series (exact for even df,
// cut at the first negative term for odd df).  1 for df <= 0 or chsq <= 0.0002.
double cdfchic(int df, double chsq);
// log Gamma(a), exact for the whole and half-whole arguments cdfchic passes.
double algama(double a);
// Sample mean of x[0..n-1]; 0 for n <= 0.
double meanc(const double *x, int n);
// Sample standard deviation (divisor n - 1) of x[0..n-1]; 0 for n <= 1.
double stdc(const double *x, int n);
