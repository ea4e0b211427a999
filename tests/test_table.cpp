// The table of --table read back with a CSV reader of its own: the header,
// a row per population of each analysis, every cell against the report, C
// and LC50 against an independent maximisation, the numbers exactly the
// doubles of the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "data/data.h"
#include "export/export.h"
#include "tests/natref.h"
#include "tests/oracle.h"
#include "tests/testutil.h"

namespace {

using Cells = std::vector<std::string>;

// RFC 4180: records end in CR LF, a field in quotes may hold commas, quotes
// (doubled) and line ends.  A malformed text fails the test.
std::vector<Cells> readcsv(const std::string &t)
{
    std::vector<Cells> out;
    Cells rec;
    std::string field;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == '"') {
            EXPECT_TRUE(field.empty()) << "a quote inside a field at " << i;
            for (i++;; i++) {
                if (i >= t.size()) {
                    ADD_FAILURE() << "an open quote at the end";
                    return out;
                }
                if (t[i] == '"' && i + 1 < t.size() && t[i + 1] == '"')
                    field += t[i++];
                else if (t[i] == '"')
                    break;
                else
                    field += t[i];
            }
            i++;
            EXPECT_TRUE(i < t.size() && (t[i] == ',' || t[i] == '\r')) << "text after a closing quote at " << i;
            continue;
        }
        if (t[i] == ',') {
            rec.push_back(field);
            field.clear();
            i++;
        } else if (t[i] == '\r') {
            EXPECT_TRUE(i + 1 < t.size() && t[i + 1] == '\n') << "a CR without LF at " << i;
            rec.push_back(field);
            field.clear();
            out.push_back(rec);
            rec.clear();
            i += 2;
        } else {
            EXPECT_NE(t[i], '\n') << "a bare LF at " << i;
            field += t[i++];
        }
    }
    EXPECT_TRUE(rec.empty() && field.empty()) << "the last record has no line end";
    return out;
}

const char *const header =
    "population,file,role,levels,subjects,control_dead,control_n,c_method,c,c_se,intercept,intercept_se,slope,"
    "slope_se,g2,pearson,df,pearson_p,heterogeneity,dose_scale,lc50,lc50_lower,lc50_upper,lc90,lc90_lower,"
    "lc90_upper,lc99,lc99_lower,lc99_upper,rr50,rr50_lower,rr50_upper,rr90,rr90_lower,rr90_upper,p_parallel_adj,"
    "p_ed50_adj,verdict,one_dose_mortality,one_dose_lower,one_dose_upper,class";

// The table as records keyed by the header's names.
struct Read {
    Cells head;
    std::vector<Cells> rows;
    const std::string &at(size_t row, const std::string &col) const
    {
        for (size_t k = 0; k < head.size(); k++)
            if (head[k] == col)
                return rows[row][k];
        throw std::runtime_error("no column " + col);
    }
    double num(size_t row, const std::string &col) const
    {
        const std::string &s = at(row, col);
        char *end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        EXPECT_TRUE(!s.empty() && *end == '\0') << col << " '" << s << "'";
        return v;
    }
};

Read readtable(const std::string &path)
{
    std::vector<Cells> recs = readcsv(slurp(path));
    Read r;
    if (recs.empty()) {
        ADD_FAILURE() << "no header";
        return r;
    }
    r.head = recs[0];
    r.rows.assign(recs.begin() + 1, recs.end());
    for (const Cells &c : r.rows)
        EXPECT_EQ(c.size(), r.head.size());
    return r;
}

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Four significant digits, as the survey prints real doses and ratios.
std::string sig4(double x)
{
    int d = 3 - static_cast<int>(std::floor(std::log10(std::fabs(x))));
    return fmt("%.*f", d < 0 ? 0 : d, x);
}

void inreport(const std::string &report, const std::string &text)
{
    EXPECT_NE(report.find(text), std::string::npos) << "not in the report: " << text;
}

// The maximum of the natural-response likelihood: the simplex search, then
// Newton's method on its gradient (written out, its Jacobian by central
// differences) until the step is below 1e-13.
void naturalmax(const natref::Set &s, double *x)
{
    natref::neldermead(s, x);
    auto grad = [&](const double *p, double *g) {
        double a = p[0], b = p[1], c = p[2];
        g[0] = g[1] = g[2] = 0;
        for (const DataRow &w : s.t) {
            double z = a + b * w.dose, pr = c + (1 - c) * oracle::Phi(z);
            double u = w.deaths / pr - (w.subjects - w.deaths) / (1 - pr);
            g[0] += u * (1 - c) * oracle::density(z);
            g[1] += u * (1 - c) * oracle::density(z) * w.dose;
            g[2] += u * (1 - oracle::Phi(z));
        }
        for (const DataRow &w : s.c)
            g[2] += w.deaths / c - (w.subjects - w.deaths) / (1 - c);
    };
    for (int it = 0; it < 50; it++) {
        double g[3], jac[3][3];
        grad(x, g);
        for (int j = 0; j < 3; j++) {
            double h = 1e-6 * std::max(1.0, std::fabs(x[j])), up[3], dn[3], gu[3], gd[3];
            std::copy(x, x + 3, up);
            std::copy(x, x + 3, dn);
            up[j] += h;
            dn[j] -= h;
            grad(up, gu);
            grad(dn, gd);
            for (int i = 0; i < 3; i++)
                jac[i][j] = (gu[i] - gd[i]) / (2 * h);
        }
        std::vector<std::vector<double>> A(3, std::vector<double>(3));
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                A[i][j] = jac[i][j];
        std::vector<double> step = oracle::solve(A, {-g[0], -g[1], -g[2]});
        double big = 0;
        for (int j = 0; j < 3; j++) {
            x[j] += step[j];
            big = std::max(big, std::fabs(step[j]) / std::max(1.0, std::fabs(x[j])));
        }
        if (big < 1e-13)
            break;
    }
}

// A survey with natural mortality (the example field survey: controls, C
// by maximum likelihood, a strain at one dose) read back cell by cell.
TEST(Table, SurveyWithNaturalMortalityReadBack)
{
    TempDir dir;
    spit("field-survey.csv", slurp(srcpath("examples/field-survey.csv")));
    Session s = runsession("", {"--survey", "--dose-unit", "mg/l", "--table", "t.csv", "field-survey.csv"});
    ASSERT_EQ(s.status, 0) << s.transcript;
    Read t = readtable("t.csv");
    EXPECT_EQ(slurp("t.csv").substr(0, slurp("t.csv").find('\r')), header);
    ASSERT_EQ(t.rows.size(), 3u);
    const std::string &rep = s.report;

    // The same populations in process: every number is the record's double.
    Table tab;
    std::string why;
    std::string csv = slurp("field-survey.csv");
    ASSERT_TRUE(parsetable(csv.data(), csv.size(), "field-survey.csv", tab, &why)) << why;
    std::vector<SurveyPop> pops;
    for (const Population &p : tab.pops) {
        SurveyPop sp;
        sp.name = sp.lab.name = p.name;
        sp.file = "field-survey.csv";
        ASSERT_TRUE(labpopulation(p, tab.logdose, 10, "field-survey.csv", sp.rows, sp.lab, &why)) << why;
        pops.push_back(sp);
    }
    SurveyResult r;
    {
        quietscreen quiet;
        r = computesurvey(pops);
    }
    const char *roles[3] = {"reference", "population", "population"};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(pops[i].name);
        const SurveyPopResult &p = r.pops[i];
        EXPECT_EQ(t.at(i, "population"), p.name);
        EXPECT_EQ(t.at(i, "file"), "field-survey.csv");
        EXPECT_EQ(t.at(i, "role"), roles[i]);
        EXPECT_EQ(t.at(i, "dose_scale"), "real");
        EXPECT_EQ(t.at(i, "verdict"), p.verdict);
        inreport(rep, fmt("%-16.16s %6s %9s  ", p.name.c_str(), t.at(i, "levels").c_str(), t.at(i, "subjects").c_str()));
        inreport(rep, fmt("        0         . %9s %9s\n", t.at(i, "control_dead").c_str(), t.at(i, "control_n").c_str()));
        if (p.kind != SurveyKind::fitted)
            continue;
        EXPECT_EQ(t.at(i, "c_method"), "ml");
        EXPECT_EQ(t.num(i, "c"), p.fit.c);
        EXPECT_EQ(t.num(i, "intercept"), p.fit.ests[0]);
        EXPECT_EQ(t.num(i, "slope_se"), std::sqrt(p.fit.vc[1][1]));
        EXPECT_EQ(t.num(i, "lc90_upper"), std::pow(10, p.lc[1].hi));
        inreport(rep, fmt("Natural mortality C %.4f (SE %.4f), maximum likelihood", t.num(i, "c"), t.num(i, "c_se")));
        inreport(rep, fmt("Intercept %9.4lf (SE %.4f)   Slope %9.4lf (SE %.4f)\n", t.num(i, "intercept"),
                          t.num(i, "intercept_se"), t.num(i, "slope"), t.num(i, "slope_se")));
        inreport(rep, fmt("Likelihood ratio chi-square %9.4lf on %s df", t.num(i, "g2"), t.at(i, "df").c_str()));
        inreport(rep, fmt("Pearson chi-square          %9.4lf on %s df, p = %.4f\n", t.num(i, "pearson"),
                          t.at(i, "df").c_str(), t.num(i, "pearson_p")));
        EXPECT_EQ(t.num(i, "heterogeneity"), 1);
        for (const char *lc : {"lc50", "lc90", "lc99"}) {
            std::string n = lc;
            inreport(rep, fmt("LC%s %s (%s to %s)\n", n.substr(2).c_str(),
                              sig4(t.num(i, n)).c_str(), sig4(t.num(i, n + "_lower")).c_str(),
                              sig4(t.num(i, n + "_upper")).c_str()));
        }
        if (i == 0) {
            for (const char *empty : {"rr50", "rr90_upper", "p_parallel_adj", "p_ed50_adj", "one_dose_mortality"})
                EXPECT_EQ(t.at(i, empty), "") << empty;
            continue;
        }
        for (const char *rr : {"rr50", "rr90"}) {
            std::string n = rr;
            inreport(rep, fmt("  RR%s %s (%s to %s)\n", n.substr(2).c_str(), sig4(t.num(i, n)).c_str(),
                              sig4(t.num(i, n + "_lower")).c_str(), sig4(t.num(i, n + "_upper")).c_str()));
        }
        EXPECT_EQ(t.num(i, "rr50_lower"), std::pow(10, p.rr50.lo));
        EXPECT_EQ(t.num(i, "p_ed50_adj"), p.equaled50.padj);
        inreport(rep, fmt("Holm-adjusted p = %.4f\n  Equal ED50s", t.num(i, "p_parallel_adj")));
        inreport(rep, fmt("Holm-adjusted p = %.4f\nVerdict: %s\n", t.num(i, "p_ed50_adj"), t.at(i, "verdict").c_str()));
    }

    // C and LC50 of each fitted strain against the independent maximum.
    for (size_t i = 0; i < 2; i++) {
        natref::Set set{pops[i].rows, pops[i].lab.controls};
        double x[3] = {-2, 2, 0.2};
        naturalmax(set, x);
        EXPECT_LT(oracle::rel(t.num(i, "c"), x[2]), 1e-6) << i;
        EXPECT_LT(oracle::rel(t.num(i, "lc50"), std::pow(10, -x[0] / x[1])), 1e-6) << i;
    }

    // R2, at one dose: its mortality corrected by Abbott's formula, no curve.
    EXPECT_EQ(t.at(2, "c_method"), "abbott");
    inreport(rep, fmt("Abbott-corrected with C %.4f: %.2f%%\n", t.num(2, "c"), 100 * t.num(2, "one_dose_mortality")));
    inreport(rep, fmt("corrected alike: %.2f%% to %.2f%%\n", 100 * t.num(2, "one_dose_lower"),
                      100 * t.num(2, "one_dose_upper")));
    inreport(rep, "Discriminating-dose class: " + t.at(2, "class") + ".");
    EXPECT_EQ(t.num(2, "one_dose_mortality"), r.pops[2].mort);
    for (const char *empty : {"c_se", "intercept", "df", "pearson_p", "lc50", "lc99_upper", "rr50", "p_ed50_adj"})
        EXPECT_EQ(t.at(2, empty), "") << empty;
}

// A menu run: the header once, each analysis's rows as it ends (the
// baseline's, then the combined analysis's two), cells as the reports print them.
TEST(Table, RowsOfEachAnalysisInTheMenu)
{
    TempDir dir;
    std::string male = srcpath("examples/budworm-male.dat"), female = srcpath("examples/budworm-female.dat");
    Session s = runsession(" 2y" + male + "\r 3y" + female + "\r 4n 5 6",
                           {"--log-doses", "2", "--supplement", "--table", "t.csv"});
    ASSERT_EQ(s.status, 0) << s.transcript;
    Read t = readtable("t.csv");
    EXPECT_EQ(count(slurp("t.csv"), "population,file"), 1u);
    ASSERT_EQ(t.rows.size(), 3u);
    const char *roles[3] = {"baseline", "baseline", "secondary"};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(t.at(i, "role"), roles[i]);
        EXPECT_EQ(t.at(i, "file"), i < 2 ? male : female);
        EXPECT_EQ(t.at(i, "c_method"), "none");
        EXPECT_EQ(t.at(i, "c"), "");
        EXPECT_EQ(t.at(i, "control_n"), "");
        EXPECT_EQ(t.at(i, "verdict"), "");
        EXPECT_EQ(t.at(i, "p_ed50_adj"), "");
    }
    // The baseline analysis and the combined analysis fit the baseline alike.
    EXPECT_EQ(t.rows[0], t.rows[1]);
    const std::string &rep = s.report;
    inreport(rep, fmt("  Intercept %9.4lf with standard error = %8.4lf\n", t.num(0, "intercept"),
                      t.num(0, "intercept_se")));
    inreport(rep, fmt("  Slope     %9.4lf with standard error = %8.4lf\n", t.num(0, "slope"), t.num(0, "slope_se")));
    inreport(rep, fmt("Pearson chi-square    %8.4lf\n      p-value         %8.4lf\nL.R. chi-square       %8.4lf\n",
                      t.num(0, "pearson"), t.num(0, "pearson_p"), t.num(0, "g2")));
    EXPECT_EQ(t.at(0, "rr50"), "");
    // The supplement's ratios in real units.
    for (const char *rr : {"rr50", "rr90"}) {
        std::string n = rr;
        inreport(rep, fmt("  %10s %10s %10s\n", realtext(t.num(2, n)).c_str(), realtext(t.num(2, n + "_lower")).c_str(),
                          realtext(t.num(2, n + "_upper")).c_str()));
    }
    // LD50 of the baseline's supplement, in real units.
    inreport(rep, fmt("  %10s %10s %10s\n", realtext(t.num(0, "lc50")).c_str(), realtext(t.num(0, "lc50_lower")).c_str(),
                      realtext(t.num(0, "lc50_upper")).c_str()));
}

// Names with commas, quotes and line ends come back whole, bytes that are
// not UTF-8 as U+FFFD; figures that do not exist are empty: a flat curve's
// lethal doses and ratios, the limits of a slope not clear of zero, a
// population without a finite maximum.
TEST(Table, QuotedNamesAndMissingFigures)
{
    const std::vector<DataRow> male = {{0, 1, 20}, {1, 4, 20}, {2, 9, 20}, {3, 13, 20}, {4, 18, 20}, {5, 20, 20}};
    SurveyResult r;
    {
        quietscreen quiet;
        r = computesurvey({{"ref \"S\"", "a,b.dat", male},
                           {"line\r\nbreak", "", {{1, 5, 20}, {2, 5, 20}, {3, 5, 20}}},
                           {"weak\xff", "", {{1, 9, 20}, {2, 10, 20}, {3, 11, 20}}},
                           {"split", "", {{1, 0, 20}, {2, 0, 20}, {3, 20, 20}}}});
    }
    std::string text = std::string(tablehead) + "\r\n";
    for (const std::string &row : surveyrows(r, 2))
        text += row + "\r\n";
    std::vector<Cells> recs = readcsv(text);
    ASSERT_EQ(recs.size(), 5u);
    Read t{recs[0], {recs.begin() + 1, recs.end()}};
    EXPECT_EQ(t.at(0, "population"), "ref \"S\"");
    EXPECT_EQ(t.at(0, "file"), "a,b.dat");
    EXPECT_EQ(t.at(1, "population"), "line\r\nbreak");
    EXPECT_EQ(t.at(2, "population"), "weak\xEF\xBF\xBD");
    // Flat: a curve, but no lethal dose and no ratio.
    EXPECT_NE(t.at(1, "slope"), "");
    for (const char *c : {"lc50", "lc50_lower", "lc99_upper", "rr50", "rr90_upper"})
        EXPECT_EQ(t.at(1, c), "") << c;
    // Weak: LC50 and its RR50 without limits.
    EXPECT_FALSE(r.pops[2].lc[0].limits);
    EXPECT_EQ(t.num(2, "lc50"), std::pow(2, r.pops[2].lc[0].edp));
    EXPECT_EQ(t.at(2, "lc50_lower") + t.at(2, "lc50_upper"), "");
    EXPECT_EQ(t.at(2, "rr50_lower") + t.at(2, "rr50_upper"), "");
    // No finite maximum: what was given, the verdict, nothing else.
    EXPECT_EQ(t.at(3, "levels"), "3");
    EXPECT_EQ(t.at(3, "verdict"), "no finite estimate");
    for (size_t k = 0; k < t.head.size(); k++) {
        const std::string &h = t.head[k];
        if (h != "population" && h != "role" && h != "levels" && h != "subjects" && h != "dose_scale" && h != "verdict") {
            EXPECT_EQ(t.rows[3][k], "") << h;
        }
    }
    // Outside a survey: no adjusted p, and nothing for an analysis that stopped.
    BaselineResult stopped;
    stopped.stage = Stage::stopped;
    EXPECT_TRUE(baselinerows(stopped, BaselineSupplement()).empty());
    CombinedResult refused;
    EXPECT_TRUE(combinedrows(refused, CombinedSupplement()).empty());
}

} // namespace
