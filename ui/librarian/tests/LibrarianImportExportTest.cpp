// The librarian's import of files into slots and export of slots into a folder, against the
// simulated vezurozer and real files in the test's folder: the panels, the file names, the
// replace question, the overlay and the failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LibrarianFiles.h"
#include "LibrarianOperationTestSupport.h"
#include "TestPaths.h"

namespace {

using Mode = LibrarianMode;

class ImportExport : public LibrarianOperationTest {
protected:
    void SetUp() override {
        LibrarianOperationTest::SetUp();
        std::filesystem::create_directories(exports);
    }

    void acoustic() {
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(0x240003));
    }

    // The files of the export folder, by name, with their contents.
    Strings exported() {
        Strings files;
        for (const auto& entry : std::filesystem::directory_iterator(exports))
            files.push_back(entry.path().filename().string() + "=" + read(entry.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    }

    // Exports the marked rows into the export folder through the button and its panel.
    void exportRows(const std::string& marks) {
        pick(marks);
        expectPanel(kit::PanelKind::open).choose({exports.string()});
        panel->exportButtonClicked();
        settle();
    }

    const std::filesystem::path exports = folder().path() / "Exports";
};

TEST_F(ImportExport, FileNamesKeepOnlyWholeAllowedCharacters) {
    const struct {
        const char* name;
        const char* filtered;
    } cases[] = {
        {"Blues/Rock: Lead #2", "BluesRock Lead 2"},
        {"Caf\xC3\xA9", "Caf"},
        // A letter with a combining accent is one character, and not an allowed one.
        {"Cafe\xCC\x81", "Caf"},
        // The keycap "1" is a digit with a variation selector and the keycap mark.
        {"\x31\xEF\xB8\x8F\xE2\x83\xA3 Amp", " Amp"},
        {"K+(x)=1.0!_-", "K+(x)=1.0!_-"},
        {"a%41\tb", "a41b"},
        {"\xFF\xFE" "ok", "ok"},
        // Bytes that spell a letter only in an overlong form are no letter.
        {"a\xE0\x81\x81" "b\xF0\x80\x81\x81", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibrarianViewController::filteredFileName(c.name, LibrarianViewController::exportFileNameCharacters),
                  c.filtered);
    }
}

TEST_F(ImportExport, ExportNamesAreNeverEmptyDotOnlyOrRepeated) {
    struct Case {
        const char* what;
        bool acoustic;
        Mode mode;
        Strings files;
    };
    const Case cases[] = {
        {"presets", false, Mode::devicePreset,
         {"BluesRock Lead 2.qorzqp", "Preset 01B.qorzqp", "Preset 01C.qorzqp", "Preset 01D.qorzqp", "Clean.qorzqp",
          "Clean 2.qorzqp", "clean 3.qorzqp", "Preset 02D.qorzqp"}},
        {"acoustic presets", true, Mode::devicePreset,
         {"BluesRock Lead 2.qorazqp", "Preset 01B.qorazqp", "Preset 01C.qorazqp", "Preset 01D.qorazqp",
          "Clean.qorazqp", "Clean 2.qorazqp", "clean 3.qorazqp", "Preset 02D.qorazqp"}},
        {"impulse responses", false, Mode::impulseResponse,
         {"BluesRock Lead 2", "Impulse Response 2", "Impulse Response 3", "Impulse Response 4", "Clean", "Clean 2",
          "clean 3", "Impulse Response 8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.acoustic) acoustic();
        panel->currentMode = c.mode;
        panel->itemNames = {"Blues/Rock: Lead #2", "", "..", "///", "Clean", "Clean", "clean", "\xC3\xA9\xC3\xA9"};
        const auto paths = panel->exportFilePaths(exports.string() + "/", {0, 1, 2, 3, 4, 5, 6, 7});
        ASSERT_TRUE(paths);
        Strings names;
        for (const std::string& path : *paths) {
            EXPECT_EQ(std::filesystem::path(path).parent_path(), exports);
            names.push_back(std::filesystem::path(path).filename().string());
        }
        EXPECT_EQ(names, c.files);
    }
}

TEST_F(ImportExport, ExportsWriteTheSlotsIntoTheChosenFolder) {
    acoustic();
    exportRows("eueue");
    EXPECT_EQ(exported(), (Strings{"Bass.qorazqp=Bass", "Clean.qorazqp=Clean", "Lead.qorazqp=Lead"}));
    EXPECT_EQ(overlay.take(), Strings{"hide"});

    // Only the active row: the unsaved-changes question comes before the panel.
    panel->dirtyStateValue = true;
    expectAlert("Unsaved Changes").answer(1000);
    pick("uuauu");
    panel->exportButtonClicked();
    settle();
    verifyExpectations();

    // A cancelled panel does nothing.
    device.takeSlotCommands();
    expectPanel(kit::PanelKind::open).cancel();
    pick("euuuu");
    panel->exportButtonClicked();
    settle();
    EXPECT_TRUE(bridge().writes().empty());
    EXPECT_TRUE(overlay.take().empty());
}

// Three Exports in a row, each panel answered with the folder it opened in (Export pressed with
// nothing typed), as in the demonstration, whose home is its own folder: every file lands in that
// folder, and nothing beside it.
TEST_F(ImportExport, ExportsInARowStayInTheFolderThePanelOpenedIn) {
    const std::filesystem::path demo = folder().path() / "Demo Home";
    std::filesystem::create_directories(demo);
    const char* oldHome = std::getenv("HOME");
    const std::string kept = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", demo.c_str(), 1);
    Strings openedIn;
    for (const char* marks : {"euuuu", "ueuuu", "uueuu"}) {
        SCOPED_TRACE(marks);
        auto& chooser = expectPanel(kit::PanelKind::open).chooseWhereOpened();
        pick(marks);
        panel->exportButtonClicked();
        settle();
        ASSERT_TRUE(chooser.matched());
        openedIn.push_back(chooser.shown().directory);
    }
    if (oldHome != nullptr) {
        ::setenv("HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    EXPECT_EQ(openedIn, (Strings{demo.string(), demo.string(), demo.string()}));
    Strings files;
    for (const auto& entry : std::filesystem::directory_iterator(demo))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Strings{"Clean.qorzqp", "Crunch.qorzqp", "Lead.qorzqp"}));
    Strings beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder().path()))
        if (entry.path().extension() == ".qorzqp") beside.push_back(entry.path().filename().string());
    EXPECT_TRUE(beside.empty()) << beside.front();
}

TEST_F(ImportExport, SixteenPresetExportsShowTheOverlay) {
    sixteenPresets();
    for (const int rows : {15, 16}) {
        SCOPED_TRACE(rows);
        std::filesystem::remove_all(exports);
        std::filesystem::create_directories(exports);
        exportRows(std::string(size_t(rows), 'e') + std::string(size_t(16 - rows), 'u'));
        EXPECT_EQ(exported().size(), size_t(rows));
        const Strings expected =
            rows == 16 ? Strings{"countdown Exporting Device Presets... 0.392635", "hide"} : Strings{"hide"};
        EXPECT_EQ(overlay.take(), expected);
    }
}

TEST_F(ImportExport, AnExportThatStopsEarlyReportsItsFailure) {
    device.failCommand("exportPresetFromDeviceAtIndex", 2, 3);
    auto& failure = expectAlert("Export Failure");
    exportRows("eeeuu");
    ASSERT_TRUE(failure.matched());
    EXPECT_EQ(failure.shown().informativeText, "An error occurred while exporting the item. Please try again.");
    // The file written before the failure stays.
    EXPECT_EQ(exported(), Strings{"Clean.qorzqp=Clean"});
    EXPECT_EQ(commands().size(), 2u);
}

TEST_F(ImportExport, ExistingFilesAreReplacedOnlyWhenTheUserSaysSo) {
    Strings all;
    for (int index = 0; index < 11; ++index) all.push_back((exports / ("T" + std::to_string(index) + ".qorzqp")).string());
    const auto existing = [&](size_t count) {
        std::filesystem::remove_all(exports);
        std::filesystem::create_directories(exports);
        for (size_t index = 0; index < count; ++index) std::ofstream(all[index]) << "old";
    };
    struct Case {
        size_t existing;
        std::string question;
    };
    const Case cases[] = {
        {1, "T0.qorzqp already exists. Would you like to continue and replace it?"},
        {2, "T0.qorzqp and T1.qorzqp already exist. Would you like to continue and replace them?"},
        {3, "T0.qorzqp, T1.qorzqp and T2.qorzqp already exist. Would you like to continue and replace them?"},
        {10, "10 items selected for export already exist. Would you like to continue and replace them?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        existing(c.existing);
        auto& question = expectAlert(c.question).answer(1001);
        EXPECT_TRUE(panel->confirmReplacingExistingFiles(all));
        ASSERT_TRUE(question.matched());
        EXPECT_EQ(question.shown().informativeText, "");
        EXPECT_EQ(question.shown().buttons, (Strings{"Cancel", "Replace"}));
        verifyExpectations();
    }
    existing(0);
    EXPECT_TRUE(panel->confirmReplacingExistingFiles(all));

    // Cancel stops the export before any command.
    std::ofstream(exports / "Clean.qorzqp") << "old";
    device.takeSlotCommands();
    expectAlert("Clean.qorzqp already exists. Would you like to continue and replace it?").answer(1000);
    exportRows("euuuu");
    EXPECT_TRUE(bridge().writes().empty());
    EXPECT_EQ(read((exports / "Clean.qorzqp").string()), "old");
}

TEST_F(ImportExport, ImportsWriteTheChosenFilesIntoTheRun) {
    const std::string fuzz = file("Fuzz.qorzqp", librarianfiles::presetText("Fuzz"));
    const std::string jazz = file("Jazz.qorzqp", librarianfiles::presetText("Jazz"));

    // One preset onto the picked row, with the preset panel of the model.
    acoustic();
    auto& chooser = expectPanel(kit::PanelKind::open).choose({fuzz});
    pick("uuaeu");
    panel->importButtonClicked();
    settle();
    ASSERT_TRUE(chooser.matched());
    EXPECT_EQ(chooser.shown().title, "Import Tone");
    EXPECT_EQ(chooser.shown().allowedFileTypes, Strings{"qorazqp"});
    EXPECT_EQ(overlay.take(), (Strings{"countdown Importing Device Preset 0.221421", "hide"}));
    EXPECT_EQ(device.presetNamesNow(), (Strings{"Clean", "Crunch", "Lead", "Fuzz", "Bass"}));

    // Two presets: the plural countdown.
    expectPanel(kit::PanelKind::open).choose({fuzz, jazz});
    pick("euauu");
    panel->importButtonClicked();
    settle();
    EXPECT_EQ(overlay.take(), (Strings{"countdown Importing Device Presets 0.442842", "hide"}));
    EXPECT_EQ(device.presetNamesNow(), (Strings{"Fuzz", "Jazz", "Lead", "Fuzz", "Bass"}));

    // A cancelled panel does nothing.
    device.takeSlotCommands();
    expectPanel(kit::PanelKind::open).cancel();
    panel->importButtonClicked();
    settle();
    EXPECT_TRUE(bridge().writes().empty());

    // Six files for five rows: the count alert, no question, nothing sent.
    defaults().setBool("WarnOfDeviceToneOverwrite", true);
    expectPanel(kit::PanelKind::open).choose({fuzz, jazz, fuzz, jazz, fuzz, jazz});
    auto& tooMany = expectAlert("Import Failure");
    panel->importButtonClicked();
    settle();
    ASSERT_TRUE(tooMany.matched());
    EXPECT_EQ(tooMany.shown().informativeText, "6 presets were selected for import, which exceeds the maximum of 5.");
    EXPECT_TRUE(bridge().writes().empty());
}

// A chosen file that can never be imported is refused before the overwrite question, with its
// cause and nothing sent: a preset written for the other kind of vezurozer (acoustic or electric),
// naming the model it is for whatever its file name says; a file that is no preset; a preset cut
// short; one larger than the engine reads; one that cannot be read. Presets of the connected
// kind go on to the question.
TEST_F(ImportExport, PresetsThatCanNeverGoInAreRefusedWithTheirCauseBeforeAnyQuestion) {
    const auto shipped = [&](const char* name, const char* as) {
        const auto target = folder().path() / as;
        std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / name, target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    };
    // An acoustic preset exported under the electric models' extension, as exports are named.
    const std::string piezo = shipped("1. Piezo guitar.qorazqp", "Piezo guitar.qorzqp");
    const std::string nylon = shipped("15. NYLON Lead.qorazqp", "NYLON Lead.qorazqp");
    const std::string crunch = shipped("2. Thick Crunch.qorzqp", "Thick Crunch.qorzqp");
    const std::string notAPreset = file("Fuzz.qorzqp", "Fuzz");
    const std::string cut = shipped("2. Thick Crunch.qorzqp", "Cut.qorzqp");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    // Sparse: no disk space is taken for its size.
    const std::string huge = file("Huge.qorzqp", "");
    std::filesystem::resize_file(huge, (uint64_t{64} << 20) + 1);
    const std::string gone = (folder().path() / "Gone.qorzqp").string();
    struct Case {
        const char* what;
        int64_t connected;
        Strings files;
        const char* refusal;  // null: the import goes on to the overwrite question
    };
    const Case cases[] = {
        {"acoustic preset on a Wireless", 0x240002, {piezo},
         "\"Piezo guitar.qorzqp\" is a preset for the Qor 30Zr Acoustic. It cannot be imported into the Qor 30Zr "
         "Wireless. Nothing was imported."},
        {"electric preset on the Acoustic", 0x240003, {crunch},
         "\"Thick Crunch.qorzqp\" is a preset for the Qor 30Zr Wireless. It cannot be imported into the Qor 30Zr "
         "Acoustic. Nothing was imported."},
        {"two acoustic presets among others", 0x240000, {crunch, piezo, nylon},
         "\"Piezo guitar.qorzqp\" and \"NYLON Lead.qorazqp\" are presets for the Qor 30Zr Acoustic. They cannot be "
         "imported into the Qor 10Zr. Nothing was imported."},
        {"electric preset on another electric model", 0x240000, {crunch}, nullptr},
        {"a file that is no preset, after a good one", 0x240002, {crunch, notAPreset},
         "\"Fuzz.qorzqp\" is not a Qor preset file. Nothing was imported."},
        {"a preset cut short", 0x240002, {cut},
         "\"Cut.qorzqp\" is damaged and cannot be read as a preset. Nothing was imported. If you have another copy "
         "of it, choose that one."},
        {"a file larger than the engine reads", 0x240002, {huge},
         "\"Huge.qorzqp\" is too large to be a preset file (over 64 MB). Nothing was imported."},
        {"a file gone since it was chosen", 0x240002, {gone},
         "\"Gone.qorzqp\" could not be read (No such file or directory). Nothing was imported. Check that the file "
         "is there and that you may read it, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(c.connected));
        defaults().setBool("WarnOfDeviceToneOverwrite", true);
        device.takeSlotCommands();
        expectPanel(kit::PanelKind::open).choose(c.files);
        auto& shown = expectAlert(c.refusal != nullptr ? "Import Failure"
                                                       : LibrarianViewController::overwriteDevicePresetTitleSingular);
        if (c.refusal == nullptr) shown.answer(1000);  // Cancel
        pick("euuuu");
        panel->importButtonClicked();
        settle();
        ASSERT_TRUE(shown.matched());
        if (c.refusal != nullptr) {
            EXPECT_EQ(shown.shown().informativeText, c.refusal);
            EXPECT_TRUE(bridge().writes().empty());
        }
        verifyExpectations();
    }
}

TEST_F(ImportExport, ImpulseResponseImportsShowNoOverlayAndOneRefusalText) {
    device.setImpulseResponses({"Room", "Hall", "Plate"});
    enterMode(Mode::impulseResponse);
    const std::string cave = file("Cave.wav", "Cave");
    auto& chooser = expectPanel(kit::PanelKind::open).choose({cave});
    pick("ueu");
    panel->importButtonClicked();
    settle();
    ASSERT_TRUE(chooser.matched());
    EXPECT_EQ(chooser.shown().title, "Import Impulse Response");
    EXPECT_EQ(overlay.take(), Strings{"hide"});
    EXPECT_EQ(device.impulseResponseNames(), (Strings{"Room", "Cave", "Plate"}));

    // Whatever the engine's reason, a refused impulse response gets the one WAVE text.
    device.takeSlotCommands();
    device.failCommand("importImpulseResponseToDeviceAtIndex", 1, 12);
    expectPanel(kit::PanelKind::open).choose({cave});
    auto& failure = expectAlert("Import Failure");
    pick("uue");
    panel->importButtonClicked();
    settle();
    ASSERT_TRUE(failure.matched());
    EXPECT_EQ(failure.shown().informativeText,
              "Failed to import the impulse response. Only 48 kHz mono 16, 24, and 32-bit fixed-point WAVE files are "
              "supported.");
    EXPECT_EQ(device.impulseResponseNames(), (Strings{"Room", "Cave", "Plate"}));
}

}  // namespace
