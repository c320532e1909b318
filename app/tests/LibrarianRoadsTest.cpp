#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "AppSpecificUtils.h"
#include "Button.h"
#include "CloudAccountController.h"
#include "CloudService.h"
#include "CloudServiceHosts.h"
#include "CloudSimServer.h"
#include "DemoCloud.h"
#include "DemoHome.h"
#include "DemoVezurozer.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "Event.h"
#include "InternetAccessChecker.h"
#include "KnobView.h"
#include "LibrarianOperations.h"
#include "LibrarianTabView.h"
#include "LibrarianViewController.h"
#include "Menu.h"
#include "MainContainerViewController.h"
#include "ParamValueServer.h"
#include "PreUpdateBackup.h"
#include "QorFactoryPresetLoader.h"
#include "QorPresetSelectorViewController.h"
#include "QorSimulator.h"
#include "QorSystemViewController.h"
#include "QorToolBarViewController.h"
#include "SAMListViewController.h"
#include "SAMListViewItemView.h"
#include "Screen.h"
#include "ScreenLog.h"
#include "ZqDeviceConstants.h"
#include "SystemWindowController.h"
#include "UpdatePanelView.h"
#include "Url.h"
#include "UserDefaults.h"
#include "UxWeb.h"
#include "Window.h"
#include "WindowHosting.h"
#include "TestPaths.h"

// The librarian and the toolbar as a user gets them, over the whole application: the real
// registry, bridge, engine and device library against the demonstration vezurozer (see
// AppHarness). Each road reads what the user sees (rows, labels, alerts) and what the vezurozer
// now holds. One start per test.

namespace {

using Model = QorSimulator::Model;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr kit::ModifierFlags kCommand = kit::EventModifierFlags::command;
constexpr kit::ModifierFlags kShift = kit::EventModifierFlags::shift;
constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kTab = 48;
constexpr std::uint16_t kCommandKey = 55;
// The question buttons: the first answers 1000, the second 1001.
constexpr long kFirstButton = 1000;
constexpr long kSecondButton = 1001;

fs::path home() { return std::getenv("HOME"); }

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Names demoNames() {
    Names names;
    for (const auto& preset : DemoVezurozer::presets(Model::Qor30ZrWireless)) names.push_back(preset.name);
    return names;
}

std::string joined(const Names& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return "[" + text + "]";
}

class LibrarianRoads : public AppHarness {
protected:
    // The application started against the demonstration vezurozer, the editor filled, then
    // Ctrl+L shows the librarian with the vezurozer's five presets.
    void openLibrarian(const Options& options = {}) {
        UserDefaults::standard().setBool("WarnOfUnsavedChanges", true);
        UserDefaults::standard().setBool("WarnOfDeviceToneOverwrite", true);
        start(options);
        ASSERT_TRUE(waitForFilledEditor());
        key('l');
        ASSERT_TRUE(waitUntil([&] { return container().isLibrarianVisible() && panel() != nullptr; },
                              "the librarian shown"));
        step(0.5);
        Names names;
        for (const auto& preset : DemoVezurozer::presets(options.model)) names.push_back(preset.name);
        ASSERT_TRUE(waitUntil([&] { return rowNames() == names; }, "the vezurozer's presets in the list"))
            << joined(rowNames());
        // The buttons follow the list on the main queue: the device actions come a pass later.
        ASSERT_TRUE(waitUntil([&] { return panel()->backupButton->isEnabled(); }, "the librarian's device actions"));
    }

    void key(char character, kit::ModifierFlags flags = kCommand) {
        injector().keyDown(kit::EventInjector::keyCodeOf(character), std::string(1, character), flags);
    }
    // A toolbar shortcut as typed: Ctrl held, the key pressed and let go, Ctrl let go.
    void shortcut(char character) {
        const std::uint16_t code = kit::EventInjector::keyCodeOf(character);
        kit::EventInjector input = injector();
        input.flagsChanged(kCommandKey, kCommand);
        input.keyDown(code, std::string(1, character), kCommand);
        input.keyUp(code, std::string(1, character), kCommand);
        input.flagsChanged(kCommandKey, 0);
    }

    std::shared_ptr<LibrarianViewController> panel() {
        return std::dynamic_pointer_cast<LibrarianViewController>(container().librarianViewController());
    }
    SAMListViewController& list() { return *panel()->listViewController; }
    std::shared_ptr<SAMListViewItemView> row(int64_t index) { return list().itemAtIndex(index); }
    int64_t rowCount() { return panel()->listViewController ? list().childrenInUseCount().value_or(0) : 0; }

    // What the rows show, and the names behind them ("<01A> " taken off).
    Names rowTitles() {
        Names titles;
        for (int64_t index = 0; index < rowCount(); ++index) titles.push_back(row(index)->itemLabel);
        return titles;
    }
    Names rowNames() {
        Names names;
        for (const std::string& title : rowTitles()) names.push_back(title.substr(title.find(' ') + 1));
        return names;
    }
    std::optional<int64_t> activeRow() {
        return panel()->listViewController ? list().indexOfActiveOrActiveEditSelectedItem() : std::nullopt;
    }
    Names deviceNames() {
        Names names;
        for (unsigned i = 0; i < device().slotCount(); ++i) names.push_back(device().slot(i).name);
        return names;
    }
    // The list and the vezurozer agree on these names.
    ::testing::AssertionResult inStep(const Names& expected) {
        const bool same =
            waitUntil([&] { return rowNames() == expected && deviceNames() == expected && panel()->itemNames == expected; },
                      "the list and the vezurozer holding " + joined(expected));
        if (same) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "rows " << joined(rowNames()) << ", vezurozer " << joined(deviceNames());
    }

    void clickRow(int64_t index, kit::ModifierFlags flags = 0) {
        injector().click(centreOf(*row(index)), flags);
        step(0.3);
    }
    void doubleClickRow(int64_t index) {
        step(1);
        injector().click(centreOf(*row(index)));
        step(0.1);
        injector().click(centreOf(*row(index)));
        step(0.3);
    }
    // A click on a button wherever it is shown, once it is enabled (its state follows the panel's
    // on the main queue).
    void press(const std::shared_ptr<kit::Button>& button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }, "the button enabled"));
        if (button->window() != nullptr) {
            kit::EventInjector(*button->window()).click(centreOf(*button));
        } else {
            button->performClick();
        }
    }
    // A rename through the in-place editor: a slow second click, the name, Return.
    void renameRow(int64_t index, const std::string& name) {
        clickRow(index);
        clickRow(index);
        step(0.05);
        ASSERT_TRUE(row(index)->titleEditorView) << "no title editor on row " << index;
        injector().type(name);
        injector().keyDown(kReturn, "\r");
        step(0.1);
    }
    // Renames a slot through the engine, as another screen would.
    void renameSlotBehindTheList(int64_t index, const std::string& name) {
        ASSERT_EQ(ParamValueServer::sharedInstance()->setParamValue(
                      "deviceCommand", "setDevicePresetNameAtIndex",
                      DictionaryParamValue{{{"setDevicePresetNameAtIndex_NameKey", PlatformValue::string(name)},
                                            {"setDevicePresetNameAtIndex_IndexKey", PlatformValue::integer(index)}}}),
                  0);
    }
    // The first amp knob turned on screen: the edit buffer has unsaved changes.
    void editTheCurrentPreset() {
        std::shared_ptr<KnobView> ampKnob;
        for (const auto& candidate : knobs()) {
            const auto pairs = candidate->paramDefs();
            if (!ampKnob && !pairs.empty() && pairs.front().groupID == "QorGroupAmp") ampKnob = candidate;
        }
        ASSERT_TRUE(ampKnob);
        kit::EventInjector input = injector();
        const kit::Point start = centreOf(*ampKnob->knobImageView.lock());
        input.mouseDown(start);
        for (double moved = 10; moved <= 40; moved += 10) input.drag({start.x, start.y + moved});
        input.mouseUp({start.x, start.y + 40});
        ASSERT_TRUE(waitUntil([&] { return panel()->dirtyStateValue.load(); }, "the unsaved changes"));
    }
    // Presses a row, moves it to the centre of slot `to` as it was, and, when `drop`, lets go.
    void dragRow(int64_t from, int64_t to, double fraction = 1.0) {
        const kit::Point start = centreOf(*row(from)), end = centreOf(*row(to));
        kit::EventInjector input = injector();
        input.mouseDown(start);
        for (int step = 1; step <= 20; ++step)
            input.drag({start.x, start.y + (end.y - start.y) * fraction * step / 20});
    }
    // Unplugs the vezurozer and gives it a firmware version inside the update window, so that its
    // next connection asks for the update.
    void unplugIntoTheUpdateWindow() {
        unplug();
        ASSERT_TRUE(waitUntil([&] { return rowCount() == 0; }, "the empty list"));
        device().setFirmwareVersionText("1.3.1.0.j");
    }
    fs::path folder(const std::string& name) {
        const fs::path path = home() / name;
        fs::create_directories(path);
        return path;
    }
    // Every road of a chosen preset or backup file, with every file that can never go in.
    void refusedFilesOnEveryRoad(Model model);
};

// Connect: the list shows the vezurozer's five slots with its current slot active, the toolbar
// its preset and connection, the slot buttons the same slot.
TEST_F(LibrarianRoads, connectShowsTheVezurozersSlotsAndItsCurrentPreset) {
    openLibrarian();
    Names expected;
    for (size_t i = 0; i < demoNames().size(); ++i)
        expected.push_back(AppSpecificUtils::presetLocationName(int64_t(i)) + " " + demoNames()[i]);
    EXPECT_EQ(rowTitles(), expected);
    EXPECT_EQ(rowTitles().front().substr(0, 5), "<01A>");
    ASSERT_TRUE(waitUntil([&] { return activeRow() == int64_t(DemoVezurozer::currentSlot); }, "the active row"));
    EXPECT_EQ(presetName(), demoNames()[DemoVezurozer::currentSlot]);
    EXPECT_EQ(connectionLabel().rfind("CONNECTED TO ", 0), 0u) << connectionLabel();
    const auto selector = toolbar()->devicePresetSelector;
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->currentDevicePresetIndex(), int64_t(DemoVezurozer::currentSlot));
    screenshot("librarian-connected");
}

// Rename: a slow second click on row 3, a name and Return: the vezurozer's slot 3 carries it and
// the row shows the name read back.
TEST_F(LibrarianRoads, aRowRenamedInPlaceRenamesTheVezurozersSlot) {
    openLibrarian();
    renameRow(3, "Harbour");
    Names expected = demoNames();
    expected[3] = "Harbour";
    EXPECT_TRUE(inStep(expected));
    EXPECT_EQ(row(3)->itemLabel, "<01D> Harbour");
    EXPECT_FALSE(row(3)->titleEditorView);
}

// Save to a slot: the preset's name edited in the toolbar, then Ctrl+3 with the overwrite
// question: the vezurozer's slot 2 holds the edited preset and row 2 shows its name.
TEST_F(LibrarianRoads, ctrl3SavesTheEditedPresetIntoSlotTwoAndTheRowShowsIt) {
    openLibrarian();
    // The name the toolbar's field sends.
    ASSERT_EQ(ParamValueServer::sharedInstance()->setParamValue("meta", "currentPresetName",
                                                                StringParamValue{"Edited Tone"}),
              0);
    ASSERT_TRUE(waitUntil([&] { return presetName() == "Edited Tone"; }, "the edited name in the toolbar"));

    expectAlert(LibrarianViewController::overwriteDevicePresetTitleSingular).answer(kSecondButton);
    shortcut('3');
    Names expected = demoNames();
    expected[2] = "Edited Tone";
    ASSERT_TRUE(waitUntil([&] { return device().slot(2).name == "Edited Tone"; }, "the saved slot"));
    EXPECT_TRUE(waitUntil([&] { return rowNames().at(2) == "Edited Tone"; }, "row 2 named after the save"))
        << joined(rowNames());
}

// Copy and paste: two rows copied with Ctrl+C, pasted onto slots 3 and 4 with the questions
// answered: the copy folder holds "0.qorzqp" and "1.qorzqp", the vezurozer's slots 3 and 4 the
// copied presets, and the list their names.
TEST_F(LibrarianRoads, twoCopiedRowsPastedOntoSlotsThreeAndFour) {
    openLibrarian();
    clickRow(0);
    clickRow(1, kCommand);
    ASSERT_EQ(list().editSelectedSlotIDs, (std::vector<int64_t>{0, 1}));
    key('c');
    const fs::path copies = *panel()->itemCopyTargetFolderURL();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(copies / "0.qorzqp") && fs::exists(copies / "1.qorzqp"); },
                          "the copy folder's files"));
    ASSERT_TRUE(waitUntil([&] { return panel()->itemCopyCount == 2; }, "the copy"));
    // In the test's private folders, beside its HOME.
    EXPECT_EQ(copies.string().rfind(home().parent_path().string(), 0), 0u) << copies;

    clickRow(3);
    expectAlert(LibrarianViewController::overwriteDevicePresetTitlePlural).answer(kSecondButton);
    press(panel()->pasteButton);
    Names expected = demoNames();
    expected[3] = demoNames()[0];
    expected[4] = demoNames()[1];
    EXPECT_TRUE(inStep(expected));
    verifyExpectations();
}

// The Edit menu's Copy and Paste in the list are on exactly where Ctrl+C and Ctrl+V act, and do
// what the keys do: with nothing copied Paste is off and Ctrl+V does nothing; two rows copied from
// the menu turn Paste on, and Paste chosen over slot 3 pastes without a question, as Ctrl+V does.
TEST_F(LibrarianRoads, theEditMenusCopyAndPasteActWhereTheListsKeysDo) {
    openLibrarian();
    const auto editItem = [](const std::string& title) -> kit::MenuItem* {
        kit::Menu* main = kit::Application::shared().mainMenu();
        kit::MenuItem* holder = main != nullptr ? main->itemWithTitle("Edit") : nullptr;
        if (holder == nullptr || !holder->submenu()) return nullptr;
        holder->submenu()->update();  // as the menu bar does when the menu opens
        return holder->submenu()->itemWithTitle(title);
    };
    ASSERT_NE(editItem("Copy"), nullptr);
    ASSERT_NE(editItem("Paste"), nullptr);
    clickRow(0);
    clickRow(1, kCommand);
    ASSERT_EQ(list().editSelectedSlotIDs, (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(editItem("Copy")->isEnabled());
    EXPECT_FALSE(editItem("Paste")->isEnabled()) << "nothing copied";
    key('v');
    step(0.3);
    EXPECT_FALSE(panel()->itemCopyCount);
    EXPECT_EQ(deviceNames(), demoNames()) << "Ctrl+V pasted nothing either";

    ASSERT_TRUE(kit::Menu::performActionOf(*editItem("Copy")));
    ASSERT_TRUE(waitUntil([&] { return panel()->itemCopyCount == 2; }, "the copy"));
    clickRow(3);
    ASSERT_TRUE(editItem("Paste")->isEnabled());
    ASSERT_TRUE(kit::Menu::performActionOf(*editItem("Paste")));
    Names expected = demoNames();
    expected[3] = demoNames()[0];
    expected[4] = demoNames()[1];
    EXPECT_TRUE(inStep(expected));
}

// Reorder: row 4 dragged to slot 1: the vezurozer's order equals the list's, before and after a
// full resync, and an export right afterwards names its files after the right slots.
TEST_F(LibrarianRoads, aDraggedRowReordersTheVezurozerAndAnExportFollowsIt) {
    openLibrarian();
    dragRow(4, 1);
    injector().mouseUp(centreOf(*row(1)));
    Names expected = demoNames();
    std::rotate(expected.begin() + 1, expected.begin() + 4, expected.end());
    EXPECT_TRUE(inStep(expected));
    panel()->syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
    step(0.5);
    EXPECT_TRUE(inStep(expected));

    const fs::path exports = folder("Exports");
    clickRow(1);
    expectPanel(kit::PanelKind::open).choose({exports.string()});
    press(panel()->exportButton);
    const fs::path file = exports / (expected[1] + ".qorzqp");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(file); }, "the exported file " + file.string()));
    ASSERT_TRUE(waitUntil([&] { return fileBytes(file).find("\"" + expected[1] + "\"") != std::string::npos; },
                          "the slot's name in its file"));
}

// Unplug and replug: the list empties and the slot buttons dim; plugged again, the list comes
// back with the active slot.
TEST_F(LibrarianRoads, unplugEmptiesTheListAndReplugBringsItBack) {
    openLibrarian();
    unplug();
    EXPECT_TRUE(waitUntil([&] { return rowCount() == 0 && panel()->itemNames.empty(); }, "the empty list"));
    const auto selector = toolbar()->devicePresetSelector;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& weak : selector->presetButtons)
                if (const auto button = weak.lock(); button && button->isEnabled()) return false;
            return true;
        },
        "the slot buttons dimmed"));
    plug(Model::Qor30ZrWireless);
    EXPECT_TRUE(waitUntil([&] { return rowNames() == demoNames(); }, "the list back"));
    EXPECT_TRUE(waitUntil([&] { return activeRow() == int64_t(DemoVezurozer::currentSlot); }, "the active slot"));
}

// The first sync on a busy machine: the vezurozer answers the first name read later than the
// engine waits for it, and the read is tried again. The late answer is read in its place, so the
// answer to the second try is not taken for the next slot's name, and the connection stands: the
// list holds every preset under its own name, and the librarian's device actions are there.
TEST_F(LibrarianRoads, aNameAnsweredLaterThanItsWaitStillListsEveryPreset) {
    Options options;
    QorSimulator::Faults::ReplyFault late;
    late.channel = QorSimulator::kLibrarianChannel;
    late.command = 6;  // the name read
    late.kind = QorSimulator::Faults::ReplyFault::Kind::Delay;
    // 1.5 s at the harness's time scale, past the engine's 1 s wait for a name.
    late.delayMs = 3000;
    late.times = 1;
    options.replyFaults = {late};
    openLibrarian(options);
    EXPECT_TRUE(inStep(demoNames()));
    // The start's offline connection comes first; once connected, it stays so.
    const Names connections = systemState().sequence({"engineInterfaceConnectedToDevice"});
    const auto first = std::find(connections.begin(), connections.end(), "engineInterfaceConnectedToDevice=true");
    ASSERT_NE(first, connections.end()) << describe();
    EXPECT_EQ(std::count(first, connections.end(), "engineInterfaceConnectedToDevice=false"), 0) << describe();
    EXPECT_TRUE(waitUntil([&] { return activeRow() == int64_t(DemoVezurozer::currentSlot); }, "the active slot"));
}

// A first sync that fails: the connection ends, the toolbar says it is made again, and it is: the
// list holds every preset (never a nameless one) and the librarian's device actions are there.
class FirstSyncRoads : public LibrarianRoads {
protected:
    void expectTheConnectionMadeAgainAfter(const QorSimulator::Faults::ReplyFault& fault) {
        Options options;
        options.replyFaults = {fault};
        const auto connectionTexts = std::make_shared<ScreenLog>(
            "connection-texts", std::vector<ParamValueContainerDelegate::ParamDef>{{"systemState", "deviceConnectionStateText"}});
        ParamValueServer::sharedInstance()->registerContainer(connectionTexts);
        openLibrarian(options);
        EXPECT_TRUE(inStep(demoNames()));
        ParamValueServer::sharedInstance()->unregisterContainer(*connectionTexts);
        const Names texts = connectionTexts->sequence({"deviceConnectionStateText"});
        EXPECT_NE(std::find(texts.begin(), texts.end(),
                            "deviceConnectionStateText=\"Connection to " + std::string(kDeviceName_Qor_30Zr_Wireless) + " lost, connecting again...\""),
                  texts.end())
            << joined(texts);
        EXPECT_EQ(systemState().sequence({"engineInterfaceConnectedToDevice"}).back(), "engineInterfaceConnectedToDevice=true");
    }

    static QorSimulator::Faults::ReplyFault nameReadFault(QorSimulator::Faults::ReplyFault::Kind kind, int times) {
        QorSimulator::Faults::ReplyFault fault;
        fault.channel = QorSimulator::kLibrarianChannel;
        fault.command = 6;  // the name read
        fault.kind = kind;
        fault.times = times;
        return fault;
    }
};

// The vezurozer answers a name read with a reply of the wrong type: the command channel fails.
TEST_F(FirstSyncRoads, aConnectionLostInItsFirstSyncIsMadeAgain) {
    expectTheConnectionMadeAgainAfter(nameReadFault(QorSimulator::Faults::ReplyFault::Kind::WrongType, 1));
}

// The vezurozer takes a name read in and answers none of its three tries: the sync cannot list
// that slot, and the connection is made again rather than the list shown with a nameless slot.
TEST_F(FirstSyncRoads, aNameNeverAnsweredInTheFirstSyncMakesTheConnectionAgain) {
    expectTheConnectionMadeAgainAfter(nameReadFault(QorSimulator::Faults::ReplyFault::Kind::NoReply, 3));
}

// A vezurozer that never answers a name read: after the connections made again, the toolbar says
// what to do, the sync's overlay is gone and no slot was ever listed.
TEST_F(FirstSyncRoads, aVezurozerThatAnswersNoNameIsReportedAndNotListed) {
    Options options;
    options.replyFaults = {nameReadFault(QorSimulator::Faults::ReplyFault::Kind::NoReply, -1)};
    start(options);
    // The toolbar shows its texts in capitals.
    std::string advice = "Could not connect to " + std::string(kDeviceName_Qor_30Zr_Wireless) + ": unplug it and plug it in again";
    for (char& c : advice) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(waitUntil([&] { return connectionLabel() == advice; }, "the advice in the toolbar")) << connectionLabel();
    EXPECT_TRUE(waitUntil([&] { return !overlayMessages().empty() && overlayMessages().back().empty(); }, "the overlays hidden"))
        << describe();
    const Names connections = systemState().sequence({"engineInterfaceConnectedToDevice"});
    EXPECT_EQ(std::count(connections.begin(), connections.end(), "engineInterfaceConnectedToDevice=true"), 0) << joined(connections);
    key('l');
    ASSERT_TRUE(waitUntil([&] { return container().isLibrarianVisible() && panel() != nullptr; }, "the librarian shown"));
    step(0.5);
    EXPECT_EQ(rowCount(), 0) << joined(rowTitles());
}

// Backup and restore: an archive file from Backup, a slot changed on the vezurozer, Restore of the
// archive: the slot holds its old preset again and the active slot is selected.
TEST_F(LibrarianRoads, aRestoredBackupPutsAChangedSlotBack) {
    openLibrarian();
    const fs::path archive = folder("Backups") / "All.qorzqa";
    expectPanel(kit::PanelKind::save).choose({archive.string()});
    press(panel()->backupButton);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(archive) && fs::file_size(archive) > 0; }, "the archive"));
    step(0.5);
    renameSlotBehindTheList(2, "Changed");
    ASSERT_TRUE(waitUntil([&] { return rowNames().at(2) == "Changed"; }, "the changed slot in the list"));

    expectPanel(kit::PanelKind::open).choose({archive.string()});
    press(panel()->restoreButton);
    EXPECT_TRUE(inStep(demoNames()));
    EXPECT_TRUE(waitUntil([&] { return activeRow() == int64_t(DemoVezurozer::currentSlot); }, "the active slot"));
}

// Export and import: five presets exported to a folder (names filtered, none alike), the slots
// renamed, the five files imported back over them: the names return.
TEST_F(LibrarianRoads, exportedPresetsImportedBackBringTheirNamesBack) {
    openLibrarian();
    // A preset change clears the rows picked: the picks come after the start's last one, each
    // once the list shows it.
    ASSERT_TRUE(waitUntil([&] { return activeRow() == int64_t(DemoVezurozer::currentSlot); }, "the active row"));
    step(0.5);
    const fs::path exports = folder("Exports");
    clickRow(0);
    ASSERT_TRUE(waitUntil([&] { return list().editSelectedSlotIDs == std::vector<int64_t>{0}; }, "row 0 picked"));
    clickRow(4, kShift);
    ASSERT_EQ(list().editSelectedSlotIDs.size(), 5u);
    expectPanel(kit::PanelKind::open).choose({exports.string()});
    press(panel()->exportButton);
    std::vector<std::string> files;
    ASSERT_TRUE(waitUntil(
        [&] {
            files.clear();
            for (const auto& entry : fs::directory_iterator(exports)) files.push_back(entry.path().string());
            return files.size() == 5;
        },
        "five exported files"));
    std::sort(files.begin(), files.end());
    std::set<std::string> distinct(files.begin(), files.end());
    EXPECT_EQ(distinct.size(), 5u);
    step(0.5);

    for (int64_t slot = 0; slot < 5; ++slot) renameSlotBehindTheList(slot, "Renamed " + std::to_string(slot));
    ASSERT_TRUE(waitUntil([&] { return rowNames().front() == "Renamed 0"; }, "the renamed slots"));

    // The files in slot order: each named after the preset it holds.
    std::vector<std::string> inSlotOrder;
    for (const std::string& name : demoNames()) inSlotOrder.push_back((exports / (name + ".qorzqp")).string());
    // The run starts at the picked row.
    clickRow(0);
    expectAlert(LibrarianViewController::overwriteDevicePresetTitlePlural).answer(kSecondButton);
    expectPanel(kit::PanelKind::open).choose(inSlotOrder);
    press(panel()->importButton);
    EXPECT_TRUE(inStep(demoNames()));
}

// The folder, in the process that runs a road on a full disk, where a small file system stands.
constexpr const char* kFullDiskVariable = "ZQ_TEST_FULL_DISK";

// Runs the current test again in a process of its own, inside a mount namespace of its own where
// a small file system stands at `folder` (the run's kFullDiskVariable), so the machine's own
// disks are never filled and no mount outlives the run. Skips when no such namespace can be
// made here.
void runAgainOnASmallDisk(const fs::path& folder) {
    const std::string unshare = ::geteuid() == 0 ? "unshare -m" : "unshare -r -m";
    if (std::system((unshare + " true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "this user cannot make a mount namespace";
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path output = folder.parent_path() / "full-disk-run.txt";
    const std::string command = std::string(kFullDiskVariable) + "='" + folder.string() + "' timeout -k 5 200 " +
                                unshare + " sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\" && exec \"$@\"' '" +
                                folder.string() + "' /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=" +
                                test.test_suite_name() + "." + test.name() + " > '" + output.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on a full disk:\n" << fileBytes(output);
    // A run that passed without running the road would prove nothing.
    EXPECT_NE(fileBytes(output).find("[  PASSED  ] 1 test"), std::string::npos) << fileBytes(output);
}

// Fills the file system that holds the folder: a file grows until the system answers that no
// space is left.
void fillUp(const fs::path& folder) {
    std::FILE* filling = std::fopen((folder / "filling").c_str(), "wb");
    ASSERT_NE(filling, nullptr);
    std::setvbuf(filling, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    errno = 0;
    while (std::fwrite(block.data(), 1, block.size(), filling) == block.size()) {
    }
    const int error = errno;
    std::fclose(filling);
    ASSERT_EQ(error, ENOSPC);
}

// On a full disk, Export, the librarian's and the toolbar's Backup and the editor's Save say that
// the disk is full, over the engine's real write; nothing is left behind but the filling. Once
// space is freed the backup is written.
TEST_F(LibrarianRoads, writesOntoAFullDiskSayTheDiskIsFull) {
    const char* small = std::getenv(kFullDiskVariable);
    if (small == nullptr) return runAgainOnASmallDisk(folder("Full"));
    const fs::path full = small;
    openLibrarian();
    fillUp(full);

    // The export of the active row.
    ASSERT_TRUE(waitUntil([&] { return activeRow() == int64_t(DemoVezurozer::currentSlot); }, "the active row"));
    auto& exported = expectAlert("Export Failure");
    expectPanel(kit::PanelKind::open).choose({full.string()});
    press(panel()->exportButton);
    ASSERT_TRUE(waitUntil([&] { return exported.matched(); }, "the export's failure"));
    EXPECT_EQ(exported.shown().informativeText,
              "The item could not be exported because the disk is full. Free some space and try again.");
    step(0.5);

    const fs::path archive = full / "All.qorzqa";
    const std::string backupText =
        "Your Qor 30Zr Wireless could not be backed up because the disk is full. Free some space and try again.";
    auto& librarianBackup = expectAlert("Backup Failure");
    expectPanel(kit::PanelKind::save).choose({archive.string()});
    press(panel()->backupButton);
    ASSERT_TRUE(waitUntil([&] { return librarianBackup.matched(); }, "the librarian's backup failure"));
    EXPECT_EQ(librarianBackup.shown().informativeText, backupText);
    step(0.5);

    auto& toolbarBackup = expectAlert("Backup Failure");
    toolbar()->backUpDevice(kit::Url::fileURL(archive.string()));
    ASSERT_TRUE(waitUntil([&] { return toolbarBackup.matched(); }, "the toolbar's backup failure"));
    EXPECT_EQ(toolbarBackup.shown().informativeText, backupText);
    step(0.5);

    auto& saved = expectAlert("Save Failure");
    expectPanel(kit::PanelKind::save).choose({(full / "Tone.qorzqp").string()});
    container().savePresetToFile();
    ASSERT_TRUE(waitUntil([&] { return saved.matched(); }, "the save's failure"));
    EXPECT_EQ(saved.shown().informativeText,
              "The tone could not be saved because the disk is full. Free some space and try again.");

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(full)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"filling"});

    fs::remove(full / "filling");
    step(0.5);
    expectPanel(kit::PanelKind::save).choose({archive.string()});
    press(panel()->backupButton);
    EXPECT_TRUE(waitUntil([&] { return fs::exists(archive) && fs::file_size(archive) > 0; }, "the archive"));
    step(0.5);
    verifyExpectations();
}

// An acoustic preset, exported under the electric models' extension, imported into the Wireless:
// refused before any overwrite question, naming the model it is for; the slot keeps its preset.
TEST_F(LibrarianRoads, anAcousticPresetIsRefusedBeforeTheOverwriteQuestion) {
    openLibrarian();
    const fs::path file = folder("Acoustic") / "Piezo guitar.qorzqp";
    fs::copy_file(fs::path(ZQ_SHIPPED_RESOURCES) / "1. Piezo guitar.qorazqp", file);
    clickRow(1);
    auto& refusal = expectAlert("Import Failure");
    expectPanel(kit::PanelKind::open).choose({file.string()});
    press(panel()->importButton);
    ASSERT_TRUE(waitUntil([&] { return refusal.matched(); }, "the refusal"));
    EXPECT_EQ(refusal.shown().informativeText,
              "\"Piezo guitar.qorzqp\" is a preset for the Qor 30Zr Acoustic. It cannot be imported into the Qor 30Zr "
              "Wireless. Nothing was imported.");
    step(0.5);
    EXPECT_TRUE(inStep(demoNames()));
    verifyExpectations();
}

// A thousand refused files chosen for Import: the alert names the first ten (at least one for
// each cause) and counts the others, so it stays on the screen with its button; every refused
// file is written with its path and cause to stderr.
TEST_F(LibrarianRoads, aThousandRefusedFilesAreCountedPastTheFirstNames) {
    openLibrarian();
    const fs::path chosen = folder("Many");
    const std::string preset = fileBytes(fs::path(ZQ_SHIPPED_RESOURCES) / "1. Clean Sparkle.qorzqp");
    ASSERT_FALSE(preset.empty());
    std::vector<std::string> paths;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(chosen / name, std::ios::binary) << bytes;
        paths.push_back((chosen / name).string());
    };
    char number[8];
    for (int i = 0; i < 600; ++i) {
        std::snprintf(number, sizeof number, "%03d", i);
        write(std::string("Note ") + number + ".qorzqp", "a note, not a preset\n");
    }
    for (int i = 0; i < 400; ++i) {
        std::snprintf(number, sizeof number, "%03d", i);
        write(std::string("Cut ") + number + ".qorzqp", preset.substr(0, preset.size() / 2));
    }
    clickRow(1);
    auto& refusal = expectAlert("Import Failure");
    expectPanel(kit::PanelKind::open).choose(paths);
    testing::internal::CaptureStderr();
    press(panel()->importButton);
    const bool refused = waitUntil([&] { return refusal.matched(); }, "the refusal");
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refusal.shown().informativeText,
              "\"Note 000.qorzqp\", \"Note 001.qorzqp\", \"Note 002.qorzqp\", \"Note 003.qorzqp\", \"Note 004.qorzqp\", "
              "\"Note 005.qorzqp\", \"Note 006.qorzqp\", \"Note 007.qorzqp\", \"Note 008.qorzqp\", \"Note 009.qorzqp\" "
              "and 590 more are not Qor preset files. \"Cut 000.qorzqp\" and 399 more are damaged and cannot be read as "
              "presets. If you have other copies of them, choose those. Nothing was imported.");
    for (const std::string& path : paths) {
        const bool note = path.find("Note ") != std::string::npos;
        const std::string line = "Refused: \"" + path + (note ? "\" is not a Qor preset file."
                                                            : "\" is damaged and cannot be read as a preset.");
        EXPECT_NE(written.find(line + "\n"), std::string::npos) << line;
    }
    step(0.3);
    EXPECT_TRUE(inStep(demoNames()));
    verifyExpectations();
}

// Every road that takes a preset or backup file the user chose, with every kind of file that can
// never go in, on the vezurozer of the model: each says why, names both models when the file is
// the other family's, says "try again" only where trying again can help, and changes nothing:
// the slots, the edited preset and its unsaved changes stay, and no question about them is asked.
// A file that can go in is asked about only after it is chosen.
void LibrarianRoads::refusedFilesOnEveryRoad(Model model) {
    Options options;
    options.model = model;
    openLibrarian(options);
    if (HasFatalFailure()) return;
    const bool acoustic = model == Model::Qor30ZrAcoustic;
    const std::string presetType = acoustic ? ".qorazqp" : ".qorzqp";
    const std::string backupType = acoustic ? ".qorazqa" : ".qorzqa";
    const std::string connected = acoustic ? "Qor 30Zr Acoustic" : "Qor 30Zr Wireless";
    const std::string other = acoustic ? "Qor 30Zr Wireless" : "Qor 30Zr Acoustic";
    const fs::path chosen = folder("Chosen");
    const fs::path shipped(ZQ_SHIPPED_RESOURCES);

    // A backup of this vezurozer, made by Backup, to make the other family's and a damaged one of.
    const fs::path own = chosen / ("Own" + backupType);
    expectPanel(kit::PanelKind::save).choose({own.string()});
    press(panel()->backupButton);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(own) && fs::file_size(own) > 0; }, "the backup"));
    step(0.5);
    const std::string backup = fileBytes(own);
    ASSERT_NE(backup.find("\"device\""), std::string::npos);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(chosen / name, std::ios::binary) << bytes;
        return (chosen / name).string();
    };
    std::mt19937 random(1240);
    std::string noise(1240, '\0');
    for (char& byte : noise) byte = char(random() & 0xFF);
    const std::string ownPreset = fileBytes(shipped / (acoustic ? "1. Piezo guitar.qorazqp" : "1. Clean Sparkle.qorzqp"));
    const std::string otherPreset = fileBytes(shipped / (acoustic ? "1. Clean Sparkle.qorzqp" : "1. Piezo guitar.qorazqp"));
    ASSERT_FALSE(ownPreset.empty());
    ASSERT_FALSE(otherPreset.empty());
    const std::string otherID = acoustic ? "2359298" : "2359299";

    struct File {
        const char* cause;
        std::string preset, backup;  // the paths chosen
        std::string presetText, backupText;
    };
    const auto named = [](const std::string& path) { return "\"" + fs::path(path).filename().string() + "\""; };
    std::vector<File> files;
    {
        File f{"the other family's", write("Other" + presetType, otherPreset),
               write("Other" + backupType, std::regex_replace(backup, std::regex("\"device\": *[0-9]+"),
                                                              "\"device\": " + otherID)),
               "", ""};
        f.presetText = named(f.preset) + " is a preset for the " + other + ". It cannot be {verb} into the " + connected +
                       ". {nothing}";
        f.backupText = named(f.backup) + " is a backup of a " + other + ". It cannot be restored to the " + connected +
                       ". Nothing was restored.";
        files.push_back(f);
    }
    {
        File f{"1,240 random bytes", write("Broken" + presetType, noise), write("Broken" + backupType, noise), "", ""};
        f.presetText = named(f.preset) + " is not a Qor preset file. {nothing}";
        f.backupText = named(f.backup) + " is not a Qor backup file. Nothing was restored.";
        files.push_back(f);
    }
    {
        File f{"the other kind of file", own.string(), write("Lead" + presetType, ownPreset), "", ""};
        f.presetText = named(f.preset) + " is a Qor backup, not a preset file. {nothing} To put its presets back, restore it.";
        f.backupText = named(f.backup) + " is a Qor preset, not a backup file. Nothing was restored. To use it, load or import it.";
        files.push_back(f);
    }
    {
        File f{"cut short", write("Cut" + presetType, ownPreset.substr(0, ownPreset.size() / 2)),
               write("Cut" + backupType, backup.substr(0, backup.size() / 2)), "", ""};
        f.presetText = named(f.preset) +
                       " is damaged and cannot be read as a preset. {nothing} If you have another copy of it, choose "
                       "that one.";
        f.backupText = named(f.backup) +
                       " is damaged and cannot be read as a backup. Nothing was restored. If you have another copy of "
                       "it, choose that one.";
        files.push_back(f);
    }
    {
        File f{"gone since it was chosen", (chosen / ("Gone" + presetType)).string(),
               (chosen / ("Gone" + backupType)).string(), "", ""};
        const std::string reason = " could not be read (No such file or directory). ";
        const std::string advice = " Check that the file is there and that you may read it, then try again.";
        f.presetText = named(f.preset) + reason + "{nothing}" + advice;
        f.backupText = named(f.backup) + reason + "Nothing was restored." + advice;
        files.push_back(f);
    }

    struct Road {
        const char* name;
        bool restore;
        const char* title;
        const char* verb;
        std::function<void()> go;
    };
    const Road roads[] = {
        {"Load preset (Ctrl+O)", false, "Load Failure", "loaded", [&] { shortcut('o'); }},
        {"Load preset... of the Load/Save menu", false, "Load Failure", "loaded",
         [&] { toolbar()->performAction("loadPresetMenuItemClicked", nullptr); }},
        {"the librarian's Import", false, "Import Failure", "imported",
         [&] {
             clickRow(1);
             press(panel()->importButton);
         }},
        {"the librarian's Restore", true, "Restore Failure", "restored", [&] { press(panel()->restoreButton); }},
        {"Restore Qor (Ctrl+R)", true, "Restore Failure", "restored", [&] { shortcut('r'); }},
    };

    // Unsaved changes that a question before the refusal would put at stake.
    editTheCurrentPreset();
    const Names slots = deviceNames();
    const std::string name = presetName();
    for (const Road& road : roads) {
        for (const File& file : files) {
            SCOPED_TRACE(std::string(road.name) + ", " + file.cause);
            std::string expected = road.restore ? file.backupText : file.presetText;
            expected = std::regex_replace(expected, std::regex("\\{verb\\}"), road.verb);
            expected = std::regex_replace(expected, std::regex("\\{nothing\\}"),
                                          std::string("Nothing was ") + road.verb + ".");
            expectPanel(kit::PanelKind::open).choose({road.restore ? file.backup : file.preset});
            auto& refusal = expectAlert(road.title);
            road.go();
            ASSERT_TRUE(waitUntil([&] { return refusal.matched(); }, "the refusal"));
            step(0.3);
            EXPECT_EQ(refusal.shown().informativeText, expected);
            verifyExpectations();
            EXPECT_EQ(deviceNames(), slots);
            EXPECT_EQ(presetName(), name);
            EXPECT_TRUE(panel()->dirtyStateValue.load()) << "the unsaved changes stay";
        }
    }
    // Chosen together with a preset that could go in, every refused file is named with its own
    // cause, and nothing goes in.
    {
        const std::vector<std::string> together = {write("Good" + presetType, ownPreset), files[0].preset,
                                                   files[3].preset, files[4].preset};
        expectPanel(kit::PanelKind::open).choose(together);
        auto& refusal = expectAlert("Import Failure");
        clickRow(1);
        press(panel()->importButton);
        ASSERT_TRUE(waitUntil([&] { return refusal.matched(); }, "the refusal of several"));
        step(0.3);
        EXPECT_EQ(refusal.shown().informativeText,
                  named(files[0].preset) + " is a preset for the " + other + ". It cannot be imported into the " +
                      connected + ". " + named(files[3].preset) +
                      " is damaged and cannot be read as a preset. If you have another copy of it, choose that one. " +
                      named(files[4].preset) +
                      " could not be read (No such file or directory). Check that the file is there and that you may "
                      "read it, then try again. Nothing was imported.");
        verifyExpectations();
        EXPECT_EQ(deviceNames(), slots);
        EXPECT_EQ(presetName(), name);
    }
    screenshot(acoustic ? "refused-files-acoustic" : "refused-files-electric");

    // A preset of the family: the question comes after the panel, and "No" loads nothing.
    std::vector<std::string> order;
    expectPanel(kit::PanelKind::open)
        .choose({write("Good" + presetType, ownPreset)})
        .whileShown([&] { order.push_back("panel"); });
    auto& question = expectAlert("Unsaved Changes").answer(kFirstButton).whileShown([&] {
        order.push_back("question");
    });
    shortcut('o');
    ASSERT_TRUE(waitUntil([&] { return question.matched(); }, "the question"));
    step(0.5);
    EXPECT_EQ(order, (Names{"panel", "question"}));
    EXPECT_EQ(presetName(), name);
    EXPECT_TRUE(panel()->dirtyStateValue.load());
}

TEST_F(LibrarianRoads, everyRoadSaysWhyAChosenFileCannotGoIntoTheWireless) {
    refusedFilesOnEveryRoad(Model::Qor30ZrWireless);
}

TEST_F(LibrarianRoads, everyRoadSaysWhyAChosenFileCannotGoIntoTheAcoustic) {
    refusedFilesOnEveryRoad(Model::Qor30ZrAcoustic);
}

// The window as the Qt backend shows it on a desktop too narrow for the editor beside the
// librarian: Ctrl+L keeps the window on the screen's visible area (moved left on a screen 1600 wide;
// on an area narrower than editor and panel, as wide as the area with the editor giving way), the
// panel whole inside it, and the next Ctrl+L puts the window back where it was, as wide as it was.
TEST_F(LibrarianRoads, theWindowKeepsToANarrowScreenWhileTheLibrarianShows) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not instrument Qt";
#else
    kit::Screen::setMainFrame({0, 0, 1600, 1000});
    openLibrarian();
    key('l');
    step(0.5);
    ASSERT_FALSE(container().isLibrarianVisible());
    struct HostsClosed {
        ~HostsClosed() { kit::closeWindowHosts(); }
    } hostsClosed;
    struct Row {
        const char* name;
        kit::Rect visible;
    };
    const Row rows[] = {{"a screen 1600 wide", {0, 0, 1600, 1000}},
                        {"an area 1200 wide beside a side panel", {400, 0, 1200, 1000}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kit::Screen::setMainVisibleFrame(row.visible);
        const auto before = kit::syncWindowHosts(window());
        ASSERT_TRUE(before);
        EXPECT_EQ(before->content, window().frame());

        key('l');
        step(0.5);
        ASSERT_TRUE(container().isLibrarianVisible());
        const auto shown = kit::syncWindowHosts(window());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->content, window().frame());
        // The whole window, the frame round it included, on the area.
        EXPECT_GE(shown->outer.minX(), row.visible.minX());
        EXPECT_LE(shown->outer.maxX(), row.visible.maxX());
        const double sides = shown->outer.width() - shown->content.width();
        EXPECT_EQ(shown->content.width(), std::min(before->content.width() + AppSpecificUtils::librarianPanelWidth,
                                                   row.visible.width() - sides));
        const auto librarian = container().librarianContainerView.lock();
        ASSERT_NE(librarian, nullptr);
        EXPECT_EQ(librarian->convertRectToView(librarian->bounds(), nullptr),
                  (kit::Rect{shown->content.width() - AppSpecificUtils::librarianPanelWidth, 0,
                             AppSpecificUtils::librarianPanelWidth, shown->content.height()}));
        screenshot(std::string("librarian-on-") + (row.visible.width() < 1600 ? "a-narrow-area" : "a-1600-screen"));

        key('l');
        step(0.5);
        ASSERT_FALSE(container().isLibrarianVisible());
        const auto hidden = kit::syncWindowHosts(window());
        ASSERT_TRUE(hidden);
        EXPECT_EQ(hidden->content, before->content);
        EXPECT_EQ(window().frame(), before->content);
    }
#endif
}

// Factory preset: Ctrl+P, button 4: the edit buffer holds that preset's name.
TEST_F(LibrarianRoads, aFactoryPresetLoadsIntoTheEditBuffer) {
    openLibrarian();
    shortcut('p');
    ASSERT_TRUE(waitUntil([&] { return toolbar()->factoryPresetLoader != nullptr; }, "the factory grid"));
    const auto loader = toolbar()->factoryPresetLoader;
    ASSERT_GE(loader->presetNames.size(), 4u);
    const std::string title = loader->presetNames[3];
    press(loader->buttons[3].lock());
    EXPECT_TRUE(waitUntil([&] { return presetName() == title; }, "the factory preset's name in the toolbar"))
        << presetName();
    EXPECT_EQ(device().current().name, title);
}

// Firmware update: with the flash version inside the window, the prompt, "Start Update", the
// warning; the backup and its record are there before the vezurozer reboots into its updater; it
// restarts with the new version, and at the reconnect the restore offer comes first: "Restore
// Presets" puts the five presets back and removes the folder.
TEST_F(LibrarianRoads, aFirmwareUpdateBacksUpFirstAndOffersTheRestoreAfterwards) {
    openLibrarian();
    // At 1.44.0a nothing is offered: no prompt came at the start (any alert would have failed
    // it), and the System window shows its version without an update button.
    press(toolbar()->systemButton.lock());
    std::shared_ptr<QorSystemViewController> system;
    ASSERT_TRUE(waitUntil(
        [&] {
            system = nullptr;
            for (kit::Window* each : kit::Application::windows())
                if (const auto* controller = dynamic_cast<SystemWindowController*>(each->windowController()); controller && !system)
                    system = std::dynamic_pointer_cast<QorSystemViewController>(controller->systemViewController());
            const auto label = system ? system->firmwareVersionLabel.lock() : nullptr;
            return label && label->stringValue() == "Amp Version 1.44.0a";
        },
        "the System window's version"));
    const auto update = system->updateButton.lock();
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->isHiddenOrHasHiddenAncestor());
    system->view()->window()->close();
    unplug();
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 0; }, "the empty list"));
    device().setFirmwareVersionText("1.3.1.0.j");
    device().setVersionAfterDump("1.4.4.0.a");
    const fs::path backup = PreUpdateBackup::backupFile(0x240002);
    bool backedUpBeforeTheReboot = false;
    expectAlert("Qor Amp Update Available").answer(kFirstButton);
    expectAlert("Preset Overwrite Warning").answer(kFirstButton);
    plug(Model::Qor30ZrWireless);
    ASSERT_TRUE(waitUntil([&] { return device().rebootCount() > 0 || fs::exists(backup); }, "the backup or the reboot"));
    ASSERT_TRUE(waitUntil(
        [&] {
            if (device().rebootCount() == 0) backedUpBeforeTheReboot = fs::exists(backup) && fs::exists(PreUpdateBackup::recordFile());
            return device().rebootCount() > 0;
        },
        "the reboot into the updater"));
    EXPECT_TRUE(backedUpBeforeTheReboot);
    screenshot("firmware-update-waiting");
    auto& updated = expectAlert("Success").answer(kFirstButton);
    auto& offer = expectAlert("Preset Restore").answer(kFirstButton);
    auto& restored = expectAlert("Restore Success").answer(kFirstButton);
    ASSERT_TRUE(waitUntil([&] { return device().firmwareVersionText() == "1.4.4.0.a" && rowCount() == 5; },
                          "the vezurozer back with its new firmware"));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(PreUpdateBackup::folder()); }, "the backup folder removed"));
    // Good news shows the information icon; the question before it keeps the warning's.
    ASSERT_TRUE(updated.matched() && offer.matched() && restored.matched());
    EXPECT_EQ(updated.shown().style, kit::AlertStyle::informational);
    EXPECT_EQ(restored.shown().style, kit::AlertStyle::informational);
    EXPECT_EQ(offer.shown().style, kit::AlertStyle::warning);
    verifyExpectations();
    EXPECT_TRUE(inStep(demoNames()));
}

// Fault: after an update the restore offer opened over the "Success" sheet the user had not yet
// dismissed, and the Return meant for "Success" answered "Restore Presets". One question at a
// time: the offer waits until "Success" is answered, then opens alone. While the backup before
// the update runs, the window says so.
TEST_F(LibrarianRoads, theRestoreOfferWaitsUntilTheUpdatesSuccessIsAnswered) {
    openLibrarian();
    unplugIntoTheUpdateWindow();
    device().setVersionAfterDump("1.4.4.0.a");
    expectAlert("Qor Amp Update Available").answer(kFirstButton);
    expectAlert("Preset Overwrite Warning").answer(kFirstButton);
    plug(Model::Qor30ZrWireless);
    // While the main window's overlay counts the backup down, the System window in front of it
    // shows that the vezurozer is being prepared.
    bool backingUp = false, preparingShown = true;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (container().progressLabel->stringValue().rfind("Backing up ", 0) == 0 &&
                !container().progressiveBlastShield->isHiddenOrHasHiddenAncestor()) {
                backingUp = true;
                const auto windowController = toolbar()->systemWindowController();
                const auto panel = windowController ? std::dynamic_pointer_cast<QorSystemViewController>(
                                                          windowController->systemViewController())
                                                    : nullptr;
                const auto waiting = panel ? panel->waitingForShutdownContainerView.lock() : nullptr;
                preparingShown = preparingShown && waiting && !waiting->isHidden();
            }
            return device().rebootCount() > 0;
        },
        "the reboot into the updater"));
    EXPECT_TRUE(backingUp) << describe();
    EXPECT_TRUE(preparingShown);

    // "Success" stays up, unanswered, while the vezurozer restarts and comes back.
    auto& success = expectAlert("Success").keepUp().pressReturn();
    auto& offer = expectAlert("Preset Restore").answer(kSecondButton);
    ASSERT_TRUE(waitUntil([&] { return success.matched(); }, "the update's Success"));
    ASSERT_TRUE(waitUntil([&] { return offer.matched(); }, "the restore offer"));
    EXPECT_EQ(offer.alertsUpWhenShown(), 0);
    EXPECT_EQ(offer.shown().buttons, (Names{"Restore Presets", "Delete Backup", "Cancel"}));
    EXPECT_FALSE(answerSheet()) << "Success was still up";
    verifyExpectations();
    // "Delete Backup", as answered: nothing was restored, the erased presets stay.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(PreUpdateBackup::folder()); }, "the backup deleted"));
}

// The System window through a whole update, read as the user reads it at each moment: the panel
// says the backup, then the shut-down (with the update's start between them when it lasts long
// enough to be seen), each message whole; while it says the vezurozer has shut down the toolbar
// never says it is connected; the update's start closes the window.
TEST_F(LibrarianRoads, theSystemPanelSaysEachStepOfTheUpdate) {
    openLibrarian();
    unplugIntoTheUpdateWindow();
    device().setVersionAfterDump("1.4.4.0.a");
    expectAlert("Qor Amp Update Available").answer(kFirstButton);
    expectAlert("Preset Overwrite Warning").answer(kFirstButton);
    // The update goes on while its steps are read: on a loaded machine its end can come before
    // the loop below sees the System window closed, so its alerts are expected from the start.
    auto& success = expectAlert("Success").answer(kFirstButton);
    expectAlert("Preset Restore").answer(kSecondButton);
    plug(Model::Qor30ZrWireless);
    std::shared_ptr<QorSystemViewController> panel;
    std::vector<std::string> steps;
    bool wholeLines = true, agrees = true;
    const auto read = [&] {
        const auto controller = toolbar()->systemWindowController();
        if (!panel && controller)
            panel = std::dynamic_pointer_cast<QorSystemViewController>(controller->systemViewController());
        if (!panel) return;
        std::string message;
        for (const auto& weak : {panel->waitingForShutdownContainerView, panel->updateInstructionContainerView}) {
            const auto view = std::dynamic_pointer_cast<UpdatePanelView>(weak.lock());
            if (!view || view->isHiddenOrHasHiddenAncestor() || !controller->window()->isVisible()) continue;
            std::string joined;
            for (const auto& line : view->lines())
                joined += (joined.empty() ? "" : " ") + line->stringValue();
            wholeLines = wholeLines && joined == view->message();
            message = view->message();
        }
        const std::string connection = toolbar()->deviceConnectionStateLabel.lock()->stringValue();
        if (message == panel->shutDownMessage && connection.rfind("CONNECTED", 0) == 0) agrees = false;
        if (!message.empty() && (steps.empty() || steps.back() != message)) steps.push_back(message);
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            read();
            return device().rebootCount() > 0 && panel && !panel->view()->window()->isVisible();
        },
        "the update's start, which closes the System window"));
    ASSERT_TRUE(panel);
    std::vector<std::string> expected{panel->backingUpMessage, panel->shutDownMessage};
    std::vector<std::string> seen = steps;
    seen.erase(std::remove(seen.begin(), seen.end(), panel->startingUpdateMessage), seen.end());
    EXPECT_EQ(seen, expected) << ::testing::PrintToString(steps);
    EXPECT_TRUE(wholeLines);
    EXPECT_TRUE(agrees);
    ASSERT_TRUE(waitUntil([&] { return success.matched(); }, "the update's Success"));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(PreUpdateBackup::folder()); }, "the backup deleted"));
    verifyExpectations();
}

// The update's warning closed with its close box: nothing is backed up, the vezurozer is not
// updated and keeps its presets; the warning's own "Cancel" is what the close box answers.
TEST_F(LibrarianRoads, closingTheUpdateWarningStartsNothing) {
    openLibrarian();
    unplugIntoTheUpdateWindow();
    expectAlert("Qor Amp Update Available").answer(kFirstButton);
    auto& warning = expectAlert("Preset Overwrite Warning").pressCloseBox();
    plug(Model::Qor30ZrWireless);
    ASSERT_TRUE(waitUntil([&] { return warning.matched() && rowCount() == 5; }, "the warning and the list"));
    step(2.0);
    EXPECT_EQ(warning.shown().buttons, (Names{"Update", "Cancel"}));
    verifyExpectations();
    EXPECT_EQ(device().rebootCount(), 0);
    EXPECT_EQ(device().firmwareVersionText(), "1.3.1.0.j");
    EXPECT_FALSE(fs::exists(PreUpdateBackup::folder()));
    EXPECT_TRUE(inStep(demoNames()));
}

// After an update the restore offer is up when the program is ended (a logout's SIGTERM): the quit
// answers nothing for the user, so the backup the update took stays whole for the next start.
TEST_F(LibrarianRoads, aQuitDuringTheRestoreOfferKeepsTheBackup) {
    openLibrarian();
    unplugIntoTheUpdateWindow();
    device().setVersionAfterDump("1.4.4.0.a");
    expectAlert("Qor Amp Update Available").answer(kFirstButton);
    expectAlert("Preset Overwrite Warning").answer(kFirstButton);
    plug(Model::Qor30ZrWireless);
    ASSERT_TRUE(waitUntil([&] { return device().rebootCount() > 0; }, "the reboot into the updater"));
    const auto backups = PreUpdateBackup::backupsOf(0x240002);
    ASSERT_EQ(backups.size(), 1u);
    const std::string archive = fileBytes(backups.front().archive);
    const std::string record = fileBytes(backups.front().recordFile);
    ASSERT_FALSE(archive.empty());

    // The vezurozer comes back with its new firmware, and the quit comes while the offer is up.
    expectAlert("Success").answer(kFirstButton);
    auto& offer = expectAlert("Preset Restore").whileShown([] { kit::Application::requestTermination(); });
    ASSERT_TRUE(runUntilQuit([] {}));
    ASSERT_TRUE(offer.matched());
    verifyExpectations();
    EXPECT_EQ(fileBytes(backups.front().archive), archive);
    EXPECT_EQ(fileBytes(backups.front().recordFile), record);
    EXPECT_EQ(PreUpdateBackup::backupsOf(0x240002).size(), 1u);
}

// A backup kept from an earlier run (the one a quit left above) is offered at the start, and
// "Cancel" keeps it again.
TEST_F(LibrarianRoads, aKeptBackupIsOfferedAtTheStart) {
    const fs::path folder = PreUpdateBackup::folder();
    fs::create_directories(folder);
    std::ofstream(PreUpdateBackup::backupFile(0x240002), std::ios::binary) << "{\"presets\": []}";
    std::ofstream(PreUpdateBackup::recordFile())
        << "{\"deviceID\": 2359298, \"deviceName\": \"Qor 30Zr Wireless\", \"date\": \"2026-12-16 05:10:54\", \"number\": 1}";
    auto& offer = expectAlert("Preset Restore").answer(1002);
    openLibrarian();
    ASSERT_TRUE(waitUntil([&] { return offer.matched(); }, "the offer"));
    EXPECT_EQ(offer.shown().buttons, (Names{"Restore Presets", "Delete Backup", "Cancel"}));
    verifyExpectations();
    EXPECT_EQ(PreUpdateBackup::backupsOf(0x240002).size(), 1u);
    EXPECT_TRUE(inStep(demoNames()));
}

// A kept backup that was damaged since it was written, offered at the start and answered
// "Restore Presets": the failure says so and nothing reaches the vezurozer; the backup stays.
TEST_F(LibrarianRoads, aDamagedKeptBackupSaysSoAndStays) {
    fs::create_directories(PreUpdateBackup::folder());
    const fs::path archive = PreUpdateBackup::backupFile(0x240002);
    std::ofstream(archive, std::ios::binary) << "{\n  \"data\": {\n    \"presets\": [\n      {\"device\": 2359";
    std::ofstream(PreUpdateBackup::recordFile())
        << "{\"deviceID\": 2359298, \"deviceName\": \"Qor 30Zr Wireless\", \"date\": \"2026-12-16 05:10:54\", \"number\": 1}";
    auto& offer = expectAlert("Preset Restore").answer(kFirstButton);
    auto& failure = expectAlert("Restore Failure");
    openLibrarian();
    ASSERT_TRUE(waitUntil([&] { return failure.matched(); }, "the failure"));
    ASSERT_TRUE(offer.matched());
    EXPECT_EQ(failure.shown().informativeText,
              "\"" + archive.filename().string() +
                  "\" is damaged and cannot be read as a backup. Nothing was restored. If you have another copy of it, "
                  "choose that one.");
    verifyExpectations();
    EXPECT_EQ(PreUpdateBackup::backupsOf(0x240002).size(), 1u);
    EXPECT_TRUE(inStep(demoNames()));
}

// Fault: "No" on the unsaved-changes question before a load kept the list from answering any
// later press, and a load from the toolbar left the old row active.
TEST_F(LibrarianRoads, afterNoOnTheLoadQuestionTheListStillAnswers) {
    openLibrarian();
    editTheCurrentPreset();
    expectAlert(LibrarianViewController::unsavedChangesTitle).answer(kFirstButton);
    doubleClickRow(3);
    verifyExpectations();
    EXPECT_EQ(activeRow(), int64_t(DemoVezurozer::currentSlot));
    EXPECT_FALSE(list().isInEditMode);

    // A double click with "Yes" loads the row on the vezurozer and makes it active.
    expectAlert(LibrarianViewController::unsavedChangesTitle).answer(kSecondButton);
    doubleClickRow(4);
    EXPECT_TRUE(waitUntil([&] { return device().currentIndex() == 4u; }, "slot 4 current on the vezurozer"));
    EXPECT_TRUE(waitUntil([&] { return activeRow() == 4 && presetName() == demoNames()[4]; }, "row 4 active"));

    // A slot button of the toolbar moves the active row too.
    const auto selector = toolbar()->devicePresetSelector;
    press(selector->presetButtons[0].lock());
    EXPECT_TRUE(waitUntil([&] { return activeRow() == 0 && device().currentIndex() == 0u; }, "row 0 active"));
}

// Fault: a rename under way when the vezurozer's list changed renamed whatever preset then held
// the row's slot.
TEST_F(LibrarianRoads, aListChangeDuringARenameRenamesNothing) {
    openLibrarian();
    clickRow(3);
    clickRow(3);
    step(0.05);
    ASSERT_TRUE(row(3)->titleEditorView);
    injector().type("Harbour");
    // The vezurozer's slots move under the editor (another screen reorders them).
    ASSERT_EQ(ParamValueServer::sharedInstance()->setParamValue(
                  "deviceCommand", "moveDevicePreset",
                  DictionaryParamValue{{{"moveDevicePreset_SourceIndexKey", PlatformValue::integer(0)},
                                        {"moveDevicePreset_DestinationIndexKey", PlatformValue::integer(4)}}}),
              0);
    Names expected = demoNames();
    std::rotate(expected.begin(), expected.begin() + 1, expected.end());
    EXPECT_TRUE(inStep(expected));
    EXPECT_FALSE(row(3)->titleEditorView);
    step(0.5);
    EXPECT_EQ(deviceNames(), expected);
}

// Fault: a list change during a drag left the names out of step with the vezurozer.
TEST_F(LibrarianRoads, aListChangeDuringADragEndsInStep) {
    openLibrarian();
    dragRow(4, 1, 0.5);
    renameSlotBehindTheList(0, "Renamed");
    step(0.3);
    const kit::Point end = centreOf(*row(1));
    kit::EventInjector input = injector();
    input.drag(end);
    input.mouseUp(end);
    Names expected = demoNames();
    std::rotate(expected.begin() + 1, expected.begin() + 4, expected.end());
    expected[0] = "Renamed";
    EXPECT_TRUE(inStep(expected));
}

// Fault: the active preset renamed in place (an unsaved change of the edit buffer), then a row
// dragged above it and "Continue" to the question that the active preset will be reloaded: the
// vezurozer reloaded the slot under its stored name, and the list went on showing the discarded one.
TEST_F(LibrarianRoads, aRenameDiscardedByAReorderLeavesTheListWithTheStoredName) {
    openLibrarian();
    doubleClickRow(2);
    ASSERT_TRUE(waitUntil([&] { return activeRow() == 2 && device().currentIndex() == 2u; }, "row 2 active"));
    renameRow(2, "Dawn Glass");
    ASSERT_TRUE(waitUntil([&] { return row(2)->itemLabel == "<01C> Dawn Glass" && presetName() == "Dawn Glass"; },
                          "the new name in the row and the editor"));
    ASSERT_TRUE(waitUntil([&] { return panel()->dirtyStateValue.load(); }, "the unsaved rename"));
    EXPECT_EQ(device().slot(2).name, "Glass Morning");

    // While the question is up the engine announces its active slot, still the one before the
    // move (as a change of the preset or of its source does): the question came from the drop,
    // so that work runs meanwhile, and it must not mark the row now in that slot.
    auto& question = expectAlert(LibrarianViewController::unsavedChangesTitle).answer(kSecondButton).whileShown([&] {
        panel()->updateActiveListItem();
        for (int round = 0; round < 200 && activeRow() == 3; ++round) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    dragRow(4, 0);
    injector().mouseUp(centreOf(*row(0)));
    Names expected = demoNames();
    std::rotate(expected.begin(), expected.begin() + 4, expected.end());
    EXPECT_TRUE(inStep(expected));
    ASSERT_TRUE(question.matched());
    EXPECT_NE(question.shown().informativeText.find("must be reloaded"), std::string::npos);
    verifyExpectations();
    EXPECT_TRUE(waitUntil([&] { return activeRow() == 3 && device().currentIndex() == 3u; }, "row 3 active"))
        << "active row " << activeRow().value_or(-1) << ", vezurozer's current slot " << device().currentIndex();
    EXPECT_TRUE(waitUntil([&] { return presetName() == "Glass Morning"; }, "the stored name in the editor"))
        << presetName();
    step(2.0);
    EXPECT_EQ(row(3)->itemLabel, "<01D> Glass Morning");
    EXPECT_EQ(rowNames(), expected);
    // Read again from the engine, the list says the same.
    panel()->syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
    step(0.5);
    EXPECT_TRUE(inStep(expected));
    EXPECT_EQ(row(3)->itemLabel, "<01D> Glass Morning");
}

// ---- the cloud ----

// The cloud service on loopback over HTTPS (its test authority trusted by this process only, every
// service host at it), made before the start, since the engine builds its cloud client from the
// hosts. It holds the user "jo" with three tones of his own and 40 tones other users share, two
// search pages of the client's 30; each tone is a shipped preset file of the family renamed.
class JoCloud {
public:
    static constexpr const char* user = "jo";
    static constexpr const char* password = "jo-pass-7";
    static constexpr int sharedTones = 40;
    static constexpr int pageSize = 30;

    JoCloud() : hosts_(loopbackHosts()) {
        const DeviceSpecificEngineIntegratorUtils family(nullptr);
        const ZqString key = family.cloudApiKey();
        service_ = std::make_unique<cloudsim::CloudService>(server_, std::string(key.text(), key.length()));
        service_->addUser({user, "jo@example.invalid", password, false, ""});
        service_->addUser({"tonesmith", "tonesmith@example.invalid", "not-jo-1", false, ""});
        const char* files[] = {"1. Clean Sparkle.qorzqp", "2. Thick Crunch.qorzqp", "14. Arena Rock.qorzqp",
                               "21. Slow Blues.qorzqp", "24. Rainy Day.qorzqp", "30. Wet Solo.qorzqp"};
        int used = 0;
        const auto preset = [&](const std::string& name) {
            return DemoCloud::renamedPreset(std::string(ZQ_SHIPPED_RESOURCES) + "/" + files[used++ % 6], name);
        };
        for (const char* name : {"beta", "Alpha", "gamma"})
            service_->addTone(user, name, preset(name), family.defaultProductId(), false);
        for (int number = 1; number <= sharedTones; ++number) {
            const std::string name = sharedName(number);
            service_->addTone("tonesmith", name, preset(name), family.defaultProductId(), true);
        }
        endpoint_.secure = true;
        endpoint_.port = server_.port();
        endpoint_.certificateAuthority = cloudsim::TlsMaterial::instance().caCertificate;
        UxWeb::setTestEndpoint(&endpoint_);
    }
    ~JoCloud() {
        UxWeb::setTestEndpoint(nullptr);
        server_.stop();
    }

    static std::string sharedName(int number) {
        return std::string("Shared Tone ") + (number < 10 ? "0" : "") + std::to_string(number);
    }
    // The shared tones of a search page, as the list orders them.
    static Names page(int number) {
        Names names;
        for (int tone = (number - 1) * pageSize + 1; tone <= std::min(sharedTones, number * pageSize); ++tone)
            names.push_back(sharedName(tone));
        return names;
    }
    cloudsim::CloudService& service() { return *service_; }
    // jo's rating of a tone on the service; 0 when he gave none.
    int ratingByJo(const std::string& presetID) const {
        for (const auto& [id, tone] : service_->tones()) {
            if (std::to_string(id) != presetID) continue;
            const auto found = tone.ratings.find(user);
            return found == tone.ratings.end() ? 0 : found->second;
        }
        return 0;
    }

private:
    static CloudServiceHosts::Table loopbackHosts() {
        CloudServiceHosts::Table hosts;
        hosts.fill("127.0.0.1");
        return hosts;
    }

    cloudsim::CloudSimServer server_{cloudsim::CloudSimServer::Scheme::kHttps};
    std::unique_ptr<cloudsim::CloudService> service_;
    UxWebTestEndpoint endpoint_;
    CloudServiceHosts::ScopedOverride hosts_;
};

class CloudRoad : public LibrarianRoads {
protected:
    void startWithLibrarian(bool cloudPresets, Options options = {}) {
        if (!RouteTableProbe().internetReachable()) GTEST_SKIP() << "this machine has no default route";
        options.cloudPresets = cloudPresets;
        start(options);
        ASSERT_TRUE(waitForFilledEditor());
        key('l');
        ASSERT_TRUE(waitUntil([&] { return container().isLibrarianVisible() && panel() != nullptr; },
                              "the librarian shown"));
        // The reachability watch's first word comes 5 s after the start: the clock moves there in
        // one go instead of 500 of the waits' steps.
        advance(5.0);
        ASSERT_TRUE(waitUntil([&] { return panel()->isConnectedToInternet.load(); }, "the internet reachable"));
    }
    std::shared_ptr<LibrarianTabView> tabs() { return std::dynamic_pointer_cast<LibrarianTabView>(panel()->tabView); }
    // My Tones, the login view, "jo", Tab, the password, Return: logged in with the name shown.
    void logInAsJo() { logIn(JoCloud::user, JoCloud::password); }
    void logIn(const std::string& user, const std::string& password) {
        click(*tabs()->myTonesButton);
        std::shared_ptr<CloudAccountController> account;
        ASSERT_TRUE(waitUntil(
            [&] {
                account = std::dynamic_pointer_cast<CloudAccountController>(panel()->cloudAccountController);
                return account && account->loginContainerView &&
                       !account->loginContainerView->isHiddenOrHasHiddenAncestor();
            },
            "the login view"));
        EXPECT_EQ(rowCount(), 0);
        injector().type(user);
        injector().keyDown(kTab, "\t");
        injector().type(password);
        injector().keyDown(kReturn, "\r");
        ASSERT_TRUE(waitUntil(
            [&] {
                return shows(panel()->userNameLabel) && panel()->userNameLabel->stringValue() == user &&
                       !panel()->cloudAccountController && uncovered();
            },
            user + " logged in"));
        EXPECT_TRUE(shows(panel()->logoutButton));
    }
    // The cloud tab, the search text typed into its field, Return.
    void search(const std::string& text) {
        click(*tabs()->cloudButton);
        ASSERT_TRUE(waitUntil([&] { return shows(panel()->cloudSearchTextField); }, "the search field"));
        click(*panel()->cloudSearchTextField);
        injector().type(text);
        injector().keyDown(kReturn, "\r");
    }
    std::shared_ptr<kit::Button> nextPageButton() {
        const auto pages = panel()->searchPageContainer.lock();
        if (!pages) return nullptr;
        for (const auto& view : pages->subviews())
            if (auto button = std::dynamic_pointer_cast<kit::Button>(view);
                button && button->action() == "pageIncrementButtonPressed:")
                return button;
        return nullptr;
    }
    std::string pageShown() {
        const auto page = panel()->pageNumber.lock();
        return page && shows(page) ? page->stringValue() : std::string();
    }
    static bool shows(const std::shared_ptr<kit::View>& view) {
        return view && !view->isHiddenOrHasHiddenAncestor();
    }
    // Neither overlay covers the window (a press would land on it).
    bool uncovered() { return !shows(container().staticBlastShield) && !shows(container().progressiveBlastShield); }
};

// As the program ships (the family's cloud presets off): the login works and names the user, My
// Tones stays an empty list, and the search lists the shared tones, which load into the editor.
TEST_F(CloudRoad, asShippedTheLoginNamesTheUserAndMyTonesStaysEmpty) {
    JoCloud cloud;
    startWithLibrarian(false);
    if (IsSkipped()) return;
    logInAsJo();
    step(1.0);
    EXPECT_EQ(rowCount(), 0) << joined(rowTitles());
    EXPECT_TRUE(panel()->itemNames.empty());

    search("shared");
    EXPECT_TRUE(waitUntil([&] { return rowTitles() == JoCloud::page(1) && uncovered(); }, "page 1"))
        << joined(rowTitles());
    EXPECT_EQ(pageShown(), "1");
    const std::string first = JoCloud::page(1).front();
    doubleClickRow(0);
    EXPECT_TRUE(waitUntil([&] { return presetName() == first && activeRow() == int64_t(0) && uncovered(); },
                          "the first result loaded"))
        << presetName();
}

// With the family's cloud presets on: My Tones lists jo's tones, a double click loads one, the
// search pages on, and a star press rates a tone on the service.
TEST_F(CloudRoad, myTonesListsTheUsersTonesAndTheSearchPagesAndRates) {
    JoCloud cloud;
    startWithLibrarian(true);
    if (IsSkipped()) return;
    logInAsJo();
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == Names{"Alpha", "beta", "gamma"} && uncovered(); }, "jo's tones"))
        << joined(rowTitles());
    screenshot("my-tones-after-login");

    doubleClickRow(1);
    EXPECT_TRUE(waitUntil([&] { return presetName() == "beta" && activeRow() == int64_t(1) && uncovered(); },
                          "beta loaded"))
        << presetName();
    EXPECT_TRUE(waitUntil([&] { return device().current().name == "beta"; }, "beta on the vezurozer"));

    search("shared");
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == JoCloud::page(1) && uncovered(); }, "page 1"))
        << joined(rowTitles());
    EXPECT_EQ(pageShown(), "1");
    press(nextPageButton());
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == JoCloud::page(2) && pageShown() == "2" && uncovered(); },
                          "page 2"))
        << joined(rowTitles()) << " page " << pageShown();

    const std::string rated = panel()->itemPresetIDs.at(0);
    const auto stars = row(0)->itemRatingView.lock();
    ASSERT_TRUE(stars && shows(stars));
    click(*stars->star4ImageView.lock());
    EXPECT_TRUE(waitUntil([&] { return cloud.ratingByJo(rated) == 4; }, "jo's rating on the service"));
}

// A deletion the service refuses: "Preset Delete Failure" comes up, and the tone stays in My
// Tones and on the service, also after a sync; the same deletion taken later removes the row.
TEST_F(CloudRoad, aDeletionTheServiceRefusesKeepsTheToneInMyTones) {
    JoCloud cloud;
    startWithLibrarian(true);
    if (IsSkipped()) return;
    logInAsJo();
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == Names{"Alpha", "beta", "gamma"} && uncovered(); }, "jo's tones"))
        << joined(rowTitles());
    const uint64_t beta = std::stoull(panel()->itemPresetIDs.at(1));
    press(panel()->editMyTonesButton.lock());
    const auto deleteButton = [&] { return row(1)->deleteButton.lock(); };
    ASSERT_TRUE(waitUntil([&] { return shows(deleteButton()); }, "the delete buttons"));

    cloud.service().injectServiceError("gallerix/delete", 4031, "The tone is in use.");
    auto& failure = expectAlert("Preset Delete Failure");
    press(deleteButton());
    ASSERT_TRUE(waitUntil([&] { return failure.matched() && uncovered(); }, "the delete failure"));
    // Said as it happened: the service refused, and the tone stays.
    EXPECT_EQ(failure.shown().informativeText, "The cloud service refused to delete the preset, or the deletion could not be recorded on this computer, so it stays in My Tones.");
    verifyExpectations();
    EXPECT_EQ(librarian::sendString("cloud", "performUserCloudSync", ""), 0);
    step(3.0);
    EXPECT_EQ(rowTitles(), (Names{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(cloud.service().tones().count(beta), 1u);

    ASSERT_TRUE(waitUntil([&] { return shows(deleteButton()); }, "the delete buttons still shown"));
    press(deleteButton());
    EXPECT_TRUE(waitUntil([&] { return rowTitles() == Names{"Alpha", "gamma"} && uncovered(); }, "beta deleted"))
        << joined(rowTitles());
    EXPECT_EQ(cloud.service().tones().count(beta), 0u);
}

// Every road of a My Tones deletion, over the whole program and the service: a preset saved while
// the service could not take it (never sent), a tone with an edit the service has not taken, a
// deletion that gets no answer, one made offline; each row goes at once without a failure, the
// owed deletions reach the service with the next sync or sign-in, and nothing deleted comes back.
TEST_F(CloudRoad, everyDeletionRoadRemovesThePresetForGood) {
    JoCloud cloud;
    startWithLibrarian(true);
    if (IsSkipped()) return;
    logInAsJo();
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == Names{"Alpha", "beta", "gamma"} && uncovered(); }, "jo's tones"))
        << joined(rowTitles());
    const auto idOf = [&](const std::string& title) {
        for (int64_t index = 0; index < rowCount(); ++index)
            if (row(index)->itemLabel == title) return panel()->itemPresetIDs.at(size_t(index));
        return std::string();
    };
    const auto serviceNames = [&] {
        Names names;
        for (const auto& [id, tone] : cloud.service().tones())
            if (tone.owner == JoCloud::user) names.push_back(tone.name);
        std::sort(names.begin(), names.end());
        return names;
    };
    // Deletes the row of the preset by its button; no failure may come up.
    const auto deleteRow = [&](const std::string& presetID) {
        const auto shown = [&](int64_t index) { return shows(row(index)->deleteButton.lock()); };
        int64_t index = -1;
        for (size_t i = 0; i < panel()->itemPresetIDs.size(); ++i)
            if (panel()->itemPresetIDs[i] == presetID) index = int64_t(i);
        ASSERT_GE(index, 0) << presetID;
        if (!shown(index)) press(panel()->editMyTonesButton.lock());
        ASSERT_TRUE(waitUntil([&] { return shown(index); }, "the delete buttons"));
        const int64_t before = rowCount();
        press(row(index)->deleteButton.lock());
        // An emptied list leaves the panel's ids as they were: the rows tell.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto& ids = panel()->itemPresetIDs;
                return rowCount() == before - 1 && uncovered() &&
                       (rowCount() == 0 || std::find(ids.begin(), ids.end(), presetID) == ids.end());
            },
            presetID + " gone from My Tones"))
            << joined(rowTitles());
        verifyExpectations();
    };

    // Saved while the service could not take it: kept under a local id, never sent.
    doubleClickRow(0);
    ASSERT_TRUE(waitUntil([&] { return presetName() == "Alpha" && uncovered(); }, "Alpha loaded")) << presetName();
    cloud.service().injectServiceError("gallerix/tone", 9999, "Unreachable.");
    EXPECT_EQ(librarian::sendString("cloud", "saveCurrentPresetToUserCloud", ""), 0);
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 4 && uncovered(); }, "the unsent preset in My Tones"))
        << joined(rowTitles());
    std::string unsent;
    for (const std::string& id : panel()->itemPresetIDs)
        if (cloud.service().tones().count(std::stoull(id)) == 0) unsent = id;
    ASSERT_FALSE(unsent.empty());
    deleteRow(unsent);

    // An edit of gamma the service has not taken.
    const std::string gamma = idOf("gamma");
    doubleClickRow(2);
    ASSERT_TRUE(waitUntil([&] { return presetName() == "gamma" && uncovered(); }, "gamma loaded")) << presetName();
    cloud.service().injectServiceError("gallerix/tone", 9999, "Unreachable.");
    EXPECT_EQ(librarian::sendString("cloud", "saveUserCloudPreset", ""), 0);
    step(1.0);
    deleteRow(gamma);
    EXPECT_EQ(serviceNames(), (Names{"Alpha", "beta"}));

    // A deletion that gets no answer: gone here, owed, sent by the next sync.
    const std::string beta = idOf("beta");
    cloudsim::Route noAnswer;
    noAnswer.fault = cloudsim::Fault::kEmptyBody;
    cloud.service().injectAnswer("gallerix/delete", noAnswer);
    deleteRow(beta);
    EXPECT_EQ(serviceNames(), (Names{"Alpha", "beta"}));
    EXPECT_EQ(librarian::sendString("cloud", "performUserCloudSync", ""), 0);
    EXPECT_TRUE(waitUntil([&] { return serviceNames() == Names{"Alpha"}; }, "beta deleted by the sync"));
    step(1.0);
    EXPECT_EQ(rowTitles(), (Names{"Alpha"}));

    // Offline (what the panel sends when the reachability watch loses the internet): gone here at
    // once, sent by the automatic sign-in that the panel asks for once the service is back.
    const std::string alpha = idOf("Alpha");
    EXPECT_EQ(librarian::sendString("cloud", "internetAccessTerminated", ""), 0);
    deleteRow(alpha);
    EXPECT_EQ(serviceNames(), (Names{"Alpha"}));
    EXPECT_EQ(librarian::sendString("cloud", "performAutoLogin", ""), 0);
    EXPECT_TRUE(waitUntil([&] { return serviceNames().empty(); }, "Alpha deleted after the sign-in"));
    step(2.0);
    EXPECT_EQ(rowCount(), 0) << joined(rowTitles());
    EXPECT_EQ(serviceNames(), Names{});
}

// Every regular file below the roots as path and bytes, the folder `apart` left out.
std::map<std::string, std::string> filesBelow(const std::vector<fs::path>& roots, const fs::path& apart) {
    std::map<std::string, std::string> files;
    for (const fs::path& root : roots) {
        for (auto item = fs::recursive_directory_iterator(root); item != fs::recursive_directory_iterator(); ++item) {
            if (item->path() == apart) {
                item.disable_recursion_pending();
                continue;
            }
            if (!item->is_regular_file()) continue;
            std::ifstream in(item->path(), std::ios::binary);
            files[item->path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// --demo in a home that holds a real account's files: its login, an unsent cloud preset, the
// settings, the MIDI assignments and a pre-update backup. The demonstration starts, signs in to
// its own cloud, saves a preset to My Tones, signs out and quits; afterwards every real file is
// byte for byte what it was and nothing was added beside them.
TEST_F(CloudRoad, theDemonstrationLeavesTheUsersRealFilesAsTheyWere) {
    const fs::path home = std::getenv("HOME");
    const fs::path data = std::getenv("XDG_DATA_HOME");
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    const fs::path support = data / "Taloran" / "Qor Dozore";
    const std::string unsentPreset = DemoCloud::renamedPreset(std::string(ZQ_SHIPPED_RESOURCES) + "/2. Thick Crunch.qorzqp",
                                                              "Not yet sent");
    writeFile(support / "login.json", R"({"token": "real-session-token", "username": "realuser"})");
    writeFile(support / "userPresetInfo.json", R"({"555": {"revision": 0, "state": 3, "posted": "N/A"}})");
    writeFile(support / "UserCloudPresets" / "555.qorzqp", unsentPreset);
    writeFile(support / "deviceConnection.json", R"({"lastDevice": "real"})");
    writeFile(support / PreUpdateBackup::folderName / "backup-real.qorzqb", "the only backup");
    writeFile(config / "Qor Dozore" / "UserDefaults.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>EulaAccepted</key>"
              "<true/><key>RealSetting</key><string>mine</string></dict></plist>\n");
    writeFile(home / "Documents" / "Taloran" / "Qor Dozore" / "MIDIAssignments" / "Assignments.json", "{\"real\": 1}");
    const fs::path demoRoot = DemoHome::rootFromEnvironment();
    const std::vector<fs::path> realFolders{home, data, config};
    const auto before = filesBelow(realFolders, demoRoot);

    Options options;
    options.demo = true;
    startWithLibrarian(true, options);
    if (IsSkipped()) return;
    logIn(DemoCloud::userName, DemoCloud::password);
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == Names{"Demo Crunch", "Demo Lead", "Demo Sparkle"} && uncovered(); },
                          "the demonstration account's tones"))
        << joined(rowTitles());
    EXPECT_EQ(librarian::sendString("cloud", "saveCurrentPresetToUserCloud", ""), 0);
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 4 && uncovered(); }, "the saved preset in My Tones"))
        << joined(rowTitles());
    press(panel()->logoutButton);
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 0 && !shows(panel()->logoutButton); }, "signed out"));
    ASSERT_TRUE(runUntilQuit([] { kit::Application::shared().terminate(nullptr); }));

    EXPECT_EQ(filesBelow(realFolders, demoRoot), before);
    // What the demonstration wrote is in its own folder, wherever each place maps to.
    std::set<std::string> written;
    for (const auto& item : fs::recursive_directory_iterator(demoRoot)) written.insert(item.path().filename().string());
    for (const char* name : {"UserDefaults.plist", "UserCloudPresets"})
        EXPECT_NE(written.count(name), 0u) << name;
}

// The demonstration as --demo starts it: its cloud comes with the user's cloud presets switched
// on, so after the login My Tones lists the demonstration account's own tones, which load.
TEST_F(CloudRoad, inTheDemonstrationMyTonesListsTheAccountsTones) {
    Options options;
    options.demoCloud = AppOptions::DemoModel::qor30Wireless;
    startWithLibrarian(false, options);
    if (IsSkipped()) return;
    logIn(DemoCloud::userName, DemoCloud::password);
    Names own;
    for (const DemoCloud::Tone& tone : DemoCloud::tones(DemoCloud::Family::standard))
        if (std::string(tone.owner) == DemoCloud::userName) own.push_back(tone.name);
    std::sort(own.begin(), own.end());
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == own && uncovered(); }, "the demonstration's tones")) << joined(rowTitles());
    doubleClickRow(0);
    EXPECT_TRUE(waitUntil([&] { return presetName() == own[0] && uncovered(); }, "the first tone loaded")) << presetName();
    EXPECT_TRUE(waitUntil([&] { return device().current().name == own[0]; }, "the tone on the vezurozer"));
}

// Both demonstrations keep the account's tones in one home. After the electric demonstration left
// its three tones there, the acoustic one's My Tones lists the acoustic tones (it had been empty:
// the two services gave their tones the same ids, and the electric files stood for them).
TEST_F(CloudRoad, theAcousticDemonstrationListsItsOwnTonesAfterTheElectricOne) {
    const fs::path support = fs::path(std::getenv("XDG_DATA_HOME")) / "Taloran" / "Qor Dozore";
    std::string info = "{";
    uint64_t id = DemoCloud::firstToneId(DemoCloud::Family::standard);
    for (const DemoCloud::Tone& tone : DemoCloud::tones(DemoCloud::Family::standard)) {
        if (std::string(tone.owner) != DemoCloud::userName) continue;
        const std::string preset =
            DemoCloud::renamedPreset(std::string(ZQ_SHIPPED_RESOURCES) + "/" + tone.presetFile, tone.name);
        writeFile(support / "UserCloudPresets" / (std::to_string(id) + ".qorzqp"), cloudsim::CloudService::withToneId(preset, id));
        info += (info.size() > 1 ? ", \"" : "\"") + std::to_string(id) +
                "\": {\"posted\": \"2026-12-01 00:00:00\", \"revision\": 1, \"state\": 0}";
        ++id;
    }
    writeFile(support / "userPresetInfo.json", info + "}");

    Options options;
    options.model = Model::Qor30ZrAcoustic;
    options.demoCloud = AppOptions::DemoModel::acoustic;
    startWithLibrarian(false, options);
    if (IsSkipped()) return;
    logIn(DemoCloud::userName, DemoCloud::password);
    Names own;
    for (const DemoCloud::Tone& tone : DemoCloud::tones(DemoCloud::Family::acoustic))
        if (std::string(tone.owner) == DemoCloud::userName) own.push_back(tone.name);
    std::sort(own.begin(), own.end());
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == own && uncovered(); }, "the acoustic demonstration's tones"))
        << joined(rowTitles());
    doubleClickRow(0);
    EXPECT_TRUE(waitUntil([&] { return presetName() == own[0] && uncovered(); }, "the first tone loaded")) << presetName();
    EXPECT_TRUE(waitUntil([&] { return device().current().name == own[0]; }, "the tone on the vezurozer"));
}

// A shipped preset file renamed, one piece of its text replaced by another (the piece must be there).
std::string editedPreset(const std::string& file, const std::string& name, const std::string& piece,
                         const std::string& replacement) {
    std::string text = DemoCloud::renamedPreset(std::string(ZQ_SHIPPED_RESOURCES) + "/" + file, name);
    const size_t at = text.find(piece);
    if (at == std::string::npos) throw std::runtime_error("no " + piece + " in " + file);
    return text.replace(at, piece.size(), replacement);
}

// What a failed load must leave as it was: the editor's name and knobs, the unsaved-changes mark,
// the lit slot button, and what the vezurozer holds in its edit buffer.
struct Untouched {
    std::string name;
    int litSlot = -1;
    std::map<std::string, float> knobs;
    bool dirty = false;
    std::vector<uint8_t> deviceObject;
    std::string deviceName;
    bool deviceModified = false;

    bool operator==(const Untouched&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Untouched& seen) {
    out << "\"" << seen.name << "\"" << (seen.dirty ? " (edited)" : "") << ", slot button " << seen.litSlot << ", vezurozer \"" << seen.deviceName
        << "\" (" << seen.deviceObject.size() << " bytes" << (seen.deviceModified ? ", edited" : "") << ")";
    for (const auto& [knob, value] : seen.knobs) out << "\n  " << knob << " " << value;
    return out;
}

class CloudLoadRoad : public CloudRoad {
protected:
    Untouched seen() {
        Untouched now;
        now.name = presetName();
        for (const auto& knob : knobs()) {
            const auto pairs = knob->paramDefs();
            if (!pairs.empty()) now.knobs[pairs.front().groupID + "/" + pairs.front().paramID] = knob->currentValue.load();
        }
        now.dirty = panel()->dirtyStateValue.load();
        if (const auto selector = toolbar()->devicePresetSelector)
            for (int slot = 0; slot < int(selector->presetLabels.size()); ++slot)
                if (const auto label = selector->presetLabels[slot].lock(); label && label->textColor() == selector->textColorOn)
                    now.litSlot = slot;
        now.deviceObject = device().current().object;
        now.deviceName = device().current().name;
        now.deviceModified = device().modified();
        return now;
    }
    int64_t rowTitled(const std::string& title) {
        const Names titles = rowTitles();
        const auto found = std::find(titles.begin(), titles.end(), title);
        return found == titles.end() ? -1 : found - titles.begin();
    }
    // A double click on the row of that title ends in "Load Failure", after which the list has
    // its previous active row again and the editor and the vezurozer are as they were.
    // A load that fails, saying `text`.
    void expectFailedLoad(const std::string& title, const Untouched& before,
                          const std::string& text = "Failed to load the preset. Please try again.") {
        SCOPED_TRACE(title);
        const int64_t index = rowTitled(title);
        ASSERT_GE(index, 0) << joined(rowTitles());
        const std::optional<int64_t> active = activeRow();
        auto& failure = expectAlert("Load Failure");
        doubleClickRow(index);
        ASSERT_TRUE(waitUntil([&] { return failure.matched() && uncovered(); }, "the load failure"));
        EXPECT_EQ(failure.shown().informativeText, text);
        verifyExpectations();
        // The pressed row gives its mark back once the engine has said which row, if any, holds
        // the edit buffer's preset.
        EXPECT_TRUE(waitUntil([&] { return activeRow() == active; }, "the previous active row again"));
        step(1.0);
        EXPECT_EQ(activeRow(), active);
        EXPECT_EQ(seen(), before);
    }
};

// Fault: a cloud load that failed left the editor renamed with half its values changed. Every way
// a cloud preset can fail before the editor takes it, on the acoustic vezurozer: a download that
// fails, a body that is no preset, a file of the other family (jo's own tones in My Tones, and a
// shared one), a model nobody knows in a late group, a file cut off half way, and a preset that
// cannot be made into the vezurozer's data. Each shows "Load Failure" and changes nothing; the
// tone whose download failed loads at the next try.
TEST_F(CloudLoadRoad, aCloudLoadThatFailsChangesNothing) {
    JoCloud cloud;
    const DeviceSpecificEngineIntegratorUtils family(nullptr);
    const uint32_t product = family.defaultProductId();
    const std::string acoustic = "1. Piezo guitar.qorazqp";
    cloudsim::CloudService& service = cloud.service();
    service.addTone("tonesmith", "Broken download", DemoCloud::renamedPreset(std::string(ZQ_SHIPPED_RESOURCES) + "/" + acoustic,
                                                                            "Broken download"), product, true);
    service.addTone("tonesmith", "Broken text", "this is no preset", product, true);
    service.addTone("tonesmith", "Broken envelope", R"({"schema": "ZqSetlist", "version": 5, "data": {"presets": []}})",
                    product, true);
    service.addTone("tonesmith", "Broken family",
                    DemoCloud::renamedPreset(std::string(ZQ_SHIPPED_RESOURCES) + "/2. Thick Crunch.qorzqp", "Broken family"),
                    product, true);
    service.addTone("tonesmith", "Broken model",
                    editedPreset(acoustic, "Broken model", R"("@asset":"QorFX_AcousticHall")", R"("@asset":"QorFX_NoSuchHall")"),
                    product, true);
    const std::string whole = DemoCloud::renamedPreset(std::string(ZQ_SHIPPED_RESOURCES) + "/" + acoustic, "Broken half");
    service.addTone("tonesmith", "Broken half", whole.substr(0, whole.size() / 2), product, true);
    service.addTone("tonesmith", "Broken tempo",
                    editedPreset(acoustic, "Broken tempo", R"("global":{"QorPresetParamTempo":600.0})", R"("global":{})"),
                    product, true);
    Options options;
    options.model = Model::Qor30ZrAcoustic;
    startWithLibrarian(true, options);
    if (IsSkipped()) return;
    logInAsJo();
    ASSERT_TRUE(waitUntil([&] { return rowTitles() == Names{"Alpha", "beta", "gamma"} && uncovered(); }, "jo's tones"))
        << joined(rowTitles());
    const Untouched before = seen();
    ASSERT_EQ(before.name, DemoVezurozer::presets(Model::Qor30ZrAcoustic)[DemoVezurozer::currentSlot].name);
    ASSERT_FALSE(before.knobs.empty());
    ASSERT_EQ(before.litSlot, int(DemoVezurozer::currentSlot));
    // jo's own tones are of the electric family: none takes on the acoustic vezurozer, and no
    // retry would change that.
    const std::string otherFamily =
        " is a preset for electric Qor models. It cannot be loaded into the Qor 30Zr Acoustic. Nothing was loaded.";
    expectFailedLoad("beta", before, "\"beta\"" + otherFamily);

    search("broken");
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 7 && uncovered(); }, "the broken tones")) << joined(rowTitles());
    service.injectAnswer("gallerix/tone", cloudsim::Route{500, {}, "", cloudsim::Fault::kHtmlError, {}, ""});
    // A failed download may pass, and so may a body that is not even JSON (the cloud client keeps
    // none, as it keeps none of a transfer cut short) and presets the engine refuses beyond their
    // envelope: those keep the text that asks to try again.
    const std::string tryAgain = "Failed to load the preset. Please try again.";
    expectFailedLoad("Broken download", before);
    const std::pair<const char*, std::string> failures[] = {
        {"Broken text", tryAgain},
        {"Broken envelope", "\"Broken envelope\" is not a Qor preset file. Nothing was loaded."},
        {"Broken family", "\"Broken family\"" + otherFamily},
        {"Broken model", tryAgain},
        {"Broken half", tryAgain},
        {"Broken tempo", tryAgain},
    };
    for (const auto& [title, text] : failures) expectFailedLoad(title, before, text);
    screenshot("cloud-load-failures-changed-nothing");

    // The download that failed is made again at the next double click, and the tone loads.
    doubleClickRow(rowTitled("Broken download"));
    EXPECT_TRUE(waitUntil([&] { return presetName() == "Broken download" && uncovered(); }, "the tone loaded")) << presetName();
    EXPECT_TRUE(waitUntil([&] { return device().current().name == "Broken download"; }, "the tone on the vezurozer"));
}

}  // namespace

