// The baseline computation as the baseline analysis makes it (intercept and
// slope, the ED50-standard deviation refit, the percentiles), timed on a data file: the program
// side of the large-data comparison in bench/side-by-side.
// Usage: talvorin_fit FILE [RUNS [exact]]; prints the median wall time of
// RUNS fits in seconds, then the intercept and slope; exact: the fits of
// --information exact.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "console/console.h"
#include "data/data.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "probit/probit.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: talvorin_fit FILE [RUNS [exact]]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    FitChoice how;
    how.exact = argc > 3 && std::string(argv[3]) == "exact";
    int nd = 0;
    double **m = nullptr;
    if (readdata(argv[1], &nd, &m) != ReadStatus::ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    dmat data(m, nd);
    // The line feed of each fit and the progress lines go to a transcript,
    // not the terminal.
    ScriptConsole sc;
    setconsole(&sc);
    BaselineResult r;
    std::vector<double> secs;
    for (int k = 0; k < std::max(runs, 1); k++) {
        auto t0 = std::chrono::steady_clock::now();
        r = computebaseline(nd, data, nullptr, {}, how);
        secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        sc.transcript.clear();
        if (r.stage != Stage::done) {
            std::fprintf(stderr, "%s\n", r.why.c_str());
            return 2;
        }
    }
    std::sort(secs.begin(), secs.end());
    std::printf("%.6f %.10g %.10g\n", secs[secs.size() / 2], r.fit.ests[0], r.fit.ests[1]);
    setconsole(nullptr);
    return 0;
}
