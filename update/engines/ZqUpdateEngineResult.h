#pragma once

#include <cstdint>

// Result codes of the device-side update engines, their image reader and the UIMG packer
// (signed 32-bit; zero or positive is success). Codes of the file layer (core/ZqFileError.h)
// and of the message port pass through unchanged.

inline constexpr int32_t kZqUpdateOK = 0;
inline constexpr int32_t kZqUpdateFailed = -1;           // refused image, no thread, no port
inline constexpr int32_t kZqUpdateBadSize = -2;          // chunk size, buffer or inflation
inline constexpr int32_t kZqUpdateNotSupported = -3;     // not served by this engine
inline constexpr int32_t kZqUpdateBadArgument = -4;      // missing port, image, size; bad range
inline constexpr int32_t kZqUpdateDeviceRefused = -5;    // CANCEL, NAK, unexpected answer
inline constexpr int32_t kZqUpdateNotContainer = -405;   // the chunk is not FORM, RIFF or LIST
inline constexpr int32_t kZqUpdateOtherPacket = -9206;   // the device answered another packet
inline constexpr int32_t kZqUpdateNoAnswer = -9207;      // the device stopped answering
inline constexpr int32_t kZqUpdateStopped = -9208;       // stopped by Cancel
inline constexpr int32_t kZqUpdateChunkNotFound = -10000;    // wrong id or form type, or none
inline constexpr int32_t kZqUpdatePastContainerEnd = -10001; // a read would leave the container
