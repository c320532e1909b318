// Writes the application's icon at every size: <share>/icons/hicolor/<n>x<n>/apps/qordozore.png
// and, at the largest size, <share>/qor-dozore/images/AppIcon.png (the About window's picture).
//   appicon <share folder>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppIconView.h"
#include "Color.h"
#include "Kit.h"
#include "MainQueue.h"
#include "QtBackend.h"
#include "ScreenshotRenderer.h"
#include "Window.h"

// Renders one window per size and saves it. Returns 2 for a wrong argument count and 1 at the
// first file that cannot be written, leaving the files already saved in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <share folder>\n", argv[0]);
        return 2;
    }
    const std::string share = argv[1];
    kit::qt::application();  // offscreen when no display is named
    zq::dispatch::MainQueue queue;
    kit::initialize(queue);
    for (const int size : AppIconView::sizes) {
        const double side = size;
        kit::Window window({0, 0, side, side}, 0);
        // The view paints nothing outside the rounded square, so the window must be clear for the
        // corners to stay transparent.
        window.setBackgroundColor(kit::Color::clear());
        window.setContentView(kit::make<AppIconView>(kit::Rect{0, 0, side, side}));
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        // The second path stays empty, and is skipped below, except at the last entry of sizes,
        // 512; sizes must therefore keep its largest value last.
        std::string paths[2] = {share + "/icons/hicolor/" + name + "/apps/qordozore.png", {}};
        if (size == AppIconView::sizes[std::size(AppIconView::sizes) - 1]) paths[1] = share + "/qor-dozore/images/AppIcon.png";
        for (const std::string& path : paths) {
            if (!path.empty() && !kit::qt::ScreenshotRenderer::save(window, path)) {
                std::fprintf(stderr, "appicon: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
