// Refusal of data that no fit can handle: a data file can bring what typed
// entry never allows.
#include <cmath>
#include <string>

#include "analysis/analysis.h"
#include "data/data.h"

// A level without subjects says nothing about the curve: both rules look
// past it.
bool flatdoses(const std::vector<DataRow> &rows)
{
    const DataRow *first = nullptr;
    for (const DataRow &w : rows)
        if (w.subjects > 0) {
            if (!first)
                first = &w;
            else if (w.dose != first->dose)
                return false;
        }
    return true;
}

bool flatresponse(const std::vector<DataRow> &rows)
{
    const DataRow *first = nullptr;
    for (const DataRow &w : rows)
        if (w.subjects > 0) {
            if (!first)
                first = &w;
            else if (w.deaths * first->subjects != first->deaths * w.subjects)
                return false;
        }
    return true;
}

const char *refusal(const std::vector<DataRow> &rows, const char *title, int minrows, bool fitted)
{
    thread_local std::string msg;
    std::string t(title);
    int nd = static_cast<int>(rows.size());
    if (nd < minrows) {
        msg = t + " data need at least two dose levels!";
        return msg.c_str();
    }
    for (const DataRow &w : rows) {
        double dose = w.dose, dead = w.deaths, subj = w.subjects;
        if (!std::isfinite(dose) || !std::isfinite(dead) || !std::isfinite(subj)) {
            msg = t + " data must be finite numbers!";
            return msg.c_str();
        }
        if (std::fabs(dose) > MAXDOSE) {
            msg = t + " doses must lie between -1e125 and 1e125!";
            return msg.c_str();
        }
        if (!(subj >= 0) || !(dead >= 0)) {
            msg = t + " subjects and deaths must not be negative!";
            return msg.c_str();
        }
        if (dead > subj) {
            msg = t + " deaths must not exceed subjects!";
            return msg.c_str();
        }
        // Beyond this the p-value tables and the statistics lose all meaning.
        if (subj > MAXSUBJECTS) {
            msg = t + " data: at most 1000000000 subjects per dose level!";
            return msg.c_str();
        }
    }
    bool none = true;
    for (const DataRow &w : rows)
        none = none && w.subjects == 0;
    if (none) {
        msg = t + " subjects must not all be 0!";
        return msg.c_str();
    }
    if (fitted && nd > 1 && flatdoses(rows)) {
        msg = t + " doses must not all be equal!";
        return msg.c_str();
    }
    return nullptr;
}
