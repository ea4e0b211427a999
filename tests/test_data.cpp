// Reading data files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/data.h"
#include "numeric/numeric.h"
#include "tests/testutil.h"

TEST(Data, ParsesFiles)
{
    struct {
        const char *text;
        ReadStatus result;
        int n;
        double last[3];   // dose, deaths, subjects of the last row
    } cases[] = {
        {"3\n1.5 2 10\n2.5 5 10\n3.5 9 10\n", ReadStatus::ok, 3, {3.5, 9, 10}},
        {"3 1.5 2 10 2.5 5 10 3.5 9 10", ReadStatus::ok, 3, {3.5, 9, 10}},   // one line, no line end
        {"  2\t\r\n-1e-1\t0 20\n\n +0.25 1.5 -3\n", ReadStatus::ok, 2, {0.25, 1.5, -3}},
        {"1\n1.7 31 60\nthe rest is ignored\n", ReadStatus::ok, 1, {1.7, 31, 60}},
        {"2\n1 2 3\n4 5 6 7 8\n", ReadStatus::ok, 2, {4, 5, 6}},
        {"", ReadStatus::count, 0, {}},
        {"   \n", ReadStatus::count, 0, {}},
        {"five\n1 2 3\n", ReadStatus::count, 0, {}},
        {"0\n", ReadStatus::count, 0, {}},
        {"0\n1 2 3\n", ReadStatus::count, 0, {}},
        {"-2\n1 2 3\n4 5 6\n", ReadStatus::count, 0, {}},
        {"2147483648\n1 2 3\n", ReadStatus::count, 0, {}},
        {"5\n1 2 10\n2 4 10\n3 6 10\n4 8 10\n", ReadStatus::data, 0, {}},   // a row short
        {"2\n1 2 10\n2 4\n", ReadStatus::data, 0, {}},
        {"2\n1 2 10\n2 four 10\n", ReadStatus::data, 0, {}},
        {"2\n1 2 10\n2,5 4 10\n", ReadStatus::data, 0, {}},
        {"2.5\n1 2 10\n", ReadStatus::data, 0, {}},
        {"2\n1 2 10\nnan 4 10\n", ReadStatus::data, 0, {}},   // "%lf" reads decimal numbers only
        {"2\n1 2 10\n2 inf 10\n", ReadStatus::data, 0, {}},
        {"2\n1 2 10\n0x2 4 10\n", ReadStatus::data, 0, {}},    // the 0 is read, "x2" is not a number
        {"2\n1 2 10\n2 4 1e999\n", ReadStatus::data, 0, {}},   // "%d" takes the 2; ".5 1 2" is row one, row two is short
    };
    for (auto &c : cases) {
        int n = -1;
        double **m = reinterpret_cast<double **>(1);
        std::string t(c.text);
        EXPECT_EQ(parsedata(t.data(), t.size(), &n, &m), c.result) << c.text;
        EXPECT_EQ(n, c.n) << c.text;
        if (c.result != ReadStatus::ok) {
            EXPECT_EQ(m, nullptr) << c.text;
            continue;
        }
        for (int j = 0; j < 3; j++)
            EXPECT_EQ(m[n - 1][j], c.last[j]) << c.text;
        free_dmatrix(m, n);
    }
}

// What a refused row's message says: the line (CR alone ends one too) and
// whether the text is no number or one beyond the range of a double.
TEST(Data, RefusedRowsNamed)
{
    struct {
        const char *text, *why;
    } cases[] = {
        {"2\n1 2 10\n1e-400 4 10\n", "error reading data in f.dat: line 3: '1e-400' is out of range"},
        {"2\n1 2 10\n2 4 1e999\n", "error reading data in f.dat: line 3: '1e999' is out of range"},
        {"2\n1 2 10\n-1e-99999 4 10\n", "error reading data in f.dat: line 3: '-1e-99999' is out of range"},
        {"2\r1 2 10\r2 four 10\r", "error reading data in f.dat: line 3: 'four' is not a number"},
        {"2\r\n1 2 10\r\n2 four 10\r\n", "error reading data in f.dat: line 3: 'four' is not a number"},
        {"2\n1 2 10\n1e-400x 4 10\n", "error reading data in f.dat: line 3: '1e-400x' is not a number"},
    };
    for (auto &c : cases) {
        int n, found, want;
        double **m;
        ReadInfo info;
        ReadStatus r = parsedata(c.text, std::strlen(c.text), &n, &m, &found, &want, &info);
        EXPECT_EQ(readmessage(r, "f.dat", 0, info, found, want), c.why) << c.text;
    }
    // 0 written as 0 is 0; a tiny number that a double holds is kept.
    std::string t = "3\n0e-400 1 10\n4.9e-324 2 10\n-0.000e5 3 10\n";
    int n;
    double **m;
    ASSERT_EQ(parsedata(t.data(), t.size(), &n, &m), ReadStatus::ok);
    EXPECT_EQ(m[0][0], 0);
    EXPECT_GT(m[1][0], 0);
    EXPECT_EQ(m[2][0], 0);
    free_dmatrix(m, n);
}

TEST(Data, HugeCountWithFewRowsFailsPromptly)
{
    auto t0 = std::chrono::steady_clock::now();
    int n;
    double **m;
    // Beyond the limit nothing is read; within it only the rows present.
    std::string t = "400000000\n1 2 3\n4 5 6\n";
    EXPECT_EQ(parsedata(t.data(), t.size(), &n, &m), ReadStatus::many);
    EXPECT_EQ(n, 0);
    int found = -1, want = -1;
    t = "10000000\n1 2 3\n4 5 6\n";
    EXPECT_EQ(parsedata(t.data(), t.size(), &n, &m, &found, &want), ReadStatus::data);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(want, 10000000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(Data, ReadsNamedFiles)
{
    TempDir d;
    int n = -1;
    double **m = nullptr;
    EXPECT_EQ(readdata("absent.dat", &n, &m), ReadStatus::open);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m, nullptr);

    // Names of any length are used whole.
    std::string longname(120, 'x');
    longname += ".dat";
    spit(longname, "2\n1 2 3\n4 5 6\n");
    EXPECT_EQ(readdata(longname, &n, &m), ReadStatus::ok);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(m[1][2], 6);
    free_dmatrix(m, n);

    ASSERT_EQ(readdata(srcpath("examples/beetle.dat"), &n, &m), ReadStatus::ok);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(m[0][0], 1.6907);
    EXPECT_EQ(m[7][1], 60);
    EXPECT_EQ(m[3][2], 56);
    free_dmatrix(m, n);
}

// The reader holds no more than the next number: a number longer than 4096
// bytes is none, endless input ends promptly with the error, whitespace is
// free, a byte-order mark is skipped, a directory cannot be opened.
TEST(Data, ReadsAsItGoes)
{
    TempDir d;
    const std::string digits4096 = std::string(4095, '0') + "2";
    struct {
        const char *name;
        std::string text;
        ReadStatus result;
        int n;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" "2\n1 2 10\n2 4 10\n", ReadStatus::ok, 2},
        {"mark alone", "\xEF\xBB\xBF", ReadStatus::count, 0},
        {"count of 4096 bytes", digits4096 + " 1 2 3 4 5 6", ReadStatus::ok, 2},
        {"count of 4097 bytes", "0" + digits4096 + " 1 2 3 4 5 6", ReadStatus::count, 0},
        {"dose of 4096 bytes", "2\n1 2 3\n" + std::string(4095, '0') + "4 5 6", ReadStatus::ok, 2},
        {"dose of 4097 bytes", "2\n1 2 3\n" + std::string(4096, '0') + "4 5 6", ReadStatus::data, 0},
        {"a megabyte of zeros", std::string(1 << 20, '0'), ReadStatus::count, 0},
        {"zeros after the count", "2 " + std::string(1 << 20, '0'), ReadStatus::data, 0},
        {"a megabyte of whitespace first", std::string(1 << 20, ' ') + "2\n1 2 3\n4 5 6", ReadStatus::ok, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        spit("f.dat", c.text);
        int n = -1;
        double **m = nullptr;
        EXPECT_EQ(readdata("f.dat", &n, &m), c.result);
        EXPECT_EQ(n, c.n);
        if (m)
            free_dmatrix(m, n);
        // The same through the in-memory entry.
        EXPECT_EQ(parsedata(c.text.data(), c.text.size(), &n, &m), c.result);
        if (m)
            free_dmatrix(m, n);
    }
    int n = -1;
    double **m = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(readdata("/dev/zero", &n, &m), ReadStatus::count);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_EQ(mkdir("dir.dat", 0755), 0);
    EXPECT_EQ(readdata("dir.dat", &n, &m), ReadStatus::open);
}

// A tabular file is read whole, once: up to its limit, beyond which it is
// refused before it is read (a file on disk) or as soon as the limit is
// passed (a pipe).
TEST(Data, TabularFileTooLarge)
{
    TempDir d;
    const std::string text = "strain,dose,dead,n\nA,1,2,10\nA,2,5,10\n";
    spit("t.csv", text);
    for (size_t limit : {text.size(), text.size() - 1}) {
        SCOPED_TRACE(limit);
        bool fits = limit >= text.size();
        std::string want = "t.csv: file too large (more than " + std::to_string(limit) +
                           " bytes, 100 for each of at most 10000000 dose levels)";
        DataInput disk;
        ASSERT_TRUE(disk.open("t.csv"));
        ASSERT_TRUE(disk.tabular());
        Table t;
        std::string why;
        EXPECT_EQ(readtable(disk, "t.csv", t, &why, limit), fits);
        EXPECT_EQ(why, fits ? "" : want);

        int fd[2];
        ASSERT_EQ(pipe(fd), 0);
        ASSERT_EQ(write(fd[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd[1]);
        DataInput piped;
        ASSERT_TRUE(piped.open("/dev/fd/" + std::to_string(fd[0])));
        close(fd[0]);
        why.clear();
        EXPECT_EQ(readtable(piped, "t.csv", t, &why, limit), fits);
        EXPECT_EQ(why, fits ? "" : want);
        if (fits) {
            EXPECT_EQ(t.pops[0].rows.size(), 2u);
        }
    }
    // At the program's own limit a file on disk is refused unread.
    int fd = open("huge.csv", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(MAXTABLE) + 1), 0);
    close(fd);
    auto t0 = std::chrono::steady_clock::now();
    DataInput huge;
    ASSERT_TRUE(huge.open("huge.csv"));
    Table t;
    std::string why;
    EXPECT_FALSE(readtable(huge, "huge.csv", t, &why));
    EXPECT_EQ(why, "huge.csv: file too large (more than 1000000000 bytes, 100 for each of at most 10000000 dose levels)");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}
