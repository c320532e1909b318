#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

// Runs a scenario that would deadlock if the code under test were wrong. When it has not
// finished within the limit the process reports the hang and ends, instead of hanging CTest.
inline void runWithWatchdog(const char* what, const std::function<void()>& scenario,
                            std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::packaged_task<void()> task(scenario);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << ": no end within " << limit.count() << " s (deadlock)";
        std::fprintf(stderr, "watchdog: %s hangs; ending the test process\n", what);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}
