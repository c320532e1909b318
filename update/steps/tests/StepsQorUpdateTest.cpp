// One firmware update of the vezurozer through the steps update engine, end to end: the engine
// over the real device library, its vezurozer device class and the SysEx file dump engine,
// against the simulated vezurozer on the virtual MIDI service. The harness plays the bridge and
// the test's thread plays the user.
//
// The steps file (data/QorUpdateSteps.json), step by step, with the signal each one waits for
// and who delivers it:
//   "intro"    the first page; "clientChoseToProceed": the user's "proceed" answer.
//   "eula"     the cloud's agreement text; "clientAcceptedEula": the user's "eulaAccepted".
//   "start"    no page; its engine action hands the image to the device library, whose device
//              class reboots the vezurozer into its updater and starts the file dump;
//              "updateEngineProgressStarted": the first "DeviceUpdateStatus" of the dump.
//   "progress" the progress page with one status line; "updateEngineUpdateCompleted": the
//              device's "DeviceUpdateFinished" at the end of the dump.
//   "restart"  the restart page; "deviceArrivalPostUpdate": the "DeviceConnect" of the vezurozer
//              restarted into its new main firmware, which refreshes its entry and completes the
//              run.
//   "updateFailed" is not in the process: every stop shows it.
// The "DeviceDisconnect" and "DeviceConnect" of the reboot into the updater, and the
// "DeviceDisconnect" of the restart, come from the target and are ignored.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FakeStepsCloud.h"
#include "FirmwareImageBuilder.h"
#include "IZqDeviceLib.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "RecordedQorDevices.h"
#include "ScopedTimeScale.h"
#include "StepsBridgeHarness.h"
#include "TempFolder.h"
#include "VirtualMidiService.h"
#include "ZqFirmwareVersion.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqThreadPool.h"
#include "TestPaths.h"

namespace {

using zqtest::Bytes;
using Firmware = QorSimulator::Firmware;
using Harness = zqtest::StepsBridgeHarness;

constexpr uint32_t kProduct = 0x240002;  // the wireless 30 Zr
const uint32_t kOldVersion = ZqPackFirmwareVersion(1, 3, 1, 0, 'j');
const uint32_t kNewVersion = ZqPackFirmwareVersion(1, 4, 0, 0, 'a');
constexpr const char* kAgreement = "<p>The Qor firmware licence agreement.</p>";

constexpr const char* kIntroPage =
    "engineUpdateProcessClientStep_displayStaticInfoViewDismissableCancelProceed";
constexpr const char* kEulaPage = "engineUpdateProcessClientStep_displayEula";
constexpr const char* kProgressPage = "engineUpdateProcessClientStep_displayEngineProgress";
constexpr const char* kRestartPage = "engineUpdateProcessClientStep_displayStaticInfoView";
constexpr const char* kFailedPage =
    "engineUpdateProcessClientStep_displayStaticInfoViewDismissableOK";

// The device filter that the bridge gives the device library: the four vezurozer models.
bool isSupportedDevice(ZqVariant* info) {
    return info != nullptr && info->dictionary() != nullptr &&
           (info->get("DeviceMidiId").toUInt32() & ~3u) == 0x240000u;
}

std::string md5Hex(const Bytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::ostringstream text;
    for (unsigned int i = 0; i < length; ++i) {
        text << "0123456789abcdef"[digest[i] >> 4] << "0123456789abcdef"[digest[i] & 15];
    }
    return text.str();
}

bool isRebootCommand(const Bytes& m) {
    return m.size() == 9 && m[0] == 0xF0 && m[4] == 0x22 && m[6] == 0x7A && m[7] == 0;
}

// The dump's header, data packets and end message.
bool isDumpMessage(const Bytes& m) {
    return m.size() >= 8 && m[1] == 0x00 && m[2] == 0x01 && m[3] == 0x0C && m[4] == 0x24 &&
           (m[6] == 0x01 || m[6] == 0x02 || m[6] == 0x7B);
}

size_t countOf(const std::vector<Bytes>& messages, bool (*kind)(const Bytes&)) {
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), kind));
}

class StepsQorUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim->setFirmwareVersionText("1.3.1.0.j");
        sim->setVersionAfterDump("1.4.0.0.a");
        sim->plug();

        image = zqtest::validImage(data, 0x240000);
        imagePath =
            temp.write("download/QorFirmware.zqff", std::string(image.begin(), image.end()));
        stepsPath = temp.write("download/QorUpdateSteps.json",
                               zqtest::TempFolder::read(std::string(STEPS_TESTDATA) + "/QorUpdateSteps.json"));
        cloud.imagePath = imagePath.c_str();
        cloud.stepsPath = stepsPath.c_str();
        cloud.eula = kAgreement;
        cloud.size = image.size();
        cloud.md5 = md5Hex(image).c_str();
        cloud.setLatest(kProduct, kNewVersion);

        lib = CreateZqDeviceLib();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&zqtest::RecordedQorDevices::create);
        harness.attach(*lib);
        lib->SetNotificationDelegate(&harness, nullptr);
        ASSERT_EQ(lib->Initialize(nullptr, isSupportedDevice, true), 0);
        ASSERT_TRUE(harness.waitForNotice("DeviceConnect")) << harness.trace();
    }
    void TearDown() override {
        harness.switchOff();
        lib->Terminate();
        DestroyZqDeviceLib(lib);
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        zqtest::RecordedQorDevices::clear();
        sim.reset();
        MidiService::install(nullptr);
    }

    // The user asks for the update (through the request, whose status must be 0) and answers
    // the first two pages, each once it is shown.
    void requestAndAccept(const std::function<int32_t()>& request) {
        const size_t intro = pagesOf(kIntroPage);
        const size_t agreement = pagesOf(kEulaPage);
        ASSERT_EQ(request(), 0);
        ASSERT_TRUE(harness.waitForPush(kIntroPage, intro + 1)) << harness.trace();
        ASSERT_EQ(harness.answer("proceed"), 0);
        ASSERT_TRUE(harness.waitForPush(kEulaPage, agreement + 1)) << harness.trace();
        ASSERT_EQ(harness.answer("eulaAccepted"), 0);
    }
    void requestAndAccept() {
        requestAndAccept([this] { return harness.updateDeviceFirmware(); });
    }
    // The updater misbehaves at one data packet of the dumps to come.
    void failDumpAt(QorSimulator::Faults::DumpFault fault, int packet) {
        QorSimulator::Faults faults;
        faults.dumpFault = fault;
        faults.dumpFaultPacket = packet;
        sim->setFaults(faults);
    }
    // The user selects the vezurozer again and asks again; this time the update completes.
    void runAgainToCompletion() {
        harness.clear();
        ASSERT_EQ(harness.selectVezurozer(), 0);
        requestAndAccept();
        ASSERT_TRUE(harness.waitForPush("engineUpdateProcessCompleted"))
            << testing::PrintToString(sequence()) << harness.trace();
        expectUpdated();
        EXPECT_EQ(harness.pushesOf(kFailedPage).size(), 0u);
        expectNoUpdateThreadLeft();
    }
    size_t pagesOf(const char* page) { return harness.pushesOf(page).size(); }

    // The pushes as the user interface sees them: a page or a value by its parameter, a run of
    // progress values as one "engineProgress".
    std::vector<std::string> sequence() {
        std::vector<std::string> out;
        for (const Harness::Push& push : harness.pushes()) {
            if (push.param != "engineProgress" || out.empty() || out.back() != push.param) {
                out.push_back(push.param);
            }
        }
        return out;
    }
    std::vector<double> progress() {
        std::vector<double> values;
        for (const Harness::Push& push : harness.pushesOf("engineProgress")) {
            values.push_back(std::stod(push.value));
        }
        return values;
    }
    // The flash version column of the engine's list at the vezurozer's row.
    std::optional<int32_t> listedVersion() {
        int32_t status = -1;
        const std::vector<int32_t> ids = harness.engine().getIntArrayValue(
            Harness::kState, "deviceListData_IdentifiersKey", status);
        const std::vector<int32_t> versions = harness.engine().getIntArrayValue(
            Harness::kState, "deviceListData_flashVersionsKey", status);
        for (size_t row = 0; row < ids.size() && row < versions.size(); ++row) {
            if (static_cast<uint32_t>(ids[row]) == kProduct) {
                return versions[row];
            }
        }
        return std::nullopt;
    }
    // The run completed, and the vezurozer came back with the dumped image as its new firmware.
    void expectUpdated() {
        EXPECT_EQ(sim->dumpedImage(), data);
        EXPECT_EQ(listedVersion(), static_cast<int32_t>(kNewVersion));
        EXPECT_EQ(sim->firmware(), Firmware::Main);
    }
    // Neither the device's update thread nor a thread that reported on the update still runs.
    void expectNoUpdateThreadLeft() {
        std::vector<uint32_t> threads;
        for (const Harness::Notice& notice : harness.notices()) {
            if (notice.name.rfind("DeviceUpdate", 0) == 0 && notice.poolThread != 0) {
                threads.push_back(notice.poolThread);
            }
        }
        for (ZqQorDevice* device : zqtest::RecordedQorDevices::all()) {
            threads.push_back(device->GetUpdateThreadId());
        }
        ZqThreadPool* pool = ZqThreadPool::instance();
        EXPECT_TRUE(harness.waitUntil([&] {
            return std::none_of(threads.begin(), threads.end(),
                                [&](uint32_t id) { return id != 0 && pool->isRunning(id); });
        }));
    }

    // A tenth of the fixed waits, as the device library's own update tests use; the vezurozer's
    // replies are waited for as long as on a user's machine.
    zqtest::ScopedTimeScale scale{0.1, 1.0};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::unique_ptr<QorSimulator> sim =
        std::make_unique<QorSimulator>(service, QorSimulator::Model::Qor30ZrWireless);
    zqtest::TempFolder temp;
    zqtest::FakeStepsCloud cloud;
    Harness harness{cloud, temp.file("resources")};
    IZqDeviceLib* lib = nullptr;
    const Bytes data = zqtest::patternBytes(6000);
    Bytes image;
    std::string imagePath;
    std::string stepsPath;
};

TEST_F(StepsQorUpdateTest, TheUpdateSucceeds) {
    ASSERT_EQ(harness.switchOn(), 0);
    ASSERT_EQ(listedVersion(), static_cast<int32_t>(kOldVersion));
    harness.clear();

    requestAndAccept();
    ASSERT_TRUE(harness.waitForPush("engineUpdateProcessCompleted"))
        << testing::PrintToString(sequence()) << harness.trace();

    EXPECT_EQ(sequence(),
              (std::vector<std::string>{
                  "engineUpdateProcessStarted", kIntroPage, kEulaPage,
                  "firmwareUpdatePreparingForUpdate", kProgressPage, "engineProgress", kRestartPage,
                  "engineUpdateProcessStopped", "engineUpdateProcessCompleted"}));
    EXPECT_EQ(harness.pushesOf(kEulaPage).at(0).value, kAgreement);
    EXPECT_EQ(harness.pushesOf(kProgressPage).at(0).value,
              "Sending the new firmware to your Qor...");
    const std::vector<double> values = progress();
    ASSERT_GE(values.size(), 2u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 100.0);
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 0}));

    expectUpdated();
    EXPECT_EQ(countOf(sim->received(), isRebootCommand), 1u);
    int32_t status = -1;
    EXPECT_EQ(harness.engine().getIntArrayValue(Harness::kState,
                                                "deviceListData_flashUpdateAvailableKey", status),
              std::vector<int32_t>{0})
        << "the new version is the latest";
    expectNoUpdateThreadLeft();
}

// A downloaded image that is not the release the cloud chose goes nowhere near the device.
TEST_F(StepsQorUpdateTest, ADownloadedImageThatDoesNotMatchItsRecordStopsBeforeTheDevice) {
    Bytes changed = image;
    changed[changed.size() / 2] ^= 0x01;
    temp.write("download/QorFirmware.zqff", std::string(changed.begin(), changed.end()));
    ASSERT_EQ(harness.switchOn(), 0);
    harness.clear();

    requestAndAccept();
    ASSERT_TRUE(harness.waitForPush(kFailedPage)) << harness.trace();

    EXPECT_EQ(sequence(),
              (std::vector<std::string>{"engineUpdateProcessStarted", kIntroPage, kEulaPage,
                                        "engineUpdateProcessStopped", kFailedPage}));
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 3}));
    const std::vector<Bytes> received = sim->received();
    EXPECT_EQ(countOf(received, isRebootCommand), 0u);
    EXPECT_EQ(countOf(received, isDumpMessage), 0u);
    EXPECT_EQ(sim->rebootCount(), 0u);
    EXPECT_EQ(sim->firmware(), Firmware::Main);
}

// The updater refuses a packet with CANCEL: the run stops with its failure page, and the
// update, asked for again, goes through.
TEST_F(StepsQorUpdateTest, TheDeviceCancelsAndTheUpdateRunsAgain) {
    failDumpAt(QorSimulator::Faults::DumpFault::Cancel, 20);
    ASSERT_EQ(harness.switchOn(), 0);
    harness.clear();

    requestAndAccept();
    ASSERT_TRUE(harness.waitForPush(kFailedPage))
        << testing::PrintToString(sequence()) << harness.trace();
    ASSERT_TRUE(harness.waitForNotice("DeviceUpdateFailed")) << harness.trace();
    std::vector<std::string> ended = sequence();
    ended.erase(ended.begin(), ended.end() - 2);
    EXPECT_EQ(ended, (std::vector<std::string>{"engineUpdateProcessStopped", kFailedPage}));
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(sim->dumpCount(), 0u);
    expectNoUpdateThreadLeft();

    sim->setFaults({});
    runAgainToCompletion();
}

// Pulled out in the middle of the dump: one failure page, whichever of the device's failure and
// its removal the engine hears first. Plugged in again, the vezurozer is still in its updater
// and under its handle, and the update runs again without another reboot.
TEST_F(StepsQorUpdateTest, UnpluggedInTheMiddleOfTheTransfer) {
    failDumpAt(QorSimulator::Faults::DumpFault::Unplug, 30);
    ASSERT_EQ(harness.switchOn(), 0);
    const std::optional<DeviceEntity> before = harness.vezurozerEntry();
    ASSERT_TRUE(before);
    harness.clear();

    requestAndAccept();
    ASSERT_TRUE(harness.waitForNotice("DeviceUpdateFailed")) << harness.trace();
    // The reboot's removal, then the unplug's.
    ASSERT_TRUE(harness.waitForNotice("DeviceDisconnect", 2)) << harness.trace();
    harness.engine().waitForQueuedEvents();
    EXPECT_EQ(harness.pushesOf(kFailedPage).size(), 1u);
    EXPECT_EQ(harness.pushesOf("engineUpdateProcessStopped").size(), 1u);
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(sim->dumpCount(), 0u);
    expectNoUpdateThreadLeft();

    const size_t connects = harness.noticeCount("DeviceConnect");
    sim->setFaults({});
    sim->plug();
    ASSERT_TRUE(sim->waitUntilBooted(Firmware::Updater, 10000));
    ASSERT_TRUE(harness.waitForNotice("DeviceConnect", connects + 1)) << harness.trace();
    harness.engine().waitForQueuedEvents();
    const std::optional<DeviceEntity> back = harness.vezurozerEntry();
    ASSERT_TRUE(back) << harness.trace();
    EXPECT_EQ(back->deviceHandle, before->deviceHandle);

    sim->clearReceived();
    runAgainToCompletion();
    EXPECT_EQ(countOf(sim->received(), isRebootCommand), 0u);
}

// An update from an image and a steps file the user names: no release record is asked for. An
// image made for another family reaches the engine as the device's failure.
TEST_F(StepsQorUpdateTest, OfflineUpdate) {
    cloud.imagePath = "";
    cloud.stepsPath = "";
    cloud.size = 0;
    cloud.md5 = "";
    ASSERT_EQ(harness.switchOn(), 0);
    harness.clear();

    requestAndAccept([&] {
        return harness.engine().doOfflineFirmwareUpdate(imagePath.c_str(), stepsPath.c_str());
    });
    ASSERT_TRUE(harness.waitForPush("engineUpdateProcessCompleted"))
        << testing::PrintToString(sequence()) << harness.trace();
    expectUpdated();

    const Bytes otherFamily = zqtest::validImage(data, 0x220000);
    const std::string otherPath = temp.write("QorFirmwareOtherFamily.zqff",
                                             std::string(otherFamily.begin(), otherFamily.end()));
    harness.clear();
    ASSERT_EQ(harness.selectVezurozer(), 0);
    requestAndAccept([&] {
        return harness.engine().doOfflineFirmwareUpdate(otherPath.c_str(), stepsPath.c_str());
    });
    ASSERT_TRUE(harness.waitForPush(kFailedPage))
        << testing::PrintToString(sequence()) << harness.trace();
    ASSERT_TRUE(harness.waitForNotice("DeviceUpdateFailed")) << harness.trace();
    EXPECT_EQ(harness.noticeCount("DeviceUpdateFailed"), 1u);
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(sim->dumpCount(), 1u) << "only the first image was sent";
}

// The vezurozer restarts into its updater on the reboot command before the host's send of the
// command has completed: the send ends with the destination gone and the removal of the
// vezurozer comes while the update is still starting. The command arrived, so the update goes
// on with the restarted vezurozer instead of failing.
TEST_F(StepsQorUpdateTest, TheVezurozerLeavesBeforeTheRebootCommandsSendCompletes) {
    QorSimulator::Faults faults;
    faults.rebootBeforeSendCompletes = true;
    sim->setFaults(faults);
    ASSERT_EQ(harness.switchOn(), 0);
    harness.clear();

    requestAndAccept();
    ASSERT_TRUE(harness.waitForPush("engineUpdateProcessCompleted"))
        << testing::PrintToString(sequence()) << harness.trace();
    expectUpdated();
    EXPECT_EQ(harness.noticeCount("DeviceUpdateFailed"), 0u);
    EXPECT_EQ(harness.pushesOf(kFailedPage).size(), 0u);
    EXPECT_EQ(countOf(sim->received(), isRebootCommand), 1u);
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 0}));
    expectNoUpdateThreadLeft();
}

// An answer the run does not wait for ends the steps run alone; the device's update runs on to
// its end, and the vezurozer comes back with the new version.
TEST_F(StepsQorUpdateTest, AMisfitAnswerDuringTheDumpStopsOnlyTheRun) {
    ASSERT_EQ(harness.switchOn(), 0);
    harness.clear();
    requestAndAccept();
    ASSERT_TRUE(harness.waitForPush(kProgressPage)) << harness.trace();
    EXPECT_EQ(sim->dumpCount(), 0u) << "the dump still runs";

    EXPECT_EQ(harness.answer("eulaAccepted"), 10);
    EXPECT_EQ(harness.pushesOf(kFailedPage).size(), 1u);
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 3}));

    ASSERT_TRUE(sim->waitForDumps(1, 30000));
    EXPECT_EQ(sim->dumpedImage(), data);
    ASSERT_TRUE(sim->waitUntilBooted(Firmware::Main, 30000));
    EXPECT_TRUE(
        harness.waitUntil([&] { return listedVersion() == static_cast<int32_t>(kNewVersion); }));
    EXPECT_EQ(harness.pushesOf("engineUpdateProcessCompleted").size(), 0u);
    expectNoUpdateThreadLeft();
}

// The steps updater switched off in the middle of the dump: the device's update ends on its own,
// nothing of the deleted engine runs afterwards, and switched on again the engine lists the
// vezurozer with its new version.
TEST_F(StepsQorUpdateTest, SwitchedOffDuringTheDump) {
    ASSERT_EQ(harness.switchOn(), 0);
    harness.clear();
    requestAndAccept();
    ASSERT_TRUE(harness.waitForPush(kProgressPage)) << harness.trace();
    EXPECT_EQ(sim->dumpCount(), 0u) << "the dump still runs";
    const size_t connects = harness.noticeCount("DeviceConnect");

    harness.switchOff();
    EXPECT_EQ(harness.firmwareStates(), (std::vector<int32_t>{1, 0}));
    const size_t pushes = harness.pushes().size();

    ASSERT_TRUE(harness.waitForNotice("DeviceUpdateFinished")) << harness.trace();
    ASSERT_TRUE(sim->waitForDumps(1, 30000));
    EXPECT_EQ(sim->dumpedImage(), data);
    ASSERT_TRUE(harness.waitForNotice("DeviceConnect", connects + 1)) << harness.trace();
    EXPECT_EQ(harness.pushes().size(), pushes) << "a job of the deleted engine ran";
    expectNoUpdateThreadLeft();

    harness.clear();
    ASSERT_EQ(harness.switchOn(), 0);
    EXPECT_EQ(listedVersion(), static_cast<int32_t>(kNewVersion));
}

}  // namespace
