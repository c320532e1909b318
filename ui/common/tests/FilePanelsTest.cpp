/*
 * Verifies which file panel each FilePanels operation puts up and what it hands back. A table
 * gives every operation with the panel it should show; one loop runs each row twice, first with
 * paths chosen and then cancelled. The harness stands in for the real panel: an expectation is
 * registered before the operation runs, answers it, and keeps the panel's settings for comparison.
 * The file types depend on the last connected device, which SetUp makes the acoustic model and the
 * second test changes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FilePanels.h"
#include "ScreenHarness.h"

namespace {

using kit::PanelKind;

// One operation and the panel expected for it. The fields are filled by position in the table,
// with four bools in a row, so a new field or a changed order has to be carried through every row.
struct Row {
    std::string name;
    // Runs the operation and answers the chosen paths (empty for none).
    std::function<std::vector<std::string>()> run;
    PanelKind kind;
    std::string title, prompt;
    // files, folders and multiple are compared for open panels only; in the save rows they merely
    // describe the operation. newFolders is compared for both kinds.
    bool files, folders, multiple, newFolders;
    std::vector<std::string> types;
    std::string nameLabel, nameValue;
};

// Brings a single optional answer into the same form as a list, so that one Row type fits all
// operations and a cancelled panel is an empty list in either case.
std::vector<std::string> paths(const std::optional<kit::Url>& url) {
    return url ? std::vector<std::string>{url->path()} : std::vector<std::string>{};
}
std::vector<std::string> paths(const std::vector<kit::Url>& urls) {
    std::vector<std::string> out;
    for (const auto& url : urls) out.push_back(url.path());
    return out;
}

class FilePanelsTest : public ScreenHarness {
protected:
    void SetUp() override {
        // 0x240003 makes the expected extensions qorazqp for tones and qorazqa for backups. The
        // wav and bin types are the same for either model.
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(0x240003));
    }
};

TEST_F(FilePanelsTest, EachOperationShowsItsPanelAndAnswersOkAndCancel) {
    const std::vector<std::string> tone{"qorazqp"}, archive{"qorazqa"}, wav{"wav"}, bin{"bin"};
    // Each call sits in a lambda because it must not run until the loop has registered the panel
    // that will answer it. The unnamed restore row checks that an empty name leaves the title as
    // plain "Restore", with no trailing blank.
    const std::vector<Row> rows = {
        {"load", [] { return paths(FilePanels::chooseToneFileToLoad()); }, PanelKind::open,
         "Load Tone", "Load", true, false, false, false, tone, "", ""},
        {"import", [] { return paths(FilePanels::chooseToneFilesToImport()); }, PanelKind::open,
         "Import Tone", "Import", true, false, true, false, tone, "", ""},
        {"export folder", [] { return paths(FilePanels::chooseFolderToExportTones()); }, PanelKind::open,
         "Export Tones", "Export", false, true, false, true, tone, "", ""},
        {"save", [] { return paths(FilePanels::chooseToneFileToSave("Crunch")); }, PanelKind::save,
         "Save Tone", "Save", true, false, false, true, tone, "File Name:", "Crunch"},
        {"export", [] { return paths(FilePanels::chooseToneFileToExport("Clean")); }, PanelKind::save,
         "Export Tone", "Export", true, false, false, true, tone, "File Name:", "Clean"},
        {"ir import", [] { return paths(FilePanels::chooseImpulseResponseFilesToImport()); },
         PanelKind::open, "Import Impulse Response", "Import Impulse Responses", true, false, true,
         false, wav, "", ""},
        {"ir folder", [] { return paths(FilePanels::chooseFolderToExportImpulseResponses()); },
         PanelKind::open, "Export Impulse Response", "Export", false, true, false, true, wav, "", ""},
        {"ir export", [] { return paths(FilePanels::chooseImpulseResponseFileToExport("Room")); },
         PanelKind::save, "Export Impulse Response", "Export", true, false, false, true, wav,
         "File Name:", "Room"},
        {"binary", [] { return paths(FilePanels::chooseFolderToExportBinaryPresets()); },
         PanelKind::open, "Export Binary Presets", "Export Binary Presets", false, true, false, true,
         bin, "", ""},
        {"restore", [] { return paths(FilePanels::chooseBackupFileToRestore("Stage")); }, PanelKind::open,
         "Restore Stage", "Restore", true, false, false, false, archive, "", ""},
        {"restore unnamed", [] { return paths(FilePanels::chooseBackupFileToRestore("")); }, PanelKind::open,
         "Restore", "Restore", true, false, false, false, archive, "", ""},
        {"backup", [] { return paths(FilePanels::chooseBackupFileToSave("Stage")); }, PanelKind::save,
         "Back up Stage", "Back up", true, false, false, true, archive, "File Name:", "Stage"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string ext = row.types.front();
        // Two paths where several may be chosen, so that an operation returning just the first
        // would be caught. They already carry the row's extension and so must come back unchanged.
        const std::vector<std::string> chosen =
            row.multiple ? std::vector<std::string>{"/m/a." + ext, "/m/b." + ext}
                         : std::vector<std::string>{"/m/a." + ext};
        // Registered before run(), which shows the panel and returns its answer in one call. The
        // reference is kept because the settings can be read only afterwards.
        auto& ok = expectPanel(row.kind).choose(chosen);
        EXPECT_EQ(row.run(), chosen);
        // Stops here if no panel of this kind was shown, as there would be no settings to compare
        // below.
        ASSERT_TRUE(ok.matched());
        const auto& spec = ok.shown();
        EXPECT_EQ(spec.title, row.title);
        EXPECT_EQ(spec.prompt, row.prompt);
        EXPECT_EQ(spec.allowedFileTypes, row.types);
        // The filter says in words what it lists.
        const std::map<std::string, std::string> described{{"qorazqp", "Tone Files"},
                                                           {"qorazqa", "Backup Files"},
                                                           {"wav", "WAVE Files"},
                                                           {"bin", "Binary Preset Files"}};
        // at() throws for an extension that is not in the map, so a row with a new type needs an
        // entry there as well.
        EXPECT_EQ(spec.allowedFileTypesDescription, described.at(ext));
        EXPECT_EQ(spec.canCreateDirectories, row.newFolders);
        EXPECT_EQ(spec.nameFieldLabel, row.nameLabel);
        EXPECT_EQ(spec.nameFieldStringValue, row.nameValue);
        if (row.kind == PanelKind::open) {
            EXPECT_EQ(spec.canChooseFiles, row.files);
            EXPECT_EQ(spec.canChooseDirectories, row.folders);
            EXPECT_EQ(spec.allowsMultipleSelection, row.multiple);
        }

        // The first expectation has been used up by the run above, so the second run needs its
        // own.
        expectPanel(row.kind).cancel();
        EXPECT_EQ(row.run(), std::vector<std::string>{});
        // Called inside the loop while the row's trace is in force, so an unmet expectation is
        // reported under the operation it belongs to.
        verifyExpectations();
    }
}

TEST_F(FilePanelsTest, SaveAnswerWithoutExtensionGetsTheFirstTypeAndTypesFollowTheModel) {
    // Replaces the answer from SetUp, so the same save operation must now offer the electric type
    // instead of the acoustic one.
    bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(0x240002));
    // The chosen path has no extension. The operation has to add the first allowed type itself:
    // /m/Crunch becomes /m/Crunch.qorzqp.
    auto& panel = expectPanel(PanelKind::save).choose({"/m/Crunch"});
    EXPECT_EQ(paths(FilePanels::chooseToneFileToSave("Crunch")), std::vector<std::string>{"/m/Crunch.qorzqp"});
    EXPECT_EQ(panel.shown().allowedFileTypes, std::vector<std::string>{"qorzqp"});

    // With the bridge detached no model can be read, yet the panel still needs a filter; the
    // electric backup type is what it must fall back on.
    bridge().detach();
    auto& restore = expectPanel(PanelKind::open).choose({"/m/b.qorzqa"});
    EXPECT_TRUE(FilePanels::chooseBackupFileToRestore("Stage"));
    EXPECT_EQ(restore.shown().allowedFileTypes, std::vector<std::string>{"qorzqa"});
}

}  // namespace
