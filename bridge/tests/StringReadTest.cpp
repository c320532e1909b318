/*
 * Checks how the integrator answers string and string-list reads: which group and parameter names
 * lead to the engine, the cloud client, the steps engine, the device library or a text it already
 * holds, and with which status. A test scripts the fakes, builds an integrator with make(), reads
 * through the fixture's helpers and compares the answer, the status and the calls that the read
 * caused. The helpers set the status to kKept before each read, so a kKept afterwards proves that
 * the read never wrote it. The later tests read the wireless receiver and transmitter, which
 * closes the device, and they share the global ZqSelectedAccessoryMidiId, so they set it back to 0
 * around their checks.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "IZqDeviceLib.h"
#include "ReadingIntegrator.h"
#include "ScopedTimeScale.h"
#include "ZqVariant.h"

namespace {

using Texts = std::vector<std::string>;

// Copies by length instead of stopping at a terminator, so a null byte inside an answer would show
// up in the comparison.
std::string text(const ZqString& value) {
    return std::string(value.text(), value.length());
}

// Keeps the order and any duplicates, because the expected lists are compared element by element.
Texts texts(const std::vector<ZqString>& list) {
    Texts out;
    for (const ZqString& item : list) {
        out.push_back(text(item));
    }
    return out;
}

// Both helpers overwrite whatever status the caller passes in. A test can therefore reuse one
// status variable across reads without an earlier result leaking into the next check.
class StringReadTest : public ReadingIntegratorTest {
protected:
    std::string read(const char* group, const char* param, int32_t& status) {
        status = kKept;
        return text(integrator->getStringValue(group, param, status));
    }
    Texts readList(const char* group, const char* param, int32_t& status) {
        status = kKept;
        return texts(integrator->getStringArrayValue(group, param, status));
    }
};

TEST_F(StringReadTest, stringReadsRouteByTheirNames) {
    // clang-format off
    const struct {
        const char* name;
        bool engine;
        bool cloudClient;
        const char* group;
        const char* param;
        // Runs after make(), since it scripts the cloud client and refreshes the integrator that
        // make() has just set up. It stays null where a row needs no scripting.
        std::function<void()> setup;
        // The cabinet and the microphone both come from the engine as numbers but read
        // differently: cabinet 4 becomes the name Fuel4x12, while microphone 2 becomes the text
        // "2".
        std::string value;
        // An engine failure turns into a bridge status and drops the text: a result of -1 for the
        // author gives 10 and an empty string, even though the engine had filled in "Kim". kKept
        // marks the answers that leave the status alone, such as those of the cloud client.
        int32_t status;
        // An empty list asserts that the read was answered without the engine, either from held
        // state or by the cloud client.
        Texts calls;
    } rows[] = {
        {"no engine", false, true, "systemState", "currentDeviceName", nullptr, "", 10, {}},
        {"cloud without client", true, false, "cloud", "loggedInUserName", nullptr, "", kKept,
         {}},
        {"user name", true, true, "cloud", "loggedInUserName",
         [&] { cloud->script("loggedInUserName", "ann"); }, "ann", kKept, {}},
        {"search text", true, true, "cloud",
         "cloudSearchResultsPresetData_currentCloudSearchStringKey",
         [&] { cloud->script("lastCloudSearchText", "fuzz"); }, "fuzz", kKept, {}},
        {"privacy policy", true, true, "cloud", "gDPRHTML",
         [&] { cloud->script("getPrivacyPolicyHTML", "<p>"); }, "<p>", kKept, {}},
        {"account error", true, true, "cloud", "lastAccountCreateError",
         [&] { cloud->script("lastAccountCreationErrorText", "taken"); }, "taken", kKept, {}},
        {"password error", true, true, "cloud", "lastResetPasswordError",
         [&] { cloud->script("lastPasswordResetErrorText", "unknown"); }, "unknown", kKept, {}},
        {"other cloud text", true, true, "cloud", "currentDeviceName", nullptr, "", 10, {}},
        {"preset name", true, true, "meta", "currentPresetName",
         [&] {
             // The name must be scripted before the refresh, because the refresh is what fetches
             // it. The read afterwards answers from the integrator's own copy, which is why this
             // row expects no engine calls.
             engine.answer("GetPresetProperty name", 0, "Crunch");
             integrator->refreshDeviceState();
         },
         "Crunch", 0, {}},
        {"preset property", true, true, "meta", "currentPresetAuthor",
         [&] { engine.answer("GetPresetProperty author", 0, "Kim"); }, "Kim", 0,
         {"GetPresetProperty(author, out)"}},
        {"preset property refused", true, true, "meta", "currentPresetAuthor",
         [&] { engine.answer("GetPresetProperty author", -1, "Kim"); }, "", 10,
         {"GetPresetProperty(author, out)"}},
        {"device name", true, true, "systemState", "currentDeviceName",
         [&] { integrator->refreshDeviceState(); }, "Qor 30Zr Wireless", 0, {}},
        {"connection text", true, true, "systemState", "deviceConnectionStateText", nullptr,
         "Connecting to device...", 0, {}},
        {"accessory MIDI ID before any read", true, true, "systemState",
         "wirelessAccessoryMidiID", nullptr, "", kKept, {}},
        {"accessory version before any read", true, true, "systemState",
         "wirelessAccessoryVersionString", nullptr, "", kKept, {}},
        {"cabinet", true, true, "systemState", "speakerSimulatorAsset",
         [&] { engine.answer("GetGroupParamValue global SpkSimType", 0, int32_t{4}); },
         "Fuel4x12", 0, {"GetGroupParamValue(null, global, SpkSimType, out)"}},
        {"microphone", true, true, "systemState", "micSimulatorAsset",
         [&] { engine.answer("GetGroupParamValue global micSimulatorAsset", 0, int32_t{2}); },
         "2", 0, {"GetGroupParamValue(null, global, micSimulatorAsset, out)"}},
        {"firmware version text", true, true, "systemState",
         "currentDeviceFlashFirmwareVersionString", nullptr, "1.3.1", kKept, {}},
        {"master volume", true, true, "QorZrGroupVolume", "graphSlot_AssetEngineID", nullptr,
         "masterVolumeControlsQor2", kKept, {}},
        {"first master volume", true, true, "QorGroupVolume", "graphSlot_AssetEngineID",
         nullptr, "masterVolumeControls", kKept, {}},
        {"asset of another slot", true, true, "QorGroupGate", "graphSlot_AssetEngineID",
         [&] { engine.answer("GetGroupParamValue QorGroupGate @asset", 0, "NoiseGate"); },
         "NoiseGate", 0, {"GetGroupParamValue(null, QorGroupGate, @asset, out)"}},
        {"unknown to the engine", true, true, "nowhere", "nothing", nullptr, "", 10,
         {"GetGroupParamValue(null, nowhere, nothing, out)"}},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new setup for each row keeps one row's refreshed state and cloud scripts from
        // answering the next row's read.
        make(row.engine, row.cloudClient);
        if (row.setup) {
            row.setup();
        }
        // Discards the calls made while building and setting up, so the comparison below sees the
        // calls of the read alone.
        takeEngineCalls();
        int32_t status = 0;
        EXPECT_EQ(read(row.group, row.param, status), row.value);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(takeEngineCalls(), row.calls);
    }

    // The steps group needs no engine; without a steps engine it answers 7.
    make(false);
    int32_t status = 0;
    // Without a steps engine this group answers 7 for a single string; the list read at the end of
    // stringListsRouteByTheirNames answers 10 in the same situation.
    EXPECT_EQ(read("stepsSystemState", "currentDeviceName", status), "");
    EXPECT_EQ(status, 7);
    auto steps = addStepsEngine();
    // The text and the status are scripted separately, and the read has to hand on both.
    steps->scriptValue("getStringValue", ZqVariant("Qor 50"));
    steps->script("getStringValue", 0);
    EXPECT_EQ(read("stepsSystemState", "currentDeviceName", status), "Qor 50");
    EXPECT_EQ(status, 0);
}

// Runs the 32 combinations of 4 sources, client or none, 2 ID results and record or none. Only the
// two cloud sources with a client present, 8 combinations, may ask the engine for the preset's ID,
// and the 4 of those with a readable ID go on to the client.
TEST_F(StringReadTest, postedDateComesFromTheCloudRecordOfTheCurrentPreset) {
    enum Source { Device = 0, UserCloud = 1, CloudSearch = 2, File = 3 };
    for (Source source : {Device, UserCloud, CloudSearch, File}) {
        for (bool client : {true, false}) {
            for (int32_t idResult : {0, -1101}) {
                for (bool record : {true, false}) {
                    SCOPED_TRACE("source " + std::to_string(source) + ", client " +
                                 std::to_string(client) + ", id read " + std::to_string(idResult) +
                                 ", record " + std::to_string(record));
                    make(true, client);
                    integrator->setPresetSource(source);
                    // The ID read is scripted in the combinations that must not use it too, so an
                    // unwanted lookup would show up as a recorded call.
                    engine.answer("GetPresetProperty tnid", idResult, uint32_t{4711});
                    // A preset without a record is the client's own "N/A" answer, so it ends with
                    // status 0, just like a real date.
                    const char* date = record ? "2026-03-01" : "N/A";
                    // make() leaves cloud null when it is told to build without a client.
                    if (cloud != nullptr) {
                        cloud->script("getUserCloudPresetField", date);
                        cloud->script("getCloudSearchPresetField", date);
                    }
                    const bool fromCloud = (source == UserCloud || source == CloudSearch) && client;
                    int32_t status = 0;
                    const std::string answer = read("meta", "currentPresetPostedDate", status);
                    // For a device or file preset, or without a client, the answer is a successful
                    // "N/A" and the engine is not asked at all.
                    if (!fromCloud) {
                        EXPECT_EQ(answer, "N/A");
                        EXPECT_EQ(status, 0);
                        EXPECT_TRUE(takeEngineCalls().empty());
                        continue;
                    }
                    // The ID is requested exactly once, and also when that request is going to
                    // fail.
                    EXPECT_EQ(takeEngineCalls(), Texts{"GetPresetProperty(tnid, out)"});
                    if (idResult < 0) {
                        // The engine's own status, not "no engine".
                        EXPECT_EQ(answer, "N/A");
                        // The engine's -1101 becomes status 13, while the text is still "N/A".
                        EXPECT_EQ(status, 13);
                        continue;
                    }
                    EXPECT_EQ(answer, date);
                    EXPECT_EQ(status, 0);
                    // The engine's ID 4711 is what the client is asked about, and the preset
                    // source decides which of its two lookups is used.
                    EXPECT_EQ(cloud->calls().back(), source == UserCloud
                                                         ? "getUserCloudPresetField(4711)"
                                                         : "getCloudSearchPresetField(4711)");
                }
            }
        }
    }
}

// Device lists are answered from names the integrator synchronised earlier, cloud lists from the
// client, and foot control names according to the group.
TEST_F(StringReadTest, stringListsRouteByTheirNames) {
    family.presetCount = 2;
    family.impulseResponses = true;
    family.impulseResponseCount = 2;
    // The names are put on the engine's objects by URL before the loop, because each row's
    // synchronisation reads them from there.
    engine.setName(slotURL(0), "Clean");
    engine.setName(slotURL(1), "Lead");
    engine.setName("zqdevice://0x00240002:/ir/0", "Room");
    engine.setName("zqdevice://0x00240002:/ir/1", "Hall");
    // clang-format off
    const struct {
        const char* name;
        bool cloudClient;
        const char* group;
        const char* param;
        Texts value;
        // The same parameter can succeed or fail by its group: footControlTargetNames gives 0 with
        // an empty list for a foot switch or an expression pedal, but 4 for systemState.
        int32_t status;
    } rows[] = {
        {"foot switch", true, "footswitch1", "footControlTargetNames", {}, 0},
        {"expression pedal", true, "expressionPedal2", "footControlTargetNames", {}, 0},
        {"no foot controller", true, "systemState", "footControlTargetNames", {}, 4},
        {"preset names", true, "systemState", "devicePresetData_namesListKey", {"Clean", "Lead"},
         0},
        {"impulse responses", true, "systemState", "impulseResponseData_NamesListKey",
         {"Room", "Hall"}, 0},
        {"impulse responses again", true, "systemState", "impulseResponseNamesList",
         {"Room", "Hall"}, 0},
        {"user cloud presets", true, "cloud", "userCloudPresetData", {"A", "1", "B", "2"}, kKept},
        {"search results", true, "cloud", "cloudSearchResultsPresetData",
         {"A", "1", "3", "4", "kim"}, kKept},
        {"firmware versions", true, "cloud", "currentDevice_flashFirmwareUpdatesData",
         {"1.4.0", "1.3.1"}, kKept},
        {"other cloud list", true, "cloud", "devicePresetNames", {}, 10},
        {"cloud list without client", false, "cloud", "userCloudPresetData", {}, 10},
        {"unknown", true, "systemState", "nothing", {}, 10},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make(true, row.cloudClient);
        // The two device lists have to be filled before the read, which answers with what these
        // calls stored.
        integrator->syncDevicePresetList();
        integrator->syncImpulseResponseList();
        if (cloud != nullptr) {
            // The lists are flat sequences of fields, and the rows expect them back in the same
            // order without any regrouping.
            cloud->script("getUserCloudPresetData", Texts{"A", "1", "B", "2"});
            cloud->script("getCloudSearchResultsPresetData", Texts{"A", "1", "3", "4", "kim"});
            cloud->script("getFlashFirmwareUpdatesData", Texts{"1.4.0", "1.3.1"});
        }
        int32_t status = 0;
        EXPECT_EQ(readList(row.group, row.param, status), row.value);
        EXPECT_EQ(status, row.status);
    }
    make();
    int32_t status = 0;
    readList("cloud", "currentDevice_flashFirmwareUpdatesData", status);
    // 2359298 is 0x240002 in decimal, the same number that stands in the device URLs above, so the
    // client is asked about the connected model.
    EXPECT_EQ(cloud->calls().back(), "getFlashFirmwareUpdatesData(2359298)");

    // The stored names need no engine; the steps group answers 10 without a steps engine.
    make(false);
    // Nothing was synchronised on this integrator, so the stored list is empty, yet the read still
    // counts as a success.
    EXPECT_EQ(readList("systemState", "devicePresetData_namesListKey", status), Texts{});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readList("stepsSystemState", "deviceListData_NamesKey", status), Texts{});
    EXPECT_EQ(status, 10);
}

// The scale is a member, so it covers the whole test body. At 0.0001 a wait of 5000 ms shrinks to
// 0.5 ms.
class TransmitterReadTest : public StringReadTest {
protected:
    // The settle wait of 5000 ms passes in a moment.
    zqtest::ScopedTimeScale fast{0.0001};
};

TEST_F(TransmitterReadTest, readsTheReceiverAndTransmitterWithTheDeviceClosed) {
    make();
    setComponents(receiverAndTransmitter("RX-1", 0x02000400));
    // Makes the engine report its own disconnection in the middle of the read, which must not
    // reach the screens as a lost device.
    engine.notifyOnDisconnect = true;
    // This global outlives the fixture. Clearing it first shows that the value checked below was
    // set by this read.
    ZqSelectedAccessoryMidiId = 0;
    int32_t status = kKept;
    const Texts answer = readList("deviceCommand", "wirelessTransmitterAndReceiverData", status);

    // 2424833 is 0x250001, the ID also expected in the global below, and 33555456 is the version
    // word 0x02000400. The readable version "2.0.4" is a separate field and is not computed from
    // that word.
    EXPECT_EQ(answer, (Texts{"RX-1", "TX-77", "2424833", "2.0.4", "33555456"}));
    EXPECT_EQ(status, 0);
    // The engine's disconnect during the read changed nothing; only the two signals went out.
    EXPECT_EQ(pushed(), (Texts{"systemState/retrievingDeviceAccessoryInfo=",
                               "systemState/deviceAccessoryInfoRetrieved="}));
    EXPECT_FALSE(integrator->accessoryInfoRetrieval());
    EXPECT_EQ(engine.calls(), (Texts{"DisconnectDevice()"}));
    // The read has to end by closing the device it opened, otherwise the handle would stay in use.
    EXPECT_EQ(lib.calls().back(), "CloseDevice 1");
    EXPECT_EQ(ZqSelectedAccessoryMidiId.load(), 0x250001U);
    // After a successful read the single-string parameters repeat its ID and version; before one
    // they answer an empty text.
    EXPECT_EQ(read("systemState", "wirelessAccessoryMidiID", status), "2424833");
    EXPECT_EQ(read("systemState", "wirelessAccessoryVersionString", status), "2.0.4");
    ZqSelectedAccessoryMidiId = 0;
}

TEST_F(TransmitterReadTest, anUnusableAnswerFailsAndKeepsTheLastTexts) {
    // A list with a single component is too short, because the answer needs both the receiver and
    // the transmitter.
    ZqVariant one(kVarArray);
    one.array()->append(component("RX-1", 0x240002, "1.3.1", 1));
    const struct {
        const char* name;
        ZqVariant components;
    } rows[] = {
        {"empty receiver ID", receiverAndTransmitter("", 0x02000400)},
        {"one component", one},
        {"no components", ZqVariant()},
    };
    make();
    setComponents(receiverAndTransmitter("RX-1", 0x02000400));
    int32_t status = 0;
    // A good read comes first, so that there are texts the failing reads could wrongly overwrite.
    readList("deviceCommand", "wirelessTransmitterAndReceiverData", status);
    // Cleared after the good read, so the 0 expected in each row proves that a failed read selects
    // no accessory.
    ZqSelectedAccessoryMidiId = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setComponents(row.components);
        delegate.clear();
        takeEngineCalls();
        EXPECT_EQ(readList("deviceCommand", "wirelessTransmitterAndReceiverData", status), Texts{});
        EXPECT_EQ(status, 10);
        // The start of the retrieval is announced but its success is not; the lowered retrieval
        // flag and the closed device show that the failure still cleans up.
        EXPECT_EQ(pushed(), Texts{"systemState/retrievingDeviceAccessoryInfo="});
        EXPECT_FALSE(integrator->accessoryInfoRetrieval());
        EXPECT_EQ(takeEngineCalls(), Texts{"DisconnectDevice()"});
        EXPECT_EQ(lib.calls().back(), "CloseDevice 1");
        EXPECT_EQ(ZqSelectedAccessoryMidiId.load(), 0U);
        EXPECT_EQ(read("systemState", "wirelessAccessoryVersionString", status), "2.0.4");
    }
}

// The device's polling takes its version replies only while the device is closed, so what it
// knew at the close may be from before the transmitter changed (an update of it): the read
// answers from a reply taken after the close, however late, and answers nothing rather than the
// old fields when none comes.
TEST_F(TransmitterReadTest, answersOnlyFromAVersionReplyTakenAfterTheClose) {
    // The components as the device's replies told them: the reply count and the version word.
    const auto told = [](uint32_t replies, uint32_t versionWord) {
        ZqVariant list = receiverAndTransmitter("RX-1", versionWord);
        // The count sits on the second component. It tells a new reply from a repeated one, which
        // the version word alone could not do if the version had not changed.
        list[1U]["DeviceVersionReplyCount"] = ZqVariant(replies);
        return list;
    };
    const ZqVariant before = told(4, 0x01041000);
    const struct {
        const char* name;
        // What the library tells on successive queries. In the first row the count goes 4, 4, 4,
        // 5, so the answer has to come from the fourth query with 0x01060000, which is 17170432,
        // and not from the earlier 0x01041000.
        std::deque<ZqVariant> answers;
        Texts read;
        int32_t status;
    } rows[] = {
        {"a reply after the settling pause",
         {before, before, before, told(5, 0x01060000)},
         {"RX-1", "TX-77", "2424833", "2.0.4", "17170432"},
         0},
        {"a reply within the settling pause",
         {before, told(5, 0x01060000)},
         {"RX-1", "TX-77", "2424833", "2.0.4", "17170432"},
         0},
        {"no reply within the wait", {before}, {}, 10},
        {"the device gone while waiting", {before, before, ZqVariant()}, {}, 10},
    };
    make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setComponents(ZqVariant());
        lib.setComponentAnswers(1, row.answers);
        delegate.clear();
        int32_t status = kKept;
        EXPECT_EQ(readList("deviceCommand", "wirelessTransmitterAndReceiverData", status),
                  row.read);
        EXPECT_EQ(status, row.status);
        // A success pushes the start and the finish of the retrieval, a failure just the start.
        EXPECT_EQ(pushed().size(), row.status == 0 ? 2U : 1U);
        EXPECT_FALSE(integrator->accessoryInfoRetrieval());
        EXPECT_EQ(lib.calls().back(), "CloseDevice 1");
    }
    ZqSelectedAccessoryMidiId = 0;
}

TEST_F(TransmitterReadTest, withoutAVezurozerNothingIsAsked) {
    // The device is removed before make(), so the integrator starts with no active device.
    lib.removeDevice(1);
    make();
    ASSERT_EQ(integrator->activeDeviceID(), 0U);
    // Building the integrator may already have called the library, so the check compares against
    // this count instead of expecting an empty log.
    const size_t libCalls = lib.calls().size();
    int32_t status = 0;
    EXPECT_EQ(readList("deviceCommand", "wirelessTransmitterAndReceiverData", status), Texts{});
    EXPECT_EQ(status, 10);
    EXPECT_TRUE(pushed().empty());
    EXPECT_TRUE(takeEngineCalls().empty());
    EXPECT_EQ(lib.calls().size(), libCalls);
}

}  // namespace
