#pragma once

// Notifications of the editor and librarian firmware services and the tuner. Constant text,
// initialised at compile time and never destroyed; compare by text.

inline constexpr char kService_HandshakeComplete[] = "Service_HandshakeComplete";
inline constexpr char kService_Aborting[] = "Service_Aborting";
inline constexpr char kService_Closing[] = "Service_Closing";
inline constexpr char kEditBuffer_TunerEnable[] = "EditBuffer_TunerEnable";
inline constexpr char kEditBuffer_TunerValue[] = "EditBuffer_TunerValue";
