// The offer of a pre-update backup over the real bridge, engine and device library against the
// simulated vezurozer: a restore that reaches the vezurozer but whose slots the vezurozer does
// not let the bridge read back is no success. The screens say it could not be checked, the
// backup stays, and the connection made again (which reads the slots) offers it once more.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ParamValueServer.h"
#include "PreUpdateBackup.h"
#include "QorSimulator.h"
#include "SimulatedBridge.h"
#include "ToolbarTestSupport.h"
#include "ZqTime.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStandard = 0x240002;
constexpr long kCancel = 1002;
constexpr const char* kOffer = "Preset Restore";

class PreUpdateRestoreEndToEnd : public ToolbarScreenTest {
protected:
    void SetUp() override {
        ToolbarScreenTest::SetUp();
        fs::remove_all(PreUpdateBackup::folder());
    }

    void TearDown() override {
        for (const auto& bar : made)
            if (bar->isViewLoaded()) bar->unregisterFromParamValueServer();
        drainGlobalQueue();
        rig.reset();
        if (previousRegistry) ParamValueServer::replaceSharedInstance(previousRegistry);
        pump();
        drainGlobalQueue();
        fs::remove_all(PreUpdateBackup::folder());
        ToolbarScreenTest::TearDown();
    }

    // A Qor 30Zr Wireless whose firmware needs no update, connected through the real bridge that
    // the screens' registry talks to.
    void connect() {
        rig = std::make_unique<SimulatedBridge>();
        QorSimulator& sim = rig->sim();
        sim.unplug();
        sim.setFirmwareVersionText("1.4.4.0.a");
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

    std::unique_ptr<SimulatedBridge> rig;
    std::shared_ptr<ParamValueServer> previousRegistry;
};

TEST_F(PreUpdateRestoreEndToEnd, ARestoreThatCannotBeReadBackKeepsTheBackupAndSaysSo) {
    connect();
    // The backup an update took: the vezurozer's own archive, kept with its record.
    fs::create_directories(PreUpdateBackup::folder());
    const fs::path saved = PreUpdateBackup::temporaryBackupFile(kStandard);
    ASSERT_EQ(rig->registry()->setParamValue("deviceCommand", "saveDeviceArchiveToPath",
                                             StringParamValue{"file://" + saved.string()}),
              0);
    const auto kept = PreUpdateBackup::keepNewBackup(saved, kStandard, "Qor 30Zr Wireless", std::time(nullptr));
    ASSERT_TRUE(kept.has_value());
    const uintmax_t archiveSize = fs::file_size(kept->archive);

    // The vezurozer takes the restore but answers none of the bridge's reads of the first slot's
    // name after it; the connection made again reads every slot.
    QorSimulator::Faults faults = rig->sim().faults();
    QorSimulator::Faults::ReplyFault noName;
    noName.channel = QorSimulator::kLibrarianChannel;
    noName.command = 6;  // the name read
    noName.kind = QorSimulator::Faults::ReplyFault::Kind::NoReply;
    noName.times = 3;  // the bridge's three tries
    faults.replyFaults.push_back(noName);
    rig->sim().setFaults(faults);

    auto& offer = expectAlert(kOffer).answer(1000);
    auto& failure = expectAlert("Restore Failure");
    auto& offeredAgain = expectAlert(kOffer).answer(kCancel);
    auto bar = showToolbar();
    ASSERT_TRUE(eventually([&] { return offer.matched() && failure.matched(); })) << rig->screens().describe();
    EXPECT_EQ(failure.shown().informativeText,
              "The presets were sent to your Qor amp, but they could not be read back to check them. The backup is "
              "kept: please disconnect and then reconnect your Qor amp, check its presets, and restore the backup "
              "again if they are not right");
    // The reconnected vezurozer's slots are read, and the backup is offered again.
    ASSERT_TRUE(eventually([&] { return offeredAgain.matched(); })) << rig->screens().describe();
    verifyExpectations();

    const std::vector<PreUpdateBackup::Backup> backups = PreUpdateBackup::backupsOf(kStandard);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups.front().archive, kept->archive);
    EXPECT_EQ(fs::file_size(kept->archive), archiveSize);
    EXPECT_TRUE(fs::exists(kept->recordFile));
}

}  // namespace
