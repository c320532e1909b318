#pragma once

#include <memory>
#include <string_view>

#include "WindowController.h"

namespace kit {
class Button;
class ImageView;
class TextField;
}  // namespace kit

// The About window: the application's icon and name, its version and rights notice from the
// main bundle's information, and a button that opens the bundled legal notices in the desktop's
// browser. Window from the nib "AboutWindow" (registerScenes). Main thread.
class AboutWindowController : public kit::WindowController {
public:
    static constexpr const char* nibName = "AboutWindow";

    AboutWindowController();

    std::weak_ptr<kit::ImageView> imageView;
    std::weak_ptr<kit::TextField> appNameTextField;
    std::weak_ptr<kit::TextField> versionTextField;
    std::weak_ptr<kit::TextField> copyrightTextField;
    std::weak_ptr<kit::Button> legalButton;

    void windowDidLoad() override;
    // Opens "LegalNotices.html" of the resources; when nothing opens it (no desktop opener, or
    // the file is missing) an alert says so and names the file.
    void displayLegalInformation(kit::Object* sender);
    // Escape ("cancelOperation:") closes the window.
    bool performAction(std::string_view action, kit::Object* sender) override;
};
