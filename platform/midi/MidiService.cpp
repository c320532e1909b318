#include "MidiService.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "VirtualMidiService.h"
#if ZQ_HAVE_ALSA
#include "AlsaSeqMidiService.h"
#endif

namespace {

// The installed service. A plain mutex keeps the swap simple; every platform call copies the
// pointer once, so a service stays alive for the whole of a call that began before a swap.
std::mutex& installLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<MidiService>& installed() {
    static std::shared_ptr<MidiService> service;
    return service;
}

MidiService::BackendStatus& status() {
    static MidiService::BackendStatus current;
    return current;
}

std::string backendName(const std::shared_ptr<MidiService>& service) {
#if ZQ_HAVE_ALSA
    if (dynamic_cast<AlsaSeqMidiService*>(service.get()) != nullptr) {
        return "ALSA sequencer";
    }
#endif
    if (dynamic_cast<VirtualMidiService*>(service.get()) != nullptr) {
        return "virtual";
    }
    return "other";
}

// The system's backend, or the virtual one with the reason. Called under the install lock.
std::shared_ptr<MidiService> openDefault() {
#if ZQ_HAVE_ALSA
    std::string error;
    if (auto alsa = AlsaSeqMidiService::open(&error)) {
        status() = {"ALSA sequencer", ""};
        return alsa;
    }
    status() = {"virtual", "the ALSA sequencer could not be opened: " + error};
#else
    status() = {"virtual", "built without ALSA"};
#endif
    std::fprintf(stderr, "MIDI: running on the virtual MIDI system (%s)\n",
                 status().reason.c_str());
    return std::make_shared<VirtualMidiService>();
}

// The wake-ups by thread. Each is shared so that a call runs outside the lock and a thread may
// replace its own wake-up while another thread is calling the old one.
struct WakeUps {
    std::mutex lock;
    std::map<std::thread::id, std::shared_ptr<const std::function<void()>>> byThread;
};

WakeUps& wakeUps() {
    static WakeUps table;
    return table;
}

}  // namespace

MidiService::~MidiService() = default;

void MidiService::setRunLoopWakeUp(std::thread::id thread, std::function<void()> wake) {
    WakeUps& table = wakeUps();
    std::lock_guard<std::mutex> guard(table.lock);
    if (wake) {
        table.byThread[thread] = std::make_shared<const std::function<void()>>(std::move(wake));
    } else {
        table.byThread.erase(thread);
    }
}

void MidiService::wakeRunLoop(std::thread::id thread) {
    std::shared_ptr<const std::function<void()>> wake;
    {
        WakeUps& table = wakeUps();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto found = table.byThread.find(thread);
        if (found == table.byThread.end()) {
            return;
        }
        wake = found->second;
    }
    (*wake)();
}

std::shared_ptr<MidiService> MidiService::current() {
    std::lock_guard<std::mutex> guard(installLock());
    if (!installed()) {
        installed() = openDefault();
    }
    return installed();
}

MidiService::BackendStatus MidiService::backendStatus() {
    std::lock_guard<std::mutex> guard(installLock());
    return status();
}

void MidiService::install(std::shared_ptr<MidiService> service) {
    if (!service) {
        service = std::make_shared<VirtualMidiService>();
    }
    std::shared_ptr<MidiService> previous;
    {
        std::lock_guard<std::mutex> guard(installLock());
        previous = std::move(installed());
        status() = {backendName(service), "installed by the program"};
        installed() = std::move(service);
    }
    // The previous service is released here, outside the lock, so that its destructor may
    // join its threads while other threads still reach the new one.
}
