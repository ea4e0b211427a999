// How long a resistance survey takes, and how its time grows with the
// number of populations: k populations of 6 dose levels (20 subjects each,
// deaths drawn around a probit line of its own), computed and its report
// section rendered, on all cores and on one.  Not a test.
//   talvorin_survey_bench [K ...]     default 100 1000 10000
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "survey/survey.h"

namespace {

std::vector<SurveyPop> populations(int k)
{
    std::mt19937_64 gen(20261224);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<SurveyPop> pops;
    for (int i = 0; i < k; i++) {
        SurveyPop p;
        p.name = "pop" + std::to_string(i);
        double ed50 = 2 + 1.5 * u(gen), slope = 0.6 + 0.8 * u(gen);
        for (int j = 0; j < 6; j++) {
            double x = j, pr = 0.5 * std::erfc(-(slope * (x - ed50)) / std::sqrt(2.0));
            std::binomial_distribution<int> b(20, pr);
            p.rows.push_back({x, static_cast<double>(b(gen)), 20});
        }
        pops.push_back(p);
    }
    return pops;
}

double run(const std::vector<SurveyPop> &pops, int threads)
{
    auto t0 = std::chrono::steady_clock::now();
    SurveyResult r = computesurvey(pops, threads);
    FILE *fp = std::fopen("/dev/null", "w");
    reportsurvey(fp, r, 10, "mg/l", false);
    std::fclose(fp);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 10000};
    unsigned hw = std::thread::hardware_concurrency();
    std::printf("%-12s %14s %14s   (%u hardware threads)\n", "populations", "all cores, s", "one thread, s", hw);
    for (int k : sizes) {
        std::vector<SurveyPop> pops = populations(k);
        double best = 1e300, one = 1e300;
        for (int rep = 0; rep < 3; rep++) {
            best = std::min(best, run(pops, 0));
            one = std::min(one, run(pops, 1));
        }
        std::printf("%-12d %14.3f %14.3f\n", k, best, one);
    }
    return 0;
}
