#pragma once

#include <cstdint>

#include "BspEndpoint.h"
#include "BspList.h"
#include "BspPacket.h"
#include "BspRingBuffer.h"
#include "BspWorkQueue.h"
#include "Condition.h"
#include "Mutex.h"

class BspRouter;

// The byte-stream operations a connection offers to its users.
class BspIoStream {
public:
    virtual ~BspIoStream() = default;
    virtual int32_t Read(uint8_t* buffer, int32_t n) = 0;
    virtual int32_t Write(const uint8_t* bytes, int32_t n) = 0;
    virtual int32_t Skip(int32_t n, int32_t flag) = 0;
    virtual int32_t Flush(int32_t wait) = 0;
};

// A reliable, ordered, flow-controlled byte stream between two endpoints (docs/PacketMessaging.md).
// Application threads read, write and close; the router thread runs the packet handler (for
// packets from the link or from other connections' transmit work), the transmit work item and
// the segment completions; the timer thread ticks it. All of them share the connection's lock;
// bytes are copied into and out of the rings outside it, one reader and one writer per ring.
// Segments are sent straight from the transmit ring, at most four at a time.
class BspStreamConnection : public BspIoStream, public BspEndpoint {
public:
    static constexpr int32_t kClosed = 0;
    static constexpr int32_t kOpenReceived = 1;
    static constexpr int32_t kConnecting = 2;
    static constexpr int32_t kEstablished = 3;
    static constexpr int32_t kPeerClosed = 7;
    static constexpr int32_t kClosing = 11;

    static constexpr uint8_t kFlagOpen = 0x01;
    static constexpr uint8_t kFlagClose = 0x02;
    static constexpr uint8_t kFlagData = 0x04;
    static constexpr uint8_t kFlagCredit = 0x08;
    static constexpr uint8_t kFlagKeepAlive = 0x10;
    static constexpr uint8_t kFlagKeepAliveRequested = 0x20;

    static constexpr uint32_t kSlotCount = 4;
    // Time-outs an accepting side uses when the connector asks for keep-alive and it has none.
    static constexpr int32_t kDefaultIdleTimeoutMs = 4000;
    static constexpr int32_t kDefaultKeepAliveMs = 1000;
    // How long Close waits for the peer's close.
    static constexpr int32_t kCloseBoundMs = 5000;

    // Both rings live in `storage` (receive first), which the connection owns and frees.
    BspStreamConnection(BspRouter* router, uint8_t* storage, uint32_t receiveSize,
                        uint32_t transmitSize);
    ~BspStreamConnection() override;
    int32_t Init();

    int32_t SetTimeouts(int32_t idleMs, int32_t keepAliveMs);
    int32_t SetSendAtOnce(bool sendAtOnce);
    int32_t Bind(uint32_t localPort, uint16_t* address);
    int32_t Listen();
    int32_t Accept();
    int32_t Connect(uint16_t remoteAddress);
    int32_t Read(uint8_t* buffer, int32_t n) override;
    int32_t Write(const uint8_t* bytes, int32_t n) override;
    int32_t Skip(int32_t n, int32_t flag) override;
    int32_t Flush(int32_t wait) override;
    int32_t Close();
    int32_t Abort();

    // Waits until every segment handed out has completed and no transmit work is left
    // running; used before the connection is freed.
    void Quiesce();

    // For tests and diagnostics, read under the lock.
    int32_t State();
    int32_t IdleTimeout();
    int32_t KeepAliveInterval();
    uint16_t PathSize();
    // Shortens the bound of Close's wait for the peer (tests).
    void SetCloseBoundForTesting(int32_t ms);

protected:
    int32_t OnPacket(BspPacket* packet) override;
    void OnEvent(int32_t event, uint32_t ms) override;

private:
    struct Slot {
        BspListNode links;
        BspPacket packet;
        uint8_t header[20];
        BspStreamConnection* owner;
        uint64_t start;  // transmit read total before the segment's data
        bool inFlight;
    };
    enum class Side { kConnecting, kAccepting };

    static void RunTransmit(BspWorkItem* item, void* context);
    static void SegmentDone(BspPacket* packet, void* context, int32_t result);
    int32_t ReadOrSkip(uint8_t* buffer, int32_t n);
    void Transmit();
    void StartLocked(Side side);
    void ScheduleLocked();
    void FailLocked(int32_t code);
    void WakeAllLocked();
    void PublishSentLocked();
    void LoadIdleLocked();
    void LoadKeepAliveLocked();
    bool HasPendingLocked();

    BspRouter* router_;
    uint8_t* storage_;
    BspCountedMutex* lock_ = nullptr;
    BspCondition* stateChanged_ = nullptr;
    BspCondition* sent_ = nullptr;
    uint32_t packetsInFlight_ = 0;
    BspRingBuffer receiveRing_;
    BspRingBuffer transmitRing_;
    Slot slots_[kSlotCount] = {};
    BspWorkItem transmitWork_{};
    BspListNode freeSlots_{};
    uint32_t ownCreditLimit_ = 0;
    uint32_t bytesSent_ = 0;
    uint32_t peerCreditLimit_ = 0;
    uint32_t bytesRequested_ = 0;
    int32_t state_ = kClosed;
    uint16_t pathSize_ = 0;
    bool transmitScheduled_ = false;
    uint8_t pendingFlags_ = 0;
    uint8_t sendSequence_ = 1;
    uint8_t receiveSequence_ = 0;
    uint8_t options_ = 0;
    uint8_t events_ = 0;
    int32_t keepAliveInterval_ = -1;
    int32_t keepAliveCountdown_ = 0;
    bool keepAliveRunning_ = false;
    int32_t configuredIdleTimeout_ = 0;
    int32_t idleTimeout_ = -1;
    int32_t idleCountdown_ = 0;
    bool idleRunning_ = false;
    int32_t closeBoundMs_ = kCloseBoundMs;
    bool quiescing_ = false;  // being destroyed: no transmit work starts any more
};

// A connection with both rings in one allocation, sending at once after writes; null when the
// library is not initialised, a size is 0 or memory is short.
BspStreamConnection* BspCreateStream(uint32_t receiveRingSize, uint32_t transmitRingSize);
// Closes the connection, releases its port and frees it.
void BspDestroyStream(BspStreamConnection* connection);
