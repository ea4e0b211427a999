// The HTML report in a real browser: headless Chromium loads the file as a
// user would, its DOM holds the report's figures, every plot is drawn and
// the console logged nothing.  A missing browser fails (scripts/setup
// --tests installs it).
#include <gtest/gtest.h>

#include <cairo.h>
#include <cstdlib>
#include <future>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "plot/plot.h"
#include "tests/testutil.h"

namespace {

using Words = std::vector<std::string>;

struct Release : ::testing::Environment {
    void TearDown() override { plotrelease(); }
};
::testing::Environment *const release = ::testing::AddGlobalTestEnvironment(new Release);

std::string browser()
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const char *name : {"chromium", "chromium-headless-shell"})
        for (size_t p = 0, e;; p = e + 1) {
            e = dirs.find(':', p);
            std::string exe = dirs.substr(p, e - p) + "/" + name;
            if (access(exe.c_str(), X_OK) == 0)
                return exe;
            if (e == std::string::npos)
                break;
        }
    return "";
}

// One headless run on file with action (--dump-dom, --screenshot=...); its
// standard output into out, its log into log.  The exit status.
int headless(const std::string &exe, const std::string &file, const std::string &action, const std::string &size,
             const std::string &out, const std::string &log)
{
    std::string profile = file + ".profile";
    std::string cmd = "timeout 60 '" + exe + "'" + (geteuid() == 0 ? " --no-sandbox" : "") +
                      " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                      " --disable-component-update --disable-sync --user-data-dir='" + profile +
                      "' --enable-logging=stderr --hide-scrollbars --window-size=" + size + " " + action +
                      " 'file://" + file + "' >'" + out + "' 2>'" + log + "' </dev/null";
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// What the console logged: Chromium writes each message as a CONSOLE line.
std::vector<std::string> consolelines(const std::string &log)
{
    std::vector<std::string> out;
    for (size_t p = 0, e; p < log.size(); p = e + 1) {
        e = log.find('\n', p);
        if (e == std::string::npos)
            e = log.size();
        std::string line = log.substr(p, e - p);
        if (line.find(":CONSOLE") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

constexpr int boxstep = 600;   // the plots' boxes in the screenshot, one below the other

// A copy of the report whose plots stand in boxes at known places, the rest
// hidden: box k (from 0) at the top left, boxstep * k down.
std::string boxed(const std::string &html, int plots)
{
    std::string style = "<style>html,body{overflow:hidden}body{visibility:hidden;margin:0;padding:0;max-width:none}"
                        "figure.plot{visibility:visible;position:absolute;left:0;margin:0;width:" +
                        std::to_string(plotwidth) + "px}figcaption{display:none}";
    for (int k = 0; k < plots; k++)
        style += "#plot-" + std::to_string(k + 1) + "{top:" + std::to_string(boxstep * k) + "px}";
    style += "</style>";
    std::string out = html;
    out.insert(out.find("</head>"), style);
    return out;
}

// Pixels of box k that are not white.
long inked(cairo_surface_t *img, int k)
{
    int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    int stride = cairo_image_surface_get_stride(img);
    const unsigned char *data = cairo_image_surface_get_data(img);
    long n = 0;
    for (int y = boxstep * k; y < boxstep * k + plotheight && y < h; y++)
        for (int x = 0; x < plotwidth && x < w; x++) {
            uint32_t px = *reinterpret_cast<const uint32_t *>(data + y * stride + x * 4) & 0xffffff;
            n += px != 0xffffff;
        }
    return n;
}

struct Rendered {
    int domstatus = -1, shotstatus = -1;
    std::string dom, log;
    std::vector<long> ink;
};

Rendered render(const std::string &exe, const std::string &dir, const std::string &name, int plots)
{
    std::string file = dir + "/" + name, boxes = dir + "/boxed-" + name;
    spit(boxes, boxed(slurp(file), plots));
    std::string size = std::to_string(plotwidth) + "," + std::to_string(boxstep * plots);
    std::string shot = dir + "/" + name + ".png";
    auto dom = std::async(std::launch::async, headless, exe, file, "--dump-dom", "1000,800", file + ".dom", file + ".log");
    Rendered r;
    r.shotstatus = headless(exe, boxes, "--screenshot='" + shot + "'", size, boxes + ".out", boxes + ".log");
    r.domstatus = dom.get();
    r.dom = slurp(file + ".dom");
    r.log = slurp(file + ".log") + slurp(boxes + ".log");
    cairo_surface_t *img = cairo_image_surface_create_from_png(shot.c_str());
    if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
        EXPECT_EQ(cairo_image_surface_get_height(img), boxstep * plots);
        cairo_surface_flush(img);
        for (int k = 0; k < plots; k++)
            r.ink.push_back(inked(img, k));
    } else {
        ADD_FAILURE() << "no screenshot " << shot << ": " << r.log;
    }
    cairo_surface_destroy(img);
    return r;
}

// The matches of pattern in the part of text from from to to.
std::vector<std::string> figures(const std::string &text, const std::string &from, const std::string &to,
                                 const char *pattern)
{
    size_t a = text.find(from), b = text.find(to, a);
    EXPECT_NE(a, std::string::npos) << from;
    EXPECT_NE(b, std::string::npos) << to;
    std::string part = a == std::string::npos ? "" : text.substr(a, b == std::string::npos ? b : b - a);
    std::regex re(pattern);
    std::vector<std::string> out;
    for (std::sregex_iterator it(part.begin(), part.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

} // namespace

// A survey with natural mortality (each strain its own controls) and both
// analyses of the budworm pair with the planning section, each rendered.
TEST(Browser, RendersTheReport)
{
    std::string exe = browser();
    ASSERT_FALSE(exe.empty()) << "no chromium or chromium-headless-shell on PATH: bash scripts/setup --tests installs it";
    TempDir d;
    Session survey = runsession("", {"--survey", "--dose-unit", "mg/l", "--html", "survey.html",
                                     srcpath("examples/field-survey.csv")});
    ASSERT_EQ(survey.status, 0) << survey.transcript;
    Session pair = runsession("", {"--batch", "--m", "10", "--log-doses", "2", "--design", "--html", "pair.html",
                                   srcpath("examples/budworm-male.dat"), srcpath("examples/budworm-female.dat")});
    ASSERT_EQ(pair.status, 0) << pair.transcript;

    // The report's figures: the survey's LC50s and ratios with their limits
    // as its summary prints them, every four-decimal figure of both sections
    // of the pair.
    const char *withlimits = R"(([-0-9.e+]+ \([-0-9.e+]+ to [-0-9.e+]+\)))";
    const char *four = R"((?:^|[^0-9.])(-?[0-9]+\.[0-9]{4})(?![0-9]))";
    std::vector<std::string> pairfigs = figures(pair.report, "PROBIT analysis of baseline", "End of PROBIT", four);
    for (const std::string &v : figures(pair.report, "PROBIT analysis of combined", "End of PROBIT", four))
        pairfigs.push_back(v);
    struct {
        const char *file;
        int plots;
        std::vector<std::string> figures;
    } cases[] = {
        {"survey.html", 1, figures(survey.report, "\nSummary\n", "\nReference population", withlimits)},
        {"pair.html", 3, pairfigs},
    };
    EXPECT_GE(cases[0].figures.size(), 4u);
    EXPECT_GT(cases[1].figures.size(), 40u);
    auto a = std::async(std::launch::async, render, exe, d.path, cases[0].file, cases[0].plots);
    Rendered b = render(exe, d.path, cases[1].file, cases[1].plots);
    Rendered results[] = {a.get(), b};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(cases[i].file);
        const Rendered &r = results[i];
        EXPECT_EQ(r.domstatus, 0) << r.log;
        EXPECT_EQ(r.shotstatus, 0) << r.log;
        EXPECT_EQ(consolelines(r.log), std::vector<std::string>());
        for (const std::string &v : cases[i].figures)
            EXPECT_TRUE(r.dom.find(">" + v + "<") != std::string::npos || r.dom.find(">" + v + " ") != std::string::npos)
                << "not in a cell: " << v;
        EXPECT_EQ(count(r.dom, "<svg"), static_cast<size_t>(cases[i].plots));
        ASSERT_EQ(r.ink.size(), static_cast<size_t>(cases[i].plots));
        for (int k = 0; k < cases[i].plots; k++)
            EXPECT_GT(r.ink[static_cast<size_t>(k)], plotwidth * plotheight / 100) << "plot " << k + 1 << " blank";
    }
}
