// The command line at work: help, version and usage errors of the real
// program; the report under another name; an unattended run; the JSON
// lines, the plots and the supplement that the options add.
#include <gtest/gtest.h>

#include <algorithm>
#include <cairo.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "plot/plot.h"
#include "tests/oracle.h"
#include "tests/probitdata.h"
#include "tests/svgread.h"
#include "tests/testutil.h"

using nlohmann::json;

namespace {

using Words = std::vector<std::string>;

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void writeset(const std::string &path, const std::vector<Row> &rows)
{
    std::string s = std::to_string(rows.size()) + "\n";
    char buf[96];
    for (const Row &r : rows) {
        std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g\n", r.dose, r.dead, r.subj);
        s += buf;
    }
    spit(path, s);
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t p = 0, e;
    while ((e = text.find('\n', p)) != std::string::npos) {
        out.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    EXPECT_EQ(p, text.size()) << "the last line has no line end";
    return out;
}

std::string fmt(const char *format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The value stands in the report as printed with format.
void printed(const std::string &report, const char *format, const json &v)
{
    std::string s = fmt(format, v.get<double>());
    EXPECT_NE(report.find(s), std::string::npos) << "not in the report: '" << s << "'";
}

// The font caches go at the end, so that the leak checker of the sanitizer build sees none.
struct Release : ::testing::Environment {
    void TearDown() override { plotrelease(); }
};
::testing::Environment *const release = ::testing::AddGlobalTestEnvironment(new Release);

} // namespace

// Help and version on standard output with status 0, a usage error on the
// error stream with status 2; none of them draws a screen or makes a report.
TEST(Cli, HelpVersionAndUsageErrors)
{
    TempDir d;
    const char *hint = "Usage: talvorin [OPTIONS] [BASELINE_FILE [SECONDARY_FILE]]\n"
                       "Try 'talvorin --help' for more information.\n";
    struct {
        Words args;
        int status;
        std::string out;   // the start of standard output
        std::string err;   // the whole error stream
    } cases[] = {
        {{"--help"}, 0, "Usage: talvorin [OPTIONS] [BASELINE_FILE [SECONDARY_FILE]]\n", ""},
        {{"-h", "--bogus"}, 0, "Usage: talvorin [OPTIONS]", ""},
        {{"--version"}, 0, "talvorin 1.0\n", ""},
        {{"--bogus", "a.dat"}, 2, "", std::string("talvorin: --bogus: unknown option\n") + hint},
        {{"-o"}, 2, "", std::string("talvorin: -o: needs a value\n") + hint},
        {{"--m", "10"}, 2, "", std::string("talvorin: --m: answers the p-value question of --batch; give --batch too\n") + hint},
        {{"--batch"}, 2, "", std::string("talvorin: --batch: needs a BASELINE_FILE\n") + hint},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::remove("err");
        PipeRun r = runpiped(c.args, d.path, "", 20000, "\"$T\" \"$@\" 2>err");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output.substr(0, c.out.size()), c.out);
        if (c.out.empty()) {
            EXPECT_EQ(r.output, "");
        }
        EXPECT_EQ(slurp("err"), c.err);
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "a screen was drawn";
        EXPECT_FALSE(exists("talvorin.out"));
    }
    PipeRun h = runpiped({"--help"}, d.path, "");
    for (const char *opt : {"--report", "--dose-unit", "--log-doses", "--take-log", "--abbott", "--natural",
                            "--baseline", "--names", "--supplement", "--json", "--plot", "--batch", "--m", "Exit status"})
        EXPECT_NE(h.output.find(opt), std::string::npos) << opt;
}

// -o FILE: the report goes there, every screen that names the report names
// it, the last one is kept as FILE.bak and a link of that name is not
// followed; a device is written as it is.
TEST(Cli, ReportUnderAnotherName)
{
    TempDir d;
    const std::string beetle = srcpath("examples/beetle.dat");
    Session menu = runsession(" 1 2y" + beetle + "\r 4n 6", {"-o", "r.out"});
    ASSERT_EQ(menu.status, 0);
    EXPECT_FALSE(exists("talvorin.out"));
    std::string report = slurp("r.out");
    EXPECT_NE(report.find("PROBIT analysis of baseline data set"), std::string::npos);
    EXPECT_NE(menu.transcript.find("All output is saved to a file named r.out."), std::string::npos);
    EXPECT_EQ(count(menu.transcript, "has been stored in file \r\n"), 0u);
    EXPECT_EQ(count(menu.transcript, "r.out\r\n"), 2u);   // after option 4 and at the end
    EXPECT_EQ(menu.transcript.find("talvorin.out"), std::string::npos);

    // The same run in batch mode writes the same section; the last report is kept.
    Session batch = runsession("  n", {beetle, "--report=r.out"});
    ASSERT_EQ(batch.status, 0);
    EXPECT_EQ(slurp("r.out.bak"), report);
    EXPECT_EQ(slurp("r.out"), report);
    EXPECT_NE(batch.transcript.find("has been stored in file r.out\r\n"), std::string::npos);

    spit("victim", "keep me\n");
    ASSERT_EQ(unlink("r.out"), 0);
    ASSERT_EQ(symlink("victim", "r.out"), 0);
    batch = runsession("  n", {beetle, "-o", "r.out"});
    EXPECT_EQ(batch.status, 0);
    EXPECT_EQ(slurp("victim"), "keep me\n");
    EXPECT_EQ(slurp("r.out"), report);

    // A report that cannot be made, and one on a device that takes nothing.
    Session none = runsession(" ", {"-o", "no/such/dir/r.out"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.transcript.find("Error opening no/such/dir/r.out: No such file or directory"), std::string::npos);
    if (exists("/dev/full")) {
        Session full = runsession("  n", {beetle, "-o", "/dev/full"});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.transcript.find("Cannot write /dev/full: No space left on device"), std::string::npos);
    }

    // On standard output, a pipe here, the report comes between the screens.
    PipeRun out = runpiped({"--batch", "-o", "/dev/stdout", beetle}, d.path, "");
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.output.find(report.substr(0, 200)), std::string::npos);
    EXPECT_NE(out.output.find("has been stored in file /dev/stdout"), std::string::npos);
}

// A private mount namespace whose /dev is the folder dev here (dev/null
// the machine's), for tests that write through /dev names: the command that
// runs bash in it, or "" with the reason in *why where that is refused.
std::string privatedev(std::string *why)
{
    mkdir("dev", 0755);
    spit("dev/null", "");
    spit("ns-probe.sh", "mount --bind /dev/null \"$PWD/dev/null\" && mount --rbind \"$PWD/dev\" /dev && "
                        "test -c /dev/null && ! test -e /dev/tty\n");
    for (const char *ns : {"unshare --mount --propagation private", "unshare --user --map-root-user --mount --propagation private"}) {
        PipeRun probe = runpiped({}, "", "", 20000, std::string(ns) + " bash ns-probe.sh");
        if (probe.status == 0)
            return std::string(ns) + " bash";
        *why = "no private /dev (" + std::string(ns) + "): " + probe.output;
    }
    return "";
}

// -o and --json naming standard output, standard error or a descriptor
// write through what the caller opened: a >> append survives, and nothing in
// /dev is made, renamed or removed (as root the program once replaced
// /dev/stdout by a file).  Only ever inside a private mount namespace.
TEST(Cli, StandardStreamsAreTheCallers)
{
    TempDir d;
    std::string why;
    std::string ns = privatedev(&why);
    if (ns.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(symlink("/proc/self/fd/0", "dev/stdin"), 0);
    ASSERT_EQ(symlink("/proc/self/fd/1", "dev/stdout"), 0);
    ASSERT_EQ(symlink("/proc/self/fd/2", "dev/stderr"), 0);
    ASSERT_EQ(symlink("/proc/self/fd", "dev/fd"), 0);
    for (const char *f : {"out.txt", "err.txt", "j.txt", "r.txt"})
        spit(f, std::string("before ") + f + "\n");
    spit("ns.sh", "mount --bind /dev/null \"$PWD/dev/null\" && mount --rbind \"$PWD/dev\" /dev || exit 99\n"
                  "B=$1\n"
                  "W=$PWD\n"
                  "run() { \"$T\" --batch \"$@\" </dev/null; echo $? >>\"$W/st\"; }\n"
                  "run -o ref.out \"$B\" >ref.screen\n"
                  "run -o /dev/stdout \"$B\" >>out.txt\n"
                  "run -o /dev/stderr \"$B\" 2>>err.txt >/dev/null\n"
                  "run -o /proc/self/fd/4 --json /dev/fd/3 \"$B\" 3>>j.txt 4>>r.txt >/dev/null\n"
                  "run -o /dev/fd/7 \"$B\"\n"
                  "run -o /dev/null --json /dev/stdin \"$B\"\n"
                  "run -o /dev/./stdout \"$B\" >>out2.txt\n"
                  "cd /dev && run -o stdout \"$B\" >>\"$W/out3.txt\"; cd \"$W\"\n");
    PipeRun r = runpiped({srcpath("examples/beetle.dat")}, d.path, "", 30000, ns + " ns.sh \"$@\"");
    ASSERT_NE(r.status, 99) << r.output;
    std::string ref = slurp("ref.out");
    ASSERT_NE(ref.find("PROBIT analysis of baseline data set"), std::string::npos);
    std::string out = slurp("out.txt");
    EXPECT_EQ(out.rfind("before out.txt\n", 0), 0u);
    EXPECT_NE(out.find(ref), std::string::npos);
    // In a batch run the report's sections come before the screen's text.
    EXPECT_LT(out.find(ref), out.find("Baseline PROBIT analysis completed"));
    EXPECT_NE(out.find("has been stored in file /dev/stdout"), std::string::npos);
    EXPECT_EQ(slurp("err.txt"), "before err.txt\n" + ref);
    EXPECT_EQ(slurp("r.txt"), "before r.txt\n" + ref);
    std::string j = slurp("j.txt");
    EXPECT_EQ(j.rfind("before j.txt\n{\"program\":\"talvorin\"", 0), 0u);
    EXPECT_EQ(count(j, "\n"), 2u);
    EXPECT_EQ(slurp("st"), "0\n0\n0\n0\n1\n1\n0\n0\n");
    // Other spellings of the same name are the same descriptor.
    for (const char *f : {"out2.txt", "out3.txt"})
        EXPECT_NE(slurp(f).find(ref), std::string::npos) << f;
    EXPECT_NE(r.output.find("Error opening /dev/fd/7: Bad file descriptor"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Error opening /dev/stdin: Bad file descriptor"), std::string::npos) << r.output;
    // /dev as it was: the four links and null, nothing beside them.
    std::vector<std::string> names;
    for (auto &e : std::filesystem::directory_iterator("dev"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Words{"fd", "null", "stderr", "stdin", "stdout"}));
    char target[64] = {};
    EXPECT_GT(readlink("dev/stdout", target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/proc/self/fd/1");
    EXPECT_FALSE(exists("talvorin.out"));
}

// --batch with --m writes the report the keyed session writes with the
// same answers, reads nothing (standard input closed) and waits for nothing.
TEST(Cli, BatchWritesTheKeyedSessionsReport)
{
    TempDir d;
    const std::string male = srcpath("examples/budworm-male.dat"), female = srcpath("examples/budworm-female.dat");
    PipeRun keyed = runpiped({male, female}, d.path, "  y10\ry100\rn ");
    ASSERT_EQ(keyed.status, 0) << keyed.output;
    std::string report = slurp("talvorin.out");
    ASSERT_NE(report.find("P-values for a secondary sample size of    100"), std::string::npos);

    PipeRun batch = runpiped({"--batch", "--m", "10,100", male, female}, d.path, "", 20000, "\"$T\" \"$@\" <&-");
    EXPECT_EQ(batch.status, 0) << batch.output;
    EXPECT_EQ(slurp("talvorin.out"), report);
    EXPECT_EQ(batch.output.find(anykey), std::string::npos);
    EXPECT_NE(batch.output.find("(y/n)?y\r\n\r\nEnter secondary sample size \"m\" :10\r\n"), std::string::npos);
    EXPECT_NE(batch.output.find("(y/n) ? n\r\n"), std::string::npos);

    // On a terminal, where a key would be waited for, it ends without one.
    PtyRun tty({"--batch", "--m", "10,100", male, female}, d.path);
    EXPECT_EQ(tty.finish(), 0) << tty.screen.text();
    EXPECT_EQ(slurp("talvorin.out"), report);

    // Without --m no tables, the question answered no.
    PipeRun notables = runpiped({"--batch", male}, d.path, "", 20000, "\"$T\" \"$@\" </dev/null");
    EXPECT_EQ(notables.status, 0);
    EXPECT_EQ(slurp("talvorin.out").find("P-values"), std::string::npos);
    EXPECT_NE(notables.output.find("(y/n)?n\r\n"), std::string::npos);
}

// An unattended run goes on past what would wait or stop: alerts show their
// text, a fit without a finite estimate ends only its analysis, and the exit
// status says whether every analysis was written.
TEST(Cli, BatchGoesOnAndTellsByItsStatus)
{
    TempDir d;
    spit("jump.dat", "3\n1 0 10\n2 0 10\n3 10 10\n");
    spit("zero.dat", "3\n1 0 0\n2 0 0\n3 0 0\n");
    const std::string female = srcpath("examples/budworm-female.dat"), male = srcpath("examples/budworm-male.dat");
    const char *stop = "Baseline data: no finite estimate - the responses go from 0% to 100% with no dose level "
                       "in between.";
    struct {
        Words files;
        int status;
        size_t stops;       // "Analysis stopped" lines in the report
        bool combined;      // the combined section was written
    } cases[] = {
        {{male, female}, 0, 0, true},
        {{"jump.dat", female}, 1, 2, false},
        {{"zero.dat", female}, 1, 0, false},
        {{"absent.dat"}, 1, 0, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.files[0]);
        Words args = {"--batch"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        Session s = runsession("unread", args);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.rest, "unread");
        EXPECT_EQ(s.transcript.find(anykey), std::string::npos);
        EXPECT_EQ(s.transcript.find("[tone"), std::string::npos);
        EXPECT_EQ(count(s.report, std::string("Analysis stopped: ") + stop + "\n"), c.stops);
        if (c.stops) {
            EXPECT_NE(s.transcript.find(std::string("\r\n") + stop + "\r\n"), std::string::npos);
        }
        EXPECT_EQ(s.report.find("End of PROBIT analysis of combined data set") != std::string::npos, c.combined);
        EXPECT_NE(s.transcript.find("end of program"), std::string::npos);
    }
}

// --json: one line per analysis in the order run, each holding what the
// report prints, the p-value tables of the dialogue and the file names.
TEST(Cli, JsonLinesHoldThePrintedValues)
{
    TempDir d;
    writeset("male.dat", budworm1);
    writeset("poor.dat", records::poorfit);
    writeset("one.dat", records::budworm2one);
    writeset("female.dat", budworm2);
    struct {
        const char *name;
        Words files;
    } cases[] = {
        {"budworm pair", {"male.dat", "female.dat"}},
        {"one secondary level", {"male.dat", "one.dat"}},
        {"poor fit", {"poor.dat"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Words args = {"--batch", "--m", "10", "--json", "r.jsonl", "--log-doses", "10"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        Session s = runsession("", args);
        ASSERT_EQ(s.status, 0);
        std::vector<std::string> ls = lines(slurp("r.jsonl"));
        ASSERT_EQ(ls.size(), c.files.size());
        json b = json::parse(ls[0]);
        EXPECT_EQ(b["analysis"], "baseline");
        EXPECT_EQ(b["input"]["baseline"]["file"], c.files[0]);
        const json &fit = b["fits"]["baseline"];
        printed(s.report, "Pearson chi-square    %8.4lf\n", fit["pearson"]);
        printed(s.report, "L.R. chi-square       %8.4lf\n", fit["G2"]);
        printed(s.report, "  Intercept %9.4lf", fit["estimates"][0]);
        printed(s.report, "  Slope     %9.4lf", fit["estimates"][1]);
        EXPECT_EQ(s.report.find("WARNING--POOR FIT") != std::string::npos, b["poor_fit"].get<bool>());
        for (const json &p : b["percentiles"])
            printed(s.report, "   %9.4lf", p["edp"]);
        ASSERT_EQ(b["pvalue_tables"].size(), 1u);
        EXPECT_EQ(b["pvalue_tables"][0]["m"], 10);
        for (const json &row : b["pvalue_tables"][0]["rows"])
            EXPECT_NE(s.report.find("        " + std::to_string(row["deaths"].get<int>()) + " or " +
                                    std::to_string(row["or"].get<int>()) + fmt("      %9.4lf\n", row["p"].get<double>())),
                      std::string::npos);
        if (c.files.size() < 2)
            continue;
        json k = json::parse(ls[1]);
        EXPECT_EQ(k["analysis"], "combined");
        EXPECT_EQ(k["input"]["secondary"]["file"], c.files[1]);
        EXPECT_EQ(k["stage"], "done");
        const json &t = k["tests"]["equal_ed50s"];
        printed(s.report, "%8.4lf\n", t["lr"]);
        printed(s.report, "%8.4lf\n", t["lr_p"]);
        if (k["tests"]["full"].get<bool>())
            printed(s.report, "Z statistic                %8.4lf\n", k["tests"]["equal_slopes"]["z"]);
        printed(s.report, "Slope          %8.4lf", k["fits"]["equal_slopes"]["estimates"][2]);
        EXPECT_FALSE(k["supplement"]["potency"].is_null());
        EXPECT_FALSE(k["supplement"]["conclusion"].get<std::string>().empty());
    }
}

// A set typed in at the Data Input Screen has no file name in its line; a
// JSON file that takes nothing is an error of the run.
TEST(Cli, JsonOfATypedSetAndWriteErrors)
{
    TempDir d;
    Session s = runsession(" 2n3\r1\r2\r3\ry10\r1\r5\r9\r n 4n 6", {"--json", "r.jsonl"});
    ASSERT_EQ(s.status, 0);
    std::vector<std::string> ls = lines(slurp("r.jsonl"));
    ASSERT_EQ(ls.size(), 1u);
    json b = json::parse(ls[0]);
    EXPECT_TRUE(b["input"]["baseline"]["file"].is_null());
    EXPECT_EQ(b["input"]["baseline"]["typed"], true);
    EXPECT_EQ(b["data"]["baseline"].size(), 3u);

    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string beetle = srcpath("examples/beetle.dat");
    Session full = runsession("", {"--batch", "--json", "/dev/full", beetle});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.transcript.find("Cannot write /dev/full: No space left on device"), std::string::npos);
    EXPECT_NE(full.report.find("End of PROBIT analysis of baseline data set"), std::string::npos);
    // From the menu: the report is whole and said to be stored, the status tells of the JSON file.
    full = runsession(" 2y" + beetle + "\r 4n  6", {"--json", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.rest, "");
    EXPECT_EQ(count(full.transcript, "Cannot write /dev/full: No space left on device"), 1u);
    EXPECT_EQ(count(full.transcript, "has been stored in file "), 2u);
}

// --plot: the files of each analysis, numbered in order, render in a real
// renderer and decode at the plot's size; a directory that cannot be made
// ends the run before any analysis.
TEST(Cli, PlotFilesRender)
{
    TempDir d;
    const std::string male = srcpath("examples/budworm-male.dat"), female = srcpath("examples/budworm-female.dat");
    Words args = {"--batch", "--plot", "out/plots", "--log-doses", "2", "--dose-unit", "mg/l", male, female};
    ASSERT_EQ(runsession("", args).status, 0);
    for (const char *stem : {"out/plots/baseline-1", "out/plots/combined-2"}) {
        SCOPED_TRACE(stem);
        std::string svg = std::string(stem) + ".svg", png = std::string(stem) + ".png";
        ASSERT_EQ(std::system(("rsvg-convert -o r.png " + svg + " 2>rsvg.err").c_str()), 0) << slurp("rsvg.err");
        for (const std::string &file : {png, std::string("r.png")}) {
            cairo_surface_t *img = cairo_image_surface_create_from_png(file.c_str());
            EXPECT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS) << file;
            EXPECT_EQ(cairo_image_surface_get_width(img), plotwidth) << file;
            EXPECT_EQ(cairo_image_surface_get_height(img), plotheight) << file;
            cairo_surface_destroy(img);
        }
    }
    EXPECT_FALSE(exists("out/plots/baseline-3.svg"));

    spit("afile", "");
    Session bad = runsession("", {"--batch", "--plot", "afile", male});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.transcript.find("Cannot make the plot directory afile: "), std::string::npos);
    EXPECT_EQ(bad.report, "");
}

namespace {

// Two strains with their controls, real doses in mg/l.
const char *const strainA = "7\n0 3 50\n0 5 45\n1 6 50\n2 14 50\n4 27 50\n8 40 50\n16 48 50\n";
const char *const strainB = "7\n0 2 40\n0 4 40\n2 5 50\n4 12 50\n8 24 50\n16 37 50\n32 46 50\n";

// The proportion at height y of a plot's SVG, read from its probit grid:
// the first nine level lines of the axes, at 1% and 99% and between.
struct ProbitAxis {
    double y1 = 0, y99 = 1;
    explicit ProbitAxis(const svgread::Svg &g)
    {
        std::vector<double> ys;
        for (const svgread::Path *p : g.of("axis"))
            if (p->pts.size() == 2 && p->pts[0].y == p->pts[1].y && ys.size() < 9)
                ys.push_back(p->pts[0].y);
        EXPECT_EQ(ys.size(), 9u);
        if (ys.size() == 9) {
            y1 = ys[0];
            y99 = ys[8];
        }
    }
    double at(double y) const
    {
        double q = 2.3263478740408408;   // the normal quantile of 99%
        return oracle::Phi(-q + (y - y1) / (y99 - y1) * 2 * q);
    }
};

} // namespace

// With natural mortality by maximum likelihood: the combined plot draws the
// equal-slopes curves too, each ED50 mark on its curve; under --abbott the
// controls are corrected as the points are (6% and 11% here: 0 and 2.9%).
TEST(Cli, PlotsWithNaturalMortality)
{
    TempDir d;
    spit("a.dat", strainA);
    spit("b.dat", strainB);
    Session s = runsession("", {"--batch", "--take-log", "10", "--dose-unit", "mg/l", "--plot", "pl", "a.dat", "b.dat"});
    ASSERT_EQ(s.status, 0) << s.transcript;
    svgread::Svg base = svgread::read(slurp("pl/baseline-1.svg")), comb = svgread::read(slurp("pl/combined-2.svg"));
    for (const svgread::Svg *g : {&base, &comb}) {
        const svgread::Path *mark = g->of("ed50 p0").at(0), *curve = g->of("curve p0").at(0);
        double mx = mark->pts[0].x, my = (mark->pts[0].y + mark->pts[1].y) / 2;
        EXPECT_NEAR(svgread::at(*curve, mx), my, 0.6);
        EXPECT_GT(ProbitAxis(*g).at(my), 0.5);
        bool label = false;
        for (const svgread::Text &t : g->texts) label = label || (t.cls == "xlabel" && t.text == "Concentration (mg/l)");
        EXPECT_TRUE(label);
    }
    for (const char *k : {"dash p0", "dash p1"}) {
        ASSERT_EQ(comb.of(k).size(), 1u) << k;
        EXPECT_GT(comb.of(k)[0]->pts.size(), 20u) << k;   // a curve, not a line
    }

    Session ab = runsession("", {"--batch", "--take-log", "10", "--abbott", "--plot", "pa", "a.dat"});
    ASSERT_EQ(ab.status, 0) << ab.transcript;
    svgread::Svg g = svgread::read(slurp("pa/baseline-1.svg"));
    ProbitAxis axis(g);
    std::vector<const svgread::Path *> controls = g.of("control p0");
    ASSERT_EQ(controls.size(), 2u);
    double c = 8.0 / 95, corrected = (5.0 / 45 - c) / (1 - c);
    EXPECT_GT(controls[0]->pts[0].y, axis.y1);   // 0% after the correction: at the bottom edge
    EXPECT_TRUE(controls[1]->arcs);
    EXPECT_NEAR(axis.at(controls[1]->pts[0].y), corrected, 0.001);
    bool label = false;
    for (const svgread::Text &t : g.texts) label = label || (t.cls == "controls-label" && t.text == "controls");
    EXPECT_TRUE(label);
}

// The plots a journal takes: the formats, the size and resolution, the
// title asked for (or none); the survey's populations picked by name.
TEST(Cli, PlotOptions)
{
    TempDir d;
    spit("a.dat", strainA);
    Words args = {"--batch", "--take-log", "10", "--plot", "pf", "--plot-format", "pdf,svg", "--plot-size", "7x5",
                  "--plot-title", "", "a.dat"};
    ASSERT_EQ(runsession("", args).status, 0);
    EXPECT_TRUE(exists("pf/baseline-1.svg") && exists("pf/baseline-1.pdf"));
    EXPECT_FALSE(exists("pf/baseline-1.png"));
    EXPECT_EQ(slurp("pf/baseline-1.pdf").substr(0, 5), "%PDF-");
    svgread::Svg g = svgread::read(slurp("pf/baseline-1.svg"));
    EXPECT_EQ(g.width, 672);
    for (const svgread::Text &t : g.texts) EXPECT_NE(t.cls, "title") << t.text;

    args = {"--batch", "--take-log", "10", "--plot", "pp", "--plot-format", "png,svg", "--plot-size", "7x5",
            "--plot-dpi", "300", "--plot-title", "Figure 2", "a.dat"};
    ASSERT_EQ(runsession("", args).status, 0);
    cairo_surface_t *img = cairo_image_surface_create_from_png("pp/baseline-1.png");
    EXPECT_EQ(cairo_image_surface_get_width(img), 2100);
    EXPECT_EQ(cairo_image_surface_get_height(img), 1500);
    cairo_surface_destroy(img);
    EXPECT_NE(slurp("pp/baseline-1.svg").find(">Figure 2</text>"), std::string::npos);

    const std::string survey = srcpath("examples/field-survey.csv");
    args = {"--survey", "--take-log", "10", "--plot", "ps", "--plot-populations", "R1,S", survey};
    ASSERT_EQ(runsession("", args).status, 0);
    std::string svg = slurp("ps/survey-1.svg");
    EXPECT_NE(svg.find(">R1</text>"), std::string::npos);
    EXPECT_NE(svg.find(">S</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">R2</text>"), std::string::npos);
    Session none = runsession("", {"--survey", "--take-log", "10", "--plot", "pn", "--plot-populations", "R9", survey});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.transcript.find("No population 'R9' (--plot-populations); the survey has S, R1, R2"),
              std::string::npos);
    EXPECT_FALSE(exists("pn/survey-1.svg"));
}

// --supplement: the section after each report section; the ratios of the
// budworm pair with doses as log2 agree with R's to about 1%.
TEST(Cli, SupplementAfterEachSection)
{
    TempDir d;
    const std::string male = srcpath("examples/budworm-male.dat"), female = srcpath("examples/budworm-female.dat");
    Session s = runsession("", {"--batch", "--supplement", "--log-doses", "2", male, female});
    ASSERT_EQ(s.status, 0);
    size_t end4 = s.report.find("End of PROBIT analysis of baseline data set");
    size_t sup4 = s.report.find("Supplementary results: baseline data set");
    size_t head5 = s.report.find("PROBIT analysis of combined data set");
    size_t end5 = s.report.find("End of PROBIT analysis of combined data set");
    size_t sup5 = s.report.find("Supplementary results: combined data set");
    ASSERT_NE(sup5, std::string::npos);
    EXPECT_TRUE(end4 < sup4 && sup4 < head5 && end5 < sup5);

    struct {
        const char *label;
        double est, lo, hi;
    } want[] = {
        {"RR50", 2.098, 1.355, 3.248},
        {"RR90", 3.205, 1.393, 7.377},
        {"Potency", 2.047, 1.339, 3.203},
    };
    for (auto &w : want) {
        SCOPED_TRACE(w.label);
        size_t at = s.report.find(std::string("\n") + w.label + " ", sup5);
        ASSERT_NE(at, std::string::npos);
        double v[6];
        ASSERT_EQ(std::sscanf(s.report.c_str() + at + 1 + std::string(w.label).size(), "%lf %lf %lf %lf %lf %lf", &v[0],
                              &v[1], &v[2], &v[3], &v[4], &v[5]),
                  6);
        EXPECT_NEAR(v[3], w.est, 0.01 * w.est);
        EXPECT_NEAR(v[4], w.lo, 0.01 * w.lo);
        EXPECT_NEAR(v[5], w.hi, 0.01 * w.hi);
    }
}

// --survey: unattended, one section, one JSON line per population and one
// for the survey, 12 populations a plot; an unreadable file is told and
// gives status 1, the survey going on without it.
TEST(Cli, SurveyRun)
{
    TempDir d;
    Words files = {srcpath("examples/budworm-male.dat"), srcpath("examples/budworm-female.dat"),
                   srcpath("examples/field-a.dat"), srcpath("examples/field-b.dat"),
                   srcpath("examples/field-c-one-dose.dat")};
    for (int k = 0; k < 9; k++) {
        std::string name = "f" + std::to_string(k) + ".dat";
        spit(name, "3\n1 " + std::to_string(2 + k) + " 20\n2 10 20\n3 " + std::to_string(16 + k % 4) + " 20\n");
        files.push_back(name);
    }
    Words args = {"--survey", "--json", "s.jsonl", "--plot", "plots", "--log-doses", "2", "--supplement"};
    args.insert(args.end(), files.begin(), files.end());
    Session s = runsession("unread", args);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.rest, "unread");
    EXPECT_EQ(count(s.report, "\n           PROBIT analysis of a resistance survey\n"), 1u);
    EXPECT_NE(s.report.find("Population field-c-one-dose\n"), std::string::npos);
    EXPECT_NE(s.report.find("Discriminating-dose class: resistance."), std::string::npos);
    EXPECT_NE(s.report.find("All share a slope: "), std::string::npos);
    EXPECT_NE(s.transcript.find("has been stored in file talvorin.out"), std::string::npos);
    std::string json = slurp("s.jsonl");
    EXPECT_EQ(count(json, "\n"), files.size() + 1);
    EXPECT_EQ(count(json, "\"analysis\":\"survey-population\""), files.size());
    EXPECT_EQ(count(json, "\"analysis\":\"survey\""), 1u);
    for (const char *bad : {"nan", "inf"}) {
        EXPECT_EQ(s.report.find(bad), std::string::npos) << bad;
    }
    EXPECT_TRUE(exists("plots/survey-1.svg") && exists("plots/survey-2.png"));
    EXPECT_FALSE(exists("plots/survey-3.svg"));

    Session gone = runsession("", {"--survey", files[0], "absent.dat", files[1]});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.transcript.find("error opening absent.dat"), std::string::npos);
    EXPECT_NE(gone.report.find("\n2 populations; the reference is budworm-male.\n"), std::string::npos);

    // The survey tells a file it cannot read as the menu does.
    spit("comma.dat", "3\n1,2,50\n2 3 50\n3 4 50\n");
    spit("huge.dat", "400000000\n1 2 10\n");
    Session bad = runsession("", {"--survey", files[0], "comma.dat", "huge.dat", files[1]});
    EXPECT_EQ(bad.status, 1);
    for (const char *why : {"error reading data in comma.dat: line 2: '1,2,50' is not a number",
                            "error reading # doses in huge.dat: at most 10000000 dose levels"})
        EXPECT_NE(bad.transcript.find(why), std::string::npos) << why;
}

namespace {

// Every key path of a JSON value, once, in the order of the text; array
// elements as "[]".
void keypaths(const json &j, const std::string &at, std::vector<std::string> &out)
{
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string p = at + "." + it.key();
            if (std::find(out.begin(), out.end(), p) == out.end())
                out.push_back(p);
            keypaths(it.value(), p, out);
        }
    else if (j.is_array())
        for (const json &e : j)
            keypaths(e, at + "[]", out);
}

} // namespace

// The keys of every kind of JSON line, held to a list: a key dropped or
// renamed fails here even where no test reads its value.
TEST(Cli, JsonKeysOfEveryKindOfLine)
{
    TempDir d;
    writeset("male.dat", budworm1);
    writeset("female.dat", budworm2);
    writeset("split.dat", {{1, 0, 10}, {2, 0, 10}, {3, 10, 10}});
    spit("real.dat", "6\n0 2 20\n1 3 20\n2 6 20\n4 11 20\n8 16 20\n16 19 20\n");
    struct {
        const char *name;
        Words args;
    } cases[] = {
        {"pair, supplement, design", {"--supplement", "--design", "--log-doses", "10", "male.dat", "female.dat"}},
        {"controls", {"--supplement", "--take-log", "10", "real.dat", "real.dat"}},
        {"stopped", {"split.dat"}},
    };
    std::string text;
    for (auto &c : cases) {
        Words args = {"--batch", "--m", "10", "--json", "r.jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Session s = runsession("", args);
        for (const std::string &l : lines(slurp("r.jsonl"))) {
            json j = json::parse(l);
            text += std::string("# ") + c.name + ": " + j["analysis"].get<std::string>() + "\n";
            std::vector<std::string> keys;
            keypaths(j, "", keys);
            for (const std::string &k : keys)
                text += k + "\n";
        }
    }
    expectgolden("json_keys.txt", text, false);
}

// A data file read from a pipe, a process substitution or a FIFO gives the
// analysis the file on disk gives, byte for byte: it is read once, its
// format decided from what was read.
TEST(Cli, PipeReadsAsTheFileOnDisk)
{
    TempDir d;
    std::string big = "400\n";
    for (int i = 0; i < 400; i++)
        big += std::to_string(1 + i / 100.0) + " " + std::to_string(i / 8) + " 50\n";
    spit("big.dat", big);
    spit("pair.csv", slurp(srcpath("examples/strains.csv")));
    spit("beetle.dat", slurp(srcpath("examples/beetle.dat")));
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    struct {
        const char *file, *through;
        Words options;
    } cases[] = {
        {"beetle.dat", "cat beetle.dat | \"$T\" \"$@\" /dev/stdin", {"--batch", "--m", "20"}},
        {"beetle.dat", "\"$T\" \"$@\" <(cat beetle.dat)", {"--batch", "--m", "20"}},
        {"big.dat", "cat big.dat | \"$T\" \"$@\" /dev/stdin", {"--batch"}},
        {"pair.csv", "cat pair.csv | \"$T\" \"$@\" /dev/stdin", {"--batch", "--supplement"}},
        {"pair.csv", "cat pair.csv > fifo & \"$T\" \"$@\" fifo", {"--batch"}},
        {"pair.csv", "\"$T\" \"$@\" <(cat pair.csv)", {"--survey"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.through);
        Words disk = c.options, piped = c.options;
        disk.insert(disk.end(), {"-o", "disk.out", c.file});
        piped.insert(piped.end(), {"-o", "pipe.out"});
        PipeRun a = runpiped(disk, d.path, "");
        PipeRun b = runpiped(piped, d.path, "", 20000, c.through);
        EXPECT_EQ(a.status, 0) << a.output;
        EXPECT_EQ(b.status, a.status) << b.output;
        // The file's name is all that differs.
        std::string want = slurp(d.path + "/disk.out"), got = slurp(d.path + "/pipe.out");
        EXPECT_GT(want.size(), 1000u);
        for (std::string *text : {&want, &got, &a.output, &b.output})
            for (const char *name : {c.file, "/dev/stdin", "/dev/fd/63", "fifo", "disk.out", "pipe.out"})
                for (size_t k; (k = text->find(name)) != std::string::npos;)
                    text->replace(k, std::strlen(name), "NAME");
        std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
        for (std::string *text : {&want, &a.output})
            for (size_t k; (k = text->find("Population " + stem)) != std::string::npos;)
                text->replace(k, 11 + stem.size(), "Population NAME");
        for (std::string *text : {&got, &b.output})
            for (const char *s : {"Population stdin", "Population 63"})
                for (size_t k; (k = text->find(s)) != std::string::npos;)
                    text->replace(k, std::strlen(s), "Population NAME");
        EXPECT_EQ(got, want);
        EXPECT_EQ(b.output, a.output);
    }
}
