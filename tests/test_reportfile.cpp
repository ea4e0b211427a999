// The report file's own buffer: what reaches the disk when, and what a
// stop by a signal keeps.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "console/console.h"
#include "shell/shell.h"
#include "tests/testutil.h"

namespace {

// What a signal handler writes after the whole lines.
const std::string cut = "Run stopped by a signal: the rest of this report was lost.\n";

} // namespace

TEST(ReportFile, HeldUntilFlushedAndWholeLinesOnASignal)
{
    TempDir d;
    FILE *s = reportopen("r.out");
    ASSERT_NE(s, nullptr);
    fprintf(s, "first line\nsecond ");
    EXPECT_EQ(slurp("r.out"), "");   // held, not written line by line
    // What a signal handler writes: the whole lines only, then the line
    // that says so (the program ends there; here it goes on).
    flushfiles(true);
    EXPECT_EQ(slurp("r.out"), "first line\n" + cut);
    fprintf(s, "line\nthird");
    flushfiles(true);
    EXPECT_EQ(slurp("r.out"), "first line\n" + cut + "second line\n" + cut);
    // Before a wait, all of it.
    flushfiles();
    EXPECT_EQ(slurp("r.out"), "first line\n" + cut + "second line\n" + cut + "third");
    fprintf(s, " line\n");
    EXPECT_EQ(reportflush(), 0);
    EXPECT_EQ(std::fclose(s), 0);
    EXPECT_EQ(slurp("r.out"), "first line\n" + cut + "second line\n" + cut + "third line\n");
}

TEST(ReportFile, MoreThanTheBuffer)
{
    // Rows that cross the buffer's end, a line longer than the buffer, and
    // a signal after each: the file always holds every whole line and the
    // signal's line, and in the end everything in order.
    TempDir d;
    FILE *s = reportopen("r.out");
    ASSERT_NE(s, nullptr);
    std::string want;
    for (int i = 0; i < 5000; i++) {
        std::string row = "        " + std::to_string(i) + " or " + std::to_string(100000 - i) + "         0.0000\n";
        fprintf(s, "%s", row.c_str());
        want += row;
        if (i % 997 == 0) {
            fprintf(s, "part of a line");
            flushfiles(true);
            want += cut;
            ASSERT_EQ(slurp("r.out"), want) << i;
            fprintf(s, " ends here\n");
            want += "part of a line ends here\n";
        }
    }
    std::string longline(200000, 'x');
    fprintf(s, "%s\n", longline.c_str());
    want += longline + "\n";
    EXPECT_EQ(std::fclose(s), 0);
    EXPECT_EQ(slurp("r.out"), want);
}

TEST(ReportFile, FailedWritesAreKept)
{
    FILE *s = reportopen("/dev/full", true);
    if (!s)
        GTEST_SKIP() << "no /dev/full";
    fprintf(s, "a line\n");
    EXPECT_EQ(reportflush(), EOF);
    EXPECT_EQ(reporterror(), ENOSPC);
    EXPECT_EQ(reportflush(), 0);   // nothing new has failed
    fprintf(s, "another\n");
    EXPECT_NE(std::fclose(s), 0);
    EXPECT_EQ(reporterror(), ENOSPC);
    EXPECT_EQ(reporterror(), 0);   // taken once
}

// A descriptor of the caller's is written through as it is, also when the
// caller left it non-blocking and the reader is slow: no text is lost.
TEST(ReportFile, TheCallersNonBlockingPipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t k;
        while ((k = read(p[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(k));
            usleep(200);
        }
    });
    std::string name = "/dev/fd/" + std::to_string(p[1]);
    FILE *s = reportopen(name.c_str(), true);
    ASSERT_NE(s, nullptr);
    std::string want;
    for (int i = 0; i < 20000; i++) {
        std::string row = "row " + std::to_string(i) + "\n";
        fprintf(s, "%s", row.c_str());
        want += row;
    }
    EXPECT_EQ(std::fclose(s), 0);
    EXPECT_EQ(reporterror(), 0);
    // Ours was a duplicate: the caller's descriptor is still open.
    EXPECT_NE(fcntl(p[1], F_GETFD), -1);
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, want);
}
