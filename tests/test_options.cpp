// Command line: every option, file names, "--", and the refusals with their
// one-line messages; the help text and the manual page name every option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/shell.h"
#include "tests/testutil.h"

namespace {

// The result of one parse: what parsecmd returned, the record it filled and the message it left. A
// case judges the action first, because it settles whether the record or the message is worth
// reading.
struct Parsed {
    RunStatus action;
    RunOptions o;
    std::string err;
};

// parsecmd on "talvorin" followed by words; argv must come back unchanged.
Parsed parse(const std::vector<std::string> &words)
{
    // Element 0 takes the place of the program name, so the words under test start at argv[1].
    std::vector<std::string> store = {"talvorin"};
    store.insert(store.end(), words.begin(), words.end());
    // Taken before the call because argv points into store: a word changed in place would change
    // store as well, and only an independent copy can show it.
    std::vector<std::string> copy = store;
    std::vector<char *> argv;
    // &s[0] is a writable, null-terminated buffer even for an empty word, which the cases with ""
    // need. store must not grow from here on, or these pointers would dangle.
    for (auto &s : store)
        argv.push_back(&s[0]);
    // argv[argc] is null, as main gets it. The count passed below is store.size(), which leaves
    // this entry out.
    argv.push_back(nullptr);
    Parsed p;
    p.action = parsecmd(static_cast<int>(store.size()), argv.data(), p.o, p.err);
    // Parsers in the manner of getopt_long may move file names behind the options. For "a.dat -o
    // r.out" argv[1] must still read a.dat afterwards.
    for (size_t i = 0; i < copy.size(); i++)
        EXPECT_EQ(std::string(argv[i]), copy[i]) << "argv reordered";
    return p;
}

using Words = std::vector<std::string>;

TEST(Options, Accepted)
{
    struct Case {
        Words words;
        std::function<void(const RunOptions &)> check;
    };
    const Case cases[] = {
        {{}, [](const RunOptions &o) {
             EXPECT_EQ(o.report, "talvorin.out");
             EXPECT_TRUE(o.files.empty());
             EXPECT_EQ(o.logbase, 0);
             EXPECT_FALSE(o.batch || o.supplement);
             EXPECT_TRUE(o.json.empty() && o.plotdir.empty() && o.doseunit.empty() && o.m.empty());
         }},
        // Names beyond the second are ignored, also after "--".
        {{"a.dat", "b.dat", "c.dat"}, [](const RunOptions &o) { EXPECT_EQ(o.files, (Words{"a.dat", "b.dat"})); }},
        // Options stand anywhere, also after the names.
        {{"a.dat", "-o", "r.out", "b.dat", "--batch"}, [](const RunOptions &o) {
             EXPECT_EQ(o.files, (Words{"a.dat", "b.dat"}));
             EXPECT_EQ(o.report, "r.out");
             EXPECT_TRUE(o.batch);
         }},
        {{"--report=x.out", "--dose-unit", "mg/l", "--log-doses", "2", "--supplement", "--json", "r.jsonl",
          "--plot", "plots", "--batch", "--m", "0,7,100000", "a.dat"},
         [](const RunOptions &o) {
             EXPECT_EQ(o.report, "x.out");
             EXPECT_EQ(o.doseunit, "mg/l");
             EXPECT_EQ(o.logbase, 2);
             EXPECT_EQ(o.logname, "2");
             EXPECT_TRUE(o.supplement);
             EXPECT_EQ(o.json, "r.jsonl");
             EXPECT_EQ(o.plotdir, "plots");
             EXPECT_TRUE(o.batch);
             EXPECT_EQ(o.m, (std::vector<int>{0, 7, 100000}));
             EXPECT_EQ(o.files, Words{"a.dat"});
         }},
        // The plots' options.
        {{"--survey", "--plot-size", "7x5.5", "--plot-dpi", "300", "--plot-format", "pdf,svg", "--plot-title", "",
          "--plot-populations", "S,R 2", "lab.csv"},
         [](const RunOptions &o) {
             EXPECT_EQ(o.plotwidth, 7);
             EXPECT_EQ(o.plotheight, 5.5);
             EXPECT_EQ(o.plotdpi, 300);
             EXPECT_EQ(o.plotformats, 5u);
             EXPECT_TRUE(o.plottitled && o.plottitle.empty());
             EXPECT_EQ(o.plotpops, (Words{"S", "R 2"}));
         }},
        // A survey keeps every name, in order, "--" included.
        {{"--survey", "ref.dat", "a.dat", "--", "-b.dat", "c.dat"}, [](const RunOptions &o) {
             EXPECT_TRUE(o.survey);
             EXPECT_EQ(o.files, (Words{"ref.dat", "a.dat", "-b.dat", "c.dat"}));
         }},
        // A survey of one tabular file, its populations named in order, with controls.
        {{"--survey", "--take-log", "10", "--abbott", "--baseline", "S", "--names", "S,R1,R2", "lab.csv"},
         [](const RunOptions &o) {
             EXPECT_EQ(o.names, (Words{"S", "R1", "R2"}));
             EXPECT_EQ(o.files, Words{"lab.csv"});
             EXPECT_TRUE(o.abbott);
         }},
        {{"--log-doses=10"}, [](const RunOptions &o) { EXPECT_EQ(o.logbase, 10); }},
        // Real doses: the base follows into everything --log-doses gives.
        {{"--take-log", "2", "--abbott", "--baseline", "Lab S", "--names", "S,R"}, [](const RunOptions &o) {
             EXPECT_EQ(o.takelog, 2);
             EXPECT_EQ(o.logbase, 2);
             EXPECT_TRUE(o.abbott);
             EXPECT_EQ(o.baseline, "Lab S");
             EXPECT_EQ(o.names, (Words{"S", "R"}));
         }},
        {{"--take-log", "10", "--log-doses", "10", "--natural", "0.08"}, [](const RunOptions &o) {
             EXPECT_EQ(o.takelog, 10);
             EXPECT_EQ(o.natural, 0.08);
         }},
        {{"--log-doses", "e"}, [](const RunOptions &o) {
             EXPECT_EQ(o.logbase, std::exp(1.0));
             EXPECT_EQ(o.logname, "e");
         }},
        // Leading zeros are still whole numbers; the last --m counts.
        {{"--batch", "--m", "5", "--m=007,20", "a"},
         [](const RunOptions &o) { EXPECT_EQ(o.m, (std::vector<int>{7, 20})); }},
        // A unique abbreviation of a long option is that option.
        {{"--rep", "r.out", "--supp"}, [](const RunOptions &o) {
             EXPECT_EQ(o.report, "r.out");
             EXPECT_TRUE(o.supplement);
         }},
        // "--" ends the options: a name may then start with a hyphen.
        {{"--", "--batch", "-o"}, [](const RunOptions &o) {
             EXPECT_EQ(o.files, (Words{"--batch", "-o"}));
             EXPECT_FALSE(o.batch);
         }},
        {{"-", "--", "x", "y"}, [](const RunOptions &o) { EXPECT_EQ(o.files, (Words{"-", "x"})); }},
        {{"-o/dev/stdout"}, [](const RunOptions &o) { EXPECT_EQ(o.report, "/dev/stdout"); }},
        // A value that looks like an option is still the value.
        {{"-o", "--batch"}, [](const RunOptions &o) {
             EXPECT_EQ(o.report, "--batch");
             EXPECT_FALSE(o.batch);
         }},
        {{"--dose-unit", "\xc2\xb5g/l"}, [](const RunOptions &o) { EXPECT_EQ(o.doseunit, "\xc2\xb5g/l"); }},
        {{"--design"}, [](const RunOptions &o) {
             EXPECT_TRUE(o.design);
             EXPECT_TRUE(o.rr.empty() && o.shift.empty());
             EXPECT_EQ(o.ddfactor, 2);
             EXPECT_EQ(o.ddn, 100);
         }},
        {{"--design", "--log-doses", "10", "--rr", "0.5,2,1e1", "--dd-factor", "3.5", "--dd-n=250"},
         [](const RunOptions &o) {
             EXPECT_EQ(o.rr, (std::vector<double>{0.5, 2, 10}));
             EXPECT_EQ(o.ddfactor, 3.5);
             EXPECT_EQ(o.ddn, 250);
         }},
        {{"--design", "--dd-classes", "97.5,80"}, [](const RunOptions &o) {
             EXPECT_EQ(o.ddsusceptible, 97.5);
             EXPECT_EQ(o.ddpossible, 80);
         }},
        {{"--design", "--shift", "-0.25,0,1"},
         [](const RunOptions &o) { EXPECT_EQ(o.shift, (std::vector<double>{-0.25, 0, 1})); }},
        {{"--survey", "--table", "t.csv", "--rr-bands", "5,10", "--dd-classes", "99.5,80", "a"},
         [](const RunOptions &o) {
             EXPECT_EQ(o.table, "t.csv");
             EXPECT_EQ(o.rrbands, (std::vector<double>{5, 10}));
             EXPECT_EQ(o.ddsusceptible, 99.5);
             EXPECT_EQ(o.ddpossible, 80);
         }},
        {{"--survey", "a"}, [](const RunOptions &o) {
             EXPECT_TRUE(o.table.empty() && o.rrbands.empty());
             EXPECT_EQ(o.ddsusceptible, 98);
             EXPECT_EQ(o.ddpossible, 90);
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Parsed p = parse(c.words);
        ASSERT_EQ(p.action, RunStatus::run) << p.err;
        EXPECT_EQ(p.err, "");
        c.check(p.o);
    }
}

// What the record decides for the run: whether anything waits for a key,
// whether a fit without an estimate ends the run, and whether the p-value
// questions are answered by --m.
TEST(Options, RunDecisions)
{
    // The three flags are independent. Two plain file names give false, true, false: the run still
    // waits for keys, but stops at a failed fit. --batch turns both round and brings answers,
    // while --survey is unattended without them.
    const struct {
        Words words;
        bool unattended, stoponfail, answers;
    } cases[] = {
        {{}, false, false, false},
        {{"a.dat", "b.dat"}, false, true, false},
        {{"--batch", "a.dat"}, true, false, true},
        {{"--survey", "r.dat", "a.dat"}, true, false, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Parsed p = parse(c.words);
        ASSERT_EQ(p.action, RunStatus::run) << p.err;
        EXPECT_EQ(p.o.unattended(), c.unattended);
        EXPECT_EQ(p.o.stoponfail(), c.stoponfail);
        // answers() gives a pointer, and null means that the questions are not answered from the
        // command line. --batch alone must already give one, although no --m was named.
        EXPECT_EQ(p.o.answers() != nullptr, c.answers);
    }
}

// Whichever of help and version comes first decides, and the words after it do not count: "--vers
// -h" is version, and "--help --bogus" is help although --bogus alone is refused. After "--" the
// word --help is only a file name.
TEST(Options, HelpAndVersion)
{
    const struct {
        Words words;
        RunStatus action;
    } cases[] = {
        {{"-h"}, RunStatus::help},
        {{"--help"}, RunStatus::help},
        {{"a.dat", "--help", "--bogus"}, RunStatus::help},  // nothing after help is looked at
        {{"--version"}, RunStatus::version},
        {{"--vers", "-h"}, RunStatus::version},
        {{"--", "--help"}, RunStatus::run},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(parse(c.words).action, c.action);
    }
    // Compared whole, with its line end, so a new version number has to be entered here too.
    EXPECT_EQ(versiontext(), "talvorin 1.0\n");
}

TEST(Options, Refused)
{
    const struct {
        Words words;
        const char *err;
    } cases[] = {
        {{"--bogus"}, "talvorin: --bogus: unknown option"},
        {{"--bogus=1", "a"}, "talvorin: --bogus: unknown option"},
        {{"-x"}, "talvorin: -x: unknown option"},
        {{"-hx"}, nullptr},  // help comes first
        {{"-ox"}, nullptr},  // -o with the value x
        {{"-o"}, "talvorin: -o: needs a value"},
        {{"--report"}, "talvorin: --report: needs a value"},
        {{"--rep"}, "talvorin: --report: needs a value"},
        {{"-o", ""}, "talvorin: -o: empty file name"},
        {{"--json="}, "talvorin: --json: empty file name"},
        {{"--plot", ""}, "talvorin: --plot: empty directory name"},
        {{"--m"}, "talvorin: --m: needs a value"},
        {{"--batch=1", "a"}, "talvorin: --batch: takes no value"},
        {{"--help=1"}, "talvorin: --help: takes no value"},
        {{"--supplement=yes"}, "talvorin: --supplement: takes no value"},
        {{"--log-doses", "3"}, "talvorin: --log-doses: BASE must be 10, 2 or e, not '3'"},
        {{"--log-doses", "E"}, "talvorin: --log-doses: BASE must be 10, 2 or e, not 'E'"},
        {{"--log-doses", "10.0"}, "talvorin: --log-doses: BASE must be 10, 2 or e, not '10.0'"},
        {{"--dose-unit", "mg\x1b[2J"}, "talvorin: --dose-unit: control characters in the unit"},
        {{"--take-log", "3"}, "talvorin: --take-log: BASE must be 10, 2 or e, not '3'"},
        {{"--log-doses", "2", "--take-log", "10"}, "talvorin: --take-log: a second log base, '10' after '2'"},
        {{"--natural", "1"}, "talvorin: --natural: C must be a number from 0 up to (not including) 1, not '1'"},
        {{"--natural", "-0.1"}, "talvorin: --natural: C must be a number from 0 up to (not including) 1, not '-0.1'"},
        {{"--natural", "0.1", "--abbott"}, "talvorin: --abbott: and --natural both say how to treat the controls; give one"},
        {{"--names", "M\xfcller,B"}, "talvorin: --names: not valid UTF-8"},
        {{"--names", "A,B\xc2\x9b""2J"}, "talvorin: --names: control characters in the names"},
        {{"--survey", "--abbott", "--natural", "0.1", "a.csv"},
         "talvorin: --abbott: and --natural both say how to treat the controls; give one"},
        {{"--names", "A"}, "talvorin: --names: 'A' is not two names A,B"},
        {{"--names", "A,B,C"}, "talvorin: --names: 'A,B,C' is not two names A,B"},
        {{"--names", ",B"}, "talvorin: --names: ',B' is not two names A,B"},
        {{"--baseline", ""}, "talvorin: --baseline: empty population name"},
        {{"--secondary", ""}, "talvorin: --secondary: empty population name"},
        {{"--secondary", "B", "a.dat", "b.dat"},
         "talvorin: --secondary: picks a population of one tabular data file; with two files the second is the "
         "secondary set"},
        {{"--survey", "--secondary", "B", "a.csv"},
         "talvorin: --secondary: picks the pair of a combined analysis; not in a --survey run"},
        {{"--baseline", "A", "--secondary", "A", "a.csv"},
         "talvorin: --secondary: names the --baseline population; give two populations"},
        {{"--survey", "--names", "R,,B", "a", "b"}, "talvorin: --names: 'R,,B' has an empty name"},
        {{"--batch"}, "talvorin: --batch: needs a BASELINE_FILE"},
        {{"--table", ""}, "talvorin: --table: empty file name"},
        {{"--rr-bands", "5,10", "a"}, "talvorin: --rr-bands: grades the verdicts of a survey; give --survey too"},
        {{"--dominance", "RR,SS,F1", "a"}, "talvorin: --dominance: reads the populations of a survey; give --survey too"},
        {{"--survey", "--dominance", "RR,SS", "a"}, "talvorin: --dominance: 'RR,SS' is not three population names RR,SS,F1"},
        {{"--survey", "--dominance-dose", "2", "a"},
         "talvorin: --dominance-dose: gives the dose of D_ML; give --dominance too"},
        {{"--dd-classes", "98,90"},
         "talvorin: --dd-classes: grades a survey's populations or the tests of --design; give --survey or --design "
         "too"},
        {{"--design", "--rr-bands", "5,10", "--dd-classes", "98,90"},
         "talvorin: --rr-bands: grades the verdicts of a survey; give --survey too"},
        {{"--design", "--dd-classes", "90,98"},
         "talvorin: --dd-classes: '90,98' is not two mortalities S,P in % with 0 < P < S <= 100"},
        {{"--survey", "--design", "--dd-classes", "98,90", "a"},
         "talvorin: --design: plans after a baseline analysis; not in a --survey run"},
        {{"--survey", "--rr-bands", "10,5", "a"}, "talvorin: --rr-bands: '10,5' is not two ratios L,H with 1 < L < H"},
        {{"--survey", "--rr-bands", "1,5", "a"}, "talvorin: --rr-bands: '1,5' is not two ratios L,H with 1 < L < H"},
        {{"--survey", "--rr-bands", "5", "a"}, "talvorin: --rr-bands: '5' is not two ratios L,H with 1 < L < H"},
        {{"--survey", "--dd-classes", "90,98", "a"},
         "talvorin: --dd-classes: '90,98' is not two mortalities S,P in % with 0 < P < S <= 100"},
        {{"--survey", "--dd-classes", "101,90", "a"},
         "talvorin: --dd-classes: '101,90' is not two mortalities S,P in % with 0 < P < S <= 100"},
        {{"--survey", "--dd-classes", "98,0", "a"},
         "talvorin: --dd-classes: '98,0' is not two mortalities S,P in % with 0 < P < S <= 100"},
        {{"--m", "7", "a"}, "talvorin: --m: answers the p-value question of --batch; give --batch too"},
        {{"--shift", "1"}, "talvorin: --shift: plans the secondary study of --design; give --design too"},
        {{"--design", "--dd-n", "0"}, "talvorin: --dd-n: '0' is not a whole number from 1 to 100000"},
        {{"--design", "--dd-n", "5,6"}, "talvorin: --dd-n: '5,6' is not a whole number from 1 to 100000"},
        {{"--design", "--dd-factor", "0"}, "talvorin: --dd-factor: '0' is not a number above 0"},
        // The plots' options.
        {{"--plot-size", "7"},
         "talvorin: --plot-size: '7' is not WxH in inches with W from 4 to 40 and H from 3 to 40 (for example 7x5)"},
        {{"--plot-size", "3x5"},
         "talvorin: --plot-size: '3x5' is not WxH in inches with W from 4 to 40 and H from 3 to 40 (for example 7x5)"},
        {{"--plot-size", "7x5x2"},
         "talvorin: --plot-size: '7x5x2' is not WxH in inches with W from 4 to 40 and H from 3 to 40 (for example 7x5)"},
        {{"--plot-size", "7.5X4.25"}, nullptr},
        {{"--plot-dpi", "71"}, "talvorin: --plot-dpi: '71' is not a whole number from 72 to 1200"},
        {{"--plot-dpi", "1201"}, "talvorin: --plot-dpi: '1201' is not a whole number from 72 to 1200"},
        {{"--plot-dpi", "600", "--plot-size", "20x10"},
         "talvorin: --plot-dpi: a PNG of 12000 x 6000 pixels, more than 64 million"},
        {{"--plot-dpi", "600", "--plot-size", "20x10", "--plot-format", "svg,pdf"}, nullptr},
        {{"--plot-format", "svg,jpeg"}, "talvorin: --plot-format: 'svg,jpeg' is not a comma-separated list of svg, png and pdf"},
        {{"--plot-format", "pdf,"}, "talvorin: --plot-format: 'pdf,' is not a comma-separated list of svg, png and pdf"},
        {{"--plot-title", "T\x1b[2J"}, "talvorin: --plot-title: control characters in the title"},
        {{"--plot-title", "", "a.dat"}, nullptr},
        {{"--plot-populations", "R1", "a.dat"},
         "talvorin: --plot-populations: picks the populations drawn in a --survey run; give --survey too"},
        {{"--survey", "--plot-populations", "R1,,S", "a.dat"}, "talvorin: --plot-populations: 'R1,,S' has an empty name"},
        {{"--design", "--dd-factor", "nan"}, "talvorin: --dd-factor: 'nan' is not a number above 0"},
        {{"--design", "--log-doses", "2", "--rr", "2,-1"},
         "talvorin: --rr: '2,-1' is not a comma-separated list of numbers above 0"},
        {{"--design", "--log-doses", "2", "--rr", "2,"},
         "talvorin: --rr: '2,' is not a comma-separated list of numbers above 0"},
        {{"--design", "--shift", "1x"}, "talvorin: --shift: '1x' is not a comma-separated list of numbers"},
        {{"--design", "--shift", "inf"}, "talvorin: --shift: 'inf' is not a comma-separated list of numbers"},
        {{"--design", "--log-doses", "2", "--rr", "2", "--shift", "1"},
         "talvorin: --shift: gives the shifts instead of --rr; give one of them"},
        {{"--survey"}, "talvorin: --survey: needs a REFERENCE file and at least one FILE, or a tabular file of "
                       "several populations"},
        {{"--survey", "--batch", "--m", "5", "a", "b"}, "talvorin: --m: has no p-value question to answer in a --survey run"},
        {{"--survey=1", "a", "b"}, "talvorin: --survey: takes no value"},
        {{"--survey", "--design", "a", "b"}, "talvorin: --design: plans after a baseline analysis; not in a --survey run"},
    };
    const char *const mlist[] = {"", "-1", "+7", "7,", ",7", "7,,8", "1 2", " 7", "100001", "99999999999999999999",
                                 "7.5", "1e3", "0x10", "a"};
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Parsed p = parse(c.words);
        if (!c.err) {
            EXPECT_NE(p.action, RunStatus::usage) << p.err;
            continue;
        }
        EXPECT_EQ(p.action, RunStatus::usage);
        EXPECT_EQ(p.err, c.err);
    }
    for (const char *m : mlist) {
        SCOPED_TRACE(m);
        Parsed p = parse({"--batch", "--m", m, "a.dat"});
        EXPECT_EQ(p.action, RunStatus::usage);
        EXPECT_EQ(p.err, std::string("talvorin: --m: '") + m +
                             "' is not a comma-separated list of whole numbers from 0 to 100000");
    }
    // Messages are one line each; the hint says how to get help.
    EXPECT_EQ(count(usagehint(), "\n"), 2u);
    EXPECT_NE(usagehint().find("talvorin --help"), std::string::npos);
}

// The dose unit reaches the screen, the report and the plots: UTF-8 only,
// no C0 or C1 controls.
TEST(Options, DoseUnitIsUtf8WithoutControls)
{
    // A C1 control such as U+0085 is the valid pair C2 85, so it has to be caught by the check for
    // controls and not by the one for encoding. The literal broken off before "b" is deliberate in
    // effect: \x9Bb would be read as one overlong escape.
    const struct {
        const char *unit, *why;   // why: nullptr when accepted
    } cases[] = {
        {"mg/l", nullptr},
        {"\xC2\xB5g/l", nullptr},             // µg/l
        {"\xE2\x80\xB0", nullptr},            // per mille, 3 bytes
        {"\xF0\x9F\x90\x9B", nullptr},        // 4 bytes
        {"\xB5g/l", "not valid UTF-8"},       // Latin-1
        {"\xC0\xAF", "not valid UTF-8"},       // overlong '/'
        {"\xE0\x80\xAF", "not valid UTF-8"},   // overlong '/'
        {"\xED\xA0\x80", "not valid UTF-8"},   // a surrogate
        {"\xF4\x90\x80\x80", "not valid UTF-8"},  // beyond U+10FFFF
        {"\xC2", "not valid UTF-8"},          // cut short
        {"a\xC2\x9B" "b", "control characters in the unit"},   // C1 CSI
        {"\xC2\x85", "control characters in the unit"},        // C1 NEL
        {"a\x7F", "control characters in the unit"},
        {"a\tb", "control characters in the unit"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.unit);
        Parsed p = parse({"--dose-unit", c.unit});
        if (!c.why) {
            EXPECT_EQ(p.action, RunStatus::run) << p.err;
            // The bytes must arrive unchanged, with no conversion or normalising of the unit.
            EXPECT_EQ(p.o.doseunit, c.unit);
        } else {
            EXPECT_EQ(p.action, RunStatus::usage);
            EXPECT_EQ(p.err, std::string("talvorin: --dose-unit: ") + c.why);
        }
    }
}

// Outputs meet inputs or each other (the same name, another name for the
// same file, a backup the start would make): a usage error before anything
// is opened.  Character devices may be shared.
TEST(Options, OutputsMeetingInputsOrEachOther)
{
    TempDir d;
    spit("a.dat", "2\n1 1 2\n2 1 2\n");
    spit("r.out", "old\n");
    ASSERT_EQ(link("a.dat", "hard.dat"), 0);
    ASSERT_EQ(symlink("a.dat", "soft.dat"), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    const struct {
        Words words;
        const char *err;   // nullptr when accepted
    } cases[] = {
        {{"-o", "r.out", "a.dat"}, nullptr},
        {{"-o", "/dev/null", "--json", "/dev/null", "a.dat"}, nullptr},
        {{"-o", "x.out", "--json", "x.jsonl", "a.dat"}, nullptr},
        {{"-o", "a.dat", "a.dat"}, "talvorin: -o a.dat: the same file as the data file a.dat"},
        {{"-o", "hard.dat", "b.dat", "a.dat"}, "talvorin: -o hard.dat: the same file as the data file a.dat"},
        {{"-o", "soft.dat", "a.dat"}, "talvorin: -o soft.dat: the same file as the data file a.dat"},
        {{"--json", "a.dat", "a.dat"}, "talvorin: --json a.dat: the same file as the data file a.dat"},
        {{"a.dat", "talvorin.out"}, "talvorin: talvorin.out: the same file as the data file talvorin.out"},
        {{"-o", "x.out", "x.out.bak"},
         "talvorin: -o x.out (its backup x.out.bak): the same file as the data file x.out.bak"},
        {{"-o", "new.txt", "--json", "new.txt", "a.dat"}, "talvorin: --json new.txt: the same file as -o new.txt"},
        {{"-o", "sub/../new.txt", "--json", "new.txt", "a.dat"},
         "talvorin: --json new.txt: the same file as -o sub/../new.txt"},
        {{"-o", "r.out", "--json", "r.out.bak", "a.dat"},
         "talvorin: --json r.out.bak: the same file as -o r.out (its backup r.out.bak)"},
        // The lock files: the JSON named as the report's would be removed at the end.
        {{"-o", "r.out", "--json", "r.out.lock", "a.dat"},
         "talvorin: --json r.out.lock: the same file as -o r.out (its lock r.out.lock)"},
        {{"--json", "j", "a.dat", "j.lock"}, "talvorin: --json j (its lock j.lock): the same file as the data file j.lock"},
        {{"--table", "hard.dat", "a.dat"}, "talvorin: --table hard.dat: the same file as the data file a.dat"},
        {{"--json", "j", "--table", "j.bak", "a.dat"},
         "talvorin: --table j.bak: the same file as --json j (its backup j.bak)"},
        {{"--table", "t", "-o", "t.lock", "a.dat"}, "talvorin: --table t (its lock t.lock): the same file as -o t.lock"},
        {{"--survey", "--plot", ".", "--table", "survey-2.png", "a.dat", "b.dat"},
         "talvorin: --table survey-2.png: the name of a plot file in --plot ."},
        // A survey's inputs, its files and the backups alike.
        {{"--survey", "-o", "a.dat", "a.dat"}, "talvorin: -o a.dat: the same file as the data file a.dat"},
        {{"--survey", "a.dat", "talvorin.out.bak"},
         "talvorin: talvorin.out (its backup talvorin.out.bak): the same file as the data file talvorin.out.bak"},
        {{"--survey", "--json", "hard.dat", "a.dat", "b.dat"},
         "talvorin: --json hard.dat: the same file as the data file a.dat"},
        // The plots' names in their folder, in every mode; other names there are free.
        {{"--plot", ".", "-o", "baseline-1.svg", "a.dat"}, "talvorin: -o baseline-1.svg: the name of a plot file in --plot ."},
        {{"--plot", "sub", "-o", "sub/../sub/combined-12.png"},
         "talvorin: -o sub/../sub/combined-12.png: the name of a plot file in --plot sub"},
        {{"--plot", "new/pl", "--json", "new/pl/design-3.svg", "--design", "a.dat"},
         "talvorin: --json new/pl/design-3.svg: the name of a plot file in --plot new/pl"},
        {{"--survey", "--plot", "./", "a.dat", "survey-1.png"},
         "talvorin: the data file survey-1.png: the name of a plot file in --plot ./"},
        {{"--plot", "sub", "-o", "baseline-1.svg", "--json", "sub/baseline-0.svg", "sub/survey-1.svg.bak"}, nullptr},
        {{"--plot", ".", "-o", "design-1.pdf", "--json", "design-x.png", "combined-1.svgz"}, nullptr},
        // Only the formats asked for take the plots' names.
        {{"--plot", ".", "--plot-format", "pdf", "-o", "design-1.pdf"},
         "talvorin: -o design-1.pdf: the name of a plot file in --plot ."},
        {{"--plot", ".", "--plot-format", "pdf", "-o", "design-1.png"}, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Parsed p = parse(c.words);
        if (!c.err) {
            EXPECT_EQ(p.action, RunStatus::run) << p.err;
        } else {
            EXPECT_EQ(p.action, RunStatus::usage);
            EXPECT_EQ(p.err, c.err);
        }
    }
}

// The long options named on the first line of each entry of the manual
// page (after ".TP") or of each bullet of the README's options ("- `").
std::vector<std::string> entries(const std::string &text, const std::string &head, const std::regex &opt)
{
    std::vector<std::string> out;
    // The search resumes one character after the last match, not behind the line, because the
    // newline that ends one entry may also begin the next head. In "\n- a\n- b" the heads are at 0
    // and 4.
    for (size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1)) {
        size_t b = p + head.size();
        // On a last line without a newline find returns npos; npos - b is still at least the
        // length left, so substr takes the rest.
        std::string line = text.substr(b, text.find('\n', b) - b);
        // One line may name several options, and each match is kept. Group 1 is the name without
        // its leading hyphens; "dose\-unit" becomes "dose-unit", and a README name has no
        // backslash to replace.
        for (std::sregex_iterator i(line.begin(), line.end(), opt), e; i != e; ++i)
            out.push_back(std::regex_replace((*i)[1].str(), std::regex("\\\\-"), "-"));
    }
    return out;
}

// Every option of the table, the exit statuses and the kept report are
// documented in the help text, the manual page and the README alike, and
// neither documents an option the program does not have.
TEST(Options, Documented)
{
    const std::string help = helptext(), man = slurp(srcpath("man/talvorin.1")), readme = slurp(srcpath("README.md"));
    // An empty text would fail every search below, once per option, and hide the real cause.
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(readme.empty());
    size_t n;
    // n has no value until this call sets it to the number of table entries.
    const optentry *table = optiontable(&n);
    std::vector<std::string> names;
    for (size_t i = 0; i < n; i++) {
        // The searches need the name with its hyphens, while names keeps it bare, as entries()
        // returns it.
        std::string name = std::string("--") + table[i].name;
        names.push_back(table[i].name);
        SCOPED_TRACE(name);
        // The blank asks for the whole name: without it, --m would be satisfied by any longer
        // option that begins with m.
        EXPECT_NE(help.find(name + " "), std::string::npos);
        // roff writes a hyphen as \-.
        std::string roff;
        // "--dose-unit" becomes "\-\-dose\-unit", the spelling to look for in the page source.
        for (char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(roff), std::string::npos);
        EXPECT_NE(readme.find("`" + name), std::string::npos);
    }
    // The other direction: what the page documents must be in the table. The raw string keeps the
    // backslashes as the expression needs them, and a name runs on over small letters and "\-"
    // only.
    std::vector<std::string> inman = entries(man, "\n.TP\n", std::regex(R"(\\-\\-((?:[a-z]|\\-)+))"));
    // Without this floor an extraction that found nothing, say after a change of page layout,
    // would pass the loop below unnoticed.
    EXPECT_GE(inman.size(), n);
    for (const std::string &e : inman)
        EXPECT_NE(std::find(names.begin(), names.end(), e), names.end()) << "man page: --" << e;
    // "\n## " does not match a "### " heading, as its third hash stands where the blank is wanted,
    // so subsections stay inside the range. The assertion must precede substr, which throws on a
    // start of npos.
    size_t opts = readme.find("### Options"), end = readme.find("\n## ", opts);
    ASSERT_NE(opts, std::string::npos);
    std::vector<std::string> inreadme = entries(readme.substr(opts, end - opts), "\n- ", std::regex("`--([a-z-]+)"));
    // A fixed floor, lower than a demand for one bullet per table entry; like the one for the
    // page, it catches an extraction that has stopped finding bullets.
    EXPECT_GE(inreadme.size(), 15u);
    for (const std::string &e : inreadme)
        EXPECT_NE(std::find(names.begin(), names.end(), e), names.end()) << "README: --" << e;
    for (const std::string &text : {help, man}) {
        EXPECT_NE(text.find(".bak"), std::string::npos);
        EXPECT_NE(text.find("BASELINE_FILE"), std::string::npos);
    }
    // The search covers the layout too: status 0 must come directly under the heading, indented by
    // two blanks.
    EXPECT_NE(help.find("Exit status:\n  0  a normal end"), std::string::npos);
    EXPECT_NE(help.find("\n  2  a usage error"), std::string::npos);
    // 80 columns.
    size_t p = 0, q;
    // q - p is the length without the newline, counted in bytes, which equals columns as long as
    // the help text is ASCII. At most 79 keeps the last column of the terminal free.
    while ((q = help.find('\n', p)) != std::string::npos) {
        EXPECT_LE(q - p, 79u) << help.substr(p, q - p);
        p = q + 1;
    }
}

} // namespace
