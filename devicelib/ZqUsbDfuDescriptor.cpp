/*
 * Finds a USB device by vendor and product ID and digs its DFU functional descriptor out of the
 * raw bytes that libusb leaves unparsed. The reader starts a libusb session, keeps the first
 * matching device and passes its configurations one by one to the search helper, which runs the
 * byte walk over one block after another. The device itself is not opened, since descriptors are
 * read without a handle. The owners are declared in the order of acquisition, so the context is
 * released last.
 */
#include "ZqUsbDfuDescriptor.h"

#include <algorithm>
#include <cstring>

#include "ZqDeviceLibResult.h"

static_assert(sizeof(libusb_device_descriptor) == 18, "the device descriptor is 18 bytes");

namespace {

constexpr int kDescriptorHeader = 2;  // length byte and type byte

// The caller's buffer is written only on a hit; a miss leaves it as it was.
bool findInConfiguration(const libusb_config_descriptor& config,
                         uint8_t (&functional)[kZqDfuFunctionalDescriptorSize]) {
    if (ZqUsbFindDfuFunctionalDescriptor(config.extra, config.extra_length, functional)) {
        return true;
    }
    if (config.interface == nullptr) {
        return false;
    }
    for (uint8_t i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        if (interface.altsetting == nullptr) {
            continue;
        }
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            // The class check matters because classes reuse descriptor type numbers: a HID
            // interface's own descriptor is also type 0x21 and would otherwise be taken for the
            // DFU one.
            if (setting.bInterfaceClass == kZqDfuInterfaceClass &&
                setting.bInterfaceSubClass == kZqDfuInterfaceSubClass &&
                ZqUsbFindDfuFunctionalDescriptor(setting.extra, setting.extra_length, functional)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool ZqUsbFindDfuFunctionalDescriptor(const unsigned char* extra, int extraLength,
                                      uint8_t (&functional)[kZqDfuFunctionalDescriptorSize]) {
    if (extra == nullptr || extraLength < kDescriptorHeader) {
        return false;
    }
    int position = 0;
    while (extraLength - position >= kDescriptorHeader) {
        const int length = extra[position];
        // A length of 0 would keep the walk on the same byte forever, and one past the block would
        // make the copy below read beyond it.
        if (length < kDescriptorHeader || length > extraLength - position) {
            return false;
        }
        if (extra[position + 1] == kZqDfuFunctionalDescriptorType) {
            // Clearing first gives a short descriptor a defined tail: one of 7 bytes leaves bytes
            // 7 and 8 zero.
            std::memset(functional, 0, sizeof functional);
            std::memcpy(functional, extra + position,
                        std::min<size_t>(static_cast<size_t>(length), sizeof functional));
            return true;
        }
        position += length;
    }
    return false;
}

int32_t ZqUsbReadDfuDescriptor(const ZqUsbTransport& ids, libusb_device_descriptor& device,
                               uint8_t (&functional)[kZqDfuFunctionalDescriptorSize],
                               ZqUsbLib& lib) {
    libusb_context* rawContext = nullptr;
    const int initResult = lib.init(&rawContext);
    if (initResult < 0) {
        return initResult;
    }
    zqusb::Context context(&lib, rawContext);

    libusb_device** rawList = nullptr;
    const ssize_t count = lib.getDeviceList(context.get(), &rawList);
    if (count < 0) {
        return kZqUsbNoDeviceOrTransferFailed;
    }
    zqusb::DeviceList list(&lib, rawList);
    zqusb::DeviceReference found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (lib.getDeviceDescriptor(rawList[i], &descriptor) == 0 &&
            descriptor.idVendor == ids.vendorId && descriptor.idProduct == ids.productId) {
            // Freeing the list drops one reference per device, so the match needs a reference of
            // its own to outlive it.
            found = zqusb::DeviceReference(&lib, lib.refDevice(rawList[i]));
            break;
        }
    }
    list.reset();
    if (!found) {
        return kZqUsbNoDeviceOrTransferFailed;
    }

    const int descriptorResult = lib.getDeviceDescriptor(found.get(), &device);
    if (descriptorResult < 0) {
        return descriptorResult;
    }
    int32_t result = kZqUsbNoDfuDescriptor;
    for (uint8_t index = 0; index < device.bNumConfigurations; ++index) {
        libusb_config_descriptor* rawConfig = nullptr;
        const int configResult = lib.getConfigDescriptor(found.get(), index, &rawConfig);
        // An unreadable configuration ends the search at once, even if a later one might hold the
        // descriptor.
        if (configResult < 0) {
            return configResult;
        }
        zqusb::ConfigDescriptor config(&lib, rawConfig);
        if (config && findInConfiguration(*config.get(), functional)) {
            return 0;
        }
        result = kZqUsbNoDfuDescriptor;
    }
    return result;
}
