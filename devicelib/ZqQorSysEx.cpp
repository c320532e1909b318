#include "ZqQorSysEx.h"

#include <cstring>

#include "SysExPacking.h"
#include "ZqFirmwareVersion.h"

namespace {

// Universal (non-real-time) identity dialogue.
constexpr uint8_t kUniversalNonRealtime = 0x7E;
constexpr uint8_t kAllCallChannel = 0x7F;
constexpr uint8_t kGeneralInformation = 0x06;
constexpr uint8_t kIdentityRequestCode = 0x01;
constexpr uint8_t kIdentityReplyCode = 0x02;

// The maker's SysEx manufacturer ID, and the second ID with its two fixed bytes that the
// vendor request and reply use.
constexpr uint8_t kMakerId[3] = {0x00, 0x01, 0x0C};
constexpr uint8_t kVendorId = 0x43;
constexpr uint8_t kVendorPrefix[2] = {0x7D, 0x10};
constexpr uint8_t kVendorRequestCode = 0x51;
constexpr uint8_t kVendorReplyCode = 0x50;

// Command bytes of the maker's messages (byte 6).
constexpr uint8_t kVersionCommand = 0x7C;
constexpr uint8_t kComponentQueryCommand = 0x04;
constexpr uint8_t kComponentReplyCommand = 0x6E;
constexpr uint8_t kRebootCommand = 0x7A;

// Offsets shared by the maker's replies.
constexpr uint32_t kFamilyOffset = 4;
constexpr uint32_t kModelOffset = 5;
constexpr uint32_t kCommandOffset = 6;

// The maker's identity message.
constexpr uint32_t kIdentityMinimumLength = 12;
constexpr uint32_t kIdentityMarkerOffset = 8;
constexpr uint32_t kIdentityTextOffset = 10;
constexpr uint32_t kFirmwareNameOffset = 22;
// Longest version text taken; longer texts are cut (a well-formed one is far shorter).
constexpr uint32_t kVersionTextMaximum = 127;
constexpr char kMainName[] = "main";        // compared with its NUL
constexpr char kUpdaterName[] = "updater";  // compared with its NUL
constexpr char kUnknownText[] = "Unknown";

// The version reply: a transmitter flag at byte 7, then the two trace records packed 7 to 8.
constexpr uint32_t kVersionMinimumLength = 34;
constexpr uint32_t kTransmitterFlagOffset = 7;
constexpr uint32_t kVersionPayloadOffset = 8;
constexpr uint32_t kVersionPayloadGroups = 4;
constexpr uint32_t kVersionPackedLength = kVersionPayloadGroups * kSysEx7BitGroupSize;
constexpr uint32_t kVersionUnpackedLength = kVersionPayloadGroups * kSysEx7BitGroupData;

// The component reply: three 32-bit words as eight nibble bytes each, least significant first.
constexpr uint32_t kComponentMinimumLength = 33;
constexpr uint32_t kComponentIndexOffset = 7;
constexpr uint32_t kComponentVersionOffset = 8;
constexpr uint32_t kComponentWordAOffset = 16;
constexpr uint32_t kComponentWordBOffset = 24;
constexpr uint32_t kNibblesPerWord = 8;

// Layout of a 13-byte trace record.
constexpr uint32_t kRecordMajor = 0;
constexpr uint32_t kRecordMinor = 1;
constexpr uint32_t kRecordBuild = 2;
constexpr uint32_t kRecordLetter = 3;
constexpr uint32_t kRecordUserCode = 4;
constexpr uint32_t kRecordWaferLot = 5;  // four bytes, most significant first
constexpr uint32_t kRecordWaferNumber = 9;
constexpr uint32_t kRecordDieX = 10;
constexpr uint32_t kRecordDieY = 11;

bool hasMakerHeader(const uint8_t* message, uint32_t length, uint8_t family) {
    return length > kFamilyOffset && message[0] == ZqQorSysEx::kSysExStart &&
           std::memcmp(message + 1, kMakerId, sizeof kMakerId) == 0 &&
           message[kFamilyOffset] == family;
}

bool textAt(const uint8_t* message, uint32_t length, uint32_t offset, const char* text,
            uint32_t size) {
    return offset <= length && length - offset >= size &&
           std::memcmp(message + offset, text, size) == 0;
}

uint32_t nibbleWord(const uint8_t* bytes) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < kNibblesPerWord; ++k) {
        word |= static_cast<uint32_t>(bytes[k] & 0x0F) << (4 * k);
    }
    return word;
}

// The display form of the version text that begins at offset: it runs to its NUL, to an F7 or
// to the end of what was received, whichever comes first.
ZqString versionTextAt(const uint8_t* message, uint32_t length, uint32_t offset) {
    if (offset >= length) {
        return ZqString(kUnknownText);
    }
    char text[kVersionTextMaximum + 1] = {};
    uint32_t count = 0;
    for (uint32_t i = offset; i < length && count < kVersionTextMaximum; ++i) {
        if (message[i] == 0 || message[i] == ZqQorSysEx::kSysExEnd) {
            break;
        }
        text[count++] = static_cast<char>(message[i]);
    }
    return ZqFirmwareVersionTextToDisplay(text);
}

}  // namespace

std::array<uint8_t, 6> ZqQorSysEx::IdentityRequest() {
    return {kSysExStart,         kUniversalNonRealtime, kAllCallChannel,
            kGeneralInformation, kIdentityRequestCode,  kSysExEnd};
}

std::array<uint8_t, 9> ZqQorSysEx::VersionQuery(uint8_t model) {
    return {kSysExStart, kMakerId[0],     kMakerId[1], kMakerId[2], kRequestFamily,
            model,       kVersionCommand, 0x00,        kSysExEnd};
}

std::array<uint8_t, 9> ZqQorSysEx::ComponentQuery(uint8_t model, uint8_t component) {
    return {kSysExStart,
            kMakerId[0],
            kMakerId[1],
            kMakerId[2],
            kRequestFamily,
            model,
            kComponentQueryCommand,
            component,
            kSysExEnd};
}

std::array<uint8_t, 7> ZqQorSysEx::VendorRequest(uint8_t code) {
    return {kSysExStart,        kVendorId, kVendorPrefix[0], kVendorPrefix[1],
            kVendorRequestCode, code,      kSysExEnd};
}

std::array<uint8_t, 9> ZqQorSysEx::RebootCommand(uint8_t model, uint8_t argument,
                                                 uint8_t family) {
    return {kSysExStart, kMakerId[0],    kMakerId[1], kMakerId[2], family,
            model,       kRebootCommand, argument,    kSysExEnd};
}

bool ZqQorSysEx::IsUniversalIdentityReply(const uint8_t* message, uint32_t length) {
    return message != nullptr && length == kUniversalReplyLength && message[0] == kSysExStart &&
           message[1] == kUniversalNonRealtime && message[3] == kGeneralInformation &&
           message[4] == kIdentityReplyCode &&
           std::memcmp(message + 5, kMakerId, sizeof kMakerId) == 0;
}

bool ZqQorSysEx::ParseIdentityMessage(const uint8_t* message, uint32_t length, uint8_t family,
                                      Identity& out, uint32_t versionTextDistance) {
    if (message == nullptr || length < kIdentityMinimumLength ||
        !hasMakerHeader(message, length, family) ||
        message[kIdentityMarkerOffset] != kGeneralInformation ||
        message[kIdentityMarkerOffset + 1] != kIdentityReplyCode) {
        return false;
    }
    Identity identity;
    identity.model = message[kModelOffset];
    if (textAt(message, length, kFirmwareNameOffset, kMainName, sizeof kMainName)) {
        identity.firmware = Firmware::kMain;
        // The version text sits a fixed distance after the end of the text at byte 10; a
        // message without that end, or too short to hold the text, has no version.
        const void* end =
            std::memchr(message + kIdentityTextOffset, 0, length - kIdentityTextOffset);
        if (end == nullptr) {
            identity.versionText.assign(kUnknownText);
        } else {
            const auto endOffset =
                static_cast<uint32_t>(static_cast<const uint8_t*>(end) - message);
            identity.versionText = versionTextAt(message, length, endOffset + versionTextDistance);
        }
        identity.version = ZqParseFirmwareVersion(identity.versionText);
    } else if (textAt(message, length, kFirmwareNameOffset, kUpdaterName, sizeof kUpdaterName)) {
        identity.firmware = Firmware::kUpdater;
    }
    out = identity;
    return true;
}

bool ZqQorSysEx::ParseVersionReply(const uint8_t* message, uint32_t length, uint8_t family,
                                   uint8_t model, Versions& out) {
    if (message == nullptr || length < kVersionMinimumLength ||
        !hasMakerHeader(message, length, family) || message[kModelOffset] != model ||
        message[kCommandOffset] != kVersionCommand) {
        return false;
    }
    // The packed payload runs from byte 8 to the first F7 (or to the end of what was received);
    // it must hold four whole groups, of which the two records take the first 26 bytes.
    const void* end =
        std::memchr(message + kVersionPayloadOffset, kSysExEnd, length - kVersionPayloadOffset);
    const uint32_t payloadEnd =
        end == nullptr ? length : static_cast<uint32_t>(static_cast<const uint8_t*>(end) - message);
    if (payloadEnd - kVersionPayloadOffset < kVersionPackedLength) {
        return false;
    }
    uint8_t records[kVersionUnpackedLength] = {};
    unpackSysEx7Bit(records, message + kVersionPayloadOffset, kVersionPackedLength);
    static_assert(2 * kTraceRecordLength <= kVersionUnpackedLength);

    Versions versions;
    versions.transmitterPresent = message[kTransmitterFlagOffset] == 0x01;
    versions.receiver = DecodeTraceRecord(records);
    versions.receiverUniqueId = TraceRecordUniqueId(records);
    versions.transmitter = DecodeTraceRecord(records + kTraceRecordLength);
    versions.transmitterUniqueId = TraceRecordUniqueId(records + kTraceRecordLength);
    out = versions;
    return true;
}

bool ZqQorSysEx::ParseComponentReply(const uint8_t* message, uint32_t length, uint8_t family,
                                     uint8_t model, uint8_t component, Component& out) {
    if (message == nullptr || length < kComponentMinimumLength ||
        !hasMakerHeader(message, length, family) || message[kModelOffset] != model ||
        message[kCommandOffset] != kComponentReplyCommand ||
        message[kComponentIndexOffset] != component) {
        return false;
    }
    out.version = nibbleWord(message + kComponentVersionOffset);
    out.wordA = nibbleWord(message + kComponentWordAOffset);
    out.wordB = nibbleWord(message + kComponentWordBOffset);
    return true;
}

bool ZqQorSysEx::ParseVendorReply(const uint8_t* message, uint32_t length, uint8_t& value) {
    if (message == nullptr || length != kVendorReplyLength || message[0] != kSysExStart ||
        message[1] != kVendorId || message[2] != kVendorPrefix[0] ||
        message[3] != kVendorPrefix[1] || message[4] != kVendorReplyCode) {
        return false;
    }
    value = message[5];
    return true;
}

ZqQorTraceRecord ZqQorSysEx::DecodeTraceRecord(const uint8_t* record) {
    ZqQorTraceRecord decoded;
    decoded.dieY = record[kRecordDieY];
    decoded.dieX = record[kRecordDieX];
    decoded.waferNumber = record[kRecordWaferNumber];
    decoded.userCode = record[kRecordUserCode];
    decoded.waferLot = static_cast<uint32_t>(record[kRecordWaferLot]) << 24 |
                       static_cast<uint32_t>(record[kRecordWaferLot + 1]) << 16 |
                       static_cast<uint32_t>(record[kRecordWaferLot + 2]) << 8 |
                       static_cast<uint32_t>(record[kRecordWaferLot + 3]);
    decoded.firmwareVersion = TraceRecordVersion(record);
    return decoded;
}

uint64_t ZqQorSysEx::TraceRecordUniqueId(const uint8_t* record) {
    const ZqQorTraceRecord r = DecodeTraceRecord(record);
    return static_cast<uint64_t>(r.userCode & 0xFF) << 56 |
           static_cast<uint64_t>(r.waferLot) << 24 |
           static_cast<uint64_t>(r.waferNumber & 0x1F) << 19 |
           static_cast<uint64_t>(r.dieX & 0x7F) << 12 | static_cast<uint64_t>(r.dieY & 0x7F) << 5;
}

uint32_t ZqQorSysEx::TraceRecordVersion(const uint8_t* record) {
    // The minor number is two decimal digits; the tens digit is kept to its four bits so that a
    // minor above 99 from a faulty device cannot spill into the major number.
    const uint32_t minor = record[kRecordMinor];
    return ZqPackFirmwareVersion(record[kRecordMajor], (minor / 10) & 0x0F, minor % 10,
                                 record[kRecordBuild], record[kRecordLetter]);
}

uint32_t ZqQorSysEx::TransmitterMidiId(uint32_t userCode) {
    switch (userCode) {
        case 0:
            return kTransmitterFirstGeneration;
        case 1:
            return kTransmitterSecondGeneration;
        default:
            return kTransmitterUnknown;
    }
}
