#include <string>

#include "analysis/analysis.h"
#include "console/console.h"
#include "services/services.h"

// The report file; created and closed by the program's entry.
FILE *f = nullptr;

ControlOptions controloptions(const RunOptions &o)
{
    ControlOptions co;
    if (o.abbott)
        co.method = NAT_ABBOTT;
    if (o.natural >= 0) {
        co.method = NAT_FIXED;
        co.c = o.natural;
    }
    return co;
}

FitChoice fitchoice(const RunOptions &o)
{
    FitChoice how;
    if (const Link *l = linknamed(o.link.c_str()))
        how.link = l;
    how.exact = o.exact;
    return how;
}

FitOptions FitChoice::options() const
{
    FitOptions fo;
    fo.use = FitOptions::fallback;
    fo.link = link;
    fo.tolerance = 1e-20;
    return fo;
}

std::string linkword(const Link *link)
{
    std::string w = link->name;
    for (char &c : w)
        c = static_cast<char>(c - 'a' + 'A');
    return w;
}

double lrstatistic(double lr) { return lr < 0 && lr > -0.00005 ? 0 : lr; }

void stopped(const std::string &why, int status, bool endrun)
{
    if (endrun) {
        cprintf("\r\n%s", why.c_str());
        newtonabort(status);
    }
    beep(1, why.c_str());
    fprintf(f, "Analysis stopped: %s\n", why.c_str());
}

std::string nofittext(const char *set, const fitnote &note)
{
    return std::string(set) + ": no finite estimate - " + nofitcause(note.cause);
}

std::string gaptext(const char *set, int cause)
{
    std::string t(set);
    if (cause == NOFIT_ALLZERO)
        return t + ": every level at 0% - the ED50 lies above the doses tested.";
    if (cause == NOFIT_ALLFULL)
        return t + ": every level at 100% - the ED50 lies below the doses tested.";
    return t + ": no finite estimate - " + nofitcause(cause);
}
