/*
 * Checks a drop-down, its customizable variant with a text field, and the asset selector built
 * around a drop-down, all loaded into a test window with a fake engine bridge. Values flow both
 * ways: engine values are pushed or read and then shown, while menu choices, step buttons and
 * typed text become bridge writes and owner calls. The fixture's write hook puts bridge writes
 * into the same journal as the owner calls, so comparing the journal also checks their order.
 * Engine values are shown through queued work, so tests settle before reading a title. Menus must
 * be announced with an expectation before the click that opens them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "AssetSelectorView.h"
#include "CustomizableDropDownView.h"
#include "DropDownView.h"
#include "EditorTestSupport.h"
#include "EventInjector.h"
#include "Pasteboard.h"
#include "PlatformUtils.h"
#include "RenderedImage.h"
#include "Screenshot.h"

namespace {

constexpr std::uint16_t kReturnKey = 36;
// The order matters: Int parameters carry the position, so Low is 0, Mid is 1 and High is 2, and 3
// is the first value out of range.
const std::vector<std::string> kNames{"Low", "Mid", "High"};

// Records what a drop-down tells its owners, in one journal with the bridge's writes.
class Journal : public DropDownViewDelegate, public IndexDelegate {
public:
    // Tests clear this before the step they examine and then compare the whole list, so an extra,
    // missing or misplaced call fails.
    std::vector<std::string> calls;
    void dropDownStringValueChanged(const std::string& value) override { calls.push_back("string " + value); }
    void indexChanged(int64_t index, const std::string& childID) override {
        calls.push_back("index " + std::to_string(index) + " " + childID);
    }
    // The two edit calls are not recorded, so expected journals list just values, indexes and
    // bridge writes.
    bool beginUserEdit(const std::string&) override { return true; }
    void endUserEdit() override {}
};

class DropDownTest : public EditorScreenTest {
protected:
    void SetUp() override {
        EditorScreenTest::SetUp();
        // Every write is journalled among the owners' calls.
        bridge().setWriteHook([this](const FakeEngineBridge::Call& call) {
            // An entry is the operation followed by the text, or by the integer in digits when the
            // value holds no text. Writing position 2 gives "setIntegerValue 2".
            const auto text = call.value.stringValue();
            journal->calls.push_back(call.operation + " " + (text ? *text : std::to_string(call.value.integerValue())));
        });
    }

    // A drop-down from its nib, shown in the window; bound when `isInt` is given.
    std::shared_ptr<DropDownView> addDropDown(std::optional<bool> isInt, std::vector<std::string> names = kNames,
                                              bool steps = false) {
        auto view = std::dynamic_pointer_cast<DropDownView>(PlatformUtils::loadViewFromNib("DropDownView"));
        EXPECT_TRUE(view);
        view->setFrame({20, 100, 200, 30});
        host->view()->addSubview(view);
        // Set for bound and unbound drop-downs alike, since both report the chosen index. The
        // string calls need the owner passed to configure and so come from bound ones.
        view->indexDelegate = journal;
        // The nib delivers the drop-down disabled, and a disabled one opens no menu.
        view->setDropDownEnabled(true);
        // True binds an Int parameter and false a String one. With no value the drop-down gets its
        // names but no parameter to read or write. A test must store the read answer before
        // calling this, because configuring fetches the current value.
        if (isInt)
            view->configure(journal, *isInt, true, {"QorGroupSystem", "Choice"}, std::move(names), steps);
        else
            view->setMenuItemNames(std::move(names));
        settle();
        return view;
    }

    std::string title(const DropDownView& view) const { return view.valueTitle.lock()->stringValue(); }
    // Asks for both containers, so a half-finished switch with both visible or both hidden does
    // not count as open.
    bool menuShown(const DropDownView& view) const {
        return !view.onStateContainerView.lock()->isHidden() && view.offStateContainerView.lock()->isHidden();
    }

    // Presses the toggle button with the pointer.
    void openMenu(const DropDownView& view) {
        // The click is aimed in window coordinates at the button's current place, so it goes
        // through the window's event handling. A test that expects a menu must announce it before
        // this call.
        auto toggle = view.stateToggleButton.lock();
        const kit::Rect frame = toggle->convertRectToView(toggle->bounds(), nullptr);
        advance(1);
        kit::EventInjector(*window).click({frame.midX(), frame.midY()});
        settle();
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

TEST_F(DropDownTest, NibsConnectEveryOutlet) {
    auto view = std::dynamic_pointer_cast<DropDownView>(PlatformUtils::loadViewFromNib("DropDownView"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->onStateContainerView.lock() && view->offStateContainerView.lock());
    EXPECT_TRUE(view->stateToggleButton.lock() && view->valueTitle.lock());
    EXPECT_TRUE(view->incrementButton.lock() && view->decrementButton.lock());
    // The starting state that later tests build on: menu closed and drop-down disabled.
    EXPECT_TRUE(view->onStateContainerView.lock()->isHidden());
    EXPECT_FALSE(view->isEnabled);

    auto custom =
        std::dynamic_pointer_cast<CustomizableDropDownView>(PlatformUtils::loadViewFromNib("CustomizableDropDownView"));
    ASSERT_TRUE(custom);
    EXPECT_TRUE(custom->dropDownView.lock() && custom->customButton.lock() && custom->textField.lock());
    EXPECT_TRUE(custom->textField.lock()->isHidden());
}

TEST_F(DropDownTest, TheMenuOffersTheNamesAndSendsTheChoice) {
    // Position 1 is Mid, which configuring must read and show without a push.
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::integer(1));
    auto view = addDropDown(true);
    EXPECT_EQ(title(*view), "Mid");

    // Without a current event the menu is prepared but never shown.
    view->buttonPressed(nullptr);
    EXPECT_TRUE(menuShown(*view));
    // No real menu ran, so nothing will report its closing. The call is made by hand to swap the
    // containers back.
    view->menuDidClose(*view->stateToggleButton.lock()->menu());
    EXPECT_FALSE(menuShown(*view));

    // The open state has to be sampled while the menu is up. By the time openMenu returns, the
    // choice has been made and the off container is back.
    bool openWhileShown = false;
    auto& chosen = expectMenu().choose("High").whileShown([&] { openWhileShown = menuShown(*view); });
    openMenu(*view);
    EXPECT_TRUE(openWhileShown);
    // Stops here if the count is wrong, as the loop below indexes the shown items by position.
    ASSERT_EQ(chosen.shown().size(), 3u);
    for (size_t index = 0; index < kNames.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& item = chosen.shown()[index];
        EXPECT_EQ(item.title, kNames[index]);
        EXPECT_EQ(item.attributedTitle->font.pointSize, 18);
        // Orange marks the current value, here Mid at position 1; the other names are gray.
        EXPECT_EQ(item.attributedTitle->color, index == 1 ? kit::Color::systemOrange() : kit::Color::systemGray());
    }
    EXPECT_EQ(view->stateToggleButton.lock()->menu()->title(), "");
    EXPECT_EQ(title(*view), "High");
    EXPECT_FALSE(menuShown(*view));
    // The engine is written before the owner hears the index. An Int binding makes no string call
    // to its owner.
    EXPECT_EQ(journal->calls, (std::vector<std::string>{"setIntegerValue 2", "index 2 DropDownView"}));

    // The item is aimed at the drop-down: the choice arrives whatever holds the focus.
    auto elsewhere = kit::make<kit::TextField>("elsewhere");
    elsewhere->setFrame({20, 180, 100, 20});
    host->view()->addSubview(elsewhere);
    // Moves the focus to an unrelated field, so a choice that travelled by way of the focused view
    // would not reach the drop-down.
    window->makeFirstResponder(elsewhere.get());
    journal->calls.clear();
    expectMenu().choose("Low");
    view->stateToggleButton.lock()->performClick();
    EXPECT_EQ(title(*view), "Low");
    EXPECT_EQ(journal->calls, (std::vector<std::string>{"setIntegerValue 0", "index 0 DropDownView"}));

    // Closed without a choice: the off container again, nothing sent.
    journal->calls.clear();
    expectMenu().dismiss();
    openMenu(*view);
    EXPECT_FALSE(menuShown(*view));
    EXPECT_TRUE(journal->calls.empty());

    // Disabled, or without names: no menu at all (an unexpected one fails the test).
    view->setDropDownEnabled(false);
    openMenu(*view);
    // Enabled again before the names are removed, so the second attempt fails to open a menu
    // because of the empty list and not because of the disabled state.
    view->setDropDownEnabled(true);
    view->setMenuItemNames({});
    openMenu(*view);
    EXPECT_FALSE(menuShown(*view));
}

TEST_F(DropDownTest, StringChoicesAndUnboundDropDowns) {
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::string("Mid"));
    // Low stands at positions 0 and 2. Choosing it must report 0, the first match.
    const std::vector<std::string> duplicates{"Low", "Mid", "Low"};
    auto view = addDropDown(false, duplicates);
    // Discards whatever was recorded while the drop-down was being configured.
    journal->calls.clear();
    expectMenu().choose("Low");
    openMenu(*view);
    // Sent, then the owner is told; a repeated name counts as its first place.
    EXPECT_EQ(journal->calls, (std::vector<std::string>{"setStringValue Low", "string Low",
                                                        "index 0 DropDownView"}));

    // An unbound drop-down shows and sends nothing, but its owner still learns the index.
    auto unbound = addDropDown(std::nullopt);
    journal->calls.clear();
    expectMenu().choose("High");
    openMenu(*unbound);
    EXPECT_EQ(title(*unbound), "");
    EXPECT_EQ(journal->calls, std::vector<std::string>{"index 2 DropDownView"});
}

TEST_F(DropDownTest, StepButtons) {
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::string("Low"));
    // The last argument asks for the step buttons.
    auto view = addDropDown(false, kNames, true);
    auto increment = view->incrementButton.lock();
    auto decrement = view->decrementButton.lock();
    EXPECT_FALSE(increment->isHidden());
    struct Row {
        std::string title;
        bool decrementEnabled, incrementEnabled;
    };
    // A title outside the list has no neighbours, so both buttons are off. Low is first and can
    // only go up, High is last and can only go down, and Mid can do both.
    const std::vector<Row> rows{{"Other", false, false}, {"Low", false, true}, {"High", true, false}, {"Mid", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(view->set("Choice", "QorGroupSystem", StringParamValue{row.title}, true), 0);
        settle();
        EXPECT_EQ(decrement->isEnabled(), row.decrementEnabled);
        // When the position disables a step button, the button is dimmed too. Disabling the whole
        // drop-down works differently and leaves the buttons' own alpha, as the Enabling test
        // shows.
        EXPECT_EQ(decrement->alpha(), row.decrementEnabled ? 1.0 : 0.4);
        EXPECT_EQ(increment->isEnabled(), row.incrementEnabled);
        EXPECT_EQ(increment->alpha(), row.incrementEnabled ? 1.0 : 0.4);
    }

    // A title outside the list: stepping does nothing.
    view->set("Choice", "QorGroupSystem", StringParamValue{"Other"}, true);
    settle();
    journal->calls.clear();
    captureStandardOutput();
    // The button is disabled in this state, so the handler is called directly to reach the case.
    view->incrementPressed(nullptr);
    EXPECT_EQ(capturedStandardOutput(), "");
    EXPECT_TRUE(journal->calls.empty());

    // At either end a press prints its line and changes nothing.
    struct End {
        std::string title;
        bool increments;
        std::string line;
    };
    const std::vector<End> ends{
        {"High", true,
         "!!!DropDownView.incrementPressed: Logic Error: already on the last element. Increment Button should be "
         "disabled!!!\n"},
        {"Low", false,
         "!!!DropDownView.decremendPressed: Logic Error: already on the first element. Decrement Button should be "
         "disabled!!!\n"},
    };
    // The last row leaves the title on Low, and the next step relies on that to arrive at Mid.
    for (const auto& end : ends) {
        view->set("Choice", "QorGroupSystem", StringParamValue{end.title}, true);
        settle();
        journal->calls.clear();
        captureStandardOutput();
        end.increments ? view->incrementPressed(nullptr) : view->decrementPressed(nullptr);
        EXPECT_EQ(capturedStandardOutput(), end.line);
        EXPECT_EQ(title(*view), end.title);
        EXPECT_TRUE(journal->calls.empty());
    }

    // A String parameter shows, sends, then tells its owner; no index is reported.
    bridge().setWriteHook([this, view](const FakeEngineBridge::Call& call) {
        // Replaces the fixture's hook. Recording the title at the moment of the write shows
        // whether the view changed before or after sending.
        journal->calls.push_back(call.operation + " while " + title(*view));
    });
    journal->calls.clear();
    view->incrementPressed(nullptr);
    // The title already read Mid when the write went out, and the owner was told last.
    EXPECT_EQ(journal->calls, (std::vector<std::string>{"setStringValue while Mid", "string Mid"}));

    // An Int parameter sends, then shows.
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::integer(0));
    // Binds the same view again, now as an Int. The stored answer 0 puts it back on Low.
    view->configure(journal, true, true, {"QorGroupSystem", "Choice"}, kNames, true);
    settle();
    EXPECT_EQ(title(*view), "Low");
    journal->calls.clear();
    increment->performClick();
    // The title was still Low during the write. For an Int step neither the string nor the index
    // reaches the journal.
    EXPECT_EQ(journal->calls, std::vector<std::string>{"setIntegerValue while Low"});
    EXPECT_EQ(title(*view), "Mid");
    // Mid has a lower neighbour, so decrement would be enabled if the buttons followed the title.
    // They keep the state they had for Low until the engine sends a value.
    EXPECT_FALSE(decrement->isEnabled()) << "the step buttons wait for the engine's value";
    // The value written is the position of Mid, not its name.
    EXPECT_EQ(bridge().writes().back().value, PlatformValue::integer(1));
}

TEST_F(DropDownTest, EngineValues) {
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::integer(0));
    auto view = addDropDown(true);
    // Adds the prefix, the closing marks and the newline that the expected lines share, so a row
    // names just the part that differs.
    const auto out = [](const std::string& rest) { return "!!!DropDownView." + rest + "!!!\n"; };
    struct Row {
        const char* name;
        std::string groupID, paramID;
        ParamValue value;
        int64_t status;
        std::string line;
        std::string title;
        std::vector<std::string> calls;
    };
    // The rows build on each other, so a refused value is expected to leave the previous title.
    // High survives 3 and -1, Loud survives the Bool, and the preset change then reads the stored
    // answer 0 and shows Low. Bad values of the bound pair still answer 0 and print a line; an
    // unknown pair answers 9.
    const std::vector<Row> rows{
        {"an Int in range", "QorGroupSystem", "Choice", IntegerParamValue{2}, 0, "", "High", {}},
        {"an Int equal to the name count", "QorGroupSystem", "Choice", IntegerParamValue{3}, 0,
         out("set: The received int value of 3 was out of range for groupID QorGroupSystem and paramID Choice"),
         "High", {}},
        {"a negative Int", "QorGroupSystem", "Choice", IntegerParamValue{-1}, 0,
         out("set: The received int value of -1 was out of range for groupID QorGroupSystem and paramID Choice"),
         "High", {}},
        {"a String, even for an Int binding", "QorGroupSystem", "Choice", StringParamValue{"Loud"}, 0, "", "Loud",
         {"string Loud"}},
        {"a Bool", "QorGroupSystem", "Choice", BoolParamValue{true}, 0,
         out("updateValuesFromEngine: value type is not of supported type Int or String"), "Loud", {}},
        {"a preset change reads the engine", "systemState", "presetDidChange", BoolParamValue{true}, 0, "", "Low", {}},
        {"another pair", "QorGroupSystem", "Other", IntegerParamValue{1}, 9,
         out("set: unhandled groupID QorGroupSystem and paramID Other"), "Low", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        journal->calls.clear();
        captureStandardOutput();
        EXPECT_EQ(view->set(row.paramID, row.groupID, row.value, true), row.status);
        // Read before settling, so the line must be printed within the set call itself and not by
        // queued work.
        EXPECT_EQ(capturedStandardOutput(), row.line);
        settle();
        EXPECT_EQ(title(*view), row.title);
        EXPECT_EQ(journal->calls, row.calls);
    }

    // A connection refreshes unless the drop-down was told not to.
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::integer(1));
    EXPECT_EQ(bridge().push("systemState", "engineInterfaceConnectedToDevice", BoolParamValue{true}), 0);
    settle();
    EXPECT_EQ(title(*view), "Mid");
    // From here the connection message is answered like any unknown pair, with 9 and a printed
    // line.
    view->setAutoUpdateOnConnectToDevice(false);
    captureStandardOutput();
    EXPECT_EQ(view->set("engineInterfaceConnectedToDevice", "systemState", BoolParamValue{true}, true), 9);
    EXPECT_EQ(capturedStandardOutput(), out("set: unhandled groupID systemState and paramID engineInterfaceConnectedToDevice"));

    // A read beyond the names keeps the title silently but still closes the menu.
    view->buttonPressed(nullptr);
    // The menu has to count as open first, or the closing checked below would prove nothing.
    ASSERT_TRUE(menuShown(*view));
    // One past the last position, 2. The same value arriving through set prints a line, but this
    // read must stay silent.
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::integer(3));
    captureStandardOutput();
    view->updateValuesFromEngine();
    settle();
    EXPECT_EQ(capturedStandardOutput(), "");
    EXPECT_EQ(title(*view), "Mid");
    EXPECT_FALSE(menuShown(*view));

    // Values from the engine's thread are shown on the main queue.
    EXPECT_EQ(bridge().pushFromWorker("QorGroupSystem", "Choice", IntegerParamValue{0}).get(), 0);
    // The worker's push has already answered, yet the title is unchanged until the main queue
    // runs.
    EXPECT_EQ(title(*view), "Mid");
    settle();
    EXPECT_EQ(title(*view), "Low");

    // Unregistered, it follows nothing more; configured again, it is registered once.
    view->unregisterFromParamValueServer();
    EXPECT_FALSE(view->isRegistered());
    // High would replace Low if the view were still listening.
    bridge().push("QorGroupSystem", "Choice", IntegerParamValue{2});
    settle();
    EXPECT_EQ(title(*view), "Low");
    view->configure(journal, true, true, {"QorGroupSystem", "Choice"}, kNames, false);
    // Configuring twice in a row must not register twice. A second registration would put "string
    // Twice?" into the journal two times.
    view->configure(journal, true, true, {"QorGroupSystem", "Choice"}, kNames, false);
    journal->calls.clear();
    EXPECT_EQ(bridge().push("QorGroupSystem", "Choice", StringParamValue{"Twice?"}), 0);
    settle();
    EXPECT_EQ(journal->calls, std::vector<std::string>{"string Twice?"});
    view->unregisterFromParamValueServer();
}

TEST_F(DropDownTest, Enabling) {
    // Mid is chosen because both step buttons are enabled there. At either end one of them would
    // stay off after enabling again, and the last check would fail.
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::integer(1));
    auto view = addDropDown(true, kNames, true);
    auto increment = view->incrementButton.lock();
    auto decrement = view->decrementButton.lock();
    view->setDropDownEnabled(false);
    EXPECT_FALSE(view->isEnabled);
    EXPECT_EQ(view->alpha(), 0.4);
    EXPECT_FALSE(increment->isEnabled() || decrement->isEnabled());
    EXPECT_EQ(increment->alpha(), 1.0) << "disabling all leaves the alpha";
    view->setDropDownEnabled(true);
    EXPECT_TRUE(view->isEnabled);
    EXPECT_EQ(view->alpha(), 1.0);
    EXPECT_TRUE(increment->isEnabled() && decrement->isEnabled());
}

TEST_F(DropDownTest, DropDownPictures) {
    SKIP_RENDERING_UNDER_TSAN();
    bridge().setReadAnswer("QorGroupSystem", "Choice", PlatformValue::integer(1));
    auto view = addDropDown(true, kNames, true);
    kit::saveScreenshot(*window, "closed");
    // Without a current event no menu appears, so the open state can be photographed in peace and
    // is closed by hand afterwards.
    view->buttonPressed(nullptr);
    settle();
    kit::saveScreenshot(*window, "open");
    view->menuDidClose(*view->stateToggleButton.lock()->menu());

    // Disabled at alpha 0.4, the off container's colour is blended with the window's.
    const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
    // A point 30 from the left edge and 3 below the top edge of the drop-down. The rendered
    // picture counts rows from the top: with an upper edge at 130 in a window 240 high, y becomes
    // 113.
    const int x = static_cast<int>(frame.minX()) + 30;
    const int y = static_cast<int>(window->frame().size.height - frame.maxY()) + 3;
    const kit::Color off = kit::Color::rgb255(70, 52, 36);
    const kit::Color back = window->backgroundColor();
    // Plain mixing for each channel at alpha 0.4: an off value of 70 over a background value of 0
    // would give 28.
    const kit::Color blended = kit::Color::rgb(0.4 * off.red + 0.6 * back.red, 0.4 * off.green + 0.6 * back.green,
                                               0.4 * off.blue + 0.6 * back.blue);
    settle();
    // Probed while still enabled, to show that the point lies on the off container before the
    // blended colour is looked for.
    EXPECT_TRUE(kit::renderWindow(*window).isNear(x, y, off, 3));
    view->setDropDownEnabled(false);
    settle();
    EXPECT_TRUE(kit::renderWindow(*window).isNear(x, y, blended, 3));
    kit::saveScreenshot(*window, "disabled");
    // Makes room, as the customizable view is placed at the same origin.
    view->removeFromSuperview();

    // The customizable one with its list, then with its field.
    bridge().setReadAnswer("meta", "currentPresetStyle", PlatformValue::string("Rock"));
    auto custom = std::dynamic_pointer_cast<CustomizableDropDownView>(
        PlatformUtils::loadViewFromNib("CustomizableDropDownView"));
    custom->setFrame({20, 100, 270, 30});
    host->view()->addSubview(custom);
    custom->configure({"Blues", "Rock", "Jazz"}, "meta", "currentPresetStyle", false, true);
    settle();
    kit::saveScreenshot(*window, "customizable-list");
    // Swamp Pop is not in the list, so the view changes from its list to its text field for the
    // second picture.
    bridge().push("meta", "currentPresetStyle", StringParamValue{"Swamp Pop"});
    settle();
    kit::saveScreenshot(*window, "customizable-field");
    // The registration is ended on the inner drop-down, not on the view around it.
    custom->dropDownView.lock()->unregisterFromParamValueServer();
}

// ---- the customizable drop-down ----

class CustomizableDropDownTest : public DropDownTest {
protected:
    // Stores the engine's answer before configuring, because that value decides whether the list
    // or the text field is shown at first.
    std::shared_ptr<CustomizableDropDownView> addCustomizable(std::string engineValue) {
        bridge().setReadAnswer("meta", "currentPresetStyle", PlatformValue::string(std::move(engineValue)));
        auto view = std::dynamic_pointer_cast<CustomizableDropDownView>(
            PlatformUtils::loadViewFromNib("CustomizableDropDownView"));
        EXPECT_TRUE(view);
        view->setFrame({20, 100, 270, 30});
        host->view()->addSubview(view);
        view->configure({"Blues", "Rock", "Jazz"}, "meta", "currentPresetStyle", false, true);
        settle();
        return view;
    }
    void edit(CustomizableDropDownView& view) {
        window->makeFirstResponder(view.textField.lock().get());
    }
    // Lists the writes since the bridge was last cleared, as parameter and text. It dereferences
    // the text, so it must be used where the writes hold strings.
    std::vector<std::string> sent() {
        std::vector<std::string> texts;
        for (const auto& write : bridge().writes()) texts.push_back(write.paramID + " " + *write.value.stringValue());
        return texts;
    }
};

TEST_F(CustomizableDropDownTest, EngineValuesChooseTheListOrTheField) {
    auto view = addCustomizable("");
    auto dropDown = view->dropDownView.lock();
    auto field = view->textField.lock();
    auto button = view->customButton.lock();
    EXPECT_TRUE(dropDown->isEnabled);
    EXPECT_EQ(button->cell().highlightsBy, 1);
    EXPECT_EQ(title(*dropDown), "");
    EXPECT_FALSE(dropDown->isHidden());
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(button->attributedTitle().color, kit::Color::white());
    EXPECT_EQ(button->attributedTitle().font.pointSize, 12);

    // The button title in this colour signals that the custom field is in use; white signals the
    // list.
    const kit::Color highlighted = kit::Color::rgb255(252, 176, 48);
    bridge().push("meta", "currentPresetStyle", StringParamValue{"Swamp Pop"});
    settle();
    EXPECT_TRUE(dropDown->isHidden());
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(field->stringValue(), "Swamp Pop");
    EXPECT_EQ(button->attributedTitle().color, highlighted);
    EXPECT_EQ(button->attributedTitle().string, "Custom");

    // The custom button toggles between the two and sends nothing.
    bridge().clear();
    // The first click goes from the field to the list and the second goes back. This is a change
    // of display, so no value may be written.
    button->performClick();
    EXPECT_FALSE(dropDown->isHidden());
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(button->attributedTitle().color, kit::Color::white());
    button->performClick();
    EXPECT_TRUE(dropDown->isHidden());
    EXPECT_EQ(button->attributedTitle().color, highlighted);
    EXPECT_TRUE(bridge().writes().empty());

    // The field is showing at this point, so a name from the list must bring the list back by
    // itself.
    bridge().push("meta", "currentPresetStyle", StringParamValue{"Rock"});
    settle();
    EXPECT_FALSE(dropDown->isHidden());
    EXPECT_EQ(title(*dropDown), "Rock");
}

TEST_F(CustomizableDropDownTest, TypedTextIsSentOncePerEdit) {
    // Odd is not in the list, so the text field is visible from the start and can be edited.
    auto view = addCustomizable("Odd");
    auto field = view->textField.lock();
    kit::EventInjector input(*window);

    // Return sends once; the end of editing that follows sends nothing.
    bridge().clear();
    edit(*view);
    input.type("Gospel");
    input.keyDown(kReturnKey, "\r");
    // One entry exactly: a second write from the end of editing would lengthen the list.
    EXPECT_EQ(sent(), std::vector<std::string>{"currentPresetStyle Gospel"});
    // The inner drop-down takes over the sent text as its title, although the name is not among
    // its choices.
    EXPECT_EQ(title(*view->dropDownView.lock()), "Gospel");
    EXPECT_FALSE(view->shouldSendValueToEngine);
    EXPECT_FALSE(field->isBeingEdited());

    // Leaving the field sends too; leaving it unchanged sends nothing.
    bridge().clear();
    edit(*view);
    input.type("Soul");
    // Taking the focus away ends the edit and sends the text. The second edit below types nothing,
    // so the write list must keep a single entry.
    window->makeFirstResponder(nullptr);
    edit(*view);
    window->makeFirstResponder(nullptr);
    EXPECT_EQ(sent(), std::vector<std::string>{"currentPresetStyle Soul"});

    // Without a binding, Return sends nothing.
    auto unbound = std::dynamic_pointer_cast<CustomizableDropDownView>(
        PlatformUtils::loadViewFromNib("CustomizableDropDownView"));
    unbound->setFrame({20, 150, 270, 30});
    host->view()->addSubview(unbound);
    // This view was not configured, so the delegate and the visibility of the field are set by
    // hand. Return then reaches the view's own handling, which has no parameter to write to.
    unbound->textField.lock()->setDelegate(unbound);
    unbound->textField.lock()->setHidden(false);
    bridge().clear();
    edit(*unbound);
    input.type("Loose");
    input.keyDown(kReturnKey, "\r");
    EXPECT_TRUE(bridge().writes().empty());
}

TEST_F(CustomizableDropDownTest, TheFieldRefusesWhatCannotBeStored) {
    auto view = addCustomizable("Odd");
    auto field = view->textField.lock();
    kit::EventInjector input(*window);
    edit(*view);
    // The longest text that fits: 63 bytes are taken, and the next byte is refused without
    // changing the field.
    const std::string sixtyThree(63, 'a');
    input.type(sixtyThree);
    input.type("b");
    EXPECT_EQ(field->stringValue(), sixtyThree) << "a 64th byte";

    // Each text is short enough to fit, so the content must cause the refusal. The byte ff cannot
    // occur in UTF-8, and c3 opens a two-byte character whose second byte is absent here.
    const std::vector<std::pair<const char*, std::string>> pastes{
        {"a control character", "x\ty"},
        {"a delete character", std::string("x\x7fy")},
        {"invalid UTF-8", std::string("x\xff")},
        {"a cut-off sequence", std::string("x\xc3")},
    };
    for (const auto& [name, text] : pastes) {
        SCOPED_TRACE(name);
        // Selecting everything makes the paste a replacement of the 63 bytes. Without it the paste
        // would be refused for its length and the content check would go untested.
        kit::Application::shared().sendAction("selectAll:", nullptr, nullptr);
        kit::Pasteboard::general().setString(text);
        kit::Application::shared().sendAction("paste:", nullptr, nullptr);
        EXPECT_EQ(field->stringValue(), sixtyThree);
    }
    kit::Application::shared().sendAction("selectAll:", nullptr, nullptr);
    kit::Pasteboard::general().setString("Crème brûlée");
    kit::Application::shared().sendAction("paste:", nullptr, nullptr);
    // Accented letters are valid UTF-8 and are accepted, then sent unchanged.
    EXPECT_EQ(field->stringValue(), "Crème brûlée");
    bridge().clear();
    input.keyDown(kReturnKey, "\r");
    EXPECT_EQ(sent(), std::vector<std::string>{"currentPresetStyle Crème brûlée"});

    // Text put into the field by other means is checked again before it is sent.
    edit(*view);
    // Typing first makes this a changed edit, since an unchanged one sends nothing anyway. Setting
    // the text from code then gets a line break past the check made while typing.
    input.type("x");
    field->setStringValue("bad\nline");
    bridge().clear();
    captureStandardOutput();
    input.keyDown(kReturnKey, "\r");
    // Asks for some message without fixing its wording; what matters is that nothing is written.
    EXPECT_NE(capturedStandardOutput(), "");
    EXPECT_TRUE(bridge().writes().empty());
}

// ---- the asset selector ----

TEST_F(DropDownTest, AssetSelectorReportsTheChosenIndex) {
    // Connected by hand: the selector owns the place in the window, the nib's drop-down sits
    // inside it, and the journal listens to the selector and not to the drop-down.
    auto selector = kit::make<AssetSelectorView>(kit::Rect{20, 100, 200, 30});
    auto dropDown = std::dynamic_pointer_cast<DropDownView>(PlatformUtils::loadViewFromNib("DropDownView"));
    selector->addSubview(dropDown);
    selector->dropDownView = dropDown;
    selector->indexDelegate = journal;

    captureStandardOutput();
    selector->processAssetData();
    EXPECT_EQ(capturedStandardOutput(), "!!!AssetSelectorView.processAssetData: Logic Error: self.assetData is nil!!!\n");

    // The first text of an entry becomes the menu name. The second does not appear in the menu.
    selector->assetData = std::vector<AssetSelectorEntry>{{"Crunch", "crunch"}, {"Tweed", "tweed"}, {"Bright Boost", "bright"}};
    // With the flag set, adding the selector to the host view must do the configuration itself:
    // the names reach the drop-down and the flag is cleared without another call to
    // processAssetData.
    selector->isWaitingForConfiguration = true;
    host->view()->addSubview(selector);
    EXPECT_FALSE(selector->isWaitingForConfiguration);
    EXPECT_EQ(dropDown->menuItemNames(), (std::vector<std::string>{"Crunch", "Tweed", "Bright Boost"}));

    dropDown->setDropDownEnabled(true);
    auto& chosen = expectMenu().choose("Bright Boost");
    openMenu(*dropDown);
    ASSERT_EQ(chosen.shown().size(), 3u);
    EXPECT_EQ(chosen.shown()[1].title, "Tweed");
    // The report carries the selector's name and not DropDownView, so the choice passed through
    // the selector. The drop-down has no parameter here, hence no write.
    EXPECT_EQ(journal->calls, std::vector<std::string>{"index 2 AssetSelectorView"});
    EXPECT_TRUE(bridge().writes().empty());
}

}  // namespace
