#pragma once

#include <memory>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "Geometry.h"
#include "InputTranslator.h"

class QLineEdit;
class QMenuBar;

class QPainter;

namespace kit {
class View;
class Window;
}

namespace kit::qt {

class FieldEditorHost;

// The top-level widget of one kit window: it paints the window's tree, hands raw input to the
// kit and keeps its place, size and title in step with the window. It holds its window weakly:
// a kit window that closes or dies closes its host, and a host closed by the window manager
// presses the window's close button. Hosts are made and owned by syncAll for every visible
// window. Main thread.
class WindowHost : public QWidget {
public:
    explicit WindowHost(const std::shared_ptr<Window>& window);
    ~WindowHost() override;

    Window* window() const { return window_.lock().get(); }

    // Paints the window's background and tree into `painter` (placed at the content's top left,
    // in points); only views meeting `dirty` (device coordinates) when it is not empty.
    static void render(Window& window, QPainter& painter, const QRectF& dirty = {});

    // Brings place, size, title and visibility up to date, asks Qt to repaint what the kit marked
    // dirty (clearing the marks) and keeps repainting at 60 Hz while an animation runs.
    void refresh();
    // Makes a host for every visible kit window that has none, refreshes every host, and
    // closes the hosts whose window closed or died.
    static void syncAll();
    // syncAll, then lets Qt deliver what the window system answered (moves, resizes, the frame
    // round each window) and brings the hosts up to date once more, as the program's loop does
    // across an input; for tests that do not run the loop.
    static void syncAllAndDeliver();
    // The host of `window`, if it has one.
    static WindowHost* hostOf(const Window& window);
    // Where the host shows its window's content, and the content with the desktop's frame round
    // it, in the kit's screen coordinates (bottom-left origin, the main screen's height).
    Rect contentOnScreen() const;
    Rect frameOnScreen() const;
    // Closes every host (the application's end, a test's).
    static void closeAll();

    // Where a view of this window lies in the host's coordinates.
    QRectF rectOfView(const View& view) const;
    // The view the kit's hit test answers at a point of the host; null outside the content.
    View* viewAt(QPointF point) const;

    // Hands Qt input to the kit as this host's own (the native children pass theirs on).
    void deliverKey(const QKeyEvent& event);
    void deliverMouse(const QMouseEvent& event);
    void deliverWheel(const QWheelEvent& event);

    // The field editor's line edit while a session runs; null otherwise.
    QLineEdit* fieldEditorLineEdit() const;
    // The application's main menu shown over a titled window's content; null without one.
    QMenuBar* menuBar() const { return menuBar_; }
    // Where the content starts in the widget: the menu bar's height, else 0.
    int contentTop() const { return contentTop_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void applyGeometry();
    // Tells the window what the desktop draws round its content (and the menu bar over it).
    void reportFrameMargins();
    bool animating() const;
    void updateMenuBar();

    // After a paint whose drawing marked views again or started an animation, one more refresh.
    void followUpPaint();

    std::weak_ptr<Window> window_;
    InputTranslator input_;
    bool followUpPosted_ = false;
    int followUps_ = 0;
    std::unique_ptr<FieldEditorHost> fieldEditor_;
    QTimer animationTimer_;
    bool applyingGeometry_ = false;
    QMenuBar* menuBar_ = nullptr;
    const void* menuShown_ = nullptr;
    int contentTop_ = 0;
};

}  // namespace kit::qt
