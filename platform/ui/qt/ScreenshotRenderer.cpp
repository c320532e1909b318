/*
 * Lays the window out, then grabs its refreshed host or paints the tree into an image of its own;
 * save writes the result to disk.
 */
#include "ScreenshotRenderer.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <QPainter>

#include "QtConversions.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {

QImage ScreenshotRenderer::render(Window& window) {
    window.layoutIfNeeded();
    if (WindowHost* host = WindowHost::hostOf(window)) {
        host->refresh();
        return host->grab().toImage();
    }
    const Size size = window.contentSize();
    // Rounded up so a fractional edge keeps its pixels: 100.2 by 50 gives 101 by 50.
    QImage image(static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    // A clear window background leaves the picture clear there, never uninitialised.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    WindowHost::render(window, painter);
    return image;
}

bool ScreenshotRenderer::save(Window& window, const std::string& path) {
    std::error_code error;
    // The error code keeps this from throwing; if the folder is still missing, image.save fails
    // and the answer is false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    const QImage image = render(window);
    return !image.isNull() && image.save(toQString(path), "PNG");
}

}  // namespace kit::qt
