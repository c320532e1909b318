#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ZqEvent.h"
#include "ZqList.h"
#include "ZqMsgPortMultiplexor.h"

class ZqSystemMidiMsgPort;

// One fragment being built for sending or taken apart after receiving; its buffer is a
// 512-byte slice of the multiplexor's send or receive buffer.
struct ZorbelMessageFragmentContext {
    uint8_t modelByte = 0;
    uint8_t channel = 0;
    uint8_t sequenceNumber = 0;
    uint8_t fragmentIndex = 0;
    uint16_t dataLength = 0;
    uint16_t packedLength = 0;
    uint8_t* buffer = nullptr;
};

// Carries up to five client channels over one SysEx port. Each Write is cut into fragments of
// at most 210 data bytes, each sent as one SysEx message of the maker's ID whose 12-byte header
// names the model, the channel, a per-channel sequence number, the fragment index and the data
// length, followed by the data in 7-bit packed form (docs/SysExFragments.md has the table).
// A receive thread sleeps on the SysEx port until a complete message arrives, recognises
// fragments by their header and delivers their data to the channel's client; the port must
// outlive the multiplexor. Writers of all channels serialise on the send
// lock, so the fragments of two messages never interleave. Owns neither port nor clients.
class ZqZorbelMidiMsgPortMultiplexor : public ZqMsgPortMultiplexor {
public:
    static constexpr uint8_t kFragmentTag = 0x4D;  // the letter M
    static constexpr uint32_t kHeaderSize = 12;
    static constexpr uint32_t kMaxFragmentData = 210;
    // The smallest fragment: a header, one packed group and F7.
    static constexpr uint32_t kMinFragmentSize = 21;
    static constexpr uint32_t kContextBufferSize = 512;
    static constexpr uint32_t kContextCount = 8;
    // Fragments of one message leave this far apart.
    static constexpr uint32_t kFragmentGapMs = 5;
    // The receive thread sleeps until a message arrives, the destructor wakes it or an Attach
    // moves it to another port; this pause applies only while no port is attached.
    static constexpr uint32_t kReceiveWaitMs = 100;

    explicit ZqZorbelMidiMsgPortMultiplexor(uint32_t deviceId);
    // Wakes and joins the receive thread, then waits for a Write in progress to return.
    ~ZqZorbelMidiMsgPortMultiplexor() override;

    // Sets up the send and receive contexts and starts the receive thread on the SysEx port;
    // -4 for a null port, -1 when the thread cannot be started. Attaching again only replaces
    // the port.
    int32_t Attach(ZqSystemMidiMsgPort* port);

    // Sends bytes on a channel as fragments: 0 for length 0, else the result of the last
    // fragment's send; -4 for a channel out of range or without a client, -4 when no port is
    // attached, -9301 when no send context is free. A fragment that fails because the port
    // closed or its device went away ends the write with that failure (-9413).
    int32_t Write(uint32_t channel, const uint8_t* bytes, uint32_t length) override;
    virtual int32_t ResetSequenceNumbers();
    virtual int32_t NoOp();
    // The body of the receive thread; returns 0 when asked to stop.
    virtual uint64_t ReceiveLoop();

    bool IsRunning() const { return running_; }

private:
    static int32_t ThreadProc(void* multiplexor);
    // Checks one received message and hands its data to the channel's client.
    void HandleMessage(const uint8_t* message, uint32_t length);
    static ZorbelMessageFragmentContext* TakeContext(ZqList<ZorbelMessageFragmentContext*>& list);

    std::atomic<ZqSystemMidiMsgPort*> devicePort_{nullptr};
    uint8_t sequenceNumbers_[kChannelCount] = {};
    ZqList<ZorbelMessageFragmentContext*> freeSendContexts_;
    std::unique_ptr<uint8_t[]> sendBuffer_;
    ZorbelMessageFragmentContext sendContexts_[kContextCount];
    ZqList<ZorbelMessageFragmentContext*> freeReceiveContexts_;
    std::unique_ptr<uint8_t[]> receiveBuffer_;
    ZorbelMessageFragmentContext receiveContexts_[kContextCount];
    std::atomic<bool> running_{false};
    // Set by the receive thread once it runs; Attach waits for it.
    ZqEvent started_;
    std::atomic<bool> stopRequested_{false};
    // Ends the receive thread's sleep (with the port's WakeReaders): set by the destructor and by
    // an Attach that replaces the port.
    std::atomic<bool> wakeRequested_{false};
    bool threadStarted_ = false;
    uint32_t receiveThread_ = 0;
};
