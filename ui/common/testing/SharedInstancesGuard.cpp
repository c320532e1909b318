/*
 * Swaps the shared registry, catalogue and MIDI manager provider for fresh ones and restores the
 * earlier ones at the end. The manager is made lazily in midiManager, which the provider also
 * calls, so both routes give the same object.
 */
#include "SharedInstancesGuard.h"

#include <string>
#include <utility>

#include "MainQueue.h"
#include "MidiControlManager.h"
#include "VirtualMidiService.h"

SharedInstancesGuard::SharedInstancesGuard(zq::dispatch::MainQueue& mainQueue,
                                           std::filesystem::path documentsFolder)
    : mainQueue_(mainQueue),
      documentsFolder_(std::move(documentsFolder)),
      midiService_(VirtualMidiService::installNew()) {
    previousRegistry_ = ParamValueServer::replaceSharedInstance(registry_);
    previousCatalog_ = AppDataModel::replaceSharedInstance(&catalog_);
    // The provider captures this guard, so it must be taken out before the guard is gone.
    previousManager_ = MidiControlManager::setSharedProvider(
        [this]() -> MidiControlManager& { return midiManager(); });
}

SharedInstancesGuard::~SharedInstancesGuard() {
    MidiControlManager::setSharedProvider(std::move(previousManager_));
    {
        std::lock_guard lock(managerLock_);
        // The manager was given the registry and the catalogue, so it goes while both still exist
        // and are still the shared ones.
        manager_.reset();
    }
    AppDataModel::replaceSharedInstance(previousCatalog_);
    ParamValueServer::replaceSharedInstance(std::move(previousRegistry_));
}

MidiControlManager& SharedInstancesGuard::midiManager() {
    // The lock covers both the check and the making, so simultaneous first calls get one manager.
    std::lock_guard lock(managerLock_);
    if (!manager_) {
        MidiControlManager::Environment environment;
        environment.registry = registry_;
        environment.catalog = &catalog_;
        environment.mainQueue = &mainQueue_;
        environment.documentsFolder = [folder = documentsFolder_.string()](std::string& out) {
            out = folder;
            return 0;
        };
        manager_ = std::make_unique<MidiControlManager>(std::move(environment));
    }
    return *manager_;
}
