// Tabular data files: a header of column names, then one dose level a line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

#include "console/console.h"
#include "data/data.h"

namespace {

// The time and the dead since the last reading are columns of a file read as
// times of death (timed) alone; any other file ignores them.
enum { COL_DOSE, COL_LOGDOSE, COL_DEAD, COL_N, COL_POP, COL_CONTROL, COL_TIME, COL_NEWDEAD, COL_OTHER };

// A column name, case and spacing ignored.
std::string key(const std::string &s)
{
    std::string k;
    for (unsigned char c : s)
        if (!std::isspace(c) && c != '"' && c != '_')
            k += static_cast<char>(std::tolower(c));
    return k;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        b++;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        e--;
    return s.substr(b, e - b);
}

// A column name may end in its unit, "Conc (mg/L)" or "dose [ppm]": the name
// before it, and the unit (when given) into *unit.
std::string unitless(const std::string &head, std::string *unit = nullptr)
{
    std::string h = trim(head);
    if (h.empty() || (h.back() != ')' && h.back() != ']'))
        return h;
    size_t open = h.find_last_of(h.back() == ')' ? '(' : '[');
    if (open == std::string::npos || open == 0)
        return h;
    if (unit)
        *unit = trim(h.substr(open + 1, h.size() - open - 2));
    return trim(h.substr(0, open));
}

int column(const std::string &head, bool timed)
{
    std::string k = key(unitless(head));
    if (timed && k == "time")
        return COL_TIME;
    if (timed && (k == "newdead" || k == "newdeaths"))
        return COL_NEWDEAD;
    if (k == "dose" || k == "conc" || k == "concentration")
        return COL_DOSE;
    if (k == "logdose")
        return COL_LOGDOSE;
    if (k == "dead" || k == "deaths" || k == "responded" || k == "affected")
        return COL_DEAD;
    if (k == "n" || k == "total" || k == "subjects" || k == "tested")
        return COL_N;
    if (k == "strain" || k == "population" || k == "group")
        return COL_POP;
    if (k == "control")
        return COL_CONTROL;
    return COL_OTHER;
}

// The fields of a line: a field in double quotes may hold the separator,
// and "" in it is a quote.  False when a quote is not closed on the line.
bool split(const std::string &line, char sep, std::vector<std::string> &cells)
{
    cells.clear();
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && line[i] != sep && std::isspace(static_cast<unsigned char>(line[i])))
            i++;
        std::string cell;
        if (i < n && line[i] == '"') {
            for (i++;; i++) {
                if (i >= n)
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"')
                        i++;
                    else
                        break;
                }
                cell += line[i];
            }
            size_t close = ++i;
            while (i < n && line[i] != sep)
                i++;
            // Anything after the closing quote stays with the field.
            cell += trim(line.substr(close, i - close));
        } else {
            size_t b = i;
            while (i < n && line[i] != sep)
                i++;
            cell = trim(line.substr(b, i - b));
        }
        cells.push_back(cell);
        if (i >= n)
            return true;
        i++;
    }
}

bool blank(const std::string &line)
{
    for (unsigned char c : line)
        if (!std::isspace(c))
            return false;
    return true;
}

bool comment(const std::string &line)
{
    size_t i = line.find_first_not_of(" \t\r");
    return i != std::string::npos && line[i] == '#';
}

// A number with a decimal comma: digits, one comma, digits.
bool decimalcomma(const std::string &s)
{
    size_t k = s.find(',');
    if (k == std::string::npos || k == 0 || k + 1 >= s.size() || s.find(',', k + 1) != std::string::npos)
        return false;
    std::string t = s;
    t[k] = '.';
    double v;
    return fullnumber(t, &v);
}

// The text with its one comma as a point (two or more left as they are).
std::string pointed(std::string s)
{
    size_t k = s.find(',');
    if (k != std::string::npos && s.find(',', k + 1) == std::string::npos)
        s[k] = '.';
    return s;
}

const char *needname(int col)
{
    switch (col) {
    case COL_DOSE:
        return "the dose (dose, conc, concentration or logdose)";
    case COL_DEAD:
        return "the responders (dead, deaths, responded or affected)";
    case COL_TIME:
        return "the time of each reading (time)";
    default:
        return "the subjects (n, total, subjects or tested)";
    }
}

// The header line: the column names, the separator and where each known
// column stands (-1: absent).
struct Header {
    std::vector<std::string> heads;
    char sep = ',';
    int at[COL_OTHER] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // The numbers of a row, in this order: dose, responders, subjects; with
    // times the time, the dead (cumulative or new), the subjects, and the
    // dose when there is a column for it.
    std::vector<int> need;
};

// The decimal mark of a file separated by semicolons or tabs, where a comma
// may be one: decided by the first number that shows it, and held to.  A
// dot before three digits ("1.000") may be a thousands separator; such a
// number waits for another to decide.
struct Marks {
    char mark = 0;            // '.' or ',' once decided
    int line = 0;             // the line that decided it
    int vague = 0;            // the first line of a number that could be either (0: none)
    size_t vaguecol = 0;
    std::string vaguecell;
};

// Why a line is refused: where in it (", column C (head)", or "" for the
// line as a whole) and the reason; no reason: the line is accepted.
struct Refusal {
    std::string where, reason;
    int line = 0;   // the line refused, when not the one being read
};

std::string columnat(const Header &h, size_t i)
{
    return ", column " + std::to_string(i + 1) + " (" + shownword(h.heads[i]) + ")";
}

const char *const unclosed = "a field in quotes has no closing quote on its line";

// The header of a file of readings: time, the dead (cumulative: dead; since
// the reading before: newdead), the subjects, and a dose when given.
Refusal timedheader(Header &h, Table &t)
{
    if (h.at[COL_DEAD] >= 0 && h.at[COL_NEWDEAD] >= 0)
        return {"", "both a dead and a newdead column; give one (dead: cumulative, newdead: since the reading "
                    "before)"};
    if (h.at[COL_DEAD] < 0 && h.at[COL_NEWDEAD] < 0)
        return {"", "no column for the dead (dead: cumulative, or newdead: since the reading before) in the header"};
    for (int c : {COL_TIME, COL_N})
        if (h.at[c] < 0)
            return {"", std::string("no column for ") + needname(c) + " in the header"};
    t.newdead = h.at[COL_NEWDEAD] >= 0;
    if (t.newdead)
        h.at[COL_DEAD] = h.at[COL_NEWDEAD];
    unitless(h.heads[static_cast<size_t>(h.at[COL_TIME])], &t.timeunit);
    t.hasdose = h.at[COL_DOSE] >= 0;
    h.need = {COL_TIME, COL_DEAD, COL_N};
    if (t.hasdose)
        h.need.push_back(COL_DOSE);
    return {};
}

Refusal readheader(const std::string &line, Header &h, Table &t)
{
    bool &logdose = t.logdose;
    std::string &unit = t.unit;
    h.sep = line.find('\t') != std::string::npos ? '\t' : line.find(';') != std::string::npos ? ';' : ',';
    if (!split(line, h.sep, h.heads))
        return {"", unclosed};
    for (size_t i = 0; i < h.heads.size(); i++) {
        int c = column(h.heads[i], t.timed);
        if (c == COL_OTHER)
            continue;
        if (h.at[c] >= 0)
            return {", column " + std::to_string(i + 1), "a second column for '" + shownword(h.heads[i]) + "'"};
        h.at[c] = static_cast<int>(i);
    }
    if (h.at[COL_DOSE] >= 0 && h.at[COL_LOGDOSE] >= 0)
        return {"", "both a dose and a logdose column; give one"};
    logdose = h.at[COL_LOGDOSE] >= 0;
    // A logdose column's unit is that of a logarithm, not of the doses.
    if (h.at[COL_DOSE] >= 0)
        unitless(h.heads[static_cast<size_t>(h.at[COL_DOSE])], &unit);
    if (logdose)
        h.at[COL_DOSE] = h.at[COL_LOGDOSE];
    if (t.timed)
        return timedheader(h, t);
    for (int c : {COL_DOSE, COL_DEAD, COL_N})
        if (h.at[c] < 0)
            return {"", std::string("no column for ") + needname(c) + " in the header"};
    h.need = {COL_DOSE, COL_DEAD, COL_N};
    return {};
}

// Digits grouped by threes after a dot, "1.000" or "12.500": a
// thousands separator as readily as a decimal point.
bool grouped(const std::string &s)
{
    size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0, b = i;
    auto digit = [&](size_t k) { return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); };
    while (digit(i))
        i++;
    if (i == b || i - b > 3 || s[b] == '0' || i >= s.size())
        return false;
    for (; i < s.size(); i += 4)
        if (s[i] != '.' || !digit(i + 1) || !digit(i + 2) || !digit(i + 3))
            return false;
    return true;
}

const char *const onemark = "; give every number the same decimal mark";

// Why the first number that could have either mark is refused: other says
// what tells against its dot.
std::string vaguedot(const Marks &mk, const std::string &other)
{
    return "'" + shownword(mk.vaguecell) + "' has a dot, a decimal point or a thousands separator, and " + other +
           "; write it without a thousands separator";
}

// A number of a file whose separator leaves the comma free: a decimal comma
// reads as a decimal point.  False with a refusal when the text is no
// number or its decimal mark is not the file's.
bool marked(const std::string &cell, size_t col, const Header &h, int lineno, Marks &mk, double *v, Refusal *no)
{
    std::string shown = "'" + shownword(cell) + "'";
    bool comma = cell.find(',') != std::string::npos, dot = cell.find('.') != std::string::npos;
    auto refuse = [&](const std::string &reason) {
        *no = {columnat(h, col), reason};
        return false;
    };
    if (comma && dot)
        return refuse(shown + " has a dot and a comma; write it with a decimal mark alone, no thousands separator");
    if (comma) {
        if (!fullnumber(pointed(cell), v))
            return false;
        if (mk.mark == '.')
            return refuse(shown + " has a decimal comma where line " + std::to_string(mk.line) +
                          " has a decimal point" + onemark);
        if (mk.mark == 0)
            mk.mark = ',', mk.line = lineno;
        if (mk.vague > 0) {
            *no = {columnat(h, mk.vaguecol), vaguedot(mk, "line " + std::to_string(lineno) + " has a decimal comma"),
                   mk.vague};
            return false;
        }
        return true;
    }
    if (!fullnumber(cell, v))
        return false;
    if (!dot)
        return true;
    if (mk.mark == ',')
        return refuse(shown + " has a dot where line " + std::to_string(mk.line) + " has a decimal comma" +
                      (grouped(cell) ? " (a thousands separator?); write it without one" : onemark));
    if (grouped(cell)) {
        if (mk.vague == 0)
            mk.vague = lineno, mk.vaguecol = col, mk.vaguecell = cell;
    } else if (mk.mark == 0) {
        mk.mark = '.', mk.line = lineno;
    }
    return true;
}

// The numbers of a row's cells, in the order of h.need.
Refusal rowvalues(const std::vector<std::string> &cells, const Header &h, int lineno, Marks &mk, double v[4])
{
    if (cells.size() != h.heads.size()) {
        std::string reason = std::to_string(cells.size()) + " fields where the header has " +
                             std::to_string(h.heads.size());
        if (h.sep == ',' && cells.size() > h.heads.size())
            reason += " (a decimal comma? use a decimal point)";
        return {"", reason};
    }
    bool comma = h.sep == ',';
    for (size_t j = 0; j < h.need.size(); j++) {
        size_t i = static_cast<size_t>(h.at[h.need[j]]);
        Refusal no;
        if (cells[i].size() <= MAXNUMBER &&
            (comma ? fullnumber(cells[i], &v[j]) : marked(cells[i], i, h, lineno, mk, &v[j], &no)))
            continue;
        if (!no.reason.empty())
            return no;
        std::string cell = "'" + shownword(cells[i]) + "'", text = comma ? cells[i] : pointed(cells[i]);
        if (comma && decimalcomma(cells[i]))
            return {columnat(h, i), cell + " has a decimal comma; use a decimal point"};
        if (text.size() <= MAXNUMBER && text.find('\0') == std::string::npos && outofrange(text.c_str()))
            return {columnat(h, i), cell + " is out of range"};
        return {columnat(h, i), cell + " is not a number"};
    }
    return {};
}

// Whether the control column (when there is one) marks the row a control.
Refusal controlflag(const std::vector<std::string> &cells, const Header &h, bool *ctl)
{
    *ctl = false;
    if (h.at[COL_CONTROL] < 0)
        return {};
    size_t i = static_cast<size_t>(h.at[COL_CONTROL]);
    std::string k = key(cells[i]);
    if (k == "yes" || k == "1" || k == "y" || k == "true")
        *ctl = true;
    else if (!(k.empty() || k == "no" || k == "0" || k == "n" || k == "false"))
        return {columnat(h, i), "'" + shownword(cells[i]) + "' is not yes/no or 1/0"};
    return {};
}

// A name as UTF-8: each byte that is not part of a character becomes U+FFFD.
bool repairname(std::string &name)
{
    std::string t;
    bool bad = false;
    for (size_t i = 0; i < name.size();) {
        size_t len = utf8char(name, i);
        if (len == 0) {
            t += "\xEF\xBF\xBD";
            bad = true;
            i++;
        } else {
            t.append(name, i, len);
            i += len;
        }
    }
    if (bad)
        name = t;
    return bad;
}

// A row of the table, added to its population (a new one the first time
// its name appears; index finds each by its name).
Refusal readrow(const std::string &line, const Header &h, int lineno, Table &t,
                std::unordered_map<std::string, size_t> &index, Marks &mk)
{
    std::vector<std::string> cells;
    if (!split(line, h.sep, cells))
        return {"", unclosed};
    double v[4] = {0, 0, 0, 0};
    bool ctl;
    Refusal no = rowvalues(cells, h, lineno, mk, v);
    if (no.reason.empty())
        no = controlflag(cells, h, &ctl);
    if (!no.reason.empty())
        return no;
    std::string pop = h.at[COL_POP] >= 0 ? cells[static_cast<size_t>(h.at[COL_POP])] : "";
    if (repairname(pop) && t.badname == 0)
        t.badname = lineno;
    auto at = index.emplace(pop, t.pops.size());
    if (at.second) {
        t.pops.push_back(Population());
        t.pops.back().name = pop;
    }
    Population &p = t.pops[at.first->second];
    if (p.rows.size() >= static_cast<size_t>(MAXDOSES))
        return {"", "more than 10000000 dose levels"};
    if (t.timed) {
        p.rows.push_back({v[3], v[1], v[2]});
        p.times.push_back(v[0]);
    } else {
        p.rows.push_back({v[0], v[1], v[2]});
    }
    p.lines.push_back(lineno);
    p.control.push_back(ctl ? 1 : 0);
    return {};
}

} // namespace

bool utf16text(const char *text, size_t len)
{
    if (len < 2)
        return false;
    unsigned char a = static_cast<unsigned char>(text[0]), b = static_cast<unsigned char>(text[1]);
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || (a == 0 && b != 0 && b < 0x80) ||
           (b == 0 && a != 0 && a < 0x80);
}

bool istabular(const char *text, size_t len)
{
    if (utf16text(text, len))
        return false;
    size_t i = 0;
    if (len >= 3 && std::string(text, 3) == "\xEF\xBB\xBF")
        i = 3;
    while (i < len && std::isspace(static_cast<unsigned char>(text[i])))
        i++;
    if (i >= len)
        return false;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '#')
        return true;
    if (!std::isalpha(c) && c != '"')
        return false;
    // A header names at least the three columns, with a separator between.
    for (; i < len && text[i] != '\n'; i++)
        if (text[i] == ',' || text[i] == ';' || text[i] == '\t')
            return true;
    return false;
}

bool parsetable(const char *text, size_t len, const std::string &name, Table &t, std::string *why, bool timed)
{
    t = Table();
    t.timed = timed;
    size_t at = len >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    int lineno = 0;
    auto fail = [&](const std::string &where, const std::string &reason) {
        *why = name + ", line " + std::to_string(lineno) + where + ": " + reason;
        return false;
    };
    Header h;
    Marks mk;
    std::unordered_map<std::string, size_t> index;
    while (at < len) {
        // A line ends in LF, CR LF or CR alone.
        size_t end = at;
        while (end < len && text[end] != '\n' && text[end] != '\r')
            end++;
        std::string line(text + at, end - at);
        at = end + (end < len && text[end] == '\r' && end + 1 < len && text[end + 1] == '\n' ? 2 : 1);
        lineno++;
        if (blank(line) || comment(line))
            continue;
        bool head = h.heads.empty();
        Refusal no = head ? readheader(line, h, t) : readrow(line, h, lineno, t, index, mk);
        if (no.line > 0)
            lineno = no.line;
        if (!no.reason.empty())
            return fail(no.where, no.reason);
        if (head && h.at[COL_DOSE] >= 0)
            t.dosehead = h.heads[static_cast<size_t>(h.at[COL_DOSE])];
    }
    if (h.heads.empty())
        return fail("", "no header line");
    if (mk.vague > 0 && mk.mark != '.') {
        lineno = mk.vague;
        return fail(columnat(h, mk.vaguecol), vaguedot(mk, "no other number in the file tells which"));
    }
    // Shown on the screen, in the report and on the plots.
    repairname(t.unit);
    t.unit = shownword(t.unit);
    repairname(t.timeunit);
    t.timeunit = shownword(t.timeunit);
    if (t.pops.empty())
        return fail("", "no dose level after the header");
    return true;
}

bool readtable(DataInput &in, const std::string &name, Table &t, std::string *why, size_t limit, bool timed)
{
    std::string text = std::move(in.head);
    in.head.clear();
    auto toolarge = [&] {
        *why = name + ": file too large (more than " + std::to_string(limit) + " bytes, 100 for each of at most " +
               std::to_string(MAXDOSES) + " dose levels)";
        return false;
    };
    struct stat st;
    if (in.in && fstat(fileno(in.in), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > limit)
        return toolarge();
    char chunk[65536];
    while (!in.ended) {
        size_t k = std::fread(chunk, 1, sizeof chunk, in.in);
        if (k == 0) {
            in.ended = true;
            if (std::ferror(in.in)) {
                *why = name + ": cannot be read: " + std::strerror(errno ? errno : EIO);
                return false;
            }
        }
        if (text.size() + k > limit)
            return toolarge();
        text.append(chunk, k);
    }
    if (text.size() > limit)
        return toolarge();
    return parsetable(text.data(), text.size(), name, t, why, timed);
}

std::string badnamenotice(const Table &t, const std::string &name)
{
    if (t.badname == 0)
        return "";
    return name + ", line " + std::to_string(t.badname) +
           ": a population name that is not UTF-8 (Latin-1?); each byte that is not UTF-8 is shown as \xEF\xBF\xBD";
}

std::string shownword(const std::string &cell)
{
    std::string w;
    size_t i = 0, chars = 0;
    for (; i < cell.size() && chars < 40; chars++) {
        size_t len = utf8char(cell, i);
        unsigned char c = static_cast<unsigned char>(cell[i]);
        bool control = len == 1 ? c < 0x20 || c == 0x7F : len == 2 && c == 0xC2 && static_cast<unsigned char>(cell[i + 1]) < 0xA0;
        if (len == 0 || control)
            w += '?';
        else
            w.append(cell, i, len);
        i += len ? len : 1;
    }
    return i < cell.size() ? w + "..." : w;
}

int findpop(const Table &t, const std::string &name)
{
    if (name.empty())
        return t.pops.empty() ? -1 : 0;
    for (size_t i = 0; i < t.pops.size(); i++)
        if (t.pops[i].name == name)
            return static_cast<int>(i);
    return -1;
}
