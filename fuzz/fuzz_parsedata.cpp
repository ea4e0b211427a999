// libFuzzer target: any bytes as a data file.  The reader must never crash,
// read out of bounds or allocate beyond the rows present, and must either
// hand back a complete matrix or nothing at all; a tabular file goes on
// through its first population's fit, and read as readings over time on
// through its first cohort's fit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/analysis.h"
#include "console/console.h"
#include "data/data.h"
#include "lethaltime/lethaltime.h"
#include "numeric/numeric.h"

namespace {

// The text is UTF-8 and, when shown is set, free of control characters and
// of NULs that would cut a message.
void checktext(const std::string &s, bool shown)
{
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8char(s, i);
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (len == 0)
            std::abort();
        if (shown && ((len == 1 && (c < 0x20 || c == 0x7F)) ||
                      (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)))
            std::abort();
        i += len;
    }
}

// The first population down through its fit, as the baseline analysis
// makes it: estimates that are numbers, or a cause in words.
void firstfit(const Table &t)
{
    std::vector<DataRow> rows;
    LabSet lab;
    std::string why;
    if (!labpopulation(t.pops[0], t.logdose, 10, "f", rows, lab, &why)) {
        if (why.empty())
            std::abort();
        return;
    }
    if (refusal(rows, "Baseline", 2, true))
        return;
    int n = static_cast<int>(rows.size());
    dmat m(n, 4);
    for (int i = 0; i < n; i++)
        m[i][0] = rows[static_cast<size_t>(i)].dose, m[i][1] = rows[static_cast<size_t>(i)].deaths,
        m[i][2] = rows[static_cast<size_t>(i)].subjects, m[i][3] = 0;
    static ScriptConsole *screen = [] {
        auto *c = new ScriptConsole();
        c->setunattended(true);
        setconsole(c);
        return c;
    }();
    screen->transcript.clear();
    BaselineResult r = computebaseline(n, m, &lab);
    if (r.stage < Stage::done) {
        if (r.why.empty())
            std::abort();
        return;
    }
    for (double e : r.fit.ests)
        if (!std::isfinite(e))
            std::abort();
}

// A tabular file: rows, lines and control markers kept together, real
// doses taken apart into controls and logarithms, and the first fit made,
// without a fault.
void tabular(const char *text, size_t len)
{
    if (!istabular(text, len))
        return;
    Table t;
    std::string why;
    if (!parsetable(text, len, "f", t, &why)) {
        if (why.empty())
            std::abort();
        checktext(why, true);
        return;
    }
    for (Population &p : t.pops) {
        if (p.rows.empty() || p.rows.size() != p.lines.size() || p.rows.size() != p.control.size())
            std::abort();
        checktext(p.name, false);   // control characters are the renderers' to replace
        LabSet lab;
        std::vector<DataRow> rows = p.rows;
        takelogs(rows, p.lines, 10, "f", lab, &why);
    }
    firstfit(t);
}

// The same text as a file of readings: its cohorts, and the first fitted
// to lethal times that are numbers, or a cause in words.
void timed(const char *text, size_t len)
{
    if (!istabular(text, len))
        return;
    Table t;
    std::string why;
    std::vector<Cohort> cs;
    if (!parsetable(text, len, "f", t, &why, true) || !timecohorts(t, "f", cs, &why)) {
        if (why.empty())
            std::abort();
        checktext(why, true);
        return;
    }
    if (cs.empty() || cs[0].times.size() > 20)
        return;
    CohortFit fit = fitcohort(cs[0], probitlink);
    if (!fit.ok()) {
        if (fit.why.empty())
            std::abort();
        return;
    }
    if (!(fit.b > 0) || !std::isfinite(fit.a))
        std::abort();
    for (const LethalTime &l : fit.lt)
        if (!(l.t > 0))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t len)
{
    tabular(reinterpret_cast<const char *>(bytes), len);
    timed(reinterpret_cast<const char *>(bytes), len);
    int nd = -7;
    double **m = reinterpret_cast<double **>(&nd);
    ReadStatus r = parsedata(reinterpret_cast<const char *>(bytes), len, &nd, &m);
    if (r != ReadStatus::ok) {
        if (r != ReadStatus::count && r != ReadStatus::data && r != ReadStatus::many && r != ReadStatus::utf16)
            std::abort();
        if (nd != 0 || m != nullptr)
            std::abort();
        return 0;
    }
    // Every row holds three numbers read and a population column of 0; a
    // count can never exceed the numbers the text holds (at least two bytes
    // per number of a row).
    if (nd < 1 || m == nullptr || static_cast<size_t>(nd) > len / 2)
        std::abort();
    for (int i = 0; i < nd; i++)
        if (m[i][3] != 0.0)
            std::abort();
    // What the analyses check before a fit must cope with anything read.
    std::vector<DataRow> rows = datarows(nd, m);
    refusal(rows, "Baseline", 2, true);
    refusal(rows, "Secondary", 1, nd > 1);
    free_dmatrix(m, nd);
    return 0;
}
