#include "ProgramQueues.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include "ConcurrentQueue.h"
#include "SerialQueue.h"

namespace zq::dispatch {

namespace {

using Stop = std::function<bool(std::chrono::milliseconds)>;

struct Registry {
    std::mutex mutex;
    std::vector<Stop> stops;
    std::size_t atExit = 0;  // the queues whose exit handler has not run yet
};

// Never destroyed either: a queue may be made for the program during static destruction.
Registry& registry() {
    static auto* made = new Registry;
    return *made;
}

// A program that does not stop its queues itself (a test, a tool) still has each stopped during
// static destruction where a static queue made at the same moment would have been joined: the
// exit handler registered as the queue is made runs in the reverse order of the queue's making
// among the static objects, and stops the newest queue not yet so handled. So a queue goes before
// the objects made before it (the steady clock its worker waits on among them).
void stopNewestAtExit() {
    Stop stop;
    {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        if (all.atExit == 0) {
            return;
        }
        stop = all.stops[--all.atExit];
    }
    stop(std::chrono::seconds(30));
}

void addStop(Stop stop) {
    Registry& all = registry();
    {
        std::lock_guard lock(all.mutex);
        all.stops.push_back(std::move(stop));
        all.atExit = all.stops.size();
    }
    std::atexit(&stopNewestAtExit);
}

}  // namespace

void programQueues::add(SerialQueue& queue) {
    addStop([&queue](std::chrono::milliseconds limit) { return queue.stop(limit); });
}

void programQueues::add(ConcurrentQueue& queue) {
    addStop([&queue](std::chrono::milliseconds limit) { return queue.stop(limit); });
}

bool stopProgramQueues(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<Stop> stops;
    {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        stops = all.stops;
    }
    bool ended = true;
    for (const Stop& stop : stops) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        ended = stop(std::max(left, std::chrono::milliseconds(0))) && ended;
    }
    return ended;
}

}  // namespace zq::dispatch
