#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Results and exceptions of the image-transfer path. The exceptions never leave this layer and
// the engine that drives it: its callers turn them into result codes.
namespace ZqUUE {

using UUEResult = uint32_t;

inline constexpr UUEResult kUUEOk = 0;
inline constexpr UUEResult kUUEUnknownImages = 1;
inline constexpr UUEResult kUUEFailed = 0x80000000;
inline constexpr UUEResult kUUENoSession = 0x80000001;
inline constexpr UUEResult kUUEBadArgument = 0x80000003;
inline constexpr UUEResult kUUENoReply = 0x80000005;
inline constexpr UUEResult kUUEDeviceStatus = 0x80000006;
inline constexpr UUEResult kUUETransferFailed = 0x80000008;  // a byte stream write or read failed
inline constexpr UUEResult kUUECancelled = 0x80000009;
inline constexpr UUEResult kUUENoStream = 0x8000000A;        // a stream device without a stream

inline bool UUEFailed(UUEResult r) { return (r & 0x80000000u) != 0; }

// Base of every exception of the layer: a message text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A failure with its result code.
class UpdateException : public Exception {
public:
    UpdateException(const std::string& message, UUEResult code) : Exception(message), code_(code) {}
    UUEResult code() const { return code_; }

private:
    UUEResult code_;
};

// The device answered with a negative status.
class DeviceException : public UpdateException {
public:
    DeviceException(const std::string& message, int32_t deviceStatus)
        : UpdateException(message, kUUEDeviceStatus), deviceStatus_(deviceStatus) {}
    int32_t deviceStatus() const { return deviceStatus_; }

private:
    int32_t deviceStatus_;
};

// A failed result thrown by the callers of the transfer engine, which give up a node with it.
class UUEResultEx {
public:
    explicit UUEResultEx(UUEResult code, uint32_t detail = 0) : code_(code), detail_(detail) {}
    UUEResult code() const { return code_; }
    uint32_t detail() const { return detail_; }

private:
    UUEResult code_;
    uint32_t detail_;
};

// A handle of the message layer that names nothing.
class MsgLayerException : public Exception {
public:
    explicit MsgLayerException(const std::string& message) : Exception(message) {}
};

}  // namespace ZqUUE
