#pragma once

#include <array>
#include <cstdint>

#include "ZqString.h"

// The chip trace record of the vezurozer's built-in wireless receiver or of a plugged-in
// wireless transmitter, as the device keeps it.
struct ZqQorTraceRecord {
    uint32_t dieY = 0;
    uint32_t dieX = 0;
    uint32_t waferNumber = 0;
    uint32_t userCode = 0;
    uint32_t waferLot = 0;
    uint32_t firmwareVersion = 0;  // packed firmware version
};

// One firmware component as the vezurozer describes it; an entry it did not describe is absent
// with three zero words and the text "Unknown".
struct ZqQorComponentEntry {
    uint8_t present = 0;
    uint32_t wordA = 0;
    uint32_t wordB = 0;
    uint32_t version = 0;  // packed firmware version
    ZqString versionText;
};

// The messages of the vezurozer's SysEx dialogue: the requests the device sends, and checked
// readers of the replies. Every reader takes the bytes actually received (a reply that was cut to
// the reading buffer counts only as far as it was copied) and checks every offset it uses against
// that length, so a short or malformed reply is refused instead of being read past its end.
class ZqQorSysEx {
public:
    // The vezurozer family: MIDI device IDs 0x240000 to 0x240003, the model byte being the low
    // byte. Requests carry 0x22 in the place where every reply carries the family byte 0x24.
    static constexpr uint32_t kFamilyDeviceId = 0x240000;
    static constexpr uint32_t kFamilyMask = 0xFFFFFFFC;
    static constexpr uint8_t kRequestFamily = 0x22;
    static constexpr uint8_t kModelCount = 4;

    static constexpr uint8_t kSysExStart = 0xF0;
    static constexpr uint8_t kSysExEnd = 0xF7;

    static constexpr uint32_t kUniversalReplyLength = 17;
    static constexpr uint32_t kVendorReplyLength = 7;
    static constexpr uint32_t kComponentCount = 12;

    // Transmitter generations named by the transmitter's user-defined code.
    static constexpr uint32_t kTransmitterFirstGeneration = 0x190103;
    static constexpr uint32_t kTransmitterSecondGeneration = 0x19010A;
    static constexpr uint32_t kTransmitterUnknown = 0xFFFFFFFF;

    // The firmware that the maker's identity message names.
    enum class Firmware { kNotNamed, kMain, kUpdater };

    struct Identity {
        uint8_t model = 0;
        Firmware firmware = Firmware::kNotNamed;
        // With the main firmware: the version text in its display form ("Unknown" when the
        // message carries no well-formed text) and that text packed.
        ZqString versionText;
        uint32_t version = 0;
    };

    struct Versions {
        bool transmitterPresent = false;
        ZqQorTraceRecord receiver;
        ZqQorTraceRecord transmitter;
        uint64_t receiverUniqueId = 0;
        uint64_t transmitterUniqueId = 0;
    };

    struct Component {
        uint32_t version = 0;
        uint32_t wordA = 0;
        uint32_t wordB = 0;
    };

    // The family byte (bits 16 to 22) and the model byte (bits 0 to 7) of a MIDI device ID.
    static uint8_t FamilyByte(uint32_t midiDeviceId) {
        return static_cast<uint8_t>((midiDeviceId >> 16) & 0x7F);
    }
    static uint8_t ModelByte(uint32_t midiDeviceId) { return static_cast<uint8_t>(midiDeviceId); }

    // Requests.
    static std::array<uint8_t, 6> IdentityRequest();
    static std::array<uint8_t, 9> VersionQuery(uint8_t model);
    static std::array<uint8_t, 9> ComponentQuery(uint8_t model, uint8_t component);
    static std::array<uint8_t, 7> VendorRequest(uint8_t code);
    static std::array<uint8_t, 9> RebootCommand(uint8_t model, uint8_t argument = 0,
                                                uint8_t family = kRequestFamily);

    // Replies; each answers whether the message is the reply asked for and fills out only then.
    static bool IsUniversalIdentityReply(const uint8_t* message, uint32_t length);
    // The version text starts versionTextDistance bytes after the end of the text at byte 10.
    static constexpr uint32_t kVersionTextDistance = 16;
    static bool ParseIdentityMessage(const uint8_t* message, uint32_t length, uint8_t family,
                                     Identity& out,
                                     uint32_t versionTextDistance = kVersionTextDistance);
    static bool ParseVersionReply(const uint8_t* message, uint32_t length, uint8_t family,
                                  uint8_t model, Versions& out);
    static bool ParseComponentReply(const uint8_t* message, uint32_t length, uint8_t family,
                                    uint8_t model, uint8_t component, Component& out);
    static bool ParseVendorReply(const uint8_t* message, uint32_t length, uint8_t& value);

    // A 13-byte trace record of the version reply: the record the device keeps, its unique ID
    // and its firmware version packed.
    static constexpr uint32_t kTraceRecordLength = 13;
    static ZqQorTraceRecord DecodeTraceRecord(const uint8_t* record);
    static uint64_t TraceRecordUniqueId(const uint8_t* record);
    static uint32_t TraceRecordVersion(const uint8_t* record);

    // The transmitter generation that a transmitter's user-defined code names, or
    // kTransmitterUnknown.
    static uint32_t TransmitterMidiId(uint32_t userCode);
};
