// The floors of the code map in the README hold: every folder of sources is
// on a floor, and a source includes, beside its own folder's header, only
// headers of lower floors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

// Reads folder floors from the README's code map into a map, then scans the .cpp and .h files
// directly inside each built top-level folder and checks every quoted include that names a folder
// against that map.
TEST(Layout, IncludesRunDownTheFloors)
{
    std::string readme = slurp(srcpath("README.md"));
    size_t at = readme.find("## Code map");
    ASSERT_NE(at, std::string::npos);
    std::map<std::string, int> floor;
    // When no later "## " heading exists, find gives npos and substr stops at the end of the text.
    std::istringstream in(readme.substr(at, readme.find("\n## ", at + 1) - at));
    std::regex row(R"(^(?:floor (\d+))? +([a-z]+)/ )");
    int current = -1;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row))
            continue;
        // A row without a number inherits the floor above: after "floor 2 data/ ", an indented "
        // dist/ " is also 2.
        if (m[1].matched)
            current = std::stoi(m[1]);
        if (current >= 0)
            floor[m[2]] = current;
    }
    ASSERT_GE(floor.size(), 10u);
    namespace fs = std::filesystem;
    std::regex inc(R"(#include "([a-z]+)/)");
    for (const auto &e : fs::directory_iterator(srcpath(""))) {
        std::string dir = e.path().filename().string();
        if (!e.is_directory() || !fs::exists(e.path() / "CMakeLists.txt") ||
            dir == "tests" || dir == "bench" || dir == "fuzz" || dir == "man" || dir == "build" ||
            dir.rfind("build", 0) == 0)
            continue;
        bool sources = false;
        for (const auto &f : fs::directory_iterator(e.path())) {
            std::string ext = f.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            sources = true;
            std::string text = slurp(f.path().string());
            for (std::sregex_iterator i(text.begin(), text.end(), inc), end; i != end; ++i) {
                std::string to = (*i)[1];
                if (to == dir)
                    continue;
                SCOPED_TRACE(f.path().filename().string() + " includes " + to + "/");
                // Checked before indexing, since operator[] would insert an unknown folder at
                // floor 0 and could let the comparison pass.
                ASSERT_TRUE(floor.count(to));
                // Strictly less, so two folders on the same floor may not include each other.
                EXPECT_LT(floor[to], floor[dir]);
            }
        }
        if (sources) {
            EXPECT_TRUE(floor.count(dir)) << dir << "/ is on no floor of the code map";
        }
    }
}

namespace {

// The code of a source: comments, string and character literals blanked
// (raw strings too), so that only what is compiled is searched.
std::string codeonly(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n')
                i++;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? s.size() : e + 2;
            out += ' ';
        } else if (s.compare(i, 2, "R\"") == 0 && (i == 0 || !isalnum(static_cast<unsigned char>(s[i - 1])))) {
            size_t open = s.find('(', i);
            std::string end = ")" + s.substr(i + 2, open - i - 2) + "\"";
            size_t e = s.find(end, open);
            i = e == std::string::npos ? s.size() : e + end.size();
            out += "\"\"";
        } else if (s[i] == '"' || s[i] == '\'') {
            char q = s[i++];
            while (i < s.size() && s[i] != q)
                i += s[i] == '\\' ? 2 : 1;
            i++;
            out += q;
            out += q;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The program's sources (not the tests, benchmarks or fuzzers), by path
// below the tree, as code.
std::map<std::string, std::string> programcode()
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> code;
    for (const auto &e : fs::directory_iterator(srcpath(""))) {
        std::string dir = e.path().filename().string();
        if (!e.is_directory() || !fs::exists(e.path() / "CMakeLists.txt") || dir == "tests" || dir == "bench" ||
            dir == "fuzz" || dir == "man" || dir.rfind("build", 0) == 0)
            continue;
        for (const auto &f : fs::directory_iterator(e.path())) {
            std::string ext = f.path().extension().string();
            if (ext == ".cpp" || ext == ".h")
                code[dir + "/" + f.path().filename().string()] = codeonly(slurp(f.path().string()));
        }
    }
    return code;
}

// Where pattern matches in the code: "file:line" each.
std::vector<std::string> places(const std::map<std::string, std::string> &code, const std::regex &pattern)
{
    std::vector<std::string> out;
    for (const auto &[file, text] : code)
        for (std::sregex_iterator i(text.begin(), text.end(), pattern), end; i != end; ++i) {
            size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + i->position(), '\n'));
            out.push_back(file + ":" + std::to_string(line));
        }
    return out;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &p : v)
        s += " " + p;
    return s;
}

} // namespace

// Each of these is written once and called everywhere else: the exact
// normal distribution function (beside the stated cdfnc), Abbott's formula,
// the controls summed into their proportion, the heterogeneity rule.
TEST(Layout, EachConceptDefinedOnce)
{
    std::map<std::string, std::string> code = programcode();
    ASSERT_GT(code.size(), 40u);
    const struct {
        const char *what;
        const char *home;   // the file that holds it
        std::regex pattern;
    } concepts[] = {
        {"the normal distribution function", "dist/dist.h", std::regex(R"(\berfc?\s*\()")},
        {"Abbott's formula", "probit/rules.cpp",
         std::regex(R"(\(\s*[\w.\[\]>-]+\s*-\s*([\w.\[\]>-]+)\s*\)\s*/\s*\(\s*1\s*-\s*\1\s*\))")},
        {"the controls summed", "probit/rules.cpp",
         std::regex(R"(for\s*\(\s*const\s+DataRow\s*&\s*(\w+)\s*:[^;{]*?\b(?:controls|ctl)\b[^;{]*?\)\s*\{?\s*[\w.\[\]]+\s*\+=\s*\1\.deaths)")},
        {"the poor-fit threshold", "probit/rules.cpp",
         std::regex(R"((?:peartail|cdfchic\s*\([^()]*\))\s*<\s*0?\.10*\b)")},
        {"the heterogeneity factor", "probit/rules.cpp", std::regex(R"(\bchisq\s*/\s*[\w.>-]*\bdf\b)")},
    };
    for (const auto &c : concepts) {
        std::vector<std::string> at = places(code, c.pattern);
        EXPECT_EQ(at.size(), 1u) << c.what << " is written at" << joined(at);
        if (at.size() == 1) {
            EXPECT_EQ(at[0].substr(0, at[0].find(':')), c.home) << c.what;
        }
    }
}
