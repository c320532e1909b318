/*
 * Holds the process-wide main queue, main thread and handlers of the kit. initialize() stores the
 * queue and the calling thread, and the clock and the thread check are answered from those, with
 * fallbacks until then. The queue and thread are atomics that can be read from any thread; the
 * handlers are plain statics, to be set before other threads use them.
 */
#include "Kit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "MainQueue.h"

namespace kit {
namespace {

std::atomic<zq::dispatch::MainQueue*> currentQueue{nullptr};
std::atomic<std::thread::id> mainThreadId{};

}  // namespace

void initialize(zq::dispatch::MainQueue& queue) {
    // Only the address is kept, so the queue must outlive its use here.
    currentQueue.store(&queue);
    mainThreadId.store(std::this_thread::get_id());
}

zq::dispatch::MainQueue& mainQueue() {
    auto* queue = currentQueue.load();
    return queue != nullptr ? *queue : zq::dispatch::MainQueue::shared();
}

bool isMainThread() {
    const auto id = mainThreadId.load();
    // A default id belongs to no thread: it means that initialize() has not run.
    return id == std::thread::id{} || id == std::this_thread::get_id();
}

double mediaTime() {
    const auto now = mainQueue().clock().now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

ThreadViolationHandler& threadViolationHandler() {
    static ThreadViolationHandler handler;
    return handler;
}

DebugLineSink& debugLineSink() {
    static DebugLineSink sink;
    return sink;
}

void debugLine(const std::string& line) {
    // Image lookups may report from any thread.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    auto& sink = debugLineSink();
    if (sink) {
        // The sink runs under the lock, so it must not call debugLine itself.
        sink(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

namespace detail {

void checkMainThread(const char* function) {
    if (isMainThread()) {
        return;
    }
    auto& handler = threadViolationHandler();
    if (handler) {
        // When the handler returns, the offending call carries on.
        handler(function);
        return;
    }
    std::fprintf(stderr, "kit: %s called off the main thread\n", function);
    std::abort();
}

}  // namespace detail
}  // namespace kit
