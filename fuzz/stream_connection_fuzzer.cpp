// The packet layer's stream connection (devicelib/uxbsp BspStreamConnection): the segments a peer
// sends to a listening connection (docs/PacketMessaging.md, "Stream segments"), each delivered
// through the router as a transport would, between which the program accepts and reads.
//
// Set-up, once per process: the packet library of node 1 and two datagram endpoints that play
// the peers (any segment names one of them as its source) and keep what the connection sends.
// Each input makes a listening connection with a receive ring of 1 to 256 bytes.
//
// Input: the ring size, then operations: a segment (type 1 or 2, from either peer, a header
// length that may differ from the bytes sent, sequence number, flags, credit limit, data), an
// accept, or a read of some of the bytes the model holds.
//
// Properties, against a model of the segment rules: after every step the connection's state (and
// its error code), and its path size are the model's; a read hands out the next bytes of the
// data the model took, byte for byte, and nothing more is left at the end; an accepted open is
// answered with an open segment (type 2, sequence 1, the whole ring as credit, hop 0 and the
// route's size limit) to the peer that opened.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BspDatagram.h"
#include "BspPacket.h"
#include "BspResult.h"
#include "BspRouter.h"
#include "BspStreamConnection.h"
#include "FuzzSupport.h"

namespace {

using Connection = BspStreamConnection;

struct Segment {
    uint16_t to = 0;
    std::vector<uint8_t> bytes;
};

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

void putWord(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

struct World {
    BspDatagram* peers[2] = {nullptr, nullptr};
    uint16_t addresses[2] = {0, 0};
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Segment> received;
    bool ready = false;

    World() {
        if (BspInit(0x0100) != 0) {
            return;
        }
        ready = true;
        for (int i = 0; i < 2; ++i) {
            peers[i] = BspCreateDatagram();
            ready = ready && peers[i] != nullptr && peers[i]->Bind(0, 0, &addresses[i]) == 0;
            if (ready) {
                peers[i]->SetReceiveCallback(
                    [](void* context, BspPacket* packet) -> int32_t {
                        auto* self = static_cast<World*>(context);
                        Segment segment;
                        segment.bytes.resize(packet->totalLength);
                        BspPacketCopy(packet, 0, segment.bytes.data(), packet->totalLength);
                        BspCompletePacket(packet, 0);
                        if (segment.bytes.size() >= 8) {
                            segment.to = static_cast<uint16_t>(wordAt(segment.bytes, 4) >> 16);
                        }
                        std::lock_guard<std::mutex> guard(self->lock);
                        self->received.push_back(std::move(segment));
                        self->arrived.notify_all();
                        return 0;
                    },
                    this);
            }
        }
    }
};

World& world() {
    static World* shared = new World();  // lives as long as the process, as the router does
    return *shared;
}

// What the segment rules say the listening connection holds.
struct Model {
    int32_t state = Connection::kClosed;
    uint16_t remote = 0;
    uint8_t sequence = 0;
    uint16_t pathSize = 0;
    uint32_t ringSize = 0;
    std::deque<uint8_t> waiting;  // taken and not yet read

    void fail() {
        if (state >= 0) {
            state = kBspNoRoute;
        }
    }

    // One segment of `payload` bytes after the header, whose header names `length`.
    void take(uint16_t source, bool routed, uint32_t length, const std::vector<uint8_t>& payload) {
        const uint32_t words = routed ? 12 : 8;
        if (length < words || length > payload.size()) {
            return;  // no segment: dropped
        }
        if (source != remote && state != Connection::kClosed) {
            return;  // not from the peer
        }
        const uint32_t route = routed ? wordAt(payload, 0) : 0;
        const uint32_t control = wordAt(payload, words - 8);
        const auto number = static_cast<uint8_t>(control >> 8);
        const auto flags = static_cast<uint8_t>(control >> 24);
        const uint32_t dataLength = length - words;
        bool error = false;
        if ((flags & Connection::kFlagOpen) != 0) {
            if (state == Connection::kClosed) {
                if (routed) {
                    pathSize = static_cast<uint16_t>(route >> 16);
                }
                remote = source;
                sequence = number;
                state = Connection::kOpenReceived;
            } else {
                error = true;
            }
        } else if (number != static_cast<uint8_t>(sequence + 1)) {
            error = true;
        } else {
            sequence = number;
        }
        const uint8_t dataOrCredit = Connection::kFlagData | Connection::kFlagCredit;
        if (!error && (flags & dataOrCredit) != 0 && state != Connection::kClosed &&
            state != Connection::kPeerClosed) {
            if (state == Connection::kEstablished || state == Connection::kClosing) {
                if ((flags & Connection::kFlagData) != 0 && dataLength > 0) {
                    if (dataLength > ringSize - waiting.size()) {
                        error = true;
                    } else {
                        waiting.insert(waiting.end(), payload.begin() + words,
                                       payload.begin() + words + dataLength);
                    }
                }
            } else {
                error = true;
            }
        }
        if (!error && (flags & Connection::kFlagClose) != 0) {
            if (state == Connection::kEstablished) {
                state = Connection::kPeerClosed;
            } else {
                error = true;
            }
        }
        if (error) {
            fail();
        }
    }
};

struct StreamDeleter {
    void operator()(Connection* connection) const {
        connection->Abort();  // no close handshake with a scripted peer
        BspDestroyStream(connection);
    }
};

std::string stateText(int32_t program, const Model& model) {
    return "state " + std::to_string(program) + ", the model's " + std::to_string(model.state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    World& w = world();
    ZQ_FUZZ_CHECK(w.ready, "the packet library could not be set up");
    if (!w.ready) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(w.lock);
        w.received.clear();
    }
    zqfuzz::ByteReader reader(data, size);
    Model model;
    model.ringSize = 1u + reader.byte();
    std::unique_ptr<Connection, StreamDeleter> connection(BspCreateStream(model.ringSize, 64));
    ZQ_FUZZ_CHECK(connection != nullptr, "no stream connection");
    if (connection == nullptr) {
        return 0;
    }
    uint16_t address = 0;
    ZQ_FUZZ_CHECK(connection->Bind(0, &address) == 0 && connection->Listen() == 0,
                  "the connection did not bind and listen");

    for (int step = 0; step < 64 && !reader.atEnd(); ++step) {
        const uint8_t operation = reader.byte();
        switch (operation & 3) {
            case 0:
            case 1: {
                const bool routed = (operation & 0x04) != 0;
                const int from = (operation >> 3) & 1;
                const bool otherLength = (operation & 0x10) != 0;
                std::vector<uint8_t> payload;
                if (routed) {
                    putWord(payload, reader.u32());
                }
                const uint8_t number = reader.byte();
                const uint8_t flags = reader.byte();
                putWord(payload, uint32_t{number} << 8 | uint32_t{flags} << 24);
                putWord(payload, reader.u32());
                const std::vector<uint8_t> bytes = reader.bytes(reader.byte() & 0x7F);
                payload.insert(payload.end(), bytes.begin(), bytes.end());
                const uint32_t length =
                    otherLength ? reader.byte() : static_cast<uint32_t>(payload.size());
                std::vector<uint8_t> packet;
                putWord(packet, uint32_t{routed ? 2u : 1u} << 28 | 2u << 26 | length);
                putWord(packet, uint32_t{address} << 16 | w.addresses[from]);
                packet.insert(packet.end(), payload.begin(), payload.end());
                model.take(w.addresses[from], routed, length, payload);
                const int32_t sent = w.peers[from]->SendTo(address, packet.data(),
                                                           static_cast<uint32_t>(packet.size()));
                ZQ_FUZZ_CHECK(sent == 0, "a segment was not delivered: " + std::to_string(sent));
                break;
            }
            case 2: {
                // Accept waits for an open while the connection is closed; only a connection
                // that has one (or is past it) is asked.
                if (model.state == Connection::kClosed || model.state < 0) {
                    break;
                }
                const int32_t accepted = connection->Accept();
                if (model.state == Connection::kOpenReceived) {
                    ZQ_FUZZ_CHECK(accepted == 0, "accept failed: " + std::to_string(accepted));
                    model.state = Connection::kEstablished;
                    // Bytes of a segment before the accept would have failed the connection.
                    std::unique_lock<std::mutex> guard(w.lock);
                    const bool answered = w.arrived.wait_for(guard, std::chrono::seconds(10),
                                                             [&] { return !w.received.empty(); });
                    ZQ_FUZZ_CHECK(answered, "the accepted open was not answered");
                    if (answered) {
                        const Segment open = w.received.front();
                        w.received.pop_front();
                        std::vector<uint8_t> expected;
                        putWord(expected, 2u << 28 | 2u << 26 | 12u);
                        putWord(expected, uint32_t{model.remote} << 16 | address);
                        putWord(expected, 0xFFFF0000u);
                        putWord(expected, 1u << 8 | uint32_t{Connection::kFlagOpen} << 24);
                        putWord(expected, model.ringSize);
                        ZQ_FUZZ_CHECK(open.bytes == expected,
                                      "the open answer differs: " +
                                          zqfuzz::hexPrefix(open.bytes.data(), open.bytes.size()));
                    }
                } else {
                    ZQ_FUZZ_CHECK(accepted == kBspNoRoute,
                                  "a second accept gave " + std::to_string(accepted));
                }
                break;
            }
            default: {
                const uint32_t want =
                    static_cast<uint32_t>(reader.byte() % (model.waiting.size() + 1));
                if (want == 0) {
                    break;
                }
                std::vector<uint8_t> got(want);
                const int32_t read = connection->Read(got.data(), static_cast<int32_t>(want));
                ZQ_FUZZ_CHECK(read == static_cast<int32_t>(want),
                              "a read of " + std::to_string(want) + " waiting bytes gave " +
                                  std::to_string(read));
                const std::vector<uint8_t> expected(model.waiting.begin(),
                                                    model.waiting.begin() + want);
                model.waiting.erase(model.waiting.begin(), model.waiting.begin() + want);
                ZQ_FUZZ_CHECK(got == expected, "the bytes read differ: " +
                                                   zqfuzz::hexPrefix(got.data(), got.size()));
                break;
            }
        }
        const int32_t state = connection->State();
        ZQ_FUZZ_CHECK(state == model.state,
                      "after step " + std::to_string(step) + ": " + stateText(state, model));
        ZQ_FUZZ_CHECK(connection->PathSize() == model.pathSize,
                      "path size " + std::to_string(connection->PathSize()) + ", the model's " +
                          std::to_string(model.pathSize));
        if (state != model.state) {
            return 0;  // the rest would only repeat the difference (or wait for ever)
        }
    }

    // What is left is exactly what the model holds: after an abort a read hands out the bytes
    // waiting and then the connection's error.
    connection->Abort();
    std::vector<uint8_t> rest(model.waiting.size() + 1);
    if (!model.waiting.empty()) {
        const int32_t read =
            connection->Read(rest.data(), static_cast<int32_t>(model.waiting.size()));
        ZQ_FUZZ_CHECK(read == static_cast<int32_t>(model.waiting.size()),
                      "the last read gave " + std::to_string(read));
        ZQ_FUZZ_CHECK(std::equal(model.waiting.begin(), model.waiting.end(), rest.begin()),
                      "the bytes left differ");
    }
    const int32_t end = model.state < 0 ? model.state : kBspAborted;
    ZQ_FUZZ_CHECK(connection->Read(rest.data(), 1) == end, "bytes are left beyond the model's");
    return 0;
}
