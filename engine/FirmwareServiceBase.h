#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "FirmwareServiceInterfaceBase.h"
#include "ZqString.h"

class ZqVariant;

// The engine's handle on one side of the connected device. A service owns its control interface,
// hands it the cached and the resource symbol table as candidates, keeps the accepted table as
// the cache file, and turns the interface's status reports into notifications: on the port for
// the device library ("HandshakeSucceeded", "HandshakeFailed", "ConnectionFailed") and through
// the engine's notification center, with the service (this base) as sender. Operations come from
// any engine thread and serialise on the interface lock; status reports come from the interface's
// handshake and receive threads. The cache file is written only when the accepted table differs
// from what it held at the start: the librarian's handshake, which comes after the editor's has
// written it, and every later connection leave it alone.
class FirmwareServiceBase {
public:
    FirmwareServiceBase(const ZqString& resourceTablePath, const ZqString& cacheTablePath,
                        uint32_t deviceId, uint32_t firmwareVersion, uint32_t options);
    virtual ~FirmwareServiceBase();
    FirmwareServiceBase(const FirmwareServiceBase&) = delete;
    FirmwareServiceBase& operator=(const FirmwareServiceBase&) = delete;

    // Opens the interface with the cache file and the resource file as candidates.
    virtual int32_t start();
    virtual int32_t stop();
    virtual void handleStatus(int32_t kind, int32_t code);
    virtual void handshakeComplete();

    bool isReady() const;
    int32_t waitUntilIdle();
    static void statusCallback(void* context, int32_t kind, int32_t code);

    uint32_t serviceDeviceId() const { return deviceId_; }
    uint32_t serviceFirmwareVersion() const { return firmwareVersion_; }
    FirmwareServiceInterfaceBase* controlInterface() const { return interface_.get(); }

protected:
    // Set by the derived service's constructor, deleted by its destructor (reset) so that no
    // thread of the interface runs while the derived parts are gone.
    void setInterface(std::unique_ptr<FirmwareServiceInterfaceBase> interface);
    // Ends the interface's threads, then deletes it.
    void releaseInterface();
    void post(const char* name, const ZqVariant& payload);
    void notifyPort(const char* name, const ZqVariant& payload);

    std::unique_ptr<FirmwareServiceInterfaceBase> interface_;
    const ZqString resourceTablePath_;
    const ZqString cacheTablePath_;
    const uint32_t deviceId_;
    const uint32_t firmwareVersion_;
    const uint32_t options_;
    std::atomic<bool> handshakeComplete_{false};
    std::atomic<bool> running_{false};

private:
    // The cache file's bytes as start read them (empty: missing, unreadable or too large).
    std::mutex cacheLock_;
    std::vector<uint8_t> cachedImage_;
};

// A candidate symbol-table file's bytes: empty when the file is missing, unreadable or larger
// than the interface takes.
std::vector<uint8_t> ZqReadSymbolTableCandidate(const ZqString& path);
