// libFuzzer target: any bytes as a data file.  The reader must never crash,
// read out of bounds or allocate beyond the rows present, and must either
// hand back a complete matrix or nothing at all.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/analysis.h"
#include "data/data.h"
#include "numeric/numeric.h"

// A tabular file: rows, lines and control markers kept together, and real
// doses taken apart into controls and logarithms without a fault.
void tabular(const char *text, size_t len)
{
    if (!istabular(text, len))
        return;
    Table t;
    std::string why;
    if (!parsetable(text, len, "f", t, &why)) {
        if (why.empty())
            std::abort();
        return;
    }
    for (Population &p : t.pops) {
        if (p.rows.empty() || p.rows.size() != p.lines.size() || p.rows.size() != p.control.size())
            std::abort();
        LabSet lab;
        takelogs(p.rows, p.lines, 10, "f", lab, &why);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t len)
{
    tabular(reinterpret_cast<const char *>(bytes), len);
    int nd = -7;
    double **m = reinterpret_cast<double **>(&nd);
    ReadStatus r = parsedata(reinterpret_cast<const char *>(bytes), len, &nd, &m);
    if (r != ReadStatus::ok) {
        if (r != ReadStatus::count && r != ReadStatus::data && r != ReadStatus::many)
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
