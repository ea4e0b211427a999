// The HTML report: the report's figures in its tables, what users name
// escaped, the methods, the version and the command line, and nothing
// fetched from outside.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "export/export.h"
#include "plot/plot.h"
#include "tests/testutil.h"

namespace {

using Words = std::vector<std::string>;

// The font caches go at the end, so that the leak checker of the sanitizer build sees none.
struct Release : ::testing::Environment {
    void TearDown() override { plotrelease(); }
};
::testing::Environment *const release = ::testing::AddGlobalTestEnvironment(new Release);

// Every four-decimal figure of text stands in html: in a cell of its own
// (alone, or before a note such as "(limit)"), or, with inline, anywhere in
// a cell's text.
void figuresin(const std::string &text, const std::string &html, bool inline_ = false)
{
    std::regex figure(R"((^|[^0-9.])(-?[0-9]+\.[0-9]{4})(?![0-9]))");
    size_t seen = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), figure), end; it != end; ++it, ++seen) {
        std::string v = (*it)[2];
        bool found = html.find(">" + v + "<") != std::string::npos || html.find(">" + v + " ") != std::string::npos;
        if (inline_)
            found = found || std::regex_search(html, std::regex("[ (>]" + std::regex_replace(v, std::regex("\\."), "\\.") + "[ ),<%]"));
        EXPECT_TRUE(found) << "not in the HTML: " << v;
    }
    EXPECT_GT(seen, 20u);
}

std::string between(const std::string &s, const std::string &from, const std::string &to)
{
    size_t a = s.find(from);
    EXPECT_NE(a, std::string::npos) << from;
    size_t b = s.find(to, a);
    EXPECT_NE(b, std::string::npos) << to;
    return a == std::string::npos ? "" : s.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

} // namespace

TEST(Html, Escapes)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"plain", "plain"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
        {"&amp;", "&amp;amp;"},
        {"a\x1b[2Jb\x7f", "a&#xFFFD;[2Jb&#xFFFD;"},
        {"mg/l \xC2\xB5g", "mg/l \xC2\xB5g"},
    };
    for (auto &c : cases)
        EXPECT_EQ(htmlescape(c.in), c.out);
}

// Both analyses of the budworm pair with the supplement and the planning
// section: every figure of the report's baseline and combined sections is
// in a table; the plots are inline, each with ids of its own; the methods,
// the version and the command line are there; nothing is fetched.
TEST(Html, HoldsTheReport)
{
    TempDir d;
    const std::string male = srcpath("examples/budworm-male.dat"), female = srcpath("examples/budworm-female.dat");
    Words args = {"--batch", "--m", "10,20", "--log-doses", "2", "--supplement", "--design", "--html", "r.html", male,
                  female};
    Session s = runsession("", args);
    ASSERT_EQ(s.status, 0) << s.transcript;
    std::string html = slurp("r.html");
    figuresin(between(s.report, "PROBIT analysis of baseline data set", "Supplementary results"), html);
    figuresin(between(s.report, "PROBIT analysis of combined data set", "End of PROBIT analysis of combined"), html);
    std::string supp = s.report.substr(s.report.find("Supplementary results"));
    figuresin(supp.substr(0, supp.find("PROBIT analysis of combined")), html, true);   // with the planning section
    figuresin(s.report.substr(s.report.rfind("Supplementary results")), html, true);
    EXPECT_NE(html.find("Planning a secondary study"), std::string::npos);
    EXPECT_EQ(html.find("<pre>"), std::string::npos);
    EXPECT_NE(html.find("<th>Deaths</th><th>p</th>"), std::string::npos);

    EXPECT_EQ(html.compare(0, 16, "<!DOCTYPE html>\n"), 0);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    EXPECT_EQ(count(html, "<svg"), 3u);   // baseline, the power chart, combined
    for (const char *id : {"id=\"plot-1\"", "id=\"plot-2\"", "id=\"plot-3\""})
        EXPECT_EQ(count(html, id), 1u) << id;
    // Ids of one plot never meet another's.
    std::regex ids(R"re(id="([^"]+)")re");
    std::vector<std::string> seen;
    for (std::sregex_iterator it(html.begin(), html.end(), ids), end; it != end; ++it)
        seen.push_back((*it)[1]);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "an id twice";

    for (const char *cite : {"observed information", "Fieller", "heterogeneity factor", "Natural mortality",
                             "Wheeler, Park and Bailer", "Holm", "Clopper", "Venzon", "Moolgavkar", "@media print",
                             "@page"})
        EXPECT_NE(html.find(cite), std::string::npos) << cite;
    EXPECT_NE(html.find(std::string("TALVORIN version ") + talversion), std::string::npos);
    EXPECT_NE(html.find("--batch --m 10,20 --log-doses 2 --supplement --design --html r.html " + male),
              std::string::npos);
    // Self-contained: no script, no link, nothing loaded; the only URLs are
    // the SVG namespaces.
    for (const char *ext : {"<script", "<link", "src=", "@import", "<iframe", "<object"})
        EXPECT_EQ(html.find(ext), std::string::npos) << ext;
    EXPECT_EQ(count(html, "url("), count(html, "url(#"));
    EXPECT_EQ(count(html, "http"), count(html, "http://www.w3.org/"));
}

// A survey with natural mortality and the supplement: every figure of its
// report section is in the HTML, the data as given.
TEST(Html, HoldsTheSurvey)
{
    TempDir d;
    Session s = runsession("", {"--survey", "--dose-unit", "mg/l", "--supplement", "--html", "s.html",
                                srcpath("examples/field-survey.csv")});
    ASSERT_EQ(s.status, 0) << s.transcript;
    std::string html = slurp("s.html");
    figuresin(between(s.report, "PROBIT analysis of a resistance survey", "End of PROBIT"), html, true);
    for (const char *given : {"<td>0.0413926852</td>", "<th scope=\"row\">6.8</th>", "0 (control)"})
        EXPECT_NE(html.find(given), std::string::npos) << given;
    EXPECT_EQ(html.find("<pre>"), std::string::npos);
}

// Names of populations and files come from users: they are escaped wherever
// they stand, and a run that stops is told with what it has.
TEST(Html, EscapesWhatUsersName)
{
    TempDir d;
    std::string csv = slurp(srcpath("examples/strains.csv"));
    spit("a<b>&'c.csv", csv);
    Words args = {"--batch", "--names", "<i>base</i>,x&y", "--html", "out's.html", "a<b>&'c.csv"};
    Session s = runsession("", args);
    ASSERT_EQ(s.status, 0) << s.transcript;
    std::string html = slurp("out's.html");
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_EQ(html.find("a<b>"), std::string::npos);
    EXPECT_NE(html.find("a&lt;b&gt;&amp;&#39;c.csv"), std::string::npos);
    EXPECT_NE(html.find("&#39;out&#39;\\&#39;&#39;s.html&#39;"), std::string::npos) << "the command line, quoted";

    // An existing file is kept as its backup; the document is whole after
    // a run without an analysis.
    spit("h.html", "earlier\n");
    Session none = runsession("6", {"--html", "h.html"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(slurp("h.html.bak"), "earlier\n");
    html = slurp("h.html");
    EXPECT_NE(html.find("No analysis was run."), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
}
