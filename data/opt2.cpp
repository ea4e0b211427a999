// The Data Input Screen, data files and save files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "data/data.h"
#include "numeric/numeric.h"
#include "shell/shell.h"

namespace {

// The matrix not yet handed to the caller; held here so that a run ended
// inside the dialogue leaves nothing unreachable, and freed by the next call.
double **pending = nullptr;
int pendingn = 0;

void droppending()
{
    if (pending)
        free_dmatrix(pending, pendingn);
    pending = nullptr;
    pendingn = 0;
}

void showrows(double **m, int nd, const char *baseline)
{
    for (int i = 0; i < nd; i++) {
        cprintf("%9.9lg %9.9lg %9.9lg\r\n", m[i][0], m[i][1], m[i][2]);
        m[i][3] = baseline[0] == 'b' ? 0.0 : 1.0;
    }
}

double readvalue()
{
    std::string tmp = cgetline();
    return atofx(tmp);
}

// One pass of typed entry; returns the new matrix and its count in *nd.
double **entrypass(int *nd, const char *baseline)
{
    cprintf("\r\n%s data information\r\n", baseline);
    cprintf("~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n");
    int n = 0;
    while (n < 1) {
        cprintf("How many dose levels are there? ");
        cscanint(&n);
        if (n < 1)
            beep(1, "Input error, Please enter a positive number!");
        if (n == 1 && baseline[0] != 'b')
            cprintf("\r\n** One dose level, equal slopes assumed!\r\n");
        if (n == 1 && baseline[0] == 'b') {
            beep(1, "Input error, baseline dose levels must be > 1.");
            n = 0;
        }
        flushinput();
    }
    droppending();
    double **m = dmatrix(n, 4);
    pending = m;
    pendingn = n;
    for (int i = 0; i < n; i++)
        m[i][3] = 0.0;

    cprintf(n > 1 ? "\r\nEnter dose levels, from lowest to highest:\r\n" : "\r\nEnter dose level:\r\n");
    for (int i = 0; i < n; i++) {
        cprintf("dose %d? ", i + 1);
        m[i][0] = readvalue();
    }
    while (kbhit())
        getch();

    int yn = 'y';
    if (n > 1) {
        cprintf("\r\nAre there an equal number of subjects per dose level (y/n)? ");
        yn = getyn("Equal # subjects/dose (y/n) ? ");
    }
    if (yn == 'y') {
        do {
            cprintf("\r\nEnter the number of subjects per dose level: ");
            m[0][2] = readvalue();
            if (!(m[0][2] > 0))
                beep(1, "Input error, Please enter a positive number!");
            flushinput();
        } while (!(m[0][2] > 0));
        for (int i = 1; i < n; i++)
            m[i][2] = m[0][2];
    } else {
        cprintf("\r\nEnter number of subjects at each dose level,\r\n");
        cprintf(" from lowest to highest dose:\r\n");
        for (int i = 0; i < n; i++) {
            cprintf("dose %d? ", i + 1);
            m[i][2] = readvalue();
        }
        flushinput();
    }

    cprintf("\r\nEnter total deaths at each dose level,\r\n");
    cprintf(" from lowest to highest dose:\r\n");
    for (int i = 0; i < n; i++) {
        cprintf("dose %d? ", i + 1);
        m[i][1] = readvalue();
        while (m[i][1] > m[i][2]) {
            beep(1, "Input error, number of deaths > # subjects");
            cprintf("dose %d? ", i + 1);
            m[i][1] = readvalue();
        }
    }
    flushinput();

    cprintf("\r\n%s data\r\n", baseline);
    cprintf("~~~~~~~~~~~~~~\r\n");
    cprintf("  Dose    Deaths  Subjects\r\n");
    showrows(m, n, baseline);
    beep(0, " ");
    *nd = n;
    return m;
}

} // namespace

int parsedata(const char *text, size_t len, int *nd, double ***m)
{
    *nd = 0;
    *m = nullptr;
    std::string buf(text, len);
    const char *p = buf.c_str();
    int count;
    if (!scanint(p, &count) || count < 1)
        return READ_COUNT;
    // The rows are read before anything is allocated, so a count far beyond
    // the rows present costs nothing.
    std::vector<double> rows;
    for (int i = 0; i < count; i++) {
        double v[3];
        for (double &x : v)
            if (!scandouble(p, &x))
                return READ_DATA;
        rows.insert(rows.end(), v, v + 3);
    }
    double **d = dmatrix(count, 4);
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < 3; j++)
            d[i][j] = rows[3 * static_cast<size_t>(i) + static_cast<size_t>(j)];
        d[i][3] = 0.0;
    }
    *nd = count;
    *m = d;
    return READ_OK;
}

int readdata(const std::string &name, int *nd, double ***m)
{
    *nd = 0;
    *m = nullptr;
    FILE *in = std::fopen(name.c_str(), "r");
    if (!in)
        return READ_OPEN;
    std::string text;
    char buf[65536];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, in)) > 0)
        text.append(buf, k);
    std::fclose(in);
    return parsedata(text.data(), text.size(), nd, m);
}

double **opt2(int *nd, const char *baseline, std::string &name)
{
    droppending();
    *nd = 0;
    bool ask = !name.empty() && name[0] == ' ';

    clrscr();
    cprintf("\r\n\n          Data Input Screen\r\n");
    cprintf("          ^^^^^^^^^^^^^^^^^\r\n");
    int yn = 'y';
    if (ask) {
        cprintf("\rAre %s data in a file? (y or n) ", baseline);
        yn = getyn("Are data in a file? (y/n) ");
    }
    cprintf("\r\n");

    if (yn == 'y') {
        if (ask) {
            cprintf("Name of %s data file:", baseline);
            name = cgetline();
        }
        double **m;
        int n;
        int r = readdata(name, &n, &m);
        if (r != READ_OK) {
            std::string tmp = r == READ_OPEN    ? "\r\n\nerror opening " + name
                              : r == READ_COUNT ? "error reading # doses in " + name
                                                : "error reading data in " + name;
            beep(1, tmp.c_str());
            return nullptr;
        }
        pending = m;
        pendingn = n;
        cprintf("\r\n");
        cprintf("%s data\r\n", baseline);
        cprintf("~~~~~~~~~~~~~~\r\n");
        cprintf("     Dose    Deaths  Subjects\r\n");
        showrows(m, n, baseline);
        beep(0, " ");
        pending = nullptr;
        pendingn = 0;
        *nd = n;
        return m;
    }

    double **m;
    int n;
    do {
        m = entrypass(&n, baseline);
        cprintf("\rWould you like to re-enter the data (y/n)? ");
    } while (getyn("Re-enter data (y/n)? ") == 'y');
    pending = nullptr;
    pendingn = 0;

    cprintf("\r\n");
    name = std::string(baseline).substr(0, 8) + ".tmp";
    FILE *out = std::fopen(name.c_str(), "w");
    bool saved = false;
    if (out) {
        std::fprintf(out, "%d\n", n);
        for (int i = 0; i < n; i++)
            std::fprintf(out, "%lg %lg %lg\n", m[i][0], m[i][1], m[i][2]);
        // A write that failed (a full disk) is not reported as saved.
        saved = !std::ferror(out);
        saved = std::fclose(out) == 0 && saved;
    }
    std::string tmp;
    if (saved) {
        tmp = "data saved as " + name + "\r\n";
        beep(0, tmp.c_str());
    } else {
        tmp = "Cannot create data file - " + name;
        beep(1, tmp.c_str());
    }
    *nd = n;
    return m;
}
