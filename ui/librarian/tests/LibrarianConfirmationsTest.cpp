// The librarian's questions before an operation goes on, and the notice after a copy. Every
// alert is answered through the fixture's scripted presenter.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LibrarianTestSupport.h"
#include "UserDefaults.h"

namespace {

using Mode = LibrarianMode;

// Asks the panel's confirmation questions directly, without starting the operations behind them,
// and compares texts, buttons and return values. Whether a question appears depends on shared
// state: the two warning defaults, the unsaved-changes flag, the copy count, the mode and the
// picked rows. A test therefore sets that state first, then scripts the alert, and only then asks.
// The answer 1000 is the first button and 1001 the second, and a question returns true when the
// operation may go on.
class Confirmations : public LivePanelTest {
protected:
    // Both warnings are switched on, since a warning that is off lets the operation go on without
    // an alert.
    void SetUp() override {
        LivePanelTest::SetUp();
        defaults().setBool("WarnOfUnsavedChanges", true);
        defaults().setBool("WarnOfDeviceToneOverwrite", true);
        showPanel();
    }
    bool warnsOfUnsavedChanges() { return defaults().boolForKey("WarnOfUnsavedChanges"); }
};

// Each table row is asked twice, once with the second button and once with the first, and must
// return true and then false. The copy notice has a single button and is shown only once.
TEST_F(Confirmations, EachQuestionShowsItsTextsAndProceedsOnItsSecondButton) {
    ASSERT_EQ(panel->connectedDeviceName, "Qor30Zr");
    const std::string unsaved = "Stop warning of unsaved changes";
    const std::string overwrite = "Stop warning of librarian item overwrite";
    const std::vector<std::string> cancelContinue = {"Cancel", "Continue"};
    struct Case {
        const char* what;
        // Prepares the panel for the question; null where the reset state at the top of the loop
        // is enough.
        std::function<void(LibrarianViewController&)> before;
        std::function<bool(LibrarianViewController&)> ask;
        std::string title;
        std::string text;
        std::string suppression;
        std::vector<std::string> buttons;
    };
    const auto dirty = [](LibrarianViewController& p) { p.dirtyStateValue = true; };
    // With the overwrite warning off, the unsaved-changes question is the one left to appear for a
    // paste or import that touches the active preset.
    const auto onlyUnsaved = [this](LibrarianViewController& p) {
        p.dirtyStateValue = true;
        defaults().setBool("WarnOfDeviceToneOverwrite", false);
    };
    // Presets are named in banks of four: index 5 is the second slot of the second bank, <02B>,
    // and indexes 2 to 4 run from <01C> to <02A>. Impulse responses are numbered from 1, so
    // indexes 2 to 4 read 3 through 5.
    const Case cases[] = {
        {"A: loading over unsaved changes", dirty, [](auto& p) { return p.shouldDiscardChangesBeforeLoading(); },
         "Unsaved Changes",
         "The active preset contains unsaved changes. Would you like to discard these changes, and continue loading?",
         unsaved, {"No", "Yes"}},
        {"B: saving into slot 5", nullptr, [](auto& p) { return p.shouldSaveToneToDeviceAtIndex(5); },
         "Overwrite Device Preset",
         "This operation will overwrite the preset in slot <02B> on your Qor30Zr.  Would you like to continue?",
         overwrite, cancelContinue},
        {"C: pasting three presets", [](auto& p) { p.itemCopyCount = 3; },
         [](auto& p) { return p.shouldPasteItems(0, 2, true); }, "Overwrite Device Presets",
         "This paste operation will overwrite preset <01A> through <01C> on your Qor30Zr. Would you like to continue?",
         overwrite, cancelContinue},
        {"C: pasting one preset", [](auto& p) { p.itemCopyCount = 1; },
         [](auto& p) { return p.shouldPasteItems(3, 3, false); }, "Overwrite Device Preset",
         "This paste operation will overwrite preset <01D> on your Qor30Zr. Would you like to continue?", overwrite,
         cancelContinue},
        {"C: pasting over unsaved changes",
         [onlyUnsaved](auto& p) {
             // Sets the flag and the default first; the copy count is needed as well, because a
             // paste without a held copy is refused before any question.
             onlyUnsaved(p);
             p.itemCopyCount = 1;
         },
         [](auto& p) { return p.shouldPasteItems(2, 2, true); }, "Unsaved Changes",
         "The active preset has unsaved changes, and this paste operation will discard those changes. Would you like "
         "to continue?",
         unsaved, cancelContinue},
        {"C: pasting one impulse response",
         [](auto& p) {
             p.itemCopyCount = 1;
             p.currentMode = Mode::impulseResponse;
         },
         [](auto& p) { return p.shouldPasteItems(0, 0, false); }, "Overwrite Impulse Response",
         "This paste operation will overwrite Impulse Response 1 on your Qor30Zr. Would you like to continue?",
         overwrite, cancelContinue},
        {"D: importing three presets", nullptr, [](auto& p) { return p.shouldImportItems(2, 4, false); },
         "Overwrite Device Presets",
         "This import operation will overwrite preset <01C> through <02A> on your Qor30Zr. Would you like to "
         "continue?",
         overwrite, cancelContinue},
        {"D: importing impulse responses", [](auto& p) { p.currentMode = Mode::impulseResponse; },
         [](auto& p) { return p.shouldImportItems(2, 4, true); }, "Overwrite Impulse Responses",
         "This import operation will overwrite Impulse Response 3 through 5 on your Qor30Zr. Would you like to "
         "continue?",
         overwrite, cancelContinue},
        {"D: importing over unsaved changes", onlyUnsaved, [](auto& p) { return p.shouldImportItems(2, 2, true); },
         "Unsaved Changes",
         "The active preset has unsaved changes, and this import operation will discard those changes. Would you "
         "like to continue?",
         unsaved, cancelContinue},
        {"E: exporting unsaved changes", dirty, [](auto& p) { return p.shouldExportWithUnsavedChanges(); },
         "Unsaved Changes",
         "The active preset will be exported, but it contains unsaved changes. These changes will not be included "
         "when you export the preset. Would you like to continue?",
         unsaved, cancelContinue},
        {"F: backing up unsaved changes", dirty, [](auto& p) { return p.shouldBackupWithUnsavedChanges(); },
         "Unsaved Changes",
         "The current preset has unsaved changes. These changes will not be included in the backup. Would you like "
         "to continue?",
         unsaved, cancelContinue},
        {"G: reordering the active preset", dirty, [](auto& p) { return p.shouldDiscardChangesBeforeReorder(); },
         "Unsaved Changes",
         "To complete this reordering operation, the active preset must be reloaded, and changes to it will be "
         "lost. Would you like to discard these changes, and continue loading?",
         unsaved, cancelContinue},
        {"H: a long reorder", nullptr, [](auto& p) { return p.shouldReorder(75.6); }, "Reorder Device Presets",
         "This reorder operation will take approximately 1 minute, 15 seconds. Would you like to continue?", "",
         cancelContinue},
        {"I: the copy notice", nullptr,
         [](auto& p) {
             // The notice asks nothing, so a fixed true lets it share the table with the
             // questions.
             p.showActivePresetChangesNotCopiedNotice();
             return true;
         },
         "Unsaved Changes",
         "The active preset was copied, but it contains unsaved changes. These changes will not be included when you "
         "paste the preset.",
         unsaved, {"OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the preparation of an earlier row changed: onlyUnsaved switches this default
        // off, and other rows set the flag or the mode. The copy count is left alone, as the paste
        // rows set their own.
        defaults().setBool("WarnOfDeviceToneOverwrite", true);
        panel->dirtyStateValue = false;
        panel->currentMode = Mode::devicePreset;
        if (c.before) c.before(*panel);
        // With two buttons the second one is the consent; the notice has only its first button,
        // which is 1000.
        auto& alert = expectAlert(c.title).answer(c.buttons.size() > 1 ? 1001 : 1000);
        EXPECT_TRUE(c.ask(*panel));
        ASSERT_TRUE(alert.matched());
        const kit::AlertSpec shown = alert.shown();
        verifyExpectations();
        EXPECT_EQ(shown.informativeText, c.text);
        // The long reorder has an empty suppression text, which here means that no box may be
        // offered.
        EXPECT_EQ(shown.showsSuppressionButton, !c.suppression.empty());
        if (!c.suppression.empty()) {
            EXPECT_EQ(shown.suppressionTitle, c.suppression);
        }
        EXPECT_EQ(shown.buttons, c.buttons);
        // The first button refuses.
        if (c.buttons.size() > 1) {
            // Prepares the state again, so that the refusal is tested under the same conditions as
            // the consent.
            if (c.before) c.before(*panel);
            expectAlert(c.title).answer(1000);
            EXPECT_FALSE(c.ask(*panel));
            verifyExpectations();
        }
    }
}

// Covers the wording of the duration and then the limit from which a reorder asks at all.
TEST_F(Confirmations, LongReordersAskWithTheirDuration) {
    struct Case {
        double seconds;
        std::string text;
    };
    // Fractions of a second are dropped, so 75.6 reads 15 seconds after the minute. Larger units
    // appear only when reached, and smaller ones then stay even at zero. 7325 is 2 × 3600 + 2 × 60
    // + 5; the hour part is followed by two spaces, and the comparison is exact.
    const Case cases[] = {{45, "45 seconds"},
                          {61, "1 minute, 1 second"},
                          {75.6, "1 minute, 15 seconds"},
                          {120, "2 minutes, 0 seconds"},
                          {3600, "1 hour,  0 minutes, 0 seconds"},
                          {7325, "2 hours,  2 minutes, 5 seconds"},
                          {1, "1 second"}};
    for (const Case& c : cases) EXPECT_EQ(LibrarianViewController::reorderDurationText(c.seconds), c.text) << c.seconds;
    // 14.9 s goes on without asking; 15.0 s asks.
    EXPECT_TRUE(panel->shouldReorder(14.9));
    expectAlert("Reorder Device Presets").answer(1000);
    // Exactly 15 seconds already belongs to the reorders that ask, and the first button refuses
    // it.
    EXPECT_FALSE(panel->shouldReorder(15.0));
}

// The steps build on each other: the flag and the copy count set here stay in force while the
// defaults are switched, and the ticked boxes near the end change the defaults themselves.
TEST_F(Confirmations, TheWarningDefaultsDecideWhatIsAskedAndATickedBoxSwitchesThemOff) {
    panel->dirtyStateValue = true;
    panel->itemCopyCount = 1;
    // With the unsaved-changes warning off only the overwrite questions remain.
    defaults().setBool("WarnOfUnsavedChanges", false);
    EXPECT_TRUE(panel->shouldDiscardChangesBeforeLoading());
    EXPECT_TRUE(panel->shouldExportWithUnsavedChanges());
    EXPECT_TRUE(panel->shouldBackupWithUnsavedChanges());
    EXPECT_TRUE(panel->shouldDiscardChangesBeforeReorder());
    // Governed by the same default as the questions above, so the notice stays away too.
    panel->showActivePresetChangesNotCopiedNotice();
    expectAlert("Overwrite Device Preset").answer(1001);
    // The active preset is affected and has unsaved changes, but with that warning off the paste
    // goes on to the overwrite question.
    EXPECT_TRUE(panel->shouldPasteItems(2, 2, true));
    expectAlert("Overwrite Device Preset").answer(1001);
    EXPECT_TRUE(panel->shouldImportItems(2, 2, true));
    verifyExpectations();
    // With both off nothing is asked.
    defaults().setBool("WarnOfDeviceToneOverwrite", false);
    // The same paste that was asked about a moment ago now returns true without an alert.
    EXPECT_TRUE(panel->shouldPasteItems(2, 2, true));
    EXPECT_TRUE(panel->shouldSaveToneToDeviceAtIndex(2));

    // A ticked box with Cancel switches the default off and still cancels.
    defaults().setBool("WarnOfUnsavedChanges", true);
    expectAlert("Unsaved Changes").tickSuppression().answer(1000);
    EXPECT_FALSE(panel->shouldBackupWithUnsavedChanges());
    // The box counts whichever button ends the alert: the operation is cancelled, and the warning
    // is off from now on.
    EXPECT_FALSE(warnsOfUnsavedChanges());
    defaults().setBool("WarnOfDeviceToneOverwrite", true);
    expectAlert("Overwrite Device Preset").tickSuppression().answer(1000);
    EXPECT_FALSE(panel->shouldSaveToneToDeviceAtIndex(2));
    EXPECT_FALSE(defaults().boolForKey("WarnOfDeviceToneOverwrite"));
    // The notice's box too.
    defaults().setBool("WarnOfUnsavedChanges", true);
    expectAlert("Unsaved Changes").tickSuppression();
    // No button is scripted for the notice, only the ticked box; the default has to change even
    // though nothing is being decided.
    panel->showActivePresetChangesNotCopiedNotice();
    EXPECT_FALSE(warnsOfUnsavedChanges());

    // A save with several picked rows is refused without a question.
    list->applySelectionState(0, SelectionState::editSelected, true);
    list->applySelectionState(1, SelectionState::editSelected, true);
    captureStandardOutput();
    // The overwrite warning is off at this point, and a save to slot 2 passed that way earlier, so
    // the refusal comes from the two picked rows and not from a question.
    EXPECT_FALSE(panel->shouldSaveToneToDeviceAtIndex(0));
    EXPECT_EQ(capturedStandardOutput(),
              "!!!LibrarianViewController.shouldSaveToneToDeviceAtIndex: Logic Error. We cannot import a preset when a "
              "multi-selection exists!!!\n");
    // A paste without a copy.
    panel->itemCopyCount.reset();
    captureStandardOutput();
    EXPECT_FALSE(panel->shouldPasteItems(0, 0, false));
    EXPECT_EQ(capturedStandardOutput(),
              "!!!LibrarianViewController.shouldOverwriteTones: Logic Error: shouldPasteItems should not be called "
              "when self.itemCopyCount is nil!!!\n");
}

// The shade marks the rows that would be overwritten. It must be in the view tree while the alert
// is up and gone afterwards, whichever button was pressed.
TEST_F(Confirmations, TheShadeCoversARangeOnlyWhileItsQuestionIsUp) {
    const auto grouper = list->highlightGrouper;
    ASSERT_TRUE(grouper);
    // Written only by the callbacks that run while an alert is up, so its value tells what was on
    // screen at that moment.
    bool shadedWhileAsked = false;
    for (const long answer : {1001L, 1000L}) {
        SCOPED_TRACE(answer);
        panel->itemCopyCount = 2;
        // whileShown runs its callback before the alert is answered; the shade could not be seen
        // after the call, because it is removed by then.
        expectAlert("Overwrite Device Presets").answer(answer).whileShown([&] {
            shadedWhileAsked = grouper->superview() != nullptr;
        });
        EXPECT_EQ(panel->shouldPasteItems(1, 2, false), answer == 1001);
        EXPECT_TRUE(shadedWhileAsked);
        // Checked after consent and after refusal, since a shade removed on one path only would
        // stay over the list.
        EXPECT_EQ(grouper->superview(), nullptr);
    }
    // One item never shows it.
    panel->itemCopyCount = 1;
    expectAlert("Overwrite Device Preset").answer(1001).whileShown([&] {
        shadedWhileAsked = grouper->superview() != nullptr;
    });
    EXPECT_TRUE(panel->shouldPasteItems(1, 1, false));
    // The loop left the flag true, so false here proves that the callback ran and found no shade
    // over a single row.
    EXPECT_FALSE(shadedWhileAsked);
    // An import of a range: shown while asked, removed after.
    expectAlert("Overwrite Device Presets").answer(1000).whileShown([&] {
        shadedWhileAsked = grouper->superview() != nullptr;
    });
    EXPECT_FALSE(panel->shouldImportItems(0, 3, false));
    // The flag was false before this alert, so true can only come from its own callback, with the
    // shade over rows 0 to 3.
    EXPECT_TRUE(shadedWhileAsked);
    EXPECT_EQ(grouper->superview(), nullptr);
}

}  // namespace
