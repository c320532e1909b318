#pragma once

#include <libusb.h>

#include <cstdint>
#include <utility>

// The seam between the USB control endpoint and libusb-1.0: exactly the libusb calls that the
// endpoint and the DFU descriptor reader make, so that tests can put a scripted fake in place of
// the system's library. ZqUsbLibSystem() forwards every call to libusb unchanged. The types are
// libusb's own; the fake hands out pointers to objects of its own behind libusb's opaque types.
class ZqUsbLib {
public:
    virtual ~ZqUsbLib() = default;

    virtual int init(libusb_context** context) = 0;
    virtual void exit(libusb_context* context) = 0;
    virtual ssize_t getDeviceList(libusb_context* context, libusb_device*** list) = 0;
    virtual void freeDeviceList(libusb_device** list, int unrefDevices) = 0;
    virtual int getDeviceDescriptor(libusb_device* device,
                                    libusb_device_descriptor* descriptor) = 0;
    virtual int getConfigDescriptor(libusb_device* device, uint8_t index,
                                    libusb_config_descriptor** config) = 0;
    virtual void freeConfigDescriptor(libusb_config_descriptor* config) = 0;
    virtual libusb_device* refDevice(libusb_device* device) = 0;
    virtual void unrefDevice(libusb_device* device) = 0;
    virtual int open(libusb_device* device, libusb_device_handle** handle) = 0;
    virtual void close(libusb_device_handle* handle) = 0;
    virtual int claimInterface(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int releaseInterface(libusb_device_handle* handle, int interfaceNumber) = 0;
    virtual int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                                uint16_t value, uint16_t index, unsigned char* data,
                                uint16_t length, unsigned int timeoutMs) = 0;
    virtual int resetDevice(libusb_device_handle* handle) = 0;
};

// The process's forwarder to libusb-1.0.
ZqUsbLib& ZqUsbLibSystem();

// RAII owners of what the libusb calls hand out. Each releases through the seam that produced
// it; release() hands the raw value over without releasing it.
namespace zqusb {

template <typename Handle, typename Traits>
class Owner {
public:
    Owner() = default;
    Owner(ZqUsbLib* lib, Handle handle) : lib_(lib), handle_(handle) {}
    ~Owner() { reset(); }
    Owner(Owner&& other) noexcept
        : lib_(other.lib_), handle_(std::exchange(other.handle_, Handle{})) {}
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) {
            reset();
            lib_ = other.lib_;
            handle_ = std::exchange(other.handle_, Handle{});
        }
        return *this;
    }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Handle{}; }
    Handle release() { return std::exchange(handle_, Handle{}); }
    void reset() {
        if (handle_ != Handle{}) {
            Traits::free(*lib_, std::exchange(handle_, Handle{}));
        }
    }

private:
    ZqUsbLib* lib_ = nullptr;
    Handle handle_{};
};

struct ContextTraits {
    static void free(ZqUsbLib& lib, libusb_context* context) { lib.exit(context); }
};
struct DeviceListTraits {
    static void free(ZqUsbLib& lib, libusb_device** list) { lib.freeDeviceList(list, 1); }
};
struct DeviceReferenceTraits {
    static void free(ZqUsbLib& lib, libusb_device* device) { lib.unrefDevice(device); }
};
struct HandleTraits {
    static void free(ZqUsbLib& lib, libusb_device_handle* handle) { lib.close(handle); }
};
struct ConfigTraits {
    static void free(ZqUsbLib& lib, libusb_config_descriptor* config) {
        lib.freeConfigDescriptor(config);
    }
};

using Context = Owner<libusb_context*, ContextTraits>;
using DeviceList = Owner<libusb_device**, DeviceListTraits>;
// An extra reference taken with refDevice.
using DeviceReference = Owner<libusb_device*, DeviceReferenceTraits>;
using Handle = Owner<libusb_device_handle*, HandleTraits>;
using ConfigDescriptor = Owner<libusb_config_descriptor*, ConfigTraits>;

// A claimed interface of an open handle, released on destruction. The handle must outlive it.
class ClaimedInterface {
public:
    ClaimedInterface() = default;
    ClaimedInterface(ZqUsbLib* lib, libusb_device_handle* handle, int interfaceNumber)
        : lib_(lib), handle_(handle), interfaceNumber_(interfaceNumber) {}
    ~ClaimedInterface() { reset(); }
    ClaimedInterface(ClaimedInterface&& other) noexcept
        : lib_(other.lib_),
          handle_(std::exchange(other.handle_, nullptr)),
          interfaceNumber_(other.interfaceNumber_) {}
    ClaimedInterface& operator=(ClaimedInterface&& other) noexcept {
        if (this != &other) {
            reset();
            lib_ = other.lib_;
            handle_ = std::exchange(other.handle_, nullptr);
            interfaceNumber_ = other.interfaceNumber_;
        }
        return *this;
    }
    ClaimedInterface(const ClaimedInterface&) = delete;
    ClaimedInterface& operator=(const ClaimedInterface&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) {
            lib_->releaseInterface(std::exchange(handle_, nullptr), interfaceNumber_);
        }
    }

private:
    ZqUsbLib* lib_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    int interfaceNumber_ = 0;
};

}  // namespace zqusb
