// The librarian's save, copy, paste and load against the simulated vezurozer: the commands it
// receives, the files of the copy folder, the overlay and the alerts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventInjector.h"
#include "LibrarianOperationTestSupport.h"

namespace {

using Mode = LibrarianMode;

using Operations = LibrarianOperationTest;

TEST_F(Operations, SaveWritesTheEditBufferIntoTheTargetSlot) {
    struct Case {
        const char* what;
        std::string marks;
        bool refused;
        Strings overlayCalls;
        Strings namesAfter;
        std::optional<int64_t> currentSlotAfter;
        std::string output;
    };
    const std::string saving = "countdown Saving preset... ";
    const Case cases[] = {
        {"a picked row that is not the active one", "ueauu", false, {saving + "1.299244", "hide"},
         {"Clean", "Edited", "Lead", "Ambient", "Bass"}, 1, ""},
        {"the active row", "uuauu", false, {saving + "1.848526", "hide"},
         {"Clean", "Crunch", "Edited", "Ambient", "Bass"}, 2, ""},
        {"two picked rows", "eeauu", false, {}, kPresets, 2,
         "!!!Librarian.saveButtonClicked: there is no valid save target, yet the save button was clickable!!!\n"},
        // Scripted last: the refusal stays scripted for the save's first command.
        {"a refused save", "ueauu", true, {saving + "1.299244", "hide"}, kPresets, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.setPresets(kPresets);
        device.loadSlot(2);
        device.setCurrentPreset("Edited", 0);
        device.takeSlotCommands();
        if (c.refused) device.failCommand("saveCurrentPresetToDeviceAtIndex", 1, 3);
        pick(c.marks);
        auto* failure = c.refused ? &expectAlert("Save Failure") : nullptr;
        captureStandardOutput();
        panel->saveButtonClicked();
        settle();
        EXPECT_EQ(capturedStandardOutput(), c.output);
        EXPECT_EQ(overlay.take(), c.overlayCalls);
        EXPECT_EQ(device.presetNamesNow(), c.namesAfter);
        EXPECT_EQ(device.currentSlotNow(), c.currentSlotAfter);
        if (failure) {
            ASSERT_TRUE(failure->matched());
            EXPECT_EQ(failure->shown().informativeText,
                      "An error occurred while saving the preset to the device. Please try again.");
            EXPECT_NE(failure->sheetWindow(), nullptr);
        }
        if (c.output.empty()) {
            EXPECT_FALSE(writesOf("saveCurrentPresetToDeviceAtIndex").empty());
        } else {
            EXPECT_TRUE(bridge().writes().empty());
        }
        verifyExpectations();
    }
}

TEST_F(Operations, CopiesFillTheCopyFolderWithNumberedFiles) {
    struct Case {
        const char* what;
        bool acoustic;
        Mode mode;
        int rows;
        Strings files;
        Strings overlayCalls;
    };
    const Case cases[] = {
        {"two presets", false, Mode::devicePreset, 2, {"0.qorzqp=Crunch", "1.qorzqp=Ambient"}, {"hide"}},
        // The copy folder is the librarian's own: the same extension on the acoustic model.
        {"two acoustic presets", true, Mode::devicePreset, 2, {"0.qorzqp=Crunch", "1.qorzqp=Ambient"}, {"hide"}},
        {"two impulse responses", false, Mode::impulseResponse, 2, {"0=Hall", "1=Spring"}, {"hide"}},
        {"fifteen presets", false, Mode::devicePreset, 15, {}, {"hide"}},
        {"sixteen presets", false, Mode::devicePreset, 16, {}, {"countdown Copying Presets 0.392635", "hide"}},
    };
    device.setImpulseResponses({"Room", "Hall", "Plate", "Spring"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.acoustic) bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(0x240003));
        if (panel->currentMode != c.mode) enterMode(c.mode);
        std::string marks = c.mode == Mode::impulseResponse ? "ueue" : "ueueu";
        if (c.rows > 2) {
            sixteenPresets();
            marks = std::string(size_t(c.rows), 'e') + std::string(size_t(16 - c.rows), 'u');
        }
        device.takeSlotCommands();
        overlay.take();
        copy(marks);
        EXPECT_EQ(overlay.take(), c.overlayCalls);
        EXPECT_EQ(panel->itemCopyCount, c.rows);
        EXPECT_TRUE(panel->pasteButton->isEnabled());
        const Strings files = copyFolder();
        if (!c.files.empty()) {
            EXPECT_EQ(files, c.files);
        }
        ASSERT_EQ(files.size(), size_t(c.rows));
        EXPECT_EQ(files.back().substr(0, files.back().find('=')),
                  std::to_string(c.rows - 1) + (c.mode == Mode::impulseResponse ? "" : ".qorzqp"));
    }
}

TEST_F(Operations, CopyingTheDirtyActivePresetEndsWithTheNoticeWhileWarned) {
    for (const bool warned : {true, false}) {
        SCOPED_TRACE(warned);
        defaults().setBool("WarnOfUnsavedChanges", warned);
        panel->dirtyStateValue = true;
        auto* notice = warned ? &expectAlert("Unsaved Changes") : nullptr;
        copy("uuauu");
        if (notice) {
            ASSERT_TRUE(notice->matched());
            EXPECT_EQ(notice->shown().informativeText, LibrarianViewController::activePresetChangesNotCopiedMessage);
        }
        verifyExpectations();
        EXPECT_EQ(copyFolder(), Strings{"0.qorzqp=Lead"});
        EXPECT_TRUE(panel->pasteButton->isEnabled());
    }
    // A picked row, even the active one, is copied without its unsaved changes being at stake.
    copy("uuAuu");
    EXPECT_EQ(copyFolder(), Strings{"0.qorzqp=Lead"});
}

TEST_F(Operations, AFailedCopyForgetsTheCopy) {
    copy("euauu");
    ASSERT_EQ(panel->itemCopyCount, 1);
    device.takeSlotCommands();
    device.failCommand("exportPresetFromDeviceAtIndex", 2, 3);
    auto& failure = expectAlert("Copy Failure");
    copy("eeeuu");
    ASSERT_TRUE(failure.matched());
    EXPECT_EQ(failure.shown().informativeText, "An error occurred while copying the item or items. Please try again.");
    EXPECT_EQ(panel->itemCopyCount, std::nullopt);
    EXPECT_FALSE(panel->pasteButton->isEnabled());
    // The file written before the failure stays; the earlier copy is gone.
    EXPECT_EQ(copyFolder(), Strings{"0.qorzqp=Clean"});
    EXPECT_EQ(commands().size(), 2u);

    // Neither paste entry acts on what is left.
    device.takeSlotCommands();
    pick("uuauu");
    panel->handlePasteKeyCommand();
    captureStandardOutput();
    panel->pasteButtonClicked();
    settle();
    EXPECT_EQ(capturedStandardOutput(), "!!!LibrarianViewController.pasteButtonClicked: Logic Error: there are no copied "
                                        "indices. Paste button should be disabled!!!\n");
    EXPECT_TRUE(bridge().writes().empty());
}

TEST_F(Operations, PastesWriteTheCopyIntoTheRunFromThePickedRow) {
    struct Case {
        const char* what;
        std::string copied;
        std::string target;
        Strings namesAfter;
        Strings overlayCalls;
    };
    const Case cases[] = {
        {"one preset", "euauu", "uuaeu", {"Clean", "Crunch", "Lead", "Clean", "Bass"},
         {"countdown Pasting Preset 0.221421", "hide"}},
        // The run from slot 3 slides back to end on the last row.
        {"three presets", "eeeuu", "uuaeu", {"Clean", "Crunch", "Clean", "Crunch", "Lead"},
         {"countdown Pasting Presets 0.664263", "hide"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.setPresets(kPresets);
        device.takeSlotCommands();
        copy(c.copied);
        device.takeSlotCommands();
        overlay.take();
        pick(c.target);
        panel->pasteButtonClicked();
        settle();
        EXPECT_EQ(overlay.take(), c.overlayCalls);
        EXPECT_EQ(device.presetNamesNow(), c.namesAfter);
        // A paste leaves the copy for the next one.
        EXPECT_EQ(copyFolder().size(), size_t(*panel->itemCopyCount));
    }

    // More items than rows: the count alert, no question and nothing sent.
    defaults().setBool("WarnOfDeviceToneOverwrite", true);
    device.setPresets({"Clean", "Crunch"});
    sync();
    device.takeSlotCommands();
    pick("ueu");
    auto& tooMany = expectAlert("Import Failure");
    panel->pasteButtonClicked();
    settle();
    ASSERT_TRUE(tooMany.matched());
    EXPECT_EQ(tooMany.shown().informativeText, "3 presets were selected for import, which exceeds the maximum of 2.");
    EXPECT_TRUE(bridge().writes().empty());
}

TEST_F(Operations, ImpulseResponsePastesShowNoOverlay) {
    device.setImpulseResponses({"Room", "Hall", "Plate"});
    enterMode(Mode::impulseResponse);
    copy("eu");
    device.takeSlotCommands();
    overlay.take();
    pick("uue");
    panel->pasteButtonClicked();
    settle();
    EXPECT_EQ(overlay.take(), Strings{"hide"});
    EXPECT_EQ(device.impulseResponseNames(), (Strings{"Room", "Hall", "Room"}));
}

TEST_F(Operations, KeyPastesRunAtOnceOnlyInTheDeviceModes) {
    defaults().setBool("WarnOfDeviceToneOverwrite", true);
    panel->dirtyStateValue = true;
    copy("euauu");
    ASSERT_EQ(panel->itemCopyCount, 1);

    // Command+C and Command+V in the cloud modes: nothing is copied or pasted (the held copy
    // stays for the device modes).
    for (const Mode mode : {Mode::userCloudPreset, Mode::cloudSearchPreset}) {
        SCOPED_TRACE(int(mode));
        panel->currentMode = mode;
        device.takeSlotCommands();
        pick("uuauu");
        panel->handleCopyKeyCommand();
        panel->handlePasteKeyCommand();
        settle();
        EXPECT_TRUE(bridge().writes().empty());
        EXPECT_EQ(copyFolder(), Strings{"0.qorzqp=Clean"});
    }

    // With an active row and two picked rows Command+V pastes into the active row without a
    // question, and reloads the overwritten active preset.
    panel->currentMode = Mode::devicePreset;
    device.takeSlotCommands();
    pick("euaeu");
    panel->handlePasteKeyCommand();
    settle();
    EXPECT_EQ(device.presetNamesNow(), (Strings{"Clean", "Crunch", "Clean", "Ambient", "Bass"}));
    EXPECT_EQ(writesOf("currentDevicePresetIndex"), std::vector<PlatformValue>{PlatformValue::integer(2)});

    // Command+C with one picked row copies it.
    pick("uuuue");
    panel->handleCopyKeyCommand();
    settle();
    EXPECT_EQ(copyFolder(), Strings{"0.qorzqp=Bass"});
}

TEST_F(Operations, MakingARowActiveLoadsItsPreset) {
    ASSERT_EQ(marks(), "uuauu");
    // A device row: its index, the status unread.
    doubleClick(3);
    EXPECT_EQ(writesOf("currentDevicePresetIndex"), std::vector<PlatformValue>{PlatformValue::integer(3)});
    EXPECT_EQ(marks(), "uuuau");

    // While the list syncs, and in the impulse-response mode, nothing is loaded.
    device.takeSlotCommands();
    panel->isSyncingListView = true;
    panel->LibrarianViewController::listItemSelectionStateChanged(SelectionState::activeSelected, 1);
    panel->isSyncingListView = false;
    panel->currentMode = Mode::impulseResponse;
    panel->LibrarianViewController::listItemSelectionStateChanged(SelectionState::activeSelected, 1);
    panel->currentMode = Mode::devicePreset;
    settle();
    EXPECT_TRUE(bridge().writes().empty());

    // Declining the unsaved-changes question puts the previous row back, with one report in all.
    panel->dirtyStateValue = true;
    panel->reports.clear();
    expectAlert("Unsaved Changes").answer(1000);
    doubleClick(0);
    EXPECT_EQ(marks(), "uuuau");
    EXPECT_EQ(panel->reports, (Strings{"editSelected 0", "activeSelected 0"}));
    EXPECT_TRUE(bridge().writes().empty());
}

TEST_F(Operations, TheQuestionBeforeALoadWaitsForTheReleaseAndTheListAnswersAfterIt) {
    // A modal question opened during a press takes its release: the row would never hear it, the
    // list would stay in its edit mode and ignore every later press. So the question comes once
    // the button is up, and until it is answered the previous row stays active.
    ASSERT_EQ(marks(), "uuauu");
    panel->dirtyStateValue = true;
    defaults().setBool("WarnOfUnsavedChanges", true);
    kit::EventInjector input(*window);
    const auto secondPressOf = [&](int64_t row) {
        advance(1);
        input.click(centreOf(row));
        advance(0.1);
        input.mouseDown(centreOf(row));
        settle();
    };
    secondPressOf(4);
    EXPECT_EQ(marks(), "uuauu");
    EXPECT_TRUE(list->isInEditMode);
    expectAlert("Unsaved Changes").answer(1000).whileShown([&] { EXPECT_EQ(marks(), "uuauu"); });
    input.mouseUp(centreOf(4));
    settle();
    verifyExpectations();
    EXPECT_FALSE(list->isInEditMode);
    EXPECT_EQ(marks(), "uuauu");
    EXPECT_TRUE(writesOf("currentDevicePresetIndex").empty());

    // The list still answers: a press picks a row, and a double click with "Yes" loads it.
    advance(1);
    input.click(centreOf(1));
    EXPECT_EQ(marks(), "ueauu");
    secondPressOf(1);
    expectAlert("Unsaved Changes").answer(1001);
    input.mouseUp(centreOf(1));
    settle();
    verifyExpectations();
    EXPECT_EQ(marks(), "uauuu");
    EXPECT_EQ(writesOf("currentDevicePresetIndex"), std::vector<PlatformValue>{PlatformValue::integer(1)});

    // A load from elsewhere (the toolbar) moves the active row as the edit buffer changes.
    device.loadSlot(3);
    device.announcePresetDidChange(true).wait();
    settle();
    advance(1);
    settle();
    EXPECT_EQ(marks(), "uuuau");
}

TEST_F(Operations, ARefusedCloudLoadPutsThePreviousRowBack) {
    bridge().setReadAnswer("cloud", "userCloudPresetData",
                           PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({"a", "b", "c"})},
                                                      {"userCloudPresetData_presetIDsListKey",
                                                       strings({"id-a", "id-b", "id-c"})}}));
    bridge().setReadAnswer(
        "cloud", "cloudSearchResultsPresetData",
        PlatformValue::dictionary({{"devicePresetData_namesListKey", strings({"a", "b", "c"})},
                                   {"userCloudPresetData_presetIDsListKey", strings({"id-a", "id-b", "id-c"})},
                                   {"cloudSearchResultsPresetData_authorsListKey", strings({"x", "y", "z"})},
                                   {"cloudSearchResultsPresetData_userRatingsListKey", strings({"0", "0", "0"})},
                                   {"cloudSearchResultsPresetData_communityRatingsListKey", strings({"0", "0", "0"})},
                                   {"cloudSearchResultsPresetData_currentCloudSearchStringKey", PlatformValue::string("a")}}));
    struct Case {
        Mode mode;
        int64_t source;
        const char* paramID;
    };
    for (const Case& c : {Case{Mode::userCloudPreset, 1, "loadUserCloudPreset"},
                          Case{Mode::cloudSearchPreset, 2, "loadCloudSearchPreset"}}) {
        SCOPED_TRACE(c.paramID);
        device.loadPreset(c.source, "id-b", "b");
        enterMode(c.mode);
        ASSERT_EQ(marks(), "uau");
        bridge().clear();
        // Accepted: the row's preset ID goes to the cloud.
        doubleClick(2);
        EXPECT_EQ(writesOf(c.paramID), std::vector<PlatformValue>{PlatformValue::string("id-c")});
        EXPECT_EQ(marks(), "uua");
        // As the engine does once the cloud has answered.
        device.loadPreset(c.source, "id-c", "c");

        bridge().clear();
        bridge().setStatus("cloud", c.paramID, 5);
        auto& failure = expectAlert("Load Failure");
        doubleClick(0);
        ASSERT_TRUE(failure.matched());
        EXPECT_EQ(failure.shown().informativeText, "Failed to load the preset. Please try again.");
        EXPECT_EQ(writesOf(c.paramID), std::vector<PlatformValue>{PlatformValue::string("id-a")});
        EXPECT_EQ(marks(), "uua");
        verifyExpectations();

        // With the edit buffer holding a device preset no row was active before: none is after.
        device.loadPreset(0, "", "device");
        enterMode(c.mode);
        ASSERT_EQ(marks(), "uuu");
        auto& refused = expectAlert("Load Failure");
        doubleClick(1);
        ASSERT_TRUE(refused.matched());
        settle();
        EXPECT_EQ(marks(), "uuu");
        verifyExpectations();
    }
}

}  // namespace
