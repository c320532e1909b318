#pragma once

// Names shared by the device library and its users: the device notifications, one driver name
// and the names under which devices present themselves or are shown. They are constant text,
// initialised at compile time and never destroyed, so threads still running at process exit
// may use them. Compare them by text, never by address.

// Device notifications.
inline constexpr char kDeviceConnect[] = "DeviceConnect";
inline constexpr char kDeviceDisconnect[] = "DeviceDisconnect";
// Posted to the delegate on the caller's thread when OpenDevice has made a device the active one.
inline constexpr char kActiveDevice[] = "ActiveDevice";
inline constexpr char kDeviceVerifyingEnvironment[] = "DeviceVerifyingEnvironment";
inline constexpr char kDeviceVerifiedEnvironment[] = "DeviceVerifiedEnvironment";
inline constexpr char kDeviceInvalidEnvironment[] = "DeviceInvalidEnvironment";
inline constexpr char kDeviceState[] = "DeviceState";
inline constexpr char kDevice_Bricked[] = "Device_Bricked";
inline constexpr char kDeviceForceUpdate[] = "DeviceForceUpdate";
inline constexpr char kDeviceUpdateStarting[] = "DeviceUpdateStarting";
inline constexpr char kDeviceInterlockHeld[] = "DeviceInterlockHeld";
inline constexpr char kDeviceUpdateStatus[] = "DeviceUpdateStatus";
inline constexpr char kDeviceUpdateCancelled[] = "DeviceUpdateCancelled";
inline constexpr char kDeviceUpdateFailed[] = "DeviceUpdateFailed";
inline constexpr char kDeviceUpdateFinished[] = "DeviceUpdateFinished";
inline constexpr char kDeviceUpdateSuspended[] = "DeviceUpdateSuspended";
inline constexpr char kDeviceUpdateProcessFinished[] = "DeviceUpdateProcessFinished";

// The generic USB driver of another operating system; nothing here reads it.
inline constexpr char kWinUsb[] = "WinUsb";

// Device names. Names with spaces are the models' display names; "Qor10Zr" and its kin are
// the names under which the models present themselves as USB MIDI devices, and "LE_QorZr" the
// one they use over Bluetooth LE MIDI.
inline constexpr char kDeviceName_Vexil_Control[] = "Vexil Control";
inline constexpr char kDeviceName_VEXIL_CONTROL[] = "VEXIL CONTROL";
inline constexpr char kDeviceName_Pelmo[] = "Pelmo";
inline constexpr char kDeviceName_Cambrel_1[] = "Cambrel 1";
inline constexpr char kDeviceName_Cambrel_2[] = "Cambrel 2";
inline constexpr char kDeviceName_Cambrel[] = "Cambrel";
inline constexpr char kDeviceName_Ferrow[] = "Ferrow";
inline constexpr char kDeviceName_Ferrow_60_112[] = "Ferrow 60-112";
inline constexpr char kDeviceName_Ferrow_100_112[] = "Ferrow 100-112";
inline constexpr char kDeviceName_Ferrow_200_212[] = "Ferrow 200-212";
inline constexpr char kDeviceName_Kolvy_3[] = "Kolvy 3";
inline constexpr char kDeviceName_Marlok_V_20[] = "Marlok V 20";
inline constexpr char kDeviceName_Marlok_V_30[] = "Marlok V 30";
inline constexpr char kDeviceName_Marlok_V_60[] = "Marlok V 60";
inline constexpr char kDeviceName_Marlok_V_120[] = "Marlok V 120";
inline constexpr char kDeviceName_Marlok_V_240[] = "Marlok V 240";
inline constexpr char kDeviceName_Marlok_V_240HC[] = "Marlok V 240HC";
inline constexpr char kDeviceName_Holbrek_112[] = "Holbrek 112";
inline constexpr char kDeviceName_Holbrek_112_Plus[] = "Holbrek 112 Plus";
inline constexpr char kDeviceName_Holbrek_212_Plus[] = "Holbrek 212 Plus";
inline constexpr char kDeviceName_Qor_10Zr[] = "Qor 10Zr";
inline constexpr char kDeviceName_Qor_10Zr_Wireless[] = "Qor 10Zr Wireless";
inline constexpr char kDeviceName_Qor_30Zr_Wireless[] = "Qor 30Zr Wireless";
inline constexpr char kDeviceName_Qor_30Zr_Acoustic[] = "Qor 30Zr Acoustic";
inline constexpr char kDeviceName_Marlok_V[] = "Marlok V";
inline constexpr char kDeviceName_Qor[] = "Qor";
inline constexpr char kDeviceName_LE_QorZr[] = "LE_QorZr";
inline constexpr char kDeviceName_Qor10Zr[] = "Qor10Zr";
inline constexpr char kDeviceName_Qor10Zr_WIRELESS[] = "Qor10Zr WIRELESS";
inline constexpr char kDeviceName_Qor30Zr_WIRELESS[] = "Qor30Zr WIRELESS";
inline constexpr char kDeviceName_Qor30ZrA_WIRELESS[] = "Qor30ZrA WIRELESS";
