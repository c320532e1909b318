/*
 * Pins down the pure translation layer between the screens and the engine: result codes to
 * statuses, parameter and group names, cabinet names to indices, and a few fixed family values. It
 * needs no running engine. The conversions are called directly and compared with literal tables,
 * while the one outgoing path, a string push, ends in a recording delegate that the test reads
 * back. Most cases share a fixture that pairs that delegate with the utilities under test. The
 * cloud key case also goes through the standard user defaults, which outlive a single test, so it
 * clears its entry before and after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "RecordingEventDelegate.h"
#include "UserDefaults.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

// Builds the string from pointer and length, so a NUL inside the value would be kept. The pointer
// is used only when the length is not zero.
std::string text(const ZqString& value) {
    return std::string(value.length() == 0 ? "" : value.text(), value.length());
}

// Zero and positive results all become status 0, as 5 and INT32_MAX show. The negative codes don't
// map by range: -1109 and -1112 share 14, yet -1110 between them gives 20, the status that -8207
// and INT32_MIN get too. A new code therefore needs its own row here.
TEST(EngineResultConversion, everyEngineResultHasItsStatus) {
    const struct {
        int32_t result;
        int64_t status;
    } cases[] = {
        {0, 0},       {5, 0},        {INT32_MAX, 0},  {-1, 10},     {-2, 20},
        {-3, 6},      {-4, 4},       {-401, 12},      {-1101, 13},  {-1109, 14},
        {-1112, 14},  {-1113, 16},   {-1116, 15},     {-1119, 17},  {-1120, 18},
        {-1121, 19},  {-1110, 20},   {-8207, 20},     {INT32_MIN, 20}, {-403, 21},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(static_cast<int64_t>(APIV3EngineIntegrator::engineInterfaceErrorFromResult(row.result)),
                  row.status)
            << row.result;
    }
}

class IntegratorUtilsTest : public ::testing::Test {
protected:
    // Must stay declared before utils, which is built with its address: members are constructed in
    // this order and destroyed in reverse, so the delegate outlives its user.
    RecordingEventDelegate delegate;
    DeviceSpecificEngineIntegratorUtils utils{&delegate};
};

TEST_F(IntegratorUtilsTest, screenNamesTranslateToTheEngineAndBack) {
    // Matching is exact and case-sensitive: "currentPresetName" becomes "name", but
    // "currentpresetname" comes back as it went in, as does "MicVolume".
    const struct {
        const char* screen;
        const char* engine;
    } there[] = {
        {"currentPresetName", "name"},          {"currentPresetInstument", "instrument"},
        {"tempo", "QorPresetParamTempo"},       {"graphSlot_EnabledState", "@enabled"},
        {"speakerSimulatorAsset", "SpkSimType"}, {"deviceFrontLight", "QorSystemDeviceFrontLight"},
        {"MicVolume", "MicVolume"},             {"", ""},
        {"currentpresetname", "currentpresetname"},
    };
    for (const auto& row : there) {
        EXPECT_EQ(text(utils.uiParamToEngineParam(row.screen)), row.engine) << row.screen;
    }
    // The way back is not a full inverse: "currentPresetName" goes out as "name", and "name" stays
    // "name". The group makes no difference to "@enabled".
    const struct {
        const char* group;
        const char* engine;
        const char* screen;
    } back[] = {
        {"anything", "@enabled", "graphSlot_EnabledState"},
        {"", "@enabled", "graphSlot_EnabledState"},
        {"global", "QorPresetParamTempo", "tempo"},
        {"global", "QorSystemDeviceFrontLight", "deviceFrontLight"},
        // Only the last 17 rows translate back; the preset property names pass unchanged.
        {"meta", "name", "name"},
        {"meta", "comments", "comments"},
        {"global", "unknownName", "unknownName"},
    };
    for (const auto& row : back) {
        EXPECT_EQ(text(utils.engineParamToUIParam(row.group, row.engine)), row.screen)
            << row.engine;
    }
    // Two screen groups fold into one: "systemState" and "global" both go out as "global", which
    // returns as "systemState". A round trip from "global" thus ends in a different group.
    EXPECT_EQ(text(utils.uiGroupToEngineGroup("systemState")), "global");
    EXPECT_EQ(text(utils.uiGroupToEngineGroup("global")), "global");
    EXPECT_EQ(text(utils.uiGroupToEngineGroup("meta")), "meta");
    EXPECT_EQ(text(utils.engineGroupToUIGroup("global")), "systemState");
    EXPECT_EQ(text(utils.engineGroupToUIGroup("systemState")), "systemState");
}

TEST_F(IntegratorUtilsTest, systemStateParametersAreTheFifteen) {
    for (const char* name :
         {"deviceGlobalEQMode", "MicVolume", "GuitarVolume", "AudioVolume", "lineOutAudioMix",
          "uSBOutputLevel", "wirelessMode", "wirelessChannel", "wirelessTransmitterNeedsUpdate",
          "deviceBatteryLevel", "deviceGuitarInputGain", "cabinetTuning", "dIModeActive",
          "ecoRecharge", "deviceFrontLight"}) {
        EXPECT_TRUE(utils.isSystemStateParam(name)) << name;
    }
    // "speakerSimulatorAsset" is pushed under the systemState group elsewhere in these tests and
    // still doesn't count as one of these parameters.
    for (const char* name : {"speakerSimulatorAsset", "tempo", "", "micvolume"}) {
        EXPECT_FALSE(utils.isSystemStateParam(name)) << name;
    }
}

TEST_F(IntegratorUtilsTest, cabinetsTravelAsIndicesOnlyForTheSpeakerSimulator) {
    // An index is produced only when both the cabinet name and the parameter match: "Taloran2x12"
    // for "speakerSimulatorAsset" gives the integer 11.
    ZqVariant value = utils.stringToEngineValue("Taloran2x12", "systemState", "speakerSimulatorAsset");
    EXPECT_EQ(value.type(), kVarInt32);
    EXPECT_EQ(value.toInt32(), 11);
    EXPECT_EQ(utils.stringToEngineValue("British4x12", "g", "speakerSimulatorAsset").toInt32(), 0);
    EXPECT_EQ(utils.stringToEngineValue("BypassCabinet", "g", "speakerSimulatorAsset").toInt32(),
              16);
    // Each row breaks one of the two conditions, such as the lower-case name or the parameter
    // "cabinetTuning", and the value must then stay a string with its text unchanged.
    for (const auto& [name, param] :
         std::vector<std::pair<const char*, const char*>>{{"taloran2x12", "speakerSimulatorAsset"},
                                                          {"Taloran2x12", "cabinetTuning"},
                                                          {"", "speakerSimulatorAsset"}}) {
        value = utils.stringToEngineValue(name, "systemState", param);
        EXPECT_EQ(value.type(), kVarString) << name << " " << param;
        EXPECT_EQ(text(ZqString(value, false)), name);
    }

    // Valid indices run from 0 to 16, so 17 and -1 probe just past both ends.
    EXPECT_EQ(text(utils.cabinetNameForIndex(0)), "British4x12");
    EXPECT_EQ(text(utils.cabinetNameForIndex(16)), "BypassCabinet");
    EXPECT_EQ(text(utils.cabinetNameForIndex(17)), "");
    EXPECT_EQ(text(utils.cabinetNameForIndex(-1)), "");
    EXPECT_EQ(text(utils.engineValueToString(ZqVariant(int32_t{16}), "systemState",
                                             "speakerSimulatorAsset")),
              "BypassCabinet");
    // The same integer 16 that reads "BypassCabinet" for the speaker simulator is plain digits for
    // any parameter without cabinet names, here "tempo".
    EXPECT_EQ(text(utils.engineValueToString(ZqVariant(int32_t{16}), "systemState", "tempo")),
              "16");
    EXPECT_EQ(utils.boolToEngineValue(true, "g", "p").type(), kVarBool);
    EXPECT_EQ(utils.floatToEngineValue(0.5f, "g", "p").type(), kVarFloat);
}

TEST_F(IntegratorUtilsTest, handledStatusesAreThoseBelowThree) {
    for (uint32_t status : {0u, 1u, 2u}) {
        EXPECT_TRUE(utils.isHandledStatus(status)) << status;
    }
    // The status is unsigned, so -1 wraps to 4294967295 and lands on the unhandled side without a
    // separate check for negatives.
    for (uint32_t status : {3u, 5u, static_cast<uint32_t>(-1)}) {
        EXPECT_FALSE(utils.isHandledStatus(status)) << status;
    }
}

TEST_F(IntegratorUtilsTest, stringPushesReachTheDelegateOnlyWhenThereIsOne) {
    // 5 is a status that isHandledStatus rejects; the push must still be recorded exactly once.
    delegate.setStatus(5);
    utils.pushStringValue("systemState", "speakerSimulatorAsset", "Fuel4x12", true);
    // Fatal on purpose, since the next line indexes the first push.
    ASSERT_EQ(delegate.pushes().size(), 1u);
    const auto push = delegate.pushes()[0];
    EXPECT_EQ(push.operation, "string");
    EXPECT_EQ(push.groupID, "systemState");
    EXPECT_EQ(push.paramID, "speakerSimulatorAsset");
    EXPECT_EQ(push.value, "Fuel4x12");
    EXPECT_TRUE(push.onDevice);

    // There is no expectation to check here: the case passes if the call returns without touching
    // the null delegate.
    DeviceSpecificEngineIntegratorUtils without(nullptr);
    without.pushStringValue("g", "p", "v", false);  // nothing to reach, nothing happens
}

TEST_F(IntegratorUtilsTest, familyConstants) {
    EXPECT_EQ(text(utils.applicationName()), "Qor Dozore");
    EXPECT_EQ(utils.defaultProductId(), 0x240002u);
    // This call and the preset count below pass product ids other than the default 0x240002.
    EXPECT_EQ(text(utils.presetFileExtension(0x240003)), ".qorzqp");
    EXPECT_EQ(text(utils.noDeviceConnectionText()), "No Device Connection");
    EXPECT_EQ(utils.devicePresetCount(0x240000), 5);
    // Only the tail and the leading slash are checked, because the directories in front can differ
    // between machines and users.
    const std::string path = text(utils.deviceConnectionFilePath());
    EXPECT_NE(path.find("/Taloran/Qor Dozore/deviceConnection.json"), std::string::npos);
    EXPECT_EQ(path.front(), '/');
}

TEST_F(IntegratorUtilsTest, theCloudServiceKeyIsASettingAndNeverPrinted) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.removeObject(DeviceSpecificEngineIntegratorUtils::kCloudApiKeyDefaultsKey);
    // Capturing starts before the first read of the key and ends after the third, so output from
    // any of the three reads would be caught.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::string builtIn = text(utils.cloudApiKey());
    // Set between two reads on the same utils object, which shows that the setting is looked up on
    // each call and not remembered from the first.
    defaults.setString(DeviceSpecificEngineIntegratorUtils::kCloudApiKeyDefaultsKey,
                       "0123456789abcdef0123456789abcdef");
    const std::string configured = text(utils.cloudApiKey());
    defaults.setString(DeviceSpecificEngineIntegratorUtils::kCloudApiKeyDefaultsKey, "");
    const std::string emptySetting = text(utils.cloudApiKey());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    defaults.removeObject(DeviceSpecificEngineIntegratorUtils::kCloudApiKeyDefaultsKey);

    EXPECT_EQ(builtIn, "c7e19b0f52a86d3ce0b94f17a2d58c6e");
    EXPECT_EQ(configured, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(emptySetting, builtIn);
    for (const std::string& key : {builtIn, configured}) {
        EXPECT_EQ(out.find(key), std::string::npos);
        EXPECT_EQ(err.find(key), std::string::npos);
    }
}

}  // namespace
