#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Geometry.h"

namespace kit {

class Responder;

// A rect of a view (in the view's own coordinates) whose owner hears the pointer enter and leave
// it. Kept by the view that it was added to.
struct TrackingArea {
    enum Options : std::uint32_t { enteredAndExited = 0x01, activeAlways = 0x80 };

    Rect rect;
    std::uint32_t options = enteredAndExited | activeAlways;
    std::weak_ptr<Responder> owner;
    std::map<std::string, std::int64_t> userInfo;
};

}  // namespace kit
