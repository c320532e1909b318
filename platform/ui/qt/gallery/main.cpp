// Shows the view kit's gallery window on the desktop (offscreen it renders and ends at once).
#include <cstdlib>
#include <memory>
#include <string>

#include "Application.h"
#include "KitGallery.h"
#include "QtBackend.h"
#include "Window.h"

namespace {

class GalleryDelegate : public kit::ApplicationDelegate {
public:
    bool applicationShouldTerminateAfterLastWindowClosed(kit::Application&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    kit::qt::install(argc, argv);
    auto delegate = std::make_shared<GalleryDelegate>();
    kit::Application::shared().setDelegate(delegate);
    kit::KitGallery gallery;
    gallery.window().center();
    gallery.window().makeKeyAndOrderFront();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::string(platform) == "offscreen") {
        return 0;  // nothing to show
    }
    kit::Application::shared().run();
    kit::qt::uninstall();
    return 0;
}
