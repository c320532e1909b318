#pragma once

// Keys of the device library's preference file. Constant text, initialised at compile time and
// never destroyed; compare by text.

// Bool: write the update trace log.
inline constexpr char kUpdaterLogToFile[] = "UpdaterLogToFile";
inline constexpr char kUpdateUpdaterApp[] = "UpdateUpdaterApp";
inline constexpr char kIdMask[] = "IdMask";
inline constexpr char kSimulateDfuSuspension[] = "SimulateDfuSuspension";
inline constexpr char kSimulateUpdaterAppSuspension[] = "SimulateUpdaterAppSuspension";
inline constexpr char kUsbHubDelay[] = "UsbHubDelay";
