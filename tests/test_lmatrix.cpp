// Vector and matrix allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "numeric/numeric.h"
#include "tests/testutil.h"

// Checks the numeric vector and matrix allocators from both sides: sizes that must work are
// filled, read back and released, while sizes of zero or less must stop the program with an exact
// message. In-process tests catch the stop as a ScriptExit and read the console text from a
// Scripted object; a death test repeats one case as a real process exit. Releasing a matrix takes
// the row count it was allocated with.
TEST(Lmatrix, SmallestAllocationsAreUsable)
{
    double *v = dvector(1);
    v[0] = 2.5;
    EXPECT_EQ(v[0], 2.5);
    free_dvector(v);
    double **m = dmatrix(1, 1);
    m[0][0] = -1;
    EXPECT_EQ(m[0][0], -1);
    free_dmatrix(m, 1);

    // Rows are separate blocks, each released (the sanitizer build checks it).
    int **im = imatrix(3, 2);
    long **lm = lmatrix(3, 2);
    float **fm = matrix(3, 2);
    double **dm = dmatrix(3, 2);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 2; j++) {
            im[i][j] = i * 2 + j;
            lm[i][j] = i * 2 + j;
            fm[i][j] = static_cast<float>(i * 2 + j);
            dm[i][j] = i * 2 + j;
        }
    EXPECT_NE(dm[0], dm[1]);
    // Each matrix holds 2 * 2 + 1 = 5 at [2][1], so the four add up to 20, exact in float too.
    EXPECT_EQ(im[2][1] + lm[2][1] + fm[2][1] + dm[2][1], 20);
    free_imatrix(im, 3);
    free_lmatrix(lm, 3);
    free_matrix(fm, 3);
    free_dmatrix(dm, 3);
    free_ivector(ivector(4));
    free_lvector(lvector(4));
    free_vector(vector(4));
}

TEST(Lmatrix, FailuresEndWithTheirMessage)
{
    struct {
        std::function<void()> call;
        const char *msg;
    } cases[] = {
        {[] { ivector(0); }, "\n allocation failure in ivector()\n"},
        {[] { lvector(-1); }, "\n allocation failure in lvector()\n"},
        {[] { vector(0); }, "\n allocation failure in dvector()\n"},
        {[] { dvector(0); }, "\n allocation failure in dvector()\n"},
        {[] { imatrix(0, 3); }, "\n allocation failure 1 in imatrix()\n"},
        {[] { imatrix(2, 0); }, "\n allocation failure 2 in imatrix()\n"},
        {[] { lmatrix(0, 3); }, "\n allocation failure 1 in lmatrix()\n"},
        {[] { lmatrix(2, -1); }, "\n allocation failure 2 in lmatrix()\n"},
        {[] { matrix(-4, 3); }, "\n allocation failure 1 in matrix()\n"},
        {[] { matrix(2, 0); }, "\n allocation failure 2 in matrix()\n"},
        {[] { dmatrix(0, 4); }, "\n allocation failure 1 in dmatrix()\n"},
        {[] { dmatrix(3, 0); }, "\n allocation failure 2 in dmatrix()\n"},
    };
    for (auto &c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // A failed matrix keeps the blocks it got: the program is ending.
        __lsan::ScopedDisabler keep;
#endif
        Scripted s("");
        // Earlier output must survive: the message is expected after this text, not in its place.
        cprintf("screen ");
        // A call that returns normally leaves -1 here and so fails the status check.
        int status = -1;
        try {
            c.call();
        } catch (const ScriptExit &e) {
            status = e.status;
        }
        EXPECT_EQ(status, 1) << c.msg;
        EXPECT_EQ(s.sc.transcript, std::string("screen ") + c.msg);
    }
}

// EXPECT_EXIT runs the block in a child process, so the redirection leaves the test runner's own
// output alone.
TEST(LmatrixDeathTest, RealProcessEndsWithStatusOne)
{
    // The terminal console writes to standard output; send that to the
    // error stream where the death test looks.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            dmatrix(0, 4);
        },
        ::testing::ExitedWithCode(1), "allocation failure 1 in dmatrix\\(\\)");
}

// Work shared out: each item once whatever the threads, each thread inside
// its own set-up; a failure in one item reaches the caller.
TEST(Threads, ParallelForEachItemOnceAndForwardsFailure)
{
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> seen(500);
        std::atomic<int> setups(0);
        parallelfor(500, threads, [&](int i) { seen[static_cast<size_t>(i)]++; },
                    [&](const std::function<void()> &run) {
                        setups++;
                        run();
                    });
        for (const auto &s : seen)
            EXPECT_EQ(s.load(), 1);
        EXPECT_GE(setups.load(), 1);
        EXPECT_LE(setups.load(), threads);
        std::atomic<int> ran(0);
        EXPECT_THROW(parallelfor(500, threads, [&](int i) {
                         ran++;
                         if (i == 7)
                             throw std::runtime_error("item 7");
                     }),
                     std::runtime_error);
        if (threads == 1) {
            EXPECT_EQ(ran.load(), 8);   // none taken after the failure
        }
    }
    parallelfor(0, 4, [](int) { FAIL() << "no items, no calls"; });
}
