/*
 * Supplies the cabinet-specific part of the shared family device: a model table and a profile of
 * constants that the constructor hands to the base. ApplyProvisionalIdentity picks a table row
 * from the transport record alone, and ApplyModel replaces that choice once a model byte is given.
 * Both go through ApplyRow, which writes the identity fields under infoLock_.
 */
#include "ZqDunmereDevice.h"

#include <mutex>

#include "ZqDeviceConstants.h"
#include "ZqDeviceLibResult.h"

namespace {

// ModelByByte uses the model byte as the index, so row n must describe model byte n.
constexpr ZqDunmereModel kModels[ZqDunmereDevice::kModelCount] = {
    {0, 0x506D, 0x230000, kDeviceName_Holbrek_112, "J5B", "J5B-1"},
    {1, 0x506E, 0x230001, kDeviceName_Holbrek_112_Plus, "J5B", "J5B-2"},
    {2, 0x5070, 0x230002, kDeviceName_Holbrek_212_Plus, "J5D", "J5D"},
};

// The model a record without a model in it stands for, and the port name that finds both the
// 112 and the 112 Plus among the endpoints.
constexpr uint8_t kProvisionalModel = 1;

constexpr uint32_t kCabinetBindRetryMs = 1000;

}  // namespace

const ZqQorFamilyProfile ZqDunmereDevice::kProfile = {
    /* familyByte */ 0x23,
    /* versionTextDistance */ 11,
    /* universalReplyReads */ 2,
    /* identityAttempts */ 300,
    /* versionQueryMinimum: the cabinet is never asked for versions */ 0xFFFFFFFF,
    /* provider */ "Corvalt",
    /* makerFolder */ "Corvalt",
    /* applicationFolder */ "Corvalt Updater",
    /* waitingForResetText (for every model) */ "Waiting for Holbrek 112 to reset...",
    /* vezurozerImageName */ "Marlok V.bin",
    /* transmitterImageName */ nullptr,
    /* rebootFamily */ 0x23,
    /* pollBindAttempts */ ZqQorFamilyDevice::kBindAttempts,
    /* pollEditorOpenings */ 1,
    /* bindRetryMs */ kCabinetBindRetryMs,
    /* polls */ false,
};

ZqDunmereDevice::ZqDunmereDevice(IZqDeviceOwner* owner) : ZqQorFamilyDevice(owner, kProfile) {}

ZqDunmereDevice::~ZqDunmereDevice() {
    // Torn down here because virtual calls made from the base destructor would no longer reach
    // this class's overrides.
    TearDown();
}

const ZqDunmereModel* ZqDunmereDevice::ModelByByte(uint32_t modelByte) {
    // Bytes 0 to 2 select a row; 3 and above give null.
    return modelByte < kModelCount ? &kModels[modelByte] : nullptr;
}

const ZqDunmereModel* ZqDunmereDevice::ModelByUsbProductId(uint32_t productId) {
    for (const ZqDunmereModel& row : kModels) {
        if (row.usbProductId == productId) {
            return &row;
        }
    }
    return nullptr;
}

// The strings are built before the lock is taken, which keeps the locked part short. Applying a
// row also resets the firmware version to 0, so a version must be stored after this call, not
// before it.
void ZqDunmereDevice::ApplyRow(const ZqDunmereModel& row, const char* portName) {
    ZqString name(row.name);
    ZqString modelText(row.model);
    ZqString deviceName(row.deviceName);
    ZqString port(portName);
    std::lock_guard<ZqMutex> guard(infoLock_);
    midiDeviceId_ = row.midiDeviceId;
    officialName_ = std::move(name);
    model_ = std::move(modelText);
    deviceName_ = std::move(deviceName);
    firmwareVersion_ = 0;
    inputPortName_ = port;
    outputPortName_ = std::move(port);
}

int32_t ZqDunmereDevice::ApplyProvisionalIdentity() {
    switch (transport_.kind) {
        case kZqTransportOpaque:
        case kZqTransportBare:
        case kZqTransportMidi:
            // These transports don't tell the models apart, so the names come from row 1 while
            // both ports get the 112's name.
            ApplyRow(kModels[kProvisionalModel], kDeviceName_Holbrek_112);
            return kZqDeviceOK;
        case kZqTransportUsb: {
            if (transport_.payload == nullptr) {
                return kZqDeviceUsbWithoutPayload;
            }
            const auto* usb = static_cast<const ZqUsbTransport*>(transport_.payload);
            // USB names the exact model: product 0x5070 selects row 2, and its own name serves for
            // the ports too.
            const ZqDunmereModel* row = ModelByUsbProductId(usb->productId);
            if (row == nullptr) {
                return kZqDeviceNoModel;
            }
            ApplyRow(*row, row->name);
            return kZqDeviceOK;
        }
        default:
            return kZqDeviceTransportNotServed;
    }
}

void ZqDunmereDevice::ApplyModel(uint8_t modelByte) {
    // An unknown byte, such as 3, leaves the earlier identity in place.
    if (const ZqDunmereModel* row = ModelByByte(modelByte)) {
        ApplyRow(*row, row->name);
    }
}

int32_t ZqDunmereDevice::TransmitterImageId(uint32_t&) {
    // Not reached: without a transmitter image name every update sends the cabinet's image.
    return kZqDeviceNotSupported;
}

void ZqDunmereDevice::GetDeviceInfo(ZqVariant& out) {
    ZqQorFamilyDevice::GetDeviceInfo(out);
    out["BootedFirmwareType"] = ZqVariant(static_cast<int32_t>(GetBootedFirmware()));
}
