#pragma once

#include <cstdint>

#include "BspEndpoint.h"
#include "BspList.h"
#include "Mutex.h"
#include "Semaphore.h"

// Takes a received packet instead of the queue: returns 0 and completes the packet (now or
// later), or refuses it with a negative code.
using BspDatagramCallback = int32_t (*)(void* context, BspPacket* packet);

// An endpoint that sends and receives single packets. A send waits until the receiver has taken
// the packet (or it was refused) and returns the completion code; received packets wait in
// arrival order until Receive takes them, unless a callback takes them as they arrive.
class BspDatagram : public BspEndpoint {
public:
    BspDatagram(BspPortManager* manager, BspLink* link);
    ~BspDatagram() override;
    int32_t Init();

    // Sends n bytes as the payload of a type 1 packet to the remote address; -4 when not bound.
    int32_t Send(const uint8_t* bytes, uint32_t n);
    // Sends bytes that begin with a header the caller built, to `remote`.
    int32_t SendTo(uint16_t remote, const uint8_t* bytes, uint32_t n);
    // Waits for the oldest packet and copies it whole (header and payload): its length, or -42
    // when it does not fit `size` (the packet is dropped either way).
    int32_t Receive(uint8_t* buffer, uint32_t size);
    void SetReceiveCallback(BspDatagramCallback callback, void* context);

protected:
    int32_t OnPacket(BspPacket* packet) override;

private:
    static void SendDone(BspPacket* packet, void* context, int32_t result);
    int32_t SendAndWait(BspPacket* packet);

    BspMutex* sendLock_ = nullptr;  // one send at a time: the descriptor lives on its stack
    BspSemaphore* sent_ = nullptr;
    int32_t sendResult_ = 0;
    BspMutex* queueLock_ = nullptr;
    BspListNode received_;
    BspSemaphore* receivedCount_ = nullptr;
    BspDatagramCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
};
