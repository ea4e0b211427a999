// Tabular data files: a header of column names, then one dose level a line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.h"
#include "data/data.h"

namespace {

enum { COL_DOSE, COL_LOGDOSE, COL_DEAD, COL_N, COL_POP, COL_CONTROL, COL_OTHER };

// A column name, case and spacing ignored.
std::string key(const std::string &s)
{
    std::string k;
    for (unsigned char c : s)
        if (!std::isspace(c) && c != '"' && c != '_')
            k += static_cast<char>(std::tolower(c));
    return k;
}

int column(const std::string &head)
{
    std::string k = key(head);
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

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        b++;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        e--;
    std::string t = s.substr(b, e - b);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        t = t.substr(1, t.size() - 2);
    return t;
}

std::vector<std::string> split(const std::string &line, char sep)
{
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line) {
        if (c == sep) {
            cells.push_back(trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(trim(cell));
    return cells;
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

const char *needname(int col)
{
    switch (col) {
    case COL_DOSE:
        return "the dose (dose, conc, concentration or logdose)";
    case COL_DEAD:
        return "the responders (dead, deaths, responded or affected)";
    default:
        return "the subjects (n, total, subjects or tested)";
    }
}

// The header line: the column names, the separator and where each known
// column stands (-1: absent).
struct Header {
    std::vector<std::string> heads;
    char sep = ',';
    int at[COL_OTHER] = {-1, -1, -1, -1, -1, -1};
};

// Why a line is refused: where in it (", column C (head)", or "" for the
// line as a whole) and the reason; no reason: the line is accepted.
struct Refusal {
    std::string where, reason;
};

std::string columnat(const Header &h, size_t i)
{
    return ", column " + std::to_string(i + 1) + " (" + h.heads[i] + ")";
}

Refusal readheader(const std::string &line, Header &h, bool &logdose)
{
    h.sep = line.find('\t') != std::string::npos ? '\t' : line.find(';') != std::string::npos ? ';' : ',';
    h.heads = split(line, h.sep);
    for (size_t i = 0; i < h.heads.size(); i++) {
        int c = column(h.heads[i]);
        if (c == COL_OTHER)
            continue;
        if (h.at[c] >= 0)
            return {", column " + std::to_string(i + 1), "a second column for '" + h.heads[i] + "'"};
        h.at[c] = static_cast<int>(i);
    }
    if (h.at[COL_DOSE] >= 0 && h.at[COL_LOGDOSE] >= 0)
        return {"", "both a dose and a logdose column; give one"};
    logdose = h.at[COL_LOGDOSE] >= 0;
    if (logdose)
        h.at[COL_DOSE] = h.at[COL_LOGDOSE];
    for (int c : {COL_DOSE, COL_DEAD, COL_N})
        if (h.at[c] < 0)
            return {"", std::string("no column for ") + needname(c) + " in the header"};
    return {};
}

// The dose, responders and subjects of a row's cells.
Refusal rowvalues(const std::vector<std::string> &cells, const Header &h, double v[3])
{
    if (cells.size() != h.heads.size()) {
        std::string reason = std::to_string(cells.size()) + " fields where the header has " +
                             std::to_string(h.heads.size());
        if (h.sep == ',' && cells.size() > h.heads.size())
            reason += " (a decimal comma? use a decimal point)";
        return {"", reason};
    }
    const int need[3] = {COL_DOSE, COL_DEAD, COL_N};
    for (int j = 0; j < 3; j++) {
        size_t i = static_cast<size_t>(h.at[need[j]]);
        if (cells[i].size() > MAXNUMBER || !fullnumber(cells[i], &v[j])) {
            if (decimalcomma(cells[i]))
                return {columnat(h, i), "'" + cells[i] + "' has a decimal comma; use a decimal point"};
            return {columnat(h, i), "'" + cells[i] + "' is not a number"};
        }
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
        return {columnat(h, i), "'" + cells[i] + "' is not yes/no or 1/0"};
    return {};
}

// A row of the table, added to its population (a new one the first time
// its name appears).
Refusal readrow(const std::string &line, const Header &h, int lineno, Table &t)
{
    std::vector<std::string> cells = split(line, h.sep);
    double v[3];
    bool ctl;
    Refusal no = rowvalues(cells, h, v);
    if (no.reason.empty())
        no = controlflag(cells, h, &ctl);
    if (!no.reason.empty())
        return no;
    std::string pop = h.at[COL_POP] >= 0 ? cells[static_cast<size_t>(h.at[COL_POP])] : "";
    auto it = std::find_if(t.pops.begin(), t.pops.end(), [&](const Population &p) { return p.name == pop; });
    if (it == t.pops.end()) {
        t.pops.push_back(Population());
        t.pops.back().name = pop;
        it = t.pops.end() - 1;
    }
    if (it->rows.size() >= static_cast<size_t>(MAXDOSES))
        return {"", "more than 10000000 dose levels"};
    it->rows.push_back({v[0], v[1], v[2]});
    it->lines.push_back(lineno);
    it->control.push_back(ctl ? 1 : 0);
    return {};
}

} // namespace

bool istabular(const char *text, size_t len)
{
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

bool parsetable(const char *text, size_t len, const std::string &name, Table &t, std::string *why)
{
    t = Table();
    std::string all(text, len);
    if (all.compare(0, 3, "\xEF\xBB\xBF") == 0)
        all.erase(0, 3);
    std::istringstream in(all);
    std::string line;
    int lineno = 0;
    auto fail = [&](const std::string &where, const std::string &reason) {
        *why = name + ", line " + std::to_string(lineno) + where + ": " + reason;
        return false;
    };
    Header h;
    while (std::getline(in, line)) {
        lineno++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (blank(line) || comment(line))
            continue;
        Refusal no = h.heads.empty() ? readheader(line, h, t.logdose) : readrow(line, h, lineno, t);
        if (!no.reason.empty())
            return fail(no.where, no.reason);
    }
    if (h.heads.empty())
        return fail("", "no header line");
    if (t.pops.empty())
        return fail("", "no dose level after the header");
    return true;
}

bool readtable(const std::string &name, Table &t, std::string *why)
{
    std::ifstream in(name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parsetable(text.data(), text.size(), safename(name), t, why);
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
