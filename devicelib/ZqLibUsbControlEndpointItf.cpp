/*
 * Finds, opens and talks to one USB device through the libusb calls reached by lib_. SetTransport
 * supplies the IDs that Open searches for, so it has to come before Open for a device to be found.
 * Open fills the context, handle and claim members, and ControlTransfer and ResetDevice refuse to
 * work without the handle. Close empties the same members and also serves Open and the destructor.
 */
#include "ZqLibUsbControlEndpointItf.h"

#include "ZqDeviceLibResult.h"
#include "ZqTime.h"

namespace {

constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kKindClass = 0x20;
constexpr uint8_t kKindVendor = 0x40;
constexpr uint8_t kDirectionIn = 0x80;
constexpr int kClaimedInterface = 0;

}  // namespace

// Packs the setup packet's request type: recipient in bits 0 to 4, kind in bits 5 and 6, direction
// in bit 7. Unlisted values leave their bits 0, which USB reads as a standard request, host to
// device, addressed to the device. A class request from device to host with an unlisted recipient
// gives 0x20 | 0x80 = 0xA0.
uint8_t ZqUsbRequestType(uint32_t kind, uint32_t direction, uint32_t recipient) {
    uint8_t type = 0;
    if (recipient == kZqUsbRecipientInterface || recipient == kZqUsbRecipientEndpoint ||
        recipient == kZqUsbRecipientOther) {
        type |= static_cast<uint8_t>(recipient) & kRecipientMask;
    }
    if (kind == kZqUsbRequestClass) {
        type |= kKindClass;
    } else if (kind == kZqUsbRequestVendor) {
        type |= kKindVendor;
    }
    if (direction == kZqUsbDeviceToHost) {
        type |= kDirectionIn;
    }
    return type;
}

ZqLibUsbControlEndpointItf::ZqLibUsbControlEndpointItf() : lib_(&ZqUsbLibSystem()) {}

ZqLibUsbControlEndpointItf::ZqLibUsbControlEndpointItf(ZqUsbLib& lib) : lib_(&lib) {}

ZqLibUsbControlEndpointItf::~ZqLibUsbControlEndpointItf() {
    Close();
}

const ZqUsbTransport* ZqLibUsbControlEndpointItf::usbIds() const {
    // The payload is untyped, so the kind must be checked before the cast below.
    if (transport_ == nullptr || transport_->kind != kZqTransportUsb ||
        transport_->payload == nullptr) {
        return nullptr;
    }
    return static_cast<const ZqUsbTransport*>(transport_->payload);
}

int32_t ZqLibUsbControlEndpointItf::SetTransport(const DeviceTransportDescriptor* transport) {
    // Only the pointer is kept: the descriptor and its payload must outlive every later Open or ID
    // query.
    transport_ = transport;
    return 0;
}

uint16_t ZqLibUsbControlEndpointItf::GetVendorId() {
    const ZqUsbTransport* ids = usbIds();
    return ids != nullptr ? ids->vendorId : 0;
}

uint16_t ZqLibUsbControlEndpointItf::GetProductId() {
    const ZqUsbTransport* ids = usbIds();
    return ids != nullptr ? ids->productId : 0;
}

int32_t ZqLibUsbControlEndpointItf::Open() {
    Close();
    libusb_context* rawContext = nullptr;
    const int initResult = lib_->init(&rawContext);
    if (initResult < 0) {
        return initResult;
    }
    // From here the wrapper owns the context, so each early return below exits it.
    zqusb::Context context(lib_, rawContext);
    const ZqUsbTransport* ids = usbIds();
    if (ids == nullptr) {
        // Nothing to look for: the context stays until Close, as after a successful open.
        context_ = std::move(context);
        return 0;
    }

    libusb_device** rawList = nullptr;
    const ssize_t count = lib_->getDeviceList(context.get(), &rawList);
    if (count < 0) {
        return kZqUsbNoDeviceOrTransferFailed;
    }
    // Wrapped before the test for an empty list, because a count of 0 still comes with a list to
    // free.
    zqusb::DeviceList list(lib_, rawList);
    if (count < 1) {
        return kZqUsbNoDeviceOrTransferFailed;
    }
    zqusb::DeviceReference device;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (lib_->getDeviceDescriptor(rawList[i], &descriptor) == 0 &&
            descriptor.idVendor == ids->vendorId && descriptor.idProduct == ids->productId) {
            // Takes a reference of its own, since freeing the list below drops the one the list
            // holds.
            device = zqusb::DeviceReference(lib_, lib_->refDevice(rawList[i]));
            break;
        }
    }
    list.reset();
    if (!device) {
        return kZqUsbNoDeviceOrTransferFailed;
    }

    libusb_device_handle* rawHandle = nullptr;
    const int openResult = lib_->open(device.get(), &rawHandle);
    if (openResult < 0) {
        return openResult;
    }
    zqusb::Handle handle(lib_, rawHandle);
    libusb_device* opened = device.get();
    device.reset();  // the open handle keeps the device alive

    const int claimResult = lib_->claimInterface(handle.get(), kClaimedInterface);
    // The members take over before the claim is judged, so a failed claim is undone by Close;
    // claimed_ is still empty then and no release is attempted.
    context_ = std::move(context);
    handle_ = std::move(handle);
    device_ = opened;
    if (claimResult < 0) {
        Close();
        return claimResult;
    }
    claimed_ = zqusb::ClaimedInterface(lib_, handle_.get(), kClaimedInterface);
    return 0;
}

int32_t ZqLibUsbControlEndpointItf::Close() {
    claimed_.reset();
    handle_.reset();
    device_ = nullptr;
    context_.reset();
    return 0;
}

int32_t ZqLibUsbControlEndpointItf::ResetDevice() {
    if (!handle_) {
        return kZqUsbNoDeviceOrTransferFailed;
    }
    return lib_->resetDevice(handle_.get());
}

int32_t ZqLibUsbControlEndpointItf::ControlTransfer(uint8_t request, uint32_t kind,
                                                    uint32_t direction, uint32_t recipient,
                                                    uint16_t value, uint16_t index, uint8_t* data,
                                                    uint32_t& length) {
    const uint32_t requested = length;
    // Cleared first, so a refused or failed transfer reports 0 bytes.
    length = 0;
    // wLength is 16 bits wide: a longer request cannot be expressed, and is refused rather than
    // cut short.
    if (!handle_ || requested > 0xFFFF) {
        return kZqUsbNoDeviceOrTransferFailed;
    }
    const uint8_t requestType = ZqUsbRequestType(kind, direction, recipient);
    uint32_t timeouts = 0;
    uint32_t allowance = kZqUsbZeroLengthAllowance;
    int result = 0;
    do {
        result = lib_->controlTransfer(handle_.get(), requestType, request, value, index, data,
                                       static_cast<uint16_t>(requested), kZqUsbControlTimeoutMs);
        // Errors other than a time-out end the loop at once; only time-outs and empty answers are
        // retried.
        if (result < 0 && result != LIBUSB_ERROR_TIMEOUT) {
            if (result == LIBUSB_ERROR_OTHER) {
                return kZqUsbOtherError;
            }
            break;
        }
        if (result == LIBUSB_ERROR_TIMEOUT) {
            ++timeouts;
        } else {
            --allowance;
            // Zero bytes is a full answer when none were requested. Otherwise the 3000th empty
            // answer ends the loop, after 2999 pauses of 20 ms, about 60 seconds.
            const bool answeredNothing = result == 0 && requested > 0;
            if (!answeredNothing || allowance == 0) {
                break;
            }
        }
        ZqSleep(kZqUsbRetryPauseMs);
    } while (timeouts < kZqUsbMaxTimeouts);
    // A short answer still reports its size: 5 bytes for a request of 8 sets length to 5, yet the
    // call returns the failure code.
    if (result >= 0) {
        length = static_cast<uint32_t>(result);
    }
    return result >= 0 && static_cast<uint32_t>(result) == requested
               ? 0
               : kZqUsbNoDeviceOrTransferFailed;
}
