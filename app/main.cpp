// The composition root: the one program that links the kit's Qt backend, the screen libraries and
// the demonstration vezurozer, and hands them to the application shell.
#include "ApplicationComposition.h"
#include "Bundle.h"
#include "QorDozoreApplication.h"
#include "QtBackend.h"
#ifdef ZQ_PROGRAM_UNDER_TEST
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ConcurrentQueue.h"
#include "InstanceActivation.h"
#include "InstanceLock.h"
#include "SerialQueue.h"

namespace {

std::atomic<bool> mainReturned{false};

// Work that keeps a queue of the program busy to its end, as the librarian's reads do while a
// list syncs: every millisecond a task that says so when it runs after main has returned, that
// is while static destruction takes away what such tasks read.
void keepBusy(zq::dispatch::DispatchQueue& queue) {
    queue.asyncAfter(std::chrono::milliseconds(1), [&queue] {
        if (mainReturned.load()) std::fputs("Qor Dozore under test: a queue's task ran after main returned\n", stderr);
        keepBusy(queue);
    });
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef ZQ_PROGRAM_UNDER_TEST
    // The program as its tests run it (built with the tests only, never installed): the per-user
    // fallback of the instance lock lies below the test's own folder, so that no run meets
    // another's lock or a real instance's.
    if (const char* root = std::getenv("QORDOZORE_TEST_INSTANCE_LOCK_ROOT"); root != nullptr && root[0] == '/') {
        InstanceLock::setProgramFallbackRoot(root);
    }
    // A start that stops itself once it holds the lock, before a second start can reach it, so
    // that the tests start that second one in the moment a desktop may hit by chance.
    if (const char* stop = std::getenv("QORDOZORE_TEST_STOP_BEFORE_LISTENING"); stop != nullptr && stop[0] == '1') {
        InstanceActivation::setBeforeListening([] { std::raise(SIGSTOP); });
    }
    // Queues of the program kept busy from the start to the end, and an end after main that
    // takes a while, as static destruction may: a task that runs after main returned says so.
    const char* busy = std::getenv("QORDOZORE_TEST_BUSY_QUEUES");
    const bool busyQueues = busy != nullptr && busy[0] == '1';
    if (busyQueues) {
        keepBusy(zq::dispatch::ConcurrentQueue::global());
        keepBusy(zq::dispatch::SerialQueue::forProgram("busy until the end"));
    }
#endif
    AppComposition composition = applicationComposition();
    composition.installBackend = [](int& count, char** arguments, std::string& reason) {
        return kit::qt::installOnDisplay(
            count, arguments, {"Qor Dozore", "qordozore", {Bundle::main().resourcePath() + "/images/AppIcon.png"}},
            reason);
    };
    composition.uninstallBackend = [] { kit::qt::uninstall(); };
    composition.bringToFront = [](kit::Window& window) { kit::qt::bringToFront(window); };
#ifdef ZQ_PROGRAM_UNDER_TEST
    const int status = QorDozoreApplication::main(argc, argv, composition);
    mainReturned = true;
    if (busyQueues) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return status;
#else
    return QorDozoreApplication::main(argc, argv, composition);
#endif
}
