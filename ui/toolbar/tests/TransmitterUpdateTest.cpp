// The wireless transmitter's update: the prompt throttle, the manual version check with its
// bounded restarts, the update record and its report, the prompts' answers and the rescue, against
// the real registry, the real System panel and the simulated transmitter behind the fake bridge.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "AcceptanceViewController.h"
#include "AppSupportScenes.h"
#include "FakeUrlOpener.h"
#include "QorSystemViewController.h"
#include "SimTransmitter.h"
#include "SystemWindowController.h"
#include "ToolbarTestSupport.h"
#include "UserDefaults.h"
#include "TestPaths.h"

namespace {

using Ops = std::vector<std::string>;

class TransmitterUpdate : public ToolbarScreenTest {
protected:
    void SetUp() override {
        ToolbarScreenTest::SetUp();
        registerSystemStandIn();
        answer("systemState", "currentDeviceFlashFirmwareVersion", PlatformValue::integer(0x1440061));
        answer("systemState", "deviceConnectionTransportType", PlatformValue::integer(1));
    }
    int restarts() {
        int count = 0;
        for (const auto& call : bridge().writes())
            if (call.paramID == "restartDeviceCommunication") ++count;
        return count;
    }
    void finish() {
        for (int round = 0; round < 4; ++round) {
            sim.waitForEngine();
            drainGlobalQueue();
            settle();
        }
    }
    static std::shared_ptr<QorSystemViewController> panelOf(QorToolBarViewController& bar) {
        const auto controller = bar.systemWindowController();
        return controller ? std::dynamic_pointer_cast<QorSystemViewController>(controller->systemViewController()) : nullptr;
    }
    static bool waitingPanelShown(QorToolBarViewController& bar) {
        const auto panel = panelOf(bar);
        return panel && !panel->waitingForShutdownContainerView.lock()->isHidden();
    }
    // The real System panel in place of the fixture's stand-in: it sends the update command.
    void useRealSystemPanel() {
        toolbar::registerScenes(kit::UiRegistry::shared());
        useSystemPanel();
    }
    void useAgreementPage() {
        appsupport::registerScenes(kit::UiRegistry::shared());
        std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "w40tagreement.html",
                                   resourceFolder() / "w40tagreement.html",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    SimTransmitter sim{bridge()};
};

TEST_F(TransmitterUpdate, OnePromptASecond) {
    auto bar = showToolbar();
    // Two notices half a second apart, the second while the first prompt is up: one prompt.
    expectAlert("Skylo W40 Transmitter Update Available").answer(1001).whileShown([&] {
        bridge().push("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    });
    expectAlert("Warning");
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    advance(0.5);
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    verifyExpectations();
    advance(0.49);
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    verifyExpectations();
    // A second after the prompt closed: the next notice prompts again.
    advance(0.6);
    expectAlert("Skylo W40 Transmitter Update Available").answer(1001);
    expectAlert("Warning");
    pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
    verifyExpectations();
}

TEST_F(TransmitterUpdate, ManualCheckFlagsTheDueTransmittersOffTheMainThread) {
    struct Row {
        std::string midiID;
        int64_t version;
        bool due;
    };
    const Row rows[] = {
        {"1638666", 0x0204FFFF, true},  {"1638666", 0x02050000, false}, {"1638659", 0x01050000, true},
        {"1638659", 0x0105FFFF, true},  {"1638659", 0x01060000, false}, {"1638659", 0x0104FFFF, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.midiID + " " + std::to_string(row.version));
        auto bar = showToolbar();
        sim.plug(row.midiID, row.version);
        bridge().clear();
        bar->performManualW40TVersionCheck();
        finish();
        EXPECT_EQ(bar->shouldPromptForNonCriticalUpdate, row.due);
        EXPECT_FALSE(bar->shouldPromptForW40TRescueUpdate);
        EXPECT_EQ(restarts(), 1);
        for (const auto& call : bridge().calls()) {
            if (call.paramID == "wirelessTransmitterAndReceiverData") {
                EXPECT_NE(call.thread, std::this_thread::get_id());
            }
        }
        // Once per episode.
        bar->performManualW40TVersionCheck();
        finish();
        EXPECT_EQ(restarts(), 1);
        removeToolbar(bar);
    }
}

// A transmitter the engine asks to examine again after every reconnection (a 0, then a 2): three
// restarts, the line, and then no more; a due transmitter is then prompted at once, with no restart
// to bring the prompt. The 0s that the restarts' own reconnections report do not start a new
// episode; a 0 of its own (the transmitter taken out) does, with three restarts again.
TEST_F(TransmitterUpdate, AutomaticRestartsStopAfterThreeInAnEpisode) {
    auto bar = showToolbar();
    sim.plug(SimTransmitter::w40tMidiID, 0x01060000);
    sim.setNeedsAfterReconnection({0, 2});
    sim.takeCommands();
    captureStandardOutput();
    sim.pushNeed(2);
    finish();
    const std::string lines = capturedStandardOutput();
    EXPECT_EQ(sim.restarts(), 3);
    EXPECT_NE(lines.find("!!!QorToolbar.restartDeviceCommunication"), std::string::npos) << lines;

    // No restart left, and the transmitter found due: the prompt comes at once.
    sim.setVersion(0x01050010);
    bar->didPerformManualW40TVersionCheck = false;
    auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1001);
    bar->performManualW40TVersionCheck();
    finish();
    EXPECT_TRUE(prompt.matched());
    verifyExpectations();
    EXPECT_EQ(sim.restarts(), 3);
    EXPECT_FALSE(bar->shouldPromptForNonCriticalUpdate);

    // A new episode has restarts of its own, and meets the cap again.
    advance(1.0);
    sim.setVersion(0x01060000);
    sim.pushNeed(0);
    sim.pushNeed(2);
    finish();
    EXPECT_EQ(sim.restarts(), 6);
}

// A due transmitter taken out and put back, episode after episode: each episode checks it and
// prompts, the fourth as the first. When the engine reports the transmitter again after the
// check's restart, each episode restarts the connection once; when it reports nothing, the
// episodes' 0s cannot be told from the restarts' own, and once the restarts are spent the prompt
// comes at once.
TEST_F(TransmitterUpdate, EveryEpisodeOfADueTransmitterPrompts) {
    for (const bool reportedAgain : {true, false}) {
        SCOPED_TRACE(reportedAgain ? "reported after the restart" : "nothing reported after the restart");
        auto bar = showToolbar();
        sim.plug(SimTransmitter::w40tMidiID, 0x01050010);
        sim.setNeedsAfterReconnection(reportedAgain ? std::vector<int64_t>{2} : std::vector<int64_t>{});
        sim.takeCommands();
        const int before = sim.restarts();
        for (int episode = 1; episode <= 4; ++episode) {
            SCOPED_TRACE(episode);
            auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1001);
            sim.pushNeed(2);
            finish();
            EXPECT_TRUE(prompt.matched());
            verifyExpectations();
            EXPECT_EQ(sim.restarts() - before, reportedAgain ? episode : std::min(episode, 3));
            advance(1.0);
            sim.pushNeed(0);
            finish();
        }
        removeToolbar(bar);
    }
}

TEST_F(TransmitterUpdate, AnUpdateOfAnOldTransmitterIsRecorded) {
    struct Row {
        int64_t version;
        bool recorded;
    };
    for (const Row& row : {Row{0x0104FFFF, true}, Row{0x01050000, false}}) {
        SCOPED_TRACE(row.version);
        for (const char* key : {"lastUpdateWirelessReceiverUniqueID", "lastUpdateWirelessTransmitterUniqueID",
                                "lastUpdateWirelessTransmitterMidiID",
                                "lastUpdateWirelessTransmitterPreUpdateFirmwareVersion",
                                "lastUpdateWirelessTransmitterPreUpdateFirmwareVersionInt",
                                "wirelessTransmitterFirmwareInstallDate"})
            (void)defaults().removeObject(key);
        auto bar = showToolbar();
        bar->installClock = [] { return std::time_t{1741944413}; };
        bar->setCachedWirelessAccessoryData(WirelessTransmitterRecord{"R-1", "T-1", "1638659", "1.4", row.version});
        writeResource("W40Tx_1_6.wuf", "image");
        bridge().clear();
        bar->startW40TUpdate();
        finish();
        EXPECT_EQ(defaults().stringForKey("lastUpdateWirelessReceiverUniqueID").has_value(), row.recorded);
        EXPECT_EQ(defaults().stringForKey("wirelessTransmitterFirmwareInstallDate"),
                  row.recorded ? std::optional<std::string>("2025-03-14 09:26:53") : std::nullopt);
        EXPECT_EQ(defaults().integerForKey("lastUpdateWirelessTransmitterPreUpdateFirmwareVersionInt"),
                  row.recorded ? row.version : 0);
        EXPECT_EQ(bar->cachedWirelessAccessoryData().has_value(), !row.recorded);
        EXPECT_EQ(bar->QorToolBarViewController::hasPendingW40TUpdateRecord(), row.recorded);
        removeToolbar(bar);
    }
}


// The record of an update of an old transmitter, and what its report at the next connection
// finds: the transmitter now connected decides what is sent, what stays and what is asked.
TEST_F(TransmitterUpdate, TheRecordIsReportedOnceTheUpdatedTransmitterIsBack) {
    const std::string recordKeys[] = {"lastUpdateWirelessReceiverUniqueID", "lastUpdateWirelessTransmitterUniqueID",
                                      "lastUpdateWirelessTransmitterMidiID",
                                      "lastUpdateWirelessTransmitterPreUpdateFirmwareVersion",
                                      "lastUpdateWirelessTransmitterPreUpdateFirmwareVersionInt"};
    enum class Prompt { none, critical, nonCritical };
    struct Row {
        const char* name;
        std::string receiver, transmitter, midiID;
        int64_t version;         // of the transmitter connected now ("v<version>" in text)
        int64_t reportStatus;    // the cloud's answer to the report
        bool sent, recordKept;
        Prompt prompt;
        const char* alert;       // besides the prompt; null for none
    };
    const int64_t recorded = 0x01040010;
    const Row rows[] = {
        {"another receiver", "R-2", "T-1", "1638659", 0x01060000, ParamValueStatus::handled, false, true, Prompt::none, nullptr},
        {"another transmitter", "R-1", "T-2", "1638659", 0x01060000, ParamValueStatus::handled, false, true, Prompt::none, nullptr},
        {"another model", "R-1", "T-1", "1638666", 0x01060000, ParamValueStatus::handled, false, true, Prompt::none, nullptr},
        {"not updated, critical", "R-1", "T-1", "1638659", recorded, ParamValueStatus::handled, false, false, Prompt::critical, nullptr},
        {"not updated, non-critical", "R-1", "T-1", "1638659", 0x0105FFFF, ParamValueStatus::handled, false, false, Prompt::nonCritical, nullptr},
        {"not updated, current", "R-1", "T-1", "1638659", 0x01060000, ParamValueStatus::handled, false, false, Prompt::none, nullptr},
        {"updated", "R-1", "T-1", "1638659", 0x01060000, ParamValueStatus::handled, true, false, Prompt::none, "Success"},
        {"report refused", "R-1", "T-1", "1638659", 0x01060000, ParamValueStatus::noReceiver, true, true, Prompt::none, "Transmission Failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The record as the update of an old transmitter left it; the unchanged rows report the
        // version text the record holds.
        const bool unchanged = std::string(row.name).starts_with("not updated");
        (void)defaults().setString("lastUpdateWirelessReceiverUniqueID", "R-1");
        (void)defaults().setString("lastUpdateWirelessTransmitterUniqueID", "T-1");
        (void)defaults().setString("lastUpdateWirelessTransmitterMidiID", "1638659");
        (void)defaults().setString("lastUpdateWirelessTransmitterPreUpdateFirmwareVersion", "1.4.16");
        (void)defaults().setInteger("lastUpdateWirelessTransmitterPreUpdateFirmwareVersionInt", recorded);
        (void)defaults().setString("wirelessTransmitterFirmwareInstallDate", "2025-03-14 09:26:53");
        const std::string prefix = "wirelessTransmitterAndReceiverData_";
        answer("deviceCommand", "wirelessTransmitterAndReceiverData",
               PlatformValue::dictionary(
                   {{prefix + "ReceiverUniqueID", PlatformValue::string(row.receiver)},
                    {prefix + "TransmitterUniqueID", PlatformValue::string(row.transmitter)},
                    {prefix + "TransmitterMidiID", PlatformValue::string(row.midiID)},
                    {prefix + "TransmitterVersion", PlatformValue::string(unchanged ? "1.4.16" : "1.6.0")},
                    {prefix + "TransmitterVersionInt", PlatformValue::integer(row.version)}}));
        answer("systemState", "currentDeviceID", PlatformValue::integer(standardModel));
        bridge().setStatus("cloud", "sendWirelessDeviceUpdateDataToServer", row.reportStatus);
        auto bar = showToolbar();
        bar->pendingRecord = true;
        bridge().clear();
        if (row.prompt == Prompt::critical) {
            auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1001);
            expectAlert("Warning");
            pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{2});
            finish();
            ASSERT_TRUE(prompt.matched());
            EXPECT_EQ(prompt.shown().buttons, (std::vector<std::string>{"Start Update", "No", "More Info"}));
            verifyExpectations();
        } else if (row.prompt == Prompt::nonCritical) {
            auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1001);
            pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{2});
            finish();
            ASSERT_TRUE(prompt.matched());
            EXPECT_EQ(prompt.shown().buttons, (std::vector<std::string>{"Start Update", "No"}));
            verifyExpectations();
        } else {
            if (row.alert) expectAlert(row.alert);
            pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{2});
            finish();
            verifyExpectations();
        }
        std::optional<PlatformValue> sent;
        for (const auto& call : bridge().writes())
            if (call.paramID == "sendWirelessDeviceUpdateDataToServer") sent = call.value;
        ASSERT_EQ(sent.has_value(), row.sent);
        if (sent) {
            const std::string out = "sendWirelessDeviceUpdateDataToServer_";
            const PlatformValue::Dictionary expected{
                {out + "date", PlatformValue::string("2025-03-14 09:26:53")},
                {out + "receiverUniqueID", PlatformValue::string("R-1")},
                {out + "transmitterUniqueID", PlatformValue::string("T-1")},
                {out + "transmitterMidiID", PlatformValue::string("1638659")},
                {out + "transmitterPreUpdateVersion", PlatformValue::string("1.4.16")},
                {out + "transmitterPostUpdateVersion", PlatformValue::string("1.6.0")},
                {out + "mainDeviceMidiID", PlatformValue::string("2359298")},
            };
            ASSERT_NE(sent->dictionaryValue(), nullptr);
            EXPECT_EQ(*sent->dictionaryValue(), expected);
        }
        for (const std::string& key : recordKeys)
            EXPECT_EQ(defaults().objectForKey(key).has_value(), row.recordKept) << key;
        // The install date is never taken away by the report.
        EXPECT_EQ(defaults().stringForKey("wirelessTransmitterFirmwareInstallDate"),
                  std::optional<std::string>("2025-03-14 09:26:53"));
        EXPECT_EQ(restarts(), 1);
        removeToolbar(bar);
    }
}


// The critical prompt's answers: the agreement page over the main container, its answers, "No"
// and "More Info".
TEST_F(TransmitterUpdate, TheCriticalPromptsAnswers) {
    appsupport::registerScenes(kit::UiRegistry::shared());
    toolbar::registerScenes(kit::UiRegistry::shared());  // the real System panel sends the command
    useSystemPanel();
    std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "w40tagreement.html",
                               resourceFolder() / "w40tagreement.html", std::filesystem::copy_options::overwrite_existing);
    writeResource("W40Tx_1_6.wuf", "image");
    const std::string critical = "Skylo W40 Transmitter Update Available";
    auto pushNeed = [&] {
        pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{0});
        pushFromEngine("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{1});
        finish();
    };
    auto updateCommands = [&] {
        int count = 0;
        for (const auto& call : bridge().writes())
            if (call.paramID == "updateConnectedWirelessTransmitter") ++count;
        return count;
    };
    auto bar = showToolbar();
    sim.plug(SimTransmitter::w40tMidiID, 0x01060000);

    // "Start Update" while the main container is the key window's content: the page covers it.
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "decline");
        mainWindow->makeKeyAndOrderFront();
        bridge().clear();
        expectAlert(critical).answer(1000);
        pushNeed();
        verifyExpectations();
        const auto page = bar->w40TEulaViewController;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->parent(), host.get());
        EXPECT_EQ(page->view()->superview(), host->view());
        EXPECT_EQ(page->view()->frame(), host->view()->bounds());
        expectAlert(accept ? "WARNING" : "Warning");
        if (accept)
            page->acceptButtonPressed(nullptr);
        else
            page->declineButtonPressed(nullptr);
        finish();
        verifyExpectations();
        EXPECT_EQ(page->parent(), nullptr);
        EXPECT_EQ(page->view()->superview(), nullptr);
        EXPECT_EQ(updateCommands(), accept ? 1 : 0);
        advance(1.0);
    }

    // "No" and "More Info": the charging warning; the page opens and the prompt asks again.
    expectAlert(critical).answer(1001);
    expectAlert("Warning");
    pushNeed();
    verifyExpectations();
    advance(1.0);
    urlOpener().opened.clear();
    expectAlert(critical).answer(1002);
    expectAlert(critical).answer(1002);
    expectAlert(critical).answer(1001);
    expectAlert("Warning");
    pushNeed();
    verifyExpectations();
    ASSERT_EQ(urlOpener().opened.size(), 2u);
    EXPECT_TRUE(urlOpener().opened[0].starts_with("https://")) << urlOpener().opened[0];
    EXPECT_TRUE(urlOpener().opened[0].ends_with("/w40t-caution")) << urlOpener().opened[0];
    advance(1.0);

    // Another window is key: "Start Update" shows no page over anything.
    auto other = kit::make<kit::Window>(kit::Rect{0, 0, 300, 200});
    other->makeKeyAndOrderFront();
    bridge().clear();
    expectAlert(critical).answer(1000);
    pushNeed();
    verifyExpectations();
    ASSERT_NE(bar->w40TEulaViewController, nullptr);
    EXPECT_EQ(bar->w40TEulaViewController->parent(), nullptr);
    EXPECT_EQ(host->children().size(), 1u);
    EXPECT_EQ(updateCommands(), 0);
}


// A transmitter that could not be read: the error alert, then the model choice; each model sends
// its rescue command with its own image, "Cancel" and "No" send nothing.
TEST_F(TransmitterUpdate, TheRescueSendsTheChosenModelsImage) {
    toolbar::registerScenes(kit::UiRegistry::shared());
    useSystemPanel();
    const std::string w40t = writeResource("W40Tx_1_6.wuf", "image 1");
    const std::string w40tII = writeResource("K2V_TX_2.05.0.wuf", "image 2");
    struct Row {
        const char* name;
        long errorAnswer, modelAnswer;  // 0: not asked
        std::string command, image;     // empty: nothing sent
    };
    const Row rows[] = {
        {"W40T", 1000, 1000, "rescueW40Transmitter", w40t},
        {"W40T II", 1000, 1001, "rescueW40Transmitter2", w40tII},
        {"Cancel", 1000, 1002, "", ""},
        {"No", 1001, 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto bar = showToolbar();
        bridge().clear();
        auto& error = expectAlert("Skylo W40 Transmitter Error").answer(row.errorAnswer);
        if (row.modelAnswer) {
            auto& choice = expectAlert("Select Device Model").answer(row.modelAnswer);
            bar->showW40TInformationErrorAlert();
            finish();
            ASSERT_TRUE(choice.matched());
            EXPECT_EQ(choice.shown().buttons, (std::vector<std::string>{"W40T", "W40T II", "Cancel"}));
        } else {
            bar->showW40TInformationErrorAlert();
            finish();
        }
        ASSERT_TRUE(error.matched());
        EXPECT_EQ(error.shown().buttons, (std::vector<std::string>{"Yes", "No"}));
        verifyExpectations();
        std::vector<std::pair<std::string, std::string>> sent;
        for (const auto& call : bridge().writes())
            if (call.paramID.starts_with("rescue") || call.paramID == "updateConnectedWirelessTransmitter")
                sent.emplace_back(call.paramID, call.value.stringValue().value_or(""));
        if (row.command.empty())
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{row.command, row.image}}));
        removeToolbar(bar);
    }
}

// The non-critical prompt names the transmitter connected; without its data it says why not.
TEST_F(TransmitterUpdate, TheNonCriticalPromptNamesTheModel) {
    struct Row {
        std::string midiID;
        std::string title;
    };
    for (const Row& row : {Row{"1638666", "Skylo W40 II Transmitter Update Available"},
                           Row{"1638659", "Skylo W40 Transmitter Update Available"},
                           Row{"", "Skylo W40 Transmitter Update Available"}}) {
        SCOPED_TRACE(row.midiID);
        auto bar = showToolbar();
        bar->setCachedWirelessAccessoryData(WirelessTransmitterRecord{"R-1", "T-1", row.midiID, "1.5.0", 0x01050000});
        auto& prompt = expectAlert(row.title).answer(1001);
        bar->showW40TUpdateNotification(false);
        finish();
        ASSERT_TRUE(prompt.matched());
        const std::string name = row.title.substr(0, row.title.size() - std::string(" Update Available").size());
        EXPECT_EQ(prompt.shown().informativeText, "Your " + name + " can be updated. Would you like to update it now?");
        EXPECT_EQ(prompt.shown().buttons, (std::vector<std::string>{"Start Update", "No"}));
        verifyExpectations();
        removeToolbar(bar);
        advance(1.0);
    }
    auto bar = showToolbar();
    captureStandardOutput();
    bar->showW40TUpdateNotification(false);
    finish();
    EXPECT_NE(capturedStandardOutput().find("Logic Error in QorToolBarViewController.showNonCriticalFirmwareUpdateAlertForW40T"),
              std::string::npos);
}


// The engine's 2 for a transmitter that is due but not critical: the manual check, the restart,
// the prompt at the reconnection, the update through the System panel with its waiting panel,
// and the word of its success when the transmitter is back.
TEST_F(TransmitterUpdate, ADueTransmitterIsOfferedItsUpdateAtTheReconnection) {
    useRealSystemPanel();
    const std::string image = writeResource("W40Tx_1_6.wuf", "image");
    auto bar = showToolbar();
    sim.plug(SimTransmitter::w40tMidiID, 0x01050010);
    sim.setNeedsAfterReconnection({2});
    sim.takeCommands();

    auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1000);
    sim.pushNeed(2);
    finish();
    EXPECT_EQ(sim.restarts(), 1);
    ASSERT_TRUE(prompt.matched());
    EXPECT_EQ(prompt.shown().buttons, (std::vector<std::string>{"Start Update", "No"}));
    verifyExpectations();
    EXPECT_EQ(sim.updates().size(), 1u);
    for (const auto& update : sim.updates()) {
        EXPECT_EQ(update.command, "updateConnectedWirelessTransmitter");
        EXPECT_EQ(update.image, image);
    }
    EXPECT_TRUE(waitingPanelShown(*bar));
    for (const std::thread::id thread : sim.readThreads()) EXPECT_NE(thread, std::this_thread::get_id());
    // Not an old transmitter: nothing to report later.
    EXPECT_FALSE(defaults().objectForKey("lastUpdateWirelessReceiverUniqueID").has_value());

    advance(1.0);
    auto& done = expectAlert("Success");
    ASSERT_TRUE(sim.finishUpdate());
    finish();
    ASSERT_TRUE(done.matched());
    EXPECT_EQ(done.shown().informativeText,
              "Your Skylo W40 Transmitter was successfully updated. It is now safe to unplug your Skylo W40 "
              "Transmitter from your Qor amp.");
    verifyExpectations();
    // The episode's check ran; the reconnections after it ask nothing more.
    EXPECT_EQ(sim.restarts(), 1);
}

// An old transmitter: the critical prompt, the agreement, the update recorded and started, and at
// the reconnection after it the report of the record to the cloud service.
TEST_F(TransmitterUpdate, AnOldTransmittersUpdateIsReportedWhenItIsBack) {
    useRealSystemPanel();
    useAgreementPage();
    const std::string image = writeResource("W40Tx_1_6.wuf", "image");
    answer("systemState", "currentDeviceID", PlatformValue::integer(standardModel));
    auto bar = showToolbar();
    bar->recordFromDefaults = true;
    bar->installClock = [] { return std::time_t{1741944413}; };
    sim.plug(SimTransmitter::w40tMidiID, 0x01040010);
    sim.setVersionAfterUpdate(0x01060000);
    sim.setNeedsAfterReconnection({2});
    sim.takeCommands();

    expectAlert("Skylo W40 Transmitter Update Available").answer(1000);
    sim.pushNeed(1);
    finish();
    verifyExpectations();
    ASSERT_NE(bar->w40TEulaViewController, nullptr);
    expectAlert("WARNING");
    bar->w40TEulaViewController->acceptButtonPressed(nullptr);
    finish();
    verifyExpectations();
    ASSERT_EQ(sim.updates().size(), 1u);
    EXPECT_EQ(sim.updates()[0].image, image);
    EXPECT_TRUE(waitingPanelShown(*bar));
    EXPECT_EQ(defaults().stringForKey("lastUpdateWirelessTransmitterPreUpdateFirmwareVersion"),
              std::optional<std::string>(SimTransmitter::versionText(0x01040010)));

    auto& reported = expectAlert("Success");
    ASSERT_TRUE(sim.finishUpdate());
    finish();
    ASSERT_TRUE(reported.matched());
    EXPECT_TRUE(reported.shown().informativeText.starts_with("Update info for your Skylo W40 Transmitter was successfully "
                                                             "transferred"))
        << reported.shown().informativeText;
    verifyExpectations();
    std::vector<PlatformValue> sent;
    for (const auto& call : bridge().writes())
        if (call.paramID == "sendWirelessDeviceUpdateDataToServer") sent.push_back(call.value);
    ASSERT_EQ(sent.size(), 1u);
    const auto* report = sent[0].dictionaryValue();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->at("sendWirelessDeviceUpdateDataToServer_transmitterPreUpdateVersion"),
              PlatformValue::string(SimTransmitter::versionText(0x01040010)));
    EXPECT_EQ(report->at("sendWirelessDeviceUpdateDataToServer_transmitterPostUpdateVersion"),
              PlatformValue::string(SimTransmitter::versionText(0x01060000)));
    EXPECT_EQ(report->at("sendWirelessDeviceUpdateDataToServer_date"), PlatformValue::string("2025-03-14 09:26:53"));
    EXPECT_FALSE(bar->QorToolBarViewController::hasPendingW40TUpdateRecord());
    // The report's restart; the reconnection after it finds a current transmitter and stops.
    EXPECT_EQ(sim.restarts(), 1);
    // The update's start and the report read the transmitter, never on the main thread.
    EXPECT_EQ(sim.readThreads().size(), 2u);
    for (const std::thread::id thread : sim.readThreads()) EXPECT_NE(thread, std::this_thread::get_id());
}

// A transmitter that cannot be read: the restart, the error at the reconnection, the model
// chosen, its rescue image sent, and the success notice once it answers again.
TEST_F(TransmitterUpdate, AnUnreadableTransmitterIsRescued) {
    useRealSystemPanel();
    const std::string image = writeResource("K2V_TX_2.05.0.wuf", "image 2");
    auto bar = showToolbar();
    sim.makeUnreadable();
    sim.setVersionAfterUpdate(0x02050000);
    sim.takeCommands();

    expectAlert("Skylo W40 Transmitter Error").answer(1000);
    expectAlert("Select Device Model").answer(1001);
    sim.pushNeed(2);
    finish();
    verifyExpectations();
    EXPECT_EQ(sim.restarts(), 1);
    ASSERT_EQ(sim.updates().size(), 1u);
    EXPECT_EQ(sim.updates()[0].command, "rescueW40Transmitter2");
    EXPECT_EQ(sim.updates()[0].image, image);
    EXPECT_TRUE(waitingPanelShown(*bar));

    auto& done = expectAlert("Success");
    ASSERT_TRUE(sim.finishUpdate());
    finish();
    ASSERT_TRUE(done.matched());
    EXPECT_TRUE(done.shown().informativeText.starts_with("Your Skylo W40 Transmitter was successfully updated."));
    verifyExpectations();
}

// The System panel's update: the command with the bundled image's plain path, then the waiting
// panel; without the image nothing is sent and nothing waits.
TEST_F(TransmitterUpdate, TheSystemPanelSendsTheBundledImage) {
    useRealSystemPanel();
    struct Row {
        const char* name;
        bool imagePresent;
    };
    for (const Row& row : {Row{"image bundled", true}, Row{"image missing", false}}) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(resourceFolder() / "W40Tx_1_6.wuf");
        const std::string image = row.imagePresent ? writeResource("W40Tx_1_6.wuf", "image") : std::string();
        auto bar = showToolbar();
        sim.plug(SimTransmitter::w40tMidiID, 0x01050010);
        sim.takeCommands();
        auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1000);
        bar->setCachedWirelessAccessoryData(
            WirelessTransmitterRecord{"R-1", "T-1", SimTransmitter::w40tMidiID, "1.5.0", 0x01050010});
        bar->showW40TUpdateNotification(false);
        finish();
        ASSERT_TRUE(prompt.matched());
        std::vector<std::string> sent;
        for (const auto& call : bridge().writes())
            if (call.paramID == "updateConnectedWirelessTransmitter") sent.push_back(call.value.stringValue().value_or(""));
        EXPECT_EQ(sent, row.imagePresent ? std::vector<std::string>{image} : std::vector<std::string>{});
        ASSERT_NE(panelOf(*bar), nullptr);
        EXPECT_EQ(waitingPanelShown(*bar), row.imagePresent);
        removeToolbar(bar);
        advance(1.0);
    }
}

// Notices from engine threads while a prompt is up. The prompt's own notices queued meanwhile find
// prompts disabled when it closes, and so does the prompt that the manual check's reconnection
// asks for; the transmitter is read only off the main thread. Then new episodes churn from two
// threads against the restarts and the cache.
TEST_F(TransmitterUpdate, NoticesFromEngineThreadsWhilePromptsAreUp) {
    auto bar = showToolbar();
    sim.plug(SimTransmitter::w40tMidiID, 0x01050010);
    sim.takeCommands();
    const auto fromEngineThreads = [&](std::vector<int32_t> needs, int rounds) {
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 2; ++thread)
            threads.emplace_back([&, needs] {
                for (int round = 0; round < rounds; ++round)
                    for (const int32_t need : needs)
                        bridge().push("systemState", "wirelessTransmitterNeedsUpdate", IntegerParamValue{need});
            });
        for (auto& thread : threads) thread.join();
        // What the notices started: the check on the global queue, its restart's reconnection.
        for (int round = 0; round < 3; ++round) {
            drainGlobalQueue();
            sim.waitForEngine();
        }
    };

    expectAlert("Skylo W40 Transmitter Update Available").answer(1001).whileShown([&] { fromEngineThreads({1, 2}, 20); });
    expectAlert("Warning");
    sim.pushNeed(1);
    finish();
    verifyExpectations();
    EXPECT_EQ(sim.restarts(), 1);
    EXPECT_FALSE(sim.readThreads().empty());
    for (const std::thread::id thread : sim.readThreads()) EXPECT_NE(thread, std::this_thread::get_id());

    // A transmitter that is not due: new episodes from two threads while the next prompt is up.
    advance(1.0);
    sim.plug(SimTransmitter::w40tMidiID, 0x01060000);
    sim.setNeed(0);
    captureStandardOutput();
    expectAlert("Skylo W40 Transmitter Update Available").answer(1001).whileShown([&] { fromEngineThreads({0, 2}, 20); });
    expectAlert("Warning");
    bar->showW40TUpdateNotification(true);
    finish();
    verifyExpectations();
    // Each 0 from outside a restart begins an episode with restarts of its own: how many ran
    // depends on the interleaving, at most three for each of the 41 episodes.
    (void)capturedStandardOutput();
    EXPECT_GT(sim.restarts(), 1);
    EXPECT_LE(sim.restarts(), 1 + 3 * 41);
    for (const std::thread::id thread : sim.readThreads()) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
