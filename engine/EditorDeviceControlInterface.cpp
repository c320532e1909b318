/*
 * Turns the editor's named commands into indexed ones for the device: names are looked up in the
 * chosen symbol table, variants become DeviceValue, and the call goes to the
 * EditorDeviceController held in channel_. The get and set commands enter through lockReady(),
 * which returns the channel with interfaceLock_ held, and they unlock it themselves on the way
 * out. Replies are read by receiveOne(), which takes no lock, so a command can keep the lock while
 * it waits for its answer. createController() puts the channel in place, and stop() removes it
 * once pending transfers have failed and the base class has stopped.
 */
#include "EditorDeviceControlInterface.h"

#include <memory>
#include <new>

#include "DeviceSpecificEditorLibUtils.h"
#include "ZqEngineReach.h"
#include "ZqEngineResult.h"
#include "ZqString.h"
#include "ZqTime.h"
#include "ZqVariant.h"

EditorDeviceControlInterface::EditorDeviceControlInterface(IDevicePort* port, uint32_t deviceId,
                                                           StatusCallback callback,
                                                           void* context)
    : FirmwareServiceInterfaceBase(port, deviceId, callback, context) {
    setServiceName("Editor");
    observePort();
}

// Called here because virtual calls made inside shutdown() still reach this class's overrides. In
// the base destructor they would not, and stop() below is what deletes the channel.
EditorDeviceControlInterface::~EditorDeviceControlInterface() { shutdown(); }

// Builds the channel only while channel_ is empty, so a repeated call keeps the existing one with
// its handlers and transfers. After stop() has emptied channel_, the next call builds a new one.
int32_t EditorDeviceControlInterface::createController() {
    interfaceLock_.lock();
    if (channel_.load() == nullptr) {
        auto* channel = new EditorDeviceController();
        channel->init(port(), EditorDeviceController::kTransferTokenCount,
                      EditorDeviceController::kEventTokenCount,
                      EditorDeviceController::kEventBufferSize);
        // Published only after init(): receiveOne() loads the pointer without the lock and must
        // not meet a channel that is still being set up.
        channel_.store(channel);
    }
    interfaceLock_.unlock();
    return kZqEngineOK;
}

// Takes no interface lock on purpose: a command holds that lock while it waits for the reply this
// call reads. Locking here would stall the reply until the command timed out, or for ever in the
// case of the symbol table read.
int32_t EditorDeviceControlInterface::receiveOne() {
    EditorDeviceController* channel = channel_.load();
    return channel != nullptr ? channel->receive() : kZqInterfaceFailed;
}

// Goes to the channel without asking isReady(), so it also works before the handshake has
// finished.
int32_t EditorDeviceControlInterface::queryVersion() {
    interfaceLock_.lock();
    EditorDeviceController* channel = channel_.load();
    int32_t result = kZqInterfaceFailed;
    if (channel != nullptr) {
        uint32_t word = 0;
        result = channel->getVersion(&word);
        // Stored on failure as well: word starts at 0, so version_ becomes 0 when no reply came.
        version_.store(word);
    }
    interfaceLock_.unlock();
    return result;
}

int32_t EditorDeviceControlInterface::verifySymbolTable(const SymbolTable& table) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Where the utilities exist and do not allow device control, the table is accepted without any
    // exchange with the device. With no utilities the checksum is still sent.
    if (utilities != nullptr && !utilities->allowsDeviceControl()) {
        return kZqEngineOK;
    }
    interfaceLock_.lock();
    EditorDeviceController* channel = channel_.load();
    // The device checks the CRC-32 of the whole image, which the table keeps.
    const int32_t result = channel != nullptr ? channel->verifySymbolTableChecksum(table.checksum())
                                              : kZqInterfaceFailed;
    interfaceLock_.unlock();
    return result;
}

// Asks for the size, then reads the image in one reply and hands it to candidates_[2]. Each step
// runs only while result is 0, so the first failure falls through to the single unlock at the end.
int32_t EditorDeviceControlInterface::fetchDeviceSymbolTable() {
    interfaceLock_.lock();
    EditorDeviceController* channel = channel_.load();
    if (channel == nullptr) {
        interfaceLock_.unlock();
        return kZqInterfaceFailed;
    }
    uint32_t size = 0;
    int32_t result = channel->getSymbolTableSize(&size);
    // The size comes from the device: nothing is allocated or asked for an empty table or one
    // larger than the channel can carry.
    if (result == 0 && (size == 0 || size > kMaxDownloadedSymbolTableSize)) {
        result = kZqInterfaceFailed;
    }
    std::unique_ptr<uint8_t[]> bytes;
    if (result == 0) {
        // The nothrow form gives null when memory runs out, which becomes an error code on the
        // path that still unlocks.
        bytes.reset(new (std::nothrow) uint8_t[size]);
        if (bytes == nullptr) {
            result = kZqInterfaceFailed;
        }
    }
    if (result == 0) {
        uint64_t received = 0;
        result = channel->readSymbolTable(bytes.get(), size, &received);
        // A reply shorter than announced can come back as success with its own count, so the count
        // is compared here. If the device announced 3000 bytes and 2990 arrived, the fetch fails.
        if (result == 0 && received != size) {
            result = kZqInterfaceFailed;
        }
    }
    if (result == 0) {
        // The bytes are copied into a vector for the candidate; the download buffer is freed when
        // this method returns.
        candidates_[2].take(std::vector<uint8_t>(bytes.get(), bytes.get() + size));
        // A null table after take() counts as a failed fetch, so success means that the candidate
        // really has a table.
        if (candidates_[2].table == nullptr) {
            result = kZqInterfaceFailed;
        }
    }
    interfaceLock_.unlock();
    return result;
}

// Waits without the interface lock, so a command in progress can finish and release it meanwhile.
int32_t EditorDeviceControlInterface::waitUntilIdle() {
    EditorDeviceController* channel = channel_.load();
    if (!isReady() || channel == nullptr) {
        return kZqInterfaceFailed;
    }
    channel->waitUntilIdle();
    return kZqEngineOK;
}

// Takes no lock, because the command it is meant to release is holding it. Locking here would wait
// for that very command.
void EditorDeviceControlInterface::failPendingTransfers() {
    if (EditorDeviceController* channel = channel_.load()) {
        channel->failPendingTransfers();
    }
}

int32_t EditorDeviceControlInterface::abort() { return close(); }

// Waits for a running command to give up the lock, then releases the channel's contents. The
// object itself stays in channel_ until stop() deletes it, so a pointer loaded by receiveOne() is
// still valid.
void EditorDeviceControlInterface::releaseController() {
    interfaceLock_.lock();
    if (EditorDeviceController* channel = channel_.load()) {
        channel->release();
    }
    interfaceLock_.unlock();
}

// The order matters: fail the transfers so that a waiting command returns, pass through the lock
// to see it gone, stop the base class, and only then delete the channel. Stopping the receive side
// first would leave a command waiting for a reply that nobody reads.
void EditorDeviceControlInterface::stop() {
    if (channel_.load() != nullptr) {
        failPendingTransfers();
        if (!onOwnThread()) {
            // A command holds the interface lock until it returns: once the lock is free, the
            // command just released has returned, and the receive thread can be stopped.
            interfaceLock_.lock();
            interfaceLock_.unlock();
        }
    }
    FirmwareServiceInterfaceBase::stop();
    // An event handler runs inside the channel's receive() and may itself lead to stop(). Deleting
    // the channel then would destroy it beneath a call still on the stack, so it stays in channel_
    // for a stop() from another thread.
    if (onOwnThread()) {
        return;
    }
    // The receive and handshake threads have ended: the channel goes.
    teardownLock_.lock();
    // Taken after teardownLock_ and released before it; other code that needs both locks must keep
    // this order.
    interfaceLock_.lock();
    // Emptied under the interface lock, so a command that gets the lock afterwards finds null and
    // returns an error.
    EditorDeviceController* channel = channel_.exchange(nullptr);
    interfaceLock_.unlock();
    teardownLock_.unlock();
    // Deleted outside both locks, since the destructor runs release(), which takes locks of its
    // own. Deleting null, when no channel was made, does nothing.
    delete channel;
}

// Tests readiness after taking the lock, not before: stop() empties channel_ under the same lock,
// so the channel returned cannot be removed until the caller unlocks. A caller that gets null must
// not unlock.
EditorDeviceController* EditorDeviceControlInterface::lockReady() {
    interfaceLock_.lock();
    EditorDeviceController* channel = channel_.load();
    if (!isReady() || channel == nullptr) {
        interfaceLock_.unlock();
        return nullptr;
    }
    return channel;
}

// Leaves *out as it was when the lookup fails. A missing table gives the same answer as a missing
// name, because both end in a negative index.
int32_t EditorDeviceControlInterface::indexOf(const ZqString& name, uint32_t* out) const {
    const SymbolTable* table = chosenSymbolTable();
    const int32_t index = table != nullptr ? table->indexOfName(name.text()) : -1;
    if (index < 0) {
        return kZqInterfaceUnknownName;
    }
    *out = static_cast<uint32_t>(index);
    return kZqEngineOK;
}

int32_t EditorDeviceControlInterface::getBlockAsset(const ZqString& block, ZqString* outAsset) {
    if (outAsset != nullptr) {
        *outAsset = "";
    }
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    uint32_t blockIndex = 0;
    int32_t result = indexOf(block, &blockIndex);
    uint32_t asset = 0;
    if (result == 0) {
        // A null outAsset is passed on as null and refused by the channel with an error, so the
        // code below that writes *outAsset is not reached without a target.
        result = channel->getBlockAsset(blockIndex, outAsset != nullptr ? &asset : nullptr);
    }
    if (result == 0) {
        // The table exists here, because indexOf() has just found the block in it. The asset index
        // comes from the device, so it may be one the table has no name for.
        const char* name = chosenSymbolTable()->nameAtIndex(asset);
        if (name == nullptr) {
            result = kZqInterfaceUnknownName;
        } else {
            *outAsset = name;
        }
    }
    interfaceLock_.unlock();
    return result;
}

// Both names are looked up before anything is sent, so an unknown block or asset costs no exchange
// with the device. When both are unknown, the block's error is the one returned.
int32_t EditorDeviceControlInterface::setBlockAsset(const ZqString& block, const ZqString& asset) {
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    uint32_t blockIndex = 0;
    uint32_t assetIndex = 0;
    int32_t result = indexOf(block, &blockIndex);
    if (result == 0) {
        result = indexOf(asset, &assetIndex);
    }
    if (result == 0) {
        result = channel->setBlockAsset(blockIndex, assetIndex);
    }
    interfaceLock_.unlock();
    return result;
}

int32_t EditorDeviceControlInterface::getParam(const ZqString& param, const ZqString& block,
                                               ZqVariant* out) {
    if (out != nullptr) {
        *out = ZqVariant();
    }
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    // An empty block name leaves kNoIndex in place and is sent that way, which addresses a
    // parameter without a block. A block name that is given but unknown stops the command instead.
    uint32_t blockIndex = EditorDeviceController::kNoIndex;
    uint32_t paramIndex = 0;
    int32_t result = block.length() != 0 ? indexOf(block, &blockIndex) : kZqEngineOK;
    if (result == 0) {
        result = indexOf(param, &paramIndex);
    }
    DeviceValue value;
    if (result == 0) {
        result = channel->getParam(blockIndex, paramIndex, out != nullptr ? &value : nullptr);
    }
    // The value is a local copy by now, so the conversion needs neither the channel nor the lock.
    interfaceLock_.unlock();
    if (result == 0) {
        result = fromDeviceValue(value, out);
    }
    return result;
}

// Names and value are both settled before the channel is called, so a variant that cannot be
// converted sends nothing.
int32_t EditorDeviceControlInterface::setParam(const ZqString& param, const ZqString& block,
                                               const ZqVariant& value, bool noWait) {
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    uint32_t blockIndex = EditorDeviceController::kNoIndex;
    uint32_t paramIndex = 0;
    DeviceValue deviceValue;
    int32_t result = block.length() != 0 ? indexOf(block, &blockIndex) : kZqEngineOK;
    if (result == 0) {
        result = indexOf(param, &paramIndex);
    }
    if (result == 0) {
        result = toDeviceValue(value, &deviceValue);
    }
    if (result == 0) {
        // Without waiting, success means only that the command was written; the device's verdict
        // does not reach the caller. The waiting form returns the status the device answered with.
        result = noWait ? channel->setParamNoWait(blockIndex, paramIndex, deviceValue)
                        : channel->setParam(blockIndex, paramIndex, deviceValue);
    }
    interfaceLock_.unlock();
    return result;
}

// The index goes to the device as given, with no lookup in the symbol table and no range check
// here. The finished handshake is still required.
int32_t EditorDeviceControlInterface::getGlobalParam(uint32_t index, ZqVariant* out) {
    if (out != nullptr) {
        *out = ZqVariant();
    }
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    DeviceValue value;
    int32_t result = channel->getGlobalParam(index, out != nullptr ? &value : nullptr);
    interfaceLock_.unlock();
    if (result == 0) {
        result = fromDeviceValue(value, out);
    }
    return result;
}

int32_t EditorDeviceControlInterface::setGlobalParam(uint32_t index, const ZqVariant& value,
                                                     bool noWait) {
    DeviceValue deviceValue;
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    // Converted under the lock, so when the interface is not ready that error comes before one
    // about the value.
    int32_t result = toDeviceValue(value, &deviceValue);
    if (result == 0) {
        result = noWait ? channel->setGlobalParamNoWait(index, deviceValue)
                        : channel->setGlobalParam(index, deviceValue);
    }
    interfaceLock_.unlock();
    return result;
}

// Follows the same path as getGlobalParam() with another command: *out is emptied first, so a
// failed read leaves an empty variant and not the caller's old value.
int32_t EditorDeviceControlInterface::getSystemSetting(uint32_t index, ZqVariant* out) {
    if (out != nullptr) {
        *out = ZqVariant();
    }
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    DeviceValue value;
    int32_t result = channel->getSystemSetting(index, out != nullptr ? &value : nullptr);
    interfaceLock_.unlock();
    if (result == 0) {
        result = fromDeviceValue(value, out);
    }
    return result;
}

// Offers no choice of waiting: the lock is held until the device has answered or the wait has run
// out.
int32_t EditorDeviceControlInterface::setSystemSetting(uint32_t index, const ZqVariant& value) {
    DeviceValue deviceValue;
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = toDeviceValue(value, &deviceValue);
    if (result == 0) {
        result = channel->setSystemSetting(index, deviceValue);
    }
    interfaceLock_.unlock();
    return result;
}

// Unlike the variant getters, it leaves *out untouched when the interface is not ready. A null out
// is refused by the channel.
int32_t EditorDeviceControlInterface::getModifiedState(uint32_t* out) {
    EditorDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    const int32_t result = channel->getModifiedState(out);
    interfaceLock_.unlock();
    return result;
}

// The result is dropped, and the outcome shows only in version_. queryVersion() loads the channel
// again under the lock, so one that goes away after this test is handled there.
void EditorDeviceControlInterface::refreshVersion() {
    if (channel_.load() != nullptr) {
        queryVersion();
    }
}

// Needs a channel but no finished handshake, so handlers can be in place before the first event.
// They belong to the channel: once stop() deletes it, they must be registered again on the next
// one.
int32_t EditorDeviceControlInterface::registerHandler(uint32_t type, EventHandler handler,
                                                      void* context) {
    interfaceLock_.lock();
    EditorDeviceController* channel = channel_.load();
    const int32_t result = channel != nullptr
                               ? channel->registerEventHandler(type, handler, context)
                               : kZqInterfaceNotReady;
    interfaceLock_.unlock();
    return result;
}

// Takes no handler to look for: the channel drops the oldest one registered for the type.
int32_t EditorDeviceControlInterface::unregisterHandler(uint32_t type) {
    interfaceLock_.lock();
    EditorDeviceController* channel = channel_.load();
    const int32_t result =
        channel != nullptr ? channel->unregisterEventHandler(type) : kZqInterfaceNotReady;
    interfaceLock_.unlock();
    return result;
}

// The handler, like those of the other events below, runs on the thread that calls receiveOne().
// It must not wait for a device reply, because the same thread would have to read it. A negative
// value it returns becomes the result of receiveOne().
int32_t EditorDeviceControlInterface::registerPresetEventHandler(EventHandler handler,
                                                                 void* context) {
    return registerHandler(EditorDeviceController::kEventPresetChanged, handler, context);
}
int32_t EditorDeviceControlInterface::unregisterPresetEventHandler() {
    return unregisterHandler(EditorDeviceController::kEventPresetChanged);
}
int32_t EditorDeviceControlInterface::registerAssetEventHandler(EventHandler handler,
                                                                void* context) {
    return registerHandler(EditorDeviceController::kEventAssetChanged, handler, context);
}
int32_t EditorDeviceControlInterface::unregisterAssetEventHandler() {
    return unregisterHandler(EditorDeviceController::kEventAssetChanged);
}
int32_t EditorDeviceControlInterface::registerParamEventHandler(EventHandler handler,
                                                                void* context) {
    return registerHandler(EditorDeviceController::kEventParamChanged, handler, context);
}
int32_t EditorDeviceControlInterface::unregisterParamEventHandler() {
    return unregisterHandler(EditorDeviceController::kEventParamChanged);
}
int32_t EditorDeviceControlInterface::registerGlobalParamEventHandler(EventHandler handler,
                                                                      void* context) {
    return registerHandler(EditorDeviceController::kEventGlobalChanged, handler, context);
}
int32_t EditorDeviceControlInterface::unregisterGlobalParamEventHandler() {
    return unregisterHandler(EditorDeviceController::kEventGlobalChanged);
}
int32_t EditorDeviceControlInterface::registerSystemSettingEventHandler(EventHandler handler,
                                                                        void* context) {
    return registerHandler(EditorDeviceController::kEventSettingChanged, handler, context);
}
int32_t EditorDeviceControlInterface::unregisterSystemSettingEventHandler() {
    return unregisterHandler(EditorDeviceController::kEventSettingChanged);
}

int32_t EditorDeviceControlInterface::toDeviceValue(const ZqVariant& value, DeviceValue* out) {
    switch (value.type()) {
        case kVarInt32:
            *out = DeviceValue::fromSigned(value.toInt32());
            return kZqEngineOK;
        // Unsigned values travel under the signed type with their bits unchanged: 4294967295 goes
        // out as 0xFFFFFFFF, and the same pair passed to fromDeviceValue() would give -1.
        case kVarUInt32:
            *out = DeviceValue{DeviceValue::kSigned, value.toUInt32()};
            return kZqEngineOK;
        case kVarFloat:
            *out = DeviceValue::fromFloat(value.floatValue());
            return kZqEngineOK;
        case kVarBool:
            *out = DeviceValue::fromBool(value.toBool());
            return kZqEngineOK;
        // Other variants, such as strings or an empty one, are refused with *out untouched.
        default:
            return kZqInterfaceUnconvertible;
    }
}

int32_t EditorDeviceControlInterface::fromDeviceValue(const DeviceValue& value, ZqVariant* out) {
    // With no target there is nothing to convert, and even an unknown type counts as success.
    if (out == nullptr) {
        return kZqEngineOK;
    }
    switch (value.type) {
        case DeviceValue::kNone:
            *out = ZqVariant();
            return kZqEngineOK;
        case DeviceValue::kUnsigned:
            *out = ZqVariant(value.bits);
            return kZqEngineOK;
        case DeviceValue::kSigned:
            *out = ZqVariant(value.asSigned());
            return kZqEngineOK;
        // Any bit set means true, so a device that sends 2 is read the same as one that sends 1.
        case DeviceValue::kBoolean:
            *out = ZqVariant(value.bits != 0);
            return kZqEngineOK;
        case DeviceValue::kFloat:
            *out = ZqVariant(value.asFloat());
            return kZqEngineOK;
        // The type word comes unchecked from the device, so a value outside the known types ends
        // here. *out keeps what it held, which is an empty variant when a getter calls.
        default:
            return kZqInterfaceUnconvertible;
    }
}
