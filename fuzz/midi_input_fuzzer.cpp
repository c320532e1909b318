// MIDI input parsing and SysEx reassembly: bytes from a device, in packets split as the fuzzer
// chooses, through the virtual MIDI system into the host's real SysEx port (its input port's
// running-status parser and its reassembly ring), then read one message at a time.
//
// The first byte chooses one packet list or one list per packet, the next two the packet size
// (0: one packet); the rest is the byte stream. Property: the messages read are exactly the
// complete SysEx messages of the stream, by a model that knows nothing of packets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "ZqSystemMidiMsgPort.h"

namespace {

// Below the ring's 64 KiB, so that no message outgrows it and no unread one is dropped.
constexpr size_t kMaxStream = 60000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::ByteReader input(data, size);
    const bool oneList = (input.byte() & 1) != 0;
    const size_t pieceSize = input.u16();
    zqfuzz::Bytes stream = input.bytes(kMaxStream);

    zqfuzz::VirtualQor& qor = zqfuzz::VirtualQor::named("Qor Fuzz Input");
    ZqSystemMidiMsgPort& port = qor.port();
    // A tune request ends whatever message the previous input left unfinished.
    qor.send({0xF6}, 0, true);
    qor.send(stream, pieceSize, oneList);

    zqfuzz::SysExStreamModel model;
    model.feed(stream.data(), stream.size());
    std::vector<uint8_t> buffer(ZqSystemMidiMsgPort::kRingSize);
    size_t index = 0;
    for (;;) {
        const int32_t length = port.ReadSysEx(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (length <= 0) {
            break;
        }
        const std::vector<zqfuzz::Bytes>& expected = model.messages();
        ZQ_FUZZ_CHECK(index < expected.size(),
                      "the port read a message the stream does not have: " +
                          zqfuzz::hexPrefix(buffer.data(), static_cast<size_t>(length)));
        if (index >= expected.size()) {
            continue;
        }
        const zqfuzz::Bytes& message = expected[index++];
        ZQ_FUZZ_CHECK(static_cast<size_t>(length) == message.size() &&
                          std::equal(message.begin(), message.end(), buffer.begin()),
                      "message " + std::to_string(index - 1) + " was read as " +
                          zqfuzz::hexPrefix(buffer.data(), static_cast<size_t>(length)) +
                          " where the stream has " +
                          zqfuzz::hexPrefix(message.data(), message.size()));
    }
    ZQ_FUZZ_CHECK(index == model.messages().size(),
                  "the port read " + std::to_string(index) + " of the stream's " +
                      std::to_string(model.messages().size()) + " messages");
    return 0;
}
