#include "ZqQorDevice.h"

#include <cstring>
#include <mutex>

#include "IZqDeviceLib.h"
#include "ZqDeviceConstants.h"
#include "ZqDeviceLibResult.h"
#include "ZqFirmwareVersion.h"
#include "ZqQorModelTable.h"

namespace {

// Transport types reported as "TransportType".
constexpr uint32_t kTransportTypeWired = 0;
constexpr uint32_t kTransportTypeBluetooth = 3;

// The model that a transport record without a model in it stands for.
constexpr uint8_t kProvisionalModel = 2;

// A transmitter update while the engine bridge selected no known generation.
constexpr int32_t kNoTransmitterImage = -2;

// The vendor request's reads.
constexpr uint32_t kVendorReads = 10;
constexpr uint32_t kVendorReadDelayMs = 200;
constexpr uint32_t kVendorBufferSize = 20;

// Queries of the polling cycle, the first of which sets the transmitter flag compared.
constexpr uint32_t kVersionQueriesPerCycle = 3;

ZqString hexText(uint64_t value) {
    return ZqString(ZqVariant(static_cast<unsigned long long>(value)), true);
}

}  // namespace

const ZqQorFamilyProfile ZqQorDevice::kProfile = {
    /* familyByte */ 0x24,
    /* versionTextDistance */ 16,
    /* universalReplyReads */ 10,
    /* identityAttempts */ 1,
    /* versionQueryMinimum (1.31.0j) */ 0x0131006A,
    /* provider */ "Taloran",
    /* makerFolder */ "Taloran",
    /* applicationFolder */ "Qor Dozore",
    /* waitingForResetText */ "Waiting for Qor to reset...",
    /* vezurozerImageName */ "Marlok V.bin",
    /* transmitterImageName */ "Marlok V W40Tx.bin",
    /* rebootFamily */ ZqQorSysEx::kRequestFamily,
    /* pollBindAttempts */ ZqQorFamilyDevice::kBindAttempts,
    /* pollEditorOpenings */ 1,
    /* bindRetryMs */ ZqQorFamilyDevice::kBindRetryMs,
    /* polls */ true,
};

ZqQorDevice::ZqQorDevice(IZqDeviceOwner* owner) : ZqQorFamilyDevice(owner, kProfile) {}

ZqQorDevice::~ZqQorDevice() {
    // The device's threads call this class's operations: they end before its part goes.
    TearDown();
}

ZqMidiDevice* ZqQorDevice::Create(IZqDeviceOwner* owner) {
    return new ZqQorDevice(owner);
}

int32_t ZqQorDevice::Initialize(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) {
    const int32_t result = SetTransport(transport, filter);
    if (transport != nullptr) {
        if (transport->kind == kZqTransportUsb && transport->payload != nullptr) {
            const auto* usb = static_cast<const ZqUsbTransport*>(transport->payload);
            transportType_ = kTransportTypeWired;
            acoustic_.store(usb->productId == ZqQorModelTable::kAcousticUsbProductId);
        } else if (transport->kind == kZqTransportMidi && transport->payload != nullptr) {
            const auto* midi = static_cast<const ZqMidiTransport*>(transport->payload);
            acoustic_.store(midi->midiDeviceId == ZqQorModelTable::kAcousticMidiId);
            const size_t prefixLength = std::strlen(kDeviceName_LE_QorZr);
            transportType_ = strncmp(midi->name, kDeviceName_LE_QorZr, prefixLength) == 0
                                 ? kTransportTypeBluetooth
                                 : kTransportTypeWired;
        }
    }
    return result;
}

int32_t ZqQorDevice::ApplyProvisionalIdentity() {
    switch (transport_.kind) {
        case kZqTransportOpaque:
        case kZqTransportBare:
        case kZqTransportMidi:
            ApplyModel(kProvisionalModel);
            return kZqDeviceOK;
        case kZqTransportUsb: {
            if (transport_.payload == nullptr) {
                return kZqDeviceUsbWithoutPayload;
            }
            const auto* usb = static_cast<const ZqUsbTransport*>(transport_.payload);
            const ZqQorModel* model = ZqQorModelTable::ByUsbProductId(usb->productId);
            if (model == nullptr) {
                return kZqDeviceNoModel;
            }
            ApplyModel(model->modelByte);
            return kZqDeviceOK;
        }
        default:
            return kZqDeviceTransportNotServed;
    }
}

void ZqQorDevice::ApplyModel(uint8_t modelByte) {
    const ZqQorModel* model = ZqQorModelTable::ByModelByte(modelByte);
    if (model == nullptr) {
        return;
    }
    // Re-identification runs while the device center may copy these texts for its users: the
    // new texts are made first and only moved in under the information lock that
    // GetDeviceInfo holds while it copies them.
    ZqString officialName(model->officialName);
    ZqString modelText(kDeviceName_Qor);
    ZqString deviceName(model->shortName);
    const bool usb = transport_.kind == kZqTransportUsb;
    ZqString portName(usb ? model->usbPortName : kDeviceName_Qor);
    std::lock_guard<ZqMutex> guard(infoLock_);
    midiDeviceId_ = model->midiDeviceId;
    officialName_ = std::move(officialName);
    model_ = std::move(modelText);
    deviceName_ = std::move(deviceName);
    firmwareVersion_ = 0;
    inputPortName_ = portName;
    outputPortName_ = std::move(portName);
}

bool ZqQorDevice::VersionQueryAllowed() {
    return acoustic_.load() || ZqQorFamilyDevice::VersionQueryAllowed();
}

int32_t ZqQorDevice::TransmitterImageId(uint32_t& id) {
    const uint32_t accessory = ZqSelectedAccessoryMidiId.load();
    if (accessory != ZqQorSysEx::kTransmitterFirstGeneration &&
        accessory != ZqQorSysEx::kTransmitterSecondGeneration) {
        return kNoTransmitterImage;
    }
    id = accessory;
    return kZqDeviceOK;
}

bool ZqQorDevice::PollTransmitter() {
    QueryVersions();
    const bool presentBefore = transmitterPresent_.load();
    for (uint32_t i = 1; i < kVersionQueriesPerCycle && IsPolling(); ++i) {
        QueryVersions();
    }
    return transmitterPresent_.load() != presentBefore;
}

int32_t ZqQorDevice::SendVendorRequest(uint8_t code) {
    const auto request = ZqQorSysEx::VendorRequest(code);
    SendRequest(request.data(), static_cast<uint32_t>(request.size()));
    for (uint32_t read = 0; read < kVendorReads; ++read) {
        if (!WaitForReply(kVendorReadDelayMs)) {
            break;
        }
        uint8_t buffer[kVendorBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        const int32_t length = ReadSysExMessage(buffer, sizeof buffer);
        uint8_t value = 0;
        if (length > 0 && static_cast<uint32_t>(length) <= sizeof buffer &&
            ZqQorSysEx::ParseVendorReply(buffer, static_cast<uint32_t>(length), value)) {
            vendorReply_.store(value);
            return kZqDeviceOK;
        }
    }
    vendorReply_.store(0);
    return kZqDeviceNoIdentityReply;
}

void ZqQorDevice::GetDeviceInfo(ZqVariant& out) {
    ZqQorFamilyDevice::GetDeviceInfo(out);
    std::lock_guard<ZqMutex> guard(infoLock_);
    out["DeviceUniqueIdString"] =
        transmitterPresent_.load() ? ZqVariant(hexText(receiverUniqueId_)) : ZqVariant("");
}

void ZqQorDevice::GetComponentInfo(ZqVariant& out) {
    out = ZqVariant(kVarArray);
    ZqVariant own;
    GetDeviceInfo(own);
    ZqVariant transmitter(kVarDictionary);
    {
        std::lock_guard<ZqMutex> guard(infoLock_);
        if (transmitterPresent_.load()) {
            const uint32_t version = transmitterRecord_.firmwareVersion;
            transmitter["DeviceFirmwareVersionString"] =
                ZqVariant(ZqFirmwareVersionToString(version));
            transmitter["DeviceFirmwareVersion"] = ZqVariant(version);
            // The vezurozer's transmitter ID is a decimal text.
            ZqString id;
            id.format("%u", transmitterMidiId_.load());
            transmitter["DeviceMidiId"] = ZqVariant(id);
            transmitter["DeviceUniqueIdString"] = ZqVariant(hexText(transmitterUniqueId_));
        } else {
            transmitter["DeviceFirmwareVersionString"] = ZqVariant("");
            transmitter["DeviceMidiId"] = ZqVariant("");
            transmitter["DeviceUniqueIdString"] = ZqVariant("");
        }
        // The number of version replies these fields come from: the engine bridge's transmitter
        // read waits for one taken after it closed the device. A firmware that is never asked
        // for its versions gives no count, so that nothing waits for one.
        if (VersionQueryAllowed()) {
            transmitter["DeviceVersionReplyCount"] = ZqVariant(versionReplies_.load());
        }
    }
    out.array()->append(own);
    out.array()->append(transmitter);
}

bool ZqQorDevice::SupportsComponentUpdates() {
    if (ArePortsOpen()) {
        return false;
    }
    return HasWirelessReceiver();
}
