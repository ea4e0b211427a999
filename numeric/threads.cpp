// Work shared out over threads, and allocators that throw while a session runs.
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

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
