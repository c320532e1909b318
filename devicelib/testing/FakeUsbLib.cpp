/*
 * Answers libusb calls from scripted devices and keeps account of what the caller still holds. The
 * opaque pointers it gives out are addresses of its own bookkeeping objects, and a pointer coming
 * back is looked up by value before anything behind it is used, so a stale one adds to the misuse
 * count instead of being followed. A caller starts with a context, takes a device list, which puts
 * a reference on each device, and then reads descriptors or opens a handle for claims and control
 * transfers. Each of these has to be given back before nothingOpen() holds.
 */
#include "FakeUsbLib.h"

#include <algorithm>
#include <cstring>

namespace zqtest {

// A configuration descriptor with the storage its pointers point into.
struct FakeUsbLib::ConfigStorage {
    // The address of this member is both the pointer the caller gets and the key in configs_, so
    // the storage has to stay on the heap at a fixed place until freeConfigDescriptor erases it.
    libusb_config_descriptor config{};
    std::vector<uint8_t> extra;
    std::vector<libusb_interface> interfaces;
    std::vector<std::vector<libusb_interface_descriptor>> settings;
    // Flat across all interfaces, in the order the settings are visited: with two settings on
    // interface 0 and one on interface 1, entry 2 belongs to interface 1.
    std::vector<std::vector<uint8_t>> settingExtras;
};

FakeUsbLib::FakeUsbLib() = default;
// Defined here because destroying configs_ needs the complete ConfigStorage, which the header only
// declares.
FakeUsbLib::~FakeUsbLib() = default;

void FakeUsbLib::addDevice(FakeUsbDevice device) {
    devices_.push_back(DeviceState{std::move(device), 0});
}

// Replaces whatever is left of an earlier script rather than adding to it.
void FakeUsbLib::scriptAnswers(std::vector<int> answers) {
    answers_.assign(answers.begin(), answers.end());
}

void FakeUsbLib::setDeviceBytes(std::vector<uint8_t> bytes) {
    deviceBytes_ = std::move(bytes);
    deviceBytesUsed_ = 0;
}

int FakeUsbLib::deviceReferences() const {
    int references = 0;
    for (const DeviceState& device : devices_) {
        references += device.references;
    }
    return references;
}

// A single misuse keeps this false for the rest of the object's life, since misuses_ is not reset,
// even if everything is given back afterwards.
bool FakeUsbLib::nothingOpen() const {
    return contexts_.empty() && lists_.empty() && handles_.empty() && configs_.empty() &&
           claimed_ == 0 && deviceReferences() == 0 && misuses_ == 0;
}

// A device is known only while a list, a handle or refDevice holds a reference to it; after the
// last unref its pointer counts as stale, although the entry stays in devices_. That container is
// a deque, so adding devices at the end leaves the addresses already handed out valid.
FakeUsbLib::DeviceState* FakeUsbLib::known(libusb_device* device) {
    for (DeviceState& state : devices_) {
        if (reinterpret_cast<libusb_device*>(&state) == device) {
            return state.references > 0 ? &state : nullptr;
        }
    }
    return nullptr;
}

FakeUsbLib::HandleState* FakeUsbLib::known(libusb_device_handle* handle) {
    auto it = handles_.find(handle);
    return it != handles_.end() ? it->second.get() : nullptr;
}

int FakeUsbLib::init(libusb_context** context) {
    if (initResult_ < 0) {
        return initResult_;
    }
    // The one-byte allocation serves only as a unique address to stand for the context; its
    // content is not read.
    auto tag = std::make_unique<char>(0);
    *context = reinterpret_cast<libusb_context*>(tag.get());
    contexts_.emplace(*context, std::move(tag));
    return 0;
}

void FakeUsbLib::exit(libusb_context* context) {
    if (contexts_.erase(context) == 0) {
        ++misuses_;
    }
}

ssize_t FakeUsbLib::getDeviceList(libusb_context* context, libusb_device*** list) {
    if (contexts_.count(context) == 0) {
        ++misuses_;
    }
    // A scripted error returns before any reference is taken or list recorded, so the caller has
    // nothing to free.
    if (listError_) {
        return *listError_;
    }
    auto entries = std::make_unique<std::vector<libusb_device*>>();
    for (DeviceState& state : devices_) {
        ++state.references;
        entries->push_back(reinterpret_cast<libusb_device*>(&state));
    }
    entries->push_back(nullptr);
    *list = entries->data();
    // The null terminator is left out of the count: two devices give three entries and a result of
    // 2. With no devices the result is 0, but the list still has to be freed.
    const auto count = static_cast<ssize_t>(entries->size() - 1);
    lists_.emplace(*list, std::move(entries));
    return count;
}

void FakeUsbLib::freeDeviceList(libusb_device** list, int unrefDevices) {
    auto it = lists_.find(list);
    if (it == lists_.end()) {
        ++misuses_;
        return;
    }
    // With a zero flag the references stay with the caller, who must drop each with unrefDevice.
    if (unrefDevices != 0) {
        for (libusb_device* device : *it->second) {
            if (device != nullptr) {
                unrefDevice(device);
            }
        }
    }
    lists_.erase(it);
}

int FakeUsbLib::getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    DeviceState* state = known(device);
    if (state == nullptr) {
        ++misuses_;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (state->script.descriptorResult < 0) {
        return state->script.descriptorResult;
    }
    *descriptor = libusb_device_descriptor{};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = state->script.vendorId;
    descriptor->idProduct = state->script.productId;
    descriptor->bNumConfigurations = static_cast<uint8_t>(state->script.configurations.size());
    return 0;
}

int FakeUsbLib::getConfigDescriptor(libusb_device* device, uint8_t index,
                                    libusb_config_descriptor** config) {
    DeviceState* state = known(device);
    if (state == nullptr) {
        ++misuses_;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (index >= state->script.configurations.size()) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    const FakeUsbConfiguration& script = state->script.configurations[index];
    if (script.readResult < 0) {
        return script.readResult;
    }
    auto storage = std::make_unique<ConfigStorage>();
    storage->extra = script.extra;
    // Sized before the loops, so that settings[i] exists for each interface, including one without
    // settings.
    storage->settings.resize(script.interfaces.size());
    // All extra bytes are copied in a first pass, so settingExtras no longer grows once
    // descriptors point into its elements.
    for (size_t i = 0; i < script.interfaces.size(); ++i) {
        for (const FakeUsbAltSetting& setting : script.interfaces[i]) {
            storage->settingExtras.push_back(setting.extra);
        }
    }
    size_t extraIndex = 0;
    for (size_t i = 0; i < script.interfaces.size(); ++i) {
        for (const FakeUsbAltSetting& setting : script.interfaces[i]) {
            libusb_interface_descriptor descriptor{};
            descriptor.bLength = LIBUSB_DT_INTERFACE_SIZE;
            descriptor.bDescriptorType = LIBUSB_DT_INTERFACE;
            descriptor.bInterfaceNumber = static_cast<uint8_t>(i);
            descriptor.bInterfaceClass = setting.interfaceClass;
            descriptor.bInterfaceSubClass = setting.interfaceSubClass;
            const std::vector<uint8_t>& extra = storage->settingExtras[extraIndex++];
            descriptor.extra = extra.empty() ? nullptr : extra.data();
            descriptor.extra_length = static_cast<int>(extra.size());
            storage->settings[i].push_back(descriptor);
        }
        libusb_interface interface {};
        // Taken only after the inner loop has added the last setting, because a push_back could
        // move the array and leave this pointer dangling.
        interface.altsetting = storage->settings[i].data();
        interface.num_altsetting = static_cast<int>(storage->settings[i].size());
        storage->interfaces.push_back(interface);
    }
    libusb_config_descriptor& out = storage->config;
    out.bLength = LIBUSB_DT_CONFIG_SIZE;
    out.bDescriptorType = LIBUSB_DT_CONFIG;
    out.bNumInterfaces = static_cast<uint8_t>(storage->interfaces.size());
    // Configuration values start at 1, as 0 means unconfigured in USB; index 0 therefore reports
    // value 1.
    out.bConfigurationValue = static_cast<uint8_t>(index + 1);
    out.interface = storage->interfaces.empty() ? nullptr : storage->interfaces.data();
    out.extra = storage->extra.empty() ? nullptr : storage->extra.data();
    out.extra_length = static_cast<int>(storage->extra.size());
    *config = &out;
    configs_.emplace(&out, std::move(storage));
    return 0;
}

void FakeUsbLib::freeConfigDescriptor(libusb_config_descriptor* config) {
    if (configs_.erase(config) == 0) {
        ++misuses_;
    }
}

libusb_device* FakeUsbLib::refDevice(libusb_device* device) {
    DeviceState* state = known(device);
    if (state == nullptr) {
        ++misuses_;
        return device;
    }
    ++state->references;
    return device;
}

void FakeUsbLib::unrefDevice(libusb_device* device) {
    DeviceState* state = known(device);
    if (state == nullptr) {
        ++misuses_;
        return;
    }
    --state->references;
}

int FakeUsbLib::open(libusb_device* device, libusb_device_handle** handle) {
    DeviceState* state = known(device);
    if (state == nullptr) {
        ++misuses_;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // A scripted failure leaves before the reference and the handle entry are made, so there is
    // nothing to close.
    if (state->script.openResult < 0) {
        return state->script.openResult;
    }
    auto handleState = std::make_unique<HandleState>();
    handleState->device = state;
    ++state->references;  // an open handle keeps its device, as libusb's does
    *handle = reinterpret_cast<libusb_device_handle*>(handleState.get());
    handles_.emplace(*handle, std::move(handleState));
    return 0;
}

void FakeUsbLib::close(libusb_device_handle* handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        ++misuses_;
        return;
    }
    if (it->second->claimed) {
        // libusb releases what a closed handle still claimed; a careful caller never leaves any.
        ++misuses_;
        --claimed_;
    }
    // Gives back the reference that open took; the device may become unknown here if its list was
    // already freed.
    --it->second->device->references;
    handles_.erase(it);
}

int FakeUsbLib::claimInterface(libusb_device_handle* handle, int) {
    HandleState* state = known(handle);
    if (state == nullptr) {
        ++misuses_;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (state->device->script.claimResult < 0) {
        return state->device->script.claimResult;
    }
    state->claimed = true;
    ++claimed_;
    return 0;
}

// Releasing without a claim is a misuse, so a second release of the same claim is counted too.
int FakeUsbLib::releaseInterface(libusb_device_handle* handle, int) {
    HandleState* state = known(handle);
    if (state == nullptr || !state->claimed) {
        ++misuses_;
        return LIBUSB_ERROR_NOT_FOUND;
    }
    state->claimed = false;
    --claimed_;
    return 0;
}

// The answer comes from the first source that has one: the script, then the peer for this
// direction, then the repeated answer, and last the full length.
int FakeUsbLib::controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                uint16_t value, uint16_t index, unsigned char* data,
                                uint16_t length, unsigned int timeoutMs) {
    if (known(handle) == nullptr) {
        ++misuses_;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    FakeUsbRequest record{requestType, request, value, index, length, timeoutMs, {}};
    const bool toHost = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    if (!toHost && data != nullptr) {
        record.sent.assign(data, data + length);
    }
    // Recorded before the answer is chosen, so requests that fail by script are in the record as
    // well; those on an unknown handle are not.
    requests_.push_back(std::move(record));

    int answer = length;
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    } else if (toHost ? static_cast<bool>(peer_.in) : static_cast<bool>(peer_.out)) {
        const FakeUsbRequest& sent = requests_.back();
        // The peer fills data itself, so deviceBytes_ is left untouched on this path. Only the
        // returned count is cut to length; a negative code passes through.
        return std::min<int>(toHost ? peer_.in(sent, data) : peer_.out(sent), length);
    } else if (repeat_) {
        answer = *repeat_;
    }
    // For a length of 8, a scripted 64 becomes 8, while a negative code is already the smaller
    // value and stays as it is.
    answer = std::min<int>(answer, length);
    if (answer > 0 && toHost && data != nullptr) {
        for (int i = 0; i < answer; ++i) {
            // The read position carries over between transfers: with three bytes left and an
            // answer of 5, the caller gets those three and two zeros.
            data[i] = deviceBytesUsed_ < deviceBytes_.size() ? deviceBytes_[deviceBytesUsed_++] : 0;
        }
    }
    return answer;
}

int FakeUsbLib::resetDevice(libusb_device_handle* handle) {
    if (known(handle) == nullptr) {
        ++misuses_;
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // Only counted; the handle, its claim and the device's references stay as they were.
    ++resets_;
    return 0;
}

}  // namespace zqtest
