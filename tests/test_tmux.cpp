// The program in a real terminal emulator: tmux, in an 80x25 window, keys
// typed one at a time with send-keys, the screen read back with
// capture-pane.  Skipped where tmux is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/testutil.h"

namespace {

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, k);
    pclose(p);
    return out;
}

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// One tmux server of its own, one window of 80x25 running the program.
struct Tmux {
    Tmux(const std::vector<std::string> &args, const std::string &dir)
    {
        std::string cmd = "exec " + quote(TALVORIN_BINARY);
        for (auto &a : args)
            cmd += " " + quote(a);
        start(dir, cmd);
    }
    // A window running an interactive shell instead of the program.
    explicit Tmux(const std::string &dir) { start(dir, "PS1='$ ' exec bash --norc --noprofile -i"); }
    void start(const std::string &dir, const std::string &cmd)
    {
        static int n = 0;
        sock = "talvorin-test-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        tmux("new-session -d -x 80 -y 25 -s t " + quote("cd " + quote(dir) + " && " + cmd));
        tmux("set-option -t t remain-on-exit on");
    }
    ~Tmux() { tmux("kill-server"); }

    std::string tmux(const std::string &rest)
    {
        // A terminal that takes colours, whatever the test runner's own is.
        return run("env -u NO_COLOR TERM=xterm tmux -L " + sock + " -f /dev/null " + rest + " 2>/dev/null");
    }
    // The visible screen, one string per row (tmux drops trailing blanks).
    std::vector<std::string> screen()
    {
        std::vector<std::string> rows = split(tmux("capture-pane -p -t t"));
        rows.resize(25);
        return rows;
    }
    std::string text()
    {
        std::string s;
        for (auto &r : screen())
            s += r + "\n";
        return s;
    }
    // Waits until some row holds the text; the row, or -1.
    int waitfor(const std::string &s, int timeoutms = 10000)
    {
        for (int t = 0; t < timeoutms; t += 20) {
            std::vector<std::string> rows = screen();
            for (size_t i = 0; i < rows.size(); i++)
                if (rows[i].find(s) != std::string::npos)
                    return static_cast<int>(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Types the keys one at a time; "\r" is the Enter key.
    void type(const std::string &keys)
    {
        for (char c : keys) {
            if (c == '\r')
                tmux("send-keys -t t Enter");
            else
                tmux("send-keys -t t -l " + quote(std::string(1, c)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool dead()
    {
        return tmux("display-message -p -t t '#{pane_dead}'") == "1\n";
    }
    bool waitdead(int timeoutms = 10000)
    {
        for (int t = 0; t < timeoutms; t += 20) {
            if (dead())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string sock;
};

bool havetmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

// A line of the title box: the bars and 74 columns between them.
std::string boxline(const std::string &inner)
{
    return "\u2551" + inner + std::string(74 - inner.size(), ' ') + "\u2551";
}

} // namespace

TEST(Tmux, TitleAndMenu)
{
    if (!havetmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir d;
    Tmux t({}, d.path);
    ASSERT_GE(t.waitfor("\u255D"), 0) << t.text();
    std::vector<std::string> s = t.screen();
    EXPECT_EQ(s[0], "\u2554" + repeat("\u2550", 74) + "\u2557");
    for (int r : {1, 2, 3, 4, 5, 12, 14, 16, 17})
        EXPECT_EQ(s[static_cast<size_t>(r)], boxline("")) << r;
    EXPECT_EQ(s[13], boxline(std::string(25, ' ') + "version 1.0"));
    EXPECT_EQ(s[15].rfind("\u2551" + std::string(18, ' ') + "written by ", 0), 0u) << s[15];
    EXPECT_NE(s[15].find(" & "), std::string::npos);
    EXPECT_EQ(s[18], "\u255A" + repeat("\u2550", 74) + "\u255D");
    // The banner: six rows of '#' letters starting after five blanks.
    for (int r = 6; r <= 11; r++) {
        const std::string &row = s[static_cast<size_t>(r)];
        std::string inner = row.substr(3, row.size() - 6);   // the bars are 3 bytes each
        ASSERT_EQ(inner.size(), 74u) << row;
        EXPECT_EQ(inner.find_first_not_of(" #"), std::string::npos) << row;
        EXPECT_EQ(inner.substr(0, 5), "     ") << row;
    }
    EXPECT_EQ(s[19], "");
    // Yellow on blue from the first character on.
    std::string coloured = t.tmux("capture-pane -p -e -t t");
    EXPECT_EQ(coloured.rfind("\x1b[93m\x1b[44m\u2554", 0), 0u) << coloured.substr(0, 40);

    t.type("x");
    ASSERT_GE(t.waitfor("Your choice (1-6):"), 0) << t.text();
    const std::vector<std::string> menu = {
        "",
        "",
        "",
        "                    Program TALVORIN",
        "",
        "                          OPTIONS",
        "                          ~~~~~~~",
        "               (1)  Instructions",
        "               (2)  Enter/Read Baseline Data Set",
        "               (3)  Enter/Read Secondary Data Set",
        "               (4)  Analyze Baseline Data Set",
        "               (5)  Analyze Combined Data Set",
        "               (6)  Quit",
        "",
        "",
        "    Your choice (1-6):",
    };
    s = t.screen();
    for (size_t r = 0; r < menu.size(); r++)
        EXPECT_EQ(s[r], menu[r]) << r;

    t.type("9");
    ASSERT_GE(t.waitfor("(hit any key to continue)"), 0) << t.text();
    s = t.screen();
    EXPECT_EQ(s[15], "    Your choice (1-6): 9");
    EXPECT_EQ(s[16], "Please choose a number between 1 and 6!");
    EXPECT_EQ(s[17], "");
    EXPECT_EQ(s[18], "(hit any key to continue)");
    t.type(" ");
    ASSERT_GE(t.waitfor("Your choice (1-6):"), 0);
    t.type("6");
    // Read before the pane's end: tmux's own notice of it may scroll the window.
    ASSERT_GE(t.waitfor("end of program"), 0) << t.text();
    s = t.screen();
    EXPECT_TRUE(t.waitdead());
    EXPECT_EQ(s[15], "    Your choice (1-6): 6");
    EXPECT_EQ(s[16], "OUTPUT for Program TALVORIN has been stored in file talvorin.out");
    EXPECT_EQ(s[17], "");
    EXPECT_EQ(s[18], "");
    EXPECT_EQ(s[19], "end of program");
}

TEST(Tmux, PValueTable)
{
    if (!havetmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir d;
    Tmux t({srcpath("examples/beetle.dat")}, d.path);
    ASSERT_GE(t.waitfor("\u255D"), 0) << t.text();
    t.type(" ");
    ASSERT_GE(t.waitfor("(hit any key to continue)"), 0) << t.text();
    t.type(" ");
    ASSERT_GE(t.waitfor("(y/n)?"), 0) << t.text();
    t.type("y20\r");
    int head = t.waitfor("2-tailed p-values for a secondary sample size of     20");
    ASSERT_GE(head, 0) << t.text();
    int end = t.waitfor("Calculate for another value of \"m\" (y/n) ?");
    ASSERT_GT(end, head) << t.text();
    std::vector<std::string> s = t.screen();
    t.type("n");
    ASSERT_TRUE(t.waitdead()) << t.text();

    // The rows on the screen are those of the file, one per line, under
    // their heading, with the next question on the line after the last.
    std::string report = slurp(d.path + "/talvorin.out");
    std::vector<std::string> rows;
    for (auto &l : split(report))
        if (l.find(" or ") != std::string::npos)
            rows.push_back(l);
    ASSERT_GE(rows.size(), 3u) << report;
    EXPECT_EQ(rows[0], "        0 or 20         0.0000");
    ASSERT_EQ(static_cast<size_t>(end - head), rows.size() + 3) << t.text();
    EXPECT_EQ(s[static_cast<size_t>(head + 1)], std::string(56, '^'));
    EXPECT_EQ(s[static_cast<size_t>(head + 2)], "        deaths            p");
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(s[static_cast<size_t>(head + 3) + i], rows[i]) << i;
    EXPECT_EQ(s[static_cast<size_t>(head - 2)], "");
    EXPECT_EQ(s[static_cast<size_t>(head - 1)], "Enter secondary sample size \"m\" :20");
}

// Ctrl-Z hands the shell a sane terminal; fg gives the program its own
// modes back, so a single key is read again without Enter.
TEST(Tmux, SuspendAndResume)
{
    if (!havetmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir d;
    Tmux t(d.path);
    ASSERT_GE(t.waitfor("$"), 0) << t.text();
    t.tmux("send-keys -t t -l " + quote(std::string(TALVORIN_BINARY)));
    t.type("\r");
    ASSERT_GE(t.waitfor("\u255D"), 0) << t.text();
    t.tmux("send-keys -t t C-z");
    ASSERT_GE(t.waitfor("Stopped"), 0) << t.text();
    // (no ';' in typed text: tmux takes it as the end of its command)
    t.type("clear\r");
    t.type("stty -a | tr ' ' '\\n' | grep -x -e '-*icanon' -e '-*echo' -e '-*opost' | tr '\\n' ' '\r");
    ASSERT_GE(t.waitfor("icanon"), 0) << t.text();
    EXPECT_GE(t.waitfor("opost icanon echo"), 0) << t.text();
    t.type("clear\r");
    t.type("fg\r");
    // The program is waiting for the title's key again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.type("x");
    ASSERT_GE(t.waitfor("Your choice (1-6):"), 0) << t.text();
    t.type("6");
    ASSERT_GE(t.waitfor("end of program"), 0) << t.text();
}

// Started with Ctrl-C ignored (as under nohup or a trap), the program keeps it ignored.
TEST(Tmux, InheritedIgnoreStays)
{
    if (!havetmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDir d;
    Tmux t(d.path);
    ASSERT_GE(t.waitfor("$"), 0) << t.text();
    t.tmux("send-keys -t t -l " + quote("trap '' INT && " + std::string(TALVORIN_BINARY)));
    t.type("\r");
    ASSERT_GE(t.waitfor("\u255D"), 0) << t.text();
    t.tmux("send-keys -t t C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.type("x");
    ASSERT_GE(t.waitfor("Your choice (1-6):"), 0) << t.text();
    t.type("6");
    ASSERT_GE(t.waitfor("end of program"), 0) << t.text();
}
