#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ZqUsbLib.h"

// A scripted stand-in for libusb behind the ZqUsbLib seam: attached devices with their IDs and
// descriptors, a script of control-transfer answers, a record of every request, and counts of
// everything handed out and not yet given back. Single-threaded, like the endpoint it serves.
namespace zqtest {

struct FakeUsbAltSetting {
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    std::vector<uint8_t> extra;
};

struct FakeUsbConfiguration {
    int readResult = 0;  // a negative libusb code: the descriptor does not read
    std::vector<uint8_t> extra;
    std::vector<std::vector<FakeUsbAltSetting>> interfaces;  // alternate settings per interface
};

struct FakeUsbDevice {
    FakeUsbDevice(uint16_t vendor = 0, uint16_t product = 0)
        : vendorId(vendor), productId(product) {}
    FakeUsbDevice& failDescriptor(int error) {
        descriptorResult = error;
        return *this;
    }
    FakeUsbDevice& failOpen(int error) {
        openResult = error;
        return *this;
    }
    FakeUsbDevice& failClaim(int error) {
        claimResult = error;
        return *this;
    }

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int descriptorResult = 0;  // a negative libusb code: the device descriptor does not read
    int openResult = 0;
    int claimResult = 0;
    std::vector<FakeUsbConfiguration> configurations;
};

struct FakeUsbRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    unsigned int timeoutMs = 0;
    std::vector<uint8_t> sent;  // the bytes of a host-to-device request
};

// A device on the other end of the control pipe, in place of the script: out takes the bytes of
// a host-to-device request, in fills the data of a device-to-host one; each answers the byte
// count it took or gave, or a negative libusb code.
struct FakeUsbPeer {
    std::function<int(const FakeUsbRequest& request)> out;
    std::function<int(const FakeUsbRequest& request, unsigned char* data)> in;
};

class FakeUsbLib : public ZqUsbLib {
public:
    FakeUsbLib();
    ~FakeUsbLib() override;

    void addDevice(FakeUsbDevice device);
    void setInitResult(int result) { initResult_ = result; }
    // A negative libusb code that the device list answers in place of the devices.
    void setDeviceListError(int error) { listError_ = error; }

    // Answers of the next control transfers, in order: a byte count (cut to the requested
    // length) or a negative libusb code. Once the script is used up every request gets the
    // repeated answer when one is set, else its full length.
    void scriptAnswers(std::vector<int> answers);
    void repeatAnswer(int answer) { repeat_ = answer; }
    // Bytes that device-to-host answers hand out in order (zeros once used up).
    void setDeviceBytes(std::vector<uint8_t> bytes);
    // Requests the script does not answer go to the peer.
    void setPeer(FakeUsbPeer peer) { peer_ = std::move(peer); }
    // Forgets the recorded requests (a long transfer records a great many).
    void clearRequests() { requests_.clear(); }

    const std::vector<FakeUsbRequest>& requests() const { return requests_; }
    int resets() const { return resets_; }

    int openContexts() const { return static_cast<int>(contexts_.size()); }
    int openLists() const { return static_cast<int>(lists_.size()); }
    int openHandles() const { return static_cast<int>(handles_.size()); }
    int claimedInterfaces() const { return claimed_; }
    int openConfigDescriptors() const { return static_cast<int>(configs_.size()); }
    // Device references still held (by lists, by refDevice, by open handles).
    int deviceReferences() const;
    // Calls with something the fake never handed out or already took back.
    int misuses() const { return misuses_; }
    bool nothingOpen() const;

    int init(libusb_context** context) override;
    void exit(libusb_context* context) override;
    ssize_t getDeviceList(libusb_context* context, libusb_device*** list) override;
    void freeDeviceList(libusb_device** list, int unrefDevices) override;
    int getDeviceDescriptor(libusb_device* device, libusb_device_descriptor* descriptor) override;
    int getConfigDescriptor(libusb_device* device, uint8_t index,
                            libusb_config_descriptor** config) override;
    void freeConfigDescriptor(libusb_config_descriptor* config) override;
    libusb_device* refDevice(libusb_device* device) override;
    void unrefDevice(libusb_device* device) override;
    int open(libusb_device* device, libusb_device_handle** handle) override;
    void close(libusb_device_handle* handle) override;
    int claimInterface(libusb_device_handle* handle, int interfaceNumber) override;
    int releaseInterface(libusb_device_handle* handle, int interfaceNumber) override;
    int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                        uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                        unsigned int timeoutMs) override;
    int resetDevice(libusb_device_handle* handle) override;

private:
    struct DeviceState {
        FakeUsbDevice script;
        int references = 0;
    };
    struct HandleState {
        DeviceState* device = nullptr;
        bool claimed = false;
    };
    struct ConfigStorage;

    DeviceState* known(libusb_device* device);
    HandleState* known(libusb_device_handle* handle);

    std::deque<DeviceState> devices_;
    int initResult_ = 0;
    std::optional<int> listError_;
    std::deque<int> answers_;
    std::optional<int> repeat_;
    FakeUsbPeer peer_;
    std::vector<uint8_t> deviceBytes_;
    size_t deviceBytesUsed_ = 0;
    std::vector<FakeUsbRequest> requests_;
    int resets_ = 0;
    int claimed_ = 0;
    int misuses_ = 0;
    std::map<libusb_context*, std::unique_ptr<char>> contexts_;
    std::map<libusb_device**, std::unique_ptr<std::vector<libusb_device*>>> lists_;
    std::map<libusb_device_handle*, std::unique_ptr<HandleState>> handles_;
    std::map<libusb_config_descriptor*, std::unique_ptr<ConfigStorage>> configs_;
};

}  // namespace zqtest
