/*
 * Prepares Qt for drawing in a test binary and writes window pictures to a folder named after the
 * running test. Drawing and measuring both go through prepareRendering, so text is measured only
 * once the font of the pictures is set.
 */
#include "Screenshot.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "QtBackend.h"
#include "QtTextMeasurer.h"
#include "ScreenshotRenderer.h"
#include "TextMeasurer.h"

namespace kit {
namespace {

// Test and suite names of parameterised tests carry "/".
std::string folderName(std::string name) {
    for (char& c : name) {
        // A test named "draws/0" becomes "draws_0", one folder instead of two nested ones.
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return name;
}

}  // namespace

void prepareRendering() {
    static bool prepared = false;
    qt::application();
    if (!prepared) {
        prepared = true;
        qt::setFontFamily("DejaVu Sans");
    }
}

void measureTextAsTheApplication() {
    prepareRendering();
    TextMeasurer::setShared(std::make_shared<qt::QtTextMeasurer>());
}

std::string saveScreenshot(Window& window, const std::string& name) {
    prepareRendering();
    const char* configured = std::getenv("KIT_SCREENSHOT_DIR");
    // The test main points TMPDIR at the binary's private folder.
    const char* temporary = std::getenv("TMPDIR");
    // A variable that is set but empty counts as unset, so the next choice applies.
    std::filesystem::path folder = configured != nullptr && *configured != '\0' ? std::filesystem::path(configured)
                                   : temporary != nullptr && *temporary != '\0'
                                       ? std::filesystem::path(temporary) / "screenshots"
                                       : std::filesystem::path("/tmp") / "screenshots";
    // Outside a running test there is no test info, and the picture goes straight into the base
    // folder.
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        folder = folder / folderName(test->test_suite_name()) / folderName(test->name());
    }
    const std::string path = (folder / (name + ".png")).string();
    if (!qt::ScreenshotRenderer::save(window, path)) {
        ADD_FAILURE() << "could not write the screenshot " << path;
    }
    return path;
}

}  // namespace kit
