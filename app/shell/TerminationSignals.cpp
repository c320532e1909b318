#include "TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT};

// The pipe's write end, read by the handler; -1 while no object stands.
std::atomic<int> writeEnd{-1};
struct sigaction previousActions[2];

void noteSignal(int) {
    const int saved = errno;
    const int descriptor = writeEnd.load();
    if (descriptor >= 0) {
        const char byte = 1;
        // A full pipe already holds a pending quit; the byte may be dropped.
        [[maybe_unused]] const ssize_t written = ::write(descriptor, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    readEnd_ = ends[0];
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    writeEnd.store(ends[1]);
    reader_ = std::thread([this] {
        char byte = 0;
        for (;;) {
            const ssize_t got = ::read(readEnd_, &byte, 1);
            if (got > 0) {
                onSignal_();
            } else if (got == 0 || errno != EINTR) {
                return;  // the write end closed: the object is going
            }
        }
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) {
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
}

TerminationSignals::~TerminationSignals() {
    if (readEnd_ < 0) return;
    for (int i = 0; i < 2; ++i) {
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    }
    const int descriptor = writeEnd.exchange(-1);
    ::close(descriptor);
    reader_.join();
    ::close(readEnd_);
}
