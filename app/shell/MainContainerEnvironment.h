#pragma once

#include <functional>
#include <memory>
#include <string>

class BlastShieldDelegate;
class DeviceSpecificMidiProcessorDelegate;
namespace kit {
class ViewController;
}
namespace zq::dispatch {
class DispatchQueue;
}

// What the main window's container asks of the MIDI control manager: its two delegates, the
// backup of the current assignments and the choice of the assignment file. Main thread.
class MainContainerMidiHost {
public:
    virtual ~MainContainerMidiHost() = default;
    virtual void setDeviceSpecificMidiProcessorDelegate(
        std::shared_ptr<DeviceSpecificMidiProcessorDelegate> delegate) = 0;
    virtual void setBlastShieldDelegate(std::shared_ptr<BlastShieldDelegate> delegate) = 0;
    virtual void backUpAssignmentsToDisk() = 0;
    virtual void loadAssignments(const std::string& fileName, bool backUpCurrentAssignments) = 0;

    // The process's shared manager.
    static std::shared_ptr<MainContainerMidiHost> sharedManager();
};

// The parts of the application the main window's container works with, handed in by the
// composition root (tests hand in their own). An empty field stands for the application's own.
struct MainContainerEnvironment {
    // Creates the engine bridge, which attaches itself to the registry as its set and get
    // delegate. The application's own asks for the bridge's shared instance.
    std::function<void()> startEngine;
    // The application's own is the shared MIDI control manager.
    std::shared_ptr<MainContainerMidiHost> midiHost;
    // Makes the librarian panel with the given overlay; without one the librarian's place stays
    // empty.
    std::function<std::shared_ptr<kit::ViewController>(BlastShieldDelegate&)> makeLibrarianPanel;
    // Where the connect and load commands run, off the main thread. The application's own is the
    // process-wide concurrent queue.
    zq::dispatch::DispatchQueue* backgroundQueue = nullptr;
    // The start cannot go on: the engine refused to connect before any screen was built, for
    // the reason given (the file and what in it). Tells the user and quits. The application's
    // own says it on standard error and quits.
    std::function<void(const std::string& reason)> endRefusedStart;

    // This environment with every empty field filled with the application's own.
    MainContainerEnvironment completed() const;
};
