/*
 * Turns incoming MIDI control changes and program changes into engine parameter writes, slot asset
 * choices and device preset loads, and maintains the bindings that say which message drives which
 * target. A refresh, run at construction and again on client notifications, opens one input port
 * per device name; the read procedure hands packets to processMidiPacket, which reports the
 * address while learning and otherwise looks up a binding. Parameter, slot and preset writes then
 * pass through a queue that keeps the newest write per target, while overlay calls go to the main
 * queue. The binding tables are shared under midiAssignmentLock_, which is released before a
 * change is announced through the registry.
 */
#include "MidiControlManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "EngineInterfaceParamIDs.h"
#include "MIDIObject.h"
#include "MidiPlatform.h"
#include "ParamControlUtils.h"
#include "ZqDeviceConstants.h"
#include "ZqFileSystem.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Set once the process has begun to exit: the shared main queue goes away at exit, and the
// manager then hands it nothing more.
std::atomic<bool> processExiting{false};

// The flush pushes the line out at once, even where stdout is a file or pipe and would be buffered
// in blocks.
void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Marks a packed word as holding an address. Without it, channel 0 with number 0 would pack to 0
// and look the same as no address.
constexpr uint64_t kPresent = uint64_t{1} << 63;

// Packs both halves into one word, so that a single store replaces them together and a reader
// cannot see the channel of one message with the number of another. Channel 2 with number 7 gives
// 0x0207 plus the mark bit. Just the low 8 bits of each half are kept, so 256 would come back as
// 0.
uint64_t packPair(int64_t channel, int64_t number) {
    return kPresent | (static_cast<uint64_t>(channel & 0xFF) << 8) |
           static_cast<uint64_t>(number & 0xFF);
}

// Gives a pointer into the table, or null for an absent key; unlike operator[] it inserts nothing
// and works on const tables. The pointer lasts only as long as the entry, so callers copy the
// value before they release the table's lock.
template <typename Table, typename Key>
auto* findIn(Table& table, const Key& key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Two-level form for tables keyed by channel then number, or by group then parameter. A missing
// row and an emptied row both give null, which is why the removals can leave empty rows behind.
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
    // The caller must test the returned status: on failure the path is emptied, so a folder left
    // from an earlier call cannot be mistaken for the result.
    environment.documentsFolder = [](std::string& out) {
        ZqString folder;
        const int32_t status =
            ZqFileSystem::getSpecialFolder(kZqSpecialFolderDocuments, kZqDomainUser, folder);
        out = status == 0 ? std::string(folder.text(), folder.length()) : std::string();
        return status;
    };
    return environment;
}

namespace {

std::mutex sharedProviderLock;
// The holder is allocated once and not deleted, so it can still be read while static objects are
// being destroyed at exit. Callers must hold sharedProviderLock, because the reference gives
// direct access to the stored provider.
MidiControlManager::SharedProvider& sharedProvider() {
    static auto* const provider = new MidiControlManager::SharedProvider;
    return *provider;
}

}  // namespace

// The swap hands the previous provider back to the caller, who can install it again later. Setting
// an empty provider makes shared() fall back to the built-in instance.
MidiControlManager::SharedProvider MidiControlManager::setSharedProvider(SharedProvider provider) {
    std::lock_guard lock(sharedProviderLock);
    std::swap(sharedProvider(), provider);
    return provider;
}

// The provider is copied under the lock and called after it is released, so a provider may itself
// call setSharedProvider without deadlock. The built-in manager is created only on the first call
// that finds no provider.
MidiControlManager& MidiControlManager::shared() {
    SharedProvider provider;
    {
        std::lock_guard lock(sharedProviderLock);
        provider = sharedProvider();
    }
    if (provider) return provider();
    static MidiControlManager* const instance = [] {
        // The main queue is made first, so it outlives the exit handler registered after it.
        zq::dispatch::MainQueue::shared();
        std::atexit([] { processExiting = true; });
        // This instance is not deleted, so its destructor does not run at exit; the exit flag is
        // what stops its main-queue tasks then.
        return new MidiControlManager(Environment::standard());
    }();
    return *instance;
}

// Members missing from the given environment are filled in one by one, so a caller can replace
// just the registry, say, and keep the standard rest. This must be finished before the first
// refresh, because connecting a source already dispatches through the registry.
MidiControlManager::MidiControlManager(Environment environment)
    : env_(std::move(environment)), concurrentMidiQueue_("QorDozore.MidiControlManager") {
    Environment standard;
    // The standard environment is built only if something is missing; a complete one leaves the
    // shared instances untouched.
    if (!env_.registry || !env_.catalog || !env_.mainQueue || !env_.documentsFolder)
        standard = Environment::standard();
    if (!env_.registry) env_.registry = standard.registry;
    if (!env_.catalog) env_.catalog = standard.catalog;
    if (!env_.mainQueue) env_.mainQueue = standard.mainQueue;
    if (!env_.documentsFolder) env_.documentsFolder = standard.documentsFolder;

    // A failed creation is not examined: the client stays 0 and no port can be made on it.
    MIDIClientCreate("QorMIDI", &MidiControlManager::midiNotifyProc, this, &midiClient_);
    // Devices that are already present bring no change notification, so this first pass connects
    // them. It has to follow the creation of the client, on which the input ports are made.
    refreshMidiSources();

    // Without a Documents folder the assignment folder stays empty: nothing is created, read
    // or written, rather than a folder at the root of the file system. The folder itself is made
    // by the first write of an assignment file, not at the start.
    std::string documents;
    if (env_.documentsFolder(documents) != 0) return;
    const std::string folder = documents + "/Taloran/Qor Dozore/MIDIAssignments";
    {
        std::lock_guard lock(fileLock_);
        midiAssignmentFilesDirectory_ = folder;
    }
}

// The order matters. Ports and client go first, so that no further packet can queue a write; the
// sync on the write queue comes next, because queued writes hold a bare pointer to this object.
// Once lifetime_ is reset, tasks still waiting on the main queue find their token gone and do
// nothing.
MidiControlManager::~MidiControlManager() {
    // Disposing of a port or the client waits for any read procedure still running on it.
    for (auto& [name, connection] : midiInputPorts_) disposeConnection(connection);
    if (midiClient_ != 0) MIDIClientDispose(midiClient_);
    concurrentMidiQueue_.sync([] {});
    lifetime_.reset();
}

// refCon is the manager passed to MIDIClientCreate. The notification itself is not examined:
// whatever its kind, the whole device list is compared again with the connections held.
void MidiControlManager::midiNotifyProc(const MIDINotification*, void* refCon) {
    static_cast<MidiControlManager*>(refCon)->refreshMidiSources();
}

// ---- fields ----

void MidiControlManager::setBlastShieldDelegate(std::shared_ptr<BlastShieldDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    blastShieldDelegate_ = std::move(delegate);
}

// The returned shared_ptr is a copy, so the delegate stays alive through the caller's use of it
// even if another thread sets a new one meanwhile.
std::shared_ptr<BlastShieldDelegate> MidiControlManager::blastShieldDelegate() const {
    std::lock_guard lock(delegateLock_);
    return blastShieldDelegate_;
}

void MidiControlManager::setDeviceSpecificMidiProcessorDelegate(
    std::shared_ptr<DeviceSpecificMidiProcessorDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    deviceSpecificMidiProcessorDelegate_ = std::move(delegate);
}

// Hands out an owning copy as well: processMidiPacket calls the processor after the lock is
// released, and a replacement in between cannot destroy it under that call.
std::shared_ptr<DeviceSpecificMidiProcessorDelegate>
MidiControlManager::deviceSpecificMidiProcessorDelegate() const {
    std::lock_guard lock(delegateLock_);
    return deviceSpecificMidiProcessorDelegate_;
}

// The word is loaded once and both halves are taken from that one value. With the mark bit set,
// 0x0207 reads back as channel 2, number 7.
std::optional<MidiControllerAddress> MidiControlManager::lastMidiControllerReceived() const {
    const uint64_t word = lastController_.load();
    if (!(word & kPresent)) return std::nullopt;
    return MidiControllerAddress{static_cast<int64_t>((word >> 8) & 0xFF),
                                 static_cast<int64_t>(word & 0xFF)};
}

// An empty address is stored as 0, whose mark bit is clear. While learning, this value filters out
// repeats, so clearing it lets the same controller be reported again.
void MidiControlManager::setLastMidiControllerReceived(
    std::optional<MidiControllerAddress> address) {
    lastController_ = address ? packPair(address->channel, address->cCNumber) : 0;
}

// Decodes like the controller address but from its own word, so a control change and a program
// change with equal numbers do not filter each other out.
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

// An empty result means that there is no Documents folder to work in, so callers must check for it
// before they build a path from it.
std::string MidiControlManager::midiAssignmentFilesDirectory() const {
    std::lock_guard lock(fileLock_);
    return midiAssignmentFilesDirectory_;
}

// ---- lookups ----

MidiAssignmentTables MidiControlManager::snapshotTables() const {
    // Copying everything under one lock hold keeps the tables consistent with one another: an
    // address found in a by-MIDI table has its counterpart in the by-engine-ID table of the same
    // copy. Calling the single lookups in turn would not give that.
    std::lock_guard lock(midiAssignmentLock_);
    return tables_;
}

// Returns a copy made under the lock, since the pointer from findIn could dangle as soon as
// another thread removes the binding.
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

// Joins two tables under one lock hold: the address gives the slot's group, and the group gives
// its asset list. Taking the lock twice would let a removal fall in between. A list that is
// present but empty still counts as bound here; applySlotAsset then ignores it.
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

// The reverse direction: from a parameter to the controller that drives it, for one known group
// and parameter ID.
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

// Keyed by group alone, so a slot has at most one controller for choosing its asset, whatever
// parameter ID it was bound with.
std::optional<SlotAssetAssignment> MidiControlManager::currentSlotAssetAssignment(
    const std::string& groupID) const {
    std::lock_guard lock(midiAssignmentLock_);
    const auto* assignment = findIn(tables_.slotAsset_byEngineID, groupID);
    return assignment ? std::optional(*assignment) : std::nullopt;
}

// The entry carries either a program change number or a controller number; the other one is empty,
// and the caller has to check which is set.
std::optional<DevicePresetAssignment> MidiControlManager::currentDevicePresetIndexAssignment(
    int64_t presetIndex) const {
    std::lock_guard lock(midiAssignmentLock_);
    const auto* assignment = findIn(tables_.devicePresetIndexMidiAssignments, presetIndex);
    return assignment ? std::optional(*assignment) : std::nullopt;
}

// ---- removals ----

void MidiControlManager::removeAssetParamAssignment(const std::string& groupID,
                                                    const std::string& paramID) {
    {
        // Both directions are erased under one lock hold, so no reader finds the controller bound
        // while the parameter no longer knows its address. The announcement waits until the lock
        // is released, so that a listener can call the lookups.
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

// Unlike the asset parameter removal, this announces only a binding that existed, so a call for an
// unbound parameter passes silently.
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

// Three tables describe a slot binding: by controller, by group, and the asset list. They are
// erased together, because slotAssetAssignment joins the controller entry with the list.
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

// Preset bindings live in one table keyed by preset index, with no reverse table, so one erase is
// enough. Erasing an absent index does nothing, yet the removal is still announced.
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
    // Looks for the holder of this controller among asset parameters, device-specific targets,
    // presets and slots, in that order, and stops after the first one removed. The target is a
    // copy, so the strings passed on by reference stay valid while the table entries they came
    // from are erased.
    if (const auto target = assetParamAssignment(channel, cCNumber)) {
        removeAssetParamAssignment(target->groupID, target->assetParam->engineID);
        return;
    }
    if (const auto target = deviceSpecificAssignment(channel, cCNumber)) {
        removeDeviceSpecificAssignment(target->groupID, target->paramID);
        return;
    }
    // The index is carried out of the locked block because the removal takes the same lock itself;
    // it also avoids erasing from the table while it is being walked.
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

// The argument types ProgramChangeNumber and ControllerNumber pick the overload, since both wrap a
// plain integer. Program changes are a separate number space, so freeController is not called:
// program change 5 and controller 5 on one channel can be bound at the same time.
void MidiControlManager::assignDevicePresetIndex(ProgramChangeNumber programChangeNumber,
                                                 int64_t channel, int64_t presetIndex) {
    const int64_t number = programChangeNumber.value;
    std::optional<int64_t> previous;
    {
        std::lock_guard lock(midiAssignmentLock_);
        for (const auto& [index, assignment] : tables_.devicePresetIndexMidiAssignments) {
            // An empty programChangeNumber compares unequal to any number, so presets bound to a
            // controller are passed over.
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
        // The whole entry is replaced, so an index answers to a program change or to a controller,
        // not to both. If preset 3 was on controller 20 and is now given program change 5,
        // controller 20 no longer selects it.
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

// Controllers, unlike program changes, are shared with the parameter and slot bindings, so the
// number must be freed across all kinds before it is stored here.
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

// Keeps the pairing one to one by clearing both ends before storing. Moving a parameter from
// controller 7 to controller 10 first removes whatever held 10, then erases the parameter's entry
// under 7, then writes the new pair. Listeners must accept a removal for a parameter that had no
// binding, because removeAssetParamAssignment announces in that case too.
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
        // The two tables mirror each other and are written under one lock hold. The by-MIDI entry
        // keeps a shared pointer to the parameter, so the read procedure can use its range and
        // curve without a catalogue lookup.
        std::lock_guard lock(midiAssignmentLock_);
        tables_.assetParam_byEngineID[groupID][paramID] = {channel, cCNumber};
        tables_.assetParam_byMidi[channel][cCNumber] = {groupID, assetParam};
    }
    // The slot's asset, read once while the engine is there, so that a write after the engine
    // has gone still records it.
    if (const auto get = env_.registry->paramValueGetDelegate()) {
        if (const auto asset = get->getStringValueForGroupID(groupID, "graphSlot_AssetEngineID"))
            keepAssetEngineID(groupID, *asset);
    }
    announce(IDs::midiAssignmentMade(),
             {{IDs::midiAssignmentMade_TypeKey(),
               PlatformValue::string(IDs::midiAssignmentType_AssetParam())},
              {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string(groupID)},
              {IDs::midiAssignmentMade_ParamIDKey(), PlatformValue::string(paramID)},
              {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
              {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cCNumber)}});
}

// The parameter's old binding goes first, then the controller's. Binding a parameter again to the
// controller it already has therefore removes it in the first step and normally leaves nothing for
// the second, so listeners hear one removal and then the new assignment.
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

// The controller and the slot are both freed before the category is looked up, so an unknown
// category leaves the two unbound instead of keeping the old binding.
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
            // The IDs are copied in catalogue order, and that order is what the controller's range
            // is later divided over. The copy also means that incoming messages are handled
            // without reading the catalogue.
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

// Searches the tree depth first, each category before its children, and returns the first match.
// The pointer is borrowed from the catalogue and must not be deleted; null means that the ID
// occurs nowhere in the tree.
const AssetCategory* MidiControlManager::findCategory(const std::string& categoryID) const {
    // A named std::function, because the lambda has to call itself for the child lists.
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

// Call this with midiAssignmentLock_ released: a listener may respond by querying the lookups,
// which take that lock.
void MidiControlManager::announce(const std::string& paramID,
                                  PlatformValue::Dictionary members) const {
    env_.registry->dispatchParamValue(IDs::appSideExclusive(), paramID,
                                      DictionaryParamValue{std::move(members)}, false);
}

// ---- MIDI sources ----

namespace {

// Compares whole names, not prefixes. Devices with these names are neither connected by the
// refresh nor counted as online.
bool isVezurozerBluetoothName(const std::string& name) {
    return name == kDeviceName_LE_QorZr || name == "LE_QorZr:Bluetooth";
}

// A failed read gives no value, which callers can tell apart from a device whose name is an empty
// string.
std::optional<std::string> deviceName(MIDIDeviceRef device) {
    std::string name;
    if (MIDIObjectGetStringProperty(device, kMIDIPropertyName, &name) != noErr) return std::nullopt;
    return name;
}

// The device's "offline" property from its deep property list: none when the list cannot be
// read (`readable` false) or holds no integer there.
std::optional<int32_t> offlineProperty(MIDIDeviceRef device, bool& readable) {
    MIDIDictionary properties;
    readable = MIDIObjectGetProperties(device, &properties, true) == noErr;
    if (!readable) return std::nullopt;
    auto it = properties.find(kMIDIPropertyOffline);
    if (it == properties.end()) return std::nullopt;
    const auto* value = std::get_if<int32_t>(&it->second.value);
    return value ? std::optional(*value) : std::nullopt;
}

}  // namespace

// Brings the open connections in line with the devices currently present. Connections are tracked
// by device name, so of a device with two sources only the first that connects is used: its name
// is then listed, and the second source is passed over. If the first fails, its name stays
// unlisted and the second is tried.
void MidiControlManager::refreshMidiSources() {
    ++refreshCount_;
    const auto devices = zq::midi::MIDIDevice::all();
    for (const auto& device : devices) {
        // A device whose name or property list cannot be read is skipped until the next refresh.
        const auto name = deviceName(device->reference());
        if (!name || isVezurozerBluetoothName(*name)) continue;
        for (const auto& source : device->sources()) {
            bool readable = false;
            const auto offline = offlineProperty(device->reference(), readable);
            // An unreadable property list ends the work on this device, whereas a list without the
            // offline entry just moves on to the next source.
            if (!readable) break;
            if (!offline) continue;
            // Looked up afresh for each source, because connecting the previous one may have added
            // the name.
            const bool listed = std::find(connectedDeviceNames_.begin(),
                                          connectedDeviceNames_.end(),
                                          *name) != connectedDeviceNames_.end();
            if (*offline == 0) {
                if (!listed) connectSource(*name, source->reference());
                continue;
            }
            const auto nameAgain = deviceName(device->reference());
            if (!nameAgain) break;
            const bool listedAgain = std::find(connectedDeviceNames_.begin(),
                                               connectedDeviceNames_.end(),
                                               *nameAgain) != connectedDeviceNames_.end();
            // Disconnects only if the name is connected, the device reports exactly 1 for offline,
            // and no other device of that name is online. Two units with the same name share one
            // entry, so without the last test an offline twin would close the connection of the
            // one still in use.
            if (!listedAgain || *offline != 1 || hasOnlineDevice(*nameAgain)) continue;
            disconnectSource(*nameAgain, source->reference());
        }
    }
}

// Nothing is recorded until the connection succeeds, so after a failure the name stays unlisted
// and the next refresh tries again.
void MidiControlManager::connectSource(const std::string& name, MIDIEndpointRef source) {
    InputConnection connection;
    // A failed port creation shows as a failed connection.
    MIDIInputPortCreate(midiClient_, "InputPort", &MidiControlManager::midiReadProc, this,
                        &connection.port);
    // The cell's address is given to the port as its connection context. It lives on the heap so
    // that the address stays the same when the connection is moved into the map below.
    connection.cell = std::make_unique<MIDIEndpointRef>(source);
    if (MIDIPortConnectSource(connection.port, source, connection.cell.get()) != noErr) {
        disposeConnection(connection);
        return;
    }
    auto previous = midiInputPorts_.find(name);
    // An entry left under this name is disposed of before it is overwritten; assigning over it
    // would lose the port reference with the port still open.
    if (previous != midiInputPorts_.end()) disposeConnection(previous->second);
    midiInputPorts_[name] = std::move(connection);
    connectedDeviceNames_.push_back(name);
    // Set for each source that connects; the transport is not checked here.
    isListeningToBTLEMidiPort = true;
    env_.registry->dispatchParamValue(IDs::appSideExclusive(), IDs::midiAssignModeAvailable(),
                                      BoolParamValue{true}, false);
}

// The name must be in connectedDeviceNames_, because erasing at end() is undefined;
// refreshMidiSources checks this before calling.
void MidiControlManager::disconnectSource(const std::string& name, MIDIEndpointRef source) {
    connectedDeviceNames_.erase(
        std::find(connectedDeviceNames_.begin(), connectedDeviceNames_.end(), name));
    auto entry = midiInputPorts_.find(name);
    if (entry != midiInputPorts_.end()) {
        MIDIPortDisconnectSource(entry->second.port, source);
        // One port per connection: the port goes with it, once no delivery runs on it.
        disposeConnection(entry->second);
        midiInputPorts_.erase(entry);
    }
    // The mode flags change only when the last port has gone. With two devices connected, losing
    // one leaves learning available and, if it was on, still active.
    if (!midiInputPorts_.empty()) return;
    isListeningToBTLEMidiPort = false;
    isInMidiAssignmentMode = false;
    env_.registry->dispatchParamValue(IDs::appSideExclusive(), IDs::midiAssignModeAvailable(),
                                      BoolParamValue{false}, false);
    env_.registry->dispatchParamValue(IDs::appSideExclusive(), IDs::midiAssignModeActive(),
                                      BoolParamValue{false}, false);
}

// Repeating the call has no effect: a port of 0 is skipped and the cell is already empty.
void MidiControlManager::disposeConnection(InputConnection& connection) {
    // Disposal waits for a delivery running on the port; only then may the cell go.
    if (connection.port != 0) MIDIPortDispose(connection.port);
    connection.port = 0;
    connection.cell.reset();
}

// The offline state belongs to the device but is checked once per source, so a device without
// sources does not count as online.
bool MidiControlManager::hasOnlineDevice(const std::string& name) const {
    for (const auto& device : zq::midi::MIDIDevice::all()) {
        const auto deviceNameRead = deviceName(device->reference());
        if (deviceNameRead && isVezurozerBluetoothName(*deviceNameRead)) continue;
        for (size_t i = 0, count = device->sources().size(); i < count; ++i) {
            bool readable = false;
            const auto offline = offlineProperty(device->reference(), readable);
            if (offline && *offline == 0 && deviceNameRead && *deviceNameRead == name)
                return true;
        }
    }
    return false;
}

// Copies the port references only. The ports remain owned by the manager and become invalid when
// their connection is disposed of.
std::map<std::string, MIDIPortRef> MidiControlManager::midiInputPorts() const {
    std::map<std::string, MIDIPortRef> ports;
    for (const auto& [name, connection] : midiInputPorts_) ports[name] = connection.port;
    return ports;
}

// ---- incoming control ----

void MidiControlManager::midiReadProc(const MIDIPacketList* list, void* readRefCon,
                                      void* connectionRefCon) {
    // readRefCon is the manager given when the port was created. connectionRefCon is the
    // connection's cell, which is tested for null but not otherwise used.
    if (list == nullptr || readRefCon == nullptr || connectionRefCon == nullptr) return;
    auto* manager = static_cast<MidiControlManager*>(readRefCon);
    // Packets vary in length, so the next one must be found from the current one with
    // MIDIPacketNext; indexing the array would be right for the first packet only.
    const ::MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
        manager->processMidiPacket(zq::midi::MIDIPacket(*packet));
}

// Runs on the thread that delivers MIDI, so the engine writes and preset loads are queued instead
// of being made here. Packets that arrive while a preset is loading are dropped, not kept for
// later.
void MidiControlManager::processMidiPacket(const zq::midi::MIDIPacket& packet) {
    if (devicePresetChangeIsProcessing) return;
    // Only the first message counts, from the packet's first three bytes.
    const int64_t kind = packet.status();
    const int64_t channel = packet.channel();
    const int64_t number = packet.data1();
    const int64_t value = packet.data2();
    // Read once, so that a change of mode during the call cannot have one packet handled partly as
    // learning and partly as control.
    const bool learning = isInMidiAssignmentMode;

    // 12 is the upper half of a program change status byte, 0xC0 to 0xCF. Such a message carries a
    // program number but no value.
    if (kind == 12) {
        if (learning) {
            const MidiProgramChangeAddress address{channel, number};
            // The same address is reported once in a row: pressing one program button again sends
            // nothing new until a different one has been seen or the memory is cleared.
            if (lastMidiProgramChangeReceived() == address) return;
            setLastMidiProgramChangeReceived(address);
            env_.registry->dispatchParamValue(
                IDs::appSideExclusive(), IDs::midiProgramChangeAvailableForAssignment(),
                DictionaryParamValue{
                    {{IDs::midiProgramChangeAvailableForAssignment_ChannelKey(),
                      PlatformValue::integer(channel)},
                     {IDs::midiProgramChangeAvailableForAssignment_ProgramChangeNumberKey(),
                      PlatformValue::integer(number)}}},
                false);
            return;
        }
        // The first program or control change handled outside learning forgets both remembered
        // addresses, so the next learning session reports the same control again.
        setLastMidiControllerReceived(std::nullopt);
        setLastMidiProgramChangeReceived(std::nullopt);
        std::optional<int64_t> presetIndex;
        {
            std::lock_guard lock(midiAssignmentLock_);
            for (const auto& [index, assignment] : tables_.devicePresetIndexMidiAssignments) {
                if (assignment.programChangeNumber == number && assignment.channel == channel) {
                    presetIndex = index;
                    break;
                }
            }
        }
        if (presetIndex) selectDevicePreset(*presetIndex);
        return;
    }
    // 11 is the upper half of a control change status byte, 0xB0 to 0xBF. Other kinds, such as
    // notes, are ignored and leave the remembered addresses alone.
    if (kind != 11) return;

    if (learning) {
        const MidiControllerAddress address{channel, number};
        // The value is not part of the address, so turning one knob from 0 to 127 is reported once
        // and not for each step.
        if (lastMidiControllerReceived() == address) return;
        setLastMidiControllerReceived(address);
        env_.registry->dispatchParamValue(
            IDs::appSideExclusive(), IDs::midiContinuousControllerAvailableForAssignment(),
            DictionaryParamValue{
                {{IDs::midiContinuousControllerAvailableForAssignment_ChannelKey(),
                  PlatformValue::integer(channel)},
                 {IDs::midiContinuousControllerAvailableForAssignment_CCNumberKey(),
                  PlatformValue::integer(number)}}},
            false);
        return;
    }
    setLastMidiControllerReceived(std::nullopt);
    setLastMidiProgramChangeReceived(std::nullopt);

    if (const auto target = assetParamAssignment(channel, number)) {
        const AssetParam& param = *target->assetParam;
        // Maps the controller range 0 to 127 onto the parameter's own minimum and maximum, using
        // the curve that the parameter names.
        const float engineValue = ParamControlUtils::paramValueFromControlValue(
            param.paramCurveIdentifier, target->groupID, param.engineID,
            static_cast<float>(value), 0.0f, 127.0f, param.minEngineValue, param.maxEngineValue);
        // The key names the parameter, so during a fast sweep a newer value replaces the one still
        // waiting. The lambda holds its own share of the parameter, which keeps it alive if the
        // binding is removed before the write runs.
        queueLatestWrite("param:" + target->groupID + "/" + target->assetParam->engineID,
                         [this, groupID = target->groupID, assetParam = target->assetParam,
                          engineValue] { sendAssetParamValue(groupID, *assetParam, engineValue); });
        return;
    }
    // The processor is called directly on this thread with the raw controller value, without
    // scaling or queueing. This branch does not return, so the slot and preset lookups below still
    // run.
    if (const auto processor = deviceSpecificMidiProcessorDelegate()) {
        if (const auto target = deviceSpecificAssignment(channel, number))
            processor->processDeviceSpecificControlChange(value, target->groupID,
                                                          target->paramID);
    }
    if (const auto slot = slotAssetAssignment(channel, number)) {
        applySlotAsset(*slot, value);
        return;
    }
    std::optional<int64_t> presetIndex;
    {
        std::lock_guard lock(midiAssignmentLock_);
        for (const auto& [index, assignment] : tables_.devicePresetIndexMidiAssignments) {
            if (assignment.continuousControllerNumber == number && assignment.channel == channel) {
                presetIndex = index;
                break;
            }
        }
    }
    // Every value of the controller selects the preset, 0 included.
    if (presetIndex) selectDevicePreset(*presetIndex);
}

// Divides the controller's range over the slot's assets and queues the one whose band holds the
// value. With fewer than two assets there is nothing to choose, and without an engine to read from
// nothing is sent.
void MidiControlManager::applySlotAsset(const SlotAssetLookup& slot, int64_t value) {
    const size_t count = slot.assets.size();
    if (count < 2) return;
    const auto get = env_.registry->paramValueGetDelegate();
    if (!get) return;
    const auto current = get->getStringValueForGroupID(slot.groupID, slot.paramID);
    // Equal bands, the last one taking the remainder at the top; never narrower than 1.
    const int64_t step = std::max<int64_t>(1, 128 / static_cast<int64_t>(count));
    // With 5 assets the step is 128 / 5 = 25: value 60 gives index 2, and value 127 gives 5, which
    // is capped to 4. The lower bound of 1 on the step prevents a division by zero for more than
    // 128 assets.
    const size_t index =
        value < step ? 0 : std::min(static_cast<size_t>(value / step), count - 1);
    // Many neighbouring values fall into one band; once the engine holds that band's asset, they
    // queue nothing more. If the current asset cannot be read, the write goes ahead.
    if (current && slot.assets[index] == *current) return;
    queueLatestWrite("slot:" + slot.groupID + "/" + slot.paramID, [this, slot, index] {
        sendSlotAsset(slot.groupID, slot.paramID, slot.assets, index);
    });
}

void MidiControlManager::selectDevicePreset(int64_t presetIndex) {
    // One preset load waits at most: a controller swept over its range loads its preset once.
    // The overlay is shown for a load newly queued, or when the waiting one changes preset.
    bool announce = false;
    {
        std::lock_guard lock(pendingWritesLock_);
        // An empty waitingPresetIndex_ differs from any index. If preset 3 is waiting, another
        // message for 3 shows nothing new, while one for 4 shows the overlay again and replaces
        // the waiting load.
        announce = waitingPresetIndex_ != presetIndex;
        waitingPresetIndex_ = presetIndex;
    }
    // Posted before the load is queued, so that showing the overlay is handed to the main queue
    // ahead of the hiding that loadDevicePreset posts at its end.
    if (announce) postToMain([this, presetIndex] { showPresetLoadingBlastShield(presetIndex); });
    queueLatestWrite("preset", [this, presetIndex] {
        {
            std::lock_guard lock(pendingWritesLock_);
            // Cleared as the load begins, so a later selection of the same preset counts as a new
            // load and shows its overlay again.
            waitingPresetIndex_.reset();
        }
        loadDevicePreset(presetIndex);
    });
}

// Keeps at most one waiting write per target: values 10, 11 and 12 that arrive before the queue
// gets to them end in a single write of 12. Returns true when a new block was queued and false
// when a waiting write was replaced.
bool MidiControlManager::queueLatestWrite(const std::string& target, std::function<void()> write) {
    {
        std::lock_guard lock(pendingWritesLock_);
        // A replaced write keeps the queue position of the first one, since its block is already
        // waiting there.
        const auto [entry, inserted] = pendingWrites_.insert_or_assign(target, std::move(write));
        (void)entry;
        if (!inserted) return false;
    }
    // The block captures the key and not the write, so it picks up whatever is newest when it
    // runs.
    concurrentMidiQueue_.async([this, target] {
        std::function<void()> latest;
        {
            std::lock_guard lock(pendingWritesLock_);
            const auto entry = pendingWrites_.find(target);
            if (entry == pendingWrites_.end()) return;
            latest = std::move(entry->second);
            // Removed before it runs, so a write that arrives during latest() finds no entry and
            // queues a block of its own instead of being lost.
            pendingWrites_.erase(entry);
        }
        // Called with the lock released: the preset write takes pendingWritesLock_ itself and
        // would otherwise deadlock.
        latest();
    });
    return true;
}

// Preset indexes start at 0 but are shown from 1, so index 0 reads "Loading Preset 1". Without a
// delegate nothing is shown.
void MidiControlManager::showPresetLoadingBlastShield(int64_t presetIndex) {
    if (const auto delegate = blastShieldDelegate())
        delegate->showBlastShield("Loading Preset " + std::to_string(presetIndex + 1), false);
}

void MidiControlManager::hidePresetLoadingBlastShield() {
    if (const auto delegate = blastShieldDelegate()) delegate->hideBlastShield();
}

// The flag is up for the whole setParamValue call, during which processMidiPacket drops incoming
// packets. The overlay is hidden only after the flag is down again, and through the main queue,
// like its showing.
void MidiControlManager::loadDevicePreset(int64_t presetIndex) {
    devicePresetChangeIsProcessing = true;
    env_.registry->setParamValue("systemState", "currentDevicePresetIndex",
                                 IntegerParamValue{presetIndex});
    devicePresetChangeIsProcessing = false;
    postToMain([this] { hidePresetLoadingBlastShield(); });
}

// The delegate is fetched when the write runs, not when it was queued; if the engine has gone by
// then, the value is dropped.
void MidiControlManager::sendAssetParamValue(const std::string& groupID,
                                             const AssetParam& assetParam, float value) {
    if (const auto set = env_.registry->paramValueSetDelegate())
        set->setFloatValue(value, groupID, assetParam.engineID, false);
}

// Works on the asset list copied when the write was queued, so the index still fits it even if the
// slot has been bound to another category since.
void MidiControlManager::sendSlotAsset(const std::string& groupID, const std::string& paramID,
                                       const std::vector<std::string>& assets, size_t index) {
    if (index >= assets.size()) return;
    if (const auto set = env_.registry->paramValueSetDelegate())
        set->setStringValue(assets[index], groupID, paramID, false);
}

// Runs a task on the main queue only if the manager still exists when its turn comes, which is why
// tasks may capture a bare this.
void MidiControlManager::postToMain(std::function<void()> task) {
    if (processExiting) return;
    // A weak reference, so that a waiting task does not keep the token alive and the reset in the
    // destructor is enough to cancel it.
    std::weak_ptr<int> alive = lifetime_;
    env_.mainQueue->async([alive, task = std::move(task)] {
        if (alive.lock()) task();
    });
}
