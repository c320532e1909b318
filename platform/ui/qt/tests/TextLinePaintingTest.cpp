#include <string>
#include <vector>

#include <QImage>
#include <QPainter>

#include "QtConversions.h"
#include "QtTestSupport.h"
#include "QtTextLineCache.h"
#include "ScreenshotRenderer.h"
#include "TextField.h"
#include "View.h"
#include "Window.h"

namespace kit::qt {
namespace {

class TextLinePaintingTest : public QtKitFixture {};

struct Placement {
    const char* name;
    QRectF rect;
    QTransform transform;  // the painter's, before the text
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;  // the painter's (an application's is Auto)
};

// Draws `text` on a grey image, through the cache or through QPainter::drawText itself.
QImage drawn(const Placement& placement, const Font& font, Qt::Alignment horizontal, const std::string& text, bool cached) {
    QImage image(140, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(85, 85, 85));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(placement.transform);
    painter.setLayoutDirection(placement.direction);
    painter.setFont(toQFont(font, image.logicalDpiY()));
    painter.setPen(QColor(255, 255, 255, 217));
    if (cached) {
        QtTextLineCache::shared().draw(painter, placement.rect, horizontal, text);
    } else {
        painter.drawText(placement.rect, static_cast<int>(horizontal | Qt::AlignTop | Qt::TextSingleLine), toQString(text));
    }
    return image;
}

// A line drawn from its kept layout is the very picture QPainter::drawText makes of it: at
// fractional places and under a scale, fitting, overflowing the rect to the side and below,
// aligned three ways, with spaces at either end, in other scripts, and the texts QPainter lays
// out itself. Drawn twice, so the second comes from the kept layout.
TEST_F(TextLinePaintingTest, drawsEveryLineAsQPainterDrawsIt) {
    const std::vector<std::string> texts{"Slot 1234",       "A",           "Tempo 120.0 BPM",  "  padded  ",
                                         "trailing   ",     "W",           "ffi fl Ünïcödé …", "日本語のテキスト",
                                         "עברית and Latin", "مرحبا بالعالم", "tab\there",        "two\nlines",
                                         "mark\u2028split", "x\u009cy"};
    const std::vector<Font> fonts{Font::system(11), Font::boldSystem(16), Font::system(9)};
    const std::vector<Qt::Alignment> alignments{Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter};
    const std::vector<Placement> placements{
        {"wide", QRectF(10.3, 5.7, 120, 30), QTransform()},
        {"narrow cell", QRectF(0, 0, 23.6, 18), QTransform::fromTranslate(25.6 * 3, 20.4)},
        {"shorter than the text", QRectF(0.5, 40.25, 80, 6), QTransform()},
        {"scaled", QRectF(2.25, 3.5, 60, 20), QTransform::fromScale(2, 2)},
        {"left to right", QRectF(10.3, 5.7, 120, 30), QTransform(), Qt::LeftToRight},
        {"right to left", QRectF(10.3, 5.7, 120, 30), QTransform(), Qt::RightToLeft},
    };
    QtTextLineCache::shared().clear();
    for (const auto& placement : placements) {
        for (const auto& font : fonts) {
            for (const auto alignment : alignments) {
                for (const auto& text : texts) {
                    const QImage expected = drawn(placement, font, alignment, text, false);
                    for (int round = 1; round <= 2; ++round) {
                        EXPECT_TRUE(drawn(placement, font, alignment, text, true) == expected)
                            << "\"" << text << "\" at " << font.pointSize << (font.bold ? " bold" : "") << ", aligned "
                            << static_cast<int>(alignment) << ", " << placement.name << ", round " << round;
                    }
                }
            }
        }
    }
    // The ten plain texts in three fonts, as an application's painter lays them out and as one
    // set to left to right does, came from kept layouts.
    EXPECT_EQ(QtTextLineCache::shared().size(), 10 * fonts.size() * 2);
}

// A label whose text changes shows the new text: its picture is the one a cache that never saw
// the old text paints. The kept lines stay within the cache's capacity.
TEST_F(TextLinePaintingTest, labelShowsItsNewTextAfterAChange) {
    auto window = make<Window>(Rect{0, 0, 160, 40});
    window->setBackgroundColor(Color::black());
    window->setContentView(make<View>(Rect{0, 0, 160, 40}));
    auto label = TextField::labelWithString("Slot 1");
    label->setFrame({8, 10, 140, 20});
    label->setFont(Font::system(13));
    label->setTextColor(Color::white());
    window->contentView()->addSubview(label);

    const QImage before = ScreenshotRenderer::render(*window);
    label->setStringValue("Slot 2");
    const QImage after = ScreenshotRenderer::render(*window);
    QtTextLineCache::shared().clear();
    const QImage fresh = ScreenshotRenderer::render(*window);
    EXPECT_TRUE(after == fresh);
    EXPECT_FALSE(after == before);

    for (int i = 0; i < static_cast<int>(QtTextLineCache::capacity) + 10; ++i) {
        label->setStringValue("Slot " + std::to_string(i));
        ScreenshotRenderer::render(*window);
    }
    EXPECT_LE(QtTextLineCache::shared().size(), QtTextLineCache::capacity);
    label->setStringValue("Slot 2");
    EXPECT_TRUE(ScreenshotRenderer::render(*window) == fresh);
}

}  // namespace
}  // namespace kit::qt
