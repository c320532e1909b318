// Buttons and check boxes as the program draws them: the Qt backend, the application's text
// measurer and the pinned font, read back from the picture.
#include <algorithm>
#include <memory>
#include <string>

#include <QImage>

#include "Button.h"
#include "EventInjector.h"
#include "QtTestSupport.h"
#include "QtTextMeasurer.h"
#include "ScreenshotRenderer.h"
#include "TextMeasurer.h"
#include "View.h"
#include "Window.h"

namespace kit::qt {
namespace {

const Color page = Color::rgb255(47, 34, 25);     // the dark brown of the toolbar and popovers
const Color cream = Color::rgb255(248, 227, 199);  // a title colour the screens use on it

// The box of the pixels within a rectangle (image coordinates) whose colour is near `colour`.
struct Ink {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
    double midX() const { return (left + right + 1) / 2.0; }
    double midY() const { return (top + bottom + 1) / 2.0; }
};

Ink inkOf(const QImage& image, QRect area, QColor colour, int tolerance = 40) {
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
                ++ink.count;
            }
        }
    }
    return ink;
}

int brightness(const QColor& c) {
    return c.red() + c.green() + c.blue();
}

class ControlsPaintingTest : public QtKitFixture {
protected:
    void SetUp() override {
        QtKitFixture::SetUp();
        // Laid out with the measurer the application uses, so the picture is evidence.
        TextMeasurer::setShared(std::make_shared<QtTextMeasurer>());
        window = make<Window>(Rect{100, 100, 300, 120});
        window->setBackgroundColor(page);
        window->setContentView(make<View>(Rect{0, 0, 300, 120}));
    }
    std::shared_ptr<Button> add(const std::string& title, ButtonType type, Rect frame) {
        auto button = make<Button>(title, type);
        button->setAttributedTitle(AttributedString(title, Font::system(13), cream));
        button->setFrame(frame);
        window->contentView()->addSubview(button);
        return button;
    }
    QImage shoot(const std::string& name) {
        saveScreenshot(*window, name);
        return ScreenshotRenderer::render(*window);
    }
    // A window rectangle (bottom-left origin) as image rows from the top.
    QRect inImage(Rect r) const {
        return QRect(int(r.minX()), int(120 - r.maxY()), int(r.width()), int(r.height()));
    }

    std::shared_ptr<Window> window;
};

// A push button draws a bezel that stands out from the page and its title in the middle both
// ways; pressing it darkens or lightens the face, and disabling it dims the title.
TEST_F(ControlsPaintingTest, pushButtonsCentreTheirTitleOnABezelAndShowPressedAndDisabled) {
    const Rect frame{40, 46, 120, 28};
    auto button = add("Load/Save", ButtonType::momentaryPushIn, frame);
    const QRect area = inImage(frame);
    const QPoint face(area.left() + 4, area.center().y());  // inside the bezel, clear of the title

    const QImage normal = shoot("normal");
    const Ink title = inkOf(normal, area, QColor(248, 227, 199));
    ASSERT_GT(title.count, 20) << "the title is drawn";
    EXPECT_NEAR(title.midX(), area.left() + area.width() / 2.0, 2.0) << "centred across";
    EXPECT_NEAR(title.midY(), area.top() + area.height() / 2.0, 2.5) << "centred up and down";
    EXPECT_FALSE(colourNear(normal, face.x(), face.y(), QColor(47, 34, 25), 6)) << "a face unlike the page";
    EXPECT_TRUE(colourNear(normal, area.left() - 3, face.y(), QColor(47, 34, 25), 1)) << "nothing outside";
    const int edge = brightness(normal.pixelColor(area.left(), face.y()));
    EXPECT_GT(edge, brightness(normal.pixelColor(face))) << "a lighter edge round the face";

    EventInjector input(*window);
    input.mouseDown({frame.midX(), frame.midY()});
    const QImage pressed = shoot("pressed");
    EXPECT_GT(brightness(pressed.pixelColor(face)), brightness(normal.pixelColor(face)) + 30) << "pressed face";
    input.mouseUp({frame.midX(), frame.midY()});

    button->setEnabled(false);
    const QImage disabled = shoot("disabled");
    EXPECT_EQ(inkOf(disabled, area, QColor(248, 227, 199), 20).count, 0) << "no full-strength title";
    const Ink dimmed = inkOf(disabled, area, QColor(148, 131, 112), 30);
    EXPECT_GT(dimmed.count, 10) << "the title at half strength";
}

// A click on a check box flips what it shows: an empty box, then a filled box with its mark;
// the title stands beside the box. A radio button shows its dot, and a disabled box is dimmed.
TEST_F(ControlsPaintingTest, aClickOnACheckBoxTogglesTheDrawnState) {
    const Rect frame{20, 80, 140, 20};
    auto box = add("Front Light", ButtonType::switchButton, frame);
    auto radio = add("Auto", ButtonType::radio, {20, 50, 140, 20});
    radio->setState(1);
    auto disabled = add("Eco Recharge", ButtonType::switchButton, {20, 20, 140, 20});
    disabled->setState(1);
    disabled->setEnabled(false);

    // The box is 14 points at the left, centred up and down: a point in its upper left corner
    // is clear of the mark.
    const QPoint inBox(int(frame.minX()) + 4, int(120 - frame.maxY()) + 6);
    const QColor orange(255, 159, 10);
    const QImage off = shoot("off");
    EXPECT_FALSE(colourNear(off, inBox.x(), inBox.y(), orange, 30));
    const Ink title = inkOf(off, inImage(frame), QColor(248, 227, 199));
    ASSERT_GT(title.count, 20);
    EXPECT_GT(title.left, int(frame.minX()) + 14) << "the title beside the box";

    EventInjector(*window).click({frame.minX() + 8, frame.midY()});
    EXPECT_EQ(box->state(), 1);
    const QImage on = shoot("on");
    EXPECT_TRUE(colourNear(on, inBox.x(), inBox.y(), orange, 30)) << "the box filled";
    const Ink mark = inkOf(on, QRect(int(frame.minX()), int(120 - frame.maxY()), 16, 20), QColor(255, 255, 255), 30);
    EXPECT_GT(mark.count, 6) << "the mark";

    EventInjector(*window).click({frame.minX() + 8, frame.midY()});
    EXPECT_EQ(box->state(), 0);
    EXPECT_FALSE(colourNear(shoot("off again"), inBox.x(), inBox.y(), orange, 30));

    EXPECT_TRUE(colourNear(on, 20 + 8, 120 - 60, QColor(255, 255, 255), 40)) << "the radio's dot";
    const QColor dimmedOrange((255 + 47) / 2, (159 + 34) / 2, (10 + 25) / 2);
    EXPECT_TRUE(colourNear(on, 20 + 4, 120 - 40 + 6, dimmedOrange, 24)) << "the disabled box at half strength";
}

// The button Return presses wears a blue edge; Tab puts a blue ring on the button it reaches
// (and the edge moves there), and a click takes the ring away again.
TEST_F(ControlsPaintingTest, theDefaultButtonAndTheKeyboardFocusAreDrawnInBlue) {
    const Rect declineFrame{40, 46, 100, 28};
    const Rect acceptFrame{160, 46, 100, 28};
    auto decline = add("Decline", ButtonType::momentaryPushIn, declineFrame);
    auto accept = add("Accept", ButtonType::momentaryPushIn, acceptFrame);
    accept->setKeyEquivalent("\r");
    const QColor blue(64, 156, 255);
    const auto blueIn = [&](const QImage& image, Rect frame) { return inkOf(image, inImage(frame), blue, 30).count; };

    const QImage opened = shoot("default");
    EXPECT_GT(blueIn(opened, acceptFrame), 100) << "the default button's edge";
    EXPECT_EQ(blueIn(opened, declineFrame), 0);

    EventInjector input(*window);
    input.keyDown(48, "\t");
    ASSERT_EQ(window->firstResponder(), decline.get());
    const QImage focused = shoot("focus-on-decline");
    EXPECT_GT(blueIn(focused, declineFrame), 150) << "the ring and the edge on the focused button";
    EXPECT_EQ(blueIn(focused, acceptFrame), 0) << "Return presses the focused button now";

    input.click({10, 10});
    const QImage clicked = shoot("clicked-away");
    EXPECT_EQ(blueIn(clicked, declineFrame), 0);
    EXPECT_GT(blueIn(clicked, acceptFrame), 100);
}

}  // namespace
}  // namespace kit::qt
