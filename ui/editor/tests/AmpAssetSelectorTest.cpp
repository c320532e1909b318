/*
 * Drives the amp selector in a real window against a bridge that stands for the engine: it answers
 * reads, pushes values and records writes. Engine values travel from a push through the registry
 * to the knob, switch, lamps and captions; user input travels the other way, from injected mouse
 * events through the selector to the recorded writes. A press opens an edit during which engine
 * values are refused, so many tests check that it closes again. Tests that use several selectors
 * in turn unregister the old one first, because a registered selector goes on receiving pushes.
 * The last tests render the window and check pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "AmpAssetSelectorConfiguration.h"
#include "AmpAssetSelectorViewController.h"
#include "AppDataModel.h"
#include "AppSpecificUtils.h"
#include "EditorTestSupport.h"
#include "EngineInterfaceParamIDs.h"
#include "EventInjector.h"
#include "ImageView.h"
#include "RenderedImage.h"
#include "Screenshot.h"
#include "TestPaths.h"

namespace {

using IDs = EngineInterfaceParamIDs;
using Selector = AmpAssetSelectorViewController;
using SelectorRef = std::shared_ptr<Selector>;
using kit::Color;

// Device IDs given as the answers for the last connected and the current device. The first selects
// the acoustic labels and colours, the second the electric ones.
constexpr int64_t kAcousticID = 0x240003;
constexpr int64_t kElectricID = 0x240002;
const char* const kAmpGroup = "QorGroupAmp";
const char* const kAmpParam = "graphSlot_AssetEngineID";
// In the acoustic family the switch sets this integer, 0 to 2, while the knob alone chooses the
// amp. In the standard family the switch chooses the amp's bank.
const char* const kImagerGroup = "QorGroupStereoImagerAcoustic";
const char* const kImagerParam = "StereoImagerType";

// The lamps' fill colours (resources/src/make_control_images.py).
const Color kOff = Color::rgb255(44, 38, 34);
// Green, blue and red belong to banks 0, 1 and 2 of the standard family in that order; the
// acoustic family lights red for every type.
const Color kGreen = Color::rgb255(40, 210, 80);
const Color kBlue = Color::rgb255(40, 120, 255);
const Color kRed = Color::rgb255(240, 40, 30);
// The knobs' pointer colour and the two pages the selector sits on.
const Color kPointer = Color::rgb255(248, 227, 199);
const Color kStandardPage = Color::rgb255(248, 227, 199);
const Color kAcousticPage = Color::rgb255(141, 106, 73);

// The contrast ratio of two colours (1 for the same colour, 21 for black on white).
double contrast(const Color& a, const Color& b) {
    // Each channel, from 0 to 1, is made linear before weighting. The weights add up to 1, so
    // white has luminance 1 and black 0, which gives 1.05 / 0.05 = 21 below.
    const auto luminance = [](const Color& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the result does not depend on the order of the arguments
    // and is never below 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Clockwise degrees from straight up of `to` seen from `from`, both counted from the top left.
double clockwiseAngle(double fromX, double fromY, double toX, double toY) {
    // The arguments are x first and y second, the reverse of the usual atan2 call, so that zero is
    // straight up and angles grow clockwise. The y difference is flipped because y counts
    // downwards here. A point 10 to the right gives atan2(10, 0) = 90; one 10 to the left gives
    // -90, which becomes 270.
    const double degrees = std::atan2(toX - fromX, fromY - toY) * 180 / M_PI;
    return degrees < 0 ? degrees + 360 : degrees;
}

// The helpers that push values or inject input end with settle(), so a test can check the selector
// directly after calling them.
class AmpAssetSelectorTest : public EditorScreenTest {
public:
    void SetUp() override {
        // The base class comes first, because the window and the resource folder used below are
        // its own.
        EditorScreenTest::SetUp();
        // The lamp pictures must be in the test's resource folder before a selector is made, since
        // the selector takes its lamp images from named files. copy_file throws when a source is
        // missing or a target already exists, which fails the test here.
        for (const char* image : {"LEDAmpOff.png", "LEDAmpBlue.png", "LEDAmpGreen.png", "LEDAmpRed.png"})
            std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "images" / image,
                                       resourceFolder() / "images" / image);
        window->setFrame({100, 200, 460, 220}, true);
    }

    // A selector of the family, made the way the editor page makes it: the scene instantiated
    // with the last connected device answered, the record given before the view loads, the view
    // shown in the window.
    SelectorRef makeSelector(AmpSelectorFamily family, int64_t lastConnectedID = -2) {
        // -2 means that no ID was given, and the family's own device is used. 0 cannot serve as
        // the marker because the label test passes it as a real answer.
        if (lastConnectedID == -2) lastConnectedID = family == AmpSelectorFamily::acoustic ? kAcousticID : kElectricID;
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(lastConnectedID));
        const AmpAssetSelectorModule module = ampAssetSelectorModule(family);
        auto selector =
            std::dynamic_pointer_cast<Selector>(kit::UiRegistry::shared().instantiateScene("Editor", module.sceneName));
        EXPECT_TRUE(selector);
        selector->configurationData = module.configuration;
        // Together with the record this lets the selector configure itself when viewPointer()
        // loads the view on the next line. Without the two, processConfigurationData has to be
        // called by hand, as the late configuration test does.
        selector->isWaitingForConfiguration = true;
        host->view()->addSubview(selector->viewPointer());
        settle();
        // Lets the opening animations run out, so that later checks of alpha and pixels start from
        // a resting state.
        advance(0.5);
        return selector;
    }

    // Shows an engine value through the registry, as the engine pushes it.
    void engineShows(const std::string& asset) {
        // A push takes the group first and the parameter second, while the selector's set takes
        // the parameter first. The status must be 0, so this also fails when an edit was left
        // open, for the selector would answer 2.
        EXPECT_EQ(bridge().push(kAmpGroup, kAmpParam, StringParamValue{asset}), 0);
        settle();
    }

    // A press on the knob image, drags upwards by the travels, and the release unless told not to.
    void turnKnob(const Selector& selector, const std::vector<double>& travels, bool release = true) {
        advance(1);
        kit::EventInjector input(*window);
        const kit::Point start = centreOf(*selector.knob->knobImageView.lock());
        input.mouseDown(start);
        // The travels are relative to one another and y grows upwards: 33 followed by -33 ends at
        // the starting point. With no travels the helper is a plain press.
        double y = start.y;
        for (double travel : travels) input.drag({start.x, y += travel});
        // Without the release the selector stays held, and the caller has to send the mouseUp
        // itself.
        if (release) input.mouseUp({start.x, y});
        settle();
    }

    // The horizontal counterpart of turnKnob. It grips the thumb wherever it now stands, so the
    // travels count from the current position; a negative one goes left.
    void dragSwitch(const Selector& selector, const std::vector<double>& travels) {
        advance(1);
        kit::EventInjector input(*window);
        const kit::Point start = centreOf(*selector.switchView->thumb.lock());
        input.mouseDown(start);
        double x = start.x;
        for (double travel : travels) input.drag({x += travel, start.y});
        input.mouseUp({x, start.y});
        settle();
    }

    void click(const kit::View& view) {
        clickCentre(view);
        settle();
    }

    // The values sent, as "<operation> <value>", and forgotten.
    std::vector<std::string> sends() {
        // Each entry reads operation, group, value, for example "setIntegerValue
        // QorGroupStereoImagerAcoustic 1". The parameter ID is left out.
        std::vector<std::string> result;
        for (const auto& call : bridge().writes()) {
            EXPECT_EQ(call.onDevice, false);
            // A string value is used as it is, and any other value is written as an integer. The
            // fallback is an argument, so integerValue() is called for strings as well.
            const std::string value = call.value.stringValue().value_or(std::to_string(call.value.integerValue()));
            result.push_back(call.operation + " " + call.groupID + " " + value);
        }
        // Clearing makes every call report only what was sent since the one before.
        bridge().clear();
        return result;
    }

    // The tests compare the returned pointer with the selector's own lamp images, so a lamp counts
    // as lit only when it shows that very object, not a lookalike.
    static std::shared_ptr<const kit::Image> lamp(const PositionIndicatorButton& indicator) {
        return indicator.indicatorImage.lock()->image();
    }

    static kit::AttributedString title(const PositionIndicatorButton& indicator) {
        return indicator.indicatorTitle.lock()->attributedStringValue();
    }
};

// ---- the tables ----

TEST_F(AmpAssetSelectorTest, TablesMapEveryIdentifierBothWaysAndAgreeWithTheShippedCatalogue) {
    // This is the shipped catalogue, so an identifier that is in the selector's tables but not
    // among the shipped assets fails below.
    buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
    // The bank is the expected switch position, and an identifier's index in ids is the expected
    // knob position.
    struct Table {
        AmpSelectorFamily family;
        int64_t bank;
        std::vector<std::string_view> ids;
    };
    const std::vector<Table> tables{
        {AmpSelectorFamily::standard, 0, {Selector::modernAssets.begin(), Selector::modernAssets.end()}},
        {AmpSelectorFamily::standard, 1, {Selector::boutiqueAssets.begin(), Selector::boutiqueAssets.end()}},
        {AmpSelectorFamily::standard, 2, {Selector::classicAssets.begin(), Selector::classicAssets.end()}},
        {AmpSelectorFamily::acoustic, 0, {Selector::acousticAssets.begin(), Selector::acousticAssets.end()}}};
    std::set<std::string_view> distinct;
    for (const auto& table : tables) {
        const auto other = table.family == AmpSelectorFamily::standard ? AmpSelectorFamily::acoustic
                                                                       : AmpSelectorFamily::standard;
        for (size_t p = 0; p < table.ids.size(); ++p) {
            const std::string_view id = table.ids[p];
            SCOPED_TRACE(std::string(id));
            distinct.insert(id);
            // The lookup has to give back the very bank and index under which the table lists the
            // identifier. For the acoustic family the bank is always 0.
            EXPECT_EQ(Selector::positionOfAsset(id, table.family),
                      (Selector::AssetPosition{table.bank, static_cast<int64_t>(p)}));
            EXPECT_FALSE(Selector::positionOfAsset(id, other)) << "each family knows only its own identifiers";
            EXPECT_TRUE(catalog().assetParamsForAssetEngineID(std::string(id))) << "not an asset of the catalogue";
        }
    }
    // The 29 are 5 acoustic identifiers and 24 in the three standard banks. One listed twice would
    // shrink the set, and its lookup could give only one of its two places.
    EXPECT_EQ(distinct.size(), 29u);
    EXPECT_FALSE(Selector::positionOfAsset("", AmpSelectorFamily::standard));

    // The MIDI processor is given the same tables.
    const auto lists = Selector::assetLists();
    // The entry at boutique position 2 is the one the gesture test sends by clicking knob
    // indicator 2 in that bank, so a shifted table shows up in both.
    EXPECT_EQ(lists.boutique[2], "Qor30_BoutiqueLead");
    EXPECT_EQ(lists.acoustic.size(), 5u);
}

// Pushes each identifier of a family in turn through one selector, so every value also has to undo
// the lamp and the title that the one before it set.
TEST_F(AmpAssetSelectorTest, EveryIdentifierFromTheEngineSetsBankKnobAndLamp) {
    for (const auto family : {AmpSelectorFamily::standard, AmpSelectorFamily::acoustic}) {
        const bool acoustic = family == AmpSelectorFamily::acoustic;
        auto selector = makeSelector(family);
        ASSERT_TRUE(selector->knob && selector->switchView);
        // One indicator per knob position: 5 acoustic types, or 8 in a standard bank. The switch
        // has 3 positions in both families.
        ASSERT_EQ(selector->knobPositionIndicatorButtons.size(), acoustic ? 5u : 8u);
        ASSERT_EQ(selector->switchPositionIndicatorButtons.size(), 3u);
        // Indexed by bank. The acoustic list has a single entry because that family has a single
        // table.
        const std::vector<std::shared_ptr<const kit::Image>> litByBank =
            acoustic ? std::vector{selector->currentTypeLEDOnImageRed}
                     : std::vector{selector->currentTypeLEDOnImageGreen, selector->currentTypeLEDOnImageBlue,
                                   selector->currentTypeLEDOnImageRed};
        // Two null images would compare equal in the lamp check below, so the lit images must
        // really be loaded before it can prove anything.
        for (const auto& lit : litByBank) ASSERT_TRUE(lit && !lit->isPlaceholder());
        // Kept for the acoustic case, where an amp value must leave the switch at the position it
        // had before the pushes.
        int64_t imagerPosition = selector->switchView->currentPositionIndex;
        const std::vector<std::vector<std::string_view>> tables =
            acoustic ? std::vector<std::vector<std::string_view>>{{Selector::acousticAssets.begin(),
                                                                   Selector::acousticAssets.end()}}
                     : std::vector<std::vector<std::string_view>>{
                           {Selector::modernAssets.begin(), Selector::modernAssets.end()},
                           {Selector::boutiqueAssets.begin(), Selector::boutiqueAssets.end()},
                           {Selector::classicAssets.begin(), Selector::classicAssets.end()}};
        for (size_t bank = 0; bank < tables.size(); ++bank) {
            for (size_t p = 0; p < tables[bank].size(); ++p) {
                const std::string id(tables[bank][p]);
                SCOPED_TRACE(id);
                engineShows(id);
                EXPECT_EQ(selector->knob->currentPositionIndex, static_cast<int64_t>(p));
                // The angle depends on the position alone, so all three standard banks use the
                // same table of degrees.
                EXPECT_EQ(selector->knob->currentDegrees, selector->configurationData->knobPositionData[p]);
                EXPECT_EQ(selector->switchView->currentPositionIndex,
                          acoustic ? imagerPosition : static_cast<int64_t>(bank))
                    << "the acoustic switch is the imager's";
                // Exactly one lamp is lit, in the colour of the bank, and all others show the off
                // image. Titles in the standard layout are bold throughout; in the acoustic layout
                // only the selected one is.
                for (const auto& indicator : selector->knobPositionIndicatorButtons) {
                    const bool selected = indicator->index == static_cast<int64_t>(p);
                    EXPECT_EQ(lamp(*indicator), selected ? litByBank[bank] : selector->currentTypeLEDOffImage);
                    EXPECT_EQ(title(*indicator).font.bold, selected || !acoustic);
                }
                EXPECT_EQ(selector->lastAsset, id);
                EXPECT_EQ(selector->currentAsset, id);
            }
        }
        // Checked once for all the pushes of the family, since nothing has cleared the record
        // since the selector was made.
        EXPECT_TRUE(sends().empty()) << "showing an engine value never sends it back";
        // A selector that stayed registered would also receive the identifiers of the next family.
        selector->unregisterFromParamValueServer();
        selector->view()->removeFromSuperview();
    }
}

TEST_F(AmpAssetSelectorTest, AnEngineValueShowsItsBankAndTypeAndAnUnknownOneChangesNothing) {
    auto selector = makeSelector(AmpSelectorFamily::standard);
    engineShows("Qor10_Modern");
    // The table decides, not the wording of the identifier: despite its name this one is entry 3
    // of the classic bank, so the switch goes to 2 and the lamp is red.
    EXPECT_EQ(selector->switchView->currentPositionIndex, 2);
    EXPECT_EQ(selector->knob->currentPositionIndex, 3);
    EXPECT_EQ(lamp(*selector->knobPositionIndicatorButtons[3]), selector->currentTypeLEDOnImageRed);
    // The caption of the current bank is bold and black, and those of the other banks are regular
    // in a lighter brown.
    const auto classic = title(*selector->switchPositionIndicatorButtons[2]);
    EXPECT_EQ(classic.string, "CLASSIC");
    EXPECT_TRUE(classic.font.bold);
    EXPECT_EQ(classic.color, Color::black());
    const auto modern = title(*selector->switchPositionIndicatorButtons[0]);
    EXPECT_FALSE(modern.font.bold);
    EXPECT_EQ(modern.color, Color::rgb255(123, 97, 67));
    EXPECT_TRUE(sends().empty());

    auto acoustic = makeSelector(AmpSelectorFamily::acoustic);
    engineShows("Qor10_Aco_Tube1LE");  // both selectors are registered: each shows its own
    struct Row {
        SelectorRef selector;
        const char* id;
    };
    // One identifier that neither family knows, and one of each family given to the selector of
    // the other.
    for (const auto& row : std::vector<Row>{{selector, "NoSuchAmp"},
                                            {selector, "Qor10_Aco_Nylon1LE"},
                                            {acoustic, "Qor10_Modern"}}) {
        SCOPED_TRACE(row.id);
        // The state is saved before the call, because an unknown identifier must leave the knob,
        // the switch and both remembered assets as they were.
        const std::string before = row.selector->currentAsset;
        const int64_t knob = row.selector->knob->currentPositionIndex;
        const int64_t bank = row.selector->switchView->currentPositionIndex;
        captureStandardOutput();
        // Called directly and not through a push, so the printed line can only come from this one
        // selector.
        row.selector->configureUIForAssetIdentifier(row.id);
        EXPECT_EQ(capturedStandardOutput(),
                  "!!!AmpAssetSelectorViewController.configureUIForAssetIdentifier: unrecognized Asset Identifier!!!\n");
        EXPECT_EQ(row.selector->currentAsset, before);
        EXPECT_EQ(row.selector->lastAsset, before);
        EXPECT_EQ(row.selector->knob->currentPositionIndex, knob);
        EXPECT_EQ(row.selector->switchView->currentPositionIndex, bank);
    }
    // Each selector still holds the last value of its own family, although the pushes went to both
    // of them.
    EXPECT_EQ(acoustic->currentAsset, "Qor10_Aco_Tube1LE");
    EXPECT_EQ(selector->currentAsset, "Qor10_Modern");
}

// ---- sends ----

TEST_F(AmpAssetSelectorTest, GesturesSendTheChosenValue) {
    using Gesture = std::function<void(AmpAssetSelectorTest&, Selector&)>;
    // Makes a gesture that clicks one indicator, on the knob or on the switch. The returned
    // function holds copies of its arguments, so it can be stored in the table and run later.
    const auto indicator = [](bool knob, size_t index) -> Gesture {
        return [=](AmpAssetSelectorTest& test, Selector& selector) {
            test.click(knob ? *selector.knobPositionIndicatorButtons[index] : *selector.switchPositionIndicatorButtons[index]);
        };
    };
    // The shown value fixes the starting bank and position; sent is the exact list of writes in
    // order, and the last two fields are where the controls must end.
    struct Row {
        const char* name;
        AmpSelectorFamily family;
        std::string shown;  // the engine's value first
        Gesture gesture;
        std::vector<std::string> sent;
        int64_t knob, switchPosition;
    };
    const auto standard = AmpSelectorFamily::standard;
    const auto acoustic = AmpSelectorFamily::acoustic;
    // A drag of 33 turns the knob one position and a drag of 25 moves the switch one. So 33 three
    // times passes acoustic positions 1, 2 and 3, with one send each, while 20 twice makes a
    // single step. In the switch rows the position within the bank is kept: from entry 7 of modern
    // the sends are entry 7 of boutique and then entry 7 of classic.
    const std::vector<Row> rows{
        {"knob clean to crunch on boutique: once, nothing more at the release", standard, "Qor10C_BJumper2",
         [](auto& test, auto& selector) { test.turnKnob(selector, {20, 20}); },
         {"setStringValue QorGroupAmp Qor10C_Mini"}, 1, 1},
        {"knob turned away and back: each position once, the release nothing", standard, "Qor10C_BJumper2",
         [](auto& test, auto& selector) { test.turnKnob(selector, {33, -33}); },
         {"setStringValue QorGroupAmp Qor10C_Mini", "setStringValue QorGroupAmp Qor10C_BJumper2"}, 0, 1},
        {"switch modern to classic with the knob on flat", standard, "Qor10_Flat_V",
         [](auto& test, auto& selector) { test.dragSwitch(selector, {25, 25}); },
         {"setStringValue QorGroupAmp Qor10_Flat_B", "setStringValue QorGroupAmp Qor10_Flat"}, 7, 2},
        {"a knob indicator sends its position in the current bank", standard, "Qor10C_BJumper2",
         indicator(true, 2), {"setStringValue QorGroupAmp Qor30_BoutiqueLead"}, 2, 1},
        {"the selected knob indicator sends nothing", standard, "Qor10C_BJumper2", indicator(true, 0), {}, 0, 1},
        {"a switch indicator moves the switch and sends", standard, "Qor10_Lead", indicator(false, 0),
         {"setStringValue QorGroupAmp Qor10_Brit"}, 2, 0},
        {"acoustic switch: the imager type 1, 2, 1, 0", acoustic, "Qor10_Aco_Condenser1LE",
         [](auto& test, auto& selector) { test.dragSwitch(selector, {25, 25, -25, -25}); },
         {"setIntegerValue QorGroupStereoImagerAcoustic 1", "setIntegerValue QorGroupStereoImagerAcoustic 2",
          "setIntegerValue QorGroupStereoImagerAcoustic 1", "setIntegerValue QorGroupStereoImagerAcoustic 0"},
         0, 0},
        {"acoustic knob to position 3", acoustic, "Qor10_Aco_Condenser1LE",
         [](auto& test, auto& selector) { test.turnKnob(selector, {33, 33, 33}); },
         {"setStringValue QorGroupAmp Qor10_Aco_Dynamic1LE", "setStringValue QorGroupAmp Qor10_Aco_Tube1LE",
          "setStringValue QorGroupAmp Qor10_Aco_Nylon1LE"},
         3, 0},
        {"acoustic WIDE indicator", acoustic, "Qor10_Aco_Condenser1LE", indicator(false, 1),
         {"setIntegerValue QorGroupStereoImagerAcoustic 1"}, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto selector = makeSelector(row.family);
        engineShows(row.shown);
        // Drops whatever was recorded while the selector was set up, so that only the gesture's
        // own writes are compared.
        bridge().clear();
        row.gesture(*this, *selector);
        // The whole list is compared, so a repeated, missing or reordered send fails, and so does
        // an extra one at the release.
        EXPECT_EQ(sends(), row.sent);
        EXPECT_EQ(selector->knob->currentPositionIndex, row.knob);
        EXPECT_EQ(selector->switchView->currentPositionIndex, row.switchPosition);
        // The lamp follows the gesture at once, without an engine value coming back. Its colour is
        // that of the bank the row ends in, or red for the acoustic family.
        EXPECT_EQ(lamp(*selector->knobPositionIndicatorButtons[static_cast<size_t>(row.knob)]),
                  row.family == acoustic    ? selector->currentTypeLEDOnImageRed
                  : row.switchPosition == 0 ? selector->currentTypeLEDOnImageGreen
                  : row.switchPosition == 1 ? selector->currentTypeLEDOnImageBlue
                                            : selector->currentTypeLEDOnImageRed);
        // Whatever the gesture was, the edit must be closed afterwards, or the selector would go
        // on refusing engine values.
        EXPECT_EQ(selector->paramValueEditState.load(), ParamValueEditState::underEngineControl);
        selector->unregisterFromParamValueServer();
        selector->view()->removeFromSuperview();
    }
}

TEST_F(AmpAssetSelectorTest, IndicatorStylingFollowsTheLayout) {
    // Standard: a switch indicator click keeps the switch captions as they were until the
    // engine's value comes back.
    auto selector = makeSelector(AmpSelectorFamily::standard);
    engineShows("Qor10_Lead");
    // The engine value shown put the switch on classic, and this click moves it to modern. The
    // captions still mark classic until the push of the modern identifier below.
    click(*selector->switchPositionIndicatorButtons[0]);
    EXPECT_TRUE(title(*selector->switchPositionIndicatorButtons[2]).font.bold);
    EXPECT_FALSE(title(*selector->switchPositionIndicatorButtons[0]).font.bold);
    engineShows("Qor10_Brit");
    EXPECT_TRUE(title(*selector->switchPositionIndicatorButtons[0]).font.bold);
    // Position 7 is not the selected one, which is 2, yet its title is black: the standard layout
    // uses that colour for unselected types too.
    EXPECT_EQ(title(*selector->knobPositionIndicatorButtons[7]).color, Color::black());
    // Its view stays in the window, but the acoustic selector is added after it and so lies in
    // front and gets the clicks.
    selector->unregisterFromParamValueServer();

    // Acoustic: WIDE bold in the on colour, the tone titles in their own colour.
    auto acoustic = makeSelector(AmpSelectorFamily::acoustic);
    engineShows("Qor10_Aco_Tube1LE");
    // Unlike the standard layout, the acoustic one restyles its switch captions right after the
    // click, with no engine value in between.
    click(*acoustic->switchPositionIndicatorButtons[1]);
    const auto wide = title(*acoustic->switchPositionIndicatorButtons[1]);
    EXPECT_EQ(wide.string, "WIDE");
    EXPECT_TRUE(wide.font.bold);
    EXPECT_EQ(wide.color, Color::rgb255(248, 227, 199));
    EXPECT_EQ(title(*acoustic->switchPositionIndicatorButtons[0]).color, Color::rgb255(245, 188, 134));
    const auto tube = title(*acoustic->knobPositionIndicatorButtons[2]);
    EXPECT_EQ(tube.string, "TUBE");
    EXPECT_TRUE(tube.font.bold);
    // The colour of the tone titles is close to that of the unselected width caption, 244, 187,
    // 136 against 245, 188, 134, but it is a separate one, and the exact comparison tells them
    // apart.
    EXPECT_EQ(tube.color, Color::rgb255(244, 187, 136));
    EXPECT_FALSE(title(*acoustic->knobPositionIndicatorButtons[3]).font.bold);
}

TEST_F(AmpAssetSelectorTest, ARefusedImagerSendLeavesTheSwitchWhereTheUserPutIt) {
    auto selector = makeSelector(AmpSelectorFamily::acoustic);
    // From here on the bridge answers writes with status 3, which the selector has to treat as a
    // failed send.
    bridge().setStatus(3);
    captureStandardOutput();
    // A single drag of 25 is one step, from position 0 to 1, so exactly one failure line is
    // expected.
    dragSwitch(*selector, {25});
    EXPECT_EQ(capturedStandardOutput(),
              "!!!AmpAssetSelectorViewController.processIndex: Failed to set engine value for StereoImager!!!\n");
    // The switch is not taken back after the failure; it keeps showing the user's choice.
    EXPECT_EQ(selector->switchView->currentPositionIndex, 1);

    // Without a set delegate the amp is not sent, and the selector still counts it as sent.
    registry()->setParamValueSetDelegate(nullptr);
    // The refused imager write was still recorded. Clearing it lets the next check see only what
    // the knob does.
    bridge().clear();
    turnKnob(*selector, {33});
    EXPECT_TRUE(bridge().writes().empty());
    // One step from position 0 gives acoustic entry 1. It becomes the last asset even though no
    // write reached the bridge.
    EXPECT_EQ(selector->lastAsset, "Qor10_Aco_Dynamic1LE");
}

// ---- engine values ----

TEST_F(AmpAssetSelectorTest, SetAnswersInItsOrder) {
    // Checks the status that set returns and the line it prints for each kind of input. A held
    // selector answers 2 before anything else is looked at; after that come the pair, the type and
    // the range.
    auto acoustic = makeSelector(AmpSelectorFamily::acoustic);
    auto standard = makeSelector(AmpSelectorFamily::standard);  // in front: the press below reaches it
    const std::string unsupported = "!!!AmpAssetSelectorViewController.set received unsupported group ID: ";
    const std::string wrongType = "!!!AmpAssetSelectorViewController.set received incorrect param type for group ID: ";
    const std::string outOfRange =
        "!!!AmpAssetSelectorViewController.set received out of range value for param type for group ID: ";

    // Held: 2 for each of the five pairs, the MIDI flag included; the release opens it again.
    turnKnob(*standard, {}, false);
    // The flag given is the wrong type for the amp pair, and still the answer is 2 with no regard
    // to it: the hold is tested before the type.
    for (const auto& pair : standard->paramDefs())
        EXPECT_EQ(standard->set(pair.paramID, pair.groupID, BoolParamValue{true}, true), 2) << pair.paramID;
    // Ends the press that turnKnob left open above. Until then every row below would answer 2.
    kit::EventInjector(*window).mouseUp(centreOf(*standard->knob->knobImageView.lock()));
    settle();

    struct Row {
        // A wrong type is not always an error status: for the amp and the imager it prints a line
        // and returns 0, while the MIDI flag returns 5. An imager value out of range gives 3 and a
        // pair the selector does not handle gives 9.
        const char* name;
        SelectorRef selector;
        std::string groupID, paramID;
        ParamValue value;
        int64_t status;
        std::string line;
    };
    // The rows share the two selectors and run in order, so each one starts from the state the
    // earlier ones left.
    const std::vector<Row> rows{
        {"amp String", standard, kAmpGroup, kAmpParam, StringParamValue{"Qor10_Brit"}, 0, ""},
        {"amp of another type", standard, kAmpGroup, kAmpParam, IntegerParamValue{1}, 0,
         wrongType + "QorGroupAmp and paramID: graphSlot_AssetEngineID!!!\n"},
        {"MIDI flag Bool", standard, IDs::appSideExclusive(), IDs::midiAssignModeActive(), BoolParamValue{false}, 0, ""},
        {"MIDI flag of another type", standard, IDs::appSideExclusive(), IDs::midiAssignModeActive(),
         IntegerParamValue{1}, 5, "!!!AmpAssetSelectorViewController.set: value type is not expected type Bool!!!\n"},
        {"imager not Int", acoustic, kImagerGroup, kImagerParam, FloatParamValue{1}, 0,
         wrongType + "QorGroupStereoImagerAcoustic and paramID: StereoImagerType!!!\n"},
        {"imager 3", acoustic, kImagerGroup, kImagerParam, IntegerParamValue{3}, 3,
         outOfRange + "QorGroupStereoImagerAcoustic and paramID: StereoImagerType!!!\n"},
        {"imager -1 is out of range as unsigned", acoustic, kImagerGroup, kImagerParam, IntegerParamValue{-1}, 3,
         outOfRange + "QorGroupStereoImagerAcoustic and paramID: StereoImagerType!!!\n"},
        {"imager 2", acoustic, kImagerGroup, kImagerParam, IntegerParamValue{2}, 0, ""},
        {"another pair", standard, "QorGroupAmp", "Gain", FloatParamValue{1}, 9,
         unsupported + "QorGroupAmp and/or paramID: Gain!!!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Captured row by row, so a line printed by a neighbouring row cannot hide a missing one.
        captureStandardOutput();
        EXPECT_EQ(row.selector->set(row.paramID, row.groupID, row.value, true), row.status);
        EXPECT_EQ(capturedStandardOutput(), row.line);
        settle();
    }
    // The first row's value has survived the wrongly typed one and all later rows.
    EXPECT_EQ(standard->currentAsset, "Qor10_Brit");
    EXPECT_EQ(acoustic->switchView->currentPositionIndex, 2) << "imager 2 moved the acoustic switch";
    EXPECT_TRUE(title(*acoustic->switchPositionIndicatorButtons[2]).font.bold);

    // A preset change and a connection re-read the engine.
    for (const char* event : {"presetDidChange", "engineInterfaceConnectedToDevice"}) {
        SCOPED_TRACE(event);
        // Always differs from the asset now shown: the first round goes from the value of the
        // table to one asset, and the second round goes on to the other. A selector that did not
        // read again would therefore be noticed.
        const std::string next = standard->currentAsset == "Qor10_Lead" ? "Qor30_Stealth" : "Qor10_Lead";
        // The event itself carries only a true flag, so the new asset can reach the selector only
        // by a fresh read of this answer.
        bridge().setReadAnswer(kAmpGroup, kAmpParam, PlatformValue::string(next));
        // The comparison becomes the integer 1 for the preset change and 0 for the connection. The
        // switch stands at 2 before the loop, so each event has to move it.
        bridge().setReadAnswer(kImagerGroup, kImagerParam, PlatformValue::integer(std::string(event) == "presetDidChange"));
        EXPECT_EQ(standard->set(event, "systemState", BoolParamValue{true}, true), 0);
        EXPECT_EQ(acoustic->set(event, "systemState", BoolParamValue{true}, true), 0);
        settle();
        EXPECT_EQ(standard->currentAsset, next);
        EXPECT_EQ(acoustic->switchView->currentPositionIndex, std::string(event) == "presetDidChange" ? 1 : 0);
    }
    // An imager value out of range from the engine prints its line and moves nothing.
    bridge().setReadAnswer(kImagerGroup, kImagerParam, PlatformValue::integer(-1));
    // Here the bad value comes from a read and not from set, and the line names
    // updateValuesFromEngine instead.
    captureStandardOutput();
    acoustic->updateValuesFromEngine();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!AmpAssetSelectorViewController.updateValuesFromEngine received out of range value for param type "
              "for group ID: QorGroupStereoImagerAcoustic and paramID: StereoImagerType!!!\n");
    settle();
    // Still the position that the connection event gave it.
    EXPECT_EQ(acoustic->switchView->currentPositionIndex, 0);
    // Nothing cleared the record during this test, so this covers every value above and also the
    // press without travel.
    EXPECT_TRUE(sends().empty());
}

TEST_F(AmpAssetSelectorTest, ASwitchDisabledDuringAPressStillClosesTheBracket) {
    auto selector = makeSelector(AmpSelectorFamily::standard);
    kit::EventInjector input(*window);
    const kit::Point thumb = centreOf(*selector->switchView->thumb.lock());
    // Keeps this press apart in time from the setup.
    advance(1);
    input.mouseDown(thumb);
    // The press alone, without a drag, is enough to hold the selector.
    EXPECT_EQ(selector->set(kAmpParam, kAmpGroup, StringParamValue{"Qor10_Lead"}, true), 2);
    // A disabled switch could ignore the release. The edit must be closed even so, or this
    // selector would answer 2 to every later engine value.
    selector->switchView->isEnabled = false;
    input.mouseUp(thumb);
    // The same call as before the release, now accepted, so only the end of the press can have
    // made the difference.
    EXPECT_EQ(selector->set(kAmpParam, kAmpGroup, StringParamValue{"Qor10_Lead"}, true), 0);
    settle();
    EXPECT_EQ(selector->currentAsset, "Qor10_Lead");

    // A second press while one is open is refused and changes nothing.
    EXPECT_TRUE(selector->beginUserEdit("theKnob"));
    // The refused edit needs no end of its own: one endUserEdit closes the first edit and returns
    // control to the engine.
    EXPECT_FALSE(selector->beginUserEdit("theSwitch"));
    selector->endUserEdit();
    EXPECT_EQ(selector->paramValueEditState.load(), ParamValueEditState::underEngineControl);
}

// ---- MIDI assign, labels, teardown ----

TEST_F(AmpAssetSelectorTest, MidiAssignModeFadesTheLaunchersAndReenablesTheControls) {
    // The two families share this code path and differ only in the titles that the launchers show.
    struct Row {
        AmpSelectorFamily family;
        const char* knobTitle;
        const char* switchTitle;
    };
    for (const auto& row : {Row{AmpSelectorFamily::standard, "Amp Type", "Amp Category"},
                            Row{AmpSelectorFamily::acoustic, "Tone Select", "Stereo Imager"}}) {
        SCOPED_TRACE(row.knobTitle);
        auto selector = makeSelector(row.family);
        // Holds strong references to the containers, which the selector's outlets refer to weakly,
        // so the checks can use them without locking each time.
        struct Launcher {
            std::shared_ptr<MidiAssignViewLauncher> launcher;
            std::shared_ptr<kit::View> container;
            const char* paramID;
            const char* title;
        };
        const std::vector<Launcher> launchers{
            {selector->assignViewLauncherKnob, selector->midiAssignViewLauncherContainerKnob.lock(),
             QorDeviceSpecificMidiProcessor::ampTypeKnobParamID, row.knobTitle},
            {selector->assignViewLauncherSwitch, selector->midiAssignViewLauncherContainerSwitch.lock(),
             QorDeviceSpecificMidiProcessor::ampBankSwitchParamID, row.switchTitle}};
        for (const auto& entry : launchers) {
            ASSERT_TRUE(entry.launcher);
            EXPECT_EQ(entry.launcher->mode, MidiAssignViewMode::assignModeDeviceSpecific);
            ASSERT_TRUE(entry.launcher->dataAssignModeDeviceSpecific);
            EXPECT_EQ(entry.launcher->dataAssignModeDeviceSpecific->groupID, "AmpAssetSelectorView");
            EXPECT_EQ(entry.launcher->dataAssignModeDeviceSpecific->paramID, entry.paramID);
            // The launcher's pair must be one the MIDI processor handles; otherwise a learned
            // controller would have no effect.
            EXPECT_TRUE(QorDeviceSpecificMidiProcessor::understands("AmpAssetSelectorView", entry.paramID));
            EXPECT_EQ(entry.launcher->dataAssignModeDeviceSpecific->targetTitle, entry.title);
            // The selector itself presents the assignment view, through a weak reference, so the
            // launcher does not keep it alive.
            EXPECT_EQ(entry.launcher->controllerForPresenting.lock(), selector);
            EXPECT_TRUE(entry.container->isHidden());
        }

        // The mode arrives as an ordinary value for the app-side pair, by the same set that
        // receives engine values.
        EXPECT_EQ(selector->set(IDs::midiAssignModeActive(), IDs::appSideExclusive(), BoolParamValue{true}, true), 0);
        settle();
        for (const auto& entry : launchers) EXPECT_FALSE(entry.container->isHidden());
        // The containers are unhidden at once and then fade in. Halfway through these 0.3 seconds
        // the alpha lies strictly between 0 and 1, and at the end it is 1.
        advance(0.15);
        EXPECT_GT(launchers[0].container->presentationAlpha(), 0.0);
        EXPECT_LT(launchers[0].container->presentationAlpha(), 1.0);
        advance(0.15);
        for (const auto& entry : launchers) EXPECT_EQ(entry.container->presentationAlpha(), 1.0);

        // The page disables the controls in MIDI-assign mode; leaving it enables them again.
        selector->knob->isEnabled = false;
        // The page's part is played by hand: both controls are switched off, and the knob is faded
        // inside an animation group.
        selector->switchView->isEnabled = false;
        kit::AnimationContext::runAnimationGroup(
            [&](kit::AnimationContext& context) { selector->knob->showDisabledAppearance(context); });
        // The fade to the disabled look has to finish first, so that the alpha of 1 checked
        // further down shows a real return.
        advance(0.3);
        EXPECT_EQ(selector->set(IDs::midiAssignModeActive(), IDs::appSideExclusive(), BoolParamValue{false}, true), 0);
        settle();
        EXPECT_TRUE(selector->knob->isEnabled);
        EXPECT_TRUE(selector->switchView->isEnabled);
        for (const auto& entry : launchers) EXPECT_FALSE(entry.container->isHidden()) << "hidden when the fade ends";
        // The containers stay unhidden while they fade out, since hiding them at once would cut
        // the animation short. They are hidden only when it has ended.
        advance(0.3);
        for (const auto& entry : launchers) EXPECT_TRUE(entry.container->isHidden());
        EXPECT_EQ(selector->knob->knobImageView.lock()->presentationAlpha(), 1.0);

        // A page opened in MIDI-assign mode shows them at the first engine read.
        midiManager().isInMidiAssignmentMode = true;
        // No flag is passed to set here. The selector has to ask the MIDI manager for the mode
        // while it reads the engine.
        selector->updateValuesFromEngine();
        settle();
        advance(0.3);
        for (const auto& entry : launchers) EXPECT_FALSE(entry.container->isHidden());
        // The manager outlives this selector, so the mode is reset, or the next family would not
        // start with hidden launchers.
        midiManager().isInMidiAssignmentMode = false;
        selector->unregisterFromParamValueServer();
        selector->view()->removeFromSuperview();
    }
}

TEST_F(AmpAssetSelectorTest, LabelAndKnobColoursFollowTheDevice) {
    // The expected colours come from the same function for both devices, so the test checks which
    // device was chosen and not the colours themselves.
    const auto acousticColours = AppSpecificUtils::knobColors("", kAcousticID);
    const auto electricColours = AppSpecificUtils::knobColors("", kElectricID);
    // The layout follows the scene that was made, while the label follows the device found, so a
    // row can pair the standard layout with the acoustic label.
    struct Row {
        const char* name;
        std::optional<int64_t> lastConnected;  // none: no get delegate
        int64_t current;
        bool acousticLayout;
        bool acousticLabel;
    };
    // The last connected device wins over the current one, as the electric row shows, and the
    // current one counts only when the last ID is 0. Without a get delegate neither can be read,
    // and the label stays electric although the current answer is acoustic.
    const std::vector<Row> rows{
        {"acoustic", kAcousticID, 0, true, true},
        {"electric", kElectricID, kAcousticID, false, false},
        {"last ID 0 falls back to the current one", 0, kAcousticID, false, true},
        {"no get delegate", std::nullopt, kAcousticID, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(row.current));
        // Removed before the selector is made, so that even its first reads find no delegate.
        if (!row.lastConnected) registry()->setParamValueGetDelegate(nullptr);
        auto selector = makeSelector(row.acousticLayout ? AmpSelectorFamily::acoustic : AmpSelectorFamily::standard,
                                     row.lastConnected.value_or(0));
        // Follows the layout and not the label: in the fallback row the label is acoustic but this
        // is false.
        EXPECT_EQ(selector->isConnectedToQorAcoustic(), row.acousticLayout);
        const auto label = selector->ampLabel.lock();
        EXPECT_EQ(label->stringValue(), row.acousticLabel ? "TONE SELECT" : "AMP TYPE");
        EXPECT_EQ(label->textColor(), row.acousticLabel ? Color::rgb255(245, 194, 132) : Color::rgb(0, 0, 0, 0.5));
        const auto colours = row.acousticLabel ? acousticColours : electricColours;
        EXPECT_EQ(selector->knob->paramName.lock()->textColor(), colours.first);
        EXPECT_EQ(selector->knob->paramValueLabel.lock()->textColor(), colours.second);
        // The selector feeds the knob and takes its turns itself. A knob that was also bound to
        // the engine would handle the same values a second time.
        EXPECT_FALSE(selector->knob->interactsWithEngine) << "the knob stays unbound";
        EXPECT_FALSE(selector->knob->isRegistered());
        selector->unregisterFromParamValueServer();
        selector->view()->removeFromSuperview();
        // Attaches the bridge again after every row, since a row may have taken the get delegate
        // away.
        bridge().attach(registry());
    }
}

TEST_F(AmpAssetSelectorTest, ConfigurationArrivingLateOrMissingAndTeardown) {
    // Configured after the view loaded: at once. Without a record: its line, nothing built.
    auto selector =
        std::dynamic_pointer_cast<Selector>(kit::UiRegistry::shared().instantiateScene("Editor", "AmpAssetSelectorViewController"));
    // Loads the view with neither a record nor the waiting flag, so nothing is configured yet.
    host->view()->addSubview(selector->viewPointer());
    captureStandardOutput();
    selector->processConfigurationData();
    EXPECT_EQ(capturedStandardOutput(),
              "!!!AmpAssetSelectorViewController.processConfigurationData: Logic Error: self.configurationData should "
              "not be nil when this method is called!!!\n");
    // The missing record stops the method before it builds or registers anything, so a later call
    // can still do the whole job.
    EXPECT_FALSE(selector->knob);
    EXPECT_FALSE(selector->isRegistered());
    selector->configurationData = ampAssetSelectorModule(AmpSelectorFamily::standard).configuration;
    selector->processConfigurationData();
    settle();
    ASSERT_TRUE(selector->knob && selector->switchView);
    // The positions come from the configuration and replace the default pair of off and on.
    EXPECT_EQ(selector->switchView->positionData.size(), 3u);
    EXPECT_FALSE(selector->switchView->usesOffOnLabels);
    // The nib gives the image container a side of 120. The 56 shows that the configuration has
    // reached the knob through its width constraint.
    EXPECT_EQ(selector->knob->imageContainerViewWidthConstraint.lock()->constant(), 56);

    // Registered for its five pairs, the launchers for theirs; none left after the teardown.
    EXPECT_EQ(registrations(*selector), 5);
    selector->processConfigurationData();  // registered again only where it was not
    EXPECT_TRUE(selector->isRegistered());
    auto other = makeSelector(AmpSelectorFamily::standard);
    // Plain pointers into objects that the selector owns; they stay valid because it lives to the
    // end of the test.
    const std::vector<const ParamValueContainerDelegate*> containers{other.get(), other->assignViewLauncherKnob.get(),
                                                                     other->assignViewLauncherSwitch.get()};
    // Each container must have pairs to register for, or finding none of them after the teardown
    // would say nothing.
    for (const auto* container : containers) {
        EXPECT_FALSE(container->paramDefs().empty());
    }
    other->unregisterFromParamValueServer();
    // Unregistering the selector has to take both launchers along, since no call here reaches them
    // directly.
    for (const auto* container : containers) EXPECT_EQ(registrations(*container), 0);

    // A knob or switch nib without its control leaves it unbuilt without a line, and the
    // selector goes on without it.
    auto broken = std::dynamic_pointer_cast<Selector>(
        kit::UiRegistry::shared().instantiateScene("Editor", "AmpAssetSelectorViewController"));
    // A local copy, so swapping the nib names below does not affect other selectors.
    auto record = ampAssetSelectorModule(AmpSelectorFamily::standard).configuration;
    // Both nibs exist and load, but each holds the other kind of control, so the search for a knob
    // finds only a switch and the other way round.
    record.knobXIBName = "SwitchViewAmpAssetSelector";
    record.switchXIBName = "KnobViewAmpTypeSelector";
    broken->configurationData = record;
    broken->isWaitingForConfiguration = true;
    // Capturing starts before the view loads, so it covers both the failed building and all the
    // calls that follow.
    captureStandardOutput();
    host->view()->addSubview(broken->viewPointer());
    settle();
    EXPECT_FALSE(broken->knob);
    EXPECT_FALSE(broken->switchView);
    // These calls go through each path that would use the knob or the switch: an engine value,
    // both kinds of indicator and the switch itself. All must cope with the missing controls.
    broken->configureUIForAssetIdentifier("Qor10_Lead");
    broken->indexChanged(1, "KnobIndicatorButton");
    broken->indexChanged(1, "SwitchIndicatorButton");
    broken->indexChanged(1, "theSwitch");
    settle();
    EXPECT_EQ(capturedStandardOutput(), "");
    broken->unregisterFromParamValueServer();
}

// ---- threads ----

TEST_F(AmpAssetSelectorTest, EngineValuesFromAWorkerWhileTheUserTurnsTheKnob) {
    // The main thread turns the knob while workers push values, so set runs at the same time as
    // edits open and close.
    auto selector = makeSelector(AmpSelectorFamily::acoustic);
    std::vector<std::future<int64_t>> statuses;
    for (int round = 0; round < 40; ++round) {
        // The index cycles through the five acoustic types and, on the next push, through the
        // three imager widths, so all the values are valid and none can be refused for its range.
        statuses.push_back(bridge().pushFromWorker(
            kAmpGroup, kAmpParam, StringParamValue{std::string(Selector::acousticAssets[round % 5])}));
        statuses.push_back(bridge().pushFromWorker(kImagerGroup, kImagerParam, IntegerParamValue{round % 3}));
        // Even rounds turn one step up and odd rounds one step down, so the knob does not run to
        // the end of its range.
        turnKnob(*selector, {round % 2 ? -33.0 : 33.0});
    }
    for (auto& status : statuses) {
        // get() blocks the main thread without handling its events, so a push that had to wait for
        // this thread before answering would hang here.
        const int64_t value = status.get();
        // 0 means the value was taken and 2 that it met an open edit. Which of them a push gets
        // depends on timing; any other status is an error.
        EXPECT_TRUE(value == 0 || value == 2) << value;
    }
    settle();
    // A final push with no user input has to win over whatever the race left behind. It also
    // requires the status 0, which an edit still open would not give.
    engineShows("Qor10_Flat_A");
    EXPECT_EQ(selector->knob->currentPositionIndex, 4);
    EXPECT_EQ(selector->paramValueEditState.load(), ParamValueEditState::underEngineControl);
}

// ---- pictures ----

TEST_F(AmpAssetSelectorTest, LitLampsShowTheirBankColour) {
    // The test needs real rendering, so it is left out under the thread sanitizer.
    SKIP_RENDERING_UNDER_TSAN();
    window->setBackgroundColor(Color::rgb255(200, 190, 175));
    // Picture rows count from the top and window coordinates from the bottom, so y is flipped with
    // the window's height: with 220, a centre at y = 150.4 falls in row 69.
    const auto pixelOf = [&](const PositionIndicatorButton& indicator) {
        const kit::Point centre = centreOf(*indicator.indicatorImage.lock());
        return std::pair{static_cast<int>(std::floor(centre.x)),
                         static_cast<int>(std::floor(window->frame().size.height - centre.y))};
    };
    auto selector = makeSelector(AmpSelectorFamily::standard);
    const char* banks[] = {"modern", "boutique", "classic"};
    const Color lit[] = {kGreen, kBlue, kRed};
    // All three are entry 3 of their bank, so the same lamp lights each time and only its colour
    // changes.
    const std::string shown[] = {"Qor10X_Brown2", "Qor30_FLead", "Qor10_Modern"};  // hi gain in each bank
    for (int bank = 0; bank < 3; ++bank) {
        SCOPED_TRACE(banks[bank]);
        engineShows(shown[bank]);
        advance(0.3);
        const auto image = kit::renderWindow(*window);
        for (const auto& indicator : selector->knobPositionIndicatorButtons) {
            const auto [x, y] = pixelOf(*indicator);
            // Every lamp is checked, not only the lit one. A tolerance of 8 allows for slight
            // differences in drawing and still keeps the four lamp colours well apart.
            EXPECT_TRUE(image.isNear(x, y, indicator->index == 3 ? lit[bank] : kOff, 8)) << indicator->index;
        }
        kit::saveScreenshot(*window, std::string("AmpAssetSelector-") + banks[bank]);
    }
    // Removed so that the standard selector does not show in the acoustic pictures or react to
    // their values.
    selector->unregisterFromParamValueServer();
    selector->view()->removeFromSuperview();

    window->setBackgroundColor(Color::rgb255(60, 45, 35));
    auto acoustic = makeSelector(AmpSelectorFamily::acoustic);
    engineShows("Qor10_Aco_Nylon1LE");
    const char* widths[] = {"normal", "wide", "wider"};
    for (int width = 0; width < 3; ++width) {
        // The value is handed straight to this selector. The lamps must not change with the width:
        // the tone stays at position 3, so its lamp stays red for all three.
        EXPECT_EQ(acoustic->set(kImagerParam, kImagerGroup, IntegerParamValue{width}, true), 0);
        settle();
        advance(0.3);
        const auto image = kit::renderWindow(*window);
        for (const auto& indicator : acoustic->knobPositionIndicatorButtons) {
            const auto [x, y] = pixelOf(*indicator);
            EXPECT_TRUE(image.isNear(x, y, indicator->index == 3 ? kRed : kOff, 8)) << indicator->index;
        }
        kit::saveScreenshot(*window, std::string("AmpAssetSelectorAcoustic-") + widths[width]);
    }
}

// The selected bank or width caption stands out on its page at least as well as the other two.
TEST_F(AmpAssetSelectorTest, TheSelectedSwitchCaptionIsReadableOnItsPage) {
    // Works on the colours of the configuration alone; no selector is built and nothing is drawn.
    for (const auto family : {AmpSelectorFamily::standard, AmpSelectorFamily::acoustic}) {
        const bool acoustic = family == AmpSelectorFamily::acoustic;
        SCOPED_TRACE(acoustic ? "acoustic" : "standard");
        const AmpAssetSelectorConfiguration record = ampAssetSelectorModule(family).configuration;
        const Color page = acoustic ? kAcousticPage : kStandardPage;
        const double on = contrast(record.categorySwitchOnTextColor, page);
        // The selected caption needs a ratio of at least 3 to 1 of its own, so two equally faint
        // captions cannot pass the comparison below.
        EXPECT_GE(on, 3.0);
        EXPECT_GE(on, contrast(record.categorySwitchOffTextColor, page));
    }
}

// The knob's drawn pointer points at the lit lamp for every type of both families.
TEST_F(AmpAssetSelectorTest, TheKnobPointsAtTheLampOfEveryType) {
    SKIP_RENDERING_UNDER_TSAN();
    // The standard page has exactly the pointer's colour, so on it the background would be counted
    // as pointer. The dark colour keeps the two apart.
    window->setBackgroundColor(Color::rgb255(60, 45, 35));
    // Flips y as the lamp test does but keeps the fractions, since rounding to whole pixels would
    // disturb the angles.
    const auto topLeft = [&](const kit::View& view) {
        const kit::Point centre = centreOf(view);
        return std::pair{centre.x, window->frame().size.height - centre.y};
    };
    struct Family {
        AmpSelectorFamily family;
        std::vector<std::string_view> assets;
    };
    // One standard bank is enough, because the knob's angle depends on the position and not on the
    // bank.
    const Family families[] = {
        {AmpSelectorFamily::standard, {Selector::modernAssets.begin(), Selector::modernAssets.end()}},
        {AmpSelectorFamily::acoustic, {Selector::acousticAssets.begin(), Selector::acousticAssets.end()}}};
    for (const Family& row : families) {
        auto selector = makeSelector(row.family);
        const auto image = selector->knob->knobImageView.lock();
        ASSERT_TRUE(image);
        for (size_t position = 0; position < row.assets.size(); ++position) {
            SCOPED_TRACE(std::string(row.assets[position]));
            engineShows(std::string(row.assets[position]));
            // The knob and lamps must be at rest before the picture is taken, or the pointer would
            // be measured on its way.
            advance(0.5);
            const auto picture = kit::renderWindow(*window);
            const auto [knobX, knobY] = topLeft(*image);
            // The pointer's pixels inside the knob's face, averaged into one direction.
            const double face = image->frame().size.width / 2 * 0.85;
            // The face is 85 percent of half the image's width. A 56-point container with an inset
            // of 2 on each side leaves an image of 52, so the limit is 26 * 0.85 = 22.1 from the
            // centre.
            double sumX = 0, sumY = 0;
            int count = 0;
            for (int y = static_cast<int>(knobY - face); y <= static_cast<int>(knobY + face); ++y)
                for (int x = static_cast<int>(knobX - face); x <= static_cast<int>(knobX + face); ++x) {
                    // Half a pixel is added to measure from the middle of the pixel; without it
                    // all offsets would lean up and to the left.
                    const double dx = x + 0.5 - knobX, dy = y + 0.5 - knobY;
                    // The loops scan a square, so its corners outside the circle are skipped,
                    // together with all pixels that are not close to the pointer's colour.
                    if (std::hypot(dx, dy) > face || !picture.isNear(x, y, kPointer, 48)) continue;
                    sumX += dx;
                    sumY += dy;
                    ++count;
                }
            // Stops before the division below, which has no meaning when no pixel was found. A
            // handful of stray pixels is not accepted as a pointer either.
            ASSERT_GT(count, 5) << "no pointer drawn";
            // Averaging the offsets gives a point on the pointer's side of the centre, and its
            // direction is the pointer's angle.
            const double pointer = clockwiseAngle(0, 0, sumX / count, sumY / count);
            const auto [lampX, lampY] =
                topLeft(*selector->knobPositionIndicatorButtons[position]->indicatorImage.lock());
            // Measured from the same centre as the pointer, so both angles share one origin.
            const double lamp = clockwiseAngle(knobX, knobY, lampX, lampY);
            // The remainder brings the difference into -180 to 180. For 359 and 2 degrees the
            // plain difference is 357; wrapped it is -3, so they count as 3 apart.
            const double apart = std::abs(std::remainder(pointer - lamp, 360.0));
            EXPECT_LT(apart, 4.0) << "pointer at " << pointer << " degrees, lamp at " << lamp;
        }
        selector->unregisterFromParamValueServer();
        selector->view()->removeFromSuperview();
    }
}

}  // namespace
