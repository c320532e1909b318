#pragma once

#include <cstdint>

// Result codes of the packet-messaging library (0 or above is success).
inline constexpr int32_t kBspResultOK = 0;
inline constexpr int32_t kBspNotInitialised = -1;      // or an invalid argument
inline constexpr int32_t kBspChannelsUnavailable = -2;
inline constexpr int32_t kBspNotPacketBuffer = -3;
inline constexpr int32_t kBspNoRoute = -4;             // or endpoint not bound, wrong state
inline constexpr int32_t kBspPortInUse = -6;
inline constexpr int32_t kBspAborted = -12;
inline constexpr int32_t kBspNoFreePort = -19;
inline constexpr int32_t kBspNoRouteToRemote = -21;
inline constexpr int32_t kBspIdleTimeout = -28;
inline constexpr int32_t kBspRouteTableFull = -31;
inline constexpr int32_t kBspNoEndpoint = -34;
inline constexpr int32_t kBspLinkGone = -37;
inline constexpr int32_t kBspDatagramTooLarge = -42;
inline constexpr int32_t kBspInvalidSkip = -43;
