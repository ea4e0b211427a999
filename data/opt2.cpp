// The Data Input Screen, data files and save files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/console.h"
#include "data/data.h"
#include "numeric/numeric.h"
#include "services/services.h"

namespace {

void showrows(double **m, int nd, const char *baseline)
{
    for (int i = 0; i < nd; i++) {
        char line[3 * 32 + 4], *p = line;
        for (int j = 0; j < 3; j++) {
            p = put9g(p, m[i][j]);
            *p++ = j < 2 ? ' ' : '\r';
        }
        *p++ = '\n';
        con().write(line, static_cast<size_t>(p - line));
        m[i][3] = baseline[0] == 'b' ? 0.0 : 1.0;
    }
}

const char *const notnumber = "Input error, please enter a number (use a decimal point)!";
const char *const notpositive = "Input error, Please enter a positive number!";

// One typed value, asked again until it is a number in full that why()
// accepts (returns nullptr for).  Keys typed ahead are dropped before an
// alert, so that they cannot close it unseen.
template <class Why>
double typedvalue(const std::string &prompt, Why why)
{
    for (;;) {
        cprintf("%s", prompt.c_str());
        double v;
        const char *bad = fullnumber(cgetline(), &v) ? why(v) : notnumber;
        if (!bad)
            return v;
        flushinput();
        beep(1, bad);
    }
}

const char *subjectsok(double v)
{
    if (!(v > 0))
        return notpositive;
    return v > MAXSUBJECTS ? "Input error, at most 1000000000 subjects per dose level!" : nullptr;
}

std::string doseprompt(int i) { return "dose " + std::to_string(i + 1) + "? "; }

// The count of dose levels, asked until it is one the set can have.
int askcount(const char *baseline)
{
    int n = 0;
    while (n < 1) {
        cprintf("How many dose levels are there? ");
        if (!wholenumber(cgetline(), &n) || n < 1) {
            n = 0;
            beep(1, notpositive);
        } else if (n > MAXDOSES) {
            n = 0;
            beep(1, "Input error, at most 10000000 dose levels!");
        }
        if (n == 1 && baseline[0] != 'b')
            cprintf("\r\n** One dose level, equal slopes assumed!\r\n");
        if (n == 1 && baseline[0] == 'b') {
            beep(1, "Input error, baseline dose levels must be > 1.");
            n = 0;
        }
        flushinput();
    }
    return n;
}

void askdoses(double **m, int n)
{
    cprintf(n > 1 ? "\r\nEnter dose levels, from lowest to highest:\r\n" : "\r\nEnter dose level:\r\n");
    for (int i = 0; i < n; i++)
        m[i][0] = typedvalue(doseprompt(i), [](double) -> const char * { return nullptr; });
    while (kbhit())
        getch();
}

void asksubjects(double **m, int n)
{
    int yn = 'y';
    if (n > 1) {
        cprintf("\r\nAre there an equal number of subjects per dose level (y/n)? ");
        yn = getyn("Equal # subjects/dose (y/n) ? ");
    }
    if (yn == 'y') {
        m[0][2] = typedvalue("\r\nEnter the number of subjects per dose level: ", subjectsok);
        flushinput();
        for (int i = 1; i < n; i++)
            m[i][2] = m[0][2];
    } else {
        cprintf("\r\nEnter number of subjects at each dose level,\r\n");
        cprintf(" from lowest to highest dose:\r\n");
        for (int i = 0; i < n; i++)
            m[i][2] = typedvalue(doseprompt(i), subjectsok);
        flushinput();
    }
}

void askdeaths(double **m, int n)
{
    cprintf("\r\nEnter total deaths at each dose level,\r\n");
    cprintf(" from lowest to highest dose:\r\n");
    for (int i = 0; i < n; i++) {
        double subj = m[i][2];
        m[i][1] = typedvalue(doseprompt(i), [subj](double v) -> const char * {
            if (v < 0)
                return "Input error, number of deaths < 0";
            return v > subj ? "Input error, number of deaths > # subjects" : nullptr;
        });
    }
    flushinput();
}

// The set shown back with its title and column heads; a notice ends it.
void showback(double **m, int nd, const char *baseline, const char *heads)
{
    cprintf("%s data\r\n", baseline);
    cprintf("~~~~~~~~~~~~~~\r\n");
    cprintf("%s", heads);
    showrows(m, nd, baseline);
    beep(0, " ");
}

// One pass of typed entry into m (the set of an earlier pass is released
// first); returns the count.
int entrypass(dmat &m, const char *baseline)
{
    cprintf("\r\n%s data information\r\n", baseline);
    cprintf("~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n");
    int n = askcount(baseline);
    m = dmat();
    m = dmat(n, 4);
    for (int i = 0; i < n; i++)
        m[i][3] = 0.0;
    askdoses(m, n);
    asksubjects(m, n);
    askdeaths(m, n);
    cprintf("\r\n");
    showback(m, n, baseline, "  Dose    Deaths  Subjects\r\n");
    return n;
}

} // namespace

namespace {

// A data file read as it goes.  The window always holds the next number
// whole, so no more than a few blocks of the file are ever in memory, and a
// number longer than MAXNUMBER bytes is no number.
class Source {
public:
    // The rest of an input whose first bytes are read already.
    explicit Source(DataInput &d) : in(d.in), buf(std::move(d.head)), end(d.ended) {}
    Source(const char *text, size_t len) : buf(text, len), end(true) {}

    bool utf16()
    {
        fill(2);
        return utf16text(buf.data() + pos, buf.size() - pos);
    }
    void skipbom()
    {
        fill(3);
        if (buf.compare(pos, 3, "\xEF\xBB\xBF") == 0)
            pos += 3;
    }
    // Skips any amount of whitespace; the next number starts at the pointer.
    const char *next()
    {
        for (;;) {
            fill(1);
            // A line ends in LF, CR LF or CR alone.
            while (pos < buf.size() && std::isspace(static_cast<unsigned char>(buf[pos]))) {
                char c = buf[pos++];
                if (c == '\r')
                    fill(1);
                line += c == '\n' || (c == '\r' && (pos >= buf.size() || buf[pos] != '\n'));
            }
            if (pos < buf.size() || end)
                break;
        }
        fill(MAXNUMBER + 1);
        return buf.c_str() + pos;
    }
    // The line of the pointer, counted from 1.
    int line = 1;
    // The word around the pointer (from the whitespace before it to the
    // next), at most 40 bytes shown, bytes outside printable ASCII as '?';
    // empty at the end of the file.
    std::string word()
    {
        if (pos >= buf.size())
            return "";
        size_t a = pos, b = pos;
        while (a > 0 && !std::isspace(static_cast<unsigned char>(buf[a - 1])))
            a--;
        while (b < buf.size() && !std::isspace(static_cast<unsigned char>(buf[b])))
            b++;
        std::string w;
        for (size_t i = a; i < b && w.size() < 40; i++) {
            unsigned char c = static_cast<unsigned char>(buf[i]);
            w += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
        }
        return b - a > 40 ? w + "..." : w;
    }
    // The scanner ended at p: false when it took more than a number may be.
    bool take(const char *p)
    {
        size_t k = static_cast<size_t>(p - (buf.c_str() + pos));
        pos += k;
        return k <= MAXNUMBER;
    }

private:
    void fill(size_t want)
    {
        if (pos >= 65536) {
            buf.erase(0, pos);
            pos = 0;
        }
        char chunk[65536];
        while (!end && buf.size() - pos < want) {
            size_t k = std::fread(chunk, 1, sizeof chunk, in);
            if (k == 0)
                end = true;   // the end of the file, or a read error
            buf.append(chunk, k);
        }
    }

    FILE *in = nullptr;
    std::string buf;
    size_t pos = 0;
    bool end = false;
};

// Whether the text after the announced rows reads as a further dose level:
// three numbers on one line and nothing more on it.
bool furtherrow(Source &src)
{
    const char *p = src.next();
    int line = src.line;
    for (int k = 0; k < 3; k++) {
        double x;
        if (k > 0)
            p = src.next();
        if (src.line != line || !scandouble(p, &x) || !src.take(p))
            return false;
    }
    src.next();
    return src.word().empty() || src.line != line;
}

ReadStatus parse(Source &src, int *nd, double ***m, int *found, int *want, ReadInfo *info)
{
    *nd = 0;
    *m = nullptr;
    int rowsread = 0, count = 0;
    ReadStatus r = ReadStatus::ok;
    if (found)
        *found = 0;
    if (want)
        *want = 0;
    if (src.utf16())
        return ReadStatus::utf16;
    src.skipbom();
    const char *p = src.next();
    std::vector<double> rows;
    if (!scanint(p, &count) || !src.take(p) || count < 1) {
        r = ReadStatus::count;
    } else if (count > MAXDOSES) {
        r = ReadStatus::many;
    } else {
        // Only rows actually present take memory, whatever the count says.
        for (; rowsread < count && r == ReadStatus::ok; rowsread++) {
            double v[3];
            for (double &x : v) {
                p = src.next();
                if (info && info->lines && &x == v)
                    info->lines->push_back(src.line);
                if (!scandouble(p, &x) || !src.take(p)) {
                    r = ReadStatus::data;
                    if (info) {
                        info->range = outofrange(p);
                        info->text = src.word();
                        info->line = info->text.empty() ? 0 : src.line;
                    }
                    break;
                }
            }
            if (r == ReadStatus::ok)
                rows.insert(rows.end(), v, v + 3);
        }
        rowsread -= r != ReadStatus::ok ? 1 : 0;
    }
    if (found)
        *found = rowsread;
    if (want)
        *want = count;
    if (r != ReadStatus::ok)
        return r;
    if (info)
        info->more = furtherrow(src);
    double **d = dmatrix(count, 4);
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < 3; j++)
            d[i][j] = rows[3 * static_cast<size_t>(i) + static_cast<size_t>(j)];
        d[i][3] = 0.0;
    }
    *nd = count;
    *m = d;
    return ReadStatus::ok;
}

} // namespace

ReadStatus parsedata(const char *text, size_t len, int *nd, double ***m, int *found, int *want,
              ReadInfo *info)
{
    Source src(text, len);
    return parse(src, nd, m, found, want, info);
}

DataInput::~DataInput()
{
    if (in)
        std::fclose(in);
}

bool DataInput::open(const std::string &name)
{
    in = std::fopen(name.c_str(), "r");
    if (!in)
        return false;
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(in);
        in = nullptr;
        errno = e;
        return false;
    }
    // Up to the end of the first line that is not blank.
    bool seen = false;
    int c = 0;
    while (!(seen && c == '\n') && head.size() < 65536 && (c = std::getc(in)) != EOF) {
        head += static_cast<char>(c);
        seen = seen || (!std::isspace(c) && !(head.size() <= 3 && std::string("\xEF\xBB\xBF", head.size()) == head));
    }
    ended = c == EOF;
    return true;
}

bool DataInput::tabular() const { return istabular(head.data(), head.size()); }

ReadStatus readdata(DataInput &in, int *nd, double ***m, int *found, int *want, ReadInfo *info)
{
    Source src(in);
    return parse(src, nd, m, found, want, info);
}

ReadStatus readdata(const std::string &name, int *nd, double ***m, int *found, int *want, ReadInfo *info)
{
    *nd = 0;
    *m = nullptr;
    DataInput in;
    if (!in.open(name))
        return ReadStatus::open;
    return readdata(in, nd, m, found, want, info);
}

std::string readmessage(ReadStatus st, const std::string &shown, int err, const ReadInfo &info, int found,
                        int want)
{
    switch (st) {
    case ReadStatus::ok:
        return "";
    case ReadStatus::open:
        return "error opening " + shown + ": " + std::strerror(err);
    case ReadStatus::count:
        return "error reading # doses in " + shown;
    case ReadStatus::many:
        return "error reading # doses in " + shown + ": at most 10000000 dose levels";
    case ReadStatus::utf16:
        return "error reading " + shown + ": the file is UTF-16 text; save it as UTF-8 (or plain text)";
    case ReadStatus::data:
        break;
    }
    if (info.line > 0)
        return "error reading data in " + shown + ": line " + std::to_string(info.line) + ": '" + info.text +
               (info.range ? "' is out of range" : "' is not a number");
    return "error reading data in " + shown + ": " + std::to_string(want) + " dose levels announced, " +
           std::to_string(found) + " found";
}

namespace {

// The set read from the named file and shown back, or an alert saying why
// there is none (empty).
dmat readset(DataInput &in, const std::string &name, const char *baseline, int *nd, std::vector<int> *lines)
{
    double **rows;
    int n, found, want;
    ReadInfo info;
    info.lines = lines;
    int why = errno;
    ReadStatus r = in.in ? readdata(in, &n, &rows, &found, &want, &info) : ReadStatus::open;
    if (r != ReadStatus::ok) {
        std::string tmp =
            (r == ReadStatus::open ? "\r\n\n" : "") + readmessage(r, safename(name), why, info, found, want);
        beep(1, tmp.c_str());
        return dmat();
    }
    if (info.more) {
        std::string tmp = safename(name) + " announces " + std::to_string(n) +
                          " dose levels and further rows follow: only the first " + std::to_string(n) +
                          " are read";
        beep(1, tmp.c_str());
    }
    dmat m(rows, n);
    cprintf("\r\n");
    showback(m, n, baseline, "     Dose    Deaths  Subjects\r\n");
    *nd = n;
    return m;
}

// Saves a typed set under the first eight letters of its title; name
// receives the file's name.
void saveset(double **m, int n, const char *baseline, std::string &name)
{
    name = std::string(baseline).substr(0, 8) + ".tmp";
    // Never through a link: one planted there would have us overwrite
    // whatever it points at.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    int why = fd < 0 ? errno : 0;
    FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && !out) {
        why = errno;
        close(fd);
    }
    bool saved = false;
    if (out) {
        errno = 0;
        std::fprintf(out, "%d\n", n);
        for (int i = 0; i < n; i++)
            std::fprintf(out, "%lg %lg %lg\n", m[i][0], m[i][1], m[i][2]);
        // A write that failed (a full disk) is not reported as saved.
        bool failed = std::ferror(out);
        int e = errno;
        saved = std::fclose(out) == 0 && !failed;
        why = failed && e ? e : errno;
    }
    std::string tmp;
    if (saved) {
        tmp = "data saved as " + name + "\r\n";
        beep(0, tmp.c_str());
    } else {
        tmp = "Cannot create data file - " + name + ": " + std::strerror(why ? why : EIO);
        beep(1, tmp.c_str());
    }
}

// Under --take-log: the controls and the real doses of m (n rows) go to
// lab, the treated rows with their logarithms take its place.  False,
// after an alert naming the line, when the set is refused.
bool labrows(dmat &m, int *n, const std::vector<int> &lines, const std::string &where, double base, LabSet &lab)
{
    std::vector<DataRow> rows(static_cast<size_t>(*n));
    for (int i = 0; i < *n; i++)
        rows[static_cast<size_t>(i)] = {m[i][0], m[i][1], m[i][2]};
    std::string why;
    if (!takelogs(rows, lines, base, where, lab, &why)) {
        beep(1, why.c_str());
        m = dmat();
        *n = 0;
        return false;
    }
    double pop = m[0][3];
    m = dmat();
    *n = static_cast<int>(rows.size());
    m = dmat(*n, 4);
    for (int i = 0; i < *n; i++) {
        const DataRow &w = rows[static_cast<size_t>(i)];
        m[i][0] = w.dose, m[i][1] = w.deaths, m[i][2] = w.subjects, m[i][3] = pop;
    }
    return true;
}

// Why a population that opt names is not in the file.
std::string nopopulation(const Table &t, const std::string &name, const std::string &want, const char *opt)
{
    std::string why = safename(name) + ": no population '" + want + "' (" + opt + "); the file has";
    for (const Population &p : t.pops)
        why += " '" + p.name + "'";
    return safename(why);
}

// A file of more than two populations read in the menu: the user names the
// set's population (a blank line takes the one offered).
int askpopulation(const Table &t, const std::string &name, const char *baseline, int offered)
{
    std::string list;
    for (size_t i = 0; i < t.pops.size() && i < 12; i++)
        list += " '" + t.pops[i].name + "'";
    if (t.pops.size() > 12)
        list += " ...";
    cprintf("\r\n%s holds %zu populations:%s\r\n", safename(name).c_str(), t.pops.size(), safename(list).c_str());
    for (;;) {
        cprintf("Population of the %s data (Enter: '%s')? ", baseline,
                safename(t.pops[static_cast<size_t>(offered)].name).c_str());
        std::string typed = cgetline();
        if (typed.find_first_not_of(" \t") == std::string::npos)
            return offered;
        int k = findpop(t, typed);
        if (k >= 0)
            return k;
        flushinput();
        beep(1, ("No population '" + safename(typed) + "' in " + safename(name)).c_str());
    }
}

// One population of a tabular file, shown back; under real doses its
// controls (dose 0 or marked) go to lab and the matrix holds the logs.
// The baseline is the one --baseline names, else the first that is not
// the secondary; the secondary the one --secondary names, else the first
// other than the baseline.  choose: the menu asks for it when the file holds
// more than two and no option names it.
dmat readpopulation(const Table &t, const std::string &name, const char *baseline, int *nd, const ReadOptions *ro,
                   LabSet &lab, bool choose = false)
{
    std::string why;
    ReadOptions plain;
    const ReadOptions &how = ro ? *ro : plain;
    why = baseclash(t, safename(name), how);
    if (!why.empty()) {
        beep(1, safename(why).c_str());
        return dmat();
    }
    std::string bname = how.baseline, sname = how.secondary;
    int b = findpop(t, bname), sec = sname.empty() ? -1 : findpop(t, sname);
    if (b < 0)
        why = nopopulation(t, name, bname, "--baseline");
    else if (!sname.empty() && sec < 0)
        why = nopopulation(t, name, sname, "--secondary");
    else if (bname.empty() && sec == b && t.pops.size() < 2)
        why = safename(safename(name) + ": one population, '" + sname + "' (--secondary); the baseline needs another");
    if (!why.empty()) {
        beep(1, why.c_str());
        return dmat();
    }
    if (bname.empty() && sec == b)
        b = b == 0 ? 1 : 0;
    bool base = baseline[0] == 'b';
    if (!base && sname.empty())
        sec = t.pops.size() > 1 && b == 0 ? 1 : 0;
    int k = base ? b : sec;
    if (choose && t.pops.size() > 2 && (base ? bname : sname).empty())
        k = askpopulation(t, name, baseline, k);
    const Population &pop = t.pops[static_cast<size_t>(k)];
    int n = static_cast<int>(pop.rows.size());
    dmat m(n, 4);
    for (int i = 0; i < n; i++) {
        const DataRow &w = pop.rows[static_cast<size_t>(i)];
        m[i][0] = w.dose, m[i][1] = w.deaths, m[i][2] = w.subjects, m[i][3] = 0;
    }
    cprintf("\r\n");
    showback(m, n, baseline, "     Dose    Deaths  Subjects\r\n");
    std::vector<DataRow> rows;
    if (!labpopulation(pop, t.logdose, realbase(how), safename(name), rows, lab, &why)) {
        beep(1, safename(why).c_str());
        return dmat();
    }
    lab.tabular = true;
    lab.populations = static_cast<int>(t.pops.size());
    lab.unit = t.unit;
    lab.name = pop.name.empty() ? stem(name) : pop.name;
    double col3 = m[0][3];
    n = static_cast<int>(rows.size());
    m = dmat();
    m = dmat(n, 4);
    for (int i = 0; i < n; i++) {
        const DataRow &w = rows[static_cast<size_t>(i)];
        m[i][0] = w.dose, m[i][1] = w.deaths, m[i][2] = w.subjects, m[i][3] = col3;
    }
    *nd = n;
    return m;
}

} // namespace

std::string stem(const std::string &name)
{
    std::string s = name.substr(name.find_last_of('/') + 1);
    size_t dot = s.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

double **opt2(int *nd, const char *baseline, std::string &name, bool given, bool *typed, const ReadOptions *ro,
              LabSet *lab, Table *held)
{
    *nd = 0;
    bool takelog = ro && ro->takelog > 0 && lab;
    if (lab)
        *lab = LabSet();
    bool ask = !given && !name.empty() && name[0] == ' ';

    clrscr();
    cprintf("\r\n\n          Data Input Screen\r\n");
    cprintf("          ^^^^^^^^^^^^^^^^^\r\n");
    int yn = 'y';
    if (ask) {
        cprintf("\rAre %s data in a file? (y or n) ", baseline);
        yn = getyn("Are data in a file? (y/n) ");
    }
    cprintf("\r\n");
    if (typed)
        *typed = yn != 'y';

    if (yn == 'y') {
        if (ask) {
            cprintf("Name of %s data file:", baseline);
            name = cgetline();
        }
        LabSet own;
        if (held && !held->pops.empty())
            return readpopulation(*held, name, baseline, nd, ro, lab ? *lab : own).release();
        // Read once, from one stream: it may be a pipe.
        DataInput in;
        errno = 0;
        bool opened = in.open(name);
        if (opened && in.tabular()) {
            Table t;
            std::string why;
            if (!readtable(in, safename(name), t, &why)) {
                beep(1, why.c_str());
                return nullptr;
            }
            std::string bad = badnamenotice(t, safename(name));
            if (!bad.empty())
                beep(0, bad.c_str());
            dmat m = readpopulation(t, name, baseline, nd, ro, lab ? *lab : own, ask);
            if (held)
                *held = std::move(t);
            return m.release();
        }
        std::vector<int> lines;
        dmat m = readset(in, name, baseline, nd, takelog ? &lines : nullptr);
        if (m && takelog)
            labrows(m, nd, lines, safename(name), ro->takelog, *lab);
        if (m && lab)
            lab->name = stem(name);
        // A forgotten --take-log fits real doses as logs with only a poor fit to show.
        if (m && lab && !takelog && !(ro && ro->logbase > 0) && looksreal(*nd, m)) {
            lab->looksreal = true;
            cprintf("%s: %s\r\n", safename(name).c_str(), looksrealtext);
        }
        return m.release();
    }

    dmat m;
    int n;
    do {
        n = entrypass(m, baseline);
        cprintf("\rWould you like to re-enter the data (y/n)? ");
    } while (getyn("Re-enter data (y/n)? ") == 'y');

    cprintf("\r\n");
    saveset(m, n, baseline, name);
    // The typed set is saved before anything can refuse it.
    if (takelog && !labrows(m, &n, {}, std::string(baseline) + " data", ro->takelog, *lab))
        return nullptr;
    if (lab)
        lab->name = baseline;
    *nd = n;
    return m.release();
}
