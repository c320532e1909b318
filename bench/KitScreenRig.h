#pragma once

// What a benchmark of a screen on the view kit stands on: the kit on a virtual clock, a registry
// of its own as the shared one with the fake bridge as its delegates, a MIDI control manager on
// them (and a fresh virtual MIDI system) as the shared one, and a window whose content is a host
// controller's view. What stood before comes back when the rig goes.

#include <memory>
#include <string>

#include "FakeEngineBridge.h"
#include "Kit.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "ParamValueServer.h"
#include "Popover.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "VirtualDispatchClock.h"
#include "VirtualMidiService.h"
#include "Window.h"

struct KitScreenRig {
    zq::dispatch::VirtualDispatchClock clock;
    zq::dispatch::MainQueue queue{clock};
    std::shared_ptr<VirtualMidiService> midi = VirtualMidiService::installNew();
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    std::shared_ptr<ParamValueServer> previousRegistry;
    std::shared_ptr<FakeEngineBridge> bridge = std::make_shared<FakeEngineBridge>();
    std::unique_ptr<MidiControlManager> manager;
    MidiControlManager::SharedProvider previousManager;
    std::shared_ptr<kit::Window> window;
    std::shared_ptr<kit::ViewController> host = kit::make<kit::ViewController>();

    explicit KitScreenRig(kit::Rect windowFrame) {
        kit::initialize(queue);
        kit::UiRegistry::resetShared();
        previousRegistry = ParamValueServer::replaceSharedInstance(registry);
        bridge->attach(registry);
        MidiControlManager::Environment environment;
        environment.registry = registry;
        environment.mainQueue = &queue;
        environment.documentsFolder = [](std::string& out) {
            out.clear();
            return -422;  // no Documents folder: no assignment file is read or written
        };
        manager = std::make_unique<MidiControlManager>(std::move(environment));
        previousManager = MidiControlManager::setSharedProvider(
            [this]() -> MidiControlManager& { return *manager; });
        window = kit::make<kit::Window>(windowFrame);
        window->setContentViewController(host);
        window->makeKeyAndOrderFront();
    }

    ~KitScreenRig() {
        for (const auto& popover : kit::Popover::shownPopovers()) popover->close();
        queue.runPending();
        window->close();
        window.reset();
        MidiControlManager::setSharedProvider(std::move(previousManager));
        bridge->detach();
        ParamValueServer::replaceSharedInstance(previousRegistry);
    }
};
