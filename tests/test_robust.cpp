// Whole sessions driven by a random user through the scripted console: random
// keys, random typed lines, small random data sets, hostile ones among them.
// Every session must end within a bounded number of steps, normally or with
// one of the program's own fatal messages, and no report may hold "nan" or
// "inf".  TALVORIN_SESSIONS=N drives N sessions instead of the short run;
// TALVORIN_SEED changes the first seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "analysis/analysis.h"
#include "shell/shell.h"
#include "tests/testutil.h"

namespace {

// Thrown when a session runs past its bound: a hang, for the test.
struct Runaway {};

using Rng = std::mt19937_64;

int pick(Rng &g, int n) { return static_cast<int>(g() % static_cast<uint64_t>(n)); }
bool chance(Rng &g, int percent) { return pick(g, 100) < percent; }
template <class T, size_t N>
const T &oneof(Rng &g, const T (&a)[N])
{
    return a[pick(g, static_cast<int>(N))];
}

std::string num(double v)
{
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// A number as a person (or a slip) might type it into a data file or a prompt.
std::string hostilenumber(Rng &g)
{
    static const char *const odd[] = {
        "1e308", "-1e308", "1e-308", "4.9e-324", "1.7976931348623157e308", "2E-3", "1.5e2",
        "0x1p4", ".5", "-0", "+7", "3.", "1e999", "-1e999", "inf", "nan", "abc", "",
        "2.5", "0.001", "99999999999", "12abc", "-2", "0",
    };
    if (chance(g, 40))
        return oneof(g, odd);
    return std::to_string(pick(g, 60) - 5);
}

struct Row {
    double dose, dead, subj;
};

// A small data set, of one kind chosen at random.
std::vector<Row> randomrows(Rng &g)
{
    int n = chance(g, 10) ? 1 : 2 + pick(g, 6);
    std::vector<Row> r(static_cast<size_t>(n));
    int kind = pick(g, 16);   // half of the sets are ordinary
    double a = (pick(g, 81) - 40) / 10.0, b = (pick(g, 61) - 10) / 10.0;
    bool allzero = chance(g, 50);
    for (int i = 0; i < n; i++) {
        Row &w = r[static_cast<size_t>(i)];
        w.dose = i * (1 + pick(g, 20)) / 10.0;
        w.subj = 1 + pick(g, 50);
        double p = 1 / (1 + std::exp(-(a + b * w.dose)));
        w.dead = std::floor(w.subj * p + (pick(g, 5) - 2));
        w.dead = std::min(std::max(w.dead, 0.0), w.subj);
        switch (kind) {
        case 0:   // huge and tiny doses
            w.dose = oneof<double>(g, {1e300, -1e300, 1e-300, 5e-324, 1e30, 1.0}) * (i + 1);
            break;
        case 1:   // fractions
            w.dead = w.dead / 2 + 0.25;
            w.subj = w.subj + 0.5;
            break;
        case 2:   // negative counts
            if (chance(g, 50))
                w.dead = -w.dead - 1;
            else
                w.subj = -w.subj;
            break;
        case 3:   // deaths above subjects
            if (chance(g, 50))
                w.dead = w.subj + 1 + pick(g, 5);
            break;
        case 4:   // equal doses
            w.dose = 2.5;
            break;
        case 5:   // separated: 0% below, 100% above
            w.dead = i < n / 2 ? 0 : w.subj;
            break;
        case 6:   // all 0% or all 100%
            w.dead = allzero ? 0 : w.subj;
            break;
        case 7:   // rows with no subjects
            if (chance(g, 40))
                w.dead = w.subj = 0;
            break;
        default:  // ordinary
            break;
        }
    }
    return r;
}

std::string filetext(Rng &g, const std::vector<Row> &r)
{
    std::string s;
    int kind = pick(g, 12);
    if (kind == 0)
        s = oneof<const char *>(g, {"0", "-3", "abc", "99999999999", "400000000"});
    else if (kind == 1)
        s = std::to_string(r.size() + 1 + static_cast<size_t>(pick(g, 3)));   // short of rows
    else
        s = std::to_string(r.size());
    s += oneof<const char *>(g, {"\n", "\r\n", " ", "\t"});
    for (const Row &w : r) {
        if (chance(g, 5)) {
            s += hostilenumber(g) + " " + hostilenumber(g) + " " + hostilenumber(g) + "\n";
            continue;
        }
        s += num(w.dose) + oneof<const char *>(g, {" ", "\t", "  ", "\n"}) + num(w.dead) + " " + num(w.subj) + "\n";
    }
    return s;
}

// A user at the keyboard: a scripted console that is handed each key or
// line the program asks for only when it asks, by a function that sees the
// screen as it is at that moment.  It also bounds the session's steps.
class Reactive : public ScriptConsole {
public:
    // answer(transcript, line): the keys to feed ("" lets the input end).
    using Answer = std::function<std::string(const std::string &, bool)>;
    explicit Reactive(Answer a) : answer(std::move(a)) {}

    int getkey() override
    {
        step();
        if (input.empty())
            feed(answer(transcript, false));
        return ScriptConsole::getkey();
    }
    std::string getline() override
    {
        step();
        if (input.empty())
            feed(answer(transcript, true));
        return ScriptConsole::getline();
    }
    void write(const char *s, size_t n) override
    {
        step();
        ScriptConsole::write(s, n);
    }
    void out(const char *s, size_t n) override
    {
        step();
        ScriptConsole::out(s, n);
    }

    long steps = 0;
    static const long maxsteps = 400000;

private:
    void step()
    {
        if (++steps > maxsteps)
            throw Runaway{};
    }
    Answer answer;
};

bool endswith(const std::string &s, const std::string &t)
{
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The last prompt on the screen asks for y or n.
bool asksyn(const std::string &t)
{
    return t.find("(y", t.size() > 40 ? t.size() - 40 : 0) != std::string::npos;
}

// The random user: random keys and lines, mostly of the kind the prompt on
// the screen asks for; after its budget of answers it leaves by the menu (or,
// when it does not mean to quit, lets the input end wherever it is).
struct RandomUser {
    RandomUser(uint64_t seed, std::vector<std::string> files, int answers, bool quitatend)
        : g(seed), files(std::move(files)), left(answers), quitatend(quitatend)
    {
    }

    std::string operator()(const std::string &t, bool line)
    {
        left--;
        if (left < 0) {
            if (!quitatend || left < -40)
                return "";
            if (line)
                return endswith(t, "How many dose levels are there? ") ? "2\r" : "1\r";
            if (endswith(t, "Your choice (1-6): "))
                return "6";
            return asksyn(t) ? "n" : " ";
        }
        if (chance(g, 4))
            return junk() + (line ? "\r" : "");
        return line ? typed(t) : key(t);
    }

private:
    std::string junk()
    {
        std::string s;
        for (int i = pick(g, 4); i >= 0; i--)
            s += static_cast<char>(pick(g, 256));
        return s;
    }
    std::string key(const std::string &t)
    {
        if (endswith(t, "Your choice (1-6): ")) {
            // Once some data have been shown back, mostly analyse them.
            if (t.find("Subjects\r\n") != std::string::npos && chance(g, 60))
                return std::string(1, "4455523"[pick(g, 7)]);
            return std::string(1, "122233344455556789x\r"[pick(g, 20)]);
        }
        if (endswith(t, "\xBC\r\n"))   // the title screen
            return chance(g, 5) ? "6" : " ";
        if (endswith(t, "(hit any key to continue)"))
            return std::string(1, " \rqy6"[pick(g, 5)]);
        if (asksyn(t))
            return std::string(1, "yynnYNk\r"[pick(g, 8)]);
        return std::string(1, " 6y2n"[pick(g, 5)]);
    }
    std::string typed(const std::string &t)
    {
        std::string line;
        if (endswith(t, "data file:")) {
            if (chance(g, 80) && !files.empty())
                line = files[static_cast<size_t>(pick(g, static_cast<int>(files.size())))];
            else
                line = oneof(g, {std::string("missing.dat"), std::string(), std::string(100, 'n') + ".dat",
                                 std::string("  ")});
        } else if (endswith(t, "How many dose levels are there? ")) {
            line = chance(g, 75) ? std::to_string(pick(g, 6) + 1) : hostilenumber(g);
        } else if (endswith(t, "\"m\" :")) {
            line = chance(g, 80) ? std::to_string(pick(g, 40)) : oneof<const char *>(g, {"abc", "-3", "", "2.9", " 7"});
        } else if (chance(g, 15)) {
            line = hostilenumber(g);
        } else {
            // Mostly what the entry screen asks for: doses, then subjects,
            // then deaths.
            size_t dose = t.rfind("Enter dose level"), subj = t.rfind("subjects"), dead = t.rfind("Enter total deaths");
            if (dead != std::string::npos && (dose == std::string::npos || dead > dose))
                line = std::to_string(pick(g, 12));
            else if (subj != std::string::npos && (dose == std::string::npos || subj > dose))
                line = std::to_string(8 + pick(g, 30));
            else
                line = num(pick(g, 40) / 4.0 - 3);
        }
        if (chance(g, 5) && !line.empty())
            line += "\b";   // a slip mended by a backspace
        return line + (chance(g, 20) ? "\r\n" : "\r");
    }

    Rng g;
    std::vector<std::string> files;
    int left;
    bool quitatend;
};

// A user who acknowledges every alert, asks for p-values for m = 9 once,
// and answers every other question with n.
std::string polite(const std::string &t, bool line)
{
    if (line)
        return endswith(t, "\"m\" :") ? "9\r" : "1\r";
    if (endswith(t, "(y/n)?"))
        return "y";
    return asksyn(t) ? "n" : " ";
}

const char *const fatalends[] = {
    "\n Convergence failure - abort.\n",
    "\n Singular hessian - abort.\n",
    "\nSingular matrix in ludcmp\n",
    "\r\nInput ended - program stopped.\r\n",
};

// Lowercase "nan" or "inf" anywhere in the text.
bool nonfinite(const std::string &s)
{
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    return l.find("nan") != std::string::npos || l.find("inf") != std::string::npos;
}

// Screen lines that the program computes (never echoes of typed text).
std::string computedlines(const std::string &t)
{
    std::string out;
    for (const char *key : {"estimated baseline ED50 of ", "      "}) {
        for (size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 1)) {
            size_t e = t.find_first_of("\r\n", p + std::string(key).size());
            std::string line = t.substr(p, e == std::string::npos ? std::string::npos : e - p);
            if (line.find(" or ") != std::string::npos || line.rfind("estimated", 0) == 0)
                out += line + "\n";
        }
    }
    return out;
}

struct Outcome {
    int status = -1;
    std::string transcript, report;
    long steps = 0;
    bool runaway = false;
    bool batch = false;
};

// One whole run of the program in the current directory with this user.
Outcome run(const std::vector<std::string> &args, Reactive::Answer user)
{
    Reactive sc(std::move(user));
    setconsole(&sc);
    Outcome o;
    o.batch = !args.empty();
    // A stop unwinds through the owners of every vector, matrix and data
    // set, and the report is closed on the way: the leak checker of the
    // sanitizer build sees nothing left.
    try {
        o.status = runprogram(args);
    } catch (const Runaway &) {
        o.runaway = true;
    }
    setconsole(nullptr);
    EXPECT_EQ(f, nullptr) << "the report was left open";
    o.steps = sc.steps;
    o.transcript = sc.transcript;
    o.report = slurp("talvorin.out");
    return o;
}

// A session of the random user with its own random data files; one run in
// five names some of them on the command line.
Outcome drive(uint64_t seed)
{
    Rng g(seed);
    std::vector<std::string> files;
    for (int k = pick(g, 4); k >= 0; k--) {
        std::string name = "d" + std::to_string(k) + ".dat";
        spit(name, filetext(g, randomrows(g)));
        files.push_back(name);
    }
    std::vector<std::string> args;
    if (chance(g, 20)) {
        for (int k = 1 + pick(g, 3); k > 0; k--)
            args.push_back(chance(g, 90) ? files[static_cast<size_t>(pick(g, static_cast<int>(files.size())))]
                                         : "missing.dat");
    }
    return run(args, RandomUser(g(), files, 20 + pick(g, 400), chance(g, 70)));
}

// The report's sections in order, and how many of them are unfinished: a
// section is finished by its closing lines or by an "Analysis stopped: "
// line (a fit without a finite estimate).  last: the last one is the
// unfinished one, when there is one.
int unfinished(const std::string &report, bool *last)
{
    const std::string base = "           PROBIT analysis of baseline data set\n";
    const std::string baseend = "      End of PROBIT analysis of baseline data set\n";
    const std::string comb = "           PROBIT analysis of combined data set\n";
    const std::string combend = "       End of PROBIT analysis of combined data set       *\n";
    std::vector<std::pair<size_t, bool>> heads;   // where, combined
    for (size_t at = 0; (at = report.find(base, at)) != std::string::npos; at++)
        heads.push_back({at, false});
    for (size_t at = 0; (at = report.find(comb, at)) != std::string::npos; at++)
        heads.push_back({at, true});
    std::sort(heads.begin(), heads.end());
    int open = 0;
    *last = true;
    for (size_t k = 0; k < heads.size(); k++) {
        size_t from = heads[k].first, to = k + 1 < heads.size() ? heads[k + 1].first : report.size();
        std::string sec = report.substr(from, to - from);
        bool done = sec.find(heads[k].second ? combend : baseend) != std::string::npos ||
                    sec.find("\nAnalysis stopped: ") != std::string::npos;
        if (!done) {
            open++;
            *last = *last && k + 1 == heads.size();
        }
    }
    return open;
}

// What every session must show; empty when it holds.
std::string verdict(const Outcome &o)
{
    if (o.runaway)
        return "no end within the step bound";
    if (nonfinite(o.report))
        return "the report holds nan or inf";
    if (nonfinite(computedlines(o.transcript)))
        return "the screen shows a computed nan or inf";
    bool normal = endswith(o.transcript, "\r\n\nend of program\r\n"
                                         "[tone 90][wait 100][notone][wait 100][tone 90][wait 100][notone]");
    bool last = true;
    int open = unfinished(o.report, &last);
    // A batch run that could not read or analyse a set ends normally with status 1.
    if (o.status == 0 || (o.status == 1 && o.batch && normal)) {
        if (!normal)
            return "status 0 without the normal ending";
        if (open > 0)
            return "a report section without its end after a normal end";
        return "";
    }
    if (o.status != 1)
        return "exit status " + std::to_string(o.status);
    for (const char *e : fatalends)
        if (endswith(o.transcript, e)) {
            // A stop ends at most the section in progress.
            if (open > 1 || !last)
                return "more than one unfinished section";
            return "";
        }
    return "status 1 without one of the program's fatal messages";
}

int envint(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

} // namespace

TEST(Robust, RandomSessions)
{
    int sessions = envint("TALVORIN_SESSIONS", 150);
    uint64_t first = static_cast<uint64_t>(envint("TALVORIN_SEED", 1));
    int failures = 0, reports = 0, tables = 0;
    std::map<std::string, int> ends;
    for (int k = 0; k < sessions; k++) {
        uint64_t seed = first + static_cast<uint64_t>(k);
        TempDir d;
        Outcome o = drive(seed);
        std::string why = verdict(o);
        // Every finding with its seed; the whole story of the first few.
        if (!why.empty()) {
            failures++;
            if (failures <= 5)
                ADD_FAILURE() << "seed " << seed << ": " << why << "\n--- transcript tail:\n"
                              << o.transcript.substr(o.transcript.size() > 1500 ? o.transcript.size() - 1500 : 0)
                              << "\n--- report:\n"
                              << o.report;
            else
                ADD_FAILURE() << "seed " << seed << ": " << why;
        }
        std::string end = o.status == 0 ? "normal end" : "other";
        for (const char *e : fatalends)
            if (o.status == 1 && endswith(o.transcript, e))
                end = e;
        ends[end]++;
        reports += !o.report.empty();
        tables += count(o.report, "P-values for a secondary sample size");
    }
    std::printf("%d sessions from seed %llu: %d with a report, %d p-value tables\n", sessions,
                static_cast<unsigned long long>(first), reports, tables);
    for (auto &e : ends) {
        std::string name = e.first;
        name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }),
                   name.end());
        std::printf("  %6d  %s\n", e.second, name.c_str());
    }
    // The driver must reach the analyses and both kinds of end, not only
    // the menu's alerts.
    EXPECT_GT(reports, sessions / 10);
    EXPECT_GT(tables, 0);
    EXPECT_GT(ends["normal end"], 0);
    EXPECT_LT(ends["normal end"], sessions);
}

// Hostile data sets straight to the analyses in batch mode: every one is
// refused with an alert, analysed, or stopped by a fatal message, and the
// report never shows a non-finite number.
TEST(Robust, HostileBatchRuns)
{
    const struct {
        const char *base, *sec;
    } cases[] = {
        {"3\n1e300 1 10\n2e300 5 10\n3e300 9 10\n", nullptr},
        {"3\n1e-300 1 10\n2e-300 5 10\n3e-300 9 10\n", nullptr},
        {"3\n4.9e-324 1 10\n1e-323 5 10\n1.5e-323 9 10\n", nullptr},
        {"3\n1 0.5 10.5\n2 5.25 10.5\n3 9.75 10.5\n", nullptr},
        {"3\n1 -1 10\n2 5 10\n3 9 10\n", nullptr},
        {"3\n1 1 -10\n2 5 10\n3 9 10\n", nullptr},
        {"3\n1 11 10\n2 5 10\n3 9 10\n", nullptr},
        {"3\n2 1 10\n2 5 10\n2 9 10\n", nullptr},
        {"4\n1 0 10\n2 0 10\n3 10 10\n4 10 10\n", nullptr},
        {"4\n1 0 10\n2 0 10\n3 0 10\n4 0 10\n", nullptr},
        {"4\n1 10 10\n2 10 10\n3 10 10\n4 10 10\n", nullptr},
        {"3\n1 0 0\n2 0 0\n3 0 0\n", nullptr},
        {"3\n1 inf 10\n2 5 10\n3 nan 10\n", nullptr},
        // Counts no study has: before, a p-value table without end, or inf and nan.
        {"3\n1 1e17 1e18\n2 5e17 1e18\n3 9e17 1e18\n", nullptr},
        {"3\n1 1e299 1e300\n2 5e299 1e300\n3 9e299 1e300\n", nullptr},
        {"3\n1 1 10\n2 5 10\n3 9 10\n", "3\n1 0 10\n2 0 10\n3 10 10\n"},
        {"3\n1 1 10\n2 5 10\n3 9 10\n", "2\n5 5 10\n5 6 10\n"},
        {"3\n1 1 10\n2 5 10\n3 9 10\n", "1\n1e300 5 10\n"},
        {"3\n1 1 10\n2 5 10\n3 9 10\n", "1\n2 0 10\n"},
        {"3\n1 1 10\n2 5 10\n3 9 10\n", "1\n2 10 10\n"},
        {"3\n1 1 10\n2 5 10\n3 9 10\n", "3\n1 0 10\n1 0 10\n1 0 10\n"},
        {"3\n1e-300 1 10\n2e-300 5 10\n3e-300 9 10\n", "3\n1e300 1 10\n2e300 5 10\n3e300 9 10\n"},
    };
    for (auto &c : cases) {
        TempDir d;
        spit("b.dat", c.base);
        std::vector<std::string> args{"b.dat"};
        if (c.sec) {
            spit("s.dat", c.sec);
            args.push_back("s.dat");
        }
        Outcome o = run(args, polite);
        EXPECT_EQ(verdict(o), "") << c.base << "/" << (c.sec ? c.sec : "") << "\n" << o.transcript << "\n" << o.report;
    }
}
