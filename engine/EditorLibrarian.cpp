/*
 * Runs the editing engine between a client program, the edit buffers it keeps per device key, and
 * the two device services of a connection. Initialize loads the model definitions and makes an
 * offline buffer; ConnectDevice finds or makes the device's buffer and starts the editor service,
 * whose handshake starts the librarian service, whose handshake attaches both to the buffer. Edits
 * go to the active buffer under editBufferLock_, while the service references have a lock of their
 * own. Releasing a connection is queued to an event thread, because it joins the services' threads
 * and a request may come from one of them.
 */
#include "EditorLibrarian.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "DeviceSpecificEditorLibUtils.h"
#include "EditBufferContext.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarianPreset.h"
#include "FileEnvelope.h"
#include "FirmwareServiceBase.h"
#include "IZeDorNotificationDelegate.h"
#include "IZeDorTunerDelegate.h"
#include "LibrarianFirmwareService.h"
#include "QorEditorLibUtils.h"
#include "ZqBuffer.h"
#include "ZqEditorNotifications.h"
#include "ZqEngineReach.h"
#include "ZqFile.h"
#include "ZqFileError.h"
#include "ZqFileSystem.h"
#include "ZqPath.h"
#include "ZqServiceNotifications.h"
#include "ZqSpecialFolder.h"
#include "ZqTime.h"
#include "ZqVariant.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"

namespace {

// The program's folder inside the user's cache folder.
constexpr char kCacheSubfolder[] = "Taloran/Qor Dozore";

// Also the answer for something that is not there: an unknown model in GetParamModel, or a group
// parameter or preset property that reads as null.
constexpr int32_t kBadArgument = -4;
// The engine has no active edit buffer (not initialised, or shut down).
constexpr int32_t kNotInitialized = -8002;
// Keyed parameter groups of a preset (the preset-level group is not among them).
constexpr int32_t kKeyedGroups = 0;
// GetGroupIDs lists this one first without a look into the preset, so it is there even when the
// preset has none of the utilities' groups.
constexpr const char* kGlobalGroup = "global";
// SetGroupParamValue treats this parameter name apart from the rest: the value goes as text to
// setAsset instead of to applyParamValue.
constexpr const char* kAssetParam = "@asset";
// Device-level parameters.
constexpr int32_t kNotConnected = -1;
// The name is none of the three kinds of setting that SetParamValue and GetParamValue try in turn.
constexpr int32_t kUnknownSetting = -8204;
// No service is held: nothing has been connected yet, or a disconnection has let go of it.
constexpr int32_t kServiceNotReady = -8207;
// The utilities' answer for a name that is no system setting.
constexpr int32_t kNoSetting = -2;
// Second argument of a disconnection queued behind the one being handled.
constexpr uint32_t kFollowUpDisconnection = 1;
// The one request key GetParamValue answers.
constexpr const char* kOriginalSlotQuery = "impulseResponseOriginalSlotIndex";

// The text of a variant that holds one; anything else reads as the empty text.
ZqString textOf(const ZqVariant& value) {
    // Numbers are not converted here: a numeric key becomes the empty text, while readPresetStore
    // turns one into its digits.
    const ZqString* text = value.string();
    // Two pointers can be null, the string inside the variant and the text inside the string, so
    // both are checked before the copy.
    return text != nullptr && text->text() != nullptr ? *text : ZqString("");
}
// Connection results and the option bit that carries the edited preset into a connection.
constexpr int32_t kNotInitialized0 = -8000;
// Also returned while the services of the previous connection are still being stopped, although
// the engine no longer refers to them.
constexpr int32_t kAlreadyConnected = -8001;
// Bit 0 of the editor's option word. ConnectDevice tests it to clone the preset being edited, and
// handshakeCompleted tests it again to choose between pushing and pulling.
constexpr uint32_t kOptionCarryPreset = 1;
// Directions for attachServices and syncWithDevice: push goes with a carried preset, pull with
// every other connection and with a preset switch made on the device.
constexpr uint32_t kPushToDevice = 0;
constexpr uint32_t kPullFromDevice = 1;

// Preset save and load.
constexpr int32_t kNotAnyURL = -1;
// The text did not parse as a URL, whereas kNotAnyURL is for one that parsed but names neither a
// file nor a device.
constexpr int32_t kBadURL = -8100;
// The URL is for the active device, but its object is not "preset" or its index is kNoIndex.
// kOtherDevice is decided before either of them is looked at.
constexpr int32_t kNotAPresetSlot = -8101;
constexpr int32_t kOtherDevice = -8102;
// All 32 bits set. It stands for an index that is not known, so devicePresetSlot does not take it
// as a slot number.
constexpr uint32_t kNoIndex = 0xFFFFFFFF;
constexpr const char* kTunerParam = "TunerEnable";

// A tone identity as the unsigned number it names; 0 for anything that names none.
uint64_t toneIdOf(const ZqVariant& value) {
    // There is no separate error: 0 covers both a value of the wrong kind and one that cannot be
    // read. A signed -5 gives 0, the text "42" gives 42 and the text "42a" gives 0.
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
        case kVarInt64: {
            // Only the 64-bit kind needs int64Value; the 8-bit and 32-bit kinds fit into toInt32
            // without loss.
            const int64_t number = value.type() == kVarInt64 ? value.int64Value() : value.toInt32();
            // A negative number would wrap in the cast, -1 to 18446744073709551615, so it is
            // treated as no identity.
            return number < 0 ? 0 : static_cast<uint64_t>(number);
        }
        case kVarUInt8:
        case kVarUInt32:
        case kVarBool:
            return value.toUInt32();
        case kVarUInt64:
            return value.uint64Value();
        case kVarString: {
            // Decimal digits only, read whole; anything else names no identity.
            const ZqString* text = value.string();
            if (text == nullptr || text->length() == 0) {
                return 0;
            }
            uint64_t number = 0;
            for (uint32_t i = 0; i < text->length(); ++i) {
                const char digit = text->text()[i];
                // The overflow test comes before the multiplication. After 1844674407370955161 a
                // digit 5 passes, since (UINT64_MAX - 5) / 10 is that same number and the result
                // is exactly UINT64_MAX; a digit 6 lowers the bound to 1844674407370955160 and the
                // text is refused. The character tests stand first, so the digit is 0 to 9 by the
                // time the bound is worked out.
                if (digit < '0' || digit > '9' || number > (UINT64_MAX - (digit - '0')) / 10) {
                    return 0;
                }
                number = number * 10 + static_cast<uint64_t>(digit - '0');
            }
            return number;
        }
        default:
            return 0;
    }
}

// How long Shutdown lets the event thread finish the event it is handling.
constexpr uint32_t kEventQueueStopMs = 5000;
constexpr uint32_t kReadBlockSize = 256;
// The most bytes read from a model-definition file of the resource folder (the shipped ones hold
// tens of kilobytes) and from the device-connection file (one small JSON object).
constexpr uint64_t kModelFileMaxBytes = uint64_t{16} << 20;
// In bytes this is 64 << 10, or 65536; the bound above is 16 << 20, or 16777216. readAll fails on
// a longer file, and the callers then treat it like one that cannot be read.
constexpr uint64_t kDeviceConnectionFileMaxBytes = uint64_t{64} << 10;

// The names the engine observes on its own center, in the order it registers for them.
constexpr const char* kObservedNames[] = {
    kZeDor_TaskProgress,
    kDevice_SettingChanged,
    kEditBuffer_ParamChanged,
    kEditBuffer_PropChanged,
    kEditBuffer_PresetContentsWillChange,
    kEditBuffer_PresetContentsDidChange,
    kEditBuffer_PresetSavedToDevice,
    kEditBuffer_DevicePresetChanged,
    kService_HandshakeComplete,
    kService_Aborting,
    kService_Closing,
};

// The engine that GetZqEditorLibrarian hands out again. The pointer owns nothing: replacing it
// leaves the old engine alive, and an engine's destructor clears it only if it still points to
// that engine.
std::atomic<EditorLibrarian*> gSharedEngine{nullptr};

// Travels through the folder walk as its untyped context; loadModelDefinitions opens the files
// only after the walk has ended.
struct ModelFiles {
    std::vector<ZqString> paths;
};

// Collects the regular files whose extension is exactly "models" (case matters).
bool collectModelFile(const ZqString& folder, const ZqString& name, bool isFolder, void* context) {
    // Every path through this callback returns true, so an entry that is passed over answers the
    // walk just like one that is taken.
    if (isFolder || name.text() == nullptr) {
        return true;
    }
    const std::string_view text(name.text(), name.length());
    const size_t dot = text.rfind('.');
    // The cut is at the last dot: "a.b.models" is taken, "a.models.bak" is not. The npos test has
    // to come first, because npos + 1 wraps to 0 and a file called just "models" would then match.
    if (dot != std::string_view::npos && text.substr(dot + 1) == "models") {
        static_cast<ModelFiles*>(context)->paths.push_back(ZqPath::join(folder, name));
    }
    return true;
}

// Byte i receives bits 8 * i to 8 * i + 7, whatever the machine's own byte order: 0x00000120 is
// stored as 20 01 00 00. The target must have room for four bytes.
void writeLittleEndian32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// A kind that differs from the interface version yields null, so a client built for another
// interface gets no engine at all. Otherwise the shared engine is returned, and made first if
// there is none.
IZqEditorLibrarian* GetZqEditorLibrarian(uint32_t kind, bool newInstance) {
    if (kind != IZqEditorLibrarian::kInterfaceVersion) {
        return nullptr;
    }
    if (newInstance) {
        // The engine that was shared lives on; it is simply no longer the one that is reached.
        EditorLibrarian::setShared(nullptr);
        // The fresh engine is not put in the shared place: a later call without newInstance does
        // not return it but makes and shares another one.
        return new EditorLibrarian(new QorEditorLibUtils());
    }
    if (EditorLibrarian* engine = EditorLibrarian::shared()) {
        return engine;
    }
    auto* engine = new EditorLibrarian(new QorEditorLibUtils());
    EditorLibrarian::setShared(engine);
    return engine;
}

// Takes over the utilities, which the destructor deletes, and one hold on the model definitions,
// which the destructor gives back. No file is read and no edit buffer made until Initialize.
EditorLibrarian::EditorLibrarian(DeviceSpecificEditorLibUtils* utilities)
    : dispatchQueue_(this), utils_(utilities) {
    modelDefs_ = ZqZeDorModelDefs::acquire();
    if (utils_ != nullptr) {
        const ImpulseResponseFormat format = utils_->getImpulseResponseFormat();
        // The utilities' format fills the front of a block of kIrFormatSize bytes. A format that
        // outgrew the block would overrun it in the memcpy, so the size is checked when compiling.
        static_assert(sizeof format <= kIrFormatSize);
        std::memcpy(irFormat_, &format, sizeof format);
        // The first four bytes hold the size of the whole block, not of the copied format. This
        // must follow the memcpy, which would otherwise overwrite it.
        writeLittleEndian32(irFormat_, kIrFormatSize);
    }
}

EditorLibrarian::~EditorLibrarian() {
    // Shutdown first: its disconnection still asks the utilities, and the edit buffers read the
    // model definitions until they are gone.
    Shutdown();
    // Comes after Shutdown, which ends the event thread that posts finishDevicePresetSwitch to
    // this queue. The wait has no limit because the queue calls back into this object, whose
    // members are about to go.
    dispatchQueue_.stop(kZqWaitForever);
    if (shared() == this) {
        setShared(nullptr);
    }
    // The definitions are withdrawn only if they are still the published ones and no other engine
    // is shared, since that one's users may be reading them. The shared pointer is cleared just
    // above so that this engine does not count as the other one.
    if (ZqZeDorRegistrations::publishedModelDefs() == modelDefs_ && shared() == nullptr) {
        ZqZeDorRegistrations::publishModelDefs(nullptr);
    }
    ZqZeDorModelDefs::release();
    modelDefs_ = nullptr;
    delete utils_;
    utils_ = nullptr;
}

EditorLibrarian* EditorLibrarian::shared() {
    return gSharedEngine.load();
}

// Changes everything that leads to the shared engine in one place: the pointer, the seam in the
// registrations, and the reach to the notification center and utilities. Null clears all of them.
// Neither the old engine nor the new one is destroyed or shut down.
void EditorLibrarian::setShared(EditorLibrarian* engine) {
    gSharedEngine.store(engine);
    ZqZeDorRegistrations::setSharedEngine(engine != nullptr ? &engine->seam_ : nullptr);
    if (engine != nullptr) {
        ZqEngineReach::set(&engine->notificationCenter_, engine->utils_);
    } else {
        ZqEngineReach::set(nullptr, nullptr);
    }
}

uint32_t EditorLibrarian::GetInterfaceVersion() {
    return kInterfaceVersion;
}

// The order matters. The definitions are loaded and published before the offline buffer is made,
// because its preset names models, and the last device's number is read before that preset's file
// name is chosen. The event thread starts last, when there is a buffer for its events to work on.
int32_t EditorLibrarian::Initialize(const ZqString& resourceFolder) {
    // The exchange lets one caller through. A further call returns 0 without looking at its
    // folder, even a different one, until Shutdown clears the flag.
    if (initialized_.exchange(true)) {
        return 0;
    }
    resourceFolder_ = resourceFolder;
    loadModelDefinitions();
    ZqZeDorRegistrations::publishModelDefs(modelDefs_);
    readLastDeviceId();

    // The offline edit buffer; a default preset that cannot be read leaves it empty.
    const ZqString presetPath =
        ZqPath::join(resourceFolder_, utils_->getDefaultPresetFileName(lastDeviceId_));
    // Built before the lock is taken, so that reading the preset file holds up no other user of
    // the edit buffers.
    auto* offline = new EditBufferContext(lastDeviceId_, 0, presetPath);
    editBufferLock_.lock();
    editBuffers_[ZqString(kOfflineKey)] = offline;
    activeEditBuffer_.store(offline);
    setActiveDeviceKey(ZqString(kOfflineKey));
    editBufferLock_.unlock();

    {
        std::lock_guard<std::mutex> guard(serviceReferencesLock_);
        editorService_.reset();
        librarianService_.reset();
    }
    // From here on handleNotification receives the names listed in kObservedNames.
    observeOwnNotifications(true);
    eventQueue_.start(this);
    return 0;
}

void EditorLibrarian::loadModelDefinitions() {
    ModelFiles files;
    // A definitions file may be a link to a copy elsewhere, as packaging tools lay resources out:
    // it is read as the file it leads to, within the same bound as any other.
    ZqFileSystem::walkFolder(resourceFolder_, false, &collectModelFile, &files, ZqFileSystem::WalkLinks::follow);
    for (const ZqString& path : files.paths) {
        ZqFile file(path);
        ZqBuffer text(kZqBufferGrowDoubling, kReadBlockSize);
        // A file that cannot be read or parsed is skipped. The models it adds join the end of
        // the active list; each is noted with its file, for the messages that name it.
        if (file.readAll(text, kModelFileMaxBytes) >= 0) {
            // Loading appends to the list, so the models between the two counts are this file's:
            // with 40 before and 43 after, indices 40, 41 and 42 are noted with this path.
            const uint32_t before = modelDefs_->getModelCount();
            if (modelDefs_->loadFromJSONText(text)) {
                for (uint32_t i = before; i < modelDefs_->getModelCount(); ++i) {
                    if (const ZqZeDorModelDefs::ModelDef* model = modelDefs_->getModelAt(i)) {
                        // The definition's address is the key under which presetRefusal later
                        // finds the file again; it compares pointers, not contents.
                        modelSources_.emplace_back(model->definition(), path);
                    }
                }
            }
        }
    }
}

// Copies the refused group and model out of the failed buffer under the preset's lock and leaves
// the wording to presetRefusal. It has to run before ConnectDevice deletes that buffer, the only
// place where the names are kept.
std::string EditorLibrarian::editBufferRefusal(EditBufferContext& failed, const ZqString& presetPath,
                                               int32_t fileResult, uint32_t deviceId,
                                               uint32_t deviceVersion) const {
    EditBufferContext::RefusedModel refused;
    EditorLibrarianPreset* preset = failed.lockPreset();
    preset->unknownModelOfLastImport(refused.group, refused.model);
    failed.unlockPreset();
    return presetRefusal(presetPath, " (the default preset)", refused, fileResult, failed.lastResult(), deviceId,
                         deviceVersion);
}

// Builds the sentence for the user from the most specific cause that applies: first a file that
// could not be read, then a model that the definitions keep from this device, then the kind of
// error in the result. The role is appended straight to the path, so it is either empty or brings
// its own leading space.
std::string EditorLibrarian::presetRefusal(const ZqString& presetPath, const char* role,
                                           const EditBufferContext::RefusedModel& refused, int32_t fileResult,
                                           int32_t result, uint32_t deviceId, uint32_t deviceVersion) const {
    const auto text = [](const ZqString& value) {
        return std::string(value.text() != nullptr ? value.text() : "", value.length());
    };
    const std::string preset = text(presetPath) + role;
    char device[48];
    // Device 255 becomes "the device 0x0000ff (255)". With eight hexadecimal and ten decimal
    // digits the text is 34 characters and its terminator, which fits into the 48 bytes.
    std::snprintf(device, sizeof device, "the device 0x%06x (%u)", deviceId, deviceId);
    // Said only where a file of the program's own resources is itself missing, unreadable or
    // damaged: installing again mends nothing that another definitions file, or a changed one,
    // decides, nor a file of the user's.
    std::string folder = text(resourceFolder_);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The added slash keeps neighbours apart: the folder "/a/res" owns "/a/res/x" but not
    // "/a/res2/x". Trailing slashes are cut first, or "/a/res/" would be compared as "/a/res//"
    // and own nothing. An empty folder owns no file.
    const bool ownResource = !folder.empty() && text(presetPath).rfind(folder + "/", 0) == 0;
    const std::string restores = ownResource ? "; installing the program again restores it" : "";
    if (fileResult < 0) {
        return preset + " cannot be read (file error " + std::to_string(fileResult) + ")" + restores;
    }
    // The result says that some model was refused, the name says which one. Without a name the
    // definitions cannot be asked, and the general sentence at the end is used.
    const bool unknownModel = result == EditorLibrarianPreset::kUnknownModel && refused.model.length() != 0;
    if (unknownModel && modelDefs_ != nullptr) {
        const ZqString& group = refused.group;
        const ZqString& model = refused.model;
        const std::string named =
            preset + " names the model \"" + text(model) + "\" in its group \"" + text(group) + "\", ";
        const ZqZeDorModelDefs::AbsenceReason why = modelDefs_->whyAbsent(model, deviceId, deviceVersion);
        std::string definitions = "the model definitions";
        // Looks for the file that the deciding definition came from. If no model decided, or none
        // of the noted ones matches, the general words stay.
        for (const auto& [definition, path] : modelSources_) {
            if (why.model != nullptr && definition == why.model->definition()) {
                definitions = text(path) + " (the model definitions)";
            }
        }
        switch (why.absence) {
            case ZqZeDorModelDefs::Absence::undefined:
                return named + "which no model definitions file in " + text(resourceFolder_) + " defines";
            case ZqZeDorModelDefs::Absence::devices:
                return named + "which " + definitions + " limits by its \"devices\" to devices other than " +
                       device;
            case ZqZeDorModelDefs::Absence::unreadableDevices:
                return named + "which " + definitions + " keeps from " + device +
                       " by a \"devices\" that cannot be read (it must be a list of device numbers, or of objects "
                       "with an \"id\")";
            case ZqZeDorModelDefs::Absence::excluded:
                return named + "which " + definitions + " excludes from " + device +
                       " by its \"exclude_devices\"";
            case ZqZeDorModelDefs::Absence::category:
                return named + "whose \"category\" in " + definitions + " is one that " + device +
                       " does not offer";
            // The definitions do offer the model to this device, so they are not the cause; the
            // general sentence below takes over with the error number.
            case ZqZeDorModelDefs::Absence::present:
                break;
        }
    }
    std::string what = "is refused";
    std::string remedy;
    // Only the codes for damaged content bring the advice to install again. A preset for another
    // device, or one that is too large, would come back from the installation unchanged.
    switch (result) {
        case kZeDorDeviceRefused:
            what = "is for a device that this family does not have (its \"device\")";
            break;
        case kZeDorMalformedFile:
        case kZeDorUnsupportedCompression:
        case kZeDorDigestMismatch:
        case kZeDorDecompressionFailed:
        case kZeDorWrongSchema:
        case kZeDorWrongVersion:
        case kZeDorMissingTone:
        case kZeDorEmptyData:
        case kZeDorMissingArgument:
            what = "is damaged: its content cannot be read as a preset";
            remedy = restores;
            break;
        case kZeDorTooLarge:
            what = "is too large to be read as a preset: it unfolds into more values than the reader takes";
            break;
        default:
            break;
    }
    // An unlisted code such as -9, for a path p without a role and device 255, reads "p is refused
    // for the device 0x0000ff (255) (error -9)".
    return preset + " " + what + " for " + device + " (error " + std::to_string(result) + ")" + remedy;
}

// Starts from the default device, so that a missing, overlong or malformed file, as on a first
// start, still leaves a number to choose the offline preset by. ConnectDevice writes the file.
void EditorLibrarian::readLastDeviceId() {
    lastDeviceId_ = utils_->getDefaultDeviceId();
    ZqFile file(utils_->getDeviceConnectionFilePath());
    ZqBuffer text(kZqBufferGrowDoubling, kReadBlockSize);
    if (file.readAll(text, kDeviceConnectionFileMaxBytes) < 0) {
        return;
    }
    ZqVariant parsed;
    if (ZqVariant::fromJSON(text, parsed)) {
        lastDeviceId_ = parsed.get("lastDeviceID").toUInt32();
    }
}

// One loop serves both directions, so Shutdown removes exactly the names that Initialize added. A
// name new to the list also needs its branch in handleNotification, or it is only forwarded, and
// then only if the active edit buffer sent it.
void EditorLibrarian::observeOwnNotifications(bool observe) {
    for (const char* name : kObservedNames) {
        if (observe) {
            notificationCenter_.addObserver(this, ZqString(name), nullptr);
        } else {
            notificationCenter_.removeObserver(this, ZqString(name), nullptr);
        }
    }
}

// Takes things down in the order of their use: the connection first, then the event thread, then
// the active pointer, and the edit buffers last. The initialized flag falls at the very end, so an
// Initialize that comes meanwhile starts nothing.
int32_t EditorLibrarian::Shutdown() {
    if (!initialized_.load()) {
        return 0;
    }
    // This detaches the edit buffer but only queues the release of the services, which may not
    // have happened by the time the queue is stopped.
    DisconnectDevice();
    // The stop goes ahead of events that still wait. A false answer means that 5000 ms passed and
    // the thread has not ended.
    if (!eventQueue_.stop(ZqZeDorThreadEventQueue::StopPlace::kFront, kEventQueueStopMs)) {
        // The event thread is still inside an event; nothing may run on it once Shutdown ends.
        eventQueue_.stop(ZqZeDorThreadEventQueue::StopPlace::kFront, kZqWaitForever);
    }
    // The stop dropped the disconnection the event thread had not taken yet: finish it here, so
    // that no device service or thread of one outlives Shutdown.
    if (editorService() != nullptr || librarianService() != nullptr) {
        // Done on the calling thread, as the event thread no longer exists.
        completeDisconnection(kReasonDisconnectDevice);
    }
    connected_.store(false);

    editBufferLock_.lock();
    // A call that takes the lock from now on finds no active buffer and gives up, while one that
    // held the lock has finished with its buffer.
    activeEditBuffer_.store(nullptr);
    editBufferLock_.unlock();
    // A load that let the lock go while it pushed its preset still uses its edit buffer: the
    // buffers go only once it has taken the lock back and let it go for good.
    editBufferLock_.waitForReleasedWork();
    // Taking the lock and letting it go at once only serves to wait: it succeeds when the last
    // holder is done.
    editBufferLock_.lock();
    editBufferLock_.unlock();
    observeOwnNotifications(false);

    // Destroyed without any lock held: each waits for its own worker and loops.
    for (auto entry = editBuffers_.begin(); !entry.atEnd(); ++entry) {
        // The pointer is cleared along with the delete, so the map holds no dangling entry until
        // removeAll empties it.
        delete entry.value();
        entry.value() = nullptr;
    }
    editBuffers_.removeAll();
    initialized_.store(false);
    return 0;
}

// The text and the number are changed under one lock. PresetModelSeam gives them out as the
// application's name and version.
int32_t EditorLibrarian::SetClientInfo(const ZqString& text, uint32_t number) {
    std::lock_guard<std::mutex> guard(clientInfoLock_);
    clientInfoText_ = text;
    clientInfoNumber_ = number;
    return 0;
}

ZqString EditorLibrarian::GetClientInfoText() {
    std::lock_guard<std::mutex> guard(clientInfoLock_);
    return clientInfoText_;
}

uint32_t EditorLibrarian::GetClientInfoNumber() {
    std::lock_guard<std::mutex> guard(clientInfoLock_);
    return clientInfoNumber_;
}

// Returns 1 when a handshake is under way, 0 when a device is set up without ports, and a negative
// code on refusal. After 1 the connection can be used only once kZeDor_Connect reports 0. In both
// arrays the editor's entry comes first and the librarian's second; options may be null and then
// count as 0.
int32_t EditorLibrarian::ConnectDevice(const ZqString& deviceKey, uint32_t deviceId,
                                       uint32_t firmwareVersion, const uint32_t options[2],
                                       IDevicePort* const ports[2], uint32_t interfaceVersion) {
    // This refusal is told by the return value alone and changes nothing, unlike the two below,
    // which also report -1 to the delegate.
    if (interfaceVersion != kInterfaceVersion) {
        return kBadArgument;
    }
    editorServiceOptions_.store(options != nullptr ? options[0] : 0);
    librarianServiceOptions_.store(options != nullptr ? options[1] : 0);
    utils_->setDeviceId(deviceId);
    if (!initialized_.load()) {
        report(kZeDor_Connect, ZqVariant(int32_t{-1}));
        return kNotInitialized0;
    }
    // The counter covers the time in which completeDisconnection has already emptied the
    // references but the old services' threads may still be running.
    if (editorService() != nullptr || librarianService() != nullptr ||
        servicesStopping_.load() != 0) {
        report(kZeDor_Connect, ZqVariant(int32_t{-1}));
        return kAlreadyConnected;
    }

    ZqString key = deviceKey;
    if (key.length() == 0) {
        // Device number 255 without a key gets the key "000000ff". Two devices with the same
        // number and no key therefore share one edit buffer.
        key.format("%08x", deviceId);
    }
    std::unique_ptr<EditorLibrarianPreset> carried;
    EditBufferContext* failed = nullptr;
    int32_t result = 0;
    // A device met for the first time starts from the default preset of its own family (acoustic
    // or electric), whose models the definitions give it: its file is read before the edit
    // buffers' lock is taken.
    const ZqString presetFile = ZqPath::join(resourceFolder_, utils_->getDefaultPresetFileName(deviceId));
    const EditBufferContext::PresetFile defaultPreset = EditBufferContext::readPresetFile(presetFile);
    editBufferLock_.lock();
    // The preset edited so far goes along when the editor's option word asks for it.
    if (EditBufferContext* active = activeEditBuffer_.load();
        active != nullptr && (editorServiceOptions_.load() & kOptionCarryPreset) != 0) {
        EditorLibrarianPreset* preset = active->lockPreset();
        // A copy is carried, because the original stays with its edit buffer, to which a later
        // connection may return.
        carried.reset(static_cast<EditorLibrarianPreset*>(preset->clone()));
        active->unlockPreset();
    }
    setActiveDeviceKey(key);
    auto found = editBuffers_.find(key);
    if (!found.atEnd()) {
        // A known key goes on with its buffer as it was left; the default preset read above is
        // then not used.
        activeEditBuffer_.store(found.value());
    } else {
        uint32_t filteredVersion = 0;
        // The definitions are narrowed to one device at a time. They are turned to the new device
        // just while its default preset is imported and then put back, since they change over for
        // good only when the handshake succeeds or when there are no ports. The version in force
        // is kept throughout.
        const uint32_t filteredId =
            modelDefs_ != nullptr ? modelDefs_->getDevice(&filteredVersion) : 0;
        if (modelDefs_ != nullptr) {
            modelDefs_->setDevice(deviceId, filteredVersion);
        }
        auto* created = new EditBufferContext(deviceId, firmwareVersion, defaultPreset);
        if (modelDefs_ != nullptr) {
            modelDefs_->setDevice(filteredId, filteredVersion);
        }
        result = created->lastResult();
        if (result >= 0) {
            // Only a buffer whose preset was accepted enters the map. After a refusal the active
            // buffer is still the earlier one, and the next attempt with this key builds a new
            // buffer.
            editBuffers_[key] = created;
            activeEditBuffer_.store(created);
        } else {
            failed = created;
        }
    }
    // Assigned even when null, so that a preset left over from an attempt that never completed its
    // handshake cannot slip into this connection.
    carriedPreset_ = std::move(carried);
    editBufferLock_.unlock();
    if (failed != nullptr) {
        // Said before the edit buffer goes, by the engine, which alone knows what in the default
        // preset it refused: without a device's edit buffer nothing can be edited, and a caller
        // that waits for the connection's outcome is told.
        uint32_t filteredVersion = 0;
        // The filter was put back with its version unchanged, so this is the version the default
        // preset was judged with.
        if (modelDefs_ != nullptr) {
            modelDefs_->getDevice(&filteredVersion);
        }
        ZqVariant refusal(kVarDictionary);
        refusal["result"] = ZqVariant(result);
        refusal["reason"] = ZqVariant(editBufferRefusal(*failed, presetFile, defaultPreset.result,
                                                        deviceId, filteredVersion)
                                          .c_str());
        // Destroyed without a lock held; the key stays the new one.
        delete failed;
        report(kZeDor_ConnectRefused, refusal);
        return result;
    }
    // -1 means that no switch is queued. A number left from an earlier connection would make
    // devicePresetChanged merely replace it and queue no event.
    pendingPresetIndex_.store(-1);

    // Without both ports the device is edited offline. The client is told of success, but
    // IsConnected stays false, and since no handshake will bring a version, the definitions are
    // narrowed with version 0.
    if (ports == nullptr || ports[0] == nullptr || ports[1] == nullptr) {
        {
            std::lock_guard<std::mutex> guard(serviceReferencesLock_);
            disconnectionReported_ = false;
        }
        connected_.store(false);
        if (modelDefs_ != nullptr) {
            modelDefs_->setDevice(deviceId, 0);
        }
        report(kZeDor_Connect, ZqVariant(int32_t{0}));
        return 0;
    }

    const ZqString tablePath =
        ZqPath::join(resourceFolder_, utils_->getSymbolTableFileName(deviceId, firmwareVersion));
    // The cached copy of the device's table can always be fetched again: it lives in the user's
    // cache folder, in a folder of the program's own that is made when the copy is written.
    ZqString cachePath;
    ZqString cacheFolder;
    if (ZqFileSystem::getCacheFolder(cacheFolder) >= 0) {
        cachePath = ZqPath::join(ZqPath::join(cacheFolder, kCacheSubfolder),
                                 utils_->getSymbolTableCacheKey(deviceId));
    }
    // Both services are made here, but only the editor's is started below; handshakeCompleted
    // starts the librarian's once the editor is ready.
    auto editor = std::make_shared<EditorFirmwareService>(
        tablePath, cachePath, deviceId, firmwareVersion, editorServiceOptions_.load(), ports[0]);
    auto librarian = std::make_shared<LibrarianFirmwareService>(
        tablePath, cachePath, deviceId, firmwareVersion, librarianServiceOptions_.load(), ports[1]);
    {
        std::lock_guard<std::mutex> guard(serviceReferencesLock_);
        // Stored before start is called: the handshake may complete before start returns, and
        // handshakeCompleted recognises the sender by these references.
        editorService_ = editor;
        librarianService_ = librarian;
        // Numbers the connections, so that a queued follow-up can tell whether a disconnect was
        // asked for this one or for an earlier one. Clearing the flag below allows this connection
        // its one report of a disconnection.
        ++servicesGeneration_;
        disconnectionReported_ = false;
    }
    // The handshake's outcome comes as "Service_HandshakeComplete". A start that fails (the
    // device let go of its port while this connection was being made) ends the connection as a
    // failed handshake does, so that the device, plugged in again, can be connected at once.
    result = editor->start();
    if (result < 0) {
        detachActiveEditBuffer();
        queueDisconnection(kReasonHandshakeFailed);
        report(kZeDor_Connect, ZqVariant(result));
        return result;
    }
    // Read back by readLastDeviceId at the next Initialize. This comes after the start, so a
    // device that could not be started does not become the remembered one.
    ZqVariant remembered(kVarDictionary);
    remembered["lastDeviceID"] = ZqVariant(deviceId);
    ZqBuffer text(kZqBufferGrowDoubling, kReadBlockSize);
    if (remembered.toJSON(text)) {
        // Its failures are ignored: the next start-up then falls back to the default device.
        writeFileSafely(text, utils_->getDeviceConnectionFilePath());
    }
    return 1;
}

// Returns 1 with or without a connection. The edit buffer is detached before the return, whereas
// the services are stopped later on the event thread; kZeDor_Disconnect tells the client of the
// end.
int32_t EditorLibrarian::DisconnectDevice() {
    detachActiveEditBuffer();
    queueDisconnection(kReasonDisconnectDevice);
    return 1;
}

bool EditorLibrarian::IsConnected() {
    return connected_.load();
}

void EditorLibrarian::SetNotificationDelegate(IZeDorNotificationDelegate* delegate, void* context) {
    notifications_.set(delegate, context);
}

int32_t EditorLibrarian::SetOption(int32_t optionId, const ZqVariant& value) {
    if (optionId != kOptionCompressSetlists) {
        return kBadArgument;
    }
    compressSetlists_.store(value.toBool());
    return 0;
}

int32_t EditorLibrarian::GetOption(int32_t optionId, ZqVariant* out) {
    if (out == nullptr) {
        return kBadArgument;
    }
    *out = ZqVariant();
    // The output was cleared before the option is checked, so an unknown one leaves a null and not
    // an old value.
    if (optionId != kOptionCompressSetlists) {
        return kBadArgument;
    }
    *out = ZqVariant(compressSetlists_.load());
    return 0;
}

void EditorLibrarian::ReservedNoOperationA() {}
void EditorLibrarian::ReservedNoOperationB() {}
int32_t EditorLibrarian::Unsupported01() {
    return kNotSupported;
}

int32_t EditorLibrarian::SetParamValue(const ZqVariant& paramId, const ZqVariant& value) {
    return SetParamValue(paramId, value, nullptr);
}

// A name that the utilities intercept ends here with 0. Otherwise three kinds are tried in a fixed
// order: edit buffer settings, set on the active buffer; named device settings, set by parameter
// and group; and system settings, set by number.
int32_t EditorLibrarian::SetParamValue(const ZqVariant& paramId, const ZqVariant& value,
                                       const ZqString*) {
    // The reference keeps the service alive for this call even if a disconnection lets go of it.
    const std::shared_ptr<EditorFirmwareService> editor = editorService();
    if (editor == nullptr) {
        return kServiceNotReady;
    }
    const ZqString name = textOf(paramId);
    if (utils_->interceptsParamSet(name, ZqVariant(value))) {
        return 0;
    }
    if (utils_->isEditBufferSetting(name)) {
        // The service reference exists from the moment ConnectDevice stores it, but the connection
        // stands only after both handshakes. This kind of setting needs the latter.
        if (!IsConnected()) {
            return kNotConnected;
        }
        // When the utilities handle the setting themselves, no change is reported from here. The
        // edit buffer below gets the value in both cases.
        if (!utils_->handlesEditBufferSetting(name)) {
            ZqVariant payload(kVarDictionary);
            payload["onDevice"] = ZqVariant(false);
            payload["groupID"] = ZqVariant(utils_->getVolumeGroup(name));
            payload["paramID"] = paramId;
            payload["value"] = value;
            // Goes straight to the delegate. Posted on the center without a sender, it would be
            // dropped by forward.
            report(kEditBuffer_ParamChanged, payload);
        }
        if (EditBufferContext* active = activeEditBuffer_.load()) {
            active->setGlobalParamValue(name.text(), value);
        }
        return 0;
    }
    if (utils_->isNamedDeviceSetting(name)) {
        return editor->setParamByName(utils_->getDeviceParamForSetting(name),
                                      utils_->getDeviceGroupForSetting(name), value, false);
    }
    const int32_t index = utils_->getSystemParamId(name);
    if (index == kNoSetting) {
        return kUnknownSetting;
    }
    const int32_t result = editor->setSystemSetting(static_cast<uint32_t>(index), value);
    // Announced only after the device service accepted the value. Other observers of the center
    // hear it; the engine's own forward drops it, because it carries no sender.
    if (result >= 0) {
        ZqVariant payload(kVarDictionary);
        payload["onDevice"] = ZqVariant(false);
        payload["setting"] = ZqVariant(name);
        payload["value"] = value;
        notificationCenter_.post(kDevice_SettingChanged, nullptr, payload);
    }
    return result;
}

// A dictionary asks for the slot an impulse response came from; anything else is a setting's name,
// looked up in the same order as in SetParamValue. Both forms need the editor service, even though
// the slot query is answered by the utilities.
int32_t EditorLibrarian::GetParamValue(const ZqVariant& request, ZqVariant& out) {
    const std::shared_ptr<EditorFirmwareService> editor = editorService();
    if (editor == nullptr) {
        return kServiceNotReady;
    }
    if (request.dictionary() != nullptr) {
        const ZqString key(request.get("paramID"), false);
        if (key.text() == nullptr || std::strcmp(key.text(), kOriginalSlotQuery) != 0) {
            return kBadArgument;
        }
        const uint32_t index = request.get("index").toUInt32();
        ZqVariant slot;
        // An index without a recorded source answers with itself: if none is known for 7, the
        // result is 7.
        out = utils_->getImpulseResponseSourceSlot(index, &slot) == 0 ? ZqVariant(slot.toUInt32())
                                                                      : ZqVariant(index);
        return 0;
    }
    out = ZqVariant();
    const ZqString name = textOf(request);
    if (utils_->isEditBufferSetting(name)) {
        // The value is asked from the device, with an empty block name, and not taken from the
        // edit buffer.
        return editor->getParamByName(name, ZqString(""), &out);
    }
    if (utils_->isNamedDeviceSetting(name)) {
        return editor->getParamByName(utils_->getDeviceParamForSetting(name),
                                      utils_->getDeviceGroupForSetting(name), &out);
    }
    const int32_t index = utils_->getSystemParamId(name);
    if (index == kNoSetting) {
        return kUnknownSetting;
    }
    return editor->getSystemSetting(static_cast<uint32_t>(index), &out);
}

int32_t EditorLibrarian::GetModelIDs(ZqArray<ZqVariant>& out) {
    out.removeAll();
    const uint32_t count = modelDefs_ != nullptr ? modelDefs_->getModelCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ZqZeDorModelDefs::ModelDef* model = modelDefs_->getModelAt(i);
        // A missing model still adds an entry, a null, so positions in the list match the indices
        // of getModelAt.
        out.append(model != nullptr ? model->getValue("symbolicID") : ZqVariant());
    }
    return 0;
}

int32_t EditorLibrarian::GetParamModel(const ZqVariant& modelId, ZqVariant& out) {
    // On refusal the caller finds an empty dictionary here, not a null.
    out = ZqVariant(kVarDictionary);
    const ZqZeDorModelDefs::ModelDef* model =
        modelDefs_ != nullptr ? modelDefs_->findModel(textOf(modelId)) : nullptr;
    if (model == nullptr || model->definition() == nullptr ||
        model->definition()->dictionary() == nullptr) {
        return kBadArgument;
    }
    out = *model->definition();
    return 0;
}

int32_t EditorLibrarian::GetParamRange(const ZqVariant& modelId, const ZqVariant& paramId,
                                       ZqVariant& out, int32_t stereo) {
    out = ZqVariant(kVarDictionary);
    const ZqZeDorModelDefs::ModelDef* model =
        modelDefs_ != nullptr ? modelDefs_->findModel(textOf(modelId)) : nullptr;
    if (model == nullptr) {
        return kBadArgument;
    }
    const ZqZeDorModelDefs::ParamDef* param = model->findParamDef(textOf(paramId));
    if (param == nullptr || param->definition() == nullptr ||
        param->definition()->dictionary() == nullptr) {
        return kBadArgument;
    }
    out = *param->definition();
    // With a min of 0, a max of 1 and only max_stereo given, as 2, the stereo answer is min 0 and
    // max 2. The stereo members themselves also stay in the result.
    if (stereo != 0) {
        // Only the stereo members the definition has replace their plain counterparts.
        for (const auto& [plain, stereoKey] :
             {std::pair{"min", "min_stereo"}, std::pair{"max", "max_stereo"},
              std::pair{"default", "default_stereo"}}) {
            const ZqVariant& value = param->definition()->get(stereoKey);
            if (!value.isNull()) {
                out[plain] = value;
            }
        }
    }
    return 0;
}

int32_t EditorLibrarian::Unsupported02() {
    return kNotSupported;
}
bool EditorLibrarian::GetDirtyState() {
    // The active buffer is loaded and used under this lock, so Shutdown cannot destroy it in
    // between. The lock is released by hand, so a return added between the two calls needs its own
    // unlock.
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    const bool dirty = active != nullptr && active->getDirtyState();
    editBufferLock_.unlock();
    return dirty;
}

void EditorLibrarian::SetDirtyState(bool dirty) {
    editBufferLock_.lock();
    if (EditBufferContext* active = activeEditBuffer_.load()) {
        active->setDirtyState(dirty);
    }
    editBufferLock_.unlock();
}

int32_t EditorLibrarian::Unsupported03() {
    return kNotSupported;
}

int32_t EditorLibrarian::ForwardToUnsupported04(const ZqVariant& argument) {
    return Unsupported04(argument);
}

int32_t EditorLibrarian::Unsupported04(const ZqVariant&) {
    return kNotSupported;
}
int32_t EditorLibrarian::GetGroupIDs(const ZqString*, ZqArray<ZqVariant>& out) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    // The preset's lock is taken inside the edit buffers' lock, as in ConnectDevice, and released
    // first. Taking them the other way round elsewhere could deadlock.
    EditorLibrarianPreset* preset = active->lockPreset();
    out.removeAll();
    out.append(ZqVariant(kGlobalGroup));
    const ZqArray<ZqString> names = utils_->getGroupNames();
    for (uint32_t i = 0; i < names.count(); ++i) {
        const ZqVariant key(names[i]);
        // The names come from the utilities and their order is kept; one that the current preset
        // does not have is left out.
        if (preset->findGroup(kKeyedGroups, key) != nullptr) {
            out.append(key);
        }
    }
    active->unlockPreset();
    editBufferLock_.unlock();
    return 0;
}

int32_t EditorLibrarian::GetGroupParamIDs(const ZqString*, const ZqVariant& groupId,
                                          ZqArray<ZqVariant>& out, uint32_t) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    EditorLibrarianPreset* preset = active->lockPreset();
    out.removeAll();
    // An unknown group is no error: the list stays empty and the result is 0.
    if (const ZqZeDorParamGroup* group = preset->findGroup(kKeyedGroups, groupId)) {
        for (uint32_t i = 0; i < group->getParamCount(); ++i) {
            ZqVariant key;
            ZqVariant value;
            if (group->getParamAt(i, key, value)) {
                out.append(key);
            }
        }
    }
    active->unlockPreset();
    editBufferLock_.unlock();
    return 0;
}

int32_t EditorLibrarian::GetGroupParamIDs(const ZqString* dev, const ZqVariant& groupId,
                                          ZqArray<ZqVariant>& out) {
    return GetGroupParamIDs(dev, groupId, out, 0);
}

int32_t EditorLibrarian::SetGroupParamValue(const ZqString* dev, const ZqVariant& groupId,
                                            const ZqVariant& paramId, const ZqVariant& value) {
    return SetGroupParamValue(dev, groupId, paramId, value, 0);
}

int32_t EditorLibrarian::SetGroupParamValue(const ZqString*, const ZqVariant& groupId,
                                            const ZqVariant& paramId, const ZqVariant& value,
                                            uint32_t) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    const ZqString group = textOf(groupId);
    const ZqString param = textOf(paramId);
    // For "@asset" the value is read as text, so one that holds no text arrives as the empty name.
    // Each other parameter passes its value on in the type it came in.
    const int32_t result =
        std::strcmp(param.text(), kAssetParam) == 0
            ? active->setAsset(group.text(), textOf(value).text(), true)
            : active->applyParamValue(group.text(), param.text(), value, false, true, true);
    editBufferLock_.unlock();
    return result;
}

int32_t EditorLibrarian::Unsupported05() {
    return kNotSupported;
}

int32_t EditorLibrarian::GetGroupParamValue(const ZqString*, const ZqVariant& groupId,
                                            const ZqVariant& paramId, ZqVariant& out) {
    out = ZqVariant();
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    out = active->getGroupParamValue(textOf(groupId).text(), textOf(paramId).text());
    editBufferLock_.unlock();
    // A value can be absent in two ways, as a null or as a text variant without a string. A number
    // 0 counts as found.
    const bool none = out.isNull() || (out.type() == kVarString && out.string() == nullptr);
    return none ? kBadArgument : 0;
}

int32_t EditorLibrarian::Unsupported06(const ZqString*, const ZqString&, const ZqString&,
                                       uint32_t* out) {
    if (out != nullptr) {
        *out = 0;
    }
    return kNotSupported;
}

int32_t EditorLibrarian::SetPresetProperty(const ZqVariant& key, const ZqVariant& value) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    const int32_t result = active->setPresetProperty(textOf(key).text(), &value, true);
    editBufferLock_.unlock();
    return result;
}

int32_t EditorLibrarian::GetPresetProperty(const ZqVariant& key, ZqVariant* out) {
    return readPresetStore(key, out, &EditBufferContext::getPresetProperty);
}

int32_t EditorLibrarian::SetPresetTag(const ZqVariant& tagId, const ZqVariant& value) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    const int32_t result = active->setPresetTag(textOf(tagId).text(), value);
    editBufferLock_.unlock();
    return result;
}

int32_t EditorLibrarian::GetPresetTag(const ZqVariant& tagId, ZqVariant* out) {
    return readPresetStore(tagId, out, &EditBufferContext::getPresetTag);
}

// The common body of GetPresetProperty and GetPresetTag, which differ only in the getter passed as
// a member pointer. The output may be null, for a caller who only asks whether the key exists;
// otherwise it is cleared first and stays null on failure.
int32_t EditorLibrarian::readPresetStore(const ZqVariant& key, ZqVariant* out,
                                         ZqVariant (EditBufferContext::*read)(const char*)) {
    if (out != nullptr) {
        *out = ZqVariant();
    }
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    // Any key reads as its text: numbers in decimal.
    const ZqString text(key, false);
    const ZqVariant value = (active->*read)(text.text() != nullptr ? text.text() : "");
    editBufferLock_.unlock();
    if (out != nullptr) {
        *out = value;
    }
    return value.isNull() ? kBadArgument : 0;
}
int32_t EditorLibrarian::Unsupported07() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported08() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported09() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported10() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported11() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported12() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported13() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported14() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported15() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported16() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported17() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported18() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported19() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported20() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported21() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported22() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported23() {
    return kNotSupported;
}
int32_t EditorLibrarian::ReservedSuccess() {
    return 0;
}
int32_t EditorLibrarian::Unsupported24() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported25() {
    return kNotSupported;
}

int32_t EditorLibrarian::SetPresetDataPropertyForward(ZqBuffer* presetText, const ZqVariant& key,
                                                      const ZqVariant& value) {
    return SetPresetDataProperty(presetText, key, value);
}

int32_t EditorLibrarian::GetPresetDataPropertyForward(const ZqBuffer& presetText,
                                                      const ZqVariant& key, ZqVariant* out) {
    return GetPresetDataProperty(presetText, key, out);
}

int32_t EditorLibrarian::SavePreset(const ZqString& url) {
    return movePreset(url, false);
}
int32_t EditorLibrarian::Unsupported26() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported27() {
    return kNotSupported;
}
int32_t EditorLibrarian::LoadPreset(const ZqString& url) {
    return movePreset(url, true);
}

// Serves SavePreset and LoadPreset in three steps: a file is read without the lock, the edit
// buffer works under it, and a file is written after it. A device slot needs only the middle step.
// A URL of any other type ends with kNotAnyURL.
int32_t EditorLibrarian::movePreset(const ZqString& url, bool load) {
    // A first look without the lock, which spares reading a file for nothing. The pointer is
    // loaded again under the lock, since Shutdown may come in between.
    if (activeEditBuffer_.load() == nullptr) {
        return kNotInitialized;
    }
    ZqURLFields fields;
    const bool parsed = ParseObjectURL(url, fields);
    // A text that is no URL gets type 0 and goes on; it is refused with kBadURL only below, so a
    // missing edit buffer is reported ahead of it.
    const uint32_t type = parsed ? ZqURLField(fields, "type").toUInt32() : 0;
    const bool file = parsed && type == kZqURLTypeFile;
    const ZqString path = file ? textOf(ZqURLField(fields, "path")) : ZqString();
    ZqBuffer text(kZqBufferGrowDoubling, kReadBlockSize);
    // A file is read before the edit buffers' lock is taken and written after it is let go: a
    // slow, huge or hostile file never holds a reader of the edit buffer.
    if (file && load) {
        if (const int32_t read = readFileWhole(path, kPresetFileMaxBytes, text); read < 0) {
            // The code is passed twice on purpose: as a negative file result it makes
            // presetRefusal say that the file cannot be read, and as the result it reaches the
            // delegate.
            reportLoadRefusal(path, EditBufferContext::RefusedModel(), read, read);
            return read;
        }
    }
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        editBufferLock_.unlock();
        return kNotInitialized;
    }
    int32_t result = kNotAnyURL;
    uint32_t index = 0;
    EditBufferContext::RefusedModel refused;
    if (!parsed) {
        result = kBadURL;
    } else if (file) {
        // Saving, the modified flag goes as soon as the text is made, before the file is written.
        result = load ? active->loadPresetText(text, &editBufferLock_, &refused)
                      : active->savePresetText(true, text);
    } else if (type == kZqURLTypeDevice) {
        result = devicePresetSlot(fields, index);
        // The index may be used only after a 0; with any other answer the slot was not accepted,
        // and that answer is returned.
        if (result == 0) {
            result = load ? active->loadDevicePreset(index) : active->saveToDeviceSlot(true, index);
        }
    }
    // Only a load changes where the preset is said to come from; after a save the earlier URL
    // stays.
    if (load && result >= 0) {
        active->setCurrentPresetUrl(url);
    }
    editBufferLock_.unlock();
    // The text was made under the lock and is the caller's own copy by now, so writing it can take
    // its time. A failed write becomes the result of the save.
    if (file && !load && result >= 0) {
        result = writeFileSafely(text, path);
    }
    // Told after the lock is released, so a delegate that calls back into the engine can take it.
    // A refused device slot is told by the return value alone.
    if (file && load && result < 0) {
        reportLoadRefusal(path, refused, 0, result);
    }
    return result;
}

void EditorLibrarian::reportLoadRefusal(const ZqString& path, const EditBufferContext::RefusedModel& refused,
                                        int32_t fileResult, int32_t result) {
    // Against the device the definitions are narrowed to: the one whose edit buffer is active.
    uint32_t version = 0;
    const uint32_t device = modelDefs_ != nullptr ? modelDefs_->getDevice(&version) : 0;
    ZqVariant refusal(kVarDictionary);
    refusal["result"] = ZqVariant(result);
    refusal["path"] = ZqVariant(path);
    // The role is empty, as this preset is one the caller named and not the default one.
    refusal["reason"] = ZqVariant(presetRefusal(path, "", refused, fileResult, result, device, version).c_str());
    report(kZeDor_LoadRefused, refusal);
}
int32_t EditorLibrarian::GetPresetData(ZqBuffer* out, int32_t form) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    // Stands unless an active buffer is found. After that a missing output is refused before an
    // unknown form.
    int32_t result = kNotInitialized;
    if (active != nullptr) {
        // Only the file text: the readable dump of the device state has no caller.
        result = out == nullptr ? kBadArgument
                 : form != 0    ? kNotSupported
                                : active->savePresetText(true, *out);
    }
    editBufferLock_.unlock();
    return result;
}

int32_t EditorLibrarian::LoadPresetData(const ZqBuffer& text) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    int32_t result = kNotInitialized;
    if (active != nullptr) {
        // The lock is handed along because the load lets it go while it pushes the preset to the
        // device and takes it back afterwards. Shutdown waits for such work before it destroys the
        // buffer.
        result = active->loadPresetText(text, &editBufferLock_);
        // Only a plain success forgets where the preset came from.
        if (result == 0) {
            active->setCurrentPresetUrl(ZqString(""));
        }
    }
    editBufferLock_.unlock();
    return result;
}

ZqString EditorLibrarian::GetPresetUrl() {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    const ZqString url = active != nullptr ? active->currentPresetUrl() : ZqString("");
    editBufferLock_.unlock();
    return url;
}

void EditorLibrarian::SetPresetUrl(const ZqString& url) {
    editBufferLock_.lock();
    if (EditBufferContext* active = activeEditBuffer_.load()) {
        active->setCurrentPresetUrl(url);
    }
    editBufferLock_.unlock();
}

void EditorLibrarian::SetTunerDelegate(IZeDorTunerDelegate* delegate, void* context) {
    tuner_.set(delegate, context);
}

void EditorLibrarian::reportTuner(bool on) {
    const DelegateSlot<IZeDorTunerDelegate>::Call call(tuner_);
    if (call.delegate() != nullptr) {
        call.delegate()->tunerStateChanged(on, 1, 0);
    }
}

int32_t EditorLibrarian::Unsupported28() {
    return kNotSupported;
}
bool EditorLibrarian::IsTunerEnabled() {
    ZqVariant value;
    // Every failure reads as off, including the one for having no connection.
    if (GetParamValue(ZqVariant(kTunerParam), value) < 0) {
        return false;
    }
    return value.toBool();
}
int32_t EditorLibrarian::Unsupported29() {
    return kNotSupported;
}
// Finds the identity without loading the preset into the edit buffer: a file gives it from its
// meta record, a device slot through the librarian service. The output is 0 on each failure, but
// also for a preset that names none, so the return value has to be checked.
int32_t EditorLibrarian::GetToneId(const ZqString& url, uint64_t* out) {
    if (out == nullptr) {
        return kBadArgument;
    }
    *out = 0;
    ZqURLFields fields;
    if (!ParseObjectURL(url, fields)) {
        return kBadURL;
    }
    const uint32_t type = ZqURLField(fields, "type").toUInt32();
    if (type == kZqURLTypeFile) {
        ZqBuffer text(kZqBufferGrowDoubling, kReadBlockSize);
        int32_t result =
            readFileWhole(textOf(ZqURLField(fields, "path")), kPresetFileMaxBytes, text);
        if (result < 0) {
            return result;
        }
        // A temporary preset without a device takes the import, so the one being edited is not
        // touched.
        EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
        // The meta record alone, as it stands in the file.
        result =
            preset.importFromText(reinterpret_cast<const char*>(text.data()), text.length(), 0, 1);
        if (result < 0) {
            return result;
        }
        *out = toneIdOf(preset.getInfoParam(ZqVariant(int32_t{ZqZeDorPresetV5::kMetaGroup}),
                                            ZqVariant("tnid")));
        return result;
    }
    if (type != kZqURLTypeDevice) {
        return kNotAnyURL;
    }
    uint32_t index = 0;
    const int32_t result = devicePresetSlot(fields, index);
    if (result != 0) {
        return result;
    }
    const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
    if (librarian == nullptr) {
        return kServiceNotReady;
    }
    *out = librarian->getToneId(index);
    return 0;
}
int32_t EditorLibrarian::Unsupported30() {
    return kNotSupported;
}

int32_t EditorLibrarian::Unsupported31() {
    return kNotSupported;
}

int32_t EditorLibrarian::CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl) {
    return CopyObject(sourceUrl, destinationUrl, 0);
}

int32_t EditorLibrarian::PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data) {
    return PutObjectFromFile(destinationUrl, data, 0);
}

int32_t EditorLibrarian::ExportObject(const ZqString& url, ZqBuffer* out) {
    return ExportObject(url, out, 0);
}

int32_t EditorLibrarian::Unsupported32() {
    return kNotSupported;
}

int32_t EditorLibrarian::Unsupported33(ZqString* out) {
    if (out != nullptr) {
        *out = ZqString();
    }
    return kNotSupported;
}

// Both outputs are optional and start as kNoIndex, which is what they hold after a failure. The
// first one never gets another value. The editor service is looked for only as a sign of a
// connection; the index comes from the edit buffer.
int32_t EditorLibrarian::GetCurrentIndices(uint32_t* first, uint32_t* presetIndex) {
    if (first != nullptr) {
        *first = kNoIndex;
    }
    if (presetIndex != nullptr) {
        *presetIndex = kNoIndex;
    }
    EditBufferContext* active = activeEditBuffer_.load();
    if (active == nullptr) {
        return kNotInitialized;
    }
    if (editorService() == nullptr) {
        return kServiceNotReady;
    }
    // If the buffer answers -1, the cast turns it into 0xFFFFFFFF, the same as kNoIndex.
    if (presetIndex != nullptr) {
        *presetIndex = static_cast<uint32_t>(active->currentPresetIndex());
    }
    return 0;
}
int32_t EditorLibrarian::Unsupported34() {
    return kNotSupported;
}
int32_t EditorLibrarian::Unsupported35() {
    return kNotSupported;
}
int32_t EditorLibrarian::ReservedPair(void*, void*) {
    return 0;
}

// Sorts what the engine hears on its own center. Handshakes, lost services and preset changes have
// their own methods, saves and progress are passed to the event thread as plain numbers, and the
// rest goes to forward.
int32_t EditorLibrarian::handleNotification(const ZqString& name, const ZqVariant& userInfo,
                                            void* sender) {
    const char* text = name.text() != nullptr ? name.text() : "";
    if (std::strcmp(text, kService_HandshakeComplete) == 0) {
        handshakeCompleted(userInfo.toInt32(), sender);
    } else if (std::strcmp(text, kService_Aborting) == 0 ||
               std::strcmp(text, kService_Closing) == 0) {
        serviceLost(std::strcmp(text, kService_Aborting) == 0, sender);
    } else if (std::strcmp(text, kEditBuffer_DevicePresetChanged) == 0) {
        devicePresetChanged(userInfo, sender);
    } else if (std::strcmp(text, kEditBuffer_PresetSavedToDevice) == 0) {
        // Whatever the sender: the edit buffers post it without one.
        eventQueue_.postEvent(kPresetSavedEvent,
                              static_cast<uint32_t>(userInfo.get("onDevice").toInt32()),
                              static_cast<uint32_t>(userInfo.get("presetIndex").toInt32()), 0);
    } else if (std::strcmp(text, kZeDor_TaskProgress) == 0) {
        eventQueue_.postEvent(kTaskProgressEvent,
                              static_cast<uint32_t>(userInfo.get("progress").toInt32()), 0, 0);
    } else {
        forward(name, userInfo, sender);
    }
    return 0;
}

// The delegate hears only what the active edit buffer sends, and of that only what the utilities
// let through. Changes in a buffer that is no longer active, and posts without a sender, end here.
void EditorLibrarian::forward(const ZqString& name, const ZqVariant& userInfo, void* sender) {
    if (sender == nullptr || sender != activeEditBuffer_.load() ||
        !utils_->shouldForwardNotification(name)) {
        return;
    }
    const DelegateSlot<IZeDorNotificationDelegate>::Call call(notifications_);
    if (call.delegate() != nullptr) {
        call.delegate()->handleZeDorNotification(&name, &userInfo, call.context());
    }
}

// Runs twice for a connection that succeeds: the editor's 0 starts the librarian, and the
// librarian's 0 attaches the edit buffer and reports success. A status other than 0 falls through
// to the end, where the connection is given up.
void EditorLibrarian::handshakeCompleted(int32_t status, void* sender) {
    const std::shared_ptr<EditorFirmwareService> editor = editorService();
    const std::shared_ptr<LibrarianFirmwareService> librarian = librarianService();
    // The sender is an untyped pointer, so it can be compared only with the address of the same
    // base part; hence the cast to FirmwareServiceBase.
    if (status == 0 && editor != nullptr &&
        sender == static_cast<FirmwareServiceBase*>(editor.get())) {
        // The editor is ready: the librarian's turn.
        if (librarian == nullptr) {
            // A disconnection has emptied the references meanwhile, and the client hears of the
            // end from there.
            return;
        }
        status = librarian->start();
        // The librarian's own handshake will lead back into this method. Any other status goes on
        // to the failure branch at the end.
        if (status == 0) {
            return;
        }
    } else if (status == 0) {
        // A late success from a service of an earlier connection matches neither reference and is
        // ignored.
        if (librarian == nullptr || sender != static_cast<FirmwareServiceBase*>(librarian.get()) ||
            editor == nullptr) {
            return;
        }
        // The version is passed on before the edit buffer is attached, so that the presets
        // exchanged with the device are judged by the models that this version offers.
        const uint32_t version = editor->getDeviceVersion();
        utils_->setDeviceVersion(version);
        if (modelDefs_ != nullptr) {
            modelDefs_->setDevice(editor->serviceDeviceId(), version);
        }
        std::unique_ptr<EditorLibrarianPreset> carried;
        editBufferLock_.lock();
        // completeDisconnection empties the references while it holds this same lock, so a match
        // found here still holds when the buffer is attached.
        if (librarianService() != librarian) {
            // A disconnection let go of the services first.
            editBufferLock_.unlock();
            return;
        }
        if (EditBufferContext* active = activeEditBuffer_.load()) {
            if ((editorServiceOptions_.load() & kOptionCarryPreset) != 0 &&
                carriedPreset_ != nullptr) {
                carried = std::move(carriedPreset_);
                active->adoptPreset(carried.get());
                active->attachServices(editor.get(), librarian.get(), kPushToDevice);
            } else {
                active->attachServices(editor.get(), librarian.get(), kPullFromDevice);
            }
        }
        editor->registerEventHandlers();
        // Set only when the buffer has its services, as SetParamValue relies on it for edit buffer
        // settings. It happens under the lock, so a disconnection cannot clear the flag first and
        // have it set again.
        connected_.store(true);
        editBufferLock_.unlock();
        // The carried preset was only lent to the buffer by adoptPreset; it is destroyed here,
        // after the lock is released.
        carried.reset();
        report(kZeDor_Connect, ZqVariant(int32_t{0}));
        return;
    }
    // A failed handshake, or a librarian that would not start, whoever reports it.
    detachActiveEditBuffer();
    // This reason keeps completeDisconnection from reporting a disconnection, so the client hears
    // of the failure once, through kZeDor_Connect below.
    queueDisconnection(kReasonHandshakeFailed);
    report(kZeDor_Connect, ZqVariant(status));
}

void EditorLibrarian::serviceLost(bool aborting, void* sender) {
    const std::shared_ptr<EditorFirmwareService> editor = editorService();
    const bool fromEditor =
        editor != nullptr && sender == static_cast<FirmwareServiceBase*>(editor.get());
    // Only the detaching is done here. Stopping the services joins their threads, and this
    // notification may come from one of them, so that part is queued.
    detachActiveEditBuffer();
    // The librarian's reason is the editor's plus one, for aborting and for closing alike, so
    // these constants must stay side by side. A sender that is not the current editor counts as
    // the librarian.
    const uint32_t reason =
        (aborting ? kReasonEditorAborting : kReasonEditorClosing) + (fromEditor ? 0 : 1);
    queueDisconnection(reason);
}

// Merges quick changes into one switch. If index 5 arrives while nothing is pending, an event is
// queued; if 6 and 7 arrive before it runs, they just replace the number, and the event goes to 7
// once.
void EditorLibrarian::devicePresetChanged(const ZqVariant& userInfo, void* sender) {
    if (!userInfo.get("onDevice").toBool() || sender == nullptr ||
        sender != activeEditBuffer_.load()) {
        return;
    }
    const int32_t index = userInfo.get("presetIndex").toInt32();
    // A switch already queued takes the latest index when it runs.
    int32_t idle = -1;
    // The exchange succeeds only on -1, so of several callers one queues the event and the others
    // merely leave their index.
    if (!pendingPresetIndex_.compare_exchange_strong(idle, index)) {
        pendingPresetIndex_.store(index);
        return;
    }
    // Posted before the event is queued, so it comes ahead of the matching
    // kEditBuffer_PresetContentsDidChange from finishDevicePresetSwitch.
    notificationCenter_.post(ZqString(kEditBuffer_PresetContentsWillChange), sender, userInfo);
    eventQueue_.postEvent(kDevicePresetSwitchEvent, static_cast<uint32_t>(index), 0, 0);
}

// Handles on the event thread what other threads queued. Events carry plain numbers only, so the
// dictionaries for the delegate are built again here.
int32_t EditorLibrarian::handleQueuedEvent(uint32_t id, uint32_t arg1, uint32_t arg2, uint64_t) {
    switch (id) {
        case kDisconnectEvent:
            completeDisconnection(arg1, arg2 == kFollowUpDisconnection);
            break;
        case kDevicePresetSwitchEvent: {
            // Taking the index and going back to -1 before the work starts lets a change that
            // arrives during it queue an event of its own.
            const int32_t index = pendingPresetIndex_.exchange(-1);
            editBufferLock_.lock();
            EditBufferContext* active = activeEditBuffer_.load();
            if (active != nullptr && !utils_->skipsQueuedEvent()) {
                // With object transfer the preset is pulled from the device here; without it,
                // finishDevicePresetSwitch has the utilities reread the edit buffer. The two tests
                // are opposites, so one of the two ways is taken.
                if (utils_->usesObjectTransfer()) {
                    active->syncWithDevice(kPullFromDevice);
                }
                ZqVariant payload(kVarDictionary);
                payload["onDevice"] = ZqVariant(true);
                payload["presetIndex"] = ZqVariant(index);
                dispatchQueue_.post(&EditorLibrarian::finishDevicePresetSwitch, &payload, 0, this);
            }
            editBufferLock_.unlock();
            break;
        }
        case kPresetSavedEvent: {
            pendingPresetIndex_.store(-1);
            ZqVariant payload(kVarDictionary);
            payload["onDevice"] = ZqVariant(arg1 != 0);
            // Undoes the cast made for the queue: 0xFFFFFFFF becomes -1 again.
            payload["presetIndex"] = ZqVariant(static_cast<int32_t>(arg2));
            report(kEditBuffer_PresetSavedToDevice, payload);
            break;
        }
        case kTaskProgressEvent: {
            pendingPresetIndex_.store(-1);
            ZqVariant payload(kVarDictionary);
            payload["progress"] = ZqVariant(arg1);
            report(kZeDor_TaskProgress, payload);
            break;
        }
        default:
            break;
    }
    return 0;
}

int32_t EditorLibrarian::finishDevicePresetSwitch(uint32_t, ZqVariant* payload, ZqVariant*) {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    editBufferLock_.unlock();
    if (active == nullptr) {
        return 0;
    }
    if (!utils_->usesObjectTransfer()) {
        EditorLibrarianPreset* preset = active->lockPreset();
        utils_->rereadEditBuffer(preset);
        active->unlockPreset();
    }
    // Posted after the preset's lock is released, so an observer can read the new contents. The
    // active buffer is given as the sender, without which forward would not pass it on.
    notificationCenter_.post(ZqString(kEditBuffer_PresetContentsDidChange), active, *payload);
    return 0;
}

void EditorLibrarian::dispatchQueued(uint32_t, ZqVariant*) {}
void EditorLibrarian::dispatchCompletedWhileStopping(uint32_t, ZqVariant*) {}
void EditorLibrarian::dispatchCompleted(uint32_t, ZqVariant*, ZqVariant*) {}

// Hands out a counted reference. The lock covers only the copying of the pointer, so a caller may
// go on using the service after a disconnection has let go of it, though it may be stopped by
// then.
std::shared_ptr<EditorFirmwareService> EditorLibrarian::editorService() {
    std::lock_guard<std::mutex> guard(serviceReferencesLock_);
    return editorService_;
}

std::shared_ptr<LibrarianFirmwareService> EditorLibrarian::librarianService() {
    std::lock_guard<std::mutex> guard(serviceReferencesLock_);
    return librarianService_;
}

// The pointer is lent: the map keeps the buffer, and Shutdown destroys it.
EditBufferContext* EditorLibrarian::findEditBuffer(const ZqString& key) {
    editBufferLock_.lock();
    auto entry = editBuffers_.find(key);
    EditBufferContext* found = entry.atEnd() ? nullptr : entry.value();
    editBufferLock_.unlock();
    return found;
}

uint32_t EditorLibrarian::editBufferCount() {
    editBufferLock_.lock();
    const uint32_t count = editBuffers_.count();
    editBufferLock_.unlock();
    return count;
}

ZqString EditorLibrarian::activeDeviceKey() {
    std::lock_guard<std::mutex> guard(activeDeviceKeyLock_);
    return activeDeviceKey_;
}

void EditorLibrarian::setActiveDeviceKey(const ZqString& key) {
    std::lock_guard<std::mutex> guard(activeDeviceKeyLock_);
    activeDeviceKey_ = key;
}

bool EditorLibrarian::acceptsDeviceUrl(const ZqURLFields& url) {
    // The utilities compare a dictionary variant with the active key, so the URL's fields are
    // copied into one first.
    ZqVariant record(kVarDictionary);
    for (auto entry = url.begin(); !entry.atEnd(); ++entry) {
        record[entry.key()] = entry.value();
    }
    return utils_->isDeviceURLForDevice(record, activeDeviceKey());
}

int32_t EditorLibrarian::readFileWhole(const ZqString& path, uint64_t maxBytes, ZqBuffer& out) {
    // The file is the user's choice: it is bounded before anything is read.
    return ZqFile::readFile(path, maxBytes, out);
}

// The index is also written when the answer is kNotAPresetSlot but not when it is kOtherDevice, so
// it means something only after a 0.
int32_t EditorLibrarian::devicePresetSlot(const ZqURLFields& url, uint32_t& index) {
    if (!acceptsDeviceUrl(url)) {
        return kOtherDevice;
    }
    const ZqString object = textOf(ZqURLField(url, "object"));
    index = ZqURLField(url, "index").toUInt32();
    const bool preset = object.text() != nullptr && std::strcmp(object.text(), "preset") == 0;
    return preset && index != kNoIndex ? 0 : kNotAPresetSlot;
}

int32_t EditorLibrarian::writeFileSafely(const ZqBuffer& data, const ZqString& path) {
    // A missing folder is refused before anything is made in it.
    if (!ZqFileSystem::folderExists(ZqPath::parentFolder(path, false))) {
        return kZqFileNotFound;
    }
    ZqFile file(path);
    return file.writeAll(data);
}

// Calls the delegate directly, past the center and past the filter in forward. Without a delegate
// the report is lost, not kept. The engine calls this with its locks released, so the delegate may
// call back. The name and payload last only for the length of the call.
void EditorLibrarian::report(const char* name, const ZqVariant& payload) {
    const DelegateSlot<IZeDorNotificationDelegate>::Call call(notifications_);
    if (call.delegate() != nullptr) {
        const ZqString text(name);
        call.delegate()->handleZeDorNotification(&text, &payload, call.context());
    }
}

// Detaches under the lock but joins outside it: a loop that waits for the lock could not end while
// the thread joining it held on to it.
void EditorLibrarian::detachActiveEditBuffer() {
    editBufferLock_.lock();
    EditBufferContext* active = activeEditBuffer_.load();
    if (active != nullptr) {
        active->detachServices();
    }
    editBufferLock_.unlock();
    if (active != nullptr) {
        active->joinStoppedLoops();
    }
}

// The event is posted even when no connection stands, because a device set up without ports also
// gets its one report of a disconnection.
void EditorLibrarian::queueDisconnection(uint32_t reason) {
    bool connectionStands = false;
    {
        std::lock_guard<std::mutex> guard(serviceReferencesLock_);
        connectionStands = editorService_ != nullptr || librarianService_ != nullptr;
        if (connectionStands) {
            // Recorded before the event is posted, so that the event thread sees the request's
            // connection number when it handles a follow-up.
            disconnectRequestedFor_ = servicesGeneration_;
        }
    }
    // A refused post needs no follow-up when nothing was connected, as there is nothing left to
    // release.
    if (eventQueue_.postUniqueEvent(kDisconnectEvent, reason, 0, 0, false) || !connectionStands) {
        return;
    }
    // Merged into the one queued or being handled. The one being handled may already have let go
    // of its services before a new connection made these: a follow-up goes behind it. Refused
    // again when one is already queued: that one sees this request too.
    eventQueue_.postUniqueEvent(kDisconnectEvent, reason, kFollowUpDisconnection, 0, true);
}

// Runs on the event thread, or on the thread that calls Shutdown once the event thread has ended.
// A first request goes on even with no services to release, since a report may still be due; a
// follow-up ends early instead.
void EditorLibrarian::completeDisconnection(uint32_t reason, bool followUp) {
    std::shared_ptr<EditorFirmwareService> editor;
    std::shared_ptr<LibrarianFirmwareService> librarian;
    // Detached and let go of in one step: a handshake that completes meanwhile finds the services
    // gone and attaches nothing.
    editBufferLock_.lock();
    if (followUp) {
        // With connection 2 standing and the last request made for 2, the follow-up goes on, as 2
        // > 2 is false. If the last request was for 1 and connection 2 was made since, it returns
        // and leaves the new connection alone.
        std::lock_guard<std::mutex> guard(serviceReferencesLock_);
        // A follow-up releases a connection only if a disconnect was asked for while it stood;
        // the earlier disconnection may have released that one already.
        if ((editorService_ == nullptr && librarianService_ == nullptr) ||
            servicesGeneration_ > disconnectRequestedFor_) {
            editBufferLock_.unlock();
            return;
        }
    }
    EditBufferContext* active = activeEditBuffer_.load();
    if (active != nullptr) {
        // The request already detached the buffer once, but a handshake that completed after it
        // may have attached the services again.
        active->detachServices();
    }
    bool reports = false;
    {
        std::lock_guard<std::mutex> guard(serviceReferencesLock_);
        // The swap empties the members, so new callers find no service, while these local
        // references keep both alive until they are stopped below.
        editor.swap(editorService_);
        librarian.swap(librarianService_);
        const bool released = editor != nullptr || librarian != nullptr;
        if (released) {
            // Raised under the same lock that empties the references, so ConnectDevice sees either
            // the references or the count and cannot start a connection in between.
            servicesStopping_.fetch_add(1);
        }
        // One report per connection, decided here with its release: a request queued after the
        // connection was let go and reported (the user's disconnect behind the handled loss of
        // the device, or a second disconnect in a row) releases nothing and reports nothing.
        if (reason != kReasonHandshakeFailed && (released || !disconnectionReported_)) {
            reports = true;
            disconnectionReported_ = true;
        }
    }
    const bool stopping = editor != nullptr || librarian != nullptr;
    connected_.store(false);
    editBufferLock_.unlock();
    // The loops are joined and the services stopped without a lock held: both wait for threads.
    if (active != nullptr) {
        active->joinStoppedLoops();
    }
    // Each service goes once its last caller has let go of it. Its threads are joined first: a
    // handler still running on one of them holds a reference, and must not be the one that
    // destroys the service from inside it.
    for (FirmwareServiceBase* service : {static_cast<FirmwareServiceBase*>(editor.get()),
                                         static_cast<FirmwareServiceBase*>(librarian.get())}) {
        if (service != nullptr) {
            service->stop();
            // The control interface is stopped after the service that uses it; a service may have
            // none.
            if (FirmwareServiceInterfaceBase* interface = service->controlInterface()) {
                interface->stop();
            }
        }
    }
    editor.reset();
    librarian.reset();
    if (stopping) {
        // Lowered only when the services are stopped and let go of, and before the report below,
        // so a client can connect again as soon as it hears of the disconnection.
        servicesStopping_.fetch_sub(1);
    }
    if (reports) {
        report(kZeDor_Disconnect, ZqVariant(static_cast<int32_t>(reason)));
    }
}

// Through this seam, which setShared hands to the registrations, the preset model reaches the
// shared engine. Nothing is stored in these methods: each asks the engine at the time of the call.
DeviceSpecificEditorLibUtils* EditorLibrarian::PresetModelSeam::utilities() {
    return engine_->utils_;
}

ZqMutex& EditorLibrarian::PresetModelSeam::lock() {
    return engine_->editBufferLock_.mutex();
}

// Null while there is no active edit buffer, which is the case before Initialize and after
// Shutdown.
const DeviceDataContext* EditorLibrarian::PresetModelSeam::activeDeviceDataContext() {
    EditBufferContext* active = engine_->activeEditBuffer();
    return active != nullptr ? active->deviceDataContext() : nullptr;
}

// Sent without a sender, so forward does not pass it to the delegate. A saved preset still gets
// there, because handleNotification queues that name whoever sent it.
void EditorLibrarian::PresetModelSeam::post(const ZqString& name, const ZqVariant& payload) {
    engine_->notificationCenter_.post(name, nullptr, payload);
}

ZqString EditorLibrarian::PresetModelSeam::GetApplicationName() const {
    return engine_->GetClientInfoText();
}

uint32_t EditorLibrarian::PresetModelSeam::GetApplicationVersion() const {
    return engine_->GetClientInfoNumber();
}

IZqLibrarianService* EditorLibrarian::PresetModelSeam::librarianService() {
    return engine_->librarianService().get();
}
