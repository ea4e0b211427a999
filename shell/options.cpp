// Command line: options, file names, the help and version texts.
#include "shell/shell.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "console/console.h"
#include "probit/probit.h"

namespace {

// Values of the options that have no short letter.
enum {
    OPT_VERSION = 256,
    OPT_DOSEUNIT,
    OPT_LOGDOSES,
    OPT_SUPPLEMENT,
    OPT_JSON,
    OPT_PLOT,
    OPT_BATCH,
    OPT_M,
    OPT_DESIGN,
    OPT_RR,
    OPT_SHIFT,
    OPT_DDFACTOR,
    OPT_DDN,
    OPT_SURVEY,
    OPT_TAKELOG,
    OPT_ABBOTT,
    OPT_NATURAL,
    OPT_BASELINE,
    OPT_NAMES,
    OPT_TABLE,
    OPT_RRBANDS,
    OPT_DDCLASSES,
    OPT_PLOTTITLE,
    OPT_PLOTSIZE,
    OPT_PLOTDPI,
    OPT_PLOTFORMAT,
    OPT_PLOTPOPS,
    OPT_SECONDARY,
    OPT_HTML,
    OPT_TIME,
    OPT_TIMEUNIT,
    OPT_LINK,
    OPT_INFORMATION,
    OPT_COMPARELINKS,
    OPT_DOMINANCE,
    OPT_DOMINANCEDOSE,
};

#define MAXM "100000"

// Every option: its long name, short letter or OPT_ value, the name of its
// value in the help (nullptr: it takes none) and its help lines.  getopt's
// list and the help text are made from it.
const optentry table[] = {
    {"help", 'h', nullptr, "show this text and end"},
    {"version", OPT_VERSION, nullptr, "show the version and end"},
    {"report", 'o', "FILE", "write the report to FILE instead of talvorin.out"},
    {"dose-unit", OPT_DOSEUNIT, "TEXT",
     "the unit of the real doses (for example mg/l), shown\nin the supplement and on the plots"},
    {"log-doses", OPT_LOGDOSES, "BASE",
     "the doses are logarithms of the real doses to BASE\n(10, 2 or e), so that doses can be given in real units"},
    {"supplement", OPT_SUPPLEMENT, nullptr,
     "a \"Supplementary results\" section after each report\nsection: residuals, lethal doses, resistance ratios\n"
     "and a conclusion in plain words"},
    {"json", OPT_JSON, "FILE", "one JSON object per analysis, one per line, in FILE\n(created afresh at start)"},
    {"table", OPT_TABLE, "FILE",
     "a CSV table in FILE (created afresh at start): one row\nper population of each analysis, the figures a paper\n"
     "reports"},
    {"html", OPT_HTML, "FILE",
     "the whole run as one self-contained HTML file: tables,\nplots, data, methods (created afresh at start)"},
    {"plot", OPT_PLOT, "DIR",
     "a probit plot of each analysis in DIR, as SVG and PNG\n(baseline-1.svg, combined-2.png, ...)"},
    {"plot-title", OPT_PLOTTITLE, "TEXT", "the title of every probit plot (empty: none)"},
    {"plot-size", OPT_PLOTSIZE, "WxH",
     "the plots' width and height in inches (default\n8.33x5.83; W from 4 to 40, H from 3 to 40)"},
    {"plot-dpi", OPT_PLOTDPI, "N", "pixels per inch of the PNG (default 96; 72 to 1200)"},
    {"plot-format", OPT_PLOTFORMAT, "LIST", "the plot files: any of svg, png and pdf,\ncomma-separated (default svg,png)"},
    {"plot-populations", OPT_PLOTPOPS, "NAMES",
     "with --survey: the populations drawn, comma-separated\n(default all)"},
    {"link", OPT_LINK, "NAME",
     "the curve of the baseline analysis: probit (default),\nlogit or cloglog (1 - exp(-exp(a + bx))); with --time\n"
     "the times of death lognormal, log-logistic or Weibull"},
    {"information", OPT_INFORMATION, "KIND",
     "stated (default) or exact: the baseline fits by Newton\nwith exact derivatives, every covariance from the exact\n"
     "observed information"},
    {"compare-links", OPT_COMPARELINKS, nullptr,
     "after the baseline section, the fits under the probit,\nlogit and cloglog links side by side: G^2, Pearson,\n"
     "AIC and Akaike weights, LC50, LC90 and LC99"},
    {"take-log", OPT_TAKELOG, "BASE",
     "the doses are real doses: the analysis uses their\nlogarithm to BASE (10, 2 or e); rows at dose 0 are\n"
     "controls, and the natural mortality they show is\nestimated with the curve"},
    {"abbott", OPT_ABBOTT, nullptr, "correct for the controls by Abbott's formula instead"},
    {"natural", OPT_NATURAL, "C", "a known natural mortality C (0 <= C < 1), not estimated"},
    {"baseline", OPT_BASELINE, "NAME",
     "the baseline population of a tabular data file (its\nfirst population otherwise)"},
    {"secondary", OPT_SECONDARY, "NAME",
     "the secondary population of the combined analysis\nfrom a tabular data file of several populations"},
    {"names", OPT_NAMES, "A,B",
     "the names of the baseline and secondary populations in\nthe supplement, the JSON lines and the plots (with\n"
     "--survey A,B,C,...: every population, in order)"},
    {"batch", OPT_BATCH, nullptr,
     "unattended: no key waits, nothing read from standard\ninput; needs a BASELINE_FILE"},
    {"m", OPT_M, "LIST",
     "with --batch: the secondary sample sizes of the p-value\ntables, comma-separated whole numbers from 0 to " MAXM
     "\n(for example 10,20); without it, no tables"},
    {"design", OPT_DESIGN, nullptr,
     "a \"Planning a secondary study\" section after the\nbaseline section: power for each m of the p-value\n"
     "tables, sample sizes, the best single dose and the\ndiscriminating dose"},
    {"rr", OPT_RR, "LIST",
     "with --design and the doses as logarithms (--log-doses,\n--take-log or a column of real doses): the resistance\n"
     "ratios (default 1.5,2,3,5,10; below 1 for a more\nsusceptible population)"},
    {"shift", OPT_SHIFT, "LIST",
     "with --design: the shifts of the secondary curve along\nthe dose axis, in dose units, instead of --rr"},
    {"dd-factor", OPT_DDFACTOR, "X",
     "with --design: the discriminating dose is X times the\nLC99 (default 2; needs the doses as logarithms, as\n--rr)"},
    {"dd-n", OPT_DDN, "N",
     "with --design: insects in a test at the discriminating\ndose (default 100, at most " MAXM ")"},
    {"survey", OPT_SURVEY, nullptr,
     "a resistance survey, unattended: each FILE one field\npopulation (a tabular FILE as many as it names),\n"
     "compared with the REFERENCE population (the first,\nor --baseline NAME); each keeps its own natural\n"
     "mortality from its own controls"},
    {"rr-bands", OPT_RRBANDS, "L,H",
     "with --survey: a resistant population's verdict names\nthe band of its RR50: low below L, moderate L to H,\n"
     "high above H (for example 5,10)"},
    {"dd-classes", OPT_DDCLASSES, "S,P",
     "with --survey or --design: the discriminating-dose\nclasses, in % mortality: S or more susceptible, P to\n"
     "under S possible resistance, under P resistance\n(default 98,90)"},
    {"dominance", OPT_DOMINANCE, "RR,SS,F1",
     "with --survey: the degree of dominance (Stone's D with\nFieller limits) of a resistance from the populations\n"
     "of the resistant and susceptible strains and their F1"},
    {"dominance-dose", OPT_DOMINANCEDOSE, "X",
     "with --dominance: also D_ML at the dose X (a real dose\nwhere the doses are real)"},
    {"time", OPT_TIME, nullptr,
     "a time-mortality analysis, unattended: each tabular\nFILE holds cohorts read at several times (columns time,\n"
     "dead or newdead, n; optionally strain and dose): LT50,\nLT90 and LT99 by the interval-censored likelihood, LT\n"
     "ratios against the first strain (or --baseline NAME)"},
    {"time-unit", OPT_TIMEUNIT, "TEXT", "with --time: the unit of the times (for example h)"},
};

// getopt_long's list, from the table.
const struct option *longoptions()
{
    static const std::vector<struct option> list = [] {
        std::vector<struct option> l;
        for (const optentry &o : table)
            l.push_back({o.name, o.arg ? required_argument : no_argument, nullptr, o.val});
        l.push_back({nullptr, 0, nullptr, 0});
        return l;
    }();
    return list.data();
}

// The option lines of the help: the option in 24 columns, then its text.
std::string optionhelp()
{
    std::string s;
    for (const optentry &o : table) {
        std::string left = o.val < 256 ? std::string("  -") + static_cast<char>(o.val) + ", " : "      ";
        left += std::string("--") + o.name + (o.arg ? std::string(" ") + o.arg : "");
        if (left.size() >= 24) {
            s += left + "\n";
            left.clear();
        }
        left.resize(24, ' ');
        std::string text = o.help;
        for (size_t p = 0, e;; p = e + 1) {
            e = text.find('\n', p);
            s += (p == 0 ? left : std::string(24, ' ')) + text.substr(p, e - p) + "\n";
            if (e == std::string::npos)
                break;
        }
    }
    return s;
}

// "-" first: file names come back in order as option 1, so argv is never
// reordered and POSIXLY_CORRECT changes nothing; ":" next: a missing value
// is told apart from an unknown option, and getopt itself prints nothing.
const char *const shortopts = "-:ho:";

const char *const maxm = MAXM;

std::string longname(int val)
{
    for (const optentry &o : table)
        if (o.val == val)
            return std::string("--") + o.name;
    return "";
}

// How the user wrote the option that getopt just stopped at: "--name" when
// the word was a long option (abbreviations spelt out), "-c" otherwise.
std::string spelt(char **argv, int val)
{
    const char *w = argv[optind - 1];
    if (w[0] == '-' && w[1] == '-')
        return longname(val);
    return std::string("-") + static_cast<char>(val);
}

// A comma-separated list of whole numbers from 0 to 100000, no signs or
// blanks, no empty items.
bool parsem(const std::string &s, std::vector<int> &m)
{
    m.clear();
    size_t p = 0;
    do {
        size_t e = s.find(',', p);
        if (e == std::string::npos)
            e = s.size();
        if (e == p)
            return false;
        long v = 0;
        for (size_t i = p; i < e; i++) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            v = v * 10 + (s[i] - '0');
            if (v > 100000)
                return false;
        }
        m.push_back(static_cast<int>(v));
        p = e + 1;
    } while (p <= s.size());
    return true;
}

// A number in full (no blanks, nothing after it), finite.
bool number(const std::string &s, double &v)
{
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return *end == '\0' && errno == 0 && std::isfinite(v);
}

// A comma-separated list of such numbers, each passing ok.
bool parsenumbers(const std::string &s, std::vector<double> &out, bool (*ok)(double))
{
    out.clear();
    size_t p = 0;
    do {
        size_t e = s.find(',', p);
        if (e == std::string::npos)
            e = s.size();
        double v;
        if (!number(s.substr(p, e - p), v) || !ok(v))
            return false;
        out.push_back(v);
        p = e + 1;
    } while (p <= s.size());
    return true;
}

bool positive(double v) { return v > 0; }

// The comma-separated names of s, none of them empty.
bool parsewords(const std::string &s, std::vector<std::string> &out);
bool anyvalue(double) { return true; }

// Names that go onto the screen and the report: no control characters
// that could drive the terminal or break a line.
bool printable(const std::string &s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Text that goes onto the screen, the report and the plots: valid UTF-8
// (the plots draw nothing of a text that is not) without C0 or C1 control
// characters, which could drive the terminal or break a line.  "" when it
// is such a text, else what is wrong (what: "the unit", "the names").
std::string textproblem(const std::string &s, const char *what)
{
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8char(s, i);
        if (len == 0)
            return "not valid UTF-8";
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((len == 1 && (c < 0x20 || c == 0x7F)) || (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0))
            return std::string("control characters in ") + what;
        i += len;
    }
    return "";
}

// Where a file stands: device and inode when it exists, else its folder's
// real path and its name.  Character devices (/dev/null) may be shared.
struct Where {
    bool exists = false, chr = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
};

// name's folder as a real path (what exists of it resolved, the rest taken
// as written) and its last part, which is not followed.
std::string fullpath(const std::string &name)
{
    std::filesystem::path p(name);
    std::error_code ec;
    std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : ".";
    std::filesystem::path real = std::filesystem::weakly_canonical(dir, ec);
    return (ec ? dir : real).lexically_normal().string() + "/" + p.filename().string();
}

Where where(const std::string &name)
{
    Where w;
    struct stat st;
    int fd = callerfd(name);
    if (fd >= 0 ? fstat(fd, &st) == 0 : stat(name.c_str(), &st) == 0) {
        w.exists = true;
        w.chr = S_ISCHR(st.st_mode);
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        return w;
    }
    w.path = fullpath(name);
    return w;
}

bool same(const Where &a, const Where &b)
{
    if (a.chr || b.chr || a.exists != b.exists)
        return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.path == b.path;
}

// The plots of --plot DIR take DIR/{baseline,combined,survey,design,time}-N.svg,
// .png or .pdf (the formats asked, PlotFormat bits), N counting the run's
// plots, so no other file may have such a name there.
bool plotname(const std::string &name, const std::string &plotdir, unsigned formats)
{
    if (plotdir.empty())
        return false;
    std::string full = fullpath(name);
    std::string dir = fullpath(plotdir + "/.");
    dir.resize(dir.size() - 1);
    if (full.compare(0, dir.size(), dir) != 0)
        return false;
    std::string base = full.substr(dir.size());
    for (const char *kind : {"baseline-", "combined-", "survey-", "design-", "time-"}) {
        size_t k = std::strlen(kind);
        if (base.compare(0, k, kind) != 0 || base.size() < k + 5 || base[k] < '1' || base[k] > '9')
            continue;
        std::string ext = base.substr(base.size() - 4);
        std::string num = base.substr(k, base.size() - 4 - k);
        bool asked = (ext == ".svg" && (formats & 1)) || (ext == ".png" && (formats & 2)) ||
                     (ext == ".pdf" && (formats & 4));
        if (asked && num.find_first_not_of("0123456789") == std::string::npos)
            return true;
    }
    return false;
}

// The outputs (the report, the JSON file, the backups and lock files their
// creation makes) against the data files, each other and the plots' names,
// before anything is opened.  "" when none meets another, else the message.
std::string collision(const RunOptions &o)
{
    struct Out {
        std::string label, name;
        Where at;
        int owner;   // which option's file (a file and its own backup never meet)
    };
    std::vector<Out> outs;
    auto add = [&](const std::string &label, const std::string &name, bool named) {
        int owner = static_cast<int>(outs.size());
        outs.push_back({label, name, where(name), owner});
        // The caller's descriptor, a device or a FIFO is written as it is:
        // no backup, no lock.
        struct stat st;
        if ((named && callerfd(name) >= 0) ||
            (stat(name.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))))
            return;
        for (const char *kind : {"backup", "lock"}) {
            std::string extra = name + "." + (kind[0] == 'b' ? "bak" : "lock");
            outs.push_back({label + " (its " + kind + " " + extra + ")", extra, where(extra), owner});
        }
    };
    bool named = o.report != RunOptions().report;
    add(named ? "-o " + o.report : o.report, o.report, named);
    if (!o.json.empty())
        add("--json " + o.json, o.json, true);
    if (!o.table.empty())
        add("--table " + o.table, o.table, true);
    if (!o.html.empty())
        add("--html " + o.html, o.html, true);
    std::string inplot = ": the name of a plot file in --plot " + o.plotdir;
    for (size_t i = 0; i < outs.size(); i++) {
        for (const std::string &in : o.files)
            if (same(outs[i].at, where(in)))
                return outs[i].label + ": the same file as the data file " + in;
        for (size_t j = i + 1; j < outs.size(); j++)
            if (outs[j].owner != outs[i].owner && same(outs[i].at, outs[j].at))
                return outs[j].label + ": the same file as " + outs[i].label;
        if (!outs[i].at.chr && plotname(outs[i].name, o.plotdir, o.plotformats))
            return outs[i].label + inplot;
    }
    for (const std::string &in : o.files)
        if (!where(in).chr && plotname(in, o.plotdir, o.plotformats))
            return "the data file " + in + inplot;
    return "";
}

// 10, 2 or e as a base (0 for anything else).
double logbaseof(const std::string &b)
{
    if (b == "10")
        return 10;
    if (b == "2")
        return 2;
    return b == "e" ? std::exp(1.0) : 0;
}

} // namespace

namespace {

// One scan of the command line: the record it fills, the message of a
// refusal, and what the checks after the scan need to know.
struct Parser {
    RunOptions &o;
    std::string &err;
    char **argv;
    bool mgiven = false;
    std::string namesgiven;   // --names as given
    bool namesset = false;
    std::string planning;     // the last planning option that needs --design, as written
    bool rrbands = false;     // --rr-bands, which only a survey reads
    bool ddclasses = false;   // --dd-classes, read by a survey and by --design

    Parser(RunOptions &rec, std::string &msg, char **words) : o(rec), err(msg), argv(words) {}
    RunStatus bad(const std::string &opt, const std::string &why)
    {
        err = "talvorin: " + opt + ": " + why;
        return RunStatus::usage;
    }
    RunStatus named(const std::string &opt, const char *what)
    {
        if (!*optarg)
            return bad(opt, std::string("empty ") + what);
        return RunStatus::run;
    }
    RunStatus option(int c);
    RunStatus valueoption(int c);
    RunStatus names(const std::string &v);
    RunStatus planoption(int c);
    RunStatus verdictoption(int c);
    RunStatus plotoption(int c);
    RunStatus plotchecks();
    RunStatus misuse(int c);
    RunStatus surveychecks();
    RunStatus timechecks();
    RunStatus modechecks();
    RunStatus linkchecks();
    RunStatus checks();
};

RunStatus Parser::option(int c)
{
    switch (c) {
    case 1:
        o.files.push_back(optarg);
        return RunStatus::run;
    // Help and version end the scan: what follows them is not looked at.
    case 'h':
        return RunStatus::help;
    case OPT_VERSION:
        return RunStatus::version;
    case OPT_ABBOTT:
        o.abbott = true;
        return RunStatus::run;
    case OPT_SUPPLEMENT:
        o.supplement = true;
        return RunStatus::run;
    case OPT_BATCH:
        o.batch = true;
        return RunStatus::run;
    case OPT_SURVEY:
        o.survey = true;
        return RunStatus::run;
    case OPT_TIME:
        o.time = true;
        return RunStatus::run;
    case OPT_DESIGN:
        o.design = true;
        return RunStatus::run;
    case OPT_COMPARELINKS:
        o.comparelinks = true;
        return RunStatus::run;
    case OPT_M:
    case OPT_RR:
    case OPT_SHIFT:
    case OPT_DDFACTOR:
    case OPT_DDN:
        return planoption(c);
    case OPT_PLOTTITLE:
    case OPT_PLOTSIZE:
    case OPT_PLOTDPI:
    case OPT_PLOTFORMAT:
    case OPT_PLOTPOPS:
        return plotoption(c);
    case ':':
    case '?':
        return misuse(c);
    default:
        return valueoption(c);
    }
}

// Options with a file name, a name, a unit, a log base or a natural mortality.
RunStatus Parser::valueoption(int c)
{
    RunStatus r = RunStatus::run;
    switch (c) {
    case 'o':
        r = named(spelt(argv, c), "file name");
        o.report = optarg;
        break;
    case OPT_DOSEUNIT:
        if (!textproblem(optarg, "the unit").empty())
            r = bad("--dose-unit", textproblem(optarg, "the unit"));
        o.doseunit = optarg;
        break;
    case OPT_DOMINANCE: {
        std::string v = optarg;
        if (!parsewords(v, o.dominance) || o.dominance.size() != 3)
            r = bad("--dominance", "'" + v + "' is not three population names RR,SS,F1");
        else if (!textproblem(v, "the names").empty())
            r = bad("--dominance", textproblem(v, "the names"));
        break;
    }
    case OPT_DOMINANCEDOSE: {
        std::vector<double> v;
        if (!parsenumbers(optarg, v, [](double x) { return std::isfinite(x); }) || v.size() != 1)
            r = bad("--dominance-dose", std::string("'") + optarg + "' is not a dose");
        else
            o.dominancedose = v[0], o.hasdominancedose = true;
        break;
    }
    case OPT_TIMEUNIT:
        if (!textproblem(optarg, "the unit").empty())
            r = bad("--time-unit", textproblem(optarg, "the unit"));
        o.timeunit = optarg;
        break;
    case OPT_LOGDOSES:
    case OPT_TAKELOG: {
        std::string b = optarg, opt = longname(c);
        double base = logbaseof(b);
        if (base == 0)
            r = bad(opt, "BASE must be 10, 2 or e, not '" + b + "'");
        else if (!o.logname.empty() && o.logname != b)
            r = bad(opt, "a second log base, '" + b + "' after '" + o.logname + "'");
        o.logbase = base;
        o.logname = b;
        if (c == OPT_TAKELOG)
            o.takelog = base;
        break;
    }
    case OPT_NATURAL: {
        double v = 0;
        if (!fullnumber(optarg, &v) || !(v >= 0 && v < 1))
            r = bad("--natural", std::string("C must be a number from 0 up to (not including) 1, not '") +
                                     optarg + "'");
        o.natural = v;
        break;
    }
    case OPT_BASELINE:
    case OPT_SECONDARY:
        r = named(longname(c), "population name");
        if (r == RunStatus::run && !printable(optarg))
            r = bad(longname(c), "control characters in the name");
        (c == OPT_BASELINE ? o.baseline : o.secondary) = optarg;
        break;
    case OPT_NAMES:
        r = names(optarg);
        break;
    case OPT_JSON:
        r = named("--json", "file name");
        o.json = optarg;
        break;
    case OPT_HTML:
        r = named("--html", "file name");
        o.html = optarg;
        break;
    case OPT_PLOT:
        r = named("--plot", "directory name");
        o.plotdir = optarg;
        break;
    case OPT_TABLE:
        r = named("--table", "file name");
        o.table = optarg;
        break;
    case OPT_RRBANDS:
    case OPT_DDCLASSES:
        r = verdictoption(c);
        break;
    case OPT_LINK:
        if (!linknamed(optarg))
            r = bad("--link", std::string("NAME must be probit, logit or cloglog, not '") + optarg + "'");
        o.link = optarg;
        break;
    case OPT_INFORMATION:
        if (std::string(optarg) != "stated" && std::string(optarg) != "exact")
            r = bad("--information", std::string("KIND must be stated or exact, not '") + optarg + "'");
        o.exact = std::string(optarg) == "exact";
        break;
    }
    return r;
}

// The RR50 bands of the survey's verdicts and the discriminating-dose classes.
RunStatus Parser::verdictoption(int c)
{
    std::vector<double> v;
    bool two = parsenumbers(optarg, v, positive) && v.size() == 2;
    if (c == OPT_RRBANDS) {
        rrbands = true;
        if (!two || !(v[0] > 1 && v[0] < v[1]))
            return bad("--rr-bands", std::string("'") + optarg + "' is not two ratios L,H with 1 < L < H");
        o.rrbands = v;
    } else {
        ddclasses = true;
        if (!two || !(v[0] <= 100 && v[1] < v[0]))
            return bad("--dd-classes", std::string("'") + optarg +
                                           "' is not two mortalities S,P in % with 0 < P < S <= 100");
        o.ddsusceptible = v[0];
        o.ddpossible = v[1];
    }
    return RunStatus::run;
}

// --names A,B,...: the names as given, checked against the run after the scan.
RunStatus Parser::names(const std::string &v)
{
    o.names.clear();
    for (size_t at = 0;;) {
        size_t k = v.find(',', at);
        o.names.push_back(v.substr(at, k == std::string::npos ? std::string::npos : k - at));
        if (k == std::string::npos)
            break;
        at = k + 1;
    }
    namesgiven = v;
    namesset = true;
    if (!textproblem(v, "the names").empty())
        return bad("--names", textproblem(v, "the names"));
    return RunStatus::run;
}

// The p-value sample sizes and the planning options.
RunStatus Parser::planoption(int c)
{
    RunStatus r = RunStatus::run;
    switch (c) {
    case OPT_M:
        mgiven = true;
        if (!parsem(optarg, o.m))
            r = bad("--m", std::string("'") + optarg +
                               "' is not a comma-separated list of whole numbers from 0 to " + maxm);
        break;
    case OPT_RR:
        planning = "--rr";
        if (!parsenumbers(optarg, o.rr, positive))
            r = bad("--rr", std::string("'") + optarg + "' is not a comma-separated list of numbers above 0");
        break;
    case OPT_SHIFT:
        planning = "--shift";
        if (!parsenumbers(optarg, o.shift, anyvalue))
            r = bad("--shift", std::string("'") + optarg + "' is not a comma-separated list of numbers");
        break;
    case OPT_DDFACTOR:
        planning = "--dd-factor";
        if (!number(optarg, o.ddfactor) || !(o.ddfactor > 0))
            r = bad("--dd-factor", std::string("'") + optarg + "' is not a number above 0");
        break;
    case OPT_DDN: {
        planning = "--dd-n";
        std::vector<int> n;
        if (!parsem(optarg, n) || n.size() != 1 || n[0] < 1)
            r = bad("--dd-n", std::string("'") + optarg + "' is not a whole number from 1 to " + maxm);
        else
            o.ddn = n[0];
        break;
    }
    }
    return r;
}

// A missing value, an unknown option, or a value given to an option that takes none.
RunStatus Parser::misuse(int c)
{
    RunStatus r = RunStatus::run;
    switch (c) {
    case ':':
        r = bad(spelt(argv, optopt), "needs a value");
        break;
    case '?':
        if (optopt == 0) {
            // An unknown long option: the word up to any "=value".
            std::string w = argv[optind - 1];
            r = bad(w.substr(0, w.find('=')), "unknown option");
        } else if (!longname(optopt).empty() && (optopt >= 256 || argv[optind - 1][1] == '-')) {
            r = bad(longname(optopt), "takes no value");
        } else {
            r = bad(std::string("-") + static_cast<char>(optopt), "unknown option");
        }
        break;
    }
    return r;
}

// A comma-separated list of words, none empty.
bool parsewords(const std::string &s, std::vector<std::string> &out)
{
    out.clear();
    for (size_t at = 0;;) {
        size_t k = s.find(',', at);
        out.push_back(s.substr(at, k == std::string::npos ? std::string::npos : k - at));
        if (out.back().empty())
            return false;
        if (k == std::string::npos)
            return true;
        at = k + 1;
    }
}

// The options of the plots: their title, size, resolution, formats and populations.
RunStatus Parser::plotoption(int c)
{
    std::string v = optarg;
    switch (c) {
    case OPT_PLOTTITLE:
        o.plottitled = true;
        o.plottitle = v;
        if (!textproblem(v, "the title").empty())
            return bad("--plot-title", textproblem(v, "the title"));
        break;
    case OPT_PLOTSIZE: {
        size_t x = v.find_first_of("xX");
        double w = 0, h = 0;
        if (x == std::string::npos || !number(v.substr(0, x), w) || !number(v.substr(x + 1), h) || !(w >= 4 && w <= 40) ||
            !(h >= 3 && h <= 40))
            return bad("--plot-size", "'" + v + "' is not WxH in inches with W from 4 to 40 and H from 3 to 40 "
                                                "(for example 7x5)");
        o.plotwidth = w;
        o.plotheight = h;
        break;
    }
    case OPT_PLOTDPI: {
        std::vector<int> n;
        if (!parsem(v, n) || n.size() != 1 || n[0] < 72 || n[0] > 1200)
            return bad("--plot-dpi", "'" + v + "' is not a whole number from 72 to 1200");
        o.plotdpi = n[0];
        break;
    }
    case OPT_PLOTFORMAT: {
        std::vector<std::string> w;
        o.plotformats = 0;
        bool ok = parsewords(v, w);
        for (const std::string &f : w)
            o.plotformats |= f == "svg" ? 1u : f == "png" ? 2u : f == "pdf" ? 4u : (ok = false, 0u);
        if (!ok)
            return bad("--plot-format", "'" + v + "' is not a comma-separated list of svg, png and pdf");
        break;
    }
    case OPT_PLOTPOPS:
        if (!parsewords(v, o.plotpops))
            return bad("--plot-populations", "'" + v + "' has an empty name");
        if (!textproblem(v, "the names").empty())
            return bad("--plot-populations", textproblem(v, "the names"));
        break;
    }
    return RunStatus::run;
}

// The plots' options against the run.
RunStatus Parser::plotchecks()
{
    if (!o.plotpops.empty() && !o.survey)
        return bad("--plot-populations", "picks the populations drawn in a --survey run; give --survey too");
    // Beyond this the PNG's memory would pass a quarter of a gigabyte.
    double px = std::round(o.plotwidth * o.plotdpi) * std::round(o.plotheight * o.plotdpi);
    if ((o.plotformats & 2) && px > 64e6)
        return bad("--plot-dpi", "a PNG of " + std::to_string(static_cast<long>(std::round(o.plotwidth * o.plotdpi))) +
                                     " x " + std::to_string(static_cast<long>(std::round(o.plotheight * o.plotdpi))) +
                                     " pixels, more than 64 million");
    return RunStatus::run;
}

// A survey takes one or more files and none of the planning options.
RunStatus Parser::surveychecks()
{
    if (mgiven)
        return bad("--m", "has no p-value question to answer in a --survey run");
    if (o.design || !planning.empty())
        return bad(o.design ? "--design" : planning, "plans after a baseline analysis; not in a --survey run");
    for (const std::string &n : o.names)
        if (n.empty())
            return bad("--names", "'" + namesgiven + "' has an empty name");
    if (!o.secondary.empty())
        return bad("--secondary", "picks the pair of a combined analysis; not in a --survey run");
    if (o.files.empty())
        return bad("--survey", "needs a REFERENCE file and at least one FILE, or a tabular file of several "
                               "populations");
    return RunStatus::run;
}

// A time-mortality run takes tabular files of readings and the outputs it
// writes: the report, --supplement, --json, --table and --plot.
RunStatus Parser::timechecks()
{
    if (o.survey)
        return bad("--time", "and --survey are two kinds of run; give one");
    struct {
        bool given;
        const char *name;
    } other[] = {{mgiven, "--m"}, {o.design, "--design"}, {!planning.empty(), "--rr"}, {!o.secondary.empty(), "--secondary"},
                 {!o.names.empty(), "--names"}, {o.abbott, "--abbott"}, {o.natural >= 0, "--natural"},
                 {o.takelog > 0, "--take-log"}, {o.logbase > 0 && !(o.takelog > 0), "--log-doses"},
                 {!o.doseunit.empty(), "--dose-unit"}, {!o.html.empty(), "--html"},
                 {rrbands, "--rr-bands"}, {ddclasses, "--dd-classes"},
                 {o.batch, "--batch"}};
    for (const auto &x : other)
        if (x.given)
            return bad(x.name, "is not read in a --time run");
    if (o.files.empty())
        return bad("--time", "needs a tabular FILE of cohorts read over time");
    if (!o.plotdir.empty() && o.link != "probit")
        return bad("--plot", "draws on probit paper, where a " + o.link + " curve is no line; not with --link " +
                                 o.link);
    return RunStatus::run;
}

// The options against each other and the file names, after the scan.
RunStatus Parser::checks()
{
    // Checked once for every kind of run, the survey's too.
    if (o.abbott && o.natural >= 0)
        return bad("--abbott", "and --natural both say how to treat the controls; give one");
    if (!o.timeunit.empty() && !o.time)
        return bad("--time-unit", "names the unit of the times of --time; give --time too");
    if (!o.dominance.empty() && !o.survey)
        return bad("--dominance", "reads the populations of a survey; give --survey too");
    if (o.hasdominancedose && o.dominance.empty())
        return bad("--dominance-dose", "gives the dose of D_ML; give --dominance too");
    RunStatus r = o.time ? timechecks() : o.survey ? surveychecks() : modechecks();
    if (r == RunStatus::run)
        r = plotchecks();
    if (r == RunStatus::run)
        r = linkchecks();
    if (r != RunStatus::run)
        return r;
    std::string clash = collision(o);
    if (!clash.empty()) {
        err = "talvorin: " + clash;
        return RunStatus::usage;
    }
    return RunStatus::run;
}

// Another link and the exact information reach the baseline analysis and
// its p-value tables so far; the rest of the run would still be probit.
RunStatus Parser::linkchecks()
{
    bool link = o.link != "probit";
    if (o.comparelinks && (o.survey || o.time || !o.json.empty()))
        return bad("--compare-links", std::string("compares the links after a baseline analysis; not with ") +
                                          (o.survey ? "--survey" : o.time ? "--time" : "--json"));
    // A time-mortality run fits every link by the engine, on the exact
    // information (its plots are checked with the run).
    if ((!link && !o.exact) || o.time)
        return RunStatus::run;
    std::string opt = link ? "--link " + o.link : "--information exact";
    struct {
        bool given;
        const char *what;
    } rest[] = {{o.survey, "--survey"},       {o.design, "--design"},
                {!o.table.empty(), "--table"}, {!o.html.empty(), "--html"}, {!o.plotdir.empty(), "--plot"},
                {o.files.size() > 1 || !o.secondary.empty(), "a combined analysis"},
                {link && o.abbott, "--abbott"}, {link && o.natural >= 0, "--natural"}};
    for (const auto &w : rest)
        if (w.given)
            return bad(opt, std::string("covers the baseline analysis and its p-value tables only; not with ") +
                                w.what);
    return RunStatus::run;
}

// The options of a menu or batch run against each other.
RunStatus Parser::modechecks()
{
    if (namesset && (o.names.size() != 2 || o.names[0].empty() || o.names[1].empty()))
        return bad("--names", "'" + namesgiven + "' is not two names A,B");
    // Names after the second are ignored.
    if (o.files.size() > 2)
        o.files.resize(2);
    if (!o.secondary.empty() && o.files.size() == 2)
        return bad("--secondary", "picks a population of one tabular data file; with two files the second "
                                  "is the secondary set");
    if (!o.secondary.empty() && o.secondary == o.baseline)
        return bad("--secondary", "names the --baseline population; give two populations");

    if (!planning.empty() && !o.design)
        return bad(planning, "plans the secondary study of --design; give --design too");
    if (rrbands)
        return bad("--rr-bands", "grades the verdicts of a survey; give --survey too");
    if (ddclasses && !o.design)
        return bad("--dd-classes", "grades a survey's populations or the tests of --design; give --survey or "
                                   "--design too");
    if (!o.rr.empty() && !o.shift.empty())
        return bad("--shift", "gives the shifts instead of --rr; give one of them");
    if (mgiven && !o.batch)
        return bad("--m", "answers the p-value question of --batch; give --batch too");
    if (o.batch && o.files.empty())
        return bad("--batch", "needs a BASELINE_FILE");
    return RunStatus::run;
}

} // namespace

RunStatus parsecmd(int argc, char **argv, RunOptions &o, std::string &err)
{
    o = RunOptions();
    err.clear();
    Parser ps(o, err, argv);
    // Before getopt moves the words about.
    o.argv.assign(argv, argv + argc);
    // 0 restarts getopt's scan, so the parser can run more than once.
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortopts, longoptions(), nullptr)) != -1)
        if (RunStatus r = ps.option(c); r != RunStatus::run)
            return r;
    // Words after "--" are file names.
    for (int i = optind; i < argc; i++)
        o.files.push_back(argv[i]);
    return ps.checks();
}

const optentry *optiontable(size_t *n)
{
    *n = sizeof table / sizeof table[0];
    return table;
}

std::string helptext()
{
    return std::string(
               "Usage: talvorin [OPTIONS] [BASELINE_FILE [SECONDARY_FILE]]\n"
               "       talvorin --survey [OPTIONS] REFERENCE FILE...\n"
               "       talvorin --survey [OPTIONS] TABULAR_FILE\n"
               "       talvorin --time [OPTIONS] TABULAR_FILE...\n"
               "\n"
               "Probit analysis of quantal dose-response data from a baseline and a secondary\n"
               "population.  Without file names the program shows its menu; with a baseline\n"
               "file it runs the baseline analysis and, given a secondary file as well, the\n"
               "combined analysis.  Names after the second are ignored.\n"
               "\n"
               "Options:\n") +
           optionhelp() +
           "  --                    ends the options: the words after it are file names\n"
           "\n"
           "Data files:\n"
           "  Plain text: the number of dose levels, then for each dose level the dose,\n"
           "  the number of deaths and the number of subjects, separated by any\n"
           "  whitespace.  Doses are on the scale of the analysis (for example log doses),\n"
           "  or real doses with --take-log, where dose 0 marks a control.\n"
           "  Notes after the last row are ignored; further rows of three numbers get an\n"
           "  alert (only the announced rows are read).\n"
           "  Or tabular: a header line naming the columns (dose, conc or concentration\n"
           "  for real doses, logdose for logarithms; dead, deaths, responded or\n"
           "  affected; n, total, subjects or tested; optionally strain, population or\n"
           "  group, and control with yes/no or 1/0; a unit after the dose column's\n"
           "  name, Conc (mg/L), is the dose unit), separated by commas, semicolons or\n"
           "  tabs, a decimal point in numbers (with semicolons or tabs a decimal comma\n"
           "  instead), '#' starting a comment line.  Real doses are analysed as their\n"
           "  logarithms (to 10 unless --take-log says), dose 0 marking a control.  A\n"
           "  file with two populations gives both analyses.\n"
           "\n"
           "Files written:\n"
           "  The report, talvorin.out or FILE of --report, is created afresh at each\n"
           "  start; the previous report is kept as <report>.bak (talvorin.out.bak).\n"
           "  baseline.tmp and secondar.tmp hold data sets typed in at the Data Input\n"
           "  Screen.\n"
           "\n"
           "Exit status:\n"
           "  0  a normal end: every analysis asked for was written, also a combined\n"
           "     analysis that names models without a finite estimate\n"
           "  1  a fatal stop (a fit that cannot be made, exhausted memory, the end of\n"
           "     input, an interrupt), a report, JSON file or plot that could not be\n"
           "     written, a data file named on the command line that could not be read\n"
           "     or was refused, or with --batch an analysis skipped because the\n"
           "     baseline alone or model (1) has no finite estimate\n"
           "  2  a usage error on the command line\n";
}

std::string versiontext() { return std::string("talvorin ") + talversion + "\n"; }

std::string usagehint()
{
    return "Usage: talvorin [OPTIONS] [BASELINE_FILE [SECONDARY_FILE]]\n"
           "Try 'talvorin --help' for more information.\n";
}
