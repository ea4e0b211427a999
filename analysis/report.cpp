#include <string>

#include "analysis/analysis.h"
#include "console/console.h"
#include "shell/shell.h"

// The report file; created and closed by the program's entry.
FILE *f = nullptr;

bool batchmode = false;

void stopped(const std::string &why, int status)
{
    if (batchmode) {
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
