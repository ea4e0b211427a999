// Distribution functions: upper tails and critical values of the standard
// normal, Student t and chi-square distributions, log gamma, mean and
// standard deviation.  Pure functions; degrees of freedom come first.
#pragma once

double cdfnc(double zval);
double critz(double p);
double cdftc(int n, double p);
double critt(int n, double p);
double cdfchic(int df, double chsq);
double algama(double a);
double meanc(const double *x, int n);
double stdc(const double *x, int n);
