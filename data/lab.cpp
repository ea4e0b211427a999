// Real doses with controls: the logarithms the analysis takes, and what it
// refuses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "data/data.h"

namespace {

std::string place(const std::vector<int> &lines, const std::string &where, size_t i)
{
    if (i < lines.size())
        return where + ", line " + std::to_string(lines[i]);
    return where + ", dose " + std::to_string(i + 1);
}

} // namespace

const char *const looksrealtext =
    "the doses look like real concentrations with a control at 0: use --take-log 10 (or 2, e)";

bool looksreal(int n, double **m)
{
    double lo = INFINITY, hi = 0;
    bool zero = false;
    for (int i = 0; i < n; i++) {
        double x = m[i][0];
        if (x < 0)
            return false;
        zero = zero || x == 0;
        if (x > 0)
            lo = std::min(lo, x), hi = std::max(hi, x);
    }
    return zero && hi >= 10 * lo;
}

bool takelogs(std::vector<DataRow> &rows, const std::vector<int> &lines, double base, const std::string &where,
              LabSet &lab, std::string *why)
{
    lab = LabSet();
    lab.base = base;
    std::vector<DataRow> treated;
    for (size_t i = 0; i < rows.size(); i++) {
        double x = rows[i].dose;
        if (!(x >= 0) || !std::isfinite(x)) {
            *why = place(lines, where, i) + ": the dose " + figuref("%.9g", x) +
                   " is not a real dose (0 for a control, else more than 0)";
            return false;
        }
        if (x == 0) {
            lab.controls.push_back(rows[i]);
            continue;
        }
        double lx = std::log(x) / std::log(base);
        if (base == 10)
            lx = std::log10(x);
        else if (base == 2)
            lx = std::log2(x);
        lab.real.push_back(x);
        treated.push_back({lx, rows[i].deaths, rows[i].subjects});
    }
    if (treated.empty()) {
        *why = where + ": every dose level is a control (dose 0); there is no treated level to fit";
        return false;
    }
    rows = std::move(treated);
    return true;
}

double realbase(const ReadOptions &ro) { return ro.takelog > 0 ? ro.takelog : 10; }

std::string baseclash(const Table &t, const std::string &where, const ReadOptions &ro)
{
    if (t.logdose || !(ro.logbase > 0) || ro.logbase == realbase(ro))
        return "";
    return where + ": the column '" + t.dosehead + "' gives real doses, analysed as their logarithms to 10; " +
           "--log-doses " + ro.logname + " names another base (--take-log " + ro.logname + " takes them to " +
           ro.logname + ")";
}

bool labpopulation(const Population &pop, bool logdose, double base, const std::string &where,
                   std::vector<DataRow> &rows, LabSet &lab, std::string *why)
{
    std::vector<DataRow> controls;
    std::vector<int> lines;
    rows.clear();
    bool treated = false;
    for (size_t i = 0; i < pop.rows.size() && !treated; i++)
        treated = !pop.control[i] && (logdose || pop.rows[i].dose != 0);
    if (!treated) {
        *why = where + (pop.name.empty() ? "" : ", population '" + pop.name + "'") +
               ": every dose level is a control (dose 0 or marked); there is no treated level to fit";
        return false;
    }
    for (size_t i = 0; i < pop.rows.size(); i++) {
        DataRow w = pop.rows[i];
        if (pop.control[i]) {
            if (logdose) {
                controls.push_back(w);
                continue;
            }
            w.dose = 0;
        }
        rows.push_back(w);
        lines.push_back(pop.lines[i]);
    }
    if (!logdose)
        return takelogs(rows, lines, base, where, lab, why);
    lab = LabSet();
    lab.controls = controls;
    return true;
}
