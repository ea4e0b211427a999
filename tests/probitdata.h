// Data sets of the tests: rows, data matrices, and the active data view.
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "dist/dist.h"
#include "probit/probit.h"
#include "tests/testutil.h"

struct Row {
    double dose, dead, subj;
    // The columns of a data matrix: 0 dose, 1 deaths, 2 subjects.
    double operator[](int j) const { return j == 0 ? dose : j == 1 ? dead : subj; }
};
using Rows = std::vector<Row>;

// The rows as a data matrix of the program (at least one row is
// allocated), population pop in column 3.
inline dmat datamatrix(const Rows &rows, double pop)
{
    int nd = static_cast<int>(rows.size());
    dmat d(nd > 0 ? nd : 1, 4);
    for (int i = 0; i < nd; i++) {
        for (int j = 0; j < 3; j++)
            d[i][j] = rows[static_cast<size_t>(i)][j];
        d[i][3] = pop;
    }
    return d;
}

// The populations of the combined analysis of base and sec, as opt5 makes them.
inline std::vector<PopulationRecord> populationsof(const Rows &base, const Rows &sec)
{
    dmat d1 = datamatrix(base, 0), d2 = datamatrix(sec, 1);
    return populations(static_cast<int>(base.size()), d1, static_cast<int>(sec.size()), d2);
}

// Rows in the view: baseline first (sample 0), then secondary (sample 1).
// The view points into the object, which must outlive its use.
struct Assay {
    std::vector<double> x, d, n;
    std::vector<int> s;
    int nb;
    Assay(const std::vector<Row> &base, const std::vector<Row> &sec = {})
        : nb(static_cast<int>(base.size()))
    {
        for (auto *set : {&base, &sec})
            for (auto &r : *set) {
                x.push_back(r.dose);
                d.push_back(r.dead);
                n.push_back(r.subj);
                s.push_back(set == &sec);
            }
        doses = x.data();
        deaths = d.data();
        spd = n.data();
        sample = s.data();
        ndoses = rows();
    }
    int rows() const { return static_cast<int>(x.size()); }
    // Starts of the report generators: one curve; equal slopes; equal
    // ED50s from the pooled curve.
    std::vector<double> start1() const
    {
        std::vector<double> e(2);
        startone(e.data(), x.data(), rows());
        return e;
    }
    std::vector<double> start2() const
    {
        std::vector<double> e(3);
        startslopes(e.data(), x.data(), nb, rows());
        return e;
    }
    std::vector<double> start3() const
    {
        double b = 1 / stdc(x.data(), rows());
        return {-meanc(x.data(), rows()), b, b};
    }
};

// One fit of the program's driver (fitmodel) of model m on the rows of
// the view by the maximizers use names.  The record (np 0 when no fit was
// made), which maximizer ran, and what it printed.
struct TestFit : Fit {
    fitnote note;
    std::string said;
};
inline TestFit fitassay(const Assay &a, const Model &m, const std::vector<double> &start,
                        FitOptions::Use use = FitOptions::either)
{
    TestFit r;
    Scripted s("");
    FitOptions o;
    o.use = use;
    fitmodel(a.rows(), m, start.data(), r, &r.note, o);
    r.said = s.sc.transcript;
    return r;
}

// Bliss's beetle mortality; the budworm assay of two populations.
inline const std::vector<Row> beetle = {{1.6907, 6, 59},  {1.7242, 13, 60}, {1.7552, 18, 62},
                                        {1.7842, 28, 56}, {1.8113, 52, 63}, {1.8369, 53, 59},
                                        {1.8610, 61, 62}, {1.8839, 60, 60}};
inline const std::vector<Row> budworm1 = {{0, 1, 20},  {1, 4, 20},  {2, 9, 20},
                                          {3, 13, 20}, {4, 18, 20}, {5, 20, 20}};
inline const std::vector<Row> budworm2 = {{0, 0, 20},  {1, 2, 20},  {2, 6, 20},
                                          {3, 10, 20}, {4, 12, 20}, {5, 16, 20}};

// Result records of whole analyses, made by the program's own compute
// functions on a silent scripted console, and the reports opt4 and opt5
// write for the same rows.
namespace records {

// The baseline analysis with p-value tables for the sample sizes ms.
inline BaselineResult baseline(const Rows &rows, const std::string &file = "", const std::vector<int> &ms = {})
{
    Scripted s("");
    dmat d = datamatrix(rows, 0);
    BaselineResult r = computebaseline(static_cast<int>(rows.size()), d);
    r.pop().file = file;
    if (r.stage == Stage::done)
        for (int m : ms)
            computeptable(r, m);
    return r;
}

inline CombinedResult combined(const Rows &base, const Rows &sec, const std::string &basefile = "",
                               const std::string &secfile = "")
{
    Scripted s("");
    CombinedResult r = computecombined(populationsof(base, sec));
    r.pops[0].file = basefile;
    r.pops[1].file = secfile;
    return r;
}

// script: the keys of the p-value dialogue.
inline std::string report4(const Rows &rows, const std::string &script)
{
    dmat d = datamatrix(rows, 0);
    return runreport(script, [&] { return opt4(static_cast<int>(rows.size()), d); }).report;
}

inline std::string report5(const Rows &base, const Rows &sec)
{
    dmat d1 = datamatrix(base, 0), d2 = datamatrix(sec, 1);
    return runreport("", [&] {
               return opt5(static_cast<int>(base.size()), d1, static_cast<int>(sec.size()), d2);
           }).report;
}

// Deaths that zig-zag about the curve (Pearson p-value well below 0.1), a
// slope that does not differ from zero (no Fieller limits), a secondary
// population with a far steeper slope, and secondary sets of one and two
// dose levels.
inline const Rows poorfit = {{0.5, 3, 40}, {1.0, 17, 40}, {1.5, 12, 40}, {2.0, 33, 40}, {2.5, 37, 40}, {3.0, 40, 40}};
inline const Rows weak = {{1, 9, 30}, {2, 14, 30}, {3, 10, 30}, {4, 16, 30}};
inline const Rows steep = {{0, 0, 20}, {1, 0, 20}, {2, 1, 20}, {3, 10, 20}, {4, 19, 20}, {5, 20, 20}};
inline const Rows budworm2one = {{3, 10, 20}};
inline const Rows budworm2two = {{1, 2, 20}, {4, 12, 20}};

} // namespace records
