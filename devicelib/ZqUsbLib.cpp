/*
 * Carries the calls of the USB seam to the real libusb-1.0. The class keeps no state: contexts,
 * lists and handles stay with the caller, who pairs each acquiring call with its releasing one.
 * Result codes come back untouched, so callers test for libusb's own negative numbers.
 */
#include "ZqUsbLib.h"

namespace {

class SystemUsbLib final : public ZqUsbLib {
public:
    int init(libusb_context** context) override { return libusb_init(context); }
    void exit(libusb_context* context) override { libusb_exit(context); }
    ssize_t getDeviceList(libusb_context* context, libusb_device*** list) override {
        return libusb_get_device_list(context, list);
    }
    void freeDeviceList(libusb_device** list, int unrefDevices) override {
        libusb_free_device_list(list, unrefDevices);
    }
    int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) override {
        return libusb_get_device_descriptor(device, descriptor);
    }
    int getConfigDescriptor(libusb_device* device, uint8_t index,
                            libusb_config_descriptor** config) override {
        return libusb_get_config_descriptor(device, index, config);
    }
    void freeConfigDescriptor(libusb_config_descriptor* config) override {
        libusb_free_config_descriptor(config);
    }
    libusb_device* refDevice(libusb_device* device) override { return libusb_ref_device(device); }
    void unrefDevice(libusb_device* device) override { libusb_unref_device(device); }
    int open(libusb_device* device, libusb_device_handle** handle) override {
        return libusb_open(device, handle);
    }
    void close(libusb_device_handle* handle) override { libusb_close(handle); }
    int claimInterface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_claim_interface(handle, interfaceNumber);
    }
    int releaseInterface(libusb_device_handle* handle, int interfaceNumber) override {
        return libusb_release_interface(handle, interfaceNumber);
    }
    // Gives the number of bytes moved, which may be less than length, or a negative code. A
    // time-out of 0 means no limit to libusb.
    int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                        unsigned int timeoutMs) override {
        return libusb_control_transfer(handle, requestType, request, value, index, data, length,
                                       timeoutMs);
    }
    // If the device comes back changed, libusb reports it as not found; the handle is then dead
    // and must be closed and the device looked up again.
    int resetDevice(libusb_device_handle* handle) override { return libusb_reset_device(handle); }
};

}  // namespace

ZqUsbLib& ZqUsbLibSystem() {
    // Built on the first call, and once only even if several threads arrive together.
    static SystemUsbLib lib;
    return lib;
}
