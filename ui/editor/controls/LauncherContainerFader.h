#pragma once

#include <cstdint>
#include <memory>

#include "View.h"

// Fades a MIDI-assign launcher's container in (unhidden first) or out (hidden when the fade
// completes), in an animation group of the given duration. A fade-out's completion leaves the
// container alone when a later fade began meanwhile, so a launcher shown again stays shown.
// Main thread.
class LauncherContainerFader {
public:
    void fade(const std::shared_ptr<kit::View>& container, bool visible, double seconds);

private:
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};
