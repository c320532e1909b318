/*
 * Saves pictures of kit windows and checks where they land and what they show. One test points
 * KIT_SCREENSHOT_DIR at a temporary folder and compares the returned path and image size; the
 * other renders the gallery and samples two pixels. That environment variable is shared by the
 * whole process, so the first test puts it back before it checks anything.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QImage>

#include "KitGallery.h"
#include "QtTestSupport.h"
#include "TempFolder.h"
#include "View.h"
#include "Window.h"

namespace kit::qt {
namespace {

class ScreenshotTest : public QtKitFixture {};

TEST_F(ScreenshotTest, savesUnderTheFolderItIsGivenBySuiteAndTest) {
    const char* before = std::getenv("KIT_SCREENSHOT_DIR");
    // Copied because setenv may invalidate the pointer getenv returned; `before` afterwards only
    // tells whether the variable was set at all.
    const std::string kept = before != nullptr ? before : "";
    zqtest::TempFolder folder;
    setenv("KIT_SCREENSHOT_DIR", folder.path().c_str(), 1);
    auto window = make<Window>(Rect{0, 0, 40, 30});
    window->setContentView(make<View>(Rect{0, 0, 40, 30}));
    const std::string path = saveScreenshot(*window, "empty");
    if (before != nullptr) {
        setenv("KIT_SCREENSHOT_DIR", kept.c_str(), 1);
    } else {
        unsetenv("KIT_SCREENSHOT_DIR");
    }
    const auto expected = folder.path() / "ScreenshotTest" / "savesUnderTheFolderItIsGivenBySuiteAndTest" / "empty.png";
    EXPECT_EQ(path, expected.string());
    const QImage image(QString::fromStdString(expected.string()));
    EXPECT_EQ(image.size(), QSize(40, 30));
}

TEST_F(ScreenshotTest, galleryShowsItsColours) {
    KitGallery gallery;
    const std::string path = saveScreenshot(gallery.window(), "gallery");
    const QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    const double height = gallery.window().contentSize().height;
    // Kit points measure y up from the bottom, image rows count down from the top: with a height
    // of 300, a point at y 20 is read at row 280.
    const auto at = [&](Point p) { return QPoint(static_cast<int>(p.x), static_cast<int>(height - p.y)); };
    const Color swatch = KitGallery::swatchColor();
    const Color background = KitGallery::backgroundColor();
    EXPECT_TRUE(colourNear(image, at(KitGallery::swatchPoint()).x(), at(KitGallery::swatchPoint()).y(),
                           QColor::fromRgbF(swatch.red, swatch.green, swatch.blue), 1));
    EXPECT_TRUE(colourNear(image, at(KitGallery::emptyPoint()).x(), at(KitGallery::emptyPoint()).y(),
                           QColor::fromRgbF(background.red, background.green, background.blue), 1));
}

}  // namespace
}  // namespace kit::qt
