// Texts wider than their views: cut between whole characters before an ellipsis, never through a
// letter, as the field and the button draw them; and the layout check, measuring with the
// application's own font and measurer, fails on a label or a button title that does not fit.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Button.h"
#include "DeterministicTextMeasurer.h"
#include "KitFixture.h"
#include "LayoutAudit.h"
#include "RecordingGraphicsContext.h"
#include "Screenshot.h"
#include "TextField.h"
#include "TextMeasurer.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

class TextFitTest : public KitFixture {};

// The fixture's measurer: 0.6 x the point size per code point, so 6 points at 10 points.
TEST_F(TextFitTest, elisionCutsBetweenWholeCharactersBeforeAnEllipsis) {
    const struct {
        const char* text;
        double width;
        const char* shown;
    } cases[] = {
        {"Lead", 24, "Lead"},
        {"", 0, ""},
        {"28. American Clean Combo", 100, "28. American Cl\xE2\x80\xA6"},
        // No blank before the ellipsis.
        {"28. American Clean Combo", 84, "28. American\xE2\x80\xA6"},
        // An accent written as a combining mark stays with its letter, or both go.
        {"Cafe\xCC\x81 Noir", 30, "Caf\xE2\x80\xA6"},
        {"Cafe\xCC\x81 Noir", 36, "Cafe\xCC\x81\xE2\x80\xA6"},
        {"\xC3\x9C" "ber Drive", 12, "\xC3\x9C\xE2\x80\xA6"},
        {"Lead", 3, "\xE2\x80\xA6"},
        // Around the lengths where the search for the cut doubles its reach.
        {"abcdefghijklmnopqrstuvwxyzABCDEF", 192, "abcdefghijklmnopqrstuvwxyzABCDEF"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFG", 192, "abcdefghijklmnopqrstuvwxyzABCDE\xE2\x80\xA6"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFG", 198, "abcdefghijklmnopqrstuvwxyzABCDEFG"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij", 400,
         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc\xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
        EXPECT_EQ(elidedText(c.text, Font::system(10), c.width), c.shown);
    }
}

// A text of any length costs about what its field shows: the field's drawing and its label's
// measure only a few times the characters that fit, whether the text holds a hundred or a
// million. (Measured whole, a pasted page of text held the main thread at every paint.)
TEST_F(TextFitTest, aLongTextIsMeasuredOnlyAsFarAsItShows) {
    class CountingMeasurer final : public TextMeasurer {
    public:
        mutable std::size_t characters = 0;
        Size measure(std::string_view text, const Font& font) const override {
            characters += text.size();
            return plain.measure(text, font);
        }
        DeterministicTextMeasurer plain;
    };
    auto counting = std::make_shared<CountingMeasurer>();
    TextMeasurer::setShared(counting);
    auto window = make<Window>(Rect{0, 0, 400, 100});
    for (const std::size_t length : {std::size_t{100}, std::size_t{32767}, std::size_t{1} << 20}) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += char('a' + i % 26);
        auto field = make<TextField>(text);
        field->setBezeled(false);
        field->setFont(Font::system(10));
        field->setFrame({0, 0, 200, 20});  // 33 characters and the ellipsis
        window->contentView()->addSubview(field);
        counting->characters = 0;
        RecordingGraphicsContext context;
        field->draw(context, field->bounds());
        EXPECT_EQ(field->drawnString(), text.substr(0, 32) + "\xE2\x80\xA6");
        EXPECT_LT(counting->characters, 1000u);
        field->removeFromSuperview();
    }
    TextMeasurer::setShared(nullptr);
}

// With the application's measurer: the list's long name ends in an ellipsis within its label,
// and that is the text drawn; a text that fits is drawn whole.
TEST_F(TextFitTest, fieldsAndButtonsDrawWhatFitsWithTheApplicationsFont) {
    measureTextAsTheApplication();
    auto window = make<Window>(Rect{0, 0, 400, 100});
    auto name = TextField::labelWithString("28. American Clean Combo");
    name->setFont(Font::system(12));
    name->setFrame({10, 60, 100, 15});
    auto fits = TextField::labelWithString("Lead");
    fits->setFont(Font::system(12));
    fits->setFrame({10, 40, 100, 15});
    auto button = make<Button>("Restore from the backup", ButtonType::momentaryPushIn);
    button->setFrame({150, 40, 80, 22});
    for (const auto& view : std::vector<std::shared_ptr<View>>{name, fits, button})
        window->contentView()->addSubview(view);

    RecordingGraphicsContext context;
    for (View* view : {static_cast<View*>(name.get()), static_cast<View*>(fits.get()), static_cast<View*>(button.get())})
        view->draw(context, view->bounds());
    std::vector<std::string> drawn;
    for (const auto& command : context.commands())
        if (command.kind == GraphicsCommand::Kind::drawText) drawn.push_back(command.text.string);
    ASSERT_EQ(drawn.size(), 3u);
    const TextMeasurer& measurer = TextMeasurer::shared();
    EXPECT_EQ(drawn[0], name->drawnString());
    EXPECT_EQ(drawn[0].rfind("28. American", 0), 0u) << drawn[0];
    EXPECT_EQ(drawn[0].substr(drawn[0].size() - 3), "\xE2\x80\xA6") << drawn[0];
    EXPECT_LE(measurer.measure(drawn[0], name->font()).width, 100.5);
    EXPECT_EQ(drawn[1], "Lead");
    EXPECT_EQ(drawn[2].substr(drawn[2].size() - 3), "\xE2\x80\xA6") << drawn[2];
    EXPECT_LE(measurer.measure(drawn[2], button->attributedTitle().font).width, button->titleWidth() + 0.5);
}

// The layout check, with the application's measurer: a label or a button whose text does not
// fit is a fault naming it; a label that truncates its tail (a list's names) is not, nor is a
// text that fits.
TEST_F(TextFitTest, theLayoutCheckFailsOnATextThatDoesNotFit) {
    measureTextAsTheApplication();
    struct Case {
        const char* what;
        std::function<std::shared_ptr<View>()> make;
        bool fault;
    };
    const Case cases[] = {
        {"a label too narrow",
         [] {
             auto label = TextField::labelWithString("Restore Success");
             label->setFrame({10, 10, 40, 20});
             return std::static_pointer_cast<View>(label);
         },
         true},
        {"a name that ends in an ellipsis",
         [] {
             auto label = TextField::labelWithString("28. American Clean Combo");
             label->setLineBreakMode(LineBreakMode::truncatingTail);
             label->setFrame({10, 10, 60, 20});
             return std::static_pointer_cast<View>(label);
         },
         false},
        {"a label that fits",
         [] {
             auto label = TextField::labelWithString("Lead");
             label->setFrame({10, 10, 60, 20});
             return std::static_pointer_cast<View>(label);
         },
         false},
        {"a button title wider than its bezel leaves",
         [] {
             auto button = make<Button>("1. Clean Sparkle", ButtonType::momentaryPushIn);
             button->setFrame({10, 10, 90, 22});
             return std::static_pointer_cast<View>(button);
         },
         true},
        {"a check box title wider than the room beside the box",
         [] {
             auto box = make<Button>("Stop warning of unsaved changes", ButtonType::switchButton);
             box->setFrame({10, 10, 120, 20});
             return std::static_pointer_cast<View>(box);
         },
         true},
        {"a button whose title fits",
         [] {
             auto button = make<Button>("OK", ButtonType::momentaryPushIn);
             button->setFrame({10, 10, 60, 22});
             return std::static_pointer_cast<View>(button);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = make<Window>(Rect{0, 0, 300, 60});
        window->contentView()->addSubview(c.make());
        const std::vector<std::string> faults = auditLayout(*window);
        EXPECT_EQ(!faults.empty(), c.fault) << (faults.empty() ? std::string("no fault") : faults.front());
    }
}

}  // namespace
}  // namespace kit
