#pragma once

#include <memory>

namespace kit {
class LayoutConstraint;
}

// What the main window's container needs of the tone editor page, so that the shell never links
// the editor's library: the page is the initial scene of the storyboard "Editor" and implements
// this beside being a view controller. Main thread.
class EditorPage {
public:
    virtual ~EditorPage() = default;

    // The main window's height constraint, handed in before the page's view loads; the page
    // sizes the window through it.
    virtual void setWindowHeightConstraint(std::shared_ptr<kit::LayoutConstraint> constraint) = 0;
    // Unregisters every container of the page (its own and its child editors') from the
    // registry: afterwards none of them receives engine values. Called right before the page is
    // removed.
    virtual void unregisterFromParamValueServer() = 0;
};
