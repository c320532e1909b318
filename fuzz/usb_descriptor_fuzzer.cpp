// Extra descriptor blocks of a USB configuration or interface as a device reports them, searched
// for the DFU functional descriptor (devicelib/ZqUsbDfuDescriptor.h), and the search of the
// attached devices' configurations for it.
//
// The input is read twice: whole, as one extra block; and as a list of attached devices, each
// with its IDs (the wanted ones or others), whether its device descriptor reads, and its
// configurations (each one reading or failing, with its extra block and its interfaces'
// alternate settings: DFU class and subclass, DFU class only or another class, and an extra
// block each), as a libusb stand-in hands them out in arrays of exactly their size.
//
// Properties: no byte past a block is read; when a descriptor is found, its bytes are the
// first at most 9 bytes of a whole type 0x21 descriptor that the length bytes lead to from the
// start of the block. The device search answers what a model of it gives: the first device with
// the wanted IDs whose descriptor reads (else -9108), then configuration after configuration
// (a failing one ends it with its code) the first DFU functional descriptor in the
// configuration's block or in a block of a DFU alternate setting, in order (none: -9210); it
// asks about no device, configuration or interface the stand-in did not hand out, and gives
// back all it took.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZqDeviceLibResult.h"
#include "ZqUsbDfuDescriptor.h"
#include "ZqUsbLib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first whole descriptor of type 0x21 along the chain of length bytes, its bytes cut to 9.
bool modelFind(const Bytes& block, Bytes* found) {
    size_t position = 0;
    while (block.size() - position >= 2) {
        const size_t length = block[position];
        if (length < 2 || length > block.size() - position) {
            return false;
        }
        if (block[position + 1] == kZqDfuFunctionalDescriptorType) {
            found->assign(block.begin() + static_cast<long>(position),
                          block.begin() + static_cast<long>(position + std::min<size_t>(
                                                                            length, 9)));
            return true;
        }
        position += length;
    }
    return false;
}

struct Setting {
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    Bytes extra;
};

struct Configuration {
    bool reads = true;
    Bytes extra;
    std::vector<std::vector<Setting>> interfaces;
};

struct Device {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool descriptorReads = true;
    std::vector<Configuration> configurations;
};

constexpr uint16_t kVendor = 0x1234;
constexpr uint16_t kProduct = 0x5678;

// A libusb stand-in for the descriptor search only: the devices of the plan, each configuration
// built in arrays of exactly its size; it counts what it hands out and calls it cannot answer.
class PlannedUsb : public ZqUsbLib {
public:
    explicit PlannedUsb(std::vector<Device> devices) : devices_(std::move(devices)) {}

    int misuses = 0;
    int held = 0;  // contexts, lists, devices and configuration descriptors not given back

    int init(libusb_context** context) override {
        *context = reinterpret_cast<libusb_context*>(&tag_);
        ++held;
        return 0;
    }
    void exit(libusb_context* context) override {
        misuses += context == reinterpret_cast<libusb_context*>(&tag_) ? 0 : 1;
        --held;
    }
    ssize_t getDeviceList(libusb_context*, libusb_device*** list) override {
        list_.clear();
        for (Device& device : devices_) {
            list_.push_back(reinterpret_cast<libusb_device*>(&device));
        }
        list_.push_back(nullptr);
        *list = list_.data();
        ++held;
        return static_cast<ssize_t>(devices_.size());
    }
    void freeDeviceList(libusb_device**, int) override { --held; }
    int getDeviceDescriptor(libusb_device* handle, libusb_device_descriptor* out) override {
        const Device* device = known(handle);
        if (device == nullptr) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (!device->descriptorReads) {
            return LIBUSB_ERROR_IO;
        }
        *out = libusb_device_descriptor{};
        out->bLength = LIBUSB_DT_DEVICE_SIZE;
        out->bDescriptorType = LIBUSB_DT_DEVICE;
        out->idVendor = device->vendorId;
        out->idProduct = device->productId;
        out->bNumConfigurations = static_cast<uint8_t>(device->configurations.size());
        return 0;
    }
    int getConfigDescriptor(libusb_device* handle, uint8_t index,
                            libusb_config_descriptor** out) override {
        const Device* device = known(handle);
        if (device == nullptr) {
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (index >= device->configurations.size()) {
            ++misuses;  // bNumConfigurations says how many there are
            return LIBUSB_ERROR_NOT_FOUND;
        }
        const Configuration& plan = device->configurations[index];
        if (!plan.reads) {
            return LIBUSB_ERROR_IO;
        }
        auto built = std::make_unique<Built>();
        built->config.bLength = LIBUSB_DT_CONFIG_SIZE;
        built->config.bDescriptorType = LIBUSB_DT_CONFIG;
        built->config.bNumInterfaces = static_cast<uint8_t>(plan.interfaces.size());
        built->config.extra = built->block(plan.extra);
        built->config.extra_length = static_cast<int>(plan.extra.size());
        if (!plan.interfaces.empty()) {
            built->interfaces.reset(new libusb_interface[plan.interfaces.size()]);
            for (size_t i = 0; i < plan.interfaces.size(); ++i) {
                const std::vector<Setting>& settings = plan.interfaces[i];
                libusb_interface_descriptor* array = nullptr;
                if (!settings.empty()) {
                    built->settings.emplace_back(new libusb_interface_descriptor[settings.size()]);
                    array = built->settings.back().get();
                    for (size_t a = 0; a < settings.size(); ++a) {
                        array[a] = libusb_interface_descriptor{};
                        array[a].bInterfaceClass = settings[a].interfaceClass;
                        array[a].bInterfaceSubClass = settings[a].interfaceSubClass;
                        array[a].extra = built->block(settings[a].extra);
                        array[a].extra_length = static_cast<int>(settings[a].extra.size());
                    }
                }
                built->interfaces[i].altsetting = array;
                built->interfaces[i].num_altsetting = static_cast<int>(settings.size());
            }
            built->config.interface = built->interfaces.get();
        }
        *out = &built->config;
        built_.push_back(std::move(built));
        ++held;
        return 0;
    }
    void freeConfigDescriptor(libusb_config_descriptor* config) override {
        for (auto it = built_.begin(); it != built_.end(); ++it) {
            if (&(*it)->config == config) {
                built_.erase(it);
                --held;
                return;
            }
        }
        ++misuses;
    }
    libusb_device* refDevice(libusb_device* device) override {
        ++held;
        return device;
    }
    void unrefDevice(libusb_device*) override { --held; }
    int open(libusb_device*, libusb_device_handle**) override { return unused(); }
    void close(libusb_device_handle*) override { ++misuses; }
    int claimInterface(libusb_device_handle*, int) override { return unused(); }
    int releaseInterface(libusb_device_handle*, int) override { return unused(); }
    int controlTransfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t,
                        unsigned char*, uint16_t, unsigned int) override {
        return unused();
    }
    int resetDevice(libusb_device_handle*) override { return unused(); }

private:
    struct Built {
        libusb_config_descriptor config{};
        std::unique_ptr<libusb_interface[]> interfaces;
        std::vector<std::unique_ptr<libusb_interface_descriptor[]>> settings;
        std::vector<std::unique_ptr<unsigned char[]>> blocks;
        // A heap copy of exactly the block's bytes (none for an empty block).
        const unsigned char* block(const Bytes& bytes) {
            if (bytes.empty()) {
                return nullptr;
            }
            blocks.emplace_back(new unsigned char[bytes.size()]);
            std::memcpy(blocks.back().get(), bytes.data(), bytes.size());
            return blocks.back().get();
        }
    };

    const Device* known(libusb_device* handle) {
        for (const Device& device : devices_) {
            if (reinterpret_cast<libusb_device*>(const_cast<Device*>(&device)) == handle) {
                return &device;
            }
        }
        ++misuses;  // a device the list did not hand out, or its end
        return nullptr;
    }
    int unused() {
        ++misuses;
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }

    char tag_ = 0;
    std::vector<Device> devices_;
    std::vector<libusb_device*> list_;
    std::vector<std::unique_ptr<Built>> built_;
};

Bytes block(zqfuzz::ByteReader& input) { return input.bytes(input.byte()); }

// The devices the input lists (at most 3, each with at most 3 configurations of at most 3
// interfaces of at most 3 settings).
std::vector<Device> devicesOf(zqfuzz::ByteReader& input) {
    std::vector<Device> devices(input.byte() % 4);
    for (Device& device : devices) {
        const uint8_t flags = input.byte();
        device.vendorId = kVendor;
        device.productId = (flags & 1) != 0 ? kProduct : 0x9999;
        device.descriptorReads = (flags & 2) == 0;
        device.configurations.resize((flags >> 2) % 4);
        for (Configuration& configuration : device.configurations) {
            const uint8_t shape = input.byte();
            configuration.reads = (shape & 1) == 0;
            configuration.extra = block(input);
            configuration.interfaces.resize((shape >> 1) % 4);
            for (std::vector<Setting>& settings : configuration.interfaces) {
                settings.resize(input.byte() % 4);
                for (Setting& setting : settings) {
                    const uint8_t kind = input.byte() % 3;
                    setting.interfaceClass = kind == 2 ? 0x01 : kZqDfuInterfaceClass;
                    setting.interfaceSubClass = kind == 0 ? kZqDfuInterfaceSubClass : 0x02;
                    setting.extra = block(input);
                }
            }
        }
    }
    return devices;
}

// What the search answers for the devices, and the functional descriptor it finds.
int32_t modelSearch(const std::vector<Device>& devices, Bytes* functional) {
    for (const Device& device : devices) {
        if (!device.descriptorReads || device.vendorId != kVendor ||
            device.productId != kProduct) {
            continue;
        }
        for (const Configuration& configuration : device.configurations) {
            if (!configuration.reads) {
                return LIBUSB_ERROR_IO;
            }
            if (modelFind(configuration.extra, functional)) {
                return 0;
            }
            for (const std::vector<Setting>& settings : configuration.interfaces) {
                for (const Setting& setting : settings) {
                    if (setting.interfaceClass == kZqDfuInterfaceClass &&
                        setting.interfaceSubClass == kZqDfuInterfaceSubClass &&
                        modelFind(setting.extra, functional)) {
                        return 0;
                    }
                }
            }
        }
        return kZqUsbNoDfuDescriptor;
    }
    return kZqUsbNoDeviceOrTransferFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    // An exact copy, so that a read past the block is a read past an allocation.
    const Bytes whole(data, data + size);
    std::vector<uint8_t> block(whole);
    uint8_t functional[kZqDfuFunctionalDescriptorSize] = {};
    const bool found = ZqUsbFindDfuFunctionalDescriptor(
        block.empty() ? nullptr : block.data(), static_cast<int>(block.size()), functional);
    Bytes expected;
    const bool expectedFound = modelFind(whole, &expected);
    ZQ_FUZZ_CHECK(found == expectedFound, "found where the chain has none, or missed it");
    if (found && expectedFound) {
        ZQ_FUZZ_CHECK(std::memcmp(functional, expected.data(), expected.size()) == 0,
                      "copied bytes differ from the descriptor");
        for (size_t i = expected.size(); i < sizeof functional; ++i) {
            ZQ_FUZZ_CHECK(functional[i] == 0, "bytes past a short descriptor not cleared");
        }
    }

    // The same bytes as the attached devices.
    zqfuzz::ByteReader input(data, size);
    const std::vector<Device> devices = devicesOf(input);
    Bytes modelFunctional;
    const int32_t modelResult = modelSearch(devices, &modelFunctional);
    PlannedUsb usb(devices);
    ZqUsbTransport ids;
    ids.vendorId = kVendor;
    ids.productId = kProduct;
    libusb_device_descriptor device{};
    uint8_t searched[kZqDfuFunctionalDescriptorSize] = {};
    const int32_t result = ZqUsbReadDfuDescriptor(ids, device, searched, usb);
    ZQ_FUZZ_CHECK(result == modelResult, "the device search gave " + std::to_string(result) +
                                             ", the model " + std::to_string(modelResult));
    ZQ_FUZZ_CHECK(usb.misuses == 0, "the device search asked about something not handed out (" +
                                        std::to_string(usb.misuses) + " times)");
    ZQ_FUZZ_CHECK(usb.held == 0, "the device search kept " + std::to_string(usb.held) +
                                     " things it took");
    if (result == 0 && modelResult == 0) {
        Bytes padded = modelFunctional;
        padded.resize(kZqDfuFunctionalDescriptorSize, 0);
        ZQ_FUZZ_CHECK(std::memcmp(searched, padded.data(), padded.size()) == 0,
                      "the device search found other bytes than the model");
        ZQ_FUZZ_CHECK(device.idVendor == kVendor && device.idProduct == kProduct,
                      "the device search handed out another device's descriptor");
    }
    return 0;
}
