#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecordingDelegate.h"
#include "VirtualMidiService.h"
#include "ZqMidiDevice.h"
#include "ZqString.h"

// Test equipment for detection: a MIDI service that can pretend that no
// MIDI device exists, a stand-in for the vezurozer device class whose worker thread reports on
// its way out, and a delegate that records what it hears.

// The in-process MIDI service; with noDevices set it reports no MIDI
// device while its sources stay visible, as a system with only virtual sources does.
class CountingMidiService : public VirtualMidiService {
public:
    ItemCount numberOfDevices() override {
        return noDevices ? 0 : VirtualMidiService::numberOfDevices();
    }

    // A device whose one source and destination carry the device's name, so that the source's
    // display name is that name alone.
    DeviceRefs addNamedDevice(const std::string& name) {
        return addDevice({name, "Maker", name, {{name, {name}, {name}}}});
    }

    // While held, a client's creation (the detection thread's first step) waits.
    OSStatus clientCreate(const std::string& name, MIDINotifyProc notify, void* refCon,
                          MIDIClientRef* client) override {
        std::unique_lock<std::mutex> lock(gateLock_);
        gateOpened_.wait(lock, [this] { return !clientsHeld_; });
        lock.unlock();
        return VirtualMidiService::clientCreate(name, notify, refCon, client);
    }

    void holdClients(bool held) {
        {
            std::lock_guard<std::mutex> lock(gateLock_);
            clientsHeld_ = held;
        }
        gateOpened_.notify_all();
    }

    std::atomic<bool> noDevices{false};

private:
    std::mutex gateLock_;
    std::condition_variable gateOpened_;
    bool clientsHeld_ = false;
};

// What the fake devices of one test do and went through.
struct FakeDeviceScript {
    // Each device runs a worker thread from Start to Stop that reports "DeviceState" once it is
    // asked to stop, as a polling thread may.
    std::atomic<bool> withWorker{false};
    // Real milliseconds that each transport comparison takes, to make scans slow.
    std::atomic<int> matchDelayMs{0};
    // Runs on the scanning thread when a rescan has found a device again and asks whether it is
    // still bound to its endpoints, before taking it back (until then the device is pending).
    // Set before the center starts: it is read without a lock.
    std::function<void()> onFoundAgain;
    std::atomic<int> constructed{0};
    // Stop calls whose worker did not end within the bound.
    std::atomic<int> stuckStops{0};
    std::atomic<int> liveWorkers{0};
};

// Stands in for the vezurozer device class: it is made for any vezurozer transport, opens and
// closes without ports and comes back when it is taken out of the parked table.
class FakeQorDevice : public ZqMidiDevice {
public:
    static inline FakeDeviceScript* script = nullptr;

    static ZqMidiDevice* create(IZqDeviceOwner* owner) { return new FakeQorDevice(owner); }

    explicit FakeQorDevice(IZqDeviceOwner* owner) : ZqMidiDevice(owner) { ++script->constructed; }
    ~FakeQorDevice() override { Stop(); }

    int32_t Initialize(const DeviceTransportDescriptor* transport, ZqDeviceFilter filter) override {
        const int32_t stored = SetTransport(transport, filter);
        return stored < 0 ? stored : Start();
    }
    int32_t Connect(const DeviceTransportDescriptor*) override { return 0; }
    int32_t Disconnect() override { return 0; }
    int32_t Open() override {
        portsOpen_.store(true);
        return 0;
    }
    int32_t Close() override {
        portsOpen_.store(false);
        return 0;
    }
    void SetDeviceState(uint32_t state, uint32_t) override { ChangeState(state); }
    IDevicePort* GetMsgPort(uint32_t) override { return nullptr; }
    int32_t WillBeginUpdate() override { return 0; }
    int32_t IdentifyModel() override { return 0; }
    int32_t Reactivate(const DeviceTransportDescriptor*, uint32_t) override { return 0; }
    bool MatchesTransport(const DeviceTransportDescriptor* transport) override {
        if (script->matchDelayMs.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(script->matchDelayMs.load()));
        }
        return ZqMidiDevice::MatchesTransport(transport);
    }
    bool HasLostItsEndpoints() override {
        if (script->onFoundAgain) {
            script->onFoundAgain();
        }
        return false;
    }

    int32_t Start() override {
        if (!script->withWorker.load() || worker_) {
            return 0;
        }
        auto shared = std::make_shared<Worker>();
        worker_ = shared;
        ++script->liveWorkers;
        shared->thread = std::thread([this, shared] {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopRequested; });
            lock.unlock();
            SetDeviceState(kDeviceStateConnectionFailed, 0);
            lock.lock();
            shared->finished = true;
            shared->changed.notify_all();
            --script->liveWorkers;
        });
        return 0;
    }

    // Asks the worker to stop and waits for it, but only for a bounded time: a worker that
    // cannot finish because the caller holds a lock that the worker needs is counted as stuck and
    // left to end once the caller lets go. Tests wait for liveWorkers to reach 0 before the
    // device goes away.
    void Stop() override {
        std::shared_ptr<Worker> shared = std::move(worker_);
        if (!shared) {
            return;
        }
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->stopRequested = true;
        shared->changed.notify_all();
        const bool ended = shared->changed.wait_for(lock, std::chrono::seconds(2),
                                                    [&] { return shared->finished; });
        lock.unlock();
        if (ended) {
            shared->thread.join();
        } else {
            ++script->stuckStops;
            shared->thread.detach();
        }
    }

private:
    struct Worker {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopRequested = false;
        bool finished = false;
        std::thread thread;
    };
    std::shared_ptr<Worker> worker_;
};
