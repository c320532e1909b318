/*
 * Checks how the facade turns flat lists and single values from the engine, the update engine and
 * the cloud client into keyed dictionaries. A long table of rows prepares a source, reads one
 * dictionary and compares both the result and anything printed. Throughout, an empty optional
 * means that no record could be made, which differs from a record whose lists are empty. The last
 * two tests read through a facade without an engine, and from two threads while a third delivers
 * connect notifications.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIV3Engine.h"
#include "AppDataModel.h"
#include "ParamValueServer.h"
#include "ReadingIntegrator.h"
#include "ScopedTimeScale.h"
#include "TempFolder.h"
#include "ZqEditorNotifications.h"
#include "ZqVariant.h"

namespace {

using Dictionary = PlatformValue::Dictionary;
using Texts = std::vector<std::string>;

// With no items this yields an empty array, which is how rows express a member that is present but
// has nothing in it.
PlatformValue strings(std::initializer_list<const char*> items) {
    PlatformValue::Array list;
    for (const char* item : items) {
        list.push_back(PlatformValue::string(item));
    }
    return PlatformValue::array(std::move(list));
}

PlatformValue ints(std::initializer_list<int64_t> items) {
    PlatformValue::Array list;
    for (int64_t item : items) {
        list.push_back(PlatformValue::integer(item));
    }
    return PlatformValue::array(std::move(list));
}

PlatformValue text(const char* value) {
    return PlatformValue::string(value);
}

// The engine-side counterpart of strings: the update engine is scripted with variants, whereas the
// facade's results are platform values.
ZqVariant stringList(std::initializer_list<const char*> items) {
    // Created as an array from the start, so that there is an array to append to.
    ZqVariant list(kVarArray);
    for (const char* item : items) {
        list.array()->append(ZqVariant(item));
    }
    return list;
}

// The bridge facade over the reading engine, the family answers and the cloud client.
class DictionaryReadTest : public ReadingIntegratorTest {
protected:
    // The successful ConnectDevice has to be scripted before the facade connects, since the
    // connection is made right here and each test relies on it.
    DictionaryReadTest() {
        engine.script("ConnectDevice", 0);
        bridge =
            APIV3Engine::create(registry, catalogue, services, "/res", support.file("data"), "3.1");
        bridge->engineIntegrator()->connectEngineInterfaceToActiveDevice();
    }
    APIV3EngineIntegrator& bridgeIntegrator() { return *bridge->engineIntegrator(); }
    // The lists change only on a sync, so the counts are set first. The colour count is per
    // preset: 5 presets with 2 colours give 10 indices, and with 0 colours the record has no
    // colour member at all.
    void syncPresets(int32_t count, int32_t colorCount) {
        family.presetCount = count;
        family.colorCount = colorCount;
        bridgeIntegrator().syncDevicePresetList();
    }

    // Declared first and therefore destroyed last of these members, so the folder outlives the
    // bridge that was given a path inside it.
    zqtest::TempFolder support;
    AppDataModel catalogue;
    // Holds the bridge; goes before the engine and the device library.
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    std::shared_ptr<APIV3Engine> bridge;
    // As a member it is in place before the constructor body makes the connection, and as the last
    // one it is destroyed first.
    zqtest::ScopedTimeScale fast{0.0001};
};

// The rows share one set of fakes and run in order, and some depend on what earlier rows left
// behind. The update engine row expects the colours 1 and 2 from the sync before it, and the
// search row with seven entries still expects the text "fuzz". Moving or removing a row can
// therefore break those after it.
TEST_F(DictionaryReadTest, eachLayoutCutsTheIntegratorsListsIntoRecords) {
    engine.setName(slotURL(0), "Clean");
    engine.setName(slotURL(1), "Lead");
    for (int slot = 0; slot < 2; ++slot) {
        // Slot 0 gets the colours 1 and 7, and slot 1 gets 2 and 8. The expected 1, 2, 7, 8 thus
        // shows that the first colours of all presets come before the second ones; grouping by
        // preset would give 1, 7, 2, 8.
        engine.setInfo(slotURL(slot), "currentPresetColorIndex", ZqVariant(int32_t{slot + 1}));
        engine.setInfo(slotURL(slot), "currentPresetColorIndex_2", ZqVariant(int32_t{slot + 7}));
    }
    engine.setName("zqdevice://0x00240002:/ir/0", "Room");
    // The test keeps its own pointer, so that rows can go on scripting the update engine after the
    // integrator has been given it.
    auto steps = std::make_shared<FakeStepsUpdateEngine>(&bridgeIntegrator());
    bridgeIntegrator().setStepsUpdateEngine(steps);
    // Reports a table of two entries and answers any other read with the last written index plus
    // 40. The result 40, 41 comes about only if index 0 and then index 1 is written before the
    // matching value is read.
    engine.onParamRead([this](const std::string& key) {
        if (key == "FerrowSystemParamCurrentTableSize") {
            return ZqVariant(int32_t{2});
        }
        return ZqVariant(engine.written("FerrowSystemParamIndexInCurrentTable").toInt32() + 40);
    });

    const struct {
        const char* name;
        const char* group;
        const char* param;
        // Null when the row needs no preparation, so it is tested before it is called.
        std::function<void()> setup;
        // Empty when the read must give no dictionary at all.
        std::optional<Dictionary> value;
        // True when a refused read must also print the message about bad data. Not each refusal
        // does so.
        bool logsBadData;
    } rows[] = {
        {"current preset", "systemState", "currentPresetData",
         [&] {
             // The source stays at 1 for the next row, where the identifier read fails with -1101.
             // That row still gets a record, with an empty identifier, even though the fake
             // supplies a text along with the failure.
             bridgeIntegrator().setPresetSource(1);
             engine.answer("GetPresetProperty tnid", 0, "ab12");
         },
         Dictionary{{"currentPresetData_sourceKey", PlatformValue::integer(1)},
                    {"currentPresetData_iDKey", text("ab12")}},
         false},
        {"current preset without its identifier", "systemState", "currentPresetData",
         [&] { engine.answer("GetPresetProperty tnid", -1101, "ab12"); },
         Dictionary{{"currentPresetData_sourceKey", PlatformValue::integer(1)},
                    {"currentPresetData_iDKey", text("")}},
         false},
        {"names without colours", "systemState", "devicePresetData", [&] { syncPresets(2, 0); },
         Dictionary{{"devicePresetData_namesListKey", strings({"Clean", "Lead"})}}, false},
        {"names and two colours each", "systemState", "devicePresetData",
         [&] { syncPresets(2, 2); },
         Dictionary{{"devicePresetData_namesListKey", strings({"Clean", "Lead"})},
                    {"devicePresetData_colorIndicesKey", ints({1, 2, 7, 8})}},
         false},
        {"the parameter decides before the group", "firmwareTables", "devicePresetData",
         [&] { syncPresets(2, 1); },
         Dictionary{{"devicePresetData_namesListKey", strings({"Clean", "Lead"})},
                    {"devicePresetData_colorIndicesKey", ints({1, 2})}},
         false},
        {"names under the caller's group, colours under the system state", "stepsSystemState",
         "devicePresetData",
         [&] {
             // The names come from the update engine because the caller's group asks for them
             // there, while the colours still come from the system state. One name next to two
             // colours also shows that the lengths are not matched against each other.
             steps->script("getStringArrayValue", 0);
             steps->scriptValue("getStringArrayValue", stringList({"Update"}));
         },
         Dictionary{{"devicePresetData_namesListKey", strings({"Update"})},
                    {"devicePresetData_colorIndicesKey", ints({1, 2})}},
         false},
        {"no names", "systemState", "devicePresetData", [&] { syncPresets(0, 1); }, std::nullopt,
         false},
        {"impulse responses", "systemState", "impulseResponseData",
         [&] {
             // The list has to be switched on and given a length before the sync, which then picks
             // up the name Room set for slot 0 above.
             family.impulseResponses = true;
             family.impulseResponseCount = 1;
             bridgeIntegrator().syncImpulseResponseList();
         },
         Dictionary{{"impulseResponseData_NamesListKey", strings({"Room"})}}, false},
        {"asset binding", "QorGroupGate", "assetParamBinding",
         [&] {
             // Both parts are needed. The next row makes only the parameter read fail with -3, and
             // the whole record is withheld although the group would still be answered.
             engine.answer("GetGroupParamValue QorGroupGate assetParamBinding_GroupIDKey", 0,
                           "QorGroupFX2Effect");
             engine.answer("GetGroupParamValue QorGroupGate assetParamBinding_ParamIDKey", 0,
                           "rate");
         },
         Dictionary{{"assetParamBinding_GroupIDKey", text("QorGroupFX2Effect")},
                    {"assetParamBinding_ParamIDKey", text("rate")}},
         false},
        {"asset binding without its parameter", "QorGroupGate", "assetParamBinding",
         [&] { engine.answer("GetGroupParamValue QorGroupGate assetParamBinding_ParamIDKey", -3); },
         std::nullopt, false},
        {"user cloud presets", "cloud", "userCloudPresetData",
         [&] {
             // The client's list alternates names and identifiers, so A, id1, B, id2 is split into
             // the names A, B and the identifiers id1, id2.
             cloud->script("getUserCloudPresetData", Texts{"A", "id1", "B", "id2"});
         },
         Dictionary{{"devicePresetData_namesListKey", strings({"A", "B"})},
                    {"userCloudPresetData_presetIDsListKey", strings({"id1", "id2"})}},
         false},
        {"user cloud presets of odd length", "cloud", "userCloudPresetData",
         [&] {
             // Three entries do not divide into pairs, so the whole list is refused and the
             // complete first pair is not returned either.
             cloud->script("getUserCloudPresetData", Texts{"A", "id1", "B"});
         },
         std::nullopt, false},
        {"search results", "cloud", "cloudSearchResultsPresetData",
         [&] {
             // Each result takes five entries: name, identifier, user rating, community rating and
             // author. Ratings stay text, and the search text is added from a separate call.
             cloud->script("getCloudSearchResultsPresetData", Texts{"A", "id1", "3", "4", "kim"});
             cloud->script("lastCloudSearchText", "fuzz");
         },
         Dictionary{{"devicePresetData_namesListKey", strings({"A"})},
                    {"userCloudPresetData_presetIDsListKey", strings({"id1"})},
                    {"cloudSearchResultsPresetData_userRatingsListKey", strings({"3"})},
                    {"cloudSearchResultsPresetData_communityRatingsListKey", strings({"4"})},
                    {"cloudSearchResultsPresetData_authorsListKey", strings({"kim"})},
                    {"cloudSearchResultsPresetData_currentCloudSearchStringKey", text("fuzz")}},
         false},
        {"search results not in fives", "cloud", "cloudSearchResultsPresetData",
         [&] {
             // Seven entries do not divide by five. Unlike the odd list of pairs, this still gives
             // a record: its five lists are empty and the search text is kept.
             cloud->script("getCloudSearchResultsPresetData",
                           Texts{"A", "id1", "3", "4", "kim", "B", "id2"});
         },
         Dictionary{{"devicePresetData_namesListKey", strings({})},
                    {"userCloudPresetData_presetIDsListKey", strings({})},
                    {"cloudSearchResultsPresetData_userRatingsListKey", strings({})},
                    {"cloudSearchResultsPresetData_communityRatingsListKey", strings({})},
                    {"cloudSearchResultsPresetData_authorsListKey", strings({})},
                    {"cloudSearchResultsPresetData_currentCloudSearchStringKey", text("fuzz")}},
         false},
        {"firmware versions", "cloud", "currentDevice_flashFirmwareUpdatesData",
         [&] { cloud->script("getFlashFirmwareUpdatesData", Texts{"1.4.0"}); },
         Dictionary{{"currentDevice_firmwareUpdatesData_versionsListKey", strings({"1.4.0"})}},
         false},
        {"no firmware versions", "cloud", "currentDevice_flashFirmwareUpdatesData",
         [&] { cloud->script("getFlashFirmwareUpdatesData", Texts{}); },
         Dictionary{{"currentDevice_firmwareUpdatesData_versionsListKey", strings({})}}, false},
        {"transmitter", "deviceCommand", "wirelessTransmitterAndReceiverData",
         [&] { setComponents(receiverAndTransmitter("RX-1", 3)); },
         Dictionary{{"wirelessTransmitterAndReceiverData_ReceiverUniqueID", text("RX-1")},
                    {"wirelessTransmitterAndReceiverData_TransmitterUniqueID", text("TX-77")},
                    {"wirelessTransmitterAndReceiverData_TransmitterMidiID", text("2424833")},
                    {"wirelessTransmitterAndReceiverData_TransmitterVersion", text("2.0.4")},
                    {"wirelessTransmitterAndReceiverData_TransmitterVersionInt",
                     PlatformValue::integer(3)}},
         false},
        {"transmitter list of four", "stepsSystemState", "wirelessTransmitterAndReceiverData",
         [&] {
             // The status 0 scripted by an earlier row still applies, so the call succeeds and
             // only the length, four where five are needed, makes the data bad and causes the
             // message.
             steps->scriptValue("getStringArrayValue", stringList({"a", "b", "c", "d"}));
         },
         std::nullopt, true},
        {"transmitter list of five with a failure", "stepsSystemState",
         "wirelessTransmitterAndReceiverData",
         [&] {
             // Here the length is right but the call fails with 3. The read gives nothing and,
             // unlike the list of four, prints nothing.
             steps->script("getStringArrayValue", 3);
             steps->scriptValue("getStringArrayValue", stringList({"a", "b", "c", "d", "5"}));
         },
         std::nullopt, false},
        {"transmitter without a receiver", "deviceCommand", "wirelessTransmitterAndReceiverData",
         [&] { setComponents(ZqVariant()); }, std::nullopt, true},
        {"value table", "firmwareTables", "ferrowValueTable_HiCut", nullptr,
         Dictionary{{"ferrowValueTable_HiCut", ints({40, 41})}}, false},
        {"value table outside its group", "systemState", "ferrowValueTable_HiCut", nullptr,
         std::nullopt, false},
        {"no such composite", "systemState", "currentDeviceName", nullptr, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.setup) {
            row.setup();
        }
        // Starts after the setup, so that only output from the read itself is compared.
        testing::internal::CaptureStdout();
        const std::optional<Dictionary> value =
            bridge->getDictionaryValueForGroupID(row.group, row.param);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, row.value);
        // Compares the entire output, so any additional line fails the row, as does a message
        // where none is expected.
        EXPECT_EQ(out, row.logsBadData
                           ? "!!!APIV3Engine.getDictionaryValueForGroupID: "
                             "wirelessTransmitterAndReceiverData: engine returned bad data!!!\n"
                           : "");
    }
}

TEST_F(DictionaryReadTest, withoutAnEngineTheReadsThatNeedItGiveNothing) {
    // A copy, so that taking the engine away here leaves the fixture's own bridge as it was.
    BridgeServices none = services;
    none.engine = [] { return static_cast<IZqEditorLibrarian*>(nullptr); };
    // The second facade gets its own registry, catalogue and data folder, which keeps it apart
    // from the one the fixture has already connected.
    auto registryWithout = std::make_shared<ParamValueServer>();
    AppDataModel catalogueWithout;
    auto without = APIV3Engine::create(registryWithout, catalogueWithout, none, "/res",
                                       support.file("other"), "3.1");
    EXPECT_EQ(without->getDictionaryValueForGroupID("systemState", "currentPresetData"),
              std::nullopt);
    EXPECT_EQ(without->getDictionaryValueForGroupID("systemState", "devicePresetData"),
              std::nullopt);
    EXPECT_EQ(without->getDictionaryValueForGroupID("cloud", "userCloudPresetData"), std::nullopt);
    const std::optional<Dictionary> search =
        without->getDictionaryValueForGroupID("cloud", "cloudSearchResultsPresetData");
    // The search record is built even without an engine, with all six members present and the name
    // list empty. The assertion has to come before the value is used.
    ASSERT_TRUE(search.has_value());
    EXPECT_EQ(search->size(), 6U);
    EXPECT_EQ(search->at("devicePresetData_namesListKey"), strings({}));
}

// Screens read on two threads while the engine's connection rebuilds the lists on a third:
// every list read is whole, old or new.
TEST_F(DictionaryReadTest, readersSeeWholeListsWhileNotificationsRebuildThem) {
    engine.script("IsConnected", 1);
    // Filled once before the threads start, so that even the first read finds the 5 names and 10
    // colours the readers insist on.
    syncPresets(5, 2);
    constexpr int kRounds = 150;
    auto reader = [&] {
        for (int round = 0; round < kRounds; ++round) {
            const std::optional<Dictionary> presets =
                bridge->getDictionaryValueForGroupID("systemState", "devicePresetData");
            // An assertion returns only from the function it stands in, so a failure ends this
            // reader's rounds while the other threads carry on.
            ASSERT_TRUE(presets.has_value());
            // A list caught halfway through a rebuild would show up as fewer than 5 names or 10
            // colours.
            EXPECT_EQ(presets->at("devicePresetData_namesListKey").arrayValue()->size(), 5U);
            EXPECT_EQ(presets->at("devicePresetData_colorIndicesKey").arrayValue()->size(), 10U);
            // Only the presence of the two texts is checked, not their wording.
            EXPECT_TRUE(bridge->getStringValueForGroupID("systemState", "currentDeviceName"));
            EXPECT_TRUE(
                bridge->getStringValueForGroupID("systemState", "deviceConnectionStateText"));
            EXPECT_EQ(bridge->getIntegerValueForGroupID("systemState", "currentDevicePresetCount"),
                      5);
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // Nothing paces the three threads against one another, so the way reads and notifications
    // interleave differs from run to run, and the repeated rounds give them many chances to
    // overlap.
    std::thread notifications([&] {
        for (int round = 0; round < kRounds; ++round) {
            engine.notify(kZeDor_Connect, ZqVariant(kVarDictionary));
        }
    });
    // All three must be joined before the function ends: they use its locals by reference, and
    // destroying a thread that is still joinable terminates the program.
    first.join();
    second.join();
    notifications.join();
}

}  // namespace
