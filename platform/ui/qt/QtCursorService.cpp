/*
 * Hides and moves the pointer through Qt's application-wide cursor state.
 */
#include "QtCursorService.h"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>

#include "Kit.h"

namespace kit::qt {

void QtCursorService::hide() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    ++pushed_;
}

void QtCursorService::unhide() {
    // An unhide without a matching hide must not pop an override cursor that other code pushed.
    if (pushed_ == 0) {
        return;
    }
    QGuiApplication::restoreOverrideCursor();
    --pushed_;
}

void QtCursorService::warp(Point globalTopLeftPoint) {
    const QString platform = QGuiApplication::platformName();
    // The prefix test also covers platform names such as "wayland-egl".
    if (platform.startsWith(QLatin1String("wayland")) || platform == QLatin1String("offscreen") ||
        platform == QLatin1String("minimal")) {
        if (!warpRefusalSaid_) {
            warpRefusalSaid_ = true;
            debugLine("kit: the pointer cannot be moved on the " + platform.toStdString() + " platform");
        }
        return;
    }
    // Rounds to the nearest pixel: 10.6 becomes 11, where a bare cast gives 10.
    QCursor::setPos(static_cast<int>(std::lround(globalTopLeftPoint.x)), static_cast<int>(std::lround(globalTopLeftPoint.y)));
}

}  // namespace kit::qt
