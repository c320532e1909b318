#pragma once

#include <map>
#include <optional>

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "InputTranslator.h"

class QApplication;
class QKeyEvent;

namespace kit::qt {

// The one rule for held keys, over every window of the application: the kit's windows and their
// fields, alerts, file panels and the questions they ask, menus. It sees each key event before the
// widget it goes to, and swallows
// - every repeat of a key whose press began in another window: a key held while a window, an
//   alert, a file panel or a menu opened (or held before the application had the keyboard) does
//   nothing in it, neither typing nor pressing, until it is pressed anew;
// - every repeat of Return, Enter and Escape, and of Space on a push button or check box: a held
//   key presses no button, accepts no panel and closes nothing by repeating, wherever it began.
// A repeat is what Qt marks as one, or a press at the very time of the release before it (the
// KeyRepeatDetector). Other repeats within the window their press began in (a held letter typing,
// a held arrow moving) stay the widgets'. The kit's own windows keep their rules for repeats as
// well (headless, no guard runs). Main thread.
class HeldKeyGuard final : public QObject {
public:
    // Installs the guard on the application, once; the backend does it as it makes or takes the
    // application.
    static void install(QApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    bool judge(QWidget& receiver, const QKeyEvent& key);
    bool swallows(QWidget& receiver, const QKeyEvent& key, bool repeat) const;

    // An event is judged once: Qt hands a key the focus widget ignored on to its parents, each
    // time through the application's filters. Told by what it is as well as its address, since
    // Qt may make the next event at the same address.
    struct Seen {
        const QEvent* event;
        QEvent::Type type;
        int key;
        quint64 at;
        bool autoRepeat;
        bool operator==(const Seen&) const = default;
    };
    std::optional<Seen> seen_;
    bool swallowed_ = false;
    KeyRepeatDetector repeats_;
    // Where each key's last new press went: the window it began in.
    std::map<int, QPointer<QWidget>> began_;
};

}  // namespace kit::qt
