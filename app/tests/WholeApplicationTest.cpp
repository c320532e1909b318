#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "AppHarness.h"
#include "DemoVezurozer.h"
#include "KnobView.h"
#include "MainContainerViewController.h"
#include "QorSimulator.h"
#include "TextField.h"
#include "View.h"
#include "Window.h"
#include "ZqDeviceConstants.h"

// The application as a user gets it, in-process and offscreen, against the demonstration
// vezurozer on the virtual MIDI system (see AppHarness). One start per test.

namespace {

using Model = QorSimulator::Model;

std::string upperCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string officialName(Model model) {
    switch (model) {
        case Model::Qor10Zr: return kDeviceName_Qor_10Zr;
        case Model::Qor10ZrWireless: return kDeviceName_Qor_10Zr_Wireless;
        case Model::Qor30ZrWireless: return kDeviceName_Qor_30Zr_Wireless;
        case Model::Qor30ZrAcoustic: return kDeviceName_Qor_30Zr_Acoustic;
    }
    return {};
}

class WholeApplicationTest : public AppHarness {
protected:
    // Every amp knob holds the device's value of its parameter, and its label the percentage.
    void expectAmpKnobsShowTheDevice() {
        int checked = 0;
        for (const auto& knob : knobs()) {
            const auto pairs = knob->paramDefs();
            if (pairs.empty()) continue;
            const auto& pair = pairs.front();
            if (pair.groupID != "QorGroupAmp") continue;
            const auto value = device().param("Amp", pair.paramID);
            ASSERT_TRUE(value.has_value()) << pair.paramID;
            EXPECT_FLOAT_EQ(knob->currentValue.load(), value->asFloat()) << pair.paramID;
            const std::string label = knob->paramValueLabel.lock()->stringValue();
            EXPECT_NEAR(std::stod(label), value->asFloat() * 100.0, 1.0) << pair.paramID << " shows " << label;
            ++checked;
        }
        EXPECT_GT(checked, 0) << "no knob is bound to the amp";
    }
};

// The agreement accepted beforehand: the overlays in order, then the device's preset in the
// editor and its name and connection in the toolbar.
TEST_F(WholeApplicationTest, theEditorFillsWithTheDevicesPreset) {
    Options options;
    options.presetNameReplyMs = 600;
    start(options);
    ASSERT_TRUE(waitForFilledEditor());
    step(0.1);

    // "Syncing to device..." (the handshake) may come and go between two passes of the queue.
    const std::vector<std::string>& overlays = overlayMessages();
    ASSERT_GE(overlays.size(), 3u) << describe();
    EXPECT_EQ(overlays.front(), "Creating Qor Engine...") << describe();
    EXPECT_EQ(overlays.back(), "") << describe();
    EXPECT_EQ(overlays.at(overlays.size() - 2), "Syncing Device Presets...") << describe();
    for (const std::string& message : overlays)
        EXPECT_TRUE(message == "Creating Qor Engine..." || message == "Syncing to device..." ||
                    message == "Syncing Device Presets..." || message.empty())
            << "unexpected overlay \"" << message << "\"";
    // The countdown shows below the sync's message (its ticks are seen only when the main thread
    // gets a pass within the sync, which a loaded machine under the sanitizers may not give).
    EXPECT_FALSE(countdownTexts().empty()) << "the sync's countdown never showed\n" << describe();

    MainContainerViewController& main = container();
    ASSERT_NE(main.editorViewController(), nullptr);
    EXPECT_EQ(main.editorViewController()->view()->superview(), main.editorContainerView.lock().get());
    EXPECT_EQ(window().contentView()->frame().size.height, MainContainerViewController::initialHeight);

    const auto& preset = DemoVezurozer::presets(Model::Qor30ZrWireless).at(DemoVezurozer::currentSlot);
    EXPECT_EQ(presetName(), preset.name);
    EXPECT_EQ(connectionLabel(), upperCased("Connected to " + officialName(Model::Qor30ZrWireless)));
    expectAmpKnobsShowTheDevice();
    // The effect modules' knob grids slide into their places first.
    step(3.0);
    screenshot("editor-filled");
}

}  // namespace
