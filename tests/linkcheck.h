// A link row's derivatives of log F and log(1 - F) against central
// differences: the first from the log, the second from the first.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "probit/probit.h"

inline void checklogderivatives(const Link &L, double t, double e)
{
    for (auto pair : {std::make_pair(L.logcdf, L.dlogcdf), std::make_pair(L.logccdf, L.dlogccdf)}) {
        double d1, d2, hi, lo, unused;
        pair.second(t, &d1, &d2);
        pair.second(t + e, &hi, &unused);
        pair.second(t - e, &lo, &unused);
        double fd1 = (pair.first(t + e) - pair.first(t - e)) / (2 * e);
        EXPECT_LT(std::fabs(fd1 - d1), 1e-7 * (1 + std::fabs(d1)));
        EXPECT_LT(std::fabs((hi - lo) / (2 * e) - d2), 1e-7 * (1 + std::fabs(d1) + std::fabs(d2)));
    }
}
