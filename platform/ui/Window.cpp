/*
 * Runs one window: its view tree, frame, focus, event delivery and drawing. Input enters at
 * sendEvent, which lays out first and then picks the view under the pointer, the view that took
 * the press, or the first responder; keys that travel up the chain reach keyDown, which works the
 * default and cancel buttons and Tab. Frame changes meet in frameChanged, which saves them while
 * an autosave name is set. Callbacks may drop the window or its views, so several methods hold
 * what they use in local shared pointers.
 */
#include "Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "Application.h"
#include "Button.h"
#include "FrameStore.h"
#include "FieldEditor.h"
#include "GraphicsContext.h"
#include "Popover.h"
#include "Kit.h"
#include "Screen.h"
#include "TextField.h"
#include "View.h"
#include "ViewController.h"
#include "WindowController.h"

namespace kit {
namespace {

// macOS key codes of the Tab, Space, Escape, Return and keypad Enter keys.
constexpr std::uint16_t tabKeyCode = 48;
constexpr std::uint16_t spaceKeyCode = 49;
constexpr std::uint16_t escapeKeyCode = 53;
constexpr std::uint16_t returnKeyCode = 36;
constexpr std::uint16_t keypadEnterKeyCode = 76;

// Visits a view before its subviews, depth first. The child list is copied, so a visitor that adds
// or removes subviews does not disturb the loop. The visitor is passed on by value, so results
// must be gathered through reference captures, as the callers here do.
template <class Visit>
void forEachView(View& view, Visit visit) {
    visit(view);
    const auto children = view.subviews();
    for (const auto& child : children) {
        forEachView(*child, visit);
    }
}

// Gives an owning pointer that carries a responder through a callback that may drop it. The result
// is null for null and for an object that no shared pointer owns.
std::shared_ptr<Responder> retain(Responder* responder) {
    return responder != nullptr ? std::dynamic_pointer_cast<Responder>(responder->weak_from_this().lock()) : nullptr;
}

}  // namespace

void WindowDelegate::windowWillClose(Window&) {}

Window::Window(Rect contentRect, std::uint32_t styleMask) : styleMask_(styleMask) {
    if (!contentRect.isFinite()) {
        debugLine("kit: Window refused a content rect that is not finite");
        contentRect = {};
    }
    origin_ = contentRect.origin;
    // The content view sits at 0, 0 and takes only the size; the position on screen lives in
    // origin_, and frame() joins the two again.
    contentView_ = make<View>(Rect{0, 0, contentRect.size.width, contentRect.size.height});
    contentView_->setWindowRecursively(this);
    Application::windowCreated(this);
}

Window::~Window() {
    Application::windowDestroyed(this);
    if (contentView_) {
        // Views can have other owners and outlive the window, so their raw pointers back to it are
        // cleared.
        forEachView(*contentView_, [](View& view) { view.window_ = nullptr; });
    }
}

View* Window::contentView() const {
    KIT_ASSERT_MAIN_THREAD();
    return contentView_.get();
}

void Window::setContentView(std::shared_ptr<View> view) {
    KIT_ASSERT_MAIN_THREAD();
    // Null is refused, so contentView_ stays set once the constructor has made it. Most methods
    // here use it without a check and rely on this.
    if (!view || view == contentView_) {
        return;
    }
    // The new view takes over the old one's size, so a change of content does not resize the
    // window.
    const Size size = contentView_ ? contentView_->frame().size : Size{};
    if (contentView_) {
        contentView_->setWindowRecursively(nullptr);
    }
    // The view leaves any former superview first, so that it does not sit in two trees.
    view->removeFromSuperview();
    contentView_ = std::move(view);
    contentView_->setFrame({0, 0, size.width, size.height});
    contentView_->setWindowRecursively(this);
    contentView_->markLayoutStructure();
}

ViewController* Window::contentViewController() const {
    KIT_ASSERT_MAIN_THREAD();
    return contentViewController_.get();
}

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
    KIT_ASSERT_MAIN_THREAD();
    contentViewController_ = std::move(controller);
    if (contentViewController_) {
        // viewPointer loads the view when needed, so viewDidLoad may run inside this call. Passing
        // null drops the controller but leaves its view in place as the content.
        setContentView(contentViewController_->viewPointer());
    }
}

WindowController* Window::windowController() const {
    return windowController_.lock().get();
}

const std::string& Window::title() const { return title_; }
void Window::setTitle(std::string title) {
    KIT_ASSERT_MAIN_THREAD();
    title_ = std::move(title);
}
std::uint32_t Window::styleMask() const { return styleMask_; }
void Window::setStyleMask(std::uint32_t mask) {
    KIT_ASSERT_MAIN_THREAD();
    styleMask_ = mask;
}
bool Window::isResizable() const { return (styleMask_ & WindowStyleMask::resizable) != 0; }
Size Window::minContentSize() const { return minContentSize_; }
void Window::setMinContentSize(Size size) {
    KIT_ASSERT_MAIN_THREAD();
    if (size.isFinite()) {
        minContentSize_ = size;
    }
}

Size Window::contentSize() const {
    KIT_ASSERT_MAIN_THREAD();
    return contentView_->frame().size;
}

void Window::setContentSize(Size size) {
    KIT_ASSERT_MAIN_THREAD();
    if (!size.isFinite()) {
        debugLine("kit: Window::setContentSize refused a size that is not finite");
        return;
    }
    contentView_->setFrame({0, 0, size.width, size.height});
    frameChanged();
}

// This is the content area on screen, without borders; frameRectForContentRect adds those.
Rect Window::frame() const {
    KIT_ASSERT_MAIN_THREAD();
    return {origin_, contentSize()};
}

void Window::setFrame(Rect frame, bool) {
    KIT_ASSERT_MAIN_THREAD();
    if (!frame.isFinite()) {
        debugLine("kit: Window::setFrame refused a frame that is not finite");
        return;
    }
    // The origin is set before the size, because setContentSize already saves the frame and would
    // otherwise store the old origin with the new size.
    origin_ = frame.origin;
    setContentSize(frame.size);
    frameChanged();
}

void Window::setFrameMargins(EdgeInsets margins) {
    KIT_ASSERT_MAIN_THREAD();
    // The margins are taken as a whole: one side that is negative or not finite leaves all four as
    // they were.
    const bool usable = std::isfinite(margins.top) && std::isfinite(margins.left) && std::isfinite(margins.bottom) &&
                        std::isfinite(margins.right) && margins.top >= 0 && margins.left >= 0 &&
                        margins.bottom >= 0 && margins.right >= 0;
    if (usable) {
        frameMargins_ = margins;
    }
}

Rect Window::frameRectForContentRect(Rect content) const {
    // The y axis runs upwards, so the bottom margin lowers the origin and the top margin only adds
    // height. Content at 100, 100 of 400 by 300, with 28 on top and 1 on the other sides, gives
    // 99, 99 and 402 by 329.
    return {content.minX() - frameMargins_.left, content.minY() - frameMargins_.bottom,
            content.width() + frameMargins_.left + frameMargins_.right,
            content.height() + frameMargins_.top + frameMargins_.bottom};
}

void Window::setFrameOrigin(Point origin) {
    KIT_ASSERT_MAIN_THREAD();
    if (origin.isFinite()) {
        origin_ = origin;
        frameChanged();
    }
}

void Window::center() {
    KIT_ASSERT_MAIN_THREAD();
    const Rect screen = Screen::main().frame();
    const Size size = contentSize();
    // On a screen of 1440 by 900 at 0, 0, a window of 400 by 300 gets the origin 520, 300.
    origin_ = {screen.midX() - size.width / 2, screen.midY() - size.height / 2};
    frameChanged();
}

namespace {

std::string frameKey(const std::string& name) {
    return "NSWindow Frame " + name;
}

// Four finite numbers, a positive size up to 32768, nothing else.
std::optional<Rect> parseFrame(const std::string& text) {
    std::istringstream in(text);
    // The classic locale uses a dot for decimals and no grouping, as frameText does, so a frame
    // saved under one locale can be read under another.
    in.imbue(std::locale::classic());
    double values[4];
    for (double& value : values) {
        if (!(in >> value) || !std::isfinite(value)) {
            return std::nullopt;
        }
    }
    std::string rest;
    // A fifth number or stray text refuses the whole frame; trailing blanks pass, because reading
    // a word skips them and finds nothing.
    if (in >> rest) {
        return std::nullopt;
    }
    constexpr double largest = 32768;
    // An origin may be negative, as on a display to the left of the main one, up to a million
    // either way. "10 20 400 300" passes, while "10 20 0 300" fails on its width.
    if (values[2] <= 0 || values[3] <= 0 || values[2] > largest || values[3] > largest ||
        std::abs(values[0]) > 1e6 || std::abs(values[1]) > 1e6) {
        return std::nullopt;
    }
    return Rect{values[0], values[1], values[2], values[3]};
}

std::string frameText(const Rect& frame) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // The stream's default precision keeps six significant digits, so 1234.567 is stored as
    // 1234.57.
    out << frame.origin.x << ' ' << frame.origin.y << ' ' << frame.size.width << ' ' << frame.size.height;
    return out.str();
}

}  // namespace

// The methods that change origin_ or the content size end here, and new ones must too, or the
// stored frame falls behind. An empty name means nothing is saved.
void Window::frameChanged() {
    if (!frameAutosaveName_.empty()) {
        saveFrameUsingName(frameAutosaveName_);
    }
}

void Window::setFrameAutosaveName(std::string name) {
    KIT_ASSERT_MAIN_THREAD();
    // The name stays empty while the stored frame is applied, so the setFrame call inside
    // setFrameUsingName writes nothing under the old name.
    frameAutosaveName_.clear();
    if (!name.empty() && FrameStore::shared().read(frameKey(name))) {
        setFrameUsingName(name);
    }
    frameAutosaveName_ = std::move(name);
    // Saves the current frame at once, which gives a new name its first entry and replaces one
    // that could not be used. With an empty name this does nothing, and saving stops.
    frameChanged();
}

bool Window::setFrameUsingName(const std::string& name) {
    KIT_ASSERT_MAIN_THREAD();
    const auto text = FrameStore::shared().read(frameKey(name));
    if (!text) {
        return false;
    }
    auto frame = parseFrame(*text);
    if (!frame) {
        debugLine("kit: the stored frame of the window \"" + name + "\" is not usable; the window keeps its frame");
        return false;
    }
    const Rect screen = Screen::main().frame();
    // A frame that overlaps the screen even partly stays as stored. Otherwise, on a screen from 0
    // to 1440, a window 400 wide at x 2000 moves to 1040. One wider than the screen starts at the
    // screen's left edge, since the outer max wins.
    if (frame->intersection(screen).isEmpty()) {
        // Entirely off the screen (a display that is gone): onto the main screen, size kept.
        frame->origin.x = std::max(screen.minX(), std::min(frame->origin.x, screen.maxX() - frame->size.width));
        frame->origin.y = std::max(screen.minY(), std::min(frame->origin.y, screen.maxY() - frame->size.height));
    }
    setFrame(*frame, true);
    return true;
}

void Window::saveFrameUsingName(const std::string& name) const {
    KIT_ASSERT_MAIN_THREAD();
    if (!name.empty()) {
        FrameStore::shared().write(frameKey(name), frameText(frame()));
    }
}

void Window::orderFront() {
    KIT_ASSERT_MAIN_THREAD();
    // A window already on screen returns here, so controllers hear viewDidAppear once for each
    // showing. The flag is set before they are called, so an orderFront from inside viewDidAppear
    // also stops here.
    if (visible_) {
        return;
    }
    visible_ = true;
    std::vector<std::shared_ptr<ViewController>> controllers;
    // Controllers are gathered and held first and called after the walk, because viewDidAppear may
    // change the view tree or release a controller.
    forEachView(*contentView_, [&](View& view) {
        if (auto controller = view.viewController_.lock()) controllers.push_back(controller);
    });
    for (auto& controller : controllers) {
        controller->viewDidAppear();
    }
}

void Window::orderFrontRegardless() { orderFront(); }

void Window::makeKeyAndOrderFront() {
    orderFront();
    makeKeyWindow();
}

void Window::makeKeyWindow() {
    KIT_ASSERT_MAIN_THREAD();
    Application::setKeyWindow(this);
}

void Window::orderOut() {
    KIT_ASSERT_MAIN_THREAD();
    // Key status is given up even by a window that is not visible, since makeKeyWindow does not
    // require it to be shown.
    if (isKeyWindow()) {
        Application::setKeyWindow(nullptr);
    }
    if (!visible_) {
        return;
    }
    std::vector<std::shared_ptr<ViewController>> controllers;
    forEachView(*contentView_, [&](View& view) {
        if (auto controller = view.viewController_.lock()) controllers.push_back(controller);
    });
    // Controllers hear of it while visible_ is still true; the flag drops only after the last
    // call.
    for (auto& controller : controllers) {
        controller->viewWillDisappear();
    }
    visible_ = false;
}

void Window::close() {
    KIT_ASSERT_MAIN_THREAD();
    // The delegate may let go of the window in windowWillClose; this reference carries it to the
    // end of the method.
    const auto keepAlive = weak_from_this().lock();
    if (auto d = delegate_.lock()) {
        d->windowWillClose(*this);
    }
    // The window is hidden before the application checks for remaining windows, so it no longer
    // counts as visible. Closing does not destroy it: it lives as long as its owners and can be
    // ordered front again.
    orderOut();
    Application::shared().lastWindowMayHaveClosed();
}

bool Window::isVisible() const { return visible_; }

Button* Window::closeButton() {
    KIT_ASSERT_MAIN_THREAD();
    if ((styleMask_ & WindowStyleMask::closable) == 0) {
        return nullptr;
    }
    // Made on the first call and kept for later ones. The window owns the button, so the button
    // gets its target as a weak pointer.
    if (!closeButton_) {
        closeButton_ = make<Button>("", ButtonType::momentaryPushIn);
        closeButton_->setBordered(false);
        closeButton_->setTarget(weakSelf<Responder>());
        closeButton_->setAction("performClose:");
    }
    return closeButton_.get();
}

void Window::performClose(Object*) {
    KIT_ASSERT_MAIN_THREAD();
    close();
}

bool Window::isKeyWindow() const {
    return Application::shared().keyWindow() == this;
}

// The result is never null: the window stands in when nothing has the focus and when the focused
// object has been destroyed, since firstResponder_ is weak.
Responder* Window::firstResponder() const {
    KIT_ASSERT_MAIN_THREAD();
    if (!firstResponderIsWindow_) {
        if (auto responder = firstResponder_.lock()) {
            return responder.get();
        }
    }
    return const_cast<Window*>(this);
}

FieldEditor* Window::fieldEditor() {
    KIT_ASSERT_MAIN_THREAD();
    if (!fieldEditor_) {
        fieldEditor_ = make<FieldEditor>(*this);
    }
    return fieldEditor_.get();
}

// The editor, not the field, becomes first responder. Code that asks which field has the focus
// must go through the editor's field(), as keyViewOfFirstResponder does.
void Window::installFieldEditor(TextField& field) {
    FieldEditor* editor = fieldEditor();
    editor->begin(field);
    firstResponder_ = fieldEditor_;
    firstResponderIsWindow_ = false;
}

// Moves the focus without calling resignFirstResponder or becomeFirstResponder. Null, or a
// responder that no shared pointer owns, makes the window first.
void Window::setFirstResponderQuietly(Responder* responder) {
    auto held = retain(responder);
    firstResponder_ = held;
    firstResponderIsWindow_ = !held || held.get() == this;
}

View* Window::keyViewOfFirstResponder() const {
    Responder* first = firstResponder();
    if (fieldEditor_ && first == fieldEditor_.get()) {
        return fieldEditor_->field();
    }
    if (first == this) {
        // No view has the focus: the default button, drawn in the focus colour, stands for it.
        return defaultButton();
    }
    // A first responder that is no view, such as a controller, gives null, and the Tab methods
    // then start from an end of the loop.
    return dynamic_cast<View*>(first);
}

// Returns false only when the current responder refuses to resign, and the focus then stays put.
// True does not promise that the new responder took it: if that one declines, the window itself is
// first.
bool Window::makeFirstResponder(Responder* responder) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    Responder* current = firstResponder();
    if (responder == current) {
        return true;
    }
    if (fieldEditor_ && current == fieldEditor_.get() && responder != nullptr && responder == fieldEditor_->field()) {
        return true;  // already being edited
    }
    if (current != this) {
        // Resigning can run code that releases the responder, so it is held across the call.
        const auto held = retain(current);
        if (!current->resignFirstResponder()) {
            return false;
        }
    }
    // The window is first between the two responders, so a query made from becomeFirstResponder
    // gets a valid answer, and a refusal needs no undoing.
    firstResponderIsWindow_ = true;
    firstResponder_.reset();
    if (keyboardFocusShown_) {
        markButtonsForDisplay();
    }
    if (responder == nullptr || responder == this) {
        return true;
    }
    const auto held = retain(responder);
    // firstResponder_ is a weak pointer, so a responder without a shared owner cannot be kept
    // there and the window stays first.
    if (responder->becomeFirstResponder() && held) {
        // A selectable text field hands the focus on to the shared field editor, which becomes
        // first responder in its place.
        if (auto* field = dynamic_cast<TextField*>(responder); field != nullptr && field->isSelectable()) {
            installFieldEditor(*field);
            return true;
        }
        firstResponder_ = held;
        firstResponderIsWindow_ = false;
    }
    return true;
}

// Gives the focus back to the window when the first responder lies in the part of the tree that
// leaves. Nothing is asked to agree, unlike in makeFirstResponder.
void Window::firstResponderLeavingTree(View& view) {
    if (firstResponderIsWindow_) {
        return;
    }
    auto responder = firstResponder_.lock();
    if (fieldEditor_ && responder == fieldEditor_) {
        TextField* field = fieldEditor_->field();
        if (field != nullptr && field->isDescendantOf(view)) {
            // The edited field leaves the window: the session ends, the window is first.
            firstResponderIsWindow_ = true;
            firstResponder_.reset();
            // The window is already first when the editor resigns, so code run by the ending
            // session does not find the editor still in charge.
            fieldEditor_->resignFirstResponder();
        }
        return;
    }
    // Takes at most two rounds: a controller is swapped for its view, and a view either matches or
    // ends the search. The isViewLoaded test keeps view() from loading a view here.
    for (Responder* r = responder.get(); r != nullptr;) {
        if (auto* asView = dynamic_cast<View*>(r); asView != nullptr && asView->isDescendantOf(view)) {
            firstResponderIsWindow_ = true;
            firstResponder_.reset();
            return;
        }
        // A controller counts with its view.
        if (auto* controller = dynamic_cast<ViewController*>(r); controller != nullptr && controller->isViewLoaded()) {
            r = controller->view();
            continue;
        }
        return;
    }
}

std::vector<View*> Window::keyViewLoop() const {
    KIT_ASSERT_MAIN_THREAD();
    struct Entry {
        View* view;
        Rect rect;
    };
    std::vector<Entry> entries;
    if (!contentView_) {
        return {};
    }
    forEachView(*contentView_, [&](View& view) {
        if (!view.canBecomeKeyView()) {
            return;
        }
        // A disabled control is passed over even when it could otherwise take the focus.
        if (const auto* control = dynamic_cast<const Control*>(&view); control != nullptr && !control->isEnabled()) {
            return;
        }
        const Rect rect = view.convertRectToView(view.bounds(), nullptr);
        if (rect.width() <= 0 || rect.height() <= 0) {
            return;
        }
        // A view under a page or an overlay is out of the user's reach, and so out of Tab's.
        const View* hit = contentView_->hitTest({rect.midX(), rect.midY()});
        // Only the middle point is tested, so a view covered elsewhere stays in the loop. A hit on
        // one of the view's own subviews counts as reaching it.
        if (hit == nullptr || (hit != &view && !hit->isDescendantOf(view))) {
            return;
        }
        entries.push_back({&view, rect});
    });
    // Rows from the top (window coordinates run upwards): a view whose middle lies below the
    // first view of the row starts the next row. Within a row, from the left.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.rect.maxY() > b.rect.maxY(); });
    std::vector<View*> loop;
    for (std::size_t start = 0; start < entries.size();) {
        std::size_t end = start + 1;
        // Each view is compared with the first of the row, not its neighbour, so a row cannot
        // creep downwards. If the first spans y 100 to 120, a view from 95 to 115 has its middle
        // at 105 and joins; one from 70 to 90, middle 80, starts the next row.
        while (end < entries.size() && entries[end].rect.midY() >= entries[start].rect.minY()) {
            ++end;
        }
        // The stable sort keeps views with the same left edge in their order from top to bottom.
        std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(start),
                         entries.begin() + static_cast<std::ptrdiff_t>(end),
                         [](const Entry& a, const Entry& b) { return a.rect.minX() < b.rect.minX(); });
        for (std::size_t i = start; i < end; ++i) {
            loop.push_back(entries[i].view);
        }
        start = end;
    }
    return loop;
}

void Window::selectNextKeyView(Object*) {
    KIT_ASSERT_MAIN_THREAD();
    View* current = keyViewOfFirstResponder();
    // A view outside this window is no place to start from; the search then begins at the front of
    // the loop.
    if (current != nullptr && current->window_ != this) {
        current = nullptr;
    }
    // A next view linked by hand comes before the order worked out from positions; the loop is
    // built only when there is none.
    View* next = current != nullptr ? current->nextValidKeyView() : nullptr;
    if (next == nullptr) {
        const std::vector<View*> loop = keyViewLoop();
        if (!loop.empty()) {
            const auto at = std::find(loop.begin(), loop.end(), current);
            // In a loop of a, b, c, Tab on b gives c and Tab on c wraps to a. A starting view that
            // is not in the loop also leads to a.
            next = at == loop.end() || std::next(at) == loop.end() ? loop.front() : *std::next(at);
        }
    }
    selectKeyView(next);
}

void Window::selectPreviousKeyView(Object*) {
    KIT_ASSERT_MAIN_THREAD();
    View* current = keyViewOfFirstResponder();
    if (current != nullptr && current->window_ != this) {
        current = nullptr;
    }
    View* previous = current != nullptr ? current->previousValidKeyView() : nullptr;
    if (previous == nullptr) {
        const std::vector<View*> loop = keyViewLoop();
        if (!loop.empty()) {
            const auto at = std::find(loop.begin(), loop.end(), current);
            // The mirror of selectNextKeyView: in a loop of a, b, c, going back from a, or from a
            // view not in the loop, gives c.
            previous = at == loop.end() || at == loop.begin() ? loop.back() : *std::prev(at);
        }
    }
    selectKeyView(previous);
}

void Window::selectKeyView(View* next) {
    if (next == nullptr) {
        return;
    }
    const auto keepAlive = weak_from_this().lock();
    makeFirstResponder(next);
    // Moving by keyboard turns the focus display on; a mouse press in sendEvent turns it off
    // again.
    setKeyboardFocusShown(true);
}

void Window::setKeyboardFocusShown(bool shown) {
    if (keyboardFocusShown_ == shown) {
        return;
    }
    keyboardFocusShown_ = shown;
    markButtonsForDisplay();
}

void Window::markButtonsForDisplay() {
    if (!contentView_) {
        return;
    }
    // The focus ring and the default button's edge follow the focus.
    forEachView(*contentView_, [](View& view) {
        if (dynamic_cast<Button*>(&view) != nullptr) view.setNeedsDisplay();
    });
}

Button* Window::defaultButton() const {
    return buttonWithKeyEquivalent("\r");
}

Button* Window::cancelButton() const {
    return buttonWithKeyEquivalent("\x1b");
}

// The first match in tree order wins, parents before subviews. Disabled and hidden buttons are
// passed over, so a later one with the same key can serve. forEachView cannot stop early, so the
// test on found keeps the first match.
Button* Window::buttonWithKeyEquivalent(std::string_view key) const {
    KIT_ASSERT_MAIN_THREAD();
    Button* found = nullptr;
    if (contentView_) {
        forEachView(*contentView_, [&](View& view) {
            auto* button = dynamic_cast<Button*>(&view);
            if (found == nullptr && button != nullptr && button->keyEquivalent() == key && button->isEnabled() &&
                !button->isHiddenOrHasHiddenAncestor()) {
                found = button;
            }
        });
    }
    return found;
}

std::shared_ptr<WindowDelegate> Window::delegate() const { return delegate_.lock(); }
void Window::setDelegate(std::weak_ptr<WindowDelegate> delegate) {
    KIT_ASSERT_MAIN_THREAD();
    delegate_ = std::move(delegate);
}
Color Window::backgroundColor() const { return backgroundColor_; }
void Window::setBackgroundColor(Color color) {
    KIT_ASSERT_MAIN_THREAD();
    backgroundColor_ = color;
    contentView_->setNeedsDisplay();
}

void Window::sendEvent(const Event& event) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    // Layout comes first, so hit tests and tracking work with current frames.
    layoutIfNeeded();
    // Sends drags and releases to the view that took the press, even when the pointer has left it.
    // On release the capture is cleared before the dispatch, so a new press begun inside the
    // handler keeps its own capture.
    const auto deliverToCapture = [&](std::weak_ptr<Object>& capture, bool ends) {
        auto target = std::dynamic_pointer_cast<View>(capture.lock());
        if (ends) {
            capture.reset();
        }
        if (target && target->window_ == this) {
            target->dispatchEvent(event);
        } else {
            capture.reset();  // the pressed view left the window: the capture is over
        }
    };
    switch (event.type()) {
        case EventType::leftMouseDown:
        case EventType::rightMouseDown: {
            setKeyboardFocusShown(false);
            const bool left = event.type() == EventType::leftMouseDown;
            auto& capture = left ? leftCapture_ : rightCapture_;
            View* hit = contentView_->hitTest(event.locationInWindow());
            auto target = hit != nullptr ? hit->sharedSelf<View>() : nullptr;
            // The left and right buttons each have a capture, held weakly. A press on no view
            // empties it, so the drags that follow go nowhere.
            capture = target;
            if (!target) {
                return;
            }
            // The focus moves before the press arrives, so the view can already count on it. The
            // result is ignored: a responder that refuses to resign does not hold back the press.
            if (left && target->acceptsFirstResponder() && firstResponder() != target.get()) {
                makeFirstResponder(target.get());
            }
            target->dispatchEvent(event);
            return;
        }
        case EventType::leftMouseDragged:
            updateTracking(event);
            deliverToCapture(leftCapture_, false);
            return;
        case EventType::leftMouseUp: deliverToCapture(leftCapture_, true); return;
        case EventType::rightMouseDragged: deliverToCapture(rightCapture_, false); return;
        case EventType::rightMouseUp: deliverToCapture(rightCapture_, true); return;
        case EventType::mouseMoved:
            updateTracking(event);
            if (acceptsMouseMovedEvents_) {
                // Holds the responder while its handler runs, since the handler may move the focus
                // and drop it.
                const auto responder = retain(firstResponder());
                firstResponder()->mouseMoved(event);
            }
            return;
        case EventType::mouseEntered:
        // updateTracking makes enter and exit events and sends them straight to the owners of the
        // areas, so one that arrives here is ignored.
        case EventType::mouseExited: return;
        case EventType::keyDown:
        case EventType::keyUp:
        case EventType::flagsChanged: {
            // With no view focused this is the window itself, so the key goes directly to its own
            // keyDown.
            Responder* responder = firstResponder();
            const auto held = retain(responder);
            responder->dispatchEvent(event);
            return;
        }
        case EventType::scrollWheel: {
            // Scrolling goes to the view under the pointer, whatever has the focus.
            View* hit = contentView_->hitTest(event.locationInWindow());
            if (auto target = hit != nullptr ? hit->sharedSelf<View>() : nullptr) {
                target->scrollWheel(event);
            }
            return;
        }
    }
}

void Window::updateTracking(const Event& event) {
    const Point point = event.locationInWindow();
    std::vector<std::shared_ptr<const TrackingArea>> now;
    std::vector<View*> owners;
    std::function<void(View&)> visit = [&](View& view) {
        // A hidden view hides its subviews too, so the whole branch is skipped and its areas count
        // as left.
        if (view.hidden_) {
            return;
        }
        if (!view.trackingAreas_.empty()) {
            // Area rectangles are in the view's own coordinates, so the pointer is converted once
            // for each view that has areas.
            const Point local = view.fromWindow(point);
            for (const auto& area : view.trackingAreas_) {
                if (area->rect.containsPoint(local, view.isFlipped())) {
                    now.push_back(area);
                }
            }
        }
        for (const auto& child : view.subviews_) {
            visit(*child);
        }
    };
    visit(*contentView_);
    // inside_ is replaced before any owner is called, and both loops run over local copies, so an
    // owner that sets off another update does not disturb them.
    const auto previous = inside_;
    inside_ = now;
    for (const auto& area : previous) {
        // Areas are compared by identity, so one that was rebuilt with the same rectangle counts
        // as an exit and a new entry. Exits are sent before entries.
        if (std::find(now.begin(), now.end(), area) == now.end()) {
            if (auto owner = area->owner.lock()) {
                owner->mouseExited(Event::enterExitEvent(EventType::mouseExited, point, area, this));
            }
        }
    }
    for (const auto& area : now) {
        if (std::find(previous.begin(), previous.end(), area) == previous.end()) {
            if (auto owner = area->owner.lock()) {
                owner->mouseEntered(Event::enterExitEvent(EventType::mouseEntered, point, area, this));
            }
        }
    }
}

void Window::layoutIfNeeded() {
    KIT_ASSERT_MAIN_THREAD();
    contentView_->layoutSubtreeIfNeeded();
}

void Window::displayIfNeeded(GraphicsContext& context) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    layoutIfNeeded();
    std::vector<std::shared_ptr<View>> dirty;
    std::function<void(View&)> visit = [&](View& view) {
        // A hidden view keeps its flag, as do its subviews, so they are drawn on the first pass
        // after it is shown.
        if (view.hidden_) {
            return;
        }
        if (view.needsDisplay_) {
            // Cleared before drawing, so a setNeedsDisplay from inside draw marks the view for the
            // next pass instead of being lost.
            view.needsDisplay_ = false;
            if (auto held = view.sharedSelf<View>()) dirty.push_back(std::move(held));
        }
        for (const auto& child : view.subviews_) {
            visit(*child);
        }
    };
    visit(*contentView_);
    // Drawing runs after the walk, because draw may change the tree. The list holds its views and
    // keeps parents ahead of subviews, so a subview paints over its parent.
    for (const auto& view : dirty) {
        if (view->window_ != this) {
            continue;  // taken out of the window by an earlier view's drawing
        }
        const Rect bounds{view->boundsOrigin_, view->frame_.size};
        context.beginView(*view, view->convertRectToView(bounds, nullptr), view->isFlipped());
        if (view->layer_ && view->layer_->backgroundColor()) {
            // The saved state keeps the background's fill colour from leaking into the view's own
            // drawing.
            context.saveState();
            context.setFillColor(*view->layer_->backgroundColor());
            context.fillRect(bounds);
            context.restoreState();
        }
        view->draw(context, bounds);
        context.endView(*view);
    }
}

bool Window::performAction(std::string_view action, Object* sender) {
    if (action == "performClose:") {
        performClose(sender);
        return true;
    }
    return Responder::performAction(action, sender);
}

// The chain goes straight on to the application; the delegate and the window controller are asked
// in tryToPerform, not here.
Responder* Window::nextResponder() const {
    return &Application::shared();
}

// Asks the window, then its delegate when that is also a responder, then the window controller,
// then the application. The first to answer true ends the search, so an earlier one can take an
// action away from a later one.
bool Window::tryToPerform(std::string_view action, Object* sender) {
    KIT_ASSERT_MAIN_THREAD();
    const auto keepAlive = weak_from_this().lock();
    if (performAction(action, sender)) {
        return true;
    }
    if (auto d = delegate_.lock()) {
        if (auto* responder = dynamic_cast<Responder*>(d.get()); responder != nullptr && responder->performAction(action, sender)) {
            return true;
        }
    }
    if (auto controller = windowController_.lock(); controller && controller->performAction(action, sender)) {
        return true;
    }
    return Application::shared().tryToPerform(action, sender);
}

void Window::keyDown(const Event& event) {
    const auto keepAlive = weak_from_this().lock();
    // Tab is not in this test, so holding it down keeps moving the focus.
    if (event.isARepeat() && (event.keyCode() == returnKeyCode || event.keyCode() == keypadEnterKeyCode ||
                              event.keyCode() == spaceKeyCode || event.keyCode() == escapeKeyCode)) {
        // A key held down since before this window came (a licence or a question shown while
        // Return or Space is held) repeats: it presses no button; only a new press does.
        return;
    }
    // Without a default button, Return goes on to the base class at the end, like a key with no
    // special meaning.
    if (event.keyCode() == returnKeyCode || event.keyCode() == keypadEnterKeyCode) {
        if (Button* button = defaultButton()) {
            // A click may take the button out of the window or close it; the reference keeps the
            // button alive until performClick returns.
            const auto held = retain(button);
            button->performClick();
            return;
        }
    }
    if (event.keyCode() == escapeKeyCode) {
        // Escape tries the popover first, then the cancel button, then the chain, and stops at the
        // first that takes it. A popover with applicationDefined behaviour is left open, and the
        // search goes on.
        if (auto popover = popover_.lock(); popover && popover->behavior() != PopoverBehavior::applicationDefined) {
            popover->close();
            return;
        }
        if (Button* button = cancelButton()) {
            const auto held = retain(button);
            button->performClick();
            return;
        }
        // Unhandled below, Escape asks the chain (the window's controller last) to cancel: a
        // small window that answers closes.
        if (tryToPerform("cancelOperation:", this)) {
            return;
        }
    }
    // A focused view receives Space before the window does. If it passes the key up the chain,
    // this test keeps that key from pressing the default button.
    if (event.keyCode() == spaceKeyCode && firstResponder() == this) {
        // Space presses what shows the focus: with no view focused, the default button.
        if (Button* button = defaultButton()) {
            const auto held = retain(button);
            button->performClick();
            return;
        }
    }
    if (event.keyCode() == tabKeyCode) {
        if ((event.modifierFlags() & EventModifierFlags::shift) != 0) {
            selectPreviousKeyView(this);
        } else {
            selectNextKeyView(this);
        }
        // Tab ends here even when the loop is empty and the focus did not move.
        return;
    }
    Responder::keyDown(event);
}

}  // namespace kit
