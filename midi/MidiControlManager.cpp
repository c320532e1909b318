#include "MidiControlManager.h"

#include <cstdio>
#include <cstdlib>

#include "EngineInterfaceParamIDs.h"
#include "MidiPlatform.h"
#include "ZqFileSystem.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Set once the process has begun to exit: the shared main queue goes away at exit, and the
// manager then hands it nothing more.
std::atomic<bool> processExiting{false};

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

constexpr uint64_t kPresent = uint64_t{1} << 63;

uint64_t packPair(int64_t channel, int64_t number) {
    return kPresent | (static_cast<uint64_t>(channel & 0xFF) << 8) |
           static_cast<uint64_t>(number & 0xFF);
}

template <typename Table, typename Key>
auto* findIn(Table& table, const Key& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

template <typename Table, typename Outer, typename Inner>
auto* findIn(Table& table, const Outer& outer, const Inner& inner) {
    auto* row = findIn(table, outer);
    return row ? findIn(*row, inner) : nullptr;
}

}  // namespace

MidiControlManager::Environment MidiControlManager::Environment::standard() {
    Environment environment;
    environment.registry = ParamValueServer::sharedInstance();
    environment.catalog = &AppDataModel::sharedInstance();
    environment.mainQueue = &zq::dispatch::MainQueue::shared();
    environment.documentsFolder = [](std::string& out) {
        ZqString folder;
        const int32_t status =
            ZqFileSystem::getSpecialFolder(kZqSpecialFolderDocuments, kZqDomainUser, folder);
        out = status == 0 ? std::string(folder.text(), folder.length()) : std::string();
        return status;
    };
    return environment;
}

MidiControlManager& MidiControlManager::shared() {
    static MidiControlManager* const instance = [] {
        // The main queue is made first, so it outlives the exit handler registered after it.
        zq::dispatch::MainQueue::shared();
        std::atexit([] { processExiting = true; });
        return new MidiControlManager(Environment::standard());
    }();
    return *instance;
}

MidiControlManager::MidiControlManager(Environment environment)
    : env_(std::move(environment)), concurrentMidiQueue_("QorDozore.MidiControlManager") {
    Environment standard;
    if (!env_.registry || !env_.catalog || !env_.mainQueue || !env_.documentsFolder)
        standard = Environment::standard();
    if (!env_.registry) env_.registry = standard.registry;
    if (!env_.catalog) env_.catalog = standard.catalog;
    if (!env_.mainQueue) env_.mainQueue = standard.mainQueue;
    if (!env_.documentsFolder) env_.documentsFolder = standard.documentsFolder;

    // A failed creation is not examined: the client stays 0 and no port can be made on it.
    MIDIClientCreate("QorMIDI", &MidiControlManager::midiNotifyProc, this, &midiClient_);
    refreshMidiSources();

    // Without a Documents folder the assignment folder stays empty: nothing is created, read
    // or written, rather than a folder at the root of the file system.
    std::string documents;
    if (env_.documentsFolder(documents) != 0) return;
    const std::string folder = documents + "/Taloran/Qor Dozore/MIDIAssignments";
    {
        std::lock_guard lock(fileLock_);
        midiAssignmentFilesDirectory_ = folder;
    }
    const ZqString path(folder.c_str());
    if (!ZqFileSystem::fileExists(path) && !ZqFileSystem::folderExists(path))
        ZqFileSystem::createFolder(path);  // a failure is silent; the writer checks the folder
}

MidiControlManager::~MidiControlManager() {
    // Disposing of the client waits for any read procedure still running on its ports.
    if (midiClient_ != 0) MIDIClientDispose(midiClient_);
    concurrentMidiQueue_.sync([] {});
}

void MidiControlManager::midiNotifyProc(const MIDINotification*, void* refCon) {
    static_cast<MidiControlManager*>(refCon)->refreshMidiSources();
}

// ---- fields ----

void MidiControlManager::setBlastShieldDelegate(std::shared_ptr<BlastShieldDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    blastShieldDelegate_ = std::move(delegate);
}

std::shared_ptr<BlastShieldDelegate> MidiControlManager::blastShieldDelegate() const {
    std::lock_guard lock(delegateLock_);
    return blastShieldDelegate_;
}

void MidiControlManager::setDeviceSpecificMidiProcessorDelegate(
    std::shared_ptr<DeviceSpecificMidiProcessorDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    deviceSpecificMidiProcessorDelegate_ = std::move(delegate);
}

std::shared_ptr<DeviceSpecificMidiProcessorDelegate>
MidiControlManager::deviceSpecificMidiProcessorDelegate() const {
    std::lock_guard lock(delegateLock_);
    return deviceSpecificMidiProcessorDelegate_;
}

std::optional<MidiControllerAddress> MidiControlManager::lastMidiControllerReceived() const {
    const uint64_t word = lastController_.load();
    if (!(word & kPresent)) return std::nullopt;
    return MidiControllerAddress{static_cast<int64_t>((word >> 8) & 0xFF),
                                 static_cast<int64_t>(word & 0xFF)};
}

void MidiControlManager::setLastMidiControllerReceived(
    std::optional<MidiControllerAddress> address) {
    lastController_ = address ? packPair(address->channel, address->cCNumber) : 0;
}

std::optional<MidiProgramChangeAddress> MidiControlManager::lastMidiProgramChangeReceived()
    const {
    const uint64_t word = lastProgramChange_.load();
    if (!(word & kPresent)) return std::nullopt;
    return MidiProgramChangeAddress{static_cast<int64_t>((word >> 8) & 0xFF),
                                    static_cast<int64_t>(word & 0xFF)};
}

void MidiControlManager::setLastMidiProgramChangeReceived(
    std::optional<MidiProgramChangeAddress> address) {
    lastProgramChange_ = address ? packPair(address->channel, address->programChangeNumber) : 0;
}

std::string MidiControlManager::currentFileName() const {
    std::lock_guard lock(fileLock_);
    return currentFileName_;
}

std::string MidiControlManager::midiAssignmentFilesDirectory() const {
    std::lock_guard lock(fileLock_);
    return midiAssignmentFilesDirectory_;
}

// ---- lookups ----

MidiAssignmentTables MidiControlManager::snapshotTables() const {
    std::lock_guard lock(midiAssignmentLock_);
    return tables_;
}

std::optional<AssetParamTarget> MidiControlManager::assetParamAssignment(int64_t channel,
                                                                         int64_t cCNumber) const {
    std::lock_guard lock(midiAssignmentLock_);
    const auto* target = findIn(tables_.assetParam_byMidi, channel, cCNumber);
    return target ? std::optional(*target) : std::nullopt;
}

std::optional<DeviceSpecificTarget> MidiControlManager::deviceSpecificAssignment(
    int64_t channel, int64_t cCNumber) const {
    std::lock_guard lock(midiAssignmentLock_);
    const auto* target = findIn(tables_.deviceSpecific_byMidi, channel, cCNumber);
    return target ? std::optional(*target) : std::nullopt;
}

std::optional<SlotAssetLookup> MidiControlManager::slotAssetAssignment(int64_t channel,
                                                                       int64_t cCNumber) const {
    std::lock_guard lock(midiAssignmentLock_);
    const auto* target = findIn(tables_.slotAsset_byMidi, channel, cCNumber);
    if (!target) return std::nullopt;
    // A slot without its asset list counts as unbound.
    const auto* assets = findIn(tables_.assets, target->groupID);
    if (!assets) return std::nullopt;
    return SlotAssetLookup{target->groupID, target->paramID, *assets};
}

std::optional<MidiControllerAddress> MidiControlManager::currentAssetParamAssignment(
    const std::string& groupID, const std::string& paramID) const {
    std::lock_guard lock(midiAssignmentLock_);
    const auto* address = findIn(tables_.assetParam_byEngineID, groupID, paramID);
    return address ? std::optional(*address) : std::nullopt;
}

std::optional<MidiControllerAddress> MidiControlManager::currentDeviceSpecificAssignment(
    const std::string& groupID, const std::string& paramID) const {
    std::lock_guard lock(midiAssignmentLock_);
    const auto* address = findIn(tables_.deviceSpecific_byEngineID, groupID, paramID);
    return address ? std::optional(*address) : std::nullopt;
}

// ---- removals ----

void MidiControlManager::removeAssetParamAssignment(const std::string& groupID,
                                                    const std::string& paramID) {
    {
        std::lock_guard lock(midiAssignmentLock_);
        if (const auto* found = findIn(tables_.assetParam_byEngineID, groupID, paramID)) {
            const MidiControllerAddress address = *found;
            tables_.assetParam_byMidi[address.channel].erase(address.cCNumber);
            tables_.assetParam_byEngineID[groupID].erase(paramID);
        }
    }
    // Announced also when nothing was bound.
    announce(IDs::midiAssignmentRemoved(),
             {{IDs::midiAssignmentRemoved_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_AssetParam())},
              {IDs::midiAssignmentRemoved_GroupIDKey(), PlatformValue::string(groupID)},
              {IDs::midiAssignmentRemoved_ParamIDKey(), PlatformValue::string(paramID)}});
}

void MidiControlManager::removeDeviceSpecificAssignment(const std::string& groupID,
                                                        const std::string& paramID) {
    bool removed = false;
    {
        std::lock_guard lock(midiAssignmentLock_);
        if (const auto* found = findIn(tables_.deviceSpecific_byEngineID, groupID, paramID)) {
            const MidiControllerAddress address = *found;
            tables_.deviceSpecific_byMidi[address.channel].erase(address.cCNumber);
            tables_.deviceSpecific_byEngineID[groupID].erase(paramID);
            removed = true;
        }
    }
    if (!removed) return;
    announce(IDs::midiAssignmentRemoved(),
             {{IDs::midiAssignmentRemoved_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_DeviceSpecific())},
              {IDs::midiAssignmentRemoved_GroupIDKey(), PlatformValue::string(groupID)},
              {IDs::midiAssignmentRemoved_ParamIDKey(), PlatformValue::string(paramID)}});
}

void MidiControlManager::removeSlotAssetAssignment(const std::string& groupID) {
    bool removed = false;
    {
        std::lock_guard lock(midiAssignmentLock_);
        if (const auto* found = findIn(tables_.slotAsset_byEngineID, groupID)) {
            const SlotAssetAssignment assignment = *found;
            tables_.slotAsset_byMidi[assignment.channel].erase(assignment.cCNumber);
            tables_.slotAsset_byEngineID.erase(groupID);
            tables_.assets.erase(groupID);
            removed = true;
        }
    }
    if (!removed) return;
    announce(IDs::midiAssignmentRemoved(),
             {{IDs::midiAssignmentRemoved_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_Asset())},
              {IDs::midiAssignmentRemoved_GroupIDKey(), PlatformValue::string(groupID)}});
}

void MidiControlManager::removeDevicePresetIndexAssignment(int64_t presetIndex) {
    {
        std::lock_guard lock(midiAssignmentLock_);
        tables_.devicePresetIndexMidiAssignments.erase(presetIndex);
    }
    announce(IDs::midiAssignmentRemoved(),
             {{IDs::midiAssignmentRemoved_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_DevicePresetIndex())},
              {IDs::midiAssignmentRemoved_DevicePresetIndexKey(),
               PlatformValue::integer(presetIndex)}});
}

// ---- assign operations ----

void MidiControlManager::freeController(int64_t channel, int64_t cCNumber) {
    if (const auto target = assetParamAssignment(channel, cCNumber)) {
        removeAssetParamAssignment(target->groupID, target->assetParam->engineID);
        return;
    }
    if (const auto target = deviceSpecificAssignment(channel, cCNumber)) {
        removeDeviceSpecificAssignment(target->groupID, target->paramID);
        return;
    }
    std::optional<int64_t> presetIndex;
    {
        std::lock_guard lock(midiAssignmentLock_);
        for (const auto& [index, assignment] : tables_.devicePresetIndexMidiAssignments) {
            if (assignment.channel == channel && assignment.continuousControllerNumber == cCNumber) {
                presetIndex = index;
                break;
            }
        }
    }
    if (presetIndex) {
        removeDevicePresetIndexAssignment(*presetIndex);
        return;
    }
    if (const auto slot = slotAssetAssignment(channel, cCNumber))
        removeSlotAssetAssignment(slot->groupID);
}

void MidiControlManager::assignDevicePresetIndex(ProgramChangeNumber programChangeNumber,
                                                 int64_t channel, int64_t presetIndex) {
    const int64_t number = programChangeNumber.value;
    std::optional<int64_t> previous;
    {
        std::lock_guard lock(midiAssignmentLock_);
        for (const auto& [index, assignment] : tables_.devicePresetIndexMidiAssignments) {
            if (assignment.channel == channel && assignment.programChangeNumber == number) {
                previous = index;
                break;
            }
        }
    }
    if (previous) removeDevicePresetIndexAssignment(*previous);
    {
        // An earlier binding of this index is overwritten without a removal announcement.
        std::lock_guard lock(midiAssignmentLock_);
        tables_.devicePresetIndexMidiAssignments[presetIndex] = {channel, number, std::nullopt};
    }
    announce(IDs::midiAssignmentMade(),
             {{IDs::midiAssignmentMade_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_DevicePresetIndex())},
              {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
              {IDs::midiAssignmentMade_ProgramChangeNumberKey(), PlatformValue::integer(number)},
              {IDs::midiAssignmentMade_DevicePresetIndexKey(),
               PlatformValue::integer(presetIndex)}});
}

void MidiControlManager::assignDevicePresetIndex(ControllerNumber cCNumber, int64_t channel,
                                                 int64_t presetIndex) {
    const int64_t number = cCNumber.value;
    freeController(channel, number);
    {
        std::lock_guard lock(midiAssignmentLock_);
        tables_.devicePresetIndexMidiAssignments[presetIndex] = {channel, std::nullopt, number};
    }
    announce(IDs::midiAssignmentMade(),
             {{IDs::midiAssignmentMade_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_DevicePresetIndex())},
              {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
              {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(number)},
              {IDs::midiAssignmentMade_DevicePresetIndexKey(),
               PlatformValue::integer(presetIndex)}});
}

void MidiControlManager::assignAssetParam(int64_t cCNumber, int64_t channel,
                                          const std::string& groupID,
                                          const std::shared_ptr<const AssetParam>& assetParam) {
    if (!assetParam) {
        report("!!!MidiControlManager.assignAssetParam: no asset parameter for group ID " +
               groupID + "!!!");
        return;
    }
    const std::string& paramID = assetParam->engineID;
    freeController(channel, cCNumber);
    removeAssetParamAssignment(groupID, paramID);
    {
        std::lock_guard lock(midiAssignmentLock_);
        tables_.assetParam_byEngineID[groupID][paramID] = {channel, cCNumber};
        tables_.assetParam_byMidi[channel][cCNumber] = {groupID, assetParam};
    }
    announce(IDs::midiAssignmentMade(),
             {{IDs::midiAssignmentMade_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_AssetParam())},
              {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string(groupID)},
              {IDs::midiAssignmentMade_ParamIDKey(), PlatformValue::string(paramID)},
              {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
              {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cCNumber)}});
}

void MidiControlManager::assignDeviceSpecific(int64_t cCNumber, int64_t channel,
                                              const std::string& groupID,
                                              const std::string& paramID) {
    if (currentDeviceSpecificAssignment(groupID, paramID))
        removeDeviceSpecificAssignment(groupID, paramID);
    freeController(channel, cCNumber);
    {
        std::lock_guard lock(midiAssignmentLock_);
        tables_.deviceSpecific_byEngineID[groupID][paramID] = {channel, cCNumber};
        tables_.deviceSpecific_byMidi[channel][cCNumber] = {groupID, paramID};
    }
    announce(IDs::midiAssignmentMade(),
             {{IDs::midiAssignmentMade_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_DeviceSpecific())},
              {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string(groupID)},
              {IDs::midiAssignmentMade_ParamIDKey(), PlatformValue::string(paramID)},
              {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
              {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cCNumber)}});
}

void MidiControlManager::assignSlotAsset(int64_t cCNumber, int64_t channel,
                                         const std::string& groupID, const std::string& paramID,
                                         const std::string& assetCategoryEngineID) {
    freeController(channel, cCNumber);
    removeSlotAssetAssignment(groupID);
    bool stored = false;
    {
        std::lock_guard lock(midiAssignmentLock_);
        const AssetCategory* category = findCategory(assetCategoryEngineID);
        if (category && category->assets) {
            std::vector<std::string> engineIDs;
            engineIDs.reserve(category->assets->size());
            for (const auto& asset : *category->assets) engineIDs.push_back(asset->engineID);
            tables_.slotAsset_byEngineID[groupID] = {channel, cCNumber, paramID,
                                                     assetCategoryEngineID};
            tables_.assets[groupID] = std::move(engineIDs);
            tables_.slotAsset_byMidi[channel][cCNumber] = {groupID, paramID,
                                                           assetCategoryEngineID};
            stored = true;
        }
    }
    // A category the catalogue lacks binds nothing, so nothing is announced either.
    if (!stored) return;
    announce(IDs::midiAssignmentMade(),
             {{IDs::midiAssignmentMade_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_Asset())},
              {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string(groupID)},
              {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
              {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cCNumber)}});
}

const AssetCategory* MidiControlManager::findCategory(const std::string& categoryID) const {
    const std::function<const AssetCategory*(const AssetCategory::CategoryList&)> walk =
        [&](const AssetCategory::CategoryList& categories) -> const AssetCategory* {
        for (const auto& category : categories) {
            if (category->categoryID == categoryID) return category.get();
            if (category->childCategories)
                if (const auto* found = walk(*category->childCategories)) return found;
        }
        return nullptr;
    };
    return walk(env_.catalog->theAppDataModel());
}

void MidiControlManager::announce(const std::string& paramID,
                                  PlatformValue::Dictionary members) const {
    env_.registry->dispatchParamValue(IDs::appSideExclusive(), paramID,
                                      DictionaryParamValue{std::move(members)}, false);
}

// ---- MIDI sources ----

void MidiControlManager::refreshMidiSources() { ++refreshCount_; }
