#include "HeldKeyGuard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

namespace kit::qt {
namespace {

// The window a key goes to, as far as held keys are concerned. A pop-up list that is not a menu
// (a name field's completions in a file panel, a popover) belongs to the window that shows it, so
// a key held in a field goes on working as its completions come and go; a menu is a window of
// its own, as a panel is.
QWidget* placeOf(QWidget& receiver) {
    QWidget* window = receiver.window();
    if (window->windowType() == Qt::Popup && qobject_cast<QMenu*>(window) == nullptr) {
        if (QWidget* parent = window->parentWidget()) return parent->window();
        if (QWidget* active = QApplication::activeWindow()) return active;
    }
    return window;
}

}  // namespace

void HeldKeyGuard::install(QApplication& application) {
    // Owned by the application it guards: gone with it, and made again for a new one.
    static QPointer<HeldKeyGuard> installed;
    if (installed != nullptr && installed->parent() == &application) return;
    installed = new HeldKeyGuard(&application);
    application.installEventFilter(installed);
}

bool HeldKeyGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
        return false;
    }
    // Keys reach the platform's window first and then its widget: the widget is judged.
    auto* receiver = qobject_cast<QWidget*>(watched);
    if (receiver == nullptr) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // Qt asks before the press whether the widget takes the key or a shortcut may (a file
        // panel's Delete): a press that will be swallowed is taken here, so no shortcut fires.
        if (!swallows(*receiver, *key, repeats_.wouldBeRepeat(*key))) return false;
        event->accept();
        return true;
    }
    const Seen now{event, type, key->key(), key->timestamp(), key->isAutoRepeat()};
    if (!seen_ || !(*seen_ == now)) {
        seen_ = now;
        swallowed_ = judge(*receiver, *key);
    }
    return swallowed_;
}

bool HeldKeyGuard::judge(QWidget& receiver, const QKeyEvent& key) {
    // A release is a repeat only when Qt marks it; one left unmarked is remembered by the
    // detector, which then takes the press at its time for a repeat.
    const bool repeat = repeats_.isRepeat(key);
    if (key.type() == QEvent::KeyPress && !repeat) {
        began_[key.key()] = placeOf(receiver);
        return false;
    }
    return swallows(receiver, key, repeat);
}

bool HeldKeyGuard::swallows(QWidget& receiver, const QKeyEvent& key, bool repeat) const {
    if (!repeat) {
        return false;
    }
    const auto began = began_.find(key.key());
    if (began == began_.end() || began->second.isNull() || began->second.data() != placeOf(receiver)) {
        return true;  // held since before this window came
    }
    switch (key.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape: return true;
        case Qt::Key_Space:
        case Qt::Key_Select: return qobject_cast<QAbstractButton*>(&receiver) != nullptr;
        default: return false;
    }
}

}  // namespace kit::qt
