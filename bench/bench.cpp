// How long the analyses take, and how a fit's cost grows with the number of
// dose levels.  Everything runs on the scripted console, whose clock is
// virtual: tones and key waits cost nothing.  Reports go to a file in a
// temporary directory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/analysis.h"
#include "console/console.h"
#include "data/data.h"
#include "design/design.h"
#include "dist/dist.h"
#include "numeric/numeric.h"
#include "probit/probit.h"

namespace {

struct DataSet {
    int nd = 0;
    double **m = nullptr;
};

DataSet load(const char *rel)
{
    DataSet d;
    std::string path = std::string(TALVORIN_SOURCE_DIR) + "/examples/" + rel;
    if (readdata(path, &d.nd, &d.m) != ReadStatus::ok) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return d;
}

// One analysis on a fresh scripted console with its answers, the report
// going to talvorin.out in the current (temporary) directory.
template <class Run>
void scripted(const std::string &answers, Run run)
{
    ScriptConsole sc(answers);
    sc.throwonquit = true;
    setconsole(&sc);
    f = std::fopen("talvorin.out", "w");
    try {
        run();
    } catch (const ScriptExit &) {
        std::fprintf(stderr, "the analysis stopped\n");
        std::exit(2);
    }
    std::fclose(f);
    f = nullptr;
    setconsole(nullptr);
}

// The whole baseline analysis of the beetle data with these answers to the
// p-value dialogue.  The table for m = 1000 costs its figure less that of
// the analysis without a table.
void BM_BaselineBeetle(benchmark::State &state, const char *answers)
{
    DataSet beetle = load("beetle.dat");
    for (auto _ : state)
        scripted(answers, [&] { opt4(beetle.nd, beetle.m); });
    free_dmatrix(beetle.m, beetle.nd);
}
BENCHMARK_CAPTURE(BM_BaselineBeetle, NoTable, "n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BaselineBeetle, Table100, "y100\rn")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BaselineBeetle, Table1000, "y1000\rn")->Unit(benchmark::kMillisecond);

void BM_CombinedBudworm(benchmark::State &state)
{
    DataSet base = load("budworm-male.dat"), sec = load("budworm-female.dat");
    for (auto _ : state)
        scripted("", [&] { opt5(base.nd, base.m, sec.nd, sec.m); });
    free_dmatrix(base.m, base.nd);
    free_dmatrix(sec.m, sec.nd);
}
BENCHMARK(BM_CombinedBudworm)->Unit(benchmark::kMillisecond);

// The baseline computation (the fit in both parameterizations and the
// percentiles) on n dose levels spread over [-2, 2], 20 subjects each,
// deaths drawn around the curve Phi(0.5 + 1.5 x) by a fixed generator.
void BM_BaselineFit(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    dmat data(n, 4);
    unsigned long long s = 12345;
    for (int i = 0; i < n; i++) {
        double x = n > 1 ? -2 + 4.0 * i / (n - 1) : 0;
        double p = 1 - cdfnc(0.5 + 1.5 * x);
        int k = 0;
        for (int j = 0; j < 20; j++) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            k += static_cast<double>(s >> 11) / 9007199254740992.0 < p;
        }
        data[i][0] = x;
        data[i][1] = k;
        data[i][2] = 20;
        data[i][3] = 0;
    }
    ScriptConsole sc;
    setconsole(&sc);
    BaselineResult r;
    for (auto _ : state) {
        r = computebaseline(n, data);
        sc.transcript.clear();
    }
    if (r.stage != Stage::done)
        state.SkipWithError(r.why.c_str());
    state.counters["slope"] = r.fit.ests[1];
    setconsole(nullptr);
}
BENCHMARK(BM_BaselineFit)->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The planning section for a 12-level baseline (log10 doses): m = 20, 50
// and 100, the five default ratios, the best-dose search, the
// discriminating dose; and, apart, the sample-size search for the ratios.
// With controls (3 of 40) C is estimated and every refit is of (a, b, C).
void BM_Design(benchmark::State &state, bool sizes, bool controls)
{
    DataSet larvae = load("larvae-12.dat");
    ScriptConsole sc;
    setconsole(&sc);
    LabSet lab;
    if (controls)
        lab.controls = {{0, 3, 40}};
    BaselineResult r = computebaseline(larvae.nd, larvae.m, &lab);
    DesignInput in;
    in.m = {20, 50, 100};
    in.logbase = 10;
    in.samplesize = sizes;
    in.bestdose = !sizes;
    int first = 0;
    for (auto _ : state) {
        DesignResult d = computedesign(r, in);
        first = sizes ? d.ss90[0].stable : d.best[0][0].ok;
    }
    state.counters["result"] = first;
    setconsole(nullptr);
    free_dmatrix(larvae.m, larvae.nd);
}
BENCHMARK_CAPTURE(BM_Design, Section, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Design, SampleSizes, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Design, SectionWithControls, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Design, SampleSizesWithControls, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/talvorin-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        std::perror("temporary directory");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove("talvorin.out");
    if (chdir("/") != 0 || rmdir(dir) != 0)
        std::perror(dir);
    return 0;
}
