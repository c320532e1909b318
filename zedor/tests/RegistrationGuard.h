#pragma once

// Sets the shared engine and the published model definitions for one test and puts back what
// was registered before when it goes away.

#include "ZqZeDorRegistrations.h"

class RegistrationGuard {
public:
    explicit RegistrationGuard(IZqEditorEngine* engine, ZqZeDorModelDefs* defs = nullptr)
        : previousEngine_(ZqZeDorRegistrations::sharedEngine()),
          previousDefs_(ZqZeDorRegistrations::publishedModelDefs()) {
        ZqZeDorRegistrations::setSharedEngine(engine);
        ZqZeDorRegistrations::publishModelDefs(defs);
    }
    ~RegistrationGuard() {
        ZqZeDorRegistrations::setSharedEngine(previousEngine_);
        ZqZeDorRegistrations::publishModelDefs(previousDefs_);
    }
    RegistrationGuard(const RegistrationGuard&) = delete;
    RegistrationGuard& operator=(const RegistrationGuard&) = delete;

private:
    IZqEditorEngine* previousEngine_;
    ZqZeDorModelDefs* previousDefs_;
};
