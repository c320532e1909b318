#pragma once

#include <memory>
#include <string>

#include "Responder.h"

namespace kit {

class Window;

// Owns a window, made from its window nib on first use (then windowDidLoad), or given. Main
// thread.
class WindowController : public Responder {
public:
    explicit WindowController(std::string windowNibName);
    explicit WindowController(std::shared_ptr<Window> window);
    ~WindowController() override;

    // Null when the nib is not registered or builds no window.
    Window* window();
    bool isWindowLoaded() const;
    const std::string& windowNibName() const;
    virtual void windowDidLoad();
    virtual void showWindow(Object* sender);
    virtual void close();
    // The window's frame autosave name (given to the window when it loads).
    void setWindowFrameAutosaveName(std::string name);
    const std::string& windowFrameAutosaveName() const;

private:
    void adopt(std::shared_ptr<Window> window);

    std::string windowNibName_;
    std::shared_ptr<Window> window_;
    bool triedLoading_ = false;
    std::string frameAutosaveName_;
};

}  // namespace kit
