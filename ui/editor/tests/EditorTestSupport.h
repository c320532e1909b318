#pragma once

// What the tone editor's control tests stand on: ScreenHarness with the control images copied
// into the test's resource folder, the learn and editor nibs registered, a counted fake pointer,
// and a window whose content is a host controller's view.

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

#include "Cursor.h"
#include "EditorScenes.h"
#include "EventInjector.h"
#include "FakeCursor.h"
#include "KnobView.h"
#include "MidiLearnScenes.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "UiRegistry.h"
#include "ViewController.h"
#include "Window.h"
#include "TestPaths.h"

class EditorScreenTest : public ScreenHarness {
protected:
    static inline const kit::Rect kWindowFrame{100, 200, 300, 240};

    void SetUp() override {
        std::filesystem::create_directories(resourceFolder() / "images");
        for (const char* image : {"GenericKnob.png", "AmpKnob.png", "SwitchTrack.png", "SwitchThumb.png"})
            std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "images" / image,
                                       resourceFolder() / "images" / image);
        midilearn::registerScenes(kit::UiRegistry::shared());
        editor::registerScenes(kit::UiRegistry::shared());
        kit::Cursor::setService(cursor);
        window = kit::make<kit::Window>(kWindowFrame);
        host = kit::make<kit::ViewController>();
        window->setContentViewController(host);
        window->makeKeyAndOrderFront();
    }

    void TearDown() override { kit::Cursor::setService(nullptr); }

    // Copies every picture of the family's resources into the test's resource folder.
    void copyAllImages() {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(RESOURCES_FOLDER) / "images"))
            std::filesystem::copy_file(entry.path(), resourceFolder() / "images" / entry.path().filename(),
                                       std::filesystem::copy_options::skip_existing);
    }

    // How many of the container's pairs the registry holds under its uuid: each is removed until
    // the registry reports it is not there.
    int registrations(const ParamValueContainerDelegate& container) {
        int count = 0;
        for (const auto& pair : container.paramDefs()) {
            for (;; ++count) {
                captureStandardOutput();
                registry()->unregisterContainerInGroup(pair.groupID, pair.paramID, container.uuid());
                if (capturedStandardOutput().find("Logic Error") != std::string::npos) break;
            }
        }
        return count;
    }

    // The centre of a view, in its window.
    static kit::Point centreOf(const kit::View& view) {
        const kit::Rect frame = view.convertRectToView(view.bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }

    // A click on the view's centre, a second after anything before (never the second press of a
    // double click); the caller runs what it queued.
    void clickCentre(const kit::View& view) {
        advance(1);
        kit::EventInjector(*window).click(centreOf(view));
    }

    // A fresh counted pointer.
    void resetCursor() {
        cursor = std::make_shared<kit::FakeCursor>();
        kit::Cursor::setService(cursor);
    }

    std::shared_ptr<kit::FakeCursor> cursor = std::make_shared<kit::FakeCursor>();
    std::shared_ptr<kit::Window> window;
    std::shared_ptr<kit::ViewController> host;
};

// The window pixel (from the top left) on a knob's value arc, at `degrees` on its centre line.
inline std::pair<int, int> arcPixel(const KnobView& knob, const kit::Window& window, double degrees) {
    const auto& command = knob.bezierView->bezierPath.commands()[0];
    const kit::Point centre = knob.bezierView->convertPointToView(command.center, nullptr);
    const double radians = degrees * std::numbers::pi / 180;
    const double x = centre.x + command.radius * std::cos(radians);
    const double y = centre.y + command.radius * std::sin(radians);
    return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(window.frame().size.height - y))};
}
