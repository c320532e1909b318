/*
 * Turns a kit menu into a short-lived QMenu, runs it modally and maps the chosen action back to
 * its kit item. The item's address, stored in the action by build, is the link between the two.
 * While popUp blocks, shown_ lets cancelTracking reach the open QMenu.
 */
#include "QtMenuPresenter.h"

#include <cctype>
#include <memory>

#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include "QtConversions.h"
#include "View.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {

std::string QtMenuPresenter::shortcutText(const MenuItem& item) {
    const std::string& key = item.keyEquivalent();
    if (key.empty()) {
        return {};
    }
    ModifierFlags mask = item.keyEquivalentModifierMask();
    // An upper-case letter implies Shift: "S" with command gives "Ctrl+Shift+S", "s" gives
    // "Ctrl+S".
    const bool upper = key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]));
    if (upper) {
        mask |= EventModifierFlags::shift;
    }
    std::string text;
    if (mask & EventModifierFlags::command) text += "Ctrl+";
    if (mask & EventModifierFlags::control) text += "Meta+";
    if (mask & EventModifierFlags::option) text += "Alt+";
    if (mask & EventModifierFlags::shift) text += "Shift+";
    if (key.size() == 1) {
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    } else {
        text += key;
    }
    return text;
}

QMenu* QtMenuPresenter::build(Menu& menu) {
    auto* qmenu = new QMenu(toQString(menu.title()));
    for (const auto& item : menu.items()) {
        if (item->isHidden()) {
            continue;
        }
        if (item->isSeparatorItem()) {
            qmenu->addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (item->submenu()) {
            QMenu* sub = build(*item->submenu());
            // The parent menu now owns the submenu and deletes it. Passing the flags again keeps
            // it a pop-up, since setParent without them resets the window type.
            sub->setParent(qmenu, sub->windowFlags());
            sub->setTitle(toQString(item->title()));
            action = qmenu->addMenu(sub);
        } else if (const auto& attributed = item->attributedTitle()) {
            auto* widgetAction = new QWidgetAction(qmenu);
            auto* label = new QLabel(toQString(attributed->string));
            QFont font = toQFont(attributed->font);
            label->setFont(font);
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, toQColor(attributed->color));
            label->setPalette(palette);
            label->setContentsMargins(8, 2, 8, 2);
            widgetAction->setDefaultWidget(label);
            qmenu->addAction(widgetAction);
            action = widgetAction;
        } else {
            QString title = toQString(item->title());
            if (const std::string shortcut = shortcutText(*item); !shortcut.empty()) {
                // QMenu shows what follows the tab in its shortcut column; this is text only and
                // registers no shortcut with Qt.
                title += QLatin1Char('\t') + toQString(shortcut);
            }
            action = qmenu->addAction(title);
        }
        action->setEnabled(item->isEnabled());
        if (item->state() != 0) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        // The address is not owned, so the item must outlive the pop-up.
        action->setData(QVariant::fromValue(reinterpret_cast<quintptr>(item.get())));
    }
    return qmenu;
}

MenuItem* QtMenuPresenter::popUp(Menu& menu, Point location, View* view) {
    std::unique_ptr<QMenu> qmenu(build(menu));
    // The cursor's position stands in when no host can convert the location.
    QPoint global = QCursor::pos();
    if (view != nullptr && view->window() != nullptr) {
        if (WindowHost* host = WindowHost::hostOf(*view->window())) {
            const double height = view->window()->contentSize().height;
            // Kit y runs up from the bottom of the content, Qt's runs down: at height 400, y 100
            // becomes 300.
            global = host->mapToGlobal(QPointF(location.x, height - location.y)).toPoint();
        }
    }
    // Registered only while exec runs, because the pointer dies with qmenu on return.
    shown_[&menu] = qmenu.get();
    QAction* chosen = qmenu->exec(global);
    shown_.erase(&menu);
    if (chosen == nullptr || !chosen->data().isValid()) {
        return nullptr;
    }
    return reinterpret_cast<MenuItem*>(chosen->data().value<quintptr>());
}

void QtMenuPresenter::cancelTracking(Menu& menu) {
    // Only the menu given to popUp is found here; for its submenus or a closed menu this does
    // nothing.
    if (auto found = shown_.find(&menu); found != shown_.end()) {
        found->second->close();
    }
}

}  // namespace kit::qt
