/*
 * Derives Qt fonts from the application's font, replacing only size and boldness.
 */
#include "QtConversions.h"

#include <QGuiApplication>
#include <QScreen>

namespace kit::qt {

QFont toQFont(const Font& font, double logicalDpi) {
    QFont result = QGuiApplication::font();
    // At 96 dpi, 12 kit points become 9 Qt points.
    result.setPointSizeF(font.pointSize * 72.0 / (logicalDpi > 0 ? logicalDpi : 96.0));
    result.setBold(font.bold);
    return result;
}

QFont toQFont(const Font& font) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return toQFont(font, screen != nullptr ? screen->logicalDotsPerInchY() : 96.0);
}

}  // namespace kit::qt
