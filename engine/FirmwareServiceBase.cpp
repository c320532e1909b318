/*
 * Runs the life of a firmware service on top of an interface object that it owns: hands it symbol
 * tables, opens and closes it, and turns its status codes into notifications. An interface has to
 * be set before start(), which reads the cached and the resource table from disk and passes both
 * to open(). Status then comes back through statusCallback() and handleStatus(), which tell the
 * port's observers, the notification center or both. A successful handshake also saves the
 * accepted table to the cache path, so a later start() can offer it again.
 */
#include "FirmwareServiceBase.h"

#include "EditorLibrarian.h"
#include "IDevicePort.h"
#include "ZqBuffer.h"
#include "ZqEngineReach.h"
#include "ZqEngineResult.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqPath.h"
#include "ZqPortNotifications.h"
#include "ZqServiceNotifications.h"
#include "ZqVariant.h"
#include "ZqZeDorNotificationCenter.h"

// Every failure gives an empty vector, so callers can't tell a missing file from an unreadable,
// empty or oversized one.
std::vector<uint8_t> ZqReadSymbolTableCandidate(const ZqString& path) {
    if (path.length() == 0) {
        return {};
    }
    ZqFile file(path);
    if (file.open(true, false, false) < 0) {
        return {};
    }
    // Measured before it is read: a file above the cap counts as missing.
    int32_t error = 0;
    const int64_t size = file.fileSize(&error);
    if (size <= 0 || size > FirmwareServiceInterfaceBase::kMaxSymbolTableSize) {
        return {};
    }
    ZqBuffer bytes;
    // The cap is applied again to the bytes read, because the file may have changed size since it
    // was measured.
    if (!bytes.allocate() || file.readAll(bytes, FirmwareServiceInterfaceBase::kMaxSymbolTableSize) < 0 || bytes.length() == 0 ||
        bytes.length() > FirmwareServiceInterfaceBase::kMaxSymbolTableSize) {
        return {};
    }
    file.close();
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.length());
}

FirmwareServiceBase::FirmwareServiceBase(const ZqString& resourceTablePath,
                                         const ZqString& cacheTablePath, uint32_t deviceId,
                                         uint32_t firmwareVersion, uint32_t options)
    : resourceTablePath_(resourceTablePath), cacheTablePath_(cacheTablePath), deviceId_(deviceId),
      firmwareVersion_(firmwareVersion), options_(options) {}

FirmwareServiceBase::~FirmwareServiceBase() { releaseInterface(); }

void FirmwareServiceBase::releaseInterface() {
    // The interface's threads end while it is still reachable: a handshake or a receive failure
    // may report to this service up to the moment they are joined.
    if (interface_ != nullptr) {
        interface_->close();
        interface_->stop();
    }
    // Leaves the pointer null, so a second call skips close() and stop().
    interface_.reset();
}

void FirmwareServiceBase::setInterface(std::unique_ptr<FirmwareServiceInterfaceBase> interface) {
    interface_ = std::move(interface);
    if (interface_ != nullptr) {
        interface_->setFlags(options_);
    }
}

int32_t FirmwareServiceBase::start() {
    if (interface_ == nullptr) {
        return kZqServiceNoInterface;
    }
    std::vector<uint8_t> cached = ZqReadSymbolTableCandidate(cacheTablePath_);
    {
        // Stored before open(), so a handshake that completes during that call already has the
        // bytes to compare with. The lock is needed because the handshake may be reported from
        // another thread.
        const std::lock_guard<std::mutex> guard(cacheLock_);
        cachedImage_ = cached;
    }
    const int32_t result =
        interface_->open(cached, ZqReadSymbolTableCandidate(resourceTablePath_));
    if (result == 0) {
        running_.store(true);
    }
    return result;
}

int32_t FirmwareServiceBase::stop() {
    if (interface_ == nullptr) {
        return kZqServiceNoInterface;
    }
    const int32_t result = interface_->close();
    // Cleared whatever close() returned. The interface itself is kept, so start() can open it
    // again.
    running_.store(false);
    return result;
}

bool FirmwareServiceBase::isReady() const {
    return running_.load() && handshakeComplete_.load() && interface_ != nullptr;
}

int32_t FirmwareServiceBase::waitUntilIdle() {
    return interface_ != nullptr ? interface_->waitUntilIdle() : kZqServiceNoInterface;
}

// The context must be a FirmwareServiceBase pointer when it becomes void*; a derived pointer
// passed directly could have a different address under multiple inheritance.
void FirmwareServiceBase::statusCallback(void* context, int32_t kind, int32_t code) {
    if (context != nullptr) {
        static_cast<FirmwareServiceBase*>(context)->handleStatus(kind, code);
    }
}

void FirmwareServiceBase::post(const char* name, const ZqVariant& payload) {
    if (ZqZeDorNotificationCenter* center = ZqEngineReach::center()) {
        center->post(name, this, payload);
    }
}

void FirmwareServiceBase::notifyPort(const char* name, const ZqVariant& payload) {
    IDevicePort* port = interface_ != nullptr ? interface_->port() : nullptr;
    if (port != nullptr) {
        port->NotifyObservers(ZqString(name), payload);
    }
}

void FirmwareServiceBase::handshakeComplete() {
    handshakeComplete_.store(true);
    if (interface_ != nullptr && interface_->chosenSymbolTable() != nullptr &&
        cacheTablePath_.length() != 0) {
        // Replaced whole or not at all; a cache that cannot be written is skipped. A cache that
        // already holds the accepted table is not written again (each write is synced to disk).
        const std::vector<uint8_t> image = interface_->chosenImage();
        bool unchanged = false;
        {
            // Held only for the comparison, so start() never waits on the disk write below.
            const std::lock_guard<std::mutex> guard(cacheLock_);
            unchanged = image == cachedImage_;
        }
        ZqBuffer bytes;
        if (!unchanged && bytes.allocate() && bytes.append(image.data(), image.size())) {
            // The folder comes first so the write has a place to go; 0700 limits it to its owner.
            ZqFileSystem::createFolder(ZqPath::parentFolder(cacheTablePath_, false), 0700);
            EditorLibrarian::writeFileSafely(bytes, cacheTablePath_);
        }
    }
    // Sent even when the cache was unchanged or couldn't be saved.
    notifyPort(kZqPortHandshakeSucceeded, ZqVariant());
    post(kService_HandshakeComplete, ZqVariant(int32_t{0}));
}

void FirmwareServiceBase::handleStatus(int32_t kind, int32_t code) {
    switch (kind) {
        case FirmwareServiceInterfaceBase::kStatusHandshake:
            if (code == 0) {
                handshakeComplete();
            } else {
                notifyPort(kZqPortHandshakeFailed, ZqVariant(code));
                // Same notification name as on success: observers tell them apart by the payload,
                // 0 for success and the non-zero code here.
                post(kService_HandshakeComplete, ZqVariant(code));
            }
            break;
        case FirmwareServiceInterfaceBase::kStatusReceiveFailed:
            notifyPort(kZqPortConnectionFailed, ZqVariant(code));
            post(kService_Aborting, ZqVariant(code));
            break;
        case FirmwareServiceInterfaceBase::kStatusConnectionEnded:
            // Goes to the center alone, with an empty payload, while a receive failure also
            // reaches the port's observers.
            post(kService_Closing, ZqVariant());
            break;
        default:
            break;
    }
}
