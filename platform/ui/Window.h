#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Color.h"
#include "Geometry.h"
#include "Responder.h"

namespace kit {

class Button;
class FieldEditor;
class GraphicsContext;
class TextField;
class Popover;
class View;
class ViewController;
class WindowController;
class Window;

// Told about a window's life. Kept weak by the window.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillClose(Window& window);
};

struct WindowStyleMask {
    static constexpr std::uint32_t titled = 1u << 0;
    static constexpr std::uint32_t closable = 1u << 1;
    static constexpr std::uint32_t miniaturizable = 1u << 2;
    static constexpr std::uint32_t resizable = 1u << 3;
    static constexpr std::uint32_t fullSizeContentView = 1u << 15;
};

// A top-level window: a content view filling its content rect, a first responder that receives
// the keys, and the routing of the events the application hands it. The frame is the content
// rect in screen coordinates (bottom-left origin). The application lists every live window in
// creation order. Main thread.
class Window : public Responder {
public:
    explicit Window(Rect contentRect,
                    std::uint32_t styleMask = WindowStyleMask::titled | WindowStyleMask::closable |
                                              WindowStyleMask::miniaturizable);
    ~Window() override;

    View* contentView() const;
    void setContentView(std::shared_ptr<View> view);
    ViewController* contentViewController() const;
    // The controller's view becomes the content view; the window keeps the controller.
    void setContentViewController(std::shared_ptr<ViewController> controller);
    WindowController* windowController() const;

    const std::string& title() const;
    void setTitle(std::string title);
    std::uint32_t styleMask() const;
    void setStyleMask(std::uint32_t mask);
    bool isResizable() const;
    Size minContentSize() const;
    void setMinContentSize(Size size);
    Size contentSize() const;
    // Also set by a constant width or height constraint on the content view.
    void setContentSize(Size size);
    Rect frame() const;
    void setFrame(Rect frame, bool display);
    // What the desktop draws round the content (title bar and borders, and a menu bar the backend
    // shows over it), as the backend reports it while the window is shown; zero until then.
    EdgeInsets frameMargins() const { return frameMargins_; }
    void setFrameMargins(EdgeInsets margins);
    // A content rect with those margins round it: the whole window as the screen shows it.
    Rect frameRectForContentRect(Rect content) const;
    void setFrameOrigin(Point origin);
    // Centres the window on the main screen.
    void center();

    // The frame is written under "NSWindow Frame <name>" of the frame store whenever it changes;
    // setting a name first takes a stored frame. Empty stops saving.
    const std::string& frameAutosaveName() const { return frameAutosaveName_; }
    void setFrameAutosaveName(std::string name);
    // Takes the frame stored under `name`. A stored frame is untrusted: only four finite
    // numbers with a positive size up to 32768 are used (anything else leaves the frame, with
    // one diagnostic line); a frame entirely off the main screen is moved onto it.
    bool setFrameUsingName(const std::string& name);
    void saveFrameUsingName(const std::string& name) const;

    void orderFront();
    void orderFrontRegardless();
    void makeKeyAndOrderFront();
    void makeKeyWindow();
    void orderOut();
    // Tells the delegate, hides the window and gives up key status.
    void close();
    bool isVisible() const;
    bool isKeyWindow() const;
    // The button the title bar's close box presses (the backend presses it when the user closes
    // the window); its action is "performClose:" to the window until someone changes it. Null
    // for a window without the closable style.
    Button* closeButton();
    // The popover this window hosts, if any.
    Popover* popover() const { return popover_.lock().get(); }
    // Closes the window ("performClose:" of the close button).
    void performClose(Object* sender);

    // The window itself when no other responder is first. While a text field is edited it is
    // the window's field editor.
    Responder* firstResponder() const;
    // The editor of the window's text fields (made on first use).
    FieldEditor* fieldEditor();
    // The current responder is asked to resign; if it refuses the answer is false. The new one
    // is asked to become; if it refuses the window becomes first responder and the answer is
    // still true. Null makes the window first responder.
    bool makeFirstResponder(Responder* responder);
    // Tab and Shift-Tab: the next (previous) key view, by the views' own links where the first
    // responder has them, else along the window's key-view loop. Either shows the keyboard focus.
    // While the window itself is first responder its default button, drawn in the focus colour,
    // holds the focus: Tab and Shift-Tab move on from it, and Space presses it as Return does.
    void selectNextKeyView(Object* sender);
    void selectPreviousKeyView(Object* sender);
    // The views Tab visits where no links say otherwise, as a reader meets them: rows from the
    // top, each from the left. A view counts when it takes the keyboard (a button, a selectable
    // field), is enabled, shown, and not covered by a view in front of it at its centre.
    std::vector<View*> keyViewLoop() const;
    // Whether the first responder shows the keyboard focus: the focus came by Tab or Shift-Tab,
    // and no press of the pointer has come since (a click moves the focus without showing it).
    bool showsKeyboardFocus() const { return keyboardFocusShown_; }
    // The enabled, shown button whose key equivalent is "\r" (Return presses it) and the one of
    // "\x1b" (Escape presses it); null when there is none.
    Button* defaultButton() const;
    Button* cancelButton() const;

    std::shared_ptr<WindowDelegate> delegate() const;
    void setDelegate(std::weak_ptr<WindowDelegate> delegate);
    Color backgroundColor() const;
    void setBackgroundColor(Color color);
    // Stored hints for the backend.
    bool titlebarAppearsTransparent() const { return titlebarAppearsTransparent_; }
    void setTitlebarAppearsTransparent(bool transparent) { titlebarAppearsTransparent_ = transparent; }
    bool acceptsMouseMovedEvents() const { return acceptsMouseMovedEvents_; }
    void setAcceptsMouseMovedEvents(bool accepts) { acceptsMouseMovedEvents_ = accepts; }
    const std::string& appearanceName() const { return appearanceName_; }
    void setAppearanceName(std::string name) { appearanceName_ = std::move(name); }

    // Routes an event the application hands on: a press to the view under it (which keeps the
    // drags and the release), keys to the first responder, moves to the tracking areas.
    virtual void sendEvent(const Event& event);

    // Brings the layout of the content view up to date.
    void layoutIfNeeded();
    // One display cycle: layout, then draw() of every dirty visible view into `context`, each
    // view at most once. Marks made while drawing wait for the next cycle.
    void displayIfNeeded(GraphicsContext& context);

    Responder* nextResponder() const override;
    bool tryToPerform(std::string_view action, Object* sender) override;
    bool performAction(std::string_view action, Object* sender) override;
    // Tab and Shift-Tab that no view took move along the key-view loop; Return presses the default
    // button, Escape the cancel button, and Space the default button while no view has the focus.
    void keyDown(const Event& event) override;

private:
    friend class WindowController;
    friend class View;
    friend class Popover;
    friend class FieldEditor;
    friend class TextField;
    // Starts an editing session of `field` with the field editor as first responder.
    void installFieldEditor(TextField& field);
    // Sets the first responder without asking anyone (the end of an editing session).
    void setFirstResponderQuietly(Responder* responder);
    // The view whose key-view neighbours Tab looks for: the edited field stands for the editor.
    View* keyViewOfFirstResponder() const;
    void updateTracking(const Event& event);
    void firstResponderLeavingTree(View& view);

    std::shared_ptr<View> contentView_;
    std::shared_ptr<Button> closeButton_;
    std::shared_ptr<FieldEditor> fieldEditor_;
    std::weak_ptr<Popover> popover_;
    std::shared_ptr<ViewController> contentViewController_;
    std::weak_ptr<WindowController> windowController_;
    std::string title_;
    std::uint32_t styleMask_;
    Size minContentSize_;
    Point origin_;
    EdgeInsets frameMargins_;
    bool visible_ = false;
    std::weak_ptr<Responder> firstResponder_;
    bool firstResponderIsWindow_ = true;
    bool keyboardFocusShown_ = false;
    // Moves the focus along the loop (forward or back) and shows it.
    void selectKeyView(View* next);
    void setKeyboardFocusShown(bool shown);
    void markButtonsForDisplay();
    Button* buttonWithKeyEquivalent(std::string_view key) const;
    std::weak_ptr<WindowDelegate> delegate_;
    Color backgroundColor_ = Color::rgb255(30, 30, 30);
    bool titlebarAppearsTransparent_ = false;
    bool acceptsMouseMovedEvents_ = false;
    std::string appearanceName_;
    std::string frameAutosaveName_;
    void frameChanged();

    std::weak_ptr<Object> leftCapture_;
    std::weak_ptr<Object> rightCapture_;
    std::vector<std::shared_ptr<const TrackingArea>> inside_;
};

}  // namespace kit
