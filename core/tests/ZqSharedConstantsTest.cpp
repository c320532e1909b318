/*
 * Pins the texts of the shared constants, which name notifications, preference keys and devices.
 * Two of them are checked while compiling, and a table compares the constants with literal copies
 * at run time. The last test shows that a string built elsewhere matches a constant by its
 * characters, so code that sends a name and code that receives it need not share a pointer.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "ZqDeviceConstants.h"
#include "ZqDevicePreferenceKeys.h"
#include "ZqEditorNotifications.h"
#include "ZqServiceNotifications.h"
#include "ZqString.h"

// Usable in constant expressions: the texts exist before any code runs and are never torn down.
static_assert(std::string_view(kDeviceState) == "DeviceState");
// The string_view makes this a comparison of characters, where == on two plain char pointers would
// compare addresses. A wrong text stops the build instead of failing a test.
static_assert(std::string_view(kUpdaterLogToFile) == "UpdaterLogToFile");

TEST(ZqSharedConstants, holdExactlyTheirTexts) {
    // The expected texts are written out because they can't be derived from the constant names. An
    // underscore in a name may stand for a space, as in "Vexil Control", for a hyphen, as in
    // "Ferrow 60-112", or for itself, as in "Device_Bricked". Some entries differ only in case or
    // spacing, such as "Qor 10Zr" and "Qor10Zr", and must stay distinct. A new or changed constant
    // needs its row changed by hand.
    const std::pair<const char*, const char*> texts[] = {
        {kDeviceConnect, "DeviceConnect"},
        {kDeviceDisconnect, "DeviceDisconnect"},
        {kDeviceVerifyingEnvironment, "DeviceVerifyingEnvironment"},
        {kDeviceVerifiedEnvironment, "DeviceVerifiedEnvironment"},
        {kDeviceInvalidEnvironment, "DeviceInvalidEnvironment"},
        {kDeviceState, "DeviceState"},
        {kDevice_Bricked, "Device_Bricked"},
        {kDeviceForceUpdate, "DeviceForceUpdate"},
        {kDeviceUpdateStarting, "DeviceUpdateStarting"},
        {kDeviceInterlockHeld, "DeviceInterlockHeld"},
        {kDeviceUpdateStatus, "DeviceUpdateStatus"},
        {kDeviceUpdateCancelled, "DeviceUpdateCancelled"},
        {kDeviceUpdateFailed, "DeviceUpdateFailed"},
        {kDeviceUpdateFinished, "DeviceUpdateFinished"},
        {kDeviceUpdateSuspended, "DeviceUpdateSuspended"},
        {kDeviceUpdateProcessFinished, "DeviceUpdateProcessFinished"},
        {kWinUsb, "WinUsb"},
        {kDeviceName_Vexil_Control, "Vexil Control"},
        {kDeviceName_VEXIL_CONTROL, "VEXIL CONTROL"},
        {kDeviceName_Pelmo, "Pelmo"},
        {kDeviceName_Cambrel_1, "Cambrel 1"},
        {kDeviceName_Cambrel_2, "Cambrel 2"},
        {kDeviceName_Cambrel, "Cambrel"},
        {kDeviceName_Ferrow, "Ferrow"},
        {kDeviceName_Ferrow_60_112, "Ferrow 60-112"},
        {kDeviceName_Ferrow_100_112, "Ferrow 100-112"},
        {kDeviceName_Ferrow_200_212, "Ferrow 200-212"},
        {kDeviceName_Kolvy_3, "Kolvy 3"},
        {kDeviceName_Marlok_V_20, "Marlok V 20"},
        {kDeviceName_Marlok_V_30, "Marlok V 30"},
        {kDeviceName_Marlok_V_60, "Marlok V 60"},
        {kDeviceName_Marlok_V_120, "Marlok V 120"},
        {kDeviceName_Marlok_V_240, "Marlok V 240"},
        {kDeviceName_Marlok_V_240HC, "Marlok V 240HC"},
        {kDeviceName_Holbrek_112, "Holbrek 112"},
        {kDeviceName_Holbrek_112_Plus, "Holbrek 112 Plus"},
        {kDeviceName_Holbrek_212_Plus, "Holbrek 212 Plus"},
        {kDeviceName_Qor_10Zr, "Qor 10Zr"},
        {kDeviceName_Qor_10Zr_Wireless, "Qor 10Zr Wireless"},
        {kDeviceName_Qor_30Zr_Wireless, "Qor 30Zr Wireless"},
        {kDeviceName_Qor_30Zr_Acoustic, "Qor 30Zr Acoustic"},
        {kDeviceName_Marlok_V, "Marlok V"},
        {kDeviceName_Qor, "Qor"},
        {kDeviceName_LE_QorZr, "LE_QorZr"},
        {kDeviceName_Qor10Zr, "Qor10Zr"},
        {kDeviceName_Qor10Zr_WIRELESS, "Qor10Zr WIRELESS"},
        {kDeviceName_Qor30Zr_WIRELESS, "Qor30Zr WIRELESS"},
        {kDeviceName_Qor30ZrA_WIRELESS, "Qor30ZrA WIRELESS"},
        {kUpdaterLogToFile, "UpdaterLogToFile"},
        {kUpdateUpdaterApp, "UpdateUpdaterApp"},
        {kIdMask, "IdMask"},
        {kSimulateDfuSuspension, "SimulateDfuSuspension"},
        {kSimulateUpdaterAppSuspension, "SimulateUpdaterAppSuspension"},
        {kUsbHubDelay, "UsbHubDelay"},
        {kZeDor_Connect, "ZeDor_Connect"},
        {kZeDor_Disconnect, "ZeDor_Disconnect"},
        {kZeDor_TaskProgress, "ZeDor_TaskProgress"},
        {kEditBuffer_ParamChanged, "EditBuffer_ParamChanged"},
        {kEditBuffer_PropChanged, "EditBuffer_PropChanged"},
        {kEditBuffer_PresetChanged, "EditBuffer_PresetChanged"},
        {kEditBuffer_PresetContentsWillChange, "EditBuffer_PresetContentsWillChange"},
        {kEditBuffer_PresetContentsDidChange, "EditBuffer_PresetContentsDidChange"},
        {kEditBuffer_PresetSavedToDevice, "EditBuffer_PresetSavedToDevice"},
        {kEditBuffer_DevicePresetChanged, "EditBuffer_DevicePresetChanged"},
        {kEditBuffer_DevicePresetIrReport, "EditBuffer_DevicePresetIrReport"},
        {kDevice_SettingChanged, "Device_SettingChanged"},
        {kDevice_UIStateChanged, "Device_UIStateChanged"},
        {kEditBuffer_TargetDeviceChanged, "EditBuffer_TargetDeviceChanged"},
        {kUndoBuffer_Changed, "UndoBuffer_Changed"},
        {kService_HandshakeComplete, "Service_HandshakeComplete"},
        {kService_Aborting, "Service_Aborting"},
        {kService_Closing, "Service_Closing"},
        {kEditBuffer_TunerEnable, "EditBuffer_TunerEnable"},
        {kEditBuffer_TunerValue, "EditBuffer_TunerValue"},
    };
    for (auto [constant, text] : texts) {
        // EXPECT_STREQ compares the characters. EXPECT_EQ on these two pointers would compare
        // addresses, and its result would depend on whether equal literals happen to share
        // storage.
        EXPECT_STREQ(constant, text);
    }
}

TEST(ZqSharedConstants, compareByTextWithReceivedStrings) {
    // A name that arrives as a string of its own (a copy made elsewhere) matches by text.
    ZqString received;
    // The joined text is built at run time, so its address can't be that of the constant. The
    // temporary std::string ends with this statement, so received must hold its own characters by
    // the time of the checks below.
    received.assign((std::string("Device") + "State").c_str());
    EXPECT_TRUE(received == kDeviceState);
    // Both texts begin with "Device" and part at the seventh character, S against U, so a match on
    // the common prefix is not enough.
    EXPECT_FALSE(received == kDeviceUpdateStatus);
    // Binding the temporary to a const reference keeps it alive until the end of the test, as it
    // would live through a call that takes the constant as a const ZqString& parameter.
    const ZqString& asParameter = ZqString(kEditBuffer_ParamChanged);
    EXPECT_EQ(asParameter, ZqString("EditBuffer_ParamChanged"));
}
