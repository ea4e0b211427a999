// The rules every fit shares: when a fit is poor and its heterogeneity
// factor, the controls taken together, Abbott's correction.
#include <cmath>

#include "dist/dist.h"
#include "probit/probit.h"

bool poorfit(int df, double chisq) { return df > 0 && cdfchic(df, chisq) < 0.1; }

double heterogeneity(int df, double chisq) { return poorfit(df, chisq) ? chisq / df : 1; }

double Counts::rate() const { return subj > 0 ? dead / subj : 0; }

Counts controlsum(const std::vector<DataRow> &controls)
{
    Counts s;
    for (const DataRow &w : controls)
        s.dead += w.deaths, s.subj += w.subjects;
    return s;
}

double abbottp(double p, double c) { return std::fmax(0, (p - c) / (1 - c)); }

double abbottdeaths(const DataRow &w, double c)
{
    return w.subjects > 0 ? w.subjects * abbottp(w.deaths / w.subjects, c) : w.deaths;
}

void abbottrows(std::vector<DataRow> &rows, double c)
{
    for (DataRow &w : rows)
        w.deaths = abbottdeaths(w, c);
}

bool cincurve(int natural) { return natural == NAT_ML || natural == NAT_FIXED; }
