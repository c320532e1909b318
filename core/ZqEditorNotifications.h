#pragma once

// Notifications of the editor/librarian engine, posted by the engine and observed by the engine
// bridge. Constant text, initialised at compile time and never destroyed; compare by text.

inline constexpr char kZeDor_Connect[] = "ZeDor_Connect";
// A connection the engine refused before it began, because the device's edit buffer cannot be
// made from the default preset: a dictionary of "result" (int32, the connection's answer) and
// "reason" (the text that names the file and what in it is refused).
inline constexpr char kZeDor_ConnectRefused[] = "ZeDor_ConnectRefused";
// A preset file that could not be loaded into the edit buffer: "result", "path" and "reason".
inline constexpr char kZeDor_LoadRefused[] = "ZeDor_LoadRefused";
inline constexpr char kZeDor_Disconnect[] = "ZeDor_Disconnect";
inline constexpr char kZeDor_TaskProgress[] = "ZeDor_TaskProgress";
inline constexpr char kEditBuffer_ParamChanged[] = "EditBuffer_ParamChanged";
inline constexpr char kEditBuffer_PropChanged[] = "EditBuffer_PropChanged";
inline constexpr char kEditBuffer_RavoltTweakAssignChanged[] =
    "EditBuffer_RavoltTweakAssignChanged";
inline constexpr char kEditBuffer_RavoltFXReordered[] = "EditBuffer_RavoltFXReordered";
inline constexpr char kEditBuffer_PresetChanged[] = "EditBuffer_PresetChanged";
inline constexpr char kEditBuffer_PresetContentsWillChange[] =
    "EditBuffer_PresetContentsWillChange";
inline constexpr char kEditBuffer_PresetContentsDidChange[] = "EditBuffer_PresetContentsDidChange";
inline constexpr char kEditBuffer_PresetSavedToDevice[] = "EditBuffer_PresetSavedToDevice";
inline constexpr char kEditBuffer_DevicePresetChanged[] = "EditBuffer_DevicePresetChanged";
inline constexpr char kEditBuffer_DevicePresetIrReport[] = "EditBuffer_DevicePresetIrReport";
inline constexpr char kDevice_SettingChanged[] = "Device_SettingChanged";
inline constexpr char kDevice_UIStateChanged[] = "Device_UIStateChanged";
inline constexpr char kEditBuffer_TargetDeviceChanged[] = "EditBuffer_TargetDeviceChanged";
inline constexpr char kUndoBuffer_Changed[] = "UndoBuffer_Changed";
