// Export of finished analyses: the JSON lines parse and hold what the
// reports print; the plot adapters draw the fits where they lie; the plot
// files are named in the order of the analyses.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export.h"
#include "tests/probitdata.h"
#include "tests/testutil.h"

using nlohmann::json;

namespace {

// Passed to both JSON writers as the program version. The baseline test reads it back, so the
// value has only to be recognisable.
const char *const version = "9.9-test";

// Declared apart from the definition because GCC does not accept an attribute after the parameter
// list of a definition. The compiler then checks the arguments from the third on against the
// format, as it does for printf.
bool inreport(const std::string &report, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats the values as the report would and searches the whole report for that text. It proves
// that the text occurs, not where or how often. A miss is an EXPECT failure, so the test goes on
// and lists the other misses too.
bool inreport(const std::string &report, const char *format, ...)
{
    // vsnprintf cuts what does not fit and keeps the terminating zero, so a text over 255
    // characters would be searched for by its beginning only. Keep expected texts shorter than
    // that.
    char buf[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    bool found = report.find(buf) != std::string::npos;
    EXPECT_TRUE(found) << "not in the report: " << buf;
    return found;
}

// Takes one record without its line feed: a line feed inside would split the record for a reader
// that goes line by line. Malformed JSON makes json::parse throw, which ends the test as failed.
json parsed(const std::string &line)
{
    EXPECT_EQ(line.find('\n'), std::string::npos);
    return json::parse(line);
}

// Throws on null, since get<double> takes numbers only. Fields that may be null are therefore
// tested with is_null() before they come here.
double num(const json &j) { return j.get<double>(); }

// One baseline data set, described twice: ms goes to the structured result and script to the
// printed report. The two must ask for the same tables in the same order, as {20, 15} and
// "y20\ry15\rn" do.
struct BaseCase {
    const char *name;
    const std::vector<Row> *rows;
    const char *file;     // "" typed
    std::vector<int> ms;  // p-value tables
    const char *script;   // the same answers for opt4
};

// Every number of the baseline report, written from the JSON line with the
// report's own formats, is found in the report.
TEST(Export, BaselineJsonHoldsThePrintedValues)
{
    const BaseCase cases[] = {
        {"budworm", &budworm1, "examples/budworm-male.dat", {}, "n"},
        {"beetle, typed, two tables", &beetle, "", {20, 15}, "y20\ry15\rn"},
        {"poor fit", &records::poorfit, "poor.dat", {}, "n"},
        {"weak slope", &records::weak, "weak.dat", {8}, "y8\rn"},
    };
    for (const BaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        // The report and the result behind the JSON line come from two separate calls on the same
        // rows, so agreement below means that both ways give the same numbers.
        std::string report = records::report4(*c.rows, c.script);
        BaselineResult r = records::baseline(*c.rows, c.file, c.ms);
        json j = parsed(baselinejson(r, basesupplement(r, 2, "mg/l"), version));
        EXPECT_EQ(j["program"], "talvorin");
        EXPECT_EQ(j["version"], version);
        EXPECT_EQ(j["analysis"], "baseline");
        EXPECT_EQ(j["stage"], "done");
        const json &in = j["input"]["baseline"];
        if (*c.file) {
            EXPECT_EQ(in["file"], c.file);
            EXPECT_EQ(in["typed"], false);
        } else {
            EXPECT_TRUE(in["file"].is_null());
            EXPECT_EQ(in["typed"], true);
        }
        ASSERT_EQ(j["data"]["baseline"].size(), c.rows->size());
        for (size_t i = 0; i < c.rows->size(); i++) {
            const json &d = j["data"]["baseline"][i];
            // Nine significant digits, in the report's own column widths. The line feed in the
            // text ties the three numbers to the end of one printed line.
            inreport(report, " %9.9lg %9.9lg %9.9lg\n", num(d["dose"]), num(d["deaths"]), num(d["subjects"]));
        }
        const json &fit = j["fits"]["baseline"];
        // Statistic and p-value are searched as one text, so a right p-value printed under the
        // wrong statistic is a miss.
        inreport(report, "Pearson chi-square    %8.4lf\n      p-value         %8.4lf\n", num(fit["pearson"]),
                 num(fit["pearson_p"]));
        inreport(report, "L.R. chi-square       %8.4lf\n      p-value         %8.4lf\n", num(fit["G2"]),
                 num(fit["G2_p"]));
        // Checked in both directions: the flag must be set when the warning is printed and clear
        // when it is not.
        EXPECT_EQ(report.find("WARNING--POOR FIT") != std::string::npos, j["poor_fit"].get<bool>());
        double a = num(fit["estimates"][0]), b = num(fit["estimates"][1]);
        const json &vc = fit["vc"], &vca = fit["vca"];
        // The diagonal of vc holds the variances of intercept and slope, hence the square roots.
        inreport(report, "  Intercept %9.4lf with standard error = %8.4lf\n", a, std::sqrt(num(vc[0][0])));
        inreport(report, "  Slope     %9.4lf with standard error = %8.4lf\n", b, std::sqrt(num(vc[1][1])));
        // The ED50 is the dose where a + b * x = 0, the probit of 50%: a = -2 and b = 4 give 0.5.
        // Its variance and that of the standard deviation 1 / b come from vca, the covariance in
        // those two parameters, not from vc.
        inreport(report, "  ED50 %9.4lf with standard error %8.4lf\n", -a / b, std::sqrt(num(vca[0][0])));
        inreport(report, "  Standard deviation %9.4lf with standard error %8.4lf\n", 1 / b,
                 std::sqrt(num(vca[1][1])));
        // One degree of freedom per dose level, less the two estimated parameters: seven levels
        // would leave 5.
        EXPECT_EQ(fit["df"], c.rows->size() - 2);
        EXPECT_EQ(fit["maximizer"], "newton");
        EXPECT_EQ(num(fit["critical"]), num(j["critical"]));
        ASSERT_EQ(j["percentiles"].size(), 9u);
        for (const json &p : j["percentiles"]) {
            // The limits are missing only as a pair, and the report then prints dots in their
            // columns. Testing for null first also keeps num() from throwing.
            if (p["lower"].is_null()) {
                EXPECT_TRUE(p["upper"].is_null());
                inreport(report, "  %4.1f   %9.4lf    .        .\n", num(p["p"]), num(p["edp"]));
            } else {
                inreport(report, "  %4.1f   %9.4lf   %9.4lf %9.4lf\n", num(p["p"]), num(p["edp"]), num(p["lower"]),
                         num(p["upper"]));
            }
        }
        ASSERT_EQ(j["pvalue_tables"].size(), c.ms.size());
        for (const json &tab : j["pvalue_tables"]) {
            inreport(report, "\nP-values for a secondary sample size of %6d\n", tab["m"].get<int>());
            // An empty table would let the loop below pass without checking a single row.
            ASSERT_FALSE(tab["rows"].empty());
            for (const json &w : tab["rows"])
                inreport(report, "        %d or %d      %9.4lf\n", w["deaths"].get<int>(), w["or"].get<int>(),
                         num(w["p"]));
        }
        // The supplement, value for value.
        BaselineSupplement s = basesupplement(r, 2, "mg/l");
        // These comparisons are exact, without a tolerance: s is computed from the same result
        // with the same arguments, and the JSON decimals must read back as the same doubles.
        const json &sup = j["supplement"];
        EXPECT_EQ(num(sup["log_base"]), 2);
        EXPECT_EQ(sup["dose_unit"], "mg/l");
        EXPECT_EQ(num(sup["heterogeneity"]), s.heter);
        ASSERT_EQ(sup["rows"].size(), s.rows.size());
        for (size_t i = 0; i < s.rows.size(); i++) {
            const json &w = sup["rows"][i];
            EXPECT_EQ(num(w["expected"]), s.rows[i].expected);
            // A level without a residual must be written as null, not as 0, which would read as a
            // perfect fit.
            EXPECT_EQ(w["residual"].is_null(), !s.rows[i].hasres);
            if (s.rows[i].hasres) {
                EXPECT_EQ(num(w["residual"]), s.rows[i].res);
            }
        }
        ASSERT_EQ(sup["lethal_doses"].size(), 9u);
        for (int k = 0; k < 9; k++) {
            const json &l = sup["lethal_doses"][k];
            EXPECT_EQ(num(l["p"]), ldlevels[k]);
            EXPECT_EQ(num(l["edp"]), s.ld[k].at.edp);
            EXPECT_EQ(num(l["real"]["dose"]), s.ld[k].real);
            // One flag governs the limits on both scales: without limits for the log dose there
            // are none for the real dose either.
            EXPECT_EQ(l["lower"].is_null(), !s.ld[k].at.limits);
            EXPECT_EQ(l["real"]["lower"].is_null(), !s.ld[k].at.limits);
        }
    }
}

// A secondary data set to combine with budworm1. Its number of levels decides what is expected:
// one level has no fit of its own, and only more than two give the full set of tables and tests.
struct CombCase {
    const char *name;
    const std::vector<Row> *sec;
};

// The estimate tables and the tests of the combined report, from the JSON line.
TEST(Export, CombinedJsonHoldsThePrintedValues)
{
    const CombCase cases[] = {
        {"budworm", &budworm2},
        {"one secondary level", &records::budworm2one},
        {"two secondary levels", &records::budworm2two},
        {"slopes differ", &records::steep},
    };
    // Index k pairs each format with the JSON key in rowname, so the two arrays must keep the same
    // order.
    const char *rowfmt[4] = {
        "ED50           %8.4lf %8.4lf %8.4lf %8.4lf\n",
        "SD             %8.4lf %8.4lf %8.4lf %8.4lf\n",
        "Intercept      %8.4lf %8.4lf %8.4lf %8.4lf\n",
        "Slope          %8.4lf %8.4lf %8.4lf %8.4lf\n",
    };
    const char *rowname[4] = {"ED50", "SD", "intercept", "slope"};
    for (const CombCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string report = records::report5(budworm1, *c.sec);
        // The empty second name marks the secondary data as typed, so its file must come out as
        // null while the baseline keeps its name.
        CombinedResult r = records::combined(budworm1, *c.sec, "male.dat", "");
        // Base 0 stands for no known log base, so log_base and the real-dose values are expected
        // to be null further down.
        CombinedSupplement s = combsupplement(r, 0, "");
        json j = parsed(combinedjson(r, s, version));
        EXPECT_EQ(j["analysis"], "combined");
        EXPECT_EQ(j["input"]["baseline"]["file"], "male.dat");
        EXPECT_TRUE(j["input"]["secondary"]["file"].is_null());
        EXPECT_EQ(j["input"]["secondary"]["typed"], true);
        EXPECT_EQ(j["data"]["secondary"].size(), c.sec->size());
        // With exactly two secondary levels full is false, yet the secondary fit is still present.
        // Only a single level makes that fit null.
        bool full = c.sec->size() > 2;
        EXPECT_EQ(j["fits"]["secondary"].is_null(), c.sec->size() == 1);
        const json &tabs = j["tables"];
        for (const char *name : {"equal_slopes_and_ed50s", "equal_slopes", "unconstrained"}) {
            SCOPED_TRACE(name);
            // Converted to std::string so that the characters are compared, not the two pointers.
            if (!full && std::string(name) == "unconstrained") {
                EXPECT_TRUE(tabs[name].is_null());
                continue;
            }
            const json &tb = tabs[name];
            for (int k = 0; k < 4; k++) {
                const json &bs = tb["baseline"][rowname[k]], &sc = tb["secondary"][rowname[k]];
                inreport(report, rowfmt[k], num(bs["estimate"]), num(bs["se"]), num(sc["estimate"]), num(sc["se"]));
            }
        }
        const json &ts = j["tests"];
        EXPECT_EQ(ts["full"], full);
        if (full) {
            for (const char *name : {"equal_slopes", "equal_ed50s_free_slopes", "equal_ed50s"}) {
                SCOPED_TRACE(name);
                inreport(report,
                         "Z statistic                %8.4lf\n              with p-value %8.4lf\n"
                         "Likelihood ratio statistic %8.4lf\n              with p-value %8.4lf\n",
                         num(ts[name]["z"]), num(ts[name]["z_p"]), num(ts[name]["lr"]), num(ts[name]["lr_p"]));
            }
            EXPECT_EQ(num(ts["G2_equal_ed50s"]), r.g4);
        } else {
            EXPECT_TRUE(ts["equal_slopes"].is_null());
            EXPECT_TRUE(ts["G2_equal_ed50s"].is_null());
            // The reduced report has only the likelihood ratio test, and its columns are spaced
            // differently from the full one, so it needs a format of its own.
            inreport(report, "Likelihood ratio statistic   %8.4lf\n              with p-value   %8.4lf\n",
                     num(ts["equal_ed50s"]["lr"]), num(ts["equal_ed50s"]["lr_p"]));
        }
        const json &sup = j["supplement"];
        EXPECT_EQ(sup["conclusion"], s.conclusion);
        EXPECT_EQ(sup["secondary_levels"], c.sec->size());
        EXPECT_EQ(sup["slopes_p"].is_null(), !full);
        EXPECT_TRUE(sup["log_base"].is_null());
        // The ratios and the potency each have their own flag in the supplement. Null must follow
        // that flag, whichever data set is in use.
        EXPECT_EQ(sup["rr50"].is_null(), !s.haveratio);
        EXPECT_EQ(sup["potency"].is_null(), !s.haspot);
        if (s.haveratio) {
            EXPECT_EQ(num(sup["rr50"]["estimate"]), s.rr50.est);
            EXPECT_EQ(num(sup["rr90"]["upper"]), s.rr90.hi);
            EXPECT_TRUE(sup["rr50"]["real"].is_null());
        }
        if (s.haspot) {
            EXPECT_EQ(num(sup["potency"]["lower"]), s.pot.lo);
        }
    }
}

// Rows of a table with two tails name their tail in place of "or"; a p at a
// supremum carries "limit", no other row does; the scaled companion
// bounds each tail's significant deaths.
TEST(Export, PValueRowsOfTwoTails)
{
    BaselineResult r = records::baseline(records::poorfit);
    ASSERT_NE(r.fit.heter, 1);
    PTable two;
    two.m = 5;
    two.tails = true;
    two.rows = {{0, 0.01, 6.6, Tail::lower}, {1, 0.5, 0.45, Tail::lower}, {5, 0.02, 5.4, Tail::upper, true},
                {4, 0.4, 0.7, Tail::upper}};
    PTable one;
    one.m = 5;
    one.rows = {{0, 0.01, 6.6}, {1, 0.5, 0.45}};
    r.tables = {two, one};
    json j = parsed(baselinejson(r, basesupplement(r, 0, ""), version));
    const json &rows = j["pvalue_tables"][0]["rows"];
    EXPECT_EQ(rows[0].dump(), "{\"deaths\":0,\"p\":0.01,\"tail\":\"lower\"}");
    EXPECT_EQ(rows[2].dump(), "{\"deaths\":5,\"limit\":true,\"p\":0.02,\"tail\":\"upper\"}");
    EXPECT_EQ(j["pvalue_tables"][1]["rows"][0].dump(), "{\"deaths\":0,\"or\":5,\"p\":0.01}");
    const json &sc = j["supplement"]["scaled_pvalue_tables"];
    ASSERT_EQ(sc.size(), 2u);
    EXPECT_EQ(sc[0]["rows"][2]["tail"], "upper");
    EXPECT_EQ(sc[0]["rows"][2]["limit"], true);
    EXPECT_EQ(sc[0]["rows"][2]["lr"], 5.4);
    EXPECT_EQ(sc[0]["significant_up_to"], 0);
    EXPECT_EQ(sc[0]["significant_from"], 5);
    EXPECT_FALSE(sc[1].contains("significant_from"));
    EXPECT_EQ(sc[1]["rows"][0]["or"], 5);
}

// Shortest round-trip decimals: every double comes back exactly; what is not
// finite is null; a file name that is not UTF-8 does not stop the line.
// The equal-ED50 model at a supremum: its G^2 and statistic, marked as
// limits, and its gap named as in the report.
TEST(Export, CombinedJsonMarksTheEqualEd50Supremum)
{
    const Rows sec = {{1, 0, 20}, {2, 0, 20}, {3, 0, 20}};
    TempDir t;
    CombinedResult r = records::combined(budworm1, sec);
    ASSERT_TRUE(r.hased50 && r.ed50limit);
    CombinedSupplement s = combsupplement(r, 0, "");
    json j = parsed(combinedjson(r, s, version));
    const json &ts = j["tests"];
    EXPECT_EQ(num(ts["G2_equal_ed50s"]), r.g4);
    EXPECT_EQ(num(ts["equal_ed50s_free_slopes"]["lr"]), r.eqed50free.lr);
    EXPECT_EQ(ts["equal_ed50s_free_slopes"]["lr_limit"], true);
    bool named = false;
    for (const json &g : j["gaps"])
        named = named || (g["fit"] == "equal_ed50s" && g["why"] == gaptext("Combined data (equal ED50s)", r.ed50cause));
    EXPECT_TRUE(named);
    for (const json &f : j["supplement"]["fits"]) {
        if (f["fit"] == "Equal ED50s, slopes free") {
            EXPECT_TRUE(f["limit"] == true && num(f["G2"]) == r.g4);
        }
    }
}

// Shortest round-trip decimals: every double comes back exactly; what is not
// finite is null; a file name that is not UTF-8 does not stop the line.
TEST(Export, NumbersRoundTripAndNonFiniteIsNull)
{
    // The byte 0xff cannot occur in UTF-8, and nlohmann's writer throws on such a string by
    // default. The escape ends at the dot, which is not a hex digit.
    BaselineResult r = records::baseline(records::weak, "w\xff.dat");
    // This sum is the double 0.30000000000000004. Fewer digits would print 0.3, which reads back
    // as a different double, so the value shows whether the shortest exact form is used.
    r.fit.ests[1] = 0.1 + 0.2;
    // JSON has no notation for NaN or infinity. Both are put into the finished result by hand, one
    // each, to see them come out as null.
    r.pct[0].edp = NAN;
    r.pct[1].edp = INFINITY;
    std::string line = baselinejson(r, basesupplement(r, 10, ""), version);
    EXPECT_NE(line.find("0.30000000000000004"), std::string::npos);
    json j = parsed(line);
    EXPECT_EQ(num(j["fits"]["baseline"]["estimates"][1]), 0.1 + 0.2);
    EXPECT_EQ(num(j["fits"]["baseline"]["vc"][0][1]), r.fit.vc[0][1]);
    EXPECT_EQ(num(j["fits"]["baseline"]["G2"]), r.fit.g);
    EXPECT_TRUE(j["percentiles"][0]["edp"].is_null());
    EXPECT_TRUE(j["percentiles"][1]["edp"].is_null());
    // Only the end of the name is checked, which leaves open how the bad byte is replaced.
    EXPECT_NE(j["input"]["baseline"]["file"].get<std::string>().find(".dat"), std::string::npos);
    EXPECT_TRUE(j["supplement"]["dose_unit"].is_null());

    // An analysis that stopped: its data and the reason, no fit.
    r.stage = Stage::stopped;
    // Only the stage and the reason change here. The numbers of the fit are still in r, so the
    // nulls below show that the writer goes by the stage and not by what the fields hold.
    r.why = "Analysis stopped";
    j = parsed(baselinejson(r, basesupplement(r, 0, ""), version));
    EXPECT_EQ(j["stage"], "stopped");
    EXPECT_EQ(j["why"], "Analysis stopped");
    EXPECT_TRUE(j["fits"]["baseline"].is_null());
    EXPECT_TRUE(j["supplement"].is_null());
    EXPECT_EQ(j["data"]["baseline"].size(), records::weak.size());
    // A default-made result with no data and no fits: the supplement and the writer must both
    // accept it, and fits is then null as a whole, not per population.
    CombinedResult c;
    c.stage = Stage::refused;
    c.why = "Secondary data need at least two dose levels!";
    j = parsed(combinedjson(c, combsupplement(c, 2, ""), version));
    EXPECT_EQ(j["stage"], "refused");
    EXPECT_TRUE(j["fits"].is_null());
}

TEST(Export, AppendLineFlushesAndReportsErrors)
{
    TempDir t;
    BaselineResult r = records::baseline(budworm1);
    CombinedResult c = records::combined(budworm1, budworm2);
    std::FILE *fp = std::fopen("out.jsonl", "w");
    std::string err;
    ASSERT_TRUE(appendline(fp, baselinejson(r, basesupplement(r, 2, ""), version), &err)) << err;
    // Flushed: another reader sees the line before the file is closed.
    EXPECT_EQ(count(slurp("out.jsonl"), "\n"), 1u);
    ASSERT_TRUE(appendline(fp, combinedjson(c, combsupplement(c, 2, ""), version), &err)) << err;
    std::fclose(fp);
    std::string all = slurp("out.jsonl");
    size_t nl = all.find('\n');
    EXPECT_EQ(parsed(all.substr(0, nl))["analysis"], "baseline");
    // The length leaves out the first line, its line feed and the last line feed. With lines of 5
    // and 7 characters, nl is 5 and the size 14, so 14 - 5 - 2 = 7.
    EXPECT_EQ(parsed(all.substr(nl + 1, all.size() - nl - 2))["analysis"], "combined");
    EXPECT_EQ(all.back(), '\n');

    // On Linux each write to this device fails with "No space left on device". Stdio buffers the
    // few bytes, so the error shows only when they are flushed, and appendline must notice it
    // there.
    std::FILE *full = std::fopen("/dev/full", "w");
    if (!full)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(appendline(full, "{}", &err));
    EXPECT_NE(err.find("No space"), std::string::npos) << err;
    std::fclose(full);
}

// ---- Plots.

struct Png {
    // Cairo returns an error surface instead of a null pointer when the file cannot be read, so
    // the destructor may destroy s in either case. Check ok() before at(), as an error surface has
    // no pixel data.
    explicit Png(const std::string &path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s); }
    bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
    unsigned at(int x, int y) const
    {
        // The stride counts bytes and may include padding, so the row is found on the byte pointer
        // before the cast to 32-bit pixels. The mask drops the top byte and leaves 0xRRGGBB.
        // Coordinates are not checked here.
        const unsigned char *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const uint32_t *>(row)[x] & 0xffffff;
    }
    cairo_surface_t *s;
};

// Some pixel within r of (x, y) is near colour c.
bool seen(const Png &img, double x, double y, int r, unsigned c)
{
    // The centre is truncated to a whole pixel and the search covers a square of 2r + 1 pixels a
    // side: y = 10.7 with r = 1 looks at rows 9 to 11.
    for (int j = static_cast<int>(y) - r; j <= static_cast<int>(y) + r; ++j)
        for (int i = static_cast<int>(x) - r; i <= static_cast<int>(x) + r; ++i) {
            // Near an edge the square reaches outside the image, where at() would read beyond the
            // pixel data.
            if (i < 0 || j < 0 || i >= plotwidth || j >= plotheight)
                continue;
            unsigned p = img.at(i, j);
            bool near = true;
            // Each of the three colour channels may differ by up to 24 of 255, because
            // antialiasing blends a thin line with its background: 0x20 against 0x30 differs by 16
            // and passes.
            for (int sh = 0; sh < 24; sh += 8)
                near = near && std::abs(static_cast<int>((p >> sh) & 0xff) - static_cast<int>((c >> sh) & 0xff)) <= 24;
            if (near)
                return true;
        }
    return false;
}

// The drawing of each record renders: no NaN in the SVG, the PNG decodes,
// and each fitted line passes where its fit puts it.
TEST(Export, PlotsOfTheRecordsRender)
{
    TempDir t;
    BaselineResult b = records::baseline(budworm1), poor = records::baseline(records::poorfit),
                   weak = records::baseline(records::weak);
    CombinedResult c = records::combined(budworm1, budworm2), one = records::combined(budworm1, records::budworm2one);
    const struct {
        const char *name;
        PlotSpec ps;
    } cases[] = {
        {"baseline", baselineplot(b, 2, "ug")},
        {"poor fit", baselineplot(poor, 0, "")},
        {"weak", baselineplot(weak, 10, "mg/l")},
        {"combined", combinedplot(c, 2, "ug")},
        {"one level", combinedplot(one, std::exp(1.0), "")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::string err;
        ASSERT_TRUE(probitplot(k.ps, "p.svg", "p.png", &err)) << err;
        std::string svg = slurp("p.svg");
        // A coordinate that is not a number would be written into the SVG as text, so a search
        // finds it even where the picture looks complete.
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        EXPECT_EQ(svg.find("NaN"), std::string::npos);
        Png img("p.png");
        ASSERT_TRUE(img.ok());
        PlotFrame fr = plotframe(k.ps);
        for (const PlotPop &p : k.ps.pops) {
            // In the one-level case the secondary population has no line of its own.
            if (!p.hasline)
                continue;
            // A point 30% of the way from the first dose to the last, inside the data: doses from
            // 0 to 10 give 3. The frame then turns dose and probit into pixels, and the line must
            // pass within one pixel of that spot in its own colour.
            double x = p.dose.front() + 0.3 * (p.dose.back() - p.dose.front());
            EXPECT_TRUE(seen(img, fr.xpix(x), fr.zpix(p.intercept + p.slope * x), 1, p.colour)) << p.name;
        }
    }
}

// What the adapters take from the records.
TEST(Export, PlotSpecsFollowTheRecords)
{
    BaselineResult b = records::baseline(budworm1);
    PlotSpec s = baselineplot(b, 2, "ug");
    ASSERT_EQ(s.pops.size(), 1u);
    EXPECT_EQ(s.logbase, 2);
    EXPECT_EQ(s.unit, "ug");
    const PlotPop &p = s.pops[0];
    EXPECT_EQ(p.dose.size(), budworm1.size());
    EXPECT_EQ(p.deaths[2], budworm1[2].dead);
    EXPECT_TRUE(p.hasline && !p.hasdash);
    // Compared exactly, so the adapter must compute the ED50 by this same expression.
    EXPECT_EQ(p.ed50, -b.fit.ests[0] / b.fit.ests[1]);
    // Index 4 is the middle one of the nine percentiles, the 50% one, so the plotted range is the
    // printed ED50 interval.
    EXPECT_EQ(p.lo, b.pct[4].lo);
    EXPECT_EQ(p.hi, b.pct[4].hi);

    CombinedResult c = records::combined(budworm1, budworm2);
    s = combinedplot(c, 2, "ug");
    ASSERT_EQ(s.pops.size(), 2u);
    EXPECT_NE(s.pops[0].colour, s.pops[1].colour);
    for (int k = 0; k < 2; k++) {
        const PlotPop &q = s.pops[k];
        EXPECT_TRUE(q.hasline && q.hasdash);
        // The equal-slopes fit holds the two intercepts first and the common slope last, so
        // population k takes ests[k] and both share ests[2].
        EXPECT_EQ(q.dintercept, c.slopes.ests[k]);
        EXPECT_EQ(q.dslope, c.slopes.ests[2]);
    }
    // The baseline ED50 range is the one of the baseline report.
    EXPECT_EQ(s.pops[0].lo, b.pct[4].lo);
    EXPECT_EQ(s.pops[0].hi, b.pct[4].hi);
    EXPECT_EQ(s.pops[1].intercept, c.own[1].ests[0]);
    EXPECT_LT(s.pops[1].lo, s.pops[1].ed50);

    // One secondary level: no separate line and no ED50 of its own.
    s = combinedplot(records::combined(budworm1, records::budworm2one), 0, "");
    EXPECT_FALSE(s.pops[1].hasline);
    EXPECT_TRUE(s.pops[1].hasdash);
    // NaN marks an ED50 that does not exist. Any number here would be drawn as if it had been
    // estimated.
    EXPECT_TRUE(std::isnan(s.pops[1].ed50));

    // An analysis that did not finish: the data alone.
    b.stage = Stage::stopped;
    // The estimates are still in b, so this shows that the adapter looks at the stage before it
    // uses the fit.
    s = baselineplot(b, 0, "");
    EXPECT_FALSE(s.pops[0].hasline);
    EXPECT_TRUE(std::isnan(s.pops[0].ed50));
}

TEST(Export, PlotFilesNumberedInOrder)
{
    TempDir t;
    BaselineResult b = records::baseline(budworm1);
    CombinedResult c = records::combined(budworm1, budworm2);
    // One counter serves all kinds of plot, so the files are baseline-1 and combined-2, not
    // combined-1. The test does not make plots/run itself and leaves that to writeplot.
    PlotNames names("plots/run");
    std::string err;
    ASSERT_TRUE(writeplot(baselineplot(b, 0, ""), names, "baseline", &err)) << err;
    ASSERT_TRUE(writeplot(combinedplot(c, 0, ""), names, "combined", &err)) << err;
    // Existing files of those names are replaced.
    PlotNames again("plots/run");
    // A new PlotNames counts from 1 again, so this writes to baseline-1 once more and must succeed
    // although the files exist.
    ASSERT_TRUE(writeplot(baselineplot(b, 2, ""), again, "baseline", &err)) << err;
    for (const char *f : {"baseline-1.svg", "baseline-1.png", "combined-2.svg", "combined-2.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string("plots/run/") + f)) << f;
    EXPECT_TRUE(Png("plots/run/combined-2.png").ok());
    EXPECT_EQ(names.count(), 2);

    // A file where the directory should be: reported, and the number taken.
    spit("notadir", "x");
    PlotNames bad("notadir");
    EXPECT_FALSE(writeplot(baselineplot(b, 0, ""), bad, "baseline", &err));
    EXPECT_NE(err.find("notadir"), std::string::npos) << err;
    // The failed plot used up number 1, so the next name carries 2 and later files keep the number
    // of their analysis.
    EXPECT_EQ(bad.next("combined").svg, "notadir/combined-2.svg");
}

// The font caches go at the end, so that the leak checker of the sanitizer build sees none.
struct Release : ::testing::Environment {
    // GoogleTest runs this after the last test, when no drawing can need the caches again. It also
    // takes ownership of the Release object, which must therefore not be deleted here.
    void TearDown() override { plotsdone(); }
};
::testing::Environment *const release = ::testing::AddGlobalTestEnvironment(new Release);

} // namespace

// The plot module is used only when it was built for the program's plot
// interface; otherwise the reason names both interfaces.
TEST(Export, PlotModuleInterfaceChecked)
{
    // An empty reason means that the module can be used.
    EXPECT_EQ(plotmodulewhy(PLOTMODULE), "");
    // The whole message is compared: path, the interface found and the one needed. A change of
    // wording must be made here too.
    EXPECT_EQ(plotmodulewhy(FAKEPLOT), std::string(FAKEPLOT) + ": plot interface 0, the program needs " +
                                           std::to_string(plotinterface));
    // A module that does not state its interface is refused as well, and the reason must name the
    // symbol that was looked for.
    EXPECT_NE(plotmodulewhy(FAKEPLOT_NOVERSION).find("talvorin_plotinterface"), std::string::npos)
        << plotmodulewhy(FAKEPLOT_NOVERSION);
    // A module that cannot be loaded must give a reason too. The text is left open.
    EXPECT_NE(plotmodulewhy("no-such-module.so"), "");
}
