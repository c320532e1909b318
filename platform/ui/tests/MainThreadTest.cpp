/*
 * Checks that a View method called off the main thread is reported by name to the violation
 * handler, while the same call on the main thread is not.
 */
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Kit.h"
#include "KitFixture.h"
#include "View.h"

namespace kit {
namespace {

class MainThreadTest : public KitFixture {};

TEST_F(MainThreadTest, anEntryCalledFromAWorkerReachesTheRecorder) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out of release builds";
#endif
    std::mutex mutex;
    std::vector<std::string> violations;
    threadViolationHandler() = [&](std::string_view function) {
        // The handler runs on the offending thread, hence the lock.
        std::lock_guard lock(mutex);
        violations.emplace_back(function);
    };
    auto view = make<View>();
    EXPECT_TRUE(isMainThread());
    // Starts as true so that only the worker can make the later check pass.
    bool workerIsMain = true;
    std::thread worker([&] {
        workerIsMain = isMainThread();
        view->setTag(3);
    });
    // Joining first makes the unlocked reads below free of races.
    worker.join();
    view->setTag(4);
    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(violations, (std::vector<std::string>{"setTag"}));
}

}  // namespace
}  // namespace kit
