// The fragment multiplexor's receiver (devicelib/ZqZorbelMidiMsgPortMultiplexor.h): SysEx
// fragments from the device, through the virtual MIDI system and the host's SysEx port, taken
// apart by the multiplexor's receive thread and handed to the clients of five channels.
//
// The first byte chooses one packet list or one list per packet, the next two the packet size
// (0: one packet); the rest is the byte stream. Property: every channel receives exactly what a
// model of the fragment header gives for the stream's complete messages (the maker's ID, the tag,
// the model byte, a registered channel, whole 8-byte groups of packed data cut to the header's
// length).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "ZqMultiplexedClientMsgPort.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqZorbelMidiMsgPortMultiplexor.h"

namespace {

using zqfuzz::Bytes;
using Multiplexor = ZqZorbelMidiMsgPortMultiplexor;

constexpr uint32_t kDeviceId = 0x240000;
constexpr uint32_t kChannels = ZqMsgPortMultiplexor::kChannelCount;
// Well below the clients' 64 KiB rings and the port's, so that nothing is dropped for room.
constexpr size_t kMaxStream = 16000;
// The marker fragment sent after every input: once its channel has it, the receiver has handled
// everything before it.
const Bytes kMarkerData = {'m', 'a', 'r', 'k', 'e', 'r', '!'};
constexpr uint32_t kMarkerChannel = 4;

// Seven data bytes to eight SysEx bytes: the top bits first, bit 6 for the first byte.
Bytes packGroup(const Bytes& group) {
    Bytes packed(8, 0);
    for (size_t k = 0; k < 7 && k < group.size(); ++k) {
        packed[0] |= static_cast<uint8_t>((group[k] >> 7) << (6 - k));
        packed[k + 1] = group[k] & 0x7F;
    }
    return packed;
}

Bytes unpackGroups(const uint8_t* packed, size_t length) {
    Bytes out;
    for (size_t group = 0; group + 8 <= length; group += 8) {
        for (size_t k = 0; k < 7; ++k) {
            out.push_back(static_cast<uint8_t>(packed[group + k + 1] |
                                               (((packed[group] >> (6 - k)) & 1) << 7)));
        }
    }
    return out;
}

Bytes markerFragment() {
    Bytes fragment = {0xF0, 0x00, 0x01, 0x0C,
                      0x24, 0x00, 0x4D, kMarkerChannel,
                      0x00, 0x00, 0x00, static_cast<uint8_t>(kMarkerData.size() - 1)};
    const Bytes packed = packGroup(kMarkerData);
    fragment.insert(fragment.end(), packed.begin(), packed.end());
    fragment.push_back(0xF7);
    return fragment;
}

// What the receiver hands on of one complete message, and to which channel; none for a message
// that is not a fragment for this device.
bool fragmentData(const Bytes& message, uint32_t& channel, Bytes& data) {
    const size_t length = message.size();
    if (length < Multiplexor::kMinFragmentSize || length > Multiplexor::kContextBufferSize ||
        message[1] != 0x00 || message[2] != 0x01 || message[3] != 0x0C ||
        message[6] != Multiplexor::kFragmentTag || message[5] != (kDeviceId & 0xFF) ||
        message[7] >= kChannels) {
        return false;
    }
    channel = message[7];
    const size_t declared = (message[10] & 0x0F) * 16u + (message[11] & 0x0F) + 1u;
    data = unpackGroups(message.data() + Multiplexor::kHeaderSize,
                        length - Multiplexor::kHeaderSize - 1);
    data.resize(std::min(declared, data.size()));
    return true;
}

struct Rig {
    Rig()
        : qor(zqfuzz::VirtualQor::named("Qor Fuzz Fragments")),
          multiplexor(new Multiplexor(kDeviceId)) {
        if (multiplexor->Attach(&qor.port()) != 0) {
            std::abort();
        }
        for (uint32_t channel = 0; channel < kChannels; ++channel) {
            clients.emplace_back(new ZqMultiplexedClientMsgPort(channel, 2));
            ZqMultiplexedClientMsgPort& client = *clients.back();
            if (client.Attach(multiplexor, ZqMultiplexedClientMsgPort::Strictness::kLenient) != 0 ||
                multiplexor->RegisterClient(channel, &client) != 0 || client.Open() != 0) {
                std::abort();
            }
        }
    }

    Bytes take(uint32_t channel) {
        ZqMultiplexedClientMsgPort& client = *clients[channel];
        Bytes bytes(client.GetWaitingCount());
        if (!bytes.empty()) {
            client.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
        return bytes;
    }

    zqfuzz::VirtualQor& qor;
    // Never destroyed: the receive thread runs until the process ends.
    Multiplexor* multiplexor;
    std::vector<std::unique_ptr<ZqMultiplexedClientMsgPort>> clients;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    static Rig* rig = new Rig();
    zqfuzz::ByteReader input(data, size);
    const bool oneList = (input.byte() & 1) != 0;
    const size_t pieceSize = input.u16();
    const Bytes stream = input.bytes(kMaxStream);

    zqfuzz::SysExStreamModel model;
    model.feed(stream.data(), stream.size());
    const Bytes marker = markerFragment();
    model.feed(marker.data(), marker.size());
    std::vector<Bytes> expected(kChannels);
    for (const Bytes& message : model.messages()) {
        uint32_t channel = 0;
        Bytes fragment;
        if (fragmentData(message, channel, fragment)) {
            expected[channel].insert(expected[channel].end(), fragment.begin(), fragment.end());
        }
    }

    rig->qor.send(stream, pieceSize, oneList);
    rig->qor.send(marker, 0, true);
    // The receive thread polls the port; wait (for real, but bounded) until the marker is in.
    std::vector<Bytes> received(kChannels);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const size_t wanted = expected[kMarkerChannel].size();
    while (rig->clients[kMarkerChannel]->GetWaitingCount() < wanted &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (uint32_t channel = 0; channel < kChannels; ++channel) {
        received[channel] = rig->take(channel);
    }
    for (uint32_t channel = 0; channel < kChannels; ++channel) {
        ZQ_FUZZ_CHECK(
            received[channel] == expected[channel],
            "channel " + std::to_string(channel) + " received " +
                std::to_string(received[channel].size()) + " bytes (" +
                zqfuzz::hexPrefix(received[channel].data(), received[channel].size()) +
                ") where the fragments carry " + std::to_string(expected[channel].size()) + " (" +
                zqfuzz::hexPrefix(expected[channel].data(), expected[channel].size()) + ")");
    }
    return 0;
}
