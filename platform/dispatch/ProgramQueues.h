#pragma once

#include <chrono>

namespace zq::dispatch {

class ConcurrentQueue;
class SerialQueue;

// The queues that live as long as the program (`SerialQueue::forProgram`,
// `ConcurrentQueue::global`) are never destroyed: a static destructor that joined one would run
// its tasks while the program's end takes away what they read. The program ends their work
// itself, before it returns from main. One that does not (a test) has each stopped during static
// destruction where a static queue made at the same moment would have been joined (waiting up
// to 30 s for its running task): before the objects made before it, the clock its worker waits
// on among them, but not before those made after it.
namespace programQueues {
void add(SerialQueue& queue);
void add(ConcurrentQueue& queue);
}  // namespace programQueues

// Stops every queue of the program, in the order they were made (each drops the tasks it has not
// begun and takes no more, then its workers are joined), within `limit` of real time for all of
// them together. Answers whether every worker ended: when not, a task still runs (waiting for
// the main thread, say) and the program must end without its static destructors. From the main
// thread, never from a task of one of the queues.
bool stopProgramQueues(std::chrono::milliseconds limit);

}  // namespace zq::dispatch
