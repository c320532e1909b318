#include "WindowHost.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QResizeEvent>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <set>

#include "Application.h"
#include "Button.h"
#include "FieldEditorHost.h"
#include "Pasteboard.h"
#include "QtWebBackend.h"
#include "LayoutConstraint.h"
#include "Menu.h"
#include "MenuItem.h"
#include "QtMenuPresenter.h"
#include "QtConversions.h"
#include "QtGraphicsContext.h"
#include "Screen.h"
#include "View.h"
#include "Window.h"

namespace kit::qt {
namespace {

constexpr int animationFrameMilliseconds = 16;  // 60 Hz
// Refreshes that follow paints in a row, with no input or queue work between them.
constexpr int maxFollowUps = 3;

// Every live host, and the ones syncAll made and owns.
std::set<WindowHost*>& liveHosts() {
    static std::set<WindowHost*> hosts;
    return hosts;
}

std::map<const Window*, WindowHost*>& ownedHosts() {
    static std::map<const Window*, WindowHost*> hosts;
    return hosts;
}

// Walks a tree with the painter placed at each view's box in turn.
class TreePainter {
public:
    // `dirty` is in the painter's coordinates as they stand now (below a main window's menu bar);
    // each view's box is compared with it in device coordinates, where the painter's transform
    // takes the box. (Compared as given, the bottom of a dirty area the height of the menu bar was
    // cleared and not drawn again: a knob's value label at 0 vanished after a drag.)
    TreePainter(QPainter& painter, const QRectF& dirty)
        : painter_(painter), context_(painter), dirty_(dirty.isEmpty() ? QRectF() : painter.transform().mapRect(dirty)) {}

    // Paints `view`, a subview of a view of the given height and flippedness whose bounds start
    // at `parentOrigin`; the painter is placed at that view's box.
    void paintSubview(View& view, bool parentFlipped, double parentHeight, Point parentOrigin) {
        if (view.isHidden()) {
            return;
        }
        Layer* layer = view.layer();
        const double opacity = layer != nullptr ? layer->presentationOpacity() : view.presentationAlpha();
        if (opacity <= 0) {
            return;
        }
        const Rect frame = view.presentationFrame();
        const double left = frame.minX() - parentOrigin.x;
        const double top = parentFlipped ? frame.minY() - parentOrigin.y : parentHeight - (frame.maxY() - parentOrigin.y);
        const QRectF box(0, 0, frame.width(), frame.height());
        const double rotation = layer != nullptr ? layer->presentationRotation() : 0;
        if (rotation == 0 && !dirty_.isEmpty()) {
            // Placed as the translation below will place it; a view away from the dirty area costs
            // no save of the painter.
            QTransform placed = painter_.transform();
            placed.translate(left, top);
            if (!placed.mapRect(box).intersects(dirty_)) {
                return;
            }
        }
        painter_.save();
        painter_.translate(left, top);
        if (rotation != 0) {
            // Counter-clockwise on screen for a positive angle; Qt turns clockwise (y down).
            const Point anchor = layer->anchorPoint();
            const double ax = anchor.x * frame.width();
            const double ay = view.isFlipped() ? anchor.y * frame.height() : (1 - anchor.y) * frame.height();
            painter_.translate(ax, ay);
            painter_.rotate(-rotation * 180 / std::numbers::pi);
            painter_.translate(-ax, -ay);
        }
        painter_.setClipRect(box, Qt::IntersectClip);
        if (opacity < 1) {
            paintThroughImage(view, frame.size, opacity);
        } else {
            paintContents(view, frame.size);
        }
        painter_.restore();
    }

    // The view's background, its own drawing and its subviews, with the painter at its box.
    void paintContents(View& view, Size size) {
        const Rect bounds{view.bounds().origin, size};
        const bool flipped = view.isFlipped();
        if (Layer* layer = view.layer(); layer != nullptr && layer->backgroundColor()) {
            painter_.fillRect(QRectF(0, 0, size.width, size.height), toQColor(*layer->backgroundColor()));
        }
        // The context leaves the painter as it found it (its pen and font aside, which every
        // call sets), so no save of the painter's whole state is needed around each view.
        context_.enterView(bounds, flipped);
        view.draw(context_, bounds);
        context_.leaveView();
        const auto subviews = view.subviews();  // drawing may change the tree
        for (const auto& subview : subviews) {
            paintSubview(*subview, flipped, size.height, bounds.origin);
        }
    }

private:
    // A subtree with alpha below 1 is drawn whole into an image first and then blended once,
    // so overlapping parts of it do not show through each other.
    void paintThroughImage(View& view, Size size, double opacity) {
        const qreal ratio = painter_.device() != nullptr ? painter_.device()->devicePixelRatioF() : 1.0;
        QImage image(static_cast<int>(std::ceil(size.width * ratio)), static_cast<int>(std::ceil(size.height * ratio)),
                     QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            return;
        }
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter inner(&image);
            inner.setRenderHint(QPainter::Antialiasing);
            TreePainter(inner, {}).paintContents(view, size);
        }
        painter_.setOpacity(painter_.opacity() * opacity);
        painter_.drawImage(QPointF(0, 0), image);
    }

    QPainter& painter_;
    QtGraphicsContext context_;
    QRectF dirty_;
};

bool subtreeNeedsDisplay(const View& view) {
    if (view.isHidden()) {
        return false;
    }
    if (view.needsDisplay()) {
        return true;
    }
    return std::any_of(view.subviews().begin(), view.subviews().end(),
                       [](const auto& subview) { return subtreeNeedsDisplay(*subview); });
}

bool subtreeAnimating(const View& view) {
    if (view.isHidden()) {
        return false;
    }
    if (const Layer* layer = view.layer(); layer != nullptr && !layer->animationKeys().empty()) {
        return true;
    }
    if (view.presentationAlpha() != view.alpha()) {
        return true;
    }
    return std::any_of(view.subviews().begin(), view.subviews().end(),
                       [](const auto& subview) { return subtreeAnimating(*subview); });
}

// The desktop clipboard's text (none while it holds no text: emptied, holding a picture, or its
// owner not answering within the platform's own wait), at most the pasteboard's limit of
// characters of it: a text of many megabytes costs its first page, not a copy of the whole.
std::optional<std::string> readDesktopClipboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
    if (data == nullptr) {
        return std::nullopt;
    }
    // The owner is asked its formats once, and the text only when it offers text. A program that
    // holds the clipboard and never answers then costs the platform's one wait (5 s on X11);
    // asked for the text at once, Qt asked it three times over (15 s).
    const QStringList formats = data->formats();
    if (std::none_of(formats.begin(), formats.end(),
                     [](const QString& format) { return format.startsWith(QStringLiteral("text/plain")); })) {
        return std::nullopt;
    }
    const QString text = data->text();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    constexpr auto limit = static_cast<qsizetype>(Pasteboard::desktopTextLimit);
    QStringView kept(text);
    if (kept.size() > 2 * limit) {
        kept = kept.left(2 * limit);  // at least `limit` code points, each one or two units
        if (kept.back().isHighSurrogate()) {
            kept.chop(1);
        }
    }
    qsizetype units = 0;
    for (qsizetype points = 0; units < kept.size() && points < limit; ++points) {
        units += kept[units].isHighSurrogate() && units + 1 < kept.size() ? 2 : 1;
    }
    return kept.left(units).toUtf8().toStdString();
}

// The menu bar's style: the application's, but the bar never takes the keyboard for itself. Qt's
// menu bar goes into a keyboard mode of its own when a menu opened with the pointer is closed with
// Escape (or Alt is pressed alone): it takes the focus from the field being edited, Space then
// opens its menu and Return chooses the menu's first item. The program's keys are the kit's
// (its key equivalents); a menu opened with the pointer is still walked with the arrows.
class MenuBarStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QStyle* menuBarStyle() {
    // One for every bar, as long as the application lives (a widget does not own its style).
    static QStyle* const style = [] {
        // A copy of the application's own style to draw with (the proxy owns its base).
        QStyle* base = QApplication::style() != nullptr ? QStyleFactory::create(QApplication::style()->name()) : nullptr;
        auto* made = new MenuBarStyle(base);
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return style;
}

bool holdsPaste(const Menu& menu) {
    return std::any_of(menu.items().begin(), menu.items().end(), [](const auto& item) {
        return item->action() == "paste:" || (item->submenu() && holdsPaste(*item->submenu()));
    });
}

// Whatever writes the application's pasteboard writes the desktop clipboard with it, so Cut and
// Copy reach other programs (and the next menu opening) by the menu as by the keys. The desktop's
// text is read only when a paste or the Edit menu needs it and the clipboard changed since.
void linkPasteboardToDesktop() {
    static bool linked = false;
    if (linked) {
        return;
    }
    linked = true;
    Pasteboard::general().setDesktopWriter([](const std::optional<std::string>& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            if (text) {
                clipboard->setText(toQString(*text));
            } else {
                clipboard->clear();
            }
        }
    });
    Pasteboard::general().setDesktopReader(readDesktopClipboard);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        QObject::connect(clipboard, &QClipboard::changed, clipboard, [](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) {
                Pasteboard::general().desktopMayHaveChanged();
            }
        });
    }
}

}  // namespace

WindowHost::WindowHost(const std::shared_ptr<Window>& window)
    : window_(window), fieldEditor_(std::make_unique<FieldEditorHost>(*this)) {
    linkPasteboardToDesktop();
    liveHosts().insert(this);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    animationTimer_.setInterval(animationFrameMilliseconds);
    animationTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&animationTimer_, &QTimer::timeout, this, [this] {
        update();
        if (!animating()) {
            animationTimer_.stop();
        }
    });
    applyGeometry();
}

WindowHost::~WindowHost() {
    fieldEditor_.reset();
    liveHosts().erase(this);
    for (auto it = ownedHosts().begin(); it != ownedHosts().end(); ++it) {
        if (it->second == this) {
            ownedHosts().erase(it);
            break;
        }
    }
}

void WindowHost::render(Window& window, QPainter& painter, const QRectF& dirty) {
    const View::PresentationMoment moment;
    window.layoutIfNeeded();
    const Size size = window.contentSize();
    const QRectF all(0, 0, size.width, size.height);
    painter.fillRect(dirty.isEmpty() ? all : dirty.intersected(all), toQColor(window.backgroundColor()));
    View* content = window.contentView();
    if (content == nullptr) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    TreePainter(painter, dirty).paintSubview(*content, false, size.height, {0, 0});
    painter.restore();
}

void WindowHost::applyGeometry() {
    auto window = window_.lock();
    if (!window) {
        return;
    }
    applyingGeometry_ = true;
    const Rect frame = window->frame();
    const QSize size(static_cast<int>(std::lround(frame.width())),
                     static_cast<int>(std::lround(frame.height())) + contentTop_);
    if (window->isResizable()) {
        setMinimumSize(static_cast<int>(window->minContentSize().width),
                       static_cast<int>(window->minContentSize().height) + contentTop_);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (this->size() != size) {
            resize(size);
        }
    } else if (minimumSize() != size || maximumSize() != size) {
        setFixedSize(size);
    }
    // Window frames are bottom-up on the main screen; Qt places top-down. The kit's frame is the
    // content's, so the widget's own area (not the desktop's title bar and borders round it) is
    // placed there: popovers shown beside a view then land beside it.
    const double screenHeight = Screen::main().frame().height();
    const QPoint position(static_cast<int>(std::lround(frame.minX())),
                          static_cast<int>(std::lround(screenHeight - frame.maxY())) - contentTop_);
    if (geometry().topLeft() != position) {
        setGeometry(QRect(position, this->size()));
    }
    if (windowTitle() != toQString(window->title())) {
        setWindowTitle(toQString(window->title()));
    }
    applyingGeometry_ = false;
}

void WindowHost::reportFrameMargins() {
    auto window = window_.lock();
    if (!window || !isVisible()) {
        return;
    }
    // The desktop's frame as Qt knows it (nothing until the window manager has said).
    const QRect inner = geometry();
    const QRect outer = frameGeometry();
    const EdgeInsets margins{static_cast<double>(inner.top() - outer.top() + contentTop_),
                             static_cast<double>(inner.left() - outer.left()),
                             static_cast<double>(outer.bottom() - inner.bottom()),
                             static_cast<double>(outer.right() - inner.right())};
    if (window->frameMargins() != margins) {
        window->setFrameMargins(margins);
    }
}

bool WindowHost::animating() const {
    auto window = window_.lock();
    if (!window || window->contentView() == nullptr) {
        return false;
    }
    return subtreeAnimating(*window->contentView()) || LayoutConstraint::anyMovingIn(*window->contentView());
}

QRectF WindowHost::rectOfView(const View& view) const {
    auto window = window_.lock();
    if (!window) {
        return {};
    }
    const Rect inWindow = view.convertRectToView(view.bounds(), nullptr);
    return {inWindow.minX(), contentTop_ + window->contentSize().height - inWindow.maxY(), inWindow.width(),
            inWindow.height()};
}

void WindowHost::refresh() {
    followUps_ = 0;
    auto window = window_.lock();
    if (!window || !window->isVisible()) {
        if (isVisible()) {
            hide();
        }
        return;
    }
    updateMenuBar();
    applyGeometry();
    window->layoutIfNeeded();
    bool whole = false;
    QRectF dirty;
    // A view that asks to be drawn adds its area, or the whole window under a turned layer.
    const auto takeNeedsDisplay = [&](View& view, bool turned) {
        if (!view.needsDisplay()) return;
        view.setNeedsDisplay(false);
        if (turned) {
            whole = true;
        } else {
            dirty |= rectOfView(view);
        }
    };
    std::function<void(View&, bool)> visit = [&](View& view, bool turned) {
        if (view.isHidden()) {
            // A view hidden since the last frame leaves its area to be painted again; nothing
            // else marks it, and without that its last picture stayed on the screen.
            takeNeedsDisplay(view, turned);
            return;
        }
        turned = turned || (view.layer() != nullptr && view.layer()->presentationRotation() != 0);
        takeNeedsDisplay(view, turned);
        for (const auto& subview : view.subviews()) {
            visit(*subview, turned);
        }
    };
    if (View* content = window->contentView()) {
        visit(*content, false);
    }
    if (whole) {
        update();
    } else if (!dirty.isEmpty()) {
        update(dirty.toAlignedRect());
    }
    if (!animationTimer_.isActive() && animating()) {
        animationTimer_.start();
    }
    if (!isVisible()) {
        show();
        if (window->isKeyWindow()) {
            activateWindow();
        }
    }
    reportFrameMargins();
    fieldEditor_->sync();
    QtWebBackend::placeViews(*this);
}

QLineEdit* WindowHost::fieldEditorLineEdit() const {
    return fieldEditor_->lineEdit();
}

View* WindowHost::viewAt(QPointF point) const {
    auto window = window_.lock();
    if (!window || window->contentView() == nullptr) {
        return nullptr;
    }
    return window->contentView()->hitTest({point.x(), window->contentSize().height - (point.y() - contentTop_)});
}

void WindowHost::syncAll() {
    for (Window* window : Application::windows()) {
        if (window->isVisible() && hostOf(*window) == nullptr) {
            if (auto shared = window->sharedSelf<Window>()) {
                ownedHosts()[window] = new WindowHost(shared);
            }
        }
    }
    const std::set<WindowHost*> hosts = liveHosts();
    for (WindowHost* host : hosts) {
        if (host->window_.expired()) {
            host->hide();
            bool owned = false;
            for (auto it = ownedHosts().begin(); it != ownedHosts().end(); ++it) {
                if (it->second == host) {
                    ownedHosts().erase(it);
                    owned = true;
                    break;
                }
            }
            if (owned) {
                host->deleteLater();  // it may be the one handling the input that closed it
            }
            continue;
        }
        host->refresh();
    }
}

void WindowHost::syncAllAndDeliver() {
    syncAll();
    QCoreApplication::processEvents();
    syncAll();
    QCoreApplication::processEvents();
}

Rect WindowHost::contentOnScreen() const {
    const double screenHeight = Screen::main().frame().height();
    const QRect inner = geometry();
    return {static_cast<double>(inner.x()), screenHeight - (inner.y() + inner.height()),
            static_cast<double>(inner.width()), static_cast<double>(inner.height() - contentTop_)};
}

Rect WindowHost::frameOnScreen() const {
    const double screenHeight = Screen::main().frame().height();
    const QRect outer = frameGeometry();
    return {static_cast<double>(outer.x()), screenHeight - (outer.y() + outer.height()),
            static_cast<double>(outer.width()), static_cast<double>(outer.height())};
}

WindowHost* WindowHost::hostOf(const Window& window) {
    for (WindowHost* host : liveHosts()) {
        if (host->window() == &window) {
            return host;
        }
    }
    return nullptr;
}

void WindowHost::closeAll() {
    const auto owned = ownedHosts();
    ownedHosts().clear();
    for (const auto& [window, host] : owned) {
        delete host;
    }
}

void WindowHost::paintEvent(QPaintEvent* event) {
    auto window = window_.lock();
    QPainter painter(this);
    if (!window) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (contentTop_ > 0) {
        painter.translate(0, contentTop_);
    }
    const QRectF dirty = event->rect() == rect() ? QRectF() : QRectF(event->rect()).translated(0, -contentTop_);
    render(*window, painter, dirty);
    followUpPaint();
}

void WindowHost::followUpPaint() {
    // Drawing may change what other views show (a knob brings its rotation and value label up to
    // date as it draws); the kit's display cycle takes such changes next, so a refresh follows.
    // Without it they waited for the next input or queue work: a label stayed half drawn. A tree
    // that marks itself at every draw gets a few follow-ups, not an endless repaint.
    auto window = window_.lock();
    if (!window || window->contentView() == nullptr || followUpPosted_ || followUps_ >= maxFollowUps) {
        return;
    }
    if (!subtreeNeedsDisplay(*window->contentView()) && (animationTimer_.isActive() || !animating())) {
        return;
    }
    followUpPosted_ = true;
    ++followUps_;
    QMetaObject::invokeMethod(
        this,
        [this] {
            followUpPosted_ = false;
            const int followUps = followUps_;
            refresh();
            followUps_ = followUps;
        },
        Qt::QueuedConnection);
}

void WindowHost::updateMenuBar() {
    auto window = window_.lock();
    Menu* main = Application::shared().mainMenu();
    // The menu bar belongs to the main window alone; the others (preferences, about, system)
    // reach its items through the kit's key equivalents all the same.
    const bool wanted = window && main != nullptr && (window->styleMask() & WindowStyleMask::titled) != 0 &&
                        window->popover() == nullptr && window.get() == Application::shared().mainWindow();
    if (!wanted) {
        if (menuBar_ != nullptr) {
            delete menuBar_;
            menuBar_ = nullptr;
            menuShown_ = nullptr;
            contentTop_ = 0;
            input_.setContentTop(0);
        }
        return;
    }
    if (menuBar_ == nullptr) {
        menuBar_ = new QMenuBar(this);
        menuBar_->setNativeMenuBar(false);
        menuBar_->setStyle(menuBarStyle());
    }
    if (menuShown_ != main) {
        menuShown_ = main;
        menuBar_->clear();
        for (const auto& item : main->items()) {
            if (item->isHidden() || !item->submenu()) {
                continue;
            }
            // Each menu is filled from the kit's items when it opens, so titles, ticks and
            // enabled states are current; the kit sends the chosen item's action. Key equivalents
            // are only shown: the kit's key handling performs them.
            QMenu* menu = menuBar_->addMenu(toQString(item->title()));
            std::weak_ptr<Menu> submenu = item->submenu();
            QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, submenu] {
                menu->clear();
                auto held = submenu.lock();
                if (!held) {
                    return;
                }
                // The menu that pastes shows whether there is text to paste: the clipboard is read
                // here when it changed since it was last read (and by no other menu, nor a key).
                if (holdsPaste(*held)) {
                    Pasteboard::general().currentString();
                }
                held->update();
                QMenu* filled = QtMenuPresenter::build(*held);
                for (QAction* action : filled->actions()) {
                    action->setParent(menu);
                    if (QMenu* sub = action->menu()) {
                        sub->setParent(menu, sub->windowFlags());
                    }
                    menu->addAction(action);
                }
                delete filled;
            });
            QObject::connect(menu, &QMenu::triggered, menu, [](QAction* action) {
                if (!action->data().isValid()) {
                    return;
                }
                Menu::performActionOf(*reinterpret_cast<MenuItem*>(action->data().value<quintptr>()));
                syncAll();
            });
        }
    }
    const int top = menuBar_->sizeHint().height();
    if (top != contentTop_) {
        contentTop_ = top;
        input_.setContentTop(top);
    }
    menuBar_->setGeometry(0, 0, width(), contentTop_);
    menuBar_->show();
}

void WindowHost::closeEvent(QCloseEvent* event) {
    auto window = window_.lock();
    if (!window) {
        event->accept();
        return;
    }
    // The kit decides: its close button runs the window's own closing, which hides this host.
    event->ignore();
    if (Button* close = window->closeButton()) {
        close->performClick();
        syncAll();
    }
}

void WindowHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (menuBar_ != nullptr) {
        menuBar_->setGeometry(0, 0, event->size().width(), contentTop_);
    }
    auto window = window_.lock();
    if (applyingGeometry_ || !window || !window->isResizable()) {
        return;
    }
    window->setContentSize({static_cast<double>(event->size().width()),
                            static_cast<double>(event->size().height() - contentTop_)});
    reportFrameMargins();
}

void WindowHost::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    auto window = window_.lock();
    if (applyingGeometry_ || !window || !isVisible()) {
        return;
    }
    const double screenHeight = Screen::main().frame().height();
    const QPoint client = geometry().topLeft();
    window->setFrameOrigin(
        {static_cast<double>(client.x()), screenHeight - (client.y() + contentTop_) - window->contentSize().height});
    reportFrameMargins();
}

void WindowHost::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // Back from another program, which may have copied without the clipboard saying so.
        Pasteboard::general().desktopMayHaveChanged();
    }
}

void WindowHost::deliverKey(const QKeyEvent& event) {
    auto window = window_.lock();
    if (!window) {
        return;
    }
    if (fieldEditor_->dropsKeys()) {
        // The field is covered: its session stays open and typed keys go nowhere, but the menu's
        // shortcuts still work (Ctrl+Q quits whatever has the focus).
        auto translated = input_.translateKey(event, *window);
        Menu* menu = Application::shared().mainMenu();
        if (translated && translated->type() == EventType::keyDown && menu != nullptr &&
            (translated->modifierFlags() & EventModifierFlags::command) != 0) {
            const auto keepMenu = menu->sharedSelf<Menu>();
            if (keepMenu->performKeyEquivalent(*translated)) {
                syncAll();
            }
        }
        return;
    }
    if (auto translated = input_.translateKey(event, *window)) {
        Application::shared().sendEvent(*translated);
        syncAll();
    }
}

void WindowHost::deliverMouse(const QMouseEvent& event) {
    auto window = window_.lock();
    if (!window) {
        return;
    }
    if (auto translated = input_.translateMouse(event, *window)) {
        Application::shared().sendEvent(*translated);
        syncAll();
    }
}

void WindowHost::deliverWheel(const QWheelEvent& event) {
    auto window = window_.lock();
    if (!window) {
        return;
    }
    if (auto translated = input_.translateWheel(event, *window)) {
        Application::shared().sendEvent(*translated);
        syncAll();
    }
}

void WindowHost::keyPressEvent(QKeyEvent* event) {
    deliverKey(*event);
}

void WindowHost::keyReleaseEvent(QKeyEvent* event) {
    deliverKey(*event);
}

void WindowHost::mousePressEvent(QMouseEvent* event) {
    deliverMouse(*event);
}

void WindowHost::mouseDoubleClickEvent(QMouseEvent* event) {
    deliverMouse(*event);
}

void WindowHost::mouseReleaseEvent(QMouseEvent* event) {
    deliverMouse(*event);
}

void WindowHost::mouseMoveEvent(QMouseEvent* event) {
    deliverMouse(*event);
}

void WindowHost::wheelEvent(QWheelEvent* event) {
    deliverWheel(*event);
}

bool WindowHost::focusNextPrevChild(bool) {
    return false;  // Tab belongs to the kit's key-view loop
}

}  // namespace kit::qt
