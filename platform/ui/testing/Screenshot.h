#pragma once

#include <string>

namespace kit {

class Window;

// Renders `window` at the kit's current time and writes it to
// $KIT_SCREENSHOT_DIR/<suite>/<test>/<name>.png (CTest points it at <build>/screenshots; a binary
// run by hand writes below its private test folder). The first rendering of a test binary makes
// its one QApplication, offscreen unless a display is named, with DejaVu Sans as the font so
// pictures agree from machine to machine. Answers the file's path; fails the test when the file
// cannot be written. Screenshots are for review: tests read colours at a few points.
std::string saveScreenshot(Window& window, const std::string& name);

// Makes the test binary's QApplication as saveScreenshot does (for tests that render otherwise).
void prepareRendering();

// Lays text out from here on with the font the pictures are drawn in, as the application does
// (the Qt backend's measurer over the same font), instead of the fixture's fixed-width measurer.
// Call it before the views are built; the next fixture puts the fixed-width measurer back.
void measureTextAsTheApplication();

}  // namespace kit
