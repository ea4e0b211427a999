// Work shared out over threads, and allocators that throw while a session runs.
#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "console/console.h"
#include "numeric/numeric.h"

int runthreads(int n, const std::function<void()> &work)
{
    std::exception_ptr failed;
    std::atomic<bool> caught(false);
    auto guarded = [&] {
        try {
            work();
        } catch (...) {
            if (!caught.exchange(true))
                failed = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < n; t++) {
        // A process or memory limit refuses threads: the ones made do it all.
        try {
            pool.emplace_back(guarded);
        } catch (const std::system_error &) {
            break;
        }
    }
    guarded();
    for (std::thread &t : pool)
        t.join();
    if (failed)
        std::rethrow_exception(failed);
    return static_cast<int>(pool.size()) + 1;
}

void parallelfor(int n, int threads, const std::function<void(int)> &job,
                 const std::function<void(const std::function<void()> &)> &within)
{
    if (n <= 0)
        return;
    std::atomic<int> next(0);
    std::atomic<bool> stop(false);
    std::function<void()> run = [&] {
        try {
            for (int i; !stop && (i = next++) < n;)
                job(i);
        } catch (...) {
            stop = true;
            throw;
        }
    };
    runthreads(std::max(1, std::min(threads, n)), [&] {
        quietscreen quiet;
        if (within)
            within(run);
        else
            run();
    });
}
