#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "IDevicePortObserver.h"
#include "SymbolTable.h"
#include "ZqEvent.h"
#include "ZqMutex.h"
#include "ZqString.h"

class IDevicePort;

// What both device control interfaces share: one command channel bound to one message port of
// the device. It watches the port, opens it, runs the receive thread, agrees on a symbol table in
// a handshake and reports the outcome to its owner through a status callback.
//
// Locks and threads: the interface lock serialises commands, open and close; a command holds it
// until its reply or its wait ends. The receive thread takes it only to fail pending transfers on
// its way out. No thread is joined while the interface lock is held, and a stop running on the
// receive or handshake thread never waits for that thread. Teardown (stop, "WillClose",
// "WillDestroy", "Released", a receive failure) may come from several threads at once: the paths
// from outside are serialised by the teardown lock, each thread is joined once, and nothing the
// threads use is released or deleted before they have ended. The interface holds its port from
// construction to shutdown, so a device that lets go of it earlier never deletes it under them.
class FirmwareServiceInterfaceBase : public IDevicePortObserver {
public:
    // kind 0: the handshake's result (0 success); 1: a receive failure with its code; 2: the
    // end of the connection (-41).
    using StatusCallback = void (*)(void* context, int32_t kind, int32_t code);
    static constexpr int32_t kStatusHandshake = 0;
    static constexpr int32_t kStatusReceiveFailed = 1;
    static constexpr int32_t kStatusConnectionEnded = 2;

    // Option bit: open runs the handshake on the calling thread.
    static constexpr uint32_t kOptionInlineHandshake = 0x1000000;
    // Largest symbol-table image taken from a file or the device.
    static constexpr uint32_t kMaxSymbolTableSize = 1024 * 1024;

    // Open codes of the port that leave the receive thread running.
    static constexpr int32_t kPortBusy = -2006;
    static constexpr int32_t kPortNotReady = -2008;

    FirmwareServiceInterfaceBase(IDevicePort* port, uint32_t deviceId, StatusCallback callback,
                                 void* context);
    // A derived interface calls observePort() last in its own constructor and shutdown() first
    // in its own destructor.
    ~FirmwareServiceInterfaceBase() override;
    FirmwareServiceInterfaceBase(const FirmwareServiceInterfaceBase&) = delete;
    FirmwareServiceInterfaceBase& operator=(const FirmwareServiceInterfaceBase&) = delete;

    void OnPortNotification(IDevicePort* port, const ZqString& name,
                            const ZqVariant& payload) override;
    // Opens the port, makes the channel, starts the receive thread and the handshake with the
    // two candidate images (either may be empty).
    virtual int32_t open(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);
    virtual int32_t close();
    virtual int32_t waitUntilIdle() = 0;
    virtual void failPendingTransfers() = 0;
    virtual int32_t abort() = 0;
    virtual void releaseController() = 0;
    // Stops the handshake and receive threads; the derived interfaces then delete the channel.
    virtual void stop();

    void setFlags(uint32_t mask) { flags_.fetch_or(mask); }
    void clearFlags(uint32_t mask) { flags_.fetch_and(~mask); }
    bool hasFlags(uint32_t mask) const { return (flags_.load() & mask) == mask; }

    bool isReady() const { return ready_.load(); }
    bool isOpen() const { return open_.load(); }
    uint32_t version() const { return version_.load(); }
    uint32_t deviceId() const { return deviceId_; }
    const ZqString& serviceName() const { return serviceName_; }
    IDevicePort* port() const { return port_.load(); }
    // The table the handshake accepted, and its image; null and empty until then.
    const SymbolTable* chosenSymbolTable() const { return chosen_.load(); }
    std::vector<uint8_t> chosenImage();

protected:
    // Joins the port's observers. A port notifies from its own threads at any time, so the
    // interface joins only once it is whole: the most derived constructor calls this last.
    void observePort();

    virtual int32_t createController() = 0;
    virtual void adoptSymbolTable() {}
    virtual int32_t verifySymbolTable(const SymbolTable& table) = 0;
    virtual int32_t receiveOne() = 0;
    virtual int32_t queryVersion() = 0;
    // Fills fetchedImage_ with the device's own table.
    virtual int32_t fetchDeviceSymbolTable() = 0;

    // True on the receive or the handshake thread: a teardown there only marks and releases.
    bool onOwnThread() const;
    // Ends both threads; called with the teardown lock held, never on one of them.
    void endThreads();
    void setServiceName(const char* name) { serviceName_ = name; }
    // Closes, stops and leaves the port's observers; derived destructors call it while their
    // channel still exists.
    void shutdown();
    bool stopRequested() const { return stopRequested_.load(); }
    void report(int32_t kind, int32_t code);

    ZqMutex interfaceLock_;
    std::atomic<uint32_t> version_{0};
    // The candidate images and the tables over them: first, second, fetched from the device.
    struct Candidate {
        std::vector<uint8_t> image;
        std::unique_ptr<SymbolTable> table;
        void take(std::vector<uint8_t> bytes);
    };
    Candidate candidates_[3];

private:
    static int32_t receiveEntry(void* self);
    static int32_t handshakeEntry(void* self);
    int32_t receiveLoop();
    int32_t handshake();
    // The engine's stop, or a stop of the handshake thread itself (the port going away).
    bool handshakeStopping() const;
    // Joins the thread whose id is in slot, failing the pending transfers while it waits so that
    // a command the thread is waiting for returns.
    void joinThread(std::atomic<uint32_t>& slot);

    std::atomic<IDevicePort*> port_;
    // The port this interface holds (IDevicePort::Retain) until shutdown, when the port counts
    // holds; port_ may forget it earlier.
    std::atomic<IDevicePort*> heldPort_{nullptr};
    const uint32_t deviceId_;
    ZqString serviceName_;
    std::atomic<uint32_t> flags_{0};
    const StatusCallback callback_;
    void* const context_;
    std::atomic<bool> open_{false};
    std::atomic<bool> ready_{false};
    std::atomic<bool> handshakeRunning_{false};
    std::atomic<bool> receiveRunning_{false};
    // Set by the receive thread once it runs; open waits for it.
    ZqEvent receiveStarted_;
    std::atomic<bool> portOwned_{false};
    std::atomic<bool> closing_{false};
    // The connection's end (closed or failed) was reported, or there is none to report (not
    // opened yet); it is reported once per opening.
    std::atomic<bool> endReported_{true};
    std::atomic<bool> stopRequested_{false};
    // "WillDestroy" and "Released" handlers running in this interface.
    std::atomic<int> destroyNoticesRunning_{0};
    std::atomic<uint32_t> handshakeThreadId_{0};
    std::atomic<uint32_t> receiveThreadId_{0};
    std::atomic<const SymbolTable*> chosen_{nullptr};
    std::vector<uint8_t> chosenImage_;

protected:
    // Serialises the teardown paths that run outside the interface's own threads (stop, the
    // port's "WillClose", "WillDestroy" and "Released"): held while joining, never taken by those threads.
    ZqMutex teardownLock_;
};
