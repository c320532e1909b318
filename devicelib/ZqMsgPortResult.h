#pragma once

#include <cstdint>

// Result codes of the message ports and the MIDI transport under them (signed 32-bit; zero or
// positive is success).

inline constexpr int32_t kZqPortOK = 0;
inline constexpr int32_t kZqPortAlreadyOpen = 2;             // Open of an open port
inline constexpr int32_t kZqPortNotImplemented = -1;         // or a BSP port that is not open
inline constexpr int32_t kZqPortNotSupported = -3;           // Control
inline constexpr int32_t kZqPortNullArgument = -4;           // or multiplexor channel taken
inline constexpr int32_t kZqPortShortRead = -41;             // ReadExact of the BSP port
inline constexpr int32_t kZqPortNoMultiplexor = -9001;       // client channel without multiplexor
inline constexpr int32_t kZqPortNoFragmentContext = -9301;   // no free fragment context
inline constexpr int32_t kZqPortStrictReadTimedOut = -9303;  // strict client read timed out
inline constexpr int32_t kZqMidiOutputBusy = -9400;          // a SysEx send is still in flight
inline constexpr int32_t kZqMidiNoClientOrEndpoint = -9403;  // client, source or destination
inline constexpr int32_t kZqMidiPortCreateFailed = -9404;    // or no input/output port to open
inline constexpr int32_t kZqMidiPortDisposeFailed = -9405;   // or disconnecting a source failed
inline constexpr int32_t kZqMidiUnsendableStatus = -9408;    // short message status not sendable
inline constexpr int32_t kZqMidiConnectFailed = -9410;       // connecting the source failed
inline constexpr int32_t kZqMidiSysExOverflow = -9411;       // SysEx larger than the ring
inline constexpr int32_t kZqMidiNoPortOrSource = -9412;      // nothing to connect
inline constexpr int32_t kZqMidiSendFailed = -9413;          // not open, send failed, ring full
inline constexpr int32_t kZqMidiSysExTimedOut = -9414;       // synchronous SysEx not completed
