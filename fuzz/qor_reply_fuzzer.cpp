// The vezurozer's SysEx replies (devicelib/ZqQorSysEx.h): identity, version, component and
// vendor replies as the device dialogue receives them.
//
// The first byte chooses the model (low two bits) and the component asked for; the rest is the
// message, in a buffer of exactly its length. Properties: no reader looks past the message; a
// reader that refuses the message leaves its output as it was; an identity of the main firmware
// carries its version text packed.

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

    ZqQorSysEx::IsUniversalIdentityReply(message.data(), length);

    ZqQorSysEx::Identity identity;
    identity.model = 0x5A;
    identity.firmware = ZqQorSysEx::Firmware::kUpdater;
    identity.versionText = ZqString("marker");
    identity.version = kMarker;
    if (ZqQorSysEx::ParseIdentityMessage(message.data(), length, family, identity)) {
        if (identity.firmware == ZqQorSysEx::Firmware::kMain) {
            ZQ_FUZZ_CHECK(identity.version == ZqParseFirmwareVersion(identity.versionText),
                          "an identity's version is not its text packed");
        }
    } else {
        ZQ_FUZZ_CHECK(identity.model == 0x5A &&
                          identity.firmware == ZqQorSysEx::Firmware::kUpdater &&
                          identity.versionText == "marker" && identity.version == kMarker,
                      "a refused identity message changed the identity");
    }

    ZqQorSysEx::Versions versions;
    versions.transmitterPresent = true;
    versions.receiver = markedRecord();
    versions.transmitter = markedRecord();
    versions.receiverUniqueId = versions.transmitterUniqueId = kMarker;
    if (!ZqQorSysEx::ParseVersionReply(message.data(), length, family, model, versions)) {
        ZQ_FUZZ_CHECK(
            versions.transmitterPresent && sameRecord(versions.receiver, markedRecord()) &&
                sameRecord(versions.transmitter, markedRecord()) &&
                versions.receiverUniqueId == kMarker && versions.transmitterUniqueId == kMarker,
            "a refused version reply changed the versions");
    }

    ZqQorSysEx::Component entry;
    entry.version = entry.wordA = entry.wordB = kMarker;
    if (!ZqQorSysEx::ParseComponentReply(message.data(), length, family, model, component, entry)) {
        ZQ_FUZZ_CHECK(entry.version == kMarker && entry.wordA == kMarker && entry.wordB == kMarker,
                      "a refused component reply changed the component");
    }

    uint8_t value = 0x5A;
    if (!ZqQorSysEx::ParseVendorReply(message.data(), length, value)) {
        ZQ_FUZZ_CHECK(value == 0x5A, "a refused vendor reply changed the value");
    }
    return 0;
}
