/*
 * Runs the same typed tests once per backend, so a difference between the fake and the real
 * library shows up as a failure under one of the two names. Each backend lists two devices and
 * installs a NoticeLog as the notification delegate, and the tests reach them only through lib()
 * and log(). Notices can arrive on another thread than the test's, so the log locks its list and
 * records the posting thread. The real backend also changes process-wide state, the time scale and
 * the installed MIDI service, which its destructor puts back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceLib.h"
#include "IZqDeviceLib.h"
#include "IZqDeviceLibNotificationDelegate.h"
#include "MidiService.h"
#include "QorSimulator.h"
#include "VirtualMidiService.h"
#include "ZqArray.h"
#include "ZqString.h"
#include "ZqTime.h"
#include "ZqVariant.h"

// What the bridge's tests rely on of the device library, checked against the fake the tests use
// and against the real library driving simulated vezurozers.
namespace {

struct Notice {
    uint32_t id;
    std::string name;
    std::thread::id thread;
};

class NoticeLog : public IZqDeviceLibNotificationDelegate {
public:
    void HandleDeviceLibNotification(uint32_t id, const ZqString& name, ZqVariant*,
                                     void*) override {
        std::lock_guard<std::mutex> guard(mutex_);
        notices_.push_back({id, name.text(), std::this_thread::get_id()});
        changed_.notify_all();
    }
    // Returns a copy, so a caller can go through it without the lock while more notices come in.
    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> guard(mutex_);
        return notices_;
    }
    // Counts every notice of that name logged so far, including those from before the call, so an
    // early arrival is not missed. Gives up after 60 seconds and returns false.
    bool waitFor(const std::string& name, size_t times) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            size_t seen = 0;
            for (const Notice& notice : notices_) {
                seen += notice.name == name ? 1 : 0;
            }
            return seen >= times;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
};

bool vezurozersOnly(ZqVariant* info) {
    // Clearing the two low bits lets 0x240000 to 0x240003 through: 0x240003 becomes 0x240000,
    // while 0x240004 stays as it is and is refused. Null or non-dictionary information is refused
    // before it is read.
    return info != nullptr && info->dictionary() != nullptr &&
           (info->get("DeviceMidiId").toUInt32() & ~3u) == 0x240000u;
}

// Lists two vezurozers and answers the library and its notices.
class FakeBackend {
public:
    FakeBackend() {
        // Device 9 is added before device 4, so the ascending order the tests expect cannot come
        // from the order of insertion.
        lib_.setDevice(9, info(0x240003, "Qor 30 Zr Acoustic"));
        lib_.setDevice(4, info(0x240000, "Qor 10 Zr"));
        lib_.SetNotificationDelegate(&log_, nullptr);
    }
    IZqDeviceLib& lib() { return lib_; }
    NoticeLog& log() { return log_; }

private:
    static ZqVariant info(uint32_t midiId, const char* name) {
        ZqVariant info(kVarDictionary);
        info["DeviceMidiId"] = midiId;
        info["DeviceFirmwareVersion"] = uint32_t{0x01030100};
        info["DeviceFirmwareVersionString"] = "1.31.0j";
        info["DeviceOfficialName"] = name;
        info["TransportType"] = uint32_t{5};
        return info;
    }
    // Declared before the library, so the log outlives the library that holds a pointer to it.
    NoticeLog log_;
    zqtest::FakeDeviceLib lib_;
};

// The process-wide library over a virtual MIDI service with two simulated vezurozers plugged in.
class RealBackend {
public:
    RealBackend() {
        // Identity replies must arrive within their scaled windows also on a busy machine.
        ZqSetTimeScale(0.3);
        service_ = VirtualMidiService::installNew();
        for (auto model : {QorSimulator::Model::Qor10Zr, QorSimulator::Model::Qor30ZrAcoustic}) {
            sims_.push_back(std::make_unique<QorSimulator>(service_, model));
            sims_.back()->plug();
        }
        lib_ = CreateZqDeviceLib();
        // The delegate is set before Initialize so that the connect notices of both simulators
        // reach the log.
        lib_->SetNotificationDelegate(&log_, nullptr);
        lib_->Initialize(nullptr, vezurozersOnly, true);
        // The constructor waits for both devices, since a test listing them earlier could find
        // fewer than two. ASSERT_* cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(log_.waitFor("DeviceConnect", 2));
    }
    ~RealBackend() {
        // The library stops first, while the simulators and the MIDI service it talks to still
        // exist; the simulators follow, and then the service they were built on. The time scale
        // goes back to 1.0 for the tests that run afterwards in this process.
        lib_->Terminate();
        DestroyZqDeviceLib(lib_);
        sims_.clear();
        MidiService::install(nullptr);
        service_.reset();
        ZqSetTimeScale(1.0);
    }
    IZqDeviceLib& lib() { return *lib_; }
    NoticeLog& log() { return log_; }

private:
    std::shared_ptr<VirtualMidiService> service_;
    std::vector<std::unique_ptr<QorSimulator>> sims_;
    NoticeLog log_;
    IZqDeviceLib* lib_ = nullptr;
};

template <typename Backend>
class DeviceLibConformanceTest : public ::testing::Test {
protected:
    std::vector<uint32_t> listed() {
        ZqArray<unsigned int> ids(8, 8);
        EXPECT_EQ(backend.lib().GetDeviceIDs(ids), 0);
        std::vector<uint32_t> out;
        for (uint32_t index = 0; index < ids.count(); ++index) {
            out.push_back(ids[index]);
        }
        return out;
    }
    Backend backend;
};

using Backends = ::testing::Types<FakeBackend, RealBackend>;
class BackendNames {
public:
    template <typename T>
    static std::string GetName(int) {
        // Every type but FakeBackend is named "Real", so a third backend would need a branch of
        // its own.
        return std::is_same_v<T, FakeBackend> ? "Fake" : "Real";
    }
};
TYPED_TEST_SUITE(DeviceLibConformanceTest, Backends, BackendNames);

TYPED_TEST(DeviceLibConformanceTest, listsInAscendingOrderWithTheInformationTheBridgeReads) {
    // The fixture is a template, so its members have to be reached through this->.
    const std::vector<uint32_t> ids = this->listed();
    ASSERT_EQ(ids.size(), 2u);
    // Strictly less also rules out the same id being listed twice.
    EXPECT_LT(ids[0], ids[1]);
    for (uint32_t id : ids) {
        ZqVariant info;
        ASSERT_EQ(this->backend.lib().GetDeviceInfo(id, info), 0);
        EXPECT_EQ(info.get("DeviceMidiId").type(), kVarUInt32);
        EXPECT_EQ(info.get("DeviceMidiId").toUInt32() & ~3u, 0x240000u);
        EXPECT_EQ(info.get("DeviceFirmwareVersion").type(), kVarUInt32);
        EXPECT_EQ(info.get("DeviceFirmwareVersionString").type(), kVarString);
        EXPECT_EQ(info.get("DeviceOfficialName").type(), kVarString);
        EXPECT_EQ(info.get("TransportType").type(), kVarUInt32);
    }
}

TYPED_TEST(DeviceLibConformanceTest, anUnknownDeviceLeavesAnEmptyDictionary) {
    // Starting with an integer shows that the failing call replaces the value: had info been left
    // alone, dictionary() would not give the empty dictionary expected below.
    ZqVariant info(int32_t{7});
    EXPECT_EQ(this->backend.lib().GetDeviceInfo(0xFFFFFF00u, info), -9002);
    ASSERT_NE(info.dictionary(), nullptr);
    EXPECT_EQ(info.count(), 0u);
}

TYPED_TEST(DeviceLibConformanceTest, openingPostsActiveDeviceOnTheCallersThreadBeforeItReturns) {
    const std::vector<uint32_t> ids = this->listed();
    ASSERT_FALSE(ids.empty());
    const uint32_t id = ids[0];
    const int32_t opened = this->backend.lib().OpenDevice(id);
    ASSERT_GE(opened, 0) << "device " << id;
    std::vector<Notice> active;
    // The log is read straight after OpenDevice, without waitFor, so a notice posted only after
    // the return could be missed and fail the count.
    for (const Notice& notice : this->backend.log().notices()) {
        if (notice.name == "ActiveDevice") {
            active.push_back(notice);
        }
    }
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].id, id);
    EXPECT_EQ(active[0].thread, std::this_thread::get_id());
    this->backend.lib().CloseDevice(id);
}

}  // namespace
