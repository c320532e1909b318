/*
 * Drives a RunEngine through device library notifications and checks how it reacts, using fakes
 * for the device library and the steps cloud and an integrator that journals what it is told. The
 * fixture builds an engine with one listed device and a current target, and can then start a small
 * two-step update that stops to wait for a named signal. A test posts a notification, then
 * compares the journaled actions, the logged texts, the device list and the current target with
 * what it expects. The journal is cleared after setup and after starting an update, so these
 * comparisons see the effects of the posted event. Several tests are tables whose rows rebuild the
 * engine, while the fakes keep their contents between rows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeDeviceLib.h"
#include "FakeStepsCloud.h"
#include "JournalIntegrator.h"
#include "RunEngine.h"
#include "StepsUpdateEngine.h"
#include "TempFolder.h"
#include "ZqDeviceConstants.h"
#include "ZqVariant.h"

using zqtest::accessoryOf;
using zqtest::FakeDeviceLib;
using zqtest::FakeStepsCloud;
using zqtest::inlineExecutor;
using zqtest::JournalIntegrator;
using zqtest::RunEngine;
using zqtest::str;

namespace {

// kV2 is the higher number, so a listed device at kV1 counts as behind when the library or the
// cloud reports kV2.
constexpr uint32_t kV1 = 0x01000000;
constexpr uint32_t kV2 = 0x02000000;

// Device description in the dictionary form the fake library hands out. The version string is the
// same for each device, so version differences show only in the numeric DeviceFirmwareVersion.
ZqVariant info(uint32_t productID, uint32_t version = kV1, const char* name = "Device") {
    ZqVariant entry(kVarDictionary);
    entry["DeviceMidiId"] = ZqVariant(productID);
    entry["DeviceOfficialName"] = ZqVariant(name);
    entry["DeviceFirmwareVersion"] = ZqVariant(version);
    entry["DeviceFirmwareVersionString"] = ZqVariant("v");
    return entry;
}

// The size check must come first: std::equal takes its length from prefix and would read past the
// end of a shorter list.
bool startsWith(const std::vector<std::string>& list, const std::vector<std::string>& prefix) {
    return list.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), list.begin());
}

// The run: "s" awaits the signal, then "n" shows a page and completes the process.
std::string awaiting(const std::string& signal) {
    // The signal is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    // The same two steps are repeated for accessory 1638659, which is 0x190103, so that a target
    // with that ID has a process to run. The two suspension entries carry different HTML, r2 and
    // r0, so a test can tell which one was picked.
    return R"({"updateData":{"s":{"nextStepSignal":")" + signal +
           R"("},"n":{"clientAction":"displayStaticInfoView","HTML":"next","nextStepSignal":"none"},
           "updateSuspendedReason2_macOS":{"suspensionPostAction":"resumeUpdate","HTML":"r2",
               "clientAction":"displayStaticInfoViewDismissibleResume"},
           "updateSuspendedReason0":{"suspensionPostAction":"resumeUpdate","HTML":"r0",
               "clientAction":"displayStaticInfoViewDismissibleResume"}},
           "updateProcess":["s","n"],
           "accessoryProcesses":[{"accessoryID":1638659,"updateProcess":["s","n"]}]})";
}

// Actions journaled when the awaited signal arrives: step "n" shows its page, then the process
// ends with state 0 and reports completion.
const std::vector<std::string> kRan{"engineUpdateProcessClientStep_displayStaticInfoView next",
                                    "state 0", "engineUpdateProcessStopped",
                                    "engineUpdateProcessCompleted"};
// Actions journaled when the update is given up. There is no "next" page, because step "n" is not
// reached.
const std::vector<std::string> kStopped{"state 3", "engineUpdateProcessStopped",
                                        "firmwareUpdateFailed"};

// Handles: 5 the target in runtime mode, 6 the target in bootloader mode, 8 another device,
// 9 a device reporting 0x210007.
class StepsEventsTest : public ::testing::Test {
protected:
    // Gives each test a ready engine with the default target. Tests with several cases call
    // remake() again for a fresh one.
    StepsEventsTest() { remake(); }
    // Handle 5 is listed while the library reports kV1, and the library then moves to kV2. The
    // list entry therefore stays at kV1 until the engine refreshes it, which is how a test detects
    // a refresh. The current target gets handle 4 instead of 5, so a handler that corrects the
    // handle leaves a visible change. Only the engine is rebuilt: devices set in lib and versions
    // set in cloud survive the call.
    void remake(uint32_t target = 0x250004) {
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, "", inlineExecutor());
        lib.setDevice(5, info(target, kV1, "Target"));
        engine->addDeviceLibDevice(5);
        lib.setDevice(5, info(target, kV2, "Target"));
        lib.setDevice(6, info(0x251002));
        lib.setDevice(8, info(0x240001));
        lib.setDevice(9, info(0x210007));
        DeviceEntity current = zqtest::device(target);
        current.deviceHandle = 4;
        current.bootloaderDeviceID = StepsUpdateEngine::bootloaderDeviceIDForDevice(target);
        current.deviceName = "Target";
        engine->setCurrent(current);
        integrator.clearJournal();
    }
    // Brings the engine to the point where step "s" waits for its signal. The target must be set
    // before this call. A failed ASSERT_TRUE returns from this helper only, so the calling test
    // goes on with no update running. Clearing the journal last drops what the start itself
    // produced.
    void start(const std::string& json) {
        cloud.stepsPath = ZqString(folder.write("steps.json", json).c_str());
        ASSERT_TRUE(engine->prepareForUpdate());
        engine->RunUpdateProcess();
        integrator.clearJournal();
    }
    // Delivers a notification as the device library would. Without a payload argument the engine
    // gets a default-constructed variant.
    void post(uint32_t handle, const char* name, const ZqVariant& payload = ZqVariant()) {
        engine->handleDeviceLibNotification(handle, name, payload);
    }
    // Product IDs in list order, so one comparison checks both content and order.
    std::vector<uint32_t> listed() {
        std::vector<uint32_t> ids;
        for (const DeviceEntity& entry : engine->list()) {
            ids.push_back(entry.deviceID);
        }
        return ids;
    }
    // Logged texts are read apart from integrator.actions(), so a test can check wording and
    // effects separately.
    std::vector<std::string> logs() { return integrator.reports(); }

    zqtest::TempFolder folder;
    JournalIntegrator integrator;
    FakeStepsCloud cloud;
    FakeDeviceLib lib;
    // Declared last so that it is destroyed first: the engine is given pointers to the integrator,
    // cloud and lib above.
    std::unique_ptr<RunEngine> engine;
};

// The same arriving device can mean different things depending on the awaited signal. Handle 5,
// for example, runs the next step under updateDeviceArrival but stops the update under
// updateDeviceArrival_ManualReboot.
TEST_F(StepsEventsTest, Arrivals) {
    const std::string during = "DeviceLib signaled DeviceConnect during Update";
    const std::string notExpected =
        "Not the expected device. Assume the user attached a different device, and add it to our "
        "list.";
    struct Row {
        const char* awaited;  // null: no update active
        uint32_t handle;
        uint32_t target;
        std::vector<std::string> texts;  // the handler's texts, in order
        std::vector<std::string> actions;
        // Whether the list must grow by one entry.
        bool added;
        // Expected handle of the current target afterwards. It stays at the 4 set by remake(),
        // except after a manual reboot to runtime mode, where it becomes the arriving handle 5.
        uint32_t deviceHandle;
        // Becomes 6 only when the awaited bootloader device arrives after a manual reboot;
        // otherwise it stays 0.
        uint32_t bootloaderHandle;
    };
    // A device added during an update journals no deviceListChanged, unlike one added with no
    // update active. The last two rows post the same handle 9, which reports 0x210007: it is
    // ignored when the target is 0x210008 and added when the target is 0x250004.
    const Row rows[] = {
        {nullptr, 8, 0x250004,
         {"DeviceLib signaled DeviceConnect. No update is active. Calling addDeviceLibDevice()"},
         {"deviceListChanged"}, true, 4, 0},
        {"deviceArrivalPostUpdate", 5, 0x250004,
         {during, "Signal to run next Step is deviceArrivalPostUpdate.",
          "Our updated runtime device has reconnected. Refreshing the device and running next "
          "Step..."},
         kRan, false, 4, 0},
        {"deviceArrivalPostUpdate", 8, 0x250004,
         {during, "Signal to run next Step is deviceArrivalPostUpdate.", notExpected}, {}, true, 4,
         0},
        {"deviceArrivalPostUpdate_ManualReboot", 5, 0x250004,
         {during, "Signal to run next Step is deviceArrivalPostUpdate_ManualReboot.",
          "User appears to have rebooted device to runtime mode. Ensuring correct device handle "
          "and running next Step..."},
         kRan, false, 5, 0},
        {"deviceArrivalPostUpdate_ManualReboot", 6, 0x250004,
         {during, "Signal to run next Step is deviceArrivalPostUpdate_ManualReboot.",
          "The bootloader device arrived again. Either DeviceLib sent a spurious message, or the "
          "user attached device in bootloader mode. Continue waiting for runtime device..."},
         {}, false, 4, 0},
        {"deviceArrivalPostUpdate_ManualReboot", 8, 0x250004,
         {during, "Signal to run next Step is deviceArrivalPostUpdate_ManualReboot."}, {}, false,
         4, 0},
        {"updateDeviceArrival", 5, 0x250004,
         {during, "Signal to run next Step is updateDeviceArrival.",
          "Device has rebooted to update mode. Running next Step..."},
         kRan, false, 4, 0},
        {"updateDeviceArrival", 8, 0x250004,
         {during, "Signal to run next Step is updateDeviceArrival.", notExpected}, {}, true, 4, 0},
        {"updateDeviceArrival_ManualReboot", 6, 0x250004,
         {during, "Signal to run next Step is updateDeviceArrival_ManualReboot.",
          "Expectation of bootloader device arrival has been met. Running next Step..."},
         kRan, false, 4, 6},
        {"updateDeviceArrival_ManualReboot", 5, 0x250004,
         {during, "Signal to run next Step is updateDeviceArrival_ManualReboot.",
          "User failed to attach device in bootloader mode. Failing update..."},
         kStopped, false, 4, 0},
        {"updateDeviceArrival_ManualReboot", 8, 0x250004,
         {during, "Signal to run next Step is updateDeviceArrival_ManualReboot.", notExpected}, {},
         true, 4, 0},
        {"clientResponded", 5, 0x250004, {during}, {}, false, 4, 0},
        {"clientResponded", 6, 0x250004, {during}, {}, false, 4, 0},
        {"clientResponded", 8, 0x250004,
         {during,
          "Device is not our bootloader or runtime product ID. User must have added device. "
          "Calling addDeviceLibDevice()..."},
         {}, true, 4, 0},
        {"updateEngineProgressStarted", 9, 0x210008,
         {during,
          "Device is not our bootloader or runtime product ID. Executing special case, where "
          "we'll ignore the device, because we know that the DeviceLib engine incorrectly "
          "identifies it as another device family member."},
         {}, false, 4, 0},
        {"updateEngineProgressStarted", 9, 0x250004,
         {during,
          "Device is not our bootloader or runtime product ID. User must have added device. "
          "Calling addDeviceLibDevice()..."},
         {}, true, 4, 0},
    };
    for (const Row& row : rows) {
        // A null awaited must be replaced here, since a std::string cannot be built from a null
        // pointer.
        SCOPED_TRACE(std::string(row.awaited ? row.awaited : "no update") + " from handle " +
                     std::to_string(row.handle));
        remake(row.target);
        if (row.awaited) {
            start(awaiting(row.awaited));
        }
        // Taken after the update has started, so the difference below comes from the posted event
        // alone.
        const size_t before = engine->list().size();
        post(row.handle, kDeviceConnect);
        EXPECT_TRUE(startsWith(logs(), row.texts));
        // The prefix check above would let extra texts pass, so rows without a run must also match
        // in number.
        if (row.actions != kRan) {
            EXPECT_EQ(logs().size(), row.texts.size());  // only the run logs more
        }
        // A refresh before the run announces nothing; after it, the run is over and it would.
        EXPECT_EQ(integrator.actions(), row.actions);
        EXPECT_EQ(engine->list().size(), before + (row.added ? 1 : 0));
        EXPECT_EQ(engine->current().deviceHandle, row.deviceHandle);
        EXPECT_EQ(engine->current().bootloaderDeviceHandle, row.bootloaderHandle);
        // rfind(..., 0) == 0 is a "starts with" test, so both deviceArrivalPostUpdate and its
        // _ManualReboot form get the refresh check. Comparing the actions first also keeps the row
        // with a null awaited away from the std::string constructor.
        if (row.actions == kRan && std::string(row.awaited).rfind("deviceArrivalPostUpdate", 0) == 0) {
            EXPECT_EQ(engine->list().at(0).flashFirmwareVersion, kV2);  // refreshed
        }
    }
}

// During an update, a removal that matches the target's runtime or bootloader ID is ignored,
// because a rebooting target disappears for a while. Other removals drop the entry, and with no
// update active even the target's own entry goes.
TEST_F(StepsEventsTest, Removals) {
    struct Row {
        const char* what;
        bool active;
        uint32_t handle;
        // Overrides the bootloader ID in the current target. With 0 here and target 0x250004,
        // handle 6 must still be recognised through the bootloader ID that belongs to the product.
        uint32_t currentBootloaderID;
        uint32_t target;
        bool removed;
    };
    // Handle 10 is listed but gone from the device library: it reads as product 0.
    const Row rows[] = {
        {"runtime ID", true, 5, 0x251002, 0x250004, false},
        {"bootloader ID", true, 6, 0x251002, 0x250004, false},
        {"the product's bootloader ID", true, 6, 0, 0x250004, false},
        {"another device", true, 8, 0x251002, 0x250004, true},
        {"a gone device, target without bootloader", true, 10, 0, 0x240000, false},
        {"a gone device, target with bootloader", true, 10, 0x251002, 0x250004, true},
        {"no update", false, 5, 0x251002, 0x250004, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        remake(row.target);
        // Has to be repeated for each row, because the previous row removed handle 10 from the
        // library and remake() does not restore it.
        lib.setDevice(10, info(0x240002));
        for (uint32_t handle : {6u, 8u, 10u}) {
            engine->addDeviceLibDevice(handle);
        }
        // Done after the device was listed, so the entry stays in the engine's list while the
        // library no longer knows the handle. Its product then reads as 0, which matches a target
        // whose bootloader ID is also 0 and is ignored.
        lib.removeDevice(10);
        DeviceEntity current = engine->current();
        current.bootloaderDeviceID = row.currentBootloaderID;
        engine->setCurrent(current);
        // Started only after the changed target is in place. No notification posted here delivers
        // the signal "wait", so the update stays active.
        if (row.active) {
            start(awaiting("wait"));
        }
        // A copy, so the removal cannot change the size it is compared with.
        const std::vector<DeviceEntity> before = engine->list();
        post(row.handle, kDeviceDisconnect);
        bool stillListed = false;
        for (const DeviceEntity& entry : engine->list()) {
            stillListed = stillListed || entry.deviceHandle == row.handle;
        }
        // Looking up the handle shows that the right entry went or stayed; the size check below
        // shows that no other entry went with it.
        EXPECT_EQ(stillListed, !row.removed);
        EXPECT_EQ(engine->list().size(), before.size() - (row.removed ? 1 : 0));
        EXPECT_EQ(logs().back(),
                  !row.active   ? "Removing device..."
                  : row.removed ? "It appears that the user removed a device, other than our "
                                  "target update device. Removing it..."
                                : "Removal notification is for our target update device's "
                                  "bootloader device. Ignoring notification...");
    }
}

// Progress arrives as a float fraction and is reported as a percentage, even with no update
// active: 0.5 becomes 50.000000. The integer 1 is reported as 0.000000, so a payload that is not a
// float counts as no progress.
TEST_F(StepsEventsTest, ProgressStartsTheStepThenReports) {
    post(8, kDeviceUpdateStatus, ZqVariant(0.5f));
    post(8, kDeviceUpdateStatus, ZqVariant(int32_t{1}));
    EXPECT_EQ(integrator.actions(),
              (std::vector<std::string>{"engineProgress 50.000000", "engineProgress 0.000000"}));

    // The first progress event doubles as the awaited signal. It runs the next step before
    // reporting its own 25 percent, while the second event adds only its 75 percent.
    start(awaiting("updateEngineProgressStarted"));
    post(8, kDeviceUpdateStatus, ZqVariant(0.25f));
    post(8, kDeviceUpdateStatus, ZqVariant(0.75f));
    std::vector<std::string> expected = kRan;
    expected.push_back("engineProgress 25.000000");
    expected.push_back("engineProgress 75.000000");
    EXPECT_EQ(integrator.actions(), expected);
    EXPECT_EQ(logs().front(), "ZqDeviceLib engine signaled update starting for Device Target...");
}

// Failed and cancelled notifications share one outcome and one text. A suspension leaves the
// process unfinished and shows the page chosen from its payload.
TEST_F(StepsEventsTest, FailuresStopAndSuspensionsReachTheirStep) {
    for (const char* name : {kDeviceUpdateFailed, kDeviceUpdateCancelled}) {
        SCOPED_TRACE(name);
        remake();
        start(awaiting("updateEngineUpdateCompleted"));
        post(5, name);
        EXPECT_EQ(logs().front(),
                  "ZqDeviceLib engine signaled that the update for Device Target has been "
                  "cancelled.");
        EXPECT_EQ(integrator.actions(), kStopped);
    }
    struct Row {
        ZqVariant payload;
        std::string text;
        std::string page;
    };
    // Reason 3 with platformSpecific set is expected to show page r2, stored under
    // updateSuspendedReason2_macOS, while the logged text keeps the number 3.
    ZqVariant suspension(kVarDictionary);
    suspension["reason"] = ZqVariant(uint32_t{3});
    suspension["platformSpecific"] = ZqVariant(true);
    // The second payload is a plain string instead of a dictionary. Its text is not parsed for a
    // number: the reason falls back to 0 and page r0 is shown.
    const Row rows[] = {
        {suspension, "ZqDeviceLib engine is suspending update for Device Target, for reason 3.",
         "engineUpdateProcessClientStep_displayStaticInfoViewResume r2"},
        {ZqVariant("reason 3"),
         "ZqDeviceLib engine is suspending update for Device Target, for reason 0.",
         "engineUpdateProcessClientStep_displayStaticInfoViewResume r0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        remake();
        start(awaiting("updateEngineUpdateCompleted"));
        post(5, kDeviceUpdateSuspended, row.payload);
        EXPECT_EQ(logs().front(), row.text);
        EXPECT_EQ(integrator.actions(), (std::vector<std::string>{row.page}));
        EXPECT_EQ(engine->suspension(), 1u);
    }
}

// The finished notification continues the run only if the step awaits one of the two completion
// signals. While updateDeviceArrival is awaited, it is logged and nothing else happens.
TEST_F(StepsEventsTest, UpdateFinished) {
    struct Row {
        const char* awaited;
        std::vector<std::string> actions;
        std::string lastText;
    };
    // The refresh follows the run here, so the list change is announced after the completion
    // actions.
    std::vector<std::string> ranThenRefreshed = kRan;
    ranThenRefreshed.push_back("deviceListChanged");
    const Row rows[] = {
        {"updateEngineUpdateCompleted", ranThenRefreshed,
         "Signal to run next Step is updateEngineUpdateCompleted. Running next Step and "
         "refreshing device."},
        {"updateEngineImageUploadCompleted", kRan,
         "Signal to run next Step is updateEngineImageUploadCompleted. Running next Step..."},
        {"updateDeviceArrival", {}, "DeviceLib sent update finished notification."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.awaited);
        remake();
        start(awaiting(row.awaited));
        post(5, kDeviceUpdateFinished);
        EXPECT_EQ(integrator.actions(), row.actions);
        const std::vector<std::string> texts = logs();
        EXPECT_EQ(texts.at(0), "DeviceLib sent update finished notification.");
        // The first two rows log the handler's second text at index 1, followed by texts from the
        // run. The last row has a single text, so index 0 is checked again instead of reading out
        // of range.
        EXPECT_EQ(texts.at(texts.size() > 1 ? 1 : 0), row.lastText);
    }
}

// An accessory's finish event carries component lists from before and after the update. The engine
// refreshes the list, appends six texts to a stored array and then signals completion.
TEST_F(StepsEventsTest, AccessoryFinishedRecordsTheWirelessComponents) {
    auto componentsOf = [](const std::vector<ZqVariant>& entries) {
        ZqVariant list(kVarArray);
        for (const ZqVariant& entry : entries) {
            list.array()->append(entry);
        }
        return list;
    };
    auto component = [](uint32_t id, const char* unique, const char* version) {
        ZqVariant entry(kVarDictionary);
        entry["DeviceMidiId"] = ZqVariant(id);
        entry["DeviceUniqueIdString"] = ZqVariant(unique);
        entry["DeviceFirmwareVersionString"] = ZqVariant(version);
        return entry;
    };
    // Host 0x210008 on handle 3 with the transmitter 0x190103, which the update moved to kV2.
    lib.setDevice(3, info(0x210008), componentsOf({info(0x210008), info(0x190103)}));
    // Listed before the library moves the transmitter to kV2, so the kV2 found later proves a
    // refresh. The host and transmitter become entries 1 and 2, after the fixture's device at 0.
    engine->addDeviceLibDevice(3);
    lib.setDevice(3, info(0x210008), componentsOf({info(0x210008), info(0x190103, kV2)}));
    DeviceEntity transmitter = accessoryOf(0x210008, 0x190103);
    engine->setCurrent(transmitter);
    start(awaiting("firmwareUpdateWirelessTransmitterUpdateCompleted"));

    ZqVariant payload(kVarDictionary);
    payload["preUpdateComponents"] = componentsOf(
        {component(0x210008, "R-1", "1.0"), component(0x190103, "T-1", "1.1")});
    // The receiver comes first and the transmitter second, as in the list before the update.
    // 1638659 is 0x190103 in decimal, so both lists name the same transmitter.
    payload["postUpdateComponents"] = componentsOf(
        {component(0x210008, "R-2", "2.0"), component(1638659, "T-2", "2.1")});
    post(3, kDeviceUpdateProcessFinished, payload);
    // The order matters: the run completes, the refreshed list is announced, and the accessory
    // completion comes last.
    std::vector<std::string> expected = kRan;
    expected.push_back("deviceListChanged");
    expected.push_back("firmwareUpdateWirelessTransmitterUpdateCompleted");
    EXPECT_EQ(integrator.actions(), expected);
    EXPECT_EQ(logs().front(), "DeviceLib sent accessory update finished notification.");
    EXPECT_EQ(engine->list().at(2).deviceID, 0x190103u);
    EXPECT_EQ(engine->list().at(2).flashFirmwareVersion, kV2);
    int32_t status = -1;
    // Reads the stored array anew on each call, so the same lambda shows its growth after the
    // second event.
    auto components = [&] {
        return zqtest::strs(engine->getStringArrayValue(
            "stepsSystemState", "preAndPostUpdateWirelessTransmitterAndReceiverData", status));
    };
    // The six texts are the new receiver and transmitter unique IDs, the transmitter's product ID,
    // its versions before and after, and the host's product ID. The IDs are decimal: 2162696 is
    // 0x210008.
    EXPECT_EQ(components(),
              (std::vector<std::string>{"R-2", "T-2", "1638659", "1.1", "2.1", "2162696"}));

    // Short and missing lists give empty texts; the list grows with every event.
    ZqVariant shortPayload(kVarDictionary);
    // There is no list from before the update and no transmitter in the one after it. The four
    // transmitter texts are therefore empty, while R-3 and the host ID are still filled in.
    shortPayload["postUpdateComponents"] = componentsOf({component(0x210008, "R-3", "3.0")});
    post(3, kDeviceUpdateProcessFinished, shortPayload);
    EXPECT_EQ(components(),
              (std::vector<std::string>{"R-2", "T-2", "1638659", "1.1", "2.1", "2162696", "R-3", "",
                                        "", "", "", "2162696"}));

    // Another target records nothing, and the run is still called.
    remake();
    // The awaited signal matches no notification, yet the run is expected to go on: this event
    // does not depend on the signal's name.
    start(awaiting("anything"));
    post(3, kDeviceUpdateProcessFinished, payload);
    EXPECT_EQ(integrator.actions(), kRan);
}

TEST_F(StepsEventsTest, AvailabilityRefreshStopsAtTheFirstUnansweredEntry) {
    // An empty list sends nothing.
    engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, "", inlineExecutor());
    integrator.clearJournal();
    engine->refreshUpdateAvailability();
    EXPECT_TRUE(integrator.actions().empty());

    // Entries: 0x240001 (handle 8), a vanished device (product 0), 0x240002.
    lib.setDevice(8, info(0x240001));
    lib.setDevice(11, info(0x240002));
    // Set before handle 11 is added, so its entry starts with an update available, which the
    // ASSERT below confirms.
    cloud.setLatest(0x240002, kV2);
    engine->addDeviceLibDevice(8);
    engine->addDeviceLibDevice(12);  // unknown handle: listed as product 0
    engine->addDeviceLibDevice(11);
    ASSERT_EQ(listed(), (std::vector<uint32_t>{0x240001, 0, 0x240002}));
    ASSERT_TRUE(engine->list().at(2).flashUpdateAvailable);
    // The cloud's answers are now swapped: the first entry gains an update and the third has
    // version 0. The refresh walks from the front and stops at product 0, so only 0x240001,
    // printed as 2359297, is announced. The third entry's flag would not stay true if it were
    // evaluated again.
    cloud.setLatest(0x240001, kV2);
    cloud.setLatest(0x240002, 0);
    integrator.clearJournal();
    engine->refreshUpdateAvailability();
    EXPECT_EQ(integrator.actions(),
              (std::vector<std::string>{"deviceUpdateAvailableStatusChanged 2359297"}));
    EXPECT_TRUE(engine->list().at(0).flashUpdateAvailable);
    EXPECT_TRUE(engine->list().at(2).flashUpdateAvailable);  // not walked: kept
}

TEST_F(StepsEventsTest, WithoutAnIntegratorEveryNotificationIsIgnored) {
    // The new engine starts with an empty list, and handle 8 is known to the library. If the
    // connect were handled, the device would be listed, so an empty list shows it was dropped.
    engine = std::make_unique<RunEngine>(nullptr, &cloud, &lib, "", inlineExecutor());
    post(8, kDeviceConnect);
    post(5, kDeviceUpdateStatus, ZqVariant(0.5f));
    EXPECT_TRUE(engine->list().empty());
}

}  // namespace
