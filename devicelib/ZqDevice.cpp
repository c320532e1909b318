/*
 * Holds what device kinds have in common: an owned copy of the transport descriptor, the
 * identifying texts, the state, and the dictionaries that describe the device to callers. State
 * changes are made under the state lock and then posted through the owner after it is released.
 * The information dictionaries come from one routine, fillInfo, which takes state and version text
 * together. Many operations here are plain defaults that report success or "not supported" without
 * doing anything.
 */
#include "ZqDevice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "IDevicePort.h"
#include "IZqDeviceOwner.h"
#include "ZqDeviceConstants.h"
#include "ZqDeviceLibResult.h"
#include "ZqException.h"

namespace {

// Initial value of the identifying texts, so a device that has not been identified yet still
// reports readable strings, and the model tests below answer false for it.
const char* const kUnknownText = "Unknown";
const char* const kUpdateRequiredText = "Update Required";

// The driver provider text that stands for the maker itself; a record naming it reports the
// device's own provider text instead.
const char* const kMakerDriverProvider = "corvalt";

constexpr uint32_t kDefaultLinkParameters[3] = {256, 4000, 1000};

// The state notification's payload key is the notification's own name.
const char* const kDeviceStateKey = kDeviceState;

// Size of the formatting area of "DeviceDriverVersionString".
constexpr size_t kDriverVersionTextSize = 64;

void makeEmptyDictionary(ZqVariant& out) {
    out = ZqVariant(kVarDictionary);
}

// An empty array variant grows by 8 from a capacity of 8.
void makeEmptyArray(ZqVariant& out) {
    out = ZqVariant(kVarArray);
}

// Turns a failed append into an exception, so the callers that build arrays need no check of their
// own and cannot return an array that silently lacks an element.
void appendElement(ZqVariant& array, const ZqVariant& element) {
    if (!array.array()->append(element)) {
        throw kZqExceptionNoStorage;
    }
}

// "Ravolt" contains "Ravolt", searching from the first character.
bool contains(const ZqString& text, const char* part) {
    return text.find(ZqString(part), 0) >= 0;
}

// Whole-text equality with case folding.
bool sameText(const ZqString& text, const char* other) {
    return text.compare(ZqString(other), 0, 0, true) == 0;
}

// Builds the payload shared by ChangeState and SetUpdateRequired: a dictionary whose single entry
// holds the state as a signed integer.
ZqVariant stateDictionary(uint32_t state) {
    ZqVariant payload;
    makeEmptyDictionary(payload);
    payload[kDeviceStateKey] = ZqVariant(static_cast<int32_t>(state));
    return payload;
}

}  // namespace

ZqDevice::ZqDevice(IZqDeviceOwner* owner)
    : owner_(owner),
      deviceName_(kUnknownText),
      officialName_(kUnknownText),
      provider_(kUnknownText),
      model_(kUnknownText),
      serialNumber_(kUnknownText),
      spareText_(kUnknownText),
      firmwareVersionText_(kUnknownText) {
    // The copy length is that of the member, so linkParameters_ must not grow beyond the three
    // values of the defaults, or this would read past them.
    std::memcpy(linkParameters_, kDefaultLinkParameters, sizeof linkParameters_);
}

ZqDevice::~ZqDevice() {
    releaseTransport();
}

// A payload already held is not released here, so this is for a device that has no transport yet;
// ReplaceTransport releases first. The filter is stored even when the descriptor is refused.
int32_t ZqDevice::SetTransport(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) {
    deviceFilter_ = filter;
    return copyTransport(transport);
}

void ZqDevice::SetDeviceID(uint32_t handle) {
    deviceHandle_ = handle;
}

int32_t ZqDevice::CheckDisconnect() {
    return kZqDeviceOK;
}

void ZqDevice::Stop() {}

int32_t ZqDevice::Start() {
    return kZqDeviceOK;
}

int32_t ZqDevice::Extension(void*) {
    return kZqDeviceNotSupported;
}

// A non-null result carries one hold that the caller must give back with the port's Release; a
// null result carries none.
IDevicePort* ZqDevice::AcquireMsgPort(uint32_t mode) {
    IDevicePort* port = GetMsgPort(mode);
    if (port != nullptr) {
        port->Retain();
    }
    return port;
}

bool ZqDevice::HasLostItsEndpoints() {
    return false;
}

// Tells whether a descriptor names the device this object already stands for. Kinds must be equal,
// and what is compared depends on the kind: the name for MIDI and platform transports, location
// plus vendor and product for USB. Opaque and bare transports do not match, and neither does a
// missing payload.
bool ZqDevice::MatchesTransport(const DeviceTransportDescriptor* transport) {
    if (transport == nullptr || !matchable_ || transport->kind != transport_.kind) {
        return false;
    }
    switch (transport->kind) {
        case kZqTransportMidi: {
            if (transport->payload == nullptr || transport_.payload == nullptr) {
                return false;
            }
            const auto* given = static_cast<const ZqMidiTransport*>(transport->payload);
            const auto* kept = static_cast<const ZqMidiTransport*>(transport_.payload);
            // The given name is a prefix of the kept one; the kept name is always terminated.
            const size_t length = strnlen(given->name, kZqTransportNameSize);
            // Only as many characters as the given name has are compared, so a given "Port"
            // matches a kept "Port 1" but not the other way round. An empty given name compares
            // zero characters and matches.
            return std::strncmp(kept->name, given->name, length) == 0;
        }
        case kZqTransportUsb: {
            if (transport->payload == nullptr || transport_.payload == nullptr) {
                return false;
            }
            const auto* given = static_cast<const ZqUsbTransport*>(transport->payload);
            const auto* kept = static_cast<const ZqUsbTransport*>(transport_.payload);
            // The location takes part so that two identical devices on different USB locations
            // stay distinct.
            return given->locationId == kept->locationId && given->vendorId == kept->vendorId &&
                   given->productId == kept->productId;
        }
        case kZqTransportPlatform: {
            if (transport->payload == nullptr || transport_.payload == nullptr) {
                return false;
            }
            const auto* given = static_cast<const ZqPlatformTransport*>(transport->payload);
            auto* kept = static_cast<ZqPlatformTransport*>(transport_.payload);
            const size_t length = strnlen(given->name, kZqTransportNameSize);
            if (std::strncmp(kept->name, given->name, length) != 0) {
                return false;
            }
            // A match is not a pure query for this kind: it also brings the kept descriptor's
            // refreshed value up to date. A mismatch leaves it untouched.
            kept->refreshed = given->refreshed;
            return true;
        }
        default:
            return false;
    }
}

DeviceTransportDescriptor* ZqDevice::GetTransport() {
    return &transport_;
}

// The old payload goes before the new one is checked, so a refused descriptor leaves the device
// with kind kZqTransportNone and no payload. Do not pass the device's own GetTransport() result,
// because the release empties it before it is copied.
int32_t ZqDevice::ReplaceTransport(const DeviceTransportDescriptor* transport) {
    releaseTransport();
    return copyTransport(transport);
}

int32_t ZqDevice::Reactivate(const DeviceTransportDescriptor*, uint32_t) {
    return kZqDeviceNotSupported;
}

bool ZqDevice::IsReady() {
    return ready_.load();
}

int32_t ZqDevice::WakeUp() {
    return kZqDeviceOK;
}

int32_t ZqDevice::BeginUpdate(const ZqBuffer&, uint32_t) {
    return kZqDeviceNotSupported;
}

int32_t ZqDevice::RunUpdate() {
    return kZqDeviceNotSupported;
}

int32_t ZqDevice::CancelUpdate() {
    return kZqDeviceOK;
}

int32_t ZqDevice::Apply(void*) {
    return kZqDeviceOK;
}

// Setting the current state again is silent: nothing is posted and previousState_ keeps its value.
// Otherwise the old state moves to previousState_ under the same lock, so the pair stays
// consistent.
void ZqDevice::ChangeState(uint32_t state) {
    stateLock_.lock();
    if (state == state_) {
        stateLock_.unlock();
        return;
    }
    previousState_ = state_;
    state_ = state;
    stateLock_.unlock();

    // Posted without the state lock: the delegate may call back into the device.
    ZqVariant payload = stateDictionary(state);
    // The payload is a local passed by pointer, which works because the owner delivers
    // synchronously; a receiver must not keep the pointer after it returns.
    Post(kDeviceState, &payload);
}

int32_t ZqDevice::SetUpdateRequired() {
    stateLock_.lock();
    if (state_ == kDeviceStateUpdateRequired) {
        stateLock_.unlock();
        return kZqDeviceOK;
    }
    previousState_ = state_;
    state_ = kDeviceStateUpdateRequired;
    // The version text changes inside the same locked section as the state, so fillInfo cannot
    // report the new state with the old version text.
    firmwareVersionText_.assign(kUpdateRequiredText);
    stateLock_.unlock();

    ZqVariant payload = stateDictionary(kDeviceStateUpdateRequired);
    Post(kDeviceState, &payload);
    return kZqDeviceOK;
}

bool ZqDevice::IsUpdating() {
    return updating_.load();
}

void ZqDevice::SetUpdating(bool updating) {
    updating_.store(updating);
}

void ZqDevice::GetDeviceInfo(ZqVariant& out) {
    makeEmptyDictionary(out);
    fillInfo(out, false);
}

// Yields an array with exactly one element, the device described as its own component with handle
// 0.
void ZqDevice::GetComponentInfo(ZqVariant& out) {
    makeEmptyArray(out);
    ZqVariant component;
    makeEmptyDictionary(component);
    fillInfo(component, true);
    appendElement(out, component);
}

// Only a USB transport carries driver data; for other kinds the result is an empty array, not an
// error. For USB it holds one dictionary.
void ZqDevice::GetDriverInfo(ZqVariant& out) {
    makeEmptyArray(out);
    if (transport_.kind != kZqTransportUsb || transport_.payload == nullptr) {
        return;
    }
    const auto* usb = static_cast<const ZqUsbTransport*>(transport_.payload);
    const uint32_t* d = usb->driverVersion;

    // The third and fourth numbers trade places in the packed form.
    const uint32_t packed =
        (d[0] << 24) | ((d[1] & 0xFF) << 16) | ((d[3] & 0xFF) << 8) | (d[2] & 0xFF);
    // Four signed 32-bit numbers take at most 11 characters each, so with three dots and the
    // terminator the text needs 48 bytes at most and is not cut.
    char versionText[kDriverVersionTextSize];
    std::snprintf(versionText, sizeof versionText, "%d.%d.%d.%d", static_cast<int>(d[0]),
                  static_cast<int>(d[1]), static_cast<int>(d[2]), static_cast<int>(d[3]));

    const ZqString maker(kMakerDriverProvider);
    const bool namesMaker =
        usb->driverProvider.length() == maker.length() &&
        std::memcmp(usb->driverProvider.text(), maker.text(), maker.length()) == 0;

    ZqVariant driver;
    makeEmptyDictionary(driver);
    driver["DeviceDriverVersion"] = ZqVariant(packed);
    driver["DeviceDriverVersionString"] = ZqVariant(ZqString(versionText));
    driver["DeviceDriverProviderString"] = ZqVariant(namesMaker ? provider_ : usb->driverProvider);
    driver["DeviceDriverName"] = ZqVariant(officialName_);
    appendElement(out, driver);
}

uint32_t ZqDevice::GetAuxFlag() {
    return 0;
}

bool ZqDevice::SupportsComponentUpdates() {
    return false;
}

// The first half of a pair with EndComponentUpdate. The updating flag is raised before the
// snapshot is taken, so a snapshot filled by fillInfo shows "UpdateInProgress" as true.
int32_t ZqDevice::BeginComponentUpdate(uint32_t componentHandle) {
    SetUpdating(true);
    componentHandle_ = componentHandle;
    GetComponentInfo(preUpdateComponents_);
    return kZqDeviceOK;
}

int32_t ZqDevice::EndComponentUpdate() {
    // Cleared before the second snapshot, so that one shows the update as over. The handle and
    // first snapshot posted below are those stored by BeginComponentUpdate, which therefore has to
    // run first.
    SetUpdating(false);
    GetComponentInfo(postUpdateComponents_);

    ZqVariant payload;
    makeEmptyDictionary(payload);
    payload["preUpdateComponents"] = preUpdateComponents_;
    payload["postUpdateComponents"] = postUpdateComponents_;
    payload["updateComponentHandle"] = ZqVariant(componentHandle_);
    payload["updateDeviceHandle"] = ZqVariant(deviceHandle_);
    Post(kDeviceUpdateProcessFinished, &payload);
    return kZqDeviceOK;
}

int32_t ZqDevice::ClosePorts() {
    SetDeviceState(kDeviceStateClosed, kDeviceReasonPortsClosed);
    return kZqDeviceOK;
}

void ZqDevice::InitLinkParameters() {
    std::memcpy(linkParameters_, kDefaultLinkParameters, sizeof linkParameters_);
}

int32_t ZqDevice::ReportPortsOpen() {
    SetDeviceState(kDeviceStatePortsOpen, kDeviceReasonPortsOpen);
    return kZqDeviceOK;
}

// Only USB and platform transports have a location; 0 stands for the other kinds and for a device
// without a payload.
uint32_t ZqDevice::GetTransportLocation() const {
    if (transport_.payload == nullptr) {
        return 0;
    }
    switch (transport_.kind) {
        case kZqTransportUsb:
            return static_cast<const ZqUsbTransport*>(transport_.payload)->locationId;
        case kZqTransportPlatform:
            return static_cast<const ZqPlatformTransport*>(transport_.payload)->locationId;
        default:
            return 0;
    }
}

// The link parameters go back to their defaults only after a successful identification; on a
// negative result they keep their values and the code is returned.
int32_t ZqDevice::IdentifyAndInitLink() {
    const int32_t result = IdentifyModel();
    if (result >= 0) {
        InitLinkParameters();
    }
    return result;
}

// The family is recognised by a part of the device name, and the tests below then pick the member
// by the whole model text, ignoring case. "ravolt_75" therefore passes IsRavolt75, while
// "Ravolt_750" does not.
bool ZqDevice::IsRavolt() const {
    return contains(deviceName_, "Ravolt");
}

bool ZqDevice::IsRavolt75() const {
    return IsRavolt() && sameText(model_, "Ravolt_75");
}

bool ZqDevice::IsRavolt150() const {
    return IsRavolt() && sameText(model_, "Ravolt_150");
}

bool ZqDevice::IsRavolt30() const {
    return IsRavolt() && sameText(model_, "Ravolt_30");
}

bool ZqDevice::IsRavoltFX100() const {
    return IsRavolt() && (sameText(model_, "Ravolt_FX100") || sameText(model_, "FX100"));
}

bool ZqDevice::IsRavoltTT() const {
    return IsRavolt() && sameText(model_, "Ravolt_TT");
}

bool ZqDevice::IsGaldrun() const {
    return contains(deviceName_, "Galdrun");
}

bool ZqDevice::IsGaldrunFX() const {
    return IsGaldrun() && sameText(model_, "Galdrun_FX");
}

bool ZqDevice::IsGaldrun1500() const {
    return IsGaldrun() && sameText(model_, "Galdrun_1500");
}

// Here the roles are swapped: the model text marks the family, and the device name tells its
// members apart in the four tests that follow.
bool ZqDevice::IsZudHD2() const {
    return contains(model_, "Zud_HD2");
}

bool ZqDevice::IsT8M() const {
    return IsZudHD2() && sameText(deviceName_, "T8M");
}

bool ZqDevice::IsT8N() const {
    return IsZudHD2() && sameText(deviceName_, "T8N");
}

bool ZqDevice::IsT7Q() const {
    return IsZudHD2() && sameText(deviceName_, "T7Q");
}

bool ZqDevice::IsR3J() const {
    return IsZudHD2() && sameText(deviceName_, "R3J");
}

bool ZqDevice::IsMarlokV() const {
    return contains(model_, "Marlok V");
}

uint32_t ZqDevice::GetState() {
    stateLock_.lock();
    const uint32_t state = state_;
    stateLock_.unlock();
    return state;
}

uint32_t ZqDevice::GetPreviousState() {
    stateLock_.lock();
    const uint32_t state = previousState_;
    stateLock_.unlock();
    return state;
}

// The single way notifications leave this class; without an owner they are dropped silently.
void ZqDevice::Post(const char* name, ZqVariant* payload) {
    if (owner_ != nullptr) {
        owner_->PostNotification(this, ZqString(name), payload);
    }
}

// Builds the new payload completely before touching transport_, so a refusal leaves the current
// descriptor as it was. It does not free what transport_ held; callers see to that.
int32_t ZqDevice::copyTransport(const DeviceTransportDescriptor* transport) {
    if (transport == nullptr || transport->kind < kZqTransportKindFirst ||
        transport->kind > kZqTransportKindLast) {
        return kZqDeviceTransportRefused;
    }
    void* copy = nullptr;
    switch (transport->kind) {
        case kZqTransportOpaque:
            // The pointer itself is shared, not copied, so the caller keeps ownership and must
            // keep the object alive while the device refers to it.
            copy = transport->payload;
            break;
        case kZqTransportBare:
            break;
        case kZqTransportPlatform:
            if (transport->payload == nullptr) {
                return kZqDeviceTransportRefused;
            }
            copy = new ZqPlatformTransport(*static_cast<ZqPlatformTransport*>(transport->payload));
            break;
        case kZqTransportUsb:
            if (transport->payload == nullptr) {
                return kZqDeviceTransportRefused;
            }
            copy = new ZqUsbTransport(*static_cast<ZqUsbTransport*>(transport->payload));
            break;
        case kZqTransportMidi: {
            if (transport->payload == nullptr) {
                return kZqDeviceTransportRefused;
            }
            // Only the name is kept; the last byte of the field stays NUL so that a name of the
            // full field size is cut to 127 bytes instead of running off its end.
            auto* midi = new ZqMidiTransport();
            const auto* given = static_cast<const ZqMidiTransport*>(transport->payload);
            // Copies 127 bytes whatever the length of the name, so the given descriptor must
            // provide the whole name field, not just a short string.
            std::memcpy(midi->name, given->name, kZqTransportNameSize - 1);
            copy = midi;
            break;
        }
        default:
            return kZqDeviceTransportRefused;
    }
    transport_.kind = transport->kind;
    transport_.payload = copy;
    return kZqDeviceOK;
}

void ZqDevice::releaseTransport() {
    if (transport_.payload != nullptr) {
        // The payload is an untyped pointer, so the kind decides which type is deleted. The two
        // must always change together, and the kind is reset only after the delete. Calling this
        // again is harmless because the payload is then null.
        switch (transport_.kind) {
            case kZqTransportPlatform:
                delete static_cast<ZqPlatformTransport*>(transport_.payload);
                break;
            case kZqTransportUsb:
                delete static_cast<ZqUsbTransport*>(transport_.payload);
                break;
            case kZqTransportMidi:
                delete static_cast<ZqMidiTransport*>(transport_.payload);
                break;
            default:
                break;  // an opaque pointer is not owned
        }
    }
    transport_.payload = nullptr;
    transport_.kind = kZqTransportNone;
}

// Fills the dictionary for both the device view and the component view. Only the device view has
// "DeviceHandle".
void ZqDevice::fillInfo(ZqVariant& dictionary, bool asComponent) {
    // The state and the firmware version text change under the state lock on other threads;
    // both are taken together so that a reader never sees half of a change.
    stateLock_.lock();
    const uint32_t state = state_;
    const ZqString versionText(firmwareVersionText_);
    stateLock_.unlock();

    dictionary["ComponentHandle"] = ZqVariant(static_cast<int32_t>(0));
    if (asComponent) {
        dictionary["DeviceName"] = ZqVariant(deviceName_);
    } else {
        dictionary["DeviceHandle"] = ZqVariant(deviceHandle_);
        ZqString name;
        // The handle is padded to two digits and makes names of identical devices unique:
        // "Unknown" with handle 3 gives "Unknown_03", and with handle 123 gives "Unknown_123".
        name.format("%s_%02u", officialName_.text(), deviceHandle_);
        dictionary["DeviceName"] = ZqVariant(name);
    }
    dictionary["DeviceOfficialName"] = ZqVariant(officialName_);
    dictionary["DeviceModel"] = ZqVariant(model_);
    dictionary["DeviceSerialNo"] = ZqVariant(serialNumber_);
    dictionary["DeviceMidiId"] = ZqVariant(midiDeviceId_);
    dictionary["DeviceFirmwareVersion"] = ZqVariant(firmwareVersion_);
    dictionary["DeviceFirmwareBuild"] = ZqVariant(firmwareBuild_);
    dictionary["DeviceFirmwareVersionString"] = ZqVariant(versionText);
    dictionary["DeviceState"] = ZqVariant(static_cast<int32_t>(state));
    dictionary["DeviceSupportsComponentUpdates"] = ZqVariant(SupportsComponentUpdates());
    dictionary["TransportType"] = ZqVariant(transportType_);
    dictionary["Provider"] = ZqVariant(provider_);
    // Read from an atomic flag after the state lock is released, so it may be newer than the state
    // and version text taken above.
    dictionary["UpdateInProgress"] = ZqVariant(IsUpdating());
}
