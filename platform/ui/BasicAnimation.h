#pragma once

#include <cfloat>
#include <string>

namespace kit {

// A linear animation of one layer value ("opacity" or "transform.rotation", in radians) from one
// value to another, optionally reversing and repeating (FLT_MAX: forever). Value type.
struct BasicAnimation {
    std::string keyPath;
    double fromValue = 0;
    double toValue = 0;
    double duration = 0.25;
    bool autoreverses = false;
    float repeatCount = 1;
};

}  // namespace kit
