#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "IZqSysExMessagePort.h"
#include "ZqEvent.h"
#include "ZqGenericUpdateEngine.h"
#include "ZqThreadPool.h"

// Sends a FORM/ZqFF image's data to a device as a SysEx file dump: a header, numbered data
// packets of 7-bit groups with an XOR checksum, and an end message, each answered by the device
// with ACK, NAK, WAIT or CANCEL (docs/FileDump.md). Two threads of the engine do the work: the
// update thread sends and waits, the receive thread collects the answers and wakes it. The
// caller's thread starts, cancels and deletes the engine; the destructor waits for both threads,
// so it must not run on either of them, nor while its caller holds a lock those threads need.
class ZqMidiFileDumpUpdateEngine : public ZqGenericUpdateEngine {
public:
    // The opcodes of the dump, and the byte each one stands for on the wire.
    enum MKSysexOpcode : uint32_t {
        kMKSysexOpcode_FileDumpHeader = 0,
        kMKSysexOpcode_FileDumpDataPacket = 1,
        kMKSysexOpcode_HandshakeWait = 2,
        kMKSysexOpcode_HandshakeCancel = 3,
        kMKSysexOpcode_HandshakeNAK = 4,
        kMKSysexOpcode_HandshakeACK = 5,
        kMKSysexOpcode_HandshakeEOF = 6,
    };

    // The reply states that the receive thread and Cancel publish to the update thread.
    enum ReplyState : uint32_t {
        kReplyUnknownOpcode = 0,
        kReplyWait = 1,
        kReplyCancel = 2,  // CANCEL received, or the port's read failed
        kReplyNak = 3,
        kReplyAck = 4,
        kReplyAwaiting = 5,
        kReplyStopped = 6,
    };

    static constexpr uint32_t kSysExBufferSize = 512;
    static constexpr uint32_t kReadBufferSize = 128;
    static constexpr uint32_t kMaxPacketSize = 128;
    static constexpr uint32_t kMinImageSize = 64;
    static constexpr uint32_t kImageSizeLimit = 1u << 27;  // four 7-bit groups
    static constexpr uint32_t kHeaderWaitMs = 2000;
    static constexpr uint32_t kPacketWaitMs = 3000;
    static constexpr uint32_t kWaitAnswerMs = 10000;
    static constexpr uint32_t kResendWaitMs = 50;

    // packetSize: the most encoded bytes one data packet carries, a multiple of 8 up to 128.
    ZqMidiFileDumpUpdateEngine(uint32_t deviceId, uint32_t deviceIdMask, uint32_t packetSize,
                               const char* imageName);
    ~ZqMidiFileDumpUpdateEngine() override;

    int32_t AllocateBuffers();
    // Ends the receive thread and makes the update thread's pending or next wait end with
    // -9208; no CANCEL goes to the device. Returns 0.
    int32_t Cancel() override;
    int32_t RunUpdate() override;
    // Starts the receive thread, then the update thread, which sends the image. The port and the
    // image stay the caller's and must outlive the update. -4 for a missing port, image or size
    // or a bad packet size; -1 when a thread could not be started.
    virtual int32_t Start(IZqSysExMessagePort* port, const uint8_t* image, uint32_t size);
    // Sends a HandshakeCancel with packet number 0 unless the transfer was stopped.
    virtual int32_t SendCancel();
    virtual void ReceiveThread();
    // The ID whose bytes address the messages and are expected in the answers.
    virtual void SetSysExDeviceId(uint32_t deviceId);

    static const char* OpcodeName(uint32_t opcode);

protected:
    // The steps of a transfer, each on the update thread.
    int32_t SendFileDumpHeader(const char* name, uint32_t size);
    int32_t SendHeaderAndWait(uint32_t size);
    int32_t SendDataPacket(const uint8_t* source, uint32_t available, uint32_t packetNumber,
                           uint32_t& consumed);
    int32_t SendPacketAndWait(const uint8_t* image, uint32_t total, uint32_t remaining,
                              uint32_t packetNumber, uint32_t& consumed);
    int32_t SendHandshake(uint32_t opcode, uint32_t packetNumber);
    int32_t BuildMessagePrefix(uint8_t* buffer, uint32_t size, uint32_t opcode) const;

    // Wakes the update thread from any wait, stops the receive thread and waits for both. The
    // destructor calls it; a derived engine whose threads use its own members calls it first in
    // its own destructor, before those members go.
    void StopThreads();

    // Starts one of the engine's threads; a seam through which tests make a start fail.
    virtual bool StartThread(ZqThreadPool::ThreadProc procedure, uint32_t* threadId);

    uint32_t handshakeMode() const { return handshakeMode_.load(); }

private:
    static int32_t ReceiveThreadProc(void* engine);
    void reportStatus(uint32_t status);
    int32_t transfer();
    // Waits for the reply event; false when the time ran out.
    bool waitForReply(uint32_t ms);
    // After a WAIT: waits up to 10000 ms for the answer that follows it.
    bool waitAfterWait();
    void stopReceiveThread();
    // Ends the receive thread's wait for an answer; it then sees its flags.
    void wakeReceiveThread();

    IZqSysExMessagePort* port_ = nullptr;
    char imageName_[256] = {};
    std::atomic<uint32_t> handshakeMode_{0};
    std::atomic<uint32_t> replyState_{kReplyAwaiting};
    std::atomic<uint8_t> answeredPacket_{0};
    uint32_t packetSize_;
    std::unique_ptr<uint8_t[]> sysExBuffer_;
    ZqEvent replyEvent_;
    std::atomic<bool> receiveRunning_{false};
    // Set to end the receive thread's wait for an answer at once (with the port's WakeReaders).
    std::atomic<bool> receiveStop_{false};
    // Set by the receive thread once it runs; Start waits for it.
    ZqEvent receiveStarted_;
    std::atomic<uint32_t> receiveAlive_{0};
    std::atomic<uint32_t> receiveThreadId_{0};
    // Set by Cancel and the destructor: no further message goes out and every wait ends.
    std::atomic<bool> stopped_{false};
    std::atomic<uint32_t> sysExDeviceId_;
};
