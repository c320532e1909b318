/*
 * Fills in the parts of the application that the main container was not handed. completed() works
 * on a copy, so the environment it is called on keeps its empty fields, and a field that is
 * already set, such as a test's own midiHost, passes through untouched. makeLibrarianPanel gets no
 * default and may still be empty afterwards. The MIDI host supplied here forwards each call to the
 * shared manager.
 */
#include "MainContainerEnvironment.h"

#include <cstdio>

#include "APIV3Engine.h"
#include "Application.h"
#include "BlastShieldDelegate.h"
#include "ConcurrentQueue.h"
#include "MidiControlManager.h"

namespace {

class SharedManagerHost final : public MainContainerMidiHost {
public:
    void setDeviceSpecificMidiProcessorDelegate(
        std::shared_ptr<DeviceSpecificMidiProcessorDelegate> delegate) override {
        MidiControlManager::shared().setDeviceSpecificMidiProcessorDelegate(std::move(delegate));
    }
    void setBlastShieldDelegate(std::shared_ptr<BlastShieldDelegate> delegate) override {
        MidiControlManager::shared().setBlastShieldDelegate(std::move(delegate));
    }
    void backUpAssignmentsToDisk() override { MidiControlManager::shared().backUpAssignmentsToDisk(); }
    void loadAssignments(const std::string& fileName, bool backUpCurrentAssignments) override {
        MidiControlManager::shared().loadAssignments(fileName, backUpCurrentAssignments);
    }
};

}  // namespace

std::shared_ptr<MainContainerMidiHost> MainContainerMidiHost::sharedManager() {
    // The host keeps no state of its own, so a new one per call still reaches the same manager.
    return std::make_shared<SharedManagerHost>();
}

MainContainerEnvironment MainContainerEnvironment::completed() const {
    MainContainerEnvironment environment = *this;
    if (!environment.startEngine) environment.startEngine = [] { (void)APIV3Engine::sharedInstance(); };
    if (!environment.midiHost) environment.midiHost = MainContainerMidiHost::sharedManager();
    if (!environment.backgroundQueue) environment.backgroundQueue = &zq::dispatch::ConcurrentQueue::global();
    if (!environment.endRefusedStart) {
        environment.endRefusedStart = [](const std::string& reason) {
            std::fprintf(stderr, "Qor Dozore: the engine cannot start: %s; quitting.\n", reason.c_str());
            // Flushed before terminate(), which may end the process.
            std::fflush(stderr);
            kit::Application::shared().terminate(nullptr);
        };
    }
    return environment;
}
