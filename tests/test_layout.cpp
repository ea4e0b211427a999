// The floors of the code map in the README hold: every folder of sources is
// on a floor, and a source includes, beside its own folder's header, only
// headers of lower floors.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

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
