// The console shorthands and the scripted console.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/testutil.h"

// Runs the console shorthands against a scripted console and checks number writing and reading
// against the C library. A Scripted object holds the typed input; the shorthands take no console
// argument, yet what they write, wait and read shows up in its transcript, clock and remaining
// input. The tests therefore build that object first, make the calls, then compare the state. The
// last two tests need no script: they pass a large set of doubles from manyvalues through put9g
// and scandouble and expect the results of snprintf and strtod.
TEST(Console, MarkersTextAndStandardOutputInOrder)
{
    Scripted s("");
    textbackground(1);
    textcolor(14);
    clrscr();
    cprintf("a%dc\r\n", 2);
    sysprintf("\n allocation failure in dvector()\n");
    // The zero byte must reach the transcript like any other character. The expected text adds it
    // with std::string(1, '\0'), because a zero inside the literal would end the string there.
    cprintf("%c", 0);
    sound(290);
    delay(500);
    nosound();
    EXPECT_EQ(s.sc.transcript, std::string("[bg 1][color 14][clear]a2c\r\n\n allocation failure in dvector()\n") +
                                   std::string(1, '\0') + "[tone 290][wait 500][notone]");
    EXPECT_EQ(s.sc.clock, 500);
    EXPECT_EQ(s.sc.fg, 14);
    EXPECT_EQ(s.sc.bg, 1);
}

TEST(Console, LongFormattedTextWhole)
{
    Scripted s("");
    // A thousand characters plus the prefix would come out cut if the text passed through a short
    // fixed buffer.
    std::string name(1000, 'n');
    cprintf("error opening %s", name.c_str());
    EXPECT_EQ(s.sc.transcript, "error opening " + name);
}

// A figure that is not finite prints as "." in its field, right-aligned (left
// with '-'), the width given or taken from a '*'; every other conversion, and
// every finite figure, as printf has it.
TEST(Console, FiguresNotFiniteAsADot)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    char want[256];
    std::snprintf(want, sizeof want, "%d %8.4lf|%s|%-6.2f|%lg %zu %ld%%", 7, 2.5, "x", 1.25, 1e-5, size_t{9}, 12L);
    EXPECT_EQ(figuref("%d %8.4lf|%s|%-6.2f|%lg %zu %ld%%", 7, 2.5, "x", 1.25, 1e-5, size_t{9}, 12L), want);
    struct {
        std::string got, want;
    } cases[] = {
        {figuref("%8.4lf", inf), "       ."},
        {figuref("%9.4lf", -nan), "        ."},
        {figuref("%9.4lf", -inf), "        ."},
        {figuref("%-6.2f|", nan), ".     |"},
        {figuref("%*.*f|", 7, 2, inf), "      .|"},
        {figuref("%.4f", nan), "."},
        {figuref("ED50 %9.4lf with standard error %8.4lf\n", 1.5, inf), "ED50    1.5000 with standard error        .\n"},
        {figuref("%s %d %9.9lg %e", "a", 3, nan, 2.0), "a 3         . 2.000000e+00"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.got, c.want);
    Scripted sc("");
    cprintf("%8.4lf\r\n", nan);
    EXPECT_EQ(sc.sc.transcript, "       .\r\n");
}

TEST(Console, LinesEchoedAndEdited)
{
    // "\r\n" is one line end; backspace and DEL erase; nothing to erase is ignored.
    Scripted s("ab\bc\r\n\b12\x7f" "3\nx\ry");
    // Typing a, b, backspace, c leaves "ac". The erase is echoed as "\b \b": step back, blank the
    // character, step back again.
    EXPECT_EQ(cgetline(), "ac");
    EXPECT_EQ(cgetline(), "13");
    EXPECT_EQ(cgetline(), "x");
    EXPECT_EQ(s.sc.transcript, "ab\b \bc\r\n12\b \b3\r\nx\r\n");
    // The lone "\r" ends the third line without taking the key after it, so y is still there for
    // getch.
    EXPECT_EQ(s.sc.input, "y");
    EXPECT_EQ(getch(), 'y');
    EXPECT_EQ(s.sc.transcript, "ab\b \bc\r\n12\b \b3\r\nx\r\n");   // keys are not echoed
}

TEST(Console, WholeNumberTakesTheLeadingInteger)
{
    struct {
        const char *typed;
        int ok, value;
    } cases[] = {
        {"12", 1, 12},        {"  7 dose levels", 1, 7}, {"-3", 1, -3},        {"+4", 1, 4},
        {"5.9", 1, 5},        {"abc", 0, 99},            {"", 0, 99},          {"- 5", 0, 99},
        {"+", 0, 99},         {"2147483647", 1, 2147483647}, {"2147483648", 0, 99}, {"-99999999999", 0, 99},
    };
    for (auto &c : cases) {
        Scripted s(std::string(c.typed) + "\r");
        // 99 marks an untouched variable: where no integer is taken, cscanint must return 0 and
        // leave it alone. "2147483648" is one above the largest int and has to fail rather than
        // wrap.
        int v = 99;
        EXPECT_EQ(cscanint(&v), c.ok) << c.typed;
        EXPECT_EQ(v, c.value) << c.typed;
        // The echo is the whole typed line even where only its start counts, as with "5.9", which
        // gives 5.
        EXPECT_EQ(s.sc.transcript, std::string(c.typed) + "\r\n");
    }
}

TEST(Console, LeadingNumberOfText)
{
    struct {
        const char *text;
        double value;
    } cases[] = {
        {"1.5", 1.5}, {"  -0.25 mg", -0.25}, {"1e2x", 100}, {".5", 0.5}, {"abc", 0}, {"", 0}, {"+3", 3}, {"1,5", 1},
        // Only decimal numbers: no words, no hexadecimal, nothing beyond a double.
        {"nan", 0}, {"-inf", 0}, {"infinity", 0}, {"0x1A", 0}, {"1e999", 0}, {"2e", 2}, {"-.5e-1", -0.05}, {".e3", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(atofx(c.text), c.value) << c.text;
}

TEST(Console, ScriptIsNotTypeahead)
{
    Scripted s("yn");
    EXPECT_FALSE(kbhit());
    // With typeahead off the script stands for keys not yet pressed, so flushing must not discard
    // it. Once typeahead is set below, the same keys count as waiting and the flush removes them.
    flushinput();
    EXPECT_EQ(s.sc.input, "yn");
    s.sc.typeahead = true;
    EXPECT_TRUE(kbhit());
    flushinput();
    EXPECT_FALSE(kbhit());
}

TEST(Console, EndOfInputWhileWaiting)
{
    const std::string msg = "\r\nInput ended - program stopped.\r\n";
    {
        Scripted s("");
        // The exit arrives as an exception, so the transcript can still be checked afterwards;
        // reaching FAIL means the call came back without input.
        try {
            getch();
            FAIL() << "getch returned";
        } catch (const ScriptExit &e) {
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_EQ(s.sc.transcript, msg);
    }
    {
        // A line cut short by the end of the script is not taken.
        Scripted s("12");
        try {
            cgetline();
            FAIL() << "cgetline returned";
        } catch (const ScriptExit &e) {
            EXPECT_EQ(e.status, 1);
        }
        // The two digits were echoed before the input ran out, so they precede the message.
        EXPECT_EQ(s.sc.transcript, "12" + msg);
    }
}

TEST(Console, FatalMessageThenStatusOne)
{
    Scripted s("");
    cprintf("before");
    try {
        fatal("\n gone\n");
        FAIL() << "fatal returned";
    } catch (const ScriptExit &e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(s.sc.transcript, "before\n gone\n");
}

namespace {

// Compares bytes because == holds 0.0 and -0.0 equal, which would hide a lost sign when reading
// "-0".
bool samebits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Doses, counts and whatever else a data file may hold: every magnitude,
// both signs, subnormals, integers, and values on both sides of the
// rounding of a ninth digit.
std::vector<double> manyvalues()
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.0, -0.0, 1, -1, 20, 1e9, -1e9, 999999999, -999999999, 999999999.5, 1e-5, 0.0001, 123456789,
                             1234567890, 5e-324, -5e-324, 2.2250738585072014e-308, 2.2250738585072009e-308,
                             1.7976931348623157e308, -1.7976931348623157e308, 0.1, 1.0 / 3, inf, -inf,
                             std::nan("")};
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 rng(13);
    // The range passes both ends of a double: ten digits with e-330 come to about 1e-321, a
    // subnormal, and from e300 up they overflow to infinity.
    std::uniform_int_distribution<int> exp10(-330, 308);
    std::uniform_int_distribution<long> nine(100000000, 999999999);
    std::uniform_int_distribution<long> ints(-100000000000L, 100000000000L);
    char buf[64];
    for (int i = 0; i < 30000; i++) {
        // Any bit pattern, the finite ones.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d))
            v.push_back(d);
        v.push_back(static_cast<double>(ints(rng)));
        v.push_back(static_cast<double>(ints(rng) % 2000000000));
        v.push_back(static_cast<double>(ints(rng) % 100));
        // The remainder keeps its sign, and eighths are exact in binary, so these are short
        // fractions such as 0.125 on both sides of zero.
        v.push_back(static_cast<double>(ints(rng) % 1000) / 8);
        // Nine digits and a half in the tenth: the rounding boundary, and its neighbours.
        std::snprintf(buf, sizeof buf, "%s%ld5e%d", i % 2 ? "-" : "", nine(rng), exp10(rng));
        d = std::strtod(buf, nullptr);
        v.push_back(d);
        v.push_back(std::nextafter(d, inf));
        v.push_back(std::nextafter(d, -inf));
        std::snprintf(buf, sizeof buf, "%lde%d", nine(rng), exp10(rng));
        v.push_back(std::strtod(buf, nullptr));
    }
    return v;
}

} // namespace

TEST(Console, DataValuesAsPrintf)
{
    char want[64], got[64];
    for (double d : manyvalues()) {
        int n = std::snprintf(want, sizeof want, "%9.9lg", d);
        // The text is taken up to the returned end, not to a zero byte. The width counts too: 20
        // must come out as seven spaces and "20".
        char *end = put9g(got, d);
        ASSERT_EQ(std::string(got, end), std::string(want, static_cast<size_t>(n))) << want;
    }
}

// The reader's numbers as strtod reads them, and refused where strtod's
// value is not finite.
TEST(Console, NumbersAsStrtod)
{
    std::vector<std::string> texts = {
        "0", "-0", "+0", "0e0", "-0.0e-5", "5.", ".5", "+.5e+3", "-7e-0", "20", "1e-400", "-1e-400",
        "4e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "2.2250738585072011e-308",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.797693134862315807e308",
        "1.7976931348623159e308", "-1.7976931348623159e308", "1e309", "1e-99999999999", "1e99999999999",
        "0.000000000000000000000000000000000000000000001", "9007199254740993", "9007199254740992.5000000001",
        std::string(4000, '9'), "0." + std::string(4000, '0') + "1", "1" + std::string(300, '0'),
        "1" + std::string(309, '0'), std::string(200, '1') + "e-500",
    };
    char buf[64];
    for (double d : manyvalues()) {
        for (const char *fmt : {"%.17g", "%.9g", "%.3e", "%.25g", "%f"}) {
            std::snprintf(buf, sizeof buf, fmt, d);
            texts.push_back(buf);
        }
    }
    for (const std::string &t : texts) {
        char *end;
        double want = std::strtod(t.c_str(), &end);
        if (*end)
            continue;   // nan, inf: the scanner's own rules, tested above
        const char *p = t.c_str();
        double got = 42;
        bool ok = scandouble(p, &got);
        // A number that underflows to 0 is refused: it is not 0.
        bool underflow = want == 0 && t.substr(0, t.find_first_of("eE")).find_first_of("123456789") != std::string::npos;
        ASSERT_EQ(ok, std::isfinite(want) && !underflow) << t;
        if (t.find_first_of("iInN") == std::string::npos) {
            ASSERT_EQ(outofrange(t.c_str()), !std::isfinite(want) || underflow) << t;
        }
        if (ok) {
            ASSERT_TRUE(samebits(got, want)) << t;
            ASSERT_EQ(*p, 0) << t;
        }
    }
}
