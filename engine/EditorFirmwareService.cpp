/*
 * Puts the editor commands and change events of a device behind service calls. Commands check that
 * the service is ready, some also that the firmware supports them, then go to the control
 * interface, whose result returns through mapResult as a service code. Events run the other way:
 * onEvent recovers the service and event type from its context, and handleEvent decodes the
 * payload, turns symbol indices into names and calls the delegate. registerEventHandlers and
 * stop() walk the same event types through the same support filter, so that what one adds the
 * other removes. Teardown clears the delegate pointer before it touches the interface.
 */
#include "EditorFirmwareService.h"

#include <cstring>

#include "DeviceSpecificEditorLibUtils.h"
#include "ZqEngineReach.h"
#include "ZqEngineResult.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

// The types run without gaps from 2 to 6, so type minus kFirstEventType indexes contexts_: type 4
// uses slot 2. Widening the range also means more slots there and a new case in each switch over
// the type.
constexpr uint32_t kFirstEventType = EditorDeviceController::kEventPresetChanged;
constexpr uint32_t kLastEventType = EditorDeviceController::kEventSettingChanged;

// Builds the word byte by byte, lowest byte first, so neither the host's byte order nor the
// alignment of the payload matters: 01 02 00 00 gives 0x0201, or 513. Widening before the shift
// keeps a high top byte from overflowing a signed int.
uint32_t wordAt(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// A value takes eight bytes, two words in a row, which fixes the offsets used in handleEvent.
DeviceValue valueAt(const uint8_t* at) { return DeviceValue{wordAt(at), wordAt(at + 4)}; }

// Value types 2, 3 and 4 of an event as a variant; false drops the event.
bool numericValue(const DeviceValue& value, ZqVariant* out) {
    switch (value.type) {
        case DeviceValue::kSigned:
            *out = ZqVariant(value.asSigned());
            return true;
        case DeviceValue::kBoolean:
            *out = ZqVariant(value.bits != 0);
            return true;
        case DeviceValue::kFloat:
            *out = ZqVariant(value.asFloat());
            return true;
        // Unsigned values end here too, with out left untouched; the global event, where they have
        // a meaning, tests for them before calling this.
        default:
            return false;
    }
}

}  // namespace

EditorFirmwareService::EditorFirmwareService(const ZqString& resourceTablePath,
                                             const ZqString& cacheTablePath, uint32_t deviceId,
                                             uint32_t firmwareVersion, uint32_t options,
                                             IDevicePort* port)
    : FirmwareServiceBase(resourceTablePath, cacheTablePath, deviceId, firmwareVersion, options) {
    // A handler is a plain function that gets only payload, length and context, so each type needs
    // its own context to tell onEvent which event came.
    for (uint32_t type = kFirstEventType; type <= kLastEventType; ++type) {
        contexts_[type - kFirstEventType] = HandlerContext{this, type};
    }
    // The status callback belongs to the base class, so its context is passed as a base pointer,
    // not as this.
    setInterface(std::make_unique<EditorDeviceControlInterface>(
        port, deviceId, &FirmwareServiceBase::statusCallback,
        static_cast<FirmwareServiceBase*>(this)));
}

// The interface is released here, while contexts_ still exists, and not left to the base
// destructor, which runs after this class's members are gone. With the delegate cleared first, an
// event that arrives meanwhile is dropped in handleEvent.
EditorFirmwareService::~EditorFirmwareService() {
    delegate_.store(nullptr);
    releaseInterface();
}

int32_t EditorFirmwareService::mapResult(int32_t result) {
    switch (result) {
        case 0:
            return 0;
        case kZqInterfaceUnknownName:
            return kZqServiceNameNotFound;
        case kZqInterfaceNotReady:
            return kZqServiceNoInterface;
        case -7:
            return kZqServiceInterfaceCode7;
        case kZqInterfaceBadArgument:
            return kZqServiceBadArgument;
        case kZqChannelMissingArgument:
            return kZqServiceMissingArgument;
        case kZqChannelUnknownMessage:
            return kZqServiceUnknownMessage;
        case kZqInterfaceUnconvertible:
            return kZqServiceUnconvertible;
        case kZqChannelTimedOut:
            return kZqServiceTimedOut;
        default:
            // Positive results pass through unchanged; a negative one without a case above becomes
            // kZqServiceFailed.
            return result > 0 ? result : kZqServiceFailed;
    }
}

// Support depends on both device id and firmware version. Without the utilities no type counts as
// sent, so nothing is registered or unregistered.
bool EditorFirmwareService::sendsEvents(uint32_t type) const {
    const DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr) {
        return false;
    }
    switch (type) {
        case EditorDeviceController::kEventPresetChanged:
            return utilities->sendsPresetChangeEvents(deviceId_, firmwareVersion_);
        case EditorDeviceController::kEventAssetChanged:
            return utilities->sendsAssetChangeEvents(deviceId_, firmwareVersion_);
        case EditorDeviceController::kEventParamChanged:
            return utilities->sendsParamChangeEvents(deviceId_, firmwareVersion_);
        case EditorDeviceController::kEventGlobalChanged:
            return utilities->sendsGlobalChangeEvents(deviceId_, firmwareVersion_);
        case EditorDeviceController::kEventSettingChanged:
            return utilities->sendsSettingChangeEvents(deviceId_, firmwareVersion_);
        default:
            return false;
    }
}

// The delegate goes first so that later events are dropped, then pending transfers are failed,
// then the handlers are removed. The unregister results are ignored; the base class's stop runs
// last, even without an interface, and alone decides the result.
int32_t EditorFirmwareService::stop() {
    delegate_.store(nullptr);
    EditorDeviceControlInterface* interface = editorInterface();
    if (interface != nullptr) {
        interface->failPendingTransfers();
        for (uint32_t type = kFirstEventType; type <= kLastEventType; ++type) {
            // The channel removes the oldest handler of a type whoever added it, so types this
            // service did not register have to be skipped.
            if (!sendsEvents(type)) {
                continue;
            }
            switch (type) {
                case EditorDeviceController::kEventPresetChanged:
                    interface->unregisterPresetEventHandler();
                    break;
                case EditorDeviceController::kEventAssetChanged:
                    interface->unregisterAssetEventHandler();
                    break;
                case EditorDeviceController::kEventParamChanged:
                    interface->unregisterParamEventHandler();
                    break;
                case EditorDeviceController::kEventGlobalChanged:
                    interface->unregisterGlobalParamEventHandler();
                    break;
                // Within the loop's range only the setting event is left for this branch; a type
                // added later without a case would land here as well.
                default:
                    interface->unregisterSystemSettingEventHandler();
                    break;
            }
        }
    }
    return FirmwareServiceBase::stop();
}

// Needs only an interface, not a ready service as the commands do; 0 means there is none.
uint32_t EditorFirmwareService::getDeviceVersion() const {
    return interface_ != nullptr ? interface_->version() : 0;
}

void EditorFirmwareService::runPendingWork() {
    if (isReady()) {
        editorInterface()->refreshVersion();
    }
}

// A device without the query yields 0 and leaves out as it was, so a caller has to set it
// beforehand.
int32_t EditorFirmwareService::getDeviceDirtyState(bool* out) {
    const DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    bool flag = false;
    // The return value alone decides; flag merely fills the out parameter and is not read.
    if (utilities == nullptr || utilities->supportsDeviceFlagQuery(&flag) == 0) {
        return 0;
    }
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    uint32_t word = 0;
    const int32_t result = editorInterface()->getModifiedState(&word);
    // A failed command reports false whatever the word holds; after success any nonzero word, such
    // as 2, reports true.
    if (out != nullptr) {
        *out = result == 0 && word != 0;
    }
    return mapResult(result);
}

int32_t EditorFirmwareService::setAsset(const ZqString& asset, const ZqString& block) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    // The interface takes the block first, the reverse of this method. Both are strings, so
    // swapping them would still compile.
    return mapResult(editorInterface()->setBlockAsset(block, asset));
}

int32_t EditorFirmwareService::getParamByName(const ZqString& param, const ZqString& block,
                                              ZqVariant* out) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    // Cleared only after the ready check: when the service is not ready, out keeps its old value,
    // unlike in the getters by index.
    if (out != nullptr) {
        *out = ZqVariant();
    }
    return mapResult(editorInterface()->getParam(param, block, out));
}

int32_t EditorFirmwareService::setParamByName(const ZqString& param, const ZqString& block,
                                              const ZqVariant& value, bool noWait) {
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return mapResult(editorInterface()->setParam(param, block, value, noWait));
}

int32_t EditorFirmwareService::getParamByIndex(uint32_t index, ZqVariant* out) {
    // Cleared before any check, so that each early return leaves an empty variant and not a stale
    // value.
    if (out != nullptr) {
        *out = ZqVariant();
    }
    const DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Support is tested before readiness, so an unsupported device gives kZqServiceNotSupported
    // even while the service is not ready.
    if (utilities == nullptr || !utilities->supportsDeviceParams(deviceId_, firmwareVersion_)) {
        return kZqServiceNotSupported;
    }
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return mapResult(editorInterface()->getGlobalParam(index, out));
}

int32_t EditorFirmwareService::setParamByIndex(uint32_t index, const ZqVariant& value,
                                               bool noWait) {
    const DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr || !utilities->supportsDeviceParams(deviceId_, firmwareVersion_)) {
        return kZqServiceNotSupported;
    }
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return mapResult(editorInterface()->setGlobalParam(index, value, noWait));
}

int32_t EditorFirmwareService::getSystemSetting(uint32_t index, ZqVariant* out) {
    if (out != nullptr) {
        *out = ZqVariant();
    }
    const DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr || !utilities->supportsSystemSettings(deviceId_, firmwareVersion_)) {
        return kZqServiceNotSupported;
    }
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return mapResult(editorInterface()->getSystemSetting(index, out));
}

int32_t EditorFirmwareService::setSystemSetting(uint32_t index, const ZqVariant& value) {
    const DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    if (utilities == nullptr || !utilities->supportsSystemSettings(deviceId_, firmwareVersion_)) {
        return kZqServiceNotSupported;
    }
    if (!isReady()) {
        return kZqServiceNotReady;
    }
    return mapResult(editorInterface()->setSystemSetting(index, value));
}

// Returns 0 without registering anything when the service is not ready, so 0 does not prove that
// events will arrive.
int32_t EditorFirmwareService::registerEventHandlers() {
    if (!isReady()) {
        return 0;
    }
    EditorDeviceControlInterface* interface = editorInterface();
    int32_t result = 0;
    for (uint32_t type = kFirstEventType; type <= kLastEventType; ++type) {
        if (!sendsEvents(type)) {
            continue;
        }
        // The channel side keeps this address until the handler is removed, so contexts_ must stay
        // in place while handlers are registered.
        HandlerContext* context = &contexts_[type - kFirstEventType];
        int32_t registered = 0;
        switch (type) {
            case EditorDeviceController::kEventPresetChanged:
                registered = interface->registerPresetEventHandler(&onEvent, context);
                break;
            case EditorDeviceController::kEventAssetChanged:
                registered = interface->registerAssetEventHandler(&onEvent, context);
                break;
            case EditorDeviceController::kEventParamChanged:
                registered = interface->registerParamEventHandler(&onEvent, context);
                break;
            case EditorDeviceController::kEventGlobalChanged:
                registered = interface->registerGlobalParamEventHandler(&onEvent, context);
                break;
            default:
                registered = interface->registerSystemSettingEventHandler(&onEvent, context);
                break;
        }
        result = mapResult(registered);
    }
    return result;
}

// The returned value becomes the result of the channel's receive, so 0 keeps an event dropped by
// handleEvent from looking like a receive failure.
int32_t EditorFirmwareService::onEvent(const uint8_t* payload, uint32_t, void* context) {
    auto* handler = static_cast<HandlerContext*>(context);
    handler->service->handleEvent(handler->type, payload);
    return 0;
}

// Runs on the receive thread. A delegate method must not wait for a reply of this channel, because
// the thread that would read that reply is the one it is blocking.
void EditorFirmwareService::handleEvent(uint32_t type, const uint8_t* payload) {
    // Loaded once, so the null test and the later call use the same pointer even if stop() clears
    // the member in between.
    EditorServiceDelegate* delegate = delegate_.load();
    if (delegate == nullptr) {
        return;
    }
    const SymbolTable* table =
        interface_ != nullptr ? interface_->chosenSymbolTable() : nullptr;
    // Folds a missing table and an unknown index into the empty string, so the cases below need to
    // test only the first character.
    auto nameOf = [table](uint32_t index) -> const char* {
        const char* name = table != nullptr ? table->nameAtIndex(index) : nullptr;
        return name != nullptr ? name : "";
    };
    switch (type) {
        case EditorDeviceController::kEventPresetChanged: {
            const DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
            // Without object transfer the payload is not read, and the delegate gets 0 and false
            // merely as notice of a change.
            if (utilities == nullptr || !utilities->usesObjectTransfer()) {
                delegate->devicePresetChanged(0, false);
                return;
            }
            const DeviceValue index = valueAt(payload);
            const DeviceValue saved = valueAt(payload + 8);
            // Both values must be signed and the index not negative; otherwise the event is
            // dropped.
            if (index.type == DeviceValue::kSigned && saved.type == DeviceValue::kSigned &&
                index.asSigned() >= 0) {
                delegate->devicePresetChanged(index.asSigned(), saved.bits != 0);
            }
            return;
        }
        case EditorDeviceController::kEventAssetChanged: {
            // An index the table lacks names nothing: such an event is dropped, never taken
            // for the empty name.
            const char* asset = nameOf(wordAt(payload + 4));
            // The payload holds the block at 0 and the asset at 4, while the delegate takes the
            // asset first.
            const char* block = nameOf(wordAt(payload));
            if (table != nullptr && *asset != '\0' && *block != '\0') {
                delegate->assetChanged(asset, block);
            }
            return;
        }
        case EditorDeviceController::kEventParamChanged: {
            const char* param = nameOf(wordAt(payload + 4));
            // Block 0xFFFFFFFF is the device level, which has no name.
            const uint32_t blockIndex = wordAt(payload);
            const char* block = nameOf(blockIndex);
            // Block 0xFFFFFFFF goes on to the delegate as an empty block name; any other block
            // without a name drops the event, as does a nameless param.
            if (*param == '\0' || (*block == '\0' && blockIndex != EditorDeviceController::kNoIndex)) {
                return;
            }
            ZqVariant value;
            // Block, param and value take 4 + 4 + 8 = 16 bytes, exactly kEventBufferSize; a longer
            // event would need a larger buffer. The variant is local, so the pointer handed to the
            // delegate is valid only during the call.
            if (numericValue(valueAt(payload + 8), &value)) {
                delegate->paramChanged(param, block, &value);
            }
            return;
        }
        case EditorDeviceController::kEventGlobalChanged: {
            const DeviceValue raw = valueAt(payload + 4);
            ZqVariant value;
            // An unsigned value is a symbol index here and reaches the delegate as its name. It
            // needs this branch because numericValue refuses the type.
            if (raw.type == DeviceValue::kUnsigned) {
                if (table == nullptr) {
                    return;
                }
                const char* name = nameOf(raw.bits);
                if (*name == '\0') {
                    return;
                }
                value = ZqVariant(name);
            } else if (!numericValue(raw, &value)) {
                return;
            }
            delegate->globalParamChanged(wordAt(payload), &value);
            return;
        }
        case EditorDeviceController::kEventSettingChanged: {
            ZqVariant value;
            // Unlike a global param, a setting has no symbol form: an unsigned value drops the
            // event.
            if (numericValue(valueAt(payload + 4), &value)) {
                delegate->systemSettingChanged(wordAt(payload), &value);
            }
            return;
        }
        default:
            return;
    }
}
