// The toolbar's Load/Save menu and Command shortcuts, the slot save, backup and restore against
// the simulated vezurozer's librarian state, and the file panels.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Alert.h"
#include "AppSpecificUtils.h"
#include "EventInjector.h"
#include "Popover.h"
#include "LibrarianFiles.h"
#include "SimLibrarianDevice.h"
#include "ToolbarTestSupport.h"
#include "RestoreStatus.h"

namespace {

using Ops = std::vector<std::string>;
using kit::EventModifierFlags;

// The Command key's own code. Tests send it through flagsChanged, with the command flag for a
// press and with modifiers 0 for a release.
constexpr std::uint16_t kCommandKey = 55;
// Key codes, not characters. The shortcut test sends the character "k" with each of these keys, so
// a row passes just when the toolbar goes by the code.
constexpr std::uint16_t kS = 1, kB = 11, kR = 15, kThree = 20, kO = 31;

// Fixture with one shown toolbar, a container that records the calls it gets, and a simulated
// device on the same bridge that records the writes. Tests drive the toolbar, let the queues
// finish, then compare both records.
class LoadSave : public ToolbarScreenTest {
protected:
    // The base is set up first because the defaults and the window come from it. The initial
    // defaults are stored before the toolbar appears, so a test that changes a warning setting
    // starts from those values.
    void SetUp() override {
        ToolbarScreenTest::SetUp();
        AppSpecificUtils::setInitialUserDefaults(defaults());
        bar = showToolbar();
        // Both delegate roles go to one container. Overlay calls such as "hide" and preset calls
        // such as "savePresetToFile" therefore land in one list, and their order can be compared.
        bar->setBlastShieldDelegate(container);
        bar->setPresetManagementDelegate(container);
    }

    // Changes the simulated connection, waits on the announcement's future and then settles what
    // it set off. The calls are cleared last, so a test sees just what follows the connection.
    // Bridge writes are kept, and a test that counts them has to clear the bridge itself.
    void connect(bool connected, const std::string& name = "Qor30Zr") {
        device.setConnected(connected, name);
        device.announceConnection(true).get();
        settle();
        container->calls.clear();
    }
    // Runs the engine commands handed to the global queue, then their reports.
    void finishCommands() {
        drainGlobalQueue();
        settle();
    }
    // Collects the integer values written to one parameter, in the order they were written and
    // since the bridge was last cleared. An empty result means that the parameter was not written.
    std::vector<int64_t> writesOf(const std::string& group, const std::string& param) {
        std::vector<int64_t> values;
        for (const auto& call : bridge().writes())
            if (call.groupID == group && call.paramID == param) values.push_back(call.value.integerValue());
        return values;
    }
    // Slot indexes as sent to the engine, counted from 0: the menu's "slot 3" shows up here as 2.
    std::vector<int64_t> slotSaves() { return writesOf("deviceCommand", "saveCurrentPresetToDeviceAtIndex"); }
    // Matches on the parameter alone, whatever its group. A write whose value is not a string is
    // kept as "?", so it makes a comparison fail instead of dropping out of the list.
    std::vector<std::string> stringWrites(const std::string& param) {
        std::vector<std::string> values;
        for (const auto& call : bridge().writes())
            if (call.paramID == param) values.push_back(call.value.stringValue().value_or("?"));
        return values;
    }
    // Clicks the middle of the button with the given modifiers held. The menu is run by the click,
    // so the caller has to declare with expectMenu what happens in it beforehand.
    void clickLoadSave(kit::ModifierFlags flags = 0) {
        kit::EventInjector(*mainWindow).click(centreInWindow(*bar->loadSaveButton.lock()), flags);
    }

    // Members are destroyed in reverse order, so the container goes after the toolbar and the
    // device. The device can take the bridge here because the base part of the fixture is
    // constructed before its members.
    std::shared_ptr<RecordingMainContainer> container = std::make_shared<RecordingMainContainer>();
    SimLibrarianDevice device{bridge()};
    std::shared_ptr<ScriptedToolbar> bar;
};

// ---- the menu ----

TEST_F(LoadSave, MenuIsBuiltOnEveryClickFromTheConnectionAndTheOptionKey) {
    // The three items present in every row, and in front of the others, whatever the connection
    // and the Option key.
    const Ops always{"Save current preset...", "Load preset...", "Load factory preset..."};
    const Ops withDevice{"Backup Qor...",
                         "Restore Qor...",
                         "Save current preset to Qor slot 1",
                         "Save current preset to Qor slot 2",
                         "Save current preset to Qor slot 3",
                         "Save current preset to Qor slot 4",
                         "Save current preset to Qor slot 5"};
    // Actions stand in the same order as the titles above, so the two joined lists of a row
    // describe the same items position by position.
    const Ops alwaysActions{"saveToDiskMenuItemClicked", "loadPresetMenuItemClicked", "loadFactoryPresetMenuItemClicked"};
    const Ops deviceActions{"backupMenuItemClicked",  "restoreMenuItemClicked", "saveToSlot1ItemClicked",
                            "saveToSlot2ItemClicked", "saveToSlot3ItemClicked", "saveToSlot4ItemClicked",
                            "saveToSlot5ItemClicked"};
    // Takes the first list by value, so the shared lists stay unchanged from row to row and calls
    // can be nested.
    const auto join = [](Ops a, const Ops& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The titles are the same with and without a device; just the actions differ, taking the
    // NormalMode forms when one is connected.
    const Ops transmitters{"Force Update Skylo W40 Transmitter", "Force Update Skylo W40 II Transmitter"};
    struct Row {
        bool connected;
        bool option;
        // Empty stands for an engine that gives no device ID. The menu then offers the same amp
        // item as for 0x240002.
        std::optional<int64_t> deviceID;
        Ops titles;
        Ops actions;
    };
    // The connection adds the device items and Option adds the force-update items, independently
    // of each other. The device ID picks the amp's title: 0x240003 gives the Acoustic one. The
    // rows share one toolbar, so the last row can show that items added by the row before it are
    // gone.
    const Row rows[] = {
        {false, false, 0x240002, always, alwaysActions},
        {true, false, 0x240002, join(always, withDevice), join(alwaysActions, deviceActions)},
        {false, true, 0x240002, join(join(always, {"Force Update Qor amp"}), transmitters),
         join(alwaysActions, {"rescueQorAmp", "rescueW40Transmitter", "rescueW40IITransmitter"})},
        {false, true, 0x240003, join(join(always, {"Force Update Qor Acoustic amp"}), transmitters),
         join(alwaysActions, {"rescueQorAcousticAmp", "rescueW40Transmitter", "rescueW40IITransmitter"})},
        {false, true, std::nullopt, join(join(always, {"Force Update Qor amp"}), transmitters),
         join(alwaysActions, {"rescueQorAmp", "rescueW40Transmitter", "rescueW40IITransmitter"})},
        {true, true, 0x240003, join(join(join(always, withDevice), {"Force Update Qor Acoustic amp"}), transmitters),
         join(join(alwaysActions, deviceActions),
              {"rescueAmpNormalMode", "rescueW40TransmitterNormalMode", "rescueW40IITransmitterNormalMode"})},
        // Rebuilt: the device's items go with the device.
        {false, false, 0x240003, always, alwaysActions},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.connected) + " option " + std::to_string(row.option));
        connect(row.connected);
        answer("systemState", "currentDeviceID", row.deviceID ? PlatformValue::integer(*row.deviceID) : PlatformValue());
        // Opens the menu and closes it with nothing chosen. The expectation keeps a record of what
        // was shown, which is read after the click.
        auto& menu = expectMenu().dismiss();
        clickLoadSave(row.option ? EventModifierFlags::option : 0);
        ASSERT_TRUE(menu.matched());
        Ops titles, keys, actions;
        for (const auto& item : menu.shown()) {
            titles.push_back(item.title);
            keys.push_back(item.keyEquivalent);
        }
        // The recorded items supply titles and keys; actions, targets and enabled states are read
        // from the toolbar's own menu object.
        const auto shownMenu = bar->loadSaveMenu;
        ASSERT_TRUE(shownMenu);
        for (const auto& item : shownMenu->items()) {
            actions.push_back(item->action());
            // No item names a target, so the action alone has to find its way to the toolbar. The
            // next test covers that by choosing items.
            EXPECT_EQ(item->target(), nullptr);
            EXPECT_TRUE(item->isEnabled());
        }
        EXPECT_EQ(titles, row.titles);
        EXPECT_EQ(actions, row.actions);
        // Key equivalents are shown with the Command modifier; the force-update items have none.
        const Ops shownKeys{"s", "o", "p", "b", "r", "1", "2", "3", "4", "5"};
        for (size_t position = 0; position < keys.size(); ++position) {
            const bool forceUpdate = titles[position].rfind("Force Update", 0) == 0;
            // The keyed items come first, so a position serves as an index into shownKeys. With
            // Option and a device there are 13 items for 10 keys; positions 10 to 12 are
            // force-update items, and testing for those first keeps the index in range. Without a
            // device, position 3 is already a force-update item and expects an empty key, not "b".
            EXPECT_EQ(keys[position], forceUpdate ? "" : shownKeys[position]) << titles[position];
        }
        EXPECT_EQ(shownMenu->title(), "Load / Save");
        EXPECT_FALSE(shownMenu->autoenablesItems());
        EXPECT_EQ(bar->loadSaveButton.lock()->menu(), shownMenu);
        // Checked inside the loop, so that an unmet expectation is reported with the trace of its
        // own row.
        verifyExpectations();
    }
}

TEST_F(LoadSave, ChosenItemsReachTheToolbarAfterTheMenuClosesAndAPendingNameGoesFirst) {
    connect(true);
    // Puts the toolbar in the state of a name entered but not yet sent: text in the field and the
    // flag raised.
    bar->presetNameTextField.lock()->setStringValue("Pending");
    bar->shouldSendPresetNameToEngine = true;
    bool nameSentBeforeShown = false;
    std::vector<bool> trackingAtCall;
    // Samples the menu's tracking state at the moment of each container call. A false entry shows
    // that the action ran after the menu had closed, not from within it.
    container->onCall = [&](const std::string&) { trackingAtCall.push_back(bar->loadSaveMenu->isTracking()); };

    // The name has to be among the writes while the menu is still open, which is earlier than the
    // chosen save and so lets the save work with the new name.
    expectMenu()
        .whileShown([&] { nameSentBeforeShown = stringWrites("currentPresetName") == Ops{"Pending"}; })
        .choose("Save current preset...");
    clickLoadSave();
    EXPECT_TRUE(nameSentBeforeShown);
    EXPECT_FALSE(bar->shouldSendPresetNameToEngine);
    expectMenu().choose("Load preset...");
    clickLoadSave();
    EXPECT_EQ(container->calls, (Ops{"savePresetToFile", "loadPresetFromFile"}));
    EXPECT_EQ(trackingAtCall, (std::vector<bool>{false, false}));
    EXPECT_EQ(mainWindow->firstResponder(), bar.get());

    // The road of one request: the slot item, its question, the command, the fade.
    expectMenu().choose("Save current preset to Qor slot 3");
    // Alert answers count buttons from 1000, so 1001 is the second one, "Continue". The answer is
    // declared before the click that leads to the question.
    auto& question = expectAlert("Overwrite Device Preset").answer(1001);
    clickLoadSave();
    finishCommands();
    ASSERT_TRUE(question.matched());
    // The item for slot 3 sends index 2, and it sends it once.
    EXPECT_EQ(slotSaves(), (std::vector<int64_t>{2}));
    EXPECT_EQ(container->calls.back(), "fade Preset Save Succeeded");

    // The force-update items reach the update prompts' operations.
    expectMenu().choose("Force Update Skylo W40 II Transmitter");
    // Emptied just before the click, so the comparison below sees the operations of this one
    // choice.
    bar->clearOperationLog();
    clickLoadSave(EventModifierFlags::option);
    // The device is still connected here, which is why the NormalMode operation is expected.
    EXPECT_EQ(bar->operationLog(), (Ops{"rescueW40IITransmitterNormalMode"}));
}

// ---- the shortcuts ----

TEST_F(LoadSave, ShortcutsFireOnlyForCommandAloneBeforeTheKey) {
    // With the warning on, the slot shortcut would stop at a question. Turning it off lets the
    // "Ctrl+3" row go straight to the save.
    defaults().setBool("WarnOfDeviceToneOverwrite", false);
    struct Key {
        // A modifier change, a first press, an automatic repeat and a release reach the toolbar as
        // different events, and the rows depend on the difference.
        enum Kind { flags, down, repeat, up } kind;
        std::uint16_t code;
        kit::ModifierFlags modifiers;
    };
    const auto command = EventModifierFlags::command;
    // The rows call this key Ctrl, but the event carries the Command key's code and the command
    // flag.
    const Key ctrl{Key::flags, kCommandKey, command};
    const auto down = [command](std::uint16_t code) { return Key{Key::down, code, command}; };
    const auto repeat = [command](std::uint16_t code) { return Key{Key::repeat, code, command}; };
    const auto up = [command](std::uint16_t code) { return Key{Key::up, code, command}; };
    struct Row {
        std::string name;
        bool connected;
        bool tuner;
        std::vector<Key> keys;
        Ops ops;
        std::vector<kit::PanelKind> panels;
    };
    // Command has to be down before the key: in "S then Ctrl" the later modifier does not trigger
    // the S already held. It also has to be the sole modifier, so Shift or Caps Lock beside it
    // blocks the save. Backup, restore and slot keys do nothing without a device, and the tuner
    // blocks even S.
    const Row rows[] = {
        {"Ctrl then S", false, false, {ctrl, down(kS)}, {"savePresetToFile"}, {}},
        {"S then Ctrl", false, false, {{Key::down, kS, 0}, ctrl}, {}, {}},
        {"repeats save again", false, false, {ctrl, down(kS), repeat(kS), repeat(kS)},
         {"savePresetToFile", "savePresetToFile", "savePresetToFile"}, {}},
        {"released and pressed again", false, false, {ctrl, down(kS), up(kS), down(kS)},
         {"savePresetToFile", "savePresetToFile"}, {}},
        {"Shift+Ctrl+S", false, false,
         {{Key::flags, 56, command | EventModifierFlags::shift}, {Key::down, kS, command | EventModifierFlags::shift}},
         {}, {}},
        {"Caps Lock", false, false,
         {{Key::flags, 57, command | EventModifierFlags::capsLock}, {Key::down, kS, command | EventModifierFlags::capsLock}},
         {}, {}},
        {"Ctrl+O", false, false, {ctrl, down(kO)}, {"loadPresetFromFile"}, {}},
        {"Ctrl+B without a device", false, false, {ctrl, down(kB)}, {}, {}},
        {"Ctrl+R without a device", false, false, {ctrl, down(kR)}, {}, {}},
        {"Ctrl+3 without a device", false, false, {ctrl, down(kThree)}, {}, {}},
        {"Ctrl+B", true, false, {ctrl, down(kB)}, {}, {kit::PanelKind::save}},
        {"Ctrl+R", true, false, {ctrl, down(kR)}, {}, {kit::PanelKind::open}},
        {"Ctrl+3", true, false, {ctrl, down(kThree)}, {"fade Preset Save Succeeded", "slot 2"}, {}},
        {"the tuner on", true, true, {ctrl, down(kS), down(kThree)}, {}, {}},
    };
    kit::EventInjector keys(*mainWindow);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        connect(row.connected);
        answer("systemState", "tunerModeActiveState", PlatformValue::boolean(row.tuner));
        // Cleared after connecting, so that writes caused by the connection are not taken for slot
        // saves.
        bridge().clear();
        // Panels are cancelled because the row is about whether the shortcut opens one, not about
        // what follows a choice.
        for (const kit::PanelKind kind : row.panels) expectPanel(kind).cancel();
        for (const Key& key : row.keys) {
            switch (key.kind) {
            case Key::flags: keys.flagsChanged(key.code, key.modifiers); break;
            case Key::down: keys.keyDown(key.code, "k", key.modifiers); break;
            // The last argument marks the press as an automatic repeat. Two repeats after one
            // press give three saves in all.
            case Key::repeat: keys.keyDown(key.code, "k", key.modifiers, true); break;
            case Key::up: keys.keyUp(key.code, "k", key.modifiers); break;
            }
        }
        finishCommands();
        verifyExpectations();
        // Slot writes are added behind the container's calls, so "slot 2" after the fade in a row
        // says nothing about which came first in time.
        Ops ops = container->calls;
        for (const int64_t slot : slotSaves()) ops.push_back("slot " + std::to_string(slot));
        EXPECT_EQ(ops, row.ops);
        // With the tuner on the key flags stay until a shortcut is processed without it.
        EXPECT_EQ(bar->sKeyIsHeld, row.tuner);
        EXPECT_EQ(bar->threeKeyIsHeld, row.tuner);
        // The tuner goes off before Command is released, and the release then has to clear the
        // held-key flags. Rows that send no key-up for S or 3 would otherwise leave them set for
        // the next row.
        answer("systemState", "tunerModeActiveState", PlatformValue::boolean(false));
        keys.flagsChanged(kCommandKey, 0);
        EXPECT_FALSE(bar->cmdModifierIsHeld);
        EXPECT_FALSE(bar->sKeyIsHeld);
        container->calls.clear();
    }
}

// ---- slot save ----

TEST_F(LoadSave, SlotSaveAsksNamesTheSlotAndReports) {
    connect(true);
    struct Row {
        int64_t index;
        bool asked;
        long answer;
        bool tick;
        // The status the bridge reports for the save command. Here 0 leads to the success fade and
        // 6 to the failure alert.
        int64_t status;
        std::vector<int64_t> saves;
        Ops calls;
        std::string failure;
    };
    // The order matters. The third row ticks the box while cancelling, and the fourth expects no
    // question because of it. Indexes count from 0 while texts count from 1, so index 4 is
    // reported as "Slot 5".
    const Row rows[] = {
        {0, true, 1001, false, 0, {0}, {"fade Preset Save Succeeded"}, ""},
        {4, true, 1001, false, 6, {4}, {"hide"}, "Failed to save the preset to Qor Slot 5. Please try again."},
        // A ticked box in a cancelled question still turns the warning off.
        {2, true, 1000, true, 0, {}, {}, ""},
        {3, false, 0, false, 0, {3}, {"fade Preset Save Succeeded"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        bridge().clear();
        container->calls.clear();
        bridge().setStatus("deviceCommand", "saveCurrentPresetToDeviceAtIndex", row.status);
        // Stays null when the row expects no question, and the checks on its text are then
        // skipped.
        kit::AlertExpectation* question = nullptr;
        if (row.asked) {
            question = &expectAlert("Overwrite Device Preset").answer(row.answer);
            if (row.tick) question->tickSuppression();
        }
        kit::AlertExpectation* failure = nullptr;
        // A copy of the container's calls taken while the failure alert is open, which shows what
        // had happened to the overlay by then.
        Ops callsWhileFailureShown;
        if (!row.failure.empty())
            failure = &expectAlert("Preset Save Failed").whileShown([&] { callsWhileFailureShown = container->calls; });
        // Called directly, without the menu, so the index is the one counted from 0.
        bar->saveCurrentPresetToDeviceSlot(row.index);
        // No overlay while the save runs.
        EXPECT_TRUE(container->calls.empty());
        finishCommands();
        if (question) {
            ASSERT_TRUE(question->matched());
            EXPECT_EQ(question->shown().informativeText,
                      "This operation will overwrite the preset in slot " + std::to_string(row.index + 1) +
                          " on your Qor amp.  Would you like to continue?");
            EXPECT_EQ(question->shown().suppressionTitle, "Stop warning of Qor slot overwrite");
            EXPECT_EQ(question->shown().buttons, (Ops{"Cancel", "Continue"}));
        }
        if (failure) {
            ASSERT_TRUE(failure->matched());
            EXPECT_EQ(failure->shown().informativeText, row.failure);
            EXPECT_EQ(failure->shown().buttons, (Ops{"OK"}));
            EXPECT_TRUE(callsWhileFailureShown.empty()) << "the overlay is hidden after the alert";
        }
        verifyExpectations();
        EXPECT_EQ(slotSaves(), row.saves);
        EXPECT_EQ(container->calls, row.calls);
    }
    // The setting turned off by the third row is still off at the end, so the tick was stored and
    // not just honoured for one call.
    EXPECT_FALSE(defaults().boolForKey("WarnOfDeviceToneOverwrite"));
}

// ---- backup and restore ----

TEST_F(LoadSave, BackupAndRestoreByTransportAndStatus) {
    connect(true);
    device.setPresets({"A", "B", "C", "D", "E"});
    // Slot index 2 is current before the restores, and it is the value a successful one has to
    // write back.
    device.loadSlot(2);
    // The file goes to the engine as written: a blank and a "%41" stay.
    const std::string archive = (folder().path() / "My %41 Backup.qorzqa").string();
    std::ofstream(archive, std::ios::binary) << librarianfiles::backupText({"A", "B", "C", "D", "E"});
    struct Row {
        std::optional<int64_t> transport;
        bool restore;
        int64_t status;
        // Compared as an exact double, so a change in how the estimate is calculated shows up here
        // even when it is tiny.
        double countdown;
        Ops calls;
        std::string failureTitle;
        std::string failureText;
    };
    // The transport affects the countdown alone. Type 3 has the longer estimate for both
    // operations; a backup with no known transport is timed like type 1, and restores over types 0
    // and 1 share one value. A failed command ends in "hide" and an alert where a successful one
    // ends in the fade.
    const Row rows[] = {
        {3, false, 0, 2.5959996439996758, {"countdown Backing up Qor30Zr", "fade Device Backup Succeeded"}, "", ""},
        {1, false, 0, 0.058918561997415964, {"countdown Backing up Qor30Zr", "fade Device Backup Succeeded"}, "", ""},
        {std::nullopt, false, 9, 0.058918561997415964, {"countdown Backing up Qor30Zr", "hide"}, "Backup Failure",
         "An error occurred while backing up your Qor30Zr. Please try again."},
        {3, true, 0, 6.070416694001324, {"countdown Restoring Qor30Zr", "fade Device Restore Succeeded"}, "", ""},
        {0, true, 0, 2.1843511709994345, {"countdown Restoring Qor30Zr", "fade Device Restore Succeeded"}, "", ""},
        {3, true, 4, 6.070416694001324, {"countdown Restoring Qor30Zr", "hide"}, "Restore Failure",
         "An error occurred while restoring your device. Please try again."},
        // Written, but the slots could not be read back: no success, and what to do.
        {1, true, ParamValueStatus::restoreNotReadBack, 2.1843511709994345, {"countdown Restoring Qor30Zr", "hide"},
         "Restore Failure",
         "The presets were sent to your Qor30Zr, but they could not be read back to check them. Please disconnect and "
         "then reconnect your Qor30Zr, check its presets, and restore them again if they are not right."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.restore ? "restore " : "backup ") + std::to_string(row.transport.value_or(-1)));
        answer("systemState", "deviceConnectionTransportType",
               row.transport ? PlatformValue::integer(*row.transport) : PlatformValue());
        const std::string command = row.restore ? "restoreDeviceWithArchiveFromPath" : "saveDeviceArchiveToPath";
        bridge().clear();
        // Set after the bridge is cleared and before the command runs, so the report carries this
        // row's status.
        bridge().setStatus("deviceCommand", command, row.status);
        container->calls.clear();
        container->countdowns.clear();
        auto& panel = expectPanel(row.restore ? kit::PanelKind::open : kit::PanelKind::save).choose({archive});
        Ops callsWhileFailureShown;
        kit::AlertExpectation* failure = nullptr;
        if (!row.failureTitle.empty())
            failure = &expectAlert(row.failureTitle).whileShown([&] { callsWhileFailureShown = container->calls; });
        // Capture starts before the click and ends after the queues have finished, because the
        // line with the elapsed time depends on the command having run.
        captureStandardOutput();
        if (row.restore)
            bar->restoreMenuItemClicked();
        else
            bar->backupMenuItemClicked();
        finishCommands();
        const std::string lines = capturedStandardOutput();
        ASSERT_TRUE(panel.matched());
        if (!row.restore) {
            EXPECT_EQ(panel.shown().title, "Back up Qor30Zr");
            EXPECT_EQ(panel.shown().nameFieldStringValue, "Qor30Zr");
        }
        EXPECT_EQ(stringWrites(command), (Ops{"file://" + archive}));
        EXPECT_EQ(container->calls, row.calls);
        EXPECT_EQ(container->countdowns, (std::vector<double>{row.countdown}));
        const std::string took = row.restore ? "Restore Operation Took " : "Archive Operation Took ";
        // The position limit 0 makes rfind a test for a prefix. The elapsed time varies between
        // runs, so just the text around it is checked, for failed operations as well.
        EXPECT_EQ(lines.rfind(took, 0), 0u) << lines;
        EXPECT_NE(lines.find(" seconds\n"), std::string::npos) << lines;
        // The overlay is hidden before the failure shows.
        if (failure != nullptr) {
            // The copy made during the alert already holds the whole list, "hide" included. A slot
            // save does it the other way round and hides after its alert.
            EXPECT_EQ(callsWhileFailureShown, row.calls);
            EXPECT_EQ(failure->shown().informativeText, row.failureText);
        }
        // A successful restore takes the vezurozer back to the slot it was on.
        EXPECT_EQ(writesOf("systemState", "currentDevicePresetIndex"),
                  row.restore && row.status == 0 ? std::vector<int64_t>{2} : std::vector<int64_t>{});
        verifyExpectations();
    }
}

TEST_F(LoadSave, BackupQuestionsAndNames) {
    // No name read yet: the panel and the overlay say "device"; a cancelled panel ends the flow.
    bar->connectedDeviceName = "device";
    auto& unnamed = expectPanel(kit::PanelKind::save).cancel();
    bar->backupMenuItemClicked();
    ASSERT_TRUE(unnamed.matched());
    EXPECT_EQ(unnamed.shown().title, "Back up device");
    EXPECT_TRUE(container->calls.empty());
    verifyExpectations();

    // Unsaved changes: the backup question first; Cancel ends it, a ticked box silences it.
    connect(true);
    // Sent after connecting, so the toolbar has a device to back up and knows of the unsaved
    // changes.
    pushFromEngine("systemState", "currentPresetDirtyState", BoolParamValue{true});
    // Cancel and the tick are combined on purpose: the backup stops at once, yet the choice to
    // silence the warning has to be kept.
    auto& question = expectAlert("Unsaved Changes").answer(1000).tickSuppression();
    bar->backupMenuItemClicked();
    ASSERT_TRUE(question.matched());
    EXPECT_EQ(question.shown().informativeText,
              "The current preset has unsaved changes. These changes will not be included in the backup. Would you "
              "like to continue?");
    EXPECT_EQ(question.shown().suppressionTitle, "Stop warning of unsaved changes");
    EXPECT_EQ(question.shown().buttons, (Ops{"Cancel", "Continue"}));
    EXPECT_FALSE(defaults().boolForKey("WarnOfUnsavedChanges"));
    verifyExpectations();
    // The preset is still dirty, but with the warning silenced the same click goes straight to the
    // file panel.
    expectPanel(kit::PanelKind::save).cancel();
    bar->backupMenuItemClicked();
    verifyExpectations();

    // A restore asks nothing about unsaved changes, and without an engine to read the slot from
    // sends -1.
    defaults().setBool("WarnOfUnsavedChanges", true);
    // Takes away the source of parameter reads while writes still reach the bridge, so the slot
    // index of -1 can be observed below.
    registry()->setParamValueGetDelegate(nullptr);
    const std::string archive = (folder().path() / "a.qorzqa").string();
    std::ofstream(archive, std::ios::binary) << librarianfiles::backupText({"A"});
    expectPanel(kit::PanelKind::open).choose({archive});
    bar->restoreMenuItemClicked();
    finishCommands();
    verifyExpectations();
    // The bridge was not cleared in this test, so this also shows that the cancelled backups wrote
    // no slot index.
    EXPECT_EQ(writesOf("systemState", "currentDevicePresetIndex"), (std::vector<int64_t>{-1}));
}

// ---- the factory preset popover ----

TEST_F(LoadSave, FactoryPresetsAskAboutUnsavedChangesThenShowTheModelsGrid) {
    // Both ways of opening the popover are mixed over the rows, since each has to pass the same
    // unsaved-changes question.
    enum class Trigger { commandP, menuItem };
    struct Row {
        int64_t model;
        bool dirty;
        // Empty means that no question is expected, which is the case for the rows without unsaved
        // changes. 1000 is "No" and 1001 is "Yes".
        std::optional<long> answer;
        Trigger trigger;
        bool shown;
        kit::Size size;
        int buttons;
    };
    // The model decides the size of the popover and the number of buttons in it. Answering "No"
    // must leave no popover at all, so that row's size and count are not compared.
    const Row rows[] = {
        {standardModel, false, std::nullopt, Trigger::commandP, true, {472, 450}, 41},
        {standardModel, true, 1000, Trigger::menuItem, false, {}, 0},
        {standardModel, true, 1001, Trigger::commandP, true, {472, 450}, 41},
        {acousticModel, false, std::nullopt, Trigger::menuItem, true, {220, 390}, 18},
    };
    // Each row has a toolbar of its own; the fixture's would hear the keys too.
    removeToolbar(bar);
    kit::EventInjector input(*mainWindow);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.model) + " dirty " + std::to_string(row.dirty));
        auto shownBar = showToolbar(row.model);
        answer("systemState", "currentPresetDirtyState", PlatformValue::boolean(row.dirty));
        kit::AlertExpectation* question = nullptr;
        if (row.answer) question = &expectAlert("Unsaved Changes").answer(*row.answer);
        if (row.trigger == Trigger::commandP) {
            // A full chord: Command down, P down, Command up. The release leaves no modifier held
            // for the next row's toolbar.
            input.flagsChanged(kCommandKey, EventModifierFlags::command);
            input.keyDown(35, "p", EventModifierFlags::command);
            input.flagsChanged(kCommandKey, 0);
        } else {
            expectMenu().choose("Load factory preset...");
            input.click(centreInWindow(*shownBar->loadSaveButton.lock()));
        }
        pump();
        if (question) {
            ASSERT_TRUE(question->matched());
            EXPECT_EQ(question->shown().informativeText,
                      "The active preset contains unsaved changes. Would you like to discard these changes, and "
                      "continue loading?");
            // Compared with the title of a newly made alert, so this question has to keep the
            // default checkbox text, unlike the backup question with its own wording.
            EXPECT_EQ(question->shown().suppressionTitle, kit::Alert().suppressionButton()->title());
            EXPECT_EQ(question->shown().buttons, (Ops{"No", "Yes"}));
        }
        verifyExpectations();
        const auto popovers = kit::Popover::shownPopovers();
        // Stops the test on a wrong count, because front() on an empty list is undefined.
        ASSERT_EQ(popovers.size(), row.shown ? 1u : 0u);
        if (row.shown) {
            const auto& popover = popovers.front();
            ASSERT_TRUE(shownBar->factoryPresetLoader);
            EXPECT_EQ(popover->contentViewController(), shownBar->factoryPresetLoader.get());
            EXPECT_EQ(popover->presentingViewController(), shownBar.get());
            EXPECT_EQ(popover->behavior(), kit::PopoverBehavior::transient);
            EXPECT_EQ(popover->edge(), kit::RectEdge::minX);
            EXPECT_EQ(popover->window()->frame().size, row.size);
            const auto button = shownBar->loadSaveButton.lock();
            // A null view converts to window coordinates. Adding the window's origin then gives
            // screen coordinates, the space in which the popover's anchor is compared.
            kit::Rect anchor = button->convertRectToView(button->bounds(), nullptr);
            anchor.origin.x += mainWindow->frame().origin.x;
            anchor.origin.y += mainWindow->frame().origin.y;
            EXPECT_EQ(popover->anchorRect(), anchor);
            // The grid's entries are weak pointers, so just those that still lead to a button are
            // counted: 41 for the standard model and 18 for the acoustic one.
            int connected = 0;
            for (const auto& gridButton : shownBar->factoryPresetLoader->buttons) connected += gridButton.lock() ? 1 : 0;
            EXPECT_EQ(connected, row.buttons);
            // The list of shown popovers is shared by all rows. Closing this one and letting the
            // close finish keeps it out of the next row's count, and it is done before the toolbar
            // that presents it is removed.
            popover->close();
            pump();
        }
        removeToolbar(shownBar);
    }
}

// ---- file panels ----

TEST_F(LoadSave, ChooseFileURLsRunsEachKindsPanel) {
    const std::string a = (folder().path() / "a.qorzqp").string();
    const std::string b = (folder().path() / "b.qorzqp").string();
    const std::string archive = (folder().path() / "a.qorzqa").string();
    const std::string room = (folder().path() / "room.wav").string();
    struct Row {
        FilePanelKind kind;
        std::optional<std::string> name;
        // Empty means that no panel may be needed for the answer, so none is declared for the row.
        std::optional<kit::PanelKind> panel;
        std::string title;
        std::vector<std::string> chosen;  // empty: cancelled
        std::optional<std::vector<std::string>> answer;
    };
    using Paths = std::vector<std::string>;
    const auto open = kit::PanelKind::open;
    const auto save = kit::PanelKind::save;
    // The single-item save kinds need a name and give no answer, without opening a panel, when it
    // is missing. Restoring works without one and just shortens its title. Cancelling gives no
    // answer for the export kinds shown, but an empty list for importing tones.
    const Row rows[] = {
        {FilePanelKind::backUpArchive, std::nullopt, std::nullopt, "", {}, std::nullopt},
        {FilePanelKind::exportTone, std::nullopt, std::nullopt, "", {}, std::nullopt},
        {FilePanelKind::exportImpulseResponse, std::nullopt, std::nullopt, "", {}, std::nullopt},
        {FilePanelKind::restoreArchive, std::nullopt, open, "Restore", {archive}, Paths{archive}},
        {FilePanelKind::restoreArchive, "Amp", open, "Restore Amp", {archive}, Paths{archive}},
        {FilePanelKind::backUpArchive, "Amp", save, "Back up Amp", {archive}, Paths{archive}},
        {FilePanelKind::exportTone, "Lead", save, "Export Tone", {}, std::nullopt},
        {FilePanelKind::exportTones, std::nullopt, open, "Export Tones", {a}, Paths{a}},
        {FilePanelKind::exportImpulseResponse, "Room", save, "Export Impulse Response", {room}, Paths{room}},
        {FilePanelKind::exportImpulseResponses, std::nullopt, open, "Export Impulse Response", {}, std::nullopt},
        {FilePanelKind::importTones, std::nullopt, open, "Import Tone", {a, b}, Paths{a, b}},
        {FilePanelKind::importTones, std::nullopt, open, "Import Tone", {}, Paths{}},
        {FilePanelKind::importImpulseResponses, std::nullopt, open, "Import Impulse Response", {a, b}, Paths{a, b}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(int(row.kind)) + " " + row.name.value_or("(none)"));
        kit::PanelExpectation* panel = nullptr;
        if (row.panel) {
            panel = &expectPanel(*row.panel);
            if (row.chosen.empty())
                panel->cancel();
            else
                panel->choose(row.chosen);
        }
        // A static call, so the toolbar the fixture shows plays no part in it.
        const auto urls = QorToolBarViewController::chooseFileURLs(row.kind, row.name);
        if (panel) {
            ASSERT_TRUE(panel->matched());
            EXPECT_EQ(panel->shown().title, row.title);
        }
        verifyExpectations();
        // No answer and an empty list are different results, so presence is compared first. It has
        // to stop the test on a mismatch, since the row's answer is dereferenced below.
        ASSERT_EQ(urls.has_value(), row.answer.has_value());
        if (!urls) continue;
        std::vector<std::string> paths;
        for (const kit::Url& url : *urls) paths.push_back(url.path());
        // Paths are compared in order, so several chosen files have to come back in the order in
        // which they were picked.
        EXPECT_EQ(paths, *row.answer);
    }
}

}  // namespace
