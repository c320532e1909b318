// The factory preset grid from its toolbar scenes: titles and their look per model, the file a
// press sends to the engine, hover highlighting and pictures of both grids.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Bundle.h"
#include "EventInjector.h"
#include "FactoryPresetTitles.h"
#include "Layer.h"
#include "QorFactoryPresetLoader.h"
#include "RenderedImage.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "TextMeasurer.h"
#include "UiRegistry.h"
#include "Window.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;

// The model ids that show() has the bridge report as the last connected device. The titles test
// also uses -1, which is no model but a mark for the case without an engine.
constexpr int64_t kElectric = 0x240002;
constexpr int64_t kAcoustic = 0x240003;

// Fixture for the preset grid. A test calls show() to build a loader for one model, puts preset
// files in the resource folder, presses buttons by number and compares what the bridge recorded
// through loads(). The bridge outlives each show(), so its writes pile up until clear() is called,
// while the loader and window are replaced.
class FactoryPresetGrid : public ScreenHarness {
protected:
    void SetUp() override { librarian::registerFactoryPresetLoaderScenes(kit::UiRegistry::shared()); }

    // The grid of a scene for the last connected model, loaded in its window.
    void show(const char* scene, int64_t deviceID) {
        // The model has to be answered before the scene is made and its view loads, because the
        // titles and their colour depend on it.
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(deviceID));
        loader = std::dynamic_pointer_cast<QorFactoryPresetLoader>(
            kit::UiRegistry::shared().instantiateScene("QorToolbar", scene));
        ASSERT_TRUE(loader);
        // Set before any press, so that the loader works on the harness's queue.
        loader->loadQueue = &backgroundQueue();
        // The 10 by 10 size is only a start: the window takes the loader's preferred size once the
        // controller is in it, and the layout test compares the view's frame with that size.
        window = kit::make<kit::Window>(kit::Rect{100, 100, 10, 10});
        window->setContentViewController(loader);
        window->setContentSize(loader->preferredContentSize());
        window->makeKeyAndOrderFront();
        pump();
    }

    // Copies a committed factory preset file into the test's resource folder.
    std::string addPresetFile(const std::string& fileName) {
        // copy_file throws when the target already exists, so a test can add a given file name
        // only once to the same folder. The returned string is the exact path a press is expected
        // to send.
        const fs::path target = resourceFolder() / fileName;
        fs::copy_file(fs::path(RESOURCES_FOLDER) / fileName, target);
        return target.string();
    }

    // Numbers run from 1 to buttonCount, as in the titles, so number 1 reads index 0. The loader
    // holds its buttons weakly, and the result is null for one the scene does not have.
    std::shared_ptr<kit::Button> button(int number) { return loader->buttons[number - 1].lock(); }

    // The button must exist. Settling before returning lets callers read loads() or an alert
    // straight after the press.
    void press(int number) {
        button(number)->performClick();
        settle();
    }

    // The paths sent as "loadPresetFromPath", in order.
    std::vector<std::string> loads() {
        // Checks each recorded write as well as collecting it, so a write to another group or
        // parameter, or one marked for the device, fails the test. A value that is not text stays
        // in the list as a marker and breaks the comparison.
        std::vector<std::string> paths;
        for (const auto& call : bridge().writes()) {
            EXPECT_EQ(call.groupID, "deviceCommand");
            EXPECT_EQ(call.paramID, "loadPresetFromPath");
            EXPECT_FALSE(call.onDevice);
            paths.push_back(call.value.stringValue().value_or("(not a text)"));
        }
        return paths;
    }

    // Converting to a null view gives window coordinates, which is what the event injector takes.
    kit::Point centreOf(int number) {
        const auto view = button(number);
        const kit::Rect frame = view->convertRectToView(view->bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    std::shared_ptr<QorFactoryPresetLoader> loader;
    std::shared_ptr<kit::Window> window;
};

TEST_F(FactoryPresetGrid, TitlesAndTheirLookFollowTheConnectedModel) {
    struct Case {
        const char* scene;
        int64_t device;
        std::vector<std::string> titles;
        kit::Color color;
    };
    // The look follows the model and not the scene: the third case opens the electric scene with
    // the acoustic model and expects acoustic titles and colour.
    const std::vector<Case> cases = {
        {"FactoryPresetLoader", kElectric,
         {factorypresets::kElectricTitles.begin(), factorypresets::kElectricTitles.end()},
         kit::Color::rgb255(248, 227, 199)},
        {"FactoryPresetLoader", -1, {factorypresets::kElectricTitles.begin(), factorypresets::kElectricTitles.end()},
         kit::Color::rgb255(248, 227, 199)},
        {"FactoryPresetLoader", kAcoustic,
         {factorypresets::kAcousticTitles.begin(), factorypresets::kAcousticTitles.end()},
         kit::Color::rgb255(245, 188, 134)},
        {"FactoryPresetLoaderAcoustic", kAcoustic,
         {factorypresets::kAcousticTitles.begin(), factorypresets::kAcousticTitles.end()},
         kit::Color::rgb255(245, 188, 134)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + std::to_string(c.device));
        // A negative id means no engine. The bridge is detached but still primed to answer
        // acoustic, so the electric titles expected here can only be the loader's fallback, not
        // the answer getting through.
        if (c.device < 0) {
            bridge().detach();
            bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(kAcoustic));
            loader = std::dynamic_pointer_cast<QorFactoryPresetLoader>(
                kit::UiRegistry::shared().instantiateScene("QorToolbar", c.scene));
            ASSERT_TRUE(loader);
            (void)loader->view();
            // Attached again so that the show() of the next case reaches the bridge.
            bridge().attach(registry());
        } else {
            show(c.scene, c.device);
        }
        EXPECT_EQ(loader->presetNames, c.titles);
        EXPECT_EQ(loader->view()->layer()->backgroundColor(), kit::Color::rgb255(47, 34, 25));
        for (int number = 1; number <= QorFactoryPresetLoader::buttonCount; ++number) {
            const auto shown = button(number);
            if (number > int(c.titles.size())) {
                // Not collected: left as the scene made it (the acoustic scene has none).
                if (shown) {
                    EXPECT_EQ(shown->attributedTitle(), kit::AttributedString()) << number;
                }
                continue;
            }
            ASSERT_TRUE(shown) << number;
            EXPECT_EQ(shown->tag(), number);
            EXPECT_EQ(shown->attributedTitle(),
                      kit::AttributedString(c.titles[number - 1], kit::Font::boldSystem(16), c.color,
                                            kit::TextAlignment::left))
                << number;
        }
    }
    // The loader is still that of the last case, the acoustic one, and index 2 is button 3.
    EXPECT_EQ(loader->presetNames[2], "3. Quenra MIC. 100%");
}

TEST_F(FactoryPresetGrid, EveryTitleFitsItsButtonInsideThePopover) {
    struct Case {
        const char* scene;
        int64_t device;
        kit::Size popover;
        size_t titles;
    };
    for (const Case& c : {Case{"FactoryPresetLoader", kElectric, {472, 450}, factorypresets::kElectricCount},
                          Case{"FactoryPresetLoaderAcoustic", kAcoustic, {220, 390}, factorypresets::kAcousticCount}}) {
        SCOPED_TRACE(c.scene);
        show(c.scene, c.device);
        EXPECT_EQ(loader->preferredContentSize(), c.popover);
        EXPECT_EQ(loader->view()->frame().size, c.popover);
        const kit::Rect inside{{0, 0}, c.popover};
        std::vector<kit::Rect> frames;
        for (size_t number = 1; number <= c.titles; ++number) {
            const auto shown = button(int(number));
            ASSERT_TRUE(shown) << number;
            // Measured in the loader's own view, not the window, to compare with a rectangle
            // starting at 0,0.
            const kit::Rect frame = shown->convertRectToView(shown->bounds(), loader->view());
            EXPECT_TRUE(frame.minX() >= inside.minX() && frame.minY() >= inside.minY() &&
                        frame.maxX() <= inside.maxX() && frame.maxY() <= inside.maxY())
                << number << " at " << frame.minX() << "," << frame.minY() << " " << frame.size.width << "x"
                << frame.size.height;
            const kit::AttributedString& title = shown->attributedTitle();
            const kit::Size text = kit::TextMeasurer::shared().measure(title.string, title.font);
            EXPECT_LE(text.width, frame.size.width) << title.string;
            EXPECT_LE(text.height, frame.size.height) << title.string;
            // Each button is compared only with those before it, which covers every pair once. The
            // comparisons are strict, so neighbours may touch: spans 0 to 100 and 100 to 200 do
            // not overlap, since 100 < 100 is false.
            for (const kit::Rect& other : frames)
                EXPECT_FALSE(frame.minX() < other.maxX() && other.minX() < frame.maxX() &&
                             frame.minY() < other.maxY() && other.minY() < frame.maxY())
                    << number << " overlaps another button";
            frames.push_back(frame);
        }
    }
}

TEST_F(FactoryPresetGrid, APressSendsTheTitlesResourceFileAsAPlainPath) {
    struct Case {
        int64_t device;
        int number;
        const char* fileName;
    };
    // A file name need not equal its title: acoustic button 3 reads "3. Quenra MIC. 100%", but its
    // file drops the second full stop and the percent sign.
    for (const Case& c : {Case{kElectric, 41, "41. Acoustic 3.qorzqp"}, Case{kElectric, 1, "1. Clean Sparkle.qorzqp"},
                          Case{kAcoustic, 3, "3. Quenra MIC 100.qorazqp"}, Case{kAcoustic, 18, "18. Twin guitar.qorazqp"}}) {
        SCOPED_TRACE(c.fileName);
        // Drops the writes of the previous case, which loads() would otherwise return along with
        // this one's.
        bridge().clear();
        show(c.device == kAcoustic ? "FactoryPresetLoaderAcoustic" : "FactoryPresetLoader", c.device);
        // Added after the grid is shown, so this also requires that a file arriving later is found
        // by the press.
        const std::string path = addPresetFile(c.fileName);
        captureStandardOutput();
        press(c.number);
        EXPECT_EQ(loads(), std::vector<std::string>{path});
        EXPECT_NE(capturedStandardOutput().find("Button with tag " + std::to_string(c.number) + " pressed"),
                  std::string::npos);
        // The popover stays: the same press sends again.
        press(c.number);
        EXPECT_EQ(loads(), (std::vector<std::string>{path, path}));
    }
}

TEST_F(FactoryPresetGrid, MissingFilesAndMissingEnginesSendNothing) {
    show("FactoryPresetLoader", kElectric);
    // No file for the title among the resources.
    press(7);
    EXPECT_TRUE(loads().empty());
    // The file is there, but no engine is behind the registry.
    addPresetFile("7. Open Crunch.qorzqp");
    // With the file now in place, the missing engine is the only thing left to stop the load.
    bridge().detach();
    press(7);
    EXPECT_TRUE(loads().empty());
}

// A load the engine refuses says so with the engine's reason; one without a reason with its
// status; a load taken says nothing.
TEST_F(FactoryPresetGrid, ALoadTheEngineRefusesSaysWhy) {
    show("FactoryPresetLoader", kElectric);
    addPresetFile("7. Open Crunch.qorzqp");
    const std::string reason = "/r/7. Open Crunch.qorzqp names the model \"X\" in its group \"QorGroupAmp\", which ...";
    const struct {
        int64_t status;
        std::string reason;
        std::string said;  // none: no alert
    } rows[] = {
        {0, "", ""},
        {11, reason, "The factory preset \"7. Open Crunch\" cannot be loaded: " + reason + ". Nothing was loaded."},
        {11, "",
         "The factory preset \"7. Open Crunch\" cannot be loaded: the engine refused it (status 11). Nothing was loaded."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        bridge().setStatus("deviceCommand", "loadPresetFromPath", row.status);
        // Set for every row, so the last row's empty value replaces the reason left by the row
        // before.
        bridge().setReadAnswer("systemState", "presetLoadRefusal",
                               row.reason.empty() ? PlatformValue() : PlatformValue::string(row.reason));
        if (row.said.empty()) {
            press(7);
            continue;
        }
        // The expectation is registered before the press, because the alert comes up while the
        // press is being handled.
        auto& alert = expectAlert("Load Failure");
        press(7);
        settle();
        ASSERT_TRUE(alert.matched());
        EXPECT_EQ(alert.shown().informativeText, row.said);
    }
}

TEST_F(FactoryPresetGrid, AResourcePathWithAnEscapeLikeSequenceArrivesUnchanged) {
    // "%41" is the URL escape for "A", so a path that was decoded on the way would arrive as
    // "SharedA Resources" and fail the comparison.
    const fs::path odd = folder().path() / "Shared%41 Resources";
    fs::create_directories(odd);
    fs::copy_file(fs::path(RESOURCES_FOLDER) / "12. Tight Crunch.qorzqp", odd / "12. Tight Crunch.qorzqp");
    // Points the bundle at the odd folder before the grid is built; addPresetFile() is not used
    // because it copies into the usual resource folder.
    Bundle::main().setResourcePath(odd.string());
    show("FactoryPresetLoader", kElectric);
    press(12);
    EXPECT_EQ(loads(), std::vector<std::string>{(odd / "12. Tight Crunch.qorzqp").string()});
}

TEST_F(FactoryPresetGrid, OnlyTheButtonUnderThePointerShowsTheHoverColour) {
    show("FactoryPresetLoader", kElectric);
    kit::EventInjector input(*window);
    const kit::Color normal = kit::Color::rgb255(248, 227, 199);
    const kit::Color hover = kit::Color::rgb255(240, 101, 83);
    // Moving across three buttons also checks that 1 and 2 get their normal colour back when the
    // pointer goes on.
    for (const int number : {1, 2, 16}) {
        input.moveMouse(centreOf(number));
        pump();
    }
    for (int number = 1; number <= QorFactoryPresetLoader::buttonCount; ++number)
        EXPECT_EQ(button(number)->attributedTitle().color, number == 16 ? hover : normal) << number;
    // Hovering changes only the colour: the text, at index 15 for button 16, and the bold font
    // stay.
    EXPECT_EQ(button(16)->attributedTitle().string, factorypresets::kElectricTitles[15]);
    EXPECT_TRUE(button(16)->attributedTitle().font.bold);

    // Leaving the grid puts the normal colour back.
    input.moveMouse({-5, -5});
    pump();
    EXPECT_EQ(button(16)->attributedTitle().color, normal);
}

TEST_F(FactoryPresetGrid, PicturesOfBothGridsAndAHoveredButton) {
    SKIP_RENDERING_UNDER_TSAN();
    show("FactoryPresetLoader", kElectric);
    kit::saveScreenshot(*window, "electric");
    const kit::RenderedImage picture = kit::renderWindow(*window);
    // The point 1,1 lies in the corner, outside the buttons, so it shows the plain background.
    EXPECT_TRUE(picture.isNear(1, 1, kit::Color::rgb255(47, 34, 25)));
    // Each title sits on a button's bezel, whose edge stands out from the popover.
    EXPECT_FALSE(picture.isNear(3, 12, kit::Color::rgb255(47, 34, 25)));
    kit::EventInjector(*window).moveMouse(centreOf(5));
    pump();
    kit::saveScreenshot(*window, "electricHover");

    // Builds a new loader and window, so the hover from the electric grid does not reach this
    // picture.
    show("FactoryPresetLoaderAcoustic", kAcoustic);
    kit::saveScreenshot(*window, "acoustic");
    EXPECT_TRUE(kit::renderWindow(*window).isNear(1, 1, kit::Color::rgb255(47, 34, 25)));
}

}  // namespace
