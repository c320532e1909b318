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

#include "Bundle.h"
#include "PlatformUtils.h"
#include "PreUpdateBackup.h"
#include "QorSystemViewController.h"
#include "RecordingContainer.h"
#include "SimLibrarianDevice.h"
#include "ToolbarTestSupport.h"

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
    // A backup an earlier update left: the archive's bytes and a record naming its device.
    static void leaveBackup(int64_t deviceID, const std::string& bytes, bool acoustic = false) {
        fs::create_directories(backupFolder());
        std::ofstream(archive(acoustic), std::ios::binary) << bytes;
        std::ofstream(record()) << "{\"deviceID\": " << deviceID
                                << ", \"deviceName\": \"Old\", \"date\": \"2026-01-02 03:04:05\"}";
    }
    static std::string archiveOf(const std::vector<std::string>& names) {
        std::string json = "{\"presets\": [";
        for (std::size_t index = 0; index < names.size(); ++index) json += (index ? ", \"" : "\"") + names[index] + "\"";
        return json + "]}";
    }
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
        EXPECT_EQ(warning.shown().buttons, (Ops{"Update"}));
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

// ---- the backup's files ----

TEST_F(FirmwareUpdate, ANewUpdateNeverDestroysTheOnlyBackup) {
    const std::string old = archiveOf({"Mine 1", "Mine 2", "Mine 3", "Mine 4", "Mine 5"});
    struct Row {
        std::string name;
        std::optional<int64_t> leftFor;  // a backup already there, of this device
        bool refused;
        bool archived;   // an archive command was sent
        bool replaced;   // the archive there now is the new one
        bool updated;
    };
    const Row rows[] = {
        {"no backup", std::nullopt, false, true, true, true},
        {"the same device's", kStandard, false, false, false, true},
        {"another device's", kWireless, false, true, true, true},
        {"refused new archive", kWireless, true, true, false, false},
    };
    auto bar = makeBar();
    connect(kStandard, kCurrent);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(backupFolder());
        if (row.leftFor) leaveBackup(*row.leftFor, old);
        const std::string recordBefore = row.leftFor ? readFile(record()) : "";
        bridge().clear();
        // A refusal after the engine wrote the new archive: it must not take the old one's place.
        bridge().setStatus("deviceCommand", "saveDeviceArchiveToPath", row.refused ? 9 : 0);
        expectAlert(kWarning);
        if (row.refused) expectAlert(kBackupFailed);
        bar->handleAmpUpdateAnswer(true);
        finish();
        verifyExpectations();
        Ops expected;
        if (row.archived) expected.push_back(saveCommand());
        if (row.updated) expected.push_back("updateDeviceFirmware " + standardImage);
        EXPECT_EQ(commands(), expected);
        const std::string now = readFile(archive());
        if (row.replaced) {
            EXPECT_NE(now.find("\"Clean\""), std::string::npos) << now;
            const auto written = PreUpdateBackup::readRecord();
            ASSERT_TRUE(written);
            EXPECT_EQ(written->deviceID, kStandard);
            EXPECT_EQ(written->deviceName, "Qor30Zr");
            EXPECT_TRUE(std::regex_match(written->date, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << written->date;
        } else {
            EXPECT_EQ(now, old);
            EXPECT_EQ(readFile(record()), recordBefore);
        }
        // Only the backup and its record stay in the folder.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(backupFolder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Ops{"PreFirmwareUpdateBackup.json", "PreFirmwareUpdateBackup.qorzqa"}));
        panelOf(*bar)->hideUpdatePanels();
    }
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
    EXPECT_EQ(offer.shown().buttons, (Ops{"Restore Presets", "Delete Backup"}));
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
        bool refused;
        long answer;
        Ops alerts;
        bool restored;
        bool folderKept;
    };
    const Row rows[] = {
        {"no backup", std::nullopt, false, 1000, {}, false, false},
        {"restore", kStandard, false, 1000, {kOffer, "Restore Success"}, true, false},
        {"refused restore", kStandard, true, 1000, {kOffer, "Restore Failure"}, false, true},
        {"delete", kStandard, false, kSecond, {kOffer}, false, false},
        {"another device's", kWireless, false, 1000, {}, false, true},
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
        bridge().setStatus("deviceCommand", "restoreDeviceWithArchiveFromPath", row.refused ? 4 : 0);
        std::vector<kit::AlertExpectation*> shown;
        for (const std::string& title : row.alerts) shown.push_back(&expectSeen(title, title == kOffer ? row.answer : 1000));
        connect(kStandard, kCurrent);
        EXPECT_EQ(seen, row.alerts);
        EXPECT_EQ(commands(), restoring ? (Ops{"restoreDeviceWithArchiveFromPath file://" + archive().string()}) : Ops{});
        EXPECT_EQ(container->calls, restoring ? (Ops{"countdown Restoring Qor30Zr", "hide"}) : Ops{});
        if (!row.refused) {
            EXPECT_EQ(device.presetNamesNow(),
                      row.restored ? (Ops{"R1", "R2", "R3", "R4", "R5"}) : (Ops{"", "", "", "", ""}));
        }
        EXPECT_EQ(fs::exists(archive()), row.folderKept);
        EXPECT_EQ(fs::exists(record()), row.folderKept);
        if (restoring && shown.size() == 2) {
            EXPECT_EQ(shown[1]->shown().informativeText,
                      row.refused ? "Failed to restore the presets. Please disconnect and then reconnect your Qor amp to "
                                    "try again"
                                  : "The presets were successfully restored to your Qor amp");
        }
        verifyExpectations();
        disconnect();
    }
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
