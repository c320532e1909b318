#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <string>
#include <string_view>

#include "Color.h"
#include "Font.h"

// Small conversions between the kit's values and Qt's. Main thread (fonts ask the application).
namespace kit::qt {

inline QColor toQColor(const Color& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string toStdString(const QString& text) {
    return text.toStdString();
}

// The application's font at the kit's size. Kit sizes are in points, which are Qt's
// device-independent pixels; Qt's point sizes follow the device's logical resolution.
QFont toQFont(const Font& font, double logicalDpi);
// As above for the main screen's resolution (96 without one).
QFont toQFont(const Font& font);

}  // namespace kit::qt
