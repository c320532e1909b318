/*
 * Stands in for a real transport inside one process. SendMessage records the frame and runs the
 * responder on the caller's thread; the replies are queued, and the receive thread offers each to
 * the registered filters. WaitForReply sleeps until its filter has claimed a frame. One mutex
 * guards the shared state, inbound_ wakes the receive thread and handed_ wakes the waiters. A
 * filter has to be registered before its frame is handed out, because unclaimed frames are not
 * kept.
 */
#include "LoopbackSIService.h"

#include <algorithm>

#include "ZqTime.h"

namespace zqtest {
namespace {

struct Locked {
    explicit Locked(ZqMutex& m) : mutex(m) { mutex.lock(); }
    ~Locked() { mutex.unlock(); }
    ZqMutex& mutex;
};

}  // namespace

// The thread starts using the mutex, conditions and queue at once, so thread_ has to stay the last
// member declared, constructed after all of them.
LoopbackSIService::LoopbackSIService() : thread_([this] { ReceiveLoop(); }) {}

LoopbackSIService::~LoopbackSIService() {
    {
        // The inner scope releases the lock before the join; otherwise the receive thread could
        // not get the mutex back to see stop_, and the join would hang.
        Locked lock(mutex_);
        stop_ = true;
        inbound_.broadcast();
    }
    thread_.join();
}

void LoopbackSIService::SetResponder(Responder responder) {
    Locked lock(mutex_);
    responder_ = std::move(responder);
}

void LoopbackSIService::FailSends(ZqUUE::UUEResult code) {
    Locked lock(mutex_);
    sendFailure_ = code;
}

void LoopbackSIService::Inject(const SIFrame& frame) {
    Locked lock(mutex_);
    queue_.push_back(frame);
    inbound_.broadcast();
}

void LoopbackSIService::WaitIdle() {
    Locked lock(mutex_);
    while (!queue_.empty() || busy_) handed_.wait(mutex_, kZqWaitForever);
}

std::vector<SIFrame> LoopbackSIService::Sent() {
    Locked lock(mutex_);
    return sent_;
}

std::vector<uint32_t> LoopbackSIService::WaitTimeouts() {
    Locked lock(mutex_);
    return waits_;
}

std::vector<std::vector<int32_t>> LoopbackSIService::FilterAnswers() {
    Locked lock(mutex_);
    return answers_;
}

ZqUUE::UUEResult LoopbackSIService::SendMessage(const uint8_t header[4], const uint8_t* payload,
                                                uint32_t payloadBytes) {
    SIFrame frame;
    std::copy(header, header + 4, frame.header.begin());
    frame.payload.assign(payload, payload + payloadBytes);
    Responder responder;
    {
        // The responder is copied under the lock but called after its release, since Inject takes
        // the same mutex for each reply.
        Locked lock(mutex_);
        if (sendFailure_) return sendFailure_;
        sent_.push_back(frame);
        responder = responder_;
    }
    if (!responder) return 0;
    for (const SIFrame& reply : responder(frame)) Inject(reply);
    return 0;
}

ZqUUE::UUEResult LoopbackSIService::RegisterFilter(IMsgFilter* filter) {
    Locked lock(mutex_);
    filters_.emplace_back(filter, false);
    return 0;
}

void LoopbackSIService::UnregisterFilter(IMsgFilter* filter) {
    Locked lock(mutex_);
    std::erase_if(filters_, [filter](const auto& entry) { return entry.first == filter; });
}

ZqUUE::UUEResult LoopbackSIService::WaitForReply(IMsgFilter* filter, uint32_t timeoutMs) {
    Locked lock(mutex_);
    waits_.push_back(timeoutMs);
    // Looked up afresh on each check, because filters_ can change while the wait has the mutex
    // released.
    auto claimed = [&] {
        auto it = std::find_if(filters_.begin(), filters_.end(), [filter](const auto& e) { return e.first == filter; });
        return it != filters_.end() && it->second;
    };
    while (!claimed()) {
        // A claim may arrive just as the wait times out, so it is checked once more before
        // reporting kTimeout.
        if (!handed_.wait(mutex_, timeoutMs)) return claimed() ? 0 : kTimeout;
    }
    return 0;
}

void LoopbackSIService::ReceiveLoop() {
    Locked lock(mutex_);
    for (;;) {
        while (queue_.empty() && !stop_) inbound_.wait(mutex_, kZqWaitForever);
        if (stop_) return;
        SIFrame frame = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Filters run under the transport's lock, so an unregistered filter is never running.
        std::vector<int32_t> answers;
        for (auto& [filter, claimed] : filters_) {
            const int32_t answer = filter->FilterMessage(frame.header.data(), frame.payload.data(),
                                                         static_cast<uint32_t>(frame.payload.size()));
            answers.push_back(answer);
            if (answer == 1) claimed = true;
        }
        answers_.push_back(std::move(answers));
        busy_ = false;
        handed_.broadcast();
    }
}

}  // namespace zqtest
