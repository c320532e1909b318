// The slots a librarian operation acts on, and the transfers between the simulated vezurozer's
// slots and real files, one command per item, run on the background queue.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "LibrarianTestSupport.h"

namespace {

using Mode = LibrarianMode;
using Target = LibrarianViewController::ImportTarget;

// Fixture for tests that start with the panel on show. Exports and imports go through
// onBackground, while the predicates and target lookups are called straight from the test.
class Transfers : public LivePanelTest {
protected:
    void SetUp() override {
        LivePanelTest::SetUp();
        showPanel();
    }

    // Runs work on the background queue, as the operations do, and waits for its answer.
    template <class Work>
    auto onBackground(Work work) {
        // The promise takes its type from what work returns, so one helper serves the optional
        // counts of exports and the bools of imports. Work must return a value, as set_value is
        // given its result.
        std::promise<decltype(work())> done;
        auto answer = done.get_future();
        // The block refers to work and done on this stack frame, so the function must not return
        // before the answer is ready. The wait runs in 1 ms slices with pump() between them,
        // because a plain get() would stop this thread from serving anything the operation needs
        // from it.
        backgroundQueue().async([&] { done.set_value(work()); });
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) pump();
        return answer.get();
    }
};

// In the marks, one letter stands for one row: u is neither picked nor active, a is active, e is
// picked, and A is both. Picked rows take precedence over the active one, so "ueauu" exports slot
// 1 and not slot 2.
TEST_F(Transfers, PredicatesAndTargetsFollowTheSelection) {
    struct Case {
        Mode mode;
        std::string marks;
        bool save, exports, imports;
        std::optional<LibrarianViewController::ExportTarget> exportTarget;
    };
    // Saving and importing need exactly one target, exporting at least one: "eeauu" can export
    // slots 0 and 1 but cannot save or import. In impulse response mode saving is off and an
    // active row alone is no target, hence the all-false "uuauu" there.
    const Case cases[] = {
        {Mode::devicePreset, "uuuuu", false, false, false, std::nullopt},
        {Mode::devicePreset, "uuauu", true, true, true, {{{2}, true}}},
        {Mode::devicePreset, "ueauu", true, true, true, {{{1}, false}}},
        // One picked row that is also the active one.
        {Mode::devicePreset, "uuAuu", true, true, true, {{{2}, false}}},
        {Mode::devicePreset, "eeauu", false, true, false, {{{0, 1}, false}}},
        {Mode::devicePreset, "eAuue", false, true, false, {{{0, 1, 4}, true}}},
        {Mode::impulseResponse, "uuauu", false, false, false, std::nullopt},
        {Mode::impulseResponse, "uueuu", false, true, true, {{{2}, false}}},
        {Mode::impulseResponse, "ueeuu", false, true, false, {{{1, 2}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + " " + c.marks);
        panel->currentMode = c.mode;
        pick(c.marks);
        EXPECT_EQ(panel->hasValidSaveTarget(), c.save);
        EXPECT_EQ(panel->hasValidExportTarget(), c.exports);
        EXPECT_EQ(panel->hasValidImportTarget(), c.imports);
        // Capture starts before the call because the log is part of the result: a valid target
        // must print nothing, a missing one exactly one message.
        captureStandardOutput();
        EXPECT_EQ(panel->getExportTargetData(), c.exportTarget);
        EXPECT_EQ(capturedStandardOutput(),
                  c.exportTarget ? ""
                                 : "!!!LibrarianViewController.getExportTargetData: Logic Error: there is no export "
                                   "target!!!\n");
    }
}

// A run starts at the single picked row or else at the active one, and moves up when it would pass
// the last row. With five rows, three files starting at slot 3 would need slot 5, so the run
// becomes 2 to 4. Target holds the first slot, the last slot, whether the active preset gets
// overwritten, and the active slot.
TEST_F(Transfers, ImportTargetsSlideBackToFitTheList) {
    struct Case {
        std::string marks;
        int64_t count;
        std::optional<Target> target;
    };
    const Case cases[] = {
        // Three files with the active row on slot 3: slots 2 to 4.
        {"uuuau", 3, Target{2, 4, true, 3}},
        {"auuuu", 3, Target{0, 2, true, 0}},
        // One file with one picked row targets it, another row being active.
        {"aueuu", 1, Target{2, 2, false, 0}},
        // The row the user sees as active starts the run; it counts as active preset only
        // when it is not picked.
        {"uAeuu", 2, Target{1, 2, false, 1}},
        {"uuuua", 5, Target{0, 4, true, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marks + " " + std::to_string(c.count));
        pick(c.marks);
        EXPECT_EQ(panel->getItemImportTargetDataForItemCount(c.count), c.target);
    }
    // No start.
    pick("uuuuu");
    captureStandardOutput();
    EXPECT_EQ(panel->getItemImportTargetDataForItemCount(1), std::nullopt);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!LibrarianViewController.getItemImportTargetDataForItemCount: Logic Error: "
              "self.listViewController!.indexOfActiveOrActiveEditSelectedItem() should not return nil!!!\n");
    // More items than rows.
    pick("uauuu");
    // Row 1 is active and gives a valid start, so the refusal comes from the count alone: 6 items
    // for 5 rows. The wording follows the mode.
    for (const auto& [mode, text] : {std::pair{Mode::devicePreset, "6 presets were selected for import, which exceeds "
                                                                    "the maximum of 5."},
                                     std::pair{Mode::impulseResponse, "6 impulse responses were selected for import, "
                                                                      "which exceeds the maximum of 5."}}) {
        panel->currentMode = mode;
        // The alert has to be expected before the call that raises it. verifyExpectations() at the
        // end of each pass settles it before the next mode expects the same title.
        auto& alert = expectAlert("Import Failure");
        EXPECT_EQ(panel->getItemImportTargetDataForItemCount(6), std::nullopt);
        ASSERT_TRUE(alert.matched());
        EXPECT_EQ(alert.shown().informativeText, text);
        EXPECT_EQ(alert.shown().buttons, std::vector<std::string>{"OK"});
        verifyExpectations();
    }
}

// Indices and paths pair up by position, not by slot number: slot 3 goes to paths[1].
TEST_F(Transfers, ExportsWriteEachSlotIntoItsFileInOrder) {
    device.takeSlotCommands();
    // The names hold a space, a percent sequence, a # and a non-ASCII letter, and must reach the
    // command unchanged. Read as an escaped URL, "%41" would turn into "A" and the # would end the
    // path.
    const std::vector<std::string> paths = {(folder().path() / "Clean tone.qorzqp").string(),
                                            (folder().path() / "a%41#1.qorzqp").string(),
                                            (folder().path() / "Überdrive.qorzqp").string()};
    EXPECT_EQ(onBackground([&] { return panel->exportItemsAtIndices({0, 3, 4}, paths); }), 3);
    EXPECT_EQ(commands(), (std::vector<std::string>{"exportPresetFromDeviceAtIndex 0 file://" + paths[0],
                                                    "exportPresetFromDeviceAtIndex 3 file://" + paths[1],
                                                    "exportPresetFromDeviceAtIndex 4 file://" + paths[2]}));
    // The simulated vezurozer writes a preset's name as the file's content, so the text shows
    // which slot landed in which file.
    EXPECT_EQ(read(paths[0]), "Clean");
    EXPECT_EQ(read(paths[1]), "Ambient");
    EXPECT_EQ(read(paths[2]), "Bass");

    // Impulse responses; the second command fails and the third is never sent.
    panel->currentMode = Mode::impulseResponse;
    device.setImpulseResponses({"Room", "Hall", "Plate"});
    device.takeSlotCommands();
    device.failCommand("exportImpulseResponseFromDeviceAtIndex", 2, 3);
    const std::vector<std::string> irPaths = {file("r1", ""), file("r2", ""), file("r3", "")};
    // A failure gives no count at all, not the number of files finished before it. The failing
    // command was itself sent, so two commands are expected, and the first file keeps its content.
    EXPECT_EQ(onBackground([&] { return panel->exportItemsAtIndices({0, 1, 2}, irPaths); }), std::nullopt);
    EXPECT_EQ(commands(), (std::vector<std::string>{"exportImpulseResponseFromDeviceAtIndex 0 file://" + irPaths[0],
                                                    "exportImpulseResponseFromDeviceAtIndex 1 file://" + irPaths[1]}));
    EXPECT_EQ(read(irPaths[0]), "Room");

    // Lists of unequal length send nothing.
    bridge().clear();
    captureStandardOutput();
    // Called directly on the test thread, since the size check returns before any command is sent.
    EXPECT_EQ(panel->exportItemsAtIndices({0, 1}, {irPaths[0]}), std::nullopt);
    EXPECT_EQ(capturedStandardOutput(),
              "!!!LibrarianViewController.exportItemsAtIndices: logic error: indices and paths arrays are not of equal "
              "size!!!\n");
    EXPECT_TRUE(commands().empty());
    // Two empty lists are of equal length, so this is a success with a count of 0, distinct from
    // the nullopt of a failure.
    EXPECT_EQ(panel->exportItemsAtIndices({}, {}), 0);
}

TEST_F(Transfers, ImportsWriteTheRunThenReadItsNamesAndReloadTheActivePreset) {
    device.takeSlotCommands();
    // The second argument is the file's content, which the simulated vezurozer takes as the
    // preset's name on import.
    const std::vector<std::string> paths = {file("My tone #1.qorzqp", "Fuzz"), file("b%41.qorzqp", "Jazz"),
                                            file("Ölfass.qorzqp", "Surf")};
    pick("uuuau");
    const auto target = panel->getItemImportTargetDataForItemCount(3);
    ASSERT_EQ(target, (Target{2, 4, true, 3}));
    EXPECT_TRUE(onBackground([&] { return panel->importItemsFromPaths(paths, *target); }));
    // The syncing flag must be down again when the import returns, after a success as well as
    // after the failure further below.
    EXPECT_FALSE(panel->isSyncingListView);
    EXPECT_EQ(commands(), (std::vector<std::string>{"importPresetToDeviceAtIndex 2 file://" + paths[0],
                                                    "importPresetToDeviceAtIndex 3 file://" + paths[1],
                                                    "importPresetToDeviceAtIndex 4 file://" + paths[2]}));
    // The active preset was overwritten: it is loaded again.
    const auto writes = bridge().writes();
    // Stops the test here if nothing was written, as back() on an empty list is undefined.
    ASSERT_FALSE(writes.empty());
    // The reload has to be the last write: sent before slot 3 was overwritten, it would load the
    // old preset. Its value is the active slot 3, not the run's first slot 2.
    EXPECT_EQ(writes.back().paramID, "currentDevicePresetIndex");
    EXPECT_EQ(writes.back().value, PlatformValue::integer(3));
    settleWaits();
    EXPECT_EQ(panel->itemNames, (std::vector<std::string>{"Clean", "Crunch", "Fuzz", "Jazz", "Surf"}));
    // Locations count four letters to a number, so index 4 is the first of the second group: 4 / 4
    // + 1 = 2 and 4 % 4 = 0 give 02A.
    EXPECT_EQ(list->itemAtIndex(4)->itemLabel, "<02A> Surf");

    // Onto a picked active row: nothing is reloaded.
    device.takeSlotCommands();
    pick("uuAuu");
    const auto onPicked = panel->getItemImportTargetDataForItemCount(1);
    ASSERT_EQ(onPicked, (Target{2, 2, false, 2}));
    EXPECT_TRUE(onBackground([&] { return panel->importItemsFromPaths({paths[1]}, *onPicked); }));
    // The single write is the import itself; a reload would add a second.
    EXPECT_EQ(bridge().writes().size(), 1u);

    // A failure on the second of three stops there; the first stays imported.
    device.takeSlotCommands();
    device.failCommand("importPresetToDeviceAtIndex", 2, 3);
    EXPECT_FALSE(onBackground([&] { return panel->importItemsFromPaths(paths, Target{0, 2, false, 0}); }));
    EXPECT_FALSE(panel->isSyncingListView);
    EXPECT_EQ(commands().size(), 2u);
    // Slot 0 took "Fuzz" from the first file, slot 1 kept "Crunch" because its import failed, and
    // slot 2 still holds "Jazz" from the import onto the picked row.
    EXPECT_EQ(device.presetNamesNow(), (std::vector<std::string>{"Fuzz", "Crunch", "Jazz", "Jazz", "Surf"}));
}

TEST_F(Transfers, TheCopyFolderIsMadeWhenMissing) {
    const auto copies = panel->itemCopyTargetFolderURL();
    ASSERT_TRUE(copies);
    // The folder must exist on disk by the time the call returns, so that a caller can copy into
    // it without another step.
    EXPECT_TRUE(std::filesystem::is_directory(*copies));
    EXPECT_EQ(std::filesystem::path(*copies).filename(), "QorTemp");
}

}  // namespace
