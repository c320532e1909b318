/*
 * Identifies USB foot controllers over a SysEx port and sends them firmware images through a file
 * dump engine. SetTransport checks the product ID, fills in the identity from a profile, opens the
 * port for one version dialogue, then releases it before the filter decides. BeginUpdate ends any
 * earlier engine, binds and opens a fresh port and starts a new engine, whose status reports later
 * close that port and notify listeners. Port, engine with image, and version texts each have their
 * own lock, and an engine has to end before its image is released. The accessory class reuses all
 * of this with another profile.
 */
#include "ZqKolvyMkIIIDevice.h"

#include <cstring>
#include <string>

#include "IZqDeviceLib.h"
#include "ZqDeviceConstants.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqFirmwareVersion.h"
#include "ZqMidiFileDumpUpdateEngine.h"
#include "ZqQorSysEx.h"
#include "ZqSystemMidiMsgPort.h"
#include "ZqUpdateStatusNotification.h"
#include "ZqTime.h"

namespace {

constexpr char kUnknownText[] = "Unknown";
constexpr char kProvider[] = "Corvalt";

// The foot controllers' Open without a port.
constexpr int32_t kNoPort = -9403;
// Update results.
constexpr int32_t kUpdateNoPort = -1;
constexpr int32_t kUpdatePortsFailed = -3;
// These two results of opening the port become device states in WillBeginUpdate; other nonzero
// results are passed on as they are.
constexpr int32_t kPortFirmwareRefused = -2008;
constexpr int32_t kPortUpdateRequired = -2006;
constexpr uint32_t kImageMask = 0xFFFFFFFF;
constexpr char kPortWillBeginUpdate[] = "WillBeginUpdate";

// The dialogue's buffers and the maker's identity message.
constexpr uint32_t kUniversalBufferSize = 20;
constexpr uint32_t kMakerBufferSize = 128;
// Twelve bytes cover every index that the identity check reads, the highest being 9.
constexpr uint32_t kMakerMinimumLength = 12;
constexpr uint32_t kFirstTextOffset = 10;
constexpr uint32_t kBootloaderOffset = 22;
constexpr char kBootloaderWord[] = "bootloader";
// sizeof counts the terminator, so 11 - 1 gives the 10 characters to compare.
constexpr size_t kBootloaderWordLength = sizeof kBootloaderWord - 1;
// The version texts follow a 10-character label: they start at the eleventh character.
constexpr size_t kVersionLabelLength = 10;

// The device whose engine report the calling thread is inside; null elsewhere.
thread_local const ZqKolvyMkIIIDevice* tlReportingDevice = nullptr;

// Marks the calling thread as being inside a report of this device for the life of the scope.
// EndEngine reads the mark to learn that it runs on an engine thread, where waiting for that
// thread would never end. The earlier value is restored, so nested scopes unwind correctly.
class ReportScope {
public:
    explicit ReportScope(const ZqKolvyMkIIIDevice* device) : previous_(tlReportingDevice) {
        tlReportingDevice = device;
    }
    ~ReportScope() { tlReportingDevice = previous_; }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    const ZqKolvyMkIIIDevice* previous_;
};

// The zero-terminated text at pos, within the length the message really has; pos moves past
// its terminator (or to the end when it has none).
std::string takeText(const uint8_t* message, uint32_t length, uint32_t& pos) {
    std::string text;
    // The length is tested before the byte, so a text without a terminator stops at the end of the
    // message. From then on pos equals length and further calls return empty texts.
    while (pos < length && message[pos] != 0) {
        text.push_back(static_cast<char>(message[pos++]));
    }
    if (pos < length) {
        ++pos;
    }
    return text;
}

// A version text from its eleventh character, in display form; "Unknown" for a shorter text.
ZqString versionFrom(const std::string& text) {
    // Example: a 10-character label followed by "1.2.3.4.5" leaves "1.2.3.4.5", which displays as
    // "1.23.45".
    const std::string version = text.size() > kVersionLabelLength ? text.substr(kVersionLabelLength)
                                                                  : std::string();
    return ZqFirmwareVersionTextToDisplay(version.c_str());
}

}  // namespace

const ZqFootControllerProfile ZqKolvyMkIIIDevice::kProfile = {
    /* midiDeviceId */ 0x110003,
    /* usbProductId */ 0x5067,
    /* identityFamily */ 0x11,
    /* identityModel */ 0x03,
    /* officialName */ kDeviceName_Kolvy_3,
    /* model */ kDeviceName_Kolvy_3,
    /* deviceName */ "R3K",
    /* portName */ kDeviceName_Kolvy_3,
    /* packetSize */ 32,
    /* imageName */ "Kolvy3.bin",
};

ZqKolvyMkIIIDevice::ZqKolvyMkIIIDevice(IZqDeviceOwner* owner)
    : ZqKolvyMkIIIDevice(owner, kProfile) {}

// profile_ is a reference, so the profile passed in must outlive the device; both classes pass a
// static one.
ZqKolvyMkIIIDevice::ZqKolvyMkIIIDevice(IZqDeviceOwner* owner, const ZqFootControllerProfile& profile)
    : ZqMidiDevice(owner), profile_(profile) {}

ZqKolvyMkIIIDevice::~ZqKolvyMkIIIDevice() {
    // An update still running ends, and its threads with it, before the port and image go.
    EndEngine();
    Disconnect();
    std::lock_guard<std::mutex> guard(engineLock_);
    // Engines retired during their own report are deleted here, while image_, which they may still
    // read, exists.
    retired_.clear();
}

int32_t ZqKolvyMkIIIDevice::Initialize(const DeviceTransportDescriptor* transport,
                                       ZqDeviceFilter filter) {
    return SetTransport(transport, filter);
}

// On success the device is identified and accepted by the filter, but its port is closed and
// released again. Each failing step returns at once, so the filter sees only a device that
// completed the version dialogue.
int32_t ZqKolvyMkIIIDevice::SetTransport(const DeviceTransportDescriptor* transport,
                                         ZqDeviceFilter filter) {
    if (ZqDevice::SetTransport(transport, filter) < 0) {
        return kZqDeviceTransportRefused;
    }
    provider_.assign(kProvider);
    deviceName_.assign(kUnknownText);
    model_.assign(kUnknownText);
    stateLock_.lock();
    firmwareVersionText_.assign(kUnknownText);
    bootloaderVersionText_.assign(kUnknownText);
    stateLock_.unlock();
    firmwareVersion_ = 0;
    bootloaderVersion_.store(0);

    const int32_t identified = IdentifyModel();
    if (identified != kZqDeviceOK) {
        return identified;
    }
    InitLinkParameters();
    // Has to come before GetDeviceInfo, because the accessory sets its MIDI device ID and official
    // name here.
    OnIdentified();

    ZqVariant info;
    GetDeviceInfo(info);
    // A missing filter refuses the device just as a filter answering false does.
    if (deviceFilter_ == nullptr || !deviceFilter_(&info)) {
        return kZqDeviceNoModel;
    }
    const int32_t result = Connect(&transport_);
    if (result != kZqDeviceOK) {
        Disconnect();
    }
    return result;
}

// Runs before OpenPorts, which builds the port from the names set here. The version stays 0 until
// the dialogue supplies one.
void ZqKolvyMkIIIDevice::ApplyIdentity() {
    midiDeviceId_ = profile_.midiDeviceId;
    officialName_.assign(profile_.officialName);
    model_.assign(profile_.model);
    deviceName_.assign(profile_.deviceName);
    inputPortName_.assign(profile_.portName);
    outputPortName_.assign(profile_.portName);
    firmwareVersion_ = 0;
}

void ZqKolvyMkIIIDevice::OnIdentified() {}

// The transport kind is checked before the payload is cast, since the cast to ZqUsbTransport holds
// only for USB. Once the product ID matches, every path ends in Disconnect, so no port stays
// behind whatever the dialogue returned.
int32_t ZqKolvyMkIIIDevice::IdentifyModel() {
    provider_.assign(kProvider);
    if (transport_.kind != kZqTransportUsb) {
        return kZqDeviceTransportNotServed;
    }
    if (transport_.payload == nullptr) {
        return kZqDeviceUsbWithoutPayload;
    }
    if (static_cast<const ZqUsbTransport*>(transport_.payload)->productId != profile_.usbProductId) {
        return kZqDeviceNoModel;
    }
    ApplyIdentity();
    int32_t result = OpenPorts(kUpdateMode);
    if (result == kZqDeviceOK) {
        result = Open();
        if (result == kZqDeviceOK) {
            result = RefreshFirmwareVersion();
            Close();
        }
    }
    Disconnect();
    return result;
}

// Returns a shared owner, so the port object stays alive for the caller even if ClosePorts drops
// it right after portLock_ is released.
std::shared_ptr<ZqSystemMidiMsgPort> ZqKolvyMkIIIDevice::Port() {
    std::lock_guard<std::mutex> guard(portLock_);
    return sysEx_;
}

int32_t ZqKolvyMkIIIDevice::OpenPorts(uint32_t mode) {
    if (mode == kNoMode) {
        return ReportPortsOpen();
    }
    portsLock_.lock();
    auto port = std::make_shared<ZqSystemMidiMsgPort>(&transport_, mode, inputPortName_,
                                                      outputPortName_);
    std::shared_ptr<ZqSystemMidiMsgPort> earlier;
    {
        std::lock_guard<std::mutex> guard(portLock_);
        // The new port replaces the old one before it is bound, so Port and GetMsgPort can already
        // hand out a port that is still binding.
        earlier = std::exchange(sysEx_, port);
    }
    if (earlier) {
        earlier->RemoveObserver(this);
    }
    // Released before binding, because the retries can last long: 25 attempts with 24 pauses of
    // 1000 ms make at least 24 seconds, during which Open, Close and Disconnect would otherwise be
    // held up.
    portsLock_.unlock();
    int32_t result = port->Bind();
    for (uint32_t attempt = 1; result != 0 && attempt < kBindAttempts; ++attempt) {
        ZqSleep(kBindRetryMs);
        result = port->Bind();
    }
    // Added even when binding failed; ClosePorts then removes the observer again together with the
    // port.
    port->AddObserver(this);
    if (result < 0) {
        ClosePorts();
        return result;
    }
    ReportPortsOpen();
    return result;
}

int32_t ZqKolvyMkIIIDevice::Connect(const DeviceTransportDescriptor*) {
    portsOpen_.store(false);
    return kZqDeviceOK;
}

int32_t ZqKolvyMkIIIDevice::Disconnect() {
    portsLock_.lock();
    // The port is closed without looking at portsOpen_, because WillBeginUpdate opens it directly
    // and leaves that flag false.
    if (std::shared_ptr<ZqSystemMidiMsgPort> port = Port()) {
        port->Close();
    }
    portsOpen_.store(false);
    const int32_t result = ClosePorts();
    portsLock_.unlock();
    return result;
}

// The pointer is taken out under portLock_, but the observer is removed and the reference dropped
// outside it, so other users of that lock wait only for the swap.
int32_t ZqKolvyMkIIIDevice::ClosePorts() {
    std::shared_ptr<ZqSystemMidiMsgPort> released;
    {
        std::lock_guard<std::mutex> guard(portLock_);
        released.swap(sysEx_);
    }
    if (released) {
        released->RemoveObserver(this);
        released.reset();
    }
    ZqDevice::ClosePorts();
    return kZqDeviceOK;
}

// Opening an open device succeeds without touching the port. A failed open is followed by a close
// of the port, and the flag becomes true only for a result of 0.
int32_t ZqKolvyMkIIIDevice::Open() {
    portsLock_.lock();
    int32_t result = kZqDeviceOK;
    if (!portsOpen_.load()) {
        std::shared_ptr<ZqSystemMidiMsgPort> port = Port();
        result = port ? port->Open() : kNoPort;
        if (result != 0 && port) {
            port->Close();
        }
        portsOpen_.store(result == 0);
    }
    portsLock_.unlock();
    return result;
}

// Keeps the bound port object so that Open can use it again; Disconnect is what releases it. A
// port opened by WillBeginUpdate is not closed here, since the flag is false then.
int32_t ZqKolvyMkIIIDevice::Close() {
    portsLock_.lock();
    if (portsOpen_.load()) {
        if (std::shared_ptr<ZqSystemMidiMsgPort> port = Port()) {
            port->Close();
        }
        portsOpen_.store(false);
    }
    portsLock_.unlock();
    return kZqDeviceOK;
}

// Cancels without waiting. The engine stays in engine_ until EndEngine takes it, and engineLock_
// keeps it from being taken away during the call.
void ZqKolvyMkIIIDevice::Stop() {
    std::lock_guard<std::mutex> guard(engineLock_);
    if (IsUpdating() && engine_) {
        engine_->Cancel();
    }
}

void ZqKolvyMkIIIDevice::SetDeviceState(uint32_t state, uint32_t) {
    ChangeState(state);
}

// The pointer carries no ownership: it is valid only while the device, or another holder, keeps
// this port. OpenPorts replaces it and ClosePorts releases it.
IDevicePort* ZqKolvyMkIIIDevice::GetMsgPort(uint32_t mode) {
    if (mode != kUpdateMode) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(portLock_);
    return sysEx_.get();
}

// Identifies again on the stored transport; both arguments are ignored. Neither the filter nor
// OnIdentified runs, so the accessory keeps the MIDI device ID and official name it already had.
int32_t ZqKolvyMkIIIDevice::Reactivate(const DeviceTransportDescriptor*, uint32_t) {
    ZqSleep(kReactivateDelayMs);
    const int32_t identified = IdentifyModel();
    if (identified < 0) {
        return identified;
    }
    InitLinkParameters();
    const int32_t result = Connect(&transport_);
    if (result != kZqDeviceOK) {
        Disconnect();
    }
    return result;
}

void ZqKolvyMkIIIDevice::InitLinkParameters() {}

int32_t ZqKolvyMkIIIDevice::ReservedOperation() {
    return kZqDeviceNotSupported;
}

void ZqKolvyMkIIIDevice::OnPortNotification(IDevicePort*, const ZqString&, const ZqVariant&) {}

// Needs a port that is already open. It blocks the caller: with no answer the sleeps alone take
// 500 ms plus twice 50 times 100 ms, which is 10.5 seconds. The stored versions change only after
// the maker's message was found.
int32_t ZqKolvyMkIIIDevice::RefreshFirmwareVersion() {
    std::shared_ptr<ZqSystemMidiMsgPort> port = Port();
    if (!port) {
        return kZqDeviceNoIdentityReply;
    }
    ZqSleep(kLeadInMs);
    const auto request = ZqQorSysEx::IdentityRequest();
    port->SendSysEx(request.data(), static_cast<uint32_t>(request.size()));

    uint8_t message[kMakerBufferSize] = {};
    uint32_t length = 0;
    // Takes the next message; true when it is the maker's identity message.
    auto readMaker = [&]() {
        // Cleared before each read so that no bytes of an earlier message remain behind a shorter
        // one.
        std::memset(message, 0, sizeof message);
        const int32_t got = port->ReadSysEx(message, sizeof message);
        // A message longer than the buffer was cut to it: only what was copied counts.
        length = got <= 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(got), sizeof message);
        // The length test comes first, so the indexed bytes all belong to the message received.
        return length >= kMakerMinimumLength && message[1] == 0x00 && message[2] == 0x01 &&
               message[3] == 0x0C && message[4] == profile_.identityFamily &&
               message[5] == profile_.identityModel && message[8] == 0x06 && message[9] == 0x02;
    };

    // The universal reply ends the first wait; without it the dialogue goes on all the same.
    // A maker's identity message that comes while the first wait still runs is kept for the
    // second instead of being lost with the wait's reads.
    bool found = false;
    for (uint32_t read = 0; read < kReads && !found; ++read) {
        ZqSleep(kReadDelayMs);
        if (readMaker()) {
            found = true;
        } else if (length > 0 && length <= kUniversalBufferSize &&
                   ZqQorSysEx::IsUniversalIdentityReply(message, length)) {
            break;
        }
    }
    // Starts a fresh count of 50 reads, and is skipped when the first wait already caught the
    // message.
    for (uint32_t read = 0; read < kReads && !found; ++read) {
        ZqSleep(kReadDelayMs);
        found = readMaker();
    }
    if (!found) {
        return kZqDeviceNoIdentityReply;
    }

    uint32_t pos = kFirstTextOffset;
    // Called only to move pos past this text; the four texts follow one another, so each must be
    // consumed in order.
    takeText(message, length, pos);                              // T0
    const std::string t1 = takeText(message, length, pos);
    takeText(message, length, pos);                              // T2
    const std::string t3 = takeText(message, length, pos);
    // The word must be a complete text ending: it fills bytes 22 to 31 and needs a zero at 32, so
    // the message must be at least 33 bytes long. When it is present, the second and fourth texts
    // swap roles between application and bootloader.
    const bool bootloader =
        length > kBootloaderOffset + kBootloaderWordLength &&
        std::memcmp(message + kBootloaderOffset, kBootloaderWord, kBootloaderWordLength) == 0 &&
        message[kBootloaderOffset + kBootloaderWordLength] == 0;
    const ZqString firmware = versionFrom(bootloader ? t3 : t1);
    const ZqString loader = versionFrom(bootloader ? t1 : t3);
    stateLock_.lock();
    firmwareVersionText_ = firmware;
    bootloaderVersionText_ = loader;
    stateLock_.unlock();
    // Packed from the display form: "1.23.45" becomes 0x01232D00, with 45 as 0x2D. "Unknown" has
    // no leading number and gives 0, the value for a version not read.
    firmwareVersion_ = ZqParseFirmwareVersion(firmware);
    bootloaderVersion_.store(ZqParseFirmwareVersion(loader));
    return kZqDeviceOK;
}

ZqString ZqKolvyMkIIIDevice::GetFirmwareVersionText() {
    stateLock_.lock();
    // Copied under the lock, so the caller's text cannot change while a dialogue stores new ones.
    ZqString text(firmwareVersionText_);
    stateLock_.unlock();
    return text;
}

ZqString ZqKolvyMkIIIDevice::GetBootloaderVersionText() {
    stateLock_.lock();
    ZqString text(bootloaderVersionText_);
    stateLock_.unlock();
    return text;
}

bool ZqKolvyMkIIIDevice::HasUpdateEngine() {
    std::lock_guard<std::mutex> guard(engineLock_);
    // Retired engines do not count, but a finished one does until EndEngine takes it.
    return engine_ != nullptr;
}

// The engine is moved out under engineLock_ and destroyed after the lock is released. Waiting for
// its threads with the lock held could block forever if one of its reports led to Stop or
// HasUpdateEngine, which take the same lock.
void ZqKolvyMkIIIDevice::EndEngine() {
    std::unique_ptr<ZqMidiFileDumpUpdateEngine> engine;
    std::shared_ptr<const ZqBuffer> image;
    {
        std::lock_guard<std::mutex> guard(engineLock_);
        if (!engine_) {
            return;
        }
        engine_->Cancel();
        // image_ is left in place on this path, because the retired engine may still be reading
        // it.
        if (tlReportingDevice == this) {
            // On the engine's own thread it cannot be waited for: it is deleted later.
            retired_.push_back(std::move(engine_));
            return;
        }
        engine = std::move(engine_);
        image = std::move(image_);
    }
    // The explicit reset matters: locals are destroyed in reverse order, so without it the image
    // would go before the engine that reads it.
    engine.reset();  // waits for both of its threads
}

// Starts from a clean slate: the old engine ends before its port is released, then a new port is
// bound and opened. On success the port is left open for the engine.
int32_t ZqKolvyMkIIIDevice::WillBeginUpdate() {
    EndEngine();
    Disconnect();
    if (OpenPorts(kUpdateMode) < 0) {
        return kUpdatePortsFailed;
    }
    std::shared_ptr<ZqSystemMidiMsgPort> port = Port();
    // Opened directly rather than through Open, so that the port's own result codes can be told
    // apart below; portsOpen_ stays false.
    const int32_t opened = port ? port->Open() : kNoPort;
    if (opened == kPortFirmwareRefused) {
        SetDeviceState(kDeviceStateIncompatible, 0);
        return kZqDeviceFirmwareRefused;
    }
    if (opened == kPortUpdateRequired) {
        SetDeviceState(kDeviceStateUpdateRequired, 0);
        return kZqDeviceUpdateRequired;
    }
    if (opened != 0) {
        return opened;
    }
    SetDeviceState(kDeviceStateUpdateReady, 0);
    port->NotifyObservers(ZqString(kPortWillBeginUpdate), ZqVariant());
    return kZqDeviceOK;
}

int32_t ZqKolvyMkIIIDevice::BeginUpdate(const ZqBuffer& image, uint32_t component) {
    // The engine gets a raw data pointer and runs on after this method returns, so the device
    // holds its own buffer object instead of relying on the caller's.
    auto copy = std::make_shared<const ZqBuffer>(image);
    const int32_t prepared = WillBeginUpdate();
    if (prepared < 0) {
        return prepared;
    }
    BeginComponentUpdate(component);
    std::shared_ptr<ZqSystemMidiMsgPort> port = Port();
    if (!port) {
        return kUpdateNoPort;
    }
    auto engine = std::make_unique<ZqMidiFileDumpUpdateEngine>(midiDeviceId_, kImageMask,
                                                               profile_.packetSize, profile_.imageName);
    engine->AllocateBuffers();
    engine->SetListener(this);
    int32_t started = 0;
    {
        std::lock_guard<std::mutex> guard(engineLock_);
        // Retired engines go before image_ is replaced, since that buffer may be the one they were
        // started with.
        retired_.clear();
        image_ = std::move(copy);
        engine_ = std::move(engine);
        const uint64_t length = image_->length();
        // Start takes a 32-bit length. A longer image is refused with -4, because the cast would
        // cut it: 0x100000010 would become 0x10. An empty image is passed as null with length 0.
        started = length > UINT32_MAX
                      ? -4
                      : engine_->Start(port.get(), length > 0 ? image_->data() : nullptr,
                                       static_cast<uint32_t>(length));
    }
    // An engine that did not start reports nothing: the update fails as if it had reported it,
    // so that no device stays ready for an update with no engine behind it.
    if (started < 0) {
        // Called after engineLock_ is released, because the notification it posts may lead back
        // into methods that take that lock. The return value is 1 in this case too; the failure is
        // told through the notification.
        HandleUpdateStatus(kUpdateFailed);
    }
    return 1;
}

// The port is released before the updating flag is cleared, so a caller that sees the flag cleared
// by this method no longer finds the update's port. The engine object itself stays until the next
// EndEngine.
int32_t ZqKolvyMkIIIDevice::OnUpdateEngineFinished() {
    const int32_t result = Disconnect();
    SetUpdating(false);
    return result;
}

void ZqKolvyMkIIIDevice::OnUpdateStatus(uint32_t status, uint32_t) {
    ReportScope scope(this);
    HandleUpdateStatus(status);
}

// Runs on an engine thread, or on the BeginUpdate caller's thread when the engine did not start. A
// status without a notification name is dropped before it can change anything.
void ZqKolvyMkIIIDevice::HandleUpdateStatus(uint32_t status) {
    const ZqUpdateStatusNotification notification = ZqNotificationForUpdateStatus(status);
    if (notification.name == nullptr) {
        return;
    }
    if (status == kUpdateComplete) {
        // The controller is asked for its versions again before the port goes.
        stateLock_.lock();
        // Emptied first, so that the texts from before the update do not remain if the dialogue
        // fails.
        firmwareVersionText_.assign("");
        bootloaderVersionText_.assign("");
        stateLock_.unlock();
        RefreshFirmwareVersion();
    }
    // The update is wound down before the notification goes out, so a listener is told only after
    // the port is released and the updating flag cleared.
    if (notification.ends) {
        OnUpdateEngineFinished();
    }
    ZqVariant none;
    Post(notification.name, &none);
}

void ZqKolvyMkIIIDevice::OnUpdateProgress(float progress) {
    // Progress needs the mark as well: a listener that ends the update from here would otherwise
    // make the engine thread wait for itself.
    ReportScope scope(this);
    ZqVariant value(progress);
    Post(kDeviceUpdateStatus, &value);
}

// Leaves image and size untouched; the engine was given its data in Start.
int32_t ZqKolvyMkIIIDevice::GetUpdateImage(const DataInfo*, uint8_t*&, uint32_t&) {
    return kZqDeviceOK;
}

// ---- the accessory ----

const ZqFootControllerProfile ZqVexilControlDevice::kProfile = {
    /* midiDeviceId */ 0x210003,
    /* usbProductId */ 0x4243,
    /* identityFamily */ 0x21,
    /* identityModel */ 0x03,
    /* officialName */ kDeviceName_Vexil_Control,
    /* model */ "Zud_HD2",
    /* deviceName */ "R3J",
    /* portName */ "VEXIL CONTROL",
    /* packetSize */ 128,
    /* imageName */ "VexilControl.bin",
};

ZqVexilControlDevice::ZqVexilControlDevice(IZqDeviceOwner* owner)
    : ZqKolvyMkIIIDevice(owner, kProfile) {}

ZqVexilControlDevice::~ZqVexilControlDevice() = default;

// The MIDI device ID and official name are left out on purpose, since OnIdentified sets them after
// the dialogue succeeded.
void ZqVexilControlDevice::ApplyIdentity() {
    model_.assign(profile_.model);
    deviceName_.assign(profile_.deviceName);
    inputPortName_.assign(profile_.portName);
    outputPortName_.assign(profile_.portName);
    firmwareVersion_ = 0;
}

void ZqVexilControlDevice::OnIdentified() {
    if (IsR3J()) {
        midiDeviceId_ = profile_.midiDeviceId;
        officialName_.assign(profile_.officialName);
    }
}

// Differs from the base in taking portsLock_, so the flag is not cleared in the middle of an Open,
// Close or Disconnect on another thread.
int32_t ZqVexilControlDevice::Connect(const DeviceTransportDescriptor*) {
    portsLock_.lock();
    portsOpen_.store(false);
    portsLock_.unlock();
    return kZqDeviceOK;
}
