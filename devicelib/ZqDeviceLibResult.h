#pragma once

#include <cstdint>

// Result codes of the device objects and the interlock (signed 32-bit; zero or positive is
// success). Codes of the message ports pass through the device operations unchanged.

inline constexpr int32_t kZqDeviceOK = 0;
inline constexpr int32_t kZqDeviceNotSupported = -3;            // operation not supported
inline constexpr int32_t kZqDeviceUsbWithoutPayload = -9001;    // USB record without its payload
inline constexpr int32_t kZqDeviceUpdaterNotBack = -9003;       // updater firmware did not come up
inline constexpr int32_t kZqDeviceFirmwareRefused = -9100;      // firmware refused (state 6)
inline constexpr int32_t kZqDeviceUpdateRequired = -9101;       // update required (state 5)
inline constexpr int32_t kZqDeviceNoModel = -9102;              // no model, or filter refused
inline constexpr int32_t kZqDeviceTransportRefused = -9106;     // transport record refused
inline constexpr int32_t kZqDeviceTransportNotServed = -9109;   // transport kind not served
inline constexpr int32_t kZqDeviceInterlockHeld = -9115;        // lock held elsewhere
inline constexpr int32_t kZqDeviceInterlockOpenFailed = -9116;  // lock file not openable
inline constexpr int32_t kZqDeviceNotReidentified = -9207;      // not back after the reboot
inline constexpr int32_t kZqDeviceNoIdentityReply = -9402;      // no identity reply
inline constexpr int32_t kZqDeviceNoSysExPort = -9404;          // no SysEx port to open

// Result codes of the USB control endpoint, its request stream and the DFU descriptor reader.
// Open and claim failures pass libusb's own negative codes through.
inline constexpr int32_t kZqUsbNoDeviceOrTransferFailed = -9108;  // absent, short or failed
inline constexpr int32_t kZqUsbOtherError = -9118;                // libusb's "other" error
inline constexpr int32_t kZqUsbNoDfuDescriptor = -9210;           // no DFU functional descriptor

// Result codes of the device center.
inline constexpr int32_t kZqDeviceCenterNoFilter = -9000;           // Initialize without a filter
inline constexpr int32_t kZqDeviceCenterNoSuchDevice = -9001;       // open, close: unknown handle
inline constexpr int32_t kZqDeviceCenterUnknownDevice = -9002;      // other operations: unknown
inline constexpr int32_t kZqDeviceCenterNotReady = -9114;           // the device is not ready
inline constexpr int32_t kZqDeviceCenterOpenState = -9121;          // already open / not open
inline constexpr int32_t kZqDeviceCenterTransportInactive = -9122;  // parked or pending device
inline constexpr int32_t kZqDeviceCenterNoBspConnection = -9123;    // all descriptors handed out
// A device's positive initialisation result: listed, announced as "DeviceVerifyingEnvironment".
inline constexpr int32_t kZqDeviceVerifyingEnvironment = 9000;
