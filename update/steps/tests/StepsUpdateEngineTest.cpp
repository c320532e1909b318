/*
 * Exercises StepsUpdateEngine through gtest, with fake collaborators in place of the device
 * library, the cloud client and the integrator that receives its pushes. A test registers device
 * dictionaries in the fake library, makes the engine list them, and then checks three outlets: the
 * published snapshot, the getters with their status codes, and the calls or pushes recorded by the
 * fakes. Cloud answers have to be set before a device is added or refreshed, because the update
 * check runs inside that call. The fixture rebuilds the engine for each test, and some tests
 * replace it with one lacking a cloud or an integrator. The last tests cover reads that overlap
 * with list changes on another thread, and destruction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceLib.h"
#include "FakeStepsCloud.h"
#include "RecordingIntegrator.h"
#include "ScopedTimeScale.h"
#include "StepsUpdateEngine.h"
#include "ZqFirmwareVersion.h"
#include "ZqVariant.h"

using zqtest::FakeDeviceLib;
using zqtest::FakeStepsCloud;
using zqtest::RecordingIntegrator;

namespace {

// Builds the dictionary the engine reads for one device. The same shape serves as a device's own
// information and as one element of its component list, so hosts and accessories are both made
// here.
ZqVariant deviceInfo(uint32_t productID, const char* name, uint32_t version,
                     const char* versionText) {
    ZqVariant info(kVarDictionary);
    info["DeviceMidiId"] = ZqVariant(productID);
    info["DeviceOfficialName"] = ZqVariant(name);
    info["DeviceFirmwareVersion"] = ZqVariant(version);
    info["DeviceFirmwareVersionString"] = ZqVariant(versionText);
    return info;
}

// Appends the entries in the given order. The callers put the host's own information first and the
// accessory second.
ZqVariant componentList(const std::vector<ZqVariant>& entries) {
    ZqVariant list(kVarArray);
    for (const ZqVariant& entry : entries) {
        list.array()->append(entry);
    }
    return list;
}

std::string text(const ZqString& value) { return value.text(); }

// Exposes the run state that the later run sets.
class TestEngine : public StepsUpdateEngine {
public:
    using StepsUpdateEngine::StepsUpdateEngine;
    // Changes the flag under the list mutex but does not publish, so this call alone puts nothing
    // new into the snapshot that entry() and current() read.
    void setUpdateProcessActive(bool active) {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        updateProcessActive_ = active;
    }
    // Needs an index that is already listed, since the access is unchecked. The change goes to the
    // working list, so publish() has to follow while the mutex is still held, or entry() would
    // keep returning the old handle.
    void setListedBootloaderHandle(size_t index, uint32_t handle) {
        std::lock_guard<ZqMutex> guard(deviceListMutex_);
        deviceList_[index].bootloaderDeviceHandle = handle;
        publish();
    }
    // Returns a copy out of the snapshot current at the time of the call, so the result does not
    // change when the engine is modified later. Two calls in a row may read two different
    // snapshots.
    DeviceEntity entry(size_t index) { return snapshot()->deviceList.at(index); }
    DeviceEntity current() { return snapshot()->currentDevice; }
    size_t size() { return snapshot()->deviceList.size(); }
};

// The two values also compare as plain integers. A device at kV1 is flagged when the cloud's
// latest is kV2, while one already at kV2 is not.
constexpr uint32_t kV1 = 0x01310000;  // 1.31
constexpr uint32_t kV2 = 0x01320000;  // 1.32

class StepsEngineTest : public ::testing::Test {
protected:
    void SetUp() override { makeEngine(&integrator, &cloud); }
    // The old engine is destroyed before the new one is built, because its destructor reports to
    // the integrator and that must not mix with the new engine's work. Devices registered in lib
    // and answers set in cloud survive, but the new engine needs its own add calls to list them.
    // The "/res" argument becomes the directory of the steps file paths.
    void makeEngine(EngineIntegratorInterface* withIntegrator, IStepsCloudClient* withCloud) {
        engine.reset();
        engine = std::make_unique<TestEngine>(withIntegrator, withCloud, &lib, "/res");
    }
    // Counts from the start of the test or from the last integrator.clear(), so tests that have
    // already listed devices save the count first and compare against that.
    size_t announcements() { return integrator.pushesOf("deviceListChanged").size(); }
    // Returns one value per listed device, in list order. The status is dropped here; tests that
    // care about it call the getter directly.
    std::vector<int32_t> column(const char* param) {
        int32_t status = -5;
        auto values = engine->getIntArrayValue("stepsSystemState", param, status);
        return values;
    }
    std::vector<std::string> names() {
        int32_t status = 0;
        std::vector<std::string> out;
        for (const ZqString& name :
             engine->getStringArrayValue("stepsSystemState", "deviceListData_NamesKey", status)) {
            out.push_back(text(name));
        }
        return out;
    }
    // Host 0x210008 on handle 1 carrying accessory 0x210010, and a plain device on handle 2.
    void listHostAccessoryAndPlain() {
        // The component list repeats the host before the accessory, and with two components on a
        // product that carries accessories the engine lists both. The resulting order is host at
        // index 0, accessory at 1, plain device at 2, and many tests rely on these indexes.
        lib.setDevice(1, deviceInfo(0x210008, "GO W", kV1, "1.31"),
                      componentList({deviceInfo(0x210008, "GO W", kV1, "1.31"),
                                     deviceInfo(0x210010, "Transmitter", kV2, "1.32\nb")}));
        lib.setDevice(2, deviceInfo(0x240001, "Qor Two", kV1, "1.31"));
        // Set before the add so that the check made while listing finds 1.32 against the installed
        // 1.31. The plain device is therefore flagged, while the host and accessory stay unflagged
        // unless a test sets a latest version for them.
        cloud.setLatest(0x240001, kV2);
        engine->addDeviceLibDevices();
    }

    // The engine holds pointers to these three objects without owning them. They are declared
    // before it, so they are destroyed after it and are still alive when its destructor reports to
    // the integrator.
    RecordingIntegrator integrator;
    FakeStepsCloud cloud;
    FakeDeviceLib lib;
    std::unique_ptr<TestEngine> engine;
};

// These look-ups are static and need no engine. The rows show the rule for identification:
// 0x251002 and 0x211000 are the bootloader IDs other products map to, and as products themselves
// they need the user and map to 0. Neighbouring IDs are included because the mapping does not
// follow number ranges: 0x210008 and 0x21000B map to 0x211000, but 0x210009 and 0x21000A do not.
TEST(StepsEngineTables, ProductLookUps) {
    struct Row {
        uint32_t product;
        bool userIdentification;
        uint32_t bootloaderID;
        const char* displayName;
        const char* versionText;
        bool carriesAccessory;
    };
    const Row rows[] = {
        {0x251000, true, 0, "Official", "1.0", false},
        {0x251002, true, 0, "QZ7 MkII", "Unknown Version", false},
        {0x211000, true, 0, "Official", "1.0", false},
        {0x250000, false, 0x251002, "Official", "1.0", false},
        {0x250004, false, 0x251002, "Official", "1.0", false},
        {0x210005, false, 0x211000, "VX Effects", "1.0", false},
        {0x210006, false, 0x211000, "VX Stomp", "1.0", false},
        {0x210007, false, 0x211000, "Zud GO", "1.0", false},
        {0x210008, false, 0x211000, "Zud GO Wireless", "1.0", true},
        {0x21000B, false, 0x211000, "VX Stomp XL", "1.0", false},
        {0x210009, false, 0, "Official", "1.0", false},
        {0x21000A, false, 0, "Official", "1.0", false},
        {0x190104, false, 0, "Official", "1.0", true},
        {0x190109, false, 0, "Official", "1.0", true},
        {0x220001, false, 0, "Official", "1.0", true},
        {0x220004, false, 0, "Official", "1.0", true},
        {0x220000, false, 0, "Official", "1.0", false},
        {0x240000, false, 0, "Official", "1.0", false},
    };
    for (const Row& row : rows) {
        // The trace prints the product in decimal, so a failure for 0x251000 is labelled 2428928.
        SCOPED_TRACE(row.product);
        EXPECT_EQ(StepsUpdateEngine::isUserIdentificationNeeded(row.product),
                  row.userIdentification);
        EXPECT_EQ(StepsUpdateEngine::bootloaderDeviceIDForDevice(row.product), row.bootloaderID);
        EXPECT_EQ(text(StepsUpdateEngine::displayNameForDevice(row.product, "Official")),
                  row.displayName);
        EXPECT_EQ(text(StepsUpdateEngine::versionStringForDevice(row.product, "1.0")),
                  row.versionText);
        EXPECT_EQ(StepsUpdateEngine::carriesAccessory(row.product), row.carriesAccessory);
    }
}

// A parent handle of -1 means that there is no parent. Zero could not serve for that, because an
// accessory's own handle is listed as 0.
TEST_F(StepsEngineTest, BeforeAnySelectionThereIsNoCurrentDevice) {
    EXPECT_TRUE(engine->hasNoCurrentDevice());
    EXPECT_EQ(engine->current().deviceID, 0u);
    EXPECT_EQ(engine->current().parentDeviceHandle, -1);
    EXPECT_EQ(engine->size(), 0u);
    EXPECT_EQ(announcements(), 0u);
}

// Follows one product through three adds. The engine matches an entry by product, not by handle,
// so the list stays at one entry throughout, and only a changed version costs another cloud check
// and announcement.
TEST_F(StepsEngineTest, PlainDeviceIsCheckedOnceAndASecondHandleOnlyRefreshes) {
    cloud.setLatest(0x240000, kV2);
    // The version text has a second line on purpose: for a plain device the engine keeps what
    // precedes the newline, so "1.31\nbuild 5" is stored as "1.31".
    lib.setDevice(7, deviceInfo(0x240000, "Qor", kV1, "1.31\nbuild 5"));
    engine->addDeviceLibDevices();
    ASSERT_EQ(engine->size(), 1u);
    DeviceEntity entry = engine->entry(0);
    EXPECT_EQ(entry.identificationState, 0u);
    EXPECT_EQ(entry.deviceHandle, 7u);
    EXPECT_EQ(entry.bootloaderDeviceID, 0u);
    EXPECT_EQ(text(entry.deviceName), "Qor");
    EXPECT_EQ(text(entry.flashFirmwareVersionString), "1.31");
    EXPECT_EQ(entry.parentDeviceHandle, -1);
    EXPECT_TRUE(entry.flashUpdateAvailable);
    EXPECT_EQ(cloud.checks(), 1);
    EXPECT_EQ(announcements(), 1u);

    // The same product on a second handle, same version: handle updated silently.
    lib.setDevice(8, deviceInfo(0x240000, "Qor", kV1, "1.31"));
    // The text now lacks the build line, but the version number is still kV1, so neither a check
    // nor an announcement follows.
    engine->addDeviceLibDevice(8);
    ASSERT_EQ(engine->size(), 1u);
    EXPECT_EQ(engine->entry(0).deviceHandle, 8u);
    EXPECT_EQ(announcements(), 1u);
    EXPECT_EQ(cloud.checks(), 1);

    // A changed version is stored, checked and announced.
    lib.setDevice(8, deviceInfo(0x240000, "Qor", kV2, "1.32\nx"));
    engine->addDeviceLibDevice(8);
    ASSERT_EQ(engine->size(), 1u);
    EXPECT_EQ(engine->entry(0).flashFirmwareVersion, kV2);
    EXPECT_EQ(text(engine->entry(0).flashFirmwareVersionString), "1.32");
    // The installed version now equals the cloud's latest, kV2, so the repeated check clears the
    // flag that the first add had set.
    EXPECT_FALSE(engine->entry(0).flashUpdateAvailable);
    EXPECT_EQ(cloud.checks(), 2);
    EXPECT_EQ(announcements(), 2u);
}

// A device in its bootloader does not tell which product it is, so it is listed with
// identification state 1 and gets no update check until setDeviceEntity names the product.
TEST_F(StepsEngineTest, BootloaderProductsNeedTheUserAndAreNotChecked) {
    struct Row {
        uint32_t product;
        const char* name;
        const char* version;
    };
    // Both devices report the name "Boot" and the text "0.9\nsecond". For 0x251002 the look-ups
    // replace name and version; for 0x211000 the reported name stays and the text is cut to "0.9".
    const Row rows[] = {{0x251002, "QZ7 MkII", "Unknown Version"}, {0x211000, "Boot", "0.9"}};
    uint32_t handle = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.product);
        cloud.setLatest(row.product, kV2);
        lib.setDevice(handle, deviceInfo(row.product, "Boot", kV1, "0.9\nsecond"));
        engine->addDeviceLibDevice(handle);
        // Handles start at 1 and each round adds one new product, so handle - 1 is the index of
        // the entry just added.
        DeviceEntity entry = engine->entry(handle - 1);
        EXPECT_EQ(entry.identificationState, 1u);
        EXPECT_EQ(text(entry.deviceName), row.name);
        EXPECT_EQ(text(entry.flashFirmwareVersionString), row.version);
        EXPECT_FALSE(entry.flashUpdateAvailable);
        ++handle;
    }
    // Newer firmware was set for both products, so zero checks shows that the engine skipped the
    // question rather than getting a negative answer.
    EXPECT_EQ(cloud.checks(), 0);
    EXPECT_EQ(column("deviceListData_userIdentificationNeededKey"), (std::vector<int32_t>{1, 1}));
}

// The accessory has no connection of its own. It gets handle 0 and is tied to its host by the
// parent fields, which copy the host's product, handle, display name and version.
TEST_F(StepsEngineTest, HostWithTwoComponentsListsItsAccessoryAfterIt) {
    cloud.setLatest(0x210010, 0x01330000);
    listHostAccessoryAndPlain();
    ASSERT_EQ(engine->size(), 3u);
    DeviceEntity host = engine->entry(0);
    DeviceEntity accessory = engine->entry(1);
    EXPECT_EQ(host.deviceID, 0x210008u);
    EXPECT_EQ(text(host.deviceName), "Zud GO Wireless");
    EXPECT_EQ(host.bootloaderDeviceID, 0x211000u);
    EXPECT_EQ(accessory.deviceID, 0x210010u);
    EXPECT_EQ(accessory.deviceHandle, 0u);
    EXPECT_EQ(accessory.parentID, 0x210008u);
    EXPECT_EQ(accessory.parentDeviceHandle, 1);
    EXPECT_EQ(text(accessory.parentName), "Zud GO Wireless");
    EXPECT_EQ(accessory.parentFlashFirmwareVersion, kV1);
    // The parent's version text is formatted from the number instead of being copied from the text
    // the host reported.
    EXPECT_EQ(text(accessory.parentFlashFirmwareVersionString),
              text(ZqFirmwareVersionToString(kV1)));
    EXPECT_EQ(text(accessory.flashFirmwareVersionString), "1.32\nb");  // kept whole
    EXPECT_EQ(text(accessory.deviceName), "Transmitter");
    EXPECT_TRUE(accessory.flashUpdateAvailable);
    EXPECT_EQ(cloud.checks(), 3);  // host, accessory, plain device
}

// Each device breaks one condition: the first is a host with a single component, the other two
// report two components but are not accessory-carrying products. Each yields one entry, so three
// IDs come back and 0x220010 is absent.
TEST_F(StepsEngineTest, AccessoryNeedsAHostAndExactlyTwoComponents) {
    const ZqVariant one = componentList({deviceInfo(0x210008, "H", kV1, "1")});
    const ZqVariant two = componentList(
        {deviceInfo(0x220000, "H", kV1, "1"), deviceInfo(0x220010, "A", kV1, "1")});
    lib.setDevice(1, deviceInfo(0x210008, "H", kV1, "1"), one);
    lib.setDevice(2, deviceInfo(0x220000, "Not a host", kV1, "1"), two);
    lib.setDevice(3, deviceInfo(0x240000, "Not a host", kV1, "1"), two);
    engine->addDeviceLibDevices();
    EXPECT_EQ(column("deviceListData_IdentifiersKey"),
              (std::vector<int32_t>{0x210008, 0x220000, 0x240000}));
}

// The accessory is listed with handle 0, so removing handle 1 has to find it through its parent.
// Two of the three entries disappear with a single announcement.
TEST_F(StepsEngineTest, RemovalTakesTheHostsAccessoryAndLeavesTheCurrentDevice) {
    listHostAccessoryAndPlain();
    ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 0), 0);
    const size_t before = announcements();

    // An unlisted handle changes nothing and is not announced either.
    engine->removeDeviceLibDevice(99);  // unlisted
    EXPECT_EQ(engine->size(), 3u);
    EXPECT_EQ(announcements(), before);

    engine->removeDeviceLibDevice(1);
    EXPECT_EQ(column("deviceListData_IdentifiersKey"), (std::vector<int32_t>{0x240001}));
    EXPECT_EQ(announcements(), before + 1);
    // The current device is a separate copy, so it still describes the host after the host's list
    // entry is gone.
    EXPECT_EQ(engine->current().deviceID, 0x210008u);
}

// Empty device information is not an error: the entry is added with the handle as given, and the
// fields read from the dictionary fall back to zero and empty text.
TEST_F(StepsEngineTest, VanishedDeviceIsListedWithProductZero) {
    engine->addDeviceLibDevice(42);  // not known to the device library: empty information
    ASSERT_EQ(engine->size(), 1u);
    EXPECT_EQ(engine->entry(0).deviceID, 0u);
    EXPECT_EQ(engine->entry(0).deviceHandle, 42u);
    EXPECT_EQ(text(engine->entry(0).deviceName), "");
    EXPECT_FALSE(engine->entry(0).flashUpdateAvailable);
}

// While the update flag is set, the list is still maintained but add, remove and a plain refresh
// stay silent. A refresh that changes the accessory's data is the exception and does announce.
TEST_F(StepsEngineTest, DuringAnUpdateOnlyAccessoryRefreshAnnounces) {
    listHostAccessoryAndPlain();
    engine->setUpdateProcessActive(true);
    const size_t before = announcements();

    lib.setDevice(3, deviceInfo(0x240002, "Qor Three", kV1, "1"));
    engine->addDeviceLibDevice(3);
    engine->removeDeviceLibDevice(3);
    lib.setDevice(2, deviceInfo(0x240001, "Qor Two", kV2, "1.32"));
    // The new version is stored although nothing is pushed, so a client that waits for
    // announcements does not hear of it at this point.
    engine->refreshDeviceLibDevice(2, 0x240001, false);
    EXPECT_EQ(engine->entry(2).flashFirmwareVersion, kV2);
    EXPECT_EQ(announcements(), before);

    // The host reports its accessory's new firmware.
    engine->setListedBootloaderHandle(1, 77);
    lib.setDevice(1, deviceInfo(0x210008, "GO W", kV1, "1.31"),
                  componentList({deviceInfo(0x210008, "GO W", kV1, "1.31"),
                                 deviceInfo(0x210010, "Transmitter", 0x01330000, "1.33\nc")}));
    // The refresh goes through the host's handle, because the accessory has none. The new data is
    // taken from the second component and lands in entry 1.
    engine->refreshDeviceLibDevice(1, 0, true);
    EXPECT_EQ(engine->entry(1).flashFirmwareVersion, 0x01330000u);
    EXPECT_EQ(text(engine->entry(1).flashFirmwareVersionString), "1.33\nc");
    EXPECT_EQ(engine->entry(1).bootloaderDeviceHandle, 0u);
    EXPECT_EQ(announcements(), before + 1);

    // Nothing changed: no announcement.
    engine->refreshDeviceLibDevice(1, 0, true);
    EXPECT_EQ(announcements(), before + 1);
}

// A busy cloud gives no verdict, so the previous flag is kept even though the version moves on.
// With an answer the flag would turn false here, as kV2 is also the latest version.
TEST_F(StepsEngineTest, ABusyCloudKeepsTheFlag) {
    listHostAccessoryAndPlain();
    ASSERT_TRUE(engine->entry(2).flashUpdateAvailable);
    cloud.busy = true;
    lib.setDevice(2, deviceInfo(0x240001, "Qor Two", kV2, "1.32"));
    engine->refreshDeviceLibDevice(2, 0x240001, false);
    EXPECT_TRUE(engine->entry(2).flashUpdateAvailable);
    EXPECT_EQ(engine->entry(2).flashFirmwareVersion, kV2);
}

// The current device is matched by product, not handle. After handle 2 is removed the copy keeps
// it, and adding the same product on handle 5 overwrites the copy with the new handle and name.
TEST_F(StepsEngineTest, AnAddedEntryWithTheCurrentProductIsCopiedIntoTheCurrentDevice) {
    listHostAccessoryAndPlain();
    ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 2), 0);
    engine->removeDeviceLibDevice(2);
    EXPECT_EQ(engine->current().deviceHandle, 2u);  // removal leaves it
    lib.setDevice(5, deviceInfo(0x240001, "Qor Two again", kV2, "1.32"));
    engine->addDeviceLibDevice(5);
    EXPECT_EQ(engine->current().deviceHandle, 5u);
    EXPECT_EQ(text(engine->current().deviceName), "Qor Two again");
}

// An empty list is reported through the status, and not uniformly: most columns give 3, the brand
// column gives 2, and the transmitter and receiver data gives 0.
TEST_F(StepsEngineTest, ReadsOfAnEmptyList) {
    const char* intColumns[] = {"deviceListData_IdentifiersKey",
                                "deviceListData_flashUpdateAvailableKey",
                                "deviceListData_uSBUpdateAvailableKey",
                                "deviceListData_flashVersionsKey",
                                "deviceListData_uSBVersionsKey",
                                "deviceListData_userIdentificationNeededKey"};
    int32_t status = 0;
    for (const char* param : intColumns) {
        EXPECT_TRUE(engine->getIntArrayValue("stepsSystemState", param, status).empty());
        EXPECT_EQ(status, 3) << param;
    }
    engine->getIntArrayValue("stepsSystemState", "deviceListData_brandIdentifiersKey", status);
    EXPECT_EQ(status, 2);
    for (const char* param : {"deviceListData_NamesKey", "deviceListData_flashVersionStringsKey",
                              "deviceListData_uSBVersionStringsKey"}) {
        EXPECT_TRUE(engine->getStringArrayValue("stepsSystemState", param, status).empty());
        EXPECT_EQ(status, 3) << param;
    }
    engine->getStringArrayValue("stepsSystemState",
                                "preAndPostUpdateWirelessTransmitterAndReceiverData", status);
    EXPECT_EQ(status, 0);
}

TEST_F(StepsEngineTest, ReadsOfAFixedList) {
    listHostAccessoryAndPlain();
    // Selecting the accessory gives the parent fields something to show. It succeeds because no
    // newer firmware is set for the host, which would otherwise block the selection.
    ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 1), 0);
    int32_t status = -5;

    struct IntColumn {
        const char* param;
        std::vector<int32_t> values;
    };
    // Values follow list order. Only the plain device is flagged, and versions are returned as
    // signed integers with the same bits.
    const IntColumn columns[] = {
        {"deviceListData_IdentifiersKey", {0x210008, 0x210010, 0x240001}},
        {"deviceListData_brandIdentifiersKey", {0, 0, 0}},
        {"deviceListData_flashUpdateAvailableKey", {0, 0, 1}},
        {"deviceListData_uSBUpdateAvailableKey", {0, 0, 0}},
        {"deviceListData_flashVersionsKey", {int32_t(kV1), int32_t(kV2), int32_t(kV1)}},
        {"deviceListData_uSBVersionsKey", {0, 0, 0}},
        {"deviceListData_userIdentificationNeededKey", {0, 0, 0}},
    };
    for (const IntColumn& c : columns) {
        EXPECT_EQ(engine->getIntArrayValue("stepsSystemState", c.param, status), c.values)
            << c.param;
        EXPECT_EQ(status, 0);
    }
    // The array getters check the group as well as the parameter; either one being unknown gives
    // an empty result and status 9.
    EXPECT_TRUE(engine->getIntArrayValue("other", "deviceListData_IdentifiersKey", status).empty());
    EXPECT_EQ(status, 9);
    EXPECT_TRUE(engine->getIntArrayValue("stepsSystemState", "nope", status).empty());
    EXPECT_EQ(status, 9);
    EXPECT_EQ(names(), (std::vector<std::string>{"Zud GO Wireless", "Transmitter", "Qor Two"}));
    auto versions =
        engine->getStringArrayValue("stepsSystemState", "deviceListData_flashVersionStringsKey",
                                    status);
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(text(versions[1]), "1.32\nb");
    EXPECT_TRUE(engine->getStringArrayValue("cloud", "deviceListData_NamesKey", status).empty());
    EXPECT_EQ(status, 9);

    struct IntRead {
        const char* param;
        int32_t value;
        int32_t status;
    };
    // The image index is 4 because the device was chosen through currentDeviceIndex; choosing
    // through currentDeviceIndexUSBFirmware gives 5. The syncing flag is refused here with -1 and
    // status 9 because it is readable as a bool, not as an integer.
    const IntRead ints[] = {
        {"currentDeviceID", 0x210010, 0},
        {"currentDeviceIdentificationState", 0, 0},
        {"currentDeviceBrandID", 0, 0},
        {"currentDeviceFlashFirmwareVersion", int32_t(kV2), 0},
        {"currentDeviceUSBFirmwareVersion", 0, 0},
        {"currentDeviceParentID", 0x210008, 0},
        {"currentDevice_FirmwareImageIndex", 4, 0},
        {"currentDevice_LatestAvailableFlashFirmwareVersion", 0, 0},
        {"currentDevice_LatestAvailableUSBFirmwareVersion", 0x1040000, 0},
        {"isSyncingUpdatesWithServer", -1, 9},
    };
    for (const IntRead& read : ints) {
        EXPECT_EQ(engine->getIntegerValue("stepsSystemState", read.param, status), read.value)
            << read.param;
        EXPECT_EQ(status, read.status) << read.param;
    }

    // The group "g" is accepted by the string and bool getters, unlike the array getters, which
    // refuse a foreign group.
    EXPECT_EQ(text(engine->getStringValue("g", "currentDeviceName", status)), "Transmitter");
    EXPECT_EQ(text(engine->getStringValue("g", "currentDeviceParentName", status)),
              "Zud GO Wireless");
    EXPECT_EQ(text(engine->getStringValue("g", "currentDeviceFlashFirmwareVersionString", status)),
              "1.32\nb");
    EXPECT_EQ(text(engine->getStringValue("g", "currentDeviceUSBFirmwareVersionString", status)),
              "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text(engine->getStringValue("g", "currentDeviceID", status)), "");
    EXPECT_EQ(status, 9);

    EXPECT_TRUE(engine->getBoolValue("g", "engineInterfaceConnectedToDevice", status));
    EXPECT_EQ(status, 0);
    cloud.syncing = true;
    EXPECT_TRUE(engine->getBoolValue("g", "isSyncingUpdatesWithServer", status));
    EXPECT_FALSE(engine->getBoolValue("g", "currentDeviceID", status));
    EXPECT_EQ(status, 9);
    EXPECT_EQ(engine->getFloatValue("stepsSystemState", "currentDeviceID", status), -1.0f);
    EXPECT_EQ(status, 9);
}

// Without a cloud the engine still lists and selects devices. Reads that depend on the cloud fail
// with a status instead: 10 for the image index, read here before any selection, and 7 for the
// latest versions and the syncing flag.
TEST_F(StepsEngineTest, ReadsWithoutACloud) {
    makeEngine(&integrator, nullptr);
    listHostAccessoryAndPlain();
    EXPECT_FALSE(engine->entry(2).flashUpdateAvailable);  // no check without a cloud
    int32_t status = 0;
    struct Row {
        const char* param;
        int32_t status;
    };
    for (const Row& row : {Row{"currentDevice_FirmwareImageIndex", 10},
                           Row{"currentDevice_LatestAvailableFlashFirmwareVersion", 7},
                           Row{"currentDevice_LatestAvailableUSBFirmwareVersion", 7}}) {
        EXPECT_EQ(engine->getIntegerValue("stepsSystemState", row.param, status), -1);
        EXPECT_EQ(status, row.status) << row.param;
    }
    EXPECT_FALSE(engine->getBoolValue("g", "isSyncingUpdatesWithServer", status));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 0), 0);
}

// The second argument has to be the product now listed at that index, which guards against acting
// on a list that has changed. Index 0 holds 0x210008, so passing 0x240001 gives 4, while -1 and 3
// lie outside 0 to 2 and give 3. Refusals are reported to the integrator and leave the list
// untouched.
TEST_F(StepsEngineTest, SetDeviceEntityRefusesBadIndexAndProduct) {
    listHostAccessoryAndPlain();
    const size_t before = announcements();
    EXPECT_EQ(engine->setDeviceEntity(-1, 0x210008, 0x250004, "X"), 3);
    EXPECT_EQ(engine->setDeviceEntity(3, 0x210008, 0x250004, "X"), 3);
    EXPECT_EQ(engine->setDeviceEntity(0, 0x240001, 0x250004, "X"), 4);
    EXPECT_EQ(integrator.reports(),
              (std::vector<std::string>{
                  "Logic Error: setDeviceEntity was called with invalid device index",
                  "Logic Error: setDeviceEntity was called with invalid device index",
                  "Logic Error: setDeviceEntity was called with invalid currentDeviceProductID"}));
    EXPECT_EQ(column("deviceListData_IdentifiersKey"),
              (std::vector<int32_t>{0x210008, 0x210010, 0x240001}));
    EXPECT_EQ(announcements(), before);

    // No device has been added to this engine, yet the answer is 7 rather than the 3 of a bad
    // index: the integrator is checked first.
    makeEngine(nullptr, &cloud);
    EXPECT_EQ(engine->setDeviceEntity(0, 0x210008, 0x250004, "X"), 7);
}

// Covers both outcomes of the user's answer: a nonzero product identifies the entry and a zero
// product drops it.
TEST_F(StepsEngineTest, SetDeviceEntityIdentifiesOrRemoves) {
    lib.setDevice(3, deviceInfo(0x251002, "Boot", kV1, "0.9"));
    listHostAccessoryAndPlain();  // list (by handle): host, accessory, plain device, boot device
    // The entry is made current first, so that the test can see the new identity reach the current
    // device's copy as well as the list.
    ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 3), 0);
    engine->setUpdateProcessActive(true);
    const size_t before = announcements();

    // State goes from 1 to 2 and the product becomes 0x250004, while the handle stays 3. The
    // former product 0x251002 remains as the bootloader ID, which is also what the look-up gives
    // for 0x250004.
    EXPECT_EQ(engine->setDeviceEntity(3, 0x251002, 0x250004, "Pelmo"), 0);
    DeviceEntity entry = engine->entry(3);
    EXPECT_EQ(entry.identificationState, 2u);
    EXPECT_EQ(entry.deviceID, 0x250004u);
    EXPECT_EQ(text(entry.deviceName), "Pelmo");
    EXPECT_EQ(entry.bootloaderDeviceID, 0x251002u);
    EXPECT_EQ(entry.deviceHandle, 3u);
    EXPECT_TRUE(entry.flashUpdateAvailable);  // whatever the cloud says
    EXPECT_EQ(engine->current().deviceID, 0x250004u);
    EXPECT_EQ(announcements(), before + 1);  // announced during an update too
    EXPECT_EQ(column("deviceListData_userIdentificationNeededKey"),
              (std::vector<int32_t>{0, 0, 0, 0}));
    engine->setUpdateProcessActive(false);

    // Product 0 removes the entry; for a host its accessory too.
    EXPECT_EQ(engine->setDeviceEntity(0, 0x210008, 0, ""), 0);
    EXPECT_EQ(column("deviceListData_IdentifiersKey"),
              (std::vector<int32_t>{0x240001, 0x250004}));
    EXPECT_EQ(announcements(), before + 2);
}

// The path is the resource directory plus a file name chosen by product. Products without a steps
// file give an empty path, not a default one.
TEST_F(StepsEngineTest, StepsFileFollowsTheCurrentDeviceOrItsHost) {
    struct Row {
        uint32_t product;
        const char* file;
    };
    const Row rows[] = {
        {0x220003, "/res/MarlokVSteps.json"},   {0x200007, "/res/RavoltFamilySteps.json"},
        {0x200006, "/res/GaldrunFamilySteps.json"}, {0x230002, "/res/DunmereSteps.json"},
        {0x210004, "/res/VexilLTRackFloorSteps.json"},
        {0x21000B, "/res/VXEffectsStompSteps.json"}, {0x210007, "/res/ZudGOSteps.json"},
        {0x140006, "/res/PellowUUEAndTorvinDeviceSteps.json"},
        {0x250003, "/res/FerrowSteps.json"},    {0x190109, "/res/SkyloW40RAndSSteps.json"},
        {0x190101, "/res/SkyloR7KR7MSteps.json"}, {0x190102, "/res/SkyloQN300Steps.json"},
        {0x110003, "/res/KolvyMKIIISteps.json"}, {0x250000, "/res/QZ7MKIISteps.json"},
        {0x250004, "/res/PelmoSteps.json"},     {0x240000, ""},
        {0x240003, ""},                         {0x210009, ""},
    };
    uint32_t handle = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.product);
        // Each row needs its own product. A repeated one would refresh its old entry instead of
        // appending, and size() - 1 would then select another device. Handles start at 10 to stay
        // clear of 1 and 2, used by the helper below.
        lib.setDevice(handle, deviceInfo(row.product, "D", kV1, "1"));
        engine->addDeviceLibDevice(handle);
        ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex",
                                          int32_t(engine->size() - 1)),
                  0);
        EXPECT_EQ(text(engine->stepsFileForCurrentDevice()), row.file);
        ++handle;
    }
    // An accessory of host 0x210008 uses its host's file.
    listHostAccessoryAndPlain();
    int32_t status = 0;
    auto ids = engine->getIntArrayValue("stepsSystemState", "deviceListData_IdentifiersKey", status);
    // The list already holds the row devices, so the accessory's index is searched for. The ID
    // column is in list order, so its position is the list index; if the ID were missing, the
    // position would equal the list size and the selection would fail.
    const auto accessory = std::find(ids.begin(), ids.end(), 0x210010) - ids.begin();
    ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndexUSBFirmware",
                                      int32_t(accessory)),
              0);
    EXPECT_EQ(text(engine->stepsFileForCurrentDevice()), "/res/ZudGOSteps.json");
}

// A successful selection copies the entry, tells the cloud the device and version, and sends two
// pushes in a fixed order: which kind of target was selected, then that the updater is active.
TEST_F(StepsEngineTest, SelectionChoosesTheTargetAndTellsTheClient) {
    listHostAccessoryAndPlain();
    int32_t status = 0;
    EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", -1), 3);
    EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 3), 3);
    // The current product can be read but not set; the device is chosen by index. None of the
    // three refused calls leaves a current device behind.
    EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceID", 0), 9);
    EXPECT_TRUE(engine->hasNoCurrentDevice());
    integrator.clear();

    struct Row {
        const char* param;
        int32_t index;
        const char* selectedPush;
        int32_t imageIndex;
    };
    const Row rows[] = {
        {"currentDeviceIndexUSBFirmware", 2, "targetUSBFirmwareUpdateDeviceSelected", 5},
        {"currentDeviceIndex", 0, "targetFlashFirmwareUpdateDeviceSelected", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.param);
        // Both recorders are emptied each round, so the exact counts below belong to this one
        // selection.
        integrator.clear();
        cloud.clearCalls();
        EXPECT_EQ(engine->setIntegerValue("stepsSystemState", row.param, row.index), 0);
        const DeviceEntity selected = engine->entry(size_t(row.index));
        EXPECT_EQ(engine->current().deviceID, selected.deviceID);
        EXPECT_FALSE(engine->hasNoCurrentDevice());
        char call[64];
        // The format writes hexadecimal without prefix or leading zeros, so the second row expects
        // "setCurrentDevice 210008 1310000".
        std::snprintf(call, sizeof call, "setCurrentDevice %X %X", selected.deviceID,
                      selected.flashFirmwareVersion);
        EXPECT_EQ(cloud.calls(), (std::vector<std::string>{call}));
        auto pushes = integrator.pushes();
        ASSERT_EQ(pushes.size(), 2u);
        EXPECT_EQ(pushes[0].param, row.selectedPush);
        EXPECT_EQ(pushes[1].param, "stepsUpdaterSystemActive");
        for (const auto& push : pushes) {
            EXPECT_EQ(push.operation, "bool");
            EXPECT_EQ(push.group, "stepsSystemState");
            EXPECT_EQ(push.value, "true");
            EXPECT_FALSE(push.onDevice);
        }
        EXPECT_EQ(engine->getIntegerValue("g", "currentDevice_FirmwareImageIndex", status),
                  row.imageIndex);
    }

    // The device library keeps its devices, so this engine lists them again and index 0 is valid.
    // The 7 therefore comes from the absent integrator.
    makeEngine(nullptr, &cloud);
    engine->addDeviceLibDevices();
    EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 0), 7);
}

// An accessory may not be updated before its host. The engine copies the accessory into the
// current device, then finds the host's flag set, pushes the two names for the client to show and
// stops with 2 before telling the cloud.
TEST_F(StepsEngineTest, AnAccessoryWhoseHostNeedsAnUpdateIsRefused) {
    cloud.setLatest(0x210008, kV2);  // the host has newer firmware
    listHostAccessoryAndPlain();
    // This first selection sets the image index to 5. The refused one would have changed it to 4,
    // so reading 5 at the end shows that the target was left alone.
    ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndexUSBFirmware", 2), 0);
    integrator.clear();
    cloud.clearCalls();
    int32_t status = 0;

    EXPECT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 1), 2);
    auto pushes = integrator.pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].operation, "stringArray");
    EXPECT_EQ(pushes[0].param, "currentDevice_ParentNeedsUpdate");
    EXPECT_EQ(pushes[0].value, "Transmitter|Zud GO Wireless");
    EXPECT_EQ(engine->current().deviceID, 0x210010u);  // already the accessory
    EXPECT_TRUE(cloud.calls().empty());                // the cloud's device stays
    EXPECT_EQ(engine->getIntegerValue("g", "currentDevice_FirmwareImageIndex", status), 5);
}

// The slow check keeps the adding thread inside the engine while this thread reads. A getter that
// waited for the lock would return after the add and show four IDs instead of three.
TEST_F(StepsEngineTest, ReadsNeverWaitForTheLock) {
    zqtest::ScopedTimeScale scale(1.0);
    listHostAccessoryAndPlain();
    // Set after the three devices are listed, so that only the add on the other thread is slowed.
    cloud.slowMs = 500;
    lib.setDevice(9, deviceInfo(0x240003, "Slow", kV1, "1"));
    std::thread adder([&] { engine->addDeviceLibDevice(9); });
    // Without this wait the read could run before the add has taken the lock, and the test would
    // pass without showing anything.
    while (!cloud.checkRunning) {
        std::this_thread::yield();
    }
    // The add holds the lock inside the cloud check; reads answer from the last snapshot.
    EXPECT_EQ(column("deviceListData_IdentifiersKey"),
              (std::vector<int32_t>{0x210008, 0x210010, 0x240001}));
    adder.join();
    EXPECT_EQ(engine->size(), 4u);
}

// One thread adds, refreshes and removes a fourth device while this one reads and selects. The
// version differs each round, and the three fixed entries are never removed.
TEST_F(StepsEngineTest, ReadsAgreeWhileAnotherThreadChangesTheList) {
    listHostAccessoryAndPlain();
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int round = 0; round < 200; ++round) {
            lib.setDevice(20, deviceInfo(0x240002, "Churn", uint32_t(round + 1), "1"));
            engine->addDeviceLibDevice(20);
            engine->refreshDeviceLibDevice(1, 0x210008, true);
            engine->removeDeviceLibDevice(20);
        }
        done = true;
    });
    int32_t status = 0;
    while (!done) {
        // Each read answers from one snapshot: a full list has all three fixed entries.
        auto ids = engine->getIntArrayValue("stepsSystemState", "deviceListData_IdentifiersKey",
                                            status);
        ASSERT_EQ(status, 0);
        // The fourth device may or may not be listed at this moment, so the size is checked as a
        // minimum. IDs and names come from separate reads, possibly of different snapshots, so
        // their sizes are not compared with each other.
        ASSERT_GE(ids.size(), 3u);
        auto names = engine->getStringArrayValue("stepsSystemState", "deviceListData_NamesKey",
                                                 status);
        ASSERT_GE(names.size(), 3u);
        engine->getStringArrayValue("stepsSystemState", "deviceListData_flashVersionStringsKey",
                                    status);
        engine->getIntegerValue("g", "currentDeviceID", status);
        engine->getStringValue("g", "currentDeviceName", status);
        // Selecting takes part in the contention as a writer. Index 2 stays valid, because the
        // changing device is appended behind the three fixed ones.
        engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 2);
    }
    changer.join();
    // Every round ends with a removal, so after the join the list is back to the fixed three.
    EXPECT_EQ(engine->size(), 3u);
}

// The list holds exactly one zero, so building the engine reports no state and destroying it
// reports one. An engine without an integrator must skip the report and still be destroyed
// normally.
TEST_F(StepsEngineTest, DestructionReportsStateZeroOnceWithAnIntegrator) {
    engine.reset();
    EXPECT_EQ(integrator.firmwareStates(), (std::vector<int32_t>{0}));
    integrator.clear();
    makeEngine(nullptr, nullptr);
    engine.reset();
    EXPECT_TRUE(integrator.firmwareStates().empty());
}

}  // namespace
