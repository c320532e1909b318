/*
 * Plays a user's mouse and keyboard on the Qt widgets behind a window, and reads and sets the
 * clipboard text. The menu functions find the host's menu bar, click a title to open its menu, and
 * then choose an item or press Escape. Events go straight to a widget with sendEvent, which
 * returns once they are handled; processEvents then runs what they left queued, so callers can
 * look at the outcome right away.
 */
#include "DesktopInput.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

#include "QtConversions.h"
#include "WindowHost.h"

namespace kit::qt::desktop_input {
namespace {

// The first match wins. The comparison is exact, so "Copy" finds "Copy\tCtrl+C" but not "copy",
// and an "&" in the action's text counts as a character.
QAction* actionTitled(const QList<QAction*>& actions, const std::string& title) {
    for (QAction* action : actions) {
        // A shown key equivalent follows the title after a tab.
        if (!action->isSeparator() && action->text().section(QLatin1Char('\t'), 0, 0) == toQString(title)) return action;
    }
    return nullptr;
}

void click(QWidget& widget, QPoint at) {
    const QPointF local(at);
    const QPointF global(widget.mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    // A mouse event's buttons are those held after it, hence the left button in the press and none
    // in the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
    QCoreApplication::processEvents();
}

// What the key types, as a keyboard gives it: letters in lower case unless Shift is held.
QString typedText(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // Qt's letter keys have the codes of the capitals, so Key_A without Shift has to be lowered to
    // "a".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter(static_cast<char16_t>(key));
        return (modifiers & Qt::ShiftModifier) != 0 ? QString(letter) : QString(letter.toLower());
    }
    switch (key) {
        case Qt::Key_Space: return QStringLiteral(" ");
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return QStringLiteral("\t");
        case Qt::Key_Return: return QStringLiteral("\r");
        case Qt::Key_Escape: return QStringLiteral("\x1b");
        // Printable ASCII keys carry their own character code; others, such as the arrows, type
        // nothing. Shift isn't applied here: Key_1 gives "1" with or without it.
        default: return key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde ? QString(QChar(static_cast<char16_t>(key))) : QString();
    }
}

void sendKey(QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    const QString text = typedText(key, modifiers);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(&widget, &release);
    QCoreApplication::processEvents();
}

}  // namespace

// True means the item was found enabled and was clicked or sent Return; it says nothing of what
// its action then did. Once the menu is open, a failure closes it again before answering false.
bool chooseFromMenuBar(Window& window, const std::string& menu, const std::string& item, bool byKeys) {
    WindowHost* host = WindowHost::hostOf(window);
    QMenuBar* bar = host != nullptr ? host->menuBar() : nullptr;
    if (bar == nullptr) return false;
    QAction* title = actionTitled(bar->actions(), menu);
    if (title == nullptr || title->menu() == nullptr) return false;
    QMenu* opened = title->menu();
    click(*bar, bar->actionGeometry(title).center());
    if (!opened->isVisible()) return false;
    const auto closeUnchosen = [&] {
        opened->close();
        QCoreApplication::processEvents();
        return false;
    };
    QAction* chosen = actionTitled(opened->actions(), item);
    if (chosen == nullptr || !chosen->isEnabled()) return closeUnchosen();
    if (byKeys) {
        // Down from the top: the menu passes over separators and disabled items as it moves.
        for (qsizetype step = 0; step <= opened->actions().size() && opened->activeAction() != chosen; ++step) {
            sendKey(*opened, Qt::Key_Down, Qt::NoModifier);
        }
        // Return would trigger whichever item is active, so it is sent only when that is the
        // wanted one.
        if (opened->activeAction() != chosen) return closeUnchosen();
        sendKey(*opened, Qt::Key_Return, Qt::NoModifier);
    } else {
        click(*opened, opened->actionGeometry(chosen).center());
    }
    return true;
}

bool dismissMenuFromMenuBar(Window& window, const std::string& menu) {
    WindowHost* host = WindowHost::hostOf(window);
    QMenuBar* bar = host != nullptr ? host->menuBar() : nullptr;
    if (bar == nullptr) return false;
    QAction* title = actionTitled(bar->actions(), menu);
    if (title == nullptr || title->menu() == nullptr) return false;
    QMenu* opened = title->menu();
    click(*bar, bar->actionGeometry(title).center());
    if (!opened->isVisible()) return false;
    sendKey(*opened, Qt::Key_Escape, Qt::NoModifier);
    // The answer comes from the menu itself: a menu still showing after Escape gives false.
    return !opened->isVisible();
}

void pressKeys(Window& window, const std::string& keys) {
    WindowHost* host = WindowHost::hostOf(window);
    if (host == nullptr) return;
    const QKeySequence sequence = QKeySequence::fromString(toQString(keys), QKeySequence::PortableText);
    if (sequence.isEmpty()) return;
    // Only the first combination is sent: "Ctrl+K, Ctrl+C" presses just Ctrl+K.
    const QKeyCombination combination = sequence[0];
    // The host's own focus widget is used, which Qt remembers even while the window isn't active.
    // Failing a visible one, the keys go to the field editor's line edit if that is shown, else to
    // the host.
    QWidget* target = host->focusWidget();
    if (target == nullptr || !target->isVisible()) {
        QLineEdit* line = host->fieldEditorLineEdit();
        target = line != nullptr && line->isVisible() ? static_cast<QWidget*>(line) : host;
    }
    sendKey(*target, combination.key(), combination.keyboardModifiers());
}

std::optional<std::string> clipboardText() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard != nullptr ? clipboard->text() : QString();
    // An empty text and a clipboard holding something other than text both answer none.
    if (text.isEmpty()) return std::nullopt;
    return toStdString(text);
}

void setClipboardText(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(toQString(text));
}

}  // namespace kit::qt::desktop_input
