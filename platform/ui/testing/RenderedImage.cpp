/*
 * Turns a picture, freshly rendered from a window or loaded from a file, into a flat array of
 * 32-bit pixels that can be probed by coordinate. Both sources go through one conversion, so a
 * stored image and a live window share the same layout.
 */
#include "RenderedImage.h"

#include <cmath>
#include <cstdlib>

#include "Screenshot.h"
#include "ScreenshotRenderer.h"

namespace kit {

Color RenderedImage::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return Color::clear();
    const std::uint32_t argb = pixels[static_cast<std::size_t>(y) * width + x];
    return Color::rgb255((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                         ((argb >> 24) & 0xFF) / 255.0);
}

bool RenderedImage::isNear(int x, int y, Color color, int tolerance) const {
    const Color found = pixel(x, y);
    auto close = [&](double a, double b) {
        // Both values are rounded to whole steps before comparing: a wanted 0.5 becomes 128, so a
        // tolerance of 8 accepts 120 to 136.
        return std::abs(std::lround(a * 255) - std::lround(b * 255)) <= tolerance;
    };
    return close(found.red, color.red) && close(found.green, color.green) &&
           close(found.blue, color.blue) && close(found.alpha, color.alpha);
}

namespace {

RenderedImage pictureOf(const QImage& rendered) {
    // The fixed format makes each pixel one 0xAARRGGBB word with unpremultiplied colour, which the
    // cast below and the shifts in pixel() rely on.
    const QImage image = rendered.convertToFormat(QImage::Format_ARGB32);
    RenderedImage result;
    result.width = image.width();
    result.height = image.height();
    result.pixels.reserve(static_cast<std::size_t>(result.width) * result.height);
    for (int y = 0; y < result.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        result.pixels.insert(result.pixels.end(), row, row + result.width);
    }
    return result;
}

}  // namespace

RenderedImage renderWindow(Window& window) {
    prepareRendering();
    return pictureOf(qt::ScreenshotRenderer::render(window));
}

std::optional<RenderedImage> readImageFile(const std::string& path) {
    QImage image;
    if (!image.load(QString::fromStdString(path))) return std::nullopt;
    return pictureOf(image);
}

}  // namespace kit
