/*
 * Keeps the list of updatable devices, asks the cloud client which of them have newer firmware,
 * and answers the bridge's selections and reads. Entries come from the device library through the
 * add, refresh and remove methods, which change deviceList_ under the recursive deviceListMutex_,
 * call publish() and then announce the change. The getters read the snapshot publish() stored, so
 * an unpublished change stays invisible to them. currentDevice_ is a copy of a list entry, so an
 * edit to the entry reaches it only when it is copied again. Fixed tables keyed by product ID
 * supply names, bootloader IDs and steps files.
 */
#include "StepsUpdateEngine.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "EngineIntegratorInterface.h"
#include "IStepsCloudClient.h"
#include "IZqDeviceLib.h"
#include "SerialQueue.h"
#include "ZqArray.h"
#include "ZqFirmwareVersion.h"
#include "ZqVariant.h"

namespace {

constexpr const char* kStepsSystemState = "stepsSystemState";
// The same ID that bootloaderDeviceIDForDevice returns for 0x250000 and 0x250004. Changing one
// without the other would let a bootloader entry show its raw version text.
constexpr uint32_t kUnknownVersionProduct = 0x251002;

using Guard = std::unique_lock<ZqMutex>;

uint32_t numberOf(const ZqVariant& info, const char* key) { return info.get(key).toUInt32(); }

ZqString textOf(const ZqVariant& info, const char* key) { return ZqString(info.get(key), false); }

// The text before its first line feed.
ZqString firstLine(const ZqString& text) {
    const char* start = text.text();
    // The search is bounded by the length, so it does not depend on a terminator. "2.10\n2.11"
    // gives "2.10", a text without a line feed comes back whole, and one that starts with a line
    // feed gives an empty string.
    const char* end = static_cast<const char*>(std::memchr(start, '\n', text.length()));
    if (!end) {
        return text;
    }
    // The cut piece has no terminator of its own, so it goes through a std::string whose c_str()
    // supplies one.
    std::string line(start, end);
    return ZqString(line.c_str());
}

// Flash version text of a device entry: "Unknown Version" for the shared bootloader ID, then the
// first line only.
ZqString deviceVersionString(uint32_t productID, const ZqVariant& info) {
    return firstLine(StepsUpdateEngine::versionStringForDevice(
        productID, textOf(info, "DeviceFirmwareVersionString")));
}

// The component list's accessory (second of exactly two entries), or null.
const ZqVariant* accessoryComponent(ZqVariant& components) {
    // Anything but an array of exactly two entries counts as "no accessory": one entry or three
    // both give null. The returned pointer refers to the caller's variant, so that variant has to
    // outlive its use.
    if (components.type() != kVarArray || components.count() != 2) {
        return nullptr;
    }
    return &components[1u];
}

struct StepsFileRow {
    std::vector<uint32_t> products;
    const char* file;
};

const std::vector<StepsFileRow>& stepsFileTable() {
    // Built once, on the first call; the language makes that initialization thread-safe. Lookup
    // takes the first row that contains the ID, so a product belongs in one row only.
    static const std::vector<StepsFileRow> table = {
        {{0x220000, 0x220001, 0x220002, 0x220003, 0x220004}, "MarlokVSteps.json"},
        {{0x200001, 0x200002, 0x200003, 0x200005, 0x200007}, "RavoltFamilySteps.json"},
        {{0x200004, 0x200006}, "GaldrunFamilySteps.json"},
        {{0x230000, 0x230001, 0x230002}, "DunmereSteps.json"},
        {{0x210001, 0x210002, 0x210004}, "VexilLTRackFloorSteps.json"},
        {{0x210005, 0x210006, 0x21000B}, "VXEffectsStompSteps.json"},
        {{0x210007, 0x210008}, "ZudGOSteps.json"},
        {{0x70000, 0x70001, 0x70002, 0x70004, 0x70005, 0x70006, 0x80009, 0xC0000, 0xC0001,
          0xC0002, 0x140002, 0x140003, 0x140004, 0x140005, 0x140006},
         "PellowUUEAndTorvinDeviceSteps.json"},
        {{0x250001, 0x250002, 0x250003}, "FerrowSteps.json"},
        {{0x190104, 0x190109}, "SkyloW40RAndSSteps.json"},
        {{0x190100, 0x190101}, "SkyloR7KR7MSteps.json"},
        {{0x190102}, "SkyloQN300Steps.json"},
        {{0x110003}, "KolvyMKIIISteps.json"},
        {{0x250000}, "QZ7MKIISteps.json"},
        {{0x250004}, "PelmoSteps.json"},
    };
    return table;
}

DeviceEntity initialCurrentDevice() {
    DeviceEntity entity;
    // Marks "nothing selected yet". hasNoCurrentDevice() tests for a kind other than 0, and the
    // list searches below accept only entries of kind 0.
    entity.entityKind = -1;
    return entity;
}

}  // namespace

StepsUpdateEngine::StepsUpdateEngine(EngineIntegratorInterface* integrator,
                                     IStepsCloudClient* cloud, IZqDeviceLib* deviceLib,
                                     const ZqString& resourceFolderPath)
    : StepsUpdateEngine(integrator, cloud, deviceLib, resourceFolderPath, EventExecutor()) {
    // The delegated constructor has already finished with an empty executor, so the queue and the
    // executor that feeds it are put in place here, before any caller can reach the object.
    queue_ = std::make_unique<zq::dispatch::SerialQueue>("steps update events");
    // The lambda holds a plain pointer to the queue that queue_ owns, so the executor must not be
    // called once queue_ has been reset.
    executor_ = [queue = queue_.get()](std::function<void()> job) { queue->async(std::move(job)); };
}

StepsUpdateEngine::StepsUpdateEngine(EngineIntegratorInterface* integrator,
                                     IStepsCloudClient* cloud, IZqDeviceLib* deviceLib,
                                     const ZqString& resourceFolderPath, EventExecutor executor)
    : integrator_(integrator),
      cloud_(cloud),
      deviceLib_(deviceLib),
      resourceFolderPath_(resourceFolderPath),
      currentDevice_(initialCurrentDevice()),
      executor_(std::move(executor)) {
    // The first snapshot is published here because the getters dereference snapshot() without a
    // null check. Without it, a read before the first device arrives would crash.
    Guard guard(deviceListMutex_);
    publish();
}

StepsUpdateEngine::~StepsUpdateEngine() {
    // Jobs still queued return at once; a job in progress is waited for, without the lock.
    stopping_ = true;
    // Done in the body, while all members still exist, because a job in progress may still use the
    // list, the lock or the snapshot. With an executor passed in by the caller, queue_ is null and
    // this does nothing.
    queue_.reset();
    // A run that failed has reported state 3, which stands.
    if (integrator_ && !stopped_) {
        integrator_->setFirmwareUpdateState(0);
    }
}

// ---- Product tables --------------------------------------------------------------------------

bool StepsUpdateEngine::isUserIdentificationNeeded(uint32_t productID) {
    // Both IDs that bootloaderDeviceIDForDevice can return, 0x251002 and 0x211000, fall in this
    // set. Several products share each of them, so the ID alone does not tell which product is
    // attached, and setDeviceEntity lets the user name it.
    return (productID >= 0x251000 && productID <= 0x251002) || productID == 0x211000;
}

// Maps a product to the ID its group shares in bootloader mode; 0 means the table has none. For
// example, 0x210005 and 0x21000B both give 0x211000, so the mapping cannot be reversed.
uint32_t StepsUpdateEngine::bootloaderDeviceIDForDevice(uint32_t productID) {
    switch (productID) {
        case 0x250000:
        case 0x250004:
            return 0x251002;
        case 0x210005:
        case 0x210006:
        case 0x210007:
        case 0x210008:
        case 0x21000B:
            return 0x211000;
        default:
            return 0;
    }
}

// Gates readAccessoryEntities: for a product not listed here, the device library is never asked
// for components. Neighbouring IDs differ, for example 0x210008 is listed while 0x210007 is not.
bool StepsUpdateEngine::carriesAccessory(uint32_t productID) {
    switch (productID) {
        case 0x190104:
        case 0x190109:
        case 0x210008:
        case 0x220001:
        case 0x220002:
        case 0x220003:
        case 0x220004:
            return true;
        default:
            return false;
    }
}

// Overrides the device library's name for these IDs and passes it through for the rest. The
// bootloader ID 0x251002 gets the name of a product, although 0x250004 shares that bootloader.
ZqString StepsUpdateEngine::displayNameForDevice(uint32_t productID, const ZqString& officialName) {
    switch (productID) {
        case 0x210005:
            return "VX Effects";
        case 0x210006:
            return "VX Stomp";
        case 0x210007:
            return "Zud GO";
        case 0x210008:
            return "Zud GO Wireless";
        case 0x21000B:
            return "VX Stomp XL";
        case 0x251002:
            return "QZ7 MkII";
        default:
            return officialName;
    }
}

ZqString StepsUpdateEngine::versionStringForDevice(uint32_t productID, const ZqString& versionText) {
    return productID == kUnknownVersionProduct ? ZqString("Unknown Version") : versionText;
}

// Walks the rows in order and returns the first match, or null when no row has the ID. The name is
// a string literal, so the pointer stays valid. For example, 0x210006 is found in the sixth row
// and gives "VXEffectsStompSteps.json".
const char* StepsUpdateEngine::stepsFileNameForProduct(uint32_t productID) {
    for (const StepsFileRow& row : stepsFileTable()) {
        for (uint32_t product : row.products) {
            if (product == productID) {
                return row.file;
            }
        }
    }
    return nullptr;
}

// ---- Snapshot and announcements --------------------------------------------------------------

void StepsUpdateEngine::publish() {
    // The copy is built before snapshotMutex_ is taken, so readers are held up only for the
    // pointer swap. A reader that already holds the old snapshot keeps it alive through its shared
    // pointer and sees unchanged data.
    auto next = std::make_shared<Snapshot>();
    next->deviceList = deviceList_;
    next->currentDevice = currentDevice_;
    next->usbFirmwareTargetSelected = usbFirmwareTargetSelected_;
    next->preAndPostUpdateComponents = preAndPostUpdateComponents_;
    // Declared before the guard so that it is destroyed after it: if this was the last reference,
    // the old lists are freed with the lock already released.
    std::shared_ptr<const Snapshot> previous;
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    previous = std::exchange(snapshot_, std::move(next));
}

void StepsUpdateEngine::announceDeviceListChanged() {
    if (integrator_) {
        integrator_->pushStringValue(kStepsSystemState, "deviceListChanged", "", false);
    }
}

bool StepsUpdateEngine::cloudCheck(DeviceEntity& entry) {
    if (!cloud_) {
        return false;
    }
    bool available = false;
    // A result other than 0 means the cloud gave no answer. The entry then keeps its earlier flag,
    // which is why callers get false instead of "no update".
    if (cloud_->isNewerFirmwareAvailable(available, entry.deviceID, entry.flashFirmwareVersion) !=
        0) {
        return false;
    }
    entry.flashUpdateAvailable = available;
    return true;
}

bool StepsUpdateEngine::isDeviceListed(uint32_t productID) {
    // Taken again by callers that already hold it, such as addDeviceLibDevice; this works because
    // the lock is recursive.
    Guard guard(deviceListMutex_);
    for (const DeviceEntity& entry : deviceList_) {
        if (entry.deviceID == productID) {
            return true;
        }
    }
    return false;
}

bool StepsUpdateEngine::hasNoCurrentDevice() const {
    // Judges by the entity kind, while the "engineInterfaceConnectedToDevice" read judges by a
    // non-zero device ID.
    return snapshot()->currentDevice.entityKind != 0;
}

// ---- Device list -----------------------------------------------------------------------------

void StepsUpdateEngine::addDeviceLibDevices() {
    ZqArray<unsigned int> ids(8, 8);
    deviceLib_->GetDeviceIDs(ids);
    for (uint32_t i = 0; i < ids.count(); ++i) {
        addDeviceLibDevice(ids[i]);
    }
}

// Adds the device behind the handle, followed by its accessory if it has one, so a host stands
// before its accessory in the list. A product ID that is already listed is refreshed instead of
// being added twice.
void StepsUpdateEngine::addDeviceLibDevice(uint32_t handle) {
    Guard guard(deviceListMutex_);
    ZqVariant info;
    deviceLib_->GetDeviceInfo(handle, info);
    const uint32_t productID = numberOf(info, "DeviceMidiId");
    if (isDeviceListed(productID)) {
        // Released first because the refresh takes the lock itself and announces only after
        // letting go of it; a level still held here would keep the lock held through that
        // announcement.
        guard.unlock();
        refreshDeviceLibDevice(handle, productID, false);
        return;
    }

    DeviceEntity entry;
    entry.identificationState =
        isUserIdentificationNeeded(productID) ? kUserIdentificationNeeded : kAutoDefined;
    entry.deviceID = productID;
    entry.deviceHandle = handle;
    entry.bootloaderDeviceID = bootloaderDeviceIDForDevice(productID);
    entry.flashFirmwareVersion = numberOf(info, "DeviceFirmwareVersion");
    entry.flashFirmwareVersionString = deviceVersionString(productID, info);
    entry.deviceName = displayNameForDevice(productID, textOf(info, "DeviceOfficialName"));
    // An entry that awaits user identification is not checked, since its ID stands for a shared
    // bootloader and not for a product with releases of its own.
    if (entry.identificationState == kAutoDefined) {
        cloudCheck(entry);
    }
    // When the selected device comes back, for instance after a restart under a new handle, the
    // selection takes over the fresh entry. The match is by product ID because the handle may have
    // changed.
    if (entry.deviceID == currentDevice_.deviceID) {
        currentDevice_ = entry;
    }
    deviceList_.push_back(entry);

    for (DeviceEntity& accessory : readAccessoryEntities(entry.deviceID, entry.flashFirmwareVersion,
                                                         entry.deviceName, handle)) {
        cloudCheck(accessory);
        // readAccessoryEntities has already copied a matching accessory into currentDevice_, but
        // before the cloud check. Copying it again brings the update flag along.
        if (accessory.deviceID == currentDevice_.deviceID) {
            currentDevice_ = accessory;
        }
        deviceList_.push_back(accessory);
    }
    publish();
    // Read while the lock is held, used after it is released, so the integrator is called without
    // this lock level. During an update run the flag suppresses the announcement, though the new
    // list is still published.
    const bool announce = !updateProcessActive_;
    guard.unlock();
    if (announce) {
        announceDeviceListChanged();
    }
}

// Builds the accessory's entry from the host's component list without adding it to deviceList_;
// the caller does that. The result holds one entry, or none when the product carries no accessory
// or the list has another shape.
std::vector<DeviceEntity> StepsUpdateEngine::readAccessoryEntities(uint32_t hostProductID,
                                                                   uint32_t hostVersion,
                                                                   const ZqString& hostName,
                                                                   uint32_t hostHandle) {
    std::vector<DeviceEntity> accessories;
    if (!carriesAccessory(hostProductID)) {
        return accessories;
    }
    Guard guard(deviceListMutex_);
    ZqVariant components;
    deviceLib_->GetDeviceComponentInfo(hostHandle, components);
    const ZqVariant* component = accessoryComponent(components);
    if (!component) {
        return accessories;
    }
    DeviceEntity accessory;
    accessory.deviceID = numberOf(*component, "DeviceMidiId");
    // An accessory has no handle of its own and is reached through its parent's.
    // removeDeviceLibDevice later uses parentDeviceHandle to drop it together with the host.
    accessory.deviceHandle = 0;
    accessory.flashFirmwareVersion = numberOf(*component, "DeviceFirmwareVersion");
    accessory.flashFirmwareVersionString = textOf(*component, "DeviceFirmwareVersionString");
    accessory.parentFlashFirmwareVersion = hostVersion;
    accessory.parentFlashFirmwareVersionString = ZqFirmwareVersionToString(hostVersion);
    accessory.parentID = hostProductID;
    accessory.parentDeviceHandle = static_cast<int32_t>(hostHandle);
    accessory.deviceName = textOf(*component, "DeviceOfficialName");
    accessory.parentName = hostName;
    if (accessory.deviceID == currentDevice_.deviceID) {
        currentDevice_ = accessory;
        publish();
    }
    accessories.push_back(accessory);
    return accessories;
}

// Has two modes. With accessoryMode false it re-reads the device itself; with true it treats the
// handle as the host's and re-reads only the accessory attached to it, and productID is then
// unused.
void StepsUpdateEngine::refreshDeviceLibDevice(uint32_t handle, uint32_t productID,
                                               bool accessoryMode) {
    Guard guard(deviceListMutex_);
    if (!accessoryMode) {
        DeviceEntity* entry = nullptr;
        for (DeviceEntity& candidate : deviceList_) {
            // Either match is enough: the handle finds an entry whose ID the user has redefined,
            // and the product ID finds a device that returned under a new handle.
            if (candidate.entityKind == 0 &&
                (candidate.deviceHandle == handle || candidate.deviceID == productID)) {
                entry = &candidate;
                break;
            }
        }
        // A device that is not in the list yet is handed to addDeviceLibDevice, with this lock
        // level released first.
        if (!entry) {
            guard.unlock();
            addDeviceLibDevice(handle);
            return;
        }
        ZqVariant info;
        deviceLib_->GetDeviceInfo(handle, info);
        entry->deviceHandle = handle;
        entry->identificationState =
            isUserIdentificationNeeded(productID) ? kUserIdentificationNeeded : kAutoDefined;
        const uint32_t version = numberOf(info, "DeviceFirmwareVersion");
        // With an unchanged version only the handle and the identification state can differ, so
        // they are published without a new cloud check or an announcement.
        if (version == entry->flashFirmwareVersion) {
            publish();
            return;
        }
        entry->flashFirmwareVersion = version;
        entry->flashFirmwareVersionString = deviceVersionString(entry->deviceID, info);
        // The stored update flags belong to the old version. The USB flag is cleared outright,
        // while the flash flag is replaced only if the cloud answers the check that follows.
        entry->uSBUpdateAvailable = 0;
        cloudCheck(*entry);
        publish();
        const bool announce = !updateProcessActive_;
        guard.unlock();
        if (announce) {
            announceDeviceListChanged();
        }
        return;
    }

    bool changed = false;
    for (size_t host = 0; host < deviceList_.size(); ++host) {
        if (deviceList_[host].entityKind != 0 || deviceList_[host].deviceHandle != handle) {
            continue;
        }
        ZqVariant components;
        deviceLib_->GetDeviceComponentInfo(handle, components);
        const ZqVariant* component = accessoryComponent(components);
        if (!component) {
            continue;
        }
        const uint32_t accessoryID = numberOf(*component, "DeviceMidiId");
        // Looks for the accessory by the product ID the host reports now and updates the first
        // entry that has it. If none does, nothing is added here.
        for (DeviceEntity& accessory : deviceList_) {
            if (accessory.deviceID != accessoryID) {
                continue;
            }
            const uint32_t version = numberOf(*component, "DeviceFirmwareVersion");
            if (version != accessory.flashFirmwareVersion) {
                accessory.flashFirmwareVersion = version;
                accessory.flashFirmwareVersionString =
                    textOf(*component, "DeviceFirmwareVersionString");
                changed = true;
            }
            const bool before = accessory.flashUpdateAvailable;
            // The check runs even when the version is the same, because the cloud's answer may
            // have changed. Only an answer that flips the flag counts as a change.
            if (cloudCheck(accessory) && accessory.flashUpdateAvailable != before) {
                changed = true;
            }
            accessory.bootloaderDeviceHandle = 0;
            break;
        }
    }
    publish();
    guard.unlock();
    // Unlike the device mode, this announces during an update run too, provided a version or an
    // update flag has changed.
    if (changed) {
        announceDeviceListChanged();
    }
}

void StepsUpdateEngine::removeDeviceLibDevice(uint32_t handle) {
    Guard guard(deviceListMutex_);
    auto found = deviceList_.begin();
    while (found != deviceList_.end() && !(found->entityKind == 0 && found->deviceHandle == handle)) {
        ++found;
    }
    if (found == deviceList_.end()) {
        return;
    }
    // Saved before the erase, which invalidates the iterator.
    const int32_t parentHandle = found->parentDeviceHandle;
    deviceList_.erase(found);
    // A parent handle below 1 marks a host, so the accessories attached to it go as well. Removing
    // handle 5, for example, also erases the entry whose parentDeviceHandle is 5.
    if (parentHandle < 1) {
        std::erase_if(deviceList_, [handle](const DeviceEntity& entry) {
            return entry.entityKind == 0 &&
                   entry.parentDeviceHandle == static_cast<int32_t>(handle);
        });
    }
    publish();
    const bool announce = !updateProcessActive_;
    guard.unlock();
    if (announce) {
        announceDeviceListChanged();
    }
}

// ---- Selection -------------------------------------------------------------------------------

int32_t StepsUpdateEngine::setIntegerValue(const ZqString& /*group*/, const ZqString& param,
                                           int32_t value) {
    if (!integrator_) {
        return 7;
    }
    const bool flash = param == "currentDeviceIndex";
    if (!flash && param != "currentDeviceIndexUSBFirmware") {
        return 9;
    }
    Guard guard(deviceListMutex_);
    // The conversion folds negative indexes into the range check: -1 becomes 4294967295, which is
    // beyond any list size and gives 3.
    const uint32_t index = static_cast<uint32_t>(value);
    if (index >= deviceList_.size()) {
        return 3;
    }
    currentDevice_ = deviceList_[index];
    publish();
    // An accessory is refused while its parent has a flash update waiting. On that return the new
    // current device is already published, but the target kind and the cloud client's device keep
    // their earlier values.
    if (currentDevice_.isAccessory()) {
        for (const DeviceEntity& entry : deviceList_) {
            if (entry.deviceID != currentDevice_.parentID) {
                continue;
            }
            if (entry.flashUpdateAvailable) {
                integrator_->pushStringArrayValue(
                    kStepsSystemState, "currentDevice_ParentNeedsUpdate",
                    {currentDevice_.deviceName, currentDevice_.parentName}, false);
                return 2;
            }
            break;
        }
    }
    usbFirmwareTargetSelected_ = !flash;
    publish();
    if (cloud_) {
        // Told before the integrator hears of the selection, so that image index and version reads
        // made in response already concern this device.
        cloud_->setCurrentDevice(currentDevice_.deviceID, currentDevice_.flashFirmwareVersion);
    }
    integrator_->pushBoolValue(kStepsSystemState,
                               flash ? "targetFlashFirmwareUpdateDeviceSelected"
                                     : "targetUSBFirmwareUpdateDeviceSelected",
                               true, false);
    integrator_->pushBoolValue(kStepsSystemState, "stepsUpdaterSystemActive", true, false);
    return 0;
}

// ---- Reads -----------------------------------------------------------------------------------

bool StepsUpdateEngine::getBoolValue(const ZqString& /*group*/, const ZqString& param,
                                     int32_t& status) {
    status = 0;
    if (param == "engineInterfaceConnectedToDevice") {
        return snapshot()->currentDevice.deviceID != 0;
    }
    if (param == "isSyncingUpdatesWithServer") {
        if (!cloud_) {
            status = 7;
            return false;
        }
        return cloud_->isSyncingUpdates();
    }
    status = 9;
    return false;
}

int32_t StepsUpdateEngine::getIntegerValue(const ZqString& /*group*/, const ZqString& param,
                                           int32_t& status) {
    status = 0;
    // One snapshot serves the whole call, so the device and the target kind belong together. Two
    // separate calls may see different snapshots.
    const auto state = snapshot();
    const DeviceEntity& current = state->currentDevice;
    if (param == "currentDeviceID") {
        return static_cast<int32_t>(current.deviceID);
    }
    if (param == "currentDeviceIdentificationState") {
        return static_cast<int32_t>(current.identificationState);
    }
    if (param == "currentDeviceBrandID") {
        return static_cast<int32_t>(current.brandID);
    }
    if (param == "currentDeviceFlashFirmwareVersion") {
        return static_cast<int32_t>(current.flashFirmwareVersion);
    }
    if (param == "currentDeviceUSBFirmwareVersion") {
        return static_cast<int32_t>(current.uSBFirmwareVersion);
    }
    if (param == "currentDeviceParentID") {
        return static_cast<int32_t>(current.parentID);
    }
    if (param == "currentDevice_FirmwareImageIndex") {
        // The missing cloud client is reported as 10 here, but as 7 for the latest-version reads
        // below.
        if (!cloud_) {
            status = 10;
            return -1;
        }
        return state->usbFirmwareTargetSelected ? cloud_->usbFirmwareImageIndex()
                                                : cloud_->firmwareImageIndex();
    }
    if (param == "currentDevice_LatestAvailableFlashFirmwareVersion" ||
        param == "currentDevice_LatestAvailableUSBFirmwareVersion") {
        if (!cloud_) {
            status = 7;
            return -1;
        }
        return static_cast<int32_t>(param == "currentDevice_LatestAvailableUSBFirmwareVersion"
                                        ? cloud_->getLatestUSBFirmwareVersion()
                                        : cloud_->getLatestFlashFirmwareVersion(current.deviceID));
    }
    status = 9;
    return -1;
}

std::vector<int32_t> StepsUpdateEngine::getIntArrayValue(const ZqString& group,
                                                         const ZqString& param, int32_t& status) {
    using Field = int32_t (*)(const DeviceEntity&);
    // Stays null for an unknown group or parameter, which becomes status 9. The lambdas capture
    // nothing, so each converts to a plain function pointer.
    Field field = nullptr;
    if (group == kStepsSystemState) {
        if (param == "deviceListData_IdentifiersKey") {
            field = [](const DeviceEntity& e) { return static_cast<int32_t>(e.deviceID); };
        } else if (param == "deviceListData_brandIdentifiersKey") {
            field = [](const DeviceEntity& e) { return static_cast<int32_t>(e.brandID); };
        } else if (param == "deviceListData_flashUpdateAvailableKey") {
            field = [](const DeviceEntity& e) { return e.flashUpdateAvailable ? 1 : 0; };
        } else if (param == "deviceListData_uSBUpdateAvailableKey") {
            field = [](const DeviceEntity& e) { return static_cast<int32_t>(e.uSBUpdateAvailable); };
        } else if (param == "deviceListData_flashVersionsKey") {
            field = [](const DeviceEntity& e) {
                return static_cast<int32_t>(e.flashFirmwareVersion);
            };
        } else if (param == "deviceListData_uSBVersionsKey") {
            field = [](const DeviceEntity& e) { return static_cast<int32_t>(e.uSBFirmwareVersion); };
        } else if (param == "deviceListData_userIdentificationNeededKey") {
            field = [](const DeviceEntity& e) {
                // Only the two settled states give 0, so an entry drops to 0 once setDeviceEntity
                // has marked it kUserDefined.
                return e.identificationState != kAutoDefined && e.identificationState != kUserDefined
                           ? 1
                           : 0;
            };
        }
    }
    std::vector<int32_t> column;
    if (!field) {
        status = 9;
        return column;
    }
    const auto state = snapshot();
    if (state->deviceList.empty()) {
        // An empty list is reported as a status and not as a valid empty column; the brand column
        // uses 2 where the others use 3.
        status = param == "deviceListData_brandIdentifiersKey" ? 2 : 3;
        return column;
    }
    // Columns follow the order of the list, so position i is the index that setIntegerValue and
    // setDeviceEntity take, as long as the list has not changed since.
    for (const DeviceEntity& entry : state->deviceList) {
        column.push_back(field(entry));
    }
    status = 0;
    return column;
}

float StepsUpdateEngine::getFloatValue(const ZqString&, const ZqString&, int32_t& status) {
    status = 9;
    return -1.0f;
}

ZqString StepsUpdateEngine::getStringValue(const ZqString& /*group*/, const ZqString& param,
                                           int32_t& status) {
    status = 0;
    const auto state = snapshot();
    const DeviceEntity& current = state->currentDevice;
    if (param == "currentDeviceName") {
        return current.deviceName;
    }
    if (param == "currentDeviceParentName") {
        return current.parentName;
    }
    if (param == "currentDeviceFlashFirmwareVersionString") {
        return current.flashFirmwareVersionString;
    }
    if (param == "currentDeviceUSBFirmwareVersionString") {
        return current.uSBFirmwareVersionString;
    }
    status = 9;
    return ZqString();
}

std::vector<ZqString> StepsUpdateEngine::getStringArrayValue(const ZqString& group,
                                                             const ZqString& param,
                                                             int32_t& status) {
    std::vector<ZqString> column;
    status = 9;
    if (group != kStepsSystemState) {
        return column;
    }
    const auto state = snapshot();
    // Answered before the check for an empty list, because this data does not depend on any device
    // being listed.
    if (param == "preAndPostUpdateWirelessTransmitterAndReceiverData") {
        status = 0;
        return state->preAndPostUpdateComponents;
    }
    ZqString DeviceEntity::*field = nullptr;
    if (param == "deviceListData_NamesKey") {
        field = &DeviceEntity::deviceName;
    } else if (param == "deviceListData_flashVersionStringsKey") {
        field = &DeviceEntity::flashFirmwareVersionString;
    } else if (param == "deviceListData_uSBVersionStringsKey") {
        field = &DeviceEntity::uSBFirmwareVersionString;
    } else {
        return column;
    }
    if (state->deviceList.empty()) {
        status = 3;
        return column;
    }
    for (const DeviceEntity& entry : state->deviceList) {
        column.push_back(entry.*field);
    }
    status = 0;
    return column;
}

// ---- Device identity and steps file ----------------------------------------------------------

int32_t StepsUpdateEngine::setDeviceEntity(int64_t index, uint32_t currentProductID,
                                           uint32_t newProductID, const ZqString& friendlyName) {
    if (!integrator_) {
        return 7;
    }
    Guard guard(deviceListMutex_);
    const uint32_t position = static_cast<uint32_t>(index);
    if (position >= deviceList_.size()) {
        guard.unlock();
        integrator_->reportMessage("Logic Error: setDeviceEntity was called with invalid device index",
                                   1);
        return 3;
    }
    DeviceEntity& entry = deviceList_[position];
    // The index may be out of date if a device came or went after the caller read the list.
    // Comparing the product ID keeps the change from landing on the wrong entry.
    if (entry.deviceID != currentProductID) {
        guard.unlock();
        integrator_->reportMessage(
            "Logic Error: setDeviceEntity was called with invalid currentDeviceProductID", 1);
        return 4;
    }
    if (newProductID == 0) {
        // Takes the lock a second time, which the recursive mutex allows. The entry reference is
        // dangling afterwards, so the method returns at once.
        removeDeviceLibDevice(entry.deviceHandle);
        return 0;
    }
    entry.identificationState = kUserDefined;
    entry.deviceID = newProductID;
    entry.deviceName = friendlyName;
    entry.bootloaderDeviceID = bootloaderDeviceIDForDevice(newProductID);
    entry.flashUpdateAvailable = true;
    // Compared by kind and handle because the entry's product ID has just been overwritten and
    // would no longer match the old copy.
    if (currentDevice_.entityKind == entry.entityKind &&
        currentDevice_.deviceHandle == entry.deviceHandle) {
        currentDevice_ = entry;
    }
    if (cloud_) {
        // Asked so that the cloud client fetches the new product's releases; the answer is not
        // used: the user identified a bootloader device, which always needs its firmware.
        bool ignored = false;
        cloud_->isNewerFirmwareAvailable(ignored, entry.deviceID, entry.flashFirmwareVersion);
    }
    publish();
    announceDeviceListChanged();
    return 0;
}

ZqString StepsUpdateEngine::stepsFileForCurrentDevice() {
    Guard guard(deviceListMutex_);
    // The steps files are listed by host product, so an accessory uses its parent's ID. With the
    // folder "/res" and an accessory of 0x190104, the path is "/res/SkyloW40RAndSSteps.json".
    const uint32_t productID =
        currentDevice_.isAccessory() ? currentDevice_.parentID : currentDevice_.deviceID;
    const char* file = stepsFileNameForProduct(productID);
    if (!file) {
        return ZqString();
    }
    ZqString path(resourceFolderPath_);
    path.append("/");
    path.append(file);
    return path;
}
