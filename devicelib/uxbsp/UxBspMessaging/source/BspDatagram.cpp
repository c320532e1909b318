/*
 * Sends one packet at a time, blocking until it completes, and queues received packets for
 * blocking reads. A send keeps its descriptor on the stack under sendLock_, hands it to the
 * remembered route and sleeps on sent_ until SendDone has stored the result. Deliveries come in
 * through OnPacket, which either gives the packet to the callback or links it into received_ and
 * posts receivedCount_ once for it. Init creates the locks and semaphores, so it has to succeed
 * before any send, receive or delivery.
 */
#include "BspDatagram.h"

#include "BspResult.h"

namespace {

constexpr uint32_t kMaximumPayload = 0xFFFF;

}  // namespace

BspDatagram::BspDatagram(BspPortManager* manager, BspLink* link) : BspEndpoint(manager, link) {
    List_Init(&received_);
}

BspDatagram::~BspDatagram() {
    // No delivery reaches a half-destroyed endpoint; packets still waiting go back to their
    // senders, who would otherwise wait for ever.
    Unbind();
    if (queueLock_ != nullptr) {
        BspListNode waiting;
        List_Init(&waiting);
        {
            BspLock lock(queueLock_);
            List_Splice(&waiting, &received_);
        }
        // The packets are completed after queueLock_ is released, because completion runs the
        // sender's code. The cast back from the node relies on links being the first member of
        // BspPacket.
        while (BspListNode* node = List_PopHead(&waiting)) {
            BspCompletePacket(reinterpret_cast<BspPacket*>(node), kBspNoEndpoint);
        }
        Mutex_Destroy(&queueLock_);
    }
    if (receivedCount_ != nullptr) {
        Semaphore_Destroy(&receivedCount_);
    }
    if (sent_ != nullptr) {
        Semaphore_Destroy(&sent_);
    }
    if (sendLock_ != nullptr) {
        Mutex_Destroy(&sendLock_);
    }
}

int32_t BspDatagram::Init() {
    int32_t status = Mutex_Create(&sendLock_);
    if (status == 0) {
        status = Semaphore_Create(&sent_, 0, 0);
    }
    if (status == 0) {
        status = Mutex_Create(&queueLock_);
    }
    if (status == 0) {
        status = Semaphore_Create(&receivedCount_, 0, 0);
    }
    return status;
}

// Runs as the packet's completion. The result is stored before the post, so the woken sender reads
// the value of its own send.
void BspDatagram::SendDone(BspPacket*, void* context, int32_t result) {
    auto* datagram = static_cast<BspDatagram*>(context);
    datagram->sendResult_ = result;
    Semaphore_Post(datagram->sent_);
}

int32_t BspDatagram::SendAndWait(BspPacket* packet) {
    // A refused or unroutable packet is completed as well, by BspHandOver, so the wait ends in
    // those cases too and returns the negative code.
    SendPacket(packet);
    Semaphore_Wait(sent_);
    return sendResult_;
}

int32_t BspDatagram::Send(const uint8_t* bytes, uint32_t n) {
    if (n > kMaximumPayload || (bytes == nullptr && n > 0)) {
        return kBspNotInitialised;
    }
    BspLock lock(sendLock_);
    if (localAddress_ == 0) {
        return kBspNoRoute;
    }
    uint8_t header[kBspHeaderSize];
    BspEncodeHeader({kBspTypeDatagram, kBspEndpointField, static_cast<uint16_t>(n), localAddress_,
                     remoteAddress_},
                    header);
    BspPacket packet;
    BspPacketInit(&packet, SendDone, this);
    BspPacketAddPiece(&packet, header, kBspHeaderSize);
    BspPacketAddPiece(&packet, bytes, n);
    return SendAndWait(&packet);
}

int32_t BspDatagram::SendTo(uint16_t remote, const uint8_t* bytes, uint32_t n) {
    if (bytes == nullptr || n < kBspHeaderSize || n > kBspHeaderSize + kMaximumPayload) {
        return kBspNotInitialised;
    }
    BspLock lock(sendLock_);
    // The new remote stays set after this call, so a later Send goes there too; a failed lookup
    // leaves the previous remote in place.
    int32_t status = SetDozore(remote);
    if (status < 0) {
        return status;
    }
    BspPacket packet;
    BspPacketInit(&packet, SendDone, this);
    BspPacketAddPiece(&packet, bytes, n);
    return SendAndWait(&packet);
}

int32_t BspDatagram::Receive(uint8_t* buffer, uint32_t size) {
    Semaphore_Wait(receivedCount_);
    BspPacket* packet;
    {
        BspLock lock(queueLock_);
        packet = reinterpret_cast<BspPacket*>(List_PopHead(&received_));
    }
    if (packet == nullptr) {
        return kBspNoEndpoint;
    }
    if (packet->totalLength > size || buffer == nullptr) {
        BspCompletePacket(packet, kBspDatagramTooLarge);
        return kBspDatagramTooLarge;
    }
    // The copy comes before the completion, which wakes a sender whose descriptor lives on its
    // stack.
    uint32_t length = BspPacketCopy(packet, 0, buffer, packet->totalLength);
    BspCompletePacket(packet, kBspResultOK);
    return static_cast<int32_t>(length);
}

void BspDatagram::SetReceiveCallback(BspDatagramCallback callback, void* context) {
    BspLock lock(queueLock_);
    callback_ = callback;
    callbackContext_ = context;
}

int32_t BspDatagram::OnPacket(BspPacket* packet) {
    BspDatagramCallback callback;
    void* context;
    {
        BspLock lock(queueLock_);
        callback = callback_;
        context = callbackContext_;
        if (callback == nullptr) {
            List_InsertTail(&received_, &packet->links);
        }
    }
    // Runs with queueLock_ released, so the callback can itself call SetReceiveCallback.
    if (callback != nullptr) {
        return callback(context, packet);
    }
    Semaphore_Post(receivedCount_);
    return kBspResultOK;
}
