#include <string>

#include "analysis/analysis.h"
#include "console/console.h"
#include "shell/shell.h"

// The report file; created and closed by the program's entry.
FILE *f = nullptr;

bool batchmode = false;

void nofit(const char *set, const fitnote &note)
{
    std::string text = std::string(set) + ": no finite estimate - " + nofitcause(note.cause);
    if (batchmode) {
        cprintf("\r\n%s", text.c_str());
        newtonabort(note.stated);
    }
    beep(1, text.c_str());
    fprintf(f, "Analysis stopped: %s\n", text.c_str());
}
