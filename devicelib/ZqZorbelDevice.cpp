/*
 * Fits the shared family device to one product line by means of a model table, a profile of
 * constants and a set of overrides. Identity is set in two stages, both through ApplyRow: first a
 * provisional row chosen from the transport record, then the row of the model byte that the device
 * tells. The version found later is held against the row's minimum in Open. The transmitter flag
 * and ID decide whether component updates are offered and whether the transmitter gets an entry in
 * the component list. Text and records are guarded by infoLock_, while flags that are read without
 * it are atomic.
 */
#include "ZqZorbelDevice.h"

#include <mutex>

#include "ZqDeviceConstants.h"
#include "ZqDeviceLibResult.h"
#include "ZqFirmwareVersion.h"

namespace {

// Each row must stand at the position of its model byte, because ModelByByte uses the byte as the
// index. The USB product IDs jump from 0x506C to 0x506F, so they are searched for instead of
// computed.
constexpr ZqZorbelModel kModels[ZqZorbelDevice::kModelCount] = {
    {0, 0x5068, 0x220000, kDeviceName_Marlok_V_30, 0x01000300},
    {1, 0x5069, 0x220001, kDeviceName_Marlok_V_60, 0x01000300},
    {2, 0x506A, 0x220002, kDeviceName_Marlok_V_120, 0x01000300},
    {3, 0x506B, 0x220003, kDeviceName_Marlok_V_240, 0x01000300},
    {4, 0x506C, 0x220004, kDeviceName_Marlok_V_240HC, 0x01000300},
    {5, 0x506F, 0x220005, kDeviceName_Marlok_V_20, 0x01000100},
};

// The models with a wireless receiver.
constexpr uint32_t kFirstReceiverModel = 0x220001;
// The range test needs these IDs to stay contiguous: model bytes 1 to 4 lie inside it, 0 and 5
// outside.
constexpr uint32_t kLastReceiverModel = 0x220004;

// A transmitter update without a transmitter, or with an unknown one.
constexpr int32_t kNoTransmitter = -9213;

// Open with firmware below the model's minimum.
constexpr uint32_t kReasonBelowMinimum = 20;

constexpr char kTransmitterName[] = "SKYLO W40T";
constexpr char kSecondTransmitterName[] = "SKYLO W40TII";

ZqString hexText(uint64_t value) {
    return ZqString(ZqVariant(static_cast<unsigned long long>(value)), true);
}

}  // namespace

const ZqQorFamilyProfile ZqZorbelDevice::kProfile = {
    /* familyByte */ 0x22,
    /* versionTextDistance */ 11,
    /* universalReplyReads */ 2,
    /* identityAttempts */ 300,
    /* versionQueryMinimum */ 0x02000001,
    /* provider */ "Corvalt",
    /* makerFolder */ "Corvalt",
    /* applicationFolder */ "Corvalt Updater",
    /* waitingForResetText */ "Waiting for Marlok V to reset...",
    /* vezurozerImageName */ "Marlok V.bin",
    /* transmitterImageName */ "Marlok V W40Tx.bin",
    /* rebootFamily */ ZqQorSysEx::kRequestFamily,
    /* pollBindAttempts */ 1,
    /* pollEditorOpenings */ ZqQorFamilyDevice::kBindAttempts,
    /* bindRetryMs */ ZqQorFamilyDevice::kBindRetryMs,
    /* polls */ true,
};

ZqZorbelDevice::ZqZorbelDevice(IZqDeviceOwner* owner) : ZqQorFamilyDevice(owner, kProfile) {}

// Torn down here and not left to a base destructor, because by then this class's members are gone
// and virtual calls no longer reach its overrides.
ZqZorbelDevice::~ZqZorbelDevice() {
    TearDown();
}

const ZqZorbelModel* ZqZorbelDevice::ModelByByte(uint32_t modelByte) {
    return modelByte < kModelCount ? &kModels[modelByte] : nullptr;
}

const ZqZorbelModel* ZqZorbelDevice::ModelByUsbProductId(uint32_t productId) {
    for (const ZqZorbelModel& row : kModels) {
        if (row.usbProductId == productId) {
            return &row;
        }
    }
    return nullptr;
}

// The strings are built before the lock is taken, which leaves only assignments under it. The
// minimum is passed apart from the row because a guessed model gets 0, and no version is below 0.
void ZqZorbelDevice::ApplyRow(const ZqZorbelModel& row, const char* portName, uint32_t minimum) {
    ZqString name(row.name);
    ZqString modelText(kDeviceName_Marlok_V);
    ZqString port(portName);
    std::lock_guard<ZqMutex> guard(infoLock_);
    midiDeviceId_ = row.midiDeviceId;
    officialName_ = name;
    deviceName_ = std::move(name);
    model_ = std::move(modelText);
    // Model byte 5 starts at its own minimum, 0x01000100; the other rows have a minimum equal to
    // the provisional 0x01000300. Either way the placeholder is not below the minimum, so it
    // cannot by itself make Open report an incompatible device.
    firmwareVersion_ = row.modelByte == 5 ? row.minimumFirmware : kProvisionalFirmware;
    minimumFirmware_.store(minimum);
    inputPortName_ = port;
    outputPortName_ = std::move(port);
}

// Only a USB record names the model. The other kinds take row 0 with no minimum until the device
// tells its model byte, and differ among themselves just in the port names.
int32_t ZqZorbelDevice::ApplyProvisionalIdentity() {
    switch (transport_.kind) {
        case kZqTransportOpaque:
        case kZqTransportMidi:
            ApplyRow(kModels[0], kDeviceName_Marlok_V, 0);
            return kZqDeviceOK;
        case kZqTransportBare:
            ApplyRow(kModels[0], kDeviceName_Marlok_V_30, 0);
            return kZqDeviceOK;
        case kZqTransportUsb: {
            if (transport_.payload == nullptr) {
                return kZqDeviceUsbWithoutPayload;
            }
            // The payload is untyped; the transport kind is all that says it points to a USB
            // record, so this cast belongs in this case alone.
            const auto* usb = static_cast<const ZqUsbTransport*>(transport_.payload);
            const ZqZorbelModel* row = ModelByUsbProductId(usb->productId);
            if (row == nullptr) {
                return kZqDeviceNoModel;
            }
            ApplyRow(*row, row->name, row->minimumFirmware);
            return kZqDeviceOK;
        }
        default:
            return kZqDeviceTransportNotServed;
    }
}

void ZqZorbelDevice::ApplyModel(uint8_t modelByte) {
    // A byte of 6 or more has no row and leaves the identity already set in place.
    const ZqZorbelModel* row = ModelByByte(modelByte);
    if (row == nullptr) {
        return;
    }
    // The dialogue's model sets the port names whatever the transport, and the firmware
    // version the device then tells replaces the provisional one.
    ApplyRow(*row, row->name, row->minimumFirmware);
    // ApplyRow has given up the lock by now, so it is taken again. This changes the value for
    // model byte 5 only, from 0x01000100 to 0x01000300.
    std::lock_guard<ZqMutex> guard(infoLock_);
    firmwareVersion_ = kProvisionalFirmware;
}

int32_t ZqZorbelDevice::Open() {
    const int32_t result = ZqQorFamilyDevice::Open();
    // The minimum holds for the main firmware only. A model with minimum 0x01000300 that runs
    // 0x01000200 becomes incompatible with reason 20, yet the result stays OK, so callers must
    // look at the state too.
    if (result == kZqDeviceOK && ArePortsOpen() && GetBootedFirmware() == kFirmwareMain &&
        firmwareVersion_ < minimumFirmware_.load()) {
        SetDeviceState(kDeviceStateIncompatible, kReasonBelowMinimum);
    }
    return result;
}

int32_t ZqZorbelDevice::RefreshFirmwareVersion() {
    const int32_t result = ZqQorFamilyDevice::RefreshFirmwareVersion();
    if (result >= 0 && GetBootedFirmware() == kFirmwareMain) {
        QueryVersions();
    }
    return result;
}

// True means that the flag flipped in either direction, not that a transmitter is there.
bool ZqZorbelDevice::PollTransmitter() {
    const bool before = transmitterPresent_.load();
    QueryVersions();
    return transmitterPresent_.load() != before;
}

bool ZqZorbelDevice::HasWirelessReceiver() {
    return midiDeviceId_ >= kFirstReceiverModel && midiDeviceId_ <= kLastReceiverModel;
}

bool ZqZorbelDevice::SupportsComponentUpdates() {
    return HasWirelessReceiver() && transmitterPresent_.load();
}

// The ID is written only on success; a transmitter of neither known generation counts as none.
int32_t ZqZorbelDevice::TransmitterImageId(uint32_t& id) {
    const uint32_t transmitter = transmitterMidiId_.load();
    if (!transmitterPresent_.load() ||
        (transmitter != ZqQorSysEx::kTransmitterFirstGeneration &&
         transmitter != ZqQorSysEx::kTransmitterSecondGeneration)) {
        return kNoTransmitter;
    }
    id = transmitter;
    return kZqDeviceOK;
}

void ZqZorbelDevice::OnUpdateCompleted() {
    componentUpdatePending_.store(true);
}

void ZqZorbelDevice::OnReidentified() {
    // The exchange reads and clears the flag in one step, so one completed update is ended once,
    // and a re-identification with nothing pending does nothing.
    if (componentUpdatePending_.exchange(false)) {
        EndComponentUpdate();
    }
}

void ZqZorbelDevice::GetDeviceInfo(ZqVariant& out) {
    const bool receiver = HasWirelessReceiver();
    std::lock_guard<ZqMutex> guard(infoLock_);
    ZqDevice::GetDeviceInfo(out);
    out["BootedFirmwareType"] = ZqVariant(static_cast<int32_t>(GetBootedFirmware()));
    // Without a receiver its keys are left out altogether, not set to zero.
    if (!receiver) {
        return;
    }
    const ZqQorTraceRecord& record = receiverRecord_;
    out["EmbeddedWirelessReceiverFirmwareVersion"] = ZqVariant(record.firmwareVersion);
    out["EmbeddedWirelessReceiverFirmwareVersionString"] =
        ZqVariant(ZqFirmwareVersionToString(record.firmwareVersion));
    out["TraceIdWaferDieX"] = ZqVariant(record.dieX);
    out["TraceIdWaferDieY"] = ZqVariant(record.dieY);
    out["TraceIdWaferNumber"] = ZqVariant(record.waferNumber);
    out["TraceIdWaferLotNumber"] = ZqVariant(record.waferLot);
    out["TraceIdUserDefinedCode"] = ZqVariant(record.userCode);
    out["DeviceUniqueIdString"] = ZqVariant(hexText(receiverUniqueId_));
}

// The array starts with the device's own dictionary; a second entry follows only for a transmitter
// of known generation that can be updated now.
void ZqZorbelDevice::GetComponentInfo(ZqVariant& out) {
    out = ZqVariant(kVarArray);
    ZqVariant own;
    GetDeviceInfo(own);
    out.array()->append(own);
    // Read once, so that the generation test, the name and the reported MIDI ID agree even if a
    // version query changes the member meanwhile.
    const uint32_t transmitter = transmitterMidiId_.load();
    if (!SupportsComponentUpdates() || GetState() == kDeviceStateUpdateRequired ||
        (transmitter != ZqQorSysEx::kTransmitterFirstGeneration &&
         transmitter != ZqQorSysEx::kTransmitterSecondGeneration)) {
        return;
    }
    const bool second = transmitter == ZqQorSysEx::kTransmitterSecondGeneration;
    // These calls are made before infoLock_ is taken below, so none of them runs under it.
    const ZqString versionText = GetFirmwareVersionText();
    const uint32_t state = GetState();
    const bool supports = SupportsComponentUpdates();
    ZqVariant entry(kVarDictionary);
    std::lock_guard<ZqMutex> guard(infoLock_);
    // Version and trace IDs come from the transmitter's record, while build, state, transport and
    // provider are those of the device that carries it.
    const ZqQorTraceRecord& record = transmitterRecord_;
    entry["ComponentHandle"] = ZqVariant(static_cast<int32_t>(1));
    entry["DeviceFirmwareVersion"] = ZqVariant(record.firmwareVersion);
    entry["DeviceFirmwareBuild"] = ZqVariant(firmwareBuild_);
    // While the device shows the waiting-for-reset text, the transmitter's entry shows it too in
    // place of its version.
    entry["DeviceFirmwareVersionString"] =
        versionText == profile_.waitingForResetText
            ? ZqVariant(versionText)
            : ZqVariant(ZqFirmwareVersionToString(record.firmwareVersion));
    entry["DeviceState"] = ZqVariant(static_cast<int32_t>(state));
    entry["DeviceSupportsComponentUpdates"] = ZqVariant(supports);
    entry["TransportType"] = ZqVariant(transportType_);
    entry["Provider"] = ZqVariant(provider_);
    const char* name = second ? kSecondTransmitterName : kTransmitterName;
    entry["DeviceName"] = ZqVariant(name);
    entry["DeviceOfficialName"] = ZqVariant(name);
    entry["DeviceModel"] = ZqVariant(name);
    entry["DeviceSerialNo"] = ZqVariant("");
    entry["DeviceMidiId"] = ZqVariant(transmitter);
    entry["TraceIdWaferDieX"] = ZqVariant(record.dieX);
    entry["TraceIdWaferDieY"] = ZqVariant(record.dieY);
    entry["TraceIdWaferNumber"] = ZqVariant(record.waferNumber);
    entry["TraceIdWaferLotNumber"] = ZqVariant(record.waferLot);
    entry["TraceIdUserDefinedCode"] = ZqVariant(record.userCode);
    entry["DeviceUniqueIdString"] = ZqVariant(hexText(transmitterUniqueId_));
    out.array()->append(entry);
}
