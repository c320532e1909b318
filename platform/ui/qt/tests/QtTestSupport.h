#pragma once

#include <ostream>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "KitFixture.h"
#include "Screenshot.h"

namespace kit::qt {

// A kit fixture whose test renders: the binary's QApplication exists from SetUp on.
class QtKitFixture : public KitFixture {
protected:
    void SetUp() override { prepareRendering(); }
};

// Whether two colours agree within a small tolerance (antialiasing, rounding of alpha).
inline ::testing::AssertionResult colourNear(const QImage& image, int x, int y, QColor expected, int tolerance = 4) {
    if (!image.valid(x, y)) {
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the " << image.width() << " x "
                                             << image.height() << " image";
    }
    const QColor actual = image.pixelColor(x, y);
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") the colour is (" << actual.red() << ", "
                                         << actual.green() << ", " << actual.blue() << "), expected (" << expected.red()
                                         << ", " << expected.green() << ", " << expected.blue() << ")";
}

}  // namespace kit::qt
