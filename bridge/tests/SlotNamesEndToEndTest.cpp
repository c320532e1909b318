#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIV3Engine.h"
#include "DemoVezurozer.h"
#include "ParamValueServer.h"
#include "QorSimulator.h"
#include "SimulatedBridge.h"
#include "TempFolder.h"
#include "ZqTime.h"

// Every way a preset reaches a slot leaves that slot named after the preset, on the vezurozer and
// in the list the screens read: a save of the edited preset, an import of a preset file (the
// librarian's paste goes the same way), a rename; and the names hold over an unplug and replug.
// Over the real bridge, engine and device library against the demonstration vezurozer, whose
// preset objects carry their names as a real vezurozer's do.

namespace {

std::vector<std::string> listedNames(ParamValueServer& registry) {
    std::vector<std::string> listed;
    const auto presets = registry.getParamValue("systemState", "devicePresetData", DictionaryParamValue{});
    if (!presets) return listed;
    const PlatformValue::Dictionary& data = std::get<DictionaryParamValue>(*presets).value;
    const auto names = data.find("devicePresetData_namesListKey");
    if (names == data.end() || names->second.arrayValue() == nullptr) return listed;
    for (const PlatformValue& item : *names->second.arrayValue()) listed.push_back(item.stringValue().value_or("?"));
    return listed;
}

std::vector<std::string> deviceNames(const QorSimulator& sim) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < sim.slotCount(); ++i) names.push_back(sim.slot(i).name);
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return "[" + text + "]";
}

// Waits, bounded under the time scale, until the condition holds: a name read lasts a second at
// most, the list follows it at once.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ZqScaledNanoseconds(20000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SlotNamesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.startConnected()) << rig.screens().describe();
        ASSERT_TRUE(rig.waitForConnectCommands(1));
        for (const auto& preset : DemoVezurozer::presets(QorSimulator::Model::Qor30ZrWireless))
            demoNames.push_back(preset.name);
        ASSERT_EQ(listedNames(*rig.registry()), demoNames);
    }

    int64_t dictionaryCommand(const std::string& param, const PlatformValue::Dictionary& members) {
        return rig.bridge().setDictionaryValue(members, "deviceCommand", param, false);
    }
    int64_t exportSlot(int64_t index, const std::string& path) {
        return dictionaryCommand("exportPresetFromDeviceAtIndex",
                                 {{"exportPresetFromDeviceAtIndex_IndexKey", PlatformValue::integer(index)},
                                  {"exportPresetFromDeviceAtIndex_FilePathKey", PlatformValue::string(path)}});
    }
    int64_t importSlot(int64_t index, const std::string& path) {
        return dictionaryCommand("importPresetToDeviceAtIndex",
                                 {{"importPresetToDeviceAtIndex_IndexKey", PlatformValue::integer(index)},
                                  {"importPresetToDeviceAtIndex_FilePathKey", PlatformValue::string(path)}});
    }
    // Both the vezurozer and the screens' list hold the names as soon as the command returned.
    void expectNamesNow(const std::vector<std::string>& expected) {
        EXPECT_EQ(deviceNames(rig.sim()), expected);
        EXPECT_EQ(listedNames(*rig.registry()), expected);
    }
    // Both the vezurozer and the screens' list hold the names, within the bounded wait.
    void expectNames(const std::vector<std::string>& expected) {
        EXPECT_TRUE(eventually([&] { return deviceNames(rig.sim()) == expected; }))
            << "vezurozer " << joined(deviceNames(rig.sim()));
        EXPECT_TRUE(eventually([&] { return listedNames(*rig.registry()) == expected; }))
            << "list " << joined(listedNames(*rig.registry()));
    }

    SimulatedBridge rig{SimulatedBridge::Setup{QorSimulator::Model::Qor30ZrWireless, true}};
    zqtest::TempFolder folder;
    std::vector<std::string> demoNames;
};

TEST_F(SlotNamesEndToEnd, aSlotTakesTheNameOfThePresetWrittenIntoIt) {
    std::vector<std::string> expected = demoNames;

    // An import (and so a paste) of another slot's preset file.
    const std::string lowTide = folder.file("low tide.qorzqp");
    ASSERT_EQ(exportSlot(4, lowTide), 0);
    ASSERT_EQ(importSlot(0, lowTide), 0);
    expected[0] = demoNames[4];
    expectNamesNow(expected);

    // A rename of a slot that is not the current one.
    ASSERT_EQ(dictionaryCommand("setDevicePresetNameAtIndex",
                                {{"setDevicePresetNameAtIndex_NameKey", PlatformValue::string("Harbour")},
                                 {"setDevicePresetNameAtIndex_IndexKey", PlatformValue::integer(3)}}),
              0);
    expected[3] = "Harbour";
    expectNamesNow(expected);

    // The edited preset saved into another slot under its new name, which then becomes the
    // current slot (as the screens' save does): the slot edited before keeps its stored name.
    ASSERT_EQ(rig.registry()->setParamValue("meta", "currentPresetName", StringParamValue{"Edited Tone"}), 0);
    ASSERT_EQ(rig.registry()->setParamValue("deviceCommand", "saveCurrentPresetToDeviceAtIndex", IntegerParamValue{2}),
              0);
    EXPECT_EQ(rig.sim().slot(2).name, "Edited Tone");
    EXPECT_EQ(listedNames(*rig.registry()).at(2), "Edited Tone");
    ASSERT_EQ(rig.registry()->setParamValue("systemState", "currentDevicePresetIndex", IntegerParamValue{2}), 0);
    expected[2] = "Edited Tone";
    expectNames(expected);
    EXPECT_EQ(rig.sim().currentIndex(), 2u);

    // The names are the vezurozer's own: read again after an unplug and replug.
    const size_t before = rig.screens().size();
    rig.sim().unplug();
    ASSERT_TRUE(rig.screens().waitFor("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false}, before));
    const size_t unplugged = rig.screens().size();
    rig.sim().plug();
    ASSERT_TRUE(rig.screens().waitFor("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true}, unplugged))
        << rig.screens().describe(unplugged);
    expectNames(expected);
}

}  // namespace
