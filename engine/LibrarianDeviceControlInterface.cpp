/*
 * Puts a lock, argument checks and shared buffers around a librarian channel that carries the
 * commands to the device. createController() makes the channel, verifySymbolTable() asks it for
 * the slot count, and slotInRange() then checks preset slots against that count. A command enters
 * through lockReady(), which hands back the channel with the interface lock held, and gives the
 * lock up before it returns. The receive side and the calls that end transfers work without that
 * lock, because a command keeps it while it waits for its reply. stop() ends the waiting transfers
 * first, then the receive thread, and deletes the channel last.
 */
#include "LibrarianDeviceControlInterface.h"

#include <cstring>
#include <string>
#include <vector>

#include "DeviceSpecificEditorLibUtils.h"
#include "ZqBuffer.h"
#include "ZqEngineReach.h"
#include "ZqEngineResult.h"
#include "ZqString.h"
#include "ZqTime.h"

namespace {

// Bytes in front of an object in the reply to a read; readObject() takes them off. With a 12-byte
// prefix the object buffer is 4096 + 12 = 4108 bytes.
constexpr uint32_t kObjectPrefixSize = LibrarianDeviceController::kObjectPrefixSize;
// The object buffer holds the largest object that may be written together with the prefix that
// comes before it when it is read back.
constexpr uint32_t kObjectBufferSize = LibrarianDeviceControlInterface::kMaxObjectSize +
                                       kObjectPrefixSize;
// Chunks that make up one whole impulse response. kChunks times the chunk size has to equal
// kMaxImpulseResponseSize, or the chunked read leaves gaps or runs out of the image.
constexpr uint32_t kChunks = 64;

}  // namespace

// Both buffers live as long as the object, so a pointer from readObject() outlasts the channel.
// The channel itself is made later, by createController().
LibrarianDeviceControlInterface::LibrarianDeviceControlInterface(IDevicePort* port,
                                                                 uint32_t deviceId,
                                                                 StatusCallback callback,
                                                                 void* context)
    : FirmwareServiceInterfaceBase(port, deviceId, callback, context),
      textBuffer_(std::make_unique<char[]>(kTextBufferSize)),
      objectBuffer_(std::make_unique<uint8_t[]>(kObjectBufferSize)) {
    setServiceName("Librarian");
    observePort();
}

// Virtual calls made from the base class's destructor would no longer reach the overrides here,
// such as stop(), so the shutdown runs while this part of the object still exists.
LibrarianDeviceControlInterface::~LibrarianDeviceControlInterface() { shutdown(); }

// Does nothing when a channel already exists, so a repeated call neither leaks nor replaces one
// that other threads are using.
int32_t LibrarianDeviceControlInterface::createController() {
    interfaceLock_.lock();
    if (channel_.load() == nullptr) {
        auto* channel = new LibrarianDeviceController();
        channel->init(port(), LibrarianDeviceController::kTransferTokenCount);
        // Without the utilities the channel keeps the reply time-out and settle time it started
        // with.
        if (DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities()) {
            channel->setObjectTransferTimes(utilities->librarianReplyTimeoutMs(),
                                            utilities->librarianWriteSettleMs());
        }
        // Published only after it is set up, because receiveOne() and waitUntilIdle() load the
        // pointer without the interface lock.
        channel_.store(channel);
    }
    interfaceLock_.unlock();
    return kZqEngineOK;
}

// Takes no interface lock: a command holds it while waiting for the very reply that this call
// reads, so locking here would stall both until the command timed out. The pointer stays good
// because stop() deletes the channel only after the receive thread has ended.
int32_t LibrarianDeviceControlInterface::receiveOne() {
    LibrarianDeviceController* channel = channel_.load();
    return channel != nullptr ? channel->receive() : kZqInterfaceFailed;
}

int32_t LibrarianDeviceControlInterface::queryVersion() {
    interfaceLock_.lock();
    LibrarianDeviceController* channel = channel_.load();
    int32_t result = kZqInterfaceFailed;
    if (channel != nullptr) {
        uint32_t word = 0;
        result = channel->getVersion(&word);
        // Stored whatever the outcome; the returned code tells whether the value counts.
        version_.store(word);
    }
    interfaceLock_.unlock();
    return result;
}

// The librarian never asks the device about the table: it learns the slot count and takes the
// first candidate offered.
int32_t LibrarianDeviceControlInterface::verifySymbolTable(const SymbolTable&) {
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Where device control is not allowed the check passes without a query. slotCount_ keeps its
    // value, which is 0 on a new object, and with 0 slotInRange() refuses every index.
    if (utilities != nullptr && !utilities->allowsDeviceControl()) {
        return kZqEngineOK;
    }
    interfaceLock_.lock();
    LibrarianDeviceController* channel = channel_.load();
    uint32_t count = 0;
    const int32_t result =
        channel != nullptr ? channel->getPresetCount(&count) : kZqInterfaceFailed;
    // A failed query sets the count to 0, so a count learned earlier cannot let slots through.
    slotCount_.store(result == 0 ? count : 0);
    interfaceLock_.unlock();
    return result;
}

// Fails without touching the channel, as no table is ever fetched from the device here.
int32_t LibrarianDeviceControlInterface::fetchDeviceSymbolTable() { return kZqInterfaceFailed; }

// Waits without the interface lock, so other commands can start or finish meanwhile. Fails at once
// when the service is not ready.
int32_t LibrarianDeviceControlInterface::waitUntilIdle() {
    LibrarianDeviceController* channel = channel_.load();
    if (!isReady() || channel == nullptr) {
        return kZqInterfaceFailed;
    }
    channel->waitUntilIdle();
    return kZqEngineOK;
}

// Must not take the interface lock: the command to be released holds it until its transfer ends,
// and this call is what ends it.
void LibrarianDeviceControlInterface::failPendingTransfers() {
    if (LibrarianDeviceController* channel = channel_.load()) {
        channel->failPendingTransfers();
    }
}

// Reports success and interrupts nothing. A waiting command is ended by failPendingTransfers() or
// by its own time-out.
int32_t LibrarianDeviceControlInterface::abort() { return kZqEngineOK; }

// Releases the channel but leaves the object in channel_, since the receive thread may still call
// into it; stop() deletes it once that thread is gone.
void LibrarianDeviceControlInterface::releaseController() {
    interfaceLock_.lock();
    if (LibrarianDeviceController* channel = channel_.load()) {
        channel->release();
    }
    interfaceLock_.unlock();
}

// On the service's own thread this only fails the transfers and passes the stop on to the base
// class, because a thread cannot wait for its own end. The channel then stays until stop() is
// called from another thread.
void LibrarianDeviceControlInterface::stop() {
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
    if (onOwnThread()) {
        return;
    }
    // The channel goes only after the receive thread has ended.
    teardownLock_.lock();
    // Under this lock no command is between lockReady() and its unlock, so none still uses the
    // pointer taken out here. A command that comes later finds null.
    interfaceLock_.lock();
    LibrarianDeviceController* channel = channel_.exchange(nullptr);
    interfaceLock_.unlock();
    teardownLock_.unlock();
    // The exchange gives the pointer to one caller only, so two overlapping stops cannot both
    // delete it; the other one deletes null, which does nothing.
    delete channel;
}

// On success the interface lock is still held and the caller must unlock it on every path; on null
// it is already free. Readiness is tested after locking, so a command that queued behind stop()
// sees the channel gone.
LibrarianDeviceController* LibrarianDeviceControlInterface::lockReady() {
    interfaceLock_.lock();
    LibrarianDeviceController* channel = channel_.load();
    if (!isReady() || channel == nullptr) {
        interfaceLock_.unlock();
        return nullptr;
    }
    return channel;
}

// The caller must hold the interface lock, since the buffer is shared, and the limit must not
// exceed kTextBufferSize.
ZqString LibrarianDeviceControlInterface::textName(uint32_t limit) const {
    // The device decides whether its name ends with a NUL; the buffer was zeroed before the
    // read, so the name ends within the bytes received or right after them.
    const size_t length = strnlen(textBuffer_.get(), limit);
    // The copy supplies the closing NUL that c_str() needs when the name fills the whole limit.
    std::string text(textBuffer_.get(), length);
    return ZqString(text.c_str());
}

// Answers from the count stored by verifySymbolTable(), without the lock and without asking the
// device.
int32_t LibrarianDeviceControlInterface::getPresetCount(uint32_t* out) {
    if (out == nullptr || !isReady()) {
        return kZqInterfaceNotReady;
    }
    *out = slotCount_.load();
    return kZqEngineOK;
}

int32_t LibrarianDeviceControlInterface::getPresetName(uint32_t slot, ZqString* out) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    if (out != nullptr && (slot == kCurrentSlot || slotInRange(slot))) {
        // The channel copies the name's bytes without a NUL. Uncleared, "Bass" read after
        // "Strings" would come out as "Bassngs".
        std::memset(textBuffer_.get(), 0, kTextBufferSize);
        result = channel->getObjectName(slot, textBuffer_.get(), kTextBufferSize);
        if (result == 0) {
            *out = textName(LibrarianDeviceController::kMaxObjectNameLength);
        }
    }
    interfaceLock_.unlock();
    return result;
}

// The name comes either from the field inside the descriptor or from the separate name command.
// The slot is not checked here, because slotCount_ counts presets and not impulse responses.
int32_t LibrarianDeviceControlInterface::getImpulseResponseName(uint32_t slot, ZqString* out,
                                                                bool fromDescriptor) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    if (out != nullptr) {
        std::memset(textBuffer_.get(), 0, kTextBufferSize);
        result = fromDescriptor
                     ? channel->getImpulseResponseNameFromInfo(slot, textBuffer_.get(),
                                                               kTextBufferSize)
                     : channel->getImpulseResponseName(slot, textBuffer_.get(), kTextBufferSize);
        // Each source has its own longest name, so the limit has to follow the same choice as the
        // command above.
        if (result == 0) {
            *out = textName(fromDescriptor ? LibrarianDeviceController::kDescriptorNameSize
                                           : LibrarianDeviceController::kMaxImpulseResponseNameLength);
        }
    }
    interfaceLock_.unlock();
    return result;
}

// Reads the whole response with one command or, if chunked, piece by piece. The caller's buffer is
// filled only after everything has succeeded.
int32_t LibrarianDeviceControlInterface::readImpulseResponse(uint32_t slot, ZqBuffer* out,
                                                             uint8_t* outDescriptor,
                                                             bool chunked) {
    if (!isReady()) {
        return kZqInterfaceNotReady;
    }
    DeviceSpecificEditorLibUtils* utilities = ZqEngineReach::utilities();
    // Impulse-response slots are bounded by the editor library's count. Without the utilities the
    // count is 0 and each slot is refused as a bad argument.
    const uint32_t slots =
        utilities != nullptr ? utilities->getImpulseResponseSlotCount(0, nullptr, nullptr, 0) : 0;
    if (slot >= slots || out == nullptr || outDescriptor == nullptr) {
        return kZqInterfaceBadArgument;
    }
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    std::vector<uint8_t> image(kMaxImpulseResponseSize);
    int32_t result = kZqEngineOK;
    if (!chunked) {
        uint64_t size = 0;
        result = channel->readImpulseResponse(slot, image.data(), &size, outDescriptor);
    } else {
        // The chunks carry the image's 4-byte words last first.
        uint8_t chunk[LibrarianDeviceController::kImpulseResponseChunkSize];
        // With 2048 words, the first one received goes to byte 2047 * 4 = 8188, the next to 8184
        // and the last to 0. The word counter runs on across chunks.
        const uint32_t words = kMaxImpulseResponseSize / 4;
        uint32_t word = 0;
        for (uint32_t number = 0; number < kChunks && result == 0; ++number) {
            if (channel->readImpulseResponseChunk(slot, number, chunk) != 0) {
                result = kZqInterfaceFailed;
                break;
            }
            for (uint32_t at = 0; at < sizeof chunk; at += 4, ++word) {
                std::memcpy(image.data() + (words - 1 - word) * 4, chunk + at, 4);
            }
        }
        // The single command delivers the descriptor along with the data; the chunks do not, so it
        // is fetched separately once all of them are in.
        if (result == 0 && channel->getImpulseResponseInfo(outDescriptor, slot) != 0) {
            result = kZqInterfaceFailed;
        }
    }
    interfaceLock_.unlock();
    // The image is a local copy, so the lock can go before the caller's buffer is filled. The full
    // 8192 bytes are appended each time.
    if (result == 0) {
        out->allocate();
        out->append(image.data(), image.size());
    }
    return result;
}

// The channel itself refuses a null descriptor.
int32_t LibrarianDeviceControlInterface::getImpulseResponseInfo(uint8_t* outDescriptor,
                                                                uint32_t slot) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    const int32_t result = channel->getImpulseResponseInfo(outDescriptor, slot);
    interfaceLock_.unlock();
    return result;
}

// kCurrentSlot is refused for both ends: 0xFFFFFFFF is not below any 32-bit count.
int32_t LibrarianDeviceControlInterface::moveObject(uint32_t source, uint32_t destination) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    if (slotInRange(source) && slotInRange(destination)) {
        // The channel takes the destination first, the reverse of this method's own order.
        result = channel->moveObject(destination, source);
    }
    interfaceLock_.unlock();
    return result;
}

int32_t LibrarianDeviceControlInterface::getToneId(uint32_t slot, uint64_t* out) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    // The device's current preset is not accepted here; the slot must be a stored one.
    if (out != nullptr && slotInRange(slot)) {
        result = channel->getToneId(slot, out);
    }
    interfaceLock_.unlock();
    return result;
}

// Reads prefix and object into the shared buffer, then shifts the object to the front, so the
// pointer handed out starts at the object's own first byte.
int32_t LibrarianDeviceControlInterface::readObject(uint32_t slot, const uint8_t** outData,
                                                    uint32_t* outSize) {
    if (!isReady()) {
        return kZqInterfaceNotReady;
    }
    if (slot != kCurrentSlot && !slotInRange(slot)) {
        return kZqInterfaceBadArgument;
    }
    if (outData == nullptr || outSize == nullptr) {
        return kZqInterfaceBadArgument;
    }
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    uint8_t* buffer = objectBuffer_.get();
    std::memset(buffer, 0, kObjectBufferSize);
    uint64_t imageSize = 0;
    const int32_t result = channel->readObject(slot, buffer, kObjectBufferSize, &imageSize);
    if (result == 0) {
        // An image shorter than its prefix holds no object: its size is 0, never negative.
        const uint64_t size = imageSize > kObjectPrefixSize ? imageSize - kObjectPrefixSize : 0;
        // The two ranges overlap, hence memmove. An image of 112 bytes leaves 112 - 12 = 100:
        // those move to the front and the 4008 bytes behind them are cleared.
        std::memmove(buffer, buffer + kObjectPrefixSize, size);
        std::memset(buffer + size, 0, kObjectBufferSize - size);
        *outData = buffer;
        *outSize = static_cast<uint32_t>(size);
    }
    interfaceLock_.unlock();
    return result;
}

int32_t LibrarianDeviceControlInterface::writeObject(uint32_t slot, const uint8_t* data,
                                                     uint32_t size) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    // A size of 0 passes and sends a record with no object bytes behind it.
    if ((slot == kCurrentSlot || slotInRange(slot)) && data != nullptr && size <= kMaxObjectSize) {
        result = channel->writeObject(slot, data, size);
    }
    interfaceLock_.unlock();
    return result;
}

int32_t LibrarianDeviceControlInterface::writeImpulseResponse(uint32_t slot, const uint8_t* data,
                                                              uint32_t size,
                                                              const uint8_t* descriptor,
                                                              bool reverse) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    // Refused with a code rather than a silent success.
    int32_t result = kZqInterfaceBadArgument;
    // Shorter data is accepted and sent with its real size, without padding.
    if (data != nullptr && descriptor != nullptr && size <= kMaxImpulseResponseSize) {
        result = channel->writeImpulseResponse(slot, data, size, descriptor, reverse);
    }
    interfaceLock_.unlock();
    return result;
}

int32_t LibrarianDeviceControlInterface::renameImpulseResponse(uint32_t length, const char* text,
                                                               uint32_t slot) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    // The length leaves out any closing NUL; the channel adds one when it sends the name.
    if (text != nullptr && length <= LibrarianDeviceController::kMaxImpulseResponseNameLength) {
        result = channel->renameImpulseResponse(text, length, slot);
    }
    interfaceLock_.unlock();
    return result;
}

int32_t LibrarianDeviceControlInterface::selectPreset(uint32_t slot) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    // The current preset cannot be selected through kCurrentSlot, which is never in range.
    if (slotInRange(slot)) {
        result = channel->selectPreset(slot);
    }
    interfaceLock_.unlock();
    return result;
}

// Every query asks the device: nothing is held about a slot.
void LibrarianDeviceControlInterface::invalidatePresetInfo(uint32_t) {}

int32_t LibrarianDeviceControlInterface::getObjectInfo(uint32_t slot, uint64_t* outToneId,
                                                       uint32_t* outStamp, uint32_t* outSize,
                                                       ZqString* outName) {
    LibrarianDeviceController* channel = lockReady();
    if (channel == nullptr) {
        return kZqInterfaceNotReady;
    }
    int32_t result = kZqInterfaceBadArgument;
    // Only outName needs a check here, as the channel sees the text buffer in its place; it
    // refuses the other pointers itself when they are null.
    if (slotInRange(slot) && outName != nullptr) {
        std::memset(textBuffer_.get(), 0, kTextBufferSize);
        result = channel->getObjectInfo(slot, outToneId, outStamp, outSize, textBuffer_.get(),
                                        kTextBufferSize);
        if (result == 0) {
            *outName = textName(kTextBufferSize);
        }
    }
    interfaceLock_.unlock();
    return result;
}

// Gives the same result as readObject() and fills the same buffer, so either call overwrites what
// the other returned.
int32_t LibrarianDeviceControlInterface::fetchObjectRecord(uint32_t slot, const uint8_t** outData,
                                                           uint32_t* outSize) {
    return readObject(slot, outData, outSize);
}
