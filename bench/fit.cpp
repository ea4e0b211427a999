// One baseline fit as the baseline analysis makes it (intercept and slope,
// then the ED50-standard deviation refit), timed on a data file: the program
// side of the large-data comparison in bench/side-by-side.
// Usage: talvorin_fit FILE [RUNS]; prints the median wall time of RUNS fits
// in seconds, then the intercept and slope.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
        std::fprintf(stderr, "usage: talvorin_fit FILE [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 1;
    int nd = 0;
    double **m = nullptr;
    if (readdata(argv[1], &nd, &m) != READ_OK) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<double> x(nd), dead(nd), subj(nd);
    for (int i = 0; i < nd; i++) {
        x[i] = m[i][0];
        dead[i] = m[i][1];
        subj[i] = m[i][2];
    }
    free_dmatrix(m, nd);
    doses = x.data();
    deaths = dead.data();
    spd = subj.data();
    // The line feed of each fit goes to a transcript, not the terminal.
    ScriptConsole sc;
    setconsole(&sc);
    double *ests = dvector(2), **vc = dmatrix(2, 2), **vca = dmatrix(2, 2);
    double g, peartail, gsqtail, chisq;
    std::vector<double> secs;
    for (int r = 0; r < std::max(runs, 1); r++) {
        auto t0 = std::chrono::steady_clock::now();
        ests[1] = 1 / stdc(doses, nd);
        ests[0] = -meanc(doses, nd) * ests[1];
        analysis(nd, 0, ests, vc, vca, &g, &peartail, &gsqtail, &chisq, like1, like1a, fitted1);
        secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        sc.transcript.clear();
    }
    std::sort(secs.begin(), secs.end());
    std::printf("%.6f %.10g %.10g\n", secs[secs.size() / 2], ests[0], ests[1]);
    free_dvector(ests);
    free_dmatrix(vc, 2);
    free_dmatrix(vca, 2);
    setconsole(nullptr);
    return 0;
}
