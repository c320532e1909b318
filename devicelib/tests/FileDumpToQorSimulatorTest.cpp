#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "FirmwareImageBuilder.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "ScopedTimeScale.h"
#include "VirtualMidiService.h"
#include "ZqMidiFileDumpUpdateEngine.h"
#include "ZqSystemMidiMsgPort.h"

// The file dump engine on the real SysEx port, against the simulated vezurozer's updater.
namespace {

using zqtest::Bytes;
using DumpFault = QorSimulator::Faults::DumpFault;

constexpr uint32_t kUpdateMode = 1;

class StatusLog : public UpdateEngineListener {
public:
    void OnUpdateStatus(uint32_t status, uint32_t) override {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses_.push_back(status);
        changed_.notify_all();
    }
    void OnUpdateProgress(float) override {}
    int32_t GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) override { return 0; }

    // The last status, once the update has ended (5 or 6); 0 when it did not end in time.
    uint32_t waitForEnd() {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_for(guard, std::chrono::seconds(30), [this] {
            return !statuses_.empty() && statuses_.back() >= kUpdateFailed;
        });
        return statuses_.empty() || statuses_.back() < kUpdateFailed ? 0 : statuses_.back();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> statuses_;
};

class FileDumpToQorSimulatorTest : public ::testing::Test {
protected:
    void TearDown() override {
        MidiService::install(nullptr);
        service.reset();
    }

    // Runs one whole dump of the data to the simulator in its updater; the last status.
    uint32_t dump(const Bytes& data) {
        ZqSystemMidiMsgPort port(nullptr, kUpdateMode, "Qor30Zr", "Qor30Zr");
        EXPECT_EQ(port.Bind(), 0);
        EXPECT_EQ(port.Open(), 0);
        StatusLog log;
        const Bytes image = zqtest::validImage(data);
        uint32_t status = 0;
        {
            ZqMidiFileDumpUpdateEngine engine(0x240002, 0xFFFFFF00, 32, "Marlok V.bin");
            engine.AllocateBuffers();
            engine.SetListener(&log);
            EXPECT_EQ(engine.Start(&port, image.data(), static_cast<uint32_t>(image.size())), 0);
            status = log.waitForEnd();
        }  // the engine's threads have ended here
        port.Close();
        return status;
    }

    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
};

TEST_F(FileDumpToQorSimulatorTest, anImageArrivesWholeAlsoThroughNakAndWait) {
    // Real time: the engine waits only 50 ms for the answer to a resent packet, which must
    // cover a round trip through the MIDI service and the simulator's worker on a busy
    // machine. The answered dump never waits for a time-out.
    zqtest::ScopedTimeScale scale(1.0);
    const Bytes data = zqtest::patternBytes(10 * 1024);
    struct Case {
        const char* name;
        DumpFault fault;
        int packet;
    } cases[] = {
        {"plain", DumpFault::None, 0},
        {"nakOnce", DumpFault::NakOnce, 3},
        {"waitThenAck", DumpFault::WaitThenAck, 5},
    };
    for (const Case& test : cases) {
        QorSimulator sim(service, QorSimulator::Model::Qor30ZrWireless);
        sim.setRebootDelayMs(10);
        sim.reboot(QorSimulator::Firmware::Updater);
        QorSimulator::Faults faults;
        faults.dumpFault = test.fault;
        faults.dumpFaultPacket = test.packet;
        sim.setFaults(faults);
        EXPECT_EQ(dump(data), kUpdateComplete) << test.name;
        ASSERT_TRUE(sim.waitForDumps(1, 5000)) << test.name;
        EXPECT_EQ(sim.dumpedImage(), data) << test.name;
        EXPECT_EQ(sim.dumpedImageName(), "Marlok V.bin") << test.name;
        EXPECT_TRUE(sim.waitUntilBooted(QorSimulator::Firmware::Main, 5000)) << test.name;
    }
}

TEST_F(FileDumpToQorSimulatorTest, anUnplugDuringTheDumpFailsTheUpdate) {
    // The engine's 3000 ms wait for the answer that never comes becomes 750 ms: short for the
    // test, long enough that the answers before the unplug still arrive on a loaded machine.
    zqtest::ScopedTimeScale scale(0.25);
    QorSimulator sim(service, QorSimulator::Model::Qor30ZrWireless);
    sim.reboot(QorSimulator::Firmware::Updater);
    QorSimulator::Faults faults;
    faults.unplugAfterReceivedMessages = 2 + 10;  // the header and packets 0 to 9
    sim.setFaults(faults);
    EXPECT_EQ(dump(zqtest::patternBytes(2000)), kUpdateFailed);
    EXPECT_FALSE(sim.plugged());
    EXPECT_EQ(sim.dumpCount(), 0u);
}

}  // namespace
