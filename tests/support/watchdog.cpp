/*
 * Runs a function on a second thread and ends the whole process if it overruns its limit;
 * otherwise an exception from it is rethrown to the caller.
 */
#include "tests/support/watchdog.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace test_support {

void RunWithin(std::chrono::seconds limit, const std::string& what,
               const std::function<void()>& body) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread runner([&] {
        try {
            body();
        } catch (...) {
            // Kept for the caller, since an exception leaving a thread's function would end the
            // process. It is read only after join, so it needs no lock.
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wakeups and a body that finished before the wait began.
    if (!finished.wait_for(lock, limit, [&done] { return done; })) {
        // The runner cannot be stopped or joined: leave at once.
        std::cerr << what << " did not finish within " << limit.count() << " s: it hangs"
                  << std::endl;
        // Skips destructors, among them that of the still joinable runner, which would call
        // std::terminate.
        std::_Exit(EXIT_FAILURE);
    }
    lock.unlock();
    runner.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace test_support
