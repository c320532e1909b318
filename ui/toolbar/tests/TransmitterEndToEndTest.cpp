// The wireless transmitter's update over the real bridge, engine and device library against the
// simulated vezurozer with a transmitter plugged in: the vezurozer's own notice that the
// transmitter needs a look, the toolbar's manual check reading the transmitter off the main
// thread, the restart of the device communication and the prompt at the reconnection, the update
// sent through the System panel with the bundled image, which the vezurozer takes, and the word
// of its success when the vezurozer is back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AcceptanceViewController.h"
#include "AppSupportScenes.h"
#include "FakeCloudAssetManager.h"
#include "ParamValueServer.h"
#include "QorSimulator.h"
#include "QorSystemViewController.h"
#include "SimulatedBridge.h"
#include "SystemWindowController.h"
#include "ToolbarTestSupport.h"
#include "ZqTime.h"
#include "TestPaths.h"

namespace {

using DeviceValue = QorSimulator::DeviceValue;

// The vezurozer's system setting that holds the transmitter's need of an update.
constexpr uint32_t kTransmitterNeedSetting = 11;

// A screen of one pair that runs an action on the pushing thread at each value, before the
// engine goes on past the push.
class PairHook : public ParamValueContainerDelegate {
public:
    PairHook(std::string groupID, std::string paramID, std::function<void()> action)
        : pair_{std::move(groupID), std::move(paramID)}, action_(std::move(action)) {}
    void updateValuesFromEngine() override {}
    int64_t set(const std::string&, const std::string&, const ParamValue&, bool) override {
        action_();
        return ParamValueStatus::handled;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return {pair_}; }

private:
    ParamDef pair_;
    std::function<void()> action_;
    std::string uuid_ = "pair-hook";
};

class TransmitterEndToEnd : public ToolbarScreenTest {
protected:
    void SetUp() override {
        ToolbarScreenTest::SetUp();
        useSystemPanel();
        std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "W40Tx_1_6.wuf",
                                   resourceFolder() / "W40Tx_1_6.wuf");
    }

    void TearDown() override {
        for (const auto& bar : made)
            if (bar->isViewLoaded()) bar->unregisterFromParamValueServer();
        // The toolbar's background steps (a restart ends every report) finish with the bridge
        // still there.
        drainGlobalQueue();
        rig.reset();
        if (previousRegistry) ParamValueServer::replaceSharedInstance(previousRegistry);
        pump();
        drainGlobalQueue();
        ToolbarScreenTest::TearDown();
    }

    // A Qor 30Zr Wireless above the vezurozer's update window, with the given transmitter
    // plugged in, connected through the real bridge that the screens' registry talks to.
    void connect(const QorSimulator::TraceRecord& transmitter) {
        rig = std::make_unique<SimulatedBridge>();
        QorSimulator& sim = rig->sim();
        sim.unplug();
        sim.setFirmwareVersionText("1.4.4.0.a");
        sim.setTransmitter(transmitter);
        sim.setTransmitterPresent(true);
        sim.plug();
        previousRegistry = ParamValueServer::replaceSharedInstance(rig->registry());
        ASSERT_TRUE(rig->startConnected()) << rig->screens().describe();
        ASSERT_TRUE(rig->waitForConnectCommands(1));
    }

    // Pumps the main queue until the condition holds, for a bounded time under the time scale.
    bool eventually(const std::function<bool()>& condition) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs));
        for (;;) {
            pump();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Waits, without running the main queue, until the condition holds, for a bounded time under
    // the time scale.
    bool withoutPumping(const std::function<bool()>& condition) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(ZqScaledNanoseconds(ScreenLog::kWaitMs));
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::unique_ptr<SimulatedBridge> rig;
    std::shared_ptr<ParamValueServer> previousRegistry;
};

TEST_F(TransmitterEndToEnd, ADueTransmitterIsCheckedOfferedAndUpdated) {
    // A W40T (user code 0) at 1.05.16: due, not critical.
    connect({1, 5, 16, 0, 0, 0x00123456, 7, 8, 9});
    auto bar = showToolbar();

    auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1000);
    ASSERT_TRUE(rig->sim().changeSystemSettingOnDevice(kTransmitterNeedSetting, DeviceValue::ofInt(2)));
    // The check reads the transmitter (the vezurozer's ports closed for a while), restarts the
    // communication, and the reconnection shows the prompt.
    ASSERT_TRUE(eventually([&] { return prompt.matched(); })) << rig->screens().describe();
    EXPECT_EQ(prompt.shown().buttons, (std::vector<std::string>{"Start Update", "No"}));
    const auto data = bar->cachedWirelessAccessoryData();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->transmitterMidiID, "1638659");
    EXPECT_EQ(data->transmitterVersionNumber, 0x01051000);
    EXPECT_EQ(data->transmitterVersion, "1.05.16");
    EXPECT_TRUE(rig->screens().waitFor("systemState", "deviceAccessoryInfoRetrieved").has_value());

    // "Start Update": the System panel sends the bundled image, which the vezurozer takes into its
    // updater (the update's start closes the System window); it comes back after the dump, and
    // the success notice follows at the reconnection.
    auto& done = expectAlert("Success");
    ASSERT_TRUE(eventually([&] { return rig->sim().dumpCount() >= 1; })) << rig->screens().describe();
    // The transmitter, reprogrammed, no longer needs an update.
    rig->sim().setTransmitter({1, 6, 0, 0, 0, 0x00123456, 7, 8, 9});
    rig->sim().setSystemSetting(kTransmitterNeedSetting, DeviceValue::ofInt(0));
    EXPECT_TRUE(rig->screens().waitFor("systemState", "firmwareUpdateStarted").has_value());
    EXPECT_TRUE(rig->screens().waitFor("systemState", "firmwareUpdateWirelessTransmitterUpdateCompleted").has_value())
        << rig->screens().describe();
    EXPECT_FALSE(rig->sim().dumpedImage().empty());
    ASSERT_TRUE(eventually([&] { return done.matched(); })) << rig->screens().describe();
    EXPECT_EQ(done.shown().informativeText,
              "Your Skylo W40 Transmitter was successfully updated. It is now safe to unplug your Skylo W40 "
              "Transmitter from your Qor amp.");
    EXPECT_EQ(done.shown().style, kit::AlertStyle::informational);
    const auto window = bar->systemWindowController();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->window()->isVisible());
    verifyExpectations();
}

// An old transmitter: the critical prompt and the agreement, the update recorded and sent, and at
// the reconnection after it the report through the bridge to the cloud client.
TEST_F(TransmitterEndToEnd, AnOldTransmittersUpdateIsRecordedAndReported) {
    appsupport::registerScenes(kit::UiRegistry::shared());
    std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "w40tagreement.html",
                               resourceFolder() / "w40tagreement.html");
    // A W40T at 1.04.16: critical.
    connect({1, 4, 16, 0, 0, 0x00123456, 7, 8, 9});
    auto bar = showToolbar();
    bar->recordFromDefaults = true;
    bar->installClock = [] { return std::time_t{1741944413}; };

    auto& prompt = expectAlert("Skylo W40 Transmitter Update Available").answer(1000);
    ASSERT_TRUE(rig->sim().changeSystemSettingOnDevice(kTransmitterNeedSetting, DeviceValue::ofInt(1)));
    ASSERT_TRUE(eventually([&] { return prompt.matched() && bar->w40TEulaViewController != nullptr; }));
    EXPECT_EQ(prompt.shown().buttons, (std::vector<std::string>{"Start Update", "No", "More Info"}));
    expectAlert("WARNING");
    bar->w40TEulaViewController->acceptButtonPressed(nullptr);

    // The update starts with a read of the transmitter, which records it; the update itself is
    // begun on this (the main) thread, so the vezurozer gets nothing of it until the test pumps.
    ASSERT_TRUE(withoutPumping(
        [&] { return defaults().stringForKey("wirelessTransmitterFirmwareInstallDate").has_value(); }));
    // What the update leaves behind, in place before the vezurozer takes the image: the
    // transmitter reprogrammed, and asking to be examined when the vezurozer is back. The
    // vezurozer is busy from here on and answers no version query, so its last answer before the
    // update (the old transmitter) is all the device library knows of the transmitter; at the
    // reconnection's read it is still busy for seven more queries, two whole poll cycles after
    // the read's settling time.
    QorSimulator::Faults busy;
    busy.silentToVersionQueries = true;
    rig->sim().setFaults(busy);
    rig->sim().setTransmitter({1, 6, 0, 0, 0, 0x00123456, 7, 8, 9});
    rig->sim().setSystemSetting(kTransmitterNeedSetting, DeviceValue::ofInt(2));
    auto hook = std::make_shared<PairHook>("systemState", "retrievingDeviceAccessoryInfo", [this] {
        QorSimulator::Faults stillBusy;
        stillBusy.versionQueriesUnanswered = 7;
        rig->sim().setFaults(stillBusy);
    });
    rig->registry()->registerContainerWithoutSync(hook);
    pump();
    ASSERT_TRUE(eventually([&] { return rig->sim().dumpCount() >= 1; })) << rig->screens().describe();
    EXPECT_EQ(defaults().stringForKey("lastUpdateWirelessTransmitterPreUpdateFirmwareVersion"),
              std::optional<std::string>("1.04.16"));
    EXPECT_EQ(defaults().stringForKey("lastUpdateWirelessTransmitterMidiID"), std::optional<std::string>("1638659"));
    EXPECT_EQ(defaults().stringForKey("wirelessTransmitterFirmwareInstallDate"),
              std::optional<std::string>("2025-03-14 09:26:53"));
    const auto receiver = defaults().stringForKey("lastUpdateWirelessReceiverUniqueID");
    const auto transmitter = defaults().stringForKey("lastUpdateWirelessTransmitterUniqueID");
    ASSERT_TRUE(receiver && transmitter);

    // The reconnection reads the transmitter as it is now and reports.
    auto& reported = expectAlert("Success");
    ASSERT_TRUE(eventually([&] { return reported.matched(); })) << rig->screens().describe();
    EXPECT_TRUE(reported.shown().informativeText.starts_with("Update info for your Skylo W40 Transmitter was "
                                                             "successfully transferred"))
        << reported.shown().informativeText;
    // Good news, with the information icon.
    EXPECT_EQ(reported.shown().style, kit::AlertStyle::informational);
    std::vector<std::string> reports;
    for (const std::string& call : rig->cloud()->calls())
        if (call.starts_with("sendFirmwareUpdateReport")) reports.push_back(call);
    EXPECT_EQ(reports, std::vector<std::string>{"sendFirmwareUpdateReport(2025-03-14 09:26:53, " + *receiver + ", " +
                                                *transmitter + ", 1638659, 1.04.16, 1.06, 2359298)"});
    EXPECT_FALSE(defaults().objectForKey("lastUpdateWirelessReceiverUniqueID").has_value());
    EXPECT_TRUE(defaults().stringForKey("wirelessTransmitterFirmwareInstallDate").has_value());
    verifyExpectations();
}

}  // namespace
