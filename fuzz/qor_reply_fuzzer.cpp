// The vezurozer's SysEx replies (devicelib/ZqQorSysEx.h): identity, version, component and
// vendor replies as the device dialogue receives them.
//
// The first byte chooses the model (low two bits) and the component asked for; the rest is the
// message, in a buffer of exactly its length. Properties: no reader looks past the message; a
// reader that refuses the message leaves its output as it was; each reader takes exactly the
// messages that a model of the reply layouts takes, and reads the values the model reads (the
// identity's model and firmware and its version text packed, for the vezurozer's family and for
// the cabinet's, whose version text lies 11 bytes after the text at byte 10 rather than 16, both trace records of a version
// reply from their 7-bit groups, the three nibble words of a component, the vendor byte).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZqFirmwareVersion.h"
#include "ZqQorSysEx.h"

namespace {

constexpr uint32_t kMarker = 0x5A5A5A5A;

// The reply layouts, as the device's documentation gives them.
constexpr uint8_t kMaker[] = {0x00, 0x01, 0x0C};

bool makerHeader(const std::vector<uint8_t>& m, uint8_t family) {
    return m.size() >= 5 && m[0] == 0xF0 && m[1] == kMaker[0] && m[2] == kMaker[1] &&
           m[3] == kMaker[2] && m[4] == family;
}

bool textAt(const std::vector<uint8_t>& m, size_t offset, const char* text) {
    const size_t size = std::strlen(text) + 1;  // with its NUL
    return m.size() >= offset + size && std::memcmp(m.data() + offset, text, size) == 0;
}

// A word sent as eight nibbles, least significant first.
uint32_t nibbles(const std::vector<uint8_t>& m, size_t offset) {
    uint32_t word = 0;
    for (size_t k = 0; k < 8; ++k) {
        word |= uint32_t{m[offset + k] & 0x0Fu} << (4 * k);
    }
    return word;
}

// Groups of eight bytes: the top bits of the seven data bytes that follow, first data byte in
// bit 6.
std::vector<uint8_t> unpackGroups(const uint8_t* in, size_t groups) {
    std::vector<uint8_t> out;
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t* group = in + 8 * g;
        for (size_t k = 0; k < 7; ++k) {
            out.push_back(static_cast<uint8_t>((group[1 + k] & 0x7F) |
                                               (((group[0] >> (6 - k)) & 1) << 7)));
        }
    }
    return out;
}

// A 13-byte trace record: major, minor (two decimal digits), build, letter, user code, wafer
// lot (most significant byte first), wafer number, die x, die y.
ZqQorTraceRecord modelRecord(const uint8_t* r, uint64_t* uniqueId) {
    ZqQorTraceRecord record;
    record.firmwareVersion =
        ZqPackFirmwareVersion(r[0], (r[1] / 10) & 0x0F, r[1] % 10, r[2], r[3]);
    record.userCode = r[4];
    record.waferLot = uint32_t{r[5]} << 24 | uint32_t{r[6]} << 16 | uint32_t{r[7]} << 8 | r[8];
    record.waferNumber = r[9];
    record.dieX = r[10];
    record.dieY = r[11];
    *uniqueId = uint64_t{r[4]} << 56 | uint64_t{record.waferLot} << 24 |
                uint64_t{r[9] & 0x1Fu} << 19 | uint64_t{r[10] & 0x7Fu} << 12 |
                uint64_t{r[11] & 0x7Fu} << 5;
    return record;
}

bool sameRecord(const ZqQorTraceRecord& a, const ZqQorTraceRecord& b) {
    return a.dieY == b.dieY && a.dieX == b.dieX && a.waferNumber == b.waferNumber &&
           a.userCode == b.userCode && a.waferLot == b.waferLot &&
           a.firmwareVersion == b.firmwareVersion;
}

ZqQorTraceRecord markedRecord() {
    ZqQorTraceRecord record;
    record.dieY = record.dieX = record.waferNumber = record.userCode = kMarker;
    record.waferLot = record.firmwareVersion = kMarker;
    return record;
}

// An identity message of the family, its version text `distance` bytes after the end of the
// text at byte 10.
void checkIdentity(const std::vector<uint8_t>& m, uint8_t family, uint32_t distance) {
    ZqQorSysEx::Identity identity;
    identity.model = 0x5A;
    identity.firmware = ZqQorSysEx::Firmware::kUpdater;
    identity.versionText = ZqString("marker");
    identity.version = kMarker;
    const bool identityTaken = m.size() >= 12 && makerHeader(m, family) && m[8] == 0x06 &&
                               m[9] == 0x02;
    const bool identityRead =
        ZqQorSysEx::ParseIdentityMessage(m.data(), static_cast<uint32_t>(m.size()), family,
                                         identity, distance);
    ZQ_FUZZ_CHECK(identityRead == identityTaken,
                  "an identity message is not taken as the model takes it: " +
                      zqfuzz::hexPrefix(m.data(), m.size()));
    if (identityRead && identityTaken) {
        const bool main = textAt(m, 22, "main");
        const auto firmware = main                       ? ZqQorSysEx::Firmware::kMain
                              : textAt(m, 22, "updater") ? ZqQorSysEx::Firmware::kUpdater
                                                         : ZqQorSysEx::Firmware::kNotNamed;
        ZQ_FUZZ_CHECK(identity.model == m[5] && identity.firmware == firmware,
                      "an identity's model or firmware is not the message's");
        if (main) {
            // The version text begins `distance` bytes after the NUL of the text at byte 10 and
            // runs to a NUL, an F7 or the end (at most 127 bytes).
            std::string text = "Unknown";
            const auto nul = std::find(m.begin() + 10, m.end(), uint8_t{0});
            if (nul != m.end()) {
                text.clear();
                for (size_t i = static_cast<size_t>(nul - m.begin()) + distance;
                     i < m.size() && text.size() < 127 && m[i] != 0 && m[i] != 0xF7; ++i) {
                    text.push_back(static_cast<char>(m[i]));
                }
                text = ZqFirmwareVersionTextToDisplay(text.c_str()).text();
            }
            ZQ_FUZZ_CHECK(std::string(identity.versionText.text()) == text,
                          "an identity's version text \"" +
                              std::string(identity.versionText.text()) + "\" is not \"" + text +
                              "\"");
            ZQ_FUZZ_CHECK(identity.version == ZqParseFirmwareVersion(identity.versionText),
                          "an identity's version is not its text packed");
        }
    } else if (!identityRead) {
        ZQ_FUZZ_CHECK(identity.model == 0x5A &&
                          identity.firmware == ZqQorSysEx::Firmware::kUpdater &&
                          identity.versionText == "marker" && identity.version == kMarker,
                      "a refused identity message changed the identity");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    const uint8_t model = data[0] & 0x03;
    const uint8_t component = static_cast<uint8_t>((data[0] >> 2) % ZqQorSysEx::kComponentCount);
    // A heap copy of exactly the message's length, so that AddressSanitizer sees any read past it.
    const std::vector<uint8_t> message(data + 1, data + size);
    const auto length = static_cast<uint32_t>(message.size());
    const uint8_t family = ZqQorSysEx::FamilyByte(ZqQorSysEx::kFamilyDeviceId);

    const auto& m = message;
    const bool universal = m.size() == 17 && m[0] == 0xF0 && m[1] == 0x7E && m[3] == 0x06 &&
                           m[4] == 0x02 && std::memcmp(m.data() + 5, kMaker, 3) == 0;
    ZQ_FUZZ_CHECK(ZqQorSysEx::IsUniversalIdentityReply(message.data(), length) == universal,
                  "the universal identity reply is not told as the model tells it");

    // The vezurozer's identity, and the cabinet's, whose version text lies 11 bytes on.
    checkIdentity(message, family, ZqQorSysEx::kVersionTextDistance);
    checkIdentity(message, 0x23, 11);

    ZqQorSysEx::Versions versions;
    versions.transmitterPresent = true;
    versions.receiver = markedRecord();
    versions.transmitter = markedRecord();
    versions.receiverUniqueId = versions.transmitterUniqueId = kMarker;
    // The version reply: the transmitter flag at byte 7, then four 7-bit groups before any F7.
    size_t payloadEnd = m.size();
    if (m.size() > 8) {
        payloadEnd = static_cast<size_t>(std::find(m.begin() + 8, m.end(), uint8_t{0xF7}) -
                                         m.begin());
    }
    const bool versionTaken = m.size() >= 34 && makerHeader(m, family) && m[5] == model &&
                              m[6] == 0x7C && payloadEnd - 8 >= 32;
    const bool versionRead =
        ZqQorSysEx::ParseVersionReply(message.data(), length, family, model, versions);
    ZQ_FUZZ_CHECK(versionRead == versionTaken,
                  "a version reply is not taken as the model takes it: " +
                      zqfuzz::hexPrefix(m.data(), m.size()));
    if (versionRead && versionTaken) {
        const std::vector<uint8_t> records = unpackGroups(m.data() + 8, 4);
        uint64_t receiverId = 0;
        uint64_t transmitterId = 0;
        const ZqQorTraceRecord receiver = modelRecord(records.data(), &receiverId);
        const ZqQorTraceRecord transmitter = modelRecord(records.data() + 13, &transmitterId);
        ZQ_FUZZ_CHECK(versions.transmitterPresent == (m[7] == 0x01) &&
                          sameRecord(versions.receiver, receiver) &&
                          sameRecord(versions.transmitter, transmitter) &&
                          versions.receiverUniqueId == receiverId &&
                          versions.transmitterUniqueId == transmitterId,
                      "a version reply's records are not the message's");
    } else if (!versionRead) {
        ZQ_FUZZ_CHECK(
            versions.transmitterPresent && sameRecord(versions.receiver, markedRecord()) &&
                sameRecord(versions.transmitter, markedRecord()) &&
                versions.receiverUniqueId == kMarker && versions.transmitterUniqueId == kMarker,
            "a refused version reply changed the versions");
    }

    ZqQorSysEx::Component entry;
    entry.version = entry.wordA = entry.wordB = kMarker;
    const bool componentTaken = m.size() >= 33 && makerHeader(m, family) && m[5] == model &&
                                m[6] == 0x6E && m[7] == component;
    const bool componentRead =
        ZqQorSysEx::ParseComponentReply(message.data(), length, family, model, component, entry);
    ZQ_FUZZ_CHECK(componentRead == componentTaken, "a component reply is not taken as the model "
                                                   "takes it");
    if (componentRead && componentTaken) {
        ZQ_FUZZ_CHECK(entry.version == nibbles(m, 8) && entry.wordA == nibbles(m, 16) &&
                          entry.wordB == nibbles(m, 24),
                      "a component's words are not the message's nibbles");
    } else if (!componentRead) {
        ZQ_FUZZ_CHECK(entry.version == kMarker && entry.wordA == kMarker && entry.wordB == kMarker,
                      "a refused component reply changed the component");
    }

    uint8_t value = 0x5A;
    const bool vendorTaken = m.size() == 7 && m[0] == 0xF0 && m[1] == 0x43 && m[2] == 0x7D &&
                             m[3] == 0x10 && m[4] == 0x50;
    const bool vendorRead = ZqQorSysEx::ParseVendorReply(message.data(), length, value);
    ZQ_FUZZ_CHECK(vendorRead == vendorTaken, "a vendor reply is not taken as the model takes it");
    if (vendorRead && vendorTaken) {
        ZQ_FUZZ_CHECK(value == m[5], "a vendor reply's value is not its byte 5");
    } else if (!vendorRead) {
        ZQ_FUZZ_CHECK(value == 0x5A, "a refused vendor reply changed the value");
    }
    return 0;
}
