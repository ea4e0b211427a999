// The console shorthands and the scripted console.
#include <gtest/gtest.h>

#include "console/console.h"
#include "tests/testutil.h"

TEST(Console, MarkersTextAndStandardOutputInOrder)
{
    Scripted s("");
    textbackground(1);
    textcolor(14);
    clrscr();
    cprintf("a%dc\r\n", 2);
    sysprintf("\n allocation failure in dvector()\n");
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
    std::string name(1000, 'n');
    cprintf("error opening %s", name.c_str());
    EXPECT_EQ(s.sc.transcript, "error opening " + name);
}

TEST(Console, LinesEchoedAndEdited)
{
    // "\r\n" is one line end; backspace and DEL erase; nothing to erase is ignored.
    Scripted s("ab\bc\r\n\b12\x7f" "3\nx\ry");
    EXPECT_EQ(cgetline(), "ac");
    EXPECT_EQ(cgetline(), "13");
    EXPECT_EQ(cgetline(), "x");
    EXPECT_EQ(s.sc.transcript, "ab\b \bc\r\n12\b \b3\r\nx\r\n");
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
        int v = 99;
        EXPECT_EQ(cscanint(&v), c.ok) << c.typed;
        EXPECT_EQ(v, c.value) << c.typed;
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
