// The vezurozer's firmware update: the checks after a connection, the update window, the prompt,
// the System panel's warning, pre-update backup and update command, the backup's files and its
// offer at the next connection, the force-update items, and a warning that never holds up the
// engine's threads. Against the simulated vezurozer's librarian state (archives as JSON of its
// slots), real files in the harness's documents folder and scripted alerts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Application.h"
#include "Bundle.h"
#include "LibrarianFiles.h"
#include "PlatformUtils.h"
#include "PreUpdateBackup.h"
#include "QorSystemViewController.h"
#include "RecordingContainer.h"
#include "SimLibrarianDevice.h"
#include "Screenshot.h"
#include "TextMeasurer.h"
#include "UpdatePanelView.h"
#include "ToolbarTestSupport.h"
#include "RestoreStatus.h"

namespace {

namespace fs = std::filesystem;
using Ops = std::vector<std::string>;

constexpr int64_t kPlain = 0x240000;      // no battery
constexpr int64_t kWireless = 0x240001;
constexpr int64_t kStandard = 0x240002;
constexpr int64_t kAcoustic = 0x240003;
constexpr int64_t kInside = 0x1320061;          // 1.32.0a
constexpr int64_t kInsideAcoustic = 0x1020061;  // 1.02.0a
constexpr int64_t kCurrent = 0x1440061;         // 1.44.0a
constexpr int64_t kUSB = 1;
constexpr int64_t kBluetoothLE = 3;
constexpr long kSecond = 1001;
constexpr long kThird = 1002;
constexpr const char* kPrompt = "Qor Amp Update Available";
constexpr const char* kWarning = "Preset Overwrite Warning";
constexpr const char* kOffer = "Preset Restore";
constexpr const char* kBackupFailed = "Device Backup Failed";

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

class FirmwareUpdate : public ToolbarScreenTest {
protected:
    void SetUp() override {
        ToolbarScreenTest::SetUp();
        useSystemPanel();
        standardImage = writeResource("xj_1.44.0a.svu", "standard image");
        acousticImage = writeResource("xja_1.03.0b.svu", "acoustic image");
        device.setPresets({"Clean", "Crunch", "Lead", "Ambient", "Bass"});
        device.takeSlotCommands();
    }

    std::shared_ptr<ScriptedToolbar> makeBar(int64_t model = kStandard) {
        auto bar = showToolbar(model);
        bar->setBlastShieldDelegate(container);
        return bar;
    }
    // The vezurozer plugged in, as the engine reports it: its ID, flash version and transport,
    // then the connection pushed from the engine's thread.
    void connect(int64_t id, int64_t version, int64_t transport = kUSB) {
        answer("systemState", "currentDeviceID", PlatformValue::integer(id));
        answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(version));
        answer("systemState", "deviceConnectionTransportType", PlatformValue::integer(transport));
        device.setConnected(true, "Qor30Zr");
        device.announceConnection(true).get();
        finish();
    }
    void disconnect() {
        device.setConnected(false);
        device.announceConnection(true).get();
        finish();
    }
    // Until the main queue, the panels' refresh queue and the global queue are all idle.
    void finish() {
        for (int round = 0; round < 4; ++round) {
            drainGlobalQueue();
            while (!QorSystemViewController::sharedRefreshQueue().waitUntilIdle(std::chrono::milliseconds(5))) pump();
            settle();
        }
    }
    // An alert answered with the response, its title noted in `seen` when it shows.
    kit::AlertExpectation& expectSeen(const std::string& title, long response = 1000) {
        return expectAlert(title).answer(response).whileShown([this, title] { seen.push_back(title); });
    }
    // The string commands the engine received, "<parameter> <value>", in order.
    Ops commands() {
        Ops sent;
        for (const auto& call : bridge().writes())
            if (call.groupID == "deviceCommand" && call.operation == "setStringValue")
                sent.push_back(call.paramID + " " + call.value.stringValue().value_or("?"));
        return sent;
    }
    static fs::path backupFolder() { return PlatformUtils::applicationDocumentsDirectory() / "PreUpdateBackup"; }
    static fs::path archive(bool acoustic = false) {
        return backupFolder() / (acoustic ? "PreFirmwareUpdateBackup.qorazqa" : "PreFirmwareUpdateBackup.qorzqa");
    }
    static fs::path record() { return backupFolder() / "PreFirmwareUpdateBackup.json"; }
    static std::string saveCommand(bool acoustic = false) {
        return "saveDeviceArchiveToPath file://" +
               (backupFolder() / (acoustic ? "PreFirmwareUpdateBackup-new.qorazqa" : "PreFirmwareUpdateBackup-new.qorzqa"))
                   .string();
    }
    // A backup an earlier update left: the archive's bytes and a record naming its device, under
    // the first backup's name or another.
    static void leaveBackup(int64_t deviceID, const std::string& bytes, bool acoustic = false,
                            const std::string& stem = "PreFirmwareUpdateBackup",
                            const std::string& date = "2026-01-02 03:04:05") {
        fs::create_directories(backupFolder());
        std::ofstream(backupFolder() / (stem + (acoustic ? ".qorazqa" : ".qorzqa")), std::ios::binary) << bytes;
        std::ofstream(backupFolder() / (stem + ".json"))
            << "{\"deviceID\": " << deviceID << ", \"deviceName\": \"Old\", \"date\": \"" << date << "\"}";
    }
    // The files of the backup folder, sorted.
    static Ops backupFiles() {
        Ops names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(backupFolder(), error)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string archiveOf(const std::vector<std::string>& names) { return librarianfiles::backupText(names); }
    static std::shared_ptr<QorSystemViewController> panelOf(QorToolBarViewController& bar) {
        const auto controller = bar.systemWindowController();
        return controller ? std::dynamic_pointer_cast<QorSystemViewController>(controller->systemViewController()) : nullptr;
    }
    static bool waitingPanelShown(QorToolBarViewController& bar) {
        const auto panel = panelOf(bar);
        return panel && !panel->waitingForShutdownContainerView.lock()->isHidden();
    }
    static long transmitterChecks(QorToolBarViewController& bar) {
        const Ops ops = bar.operationLog();
        return std::count(ops.begin(), ops.end(), "checkWirelessTransmitter");
    }

    std::shared_ptr<RecordingMainContainer> container = std::make_shared<RecordingMainContainer>();
    SimLibrarianDevice device{bridge()};
    std::vector<std::string> seen;
    std::string standardImage, acousticImage;
};

// ---- the checks after a connection ----

TEST_F(FirmwareUpdate, TheWindowHoldsBothItsEnds) {
    struct Row {
        int64_t model;
        int64_t version;
        bool prompted;
    };
    const Row rows[] = {
        {kStandard, 0x1300060, false}, {kStandard, 0x1300061, true}, {kStandard, 0x1440060, true},
        {kStandard, 0x1440061, false}, {kAcoustic, 0x1000065, false}, {kAcoustic, 0x1000066, true},
        {kAcoustic, 0x1030061, true},  {kAcoustic, 0x1030062, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.model) + " " + std::to_string(row.version));
        auto bar = makeBar(row.model);
        if (row.prompted) expectAlert(kPrompt).answer(kSecond);
        connect(row.model, row.version);
        verifyExpectations();
        EXPECT_EQ(transmitterChecks(*bar), row.prompted ? 0 : 1);
        EXPECT_TRUE(commands().empty());
        disconnect();
        removeToolbar(bar);
    }
}

TEST_F(FirmwareUpdate, PassesOfAConnection) {
    auto bar = makeBar();
    struct Row {
        std::string name;
        std::function<void()> run;
        Ops alerts;
        long transmitterChecks;
    };
    const Row rows[] = {
        {"first pass inside the window over USB", [&] { connect(kStandard, kInside); }, {kPrompt}, 0},
        // A later refresh of the same connection runs only the transmitter check.
        {"second pass", [&] { device.announceConnection(true).get(); finish(); }, {}, 1},
        {"reconnect", [&] { disconnect(); connect(kStandard, kInside); }, {kPrompt}, 0},
        {"outside the window", [&] { disconnect(); connect(kStandard, kCurrent); }, {}, 1},
        {"over Bluetooth LE", [&] { disconnect(); connect(kStandard, kInside, kBluetoothLE); }, {kPrompt}, 0},
        // The offer comes first: a connection after an update shows it before the prompt.
        {"backup there",
         [&] {
             disconnect();
             leaveBackup(kStandard, archiveOf({"R1", "R2", "R3", "R4", "R5"}));
             connect(kStandard, kInside);
         },
         {kOffer, "Restore Success", kPrompt}, 0},
        {"no engine",
         [&] {
             disconnect();
             bar->postDeviceConnectionProcessingCompleted = false;
             registry()->setParamValueGetDelegate(nullptr);
             bar->performPostConnectionChecks();
             bridge().attach(registry());
             finish();
         },
         {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        for (const std::string& title : row.alerts) expectSeen(title, title == kPrompt ? kSecond : 1000);
        bar->clearOperationLog();
        row.run();
        verifyExpectations();
        EXPECT_EQ(seen, row.alerts);
        EXPECT_EQ(transmitterChecks(*bar), row.transmitterChecks);
    }
    // "No" and the Bluetooth LE instruction started nothing; the restore ran.
    EXPECT_FALSE(bar->systemWindowController());
    EXPECT_EQ(device.presetNamesNow(), (Ops{"R1", "R2", "R3", "R4", "R5"}));
}

TEST_F(FirmwareUpdate, OverBluetoothLEOnlyTheUsbInstruction) {
    auto bar = makeBar();
    auto& instruction = expectAlert(kPrompt);
    connect(kStandard, kInside, kBluetoothLE);
    ASSERT_TRUE(instruction.matched());
    EXPECT_EQ(instruction.shown().informativeText,
              "Your Qor amp can be updated. To update your Qor amp, restart it and then attach it to your computer "
              "with a USB cable.");
    EXPECT_EQ(instruction.shown().buttons, (Ops{"OK"}));
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(fs::exists(backupFolder()));
}

// ---- the update from the prompt ----

TEST_F(FirmwareUpdate, StartUpdateWarnsBacksUpThenUpdates) {
    struct Row {
        int64_t id;
        bool noBatteryText;
    };
    // An ID outside the family leaves the panel's model unknown: the text with the wall power.
    const Row rows[] = {{kPlain, true}, {kStandard, false}, {0x250000, false}};
    const std::string wallPower =
        "Please ensure that your Qor amp is attached to wall power before proceeding. This update will erase the "
        "presets on your Qor amp, but Qor Dozore will back them up first. After the update, and upon reconnecting "
        "the amp to Qor Dozore, you will be given the option to restore the presets automatically.";
    const std::string noBattery =
        "This update will erase the presets on your Qor amp, but Qor Dozore will back them up first. After the "
        "update, and upon reconnecting the amp to Qor Dozore, you will be given the option to restore the presets "
        "automatically.";
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.id));
        fs::remove_all(backupFolder());
        auto bar = makeBar();
        bridge().clear();
        container->calls.clear();
        auto& prompt = expectAlert(kPrompt);
        bool systemWindowShown = false;
        auto& warning = expectAlert(kWarning).whileShown([&] {
            systemWindowShown = bar->systemWindowController() && bar->systemWindowController()->window()->isVisible();
        });
        connect(row.id, kInside);
        ASSERT_TRUE(prompt.matched());
        EXPECT_EQ(prompt.shown().informativeText, "Your Qor amp can be updated. Would you like to update it now?");
        EXPECT_EQ(prompt.shown().buttons, (Ops{"Start Update", "No"}));
        ASSERT_TRUE(warning.matched());
        EXPECT_TRUE(systemWindowShown);
        EXPECT_EQ(warning.shown().informativeText, row.noBatteryText ? noBattery : wallPower);
        EXPECT_EQ(warning.shown().buttons, (Ops{"Update", "Cancel"}));
        // The image's path goes as it stands, after the archive.
        EXPECT_EQ(commands(), (Ops{saveCommand(), "updateDeviceFirmware " + standardImage}));
        EXPECT_NE(readFile(archive()).find("\"Crunch\""), std::string::npos);
        EXPECT_EQ(container->calls, (Ops{"countdown Backing up Qor30Zr", "hide"}));
        EXPECT_TRUE(waitingPanelShown(*bar));
        EXPECT_FALSE(panelOf(*bar)->updateStarting);
        for (const auto& call : bridge().writes()) {
            if (call.groupID == "deviceCommand") {
                EXPECT_NE(call.thread, std::this_thread::get_id()) << call.paramID;
            }
        }
        disconnect();
        removeToolbar(bar);
    }
}

TEST_F(FirmwareUpdate, TheCountdownShowsWhileTheArchiveIsSavedAndARefusalSendsNothing) {
    auto bar = makeBar();
    connect(kStandard, kCurrent);
    bar->showSystemWindow();
    finish();
    auto panel = panelOf(*bar);
    ASSERT_TRUE(panel);
    bridge().clear();
    container->calls.clear();

    auto held = bridge().holdWrite("deviceCommand", "saveDeviceArchiveToPath");
    expectAlert(kWarning);
    panel->updateButtonClicked(nullptr);
    ASSERT_TRUE(held->waitUntilReached());
    pump();
    EXPECT_EQ(container->calls, (Ops{"countdown Backing up Qor30Zr"}));
    EXPECT_EQ(container->countdowns.size(), 1u);
    EXPECT_TRUE(panel->updateStarting);
    // A second start while the first one runs is refused without a warning.
    panel->updateButtonClicked(nullptr);
    held->release();
    finish();
    verifyExpectations();
    EXPECT_EQ(commands(), (Ops{saveCommand(), "updateDeviceFirmware " + standardImage}));

    // Refused: the failure, no update, the waiting panel stays hidden, the next start may run.
    fs::remove_all(backupFolder());
    panel->hideUpdatePanels();
    bridge().clear();
    container->calls.clear();
    // The engine refuses after writing part of the archive.
    bridge().setStatus("deviceCommand", "saveDeviceArchiveToPath", 9);
    expectAlert(kWarning);
    auto& failed = expectAlert(kBackupFailed);
    panel->updateButtonClicked(nullptr);
    finish();
    bridge().setStatus("deviceCommand", "saveDeviceArchiveToPath", 0);
    ASSERT_TRUE(failed.matched());
    EXPECT_EQ(failed.shown().informativeText, "Failed to back up your Qor amp presets. Please try again.");
    EXPECT_EQ(commands(), (Ops{saveCommand()}));
    EXPECT_EQ(container->calls, (Ops{"countdown Backing up Qor30Zr", "hide"}));
    EXPECT_FALSE(waitingPanelShown(*bar));
    EXPECT_FALSE(panel->updateStarting);
    EXPECT_TRUE(fs::is_empty(backupFolder()));

    // Without an engine to write to: the failure at once, nothing sent.
    registry()->setParamValueSetDelegate(nullptr);
    bridge().clear();
    expectAlert(kWarning);
    expectAlert(kBackupFailed);
    panel->updateButtonClicked(nullptr);
    finish();
    verifyExpectations();
    EXPECT_TRUE(commands().empty());
}

// What the System panel says at each step of an update, and what the toolbar's connection text
// says then: the backup, the update command, the shut-down (here before the command returned),
// the update's start. Each message shows whole, line by line, each line inside its label.
TEST_F(FirmwareUpdate, ThePanelSaysEachStepAndAgreesWithTheToolbar) {
    auto bar = makeBar();
    answer("systemState", "deviceConnectionStateText", PlatformValue::string("Connected to Qor30Zr"));
    connect(kStandard, kCurrent);
    bar->showSystemWindow();
    finish();
    auto panel = panelOf(*bar);
    ASSERT_TRUE(panel);
    const auto connection = [&] { return bar->deviceConnectionStateLabel.lock()->stringValue(); };
    ASSERT_EQ(connection(), "CONNECTED TO QOR30ZR");
    // The message of the panel shown, checked whole; "" when none is shown.
    const auto showing = [&]() -> std::string {
        std::string message;
        for (const auto& weak : {panel->waitingForShutdownContainerView, panel->updateInstructionContainerView}) {
            const auto view = std::dynamic_pointer_cast<UpdatePanelView>(weak.lock());
            if (!view || view->isHidden()) continue;
            EXPECT_TRUE(message.empty()) << "two panels shown";
            std::string joined;
            for (const auto& line : view->lines()) {
                const double width = kit::TextMeasurer::shared().measure(line->stringValue(), line->font()).width;
                EXPECT_LE(width, line->frame().size.width) << line->stringValue();
                joined += (joined.empty() ? "" : " ") + line->stringValue();
            }
            EXPECT_EQ(joined, view->message());
            message = view->message();
        }
        return message;
    };
    EXPECT_EQ(showing(), "");

    auto backup = bridge().holdWrite("deviceCommand", "saveDeviceArchiveToPath");
    auto update = bridge().holdWrite("deviceCommand", "updateDeviceFirmware");
    expectAlert(kWarning);
    panel->updateButtonClicked(nullptr);
    ASSERT_TRUE(backup->waitUntilReached());
    pump();
    EXPECT_EQ(showing(), panel->backingUpMessage);
    EXPECT_EQ(connection(), "CONNECTED TO QOR30ZR");

    backup->release();
    // The backup's end runs on the main queue, which sends the update command.
    for (int round = 0; round < 1000 && !update->reached(); ++round) {
        pump();
        update->waitUntilReached(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(update->reached());
    settle();
    EXPECT_EQ(showing(), panel->startingUpdateMessage);
    EXPECT_EQ(connection(), "CONNECTED TO QOR30ZR");

    // The vezurozer shuts down before the command has returned: the panel and the toolbar say so,
    // and the command's return does not put the earlier step back.
    pushFromEngine("systemState", "preUpdateDeviceDisconnectCompleted", StringParamValue{""});
    EXPECT_EQ(showing(), panel->shutDownMessage);
    EXPECT_EQ(connection(), "QOR AMP SHUT DOWN FOR ITS UPDATE");
    update->release();
    finish();
    EXPECT_EQ(showing(), panel->shutDownMessage);
    kit::saveScreenshot(*panel->view()->window(), "update_shut_down");

    // The update starts: the panels go and the window closes; the strip shows the engine's text.
    pushFromEngine("systemState", "firmwareUpdateStarted", StringParamValue{""});
    pushFromEngine("systemState", "deviceConnectionStateText", StringParamValue{"Updating device..."});
    EXPECT_EQ(showing(), "");
    EXPECT_FALSE(bar->systemWindowController()->window()->isVisible());
    EXPECT_EQ(connection(), "UPDATING DEVICE...");
    verifyExpectations();
}

// The vezurozer's shut-down for its update reaches the screens by two reports, the engine's
// disconnection (its "No Device Connection") and the update's own, in either order. Whichever
// comes first, the System panel and the toolbar's connection text move on together and stay
// together: the panel never says the update is starting while the strip says no device, and a
// late "No Device Connection" does not undo the shut-down on the strip alone.
TEST_F(FirmwareUpdate, TheToolbarAndThePanelReadOneStateWhicheverReportComesFirst) {
    auto bar = makeBar();
    answer("systemState", "deviceConnectionStateText", PlatformValue::string("Connected to Qor30Zr"));
    connect(kStandard, kCurrent);
    bar->showSystemWindow();
    finish();
    auto panel = panelOf(*bar);
    ASSERT_TRUE(panel);
    const auto connection = [&] { return bar->deviceConnectionStateLabel.lock()->stringValue(); };
    const auto shown = [&](const std::weak_ptr<kit::View>& weak) {
        const auto view = std::dynamic_pointer_cast<UpdatePanelView>(weak.lock());
        return view && !view->isHidden() ? view->message() : std::string();
    };
    const auto showing = [&] { return shown(panel->waitingForShutdownContainerView) + shown(panel->updateInstructionContainerView); };

    auto update = bridge().holdWrite("deviceCommand", "updateDeviceFirmware");
    expectAlert(kWarning);
    panel->updateButtonClicked(nullptr);
    for (int round = 0; round < 1000 && !update->reached(); ++round) {
        pump();
        update->waitUntilReached(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(update->reached());
    settle();
    ASSERT_EQ(showing(), panel->startingUpdateMessage);
    ASSERT_EQ(connection(), "CONNECTED TO QOR30ZR");

    // The engine's disconnection first.
    answer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(false));
    pushFromEngine("systemState", "deviceConnectionStateText", StringParamValue{"No Device Connection"});
    EXPECT_EQ(showing(), panel->shutDownMessage);
    EXPECT_EQ(connection(), "QOR AMP SHUT DOWN FOR ITS UPDATE");
    pushFromEngine("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{false});
    // Then the update's own report, and a repeated disconnection text after it.
    pushFromEngine("systemState", "preUpdateDeviceDisconnectCompleted", StringParamValue{""});
    pushFromEngine("systemState", "deviceConnectionStateText", StringParamValue{"No Device Connection"});
    update->release();
    finish();
    EXPECT_EQ(showing(), panel->shutDownMessage);
    EXPECT_EQ(connection(), "QOR AMP SHUT DOWN FOR ITS UPDATE");

    // The update starts: the panels go and the strip shows the engine's text.
    pushFromEngine("systemState", "deviceConnectionStateText", StringParamValue{"Updating device..."});
    EXPECT_EQ(showing(), panel->shutDownMessage);
    EXPECT_EQ(connection(), "QOR AMP SHUT DOWN FOR ITS UPDATE");
    pushFromEngine("systemState", "firmwareUpdateStarted", StringParamValue{""});
    EXPECT_EQ(showing(), "");
    EXPECT_EQ(connection(), "UPDATING DEVICE...");
    verifyExpectations();
}

// ---- the backup's files ----

// An update never removes a kept backup: the new one goes beside it under a name and record of
// its own. When the new one fails while one of this model is kept (a vezurozer an unfinished
// update left empty), the user is told which backup is kept and may update anyway.
TEST_F(FirmwareUpdate, ANewUpdateNeverDestroysAKeptBackup) {
    const std::string old = archiveOf({"Mine 1", "Mine 2", "Mine 3", "Mine 4", "Mine 5"});
    const std::string dated = "PreFirmwareUpdateBackup 2026-03-14 09-26-53";
    struct Row {
        std::string name;
        std::optional<int64_t> leftFor;  // a backup already there, of this device ID
        bool refused;
        std::optional<long> question;    // the answer to "update anyway?", when it is asked
        bool updated;
    };
    const Row rows[] = {
        {"no backup", std::nullopt, false, std::nullopt, true},
        {"the same model's", kStandard, false, std::nullopt, true},
        {"another model's", kWireless, false, std::nullopt, true},
        {"the acoustic model's", kAcoustic, false, std::nullopt, true},
        {"refused, the same model's kept, update anyway", kStandard, true, 1000, true},
        {"refused, the same model's kept, cancel", kStandard, true, kSecond, false},
        {"refused, another model's kept", kWireless, true, std::nullopt, false},
    };
    auto bar = makeBar();
    connect(kStandard, kCurrent);
    bar->showSystemWindow();
    finish();
    panelOf(*bar)->backupClock = [] { return std::time_t{1773480413}; };  // 2026-03-14 09:26:53 UTC
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(backupFolder());
        const bool acousticLeft = row.leftFor == kAcoustic;
        if (row.leftFor) leaveBackup(*row.leftFor, old, acousticLeft);
        const Ops before = backupFiles();
        bridge().clear();
        // A refusal after the engine wrote the new archive: it must not take the old one's place.
        bridge().setStatus("deviceCommand", "saveDeviceArchiveToPath", row.refused ? 9 : 0);
        expectAlert(kWarning);
        kit::AlertExpectation* asked = nullptr;
        if (row.refused) asked = &expectAlert(kBackupFailed).answer(row.question.value_or(1000));
        bar->handleAmpUpdateAnswer(true);
        finish();
        if (asked != nullptr && asked->matched()) {
            EXPECT_EQ(asked->shown().buttons, row.question ? (Ops{"Update Anyway", "Cancel"}) : (Ops{"OK"}));
            if (row.question) {
                EXPECT_NE(asked->shown().informativeText.find("2026-01-02 03:04:05 UTC from Old"), std::string::npos)
                    << asked->shown().informativeText;
            }
        }
        verifyExpectations();
        Ops expected{saveCommand()};
        if (row.updated) expected.push_back("updateDeviceFirmware " + standardImage);
        EXPECT_EQ(commands(), expected);
        // The kept backup is there as it was.
        if (row.leftFor) {
            const fs::path kept = backupFolder() / (acousticLeft ? "PreFirmwareUpdateBackup.qorazqa" : "PreFirmwareUpdateBackup.qorzqa");
            EXPECT_EQ(readFile(kept), old);
        }
        const auto backups = PreUpdateBackup::keptBackups();
        if (row.refused) {
            EXPECT_EQ(backupFiles(), before);
        } else {
            // The new one: the first name when it was free, else one with its date, with its record.
            const std::string stem = row.leftFor ? dated : "PreFirmwareUpdateBackup";
            Ops files = before;
            files.push_back(stem + ".json");
            files.push_back(stem + ".qorzqa");
            std::sort(files.begin(), files.end());
            EXPECT_EQ(backupFiles(), files);
            ASSERT_EQ(backups.size(), row.leftFor ? 2u : 1u);
            EXPECT_EQ(backups.front().archive.filename().string(), stem + ".qorzqa");
            EXPECT_NE(readFile(backups.front().archive).find("\"Clean\""), std::string::npos);
            EXPECT_EQ(backups.front().record,
                      (PreUpdateBackup::Record{kStandard, "Qor30Zr", "2026-03-14 09:26:53", 1}));
        }
        panelOf(*bar)->hideUpdatePanels();
    }
}

// Two vezurozers of one model, each updated in turn: each gets a backup of its own presets, the
// second's offer (before its update) keeps the first's for later, and at each reconnection the
// model's backups are offered newest first, each restoring its own vezurozer's presets.
TEST_F(FirmwareUpdate, TwoVezurozersOfOneModelEachKeepTheirOwnBackup) {
    const Ops presetsOfA{"A1", "A2", "A3", "A4", "A5"};
    const Ops presetsOfB{"B1", "B2", "B3", "B4", "B5"};
    const Ops erased{"", "", "", "", ""};
    auto bar = makeBar();
    std::time_t clock = 1773480413;  // 2026-03-14 09:26:53 UTC
    const auto setClock = [&] {
        if (const auto panel = panelOf(*bar)) panel->backupClock = [&clock] { return clock; };
    };

    // Unit A is updated: its backup is taken.
    device.setPresets(presetsOfA);
    expectAlert(kPrompt);
    expectAlert(kWarning).whileShown(setClock);
    connect(kStandard, kInside);
    verifyExpectations();
    disconnect();

    // Unit B of the same model: A's backup is offered and kept ("Cancel"), then B is updated with a
    // backup of its own beside A's.
    clock += 3600;
    device.setPresets(presetsOfB);
    auto& offerToB = expectAlert(kOffer).answer(kThird);
    expectAlert(kPrompt);
    expectAlert(kWarning);
    connect(kStandard, kInside);
    EXPECT_EQ(offerToB.shown().informativeText, bar->restorePresetsMessage);
    verifyExpectations();
    auto backups = PreUpdateBackup::backupsOf(kStandard);
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0].record.date, "2026-03-14 10:26:53");
    EXPECT_NE(readFile(backups[0].archive).find("\"B1\""), std::string::npos);
    EXPECT_NE(readFile(backups[1].archive).find("\"A1\""), std::string::npos);
    disconnect();

    // B comes back erased: both are listed, newest first; B's own is restored and removed.
    device.setPresets(erased);
    auto& offerToUpdatedB = expectAlert(kOffer);
    expectAlert("Restore Success");
    connect(kStandard, kCurrent);
    const std::string listed = offerToUpdatedB.shown().informativeText;
    verifyExpectations();
    EXPECT_EQ(device.presetNamesNow(), presetsOfB);
    const auto newer = listed.find("1. 2026-03-14 10:26:53 UTC, Qor30Zr (this one)");
    const auto older = listed.find("2. 2026-03-14 09:26:53 UTC, Qor30Zr");
    EXPECT_NE(newer, std::string::npos) << listed;
    EXPECT_NE(older, std::string::npos) << listed;
    backups = PreUpdateBackup::backupsOf(kStandard);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_NE(readFile(backups[0].archive).find("\"A1\""), std::string::npos);
    disconnect();

    // A comes back erased: its own backup is offered and restored; nothing is left.
    device.setPresets(erased);
    expectAlert(kOffer);
    expectAlert("Restore Success");
    connect(kStandard, kCurrent);
    verifyExpectations();
    EXPECT_EQ(device.presetNamesNow(), presetsOfA);
    EXPECT_FALSE(fs::exists(backupFolder()));
}

TEST_F(FirmwareUpdate, TheAcousticBackupIsFoundAtTheNextConnection) {
    auto bar = makeBar(kAcoustic);
    expectAlert(kPrompt);
    expectAlert(kWarning);
    connect(kAcoustic, kInsideAcoustic);
    verifyExpectations();
    EXPECT_EQ(commands(), (Ops{saveCommand(true), "updateDeviceFirmware " + acousticImage}));
    EXPECT_TRUE(fs::exists(archive(true)));
    EXPECT_FALSE(fs::exists(archive(false)));

    // The update ran; the vezurozer comes back at the new version and is offered its presets.
    disconnect();
    device.setPresets({"", "", "", "", ""});
    auto& offer = expectAlert(kOffer);
    expectAlert("Restore Success");
    connect(kAcoustic, 0x1030062);
    ASSERT_TRUE(offer.matched());
    EXPECT_EQ(offer.shown().informativeText,
              "Qor Dozore has an automatic preset backup that was recently created from a Qor amp. Would you like "
              "to restore those presets to the connected Qor amp, or delete the preset backup?");
    EXPECT_EQ(offer.shown().buttons, (Ops{"Restore Presets", "Delete Backup", "Cancel"}));
    verifyExpectations();
    EXPECT_EQ(device.presetNamesNow(), (Ops{"Clean", "Crunch", "Lead", "Ambient", "Bass"}));
    EXPECT_FALSE(fs::exists(backupFolder()));
}

// ---- the offer ----

TEST_F(FirmwareUpdate, TheOfferRestoresOrDeletesOnlyTheConnectedDevicesBackup) {
    const std::string saved = archiveOf({"R1", "R2", "R3", "R4", "R5"});
    struct Row {
        std::string name;
        std::optional<int64_t> leftFor;
        int64_t status;
        long answer;
        Ops alerts;
        bool restored;
        bool folderKept;
    };
    const Row rows[] = {
        {"no backup", std::nullopt, 0, 1000, {}, false, false},
        {"restore", kStandard, 0, 1000, {kOffer, "Restore Success"}, true, false},
        {"refused restore", kStandard, 4, 1000, {kOffer, "Restore Failure"}, false, true},
        // Written, but the slots could not be read back: nobody has seen what the vezurozer holds.
        {"restore not read back", kStandard, ParamValueStatus::restoreNotReadBack, 1000, {kOffer, "Restore Failure"},
         false, true},
        {"delete", kStandard, 0, kSecond, {kOffer}, false, false},
        // "Cancel", the close box and Escape keep it for the next connection.
        {"cancel", kStandard, 0, kThird, {kOffer}, false, true},
        {"another device's", kWireless, 0, 1000, {}, false, true},
    };
    auto bar = makeBar();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(backupFolder());
        if (row.leftFor) leaveBackup(*row.leftFor, saved);
        device.setPresets({"", "", "", "", ""});
        bridge().clear();
        container->calls.clear();
        seen.clear();
        const bool restoring = !row.alerts.empty() && row.answer == 1000;
        bridge().setStatus("deviceCommand", "restoreDeviceWithArchiveFromPath", row.status);
        std::vector<kit::AlertExpectation*> shown;
        for (const std::string& title : row.alerts) shown.push_back(&expectSeen(title, title == kOffer ? row.answer : 1000));
        connect(kStandard, kCurrent);
        EXPECT_EQ(seen, row.alerts);
        EXPECT_EQ(commands(), restoring ? (Ops{"restoreDeviceWithArchiveFromPath file://" + archive().string()}) : Ops{});
        EXPECT_EQ(container->calls, restoring ? (Ops{"countdown Restoring Qor30Zr", "hide"}) : Ops{});
        if (row.status == 0) {
            EXPECT_EQ(device.presetNamesNow(),
                      row.restored ? (Ops{"R1", "R2", "R3", "R4", "R5"}) : (Ops{"", "", "", "", ""}));
        }
        EXPECT_EQ(fs::exists(archive()), row.folderKept);
        EXPECT_EQ(fs::exists(record()), row.folderKept);
        if (restoring && shown.size() == 2) {
            const char* text =
                row.status == 0 ? "The presets were successfully restored to your Qor amp"
                : row.status == ParamValueStatus::restoreNotReadBack
                    ? "The presets were sent to your Qor amp, but they could not be read back to check them. The "
                      "backup is kept: please disconnect and then reconnect your Qor amp, check its presets, and "
                      "restore the backup again if they are not right"
                    : "Failed to restore the presets. Please disconnect and then reconnect your Qor amp to try again";
            EXPECT_EQ(shown[1]->shown().informativeText, text);
        }
        verifyExpectations();
        disconnect();
    }
}

// A quit while the offer is up (what a logout's SIGTERM does) answers the question as cancelled:
// nothing is restored or removed, nothing more runs, and the next connection offers it again.
// The same holds for the close box and Escape.
TEST_F(FirmwareUpdate, AQuitOrACloseDuringTheOfferKeepsTheBackup) {
    const std::string saved = archiveOf({"R1", "R2", "R3", "R4", "R5"});
    auto bar = makeBar();
    leaveBackup(kStandard, saved);
    const Ops files = backupFiles();
    device.setPresets({"", "", "", "", ""});
    expectAlert(kOffer).whileShown([] { kit::Application::requestTermination(); });
    connect(kStandard, kCurrent);
    verifyExpectations();
    EXPECT_EQ(transmitterChecks(*bar), 0) << "nothing more runs during a quit";
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(backupFiles(), files);
    EXPECT_EQ(readFile(archive()), saved);
    disconnect();

    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "the close box");
        auto& offer = expectAlert(kOffer);
        escape ? offer.pressEscape() : offer.pressCloseBox();
        bar->clearOperationLog();
        connect(kStandard, kCurrent);
        verifyExpectations();
        EXPECT_EQ(transmitterChecks(*bar), 1) << "the checks go on after the offer";
        EXPECT_EQ(backupFiles(), files);
        disconnect();
    }
    expectAlert(kOffer);
    expectAlert("Restore Success");
    connect(kStandard, kCurrent);
    verifyExpectations();
    EXPECT_EQ(device.presetNamesNow(), (Ops{"R1", "R2", "R3", "R4", "R5"}));
}

// The warning is the last moment to refuse an update that erases the vezurozer's presets: its
// close box, Escape, "Cancel" and a quit start nothing, and a later start runs as usual.
TEST_F(FirmwareUpdate, ClosingTheWarningStartsNothing) {
    auto bar = makeBar();
    connect(kStandard, kCurrent);
    bar->showSystemWindow();
    finish();
    const auto panel = panelOf(*bar);
    ASSERT_TRUE(panel);
    const std::function<void(kit::AlertExpectation&)> closings[] = {
        [](kit::AlertExpectation& warning) { warning.pressCloseBox(); },
        [](kit::AlertExpectation& warning) { warning.pressEscape(); },
        [](kit::AlertExpectation& warning) { warning.answer(kSecond); },
        [](kit::AlertExpectation& warning) { warning.whileShown([] { kit::Application::requestTermination(); }); },
    };
    int row = 0;
    for (const auto& close : closings) {
        SCOPED_TRACE(++row);
        bridge().clear();
        container->calls.clear();
        close(expectAlert(kWarning));
        panel->updateButtonClicked(nullptr);
        finish();
        verifyExpectations();
        EXPECT_TRUE(commands().empty());
        EXPECT_TRUE(container->calls.empty());
        EXPECT_FALSE(fs::exists(backupFolder()));
        EXPECT_FALSE(waitingPanelShown(*bar));
        EXPECT_FALSE(panel->updateStarting);
    }
    expectAlert(kWarning);
    panel->updateButtonClicked(nullptr);
    finish();
    verifyExpectations();
    EXPECT_EQ(commands(), (Ops{saveCommand(), "updateDeviceFirmware " + standardImage}));
}

// ---- the force-update items ----

TEST_F(FirmwareUpdate, HiddenActions) {
    // The images' folder holds an escape-like "%41": the path goes as it stands.
    const fs::path images = resourceFolder() / "Images %41";
    fs::create_directories(images);
    for (const char* name : {"xj_1.44.0a.svu", "xja_1.03.0b.svu"}) fs::copy_file(resourceFolder() / name, images / name);
    Bundle::main().setResourcePath(images.string());
    auto bar = makeBar();
    const std::thread::id mainThread = std::this_thread::get_id();

    struct Row {
        const char* action;
        Ops sent;
    };
    const Row rows[] = {
        {"rescueQorAmp", {"updateDeviceFirmware " + (images / "xj_1.44.0a.svu").string()}},
        {"rescueQorAcousticAmp", {"updateDeviceFirmware " + (images / "xja_1.03.0b.svu").string()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        bridge().clear();
        EXPECT_TRUE(bar->performAction(row.action, nullptr));
        finish();
        EXPECT_EQ(commands(), row.sent);
        for (const auto& call : bridge().writes()) EXPECT_NE(call.thread, mainThread);
    }
    // No image: nothing at all.
    fs::remove(images / "xj_1.44.0a.svu");
    bridge().clear();
    bar->performAction("rescueQorAmp", nullptr);
    finish();
    EXPECT_TRUE(commands().empty());
    EXPECT_FALSE(fs::exists(backupFolder()));

    // With a vezurozer: the normal start, warning, backup and update, and no version read.
    Bundle::main().setResourcePath(resourceFolder().string());
    connect(kStandard, kCurrent);
    bridge().clear();
    expectAlert(kWarning);
    bar->performAction("rescueAmpNormalMode", nullptr);
    finish();
    verifyExpectations();
    EXPECT_EQ(commands(), (Ops{saveCommand(), "updateDeviceFirmware " + standardImage}));
    EXPECT_TRUE(waitingPanelShown(*bar));
}

// ---- threads ----

// While the warning is up, pushes and a registration from engine threads return at once. The
// work they post runs while a warning opened from the System panel's button is up; a warning
// reached from the queued connection checks holds it until it closes (a nested modal loop pumps
// the main queue only when it was opened from input).
TEST_F(FirmwareUpdate, TheWarningNeverHoldsUpTheEngine) {
    auto bar = makeBar();
    auto recorder = std::make_shared<RecordingContainer>(
        "late", std::vector<ParamValueContainerDelegate::ParamDef>{{"systemState", "deviceBatteryLevel"}});
    const auto pushAndRegister = [&](const std::string& name) {
        std::atomic<int> returned{0};
        // The engine holds the name it pushes (the connection's refresh reads it back).
        answer("meta", "currentPresetName", PlatformValue::string(name));
        std::thread pusher([&] {
            bridge().push("meta", "currentPresetName", StringParamValue{name});
            bridge().push("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true});
            ++returned;
        });
        std::thread registrar([&] {
            registry()->registerContainer(recorder);
            ++returned;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (returned < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (returned < 2) {
            ADD_FAILURE() << "a push or a registration waited for the main thread";
            std::fflush(stdout);
            std::abort();
        }
        pusher.join();
        registrar.join();
        pump();
    };
    const auto nameShown = [&] { return bar->presetNameTextField.lock()->stringValue(); };

    // From the button (input): the posted work runs while the warning is up.
    expectAlert(kPrompt).answer(kSecond);
    connect(kStandard, kInside);
    bar->showSystemWindow();
    finish();
    std::string whileUp;
    expectAlert(kWarning).whileShown([&] {
        pushAndRegister("From the button");
        whileUp = nameShown();
    });
    panelOf(*bar)->updateButton.lock()->performClick();
    finish();
    verifyExpectations();
    EXPECT_EQ(whileUp, "From the button");
    registry()->unregisterContainer(*recorder);

    // From the prompt of the connection's checks (a queued task): after the warning closes.
    disconnect();
    fs::remove_all(backupFolder());
    expectAlert(kPrompt);
    expectAlert(kWarning).whileShown([&] {
        pushAndRegister("From the prompt");
        whileUp = nameShown();
    });
    connect(kStandard, kInside);
    verifyExpectations();
    EXPECT_NE(whileUp, "From the prompt");
    EXPECT_EQ(nameShown(), "From the prompt");
    ASSERT_FALSE(commands().empty());
    EXPECT_EQ(commands().back(), "updateDeviceFirmware " + standardImage);
    registry()->unregisterContainer(*recorder);
}

}  // namespace
