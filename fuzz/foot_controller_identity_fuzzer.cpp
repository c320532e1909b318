// The foot controller's identity (devicelib/ZqKolvyMkIIIDevice.h): its whole identification
// (the SysEx port bound and opened by name on the virtual MIDI system, the identity request, the
// reads and the reading of the maker's identity message) against a device whose messages are
// the fuzzer's, waiting in the port when the dialogue begins. Each message is one of: the maker's
// identity message with the fuzzer's bytes after its header, the same with one header byte
// replaced, a universal identity reply, or raw bytes; each is cut to 7-bit data between F0 and F7.
//
// Properties, against a model of the message: the identification succeeds exactly when a maker's
// identity message came (at least 12 bytes as read into the 128-byte buffer, bytes 1 to 5
// 00 01 0C 11 03, byte 8 06, byte 9 02) within the reads of the dialogue's two waits (50 each,
// one message a read; the first ends early at a universal identity reply); then the firmware and bootloader version texts are
// those of the first such message: its zero-terminated texts from byte 10, within the bytes read,
// the firmware's the second and the bootloader's the fourth (the other way round when the word
// "bootloader" ends with a zero at byte 22), each from its eleventh character in display form;
// the firmware version is the firmware text's; a refused identification answers -9402.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "IZqDeviceOwner.h"
#include "VirtualMidiService.h"
#include "ZqDeviceLibResult.h"
#include "ZqFirmwareVersion.h"
#include "ZqKolvyMkIIIDevice.h"
#include "ZqTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBuffer = 128;
// Each of the dialogue's two waits reads this many messages at most; an input gives enough
// messages to outlast both.
constexpr uint32_t kReadsPerWait = 50;
constexpr size_t kMaxMessages = 2 * kReadsPerWait + 4;

bool acceptAll(ZqVariant*) {
    return true;
}

// The dialogue's waits (100 reads 100 ms apart when no maker's message comes) at a thousandth.
class ShortWaits {
public:
    ShortWaits() : previous_(ZqTimeScale()) { ZqSetTimeScale(0.001); }
    ~ShortWaits() { ZqSetTimeScale(previous_); }

private:
    double previous_;
};

struct Owner : IZqDeviceOwner {
    void PostNotification(ZqDevice*, const ZqString&, ZqVariant*) override {}
};

// The controller's device on the virtual MIDI system, made once.
struct Peer {
    std::shared_ptr<VirtualMidiService> service = zqfuzz::virtualMidi();
    uint32_t source = 0;
    Peer() {
        const auto refs = service->addDevice({"Kolvy 3", "Corvalt", "Kolvy", {{"", {"Kolvy 3"}, {"Kolvy 3"}}}});
        source = refs.sources.at(0);
    }
};

// The controller, set up by the device library's Initialize, whose dialogue finds the messages waiting in its port.
class Controller : public ZqKolvyMkIIIDevice {
public:
    Controller(IZqDeviceOwner* owner, const std::vector<Bytes>& messages, Peer& peer)
        : ZqKolvyMkIIIDevice(owner), messages_(messages), peer_(peer) {}
    int32_t RefreshFirmwareVersion() override {
        for (const Bytes& m : messages_) peer_.service->injectPackets(peer_.source, {m});
        if (!peer_.service->waitUntilIdle()) {
            std::fprintf(stderr, "zqfuzz: the virtual MIDI system did not deliver in time\n");
            std::abort();
        }
        return ZqKolvyMkIIIDevice::RefreshFirmwareVersion();
    }

private:
    const std::vector<Bytes>& messages_;
    Peer& peer_;
};

bool isMaker(const Bytes& m) {
    return m.size() >= 12 && m[1] == 0x00 && m[2] == 0x01 && m[3] == 0x0C && m[4] == 0x11 && m[5] == 0x03 &&
           m[8] == 0x06 && m[9] == 0x02;
}

bool isUniversal(const Bytes& m) {
    return m.size() == 17 && m[0] == 0xF0 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x02 &&
           m[5] == 0x00 && m[6] == 0x01 && m[7] == 0x0C;
}

std::string display(const std::string& text) {
    return ZqFirmwareVersionTextToDisplay(text.size() > 10 ? text.substr(10).c_str() : "").text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    static Peer peer;
    zqfuzz::ByteReader input(data, size);
    std::vector<Bytes> messages;
    while (!input.atEnd() && messages.size() < kMaxMessages) {
        const uint8_t control = input.byte();
        Bytes m;
        switch (control % 4) {
            case 0:
            case 1: m = {0xF0, 0x00, 0x01, 0x0C, 0x11, 0x03, 0x00, 0x00, 0x06, 0x02}; break;
            case 2: m = {0xF0, 0x7E, 0x7F, 0x06, 0x02}; break;
            default: m = {0xF0}; break;
        }
        if (control % 4 == 1) m[1 + (control >> 2) % 9] = input.byte() & 0x7F;
        for (uint8_t b : input.bytes(input.byte())) m.push_back(b & 0x7F);
        m.push_back(0xF7);
        messages.push_back(std::move(m));
    }

    // The model: the dialogue reads one waiting message a read, as cut to the buffer; the first
    // wait's reads end at a maker's message or a universal identity reply, the second wait's at a
    // maker's message; each wait reads 50 times at most.
    const Bytes* maker = nullptr;
    Bytes read;
    size_t next = 0;
    for (int wait = 0; wait < 2 && maker == nullptr; ++wait) {
        for (uint32_t reads = 0; reads < kReadsPerWait && next < messages.size(); ++reads) {
            const Bytes& m = messages[next++];
            Bytes cut(m.begin(), m.begin() + long(std::min(m.size(), kBuffer)));
            if (isMaker(cut)) {
                read = cut;
                maker = &m;
                break;
            }
            if (wait == 0 && isUniversal(cut)) {
                break;
            }
        }
    }

    Owner owner;
    ZqUsbTransport usb;
    usb.productId = 0x5067;
    const DeviceTransportDescriptor record{kZqTransportUsb, &usb};
    ShortWaits shortWaits;
    Controller controller(&owner, messages, peer);
    const int32_t result = controller.Initialize(&record, acceptAll);

    if (maker == nullptr) {
        ZQ_FUZZ_CHECK(result == kZqDeviceNoIdentityReply,
                      "without the maker's message the identification answered " + std::to_string(result));
        return 0;
    }
    ZQ_FUZZ_CHECK(result == 0, "with the maker's message the identification answered " + std::to_string(result));
    std::vector<std::string> texts;
    size_t pos = 10;
    for (int i = 0; i < 4; ++i) {
        std::string text;
        while (pos < read.size() && read[pos] != 0) text.push_back(char(read[pos++]));
        if (pos < read.size()) ++pos;
        texts.push_back(text);
    }
    const bool bootloader = read.size() > 32 && std::memcmp(read.data() + 22, "bootloader", 10) == 0 && read[32] == 0;
    const std::string firmware = display(bootloader ? texts[3] : texts[1]);
    const std::string loader = display(bootloader ? texts[1] : texts[3]);
    ZQ_FUZZ_CHECK(std::string(controller.GetFirmwareVersionText().text()) == firmware,
                  "the firmware text is \"" + std::string(controller.GetFirmwareVersionText().text()) +
                      "\", the model's \"" + firmware + "\"");
    ZQ_FUZZ_CHECK(std::string(controller.GetBootloaderVersionText().text()) == loader,
                  "the bootloader text is \"" + std::string(controller.GetBootloaderVersionText().text()) +
                      "\", the model's \"" + loader + "\"");
    ZQ_FUZZ_CHECK(controller.GetFirmwareVersion() == ZqParseFirmwareVersion(ZqString(firmware.c_str())),
                  "the firmware version is not its text's");
    return 0;
}
