#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Color.h"

namespace kit {

class Window;

// A window rendered through the Qt backend at the kit's current time, as the picture a
// screenshot holds, for tests that read colours at a few points. Rows run from the top.
struct RenderedImage {
    int width = 0;
    int height = 0;
    // 0xAARRGGBB, row after row.
    std::vector<std::uint32_t> pixels;

    // The colour at a pixel counted from the top left; clear outside the picture.
    Color pixel(int x, int y) const;
    // Whether each channel of the pixel lies within `tolerance` (0 to 255) of the colour's.
    bool isNear(int x, int y, Color color, int tolerance = 8) const;
};

RenderedImage renderWindow(Window& window);
// The picture of an image file (PNG), or none when it cannot be read.
std::optional<RenderedImage> readImageFile(const std::string& path);

}  // namespace kit
