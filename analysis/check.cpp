// Refusal of data that no fit can handle: a data file can bring what typed
// entry never allows.
#include <cmath>
#include <string>

#include "analysis/analysis.h"
#include "data/data.h"

bool flatdoses(int nd1, double **data1, int nd2, double **data2)
{
    int nd = nd1 + nd2;
    auto dose = [&](int i) { return i < nd1 ? data1[i][0] : data2[i - nd1][0]; };
    for (int i = 1; i < nd; i++)
        if (dose(i) != dose(0))
            return false;
    return true;
}

const char *refusal(int nd, double **data, const char *title, int minrows, bool fitted)
{
    thread_local std::string msg;
    std::string t(title);
    if (nd < minrows) {
        msg = t + " data need at least two dose levels!";
        return msg.c_str();
    }
    for (int i = 0; i < nd; i++) {
        double dead = data[i][1], subj = data[i][2];
        if (!std::isfinite(data[i][0]) || !std::isfinite(dead) || !std::isfinite(subj)) {
            msg = t + " data must be finite numbers!";
            return msg.c_str();
        }
        // The fit squares doses and multiplies them by subjects and by
        // slopes: beyond this those products overflow.
        if (std::fabs(data[i][0]) > 1e150) {
            msg = t + " doses must lie between -1e150 and 1e150!";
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
    for (int i = 0; i < nd && none; i++)
        none = data[i][2] == 0;
    if (none) {
        msg = t + " subjects must not all be 0!";
        return msg.c_str();
    }
    if (fitted && nd > 1 && flatdoses(nd, data)) {
        msg = t + " doses must not all be equal!";
        return msg.c_str();
    }
    return nullptr;
}
