/*
 * These tests check the app's fixed rules: the defaults written at first start, labels, duration
 * estimates, and the icons, colours, launchers and file types chosen by device model or group. The
 * defaults tests give each store its own temporary file. The table tests pass everything as
 * arguments, so their order does not matter. The file-type test changes the shared parameter
 * server instead, and has to put its previous delegate back at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppSpecificUtils.h"
#include "FakeEngineBridge.h"
#include "ParamValueServer.h"
#include "TempFolder.h"
#include "UserDefaults.h"

namespace {

TEST(AppSpecificUtilsDefaults, FreshStoreGetsAllFiveValuesWithTheirKinds) {
    zqtest::TempFolder folder;
    UserDefaults store(folder.file("defaults.plist"));
    AppSpecificUtils::setInitialUserDefaults(store);

    // Presence and kind are checked apart from the value, because a setting that is false must
    // still be stored, and as a boolean rather than as a number.
    for (const char* key : {"WarnOfUnsavedChanges", "WarnOfDeviceToneOverwrite", "EulaAccepted"}) {
        auto value = store.objectForKey(key);
        ASSERT_TRUE(value) << key;
        EXPECT_EQ(value->kind(), PlatformValue::Kind::Boolean) << key;
    }
    EXPECT_TRUE(store.boolForKey("WarnOfUnsavedChanges"));
    EXPECT_TRUE(store.boolForKey("WarnOfDeviceToneOverwrite"));
    EXPECT_FALSE(store.boolForKey("EulaAccepted"));
    ASSERT_TRUE(store.objectForKey("lastConnectedDeviceID"));
    EXPECT_EQ(store.objectForKey("lastConnectedDeviceID")->kind(), PlatformValue::Kind::Integer);
    // In hexadecimal this is 0x240002, one of the two model numbers used in the tests below.
    EXPECT_EQ(store.integerForKey("lastConnectedDeviceID"), 2359298);
    EXPECT_EQ(store.stringForKey("lastAcousticLandscapeLayoutID"), "Vertical Dual Column");

    // The values reach the file: a second store over it reads them back.
    UserDefaults reread(folder.file("defaults.plist"));
    EXPECT_EQ(reread.integerForKey("lastConnectedDeviceID"), 2359298);
}

TEST(AppSpecificUtilsDefaults, ExistingValuesAreNeverChanged) {
    zqtest::TempFolder folder;
    UserDefaults store(folder.file("defaults.plist"));
    // These values are the opposite of, or different from, the ones a fresh store receives, so
    // overwriting any of them would show.
    store.setBool("EulaAccepted", true);
    store.setBool("WarnOfUnsavedChanges", false);
    store.setString("lastAcousticLandscapeLayoutID", "Single Column");
    AppSpecificUtils::setInitialUserDefaults(store);
    EXPECT_TRUE(store.boolForKey("EulaAccepted"));
    EXPECT_FALSE(store.boolForKey("WarnOfUnsavedChanges"));
    EXPECT_EQ(store.stringForKey("lastAcousticLandscapeLayoutID"), "Single Column");
    // This key was not set above, so it must still be filled in: each key is decided for itself,
    // not the store as a whole.
    EXPECT_TRUE(store.boolForKey("WarnOfDeviceToneOverwrite"));
}

TEST(AppSpecificUtilsTables, PresetLocationNames) {
    // Four places make a bank, and banks count from 1: index 35 is 35 / 4 + 1 = 9 with remainder
    // 3, hence "<09D>". Integer division truncates towards zero, so -4 gives bank 0 with remainder
    // 0, "<00A>", while -1 and -5 leave a remainder of -1, which has no letter. Two digits are a
    // minimum width, as 399 shows.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "<01A>"}, {3, "<01D>"},  {4, "<02A>"},   {5, "<02B>"},
        {35, "<09D>"}, {36, "<10A>"}, {-1, "<--->"}, {-4, "<00A>"},
        {-5, "<--->"}, {399, "<100D>"},
    };
    for (const auto& [index, label] : cases)
        EXPECT_EQ(AppSpecificUtils::presetLocationName(index), label) << index;
}

TEST(AppSpecificUtilsTables, ReorderEstimate) {
    struct Case {
        std::vector<int64_t> from, to;
        double seconds;
    };
    // In the second row each tone moves up by 4 and counts 4 - 1 = 3 steps, 6 in all. In the last
    // row the first tone moves up, so the second is counted as if it did too: 0 - 2 - 1 = -3,
    // which cancels the first one's 3 and leaves 0.62.
    const std::vector<Case> cases = {
        {{0}, {4}, 0.732493},
        {{4, 5}, {0, 1}, 0.62 + 6 * 0.140831},
        {{}, {}, 0.0},
        // The first entry sets the direction for all.
        {{4, 0}, {0, 2}, 0.62 + 3 * 0.140831 + (-2 - 1) * 0.140831},
    };
    for (const auto& k : cases) {
        testing::internal::CaptureStdout();
        EXPECT_NEAR(AppSpecificUtils::reorderDurationForDeviceToneGroupAtStartingIndices(k.from, k.to),
                    k.seconds, 1e-9);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // Lists of different length give -1 and a line, which keeps this apart from the 0.0 for two
    // empty lists.
    testing::internal::CaptureStdout();
    EXPECT_EQ(AppSpecificUtils::reorderDurationForDeviceToneGroupAtStartingIndices({1, 2}, {3}), -1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "!!!AppSpecificUtils.reorderDurationForDeviceToneGroupAtStartingIndices: starting and "
              "ending indices arrays differ in their count!!!\n");
}

// The model number alone does not select the acoustic icon: the echo icon stays black under
// 0x240003. A white name has its ending replaced instead of extended, and a name that is already
// black gives no result.
TEST(AppSpecificUtilsTables, IconNames) {
    EXPECT_EQ(AppSpecificUtils::iconName("HallReverbIcon", 0x240003), "HallReverbIconAcoustic");
    EXPECT_EQ(AppSpecificUtils::iconName("HallReverbIcon", 0x240002), "HallReverbIconBlack");
    EXPECT_EQ(AppSpecificUtils::iconName("PlateReverbIcon", 0x240003), "PlateReverbIconAcoustic");
    EXPECT_EQ(AppSpecificUtils::iconName("EchoIcon", 0x240003), "EchoIconBlack");
    EXPECT_EQ(AppSpecificUtils::iconName("BypassCabWhite", 0), "BypassCabBlack");
    EXPECT_EQ(AppSpecificUtils::iconName("ChorusIconBlack", 0x240002), std::nullopt);
}

TEST(AppSpecificUtilsTables, MidiAssignLauncher) {
    // Neither the group nor the parameter decides alone: QorGroupVolume gets no launcher for its
    // enabled state but has one for its volume, and systemState differs by parameter in the same
    // way.
    for (const auto& [group, param] : std::vector<std::pair<std::string, std::string>>{
             {"QorGroupVolume", "graphSlot_EnabledState"},
             {"QorZrGroupVolume", "graphSlot_EnabledState"},
             {"systemState", "uSBOutputLevel"},
             {"systemState", "lineOutAudioMix"}})
        EXPECT_EQ(AppSpecificUtils::midiAssignLauncherNibName(group, param), std::nullopt) << param;
    EXPECT_EQ(AppSpecificUtils::midiAssignLauncherNibName("QorGroupVolume", "volume"),
              "MidiAssignViewLauncher");
    EXPECT_EQ(AppSpecificUtils::midiAssignLauncherNibName("systemState", "tempo"),
              "MidiAssignViewLauncher");
}

TEST(AppSpecificUtilsTables, KnobColors) {
    using kit::Color;
    // The acoustic colours need both the 0x240003 model and a suitable group. The two checks that
    // expect the other pair change one of these conditions each.
    const auto acoustic = std::make_pair(Color::rgb255(245, 194, 132), Color::rgb255(245, 188, 134));
    const auto other = std::make_pair(Color::rgb255(104, 76, 56), Color::rgb255(122, 97, 66));
    EXPECT_EQ(AppSpecificUtils::knobColors("QorGroupAmp", 0x240003), acoustic);
    EXPECT_EQ(AppSpecificUtils::knobColors("systemAudioOutputs", 0x240003), other);
    EXPECT_EQ(AppSpecificUtils::knobColors("QorGroupAmp", 0x240002), other);
}

TEST(AppSpecificUtilsFileTypes, FollowTheConnectedModelAtEachCall) {
    auto server = ParamValueServer::sharedInstance();
    // The server is shared by the whole process, so its delegate is kept here and restored in the
    // last line. The checks in between are EXPECTs, which do not return early and so cannot skip
    // that.
    auto before = server->paramValueGetDelegate();
    auto bridge = std::make_shared<FakeEngineBridge>();
    server->setParamValueGetDelegate(bridge);

    struct Case {
        std::optional<int32_t> model;
        std::string preset, archive;
    };
    for (const auto& k : std::vector<Case>{{0x240003, "qorazqp", "qorazqa"},
                                           {0x240002, "qorzqp", "qorzqa"},
                                           {std::nullopt, "qorzqp", "qorzqa"}}) {
        // An absent model is answered with a null value. The same bridge gives a new answer on
        // each pass, so a file type remembered from the pass before would fail.
        bridge->setReadAnswer("systemState", "lastConnectedDeviceID",
                              k.model ? PlatformValue::integer(*k.model) : PlatformValue());
        EXPECT_EQ(AppSpecificUtils::presetFileTypes(), std::vector<std::string>{k.preset});
        EXPECT_EQ(AppSpecificUtils::archiveFileTypes(), std::vector<std::string>{k.archive});
    }
    // With no delegate there is nobody to ask for the model, and the types must fall back to the
    // same ones as for an unknown model.
    server->setParamValueGetDelegate(nullptr);
    EXPECT_EQ(AppSpecificUtils::presetFileTypes(), std::vector<std::string>{"qorzqp"});
    EXPECT_EQ(AppSpecificUtils::archiveFileTypes(), std::vector<std::string>{"qorzqa"});
    server->setParamValueGetDelegate(before);
}

}  // namespace
