#pragma once

namespace kit {

// The system font at a size, regular or bold. Immutable; any thread.
struct Font {
    double pointSize = 13;
    bool bold = false;

    bool operator==(const Font&) const = default;

    static Font system(double size) { return {size, false}; }
    static Font boldSystem(double size) { return {size, true}; }
};

}  // namespace kit
