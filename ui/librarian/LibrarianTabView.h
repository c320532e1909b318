#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "Button.h"
#include "View.h"

class LibrarianViewController;

// The librarian's tab strip: the device, My Tones and cloud search tabs choose the panel's mode.
// Main thread.
class LibrarianTabView : public kit::View {
public:
    LibrarianTabView();
    explicit LibrarianTabView(kit::FromInterfaceFile);

    std::shared_ptr<kit::Button> ampButton;
    std::shared_ptr<kit::Button> myTonesButton;
    std::shared_ptr<kit::Button> cloudButton;
    std::weak_ptr<LibrarianViewController> librarianViewController;

    // Tags 0, 1 and 2: the panel's mode and its containers, the chosen tab opaque and the other
    // two dimmed. Any other tag does nothing.
    void selectTab(int64_t tag);
    // "ampButtonClicked:", "myTonesButtonClicked:", "cloudButtonClicked:".
    bool performAction(std::string_view action, kit::Object* sender) override;
};
