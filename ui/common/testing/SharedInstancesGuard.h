#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "AppDataModel.h"
#include "ParamValueServer.h"

class MidiControlManager;
class VirtualMidiService;
namespace zq::dispatch {
class MainQueue;
}

// Gives a test fresh shared instances for as long as it lives: a registry without delegates,
// an empty catalogue, a fresh virtual MIDI system and a MIDI control manager made on its first
// use (here or through MidiControlManager::shared()) on them, with the given main queue and its
// assignment folder below the given Documents folder. What stood before comes back when the
// guard goes. Made and destroyed on the test's main thread.
class SharedInstancesGuard {
public:
    SharedInstancesGuard(zq::dispatch::MainQueue& mainQueue, std::filesystem::path documentsFolder);
    ~SharedInstancesGuard();
    SharedInstancesGuard(const SharedInstancesGuard&) = delete;
    SharedInstancesGuard& operator=(const SharedInstancesGuard&) = delete;

    const std::shared_ptr<ParamValueServer>& registry() const { return registry_; }
    AppDataModel& catalog() { return catalog_; }
    MidiControlManager& midiManager();
    const std::shared_ptr<VirtualMidiService>& midiService() const { return midiService_; }

private:
    zq::dispatch::MainQueue& mainQueue_;
    std::filesystem::path documentsFolder_;
    std::shared_ptr<ParamValueServer> registry_ = std::make_shared<ParamValueServer>();
    AppDataModel catalog_;
    std::shared_ptr<VirtualMidiService> midiService_;
    std::mutex managerLock_;
    std::unique_ptr<MidiControlManager> manager_;

    std::function<MidiControlManager&()> previousManager_;
    std::shared_ptr<ParamValueServer> previousRegistry_;
    AppDataModel* previousCatalog_ = nullptr;
};
