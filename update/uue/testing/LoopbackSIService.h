#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "IZqSIService.h"
#include "ZqCondition.h"
#include "ZqMutex.h"

// An SI transport for tests: frames sent go to a responder (the simulated device), whose reply
// frames a receive thread of its own hands to the registered filters. Waits for a reply run on a
// core condition, so the process-wide time scale applies. Every frame sent, every filter answer
// and the time-out of every wait are recorded.
namespace zqtest {

struct SIFrame {
    std::array<uint8_t, 4> header{};
    std::vector<uint8_t> payload;
};

class LoopbackSIService : public ZqUUE::IZqSIService {
public:
    // The failure code of a wait that timed out.
    static constexpr ZqUUE::UUEResult kTimeout = 0x80000010;
    using Responder = std::function<std::vector<SIFrame>(const SIFrame& sent)>;

    LoopbackSIService();
    ~LoopbackSIService() override;

    void SetResponder(Responder responder);
    // Makes every later send fail with code (0 restores sending).
    void FailSends(ZqUUE::UUEResult code);
    // Queues a frame as if it had arrived; the filters see payloadBytes bytes of its payload.
    void Inject(const SIFrame& frame);
    // Waits until the receive thread has handed every queued frame to the filters.
    void WaitIdle();

    std::vector<SIFrame> Sent();
    std::vector<uint32_t> WaitTimeouts();
    // Per frame handed to the filters, the answers of the filters in registration order.
    std::vector<std::vector<int32_t>> FilterAnswers();

    ZqUUE::UUEResult SendMessage(const uint8_t header[4], const uint8_t* payload, uint32_t payloadBytes) override;
    ZqUUE::UUEResult RegisterFilter(IMsgFilter* filter) override;
    void UnregisterFilter(IMsgFilter* filter) override;
    ZqUUE::UUEResult WaitForReply(IMsgFilter* filter, uint32_t timeoutMs) override;

private:
    void ReceiveLoop();

    ZqMutex mutex_;
    ZqCondition inbound_;  // the receive thread waits for frames here
    ZqCondition handed_;   // waiters for a claim or for idleness wait here
    std::deque<SIFrame> queue_;
    bool busy_ = false;
    bool stop_ = false;
    Responder responder_;
    ZqUUE::UUEResult sendFailure_ = 0;
    std::vector<std::pair<IMsgFilter*, bool>> filters_;  // filter, claimed a frame
    std::vector<SIFrame> sent_;
    std::vector<uint32_t> waits_;
    std::vector<std::vector<int32_t>> answers_;
    std::thread thread_;
};

}  // namespace zqtest
