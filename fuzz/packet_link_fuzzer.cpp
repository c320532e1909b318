// The packet messaging link (devicelib/uxbsp): a buffer of packets a transport hands to the
// router's link, cut into packets and routed to local endpoints or towards other nodes
// (docs/PacketMessaging.md). The fuzzer's bytes are the buffer.
//
// Set-up, once per process: the router of node 1, two datagram endpoints at 0x0110 (takes every
// packet) and 0x0111 (refuses every packet), a route to node 2 (0x02xx, packets of at most 200
// bytes) and a wide route to 0x0xxx (mask 0x0FFF, at most 65535 bytes).
//
// Properties, against a model of the buffer: the buffer completes with 0 (-3 when empty) after
// its packets; exactly the whole packets inside the buffer are cut, each header and payload
// byte for byte, and reach the target that the route table's rules choose (the smallest
// matching mask); a type-2 packet's route word has one hop more and the path size lowered to
// that target's limit; packets for a port without an endpoint reach nobody.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BspDatagram.h"
#include "BspPacket.h"
#include "BspRouter.h"
#include "FuzzSupport.h"
#include "Semaphore.h"

namespace {

using Packet = std::vector<uint8_t>;

std::mutex recordLock;

std::vector<uint8_t> copyOf(BspPacket* packet) {
    std::vector<uint8_t> bytes(packet->totalLength);
    BspPacketCopy(packet, 0, bytes.data(), packet->totalLength);
    return bytes;
}

class RecordingTarget : public BspRouteTarget {
public:
    explicit RecordingTarget(uint16_t limit) : limit_(limit) {}
    int32_t Receive(BspPacket* packet) override {
        {
            std::lock_guard<std::mutex> lock(recordLock);
            packets.push_back(copyOf(packet));
        }
        BspCompletePacket(packet, 0);
        return 0;
    }
    uint16_t SizeLimit() const override { return limit_; }
    std::vector<Packet> packets;

private:
    uint16_t limit_;
};

struct Taken {
    std::vector<Packet> packets;
};

int32_t takePacket(void* context, BspPacket* packet) {
    {
        std::lock_guard<std::mutex> lock(recordLock);
        static_cast<Taken*>(context)->packets.push_back(copyOf(packet));
    }
    BspCompletePacket(packet, 0);
    return 0;
}

int32_t refusePacket(void* context, BspPacket* packet) {
    std::lock_guard<std::mutex> lock(recordLock);
    static_cast<Taken*>(context)->packets.push_back(copyOf(packet));
    return -9;
}

struct World {
    RecordingTarget node2{200};
    RecordingTarget wide{65535};
    Taken taken;
    Taken refused;
    BspDatagram* taking = nullptr;
    BspDatagram* refusing = nullptr;
    bool ready = false;

    World() {
        if (BspInit(0x0100) != 0) {
            return;
        }
        BspLink* link = BspGetLink();
        taking = BspCreateDatagram();
        refusing = BspCreateDatagram();
        ready = taking != nullptr && refusing != nullptr &&
                link->AddRoute(0x0200, 0x00FF, &node2) == 0 &&
                link->AddRoute(0x0000, 0x0FFF, &wide) == 0 && taking->Bind(0x10, 0, nullptr) == 0 &&
                refusing->Bind(0x11, 0, nullptr) == 0;
        if (ready) {
            taking->SetReceiveCallback(takePacket, &taken);
            refusing->SetReceiveCallback(refusePacket, &refused);
        }
    }
};

World& world() {
    static World* shared = new World();  // lives as long as the process, as the router does
    return *shared;
}

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

struct Expected {
    std::vector<Packet> taken, refused, node2, wide;
};

// The route table's choice: the own node (mask 0x00FF), node 2 (0x00FF, added later), then the
// wide route (0x0FFF); nothing else matches.
Expected model(const std::vector<uint8_t>& buffer) {
    Expected expected;
    size_t offset = 0;
    while (buffer.size() - offset >= 8) {
        const uint32_t first = wordAt(buffer, offset);
        const uint32_t second = wordAt(buffer, offset + 4);
        const uint32_t length = first & 0xFFFF;
        const uint32_t type = first >> 28;
        const auto destination = static_cast<uint16_t>(second >> 16);
        if (8 + length > buffer.size() - offset) {
            break;
        }
        Packet packet(buffer.begin() + static_cast<long>(offset),
                      buffer.begin() + static_cast<long>(offset + 8 + length));
        uint32_t limit = 0;
        std::vector<Packet>* to = nullptr;
        if ((destination & 0xFF00) == 0x0100) {
            limit = 65535;
            to = destination == 0x0110   ? &expected.taken
                 : destination == 0x0111 ? &expected.refused
                                         : nullptr;
        } else if ((destination & 0xFF00) == 0x0200) {
            limit = 200;
            to = &expected.node2;
        } else if ((destination & 0xF000) == 0) {
            limit = 65535;
            to = &expected.wide;
        }
        if (limit != 0 && type == 2 && length >= 4) {
            const uint32_t route = wordAt(packet, 8);
            const uint32_t hops = (route + 1) & 0xFF;
            const uint32_t path = std::min<uint32_t>(route >> 16, limit);
            const uint32_t rewritten = path << 16 | hops;
            for (size_t k = 0; k < 4; ++k) {
                packet[8 + k] = static_cast<uint8_t>(rewritten >> (8 * k));
            }
        }
        if (to != nullptr) {
            to->push_back(std::move(packet));
        }
        offset += 8 + ((length + 3) & ~3u);
        if (offset > buffer.size()) {
            break;
        }
    }
    return expected;
}

struct Submitted {
    BspPacketBuffer buffer{};
    BspSemaphore* done = nullptr;
    int32_t result = 1;
};

void check(const std::vector<Packet>& got, const std::vector<Packet>& want, const char* who) {
    ZQ_FUZZ_CHECK(got.size() == want.size(), std::string(who) + " got " +
                                                 std::to_string(got.size()) + " packets, not " +
                                                 std::to_string(want.size()));
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
        ZQ_FUZZ_CHECK(got[i] == want[i],
                      std::string(who) + ": packet " + std::to_string(i) +
                          " differs: " + zqfuzz::hexPrefix(got[i].data(), got[i].size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    World& w = world();
    ZQ_FUZZ_CHECK(w.ready, "the router could not be set up");
    if (!w.ready) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(recordLock);
        w.taken.packets.clear();
        w.refused.packets.clear();
        w.node2.packets.clear();
        w.wide.packets.clear();
    }
    std::vector<uint8_t> bytes(data, data + size);
    const Expected expected = model(bytes);

    Submitted submitted;
    Semaphore_Create(&submitted.done, 0, 0);
    submitted.buffer.kind = kBspBufferPackets;
    submitted.buffer.data = bytes.empty() ? nullptr : bytes.data();
    submitted.buffer.length = static_cast<uint32_t>(bytes.size());
    submitted.buffer.completion = [](BspPacketBuffer*, void* context, int32_t code) {
        auto* self = static_cast<Submitted*>(context);
        self->result = code;
        Semaphore_Post(self->done);
    };
    submitted.buffer.context = &submitted;
    const int32_t queued = BspGetLink()->SubmitBuffer(&submitted.buffer);
    ZQ_FUZZ_CHECK(queued == 0, "the buffer was not queued: " + std::to_string(queued));
    Semaphore_Wait(submitted.done);
    Semaphore_Destroy(&submitted.done);
    ZQ_FUZZ_CHECK(submitted.result == (bytes.empty() ? -3 : 0),
                  "the buffer completed with " + std::to_string(submitted.result));

    std::lock_guard<std::mutex> lock(recordLock);
    check(w.taken.packets, expected.taken, "the endpoint at 0x0110");
    check(w.refused.packets, expected.refused, "the endpoint at 0x0111");
    check(w.node2.packets, expected.node2, "the route to node 2");
    check(w.wide.packets, expected.wide, "the wide route");
    return 0;
}
