/*
 * Runs the engine and the device library from start to tear-down and turns their notifications
 * into pushes to the screens. integrate must succeed before start does anything: the first makes
 * the engine, the second makes the device library and then opens a device or connects offline.
 * Later plugs arrive as notifications, which choose a device, open it and announce it; connecting
 * the engine to it is a separate step. Separate locks cover connecting, announcing, uses of the
 * device library, and the stored texts and lists. Tear-down ends the uses of the library before it
 * releases anything.
 */
#include "APIV3EngineIntegrator.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ICloudAssetManager.h"
#include "IDevicePort.h"
#include "IStepsUpdateEngine.h"
#include "IZqDeviceLib.h"
#include "IZqEditorLibrarian.h"
#include "QPAEngineClientBridge.h"
#include "LastConnectedDevice.h"
#include "Utf8Text.h"
#include "ZqDeviceConstants.h"
#include "ZqEditorNotifications.h"
#include "ZqFileSystem.h"
#include "ZqVariant.h"

namespace {

using utf8text::bytes;

// The acoustic vezurozer; every other model of the family is electric.
constexpr uint32_t kAcousticProductId = 0x240003;

// Text handed to the screens must be UTF-8: each invalid sequence becomes U+FFFD, so a list
// keeps its length (its positions are slot numbers).
std::string validUtf8(const ZqString& value) {
    return utf8text::withReplacements(bytes(value));
}

// A variant without a dictionary gives 0, and the callers count on that: isSupportedDevice rejects
// 0, while selectDeviceByTransport treats transport 0 as one it may choose.
uint32_t dictionaryNumber(const ZqVariant& info, const char* key) {
    if (info.dictionary() == nullptr) {
        return 0;
    }
    return info.get(key).toUInt32();
}

}  // namespace

// Members are initialised in the order of their declaration, so services_ is already filled when
// utils_ is made from it. The parameter has been moved from by then and must not be read. The
// event delegate is a plain pointer that is not owned here, so it has to outlive the pushes.
APIV3EngineIntegrator::APIV3EngineIntegrator(QPAEngineClientBridge* eventDelegate,
                                             BridgeServices services)
    : eventDelegate_(eventDelegate),
      services_(std::move(services)),
      utils_(services_.utilities
                 ? services_.utilities(eventDelegate)
                 : std::make_shared<DeviceSpecificEngineIntegratorUtils>(eventDelegate)) {}

// The argument is evaluated before the call, so commands have lost the device library before its
// devices are closed.
APIV3EngineIntegrator::~APIV3EngineIntegrator() {
    // Whatever the run-time tear-down has released already is simply null here.
    releaseEverything(closeDeviceLibUses());
}

// The closing flag, the pointer and the count are handled under one lock, so closeDeviceLibUses
// either finds this use in its count or has already set the flag that refuses it. Without the
// lock, a command could read the pointer just before it is taken away and use it after Terminate.
APIV3EngineIntegrator::DeviceLibUse::DeviceLibUse(APIV3EngineIntegrator& integrator)
    : integrator_(integrator) {
    const std::lock_guard<std::mutex> guard(integrator_.deviceLibUseMutex_);
    if (integrator_.deviceLibClosing_) {
        refused_ = true;
        return;
    }
    deviceLib_ = integrator_.deviceLib_.load();
    // Only a use that got a library is counted, and the destructor tests the same pointer, so each
    // increment has its decrement.
    if (deviceLib_ != nullptr) {
        ++integrator_.deviceLibUses_;
    }
}

APIV3EngineIntegrator::DeviceLibUse::~DeviceLibUse() {
    if (deviceLib_ == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> guard(integrator_.deviceLibUseMutex_);
    // Notifying with the lock still held means the waiting tear-down cannot return, and the
    // condition variable cannot be destroyed, before notify_all has finished.
    if (--integrator_.deviceLibUses_ == 0) {
        integrator_.deviceLibUsesEnded_.notify_all();
    }
}

// Only the first caller gets the pointer; a later one gets null, so the library is closed and
// terminated once. A thread that holds a DeviceLibUse must not call this, because the count could
// not reach 0 while it waits for itself.
IZqDeviceLib* APIV3EngineIntegrator::closeDeviceLibUses() {
    std::unique_lock<std::mutex> guard(deviceLibUseMutex_);
    deviceLibClosing_ = true;
    IZqDeviceLib* deviceLib = deviceLib_.exchange(nullptr);
    // The wait lets go of the lock: a use ending, or a command refused, never waits on it.
    deviceLibUsesEnded_.wait(guard, [this] { return deviceLibUses_ == 0; });
    return deviceLib;
}

void APIV3EngineIntegrator::releaseEverything(IZqDeviceLib* deviceLib) {
    // Waits for a connect that is under way. One that comes later finds engine_ null and returns
    // without touching a port.
    std::unique_lock<std::mutex> connection(connectionMutex_);
    IZqEditorLibrarian* engine = engine_.exchange(nullptr);
    if (engine != nullptr) {
        // Each returns once no engine thread is still in a call into this integrator.
        engine->SetNotificationDelegate(nullptr, nullptr);
        engine->SetTunerDelegate(nullptr, nullptr);
    }
    if (deviceLib != nullptr) {
        deviceLib->SetNotificationDelegate(nullptr, nullptr);
        if (engine != nullptr) {
            // The engine disconnects before the library closes the devices whose ports it uses.
            engine->DisconnectDevice();
        }
        deviceLib->CloseAllDevices();
        deviceLib->Terminate();
    }
    connection.unlock();
    // A request still running elsewhere keeps its own counted reference; each object goes
    // when the last one is dropped.
    std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utils;
    std::shared_ptr<ICloudAssetManager> cloud;
    std::shared_ptr<IStepsUpdateEngine> steps;
    {
        std::lock_guard<std::mutex> guard(dataMutex_);
        // The references are moved out under the lock and dropped after it. Dropping the last one
        // runs the service's destructor, and if that called a getter of this class it would lock
        // dataMutex_ a second time. From here on utils() and cloudAssetManager() answer null, so
        // their callers must test for it.
        utils = std::move(utils_);
        cloud = std::move(cloud_);
        if (cloud != nullptr) {
            steps = std::move(stepsEngine_);
        }
    }
    // The explicit resets fix the order of release; at the end of the scope the locals would go in
    // the reverse order.
    utils.reset();
    cloud.reset();
    steps.reset();
}

// A call after a successful one changes nothing and answers 0. A call that found no engine leaves
// integrated_ false, so it may be repeated. Both delegates are set before Initialize, so that
// notifications sent while the engine initialises already arrive here.
int32_t APIV3EngineIntegrator::integrate(const ZqString& resourceFolder,
                                         const ZqString& supportFolder, const ZqString& version) {
    if (integrated_.load()) {
        return 0;
    }
    IZqEditorLibrarian* engine = services_.engine ? services_.engine() : nullptr;
    engine_.store(engine);
    if (engine == nullptr) {
        return 0;
    }
    engine->SetNotificationDelegate(static_cast<IZeDorNotificationDelegate*>(this), nullptr);
    engine->SetTunerDelegate(static_cast<IZeDorTunerDelegate*>(this), nullptr);
    {
        std::lock_guard<std::mutex> guard(dataMutex_);
        resourceFolder_ = bytes(resourceFolder);
    }
    engine->Initialize(resourceFolder);
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    utilities->setEngine(engine);
    flashFirmwareVersion_.store(0);
    {
        std::lock_guard<std::mutex> guard(dataMutex_);
        flashFirmwareVersionText_ = "No device";
        // Kept so that the text can be shown again when a device update ends, fails or is
        // cancelled.
        noConnectionText_ = bytes(utilities->noDeviceConnectionText());
    }
    // The engine keeps its device-connection file here, so the folder must exist even without
    // a cloud client. Folders made now are private to the user.
    if (supportFolder.length() != 0) {
        ZqFileSystem::createFolder(supportFolder, 0700);
    }
    // A cloud client needs both the helper's consent and a factory. Otherwise cloud_ stays null.
    if (utilities->cloudServicesEnabled() && services_.cloudAssetManager) {
        CloudAssetManagerSettings settings;
        settings.cacheRoot = supportFolder;
        settings.applicationName = utilities->applicationName();
        settings.versionText = version;
        settings.apiKey = utilities->cloudApiKey();
        settings.serverIndex = utilities->cloudServerIndex();
        settings.firstOption = utilities->cloudFirmwareServiceEnabled();
        settings.secondOption = utilities->cloudSecondOption();
        settings.presetFileExtension =
            utilities->presetFileExtension(utilities->defaultProductId());
        settings.productID = utilities->defaultProductId();
        std::shared_ptr<ICloudAssetManager> cloud =
            services_.cloudAssetManager(static_cast<ICloudAssetManagerNotificationDelegate*>(this),
                                        static_cast<EngineIntegratorInterface*>(this), settings);
        // The factory runs before the lock is taken because it receives this object as a delegate:
        // a callback from inside it that used a getter would otherwise block on dataMutex_.
        std::lock_guard<std::mutex> guard(dataMutex_);
        cloud_ = std::move(cloud);
    }
    // Set last, so start is refused until the engine, the helper and any cloud client are in
    // place.
    integrated_.store(true);
    return 1;
}

// Once the library exists the answer is 1, whichever way is taken: a choice by transport among two
// or more devices, the first listed device opened, or an offline connection.
int32_t APIV3EngineIntegrator::start() {
    if (!integrated_.load()) {
        return 0;
    }
    IZqDeviceLib* deviceLib = services_.createDeviceLib ? services_.createDeviceLib() : nullptr;
    deviceLib_.store(deviceLib);
    if (deviceLib == nullptr) {
        return 0;
    }
    // Read before detection starts, so that the compare-and-exchange below can tell whether the
    // detection thread has chosen a device meanwhile. If 0 was read here and device 5 has been
    // stored since, the expected 0 does not match 5 and device 5 stays active.
    const uint32_t previousActive = activeDeviceID_.load();
    // The delegate is in place before detection starts: the devices present now are found and
    // identified on the detection thread, never on the caller's (the screens' main thread), and
    // each is announced with "DeviceConnect" like one plugged in later.
    deviceLib->SetNotificationDelegate(static_cast<IZqDeviceLibNotificationDelegate*>(this),
                                       nullptr);
    deviceLib->Initialize(nullptr, &APIV3EngineIntegrator::isSupportedDevice, false);
    const std::vector<uint32_t> ids = refreshDeviceIDs(deviceLib);
    if (ids.size() >= 2 && utils()->selectsDeviceByTransport()) {
        selectDeviceByTransport();
        return 1;
    }
    if (!ids.empty()) {
        activeDeviceID_.store(ids.front());
        // ID 0 counts as no device, as it does in activeDeviceID_, so a list that begins with 0
        // leads to the offline connection.
        if (ids.front() != 0) {
            deviceLib->OpenDevice(ids.front());
            return 1;
        }
    } else {
        // Unless a device announced meanwhile on the detection thread has become the active one.
        uint32_t expected = previousActive;
        activeDeviceID_.compare_exchange_strong(expected, 0);
    }
    connectOfflineAtStart();
    return 1;
}

// Works in three steps so that announcementMutex_ is free while the engine connects: mark the
// connection as under way, connect, then send what was held back. During the second step
// handleDeviceLibNotification sees the mark and only sets announcementDeferred_.
void APIV3EngineIntegrator::connectOfflineAtStart() {
    {
        const std::lock_guard<std::mutex> turn(announcementMutex_);
        if (deviceAnnounced_) {
            return;
        }
        offlineStartUnderWay_ = true;
    }
    // Offline whatever the active device ID says by now: a device the detection thread is
    // opening meanwhile is connected by the screens' command once it has been announced, and a
    // second connection racing this one would be refused and read as a failed one.
    {
        const std::lock_guard<std::mutex> connection(connectionMutex_);
        // The engine is null once the tear-down has taken it. There is no early return in that
        // case, because the mark set above still has to be cleared.
        if (IZqEditorLibrarian* engine = engine_.load()) {
            connectEngineOffline(*engine);
        }
    }
    const std::lock_guard<std::mutex> turn(announcementMutex_);
    offlineStartUnderWay_ = false;
    // A flag is enough even for several announcements, since announceActiveDevice reads the active
    // device when it runs.
    if (announcementDeferred_) {
        announcementDeferred_ = false;
        announceActiveDevice();
    }
}

// Two null ports make the connection an offline one. The third argument stands where
// connectEngineInterfaceToActiveDevice passes the device's firmware version.
void APIV3EngineIntegrator::connectEngineOffline(IZqEditorLibrarian& engine) {
    const uint32_t options[2] = {0, 0};
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    IDevicePort* const none[2] = {nullptr, nullptr};
    // A default preset the engine cannot make the edit buffer from is reported by the engine
    // itself ("ZeDor_ConnectRefused"), naming what in it is refused.
    engine.ConnectDevice(ZqString(), offlineProduct(utilities.get()), 0x1000000, options, none, 2);
}

uint32_t APIV3EngineIntegrator::offlineProduct(const DeviceSpecificEngineIntegratorUtils* utilities) {
    if (utilities == nullptr) {
        return 0x240002;
    }
    // The screens take the look of the vezurozer connected last (acoustic or electric): the
    // offline edit buffer is of its family too, so that its models are the ones they show.
    const int32_t last = readLastConnectedDeviceID(utilities->deviceConnectionFilePath(), utilities->defaultProductId());
    // Only the acoustic product is taken over from the file. A stored 0x240003 gives 0x240003,
    // while a stored 0x240001 gives the default product, not 0x240001.
    return last == static_cast<int32_t>(kAcousticProductId) ? kAcousticProductId : utilities->defaultProductId();
}

namespace {

// Keeps the reason of a refused connection ("ZeDor_ConnectRefused"), reported on the caller's
// thread or another engine thread.
class ConnectRefusalRecorder : public IZeDorNotificationDelegate {
public:
    // Ignores every notification but the refusal, and a later refusal replaces an earlier one. An
    // empty reason gets a sentence made from the result code, because checkOfflineStart reads an
    // empty text as no refusal recorded.
    int32_t handleZeDorNotification(const ZqString* name, const ZqVariant* payload, void*) override {
        if (name != nullptr && payload != nullptr && *name == kZeDor_ConnectRefused) {
            const std::lock_guard<std::mutex> guard(mutex_);
            reason_ = bytes(ZqString(payload->get("reason"), false));
            if (reason_.empty()) {
                reason_ = "the engine refused its offline connection (error " +
                          std::to_string(payload->get("result").toInt32()) + ")";
            }
        }
        return 0;
    }
    std::string reason() {
        const std::lock_guard<std::mutex> guard(mutex_);
        return reason_;
    }

private:
    std::mutex mutex_;
    std::string reason_;
};

}  // namespace

std::string APIV3EngineIntegrator::checkOfflineStart(const ZqString& resourceFolder) {
    IZqEditorLibrarian* engine = GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false);
    if (engine == nullptr) {
        return "no engine can be made";
    }
    ConnectRefusalRecorder recorder;
    engine->SetNotificationDelegate(&recorder, nullptr);
    engine->Initialize(resourceFolder);
    const DeviceSpecificEngineIntegratorUtils utilities(nullptr);
    const uint32_t options[2] = {0, 0};
    IDevicePort* const none[2] = {nullptr, nullptr};
    // The arguments match those of connectEngineOffline and have to change with them, or this
    // would try a different connection from the one made at start.
    const int32_t result = engine->ConnectDevice(ZqString(), offlineProduct(&utilities), 0x1000000, options, none, 2);
    // The engine holds a plain pointer to the recorder, a local of this function, so the engine is
    // shut down, its delegate cleared and the object deleted before the recorder goes out of
    // scope.
    engine->Shutdown();
    engine->SetNotificationDelegate(nullptr, nullptr);
    delete engine;
    std::string reason = recorder.reason();
    // Catches a refusal that came without a notification: a result of -1113 gives a text ending in
    // "(error -1113)". A recorded reason is preferred.
    if (reason.empty() && result < 0) {
        reason = "the engine refused its offline connection (error " + std::to_string(result) + ")";
    }
    return reason;
}

// Clearing the two lowest bits maps 0x240000 to 0x240003 onto 0x240000. 0x240004 keeps its higher
// bit and is rejected, and so is missing information, which reads as 0.
bool APIV3EngineIntegrator::isSupportedDevice(ZqVariant* deviceInfo) {
    const uint32_t midiId =
        deviceInfo == nullptr ? 0 : dictionaryNumber(*deviceInfo, "DeviceMidiId");
    return (midiId & ~uint32_t{3}) == 0x240000;
}

// The library is asked before the data lock is taken. The caller works on its own copy, which a
// refresh on another thread cannot change under it.
std::vector<uint32_t> APIV3EngineIntegrator::refreshDeviceIDs(IZqDeviceLib* deviceLib) {
    ZqArray<unsigned int> list(8, 8);
    deviceLib->GetDeviceIDs(list);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < list.count(); ++i) {
        ids.push_back(list[i]);
    }
    std::lock_guard<std::mutex> guard(dataMutex_);
    deviceIDs_ = ids;
    return ids;
}

uint32_t APIV3EngineIntegrator::transportType(IZqDeviceLib* deviceLib, uint32_t id) {
    ZqVariant info;
    deviceLib->GetDeviceInfo(id, info);
    return dictionaryNumber(info, "TransportType");
}

void APIV3EngineIntegrator::selectDeviceByTransport() {
    // The active device is left alone while the update state is not 0. handleDeviceLibNotification
    // puts it back to 0 when an update finishes, fails or is cancelled, and choosing works again.
    if (firmwareUpdateState_.load() != 0) {
        return;
    }
    IZqDeviceLib* deviceLib = deviceLib_.load();
    IZqEditorLibrarian* engine = engine_.load();
    if (deviceLib == nullptr || engine == nullptr) {
        return;
    }
    const std::vector<uint32_t> ids = refreshDeviceIDs(deviceLib);
    if (ids.size() == 2) {
        if (!engine->IsConnected()) {
            for (uint32_t id : ids) {
                // Takes the first device whose transport is not passed over. With transports 3 and
                // 4 in that order, the second device is opened; if both are passed over, none is.
                if (!isPassedOverTransport(transportType(deviceLib, id))) {
                    // Stored before the device is opened, because the announcement that follows
                    // the opening reads activeDeviceID_ to name the device.
                    activeDeviceID_.store(id);
                    deviceLib->OpenDevice(id);
                    return;
                }
            }
            return;
        }
        // With the engine connected, a change is considered only if the active device is itself on
        // a passed-over transport.
        if (!isPassedOverTransport(transportType(deviceLib, activeDeviceID_.load()))) {
            return;
        }
        for (uint32_t id : ids) {
            if (!isPassedOverTransport(transportType(deviceLib, id))) {
                // Only the connection is ended here: no device is opened on this path and
                // activeDeviceID_ keeps its value.
                engine->DisconnectDevice();
                return;
            }
        }
    } else if (ids.size() == 1 && !engine->IsConnected()) {
        // A single device is opened without asking for its transport, so a passed-over one is used
        // when there is no other.
        activeDeviceID_.store(ids.front());
        deviceLib->OpenDevice(ids.front());
    }
}

void APIV3EngineIntegrator::connectEngineInterfaceToActiveDevice() {
    const std::lock_guard<std::mutex> connection(connectionMutex_);
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return;
    }
    IZqDeviceLib* deviceLib = deviceLib_.load();
    // Read once, so that both ports and the device information belong to the same device even if
    // the active ID changes meanwhile.
    const uint32_t active = activeDeviceID_.load();
    IDevicePort* ports[2] = {nullptr, nullptr};
    // The ports are held until the engine's services hold them in turn: a device that lets go of
    // them meanwhile (pulled out while connecting) leaves them closed, never deleted under the
    // engine.
    struct Held {
        // Refers to the array itself rather than copying it, so it releases ports acquired after
        // it was made. That covers every way out, including the case where only one of the two
        // ports could be had.
        IDevicePort* (&ports)[2];
        ~Held() {
            for (IDevicePort* port : ports) {
                if (port != nullptr) {
                    port->Release();
                }
            }
        }
    } held{ports};
    ZqVariant info;
    if (deviceLib != nullptr) {
        ports[0] = deviceLib->AcquireDeviceMsgPort(active, 2);
        ports[1] = deviceLib->AcquireDeviceMsgPort(active, 3);
        deviceLib->GetDeviceInfo(active, info);
    }
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    // Both ports are needed. With one or none the engine is connected offline instead.
    if (ports[0] != nullptr && ports[1] != nullptr) {
        const uint32_t options[2] = {0, 0};
        const uint32_t productID = dictionaryNumber(info, "DeviceMidiId");
        const uint32_t firmware = dictionaryNumber(info, "DeviceFirmwareVersion");
        std::string versionText;
        if (info.dictionary() != nullptr) {
            versionText = bytes(ZqString(info.get("DeviceFirmwareVersionString"), false));
        }
        // The product and firmware values are stored here and in the helper before ConnectDevice,
        // so that notifications the engine sends while connecting are handled with the new
        // device's values and not the previous one's.
        connectedProductID_.store(productID);
        {
            std::lock_guard<std::mutex> guard(dataMutex_);
            flashFirmwareVersionText_ = versionText;
        }
        flashFirmwareVersion_.store(firmware);
        if (utilities != nullptr) {
            utilities->setProductId(productID);
            utilities->setFirmwareVersion(firmware);
        }
        const int32_t result =
            engine->ConnectDevice(ZqString(), productID, firmware, options, ports, 2);
        if (result < 0) {
            std::printf("Failed to connect to ZeDor (err=%d)\n> ", result);
            std::fflush(stdout);
        }
        return;
    }
    connectEngineOffline(*engine);
}

int32_t APIV3EngineIntegrator::reportMessage(const ZqString&, int32_t) {
    return 0;
}

// States 1 and 2 also tell the screens that the engine has no connection to the device. State 2
// later selects the wireless transmitter's completion message when the update finishes.
void APIV3EngineIntegrator::setFirmwareUpdateState(int32_t state) {
    firmwareUpdateState_.store(state);
    if (state == 1 || state == 2) {
        pushBoolValue("systemState", "engineInterfaceConnectedToDevice", false, false);
    }
}

// Cuts the status to 32 bits and turns the handled ones, 0 to 2, into 0. So 2 becomes 0 and 7
// stays 7; -1 is compared as a large unsigned number, is not below 3, and comes back as -1.
int32_t APIV3EngineIntegrator::handledStatus(int64_t status) {
    const auto narrowed = static_cast<int32_t>(status);
    return isHandledStatus(static_cast<uint32_t>(narrowed)) ? 0 : narrowed;
}

// Like the other pushes, answers 7 without an event delegate. The pointer is fixed at
// construction, so no lock is needed to read it.
int32_t APIV3EngineIntegrator::pushFloatValue(const ZqString& groupID, const ZqString& paramID,
                                              float value, bool onDevice) {
    if (eventDelegate_ == nullptr) {
        return 7;
    }
    return handledStatus(
        eventDelegate_->setFloatValue(bytes(groupID), bytes(paramID), value, onDevice));
}

int32_t APIV3EngineIntegrator::pushIntegerValue(const ZqString& groupID, const ZqString& paramID,
                                                int32_t value, bool onDevice) {
    if (eventDelegate_ == nullptr) {
        return 7;
    }
    return handledStatus(
        eventDelegate_->setIntegerValue(bytes(groupID), bytes(paramID), value, onDevice));
}

int32_t APIV3EngineIntegrator::pushBoolValue(const ZqString& groupID, const ZqString& paramID,
                                             bool value, bool onDevice) {
    if (eventDelegate_ == nullptr) {
        return 7;
    }
    return handledStatus(
        eventDelegate_->setBoolValue(bytes(groupID), bytes(paramID), value, onDevice));
}

int32_t APIV3EngineIntegrator::pushStringValue(const ZqString& groupID, const ZqString& paramID,
                                               const ZqString& value, bool onDevice) {
    if (eventDelegate_ == nullptr) {
        return 7;
    }
    return handledStatus(
        eventDelegate_->setStringValue(bytes(groupID), bytes(paramID), validUtf8(value), onDevice));
}

int32_t APIV3EngineIntegrator::pushStringArrayValue(const ZqString& groupID,
                                                    const ZqString& paramID,
                                                    const std::vector<ZqString>& value,
                                                    bool onDevice) {
    if (eventDelegate_ == nullptr) {
        return 7;
    }
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const ZqString& item : value) {
        list.push_back(validUtf8(item));
    }
    return handledStatus(
        eventDelegate_->setStringArrayValue(bytes(groupID), bytes(paramID), list, onDevice));
}

void APIV3EngineIntegrator::setConnectionStateText(const std::string& text) {
    std::lock_guard<std::mutex> guard(dataMutex_);
    connectionStateText_ = text;
}

// The text is stored first and the lock is released before the push, so a screen that reads the
// text while handling the push gets the new one and does not block.
void APIV3EngineIntegrator::publishConnectionStateText(const std::string& text) {
    setConnectionStateText(text);
    pushStringValue("systemState", "deviceConnectionStateText", ZqString(text.c_str()), false);
}

void APIV3EngineIntegrator::handleDeviceLibNotification(uint32_t deviceID, const ZqString& name,
                                                        ZqVariant* payload, void*) {
    // While the steps update system is active it gets every notification and nothing below runs,
    // even if there is no steps update engine to take it. A missing payload is handed on as an
    // empty variant.
    if (stepsUpdateSystemActive_.load()) {
        const std::shared_ptr<IStepsUpdateEngine> steps = stepsUpdateEngine();
        if (steps != nullptr) {
            steps->handleDeviceLibNotification(deviceID, name,
                                               payload != nullptr ? *payload : ZqVariant());
        }
        return;
    }
    const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
    if (name == kDeviceConnect) {
        // A new plug: its tries start afresh.
        connectionRetries_.store(0);
        syncCompletedAt_.store(0);
        selectDeviceByTransport();
    } else if (name == kDeviceDisconnect) {
        // Tests and clears the flag in one step, so the completion is pushed once for each update
        // and an ordinary disconnect pushes nothing.
        if (updateInProgress_.exchange(false)) {
            pushStringValue("systemState", "preUpdateDeviceDisconnectCompleted", "", false);
        }
    } else if (name == kActiveDevice) {
        // The same lock guards the marks in connectOfflineAtStart, so an announcement comes either
        // before the offline connection, which is then not made, or during it and is held back, or
        // after it and goes out at once.
        const std::lock_guard<std::mutex> turn(announcementMutex_);
        deviceAnnounced_ = true;
        if (offlineStartUnderWay_) {
            announcementDeferred_ = true;
        } else {
            announceActiveDevice();
        }
    } else if (name == kDeviceUpdateStarting) {
        publishConnectionStateText("Updating device...");
        pushStringValue("systemState", "firmwareUpdateStarted", "", false);
    } else if (name == kDeviceUpdateStatus) {
        // The payload is a fraction and the screens get a percentage: 0.25 becomes 25. Without a
        // payload the progress is 0.
        const float progress = payload != nullptr ? payload->floatValue() * 100.0F : 0.0F;
        pushFloatValue("systemState", "engineProgress", progress, false);
    } else if (name == kDeviceUpdateFailed || name == kDeviceUpdateCancelled) {
        firmwareUpdateState_.store(0);
        publishConnectionStateText(bytes(noConnectionText()));
        pushStringValue("systemState", "firmwareUpdateFailed", "", false);
    } else if (name == kDeviceUpdateFinished) {
        publishConnectionStateText(bytes(noConnectionText()));
        // Reads the kind of update and resets it in one step, before the push, so that whatever
        // reacts to the completion finds no update under way.
        const int32_t kind = firmwareUpdateState_.exchange(0);
        pushStringValue("systemState",
                        kind == 2 ? "firmwareUpdateWirelessTransmitterUpdateCompleted"
                                  : "firmwareUpdateCompleted",
                        "", false);
    }
}

void APIV3EngineIntegrator::announceActiveDevice() {
    IZqEditorLibrarian* engine = engine_.load();
    IZqDeviceLib* deviceLib = deviceLib_.load();
    // The device list is read again only while the engine is not connected. A null helper means
    // that the tear-down has released the services.
    if (engine != nullptr && utils() != nullptr && deviceLib != nullptr && !engine->IsConnected()) {
        refreshDeviceIDs(deviceLib);
    }
    publishConnectionStateText("Connecting to device...");
    const auto midiId = static_cast<int32_t>(activeDeviceMidiId());
    // Set before the push, so that a sync that ends quickly on another thread is not marked as
    // under way again afterwards.
    syncUnderWay_.store(true);
    pushIntegerValue("systemState", "deviceSyncStarted", midiId, false);
    pushIntegerValue("systemState", "activeDeviceAvailable", midiId, false);
}

ZqString APIV3EngineIntegrator::connectionStateText() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    // The text is passed as a C string, so it ends at the first zero byte.
    return ZqString(connectionStateText_.c_str());
}

// Adapts the engine's callback to the overload that does the work. A notification without a name
// is dropped, while a null payload is passed on. The cast only fits that overload's signature: the
// engine handed the payload over as const, so it must not be changed there.
int32_t APIV3EngineIntegrator::handleZeDorNotification(const ZqString* name,
                                                       const ZqVariant* payload, void*) {
    if (name != nullptr) {
        handleZeDorNotification(*name, const_cast<ZqVariant*>(payload));
    }
    return 0;
}

void APIV3EngineIntegrator::handleTunerChange(bool active) {
    // Stored before the push, so that a read made in answer to it agrees with the pushed value.
    tunerActive_.store(active);
    pushBoolValue("systemState", "tunerModeActiveState", active, false);
}

int32_t APIV3EngineIntegrator::handleCloudNotification() {
    const std::shared_ptr<IStepsUpdateEngine> steps = stepsUpdateEngine();
    return steps != nullptr ? steps->refreshUpdateAvailability() : 0;
}

ZqString APIV3EngineIntegrator::flashFirmwareVersionText() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return ZqString(flashFirmwareVersionText_.c_str());
}

ZqString APIV3EngineIntegrator::noConnectionText() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return ZqString(noConnectionText_.c_str());
}

ZqString APIV3EngineIntegrator::currentDeviceName() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return ZqString(currentDeviceName_.c_str());
}

ZqString APIV3EngineIntegrator::resourceFolder() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return ZqString(resourceFolder_.c_str());
}

std::vector<uint32_t> APIV3EngineIntegrator::deviceIDs() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return deviceIDs_;
}

// The returned copy keeps the helper alive for the caller even if the tear-down drops its own
// reference meanwhile.
std::shared_ptr<DeviceSpecificEngineIntegratorUtils> APIV3EngineIntegrator::utils() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return utils_;
}

std::shared_ptr<ICloudAssetManager> APIV3EngineIntegrator::cloudAssetManager() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return cloud_;
}

std::shared_ptr<IStepsUpdateEngine> APIV3EngineIntegrator::stepsUpdateEngine() const {
    std::lock_guard<std::mutex> guard(dataMutex_);
    return stepsEngine_;
}

void APIV3EngineIntegrator::setStepsUpdateEngine(std::shared_ptr<IStepsUpdateEngine> engine) {
    std::lock_guard<std::mutex> guard(dataMutex_);
    stepsEngine_ = std::move(engine);
}

// The switch sees only negative results: 5 gives Success, -401 gives EngineNoPermission, and a
// code without a case, such as -1110, gives EngineFailure. A new engine code therefore needs its
// own case to be told apart.
EngineInterfaceError APIV3EngineIntegrator::engineInterfaceErrorFromResult(int32_t result) {
    if (result >= 0) {
        return EngineInterfaceError::Success;
    }
    switch (result) {
        case -1:
            return EngineInterfaceError::NoEngine;
        case -3:
            return EngineInterfaceError::Unsupported;
        case -4:
            return EngineInterfaceError::RefusedForDevice;
        case -401:
            return EngineInterfaceError::EngineNoPermission;
        case -403:
            return EngineInterfaceError::EngineVolumeFull;
        case -1101:
            return EngineInterfaceError::EngineResult1101;
        case -1109:
        case -1112:
            return EngineInterfaceError::EngineResult1109Or1112;
        case -1113:
            return EngineInterfaceError::EngineResult1113;
        case -1116:
            return EngineInterfaceError::EngineResult1116;
        case -1119:
            return EngineInterfaceError::EngineResult1119;
        case -1120:
            return EngineInterfaceError::EngineResult1120;
        case -1121:
            return EngineInterfaceError::EngineResult1121;
        default:
            return EngineInterfaceError::EngineFailure;
    }
}
