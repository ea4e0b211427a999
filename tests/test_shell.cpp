// Transcripts of the dialogues: alerts, yes/no prompts, the instructions,
// the title and menu, the Data Input Screen and data files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "data/data.h"
#include "numeric/numeric.h"
#include "shell/shell.h"
#include "tests/testutil.h"

namespace {


// Closes a session that ends normally, right after the last text shown. Bracketed marks such as
// [tone 90] are how the scripted console records sounds, waits, colours and clearing among the
// text, so one string checks both. The batch test below subtracts this length to find what stands
// just before it.
const std::string ending = "\r\n\nend of program\r\n[tone 90][wait 100][notone][wait 100][tone 90][wait 100][notone]";

// Ends at the prompt with no line break, so a test appends the echoed key directly: menutext + "6"
// is the menu with 6 pressed. Option colours and line breaks are part of the comparison.
const std::string menutext = "[clear]\r\n\n\n[color 14]"
                             "                    Program TALVORIN\r\n\n"
                             "                          OPTIONS\r\n"
                             "                          ~~~~~~~\r\n"
                             "               (1)  Instructions\r\n"
                             "               (2)  Enter/Read Baseline Data Set\r\n"
                             "               (3)  Enter/Read Secondary Data Set\r\n"
                             "               (4)  Analyze Baseline Data Set\r\n"
                             "               (5)  Analyze Combined Data Set\r\n"
                             "               (6)  Quit\r\n\n\n    Your choice (1-6): ";

// What follows tells the two ways in apart: with a file name already given the screen goes on with
// "\r\n", otherwise with "\rAre ... data in a file?".
const std::string screenhead = "[clear]\r\n\n          Data Input Screen\r\n          ^^^^^^^^^^^^^^^^^\r\n";

// The title screen: everything up to the key that closes it.
std::string titleof(const std::string &transcript)
{
    // 0xC8 is the lower left corner of the frame in the PC character set, so its first appearance
    // marks the frame's last line. The cut comes after the line break that ends that line. Without
    // a corner the result is empty. Callers prefix their expected text with this result, so the
    // look of the title is checked in one test alone.
    size_t end = transcript.find("\xC8");
    return end == std::string::npos ? "" : transcript.substr(0, transcript.find("\r\n", end) + 2);
}

} // namespace

// Type 1 must give the error tones, types 0 and 2 the notice tones. The message is framed the same
// way for all three, even when it is empty.
TEST(Alerts, TonePatternsThenMessageThenKey)
{
    struct {
        int t;
        const char *msg;
        std::string tones;
    } cases[] = {
        {1, "Please choose a number between 1 and 6!", errtones},
        {0, " ", notetones},
        {2, "", notetones},
    };
    // Two keys are queued and one must remain: "k" closes the alert and "q" is still there for the
    // next question. An alert that emptied the input would swallow the user's next answer.
    for (auto &c : cases) {
        Scripted s("kq");
        beep(c.t, c.msg);
        EXPECT_EQ(s.sc.transcript, c.tones + "\r\n" + c.msg + "\r\n\r\n(hit any key to continue)\r\n");
        EXPECT_EQ(s.sc.input, "q");   // one key taken, not echoed
        EXPECT_EQ(s.sc.clock, c.t == 1 ? 1100 : 200);
    }
}

// The answer comes back, and is echoed, in lower case whichever case was typed. Trace of "xyn": x
// is echoed and refused, y closes the alert without counting as an answer, and n answers the
// repeated question, so the result is 'n'. In the last case "[" is the key that closes the alert.
TEST(Alerts, YesNoPrompt)
{
    struct {
        const char *keys;
        int answer;
        std::string shown;
    } cases[] = {
        {"y", 'y', "y\r\n"},
        {"N", 'n', "n\r\n"},
        // A wrong key: echoed, the alert, the short question; the key that
        // closes the alert is not an answer.
        {"xyn", 'n', "x" + erroralert("Answer 'y' or 'n'") + "Short? \r\nn\r\n"},
        {"\x1b[Y", 'y', "\x1b" + erroralert("Answer 'y' or 'n'") + "Short? \r\ny\r\n"},
    };
    for (auto &c : cases) {
        Scripted s(c.keys);
        EXPECT_EQ(getyn("Short? "), c.answer) << c.keys;
        EXPECT_EQ(s.sc.transcript, c.shown) << c.keys;
        EXPECT_EQ(s.sc.input, "") << c.keys;
    }
}

// Searching backwards from position 0 can match nowhere but at the start, so a result of 0 means
// that the text begins with the given words. The pieces in between are looked for anywhere in the
// text.
TEST(Alerts, Instructions)
{
    Scripted s(" ");
    opt1();
    const std::string &t = s.sc.transcript;
    EXPECT_EQ(t.rfind("[clear]\r\n\n       This program analyses dose responses for two populations, using the\r\n"
                      "PROBIT model and the abbreviated protocol as described by Quendal et al\r\n",
                      0),
              0u);
    EXPECT_NE(t.find("performed (e.g., log-transformed).\r\n      Data for the first population is referred to as "
                     "\"baseline\" data.\r\n"),
              std::string::npos);
    // The heterogeneity factor: what triggers it, what it widens, what it leaves.
    EXPECT_NE(t.find("that the slopes of the two dose response curves are equal.\r\n"
                     "      A Pearson chi-square statistic significant at alpha = 0.10 brings in a\r\n"
                     "heterogeneity factor that widens the standard errors, the confidence ranges\r\n"
                     "and the Z tests (the likelihood-ratio tests and p-value tables are not scaled).\r\n"
                     "      All output is saved to a file named talvorin.out.\r" +
                     noticealert("")),
              std::string::npos);
    // The distance from the last notice to the end equals the notice's own length, so nothing is
    // shown after it.
    EXPECT_EQ(t.size() - t.rfind(noticealert("")), noticealert("").size());
}

TEST(Menu, TitleScreenAndSixEndsAtOnce)
{
    TempDir d;
    Session s = runsession("6");
    EXPECT_EQ(s.status, 0);
    std::string title = titleof(s.transcript);
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(s.transcript, title + ending);   // no menu, no line naming the report
    ASSERT_EQ(title.rfind("[bg 1][color 14][clear]", 0), 0u);

    std::vector<std::string> lines;
    std::string body = title.substr(std::string("[bg 1][color 14][clear]").size());
    // Relies on the title ending in a line break, which titleof provides: after the last line, at
    // lands exactly on body.size() and the loop ends with no empty extra entry.
    for (size_t at = 0; at < body.size();) {
        size_t e = body.find("\r\n", at);
        lines.push_back(body.substr(at, e - at));
        at = e + 2;
    }
    // The 19 lines are all accounted for below: borders at 0 and 18, blank rows at 1 to 5, 12, 14,
    // 16 and 17, block letters at 6 to 11, and text at 13 and 15. Each is 76 bytes wide, 74
    // between the two frame characters.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "\xC9" + std::string(74, '\xCD') + "\xBB");
    EXPECT_EQ(lines[18], "\xC8" + std::string(74, '\xCD') + "\xBC");
    std::string empty = "\xBA" + std::string(74, ' ') + "\xBA";
    for (int i : {1, 2, 3, 4, 5, 12, 14, 16, 17})
        EXPECT_EQ(lines[i], empty) << i;
    // Starts at the line width, beyond any column where a '#' can stand, so the minimum taken over
    // the six letter rows is a real column.
    size_t first = 76;
    for (int i = 6; i <= 11; i++) {
        ASSERT_EQ(lines[i].size(), 76u) << i;
        EXPECT_EQ(lines[i].back(), '\xBA');
        // Starting behind the left border, the first character that is neither '#' nor a blank
        // must be the right border in column 75. Any stray character inside the letters would be
        // found earlier.
        EXPECT_EQ(lines[i].find_first_not_of("# ", 1), 75u) << i;
        first = std::min(first, lines[i].find('#'));
    }
    EXPECT_EQ(first, 6u);   // the letters start after 5 spaces
    EXPECT_EQ(lines[13], "\xBA" + std::string(25, ' ') + "version 1.0" + std::string(38, ' ') + "\xBA");
    // The padding is written as a sum: 18 blanks and 43 characters of text leave 13 blanks of the
    // 74.
    EXPECT_EQ(lines[15], "\xBA" + std::string(18, ' ') + "written by Bioassay Unit & Statistics Group" +
                             std::string(74 - 18 - 43, ' ') + "\xBA");
    EXPECT_EQ(s.report, "");
    // The report file is opened before the choice is known, so leaving from the title screen still
    // leaves an empty file behind.
    struct stat st;
    EXPECT_EQ(stat("talvorin.out", &st), 0);   // created even so
}

// The key that closes the title is not taken as a menu choice, even when it is "4" or "1": the
// menu is drawn once and the next key, 6, is the one it echoes. Unlike 6 on the title screen, 6 in
// the menu names the report file before the ending.
TEST(Menu, TitleKeyOpensTheMenuAndSixQuits)
{
    TempDir d;
    for (const char *key : {"4", "1", "\r"}) {
        Session s = runsession(std::string(key) + "6");
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.transcript, titleof(s.transcript) + menutext + "6" +
                                    "\r\nOUTPUT for Program TALVORIN has been stored in file [color 7]talvorin.out\r\n"
                                    "[color 14]" +
                                    ending)
            << key;
    }
}

TEST(Menu, UnknownKeysAndMissingData)
{
    // The first blank closes the title, and the blank after each refused key closes its alert.
    // Option 5 is followed by two blanks because two alerts are shown, and the blank after 1
    // closes the instructions. A miscounted blank would shift every later key, which the check of
    // s.rest helps to catch.
    TempDir d;
    // Unknown keys; 4 and 5 without data (5 shows both alerts); instructions.
    Session s = runsession(std::string(" x 0 7 \r ") + "4 5  1 6");
    const std::string bad = erroralert("Please choose a number between 1 and 6!");
    std::string expect = titleof(s.transcript);
    for (const char *k : {"x", "0", "7", "\r"})
        expect += menutext + k + bad;
    expect += menutext + "4" + erroralert("Baseline data need to be entered!");
    expect += menutext + "5" + erroralert("Baseline data need to be entered!") + erroralert("Secondary data need to be entered!");
    // Marks where the menu is drawn for option 1. From there the test compares the menu, the
    // echoed "1" and the 7 characters of "[clear]", which shows that the instructions begin
    // without repeating their text.
    size_t instr = expect.size();
    ASSERT_GT(s.transcript.size(), instr);
    EXPECT_EQ(s.transcript.substr(0, instr), expect);
    EXPECT_EQ(s.transcript.substr(instr, menutext.size() + 1 + 7), menutext + "1[clear]");
    EXPECT_EQ(count(s.transcript, "OUTPUT for Program TALVORIN"), 1u);   // only the one of option 6
    EXPECT_EQ(s.report, "");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.rest, "");
}

// Reading a file takes the option, "y", the name with Enter, and a blank that closes either the
// show-back or the error alert. Option 4 then takes "n" for the question it asks and a blank for
// its closing notice.
TEST(Menu, DataSetsComeAndGoThroughOptionsTwoAndThree)
{
    TempDir d;
    spit("base.dat", "3\n1 2 10\n2 5 10\n3 9 10\n");
    spit("sec.dat", "2\n1 4 10\n2 8 10\n");
    // Baseline read; 5 lacks only the secondary set; a failed re-read of the
    // baseline keeps the set held before, and 4 analyses it.
    Session s = runsession(" 2ybase.dat\r 5 3ysec.dat\r 2yabsent.dat\r 4n 6");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.rest, "");
    const std::string &t = s.transcript;
    size_t opt5 = t.find(menutext + "5");
    ASSERT_NE(opt5, std::string::npos);
    // The compared stretch ends inside the alert but past its 34-character message. A baseline
    // alert shown first would already differ here, so this proves that option 5 found the baseline
    // set.
    EXPECT_EQ(t.substr(opt5 + menutext.size() + 1, erroralert("").size() + 20),
              (erroralert("Secondary data need to be entered!") + menutext).substr(0, erroralert("").size() + 20));
    EXPECT_NE(t.find("error opening absent.dat"), std::string::npos);
    EXPECT_EQ(t.find("Baseline data need to be entered!"), std::string::npos);
    // This row occurs in base.dat and not in sec.dat, so it shows that the analysis used the set
    // read before the failed attempt.
    EXPECT_NE(s.report.find("         2         5        10\n"), std::string::npos);
}

TEST(Menu, ReportLineOnlyWhenAnAnalysisWroteOne)
{
    TempDir d;
    // Doses all equal: the analysis refuses the set and writes nothing.
    spit("flat.dat", "3\n1 2 10\n1 5 10\n1 9 10\n");
    Session s = runsession(" 2yflat.dat\r 4 6");
    EXPECT_EQ(s.status, 0);
    // The one line counted is the one option 6 prints on leaving. The refused analysis must not
    // add its own, since it stored nothing.
    EXPECT_EQ(count(s.transcript, "OUTPUT for Program TALVORIN"), 1u);
    EXPECT_EQ(s.report, "");

    Session r = runsession(" 2y" + srcpath("examples/beetle.dat") + "\r 4n 6");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.rest, "");
    // After an analysis the file name is shown in colour 15 and the line is followed by a notice
    // that waits for a key. On leaving by option 6 the name has colour 7 and nothing waits.
    EXPECT_NE(r.transcript.find("\r\n\nOUTPUT for Program TALVORIN has been stored in file [color 15]talvorin.out\r\n"
                                "[color 14]" +
                                noticealert(" ") + menutext + "6"),
              std::string::npos);
    EXPECT_NE(r.report.find("PROBIT analysis of baseline data set"), std::string::npos);
}

TEST(Menu, BatchMode)
{
    TempDir d;
    // One file: read without questions, analysed, then the ending; no menu.
    Session s = runsession("  n", {srcpath("examples/beetle.dat")});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.rest, "");
    EXPECT_EQ(s.transcript.find("OPTIONS"), std::string::npos);
    EXPECT_EQ(s.transcript.find("Are baseline data in a file"), std::string::npos);
    EXPECT_NE(s.report.find("PROBIT analysis of baseline data set"), std::string::npos);
    // A line, not an alert: nothing waits for a key.
    const std::string stored = "\r\nOUTPUT for Program TALVORIN has been stored in file talvorin.out\r\n";
    EXPECT_EQ(s.transcript.substr(s.transcript.size() - ending.size() - stored.size()), stored + ending);
    EXPECT_EQ(count(s.transcript, "OUTPUT for Program"), 1u);

    // Unreadable files: their alerts, no analysis, status 1; a third name is ignored.
    Session b = runsession("   ", {"absent.dat", "nosec.dat", "third.dat"});
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.rest, "");
    EXPECT_EQ(b.transcript, titleof(b.transcript) + screenhead + "\r\n" + erroralert("\r\n\nerror opening absent.dat: No such file or directory") +
                                screenhead + "\r\n" + erroralert("\r\n\nerror opening nosec.dat: No such file or directory") + ending);
    EXPECT_EQ(b.report, "");

    // Names longer than 63 characters are used whole.
    std::string longname = std::string(100, 'b') + ".dat";
    spit(longname, "2\n1 2 10\n2 5 10\n");
    Session l = runsession("  ", {"missing", longname});
    // The heading of the show-back appears only once the file has been read, so a name cut at 63
    // characters would fail here. The status is not checked, as the script may run out of keys
    // after the heading.
    EXPECT_NE(l.transcript.find("secondary data\r\n"), std::string::npos);
}

TEST(Menu, EndsCleanlyAndRunsAgain)
{
    TempDir d;
    // The script ends inside the Data Input Screen: the report file is closed
    // by the next run, which starts afresh.
    Session a = runsession(" 2n3\r");
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.transcript.substr(a.transcript.size() - 34), "\r\nInput ended - program stopped.\r\n");
    Session b = runsession(" 6");
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.transcript.find("Input ended"), std::string::npos);

    // The report file cannot be created.
    ASSERT_EQ(unlink("talvorin.out"), 0);
    // A directory under the report's name makes opening it for writing fail whatever the user's
    // rights, which removed permissions would not do for root.
    ASSERT_EQ(mkdir("talvorin.out", 0755), 0);
    Session c = runsession("  6");
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.transcript, titleof(c.transcript) + erroralert("Error opening talvorin.out: Is a directory"));
    // One blank closed the title and the other the alert. The 6 must be left, which proves that
    // the program stopped before it reached the menu.
    EXPECT_EQ(c.rest, "6");
}

// Whether anybody attends is the run's own: after an unattended run on the
// same console, the menu's alerts sound and wait for their key again.
TEST(Menu, AttendedAfterAnUnattendedRun)
{
    TempDir d;
    // One console serves both runs, so what the first leaves behind is visible to the second. The
    // unattended run must take no key at all; then the blank closes the title, 7 is refused, x
    // closes that alert and 6 quits.
    Scripted s(" 7x6");
    EXPECT_EQ(runprogram({"--batch", "missing.dat"}), 1);
    EXPECT_EQ(s.sc.input, " 7x6");
    // Limits the search to text from the second run.
    size_t from = s.sc.transcript.size();
    EXPECT_EQ(runprogram({}), 0);
    EXPECT_NE(s.sc.transcript.find(erroralert("Please choose a number between 1 and 6!"), from), std::string::npos);
    EXPECT_EQ(s.sc.input, "");
}

TEST(DataEntry, TypedBaselineWithEveryCheckAndReentry)
{
    TempDir d;
    // First pass: counts 0, 1 and abc are refused before 3, "two" is refused as a dose, q as an
    // answer, 0 and -5 as subjects, and 21 and -1 as deaths out of 20. The blank after each closes
    // the alert. Then a blank closes the show-back and "y" starts over. The second pass enters two
    // levels with separate subject numbers, again refusing a 0, and ends with "N" and a blank for
    // the save notice.
    std::string script = std::string("n") + "0\r " + "1\r " + "abc\r " + "3\r" + "1.5\rtwo\r 0\r3.25\r" + "q y" +
                         "0\r " + "-5\r " + "20\r" + "5\r21\r 20\r-1\r 1\r" + " " + "y" + "2\r" +
                         "0.00001234\r1234567\r" + "n" + "10\r0\r 5\r" + "10\r0\r" + " " + "N" + " ";
    Scripted s(script);
    // Goes in and out: blanks make opt2 ask where the data are, while a file name makes it read
    // that file without a question. On return it holds the name of the data file, here the save
    // file. The returned matrix belongs to the caller, who frees it with the row count.
    std::string name = "        ";
    int nd = -1;
    double **m = opt2(&nd, "baseline", name);
    // Every question, alert and show-back of both passes.
    expectgolden("typed_baseline.screen", s.sc.transcript, false);
    EXPECT_EQ(s.sc.input, "");
    ASSERT_EQ(nd, 2);
    EXPECT_EQ(name, "baseline.tmp");
    // Columns are dose, deaths, subjects and a mark for the set, 0 for baseline and 1 for
    // secondary. The matrix keeps what was typed, while the save file has six significant digits:
    // 1234567 is written as 1.23457e+06 and reads back as 1234570. Nothing of the three-level
    // first pass may remain.
    EXPECT_EQ(m[0][0], 0.00001234);
    EXPECT_EQ(m[1][0], 1234567);
    EXPECT_EQ(m[0][1], 10);
    EXPECT_EQ(m[1][2], 5);
    EXPECT_EQ(m[0][3], 0.0);
    EXPECT_EQ(m[1][3], 0.0);
    EXPECT_EQ(slurp("baseline.tmp"), "2\n1.234e-05 10 10\n1.23457e+06 0 5\n");

    // The save file reads back, rounded to 6 significant digits.
    int n2;
    double **back;
    ASSERT_EQ(readdata("baseline.tmp", &n2, &back), ReadStatus::ok);
    EXPECT_EQ(n2, 2);
    EXPECT_EQ(back[1][0], 1234570);
    free_dmatrix(back, n2);
    free_dmatrix(m, nd);
}

// A single level is allowed for the secondary set, whereas the typed baseline test has to go past
// a 1. With one level there is no question whether the levels have equal numbers of subjects, so
// 30 follows the dose directly.
TEST(DataEntry, SecondarySetOfOneDoseLevel)
{
    TempDir d;
    // Longer than nothing on purpose: the save must replace the old text whole. The save name has
    // the first eight letters of "secondary".
    spit("secondar.tmp", "old contents\n");
    Scripted s("n1\r1.78\r30\r14\r n ");
    std::string name = "        ";
    int nd = -1;
    double **m = opt2(&nd, "secondary", name);
    EXPECT_EQ(s.sc.transcript,
              screenhead + "\rAre secondary data in a file? (y or n) n\r\n\r\n" +
                  "\r\nsecondary data information\r\n~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n" +
                  "How many dose levels are there? 1\r\n\r\n** One dose level, equal slopes assumed!\r\n" +
                  "\r\nEnter dose level:\r\ndose 1? 1.78\r\n" +
                  "\r\nEnter the number of subjects per dose level: 30\r\n" +
                  "\r\nEnter total deaths at each dose level,\r\n from lowest to highest dose:\r\ndose 1? 14\r\n" +
                  "\r\nsecondary data\r\n~~~~~~~~~~~~~~\r\n  Dose    Deaths  Subjects\r\n" +
                  "     1.78        14        30\r\n" + noticealert(" ") +
                  "\rWould you like to re-enter the data (y/n)? n\r\n\r\n" + noticealert("data saved as secondar.tmp\r\n"));
    ASSERT_EQ(nd, 1);
    EXPECT_EQ(name, "secondar.tmp");
    EXPECT_EQ(m[0][3], 1.0);
    EXPECT_EQ(slurp("secondar.tmp"), "1\n1.78 14 30\n");
    free_dmatrix(m, nd);
}

TEST(DataEntry, SaveFileCannotBeCreated)
{
    TempDir d;
    ASSERT_EQ(mkdir("baseline.tmp", 0755), 0);
    // The last blank closes the alert about the file here, where it would otherwise close the save
    // notice. A failed save must not cost the user the typed data, so the matrix still comes back.
    Scripted s("n2\r1\r2\ry10\r1\r2\r n ");
    std::string name = "        ";
    int nd = -1;
    double **m = opt2(&nd, "baseline", name);
    std::string t = s.sc.transcript;
    EXPECT_EQ(t.substr(t.size() - erroralert("Cannot create data file - baseline.tmp: Is a directory").size()),
              erroralert("Cannot create data file - baseline.tmp: Is a directory"));
    ASSERT_EQ(nd, 2);   // the typed data are still returned
    EXPECT_EQ(m[1][1], 2);
    free_dmatrix(m, nd);
}

TEST(DataEntry, FileByTypedName)
{
    TempDir d;
    std::string longname = "data " + std::string(80, 'x') + ".dat";   // a space inside, beyond 63 characters
    // Numbers are separated by any white space, so the count and the first row may share a line
    // and the last row needs no line break. Subjects need not be whole, as 10.5 shows.
    spit(longname, "2 1.5 2 10\n2.5 5 10.5");
    Scripted s("y" + longname + "\r ");
    std::string name = "        ";
    int nd = -1;
    double **m = opt2(&nd, "baseline", name);
    EXPECT_EQ(s.sc.transcript, screenhead + "\rAre baseline data in a file? (y or n) y\r\n\r\n" +
                                   "Name of baseline data file:" + longname + "\r\n" +
                                   "\r\nbaseline data\r\n~~~~~~~~~~~~~~\r\n     Dose    Deaths  Subjects\r\n" +
                                   "      1.5         2        10\r\n      2.5         5      10.5\r\n" + noticealert(" "));
    EXPECT_EQ(name, longname);
    ASSERT_EQ(nd, 2);
    EXPECT_EQ(m[1][2], 10.5);
    EXPECT_EQ(m[1][3], 0.0);
    free_dmatrix(m, nd);
}

TEST(DataEntry, BadFiles)
{
    TempDir d;
    spit("short.dat", "3\n1 2 10\n2 4 10\n");
    spit("zero.dat", "0\n1 2 10\n");
    spit("neg.dat", "-3\n1 2 10\n");
    spit("huge.dat", "400000000\n1 2 10\n");
    spit("text.dat", "doses\n");
    spit("empty.dat", "");
    spit("comma.dat", "3\n1,2,50\n2 3 50\n3 4 50\n");
    spit("inf.dat", "3\n-inf 2 50\n");
    spit("unit.dat", "2\n1 2 10\n2.5mg 4 10\n");
    struct {
        const char *file, *alert;
    } cases[] = {
        {"absent.dat", "\r\n\nerror opening absent.dat: No such file or directory"},
        {"short.dat", "error reading data in short.dat: 3 dose levels announced, 2 found"},
        {"zero.dat", "error reading # doses in zero.dat"},
        {"neg.dat", "error reading # doses in neg.dat"},
        {"huge.dat", "error reading # doses in huge.dat: at most 10000000 dose levels"},
        {"text.dat", "error reading # doses in text.dat"},
        {"empty.dat", "error reading # doses in empty.dat"},
        {"comma.dat", "error reading data in comma.dat: line 2: '1,2,50' is not a number"},
        {"inf.dat", "error reading data in inf.dat: line 2: '-inf' is not a number"},
        {"unit.dat", "error reading data in unit.dat: line 3: '2.5mg' is not a number"},
    };
    for (auto &c : cases) {
        Scripted s(" ");
        std::string name = c.file;
        // Starts at -1 so that the 0 expected afterwards must have been set by opt2. On failure
        // the caller gets a null matrix and a count of 0, and has nothing to free.
        int nd = -1;
        EXPECT_EQ(opt2(&nd, "secondary", name), nullptr) << c.file;
        EXPECT_EQ(nd, 0) << c.file;
        EXPECT_EQ(s.sc.transcript, screenhead + "\r\n" + erroralert(c.alert)) << c.file;
    }
}

// Each typed entry takes only a number in full within its limits: the bad
// entry gets its alert and the same question again, then a good one is
// taken.  A two-level baseline set, one entry replaced in each case.
TEST(DataEntry, TypedValuesOnlyInFullAndWithinLimits)
{
    const std::string num = "Input error, please enter a number (use a decimal point)!";
    const std::string pos = "Input error, Please enter a positive number!";
    // The limits are tried one past the end, such as 10000001 levels and 1000000001 subjects. A
    // count must be plain digits, so "1e3" is refused as a count, whereas "2e9" for one level's
    // subjects is understood as a number and refused for its size.
    struct {
        const char *at;   // which entry: count, dose, subjects, each, deaths
        std::string bad, alert;
    } cases[] = {
        {"count", "2.5", pos},
        {"count", "8abc", pos},
        {"count", "1e3", pos},
        {"count", "10000001", "Input error, at most 10000000 dose levels!"},
        {"dose", "", num},
        {"dose", "1,5", num},
        {"dose", "abc", num},
        {"dose", "2.5abc", num},
        {"subjects", "abc", num},
        {"subjects", "1000000001", "Input error, at most 1000000000 subjects per dose level!"},
        {"each", "-3", pos},
        {"each", "0", pos},
        {"each", "2e9", "Input error, at most 1000000000 subjects per dose level!"},
        {"deaths", "abc", num},
        {"deaths", "-1", "Input error, number of deaths < 0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.at) + " " + c.bad);
        TempDir d;
        // Builds the keys for one entry. When this case targets the entry, the bad text goes first
        // with a blank to close its alert, then the good one: for dose and "abc" that is "abc\r
        // 1\r", otherwise just "1\r".
        auto entry = [&](const char *at, const std::string &good) {
            return std::string(c.at) == at ? c.bad + "\r " + good + "\r" : good + "\r";
        };
        // Subjects per level are asked for one by one only after "n" to the question about equal
        // numbers, so this case needs "n" and two entries where the others need "y" and one.
        bool each = std::string(c.at) == "each";
        std::string script = "n" + entry("count", "2") + entry("dose", "1") + "2\r" + (each ? "n" : "y") +
                             (each ? entry("each", "10") + "10\r" : entry("subjects", "10")) + entry("deaths", "3") +
                             "7\r" + " n ";
        Scripted s(script);
        std::string name = "        ";
        int nd = -1;
        double **m = opt2(&nd, "baseline", name);
        EXPECT_EQ(s.sc.input, "");
        EXPECT_NE(s.sc.transcript.find(c.bad + "\r\n" + erroralert(c.alert)), std::string::npos) << s.sc.transcript;
        ASSERT_EQ(nd, 2);
        // The same file in every case: a refused entry leaves no trace in the data, whichever
        // question it was given to.
        EXPECT_EQ(slurp("baseline.tmp"), "2\n1 3 10\n2 7 10\n");
        free_dmatrix(m, nd);
    }
}

// Names shown on the screen cannot drive the terminal; typed ones are
// echoed the same way.  Letters beyond ASCII stay as they are.
TEST(DataEntry, NamesShownWithoutControlCharacters)
{
    TempDir d;
    // The literal is split after \x9b because the following 2 is a hexadecimal digit and would be
    // read as part of the escape. The bytes C2 9B are the UTF-8 form of a control character, while
    // C5 9B is a letter that contains the same second byte.
    const std::string name = "a\x1b]0;x\x07\x9b" "2J\xc2\x9b\x7f\xc3\xa9\xc5\x9b.dat";
    // ESC, BEL, the lone 9B, the pair C2 9B and 7F each become one '?', so the pair does not count
    // twice. The two letters keep their bytes.
    const std::string shown = "a?]0;x??2J??\xc3\xa9\xc5\x9b.dat";
    Session b = runsession("  ", {name});
    EXPECT_NE(b.transcript.find(erroralert("\r\n\nerror opening " + shown + ": No such file or directory")), std::string::npos) << b.transcript;
    EXPECT_EQ(b.transcript.find("\x1b"), std::string::npos);
    // 0x9B only inside the letter it belongs to.
    EXPECT_EQ(count(b.transcript, "\x9b"), count(b.transcript, "\xc5\x9b"));

    // Typed: ESC and BEL are not echoed, the C1 bytes are shown as '?'.
    Scripted s("y" + name.substr(0, name.size() - 1) + "\r ");
    std::string typed = "        ";
    int nd = -1;
    EXPECT_EQ(opt2(&nd, "baseline", typed), nullptr);
    EXPECT_NE(s.sc.transcript.find("Name of baseline data file:a]0;x?2J?"), std::string::npos) << s.sc.transcript;
    EXPECT_EQ(count(s.sc.transcript, "\x9b"), count(s.sc.transcript, "\xc5\x9b"));
}

// The last report is kept, and nothing is ever written through a link:
// not talvorin.out, not a save file.
TEST(Menu, LastReportKeptAndNoWritingThroughLinks)
{
    TempDir d;
    const std::string beetle = srcpath("examples/beetle.dat");
    Session a = runsession("  n", {beetle});
    ASSERT_EQ(a.status, 0);
    // Starting a run moves a report with text in it to talvorin.out.bak. This run writes nothing,
    // so the next one finds an empty report and must leave the backup alone; otherwise two idle
    // runs would lose the last analysis.
    Session b = runsession(" 6");
    EXPECT_EQ(slurp("talvorin.out.bak"), a.report);
    EXPECT_EQ(b.report, "");
    // An empty report is simply replaced.
    Session c = runsession(" 6");
    EXPECT_EQ(slurp("talvorin.out.bak"), a.report);

    spit("victim", "keep me\n");
    ASSERT_EQ(unlink("talvorin.out"), 0);
    ASSERT_EQ(symlink("victim", "talvorin.out"), 0);
    // The link itself is moved to the backup name and a new file takes its place, so the report is
    // written there and victim keeps its text. The link replaces the earlier backup.
    Session l = runsession("  n", {beetle});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(slurp("victim"), "keep me\n");
    EXPECT_EQ(l.report, a.report);
    // readlink adds no terminating zero. The cleared array, with one byte held back, supplies it.
    char target[64] = {};
    EXPECT_GT(readlink("talvorin.out.bak", target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), "victim");

    ASSERT_EQ(symlink("victim", "baseline.tmp"), 0);
    Scripted s("n2\r1\r2\ry10\r1\r2\r n ");
    std::string name = "        ";
    int nd = -1;
    double **m = opt2(&nd, "baseline", name);
    // This is the system's text for ELOOP, the error open gives for a link it was told not to
    // follow. As with any failed save, the typed data are still returned.
    EXPECT_NE(s.sc.transcript.find(erroralert("Cannot create data file - baseline.tmp: Too many levels of symbolic links")), std::string::npos);
    EXPECT_EQ(slurp("victim"), "keep me\n");
    ASSERT_EQ(nd, 2);
    free_dmatrix(m, nd);
}

// Batch mode: a name is a name, even one that starts with a space; a file
// that cannot be read or a refused set gives status 1.
TEST(Menu, BatchModeStatusAndNames)
{
    TempDir d;
    spit(" b.dat", "3\n1 1 10\n2 5 10\n3 9 10\n");
    spit("zero.dat", "3\n1 0 0\n2 0 0\n3 0 0\n");
    // The second case expects two blanks before "absent.dat": one from the message and one from
    // the name itself, so the name was not trimmed. A set that is read but refused gives status 1
    // just as an unreadable file does.
    struct {
        std::vector<std::string> args;
        std::string script;
        int status;
        const char *shown;
    } cases[] = {
        {{" b.dat"}, "  n", 0, "PROBIT analysis completed"},
        {{" absent.dat"}, "  ", 1, "error opening  absent.dat"},
        {{"zero.dat"}, "   ", 1, "Baseline subjects must not all be 0!"},
        {{" b.dat", "absent.dat"}, "  n ", 1, "error opening absent.dat"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Session s = runsession(c.script, c.args);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.rest, "");
        EXPECT_EQ(s.transcript.find("Are baseline data in a file"), std::string::npos);
        EXPECT_NE(s.transcript.find(c.shown), std::string::npos) << s.transcript;
        // Ties the line to the report: it is shown once when something was written and not at all
        // when the report is empty.
        EXPECT_EQ(count(s.transcript, "has been stored in file talvorin.out\r\n"), s.report.empty() ? 0u : 1u);
    }
}

// Rows beyond the announced count: an alert when they read as further dose
// levels, and the announced rows are kept; notes after the rows stay silent.
TEST(DataEntry, FurtherRowsBeyondTheCount)
{
    TempDir d;
    const std::string rows = "4\n1 1 10\n2 3 10\n3 6 10\n4 8 10\n";
    const std::string alert =
        "more.dat announces 4 dose levels and further rows follow: only the first 4 are read";
    // A tail counts as a further row when its line holds three numbers and nothing else. A word
    // before or after them makes it a note, and "5 10" with the last 10 on the next line is no row
    // either, although white space is free within the announced rows.
    struct {
        std::string tail;
        bool alerted;
    } cases[] = {
        {"5 10 10\n", true},
        {"  5\t10 10", true},
        {"notes: 5 10 10\n", false},
        {"5 10 10 recheck\n", false},
        {"5 10\n10\n", false},
        {"", false},
    };
    for (auto &c : cases) {
        spit("more.dat", rows + c.tail);
        // Giving exactly the keys needed shows that the alert comes on top of the usual show-back
        // and does not replace it. The data are returned with 4 levels in both situations.
        Scripted s(c.alerted ? "  " : " ");   // the alert's key, then the show-back's
        std::string name = "more.dat";
        int nd = -1;
        double **m = opt2(&nd, "secondary", name);
        ASSERT_NE(m, nullptr) << c.tail;
        EXPECT_EQ(nd, 4);
        free_dmatrix(m, nd);
        EXPECT_EQ(s.sc.transcript.find(alert) != std::string::npos, c.alerted) << c.tail;
    }
}
