// The vezurozer's identification (devicelib/ZqQorFamilyDevice.h, IdentifyModel through the
// device library's Initialize over a USB record of model 3), for the Qor family's device or,
// as the first byte asks, a family of its kind whose profile (the reads for the universal reply,
// 2 or 10; the version text's distance, 11 or 16; the identification's attempts, 1 to 4, asked
// again while no identity reply comes, as the families of 300 attempts do) the byte gives: the
// SysEx port bound by name and
// opened on the virtual MIDI system, the identity request, then the reads of the universal
// identity reply, the maker's identity message and, outside the main firmware, the twelve
// component replies, against a device whose messages are the fuzzer's, waiting in the port when
// the dialogue begins. Each message is a universal identity reply, a maker's identity message, a
// component reply (each with the fuzzer's bytes after its header), one of them with a header
// byte replaced, or raw bytes; each is cut to 7-bit data between F0 and F7.
//
// Properties, against a model of the dialogue that reads the messages in order, attempt after
// attempt while no identity reply came: up to 10 (or the profile's) reads
// for the universal reply (exactly 17 bytes as the port reports them, 7E, 06 02 and 00 01 0C at
// bytes 1 and 3 to 7), then up to 10 for the maker's message (as read into 128 bytes: 12 or more,
// 00 01 0C 24 at bytes 1 to 4, 06 02 at byte 8), a read finding nothing when the messages have
// run out; without either the identification answers -9402 and the identity stays the
// provisional one. Else the model byte 0 to 3 sets the device ID (another keeps 0x240003); "main"
// and a 0 at byte 22 give the main firmware, whose version text starts 16 bytes after the 0 that
// ends the text at byte 10 (or 11) and runs to its 0, an F7 or the end read (127 bytes at most; "Unknown"
// without that 0 or past the end), in display form, and whose version is that text's;
// "updater" and a 0 there the updater; outside the main firmware each component n from 0 to 11
// takes up to 10 reads of 33 bytes for its reply (00 01 0C 24, the model byte, 6E, n at bytes 1 to
// 7; three words of nibbles), which sets its entry (absent for word A 0), and the firmware
// version is component 1's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "ZqQorDevice.h"
#include "ZqTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The USB port name of model 3, which the SysEx port binds by (the targets that run the
// simulated vezurozer give it model 2's name).
constexpr const char* kQorPortName = "Qor30ZrA WIRELESS";

class IdentityWaits {
public:
    IdentityWaits() : previous_(ZqTimeScale()) { ZqSetTimeScale(0.001); }
    ~IdentityWaits() { ZqSetTimeScale(previous_); }

private:
    double previous_;
};

struct IdentityOwner : IZqDeviceOwner {
    void PostNotification(ZqDevice*, const ZqString&, ZqVariant*) override {}
};

// The vezurozer on the virtual MIDI system, made once.
struct IdentityPeer {
    std::shared_ptr<VirtualMidiService> service = zqfuzz::virtualMidi();
    uint32_t source = 0;
    IdentityPeer() {
        const auto refs = service->addDevice(
            {kQorPortName, "Taloran", "Qor", {{"", {kQorPortName}, {kQorPortName}}}});
        source = refs.sources.at(0);
    }
};

// Refuses the device once identified, so that it is neither connected nor started.
bool refuseAfterIdentifying(ZqVariant*) {
    return false;
}

// The vezurozer, whose dialogue finds the messages waiting in its port.
class IdentifiedQor : public ZqQorDevice {
public:
    IdentifiedQor(IZqDeviceOwner* owner, const std::vector<Bytes>& messages, IdentityPeer& peer)
        : ZqQorDevice(owner), messages_(messages), peer_(peer) {}
    int32_t RefreshFirmwareVersion() override {
        for (const Bytes& m : messages_) {
            peer_.service->injectPackets(peer_.source, {m});
        }
        if (!peer_.service->waitUntilIdle()) {
            std::fprintf(stderr, "zqfuzz: the virtual MIDI system did not deliver in time\n");
            std::abort();
        }
        return ZqQorDevice::RefreshFirmwareVersion();
    }

private:
    const std::vector<Bytes>& messages_;
    IdentityPeer& peer_;
};

// A family of the vezurozer's kind with the input's profile: the Qor family's models, port name
// and replies, its own reads, version text distance and attempts.
class RetryingFamily : public ZqQorFamilyDevice {
public:
    RetryingFamily(IZqDeviceOwner* owner, const ZqQorFamilyProfile& profile,
                   const std::vector<Bytes>& messages, IdentityPeer& peer)
        : ZqQorFamilyDevice(owner, profile), messages_(messages), peer_(peer) {}
    ~RetryingFamily() override { TearDown(); }
    int32_t RefreshFirmwareVersion() override {
        if (!injected_) {
            injected_ = true;
            for (const Bytes& m : messages_) {
                peer_.service->injectPackets(peer_.source, {m});
            }
            if (!peer_.service->waitUntilIdle()) {
                std::fprintf(stderr, "zqfuzz: the virtual MIDI system did not deliver in time\n");
                std::abort();
            }
        }
        return ZqQorFamilyDevice::RefreshFirmwareVersion();
    }

protected:
    int32_t ApplyProvisionalIdentity() override {
        ApplyModel(3);
        return kZqDeviceOK;
    }
    void ApplyModel(uint8_t model) override {
        if (model > 3) {
            return;
        }
        std::lock_guard<ZqMutex> guard(infoLock_);
        midiDeviceId_ = 0x240000u + model;
        firmwareVersion_ = 0;
        inputPortName_ = kQorPortName;
        outputPortName_ = kQorPortName;
    }
    int32_t TransmitterImageId(uint32_t&) override { return kZqDeviceNotSupported; }

private:
    const std::vector<Bytes>& messages_;
    IdentityPeer& peer_;
    bool injected_ = false;
};

bool maker(const Bytes& m, size_t at, uint8_t family) {
    return m.size() > at + 3 && m[at] == 0x00 && m[at + 1] == 0x01 && m[at + 2] == 0x0C &&
           m[at + 3] == family;
}

bool textIs(const Bytes& m, size_t offset, const char* text, size_t size) {
    return m.size() >= offset + size && std::memcmp(m.data() + offset, text, size) == 0;
}

struct ModelComponent {
    bool present = false;
    uint32_t version = 0;
    uint32_t wordA = 0;
    uint32_t wordB = 0;
    std::string text = "Unknown";
};

uint32_t nibbles(const Bytes& m, size_t at) {
    uint32_t word = 0;
    for (size_t k = 0; k < 8; ++k) {
        word |= uint32_t{m[at + k] & 0x0Fu} << (4 * k);
    }
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    static IdentityPeer peer;
    zqfuzz::ByteReader input(data, size);
    const uint8_t choice = input.byte();
    const bool qor = (choice & 1) == 0;
    ZqQorFamilyProfile profile = ZqQorDevice::kProfile;
    if (!qor) {
        profile.universalReplyReads = (choice & 2) != 0 ? 2 : 10;
        profile.identityAttempts = 1 + (choice >> 2) % 4;
        profile.versionTextDistance = (choice & 0x10) != 0 ? 11 : 16;
    }
    std::vector<Bytes> messages;
    while (!input.atEnd() && messages.size() < 24) {
        const uint8_t control = input.byte();
        Bytes m;
        const uint8_t model = (control >> 3) & 3;
        switch (control & 7) {
            case 0: m = {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x0C}; break;
            case 1: m = {0xF0, 0x00, 0x01, 0x0C, 0x24, model, 0x00, 0x00, 0x06, 0x02}; break;
            case 2: m = {0xF0, 0x00, 0x01, 0x0C, 0x24, model, 0x6E, static_cast<uint8_t>(control >> 5)}; break;
            case 3: {
                m = {0xF0, 0x00, 0x01, 0x0C, 0x24, model, 0x00, 0x00, 0x06, 0x02};
                if ((control & 0x20) != 0) {
                    m = {0xF0, 0x7E, 0x7F, 0x06, 0x02, 0x00, 0x01, 0x0C};
                }
                m[1 + input.byte() % (m.size() - 1)] = input.byte() & 0x7F;
                break;
            }
            default: m = {0xF0}; break;
        }
        for (uint8_t b : input.bytes(input.byte())) {
            m.push_back(b & 0x7F);
        }
        m.push_back(0xF7);
        messages.push_back(std::move(m));
    }

    // The model of the dialogue: each read takes the next message, or nothing.
    size_t next = 0;
    auto read = [&]() -> const Bytes* {
        return next < messages.size() ? &messages[next++] : nullptr;
    };
    // One identity dialogue of the model: 0 or -9402.
    uint32_t deviceId = 0x240003;
    uint32_t booted = ZqQorFamilyDevice::kFirmwareUnidentified;
    std::string versionText = "Unknown";
    uint32_t version = 0;
    ModelComponent components[12];
    auto dialogue = [&]() -> int32_t {
        bool universal = false;
        for (uint32_t i = 0; i < profile.universalReplyReads && !universal; ++i) {
            const Bytes* m = read();
            universal = m != nullptr && m->size() == 17 && (*m)[1] == 0x7E && (*m)[3] == 0x06 &&
                        (*m)[4] == 0x02 && (*m)[5] == 0x00 && (*m)[6] == 0x01 && (*m)[7] == 0x0C;
        }
        if (!universal) {
            return kZqDeviceNoIdentityReply;
        }
        Bytes identity;
        for (int i = 0; i < 10 && identity.empty(); ++i) {
            const Bytes* m = read();
            if (m == nullptr) {
                continue;
            }
            Bytes cut(m->begin(), m->begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(m->size(), 128)));
            if (cut.size() >= 12 && maker(cut, 1, 0x24) && cut[8] == 0x06 && cut[9] == 0x02) {
                identity = cut;
            }
        }
        if (identity.empty()) {
            return kZqDeviceNoIdentityReply;
        }
        if (identity[5] <= 3) {
            deviceId = 0x240000u + identity[5];
            version = 0;
        }
        if (textIs(identity, 22, "main", 5)) {
            booted = ZqQorFamilyDevice::kFirmwareMain;
            const auto end = std::find(identity.begin() + 10, identity.end(), uint8_t{0});
            const size_t offset = static_cast<size_t>(end - identity.begin()) + profile.versionTextDistance;
            std::string text;
            versionText = "Unknown";
            if (end != identity.end() && offset < identity.size()) {
                for (size_t i = offset; i < identity.size() && text.size() < 127; ++i) {
                    if (identity[i] == 0 || identity[i] == 0xF7) {
                        break;
                    }
                    text.push_back(static_cast<char>(identity[i]));
                }
                versionText = ZqFirmwareVersionTextToDisplay(text.c_str()).text();
            }
            version = ZqParseFirmwareVersion(ZqString(versionText.c_str()));
            return 0;
        }
        if (textIs(identity, 22, "updater", 8)) {
            booted = ZqQorFamilyDevice::kFirmwareUpdater;
        }
        if (booted == ZqQorFamilyDevice::kFirmwareMain) {
            return 0;  // the main firmware of an earlier answer
        }
        const uint8_t model = static_cast<uint8_t>(deviceId & 0xFF);
        for (uint8_t n = 0; n < 12; ++n) {
            for (int i = 0; i < 10; ++i) {
                const Bytes* m = read();
                if (m == nullptr || m->size() < 33) {
                    continue;
                }
                const Bytes& r = *m;
                if (!maker(r, 1, 0x24) || r[5] != model || r[6] != 0x6E || r[7] != n) {
                    continue;
                }
                ModelComponent& c = components[n];
                c = ModelComponent();
                if (nibbles(r, 16) != 0) {
                    c.present = true;
                    c.version = nibbles(r, 8);
                    c.wordA = nibbles(r, 16);
                    c.wordB = nibbles(r, 24);
                    c.text = ZqFirmwareVersionToString(c.version).text();
                }
                break;
            }
        }
        version = components[1].version;
        versionText = ZqFirmwareVersionToString(version).text();
        return 0;
    };
    int32_t expected = dialogue();
    for (uint32_t attempt = 1; expected == kZqDeviceNoIdentityReply && attempt < profile.identityAttempts; ++attempt) {
        expected = dialogue();
    }

    IdentityOwner owner;
    ZqUsbTransport usb;
    usb.productId = 0x7184;
    const DeviceTransportDescriptor record{kZqTransportUsb, &usb};
    IdentityWaits waits;
    std::unique_ptr<ZqQorFamilyDevice> made;
    if (qor) {
        made = std::make_unique<IdentifiedQor>(&owner, messages, peer);
    } else {
        made = std::make_unique<RetryingFamily>(&owner, profile, messages, peer);
    }
    ZqQorFamilyDevice& device = *made;
    int32_t result = device.Initialize(&record, refuseAfterIdentifying);
    // Identified, the device was offered to the filter, which refused it.
    if (result == kZqDeviceNoModel) {
        result = 0;
    }

    ZQ_FUZZ_CHECK(result == expected, "the identification answered " + std::to_string(result) +
                                          ", the model " + std::to_string(expected));
    ZQ_FUZZ_CHECK(device.GetMidiDeviceId() == deviceId,
                  "the device ID is " + std::to_string(device.GetMidiDeviceId()) + ", the model's " +
                      std::to_string(deviceId));
    if (expected != 0) {
        return 0;
    }
    ZQ_FUZZ_CHECK(device.GetBootedFirmware() == booted,
                  "booted firmware " + std::to_string(device.GetBootedFirmware()) + ", the model's " +
                      std::to_string(booted));
    const std::string text = device.GetFirmwareVersionText().text();
    ZQ_FUZZ_CHECK(text == versionText, "the version text is \"" + text + "\", the model's \"" + versionText + "\"");
    ZQ_FUZZ_CHECK(device.GetFirmwareVersion() == version,
                  "the version is " + std::to_string(device.GetFirmwareVersion()) + ", the model's " +
                      std::to_string(version));
    for (uint32_t n = 0; n < 12; ++n) {
        const ZqQorComponentEntry entry = device.GetComponent(n);
        const ModelComponent& c = components[n];
        ZQ_FUZZ_CHECK((entry.present != 0) == c.present && entry.version == c.version &&
                          entry.wordA == c.wordA && entry.wordB == c.wordB &&
                          std::string(entry.versionText.text()) == c.text,
                      "component " + std::to_string(n) + " is not the model's");
    }
    return 0;
}
