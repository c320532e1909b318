#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zq::dispatch {
class MainQueue;
}

// Process-wide settings of the view kit: which queue and thread are the main ones, the kit's
// clock, the main-thread check and the sink of its diagnostic lines.
namespace kit {

// Called once by the thread that pumps `mainQueue`; from then on that thread is the main thread
// and the queue's clock is the kit's clock. A later call (a test fixture) replaces both.
void initialize(zq::dispatch::MainQueue& mainQueue);

// The queue given to initialize (the process-wide main queue when none was given).
zq::dispatch::MainQueue& mainQueue();

// True on the main thread, and on every thread before initialize has been called. Any thread.
bool isMainThread();

// The main queue's clock in seconds (timestamps, tap tempo, countdowns). Any thread.
double mediaTime();

// Called with the function's name when a main-thread-only entry runs on another thread. Empty
// (the default) prints "kit: <function> called off the main thread" and aborts; tests may put a
// recorder here before they start workers.
using ThreadViolationHandler = std::function<void(std::string_view function)>;
ThreadViolationHandler& threadViolationHandler();

// Where the kit's diagnostic lines go (one line each, no newline). Empty (the default) writes
// them to standard error.
using DebugLineSink = std::function<void(const std::string& line)>;
DebugLineSink& debugLineSink();
void debugLine(const std::string& line);

namespace detail {
void checkMainThread(const char* function);
}

}  // namespace kit

// Opens every main-thread-only entry of the kit; empty in release builds.
#ifdef NDEBUG
#define KIT_ASSERT_MAIN_THREAD() ((void)0)
#else
#define KIT_ASSERT_MAIN_THREAD() ::kit::detail::checkMainThread(__func__)
#endif
