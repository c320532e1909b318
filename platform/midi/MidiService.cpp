#include "MidiService.h"

#include <mutex>

#include "VirtualMidiService.h"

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

}  // namespace

MidiService::~MidiService() = default;

std::shared_ptr<MidiService> MidiService::current() {
    std::lock_guard<std::mutex> guard(installLock());
    if (!installed()) {
        installed() = std::make_shared<VirtualMidiService>();
    }
    return installed();
}

void MidiService::install(std::shared_ptr<MidiService> service) {
    if (!service) {
        service = std::make_shared<VirtualMidiService>();
    }
    std::shared_ptr<MidiService> previous;
    {
        std::lock_guard<std::mutex> guard(installLock());
        previous = std::move(installed());
        installed() = std::move(service);
    }
    // The previous service is released here, outside the lock, so that its destructor may
    // join its threads while other threads still reach the new one.
}
