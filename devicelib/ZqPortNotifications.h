#pragma once

// Names of the notifications posted on a message port to its observers. The port classes post the
// life-cycle names; the engine's firmware services post the handshake outcomes on the client port
// they serve, which the device object turns into its device state. Constant text, compared by
// text.

inline constexpr char kZqPortWillOpen[] = "WillOpen";
inline constexpr char kZqPortDidOpen[] = "DidOpen";
inline constexpr char kZqPortWillClose[] = "WillClose";
inline constexpr char kZqPortDidClose[] = "DidClose";
inline constexpr char kZqPortWillDestroy[] = "WillDestroy";
// The owner let go of the port for good: closed and carrying nothing, it stays only for those
// that hold it (IDevicePort::Retain), which treat it as gone.
inline constexpr char kZqPortReleased[] = "Released";

inline constexpr char kZqPortHandshakeSucceeded[] = "HandshakeSucceeded";
inline constexpr char kZqPortHandshakeFailed[] = "HandshakeFailed";
inline constexpr char kZqPortConnectionFailed[] = "ConnectionFailed";
