/*
 * Sends dictionary-shaped commands through the bridge facade and preset-list edits straight to the
 * integrator, against fakes that record each call as text. A test scripts the status a fake should
 * give, runs the command, then compares three things: the returned status, the recorded calls and
 * the pushes the delegate received. Facade tests call makeBridge first and then send, while list
 * tests use the fixture's own integrator, whose preset names are already loaded. Recorded calls
 * pile up until cleared, so tests clear them before the step they measure or compare only the last
 * entry. Several tests walk a table of cases over one shared fixture and reset whatever the
 * previous row changed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "APIV3Engine.h"
#include "APIV3EngineIntegrator.h"
#include "AppDataModel.h"
#include "ParamValueServer.h"
#include "PlatformValue.h"
#include "ServicedIntegrator.h"
#include "ZqVariant.h"

namespace {

using Names = std::vector<std::string>;
using Dictionary = PlatformValue::Dictionary;

PlatformValue text(const char* value) {
    return PlatformValue::string(value);
}
// Takes 64 bits so that a test can pass an index that does not fit in 32, such as 4294967297.
PlatformValue number(int64_t value) {
    return PlatformValue::integer(value);
}

// Two integrators are in play: the inherited one, used directly by the move and rename tests, and
// the one inside the facade, reached only through send. Changing the list of one says nothing
// about the list of the other.
class DictionaryCommandsTest : public ServicedIntegratorTest {
protected:
    // Scripts the three changing calls to succeed, so a test scripts only the failures it needs.
    // The sync then loads the five names Slot 0 to Slot 4, and the clearing comes last so that
    // neither the sync's reads nor its pushes show up in a test's expectations.
    DictionaryCommandsTest() {
        engine.script("SetObjectName", 0);
        engine.script("MoveObject", 0);
        engine.script("CopyObject", 0);
        integrator->syncDevicePresetList();
        engine.clearCalls();
        delegate.clear();
    }

    // The facade over its own integrator, connected to the vezurozer like the fixture's.
    void makeBridge() {
        // Works from the services as they stand now, which is why a test that alters them calls
        // this afterwards, and a second time if it alters them again.
        bridge = APIV3Engine::create(registry, catalogue, services, "/res", "", "1.0");
        bridge->engineIntegrator()->connectEngineInterfaceToActiveDevice();
        // Drops only the engine's record of the connection; pushes already held by the delegate
        // stay.
        engine.clearCalls();
    }
    // Puts group and parameter first, whereas the facade takes the dictionary first. The result is
    // the facade's status, 0 for success.
    int64_t send(const std::string& group, const std::string& param, const Dictionary& members) {
        return bridge->setDictionaryValue(members, group, param, false);
    }
    // The update engine may not have been created yet; an empty list then stands in for its calls
    // instead of a null pointer being followed.
    Names stepsCalls() const {
        const auto made = steps();
        return made != nullptr ? made->calls() : Names{};
    }

    // Both the registry and the catalogue are handed to each facade that makeBridge creates, so
    // two facades made in one test share them. Members are destroyed in reverse order, so the
    // bridge handle is released first.
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    AppDataModel catalogue;
    std::shared_ptr<APIV3Engine> bridge;
};

// A pending entry not read again moves with its preset (slot 2's preset is in slot 3 after 3 to 1).
TEST_F(DictionaryCommandsTest, aMoveRefreshesThePendingEntryUnlessItPassesUnderTheCurrentPreset) {
    // Current and pending index are both 2 in each row, so the direction in which the moved preset
    // crosses slot 2 decides the outcome. Going from 3 to 1 lifts Slot 3 out and inserts it at
    // position 1; Slot 1 and Slot 2 shift up by one and the pending index follows from 2 to 3.
    struct Case {
        int32_t source;
        int32_t destination;
        // True when the pending entry is read again: the move then costs one GetObjectName for
        // slot 2 and one extra push, and leaves no entry pending.
        bool flushed;
        Names names;
        // A value of -1 means that no entry is pending.
        int32_t pendingAfter;
    };
    const Case cases[] = {
        {3, 1, false, {"Slot 0", "Slot 3", "Slot 1", "Slot 2", "Slot 4"}, 3},
        {4, 0, false, {"Slot 4", "Slot 0", "Slot 1", "Slot 2", "Slot 3"}, 3},
        {1, 3, true, {"Slot 0", "Slot 2", "Slot 3", "Slot 1", "Slot 4"}, -1},
        {0, 4, true, {"Slot 1", "Slot 2", "Slot 3", "Slot 4", "Slot 0"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " to " + std::to_string(c.destination));
        // The previous row left the list reordered and the pending index moved or reset, so list
        // and both indices are set up afresh before the recorders are cleared.
        integrator->syncDevicePresetList();
        integrator->setCurrentDevicePresetIndex(2);
        integrator->setPendingPresetEntryIndex(2);
        engine.clearCalls();
        delegate.clear();

        EXPECT_EQ(integrator->moveDevicePreset(c.source, c.destination), 0);
        EXPECT_EQ(engineCalls("MoveObject"), Names{"MoveObject(" + slotURL(c.source) + ", " +
                                                   std::to_string(c.destination) + ")"});
        // The reread entry is the one that was pending, slot 2, and not the source or destination
        // of the move.
        EXPECT_EQ(engineCalls("GetObjectName"),
                  c.flushed ? Names{"GetObjectName(" + slotURL(2) + ", out)"} : Names{});
        EXPECT_EQ(integrator->pendingPresetEntryIndex(), c.pendingAfter);
        EXPECT_EQ(integrator->devicePresetNames(), c.names);
        // Rereading the pending entry adds a push of its own, but the list signal must come last
        // in both cases.
        EXPECT_EQ(pushed().size(), c.flushed ? 2U : 1U);
        EXPECT_EQ(pushed().back(), "systemState/presetListChanged=");
    }
}

// The engine's -4 comes back as status 4. The names keep their order, yet the list signal goes out
// all the same, unlike a failed rename, which pushes nothing.
TEST_F(DictionaryCommandsTest, aFailedMoveLeavesTheNamesButStillSignalsTheList) {
    engine.script("MoveObject", -4);
    // A copy and not a reference, so the later comparisons are against the order before the move.
    const std::vector<std::string> before = integrator->devicePresetNames();
    EXPECT_EQ(integrator->moveDevicePreset(0, 4), 4);
    EXPECT_EQ(integrator->devicePresetNames(), before);
    EXPECT_EQ(pushed(), Names{"systemState/presetListChanged="});
    // A slot beyond the list moves on the device; the list is only written inside its bounds.
    engine.script("MoveObject", 0);
    EXPECT_EQ(integrator->moveDevicePreset(0, 9), 0);
    EXPECT_EQ(integrator->devicePresetNames(), before);
}

// A rename changes the cached name only if the engine accepts it and the index lies within the
// list. With five entries, index 1 is stored, while index 7 succeeds and is signalled but leaves
// the names as they were.
TEST_F(DictionaryCommandsTest, renamesPatchTheListInsideItsBoundsAndSignalItAfterSuccess) {
    struct Case {
        // Chooses between the two rename methods, and with it the address: /ir/1 for impulse
        // responses, /preset/0/1 for presets.
        bool impulseResponse;
        int32_t index;
        int32_t engineResult;
        // Not simply the engine result with its sign dropped: -8101 is reported as 20.
        int32_t status;
        const char* call;
        const char* push;  // null: none
        // The name expected at position 1 whatever index the row renames. In the impulse-response
        // row it shows that renaming index 1 there does not write into the preset names.
        const char* name1;
    };
    const Case cases[] = {
        {false, 1, 0, 0, "SetObjectName(zqdevice://0x00240002:/preset/0/1, Crunch)",
         "systemState/presetListChanged=", "Crunch"},
        {false, 7, 0, 0, "SetObjectName(zqdevice://0x00240002:/preset/0/7, Crunch)",
         "systemState/presetListChanged=", "Slot 1"},
        {false, 1, -8101, 20, "SetObjectName(zqdevice://0x00240002:/preset/0/1, Crunch)", nullptr,
         "Slot 1"},
        // This family keeps no impulse-response list: every index lies outside it.
        {true, 1, 0, 0, "SetObjectName(zqdevice://0x00240002:/ir/1, Crunch)",
         "systemState/impulseResponseListChanged=", "Slot 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The first row leaves Crunch at position 1, so the names are loaded again before the next
        // row expects Slot 1 there.
        integrator->syncDevicePresetList();
        engine.script("SetObjectName", c.engineResult);
        engine.clearCalls();
        delegate.clear();
        const int32_t status =
            c.impulseResponse ? integrator->setDeviceImpulseResponseNameAtIndex(c.index, "Crunch")
                              : integrator->setDevicePresetNameAtIndex(c.index, "Crunch");
        EXPECT_EQ(status, c.status);
        // Compares the entire record, so a rename has to be exactly one engine call, with no read
        // of the name afterwards.
        EXPECT_EQ(engine.calls(), Names{c.call});
        EXPECT_EQ(pushed(), c.push != nullptr ? Names{c.push} : Names{});
        EXPECT_EQ(integrator->devicePresetNames().at(1), c.name1);
        EXPECT_TRUE(integrator->impulseResponseNames().empty());
    }
}

TEST_F(DictionaryCommandsTest, deviceCommandsReadTheirKeysAndAddressSlotsAndFiles) {
    makeBridge();
    struct Case {
        const char* param;
        // Some members are there to test how keys are read. An index given as the text "4" must
        // address slot 4, and the impulse-response rename carries index 5 and the name Ignored
        // under keys that look right but must not be used.
        Dictionary members;
        Names calls;
        // The asset move ends in 6 although it does reach the engine, where it is recorded as
        // Unsupported06. Its target slot is read from a key that starts with moveSignalFlowItem,
        // not with the command's own name.
        int64_t status;
    };
    const Case cases[] = {
        {"exportPresetFromDeviceAtIndex",
         {{"exportPresetFromDeviceAtIndex_IndexKey", number(2)},
          {"exportPresetFromDeviceAtIndex_FilePathKey", text("/tmp/a b.qorzqp")}},
         {"CopyObject(zqdevice://0x00240002:/preset/0/2, file:///tmp/a%20b.qorzqp)"},
         0},
        {"importPresetToDeviceAtIndex",
         {{"importPresetToDeviceAtIndex_IndexKey", text("4")},
          {"importPresetToDeviceAtIndex_FilePathKey", text("/tmp/b.qorzqp")}},
         {"CopyObject(file:///tmp/b.qorzqp, zqdevice://0x00240002:/preset/0/4)"},
         0},
        {"importImpulseResponseToDeviceAtIndex",
         {{"importImpulseResponseToDeviceAtIndex_IndexKey", number(1)},
          {"importImpulseResponseToDeviceAtIndex_FilePathKey", text("/tmp/room.wav")}},
         {"CopyObject(file:///tmp/room.wav, zqdevice://0x00240002:/ir/1)"},
         0},
        {"exportImpulseResponseFromDeviceAtIndex",
         {{"exportImpulseResponseFromDeviceAtIndex_IndexKey", number(0)},
          {"exportImpulseResponseFromDeviceAtIndex_FilePathKey", text("/tmp/out.wav")}},
         {"CopyObject(zqdevice://0x00240002:/ir/0, file:///tmp/out.wav)"},
         0},
        {"moveDevicePreset",
         {{"moveDevicePreset_SourceIndexKey", number(4)},
          {"moveDevicePreset_DestinationIndexKey", number(0)}},
         {"MoveObject(zqdevice://0x00240002:/preset/0/4, 0)"},
         0},
        {"setDevicePresetNameAtIndex",
         {{"setDevicePresetNameAtIndex_IndexKey", number(3)},
          {"setDevicePresetNameAtIndex_NameKey", text("Lead")}},
         {"SetObjectName(zqdevice://0x00240002:/preset/0/3, Lead)"},
         0},
        // Impulse-response names come under the generic item keys.
        {"setDeviceImpulseResponseNameAtIndex",
         {{"itemIndex", number(2)},
          {"itemName", text("Hall")},
          {"setDeviceImpulseResponseNameAtIndex_IndexKey", number(5)},
          {"setDeviceImpulseResponseNameAtIndex_NameKey", text("Ignored")}},
         {"SetObjectName(zqdevice://0x00240002:/ir/2, Hall)"},
         0},
        // The engine does not move assets between slots.
        {"moveAssetToSlot",
         {{"moveAssetToSlot_StartingSlotKey", text("fx1")},
          {"moveSignalFlowItem_TargetSlotKey", text("fx2")}},
         {"Unsupported06(null, fx1, fx2, out)"},
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        engine.clearCalls();
        EXPECT_EQ(send("deviceCommand", c.param, c.members), c.status);
        Names calls;
        for (const std::string& call : engine.calls()) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            if (call.rfind("Get", 0) != 0) {  // the reads after a change are not looked at
                calls.push_back(call);
            }
        }
        EXPECT_EQ(calls, c.calls);
    }
}

// Pins down how loosely typed members are converted. Text gives its leading digits, so "3 and
// more" reads as 3, and true reads as 1. The integer 12 given as a name reads as empty text, and
// the text "yes" given as a flag reads as false.
TEST_F(DictionaryCommandsTest, missingOrMistypedKeysReadAsEmptyTextAndZero) {
    makeBridge();
    struct Case {
        const char* group;
        const char* param;
        Dictionary members;
        const char* call;
    };
    // The value 4294967297 is 2 to the power of 32, plus 1. Cutting it to 32 bits would give 1, a
    // real slot whose name would then be overwritten, so it has to be clamped to 2147483647. For
    // the device identity, -5 is sent as 0, while the text "2359298" is accepted as a number.
    const Case cases[] = {
        {"deviceCommand",
         "moveDevicePreset",
         {},
         "MoveObject(zqdevice://0x00240002:/preset/0/0, 0)"},
        {"deviceCommand",
         "setDevicePresetNameAtIndex",
         {{"setDevicePresetNameAtIndex_IndexKey", text("3 and more")},
          {"setDevicePresetNameAtIndex_NameKey", number(12)}},
         "SetObjectName(zqdevice://0x00240002:/preset/0/3, )"},
        {"deviceCommand",
         "setDeviceImpulseResponseNameAtIndex",
         {{"itemIndex", PlatformValue::boolean(true)}, {"itemName", PlatformValue()}},
         "SetObjectName(zqdevice://0x00240002:/ir/1, )"},
        // An index beyond 32 bits is held at the largest slot, which no device has.
        {"deviceCommand",
         "setDevicePresetNameAtIndex",
         {{"setDevicePresetNameAtIndex_IndexKey", number(4294967297)}},
         "SetObjectName(zqdevice://0x00240002:/preset/0/2147483647, )"},
        {"cloud",
         "rateCloudSearchPreset",
         {{"rateCloudSearchPreset_ratingKey", text("x")}},
         "rateCloudSearchPreset(, 0)"},
        {"cloud",
         "createUserAccount",
         {{"createAccount_UserName", text("ana")},
          {"createUserAccount_ReceivePromosKey", text("yes")}},
         "createUserAccount(, ana, , , false)"},
        {"stepsSystemState", "setDeviceIdentity", {}, "setDeviceEntity(0, 0, 0, )"},
        {"stepsSystemState",
         "setDeviceIdentity",
         {{"setDeviceIdentity_currentDeviceProductIDKey", number(-5)},
          {"setDeviceIdentity_newDeviceProductIDKey", text("2359298")}},
         "setDeviceEntity(0, 0, 2359298, )"},
        {"stepsSystemState",
         "updateDeviceFirmwareOffline",
         {{"updateDeviceFirmwareOffline_imagePath", text("/tmp/fw.bin")}},
         "doOfflineFirmwareUpdate(/tmp/fw.bin, )"},
    };
    // Gives the stepsSystemState rows an update engine that can record their calls; with the
    // updater left off, such commands answer 7.
    bridge->setBoolValue(true, "stepsSystemState", "stepsUpdaterSystemActive", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        engine.clearCalls();
        // The status is ignored here, because only the arguments that arrive are of interest.
        send(c.group, c.param, c.members);
        const std::string group = c.group;
        const Names calls = group == "cloud"              ? cloud->calls()
                            : group == "stepsSystemState" ? stepsCalls()
                                                          : engine.calls();
        // Must stop the test, since taking the last element of an empty vector is undefined.
        ASSERT_FALSE(calls.empty());
        // Only the engine's record is cleared between rows. The cloud and update engine records
        // keep growing, so the newest entry is the one that belongs to this row.
        EXPECT_EQ(calls.back(), c.call);
    }
}

// The two members are not sent as separate parameters. They are repacked under the shorter keys
// "group" and "param" into one dictionary, which is written to @tweakparam in the global group.
TEST_F(DictionaryCommandsTest, theParameterBindingIsSentAsAGroupAndParamDictionary) {
    makeBridge();
    EXPECT_EQ(send("systemState", "assetParamBinding",
                   {{"assetParamBinding_GroupIDKey", text("QorGroupAmp")},
                    {"assetParamBinding_ParamIDKey", text("gain")}}),
              0);
    EXPECT_EQ(engine.calls(), Names{"SetGroupParamValue(null, global, @tweakparam, )"});
    // The recorded text shows nothing in the place of a dictionary value, so the value itself has
    // to be fetched for checking.
    const ZqVariant binding = engine.lastValue("SetGroupParamValue");
    // The members below can be read only from a dictionary, so a wrong type ends the test here.
    ASSERT_EQ(binding.type(), kVarDictionary);
    EXPECT_EQ(binding.count(), 2U);
    EXPECT_STREQ(ZqString(binding.get("group"), false).text(), "QorGroupAmp");
    EXPECT_STREQ(ZqString(binding.get("param"), false).text(), "gain");
}

// The scripted results 3, 2 and 11 must come back unchanged, and the other commands answer 0. The
// client's record is never cleared and is compared once at the end, so the sends must stay in the
// same order as the expected list.
TEST_F(DictionaryCommandsTest, accountAndSearchCommandsPassTheirArgumentsInOrder) {
    makeBridge();
    cloud->script("performLogin", 3);
    cloud->script("performCloudSearch", 2);
    cloud->script("sendFirmwareUpdateReport", 11);
    EXPECT_EQ(send("cloud", "performLogin",
                   {{"performLogin_UserName", text("ana")}, {"performLogin_Password", text("pw")}}),
              3);
    EXPECT_EQ(send("cloud", "createUserAccount",
                   {{"createAccount_EMailAddress", text("ana@example.invalid")},
                    {"createAccount_UserName", text("ana")},
                    {"createAccount_Password", text("pw1")},
                    {"createAccount_PasswordConfirmation", text("pw2")},
                    {"createUserAccount_ReceivePromosKey", PlatformValue::boolean(true)}}),
              0);
    // The integer 1 counts as true for the flag, and the four absent texts reach the client as
    // empty arguments.
    EXPECT_EQ(
        send("cloud", "createUserAccount", {{"createUserAccount_ReceivePromosKey", number(1)}}), 0);
    EXPECT_EQ(send("cloud", "resetAccountPassword",
                   {{"resetAccountPassword_UserNameKey", text("ana")},
                    {"resetAccountPassword_EMailAddressKey", text("ana@example.invalid")}}),
              0);
    EXPECT_EQ(send("cloud", "rateCloudSearchPreset",
                   {{"rateCloudSearchPreset_presetIDKey", text("p-17")},
                    {"rateCloudSearchPreset_ratingKey", number(4)}}),
              0);
    // The status 2 comes from the script above and has nothing to do with page 2, which is passed
    // as text here and must arrive as a number.
    EXPECT_EQ(send("cloud", "performCloudSearch",
                   {{"performCloudSearch_searchString", text("blues")},
                    {"performCloudSearch_pageNumber", text("2")}}),
              2);
    // The client knows this command as sendFirmwareUpdateReport and takes its seven texts by
    // position, so two swapped members would show up in the expected call.
    EXPECT_EQ(
        send("cloud", "sendWirelessDeviceUpdateDataToServer",
             {{"sendWirelessDeviceUpdateDataToServer_date", text("d")},
              {"sendWirelessDeviceUpdateDataToServer_receiverUniqueID", text("r")},
              {"sendWirelessDeviceUpdateDataToServer_transmitterUniqueID", text("t")},
              {"sendWirelessDeviceUpdateDataToServer_transmitterMidiID", text("m")},
              {"sendWirelessDeviceUpdateDataToServer_transmitterPreUpdateVersion", text("1.0")},
              {"sendWirelessDeviceUpdateDataToServer_transmitterPostUpdateVersion", text("1.1")},
              {"sendWirelessDeviceUpdateDataToServer_mainDeviceMidiID", text("2359298")}}),
        11);
    EXPECT_EQ(
        cloud->calls(),
        (Names{"performLogin(ana, pw)",
               "createUserAccount(ana@example.invalid, ana, pw1, pw2, true)",
               "createUserAccount(, , , , true)", "resetAccountPassword(ana, ana@example.invalid)",
               "rateCloudSearchPreset(p-17, 4)", "performCloudSearch(blues, 2)",
               "sendFirmwareUpdateReport(d, r, t, m, 1.0, 1.1, 2359298)"}));
}

// The order of the checks matters. Pages 0 and -1 answer 4 even though there is no cloud client,
// while page 1 gets past that check and answers 10. Commands for the absent update engine answer
// 7.
TEST_F(DictionaryCommandsTest, missingServicesAndPageZeroAnswerBeforeAnythingIsCalled) {
    struct Case {
        const char* group;
        const char* param;
        Dictionary members;
        int64_t status;
    };
    const Case cases[] = {
        {"cloud", "performCloudSearch", {{"performCloudSearch_pageNumber", number(0)}}, 4},
        {"cloud", "performCloudSearch", {{"performCloudSearch_pageNumber", number(-1)}}, 4},
        {"cloud", "performCloudSearch", {{"performCloudSearch_pageNumber", number(1)}}, 10},
        {"cloud", "performLogin", {}, 10},
        {"cloud", "sendWirelessDeviceUpdateDataToServer", {}, 10},
        {"stepsSystemState", "updateDeviceFirmwareOffline", {}, 7},
        {"stepsSystemState", "setDeviceIdentity", {}, 7},
    };
    // Set before the facade is built, so that it starts without a cloud client. The pointer is
    // cleared as well, so the check after the loop can tell that no client was created in the
    // meantime.
    withCloud = false;
    cloud = nullptr;
    makeBridge();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        EXPECT_EQ(send(c.group, c.param, c.members), c.status);
    }
    EXPECT_EQ(cloud, nullptr);
    EXPECT_TRUE(stepsEngines.empty());
    EXPECT_TRUE(engine.calls().empty());

    // Without an engine the device commands answer 10.
    services.engine = [] { return nullptr; };
    // Replaces the facade with one that has no engine. The fixture's fake engine still exists, and
    // its empty record at the end shows that nothing got through to it.
    makeBridge();
    for (const char* param :
         {"exportPresetFromDeviceAtIndex", "importPresetToDeviceAtIndex", "moveDevicePreset",
          "setDevicePresetNameAtIndex", "setDeviceImpulseResponseNameAtIndex",
          "importImpulseResponseToDeviceAtIndex", "exportImpulseResponseFromDeviceAtIndex",
          "moveAssetToSlot"}) {
        // Empty dictionaries are enough, because the absent engine decides the answer. Even the
        // asset move gives 10 here and not its usual 6.
        EXPECT_EQ(send("deviceCommand", param, {}), 10) << param;
    }
    EXPECT_EQ(send("systemState", "assetParamBinding", {}), 10);
    EXPECT_TRUE(engine.calls().empty());
}

// The table pairs real commands with the wrong group, and also uses a member key and a boolean
// parameter as if they were commands. Since a forwarded asset move answers 6 too, the status alone
// proves little; the unchanged call records show that nothing was passed on.
TEST_F(DictionaryCommandsTest, aGroupOrParameterWithoutADictionaryCommandAnswersSix) {
    makeBridge();
    bridge->setBoolValue(true, "stepsSystemState", "stepsUpdaterSystemActive", false);
    // Switching the updater on may itself record calls, so the later check compares with this
    // snapshot and does not expect an empty list.
    const Names stepsBefore = stepsCalls();
    const std::pair<const char*, const char*> unknown[] = {
        {"deviceCommand", "renamePreset"},
        {"deviceCommand", "performLogin"},
        {"systemState", "moveDevicePreset"},
        {"systemState", "assetParamBinding_GroupIDKey"},
        {"cloud", "moveDevicePreset"},
        {"stepsSystemState", "stepsUpdaterSystemActive"},
        {"meta", "assetParamBinding"},
        {"QorGroupAmp", "setDeviceIdentity"},
        {"", ""},
    };
    // A well-formed member, so that a refusal is down to the group and parameter and not to an
    // empty dictionary.
    const Dictionary anything = {{"moveDevicePreset_SourceIndexKey", number(1)}};
    for (const auto& [group, param] : unknown) {
        EXPECT_EQ(send(group, param, anything), 6) << group << "/" << param;
    }
    EXPECT_TRUE(engine.calls().empty());
    EXPECT_TRUE(cloud->calls().empty());
    EXPECT_EQ(stepsCalls(), stepsBefore);
}

// Sends the same password through both commands that carry one, then searches everything else the
// fixture can observe: both output streams, the engine's calls and the delegate's pushes.
TEST_F(DictionaryCommandsTest, aLoginPasswordReachesTheCloudClientAndNothingElse) {
    makeBridge();
    const std::string password = "s3cr3t-Pa55word";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    send("cloud", "performLogin",
         {{"performLogin_UserName", text("ana")},
          {"performLogin_Password", PlatformValue::string(password)}});
    send("cloud", "createUserAccount",
         {{"createAccount_Password", PlatformValue::string(password)},
          {"createAccount_PasswordConfirmation", PlatformValue::string(password)}});
    // Fetching the text also ends the capture. Doing so before the first expectation keeps failure
    // messages out of the captured output and lets them be printed.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The client has to receive the password unaltered. Otherwise the searches below would pass
    // simply because the text had been changed or dropped on the way.
    EXPECT_EQ(cloud->calls(),
              (Names{"performLogin(ana, " + password + ")",
                     "createUserAccount(, , " + password + ", " + password + ", false)"}));
    EXPECT_EQ(out.find(password), std::string::npos);
    EXPECT_EQ(err.find(password), std::string::npos);
    for (const std::string& call : engine.calls()) {
        EXPECT_EQ(call.find(password), std::string::npos);
    }
    for (const auto& push : delegate.pushes()) {
        EXPECT_EQ(push.value.find(password), std::string::npos);
    }
}

}  // namespace
