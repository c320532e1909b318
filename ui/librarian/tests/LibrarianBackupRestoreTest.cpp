// Backup, restore and the hidden binary preset export of the real panel over the simulated
// vezurozer: the Q, X and Z chord, the countdowns per transport, the panels, the archive commands
// and what follows their answers.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventInjector.h"
#include "LibrarianFiles.h"
#include "LibrarianTestSupport.h"
#include "RecordingOverlay.h"
#include "RestoreStatus.h"

namespace {

using Seconds = std::vector<double>;

// Runs backup, restore and the binary export on the panel and compares what reaches the engine and
// the overlay with literal lists. Each test scripts its file panels, alerts and engine answers
// before the click that needs them, then lets settle() finish the work before the results are
// read. commands() turns the recorded writes into text, while the overlay keeps its calls and
// intervals in order. That state carries on between the rounds of one test, so a round has to
// clear what the next one compares.
const auto countdown = &RecordingOverlay::countdown;

// A view that takes the keys the window hands its first responder.
struct KeySink : kit::View {
    using kit::View::View;
    // Characters of the key events that got through to this view; the chord test compares their
    // number with the key presses it sent.
    std::vector<std::string> keys;
    bool acceptsFirstResponder() const override { return true; }
    void keyDown(const kit::Event& event) override { keys.push_back(event.characters()); }
};

class BackupRestore : public LivePanelTest {
protected:
    // The warning default is set before the panel is shown, and the overlay calls recorded while
    // it appears are dropped, so a test's expected list starts with its own first click.
    void SetUp() override {
        LivePanelTest::SetUp();
        defaults().setBool("WarnOfUnsavedChanges", true);
        showPanel();
        overlay.take();
        // The expected titles, countdown texts and file names contain this name, so a test body
        // does not run when another name is connected.
        ASSERT_EQ(panel->connectedDeviceName, "Qor30Zr");
    }

    // The transport type the engine reports; none leaves the read without an answer.
    void setTransport(std::optional<int64_t> type) {
        // An empty optional becomes a default PlatformValue, which holds no integer the panel
        // could take for a type.
        bridge().setReadAnswer("systemState", "deviceConnectionTransportType",
                               type ? PlatformValue::integer(*type) : PlatformValue());
    }

    // The writes since the last clear, as "group param value".
    std::vector<std::string> commands() {
        std::vector<std::string> lines;
        for (const auto& call : bridge().writes()) {
            std::string value = call.value.stringValue().value_or("");
            // Values that are not strings are read as integers, so a selected slot comes out as
            // "systemState currentDevicePresetIndex 2".
            if (!call.value.stringValue()) value = std::to_string(call.value.integerValue());
            lines.push_back(call.groupID + " " + call.paramID + " " + value);
        }
        return lines;
    }

    std::string file(const std::string& name) { return (folder().path() / name).string(); }
    // A backup file to restore from, as Backup writes one.
    std::string backup(const std::string& name) {
        const std::string path = file(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is handed to a panel.
        std::ofstream(path, std::ios::binary) << librarianfiles::backupText({"Clean", "Crunch"});
        return path;
    }
};

// The click must look at the keys that are down at that moment. Each case plays its key steps,
// clicks Backup and tells the two outcomes apart by the kind and title of the panel that opens.
TEST_F(BackupRestore, TheQXZChordHeldAtTheClickTurnsBackupIntoTheBinaryExport) {
    auto sink = kit::make<KeySink>(kit::Rect{0, 0, 1, 1});
    panel->view()->addSubview(sink);
    window->makeFirstResponder(sink.get());
    kit::EventInjector keys(*window);
    struct Step {
        bool down;
        uint16_t code;
    };
    // Virtual key codes of the Mac keyboard: 12 is Q, 7 is X, 6 is Z and 0 is A.
    const Step q{true, 12}, x{true, 7}, z{true, 6}, a{true, 0};
    const Step xUp{false, 7}, aUp{false, 0};
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool binary;
    };
    // The third case shows that having pressed the three keys is not enough once X is up again,
    // and the fourth that a foreign key pressed in between does not break the chord.
    const std::vector<Case> cases = {
        {"Q, X and Z down", {q, x, z}, true},
        {"two of the three", {q, z}, false},
        {"X released again", {q, x, z, xUp}, false},
        {"another key among them", {q, a, x, aUp, z}, true},
        {"only other keys", {a, aUp}, false},
    };
    // Counts the presses over every case, 3 + 2 + 3 + 4 + 1 = 13, for the comparison with the sink
    // after the loop.
    size_t downs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps) {
            if (step.down) {
                // Each key carries the same text "k", so only the key code can tell the chord from
                // other keys.
                keys.keyDown(step.code, "k");
                ++downs;
            } else {
                keys.keyUp(step.code, "k");
            }
        }
        pump();
        // The panel is cancelled in both branches, so a case ends without a write or a countdown
        // and the checks after the loop can demand none.
        auto& shown = c.binary ? expectPanel(kit::PanelKind::open).cancel() : expectPanel(kit::PanelKind::save).cancel();
        panel->backupButton->performClick();
        settle();
        ASSERT_TRUE(shown.matched());
        EXPECT_EQ(shown.shown().title, c.binary ? "Export Binary Presets" : "Back up Qor30Zr");
        // Releases the three chord keys whether or not the case left them down; a key still held
        // would count towards the next case's chord.
        for (const uint16_t code : {12, 7, 6}) keys.keyUp(code, "k");
        pump();
    }
    // Every key still reached the window's first responder.
    EXPECT_EQ(sink->keys.size(), downs);
    EXPECT_TRUE(bridge().writes().empty());
    EXPECT_TRUE(overlay.calls.empty());
}

// The engine answers the export with a failure status, yet the test scripts no alert: the overlay
// is shown and hidden, and nothing else follows.
TEST_F(BackupRestore, TheBinaryExportSendsTheFolderUnderItsCountdownAndReportsNothing) {
    kit::EventInjector keys(*window);
    // The keys stay down for the rest of the test, so the later click finds the chord held.
    for (const uint16_t code : {12, 7, 6}) keys.keyDown(code, "k");
    bridge().setStatus("deviceCommand", "exportBinaryDevicePresetsToPath", 5);
    setTransport(3);
    auto& chosen = expectPanel(kit::PanelKind::open).choose({file("Binary %41")});
    panel->backupButton->performClick();
    EXPECT_TRUE(chosen.shown().canChooseDirectories);
    EXPECT_FALSE(chosen.shown().canChooseFiles);
    EXPECT_EQ(chosen.shown().allowedFileTypes, std::vector<std::string>{"bin"});
    settle();
    EXPECT_EQ(commands(),
              std::vector<std::string>{"deviceCommand exportBinaryDevicePresetsToPath file://" + file("Binary %41")});
    EXPECT_EQ(overlay.calls, (std::vector<std::string>{countdown("Exporting Binary Presets", 3.14), "hide"}));
    EXPECT_EQ(overlay.intervals, Seconds{3.14});
}

// One backup and one restore per transport type. A read without an answer must give the same
// countdowns as type 1, while type 3 gives longer ones for both operations.
TEST_F(BackupRestore, CountdownsPanelsAndCommandsPerTransport) {
    struct Case {
        std::optional<int64_t> transport;
        double backup;
        double restore;
    };
    for (const Case& c : {Case{1, 0.058918561997415964, 2.1843511709994345},
                          Case{3, 2.5959996439996758, 6.070416694001324},
                          Case{std::nullopt, 0.058918561997415964, 2.1843511709994345}}) {
        SCOPED_TRACE(c.transport ? std::to_string(*c.transport) : "none");
        setTransport(c.transport);
        // Writes and overlay calls are emptied in each round, because the lists below are compared
        // whole and would otherwise contain the round before.
        bridge().clear();
        overlay.take();

        auto& saving = expectPanel(kit::PanelKind::save).choose({file("Qor30Zr.qorzqa")});
        // Capturing starts before the click so that the timing line printed by the backup cannot
        // be missed.
        captureStandardOutput();
        panel->backupButton->performClick();
        EXPECT_EQ(saving.shown().nameFieldStringValue, "Qor30Zr");
        EXPECT_EQ(saving.shown().allowedFileTypes, std::vector<std::string>{"qorzqa"});
        // Read between the click and settle(): the countdown is already up and "hide" has not been
        // recorded yet.
        ASSERT_EQ(overlay.calls, std::vector<std::string>{countdown("Backing up Qor30Zr", c.backup)});
        settle();
        const std::string printed = capturedStandardOutput();
        // The measured time differs from run to run, so only the fixed words around it are
        // checked.
        EXPECT_NE(printed.find("Archive Operation Took "), std::string::npos) << printed;
        EXPECT_NE(printed.find(" seconds"), std::string::npos) << printed;

        // The space and the "#" in this name must reach the engine unescaped, as the expected
        // restore command shows.
        auto& opening = expectPanel(kit::PanelKind::open).choose({backup("Old #1.qorzqa")});
        panel->restoreButton->performClick();
        EXPECT_EQ(opening.shown().allowedFileTypes, std::vector<std::string>{"qorzqa"});
        EXPECT_FALSE(opening.shown().allowsMultipleSelection);
        settle();
        EXPECT_EQ(overlay.calls, (std::vector<std::string>{countdown("Backing up Qor30Zr", c.backup), "hide",
                                                            countdown("Restoring Qor30Zr", c.restore), "hide"}));
        EXPECT_EQ(overlay.intervals, (Seconds{c.backup, c.restore}));
        // The restore selects the active slot (2) on the vezurozer again.
        EXPECT_EQ(commands(), (std::vector<std::string>{
                                  "deviceCommand saveDeviceArchiveToPath file://" + file("Qor30Zr.qorzqa"),
                                  "deviceCommand restoreDeviceWithArchiveFromPath file://" + file("Old #1.qorzqa"),
                                  "systemState currentDevicePresetIndex 2"}));
    }
}

TEST_F(BackupRestore, UnsavedChangesAreAskedAboutBeforeABackupOnly) {
    // The flag stays set through the three clicks, so the restore at the end runs without a
    // question although there are unsaved changes.
    panel->dirtyStateValue = true;
    // Cancel: no panel, nothing sent.
    expectAlert("Unsaved Changes").answer(1000);
    panel->backupButton->performClick();
    settle();
    // Continue: the backup goes on.
    auto& asked = expectAlert("Unsaved Changes").answer(1001);
    expectPanel(kit::PanelKind::save).cancel();
    panel->backupButton->performClick();
    settle();
    EXPECT_EQ(asked.shown().informativeText, LibrarianViewController::unsavedChangesBackupMessage);
    // A restore asks nothing.
    expectPanel(kit::PanelKind::open).cancel();
    panel->restoreButton->performClick();
    settle();
    // The first backup ended at the alert and the other two operations at a cancelled panel, so
    // neither the engine nor the overlay may have been used.
    EXPECT_TRUE(bridge().writes().empty());
    EXPECT_TRUE(overlay.calls.empty());
}

TEST_F(BackupRestore, FailuresEndInModalAlerts) {
    // The name of the vezurozer connected when the backup began, even when it changes meanwhile.
    bridge().setStatus("deviceCommand", "saveDeviceArchiveToPath", 5);
    // Holding the write stops the backup midway, which gives the test a moment to change the
    // device name while the operation is running.
    auto held = bridge().holdWrite("deviceCommand", "saveDeviceArchiveToPath");
    expectPanel(kit::PanelKind::save).choose({file("a.qorzqa")});
    panel->backupButton->performClick();
    // The name may change only after the write has arrived; changed earlier, it could be the one
    // the backup starts with.
    ASSERT_TRUE(held->waitUntilReached());
    panel->connectedDeviceName = "Qor10";
    auto& backupAlert = expectAlert("Backup Failure");
    held->release();
    settle();
    EXPECT_EQ(backupAlert.shown().informativeText, "An error occurred while backing up your Qor30Zr. Please try again.");
    EXPECT_EQ(backupAlert.shown().buttons, std::vector<std::string>{"OK"});
    // No sheet window means the alert ran as a modal of its own and was not attached to the
    // panel's window.
    EXPECT_EQ(backupAlert.sheetWindow(), nullptr);

    // A failed restore selects nothing.
    bridge().clear();
    bridge().setStatus("deviceCommand", "restoreDeviceWithArchiveFromPath", 5);
    expectPanel(kit::PanelKind::open).choose({backup("a.qorzqa")});
    auto& restoreAlert = expectAlert("Restore Failure");
    panel->restoreButton->performClick();
    settle();
    EXPECT_EQ(restoreAlert.shown().informativeText, "An error occurred while restoring your device. Please try again.");
    EXPECT_EQ(restoreAlert.sheetWindow(), nullptr);
    // The one write is the restore itself; a second one would be the slot selection that follows a
    // successful restore.
    EXPECT_EQ(commands().size(), 1u);

    // Written, but the slots could not be read back: no success, and what to do about it.
    bridge().clear();
    // This status has its own message. It names Qor10 because the name changed in the first part
    // of the test is still in place.
    bridge().setStatus("deviceCommand", "restoreDeviceWithArchiveFromPath", ParamValueStatus::restoreNotReadBack);
    expectPanel(kit::PanelKind::open).choose({backup("a.qorzqa")});
    auto& uncheckedAlert = expectAlert("Restore Failure");
    panel->restoreButton->performClick();
    settle();
    EXPECT_EQ(uncheckedAlert.shown().informativeText,
              "The presets were sent to your Qor10, but they could not be read back to check them. Please disconnect "
              "and then reconnect your Qor10, check its presets, and restore them again if they are not right.");
    EXPECT_EQ(commands().size(), 1u) << "no slot is selected";

    // Without an engine the command counts as failed.
    bridge().detach();
    expectPanel(kit::PanelKind::save).choose({file("b.qorzqa")});
    expectAlert("Backup Failure");
    panel->backupButton->performClick();
    settle();
    // The countdown has to come down even though no engine was there to answer.
    EXPECT_EQ(overlay.calls.back(), "hide");
}

TEST_F(BackupRestore, ARestoreInImpulseResponseModeSelectsNothing) {
    panel->currentMode = LibrarianMode::impulseResponse;
    // A successful restore selects the active row's slot again, so the test needs an active row;
    // without one, the missing selection would prove nothing about the mode.
    ASSERT_TRUE(list->indexOfActiveOrActiveEditSelectedItem());
    // Calls the restore directly with a path, so neither the button nor an open panel is involved.
    panel->restoreDevice(backup("a.qorzqa"));
    settle();
    EXPECT_EQ(commands(),
              std::vector<std::string>{"deviceCommand restoreDeviceWithArchiveFromPath file://" + file("a.qorzqa")});
}

}  // namespace
